// AnswerStackTest.cpp - what an application is answered when the key or the
// way to it fails: the key's refusals as PKCS#11 results, key outages (a key
// pulled, pcscd restarted, the token server killed) never reported as a
// locked PIN and a session whose key has gone serving nothing more, PINs
// outside the token's lengths refused before the key, the forced change of
// a default user PIN at the first signature, and operation states that are
// never saved.
#include <signal.h>

#include <string>

#include "KeyStackFixture.h"
#include "StackSupport.h"

namespace p11_test {
namespace {

class AnswerStackTest : public KeyStackTest {
protected:
    // "limit=N tries=N changed=0|1" of the user PIN, read from the key itself.
    static std::string UserPinState(size_t key = 0)
    {
        return Env().stack->control(key)->pinState("3F00/4D01", 2);
    }
    static std::string Expected(unsigned tries, bool changed)
    {
        return "limit=" + std::to_string(kPinTries) + " tries=" + std::to_string(tries) +
               " changed=" + (changed ? "1" : "0");
    }
    CK_RV SignWith(CK_SESSION_HANDLE session, CK_OBJECT_HANDLE key, CK_MECHANISM_TYPE type, Bytes data)
    {
        CK_MECHANISM m = {type, nullptr, 0};
        if (CK_RV rv = p11()->C_SignInit(session, &m, key)) return rv;
        Bytes signature(512);
        CK_ULONG len = signature.size();
        return p11()->C_Sign(session, Data(data), data.size(), signature.data(), &len);
    }
    // Finalises the library (if it is initialised) and initialises it again
    // with both keys in their slots.
    void Restart()
    {
        if (m_initialized) p11()->C_Finalize(nullptr);
        m_initialized = p11()->C_Initialize(nullptr) == CKR_OK;
        ASSERT_TRUE(m_initialized);
        ASSERT_TRUE(WaitForKeys(2)) << "both keys back in their slots";
    }
};

bool IsVendorValue(CK_RV rv)
{
    return rv >= CKR_VENDOR_DEFINED;
}

TEST_F(AnswerStackTest, TheKeysRefusalsArePkcs11Results)
{
    CK_SESSION_HANDLE session = CK_INVALID_HANDLE;
    Pkey sm2Public;
    const KeyPair sm2 = Sm2OnKey("answers-sm2", false, &session, &sm2Public);
    const KeyPair rsa = GenerateOrFail(session, 1024, "answers", "A1");

    // A ciphertext changed on its way: the key refuses it as data.
    CK_MECHANISM sm2Encrypt = {CKM_SM2_ENCRYPT, nullptr, 0};
    Bytes plain = BytesOf("a message that someone changed"), cipher(512);
    CK_ULONG len = cipher.size();
    ASSERT_EQ(CKR_OK, p11()->C_EncryptInit(session, &sm2Encrypt, sm2.publicKey));
    ASSERT_EQ(CKR_OK, p11()->C_Encrypt(session, Data(plain), plain.size(), cipher.data(), &len));
    cipher.resize(len);
    cipher.back() ^= 0x01;
    ASSERT_EQ(CKR_OK, p11()->C_DecryptInit(session, &sm2Encrypt, sm2.privateKey));
    Bytes out(512);
    len = out.size();
    EXPECT_EQ(CKR_ENCRYPTED_DATA_INVALID, p11()->C_Decrypt(session, Data(cipher), cipher.size(), out.data(), &len));

    // A raw RSA block that is not below the modulus.
    EXPECT_EQ(CKR_DATA_INVALID, SignWith(session, rsa.privateKey, CKM_RSA_X_509, Bytes(128, 0xFF)));

    // Status words of the key that the token manager passes on.
    auto ctl = Env().stack->control(0);
    ctl->failNext(0x6A88, 0x20);  // the PIN-status command
    CK_BYTE tries = 0;
    CK_ATTRIBUTE remain = {CKA_USER_PIN_REMAIN_TRIES, &tries, 1};
    const CK_RV statusRead = p11()->C_GetAttributeValue(session, CK_INVALID_HANDLE, &remain, 1);
    EXPECT_EQ(CKR_DEVICE_ERROR, statusRead);

    Template data;
    data.Ulong(CKA_CLASS, CKO_DATA).Bool(CKA_TOKEN, true).Bytes(CKA_LABEL, "answers").Bytes(CKA_VALUE, "value");
    CK_OBJECT_HANDLE object = CK_INVALID_HANDLE;
    ASSERT_EQ(CKR_OK, p11()->C_CreateObject(session, data.data(), data.size(), &object));
    ctl->failNext(0x6A82, 0xE4);  // DELETE FILE: the file is not there
    const CK_RV destroyed = p11()->C_DestroyObject(session, object);
    EXPECT_FALSE(IsVendorValue(destroyed)) << std::hex << destroyed;
    EXPECT_NE(CKR_OK, destroyed);
    ctl->clearFaults();
}

// Three kinds of outage, each met by three kinds of call; the PIN is never
// reported locked, and the session that answered CKR_DEVICE_REMOVED serves
// no further call (a digest, which needs no key, included).
TEST_F(AnswerStackTest, KeyOutagesAreNotLockedPins)
{
    enum class Outage { Pull, PcscdRestart, ServerKilled };
    enum class Call { Login, Sign, Decrypt };
    {
        const CK_SESSION_HANDLE session = UserSession();
        GenerateOrFail(session, 1024, "outage", "O1");
    }
    for (Outage outage : {Outage::Pull, Outage::PcscdRestart, Outage::ServerKilled}) {
        for (Call call : {Call::Login, Call::Sign, Call::Decrypt}) {
            const std::string what = "outage " + std::to_string(static_cast<int>(outage)) + ", call " +
                                     std::to_string(static_cast<int>(call));
            Restart();
            const CK_SESSION_HANDLE session = Open(1);
            CK_MECHANISM rsa = {CKM_RSA_PKCS, nullptr, 0};
            if (call != Call::Login) {
                ASSERT_EQ(CKR_OK, Login(session, CKU_USER, kUserPIN)) << what;
                const CK_OBJECT_HANDLE key = FindOne(session, CKO_PRIVATE_KEY, "outage");
                if (call == Call::Sign)
                    ASSERT_EQ(CKR_OK, p11()->C_SignInit(session, &rsa, key)) << what;
                else
                    ASSERT_EQ(CKR_OK, p11()->C_DecryptInit(session, &rsa, key)) << what;
            }

            std::unique_ptr<PulledKey> pulled;
            switch (outage) {
            case Outage::Pull: pulled = std::make_unique<PulledKey>(0); break;
            case Outage::PcscdRestart:
                Env().server->InHostNetwork([] { Env().stack->restartPcscd(); });
                break;
            case Outage::ServerKilled: {
                const pid_t server = PrivateTokenServer::ServingPid();
                ASSERT_GT(server, 0) << what;
                kill(server, SIGKILL);
                ASSERT_TRUE(WaitFor([server] { return kill(server, 0) != 0; }, 10000)) << what;
                break;
            }
            }

            Bytes in(128, 0x5C), out(512);
            CK_ULONG len = out.size();
            CK_RV rv = CKR_OK;
            switch (call) {
            case Call::Login: rv = Login(session, CKU_USER, kUserPIN); break;
            case Call::Sign: rv = p11()->C_Sign(session, in.data(), 20, out.data(), &len); break;
            case Call::Decrypt: rv = p11()->C_Decrypt(session, in.data(), in.size(), out.data(), &len); break;
            }
            EXPECT_TRUE(rv == CKR_DEVICE_REMOVED || rv == CKR_DEVICE_ERROR) << what << ": 0x" << std::hex << rv;
            if (rv == CKR_DEVICE_REMOVED) {
                CK_MECHANISM sha = {CKM_SHA256, nullptr, 0};
                EXPECT_NE(CKR_OK, p11()->C_DigestInit(session, &sha)) << what << ": the session has ended";
                CK_SESSION_INFO info{};
                EXPECT_NE(CKR_OK, p11()->C_GetSessionInfo(session, &info)) << what;
            }
            pulled.reset();
            // Key 0 may have come back under a newer token ID than key 1 (a
            // pull always, a pcscd or token server restart when key 1's
            // reader is listed first): key 1 goes out and back too, so that
            // the next initialisation attaches key 0 to slot 1 again.
            PulledKey(1).PutBack();
            EXPECT_EQ(Expected(kPinTries, true), UserPinState()) << what << ": no try was spent";
        }
    }
}

TEST_F(AnswerStackTest, PinsOutsideTheTokensLengthsNeverReachTheKey)
{
    const CK_SESSION_HANDLE session = Open(1);
    CK_TOKEN_INFO token{};
    ASSERT_EQ(CKR_OK, p11()->C_GetTokenInfo(1, &token));
    ASSERT_GT(token.ulMinPinLen, 1u);
    const std::string tooShort(token.ulMinPinLen - 1, '7'), tooLong(token.ulMaxPinLen + 1, '7');
    for (const std::string& pin : {tooShort, tooLong}) {
        EXPECT_EQ(CKR_PIN_LEN_RANGE, Login(session, CKU_USER, pin.c_str())) << pin.size();
        EXPECT_EQ(CKR_PIN_LEN_RANGE,
                  p11()->C_SetPIN(session, Pin(pin.c_str()), pin.size(), Pin(kNewPIN), PinLen(kNewPIN)))
            << pin.size();
    }
    // An empty PIN given (not a null pointer, which asks the dialog) is a length out of range too.
    for (CK_USER_TYPE user : {CKU_USER, CKU_SO})
        EXPECT_EQ(CKR_PIN_LEN_RANGE, p11()->C_Login(session, user, Pin(""), 0)) << "user type " << user;
    // Seen from outside this process, on the key: no try was spent.
    EXPECT_EQ(Expected(kPinTries, true), UserPinState());
    ASSERT_EQ(CKR_OK, Login(session, CKU_USER, kUserPIN));
    EXPECT_EQ(CKR_PIN_LEN_RANGE,
              p11()->C_SetPIN(session, Pin(kUserPIN), PinLen(kUserPIN), Pin(tooLong.c_str()), tooLong.size()));
    EXPECT_EQ(CKR_PIN_LEN_RANGE,
              p11()->C_SetPIN(session, Pin(kUserPIN), PinLen(kUserPIN), Pin(tooShort.c_str()), tooShort.size()));
    EXPECT_EQ(Expected(kPinTries, true), UserPinState());
}

TEST_F(AnswerStackTest, AChangedUserPinIsNoLongerToBeChanged)
{
    const CK_SESSION_HANDLE session = Open(1);
    CK_TOKEN_INFO token{};
    ASSERT_EQ(CKR_OK, p11()->C_GetTokenInfo(1, &token));
    ASSERT_TRUE(token.flags & CKF_USER_PIN_TO_BE_CHANGED) << "the application as the host made it";
    ASSERT_EQ(CKR_OK, p11()->C_SetPIN(session, Pin(kUserPIN), PinLen(kUserPIN), Pin(kNewPIN), PinLen(kNewPIN)));
    ASSERT_EQ(CKR_OK, p11()->C_GetTokenInfo(1, &token));
    EXPECT_FALSE(token.flags & CKF_USER_PIN_TO_BE_CHANGED);
}

// A key that still holds its default user PIN has it changed at its first
// signature; with no prompt service to ask for the new PIN, the signature
// answers CKR_PIN_EXPIRED and the key keeps its PIN.
TEST_F(AnswerStackTest, TheDefaultPinIsChangedAtTheFirstSignature)
{
    // Key 0 made again, with its user PIN at the default, while the library is not initialised.
    ASSERT_EQ(CKR_OK, p11()->C_Finalize(nullptr));
    m_initialized = false;
    auto ctl = Env().stack->control(0);
    ctl->factoryReset();
    ctl->makeApplication("4D01", kUserPIN, kSOPIN, static_cast<int>(kPinTries), false);
    PulledKey(0).PutBack();  // taken out and back: the token server forgets what it knew of the key
    PulledKey(1).PutBack();  // and key 1 after it, so that key 0 is attached to slot 1 again
    Restart();
    const CK_SESSION_HANDLE session = UserSession();
    const KeyPair rsa = GenerateOrFail(session, 1024, "first signature", "F1");
    const Bytes data = BytesOf("the first signature of this key");
    ASSERT_EQ(Expected(kPinTries, false), UserPinState());

    Env().prompt.Stop();
    const CK_RV withoutPrompt = SignWith(session, rsa.privateKey, CKM_SHA256_RSA_PKCS, data);
    std::string error;
    ASSERT_TRUE(Env().prompt.Start(&error)) << error;
    EXPECT_EQ(CKR_PIN_EXPIRED, withoutPrompt);
    EXPECT_EQ(Expected(kPinTries, false), UserPinState()) << "the PIN as it was";

    // The person confirms the notice and sets a PIN of their own.
    Script(std::string("ok; pin - ") + kNewPIN);
    EXPECT_EQ(CKR_OK, SignWith(session, rsa.privateKey, CKM_SHA256_RSA_PKCS, data));
    EXPECT_EQ(Expected(kPinTries, true), UserPinState());
    CK_TOKEN_INFO token{};
    ASSERT_EQ(CKR_OK, p11()->C_GetTokenInfo(1, &token));
    EXPECT_FALSE(token.flags & CKF_USER_PIN_TO_BE_CHANGED);
    EXPECT_EQ(CKR_OK, SignWith(session, rsa.privateKey, CKM_SHA256_RSA_PKCS, data)) << "no further change";
}

TEST_F(AnswerStackTest, NoOperationStateIsSaved)
{
    const CK_SESSION_HANDLE session = Open(1);
    CK_MECHANISM sha = {CKM_SHA256, nullptr, 0};
    ASSERT_EQ(CKR_OK, p11()->C_DigestInit(session, &sha));
    Bytes part = BytesOf("part");
    ASSERT_EQ(CKR_OK, p11()->C_DigestUpdate(session, Data(part), part.size()));
    CK_ULONG len = 77;
    EXPECT_EQ(CKR_STATE_UNSAVEABLE, p11()->C_GetOperationState(session, nullptr, &len)) << "a length query";
    Bytes state(256);
    len = state.size();
    EXPECT_EQ(CKR_STATE_UNSAVEABLE, p11()->C_GetOperationState(session, state.data(), &len));
    EXPECT_EQ(CKR_SAVED_STATE_INVALID, p11()->C_SetOperationState(session, state.data(), 16, 0, 0));
    Bytes digest(32);
    len = digest.size();
    EXPECT_EQ(CKR_OK, p11()->C_DigestFinal(session, digest.data(), &len)) << "the operation went on";
}

}  // namespace
}  // namespace p11_test
