// KeyFunctionsStack.cpp - the key and signing functions through the token manager,
// pcscd, the token server and the virtual keys, on the main road of a key's
// life: an application on a factory-new key, SM2 and RSA-2048 key pairs in
// containers with certificates, signatures and decryptions checked with
// OpenSSL, SM2 key exchange between two keys, session keys and the key's
// symmetric engine against OpenSSL, and the refusals that send nothing.
#include <gtest/gtest.h>
#include <openssl/evp.h>


#include <chrono>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "KeyCoreTestStack.h"
#include "OpenSSLPeer.h"
#include "core/KeyCoreGlobals.h"
#include "functions/containers/ContainerFunctions.h"
#include "keycore_api.h"
#include "qx_app_files.h"
#include "qx_binding.h"
#include "slot_info.h"

using namespace keycore_test;

namespace {

constexpr SymmKeyID kSessionSlot = 1;

struct KeysStack : keycore_test::KeyCoreTestStack {
    KeysStack()
        : KeyCoreTestStack(std::string(QX_BINARY_DIR) + "/keycore/tests/keys/QuillVela-keys-test.ini",
                           "[Device]\nServerDataCache=0\n")
    {
        if (!started()) return;
        userPIN = keycore_test::DefaultUserPIN();
        ready = baseReady() && keycore::Bound().ui && !userPIN.empty() && stack->keyCount() >= 2;
    }
    std::string userPIN;
    bool ready = false;
};

KeysStack& Env()
{
    static KeysStack env;
    return env;
}

// One stack key from the factory, with the application created and the user
// PIN (changed from its initial value) verified and cached.
class Key {
public:
    // created: the application made through QXCreateADF and the user PIN
    // changed from its initial value; otherwise laid out by the key's control.
    // model: the key's model for this test ("display" ...), put back afterwards.
    explicit Key(int index, bool created = false, const std::string& model = std::string())
        : m_ctl(Env().stack->control(index)), m_index(index), m_model(model)
    {
        keycore_test::ResetKey(*m_ctl, m_model, created ? "" : "4D01 " + Env().userPIN + " 12345678 10 1");
        if (NDEstablishContext(&m_context) != 0) return;
        const unsigned long token = Env().TokenOf(m_context, static_cast<size_t>(index));
        if (!token || NDOpen(m_context, token, &m_dev) != 0) m_dev = 0;
        if (!m_dev) return;
        m_pin.assign(Env().userPIN.begin(), Env().userPIN.end());
        if (created && !CreateApplication()) return;
        if (QXExternAuth(m_dev, QX_DEFAULT_APP_FID) != 0) return;
        NDSetPINCache(m_dev, nullptr);
        unsigned long remain = 0;
        m_ready = QXVerifyPIN(m_dev, ROLE_USER, m_pin.data(), m_pin.size(), &remain, 1) == 0;
    }
    ~Key()
    {
        if (m_dev) NDClose(m_dev);
        if (m_context) NDReleaseContext(m_context);
        // Nothing of the test stays on the key.
        if (!m_model.empty()) m_ctl->setModel(Env().stack->key(m_index).model);
        m_ctl->factoryReset();
    }
    Key(const Key&) = delete;
    Key& operator=(const Key&) = delete;

    bool ready() const { return m_ready; }
    const Bytes& pin() const { return m_pin; }
    long dev() const { return m_dev; }
    vkey::ControlClient& control() { return *m_ctl; }

    // A key pair generated into a new container; its public key in key-file form.
    struct Pair {
        unsigned long container = 0;
        unsigned long fid = 0;
        Bytes publicKey;
        PKey key;
    };
    Pair Generate(const std::string& container, QXA_AsymAID alg, unsigned int usage)
    {
        Pair p;
        unsigned char fid = 0;
        EXPECT_EQ(0u, QXNewContainer(m_dev, container.c_str(), 1, &p.container));
        EXPECT_EQ(0u, QXGetFreePriKeyFID(m_dev, &fid));
        p.fid = fid;
        Bytes pub(2048);
        unsigned long len = pub.size();
        EXPECT_EQ(0u, QXAsymGenerateKeyPair(m_dev, alg, usage, p.fid, pub.data(), &len, 0));
        pub.resize(len);
        EXPECT_EQ(0u, QXBindPriKeyToContainer(m_dev, p.container, p.fid, usage, alg));
        p.publicKey = pub;
        p.key = PublicKeyFromKeyFile(pub);
        EXPECT_NE(nullptr, p.key) << "public key of " << container;
        return p;
    }

private:
    bool CreateApplication()
    {
        char name[] = "QuillVELA", label[] = "Key functions";
        Bytes so = {'1', '2', '3', '4', '5', '6', '7', '8'};
        if (QXCreateADF(m_dev, name, m_pin.data(), m_pin.size(), 6, so.data(), so.size(), 6, label, nullptr, QX_DEFAULT_APP_FID,
                        0xF0) != 0 ||
            QXExternAuth(m_dev, QX_DEFAULT_APP_FID) != 0)
            return false;
        // Signing asks for a user PIN changed from its initial value.
        Bytes changed = {'8', '0', '2', '3', '1', '9'};
        unsigned long remain = 0;
        if (QXChangePIN(m_dev, ROLE_USER, m_pin.data(), m_pin.size(), changed.data(), changed.size(), &remain) != 0)
            return false;
        m_pin = changed;
        return true;
    }

    std::unique_ptr<vkey::ControlClient> m_ctl;
    int m_index;
    std::string m_model;
    long m_context = 0;
    long m_dev = 0;
    Bytes m_pin;
    bool m_ready = false;
};

// Transactions over SM3 and SHA-1 count as confirmable: the key-pair check signs with them.
void AllowCheckHashes(long dev)
{
    SlotFromHandle(dev)->dwTradeAlgMask |= (1UL << (QXA_HASH_SM3 - 1)) | (1UL << (QXA_HASH_SHA1 - 1));
}

class KeyFunctionsStack : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!Env().ready) QX_STACK_MISSING("no test stack");
        m_errorBase = Env().prompt.Errors().size();
    }
    void TearDown() override
    {
        if (!Env().ready) return;
        const auto errors = Env().prompt.Errors();
        for (size_t i = m_errorBase; i < errors.size(); ++i) ADD_FAILURE() << "prompt service: " << errors[i];
    }
    size_t m_errorBase = 0;
};

std::string Hex(const Bytes& b) { return keycore_test::LowerHex(b); }

// The text of every log file of the run: the libraries' daily logs and the stack's.
std::string AllLogs()
{
    std::string all;
    for (const std::string& path : Env().RunLogFiles()) {
        std::ifstream in(path, std::ios::binary);
        all.append(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    return all;
}

// ---- key pairs, certificates, signatures and decryption ----------------------

TEST_F(KeyFunctionsStack, MainRoadFromCreationToInitialisation)
{
    Key key(0, true);
    ASSERT_TRUE(key.ready());
    const long dev = key.dev();
    struct Family {
        const char* container;
        QXA_AsymAID alg;
        QXA_HashAID hash;
        unsigned long publicKeyLen, signatureLen;
        std::size_t plainLen;
    } const families[] = {
        {"sm2-signing", QXA_ASYM_SM2, QXA_HASH_SM3, 68, 64, 40},
        {"rsa-signing", QXA_ASYM_RSA2048, QXA_HASH_SHA256, 263, 256, 32},
    };
    std::vector<Bytes> secrets;
    struct Made {
        unsigned long fid;
        QXA_AsymAID alg;
        QXA_HashAID hash;
        Bytes message, signature, cipher;
    };
    std::vector<Made> made;
    for (const Family& f : families) {
        SCOPED_TRACE(f.container);
        Key::Pair pair = key.Generate(f.container, f.alg, KEY_USAGE_SIGNATURE);
        ASSERT_EQ(f.publicKeyLen, pair.publicKey.size());
        ASSERT_NE(nullptr, pair.key);

        // A certificate made by OpenSSL over the key's public key.
        const Bytes cert = MakeCertificate(pair.key.get(), f.container);
        ASSERT_FALSE(cert.empty());
        ASSERT_EQ(0u, QXWriteFileToContainer(dev, pair.container, FILE_SIGN_CERT,
                                             const_cast<unsigned char*>(cert.data()), cert.size()));
        _QXContainerInfo info;
        ASSERT_EQ(0u, QXGetContainerInfo(dev, pair.container, &info));
        EXPECT_EQ(2u, info.ContainerStatus) << "complete: key pair and certificate";

        // Signed on the key, verified by OpenSSL and by the key.
        Bytes message = Random(300);
        message[0] = 'M';  // not a transaction text
        secrets.push_back(message);
        Bytes signature(1024);
        unsigned long sigLen = signature.size();
        ASSERT_EQ(0u, QXAsymSign(dev, f.hash, f.alg, CERT_USAGE_ANY, pair.fid, SIGN_INPUT_MESSAGE, message.data(),
                                 message.size(), signature.data(), &sigLen));
        ASSERT_EQ(f.signatureLen, sigLen);
        signature.resize(sigLen);
        EXPECT_TRUE(VerifiesMessage(pair.key.get(), message, signature));
        EXPECT_EQ(0u, QXAsymVerify(dev, f.hash, f.alg, pair.fid + 1, SIGN_INPUT_MESSAGE, message.data(), message.size(),
                                   signature.data()));
        // A caller that states no room (length 0) gives a buffer for the whole signature.
        Bytes unstated(512);
        unsigned long unstatedLen = 0;
        ASSERT_EQ(0u, QXAsymSign(dev, f.hash, f.alg, CERT_USAGE_ANY, pair.fid, SIGN_INPUT_MESSAGE, message.data(),
                                 message.size(), unstated.data(), &unstatedLen));
        EXPECT_EQ(f.signatureLen, unstatedLen);
        Bytes other = message;
        other[1] ^= 1;
        EXPECT_NE(0u, QXAsymVerify(dev, f.hash, f.alg, pair.fid + 1, SIGN_INPUT_MESSAGE, other.data(), other.size(),
                                   signature.data()));

        // A signature buffer below the signature's length: nothing is signed.
        key.control().clearApduLog();
        unsigned long small = f.signatureLen - 1;
        EXPECT_EQ(KCR_BUFFER_TOO_SMALL, QXAsymSign(dev, f.hash, f.alg, CERT_USAGE_ANY, pair.fid, SIGN_INPUT_MESSAGE,
                                                   message.data(), message.size(), signature.data(), &small));
        EXPECT_EQ(f.signatureLen, small);
        EXPECT_TRUE(key.control().apduLog().empty());

        // What OpenSSL encrypted to the public key, decrypted on the key.
        const Bytes plain = Random(f.plainLen);
        secrets.push_back(plain);
        Bytes cipher = EncryptTo(pair.key.get(), plain);
        ASSERT_FALSE(cipher.empty());
        Bytes out(512);
        unsigned long outLen = out.size();
        ASSERT_EQ(0u, QXAsymDecrypt(dev, f.alg, pair.fid, cipher.data(), cipher.size(), out.data(), &outLen));
        out.resize(outLen);
        EXPECT_EQ(plain, out);
        // The plaintext is never copied past the caller's room.
        Bytes tight(plain.size() - 1 + 8, 0xA5);
        unsigned long tightLen = plain.size() - 1;
        EXPECT_EQ(KCR_BUFFER_TOO_SMALL,
                  QXAsymDecrypt(dev, f.alg, pair.fid, cipher.data(), cipher.size(), tight.data(), &tightLen));
        EXPECT_EQ(plain.size(), tightLen);
        EXPECT_EQ(Bytes(tight.size(), 0xA5), tight);
        made.push_back({pair.fid, f.alg, f.hash, message, signature, cipher});
    }

    // Both containers hold a key pair that matches its certificate.
    AllowCheckHashes(dev);
    EXPECT_EQ(0u, QXCheckKeyPairWithCert(dev));

    // A new holder: initialising the application leaves none of these key pairs usable.
    char label[] = "Next holder";
    ASSERT_EQ(0u, QXInitADF(dev, label, 0, const_cast<unsigned char*>(key.pin().data()), key.pin().size(), 6,
                            nullptr, 0, 6));
    unsigned long index = 0;
    char name[64] = {};
    EXPECT_EQ(KCR_NO_MORE_CONTAINERS, QXEnumContainer(dev, 0, 1, &index, name)) << "no container is left";
    EXPECT_EQ(KCR_FILE_READ_FAILED, QXCheckKeyPairWithCert(dev));
    unsigned long remain = 0;
    ASSERT_EQ(0u, QXVerifyPIN(dev, ROLE_USER, const_cast<unsigned char*>(key.pin().data()), key.pin().size(), &remain, 1));
    for (Made& m : made) {
        EXPECT_NE(0u, QXAsymVerify(dev, m.hash, m.alg, m.fid + 1, SIGN_INPUT_MESSAGE, m.message.data(),
                                   m.message.size(), m.signature.data()))
            << "public key " << m.fid + 1;
        Bytes out(512);
        unsigned long outLen = out.size();
        EXPECT_NE(0u, QXAsymDecrypt(dev, m.alg, m.fid, m.cipher.data(), m.cipher.size(), out.data(), &outLen))
            << "private key " << m.fid;
    }

    // Messages to sign and plaintexts reach the log only as their lengths.
    const std::string logs = AllLogs();
    EXPECT_NE(std::string::npos, logs.find("Enter QXAsymSign")) << "the token manager logs";
    for (const Bytes& s : secrets) {
        std::string hex = Hex(s), HEX;
        for (char c : hex) HEX += static_cast<char>(toupper(static_cast<unsigned char>(c)));
        EXPECT_EQ(std::string::npos, logs.find(hex.substr(0, 32)));
        EXPECT_EQ(std::string::npos, logs.find(HEX.substr(0, 32)));
    }
}

// ---- key pairs made elsewhere, imported --------------------------------------------

Bytes LittleEndian32(uint32_t v) { return {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)}; }

TEST_F(KeyFunctionsStack, ImportedKeyPairsSignForTheirOwners)
{
    Key key(0);
    ASSERT_TRUE(key.ready());
    const long dev = key.dev();
    // The key's own pair that unwraps the session key of a wrapped import.
    Key::Pair unwrapper = key.Generate("unwrapper", QXA_ASYM_SM2, KEY_USAGE_SIGNATURE);
    struct Row {
        const char* what;
        QXA_AsymAID alg;
        bool wrapped;
    } const rows[] = {
        {"RSA-2048 given in clear", QXA_ASYM_RSA2048, false},
        {"SM2 given in clear", QXA_ASYM_SM2, false},
        {"RSA-2048 wrapped by an SM4 session key", QXA_ASYM_RSA2048, true},
        {"SM2 wrapped by an SM4 session key", QXA_ASYM_SM2, true},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        const bool sm2 = r.alg == QXA_ASYM_SM2;
        PKey owner = sm2 ? NewSM2Key() : NewRSAKey(2048);
        ASSERT_NE(nullptr, owner);
        unsigned long index = 0;
        unsigned char fid = 0;
        ASSERT_EQ(0u, QXNewContainer(dev, r.what, 1, &index));
        ASSERT_EQ(0u, QXGetFreePriKeyFID(dev, &fid));
        ASSERT_EQ(0u, QXBindPriKeyToContainer(dev, index, fid, KEY_USAGE_EXCHANGE, r.alg));
        unsigned long result = ~0UL;
        if (!r.wrapped && !sm2) {
            Bytes plain = RSAImportPlaintext(owner.get());
            result = QXAsymImportKeyNoSymmParam(dev, r.alg, fid, ASYM_IMPORT_PAIR, plain.data(), plain.size());
        } else if (!r.wrapped) {
            // The key record: two words not read, the length in bits, the address of d.
            Bytes d = SM2PrivateScalar(owner.get());
            struct {
                uint64_t unused[2];
                uint64_t bits;
                const unsigned char* key;
            } record = {{0, 0}, 256, d.data()};
            result = QXAsymImportKeyNoSymmParam(dev, r.alg, fid, ASYM_IMPORT_PAIR,
                                                reinterpret_cast<unsigned char*>(&record), sizeof record);
        } else {
            const Bytes sessionKey = Random(16);
            Bytes wrappedKey = EncryptTo(unwrapper.key.get(), sessionKey);
            ASSERT_EQ(0u, QXImportSessionKey(dev, kSessionSlot, QXA_ASYM_SM2, unwrapper.fid, wrappedKey.data(),
                                             wrappedKey.size()));
            Bytes data;
            if (sm2) {
                Bytes point = SM2PublicPoint(owner.get()), secret(32, 0), d = SM2PrivateScalar(owner.get());
                secret.insert(secret.end(), d.begin(), d.end());
                const Bytes head = LittleEndian32(0x00020800), bits = LittleEndian32(256), zeros(32, 0);
                for (const Bytes& part : {head, bits, zeros, Bytes(point.begin(), point.begin() + 32), zeros,
                                          Bytes(point.begin() + 32, point.end()), head, bits,
                                          Cipher(EVP_sm4_ecb(), sessionKey, Bytes(), secret, true)})
                    data.insert(data.end(), part.begin(), part.end());
                ASSERT_EQ(208u, data.size());
            } else {
                Bytes plain = RSAImportPlaintext(owner.get());
                plain.push_back(0x80);
                while (plain.size() % 16) plain.push_back(0);
                data = Cipher(EVP_sm4_ecb(), sessionKey, Bytes(), plain, true);
            }
            result = QXAsymImportKey(dev, kSessionSlot, r.alg, QXA_SYMM_SM4, fid, ASYM_IMPORT_WRAPPED_PAIR, data.data(),
                                     data.size(), IMPORT_DATA_DEFAULT);
        }
        ASSERT_EQ(0u, result);

        // The imported pair signs; the owner's public key verifies it.
        Bytes message = Random(100), signature(1024);
        message[0] = 'M';
        unsigned long sigLen = signature.size();
        ASSERT_EQ(0u, QXAsymSign(dev, sm2 ? QXA_HASH_SM3 : QXA_HASH_SHA256, r.alg, CERT_USAGE_ANY, fid,
                                 SIGN_INPUT_MESSAGE, message.data(), message.size(), signature.data(), &sigLen));
        signature.resize(sigLen);
        EXPECT_TRUE(VerifiesMessage(owner.get(), message, signature));
        // Room for the next row: the key holds four containers.
        EXPECT_EQ(0u, QXDelContainer(dev, index));
    }
}

// ---- a caller's public key as the key's temporary public key -------------------------

TEST_F(KeyFunctionsStack, CallersPublicKeyVerifiesAndEncryptsOnTheKey)
{
    Key key(0);
    ASSERT_TRUE(key.ready());
    const long dev = key.dev();
    PKey caller = NewSM2Key();
    Bytes file = SM2KeyFile(caller.get());
    ASSERT_EQ(68u, file.size());
    ASSERT_EQ(0u, QXAsymImportKey(dev, kSessionSlot, QXA_ASYM_SM2, QXA_SYMM_SM1, 0, ASYM_IMPORT_PUBLIC, file.data(),
                                  file.size(), IMPORT_DATA_DEFAULT));

    // A digest signed by OpenSSL verifies on the key with FID 0; another digest does not.
    Bytes digest = Random(32);
    Bytes rs = SignDigestSM2(caller.get(), digest);
    ASSERT_EQ(64u, rs.size());
    EXPECT_EQ(0u, QXAsymVerify(dev, QXA_HASH_NONE, QXA_ASYM_SM2, 0, SIGN_INPUT_BLOCK, digest.data(), digest.size(),
                               rs.data()));
    digest[0] ^= 1;
    EXPECT_NE(0u, QXAsymVerify(dev, QXA_HASH_NONE, QXA_ASYM_SM2, 0, SIGN_INPUT_BLOCK, digest.data(), digest.size(),
                               rs.data()));

    // What the key encrypts to the caller's key, OpenSSL decrypts.
    Bytes plain = Random(16), cipher(1024);
    unsigned long cipherLen = cipher.size();
    ASSERT_EQ(0u, QXAsymEncrypt(dev, QXA_ASYM_SM2, 0, plain.data(), plain.size(), cipher.data(), &cipherLen));
    ASSERT_EQ(plain.size() + 96, cipherLen);
    cipher.resize(cipherLen);
    EXPECT_EQ(plain, DecryptSM2(caller.get(), cipher));
    // A buffer below plaintext + 96 bytes is refused before the key is asked.
    unsigned long small = plain.size() + 95;
    EXPECT_EQ(KCR_BUFFER_TOO_SMALL,
              QXAsymEncrypt(dev, QXA_ASYM_SM2, 0, plain.data(), plain.size(), cipher.data(), &small));
    EXPECT_EQ(plain.size() + 96, small);
}

// ---- transaction signing on a key with a display -------------------------------

TEST_F(KeyFunctionsStack, TransactionSignedOnlyAfterConfirmationOnTheKey)
{
    Key key(0, false, "display");
    ASSERT_TRUE(key.ready());
    const long dev = key.dev();
    ASSERT_EQ(1, SlotFromHandle(dev)->bDisplayKey);
    Key::Pair pair = key.Generate("display", QXA_ASYM_SM2, KEY_USAGE_SIGNATURE);
    // Transactions over SM3 are confirmed on the key; a short confirmation time.
    SlotFromHandle(dev)->dwTradeAlgMask |= 1UL << (QXA_HASH_SM3 - 1);
    SlotFromHandle(dev)->dwTradeTimeout = 3;
    struct Press {
        const char* button;
        unsigned long expected;
    } const presses[] = {{"confirm", CKR_OK}, {"cancel", CKR_CANCEL}};
    for (const Press& p : presses) {
        SCOPED_TRACE(p.button);
        const std::string text = std::string("~|~Payee=QuillVela~|~Amount=12.34~|~Press=") + p.button;
        Bytes message(text.begin(), text.end());
        // Without the key's leave to cache it, a transaction asks for the PIN in the dialog.
        std::string error;
        ASSERT_TRUE(Env().prompt.AddScript("pin " + Env().userPIN, &error)) << error;
        std::thread person([&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(400));
            key.control().request(std::string("press ") + p.button);
        });
        Bytes signature(1024);
        unsigned long sigLen = signature.size();
        const unsigned long r =
            QXAsymSign(dev, QXA_HASH_SM3, QXA_ASYM_SM2, CERT_USAGE_ANY, pair.fid, SIGN_INPUT_MESSAGE, message.data(),
                       message.size(), signature.data(), &sigLen);
        person.join();
        EXPECT_EQ(p.expected, r);
        if (r == CKR_OK) {
            signature.resize(sigLen);
            EXPECT_TRUE(VerifiesMessage(pair.key.get(), message, signature));
        }
    }
}

// ---- the key-pair check against the containers' certificates --------------------

TEST_F(KeyFunctionsStack, KeyPairCheckSucceedsOnlyWithTheMatchingCertificate)
{
    Key key(0);
    ASSERT_TRUE(key.ready());
    const long dev = key.dev();
    AllowCheckHashes(dev);
    EXPECT_EQ(KCR_FILE_READ_FAILED, QXCheckKeyPairWithCert(dev)) << "no key pair with a certificate";

    Key::Pair pair = key.Generate("checked", QXA_ASYM_SM2, KEY_USAGE_SIGNATURE);
    PKey stranger = NewSM2Key();
    Bytes foreign = MakeCertificate(stranger.get(), "someone else");
    ASSERT_EQ(0u, QXWriteFileToContainer(dev, pair.container, FILE_SIGN_CERT, foreign.data(), foreign.size()));
    EXPECT_EQ(CKR_SIGNATURE_INVALID, QXCheckKeyPairWithCert(dev)) << "a certificate of another key is no success";

    Bytes own = MakeCertificate(pair.key.get(), "checked");
    ASSERT_EQ(0u, QXDeleteFileInContainer(dev, pair.container, FILE_SIGN_CERT));
    ASSERT_EQ(0u, QXWriteFileToContainer(dev, pair.container, FILE_SIGN_CERT, own.data(), own.size()));
    EXPECT_EQ(0u, QXCheckKeyPairWithCert(dev));

    // Hashes the key does not confirm: nothing is signed.
    SlotFromHandle(dev)->dwTradeAlgMask = 0;
    key.control().clearApduLog();
    EXPECT_EQ(KCR_FILE_READ_FAILED, QXCheckKeyPairWithCert(dev));
    for (const auto& a : key.control().apduLog())
        EXPECT_FALSE(a.command.size() > 1 && a.command[0] == 0x80 && a.command[1] == 0x42) << "an SM2 signature";
}

// ---- SM2 key exchange between two keys ---------------------------------------

TEST_F(KeyFunctionsStack, KeyExchangeBetweenTwoKeysAgreesOnOneSessionKey)
{
    Key alice(0), bob(1);
    ASSERT_TRUE(alice.ready());
    ASSERT_TRUE(bob.ready());
    Key::Pair a = alice.Generate("exchange", QXA_ASYM_SM2, KEY_USAGE_EXCHANGE);
    Key::Pair b = bob.Generate("exchange", QXA_ASYM_SM2, KEY_USAGE_EXCHANGE);
    // Each side's temporary pair (FID 0): its public key comes back.
    auto temporary = [](Key& k) {
        Bytes pub(256);
        unsigned long len = pub.size();
        EXPECT_EQ(0u, QXAsymGenerateKeyPair(k.dev(), QXA_ASYM_SM2, 0, 0, pub.data(), &len, 1));
        pub.resize(len);
        return pub;
    };
    const size_t requestsBefore = Env().prompt.Requests().size();
    Bytes tempA = temporary(alice), tempB = temporary(bob);
    const auto requests = Env().prompt.Requests();
    constexpr uint32_t kWaitShow = 7;
    for (size_t i = requestsBefore; i < requests.size(); ++i)
        EXPECT_NE(kWaitShow, requests[i].code) << "a temporary pair shows no wait dialog, whatever bUseUI says";
    ASSERT_EQ(68u, tempA.size());
    ASSERT_EQ(68u, tempB.size());

    Bytes idA = {'a', 'l', 'i', 'c', 'e', '@', 'b', 'a', 'n', 'k'}, idB = {'b', 'o', 'b'};
    auto exchange = [](Key& self, const Key::Pair& own, bool initiator, Bytes& ownID, Bytes& peerID,
                       Key::Pair& peer, Bytes& peerTemp) {
        __ExchangeParam p = {};
        p.bKeyFID = static_cast<unsigned char>(own.fid + 1);
        p.bInitiator = initiator ? 1 : 0;
        p.pbID = ownID.data();
        p.dwIDLen = ownID.size();
        p.pbPeerID = peerID.data();
        p.dwPeerIDLen = peerID.size();
        p.pbPeerPubKey = peer.publicKey.data();
        p.dwPeerPubKeyLen = peer.publicKey.size();
        p.pbPeerTempPubKey = peerTemp.data();
        p.dwPeerTempPubKeyLen = peerTemp.size();
        p.SessionKeyID = kSessionSlot;
        return QXAsymExchange(self.dev(), QXA_ASYM_SM2, p);
    };
    ASSERT_EQ(0u, exchange(alice, a, true, idA, idB, b, tempB));
    ASSERT_EQ(0u, exchange(bob, b, false, idB, idA, a, tempA));

    // The same agreed key on both: one block encrypts alike, and decrypts on the other key.
    const Bytes block = Random(32);
    Bytes outA(32), outB(32), back(32);
    unsigned long lenA = 32, lenB = 32, lenBack = 32;
    Bytes copy = block;
    ASSERT_EQ(0u, QXSymmEncrypt(alice.dev(), QXA_SYMM_SM1, kSessionSlot, QXA_MODE_ECB, nullptr, copy.data(), 32,
                                outA.data(), &lenA));
    ASSERT_EQ(0u, QXSymmEncrypt(bob.dev(), QXA_SYMM_SM1, kSessionSlot, QXA_MODE_ECB, nullptr, copy.data(), 32,
                                outB.data(), &lenB));
    EXPECT_EQ(outA, outB);
    EXPECT_NE(block, outA);
    ASSERT_EQ(0u, QXSymmDecrypt(bob.dev(), QXA_SYMM_SM1, kSessionSlot, QXA_MODE_ECB, nullptr, outA.data(), 32,
                                back.data(), &lenBack));
    EXPECT_EQ(block, back);
}

// ---- session keys and the symmetric engine -------------------------------------

TEST_F(KeyFunctionsStack, SessionKeysEncryptAsOpenSSLDoes)
{
    Key key(0);
    ASSERT_TRUE(key.ready());
    const long dev = key.dev();
    Key::Pair rsa = key.Generate("rsa-exchange", QXA_ASYM_RSA2048, KEY_USAGE_EXCHANGE);
    Key::Pair sm2 = key.Generate("sm2-exchange", QXA_ASYM_SM2, KEY_USAGE_EXCHANGE);
    enum class Load { UnwrapRSA, UnwrapSM2, Clear };
    // SM1 and SSF33 are unpublished: the virtual key runs SM4 in their place.
    struct Row {
        const char* what;
        Load load;
        QXA_SymmAID alg;
        QXA_SymmMode mode;
        const EVP_CIPHER* cipher;
    } const rows[] = {
        {"SM1 unwrapped by RSA-2048, CBC", Load::UnwrapRSA, QXA_SYMM_SM1, QXA_MODE_CBC, EVP_sm4_cbc()},
        {"SSF33 unwrapped by SM2, ECB", Load::UnwrapSM2, QXA_SYMM_SSF33, QXA_MODE_ECB, EVP_sm4_ecb()},
        {"AES-128 loaded in clear, CBC", Load::Clear, QXA_SYMM_AES128, QXA_MODE_CBC, EVP_aes_128_cbc()},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        Bytes sessionKey = Random(16);
        if (r.load == Load::Clear) {
            ASSERT_EQ(0u, QXSymmInitKey(dev, kSessionSlot, r.alg, sessionKey.data()));
        } else {
            const Key::Pair& unwrapper = r.load == Load::UnwrapRSA ? rsa : sm2;
            Bytes wrapped = EncryptTo(unwrapper.key.get(), sessionKey);
            ASSERT_FALSE(wrapped.empty());
            ASSERT_EQ(0u, QXImportSessionKey(dev, kSessionSlot, r.load == Load::UnwrapRSA ? QXA_ASYM_RSA2048 : QXA_ASYM_SM2,
                                             unwrapper.fid, wrapped.data(), wrapped.size()));
        }
        // Two chunks of the engine and a part of a third.
        Bytes data = Random(4096 + 32);
        Bytes iv = r.mode == QXA_MODE_CBC ? Random(16) : Bytes();
        Bytes ivIn = iv;
        Bytes out(data.size());
        unsigned long outLen = out.size();
        ASSERT_EQ(0u, QXSymmEncrypt(dev, r.alg, kSessionSlot, r.mode, iv.empty() ? nullptr : iv.data(), data.data(),
                                    data.size(), out.data(), &outLen));
        ASSERT_EQ(data.size(), outLen);
        EXPECT_EQ(Cipher(r.cipher, sessionKey, ivIn, data, true), out);
        if (r.mode == QXA_MODE_CBC) {
            EXPECT_EQ(Bytes(out.end() - 16, out.end()), iv) << "the chaining value";
        }

        Bytes back(out.size());
        unsigned long backLen = back.size();
        Bytes iv2 = ivIn;
        ASSERT_EQ(0u, QXSymmDecrypt(dev, r.alg, kSessionSlot, r.mode, iv2.empty() ? nullptr : iv2.data(), out.data(),
                                    out.size(), back.data(), &backLen));
        EXPECT_EQ(data, back);

        // An output buffer below the input's length is refused before the key is asked.
        key.control().clearApduLog();
        unsigned long small = data.size() - 16;
        EXPECT_EQ(KCR_BUFFER_TOO_SMALL,
                  QXSymmEncrypt(dev, r.alg, kSessionSlot, r.mode, iv2.empty() ? nullptr : iv2.data(), data.data(),
                                data.size(), back.data(), &small));
        EXPECT_EQ(data.size(), small);
        EXPECT_TRUE(key.control().apduLog().empty());

        // The session key leaves the key only wrapped: under the SM2 public key, and back on the key.
        if (r.load == Load::UnwrapSM2) {
            Bytes exported(512);
            unsigned long exportedLen = 0;
            ASSERT_EQ(0u, QXExportSessionKey(dev, static_cast<unsigned char>(sm2.fid + 1), kSessionSlot, nullptr,
                                             &exportedLen));
            EXPECT_EQ(16u + 96u, exportedLen);
            exportedLen = exported.size();
            ASSERT_EQ(0u, QXExportSessionKey(dev, static_cast<unsigned char>(sm2.fid + 1), kSessionSlot,
                                             exported.data(), &exportedLen));
            Bytes unwrapped(64);
            unsigned long unwrappedLen = unwrapped.size();
            ASSERT_EQ(0u, QXAsymDecrypt(dev, QXA_ASYM_SM2, sm2.fid, exported.data(), exportedLen, unwrapped.data(),
                                        &unwrappedLen));
            unwrapped.resize(unwrappedLen);
            EXPECT_EQ(sessionKey, unwrapped);
        }
    }
}

// A program of another local user (nobody) sends one command to the key
// through the token server: the server resets the key before it. 0, or
// what failed.
unsigned long AnotherUsersCommand(unsigned long tokenID)
{
    TestUser nobody;
    if (!GetSecondUser(&nobody)) return 1;
    Helper other(
        [tokenID]() -> std::vector<unsigned long> {
            void* context = nullptr;
            void* token = nullptr;
            if (QXK_EstablishContext(&context) != 0) return {2};
            unsigned long r = QXK_Connect(context, tokenID, &token, 0);
            if (r == 0) {
                unsigned char challenge[] = {0x00, 0x84, 0x00, 0x00, 0x08};
                unsigned char answer[64];
                int answerLen = sizeof answer;
                r = QXK_TransmitAPDU(token, challenge, sizeof challenge, answer, &answerLen);
                if (r == 0 && (answerLen != 10 || answer[8] != 0x90 || answer[9] != 0x00)) r = 3;
                QXK_Disconnect(token);
            }
            QXK_ReleaseContext(context);
            return {r};
        },
        &nobody);
    const std::vector<unsigned long> results = other.Results();
    return results.size() == 1 ? results[0] : 4;
}

// Another local user's program on the key between two signatures of one
// running process: the token server resets the key before that program's
// first command (the current application, the verified PIN and the
// protected line are gone, and so are the server's records of the line) and
// answers this process's next command once with a failure. That signature
// fails as a device error, never as a status word of a file or of a line
// that is gone; the next one opens a new line, selects the application
// again, verifies the PIN from the cache and signs (the signature that met
// the failure may get over it the same way). An answer in clear to a
// wrapped command fails the line the same way.
TEST_F(KeyFunctionsStack, SigningGoesOnAfterAnotherUserResetTheKey)
{
    struct Case {
        const char* what;
        int index;
        const char* model;
        unsigned long line;
    } const cases[] = {{"a key without the protected line", 0, "", 0}, {"a key on the protected line", 1, "line", 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Key key(c.index, false, c.model);
        ASSERT_TRUE(key.ready());
        const long dev = key.dev();
        EXPECT_EQ(c.line, SlotFromHandle(dev)->dwLineProtect);
        Key::Pair pair = key.Generate("after-reset", QXA_ASYM_SM2, KEY_USAGE_SIGNATURE);
        ASSERT_NE(nullptr, pair.key);
        auto sign = [&] {
            Bytes message = Random(64);
            message[0] = 'M';  // not a transaction text
            Bytes signature(128);
            unsigned long len = signature.size();
            const unsigned long r = QXAsymSign(dev, QXA_HASH_SM3, QXA_ASYM_SM2, CERT_USAGE_ANY, pair.fid,
                                               SIGN_INPUT_MESSAGE, message.data(), message.size(), signature.data(),
                                               &len);
            signature.resize(r == 0 ? len : 0);
            EXPECT_TRUE(r != 0 || VerifiesMessage(pair.key.get(), message, signature));
            return r;
        };
        ASSERT_EQ(0u, sign());
        ASSERT_EQ(0u, AnotherUsersCommand(SlotFromHandle(dev)->dwSlotID)) << "the other user's GET CHALLENGE";
        // The failed command may be one whose failure the signature gets over.
        const unsigned long afterReset = sign();
        EXPECT_TRUE(afterReset == 0 || afterReset == CKR_DEVICE_ERROR) << "0x" << std::hex << afterReset;
        EXPECT_EQ(0u, sign()) << "signs again after the reset";
        EXPECT_EQ(c.line, SlotFromHandle(dev)->dwLineProtect);
        if (!c.line) continue;
        // The key answers the signing command in clear (as a key that has no
        // line for the channel does): a failure of the line, not a status word.
        key.control().clearApduLog();
        ASSERT_EQ(0u, sign());
        const size_t commands = key.control().apduLog().size();
        ASSERT_GT(commands, 0u);
        key.control().request("fault answer 6E00 after " + std::to_string(commands - 1));
        EXPECT_EQ(static_cast<unsigned long>(CKR_DEVICE_ERROR), sign()) << "a clear answer on the line";
        key.control().clearFaults();
        EXPECT_EQ(0u, sign()) << "the line opened anew";
    }
}

// The day log's folder is open to every local user: what was decrypted,
// encrypted or imported reaches it only as a length, whichever way it went
// (RSA and SM2 decryption, a raw RSA block signed, session keys unwrapped by
// either, the key's SM2 and symmetric encryption and its symmetric
// decryption).
TEST_F(KeyFunctionsStack, CiphertextsAndKeyBytesReachTheLogAsLengthsOnly)
{
    Key key(0);
    ASSERT_TRUE(key.ready());
    const long dev = key.dev();
    const RunLogs logs(Env().stack->dir());
    std::vector<std::pair<std::string, Bytes>> secrets;  // what, bytes
    struct Pair {
        const char* what;
        QXA_AsymAID alg;
    } const pairs[] = {{"RSA-2048", QXA_ASYM_RSA2048}, {"SM2", QXA_ASYM_SM2}};
    for (const Pair& p : pairs) {
        SCOPED_TRACE(p.what);
        Key::Pair pair = key.Generate(std::string(p.what) + "-exchange", p.alg, KEY_USAGE_EXCHANGE);
        ASSERT_NE(nullptr, pair.key);

        const Bytes plain = Random(32);
        const Bytes cipher = EncryptTo(pair.key.get(), plain);
        Bytes out(512);
        unsigned long outLen = out.size();
        ASSERT_EQ(0u, QXAsymDecrypt(dev, p.alg, pair.fid, const_cast<unsigned char*>(cipher.data()), cipher.size(),
                                    out.data(), &outLen));
        ASSERT_EQ(plain, Bytes(out.begin(), out.begin() + outLen));
        secrets.push_back({"ciphertext decrypted", cipher});
        secrets.push_back({"plaintext", plain});

        // A raw RSA block "signed" is a decryption (PKCS#11's CKM_RSA_X_509):
        // its output holds the plaintext.
        if (p.alg == QXA_ASYM_RSA2048) {
            const Bytes rawPlain = Random(32);
            const Bytes rawCipher = EncryptTo(pair.key.get(), rawPlain);
            Bytes block(512);
            unsigned long blockLen = block.size();
            ASSERT_EQ(0u, QXAsymSign(dev, QXA_HASH_NONE, p.alg, CERT_USAGE_ANY, pair.fid, SIGN_INPUT_BLOCK,
                                     const_cast<unsigned char*>(rawCipher.data()), rawCipher.size(), block.data(),
                                     &blockLen));
            block.resize(blockLen);
            ASSERT_EQ(rawPlain, Bytes(block.end() - rawPlain.size(), block.end())) << "the block ends in the plaintext";
            secrets.push_back({"raw RSA decryption's block", Bytes(block.end() - 48, block.end())});
            secrets.push_back({"raw RSA decryption's plaintext", rawPlain});
        }

        const Bytes sessionKey = Random(16);
        const Bytes wrapped = EncryptTo(pair.key.get(), sessionKey);
        ASSERT_EQ(0u, QXImportSessionKey(dev, kSessionSlot, p.alg, pair.fid, const_cast<unsigned char*>(wrapped.data()),
                                         wrapped.size()));
        secrets.push_back({"wrapped session key", wrapped});
        secrets.push_back({"session key", sessionKey});

        const Bytes data = Random(64);
        Bytes encrypted(data.size());
        unsigned long encryptedLen = encrypted.size();
        ASSERT_EQ(0u, QXSymmEncrypt(dev, QXA_SYMM_SM1, kSessionSlot, QXA_MODE_ECB, nullptr,
                                    const_cast<unsigned char*>(data.data()), data.size(), encrypted.data(),
                                    &encryptedLen));
        EXPECT_EQ(Cipher(EVP_sm4_ecb(), sessionKey, Bytes(), data, true), encrypted);
        Bytes back(data.size());
        unsigned long backLen = back.size();
        ASSERT_EQ(0u, QXSymmDecrypt(dev, QXA_SYMM_SM1, kSessionSlot, QXA_MODE_ECB, nullptr, encrypted.data(),
                                    encrypted.size(), back.data(), &backLen));
        EXPECT_EQ(data, back);
        secrets.push_back({"symmetric ciphertext", encrypted});
        secrets.push_back({"symmetric plaintext", data});

        // The key encrypts with its SM2 public keys only.
        if (p.alg != QXA_ASYM_SM2) continue;
        const Bytes toPublic = Random(24);
        Bytes encryptedToPublic(512);
        unsigned long encryptedToPublicLen = encryptedToPublic.size();
        ASSERT_EQ(0u, QXAsymEncrypt(dev, p.alg, pair.fid + 1, const_cast<unsigned char*>(toPublic.data()),
                                    toPublic.size(), encryptedToPublic.data(), &encryptedToPublicLen));
        encryptedToPublic.resize(encryptedToPublicLen);
        secrets.push_back({"public-key ciphertext", encryptedToPublic});
        secrets.push_back({"plaintext encrypted", toPublic});
    }

    const std::string text = logs.NewText();
    // The lines are there, with the lengths in place of the bytes.
    for (const char* line : {"Enter QXAsymDecrypt", "Enter QXImportSessionKey", "Enter QXSymmDecrypt",
                             "Exit  QXSymmEncrypt", "Exit  QXAsymEncrypt", "Exit  QXAsymSign"})
        EXPECT_NE(std::string::npos, text.find(line)) << line;
    std::string upper = text;
    for (char& c : upper) c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
    for (const auto& [what, bytes] : secrets) {
        // Sixteen random bytes in hex: no line holds them by chance.
        std::string hex = Hex(Bytes(bytes.begin(), bytes.begin() + 16));
        for (char& c : hex) c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
        const size_t at = upper.find(hex);
        EXPECT_EQ(std::string::npos, at) << what << " in the log: "
                                         << (at == std::string::npos ? "" : text.substr(at > 80 ? at - 80 : 0, 160));
    }
}

// An RSA-wrapped session key is one modulus block: the import sends at most
// that, and never more than the caller gave.
TEST_F(KeyFunctionsStack, SessionKeyImportSendsOnlyTheCallersBytes)
{
    Key key(0);
    ASSERT_TRUE(key.ready());
    const long dev = key.dev();
    Key::Pair rsa = key.Generate("rsa-1024-exchange", QXA_ASYM_RSA1024, KEY_USAGE_EXCHANGE);
    const Bytes wrapped = EncryptTo(rsa.key.get(), Random(16));
    ASSERT_EQ(128u, wrapped.size());
    // The body of the last session-key import (80 98) the key received.
    auto sentBody = [&]() {
        Bytes body;
        for (const vkey::LoggedApdu& a : key.control().apduLog())
            if (a.command.size() > 5 && a.command[0] == 0x80 && a.command[1] == 0x98)
                body.assign(a.command.begin() + 5, a.command.end());
        key.control().clearApduLog();
        return body;
    };
    struct Case {
        const char* what;
        Bytes given;
        bool accepted;
        Bytes sent;
    } const cases[] = {
        {"one block", wrapped, true, wrapped},
        {"more than a block: the block alone", [&] {
             Bytes b = wrapped;
             b.push_back(0xEE);
             b.push_back(0xEE);
             return b;
         }(), true, wrapped},
        {"less than a block: only what was given", Bytes(wrapped.begin(), wrapped.begin() + 100), false,
         Bytes(wrapped.begin(), wrapped.begin() + 100)},
    };
    for (const Case& c : cases) {
        key.control().clearApduLog();
        // Exactly the caller's bytes on the heap: a read past them is caught.
        std::unique_ptr<unsigned char[]> buffer(new unsigned char[c.given.size()]);
        memcpy(buffer.get(), c.given.data(), c.given.size());
        const unsigned long r =
            QXImportSessionKey(dev, kSessionSlot, QXA_ASYM_RSA1024, rsa.fid, buffer.get(), c.given.size());
        EXPECT_EQ(c.accepted, r == 0) << c.what << ": 0x" << std::hex << r;
        EXPECT_EQ(c.sent, sentBody()) << c.what;
    }
}

// RSA-4096 (identifier 4) is RSA, but no key holds a key of that size: the
// key model refuses it with 5, without first asking the caller for room for
// a public key or signature it could never give, and no key command for it
// is sent.
TEST_F(KeyFunctionsStack, RSA4096IsNoSizeOfTheKey)
{
    Key key(0);
    ASSERT_TRUE(key.ready());
    const long dev = key.dev();
    unsigned char data[32] = {1}, out[64];
    key.control().clearApduLog();
    unsigned long outLen = sizeof out;
    EXPECT_EQ(CKR_GENERAL_ERROR,
              QXAsymGenerateKeyPair(dev, QXA_ASYM_RSA4096, KEY_USAGE_SIGNATURE, 0x11, out, &outLen, 0));
    outLen = sizeof out;
    EXPECT_EQ(CKR_GENERAL_ERROR, QXAsymSign(dev, QXA_HASH_SHA256, QXA_ASYM_RSA4096, CERT_USAGE_ANY, 0x11,
                                            SIGN_INPUT_MESSAGE, data, sizeof data, out, &outLen));
    for (const vkey::LoggedApdu& a : key.control().apduLog()) {
        ASSERT_GE(a.command.size(), 2u);
        EXPECT_FALSE(a.command[0] == 0x80 && (a.command[1] == 0xCE || a.command[1] == 0xC2))
            << "a key generation or signing command went out";
    }
}

// ---- refusals: nothing reaches the key ------------------------------------------

TEST_F(KeyFunctionsStack, RefusalsSendNothingAndNeverSayDone)
{
    Key key(0);
    ASSERT_TRUE(key.ready());
    const long dev = key.dev();
    const long notLive = dev + 4096;
    unsigned char data[64] = {1}, out[512];
    unsigned long outLen = sizeof out;
    auto len = [&]() -> unsigned long* {
        outLen = sizeof out;
        return &outLen;
    };
    __ExchangeParam noExchange = {};
    key.control().clearApduLog();
    struct Case {
        const char* what;
        unsigned long result, expected;
    } const cases[] = {
        {"encryption with a curve it does not offer", QXAsymEncrypt(dev, QXA_ASYM_EC256, 0x12, data, 16, out, len()),
         CKR_FUNCTION_NOT_SUPPORTED},
        {"decryption with a curve it does not offer", QXAsymDecrypt(dev, QXA_ASYM_EC256, 0x11, data, 64, out, len()),
         CKR_FUNCTION_NOT_SUPPORTED},
        {"encryption with an unknown algorithm",
         QXAsymEncrypt(dev, static_cast<QXA_AsymAID>(1), 0x12, data, 16, out, len()), CKR_ARGUMENTS_BAD},
        {"export of an SM2 key pair exports nothing", QXAsymExportKey(dev, QXA_ASYM_SM2, 0x11, out, 512, out, 512),
         CKR_FUNCTION_NOT_SUPPORTED},
        {"export of an RSA key pair", QXAsymExportKey(dev, QXA_ASYM_RSA2048, 0x11, out, 512, out, 512),
         CKR_ARGUMENTS_BAD},
        {"SM2 verification of a bare digest type",
         QXAsymVerify(dev, QXA_HASH_SM3, QXA_ASYM_SM2, 0x12, SIGN_INPUT_DIGEST, data, 32, out), CKR_ARGUMENTS_BAD},
        {"RSA verification over an unknown data type",
         QXAsymVerify(dev, QXA_HASH_SHA256, QXA_ASYM_RSA2048, 0x12, 3, data, 32, out), CKR_ARGUMENTS_BAD},
        {"SM2 digest verification of 33 bytes",
         QXAsymVerify(dev, QXA_HASH_NONE, QXA_ASYM_SM2, 0, SIGN_INPUT_BLOCK, data, 33, out), CKR_ARGUMENTS_BAD},
        {"verification with an unknown algorithm",
         QXAsymVerify(dev, QXA_HASH_SHA256, static_cast<QXA_AsymAID>(11), 0x12, SIGN_INPUT_MESSAGE, data, 32, out),
         CKR_GENERAL_ERROR},
        {"import of an RSA-4096 pair",
         QXAsymImportKey(dev, kSessionSlot, QXA_ASYM_RSA4096, QXA_SYMM_SM4, 0x11, ASYM_IMPORT_PRIVATE, data, 64,
                         IMPORT_DATA_DEFAULT),
         CKR_ARGUMENTS_BAD},
        {"generation on another curve",
         QXAsymGenerateKeyPair(dev, QXA_ASYM_EC256, KEY_USAGE_SIGNATURE, 0x11, out, len(), 0),
         CKR_FUNCTION_NOT_SUPPORTED},
        {"generation with an unknown algorithm",
         QXAsymGenerateKeyPair(dev, static_cast<QXA_AsymAID>(1), KEY_USAGE_SIGNATURE, 0x11, out, len(), 0),
         CKR_ARGUMENTS_BAD},
        {"SM2 generation into 67 bytes",
         [&] {
             outLen = 67;
             return QXAsymGenerateKeyPair(dev, QXA_ASYM_SM2, KEY_USAGE_SIGNATURE, 0x11, out, &outLen, 0);
         }(),
         KCR_BUFFER_TOO_SMALL},
        {"exchange with RSA", QXAsymExchange(dev, QXA_ASYM_RSA2048, noExchange), CKR_ARGUMENTS_BAD},
        {"SM4 on the key's engine", QXSymmInitKey(dev, 1, QXA_SYMM_SM4, data), CKR_ARGUMENTS_BAD},
        {"symmetric data not in whole blocks",
         QXSymmEncrypt(dev, QXA_SYMM_SM1, 1, QXA_MODE_ECB, nullptr, data, 15, out, len()), CKR_ARGUMENTS_BAD},
        {"signature without a length",
         QXAsymSign(dev, QXA_HASH_SM3, QXA_ASYM_SM2, CERT_USAGE_ANY, 0x11, SIGN_INPUT_MESSAGE, data, 8, out, nullptr),
         CKR_ARGUMENTS_BAD},
        {"null handle",
         QXAsymSign(0, QXA_HASH_SM3, QXA_ASYM_SM2, CERT_USAGE_ANY, 0x11, SIGN_INPUT_MESSAGE, data, 8, out, len()),
         CKR_ARGUMENTS_BAD},
        {"all-ones handle", QXSymmInitKey(-1, 1, QXA_SYMM_SM1, data), CKR_ARGUMENTS_BAD},
        {"handle not live", QXAsymDecrypt(notLive, QXA_ASYM_SM2, 0x11, data, 64, out, len()), CKR_DEVICE_REMOVED},
        {"handle not live (verify)",
         QXAsymVerify(notLive, QXA_HASH_SM3, QXA_ASYM_SM2, 0, SIGN_INPUT_BLOCK, data, 32, out), CKR_DEVICE_REMOVED},
    };
    for (const Case& c : cases) EXPECT_EQ(c.expected, c.result) << c.what;
    EXPECT_TRUE(key.control().apduLog().empty()) << "no command reached the key";
}

}  // namespace
