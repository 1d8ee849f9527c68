// LogFormatTest.cpp - the conversions of log messages, the PKCS#11 name
// tables and the hexadecimal helpers.
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <gtest/gtest.h>
#include <vector>

#include "HexText.h"
#include "LogFormat.h"
#include "PkcsNames.h"
#include "QXLog.h"
#include "qx_container_info.h"
#include "qx_file_info.h"
#include "qx_pkcs11.h"
#include "skf_types.h"

namespace {

// Checks the exact text qxlog::AppendMessage produces for its conversions, then the name lookups
// and the hexadecimal helpers. Two variadic wrappers pack their arguments into a va_list and
// return the finished string: this one takes a narrow format and asks for mechanism names, the
// other takes a wide format and asks for mechanism numbers. The main test fills one Records
// object, describes each call as a table row and compares the results in a loop. Variadic
// arguments carry no type, so every row must pass exactly the type and width its conversion reads.
std::string Format(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    std::string out;
    // The text is appended to an empty string, so what comes back is the whole message. Once the
    // call has used args, its position is indeterminate and only va_end may follow.
    qxlog::AppendMessage(out, format, args, qxlog::MechanismStyle::Name);
    va_end(args);
    return out;
}

// Only the format is wide: the result is still a narrow string, and a %s argument stays a char
// pointer. With the Number style, %m gives 0x250 where Format gives CKM_SHA256.
std::string FormatWide(const wchar_t* format, ...)
{
    va_list args;
    va_start(args, format);
    std::string out;
    qxlog::AppendMessage(out, format, args, qxlog::MechanismStyle::Number);
    va_end(args);
    return out;
}

// `count` copies of the two hexadecimal digits of one byte.
std::string HexRun(const char* digits, size_t count)
{
    // The count is in bytes, not characters: HexRun("11", 256) returns 512 digits.
    std::string run;
    for (size_t i = 0; i < count; ++i)
        run += digits;
    return run;
}

// One row of the conversion table. The call is kept as a function, so the formatting happens when
// the loop reaches the row, not while the table is built; the name serves only to identify a
// failure.
struct ConversionCase {
    const char* name;
    std::function<std::string()> format;
    std::string expected;
};

// Records shared by the cases below.
struct Records {
    // The first byte needs a leading zero and both contain letters, so "0AFF" against "0aff"
    // proves padding and letter case together.
    unsigned char bytes[2] = {0x0A, 0xFF};
    // The class template points here. Its length is expected as 0x8, which holds where CK_ULONG
    // has 8 bytes.
    CK_ULONG objectClass = CKO_PRIVATE_KEY; // 3
    unsigned char label[2] = {'a', 'b'};
    // These bytes stand for key material. No expected text contains them, so a formatter that
    // wrote an attribute value would fail the exact comparison.
    unsigned char secret[3] = {0x5E, 0xC2, 0xE7};
    unsigned char parameter[2] = {0x01, 0xAB};
    CK_MECHANISM sha256 = {CKM_SHA256, nullptr, 0};
    // This number has no row in the mechanism table, so the name is expected to be empty while the
    // length and the parameter bytes are still written.
    CK_MECHANISM vendor = {0x80000401UL, parameter, sizeof parameter};
    // The pointer is valid but the length is all ones, PKCS#11's mark for unavailable information.
    // The expected text treats the parameter as NULL and shows the low 32 bits of the length,
    // 0xffffffff; taking the length literally would read far past two bytes.
    CK_MECHANISM unknownLength = {CKM_SHA_1, parameter, ~0UL};
    // The mechanisms and templates hold addresses of members of this same object. A copied Records
    // would still point into the original, so the cases share one instance by reference.
    CK_ATTRIBUTE classTemplate[1] = {{CKA_CLASS, &objectClass, sizeof objectClass}};
    // Four different outcomes in one template: a printable value, a secret one, a length of ~0UL
    // that must read ATTR_NOT_FOUND, and a type without a name. The two null pointers must not be
    // followed.
    CK_ATTRIBUTE mixedTemplate[4] = {{CKA_LABEL, label, sizeof label},
                                     {CKA_VALUE, secret, sizeof secret},
                                     {CKA_ID, nullptr, ~0UL},
                                     {0x80000001UL, nullptr, 0}};
    // All six private parts of an RSA key point to the same three bytes, since only the type name
    // and the length 0x3 may appear.
    CK_ATTRIBUTE rsaSecrets[6] = {{CKA_PRIVATE_EXPONENT, secret, 3}, {CKA_PRIME_1, secret, 3},
                                  {CKA_PRIME_2, secret, 3},          {CKA_EXPONENT_1, secret, 3},
                                  {CKA_EXPONENT_2, secret, 3},       {CKA_COEFFICIENT, secret, 3}};
    CK_SLOT_ID slots[2] = {1, 0x20};
    _QXContainerInfo container{};
    _QXDataObjectInfo dataObject{0x2003, 0x14};
    // The last value needs 33 bits. The formatter shows the low 32, so 0x1FFFFFFF0 is expected as
    // 0xfffffff0.
    _QX_MEM_FILEINFO fileInfo{0x2001, 0x28, 0x100, 0xF1, 0xF2, 0x1FFFFFFF0UL};
    // The braces zero this record and those after it. The constructor then copies some texts
    // without a NUL, and the zeroed rest of the field ends them.
    UkeyInfo ukey{};
    DEVINFO devInfo{};
    FILEATTRIBUTE fileAttribute{};
    RSAPRIVATEKEYBLOB rsaPrivate{};
    RSAPUBLICKEYBLOB rsaPublic{};
    ECCPUBLICKEYBLOB eccPublic{};
    // The ciphertext runs on past the fixed part of the blob, so the record lives in a byte vector
    // with 8 spare bytes. The size is given in parentheses because braces would make a vector
    // holding that one value as an element.
    std::vector<unsigned char> cipherStorage = std::vector<unsigned char>(sizeof(ECCCIPHERBLOB) + 8);
    ECCSIGNATUREBLOB signature{};
    ECCPRIVATEKEYBLOB eccPrivate{};
    BLOCKCIPHERPARAM blockCipher{};

    Records()
    {
        // Only the signing half is filled in. The exchange fields stay zero and are expected as
        // 0x0, so a swapped pair of fields would show.
        container.dwContainerIndex = 2;
        container.ContainerStatus = 2;
        container.SignCertType = 10;
        container.ExchCertType = 11;
        container.bValid_SignPriKey = 1;
        container.bValid_SignPubKey = 1;
        container.bValid_SignCert = 1;
        container.FID_SignPriKey = 0x11;
        container.FID_SignPubKey = 0x12;
        container.FID_SignCert = 0x1023;
        container.FID_SignP11PriKey = 0x1021;
        container.FID_SignP11PubKey = 0x1022;
        container.FID_SignP11Cert = 0x1023;

        ukey.version = 1;
        ukey.UseSkf = 1;
        std::memcpy(ukey.Reserved, "rsv", 3);

        devInfo.Version = {1, 0};
        std::memcpy(devInfo.Manufacturer, "QUILLONIX", 9);
        std::memcpy(devInfo.Issuer, "QUILLONIX", 9);
        // With no NUL in the field, the formatter has to stop at the field's size. Exactly 32
        // letters are expected; reading on would add characters from whatever follows.
        std::memset(devInfo.Label, 'L', sizeof devInfo.Label); // 32 characters, no NUL
        std::memcpy(devInfo.SerialNumber, "SN0001", 6);
        devInfo.HWVersion = {1, 0};
        devInfo.FirmwareVersion = {2, 3};
        devInfo.AlgSymCap = 0x401;
        devInfo.AlgAsymCap = 0x20100;
        devInfo.AlgHashCap = 1;
        devInfo.DevAuthAlgId = 0x401;
        devInfo.TotalSpace = 0x18C00;
        devInfo.FreeSpace = 0x1000;
        // Numbers in this record are written as 8 hexadecimal digits, so 1952 appears as
        // 0x000007a0.
        devInfo.MaxECCBufferSize = 1952;
        devInfo.MaxBufferSize = 0;

        std::memcpy(fileAttribute.FileName, "cert.der", 8);
        fileAttribute.FileSize = 0x800;
        fileAttribute.ReadRights = 0xFF;
        fileAttribute.WriteRights = 0x10;

        rsaPrivate.AlgID = 0x10000;
        // 2048 is 0x800 and is expected padded, as 0x00000800. The public blob's text is not
        // padded: its 1024 appears as 0x400.
        rsaPrivate.BitLen = 2048;
        std::memset(rsaPrivate.Modulus, 0x11, sizeof rsaPrivate.Modulus);
        // The exponent contains zero bytes, so it is copied by length; a string copy would stop at
        // the first byte.
        std::memcpy(rsaPrivate.PublicExponent, "\x00\x01\x00\x01", 4);
        // Every private field is filled with 0xEE. The expected text ends after PublicExponent, so
        // any private byte in the output breaks the match.
        std::memset(rsaPrivate.PrivateExponent, 0xEE, sizeof rsaPrivate.PrivateExponent);
        std::memset(rsaPrivate.Prime1, 0xEE, sizeof rsaPrivate.Prime1);
        std::memset(rsaPrivate.Prime2, 0xEE, sizeof rsaPrivate.Prime2);
        std::memset(rsaPrivate.Prime1Exponent, 0xEE, sizeof rsaPrivate.Prime1Exponent);
        std::memset(rsaPrivate.Prime2Exponent, 0xEE, sizeof rsaPrivate.Prime2Exponent);
        std::memset(rsaPrivate.Coefficient, 0xEE, sizeof rsaPrivate.Coefficient);

        rsaPublic.AlgID = 0x10000;
        rsaPublic.BitLen = 1024;
        // The whole 256-byte array is filled although 1024 bits need only 128 bytes: the expected
        // text has all 256, which shows that BitLen does not shorten the modulus.
        std::memset(rsaPublic.Modulus, 0x22, sizeof rsaPublic.Modulus);
        std::memcpy(rsaPublic.PublicExponent, "\x00\x01\x00\x01", 4);

        eccPublic.BitLen = 256;
        // The coordinates are likewise expected as full 64-byte fields, not as the 32 bytes that
        // 256 bits would need.
        std::memset(eccPublic.XCoordinate, 0x33, sizeof eccPublic.XCoordinate);
        std::memset(eccPublic.YCoordinate, 0x44, sizeof eccPublic.YCoordinate);

        ECCCIPHERBLOB* cipher = Cipher();
        std::memset(cipher->XCoordinate, 0x55, sizeof cipher->XCoordinate);
        std::memset(cipher->YCoordinate, 0x66, sizeof cipher->YCoordinate);
        std::memset(cipher->HASH, 0x77, sizeof cipher->HASH);
        // This length decides how much of the trailing data is shown. The spare bytes behind the
        // three are zero, so a formatter that ignored it would add 00 pairs after 010203.
        cipher->CipherLen = 3;
        std::memcpy(cipher->Cipher, "\x01\x02\x03", 3);

        // Both fill values consist of letters, which pins the upper-case digits, and they differ
        // so that r and s cannot be exchanged unnoticed.
        std::memset(signature.r, 0xAB, sizeof signature.r);
        std::memset(signature.s, 0xCD, sizeof signature.s);

        eccPrivate.BitLen = 256;
        std::memset(eccPrivate.PrivateKey, 0xEE, sizeof eccPrivate.PrivateKey);

        // The full 32-byte field is filled while IVLen says 16. The expected text has 32 pairs, so
        // IVLen is reported but does not cut the IV.
        std::memset(blockCipher.IV, 0x99, sizeof blockCipher.IV);
        blockCipher.IVLen = 16;
        blockCipher.PaddingType = 1;
        blockCipher.FeedBitLen = 0;
    }

    // Views the byte vector as the blob. The pointer belongs to cipherStorage and would dangle if
    // the vector were resized, so the size is fixed when the object is built.
    ECCCIPHERBLOB* Cipher() { return reinterpret_cast<ECCCIPHERBLOB*>(cipherStorage.data()); }
};

TEST(LogFormat, ConversionsWriteTheirTexts)
{
    // Declared before the table because the lambdas capture it by reference and run only in the
    // loop below; it has to outlive them.
    Records r;
    // Several rows put a %x with 31 behind the conversion under test to show how many arguments
    // that one consumed. For "[%i]%x" with kind 18 no pointer is taken, so 31 is still next and
    // gives 0000001f; kind 15 with a null record does take its pointer. Lengths matter too: %B and
    // %b read an unsigned int, %A and %a an unsigned long.
    const std::vector<ConversionCase> cases = {
        {"plain text", [] { return Format("Enter C_Initialize"); }, "Enter C_Initialize"},
        {"%x zero-pads to 8 lower-case digits", [] { return Format("0x%x", 31); }, "0x0000001f"},
        {"%x of an unsigned long shows its low 32 bits", [] { return Format("%x", 0x1234567890UL); }, "34567890"},
        {"%X upper case", [] { return Format("%X", 0xabcu); }, "00000ABC"},
        {"%d signed", [] { return Format("%d,%d", -5, 42); }, "-5,42"},
        {"%s text", [] { return Format("<%s>", "abc"); }, "<abc>"},
        {"%s null writes nothing", [] { return Format("<%s>", static_cast<char*>(nullptr)); }, "<>"},
        {"%B upper hex", [&r] { return Format("%B", r.bytes, 2u); }, "0AFF"},
        {"%b lower hex", [&r] { return Format("%b", r.bytes, 2u); }, "0aff"},
        {"%B length 0", [&r] { return Format("[%B]", r.bytes, 0u); }, "[]"},
        {"%B null pointer", [] { return Format("[%B]", static_cast<unsigned char*>(nullptr), 2u); }, "[]"},
        {"%A unsigned long length", [&r] { return Format("%A|%a", r.bytes, 2UL, r.bytes, 2UL); }, "0AFF|0aff"},
        {"'%' at the end ends the message", [] { return Format("abc%"); }, "abc"},
        {"unknown letter takes no argument", [] { return Format("%%%z%x", 31); }, "%z0000001f"},
        {"%c writes a character", [] { return Format("%c%c", 'o', 'k'); }, "ok"},
        {"%m named mechanism",
         [&r] { return Format("%m", &r.sha256); },
         "<mechanism=CKM_SHA256,ulParameterLen=0x0,pParameter= NULL>"},
        {"%m vendor mechanism has no name",
         [&r] { return Format("%m", &r.vendor); },
         "<mechanism=,ulParameterLen=0x2,pParameter=01AB>"},
        {"%m all-ones parameter length",
         [&r] { return Format("%m", &r.unknownLength); },
         "<mechanism=CKM_SHA_1,ulParameterLen=0xffffffff,pParameter= NULL>"},
        {"%m null", [] { return Format("[%m]", static_cast<CK_MECHANISM*>(nullptr)); }, "[]"},
        // Values are never written, of any type: type and length only.
        {"%t one attribute",
         [&r] { return Format("%t", r.classTemplate, 1UL); },
         "Attribute[0]<type=CKA_CLASS,ulValueLen=0x8,>"},
        {"%t no value of any type, not found, unnamed type",
         [&r] { return Format("%t", r.mixedTemplate, 4UL); },
         "Attribute[0]<type=CKA_LABEL,ulValueLen=0x2,>"
         "Attribute[1]<type=CKA_VALUE,ulValueLen=0x3,>"
         "Attribute[2]<type=CKA_ID,ulValueLen=ATTR_NOT_FOUND,>"
         "Attribute[3]<type=,ulValueLen=0x0,>"},
        {"%t never writes RSA private parts",
         [&r] { return Format("%t", r.rsaSecrets, 6UL); },
         "Attribute[0]<type=CKA_PRIVATE_EXPONENT,ulValueLen=0x3,>Attribute[1]<type=CKA_PRIME_1,ulValueLen=0x3,>"
         "Attribute[2]<type=CKA_PRIME_2,ulValueLen=0x3,>Attribute[3]<type=CKA_EXPONENT_1,ulValueLen=0x3,>"
         "Attribute[4]<type=CKA_EXPONENT_2,ulValueLen=0x3,>Attribute[5]<type=CKA_COEFFICIENT,ulValueLen=0x3,>"},
        {"%t count 0 and null", [&r] { return Format("[%t][%t]", r.classTemplate, 0UL, nullptr, 1UL); }, "[][]"},
        {"%v slot list", [&r] { return Format("%v", r.slots, 2UL); }, "{Slot[0]=0x1,Slot[1]=0x20}"},
        {"%v empty list", [&r] { return Format("%v", r.slots, 0UL); }, "{}"},
        {"%v null", [] { return Format("[%v]", nullptr, 2UL); }, "[]"},
        {"%p container record",
         [&r] { return Format("%p", &r.container); },
         "{dwContainerIndex=0x2,ContainerStatus=0x2,SignCertType=0xa,ExchCertType=0xb,bValid_SignPriKey=0x1,"
         "bValid_SignPubKey=0x1,bValid_SignCert=0x1,bValid_ExchPriKey=0x0,bValid_ExchPubKey=0x0,"
         "bValid_ExchCert=0x0,FID_SignPriKey=0x11,FID_SignPubKey=0x12,FID_SignCert=0x1023,"
         "FID_SignP11PriKey=0x1021,FID_SignP11PubKey=0x1022,FID_SignP11Cert=0x1023,FID_ExchPriKey=0x0,"
         "FID_ExchPubKey=0x0,FID_ExchCert=0x0,FID_ExchP11PriKey=0x0,FID_ExchP11PubKey=0x0,FID_ExchP11Cert=0x0}"},
        {"%q data object", [&r] { return Format("%q", &r.dataObject); }, "{dwFID=0x2003,bType=0x14}"},
        {"%r file record (64-bit field shows low 32 bits)",
         [&r] { return Format("%r", &r.fileInfo); },
         "{dwFileID=0x2001,dwFileType=0x28,dwFileSize=0x100,dwReadRight=0xf1,dwWriteRight=0xf2,"
         "dwDeleteRight=0xfffffff0}"},
        {"%p %q %r null", [] { return Format("[%p%q%r]", nullptr, nullptr, nullptr); }, "[]"},
        {"%i kind 0 takes no pointer", [] { return Format("[%i]%x", 0, 31); }, "[]0000001f"},
        {"%i unknown kind takes no pointer", [] { return Format("[%i]%x", 18, 31); }, "[]0000001f"},
        {"%i null record", [] { return Format("[%i]%x", 15, nullptr, 31); }, "[]0000001f"},
        {"%i 8 UkeyInfo", [&r] { return Format("%i", 8, &r.ukey); }, "{version=1,UseSkf=1,Reserved=rsv}"},
        {"%i 9 DEVINFO",
         [&r] { return Format("%i", 9, &r.devInfo); },
         "{Version=1.0,Manufacturer=QUILLONIX,Issuer=QUILLONIX,Label=" + std::string(32, 'L') +
             ",SerialNumber=SN0001,HWVersion=1.0,FirmwareVersion:2.3,AlgSymCap=0x00000401,"
             "AlgAsymCap=0x00020100,AlgHashCap=0x00000001,DevAuthAlgId=0x00000401,TotalSpace=0x00018c00,"
             "FreeSpace=0x00001000,MaxECCBufferSize=0x000007a0,MaxBufferSize=0x00000000,Reserved=" +
             HexRun("00", 64) + "}"},
        {"%i 10 FILEATTRIBUTE",
         [&r] { return Format("%i", 10, &r.fileAttribute); },
         "{FileName=cert.der,FileSize=0x00000800,ReadRights=0x000000ff,WriteRights=0x00000010}"},
        {"%i 11 RSAPRIVATEKEYBLOB shows the public half only",
         [&r] { return Format("%i", 11, &r.rsaPrivate); },
         "{AlgID=0x00010000,BitLen=0x00000800,Modulus=" + HexRun("11", 256) + ",PublicExponent=00010001}"},
        {"%i 12 RSAPUBLICKEYBLOB",
         [&r] { return Format("%i", 12, &r.rsaPublic); },
         "{AlgID=0x10000,BitLen=0x400,Modulus=" + HexRun("22", 256) + ",PublicExponent=00010001}"},
        {"%i 13 ECCPUBLICKEYBLOB",
         [&r] { return Format("%i", 13, &r.eccPublic); },
         "{BitLen=0x00000100,XCoordinate=" + HexRun("33", 64) + ",YCoordinate=" + HexRun("44", 64) + "}"},
        {"%i 14 ECCCIPHERBLOB",
         [&r] { return Format("%i", 14, r.Cipher()); },
         "{XCoordinate=" + HexRun("55", 64) + ",YCoordinate=" + HexRun("66", 64) + ",Hash=" + HexRun("77", 32) +
             ",CipherLen=0x00000003,Cipher=010203}"},
        {"%i 15 ECCSIGNATUREBLOB",
         [&r] { return Format("%i", 15, &r.signature); },
         "{r=" + HexRun("AB", 64) + ",s=" + HexRun("CD", 64) + "}"},
        {"%i 16 ECCPRIVATEKEYBLOB never shows the key",
         [&r] { return Format("%i", 16, &r.eccPrivate); },
         "{BitLen=0x00000100}"},
        {"%i 17 BLOCKCIPHERPARAM",
         [&r] { return Format("%i", 17, &r.blockCipher); },
         "{IV=" + HexRun("99", 32) + ",IVLen=16,PaddingType=0x00000001,FeedBitLen=0x00000000}"},
        {"wide: same texts, %s stays narrow",
         [&r] { return FormatWide(L"w %x %s %B %d%", 31, "narrow", r.bytes, 2u, -1); },
         "w 0000001f narrow 0AFF -1"},
        {"wide: %m writes the mechanism number",
         [&r] { return FormatWide(L"%m", &r.sha256); },
         "<mechanism=0x250,ulParameterLen=0x0,pParameter= NULL>"},
        {"wide: %i and %t as narrow",
         [&r] { return FormatWide(L"%i%t", 15, &r.signature, r.classTemplate, 1UL); },
         "{r=" + HexRun("AB", 64) + ",s=" + HexRun("CD", 64) +
             "}Attribute[0]<type=CKA_CLASS,ulValueLen=0x8,>"},
    };
    // EXPECT rather than ASSERT lets the remaining rows run after a mismatch, so one run reports
    // every conversion that changed.
    for (const ConversionCase& c : cases)
        EXPECT_EQ(c.format(), c.expected) << c.name;
}

TEST(LogFormat, NameTablesGiveTheFirstRowOfAValue)
{
    // The counts pin the table sizes: adding or dropping a name fails here until the number is
    // changed with it.
    EXPECT_EQ(qxlog::AttributeNameCount(), 99u);
    EXPECT_EQ(qxlog::MechanismNameCount(), 204u);
    // The three lookups share one signature, so a single table drives them all. An unknown value
    // must give an empty string, not a null pointer. Trailing spaces in some expected names are
    // part of the stored text and must stay.
    struct {
        const char* (*lookup)(unsigned long);
        unsigned long value;
        const char* name;
    } const rows[] = {
        {getAtrDis, CKA_CLASS, "CKA_CLASS"},
        {getAtrDis, 0x134, "CKA_SUBPRIME_BITS"},
        {getAtrDis, 0x180, "CKA_ECDSA_PARAMS"},
        {getAtrDis, 0x40000211, "CKA_WRAP_TEMPLATE"},
        {getAtrDis, 0x40000600, "CKA_ALLOWED_MECHANISMS"},
        {getAtrDis, CKA_VENDOR_DEFINED, ""},
        {getMechDis, 0x250, "CKM_SHA256"},
        {getMechDis, 0x321, "CKM_CAST5_ECB"},
        {getMechDis, 0x3A4, "CKM_PBE_MD5_CAST5_CBC"},
        {getMechDis, CKM_CONCATENATE_BASE_AND_KEY, "CKM_CONCATENATE_BASE_AND_KEY "},
        {getMechDis, CKM_TLS_MASTER_KEY_DERIVE_DH, "CKM_TLS_MASTER_KEY_DERIVE_DH "},
        {getMechDis, CKM_X9_42_DH_PARAMETER_GEN, "CKM_X9_42_DH_PARAMETER_GEN"},
        {getMechDis, CKM_VENDOR_DEFINED, "CKM_VENDOR_DEFINED"},
        {getMechDis, 0x80000001UL, ""},
        {getObjDis, CKO_DATA, "CKO_DATA             "},
        {getObjDis, CKO_PRIVATE_KEY, "CKO_PRIVATE_KEY      "},
        {getObjDis, 0x80000000UL, "CKO_VENDOR_DEFINED   "},
        {getObjDis, 9, ""},
    };
    // EXPECT_STREQ compares characters, not addresses, and treats null and "" as different.
    for (const auto& row : rows)
        EXPECT_STREQ(row.lookup(row.value), row.name) << std::hex << row.value;
}

// A byte string's length comes from the caller: whatever it says, one
// conversion writes at most the bound's bytes, then the cut mark.
TEST(LogFormat, HexBytesAreBoundedWhateverTheLengthSays)
{
    const size_t bound = qxlog::kMaxLoggedBytes;
    // The 16 extra bytes keep the one-over row inside real memory. The rows with huge lengths rely
    // on the formatter applying the bound before it reads.
    std::vector<unsigned char> bytes(bound + 16, 0x5A);
    const std::string full = HexRun("5A", bound);
    // The mark is expected only when something was left out: a length equal to the bound gives the
    // plain digits, one byte more gives the same digits and the mark.
    const std::string cut = full + qxlog::kCutMark;
    struct Row {
        const char* what;
        std::string text;
        std::string expected;
    };
    // Unlike the conversion table, these texts are formatted while the array is built. 2^32 is
    // passed as an unsigned long because its low 32 bits are zero: a length narrowed too early
    // would give empty text instead of the cut one.
    const Row rows[] = {
        {"%B at the bound", Format("%B", bytes.data(), static_cast<unsigned>(bound)), full},
        {"%B one byte over", Format("%B", bytes.data(), static_cast<unsigned>(bound + 1)), cut},
        {"%B of 0xFFFFFFFF", Format("%B", bytes.data(), 0xFFFFFFFFu), cut},
        {"%a of all ones", Format("%a", bytes.data(), ~0UL), HexRun("5a", bound) + qxlog::kCutMark},
        {"%A of 2^32", Format("%A", bytes.data(), 0x100000000UL), cut},
    };
    for (const Row& row : rows)
        EXPECT_EQ(row.text, row.expected) << row.what;
}

TEST(LogFormat, HexHelpers)
{
    const unsigned char bytes[] = {0x01, 0xAB};
    // The first argument picks the case, 0 for lower and 1 for upper. The result is a heap string
    // that the caller releases with free().
    char* lower = GetHexFromAsc(0, bytes, 2);
    ASSERT_NE(lower, nullptr);
    EXPECT_STREQ(lower, "01ab");
    std::free(lower);

    // Null input with a non-zero length still yields an allocated empty string, so callers free it
    // in the same way.
    char* empty = GetHexFromAsc(1, nullptr, 5);
    ASSERT_NE(empty, nullptr);
    EXPECT_STREQ(empty, "");
    std::free(empty);

    // Two digits for each of two bytes plus the NUL make 5. The x characters reveal any digit that
    // was not written.
    char upper[5] = "xxxx";
    EXPECT_EQ(AscToHex(1, upper, bytes, 2), 1);
    EXPECT_STREQ(upper, "01AB");
}

} // namespace
