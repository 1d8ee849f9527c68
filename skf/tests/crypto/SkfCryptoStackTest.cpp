// SkfCryptoStackTest.cpp - containers, certificates and cryptography of the
// SKF provider as an outside application uses them: the provider opened with
// dlopen and typed by the public header only, on virtual keys through pcscd,
// a token server of this process and the scripted prompt service. Results
// are checked with OpenSSL. After each test the logs its process wrote are
// scanned for the test's keys, PIN and plaintexts.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>

#include <cstring>
#include <atomic>
#include <deque>
#include <mutex>
#include <set>
#include <thread>
#include <functional>
#include <string>
#include <vector>

#include "OpenSslCheck.h"
#include "SkfTestStack.h"

using namespace skf_crypto_test;

namespace {

// Values the log scan looks for: none may reach a log line.
const Bytes kSecretPlain = {0x5A, 0x17, 0xC3, 0x9E, 0x42, 0x08, 0xD1, 0x6B, 0x77, 0xE0, 0x13, 0x8F, 0x2C, 0xA4, 0x39, 0x5D,
                            0x61, 0xB2, 0x0E, 0xF7};
// Serves as key and as plaintext in the known-answer check. Its first eight bytes are what the log
// scan after each test looks for.
const Bytes kSm4Key = {0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF, 0xFE, 0xDC, 0xBA, 0x98, 0x76, 0x54, 0x32, 0x10};
// Several tests repeat this text in writable local arrays, because the SKF calls take a plain char
// pointer. A changed name has to be changed there too.
const char kContainer[] = "skf-crypto-test";

// The desktop's certificate store of the test (libaux writes registered
// certificates under $XDG_DATA_HOME), so that no test touches the user's own.
const std::string& CertStoreHome()
{
    // The static runs this once per process. The old directory is removed first, so that an entry
    // left by an earlier run cannot make Registered answer true.
    static const std::string home = [] {
        const std::string dir = std::string(QX_BINARY_DIR) + "/skf/tests/crypto/cert-store";
        std::system(("rm -rf '" + dir + "' && mkdir -p '" + dir + "'").c_str());
        setenv("XDG_DATA_HOME", dir.c_str(), 1);
        return dir;
    }();
    return home;
}

// The certificate is registered with the desktop (its store entry exists).
bool Registered(const Bytes& cert)
{
    struct stat st;
    // The store names an entry by the lower-case SHA-1 of the DER bytes, 40 digits and ".der".
    // Only its existence is tested; the content is not read.
    const std::string path = CertStoreHome() + "/quillvela/usercerts/" + Hex(Digest("SHA1", cert), false) + ".der";
    return stat(path.c_str(), &st) == 0;
}

// The stack is built at the first call and shared by whatever follows in the process.
// CertStoreHome has to run before it, so that XDG_DATA_HOME already points to the test's directory
// when the stack starts.
skf_test::SkfTestStack& Env()
{
    CertStoreHome();
    static skf_test::SkfTestStack env(std::string(QX_BINARY_DIR) + "/skf/tests/crypto/QuillVela-skf-crypto.ini",
                                      "[PIN]\nMinLength=6\nMaxLength=8\nCacheMode=1\n[Device]\nServerDataCache=0\n");
    return env;
}

// One key opened through SKF: device, the application, the user PIN
// verified through the prompt service's dialog, a fresh container.
struct OpenKey {
    // A null handle means not open. TearDown skips null handles, so a test that closes one itself
    // sets it to null or resets the whole struct.
    DEVHANDLE dev = nullptr;
    HAPPLICATION app = nullptr;
    HCONTAINER con = nullptr;
};

// Open fills one element of m_keys per virtual key, and TearDown closes what is still open there.
// TearDown also checks what each test must leave behind: no transaction held, no dialog step
// unused, no secret in the logs. Handles that a test keeps in local variables are its own to
// close, and keys it makes go into m_secrets to be searched for.
class SkfCryptoTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The provider pointer can be null when the stack did not come up, hence the test before
        // asking it what is missing.
        if (!Env().ready())
            QX_STACK_MISSING("no test stack or provider: " << (Env().skf ? Env().skf->missing() : ""));
    }
    void TearDown() override
    {
        // Handles are closed from the inside out, the reverse of Open: container, application,
        // device. Without a ready stack SetUp opened nothing, so the loop has no elements and the
        // provider is not touched.
        for (OpenKey& k : m_keys) {
            if (k.con) skf().CloseContainer(k.con);
            if (k.app) skf().CloseApplication(k.app);
            if (k.dev) skf().DisConnectDev(k.dev);
        }
        if (!Env().ready()) return;
        // The position in m_keys is also the number of the virtual key. The check runs for keys
        // whose handles a test has reset too, because their elements stay in place.
        for (size_t i = 0; i < m_keys.size(); ++i) EXPECT_TRUE(Env().TransactionFree(i)) << "key " << i;
        // A step left over means that a dialog the test counted on did not appear.
        EXPECT_EQ(0u, Env().prompt.StepsLeft()) << "script steps not used";
        ExpectNoSecretInLogs();
    }

    // What this test's process wrote to the logs holds none of the test's
    // keys, plaintexts or PIN (each test runs in a process of its own).
    void ExpectNoSecretInLogs()
    {
        const std::string logs = Env().NewLogText();
        // Without this, a log that was not written at all would pass the scan.
        EXPECT_NE(std::string::npos, logs.find("Enter SKF_")) << "the SKF lines are there";
        // The first 8 bytes, 16 hex digits, are enough to find a value of which a log line shows
        // only the beginning.
        const Bytes plainHead(kSecretPlain.begin(), kSecretPlain.begin() + 8);
        const Bytes keyHead(kSm4Key.begin(), kSm4Key.begin() + 8);
        for (const Bytes& secret : {plainHead, keyHead}) {
            EXPECT_EQ(std::string::npos, logs.find(Hex(secret, true))) << Hex(secret, true);
            EXPECT_EQ(std::string::npos, logs.find(Hex(secret, false))) << Hex(secret, false);
        }
        // These values are searched for whole, so for a long key the tests push a run of 16 bytes
        // instead of the complete number.
        for (const Bytes& secret : m_secrets) EXPECT_EQ(std::string::npos, logs.find(Hex(secret, true)));
        // The PIN is text and is searched for as such, not as hex.
        EXPECT_EQ(std::string::npos, logs.find(skf_test::kUserPIN));
    }

    skf_test::SkfProvider& skf() { return *Env().skf; }

    // Key `index` factory-new, opened, the user PIN verified, a container made.
    OpenKey& Open(size_t index)
    {
        // The reset comes first, so that the container name is free and the PIN state is new. The
        // checks are EXPECT because ASSERT returns without a value and cannot stand in a function
        // that returns a reference; after a failure the handles may still be null.
        Env().ResetKey(index);
        // Grows only, so opening key 1 leaves key 0 as it is. Opened alone, key 1 would have an
        // empty element before it.
        if (m_keys.size() <= index) m_keys.resize(index + 1);
        OpenKey& k = m_keys[index];
        std::string name = Env().DeviceName(index);
        EXPECT_EQ(SAR_OK, skf().ConnectDev(&name[0], &k.dev));
        char app[] = SKF_APPLICATION_NAME;
        EXPECT_EQ(SAR_OK, skf().OpenApplication(k.dev, app, &k.app));
        std::string error;
        // The script must be waiting before VerifyPIN raises the dialog. The PIN comes from that
        // dialog, which is why the call itself gets a dummy text.
        EXPECT_TRUE(Env().prompt.AddScript(std::string("pin ") + skf_test::kUserPIN, &error)) << error;
        ULONG retry = 0;
        char ignored[] = "ignored";
        EXPECT_EQ(SAR_OK, skf().VerifyPIN(k.app, USER_TYPE, ignored, &retry));
        char con[] = "skf-crypto-test";
        EXPECT_EQ(SAR_OK, skf().CreateContainer(k.app, con, &k.con));
        return k;
    }

    // The SM3 digest with the signer's Z value, through SKF.
    Bytes Sm3WithZ(DEVHANDLE dev, ECCPUBLICKEYBLOB* pub, const Bytes& message)
    {
        HANDLE hash = nullptr;
        unsigned char id[] = "1234567812345678";
        // Passing the public key and the ID is what brings Z into the hash. The ID and its length
        // of 16 must equal those VerifySm2Message uses, or signatures over this digest do not
        // verify there.
        EXPECT_EQ(SAR_OK, skf().DigestInit(dev, SGD_SM3, pub, id, 16, &hash));
        Bytes digest(32);
        ULONG len = 32;
        EXPECT_EQ(SAR_OK, skf().Digest(hash, const_cast<BYTE*>(message.data()), static_cast<ULONG>(message.size()),
                                       digest.data(), &len));
        EXPECT_EQ(SAR_OK, skf().CloseHandle(hash));
        return digest;
    }

    // The handle belongs to the caller, who closes it with CloseHandle. A failure is recorded but
    // does not stop the test.
    HANDLE SymmKey(DEVHANDLE dev, const Bytes& key, ULONG alg)
    {
        HANDLE h = nullptr;
        EXPECT_EQ(SAR_OK, skf().SetSymmKey(dev, const_cast<BYTE*>(key.data()), alg, &h));
        return h;
    }

    // An empty IV gives IVLen 0, as ECB needs. Padding 1 asks for PKCS#5 and 0 for none. The IV
    // must fit the field; the test of an overlong IV therefore changes IVLen afterwards instead of
    // passing more bytes.
    static BLOCKCIPHERPARAM Param(const Bytes& iv, ULONG padding)
    {
        BLOCKCIPHERPARAM p{};
        if (!iv.empty()) std::memcpy(p.IV, iv.data(), iv.size());
        p.IVLen = static_cast<ULONG>(iv.size());
        p.PaddingType = padding;
        return p;
    }

    // An SM2 exchange key pair of our own, imported into the container
    // wrapped as GM/T 0016 asks: d SM4-enciphered under a session key that
    // is SM2-encrypted to the container's signature key.
    Sm2Pair ImportExchangePair(OpenKey& k, const ECCPUBLICKEYBLOB& signPub)
    {
        // The container needs its signature pair before this call, because signPub is the key that
        // the session key is wrapped to. The pair is made in software, so the test knows both
        // halves and can compare what the key gives back.
        Sm2Pair pair = NewSm2Pair();
        const Bytes wrapKey = RandomBytes(16);
        m_secrets.push_back(pair.d);
        m_secrets.push_back(wrapKey);
        // d goes to bytes 32 to 63 behind 32 zeros, the right-aligned form of the blobs. The 64
        // bytes are four SM4 blocks, so no padding is needed and the result has 64 bytes too.
        Bytes field(64, 0);
        std::memcpy(field.data() + 32, pair.d.data(), 32);
        const Bytes encrypted = Sm4("SM4-ECB", wrapKey, {}, field, true, false);
        // The envelope ends in a ciphertext of variable length. The 32 spare bytes behind the
        // struct leave room for the 16 bytes of the wrapped session key.
        std::vector<unsigned char> buf(sizeof(ENVELOPEDKEYBLOB) + 32, 0);
        auto* env = reinterpret_cast<ENVELOPEDKEYBLOB*>(buf.data());
        env->Version = 1;
        env->ulSymmAlgID = SGD_SM4_ECB;
        env->ulBits = 256;
        std::memcpy(env->cbEncryptedPriKey, encrypted.data(), 64);
        env->PubKey = pair.pub;
        EXPECT_EQ(SAR_OK, skf().ExtECCEncrypt(k.dev, const_cast<ECCPUBLICKEYBLOB*>(&signPub),
                                              const_cast<BYTE*>(wrapKey.data()), 16, &env->ECCCipherBlob));
        EXPECT_EQ(SAR_OK, skf().ImportECCKeyPair(k.con, env));
        return pair;
    }

    std::deque<OpenKey> m_keys;  // references to its elements stay valid as it grows
    std::vector<Bytes> m_secrets;  // private keys of the test, for the log scan
};

// Takes one container from empty to deleted. The steps build on each other: the type changes with
// the key pair, the registration follows the imports, and the last export fails because the
// certificate was deleted just before. A step moved elsewhere meets another state.
TEST_F(SkfCryptoTest, ContainersAndCertificates)
{
    OpenKey& k = Open(0);
    // 9 is none of the types these tests expect (0 none, 1 RSA, 2 SM2), so the 0 below must have
    // been written by the call.
    ULONG type = 9;
    EXPECT_EQ(SAR_OK, skf().GetContainerType(k.con, &type));
    EXPECT_EQ(0u, type) << "no key pair yet";

    // The list: length query, one byte short, whole.
    ULONG size = 0;
    ASSERT_EQ(SAR_OK, skf().EnumContainer(k.app, nullptr, &size));
    // sizeof counts the 15 characters and their zero, 16 in all; one more zero ends the list,
    // which makes 17.
    EXPECT_EQ(sizeof kContainer + 1, size);
    std::vector<char> list(size);
    ULONG small = size - 1;
    EXPECT_EQ(SAR_BUFFER_TOO_SMALL, skf().EnumContainer(k.app, list.data(), &small));
    // The call was given 16 and must put the needed 17 in its place.
    EXPECT_EQ(size, small);
    ASSERT_EQ(SAR_OK, skf().EnumContainer(k.app, list.data(), &size));
    EXPECT_STREQ(kContainer, list.data());

    char missing[] = "no-such-container";
    HCONTAINER none = nullptr;
    EXPECT_EQ(SAR_CONTAINER_NOT_FOUND, skf().OpenContainer(k.app, missing, &none));
    EXPECT_EQ(SAR_CONTAINER_NOT_FOUND, skf().DeleteContainer(k.app, missing));
    char duplicate[] = "skf-crypto-test";
    EXPECT_EQ(SAR_FAIL, skf().CreateContainer(k.app, duplicate, &none));

    ECCPUBLICKEYBLOB pub{};
    ASSERT_EQ(SAR_OK, skf().GenECCKeyPair(k.con, SGD_SM2_1, &pub));
    EXPECT_EQ(SAR_OK, skf().GetContainerType(k.con, &type));
    EXPECT_EQ(2u, type);

    // A certificate issued by a CA is written once and read back.
    const Bytes cert = MakeCertificate("SKF Crypto User", false);
    // The flag 1 stands for the signature certificate and 0 for the exchange one. The certificate
    // carries a P-256 key of its own, not the container's SM2 key; what is checked here is
    // storing, lengths and registration.
    ASSERT_EQ(SAR_OK, skf().ImportCertificate(k.con, 1, const_cast<BYTE*>(cert.data()), static_cast<ULONG>(cert.size())));
    EXPECT_EQ(SAR_OK, skf().ImportCertificate(k.con, 1, const_cast<BYTE*>(cert.data()), static_cast<ULONG>(cert.size())))
        << "the same certificate again";
    ULONG certLen = 0;
    ASSERT_EQ(SAR_OK, skf().ExportCertificate(k.con, 1, nullptr, &certLen));
    EXPECT_EQ(cert.size(), certLen);
    Bytes back(certLen);
    ULONG shortLen = certLen - 1;
    EXPECT_EQ(SAR_BUFFER_TOO_SMALL, skf().ExportCertificate(k.con, 1, back.data(), &shortLen));
    EXPECT_EQ(certLen, shortLen) << "the needed length comes back";
    ASSERT_EQ(SAR_OK, skf().ExportCertificate(k.con, 1, back.data(), &certLen));
    EXPECT_EQ(cert, back);
    ULONG exchLen = 0;
    EXPECT_NE(SAR_OK, skf().ExportCertificate(k.con, 0, nullptr, &exchLen)) << "no exchange certificate";

    // The extensions by key specification, reached by their C++ names.
    ASSERT_NE(nullptr, skf().ReadCert);
    // The extensions take the container handle as a long instead of a pointer.
    const long hCon = static_cast<long>(reinterpret_cast<uintptr_t>(k.con));
    unsigned int len = 0;
    // The key specification is not the flag used above: 2 names the signature certificate, as the
    // equal length shows, and 3 is refused.
    EXPECT_EQ(SAR_INVALIDPARAMERR, skf().ReadCert(hCon, 3, &len, nullptr));
    EXPECT_EQ(SAR_OK, skf().ReadCert(hCon, 2, &len, nullptr));
    EXPECT_EQ(cert.size(), len);
    EXPECT_EQ(SAR_OK, skf().CreateCert(0, 7, 7));

    const Bytes selfSigned = MakeCertificate("Self Signed", true);
    // The refusal must come before the desktop registration, so the self-signed certificate may
    // leave no entry in the store.
    EXPECT_EQ(SAR_FAIL, skf().ImportCertificate(k.con, 0, const_cast<BYTE*>(selfSigned.data()),
                                                static_cast<ULONG>(selfSigned.size())));
    EXPECT_FALSE(Registered(selfSigned));

    // The desktop registration follows the certificate: a new one replaces
    // the old entry, and a new signature key pair retires the certificate.
    EXPECT_TRUE(Registered(cert));
    const Bytes second = MakeCertificate("SKF Crypto User 2", false);
    ASSERT_EQ(SAR_OK, skf().ImportCertificate(k.con, 1, const_cast<BYTE*>(second.data()),
                                              static_cast<ULONG>(second.size())));
    EXPECT_TRUE(Registered(second));
    EXPECT_FALSE(Registered(cert));
    ECCPUBLICKEYBLOB renewed{};
    // Generating again in the same container replaces the pair. The desktop entry goes with it,
    // while the delete call that follows must still succeed.
    ASSERT_EQ(SAR_OK, skf().GenECCKeyPair(k.con, SGD_SM2_1, &renewed));
    EXPECT_FALSE(Registered(second)) << "the certificate of the replaced key pair is unregistered";
    EXPECT_EQ(SAR_OK, skf().DelectCert(hCon, 2));
    EXPECT_NE(SAR_OK, skf().ExportCertificate(k.con, 1, nullptr, &certLen)) << "deleted";

    EXPECT_EQ(SAR_OK, skf().CloseContainer(k.con));
    EXPECT_EQ(SAR_INVALIDHANDLEERR, skf().GetContainerType(k.con, &type)) << "a closed handle is gone";
    // Keeps TearDown from closing this handle a second time.
    k.con = nullptr;
    char name[] = "skf-crypto-test";
    EXPECT_EQ(SAR_OK, skf().DeleteContainer(k.app, name));
    EXPECT_EQ(SAR_CONTAINER_NOT_FOUND, skf().OpenContainer(k.app, name, &none));
}

// The signature certificate or public key asked of a container that has
// only the exchange ones gives the exchange ones, as signing falls back to
// the exchange pair; the exchange ones asked for never fall back.
TEST_F(SkfCryptoTest, ExportsFallBackToTheExchangePair)
{
    OpenKey& k = Open(0);
    ECCPUBLICKEYBLOB signPub{};
    ASSERT_EQ(SAR_OK, skf().GenECCKeyPair(k.con, SGD_SM2_1, &signPub));
    // The signature pair is needed here as the wrapping key, although the test deletes it further
    // down.
    const Sm2Pair exch = ImportExchangePair(k, signPub);
    const Bytes cert = MakeCertificate("SKF Exchange User", false);
    // The certificate is stored with flag 0 alone and then asked for with flag 1, so the answer
    // can come only from the fallback.
    ASSERT_EQ(SAR_OK, skf().ImportCertificate(k.con, 0, const_cast<BYTE*>(cert.data()), static_cast<ULONG>(cert.size())));
    ULONG len = 0;
    ASSERT_EQ(SAR_OK, skf().ExportCertificate(k.con, 1, nullptr, &len));
    Bytes back(len);
    ASSERT_EQ(SAR_OK, skf().ExportCertificate(k.con, 1, back.data(), &len));
    EXPECT_EQ(cert, back) << "no signature certificate: the exchange one";

    // Only the exchange pair left in the container.
    ASSERT_EQ(0u, Env().DeleteSignatureKeyPair(0, kContainer));
    // Both flags must give the same key. The whole blobs are compared, including the bit length
    // and the zeros in front of the coordinates, and len is set again in each round because the
    // call writes to it.
    for (BOOL sign : {1, 0}) {
        ECCPUBLICKEYBLOB pub{};
        len = sizeof pub;
        ASSERT_EQ(SAR_OK, skf().ExportPublicKey(k.con, sign, reinterpret_cast<BYTE*>(&pub), &len)) << sign;
        EXPECT_EQ(sizeof pub, len);
        EXPECT_EQ(0, std::memcmp(&exch.pub, &pub, sizeof pub)) << "the exchange pair's key, asked with " << sign;
    }
    ECCSIGNATUREBLOB sig{};
    const Bytes digest(32, 0x3C);
    EXPECT_EQ(SAR_OK, skf().ECCSignData(k.con, const_cast<BYTE*>(digest.data()), 32, &sig)) << "signing falls back too";

    // A container with only a signature pair has no exchange key to give.
    char other[] = "skf-sign-only";
    // This handle is not in m_keys, so the test closes it and deletes the container itself.
    HCONTAINER signOnly = nullptr;
    ASSERT_EQ(SAR_OK, skf().CreateContainer(k.app, other, &signOnly));
    ECCPUBLICKEYBLOB onlySign{};
    ASSERT_EQ(SAR_OK, skf().GenECCKeyPair(signOnly, SGD_SM2_1, &onlySign));
    len = sizeof onlySign;
    ECCPUBLICKEYBLOB pub{};
    EXPECT_EQ(SAR_KEYNOTFOUNTERR, skf().ExportPublicKey(signOnly, 0, reinterpret_cast<BYTE*>(&pub), &len));
    EXPECT_EQ(SAR_OK, skf().CloseContainer(signOnly));
    EXPECT_EQ(SAR_OK, skf().DeleteContainer(k.app, other));
}

// Does by hand what a key management centre would do: builds the private key's import form,
// enciphers it and wraps the session key. The import must fill the exchange place and leave the
// signature pair alone.
TEST_F(SkfCryptoTest, AnRsaExchangePairIsImportedUnderTheSignatureKey)
{
    OpenKey& k = Open(0);
    RSAPUBLICKEYBLOB signPub{};
    ASSERT_EQ(SAR_OK, skf().GenRSAKeyPair(k.con, 1024, &signPub));
    // The pair enciphered with SM4-ECB under a session key, the session key
    // PKCS#1-wrapped to the container's signature key.
    Bytes modulus;
    Bytes plain = RsaImportPlaintext(1024, &modulus);
    // Rounds up to whole SM4 blocks with zeros: 580 bytes become 37 * 16 = 592, since the
    // encryption below adds no padding of its own.
    plain.resize((plain.size() + 15) / 16 * 16, 0);
    const Bytes sessionKey = RandomBytes(16);
    m_secrets.push_back(sessionKey);
    // d starts behind the modulus and the exponent, at 128 + 4 = 132; 16 bytes of it are enough
    // for the log scan.
    m_secrets.push_back(Bytes(plain.begin() + 132, plain.begin() + 148));  // bytes of d
    Bytes encrypted = Sm4("SM4-ECB", sessionKey, {}, plain, true, false);
    Bytes block = Pkcs1Type2(128, sessionKey);
    Bytes wrapped(128);
    ULONG wrappedLen = 128;
    // This is the bare RSA operation, so the padding had to be put in place first. The zero at the
    // front of the block keeps its value below the modulus.
    ASSERT_EQ(SAR_OK, skf().ExtRSAPubKeyOperation(k.dev, &signPub, block.data(), 128, wrapped.data(), &wrappedLen));
    // The refused algorithm is tried first with the same buffers; the import that follows shows
    // that the refusal changed neither them nor the container.
    EXPECT_EQ(SAR_INVALIDPARAMERR, skf().ImportRSAKeyPair(k.con, SGD_SM4_CBC, wrapped.data(), 128, encrypted.data(),
                                                          static_cast<ULONG>(encrypted.size())));
    ASSERT_EQ(SAR_OK, skf().ImportRSAKeyPair(k.con, SGD_SM4_ECB, wrapped.data(), 128, encrypted.data(),
                                             static_cast<ULONG>(encrypted.size())));
    RSAPUBLICKEYBLOB exch{};
    ULONG len = sizeof exch;
    ASSERT_EQ(SAR_OK, skf().ExportPublicKey(k.con, 0, reinterpret_cast<BYTE*>(&exch), &len));
    EXPECT_EQ(1024u, exch.BitLen);
    // 1024 bits fill the second half of the 256-byte field.
    EXPECT_EQ(modulus, Bytes(exch.Modulus + 128, exch.Modulus + 256)) << "the imported exchange pair";
    RSAPUBLICKEYBLOB sign{};
    len = sizeof sign;
    ASSERT_EQ(SAR_OK, skf().ExportPublicKey(k.con, 1, reinterpret_cast<BYTE*>(&sign), &len));
    EXPECT_EQ(0, std::memcmp(signPub.Modulus, sign.Modulus, sizeof sign.Modulus)) << "the signature pair stayed";
}

TEST_F(SkfCryptoTest, Sm2SignaturesVerifyWithOpenSSLAndOnTheKey)
{
    OpenKey& k = Open(0);
    ECCPUBLICKEYBLOB generated{};
    ASSERT_EQ(SAR_OK, skf().GenECCKeyPair(k.con, SGD_SM2_1, &generated));
    ECCPUBLICKEYBLOB pub{};
    ULONG pubLen = 0;
    ASSERT_EQ(SAR_OK, skf().ExportPublicKey(k.con, 1, nullptr, &pubLen));
    EXPECT_EQ(sizeof pub, pubLen);
    ASSERT_EQ(SAR_OK, skf().ExportPublicKey(k.con, 1, reinterpret_cast<BYTE*>(&pub), &pubLen));
    // Compares the 32 bytes that carry the coordinate, behind the leading zeros.
    EXPECT_EQ(0, std::memcmp(generated.XCoordinate + 32, pub.XCoordinate + 32, 32));
    ULONG exchLen = sizeof pub;
    ECCPUBLICKEYBLOB exch{};
    EXPECT_EQ(SAR_KEYNOTFOUNTERR, skf().ExportPublicKey(k.con, 0, reinterpret_cast<BYTE*>(&exch), &exchLen))
        << "the signature key is never handed out as the exchange key";

    const Bytes message = RandomBytes(1000);
    // The key signs a ready 32-byte digest, so Z and the message are hashed beforehand. OpenSSL
    // later starts from the message alone, which makes one check cover both the provider's hash
    // and the signature.
    const Bytes digest = Sm3WithZ(k.dev, &pub, message);
    ECCSIGNATUREBLOB sig{};
    ASSERT_EQ(SAR_OK, skf().ECCSignData(k.con, const_cast<BYTE*>(digest.data()), 32, &sig));
    EXPECT_TRUE(VerifySm2Message(pub, message, sig)) << "OpenSSL verifies SM3(Z || message)";
    EXPECT_EQ(SAR_OK, skf().ECCVerify(k.dev, &pub, const_cast<BYTE*>(digest.data()), 32, &sig));
    EXPECT_EQ(SAR_OK, skf().ExtECCVerify(k.dev, &pub, const_cast<BYTE*>(digest.data()), 32, &sig));

    ECCSIGNATUREBLOB whole{};
    // Takes the message itself: hashing with Z is the provider's work here, with the same default
    // ID, or the check below would fail.
    ASSERT_EQ(SAR_OK, skf().SM2SignDataEx(k.con, const_cast<BYTE*>(message.data()),
                                          static_cast<ULONG>(message.size()), &whole));
    EXPECT_TRUE(VerifySm2Message(pub, message, whole)) << "the whole-message extension";

    ECCSIGNATUREBLOB bad = sig;
    // Byte 63 is the last byte of the right-aligned s; flipping its lowest bit makes another
    // number of it, and the signature must fail.
    bad.s[63] ^= 1;
    EXPECT_EQ(SAR_FAIL, skf().ECCVerify(k.dev, &pub, const_cast<BYTE*>(digest.data()), 32, &bad));
    EXPECT_EQ(SAR_INDATALENERR, skf().ECCSignData(k.con, const_cast<BYTE*>(digest.data()), 31, &sig));
}

// Checks the signatures in two ways: a DigestInfo built by the test and signed as it stands, and
// the extension that takes the message and hashes it itself. Both must pass the same OpenSSL
// verification.
TEST_F(SkfCryptoTest, RsaSignaturesVerifyWithOpenSSL)
{
    OpenKey& k = Open(0);
    RSAPUBLICKEYBLOB generated{};
    ASSERT_EQ(SAR_OK, skf().GenRSAKeyPair(k.con, 2048, &generated));
    EXPECT_EQ(SGD_RSA, generated.AlgID);
    EXPECT_EQ(2048u, generated.BitLen);
    RSAPUBLICKEYBLOB pub{};
    ULONG pubLen = sizeof pub;
    ASSERT_EQ(SAR_OK, skf().ExportPublicKey(k.con, 1, reinterpret_cast<BYTE*>(&pub), &pubLen));
    EXPECT_EQ(sizeof pub, pubLen);
    EXPECT_EQ(0, std::memcmp(generated.Modulus, pub.Modulus, sizeof pub.Modulus));
    EXPECT_EQ(0, std::memcmp(generated.PublicExponent, pub.PublicExponent, 4)) << "the key's own exponent";
    ULONG type = 0;
    EXPECT_EQ(SAR_OK, skf().GetContainerType(k.con, &type));
    EXPECT_EQ(1u, type);

    // DigestInfo of SHA-256 and the hash, signed as a type-1 block.
    const Bytes message = RandomBytes(333);
    Bytes info = {0x30, 0x31, 0x30, 0x0d, 0x06, 0x09, 0x60, 0x86, 0x48, 0x01,
                  0x65, 0x03, 0x04, 0x02, 0x01, 0x05, 0x00, 0x04, 0x20};
    const Bytes hash = Digest("SHA256", message);
    // The 19 bytes of prefix and the 32 of the hash make 51 bytes to sign.
    info.insert(info.end(), hash.begin(), hash.end());
    ULONG sigLen = 0;
    ASSERT_EQ(SAR_OK, skf().RSASignData(k.con, info.data(), static_cast<ULONG>(info.size()), nullptr, &sigLen));
    EXPECT_EQ(256u, sigLen);
    Bytes sig(256);
    // One byte short. The failing call must put 256 back, and the successful call below relies on
    // that, because it uses sigLen without setting it again.
    sigLen = 255;
    EXPECT_EQ(SAR_BUFFER_TOO_SMALL, skf().RSASignData(k.con, info.data(), static_cast<ULONG>(info.size()), sig.data(),
                                                      &sigLen));
    EXPECT_EQ(256u, sigLen);
    ASSERT_EQ(SAR_OK, skf().RSASignData(k.con, info.data(), static_cast<ULONG>(info.size()), sig.data(), &sigLen));
    EXPECT_TRUE(VerifyRsaSha256(pub, message, sig));
    EXPECT_EQ(SAR_OK, skf().RSAVerify(k.dev, &pub, info.data(), static_cast<ULONG>(info.size()), sig.data(), 256));

    Bytes sigEx(256);
    ULONG exLen = 256;
    ASSERT_EQ(SAR_OK, skf().RSASignDataEx(k.con, SGD_SHA256, const_cast<BYTE*>(message.data()),
                                          static_cast<ULONG>(message.size()), sigEx.data(), &exLen));
    EXPECT_TRUE(VerifyRsaSha256(pub, message, sigEx)) << "the whole-message extension";

    // A type-1 block needs 3 fixed bytes and at least 8 of filler, so a 2048-bit key takes at most
    // 256 - 11 = 245 bytes; 246 is the first length that must be refused.
    Bytes tooLong(246, 0x11);
    sigLen = 256;
    EXPECT_EQ(SAR_INDATALENERR, skf().RSASignData(k.con, tooLong.data(), 246, sig.data(), &sigLen));
}

TEST_F(SkfCryptoTest, ACancelledPinDialogSignsNothingAndEndsTheTransaction)
{
    OpenKey& k = Open(0);
    ECCPUBLICKEYBLOB pub{};
    ASSERT_EQ(SAR_OK, skf().GenECCKeyPair(k.con, SGD_SM2_1, &pub));
    // The PIN leaves the cache; the user cancels each dialog that follows.
    ASSERT_EQ(SAR_OK, skf().ClearSecureState(k.app));
    std::string error;
    // One step for each of the three private operations below: signing, key generation and
    // decryption. The encryption and the export between them must raise no dialog, or the steps
    // run out early; TearDown fails if one is left.
    ASSERT_TRUE(Env().prompt.AddScript("cancel; cancel; cancel", &error)) << error;
    Bytes digest = RandomBytes(32);
    ECCSIGNATUREBLOB sig{};
    EXPECT_EQ(SAR_USER_NOT_LOGGED_IN, skf().ECCSignData(k.con, digest.data(), 32, &sig));
    EXPECT_TRUE(Env().TransactionFree(0));
    ECCPUBLICKEYBLOB again{};
    EXPECT_EQ(SAR_USER_NOT_LOGGED_IN, skf().GenECCKeyPair(k.con, SGD_SM2_1, &again));
    EXPECT_TRUE(Env().TransactionFree(0));
    std::vector<unsigned char> buf(sizeof(ECCCIPHERBLOB) + 16, 0);
    auto* cipher = reinterpret_cast<ECCCIPHERBLOB*>(buf.data());
    ASSERT_EQ(SAR_OK, skf().ExtECCEncrypt(k.dev, &pub, digest.data(), 16, cipher));
    Bytes plain(16);
    ULONG len = 16;
    // Decryption reports the cancelled dialog as a general failure, unlike signing and key
    // generation, which answer that the user is not logged in.
    EXPECT_EQ(SAR_FAIL, skf().PrvKeyDecrypt(k.con, 2, cipher, plain.data(), &len));
    ULONG pubLen = sizeof again;
    // Reading the public key works without the PIN and shows that the cancelled generation did not
    // replace the pair.
    ASSERT_EQ(SAR_OK, skf().ExportPublicKey(k.con, 1, reinterpret_cast<BYTE*>(&again), &pubLen));
    EXPECT_EQ(0, std::memcmp(pub.XCoordinate, again.XCoordinate, sizeof pub.XCoordinate)) << "the key pair stayed";
}

TEST_F(SkfCryptoTest, AKeyThatFailsACommandGivesAFailureAndEndsTheTransaction)
{
    OpenKey& k = Open(0);
    char rsaName[] = "skf-crypto-rsa";
    HCONTAINER rsa = nullptr;
    ASSERT_EQ(SAR_OK, skf().CreateContainer(k.app, rsaName, &rsa));
    RSAPUBLICKEYBLOB rsaPub{};
    ASSERT_EQ(SAR_OK, skf().GenRSAKeyPair(rsa, 1024, &rsaPub));
    ECCPUBLICKEYBLOB pub{};
    ASSERT_EQ(SAR_OK, skf().GenECCKeyPair(k.con, SGD_SM2_1, &pub));
    Bytes digest = RandomBytes(32);
    ECCSIGNATUREBLOB sig{};
    // The signature and the ciphertext are made while the key still works, so that verification
    // and decryption in the table have valid input and can fail only through the injected error.
    ASSERT_EQ(SAR_OK, skf().ECCSignData(k.con, digest.data(), 32, &sig));
    std::vector<unsigned char> buf(sizeof(ECCCIPHERBLOB) + 16, 0);
    auto* cipher = reinterpret_cast<ECCCIPHERBLOB*>(buf.data());
    ASSERT_EQ(SAR_OK, skf().ExtECCEncrypt(k.dev, &pub, digest.data(), 16, cipher));

    // The key answers the operation's command with an error status once.
    Bytes out(256);
    // Each call runs twice, first with the error and then without. The order matters: SM2 key
    // generation replaces the pair that sig and cipher belong to, so it stands after signature,
    // verification and decryption. The lambdas capture by reference and see the values that
    // earlier rows have written.
    const struct {
        const char* what;
        uint8_t ins;
        std::function<ULONG()> call;
    } cases[] = {
        {"SM2 signature", 0x42, [&] { return skf().ECCSignData(k.con, digest.data(), 32, &sig); }},
        {"SM2 verification on the key", 0x48, [&] { return skf().ECCVerify(k.dev, &pub, digest.data(), 32, &sig); }},
        {"SM2 decryption", 0x54, [&] {
             ULONG len = 16;
             return skf().PrvKeyDecrypt(k.con, 2, cipher, out.data(), &len);
         }},
        {"RSA signature", 0xC2, [&] {
             ULONG len = 128;
             return skf().RSASignData(rsa, digest.data(), 32, out.data(), &len);
         }},
        {"SM2 key generation", 0x4E, [&] { return skf().GenECCKeyPair(k.con, SGD_SM2_1, &pub); }},
        {"random bytes", 0x84, [&] { return skf().GenRandom(k.dev, out.data(), 16); }},
    };
    auto control = Env().stack->control(0);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The error is bound to the instruction byte of the operation, so other commands sent on
        // the way, such as selecting a file, are answered normally.
        control->failNext(0x6F00, c.ins, 0);
        EXPECT_NE(SAR_OK, c.call());
        // Takes the error away even if the call did not send that command, so that it cannot hit
        // the second run.
        control->clearFaults();
        EXPECT_TRUE(Env().TransactionFree(0));
        EXPECT_EQ(SAR_OK, c.call()) << "the key works again";
    }
    EXPECT_EQ(SAR_OK, skf().CloseContainer(rsa));
}

// Sends kSecretPlain through encryption and decryption, so the log scan in TearDown also covers
// the plaintext of these calls.
TEST_F(SkfCryptoTest, EncryptToTheKeyAndDecryptOnIt)
{
    OpenKey& k = Open(0);
    ECCPUBLICKEYBLOB pub{};
    ASSERT_EQ(SAR_OK, skf().GenECCKeyPair(k.con, SGD_SM2_1, &pub));
    // SM2 ciphertext is as long as its plaintext, so 20 bytes behind the struct are enough;
    // CipherLen is checked against that.
    std::vector<unsigned char> buf(sizeof(ECCCIPHERBLOB) + kSecretPlain.size(), 0);
    auto* cipher = reinterpret_cast<ECCCIPHERBLOB*>(buf.data());
    ASSERT_EQ(SAR_OK, skf().ExtECCEncrypt(k.dev, &pub, const_cast<BYTE*>(kSecretPlain.data()),
                                          static_cast<ULONG>(kSecretPlain.size()), cipher));
    EXPECT_EQ(kSecretPlain.size(), cipher->CipherLen);

    ULONG len = 0;
    ASSERT_EQ(SAR_OK, skf().PrvKeyDecrypt(k.con, 2, cipher, nullptr, &len));
    EXPECT_EQ(kSecretPlain.size(), len);
    Bytes plain(len);
    // 19 bytes for a plaintext of 20: the call must refuse and give the needed length back.
    ULONG shortLen = len - 1;
    EXPECT_EQ(SAR_BUFFER_TOO_SMALL, skf().PrvKeyDecrypt(k.con, 2, cipher, plain.data(), &shortLen));
    EXPECT_EQ(kSecretPlain.size(), shortLen);
    ASSERT_EQ(SAR_OK, skf().PrvKeyDecrypt(k.con, 2, cipher, plain.data(), &len));
    EXPECT_EQ(kSecretPlain, plain);
    // The key specification 2 worked above with the same input, so the 3 alone is the reason for
    // the refusal.
    EXPECT_EQ(SAR_FAIL, skf().PrvKeyDecrypt(k.con, 3, cipher, plain.data(), &len));
}

// Compares the provider with published answers and with OpenSSL, for one-shot and piecewise calls.
// The handles made on the way are kept and serve the later parts as wrong or already used ones, so
// the order in which they are made, used and closed matters to the end of the test.
TEST_F(SkfCryptoTest, Sm4AndDigestsAgainstKnownAnswersAndOpenSSL)
{
    OpenKey& k = Open(0);
    // GB/T 32907 example: the key encrypts itself.
    HANDLE ecb = SymmKey(k.dev, kSm4Key, SGD_SM4_ECB);
    ASSERT_EQ(SAR_OK, skf().EncryptInit(ecb, Param({}, 0)));
    Bytes out(16);
    ULONG outLen = 16;
    ASSERT_EQ(SAR_OK, skf().Encrypt(ecb, const_cast<BYTE*>(kSm4Key.data()), 16, out.data(), &outLen));
    EXPECT_EQ("681EDF34D206965E86B3E94F536E4246", Hex(out, true));
    EXPECT_EQ(SAR_NOTINITIALIZEERR, skf().Encrypt(ecb, out.data(), 16, out.data(), &outLen)) << "each message starts "
                                                                                               "with an Init";

    // SM1 runs on the key (the virtual key answers SM1 with SM4): the host-held
    // key is loaded into the key's session-key slot for the call.
    HANDLE sm1 = SymmKey(k.dev, kSm4Key, SGD_SM1_CBC);
    const Bytes sm1Iv = RandomBytes(16);
    const Bytes sm1Plain = RandomBytes(48);
    ASSERT_EQ(SAR_OK, skf().EncryptInit(sm1, Param(sm1Iv, 0)));
    Bytes sm1Out(48);
    ULONG sm1Len = 48;
    ASSERT_EQ(SAR_OK, skf().Encrypt(sm1, const_cast<BYTE*>(sm1Plain.data()), 48, sm1Out.data(), &sm1Len));
    EXPECT_EQ(Sm4("SM4-CBC", kSm4Key, sm1Iv, sm1Plain, true, false), sm1Out);
    EXPECT_EQ(SAR_OK, skf().CloseHandle(sm1));

    // CBC with padding, single-part and in pieces, against OpenSSL; and back.
    const Bytes iv = RandomBytes(16);
    HANDLE cbc = SymmKey(k.dev, kSm4Key, SGD_SM4_CBC);
    // The lengths lie around the block boundary: 15 bytes are padded to 16, 16 to 32 because a
    // whole block of padding is added, and 17 to 32 as well.
    for (size_t n : {1u, 15u, 16u, 17u, 48u, 1000u}) {
        SCOPED_TRACE(n);
        const Bytes plain = RandomBytes(n);
        const Bytes expected = Sm4("SM4-CBC", kSm4Key, iv, plain, true, true);
        ASSERT_EQ(SAR_OK, skf().EncryptInit(cbc, Param(iv, 1)));
        // Padding adds between 1 and 16 bytes, so n + 16 is enough for each length.
        Bytes single(n + 16);
        ULONG len = static_cast<ULONG>(single.size());
        ASSERT_EQ(SAR_OK, skf().Encrypt(cbc, const_cast<BYTE*>(plain.data()), static_cast<ULONG>(n), single.data(),
                                        &len));
        single.resize(len);
        EXPECT_EQ(expected, single);

        ASSERT_EQ(SAR_OK, skf().EncryptInit(cbc, Param(iv, 1)));
        Bytes pieces;
        // Steps of 7 do not line up with the 16-byte blocks, so the provider has to carry bytes
        // over: after 7 and 14 bytes no block is complete, and the third piece brings the total to
        // 21.
        for (size_t at = 0; at < n; at += 7) {
            const size_t step = std::min<size_t>(7, n - at);
            Bytes part(32);
            ULONG partLen = 32;
            ASSERT_EQ(SAR_OK, skf().EncryptUpdate(cbc, const_cast<BYTE*>(plain.data() + at),
                                                  static_cast<ULONG>(step), part.data(), &partLen));
            pieces.insert(pieces.end(), part.begin(), part.begin() + partLen);
        }
        Bytes last(32);
        ULONG lastLen = 32;
        ASSERT_EQ(SAR_OK, skf().EncryptFinal(cbc, last.data(), &lastLen));
        pieces.insert(pieces.end(), last.begin(), last.begin() + lastLen);
        EXPECT_EQ(expected, pieces);

        ASSERT_EQ(SAR_OK, skf().DecryptInit(cbc, Param(iv, 1)));
        Bytes back(expected.size());
        len = static_cast<ULONG>(back.size());
        ASSERT_EQ(SAR_OK, skf().Decrypt(cbc, const_cast<BYTE*>(expected.data()), static_cast<ULONG>(expected.size()),
                                        back.data(), &len));
        back.resize(len);
        EXPECT_EQ(plain, back);
    }

    // A padding that is not PKCS#5 is an error, not data.
    const Bytes badPadding = Sm4("SM4-CBC", kSm4Key, iv, Bytes(32, 0x11), true, false);
    ASSERT_EQ(SAR_OK, skf().DecryptInit(cbc, Param(iv, 1)));
    Bytes sink(32);
    ULONG sinkLen = 32;
    EXPECT_EQ(SAR_DECRYPTPADERR, skf().Decrypt(cbc, const_cast<BYTE*>(badPadding.data()), 32, sink.data(), &sinkLen));

    // The MAC: CBC over the data padded with the count of added bytes.
    HANDLE macKey = SymmKey(k.dev, kSm4Key, SGD_SM4_MAC);
    BLOCKCIPHERPARAM macParam = Param(iv, 0);
    HANDLE mac = nullptr;
    ASSERT_EQ(SAR_OK, skf().MacInit(macKey, &macParam, &mac));
    Bytes padded = kSecretPlain;
    // 20 bytes need 12 more to fill two blocks, so twelve bytes of 0x0C are added. The tag is the
    // last block of the CBC ciphertext.
    padded.insert(padded.end(), 12, 0x0C);
    const Bytes chained = Sm4("SM4-CBC", kSm4Key, iv, padded, true, false);
    Bytes tag(16);
    ULONG tagLen = 16;
    ASSERT_EQ(SAR_OK, skf().Mac(mac, const_cast<BYTE*>(kSecretPlain.data()), 20, tag.data(), &tagLen));
    EXPECT_EQ(Bytes(chained.end() - 16, chained.end()), tag);
    HANDLE mac2 = nullptr;
    ASSERT_EQ(SAR_OK, skf().MacInit(macKey, &macParam, &mac2));
    // The split into 3 and 17 bytes lets the second piece complete the first block and begin the
    // next.
    ASSERT_EQ(SAR_OK, skf().MacUpdate(mac2, const_cast<BYTE*>(kSecretPlain.data()), 3));
    ASSERT_EQ(SAR_OK, skf().MacUpdate(mac2, const_cast<BYTE*>(kSecretPlain.data() + 3), 17));
    Bytes tag2(16);
    ASSERT_EQ(SAR_OK, skf().MacFinal(mac2, tag2.data(), &tagLen));
    EXPECT_EQ(tag, tag2) << "in pieces";

    // Digests: known answers of "abc", then 3 MiB in pieces against OpenSSL.
    const Bytes abc = {'a', 'b', 'c'};
    // The published digest of "abc" checks the provider without OpenSSL; the name selects the same
    // algorithm in OpenSSL for the large input.
    const struct {
        ULONG alg;
        const char* name;
        const char* abcDigest;
    } digests[] = {
        {SGD_SM3, "SM3", "66C7F0F462EEEDD9D1F2D46BDC10E4E24167C4875CF2F7A2297DA02B8F4BA8E0"},
        {SGD_SHA1, "SHA1", "A9993E364706816ABA3E25717850C26C9CD0D89D"},
        {SGD_SHA256, "SHA256", "BA7816BF8F01CFEA414140DE5DAE2223B00361A396177A9CB410FF61F20015AD"},
    };
    // 3 MiB are exactly twelve pieces of 256 KiB (1 << 18), so the loop below does not read past
    // the end.
    const Bytes big = RandomBytes(3 << 20);
    for (const auto& d : digests) {
        SCOPED_TRACE(d.name);
        HANDLE h = nullptr;
        ASSERT_EQ(SAR_OK, skf().DigestInit(k.dev, d.alg, nullptr, nullptr, 0, &h));
        Bytes digest(32);
        ULONG len = 32;
        ASSERT_EQ(SAR_OK, skf().Digest(h, const_cast<BYTE*>(abc.data()), 3, digest.data(), &len));
        digest.resize(len);
        EXPECT_EQ(d.abcDigest, Hex(digest, true));
        // The one-shot call ends the operation; the handle stays valid but needs a new DigestInit.
        EXPECT_EQ(SAR_NOTINITIALIZEERR, skf().Digest(h, const_cast<BYTE*>(abc.data()), 3, digest.data(), &len));
        EXPECT_EQ(SAR_OK, skf().CloseHandle(h));

        ASSERT_EQ(SAR_OK, skf().DigestInit(k.dev, d.alg, nullptr, nullptr, 0, &h));
        for (size_t at = 0; at < big.size(); at += 1 << 18)
            ASSERT_EQ(SAR_OK, skf().DigestUpdate(h, const_cast<BYTE*>(big.data() + at), 1 << 18));
        Bytes whole(32);
        len = 1;
        // The refused call must not finish the hash: the next one, with enough room, still has to
        // give the right digest.
        EXPECT_EQ(SAR_BUFFER_TOO_SMALL, skf().DigestFinal(h, whole.data(), &len));
        EXPECT_EQ(Digest(d.name, abc).size(), len) << "the needed length comes back";
        len = 32;
        ASSERT_EQ(SAR_OK, skf().DigestFinal(h, whole.data(), &len));
        whole.resize(len);
        EXPECT_EQ(Digest(d.name, big), whole);
        EXPECT_EQ(SAR_OK, skf().CloseHandle(h));
    }

    // Misuse, as one table: each call and what it must answer.
    HANDLE hash = nullptr;
    // Stays open without data: it plays the handle of the wrong kind in the table below.
    ASSERT_EQ(SAR_OK, skf().DigestInit(k.dev, SGD_SM3, nullptr, nullptr, 0, &hash));
    BLOCKCIPHERPARAM longIv = Param(iv, 0);
    longIv.IVLen = 33;
    Bytes data(17, 0x42);
    ULONG n = 64;
    Bytes buf(64);
    HANDLE fresh = SymmKey(k.dev, kSm4Key, SGD_SM4_CBC);
    // The calls run while the table is filled, in the order of its rows. The first row therefore
    // has to precede anything that could initialise fresh.
    const struct {
        const char* what;
        ULONG expected;
        ULONG got;
    } misuse[] = {
        {"encrypt before its Init", SAR_NOTINITIALIZEERR, skf().Encrypt(fresh, data.data(), 16, buf.data(), &n)},
        {"a hash handle as a key", SAR_KEYINFOTYPEERR, skf().Encrypt(hash, data.data(), 16, buf.data(), &n)},
        {"EncryptInit on a hash handle", SAR_KEYUSAGEERR, skf().EncryptInit(hash, Param(iv, 0))},
        {"DecryptInit on a hash handle", SAR_KEYINFOTYPEERR, skf().DecryptInit(hash, Param(iv, 0))},
        {"an IV of 33 bytes", SAR_INVALIDHANDLEERR, skf().EncryptInit(fresh, longIv)},
        {"a MAC on an ECB key", SAR_NOTSUPPORTYETERR, skf().MacInit(ecb, &macParam, &mac2)},
        {"an unknown algorithm", SAR_NOTSUPPORTYETERR, skf().SetSymmKey(k.dev, data.data(), 0x999, &mac2)},
        {"a device handle as a key", SAR_INVALIDHANDLEERR, skf().EncryptInit(k.dev, Param(iv, 0))},
    };
    for (const auto& m : misuse) EXPECT_EQ(m.expected, m.got) << m.what;
    ASSERT_EQ(SAR_OK, skf().DecryptInit(fresh, Param(iv, 0)));
    // 17 bytes are no whole number of blocks. The refusal leaves the operation open, since the
    // DecryptUpdate below goes on without a new Init.
    EXPECT_EQ(SAR_INDATALENERR, skf().Decrypt(fresh, data.data(), 17, buf.data(), &n));
    n = 64;
    // 8 bytes are half a block: the update keeps them, and the final call has to refuse what it
    // cannot decrypt.
    ASSERT_EQ(SAR_OK, skf().DecryptUpdate(fresh, data.data(), 8, buf.data(), &n));
    EXPECT_EQ(SAR_INVALIDPARAMERR, skf().DecryptFinal(fresh, buf.data(), &n)) << "a carry of 8 bytes";

    // Closing in any order: the key before its MAC leaves the MAC working.
    EXPECT_EQ(SAR_OK, skf().CloseHandle(macKey));
    // The MAC is started from cbc and the key handle closed before any data arrives, so the MAC
    // must hold on to the key material by itself.
    ASSERT_EQ(SAR_OK, skf().MacInit(cbc, &macParam, &mac2));
    EXPECT_EQ(SAR_OK, skf().CloseHandle(cbc));
    tagLen = 16;
    EXPECT_EQ(SAR_OK, skf().Mac(mac2, data.data(), 16, tag.data(), &tagLen));
    // The finished MACs are still open handles and must be closed like the others; macKey and cbc
    // are left out because they were closed above.
    for (HANDLE h : {ecb, mac, mac2, hash, fresh}) EXPECT_EQ(SAR_OK, skf().CloseHandle(h));
    EXPECT_EQ(SAR_INVALIDHANDLEERR, skf().CloseHandle(mac)) << "a closed handle is gone";
}

TEST_F(SkfCryptoTest, MultiPartLengthsAndPaddingRules)
{
    OpenKey& k = Open(0);
    HANDLE key = SymmKey(k.dev, kSm4Key, SGD_SM4_ECB);
    Bytes out(64);
    // Update sizes and what each update, then the final call, gives out.
    const struct {
        // Rows show that the last whole block is held back until more data or the final call
        // arrives, with or without padding. With the updates 5, 11 and 16, the first two complete
        // a block but give out nothing, the third releases it, and the final call gives the other
        // 16. Encrypting 16 bytes with padding ends in 32: the held block and one of padding.
        bool encrypt;
        ULONG padding;
        std::vector<ULONG> updates;
        std::vector<ULONG> outputs;
        ULONG final;
    } cases[] = {
        {true, 1, {16}, {0}, 32},        // a whole block is kept for the padding
        {true, 0, {16}, {0}, 16},
        {true, 1, {20}, {16}, 16},       // 16 out, 4 carried
        {true, 0, {5, 11, 16}, {0, 0, 16}, 16},
        {false, 0, {32}, {16}, 16},      // decryption keeps the last block
        {false, 0, {8, 8, 16}, {0, 0, 16}, 16},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << (c.encrypt ? "encrypt" : "decrypt") << " padding " << c.padding
                                        << " first update " << c.updates[0]);
        const BLOCKCIPHERPARAM param = Param({}, c.padding);
        // The same key handle is used for the whole table, so each Init must also clear what the
        // row before left.
        ASSERT_EQ(SAR_OK, c.encrypt ? skf().EncryptInit(key, param) : skf().DecryptInit(key, param));
        for (size_t i = 0; i < c.updates.size(); ++i) {
            Bytes in(c.updates[i], 0x10);  // a decrypted block of 0x10 bytes is a whole block of padding
            ULONG len = 0;
            auto update = c.encrypt ? skf().EncryptUpdate : skf().DecryptUpdate;
            // A length query consumes nothing: the real call that follows gives the same length.
            ASSERT_EQ(SAR_OK, update(key, in.data(), c.updates[i], nullptr, &len));
            EXPECT_EQ(c.outputs[i], len) << "length query " << i;
            // The length query wrote the output length here; the full buffer size has to be set
            // again before the real call.
            len = static_cast<ULONG>(out.size());
            ASSERT_EQ(SAR_OK, update(key, in.data(), c.updates[i], out.data(), &len));
            EXPECT_EQ(c.outputs[i], len) << "update " << i;
        }
        ULONG len = static_cast<ULONG>(out.size());
        ASSERT_EQ(SAR_OK, c.encrypt ? skf().EncryptFinal(key, out.data(), &len) : skf().DecryptFinal(key, out.data(), &len));
        EXPECT_EQ(c.final, len);
    }

    // Without padding, a message that does not end on a block boundary is refused at the end.
    ASSERT_EQ(SAR_OK, skf().EncryptInit(key, Param({}, 0)));
    // 16 of the 20 bytes can go out, the remaining 4 cannot form a block.
    Bytes twenty(20, 0x42);
    ULONG len20 = static_cast<ULONG>(out.size());
    ASSERT_EQ(SAR_OK, skf().EncryptUpdate(key, twenty.data(), 20, out.data(), &len20));
    len20 = static_cast<ULONG>(out.size());
    EXPECT_EQ(SAR_INDATALENERR, skf().EncryptFinal(key, out.data(), &len20));

    // Padding removal: only a well-formed PKCS#5 padding is removed.
    const struct {
        // The last byte says how many bytes to remove, and each of those must hold the same value.
        // 04 04 02 02 ends in two bytes of 2, so two are removed. 05 03 asks for three, which are
        // not equal, and is refused, as are 0 and 17. Sixteen bytes of 0x10 leave an empty
        // message.
        Bytes tail;
        long removed;  // -1: refused
    } paddings[] = {
        {{0x03, 0x03, 0x03}, 3}, {{0x01}, 1}, {{0x05, 0x03}, -1}, {{0x04, 0x04, 0x02, 0x02}, 2},
        {{0x00}, -1}, {Bytes(16, 0x11), -1}, {Bytes(16, 0x10), 16},
    };
    for (const auto& p : paddings) {
        SCOPED_TRACE(Hex(p.tail, true));
        Bytes block(16, 0x41);
        std::copy(p.tail.begin(), p.tail.end(), block.end() - static_cast<long>(p.tail.size()));
        // OpenSSL adds no padding here, so the decrypted block ends in exactly the tail of the
        // table.
        const Bytes cipher = Sm4("SM4-ECB", kSm4Key, {}, block, true, false);
        ASSERT_EQ(SAR_OK, skf().DecryptInit(key, Param({}, 1)));
        ULONG len = 16;
        const ULONG rv = skf().Decrypt(key, const_cast<BYTE*>(cipher.data()), 16, out.data(), &len);
        if (p.removed < 0) {
            EXPECT_EQ(SAR_DECRYPTPADERR, rv);
        } else {
            ASSERT_EQ(SAR_OK, rv);
            // For the tail 03 03 03 this is 16 - 3 = 13.
            EXPECT_EQ(static_cast<ULONG>(16 - p.removed), len);
        }
    }

    // Random bytes of the key, in the lengths that take one, two and three requests.
    for (ULONG n : {8u, 9u, 16u, 17u, 33u}) {
        // One byte more than is asked for, set to zero, shows a write past the end.
        Bytes random(n + 1, 0);
        ASSERT_EQ(SAR_OK, skf().GenRandom(k.dev, random.data(), n)) << n;
        EXPECT_EQ(0, random[n]) << "nothing written past " << n;
    }
    EXPECT_EQ(SAR_OK, skf().CloseHandle(key));
}

// Moves keys between two devices in two ways: a session key wrapped to an exchange key and
// imported, and an SM2 agreement in which both keys compute the same secret. The exchange pairs
// have to be imported first, because both ways use them.
TEST_F(SkfCryptoTest, SessionKeysAndSm2AgreementBetweenTwoKeys)
{
    if (Env().stack->keyCount() < 2) QX_STACK_MISSING("needs two virtual keys");
    OpenKey& a = Open(0);
    OpenKey& b = Open(1);
    ECCPUBLICKEYBLOB signA{}, signB{};
    ASSERT_EQ(SAR_OK, skf().GenECCKeyPair(a.con, SGD_SM2_1, &signA));
    ASSERT_EQ(SAR_OK, skf().GenECCKeyPair(b.con, SGD_SM2_1, &signB));
    const Sm2Pair exchA = ImportExchangePair(a, signA);
    const Sm2Pair exchB = ImportExchangePair(b, signB);
    ULONG type = 0;
    EXPECT_EQ(SAR_OK, skf().GetContainerType(a.con, &type));
    EXPECT_EQ(2u, type);

    // A session key SM2-wrapped to A's exchange key: imported, it encrypts as OpenSSL does with the key.
    std::vector<unsigned char> buf(sizeof(ECCCIPHERBLOB) + 16, 0);
    auto* wrapped = reinterpret_cast<ECCCIPHERBLOB*>(buf.data());
    ASSERT_EQ(SAR_OK, skf().ExtECCEncrypt(a.dev, const_cast<ECCPUBLICKEYBLOB*>(&exchA.pub),
                                          const_cast<BYTE*>(kSm4Key.data()), 16, wrapped));
    HANDLE imported = nullptr;
    ASSERT_EQ(SAR_OK, skf().ImportSessionKey(a.con, SGD_SM4_ECB, buf.data(), static_cast<ULONG>(buf.size()),
                                             &imported));
    ASSERT_EQ(SAR_OK, skf().EncryptInit(imported, Param({}, 0)));
    Bytes out(32);
    ULONG outLen = 32;
    ASSERT_EQ(SAR_OK, skf().Encrypt(imported, const_cast<BYTE*>(kSecretPlain.data()), 16, out.data(), &outLen));
    out.resize(outLen);
    EXPECT_EQ(Sm4("SM4-ECB", kSm4Key, {}, Bytes(kSecretPlain.begin(), kSecretPlain.begin() + 16), true, false), out);
    EXPECT_EQ(SAR_OK, skf().CloseHandle(imported));

    // SM2 key agreement: A sponsors, B responds; both keys then encrypt alike.
    unsigned char idA[] = "alice@quillvela", idB[] = "bob@quillvela";
    ECCPUBLICKEYBLOB tempA{}, tempB{};
    HANDLE agreement = nullptr, keyA = nullptr, keyB = nullptr;
    // The order is fixed by what each side needs: A makes its temporary key first, B answers with
    // its own and already gets the session key, and A finishes with B's values. The lengths 15 and
    // 13 leave out the terminating zeros; both sides must give the same IDs, since they enter the
    // agreed key.
    ASSERT_EQ(SAR_OK, skf().GenerateAgreementDataWithECC(a.con, SGD_SM1_ECB, &tempA, idA, 15, &agreement));
    ASSERT_EQ(SAR_OK, skf().GenerateAgreementDataAndKeyWithECC(b.con, SGD_SM1_ECB, const_cast<ECCPUBLICKEYBLOB*>(&exchA.pub),
                                                               &tempA, &tempB, idB, 13, idA, 15, &keyB));
    ASSERT_EQ(SAR_OK, skf().GenerateKeyWithECC(agreement, const_cast<ECCPUBLICKEYBLOB*>(&exchB.pub), &tempB, idB, 13,
                                               &keyA));
    // keyA is input and output at once here. The refusal has to leave it alone, because the
    // encryption below uses it.
    EXPECT_EQ(SAR_INVALIDHANDLEERR, skf().GenerateKeyWithECC(keyA, const_cast<ECCPUBLICKEYBLOB*>(&exchB.pub), &tempB,
                                                             idB, 13, &keyA))
        << "a session key is no agreement";
    // The agreed keys are compared by what they do, the same block encrypted on both devices, not
    // by their bytes.
    Bytes ca(16), cb(16);
    ULONG la = 16, lb = 16;
    ASSERT_EQ(SAR_OK, skf().EncryptInit(keyA, Param({}, 0)));
    ASSERT_EQ(SAR_OK, skf().Encrypt(keyA, const_cast<BYTE*>(kSecretPlain.data()), 16, ca.data(), &la));
    ASSERT_EQ(SAR_OK, skf().EncryptInit(keyB, Param({}, 0)));
    ASSERT_EQ(SAR_OK, skf().Encrypt(keyB, const_cast<BYTE*>(kSecretPlain.data()), 16, cb.data(), &lb));
    EXPECT_EQ(ca, cb) << "both sides agreed the same key";

    // SM4 runs in software and an agreed key lives only on the key: an SM4
    // agreement is refused before anything is agreed, on either side.
    for (ULONG sm4 : {SGD_SM4_ECB, SGD_SM4_CBC, SGD_SM4_MAC}) {
        // With both command logs emptied first, the empty logs at the end of the round show that
        // neither refused call sent anything to a key.
        Env().stack->control(0)->clearApduLog();
        Env().stack->control(1)->clearApduLog();
        HANDLE none = nullptr;
        ECCPUBLICKEYBLOB temp{};
        EXPECT_EQ(SAR_NOTSUPPORTYETERR, skf().GenerateAgreementDataWithECC(a.con, sm4, &temp, idA, 15, &none)) << sm4;
        EXPECT_EQ(SAR_NOTSUPPORTYETERR,
                  skf().GenerateAgreementDataAndKeyWithECC(b.con, sm4, const_cast<ECCPUBLICKEYBLOB*>(&exchA.pub), &tempA,
                                                           &temp, idB, 13, idA, 15, &none))
            << sm4;
        EXPECT_EQ(nullptr, none);
        EXPECT_TRUE(Env().stack->control(0)->apduLog().empty()) << sm4;
        EXPECT_TRUE(Env().stack->control(1)->apduLog().empty()) << sm4;
    }
    // The agreement handle outlives the key made from it and needs a close of its own.
    for (HANDLE h : {agreement, keyA, keyB}) EXPECT_EQ(SAR_OK, skf().CloseHandle(h));
}

// Here the private keys are the caller's and are passed in as blobs. That lets the test unwrap the
// session keys the provider hands out and compare their use with OpenSSL.
TEST_F(SkfCryptoTest, OperationsWithTheCallersKeys)
{
    OpenKey& k = Open(0);
    RSAPRIVATEKEYBLOB pri{};
    EXPECT_EQ(SAR_NOTSUPPORTYETERR, skf().GenExtRSAKey(k.dev, 4096, &pri));
    ASSERT_EQ(SAR_OK, skf().GenExtRSAKey(k.dev, 1024, &pri));
    EXPECT_EQ(1024u, pri.BitLen);
    // 1024 bits take the last 128 of the 256 bytes, the first 128 stay zero.
    EXPECT_EQ(Bytes(128, 0), Bytes(pri.Modulus, pri.Modulus + 128)) << "right-aligned";
    RSAPUBLICKEYBLOB pub{};
    pub.AlgID = SGD_RSA;
    pub.BitLen = 1024;
    // The provider gives one private blob, so the public one is put together from its modulus and
    // exponent.
    std::memcpy(pub.Modulus, pri.Modulus, sizeof pub.Modulus);
    std::memcpy(pub.PublicExponent, pri.PublicExponent, 4);

    Bytes input = RandomBytes(128);
    input[0] = 0x00;  // below the modulus
    Bytes encrypted(128), back(128);
    ULONG len = 128;
    // The bare operation adds no padding, so the input must be as long as the modulus: 127 bytes
    // are refused, 128 accepted.
    EXPECT_EQ(SAR_INVALIDPARAMERR, skf().ExtRSAPubKeyOperation(k.dev, &pub, input.data(), 127, encrypted.data(), &len));
    ASSERT_EQ(SAR_OK, skf().ExtRSAPubKeyOperation(k.dev, &pub, input.data(), 128, encrypted.data(), &len));
    // One byte short on output: the call must set len to 128, and the next call uses that value.
    len = 127;
    EXPECT_EQ(SAR_BUFFER_TOO_SMALL, skf().ExtRSAPriKeyOperation(k.dev, &pri, encrypted.data(), 128, back.data(), &len));
    EXPECT_EQ(128u, len);
    ASSERT_EQ(SAR_OK, skf().ExtRSAPriKeyOperation(k.dev, &pri, encrypted.data(), 128, back.data(), &len));
    EXPECT_EQ(input, back);

    const Sm2Pair pair = NewSm2Pair();
    m_secrets.push_back(pair.d);
    // The private exponent is right-aligned like the modulus, so its first 16 bytes start at 128.
    m_secrets.push_back(Bytes(pri.PrivateExponent + 128, pri.PrivateExponent + 144));
    ECCPRIVATEKEYBLOB sm2Pri{};
    sm2Pri.BitLen = 256;
    std::memcpy(sm2Pri.PrivateKey + 32, pair.d.data(), 32);
    const Bytes digest = RandomBytes(32);
    ECCSIGNATUREBLOB sig{};
    EXPECT_EQ(SAR_INDATALENERR, skf().ExtECCSign(k.dev, &sm2Pri, const_cast<BYTE*>(digest.data()), 31, &sig));
    ASSERT_EQ(SAR_OK, skf().ExtECCSign(k.dev, &sm2Pri, const_cast<BYTE*>(digest.data()), 32, &sig));
    // ExtECCSign takes a finished digest and adds no Z, so the check is the one that uses the
    // digest as e.
    EXPECT_TRUE(VerifySm2Digest(pair.pub, digest, sig));
    ECCPUBLICKEYBLOB sm2Pub = pair.pub;
    EXPECT_EQ(SAR_OK, skf().ECCVerify(k.dev, &sm2Pub, const_cast<BYTE*>(digest.data()), 32, &sig)) << "on the key";
    EXPECT_EQ(SAR_INVALIDPARAMERR, skf().ExtECCVerify(k.dev, &sm2Pub, const_cast<BYTE*>(digest.data()), 31, &sig));

    std::vector<unsigned char> buf(sizeof(ECCCIPHERBLOB) + 1952, 0);
    auto* cipher = reinterpret_cast<ECCCIPHERBLOB*>(buf.data());
    ASSERT_EQ(SAR_OK, skf().ExtECCEncrypt(k.dev, &sm2Pub, const_cast<BYTE*>(kSecretPlain.data()), 16, cipher));
    EXPECT_EQ(16u, cipher->CipherLen);
    ULONG plainLen = 0;
    ASSERT_EQ(SAR_OK, skf().ExtECCDecrypt(k.dev, &sm2Pri, cipher, nullptr, &plainLen));
    EXPECT_EQ(16u, plainLen);
    Bytes plain(16);
    ASSERT_EQ(SAR_OK, skf().ExtECCDecrypt(k.dev, &sm2Pri, cipher, plain.data(), &plainLen));
    EXPECT_EQ(Bytes(kSecretPlain.begin(), kSecretPlain.begin() + 16), plain);
    // One byte more than the 1952 spare bytes behind the struct. The length is refused as a
    // parameter error although nothing else in the blob has changed.
    cipher->CipherLen = 1953;
    EXPECT_EQ(SAR_INVALIDPARAMERR, skf().ExtECCDecrypt(k.dev, &sm2Pri, cipher, plain.data(), &plainLen));

    // Session keys made for the caller and handed out wrapped: recovered with
    // the caller's private keys, each encrypts as OpenSSL does with it.
    const Bytes block = RandomBytes(16);
    // Shows that the handle and the recovered bytes are the same key, by comparing one encrypted
    // block, and then closes the handle. An ASSERT that fails here leaves only the lambda; the
    // test itself goes on.
    auto expectKey = [&](HANDLE session, const Bytes& sessionKey) {
        ASSERT_EQ(16u, sessionKey.size());
        ASSERT_EQ(SAR_OK, skf().EncryptInit(session, Param({}, 0)));
        Bytes enc(16);
        ULONG encLen = 16;
        ASSERT_EQ(SAR_OK, skf().Encrypt(session, const_cast<BYTE*>(block.data()), 16, enc.data(), &encLen));
        EXPECT_EQ(Sm4("SM4-ECB", sessionKey, {}, block, true, false), enc);
        EXPECT_EQ(SAR_OK, skf().CloseHandle(session));
    };
    ULONG wrappedLen = 0;
    HANDLE none = nullptr;
    ASSERT_EQ(SAR_OK, skf().RSAExportSessionKey(k.con, SGD_SM4_ECB, &pub, nullptr, &wrappedLen, &none));
    EXPECT_EQ(128u, wrappedLen);
    EXPECT_EQ(nullptr, none) << "a length query makes no handle";
    Bytes wrapped(128), unwrapped(128);
    HANDLE rsaSession = nullptr;
    ASSERT_EQ(SAR_OK, skf().RSAExportSessionKey(k.con, SGD_SM4_ECB, &pub, wrapped.data(), &wrappedLen, &rsaSession));
    ULONG rawLen = 128;
    ASSERT_EQ(SAR_OK, skf().ExtRSAPriKeyOperation(k.dev, &pri, wrapped.data(), 128, unwrapped.data(), &rawLen));
    EXPECT_EQ(0x00, unwrapped[0]);
    EXPECT_EQ(0x02, unwrapped[1]) << "PKCS#1 v1.5 encryption block";
    // The key fills the last 16 bytes, 112 to 127, so the zero that ends the filler stands at 111.
    EXPECT_EQ(0x00, unwrapped[128 - 17]);
    m_secrets.push_back(Bytes(unwrapped.end() - 16, unwrapped.end()));
    expectKey(rsaSession, m_secrets.back());

    std::vector<unsigned char> eccBuf(sizeof(ECCCIPHERBLOB) + 16, 0);
    auto* eccWrapped = reinterpret_cast<ECCCIPHERBLOB*>(eccBuf.data());
    HANDLE eccSession = nullptr;
    // A MAC algorithm is refused for an exported session key; the same arguments with ECB succeed
    // next.
    EXPECT_EQ(SAR_NOTSUPPORTYETERR, skf().ECCExportSessionKey(k.con, SGD_SM4_MAC, &sm2Pub, eccWrapped, &eccSession));
    ASSERT_EQ(SAR_OK, skf().ECCExportSessionKey(k.con, SGD_SM4_ECB, &sm2Pub, eccWrapped, &eccSession));
    EXPECT_EQ(16u, eccWrapped->CipherLen);
    Bytes eccKey(16);
    ULONG eccKeyLen = 16;
    ASSERT_EQ(SAR_OK, skf().ExtECCDecrypt(k.dev, &sm2Pri, eccWrapped, eccKey.data(), &eccKeyLen));
    m_secrets.push_back(eccKey);
    expectKey(eccSession, eccKey);
}

// A length the call refuses never lets its log lines read the caller's
// memory: a 32-byte digest given with the length 64 leaves the bytes after
// it (another value of the caller's) out of the day log, and a huge length
// on a short buffer is refused without a byte read past it.
TEST_F(SkfCryptoTest, ARefusedInputLengthKeepsTheCallersMemoryOutOfTheLog)
{
    OpenKey& k = Open(0);
    const std::string marker = "NEIGHBOURSECRET-135790";
    // The caller's memory: a digest, then its neighbour.
    Bytes memory(256, 0);
    const Bytes digest = RandomBytes(32);
    std::memcpy(memory.data(), digest.data(), 32);
    // The marker begins right behind the digest, at byte 32, so a log line that trusted a length
    // of 64 would show all its characters.
    std::memcpy(memory.data() + 32, marker.data(), marker.size());
    BYTE* data = memory.data();

    ECCPUBLICKEYBLOB eccPub{};
    ECCPRIVATEKEYBLOB eccPri{};
    ECCSIGNATUREBLOB sig{};
    RSAPUBLICKEYBLOB rsaPub{};
    rsaPub.AlgID = SGD_RSA;
    // The key's numbers stay zero. The bit length is what matters, since the limits for a 1024-bit
    // key, 128 bytes and 117 for data to pad, follow from it.
    rsaPub.BitLen = 1024;
    std::vector<unsigned char> rsaPriRoom(sizeof(RSAPRIVATEKEYBLOB), 0);
    auto* rsaPri = reinterpret_cast<RSAPRIVATEKEYBLOB*>(rsaPriRoom.data());
    rsaPri->AlgID = SGD_RSA;
    rsaPri->BitLen = 1024;
    BYTE out[256];
    struct Row {
        // A row wraps one call so that the length is its sole variable; the data pointer and the
        // other arguments stay the same.
        const char* what;
        std::function<ULONG(ULONG)> call;
        ULONG over;  // a length just past what the call takes, within the caller's 256 bytes
    };
    // The values in the last column are one past a limit where the limit is that of RSA: 118 for
    // padded data, because 128 - 11 = 117, and 129 for a whole block. 64 is twice a digest and
    // reaches over the marker. 0 means that the row has no such value.
    const std::vector<Row> rows = {
        {"SKF_ECCSignData", [&](ULONG n) { return skf().ECCSignData(k.con, data, n, &sig); }, 64},
        {"SKF_ECCVerify", [&](ULONG n) { return skf().ECCVerify(k.dev, &eccPub, data, n, &sig); }, 64},
        {"SKF_ExtECCSign", [&](ULONG n) { return skf().ExtECCSign(k.dev, &eccPri, data, n, &sig); }, 64},
        {"SKF_ExtECCVerify", [&](ULONG n) { return skf().ExtECCVerify(k.dev, &eccPub, data, n, &sig); }, 64},
        {"SKF_RSASignData",
         [&](ULONG n) {
             ULONG len = sizeof out;
             return skf().RSASignData(k.con, data, n, out, &len);
         },
         64},
        {"SKF_RSAVerify, data", [&](ULONG n) { return skf().RSAVerify(k.dev, &rsaPub, data, n, out, 128); }, 118},
        {"SKF_RSAVerify, signature", [&](ULONG n) { return skf().RSAVerify(k.dev, &rsaPub, out, 32, data, n); },
         129},
        {"SKF_ExtRSAPriKeyOperation",
         [&](ULONG n) {
             ULONG len = sizeof out;
             return skf().ExtRSAPriKeyOperation(k.dev, rsaPri, data, n, out, &len);
         },
         129},
        {"SKF_ImportCertificate", [&](ULONG n) { return skf().ImportCertificate(k.con, 1, data, n); }, 0},
    };
    for (const Row& row : rows) {
        // 65536 and the largest signed and unsigned 32-bit values go far beyond the 256 bytes of
        // memory. In the loop an error of some kind is enough; the exact codes are checked for
        // three calls below.
        std::vector<ULONG> lengths = {65536, 0x7FFFFFFF, 0xFFFFFFFF};
        if (row.over) lengths.push_back(row.over);
        for (ULONG n : lengths) EXPECT_NE(SAR_OK, row.call(n)) << row.what << " with the length " << n;
    }
    EXPECT_EQ(SAR_INDATALENERR, skf().ECCSignData(k.con, data, 64, &sig));
    EXPECT_EQ(SAR_INVALIDPARAMERR, skf().ECCVerify(k.dev, &eccPub, data, 64, &sig))
        << "the key checks 32-byte digests only: refused before it is asked";
    EXPECT_EQ(SAR_INVALIDPARAMERR, skf().ImportCertificate(k.con, 1, data, 8193))
        << "longer than a container file gives back";

    // The scan looks for the marker as hex in both letter cases, the form in which data buffers
    // would appear in a log line.
    const std::string logs = Env().NewLogText();
    const Bytes neighbour(marker.begin(), marker.end());
    EXPECT_EQ(std::string::npos, logs.find(Hex(neighbour, true))) << "the caller's neighbouring bytes were logged";
    EXPECT_EQ(std::string::npos, logs.find(Hex(neighbour, false)));
    EXPECT_NE(std::string::npos, logs.find("Enter SKF_ECCSignData")) << "the lines were written";
}

// A key pulled out while a program signs: the program is told that the
// device was removed, not that the user is not logged in (which would have
// it ask for the PIN again), and never anything but a device failure.
TEST_F(SkfCryptoTest, AKeyPulledWhileSigningAnswersDeviceRemoved)
{
    OpenKey& k = Open(0);
    ECCPUBLICKEYBLOB pub{};
    ASSERT_EQ(SAR_OK, skf().GenECCKeyPair(k.con, SGD_SM2_1, &pub));
    Bytes digest = RandomBytes(32);
    std::string name = Env().DeviceName(0);
    std::atomic<bool> stop{false};
    std::atomic<int> signatures{0}, failures{0};
    // Guards answers while the signer runs. The loop over it at the end needs no lock, because the
    // thread has been joined by then.
    std::mutex mutex;
    std::set<ULONG> answers;  // every failure the signer saw
    // The signer goes on after a failure until stop is set, so it collects the answers from the
    // whole time of the removal, not just the first.
    std::thread signer([&] {
        while (!stop) {
            ECCSIGNATUREBLOB sig{};
            const ULONG rv = skf().ECCSignData(k.con, digest.data(), 32, &sig);
            if (rv == SAR_OK) {
                ++signatures;
                continue;
            }
            std::lock_guard<std::mutex> lock(mutex);
            answers.insert(rv);
            ++failures;
        }
    });
    // The result is kept and asserted only after the join: an ASSERT that returned with the thread
    // still running would end the whole process.
    const bool signing = WaitFor([&] { return signatures.load() >= 3; }, 20000);
    ULONG afterwards = SAR_OK;
    {
        // The key is out for as long as this object lives and comes back at the closing brace. The
        // last signature is therefore tried inside the block.
        vkey::testing::RemovedKey pulled(*Env().stack, 0);
        // Signing goes on until the token server lists the key no more.
        EXPECT_TRUE(WaitFor(
            [&] {
                // The state starts at 1, so the 0 that ends the wait must come from the call.
                ULONG state = 1;
                return skf().GetDevState(&name[0], &state) == SAR_OK && state == 0;
            },
            15000));
        EXPECT_TRUE(WaitFor([&] { return failures.load() >= 3; }, 15000));
        stop = true;
        signer.join();
        ECCSIGNATUREBLOB sig{};
        afterwards = skf().ECCSignData(k.con, digest.data(), 32, &sig);
    }
    ASSERT_TRUE(signing) << "no signature before the key was pulled";
    // While the key is being pulled a general failure is accepted too; once the server has dropped
    // it, the answer must be the exact one.
    EXPECT_EQ(SAR_DEVICE_REMOVED, afterwards) << std::hex << "0x" << afterwards;
    for (ULONG rv : answers)
        EXPECT_TRUE(rv == SAR_DEVICE_REMOVED || rv == SAR_FAIL) << std::hex << "a pulled key answered 0x" << rv;
    // The key comes back as a new device; the handles of the old one go.
    skf().CloseContainer(k.con);
    skf().CloseApplication(k.app);
    skf().DisConnectDev(k.dev);
    // Clears the handles for TearDown but keeps the element, so the transaction check still covers
    // this key.
    k = OpenKey{};
    // TearDown asks the key for its transaction state, so it has to be listed again before the
    // test ends.
    EXPECT_TRUE(WaitFor([&] { return !Env().DeviceName(0).empty(); }, 15000)) << "the key came back";
}

// The token server ends and a new one starts: a signature cut off by its
// end answers a device failure, not a lost key pair; the names SKF_EnumDev
// gives then are present. When the keys come back in another order, a
// device name from before the restart opens its own key or is refused as
// removed, never the other key.
TEST_F(SkfCryptoTest, ANameFromBeforeATokenServerRestartNeverOpensAnotherKey)
{
    ECCPUBLICKEYBLOB pubs[2] = {};
    for (size_t i = 0; i < 2; ++i) {
        OpenKey& key = Open(i);
        ASSERT_EQ(SAR_OK, skf().GenECCKeyPair(key.con, SGD_SM2_1, &pubs[i]));
    }
    auto closeAll = [&] {
        // Closes through the elements and resets them without removing them. It must not run while
        // the signer thread still uses a container handle.
        for (OpenKey& key : m_keys) {
            skf().CloseContainer(key.con);
            skf().CloseApplication(key.app);
            skf().DisConnectDev(key.dev);
            key = OpenKey{};
        }
    };
    auto listed = [&] {
        char list[512] = {};
        ULONG size = sizeof list;
        std::vector<std::string> names;
        if (skf().EnumDev(1, list, &size) != SAR_OK) return names;
        // The list is names ended by a zero each, with an empty name at its end; the size is a
        // second bound. A failed call gives no names, which the waiting loops treat as not ready
        // yet.
        for (const char* p = list; p < list + size && *p; p += std::strlen(p) + 1) names.push_back(p);
        return names;
    };
    Bytes digest = RandomBytes(32);

    std::atomic<int> signatures{0};
    // SAR_OK stands for not cut off yet; the signer stores its first failure here and ends.
    std::atomic<ULONG> cutOff{SAR_OK};
    std::atomic<bool> stop{false};
    std::thread signer([&] {
        while (!stop) {
            ECCSIGNATUREBLOB sig{};
            const ULONG rv = skf().ECCSignData(m_keys[0].con, digest.data(), 32, &sig);
            if (rv != SAR_OK) {
                cutOff = rv;
                return;
            }
            ++signatures;
        }
    });
    const bool signing = WaitFor([&] { return signatures.load() >= 3; }, 20000);
    // Kept in a variable like signing, since an ASSERT has to wait until the thread is joined.
    const bool restarted = Env().RestartTokenServer();
    EXPECT_TRUE(WaitFor([&] { return cutOff.load() != SAR_OK; }, 15000));
    // Ends the loop also when the restart did not interrupt a signature; otherwise the join would
    // wait forever.
    stop = true;
    signer.join();
    ASSERT_TRUE(signing && restarted);
    EXPECT_TRUE(cutOff == SAR_FAIL || cutOff == SAR_DEVICE_REMOVED) << std::hex << "0x" << cutOff.load();
    closeAll();

    ASSERT_TRUE(WaitFor([&] { return listed().size() == 2; }, 15000));
    for (std::string name : listed()) {
        // Starts at 0, so the expected 1 shows that the call has answered.
        ULONG state = 0;
        EXPECT_EQ(SAR_OK, skf().GetDevState(&name[0], &state));
        EXPECT_EQ(1u, state) << name << " was just listed";
    }
    // Key A came first in this server life; it is out while the server
    // restarts again, so that the other key comes first now.
    const size_t a = Env().SlotID(0) < Env().SlotID(1) ? 0 : 1;
    // Taken before the second restart; this old name is what the test tries at the end.
    std::string nameA = Env().DeviceName(a);
    ASSERT_FALSE(nameA.empty());
    {
        vkey::testing::RemovedKey pulled(*Env().stack, static_cast<int>(a));
        ASSERT_TRUE(Env().RestartTokenServer());
        // The remaining key has to be listed before A returns, so that it takes the first place.
        ASSERT_TRUE(WaitFor([&] { return listed().size() == 1; }, 15000));
    }
    ASSERT_TRUE(WaitFor([&] { return listed().size() == 2; }, 15000)) << "key A came back";

    DEVHANDLE dev = nullptr;
    const ULONG opened = skf().ConnectDev(&nameA[0], &dev);
    // Two results are right: the name is refused as removed, and the test ends here, or it opens a
    // device, which then has to prove that it is key A.
    if (opened != SAR_OK) {
        EXPECT_EQ(SAR_DEVICE_REMOVED, opened) << std::hex << "0x" << opened;
        return;
    }
    // The name opened a key: it must be A, whose key pair signs.
    HAPPLICATION app = nullptr;
    HCONTAINER con = nullptr;
    char appName[] = SKF_APPLICATION_NAME;
    char conName[] = "skf-crypto-test";
    EXPECT_EQ(SAR_OK, skf().OpenApplication(dev, appName, &app));
    std::string error;
    // The dialog is scripted on this path alone; added earlier, the step would be left unused when
    // the name is refused.
    EXPECT_TRUE(Env().prompt.AddScript(std::string("pin ") + skf_test::kUserPIN, &error)) << error;
    ULONG retry = 0;
    char ignored[] = "ignored";
    EXPECT_EQ(SAR_OK, skf().VerifyPIN(app, USER_TYPE, ignored, &retry));
    // Both keys hold a container of this name, so opening it does not tell them apart. The
    // signature below does, as it verifies only with A's public key.
    EXPECT_EQ(SAR_OK, skf().OpenContainer(app, conName, &con));
    ECCSIGNATUREBLOB sig{};
    EXPECT_EQ(SAR_OK, skf().ECCSignData(con, digest.data(), 32, &sig));
    EXPECT_TRUE(VerifySm2Digest(pubs[a], digest, sig)) << nameA << " opened the other key";
    // These handles are local and unknown to TearDown, so they are closed here.
    skf().CloseContainer(con);
    skf().CloseApplication(app);
    skf().DisConnectDev(dev);
}

}  // namespace
