// LogRecords.cpp - texts of the record conversions (%m, %t, %v, %p, %q, %r,
// %i). Secret parts of records and templates are never written.
#include "LogRecords.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "HexText.h"
#include "PkcsNames.h"
#include "QXLog.h"
#include "skf_types.h"

namespace qxlog {

namespace {

// PKCS#11 marks a length as unavailable with this value, so it must not be used as a byte count.
const CK_ULONG kAllOnes = ~static_cast<CK_ULONG>(0);

// Formats into a fixed buffer, so one call adds at most 255 characters and the rest is cut. Longer
// records are therefore built from several calls, and text fields and byte arrays are appended by
// other helpers. The attribute lets the compiler check the arguments against the format.
__attribute__((format(printf, 2, 3))) void AppendF(std::string& out, const char* format, ...)
{
    char buffer[256];
    va_list args;
    va_start(args, format);
    int length = std::vsnprintf(buffer, sizeof buffer, format, args);
    va_end(args);
    // vsnprintf returns the untruncated length: for a text of 300 characters it gives 300, but
    // only 255 are in the buffer.
    if (length > 0)
        out.append(buffer, static_cast<size_t>(length) < sizeof buffer ? length : sizeof buffer - 1);
}

// "0x%x" of a 64-bit field shows its low 32 bits.
unsigned Low32(unsigned long value)
{
    // "%x" reads an unsigned int, so a 64-bit argument has to be narrowed first; 0x100000001 shows
    // as 0x1.
    return static_cast<unsigned>(value);
}

// A text field: up to its first NUL, never beyond the field.
void AppendTextField(std::string& out, const char* field, size_t size)
{
    // strnlen stops at the field's size, so a field filled to its last byte, with no NUL, is still
    // read within its bounds.
    out.append(field, strnlen(field, size));
}

// N is deduced from the array itself, so the length always matches the declared field. The whole
// array is written, including bytes that the record's own length field does not count.
template <size_t N>
void AppendBytesField(std::string& out, const unsigned char (&field)[N])
{
    AppendHex(out, field, N, true);
}

void AppendUkeyInfo(std::string& out, const UkeyInfo& r)
{
    AppendF(out, "{version=%d,UseSkf=%d,Reserved=", r.version, r.UseSkf);
    AppendTextField(out, r.Reserved, sizeof r.Reserved);
    out += '}';
}

void AppendDevInfo(std::string& out, const DEVINFO& r)
{
    AppendF(out, "{Version=%d.%d,Manufacturer=", r.Version.major, r.Version.minor);
    AppendTextField(out, r.Manufacturer, sizeof r.Manufacturer);
    out += ",Issuer=";
    AppendTextField(out, r.Issuer, sizeof r.Issuer);
    out += ",Label=";
    AppendTextField(out, r.Label, sizeof r.Label);
    out += ",SerialNumber=";
    AppendTextField(out, r.SerialNumber, sizeof r.SerialNumber);
    AppendF(out, ",HWVersion=%d.%d,FirmwareVersion:%d.%d", r.HWVersion.major, r.HWVersion.minor,
            r.FirmwareVersion.major, r.FirmwareVersion.minor);
    AppendF(out, ",AlgSymCap=0x%08x,AlgAsymCap=0x%08x,AlgHashCap=0x%08x,DevAuthAlgId=0x%08x",
            r.AlgSymCap, r.AlgAsymCap, r.AlgHashCap, r.DevAuthAlgId);
    AppendF(out, ",TotalSpace=0x%08x,FreeSpace=0x%08x,MaxECCBufferSize=0x%08x,MaxBufferSize=0x%08x",
            r.TotalSpace, r.FreeSpace, r.MaxECCBufferSize, r.MaxBufferSize);
    // Written as hex bytes, whereas the Reserved field of UkeyInfo is written as text.
    out += ",Reserved=";
    AppendBytesField(out, r.Reserved);
    out += '}';
}

void AppendFileAttribute(std::string& out, const FILEATTRIBUTE& r)
{
    out += "{FileName=";
    AppendTextField(out, r.FileName, sizeof r.FileName);
    AppendF(out, ",FileSize=0x%08x,ReadRights=0x%08x,WriteRights=0x%08x}", r.FileSize, r.ReadRights,
            r.WriteRights);
}

// Only the public half: the private exponent, primes, prime exponents and
// coefficient are never read.
void AppendRsaPrivateKey(std::string& out, const RSAPRIVATEKEYBLOB& r)
{
    AppendF(out, "{AlgID=0x%08x,BitLen=0x%08x,Modulus=", r.AlgID, r.BitLen);
    // The full array is written whatever BitLen says, so a key shorter than the field shows its
    // unused bytes too.
    AppendBytesField(out, r.Modulus);
    out += ",PublicExponent=";
    AppendBytesField(out, r.PublicExponent);
    out += '}';
}

void AppendRsaPublicKey(std::string& out, const RSAPUBLICKEYBLOB& r)
{
    // These numbers are not padded, unlike those of the private key record: a BitLen of 1024 shows
    // as 0x400 here and as 0x00000400 there.
    AppendF(out, "{AlgID=0x%x,BitLen=0x%x,Modulus=", r.AlgID, r.BitLen);
    AppendBytesField(out, r.Modulus);
    out += ",PublicExponent=";
    AppendBytesField(out, r.PublicExponent);
    out += '}';
}

void AppendEccPublicKey(std::string& out, const ECCPUBLICKEYBLOB& r)
{
    // BitLen is only printed; it does not shorten the coordinates below.
    AppendF(out, "{BitLen=0x%08x,XCoordinate=", r.BitLen);
    AppendBytesField(out, r.XCoordinate);
    out += ",YCoordinate=";
    AppendBytesField(out, r.YCoordinate);
    out += '}';
}

// The ciphertext follows the record; the caller allocates CipherLen bytes.
void AppendEccCipher(std::string& out, const ECCCIPHERBLOB& r)
{
    out += "{XCoordinate=";
    AppendBytesField(out, r.XCoordinate);
    out += ",YCoordinate=";
    AppendBytesField(out, r.YCoordinate);
    out += ",Hash=";
    AppendBytesField(out, r.HASH);
    AppendF(out, ",CipherLen=0x%08x,Cipher=", r.CipherLen);
    // CipherLen is the only bound on this read, as the declared size of Cipher says nothing about
    // the bytes that follow the record. It must hold the real length before the record is logged.
    AppendHex(out, r.Cipher, r.CipherLen, true);
    out += '}';
}

void AppendEccSignature(std::string& out, const ECCSIGNATUREBLOB& r)
{
    out += "{r=";
    AppendBytesField(out, r.r);
    out += ",s=";
    AppendBytesField(out, r.s);
    out += '}';
}

// The private key is never read.
void AppendEccPrivateKey(std::string& out, const ECCPRIVATEKEYBLOB& r)
{
    AppendF(out, "{BitLen=0x%08x}", r.BitLen);
}

void AppendBlockCipherParam(std::string& out, const BLOCKCIPHERPARAM& r)
{
    // All bytes of the IV field are written; IVLen, printed in decimal after them, tells how many
    // are in use.
    out += "{IV=";
    AppendBytesField(out, r.IV);
    AppendF(out, ",IVLen=%d,PaddingType=0x%08x,FeedBitLen=0x%08x}", static_cast<int>(r.IVLen),
            r.PaddingType, r.FeedBitLen);
}

} // namespace

// Writes the type as name or number, then the parameter as hex bytes. In Name style a type missing
// from the table leaves the name empty, "<mechanism=,". In Number style, type 1 without a
// parameter gives "<mechanism=0x1,ulParameterLen=0x0,pParameter= NULL>".
void AppendMechanism(std::string& out, const CK_MECHANISM* mechanism, MechanismStyle style)
{
    if (mechanism == nullptr)
        return;
    if (style == MechanismStyle::Name) {
        out += "<mechanism=";
        out += MechanismName(mechanism->mechanism);
        out += ',';
    } else {
        AppendF(out, "<mechanism=0x%x,", Low32(mechanism->mechanism));
    }
    AppendF(out, "ulParameterLen=0x%x,", Low32(mechanism->ulParameterLen));
    // The bytes are read only with a usable length and a pointer. An all-ones length would
    // otherwise be taken as a huge byte count. "NULL" therefore also appears for a non-null
    // pointer whose length is 0.
    if (mechanism->ulParameterLen != 0 && mechanism->ulParameterLen != kAllOnes &&
        mechanism->pParameter != nullptr) {
        out += "pParameter=";
        AppendHex(out, static_cast<const unsigned char*>(mechanism->pParameter), mechanism->ulParameterLen,
                  true);
    } else {
        out += "pParameter= NULL";
    }
    out += '>';
}

// Attribute values are never written, whatever their type: a template may
// carry a PIN, a key or data the caller treats as private, and the type
// alone does not tell. Each attribute shows its type and length only, the
// form the secret types have always had.
void AppendTemplate(std::string& out, const CK_ATTRIBUTE* attributes, CK_ULONG count)
{
    if (attributes == nullptr || count == 0)
        return;
    // Entries follow one another without a separator. A first attribute of unknown type and length
    // 5 gives "Attribute[0]<type=,ulValueLen=0x5,>".
    for (CK_ULONG i = 0; i < count; ++i) {
        const CK_ATTRIBUTE& attribute = attributes[i];
        AppendF(out, "Attribute[%d]<type=", static_cast<int>(i));
        out += AttributeName(attribute.type);
        out += ',';
        // C_GetAttributeValue sets this length for an attribute it cannot return, so the text can
        // also stand for one that exists but is sensitive.
        if (attribute.ulValueLen == kAllOnes)
            out += "ulValueLen=ATTR_NOT_FOUND,";
        else
            AppendF(out, "ulValueLen=0x%x,", Low32(attribute.ulValueLen));
        out += '>';
    }
}

// Slots 1 and 2 give "{Slot[0]=0x1,Slot[1]=0x2}". A non-null list with count 0 gives "{}", while
// AppendTemplate writes nothing for an empty template.
void AppendSlotList(std::string& out, const CK_SLOT_ID* slots, CK_ULONG count)
{
    if (slots == nullptr)
        return;
    out += '{';
    for (CK_ULONG i = 0; i < count; ++i) {
        if (i != 0)
            out += ',';
        AppendF(out, "Slot[%d]=0x%x", static_cast<int>(i), Low32(slots[i]));
    }
    out += '}';
}

// Split over four AppendF calls because of the 255-character limit: with eight hex digits per
// value the parts take up to 104, 170, 161 and 161 characters. A new field has to keep its part
// below the limit. A negative flag is sign-extended, so -1 shows as 0xffffffff.
void AppendContainerInfo(std::string& out, const _QXContainerInfo* info)
{
    if (info == nullptr)
        return;
    const _QXContainerInfo& r = *info;
    AppendF(out, "{dwContainerIndex=0x%x,ContainerStatus=0x%x,SignCertType=0x%x,ExchCertType=0x%x,",
            Low32(r.dwContainerIndex), r.ContainerStatus, r.SignCertType, r.ExchCertType);
    // The flags are 16-bit signed: "0x%x" shows them as the int they promote to.
    AppendF(out,
            "bValid_SignPriKey=0x%x,bValid_SignPubKey=0x%x,bValid_SignCert=0x%x,"
            "bValid_ExchPriKey=0x%x,bValid_ExchPubKey=0x%x,bValid_ExchCert=0x%x,",
            static_cast<unsigned>(r.bValid_SignPriKey), static_cast<unsigned>(r.bValid_SignPubKey),
            static_cast<unsigned>(r.bValid_SignCert), static_cast<unsigned>(r.bValid_ExchPriKey),
            static_cast<unsigned>(r.bValid_ExchPubKey), static_cast<unsigned>(r.bValid_ExchCert));
    AppendF(out,
            "FID_SignPriKey=0x%x,FID_SignPubKey=0x%x,FID_SignCert=0x%x,"
            "FID_SignP11PriKey=0x%x,FID_SignP11PubKey=0x%x,FID_SignP11Cert=0x%x,",
            Low32(r.FID_SignPriKey), Low32(r.FID_SignPubKey), Low32(r.FID_SignCert), Low32(r.FID_SignP11PriKey),
            Low32(r.FID_SignP11PubKey), Low32(r.FID_SignP11Cert));
    AppendF(out,
            "FID_ExchPriKey=0x%x,FID_ExchPubKey=0x%x,FID_ExchCert=0x%x,"
            "FID_ExchP11PriKey=0x%x,FID_ExchP11PubKey=0x%x,FID_ExchP11Cert=0x%x}",
            Low32(r.FID_ExchPriKey), Low32(r.FID_ExchPubKey), Low32(r.FID_ExchCert), Low32(r.FID_ExchP11PriKey),
            Low32(r.FID_ExchP11PubKey), Low32(r.FID_ExchP11Cert));
}

void AppendDataObjectInfo(std::string& out, const _QXDataObjectInfo* info)
{
    if (info == nullptr)
        return;
    AppendF(out, "{dwFID=0x%x,bType=0x%x}", Low32(info->dwFID), static_cast<unsigned>(info->bType));
}

void AppendFileInfo(std::string& out, const _QX_MEM_FILEINFO* info)
{
    if (info == nullptr)
        return;
    // At most 137 characters with every value at eight digits, so a single call is enough.
    AppendF(out,
            "{dwFileID=0x%x,dwFileType=0x%x,dwFileSize=0x%x,dwReadRight=0x%x,dwWriteRight=0x%x,"
            "dwDeleteRight=0x%x}",
            Low32(info->dwFileID), Low32(info->dwFileType), Low32(info->dwFileSize), Low32(info->dwReadRight),
            Low32(info->dwWriteRight), Low32(info->dwDeleteRight));
}

// Relies on the LOG_STRUCT_ constants between these two being consecutive. AppendConverted asks
// this before it takes the pointer, so the range must agree with the switch in AppendRecord: a
// kind inside the range without a case would use up its argument and print nothing.
bool RecordKindTakesPointer(int kind)
{
    return kind >= LOG_STRUCT_UKEYINFO && kind <= LOG_STRUCT_BLOCKCIPHERPARAM;
}

// The kind alone decides how the untyped pointer is read, so it must name the record's real type.
// The range is tested again here for callers that did not ask RecordKindTakesPointer first.
void AppendRecord(std::string& out, int kind, const void* record)
{
    if (record == nullptr || !RecordKindTakesPointer(kind))
        return;
    switch (kind) {
    case LOG_STRUCT_UKEYINFO: AppendUkeyInfo(out, *static_cast<const UkeyInfo*>(record)); break;
    case LOG_STRUCT_DEVINFO: AppendDevInfo(out, *static_cast<const DEVINFO*>(record)); break;
    case LOG_STRUCT_FILEATTRIBUTE: AppendFileAttribute(out, *static_cast<const FILEATTRIBUTE*>(record)); break;
    case LOG_STRUCT_RSAPRIVATEKEYBLOB: AppendRsaPrivateKey(out, *static_cast<const RSAPRIVATEKEYBLOB*>(record)); break;
    case LOG_STRUCT_RSAPUBLICKEYBLOB: AppendRsaPublicKey(out, *static_cast<const RSAPUBLICKEYBLOB*>(record)); break;
    case LOG_STRUCT_ECCPUBLICKEYBLOB: AppendEccPublicKey(out, *static_cast<const ECCPUBLICKEYBLOB*>(record)); break;
    case LOG_STRUCT_ECCCIPHERBLOB: AppendEccCipher(out, *static_cast<const ECCCIPHERBLOB*>(record)); break;
    case LOG_STRUCT_ECCSIGNATUREBLOB: AppendEccSignature(out, *static_cast<const ECCSIGNATUREBLOB*>(record)); break;
    case LOG_STRUCT_ECCPRIVATEKEYBLOB: AppendEccPrivateKey(out, *static_cast<const ECCPRIVATEKEYBLOB*>(record)); break;
    case LOG_STRUCT_BLOCKCIPHERPARAM: AppendBlockCipherParam(out, *static_cast<const BLOCKCIPHERPARAM*>(record)); break;
    default: break;
    }
}

} // namespace qxlog
