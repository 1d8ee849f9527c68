// TokenObjectStackTest.cpp - token objects on the key: key pairs and
// certificates that come back after a reload and in another process, the
// key's files after objects are created, changed and destroyed, failures on
// the key that are not reported done, secret keys and copies that come back,
// RSA private values kept off the object files, sensitivity as the template
// asks, key pairs never put over another, and certificates that are no DER
// certificate refused.
#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "KeyStackFixture.h"

namespace p11_test {
namespace {

// Drives token objects through the PKCS#11 calls and then looks at the result from several sides:
// attributes read back, raw files on the key, the count of used containers, and signatures checked
// with OpenSSL. Reload separates what was stored on the key from what was only held in memory, so
// tests open a new session and look objects up again after it. Failures are staged by telling the
// simulated key's control which instruction to refuse next and with which status word. The helpers
// in the fixture class create objects and leave the judging of expected failures to the caller.
constexpr uint16_t kSwMemoryFailure = 0x6581;
// The instruction bytes select which command an injected failure hits, so other commands sent
// during the same call still go through.
constexpr uint8_t kInsUpdateBinary = 0xD6;
constexpr uint8_t kInsDeleteFile = 0xE4;
constexpr uint8_t kInsImportKeyPair = 0x4A;
constexpr uint8_t kInsGenerateRsaKey = 0xCE;

bool Contains(const Bytes& haystack, const Bytes& needle)
{
    // std::search finds an empty needle at the start of any range, so without the first test an
    // empty needle would count as contained in a file with content. An empty haystack gives false.
    return !needle.empty() && std::search(haystack.begin(), haystack.end(), needle.begin(), needle.end()) != haystack.end();
}

class TokenObjectStackTest : public KeyStackTest {
protected:
    // With rv null the helper itself expects success. A caller that passes rv gets the result code
    // and judges it, which the malformed certificates need.
    CK_OBJECT_HANDLE CreateCertificate(CK_SESSION_HANDLE session, const Bytes& der, const std::string& label,
                                       const std::string& id, CK_RV* rv = nullptr)
    {
        Template t;
        t.Ulong(CKA_CLASS, CKO_CERTIFICATE).Ulong(CKA_CERTIFICATE_TYPE, CKC_X_509).Bool(CKA_TOKEN, true)
            .Bytes(CKA_LABEL, label).Bytes(CKA_ID, id).Bytes(CKA_SUBJECT, SubjectOf(der)).Bytes(CKA_VALUE, der);
        CK_OBJECT_HANDLE handle = CK_INVALID_HANDLE;
        const CK_RV r = p11()->C_CreateObject(session, t.data(), t.size(), &handle);
        if (rv)
            *rv = r;
        else
            EXPECT_EQ(CKR_OK, r) << label;
        return handle;
    }
    CK_OBJECT_HANDLE CreateData(CK_SESSION_HANDLE session, const std::string& label, const std::string& value,
                                bool isPrivate = false)
    {
        Template t;
        t.Ulong(CKA_CLASS, CKO_DATA).Bool(CKA_TOKEN, true).Bool(CKA_PRIVATE, isPrivate).Bytes(CKA_LABEL, label)
            .Bytes(CKA_VALUE, value);
        CK_OBJECT_HANDLE handle = CK_INVALID_HANDLE;
        EXPECT_EQ(CKR_OK, p11()->C_CreateObject(session, t.data(), t.size(), &handle)) << label;
        return handle;
    }
    // The result is returned unchecked, because one test expects the change to succeed and another
    // expects it to fail.
    CK_RV SetLabel(CK_SESSION_HANDLE session, CK_OBJECT_HANDLE object, const std::string& label)
    {
        Template t;
        t.Bytes(CKA_LABEL, label);
        return p11()->C_SetAttributeValue(session, object, t.data(), t.size());
    }
    // Whether the signature key signs, checked with OpenSSL.
    bool Signs(CK_SESSION_HANDLE session, const KeyPair& pair)
    {
        CK_MECHANISM m = {CKM_SHA1_RSA_PKCS, nullptr, 0};
        // 256 bytes hold the signature of a 2048-bit key. A 1024-bit key fills only 128, so the
        // buffer is cut to the returned length before it is verified.
        Bytes message = BytesOf("signed after the test's changes"), signature(256);
        CK_ULONG len = signature.size();
        if (p11()->C_SignInit(session, &m, pair.privateKey) != CKR_OK) return false;
        if (p11()->C_Sign(session, Data(message), message.size(), signature.data(), &len) != CKR_OK) return false;
        signature.resize(len);
        // The verifying key is built from the public object, so true also means that the private
        // and the public object belong to the same pair.
        Pkey pub = PublicKeyOf(session, pair.publicKey);
        return VerifyPkcs1(pub.get(), "SHA1", message, signature);
    }
};

TEST_F(TokenObjectStackTest, KeyPairAndCertificateComeBackAfterAReloadAndInAnotherProcess)
{
    CK_SESSION_HANDLE session = UserSession();
    const KeyPair pair = GenerateOrFail(session, 2048, "alpha", "A1");
    const Bytes modulus = Attr(session, pair.publicKey, CKA_MODULUS);
    // 2048 bits are 256 bytes. An empty or short modulus must stop the test here, since the
    // comparisons after the reload rely on this value.
    ASSERT_EQ(256u, modulus.size());
    const Bytes certificate = CertificateOf(session, pair, "alpha holder");
    CreateCertificate(session, certificate, "alpha cert", "A1");
    // The low two bits of the file's first byte must be 2. A missing or empty file yields -1,
    // which avoids reading the first byte of an empty buffer.
    EXPECT_EQ(2, KeyFile("0006").empty() ? -1 : (KeyFile("0006")[0] & 3)) << "the certificate completed the container";
    // The environment variable must be set, because a std::string cannot be built from a null
    // pointer.
    const std::string store = std::string(getenv("XDG_DATA_HOME")) + "/quillvela/usercerts";
    std::error_code error;
    EXPECT_FALSE(std::filesystem::is_empty(store, error)) << "registered with the user's store " << error.message();

    Reload();
    // The session and the object handles are fetched anew after the reload; only the modulus and
    // certificate bytes are carried over for comparison.
    session = UserSession();
    const CK_OBJECT_HANDLE pub = FindOne(session, CKO_PUBLIC_KEY, "alpha");
    const CK_OBJECT_HANDLE priv = FindOne(session, CKO_PRIVATE_KEY, "alpha");
    const CK_OBJECT_HANDLE cert = FindOne(session, CKO_CERTIFICATE, "alpha cert");
    EXPECT_EQ(modulus, Attr(session, pub, CKA_MODULUS));
    EXPECT_EQ(modulus, Attr(session, priv, CKA_MODULUS)) << "restored from the key's public-key file";
    EXPECT_EQ(certificate, Attr(session, cert, CKA_VALUE));
    EXPECT_EQ(BytesOf("A1"), Attr(session, priv, CKA_ID));
    // Equal attributes alone would not show that the restored private object still reaches its
    // key, so it has to sign as well.
    EXPECT_TRUE(Signs(session, {pub, priv}));

    const std::vector<std::string> listed = SecondProcess();
    // The class numbers are certificate 1, public key 2 and private key 3. The ID "A1" appears as
    // its bytes in hex, 4131, and the modulus as a length in bytes, 0 for the certificate. The
    // comparison is exact, order included.
    const std::vector<std::string> expected = {"class=1 label=alpha cert id=4131 modulus=0",
                                               "class=2 label=alpha id=4131 modulus=256",
                                               "class=3 label=alpha id=4131 modulus=256"};
    EXPECT_EQ(expected, listed);
}

TEST_F(TokenObjectStackTest, TheKeysFilesFollowCreateChangeAndDestroy)
{
    CK_SESSION_HANDLE session = UserSession();
    const CK_OBJECT_HANDLE note = CreateData(session, "note", "first words");
    const Bytes file = KeyFile("2001");
    ASSERT_GE(file.size(), 2u);
    // The file starts with a two-byte length, high byte first: 0x01 0x2C would mean 300. The
    // record and its two length bytes must fit in the file, which may be longer.
    const size_t recordLen = static_cast<size_t>(file[0]) << 8 | file[1];
    EXPECT_LE(recordLen + 2, file.size());
    EXPECT_TRUE(Contains(file, BytesOf("note")));
    EXPECT_TRUE(Contains(file, BytesOf("first words")));

    ASSERT_EQ(CKR_OK, SetLabel(session, note, "renamed note"));
    EXPECT_TRUE(Contains(KeyFile("2001"), BytesOf("renamed note")));
    Reload();
    session = UserSession();
    // Finding the object by its new label after the reload shows that the change was read from the
    // key, and the old value shows that the rest of the record survived the rewrite.
    CK_OBJECT_HANDLE again = FindOne(session, CKO_DATA, "renamed note");
    EXPECT_EQ(BytesOf("first words"), Attr(session, again, CKA_VALUE));
    ASSERT_EQ(CKR_OK, p11()->C_DestroyObject(session, again));
    EXPECT_TRUE(KeyFile("2001").empty()) << "the data-object file is deleted";

    const KeyPair pair = GenerateOrFail(session, 1024, "beta", "B1", true);
    EXPECT_EQ(1, UsedContainers());
    // Only the private key is destroyed. The empty search at the end of the test shows that the
    // public key went with it.
    ASSERT_EQ(CKR_OK, p11()->C_DestroyObject(session, pair.privateKey));
    EXPECT_EQ(0, UsedContainers()) << "destroying the private key removes its key pair and frees the container";
    Reload();
    session = UserSession();
    // An empty template matches all objects the session can see, so an empty result means that
    // nothing is left over.
    Template all;
    EXPECT_TRUE(Find(session, all).empty());
}

// Nothing is reported done that was not done on the key.
TEST_F(TokenObjectStackTest, FailuresOnTheKeyAreNotReportedDone)
{
    CK_SESSION_HANDLE session = UserSession();
    auto ctl = Env().stack->control(0);
    const CK_OBJECT_HANDLE note = CreateData(session, "kept", "value");

    // The next write fails, so the module has to put the old label back after the key's refusal
    // and report an error.
    ctl->failNext(kSwMemoryFailure, kInsUpdateBinary);
    EXPECT_NE(CKR_OK, SetLabel(session, note, "lost")) << "a write the key refused";
    EXPECT_EQ(BytesOf("kept"), Attr(session, note, CKA_LABEL)) << "the change is undone in memory";

    ctl->failNext(kSwMemoryFailure, kInsDeleteFile);
    EXPECT_NE(CKR_OK, p11()->C_DestroyObject(session, note)) << "a delete the key refused";
    // The object must stay usable after the failed delete, because its file is still on the key.
    EXPECT_EQ(BytesOf("kept"), Attr(session, note, CKA_LABEL)) << "the object stays";

    ctl->failNext(kSwMemoryFailure, kInsUpdateBinary, 20);
    Template t;
    t.Ulong(CKA_CLASS, CKO_DATA).Bool(CKA_TOKEN, true).Bytes(CKA_LABEL, "never stored");
    // The handle starts as invalid and must still be so afterwards: a failed creation may not hand
    // out an object.
    CK_OBJECT_HANDLE handle = CK_INVALID_HANDLE;
    EXPECT_NE(CKR_OK, p11()->C_CreateObject(session, t.data(), t.size(), &handle));
    EXPECT_EQ(CK_INVALID_HANDLE, handle);
    // Faults are cleared before the reload so that none of them can disturb the final look at the
    // key.
    ctl->clearFaults();

    Reload();
    session = UserSession();
    Template all;
    const std::vector<CK_OBJECT_HANDLE> objects = Find(session, all);
    // Exactly one object with its first label shows in one step that the refused rename, delete
    // and creation left no trace on the key.
    ASSERT_EQ(1u, objects.size());
    EXPECT_EQ(BytesOf("kept"), Attr(session, objects[0], CKA_LABEL));
}

TEST_F(TokenObjectStackTest, SecretKeysAndCopiesComeBack)
{
    CK_SESSION_HANDLE session = UserSession();
    const std::string secret(16, '\x6B');
    Template t;
    // CKA_SENSITIVE is false so that the value can be read back and compared. CKA_PRIVATE ties the
    // key to the login, which the logout at the end of the test relies on.
    t.Ulong(CKA_CLASS, CKO_SECRET_KEY).Ulong(CKA_KEY_TYPE, CKK_GENERIC_SECRET).Bool(CKA_TOKEN, true)
        .Bool(CKA_PRIVATE, true).Bool(CKA_SENSITIVE, false).Bytes(CKA_LABEL, "mac key").Bytes(CKA_VALUE, secret);
    CK_OBJECT_HANDLE key = CK_INVALID_HANDLE;
    ASSERT_EQ(CKR_OK, p11()->C_CreateObject(session, t.data(), t.size(), &key));

    const CK_OBJECT_HANDLE original = CreateData(session, "original", "shared words");
    Template copyTemplate;
    // The template names only the label; the value must come from the original, as "shared words"
    // after the reload confirms.
    copyTemplate.Bytes(CKA_LABEL, "copy");
    CK_OBJECT_HANDLE copy = CK_INVALID_HANDLE;
    ASSERT_EQ(CKR_OK, p11()->C_CopyObject(session, original, copyTemplate.data(), copyTemplate.size(), &copy));
    // Destroying the original before the reload would take the copy's content along if both relied
    // on the same stored data.
    ASSERT_EQ(CKR_OK, p11()->C_DestroyObject(session, original)) << "the copy keeps files of its own";

    Reload();
    session = UserSession();
    EXPECT_EQ(BytesOf(secret), Attr(session, FindOne(session, CKO_SECRET_KEY, "mac key"), CKA_VALUE));
    EXPECT_EQ(BytesOf("shared words"), Attr(session, FindOne(session, CKO_DATA, "copy"), CKA_VALUE));
    Template originals;
    originals.Bytes(CKA_LABEL, "original");
    EXPECT_TRUE(Find(session, originals).empty());

    // Logged out and in again, the private secret key is back as well.
    ASSERT_EQ(CKR_OK, p11()->C_Logout(session));
    ASSERT_EQ(CKR_OK, Login(session, CKU_USER, kUserPIN));
    // Handles are not kept across the logout: the key is searched for again under the new login.
    EXPECT_EQ(BytesOf(secret), Attr(session, FindOne(session, CKO_SECRET_KEY, "mac key"), CKA_VALUE));
}

TEST_F(TokenObjectStackTest, AnImportedKeyKeepsItsPrivateValuesOffItsObjectFile)
{
    CK_SESSION_HANDLE session = UserSession();
    Pkey software = MakeRsaKey(1024);
    const std::vector<Bytes> values = RsaValues(software.get());
    Template extra;
    // The template asks for a key that is not sensitive, so the private values would be open to
    // reading if the object held them.
    extra.Bool(CKA_SENSITIVE, false).Bool(CKA_SIGN, true).Bool(CKA_DECRYPT, false);
    CK_OBJECT_HANDLE priv = CK_INVALID_HANDLE;
    ASSERT_EQ(CKR_OK, ImportPrivate(session, software.get(), "imported", "I1", &priv, extra));
    EXPECT_EQ(1, UsedContainers());
    for (CK_ATTRIBUTE_TYPE type : {CKA_PRIVATE_EXPONENT, CKA_PRIME_1, CKA_COEFFICIENT})
        EXPECT_TRUE(Attr(session, priv, type).empty()) << "the key holds it, the object does not: " << type;
    // The scan covers the file identifiers 0x1001 to 0x103F. Identifiers without a file yield an
    // empty buffer, in which nothing is found.
    for (int fid = 0x1001; fid < 0x1040; ++fid) {
        char name[5];
        // Four upper-case hex digits and the closing zero fill the five characters exactly, for
        // example "100A".
        snprintf(name, sizeof name, "%04X", fid);
        const Bytes file = KeyFile(name);
        // The values start with the modulus and the public exponent, which are public and may be
        // stored. From index 2 on come the private exponent, the primes and the CRT values, and
        // the first 16 bytes of each are searched for.
        for (size_t i = 2; i < values.size(); ++i)
            EXPECT_FALSE(Contains(file, Bytes(values[i].begin(), values[i].begin() + 16))) << name << " value " << i;
    }

    // The key on the key is the imported one: OpenSSL verifies with the software key.
    Reload();
    session = UserSession();
    priv = FindOne(session, CKO_PRIVATE_KEY, "imported");
    CK_MECHANISM m = {CKM_SHA256_RSA_PKCS, nullptr, 0};
    Bytes message = BytesOf("imported key signs"), signature(128);
    CK_ULONG len = signature.size();
    ASSERT_EQ(CKR_OK, p11()->C_SignInit(session, &m, priv));
    ASSERT_EQ(CKR_OK, p11()->C_Sign(session, Data(message), message.size(), signature.data(), &len));
    // Verifying with the software key, not with the public object on the token, ties the stored
    // private key to the one that was imported.
    EXPECT_TRUE(VerifyPkcs1(software.get(), "SHA256", message, signature));
}

TEST_F(TokenObjectStackTest, AnImportThatCannotBeMadeLeavesNothingBehind)
{
    const CK_SESSION_HANDLE session = UserSession();
    Pkey software = MakeRsaKey(1024);
    // An exponent the key's public-key file cannot hold is refused before anything is made.
    Template wideExponent;
    wideExponent.Bytes(CKA_PUBLIC_EXPONENT, std::string("\x01\x00\x00\x00\x01", 5));
    CK_OBJECT_HANDLE handle = CK_INVALID_HANDLE;
    const std::vector<Bytes> v = RsaValues(software.get());
    Template t;
    // The template is written out here so that only the public exponent is unusual. Its length of
    // 5 is given explicitly, because the string holds zero bytes and would otherwise end after the
    // first one.
    t.Ulong(CKA_CLASS, CKO_PRIVATE_KEY).Ulong(CKA_KEY_TYPE, CKK_RSA).Bool(CKA_TOKEN, true).Bytes(CKA_LABEL, "wide")
        .Bytes(CKA_MODULUS, v[0]).Bytes(CKA_PUBLIC_EXPONENT, std::string("\x01\x00\x00\x00\x01", 5))
        .Bytes(CKA_PRIVATE_EXPONENT, v[2]).Bytes(CKA_PRIME_1, v[3]).Bytes(CKA_PRIME_2, v[4])
        .Bytes(CKA_EXPONENT_1, v[5]).Bytes(CKA_EXPONENT_2, v[6]).Bytes(CKA_COEFFICIENT, v[7]);
    EXPECT_EQ(CKR_ATTRIBUTE_VALUE_INVALID, p11()->C_CreateObject(session, t.data(), t.size(), &handle));
    // The count shows that the refusal came before any container was taken.
    EXPECT_EQ(0, UsedContainers());

    // The key refuses the import: the container made for it goes again.
    Env().stack->control(0)->failNext(0x6A80, kInsImportKeyPair);
    EXPECT_NE(CKR_OK, ImportPrivate(session, software.get(), "refused", "R1", &handle));
    // Here the failure comes from the key during the import, so an empty count means that the
    // container was released again.
    EXPECT_EQ(0, UsedContainers());
}

TEST_F(TokenObjectStackTest, GeneratedPrivateKeysNeverLeaveTheKey)
{
    // Whatever the template asks, a private key made on the key is sensitive,
    // never extractable and says so; it is not wrapped, and it needs no login
    // of its own per operation.
    CK_SESSION_HANDLE session = UserSession();
    Template defaults, open;
    open.Bool(CKA_SENSITIVE, false).Bool(CKA_EXTRACTABLE, true);
    // Each call makes a new AES key to wrap with. The session is captured by reference, so the
    // lambda follows the new session that is opened after a reload.
    auto aes = [&] {
        Template t;
        t.Ulong(CKA_CLASS, CKO_SECRET_KEY).Ulong(CKA_KEY_TYPE, CKK_AES).Bytes(CKA_VALUE, Bytes(16, 0x21));
        CK_OBJECT_HANDLE h = CK_INVALID_HANDLE;
        EXPECT_EQ(CKR_OK, p11()->C_CreateObject(session, t.data(), t.size(), &h));
        return h;
    };
    const struct {
        const char* label;
        Template* extra;
    } cases[] = {{"defaults", &defaults}, {"asks to be open", &open}};
    auto check = [&](CK_OBJECT_HANDLE priv, const std::string& when) {
        const struct {
            CK_ATTRIBUTE_TYPE type;
            CK_BBOOL value;
        } flags[] = {{CKA_SENSITIVE, CK_TRUE},         {CKA_EXTRACTABLE, CK_FALSE},        {CKA_ALWAYS_SENSITIVE, CK_TRUE},
                     {CKA_NEVER_EXTRACTABLE, CK_TRUE}, {CKA_ALWAYS_AUTHENTICATE, CK_FALSE}};
        for (const auto& f : flags) {
            // The code starts as an error and the check expects CKR_OK, so an Attr call that
            // reported nothing could not pass. The private exponent below uses the reverse start
            // for the same reason.
            CK_RV rv = CKR_GENERAL_ERROR;
            EXPECT_EQ(Bytes{f.value}, Attr(session, priv, f.type, &rv)) << when << ", attribute " << f.type;
            EXPECT_EQ(CKR_OK, rv) << when << ", attribute " << f.type;
        }
        CK_RV rv = CKR_OK;
        Attr(session, priv, CKA_PRIVATE_EXPONENT, &rv);
        EXPECT_EQ(CKR_ATTRIBUTE_SENSITIVE, rv) << when;
        Bytes iv(16, 0);
        CK_MECHANISM pad = {CKM_AES_CBC_PAD, iv.data(), 16};
        // A null output buffer asks only for the wrapped length, and even this query must be
        // refused for a key that cannot be extracted.
        CK_ULONG len = 0;
        EXPECT_EQ(CKR_KEY_UNEXTRACTABLE, p11()->C_WrapKey(session, &pad, aes(), priv, nullptr, &len)) << when;
    };
    for (const auto& c : cases) {
        KeyPair pair;
        ASSERT_EQ(CKR_OK, Generate(session, 1024, c.label, c.label, &pair, true, *c.extra)) << c.label;
        check(pair.privateKey, std::string(c.label) + " after the generation");
        // The same checks run again on the object restored from the key, so the flags must hold
        // for the stored state and not just for the freshly made object. The new session is needed
        // before FindOne.
        Reload();
        session = UserSession();
        check(FindOne(session, CKO_PRIVATE_KEY, c.label), std::string(c.label) + " after a reload");
    }
}

TEST_F(TokenObjectStackTest, AKeyPairNeverTakesAContainerInUse)
{
    const CK_SESSION_HANDLE session = UserSession();
    const KeyPair first = GenerateOrFail(session, 1024, "gamma", "G1", true);
    // The second pair has the same label but another ID, so it is the label that collides. Its
    // private handle must remain invalid after the refusal.
    KeyPair second;
    EXPECT_EQ(CKR_DEVICE_MEMORY, Generate(session, 1024, "gamma", "G2", &second, true)) << "the name is in use";
    EXPECT_EQ(CK_INVALID_HANDLE, second.privateKey);
    EXPECT_EQ(1, UsedContainers());
    EXPECT_TRUE(Signs(session, first)) << "the first pair is untouched";

    // A generation the key refuses leaves no container behind.
    Env().stack->control(0)->failNext(kSwMemoryFailure, kInsGenerateRsaKey);
    EXPECT_NE(CKR_OK, Generate(session, 1024, "delta", "D1", &second));
    // The one container still counted is the first pair's; the failed "delta" generation must have
    // given its own back.
    EXPECT_EQ(1, UsedContainers());
}

// Certificate values are DER: anything else is refused when the object is made.
TEST_F(TokenObjectStackTest, MalformedCertificatesAreRefused)
{
    const CK_SESSION_HANDLE session = UserSession();
    Pkey key = MakeRsaKey(1024);
    const Bytes good = MakeCertificate(key.get(), "well formed");
    // A zero byte after a complete certificate leaves the encoding itself valid, so this case
    // requires that the length match the whole value.
    Bytes trailing = good;
    trailing.push_back(0x00);
    Bytes longer = good;
    longer[2] = static_cast<unsigned char>(longer[2] + 1);  // the outer length one past the end
    Bytes innerOverrun = good;
    // With two-byte lengths the outer header takes four bytes, index 4 is the inner tag and index
    // 6 the high byte of the inner length. 0xFF there claims at least 65280 bytes.
    innerOverrun[6] = 0xFF;  // the TBSCertificate's length runs past the certificate
    // The short cases written as bytes isolate one rule each. The one with four length bytes
    // states a correct length of 2 and is refused all the same.
    struct Case {
        const char* what;
        Bytes der;
    } const cases[] = {
        {"cut in half", Bytes(good.begin(), good.begin() + static_cast<long>(good.size() / 2))},
        {"one byte more", trailing},
        {"outer length past the end", longer},
        {"inner length past its field", innerOverrun},
        {"indefinite length", {0x30, 0x80, 0x30, 0x00, 0x00, 0x00}},
        {"four length bytes", {0x30, 0x84, 0x00, 0x00, 0x00, 0x02, 0x30, 0x00}},
        {"not a sequence", {0x04, 0x02, 0x30, 0x00}},
        {"an empty sequence", {0x30, 0x00}},
        {"a private key", {0x30, 0x03, 0x02, 0x01, 0x00}},
    };
    for (const Case& c : cases) {
        // rv starts as CKR_OK, so a helper that failed to report a result would fail the check.
        // Passing it also keeps CreateCertificate from expecting success.
        CK_RV rv = CKR_OK;
        CreateCertificate(session, c.der, c.what, "M1", &rv);
        EXPECT_EQ(CKR_ATTRIBUTE_VALUE_INVALID, rv) << c.what;
    }
    CK_RV rv = CKR_GENERAL_ERROR;
    // The unchanged certificate goes through the same helper with the same ID, which shows that
    // the refusals above come from the encoding and not from the rest of the template.
    CreateCertificate(session, good, "well formed", "M1", &rv);
    EXPECT_EQ(CKR_OK, rv);
}

}  // namespace
}  // namespace p11_test
