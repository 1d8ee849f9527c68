// OtherClientStackTest.cpp - another PC/SC client on the same key between
// our calls: OpenSC's opensc-tool sending SELECTs through pcscd, and OpenSC's
// own PKCS#11 module listing its slots (pkcs11-tool -L), as a desktop's
// smart-card middleware does. Afterwards the PKCS#11 provider (dlopen,
// qx_pkcs11.h only) and the SKF provider (dlopen, skf.h only) log in and
// sign on every key; OpenSSL checks the signatures and the key's own record
// shows that no PIN try was spent.
#include <gtest/gtest.h>
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/param_build.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "OpenSSLPeer.h"
#include "OutsidePrograms.h"
#include "P11Provider.h"
#include "SkfTestStack.h"

namespace {

using keycore_test::Bytes;
using skf_test::kUserPIN;

constexpr char kOpenSCModule[] = "/usr/lib/x86_64-linux-gnu/opensc-pkcs11.so";
// Both halves of each RSA pair carry this ID, and the private key is found again by it after a
// login. It is not const because CK_ATTRIBUTE takes a plain void pointer.
CK_BYTE kKeyID[] = {'o', 't', 'h', 'e', 'r'};

struct Environment {
    // The PKCS#11 provider is loaded only once the SKF stack is ready. An early return leaves p11
    // null and ready false, which SetUp and TearDown check. At least two keys are needed, since
    // the tests index keys 0 and 1.
    Environment()
        : skf(std::string(QX_BINARY_DIR) + "/keycore/tests/otherclient/QuillVela-other-client.ini",
              "[PIN]\nMinLength=6\nMaxLength=8\nCacheMode=1\n[PKCS11]\nNoProtectedAuthPath=1\n"
              "[Device]\nServerDataCache=0\n")
    {
        if (!skf.ready()) return;
        p11 = std::make_unique<p11_test::P11Provider>();
        ready = p11->ok() && skf.stack->keyCount() >= 2;
    }
    // Declared before p11, so it is built first and destroyed last: the PKCS#11 provider goes away
    // while the stack still exists.
    skf_test::SkfTestStack skf;
    std::unique_ptr<p11_test::P11Provider> p11;
    bool ready = false;
};

// Built at the first call and shared by both tests, so state such as the prompt errors carries
// over from one test to the next, and SetUp resets the keys itself.
Environment& Env()
{
    static Environment env;
    return env;
}

using keycore_test::OpenSCReaderNumber;
using keycore_test::RunProgram;

// What the other client does to every key.
struct OtherClient {
    const char* what;
    // Command lines run in order for each key; an empty list skips this part.
    std::vector<std::vector<std::string>> perReader;  // "{reader}" stands for the reader number
    // A single command line run one time after the per-reader ones, for a tool that goes through
    // the readers by itself; empty means none.
    std::vector<std::string> once;
};

// Each -s sends one APDU: 00A40000 is SELECT by file ID, 02 the length, then the ID. The second
// entry selects 3F00 first so that 0002 is looked up under the MF. Such a SELECT moves the card's
// current file, so a provider that relies on its own earlier selection would work on the wrong
// one.
const OtherClient kOtherClients[] = {
    {"opensc-tool selects the MF", {{"opensc-tool", "-c", "default", "-r", "{reader}", "-s", "00A40000023F00"}}, {}},
    {"opensc-tool selects the MF's label file, which shares its ID with a file of the application",
     {{"opensc-tool", "-c", "default", "-r", "{reader}", "-s", "00A40000023F00", "-s", "00A40000020002"}},
     {}},
    {"OpenSC's PKCS#11 module lists its slots", {}, {"pkcs11-tool", "--module", kOpenSCModule, "-L"}},
};

// Runs the client's programs to their end before returning, so the provider's next call meets
// whatever state they left on the card. A failed ASSERT here ends only this function; the failure
// is recorded, but the calling test goes on.
void Touch(const OtherClient& client)
{
    std::string output;
    for (size_t key = 0; key < 2; ++key) {
        // opensc-tool has its own reader numbering, so the number is looked up by reader name
        // instead of taken from the key index.
        const int reader = OpenSCReaderNumber(Env().skf.stack->key(key).reader);
        ASSERT_GE(reader, 0) << "key " << key << " among opensc-tool's readers";
        // argv is a copy, because the placeholder is overwritten with this key's number and the
        // table must keep it for the next key and the next call.
        for (std::vector<std::string> argv : client.perReader) {
            for (std::string& a : argv)
                if (a == "{reader}") a = std::to_string(reader);
            ASSERT_EQ(0, RunProgram(argv, &output)) << client.what << ": " << output;
        }
    }
    if (!client.once.empty()) {
        // The module finds no card it knows: it says so and still exits 0.
        ASSERT_EQ(0, RunProgram(client.once, &output)) << client.what << ": " << output;
    }
}

// Reads the record through the stack's control connection and not through a provider, so the check
// does not depend on the code under test. The text is not parsed, just compared as a whole before
// and after.
std::string UserPinRecord(size_t key)
{
    std::string value;
    Env().skf.stack->control(key)->request("pin 3F00/4D01 2", &value);
    return value;
}

class OtherClientStack : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Either pointer can be null when the environment stopped half way, so each is tested
        // before it is asked for its reason.
        if (!Env().ready)
            QX_STACK_MISSING("no test stack or providers: " << (Env().p11 ? Env().p11->error() : "")
                                                            << (Env().skf.skf ? Env().skf.skf->missing() : ""));
        // The reset comes before the records are read, so the baseline belongs to the fresh key
        // and not to what an earlier test left.
        for (size_t key = 0; key < 2; ++key) Env().skf.ResetKey(key);
        m_pinRecords = {UserPinRecord(0), UserPinRecord(1)};
        // The prompt service is shared and its error list may already hold entries; with 3 there
        // now and 5 at the end, TearDown reports entries 3 and 4.
        m_errorBase = Env().skf.prompt.Errors().size();
    }
    // GoogleTest calls this even when SetUp gave up, hence the ready check. The PIN records are
    // compared before the factory reset, while they still show what the test did.
    void TearDown() override
    {
        if (!Env().ready) return;
        for (size_t key = 0; key < 2; ++key) {
            EXPECT_EQ(m_pinRecords[key], UserPinRecord(key)) << "key " << key << ": no PIN try spent";
            Env().skf.stack->control(key)->factoryReset();
        }
        const auto errors = Env().skf.prompt.Errors();
        for (size_t i = m_errorBase; i < errors.size(); ++i) ADD_FAILURE() << "prompt service: " << errors[i];
    }

    CK_FUNCTION_LIST* p11() { return Env().p11->list(); }
    skf_test::SkfProvider& skf() { return *Env().skf.skf; }

    std::vector<std::string> m_pinRecords;
    size_t m_errorBase = 0;
};

// The provider's slots with a key, once both keys have their slots.
std::vector<CK_SLOT_ID> SlotsWithKeys(CK_FUNCTION_LIST* p11)
{
    // Asks for the count, then for the IDs. The second call sets count again, so the list shrinks
    // if a slot vanished in between, and an error makes WaitFor try again. After a timeout the
    // last list is returned, so the caller has to check its size.
    std::vector<CK_SLOT_ID> slots;
    WaitFor(
        [&] {
            CK_ULONG count = 0;
            if (p11->C_GetSlotList(CK_TRUE, nullptr, &count) != CKR_OK) return false;
            slots.resize(count);
            if (count && p11->C_GetSlotList(CK_TRUE, slots.data(), &count) != CKR_OK) return false;
            slots.resize(count);
            return count == 2;
        },
        20000);
    return slots;
}

TEST_F(OtherClientStack, PKCS11LogsInAndSignsAfterAnotherClient)
{
    ASSERT_EQ(CKR_OK, p11()->C_Initialize(nullptr));
    const std::vector<CK_SLOT_ID> slots = SlotsWithKeys(p11());
    ASSERT_EQ(2u, slots.size());
    // The sessions stay open for the whole test, across all the other clients. privateKey is
    // replaced after every login, while publicKey stays as generated.
    struct Open {
        CK_SESSION_HANDLE session = CK_INVALID_HANDLE;
        CK_OBJECT_HANDLE publicKey = CK_INVALID_HANDLE, privateKey = CK_INVALID_HANDLE;
    };
    std::vector<Open> open(slots.size());
    CK_UTF8CHAR_PTR pin = reinterpret_cast<CK_UTF8CHAR_PTR>(const_cast<char*>(kUserPIN));
    const CK_ULONG pinLen = strlen(kUserPIN);
    // A key pair on each key, made before any other client came.
    for (size_t i = 0; i < slots.size(); ++i) {
        // PKCS#11 requires the serial flag, and the read/write flag is needed to create the token
        // objects below.
        ASSERT_EQ(CKR_OK, p11()->C_OpenSession(slots[i], CKF_SERIAL_SESSION | CKF_RW_SESSION, nullptr, nullptr,
                                               &open[i].session));
        ASSERT_EQ(CKR_OK, p11()->C_Login(open[i].session, CKU_USER, pin, pinLen));
        CK_ULONG bits = 1024;
        // The public exponent in big-endian bytes: 01 00 01 is 65537.
        CK_BYTE exponent[] = {1, 0, 1};
        CK_BBOOL yes = CK_TRUE;
        CK_ATTRIBUTE pub[] = {{CKA_TOKEN, &yes, sizeof yes},
                              {CKA_VERIFY, &yes, sizeof yes},
                              {CKA_MODULUS_BITS, &bits, sizeof bits},
                              {CKA_PUBLIC_EXPONENT, exponent, sizeof exponent},
                              {CKA_ID, kKeyID, sizeof kKeyID}};
        CK_ATTRIBUTE priv[] = {{CKA_TOKEN, &yes, sizeof yes},
                               {CKA_PRIVATE, &yes, sizeof yes},
                               {CKA_SIGN, &yes, sizeof yes},
                               {CKA_ID, kKeyID, sizeof kKeyID}};
        CK_MECHANISM generate = {CKM_RSA_PKCS_KEY_PAIR_GEN, nullptr, 0};
        ASSERT_EQ(CKR_OK, p11()->C_GenerateKeyPair(open[i].session, &generate, pub, 5, priv, 4, &open[i].publicKey,
                                                   &open[i].privateKey));
        // Logging out makes the login after the other client a real one; a user still logged in
        // would get CKR_USER_ALREADY_LOGGED_IN. It also ends the private key's handle, which is
        // why the loop searches for it again.
        ASSERT_EQ(CKR_OK, p11()->C_Logout(open[i].session));
    }

    for (const OtherClient& client : kOtherClients) {
        SCOPED_TRACE(client.what);
        Touch(client);
        for (size_t i = 0; i < slots.size(); ++i) {
            SCOPED_TRACE("slot " + std::to_string(slots[i]));
            ASSERT_EQ(CKR_OK, p11()->C_Login(open[i].session, CKU_USER, pin, pinLen));
            // The private key's handle of this login.
            CK_OBJECT_CLASS privateClass = CKO_PRIVATE_KEY;
            // The class is needed beside the ID, because the public key has the same ID and would
            // match as well.
            CK_ATTRIBUTE find[] = {{CKA_CLASS, &privateClass, sizeof privateClass}, {CKA_ID, kKeyID, sizeof kKeyID}};
            CK_ULONG found = 0;
            ASSERT_EQ(CKR_OK, p11()->C_FindObjectsInit(open[i].session, find, 2));
            ASSERT_EQ(CKR_OK, p11()->C_FindObjects(open[i].session, &open[i].privateKey, 1, &found));
            ASSERT_EQ(CKR_OK, p11()->C_FindObjectsFinal(open[i].session));
            // C_FindObjects returns CKR_OK even when nothing matches, so only the count shows that
            // the handle was filled.
            ASSERT_EQ(1u, found);
            Touch(client);  // between the login and the signature too
            const Bytes message = keycore_test::Random(100);
            CK_MECHANISM sign = {CKM_SHA256_RSA_PKCS, nullptr, 0};
            ASSERT_EQ(CKR_OK, p11()->C_SignInit(open[i].session, &sign, open[i].privateKey));
            Bytes signature(256);
            // Goes in as the buffer's room and comes back as the real length: a 1024-bit key signs
            // in 128 bytes, so the 256 are cut down before the check.
            CK_ULONG signatureLen = signature.size();
            ASSERT_EQ(CKR_OK, p11()->C_Sign(open[i].session, const_cast<CK_BYTE_PTR>(message.data()), message.size(),
                                            signature.data(), &signatureLen));
            signature.resize(signatureLen);
            Bytes modulus(256), exponent(8);
            CK_ATTRIBUTE read[] = {{CKA_MODULUS, modulus.data(), modulus.size()},
                                   {CKA_PUBLIC_EXPONENT, exponent.data(), exponent.size()}};
            ASSERT_EQ(CKR_OK, p11()->C_GetAttributeValue(open[i].session, open[i].publicKey, read, 2));
            // ulValueLen now holds the true lengths, 128 bytes for the modulus and 3 for the
            // exponent; the unused tail must not become part of the numbers.
            modulus.resize(read[0].ulValueLen);
            exponent.resize(read[1].ulValueLen);
            keycore_test::PKey key = keycore_test::RsaPublicKey(modulus, exponent);
            ASSERT_NE(nullptr, key);
            EXPECT_TRUE(keycore_test::VerifiesMessage(key.get(), message, signature));
            EXPECT_EQ(CKR_OK, p11()->C_Logout(open[i].session));
        }
    }
    EXPECT_EQ(CKR_OK, p11()->C_Finalize(nullptr));
}

TEST_F(OtherClientStack, SKFLogsInAndSignsAfterAnotherClient)
{
    struct Open {
        std::string name;
        DEVHANDLE dev = nullptr;
        HAPPLICATION app = nullptr;
        HCONTAINER container = nullptr;
        ECCPUBLICKEYBLOB publicKey{};
    };
    std::vector<Open> open(2);
    // The PIN argument carries no real PIN: the right one is scripted into the prompt service, so
    // a login succeeds only if the provider takes it from there.
    char ignored[] = "ignored";
    // Each login needs its own script, queued before VerifyPIN asks for the PIN. The script check
    // is an EXPECT because ASSERT cannot return from a lambda that yields a value.
    auto verifyPIN = [&](Open& k) {
        std::string error;
        EXPECT_TRUE(Env().skf.prompt.AddScript(std::string("pin ") + kUserPIN, &error)) << error;
        ULONG retry = 0;
        return skf().VerifyPIN(k.app, USER_TYPE, ignored, &retry);
    };
    // A signing key pair in a container of each key, made before any other client came.
    for (size_t key = 0; key < open.size(); ++key) {
        Open& k = open[key];
        k.name = Env().skf.DeviceName(key);
        ASSERT_EQ(SAR_OK, skf().ConnectDev(&k.name[0], &k.dev));
        char app[] = SKF_APPLICATION_NAME;
        ASSERT_EQ(SAR_OK, skf().OpenApplication(k.dev, app, &k.app));
        ASSERT_EQ(SAR_OK, verifyPIN(k));
        char container[] = "other-client";
        ASSERT_EQ(SAR_OK, skf().CreateContainer(k.app, container, &k.container));
        ASSERT_EQ(SAR_OK, skf().GenECCKeyPair(k.container, SGD_SM2_1, &k.publicKey));
        // Drops the PIN login, so every round below has to verify the PIN again after the other
        // client has been there.
        ASSERT_EQ(SAR_OK, skf().ClearSecureState(k.app));
    }

    for (const OtherClient& client : kOtherClients) {
        SCOPED_TRACE(client.what);
        Touch(client);
        for (size_t key = 0; key < open.size(); ++key) {
            SCOPED_TRACE("key " + std::to_string(key));
            Open& k = open[key];
            ASSERT_EQ(SAR_OK, verifyPIN(k));
            Touch(client);  // between the login and the signature too
            const Bytes message = keycore_test::Random(100);
            // The digest with the signer's Z value (default ID), through SKF.
            HANDLE hash = nullptr;
            unsigned char id[] = "1234567812345678";
            // Passing the public key and ID puts Z in front of the message inside the hash. The
            // length 16 leaves out the string's closing zero, which would change Z and make the
            // signature fail in OpenSSL.
            ASSERT_EQ(SAR_OK, skf().DigestInit(k.dev, SGD_SM3, &k.publicKey, id, 16, &hash));
            Bytes digest(32);
            ULONG digestLen = digest.size();
            ASSERT_EQ(SAR_OK, skf().Digest(hash, const_cast<BYTE*>(message.data()), static_cast<ULONG>(message.size()),
                                           digest.data(), &digestLen));
            ECCSIGNATUREBLOB signature{};
            ASSERT_EQ(SAR_OK, skf().ECCSignData(k.container, digest.data(), 32, &signature));
            // The blob's fields are 64 bytes wide and a 256-bit number sits right-aligned in them,
            // so bytes 32 to 63 hold the value. r and s together give 64 bytes.
            Bytes rs(signature.r + 32, signature.r + 64);
            rs.insert(rs.end(), signature.s + 32, signature.s + 64);
            // OpenSSL reads the public key in the key's 68-byte key-file form.
            Bytes keyFile = {'X', 32};
            keyFile.insert(keyFile.end(), k.publicKey.XCoordinate + 32, k.publicKey.XCoordinate + 64);
            keyFile.push_back('Y');
            keyFile.push_back(32);
            keyFile.insert(keyFile.end(), k.publicKey.YCoordinate + 32, k.publicKey.YCoordinate + 64);
            keycore_test::PKey publicKey = keycore_test::PublicKeyFromKeyFile(keyFile);
            ASSERT_NE(nullptr, publicKey);
            EXPECT_TRUE(keycore_test::VerifiesMessage(publicKey.get(), message, rs));
            EXPECT_EQ(SAR_OK, skf().ClearSecureState(k.app));
        }
    }
    // Closed in the reverse order of opening, since the container belongs to the application and
    // the application to the device.
    for (Open& k : open) {
        skf().CloseContainer(k.container);
        skf().CloseApplication(k.app);
        skf().DisConnectDev(k.dev);
    }
}

}  // namespace
