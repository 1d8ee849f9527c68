// KeyLifetimeStackTest.cpp - how long key pairs stay on the key: token pairs
// until the application destroys them (a second pair never removes the
// first, an import of its own public key never replaces its object),
// session pairs only as long as their objects (and a dead process's until
// the next generation, or until a full key needs its room), imported public
// keys as long as their objects, handles whose key another process took off
// the key, and object creation that fails part-way leaving nothing stored.
#include <stdio.h>
#include <sys/wait.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "KeyStackFixture.h"

namespace p11_test {
namespace {

constexpr uint16_t kSwNoDiagnosis = 0x6F00;
constexpr CK_ULONG kBits = 1024;

class KeyLifetimeStackTest : public KeyStackTest {
protected:
    // An RSA key pair with CKA_TOKEN as given (an exchange pair unless
    // signOnly); `privatePublicKey` makes the public key CKA_PRIVATE too.
    CK_RV GeneratePair(CK_SESSION_HANDLE session, bool token, const std::string& label, KeyPair* pair,
                       bool signOnly = false, bool privatePublicKey = false)
    {
        Template pub;
        pub.Ulong(CKA_CLASS, CKO_PUBLIC_KEY).Bool(CKA_TOKEN, token).Bool(CKA_PRIVATE, privatePublicKey)
            .Ulong(CKA_MODULUS_BITS, kBits).Bytes(CKA_PUBLIC_EXPONENT, std::string("\x01\x00\x01", 3))
            .Bytes(CKA_LABEL, label);
        Template priv;
        priv.Ulong(CKA_CLASS, CKO_PRIVATE_KEY).Bool(CKA_TOKEN, token).Bool(CKA_PRIVATE, true)
            .Bytes(CKA_LABEL, label).Bool(CKA_SIGN, true).Bool(CKA_DECRYPT, !signOnly);
        CK_MECHANISM mechanism = {CKM_RSA_PKCS_KEY_PAIR_GEN, nullptr, 0};
        return p11()->C_GenerateKeyPair(session, &mechanism, pub.data(), pub.size(), priv.data(), priv.size(),
                                        &pair->publicKey, &pair->privateKey);
    }

    // C_Sign with the private key; the signature verified by OpenSSL with
    // the public key object's values.
    CK_RV Sign(CK_SESSION_HANDLE session, CK_OBJECT_HANDLE privateKey, Bytes* signature)
    {
        CK_MECHANISM m = {CKM_SHA256_RSA_PKCS, nullptr, 0};
        Bytes message = BytesOf("signed by the key the handle stands for");
        signature->assign(256, 0);
        CK_ULONG len = signature->size();
        if (CK_RV rv = p11()->C_SignInit(session, &m, privateKey)) return rv;
        const CK_RV rv = p11()->C_Sign(session, Data(message), message.size(), signature->data(), &len);
        signature->resize(rv == CKR_OK ? len : 0);
        return rv;
    }
    bool SignsAndVerifies(CK_SESSION_HANDLE session, const KeyPair& pair)
    {
        Bytes signature;
        if (Sign(session, pair.privateKey, &signature) != CKR_OK) return false;
        Pkey pub = PublicKeyOf(session, pair.publicKey);
        return VerifyPkcs1(pub.get(), "SHA256", BytesOf("signed by the key the handle stands for"), signature);
    }

    // Runs p11_key_actor (another process of the provider) on slot 1; its
    // output, and its wait status in *status when asked.
    std::string Actor(const std::string& action, const std::string& label, int* status = nullptr)
    {
        const std::string command = std::string(P11_KEY_ACTOR) + " " + QX_LIB_DIR + " 1 " + kUserPIN + " " + action +
                                    " '" + label + "' 2>&1";
        std::string output;
        FILE* out = popen(command.c_str(), "r");
        if (!out) return output;
        char line[1024];
        while (fgets(line, sizeof line, out)) output += line;
        const int ended = pclose(out);
        if (status) *status = ended;
        return output;
    }

    // The lines of another process's listing that carry this label.
    std::vector<std::string> ListedWithLabel(const std::string& label)
    {
        std::vector<std::string> found;
        for (const std::string& line : SecondProcess())
            if (line.find("label=" + label + " ") != std::string::npos) found.push_back(line);
        return found;
    }
};

// A second token key pair leaves the first where it was: both come back in
// another process and each signs with its own key.
TEST_F(KeyLifetimeStackTest, ASecondTokenPairLeavesTheFirst)
{
    CK_SESSION_HANDLE session = UserSession();
    KeyPair first, second;
    ASSERT_EQ(CKR_OK, GeneratePair(session, true, "first", &first));
    ASSERT_EQ(CKR_OK, GeneratePair(session, true, "second", &second));
    EXPECT_EQ(2, UsedContainers());
    EXPECT_TRUE(SignsAndVerifies(session, first)) << "the first pair's handle still signs with its own key";

    const std::vector<std::string> expected = {
        "class=2 label=first id= modulus=128", "class=2 label=second id= modulus=128",
        "class=3 label=first id= modulus=128", "class=3 label=second id= modulus=128"};
    EXPECT_EQ(expected, SecondProcess());
    Reload();
    session = UserSession();
    for (const char* label : {"first", "second"}) {
        const KeyPair pair{FindOne(session, CKO_PUBLIC_KEY, label), FindOne(session, CKO_PRIVATE_KEY, label)};
        EXPECT_TRUE(SignsAndVerifies(session, pair)) << label;
    }
}

// Another process destroys a key pair, or destroys it and makes a new one
// (which takes the same container and key file): every handle of this
// process to the old key, a session copy and an operation already started
// included, is refused and never signs with the other key.
TEST_F(KeyLifetimeStackTest, HandlesOfAKeyAnotherProcessTookAreRefused)
{
    for (const char* action : {"destroy", "replace"}) {
        SCOPED_TRACE(action);
        const CK_SESSION_HANDLE session = UserSession();
        KeyPair pair;
        ASSERT_EQ(CKR_OK, GeneratePair(session, true, "victim", &pair));
        Template sessionCopy;
        sessionCopy.Bool(CKA_TOKEN, false);
        CK_OBJECT_HANDLE copy = CK_INVALID_HANDLE;
        ASSERT_EQ(CKR_OK, p11()->C_CopyObject(session, pair.privateKey, sessionCopy.data(), sessionCopy.size(), &copy));
        ASSERT_TRUE(SignsAndVerifies(session, pair));
        const CK_SESSION_HANDLE started = Open(1);
        CK_MECHANISM m = {CKM_SHA256_RSA_PKCS, nullptr, 0};
        ASSERT_EQ(CKR_OK, p11()->C_SignInit(started, &m, pair.privateKey));

        ASSERT_NE(std::string::npos, Actor(action, "victim").find("done"));

        for (CK_OBJECT_HANDLE handle : {pair.privateKey, copy}) {
            Bytes signature;
            const CK_RV rv = Sign(session, handle, &signature);
            EXPECT_TRUE(rv == CKR_KEY_HANDLE_INVALID || rv == CKR_OBJECT_HANDLE_INVALID) << std::hex << rv;
            EXPECT_EQ(CKR_OBJECT_HANDLE_INVALID, Sign(session, handle, &signature)) << "the handle is gone now";
        }
        Bytes message = BytesOf("started before"), signature(256);
        CK_ULONG len = signature.size();
        EXPECT_NE(CKR_OK, p11()->C_Sign(started, Data(message), message.size(), signature.data(), &len))
            << "an operation started before signs with no other key";
        ASSERT_EQ(CKR_OK, p11()->C_CloseAllSessions(1));
        Reload();
    }
}

// Session key pairs: made in a container of their own, which leaves the key
// with their objects, however those go; another process never sees them; the
// same label twice is no clash; a long run of them never fills the key.
TEST_F(KeyLifetimeStackTest, SessionPairsLeaveTheKeyWithTheirObjects)
{
    CK_SESSION_HANDLE session = UserSession();
    for (int round = 0; round < 12; ++round) {
        KeyPair pair;
        ASSERT_EQ(CKR_OK, GeneratePair(session, false, "scratch", &pair)) << "round " << round;
        ASSERT_TRUE(SignsAndVerifies(session, pair)) << "round " << round;
        ASSERT_EQ(CKR_OK, p11()->C_DestroyObject(session, pair.privateKey));
        EXPECT_EQ(1, UsedContainers()) << "the public key still stands for it, round " << round;
        ASSERT_EQ(CKR_OK, p11()->C_DestroyObject(session, pair.publicKey));
        EXPECT_EQ(0, UsedContainers()) << "round " << round;
    }

    KeyPair one, two;
    ASSERT_EQ(CKR_OK, GeneratePair(session, false, "twice", &one));
    ASSERT_EQ(CKR_OK, GeneratePair(session, false, "twice", &two)) << "the same label twice";
    EXPECT_EQ(2, UsedContainers());
    EXPECT_TRUE(SecondProcess().empty()) << "another process sees no session objects";
    EXPECT_TRUE(SignsAndVerifies(session, one));
    EXPECT_TRUE(SignsAndVerifies(session, two));

    // Every way the session objects end.
    struct End {
        const char* what;
        bool privatePublicKey;
        CK_RV (*run)(CK_FUNCTION_LIST*, CK_SESSION_HANDLE);
    } const ends[] = {
        {"C_CloseSession", false, [](CK_FUNCTION_LIST* f, CK_SESSION_HANDLE s) { return f->C_CloseSession(s); }},
        {"C_CloseAllSessions", false, [](CK_FUNCTION_LIST* f, CK_SESSION_HANDLE) { return f->C_CloseAllSessions(1); }},
        {"C_Logout", true, [](CK_FUNCTION_LIST* f, CK_SESSION_HANDLE s) { return f->C_Logout(s); }},
        {"C_Finalize", false, [](CK_FUNCTION_LIST* f, CK_SESSION_HANDLE) { return f->C_Finalize(nullptr); }},
    };
    for (const End& end : ends) {
        SCOPED_TRACE(end.what);
        KeyPair pair;
        const CK_SESSION_HANDLE other = Open(1);
        ASSERT_EQ(CKR_OK, GeneratePair(other, false, "ending", &pair, false, end.privatePublicKey));
        Template sessionCopy;
        CK_OBJECT_HANDLE copy = CK_INVALID_HANDLE;
        ASSERT_EQ(CKR_OK, p11()->C_CopyObject(other, pair.privateKey, sessionCopy.data(), sessionCopy.size(), &copy));
        ASSERT_EQ(CKR_OK, p11()->C_DestroyObject(other, pair.privateKey));
        ASSERT_EQ(CKR_OK, p11()->C_DestroyObject(other, pair.publicKey));
        EXPECT_GE(UsedContainers(), 1) << "the copy still stands for the key";
        ASSERT_EQ(CKR_OK, end.run(p11(), other));
        if (std::string(end.what) == "C_Finalize") {
            m_initialized = false;
            ASSERT_EQ(CKR_OK, p11()->C_Initialize(nullptr));
            m_initialized = true;
            ASSERT_TRUE(WaitForKeys(2));
        }
        if (std::string(end.what) == "C_CloseSession") {
            // The first pairs of this test are still open in `session`.
            EXPECT_EQ(2, UsedContainers());
            ASSERT_EQ(CKR_OK, p11()->C_CloseSession(session));
        }
        EXPECT_EQ(0, UsedContainers());
        session = UserSession();
    }
}

// A process that dies with session pairs cannot take them off the key; the
// clean-up after the next generation, in any process, removes them whatever
// their use. Another process never shows them as objects, and a running
// process's session pairs stay.
TEST_F(KeyLifetimeStackTest, ADeadProcesssSessionPairsGoAtTheNextGeneration)
{
    for (int i = 0; i < 3; ++i) {
        ASSERT_NE(std::string::npos, Actor("die-with-pair", "orphan").find("ready")) << "process " << i;
        EXPECT_EQ(1, UsedContainers()) << "the last one is left behind, the one before went, process " << i;
    }
    EXPECT_TRUE(SecondProcess().empty()) << "never shown as objects";

    const CK_SESSION_HANDLE session = UserSession();
    KeyPair live;
    ASSERT_EQ(CKR_OK, GeneratePair(session, false, "live", &live, true)) << "a signature pair: the other use";
    EXPECT_EQ(1, UsedContainers()) << "the dead process's exchange pair went";
    KeyPair kept;
    ASSERT_EQ(CKR_OK, GeneratePair(session, true, "kept", &kept, true));
    EXPECT_EQ(2, UsedContainers()) << "this process's session pair stays";
    EXPECT_TRUE(SignsAndVerifies(session, live));
    EXPECT_TRUE(SignsAndVerifies(session, kept));
}

// Three token pairs and a dead process's session pair fill the key's four
// containers: the dead process's container is nobody's, so it gives its room
// to the next pair, and a fresh process finds the four token pairs.
TEST_F(KeyLifetimeStackTest, AFullKeyGivesADeadProcesssRoomToTheNextPair)
{
    const CK_SESSION_HANDLE session = UserSession();
    KeyPair pairs[4];
    for (int i = 0; i < 3; ++i)
        ASSERT_EQ(CKR_OK, GeneratePair(session, true, "full" + std::to_string(i), &pairs[i])) << i;
    ASSERT_NE(std::string::npos, Actor("die-with-pair", "orphan").find("ready"));
    ASSERT_EQ(4, UsedContainers()) << "the key is full";
    ASSERT_EQ(CKR_OK, GeneratePair(session, true, "full3", &pairs[3]));
    EXPECT_EQ(4, UsedContainers());
    for (const KeyPair& pair : pairs) EXPECT_TRUE(SignsAndVerifies(session, pair));
    std::vector<std::string> expected;
    for (int cls : {2, 3})
        for (int i = 0; i < 4; ++i)
            expected.push_back("class=" + std::to_string(cls) + " label=full" + std::to_string(i) + " id= modulus=128");
    EXPECT_EQ(expected, SecondProcess());
}

// A token public key imported alone has a container of its own, and
// destroying it leaves nothing of it on the key: more import and destroy
// cycles than the key has containers, then a key pair is still made, and a
// fresh process finds that pair alone.
TEST_F(KeyLifetimeStackTest, ADestroyedPublicKeyTakesItsContainerAlong)
{
    const Pkey soft = MakeRsaKey(1024);
    const std::vector<Bytes> values = RsaValues(soft.get());
    CK_SESSION_HANDLE session = UserSession();
    for (int i = 0; i < 6; ++i) {
        Template t;
        t.Ulong(CKA_CLASS, CKO_PUBLIC_KEY).Ulong(CKA_KEY_TYPE, CKK_RSA).Bool(CKA_TOKEN, true)
            .Bytes(CKA_LABEL, "passing").Bytes(CKA_MODULUS, values[0]).Bytes(CKA_PUBLIC_EXPONENT, values[1]);
        CK_OBJECT_HANDLE handle = CK_INVALID_HANDLE;
        ASSERT_EQ(CKR_OK, p11()->C_CreateObject(session, t.data(), t.size(), &handle)) << "import " << i;
        EXPECT_EQ(1, UsedContainers()) << "import " << i;
        ASSERT_EQ(CKR_OK, p11()->C_DestroyObject(session, handle)) << "import " << i;
        EXPECT_EQ(0, UsedContainers()) << "import " << i;
    }
    Reload();
    session = UserSession();
    KeyPair pair;
    ASSERT_EQ(CKR_OK, GeneratePair(session, true, "made", &pair));
    const std::vector<std::string> expected = {"class=2 label=made id= modulus=128",
                                               "class=3 label=made id= modulus=128"};
    EXPECT_EQ(expected, SecondProcess());
}

// A pair's own public key imported beside the pair, under a label and ID of
// its own and under the pair's: each import is an object of its own, the
// generated public key keeps its record (CKA_LOCAL, its bit count), and a
// fresh library finds all of them. A created public key counts its
// modulus's bits.
TEST_F(KeyLifetimeStackTest, ImportingAPairsOwnPublicKeyLeavesThePairAlone)
{
    CK_SESSION_HANDLE session = UserSession();
    KeyPair kp01, kp02;
    ASSERT_EQ(CKR_OK, GeneratePair(session, true, "kp01", &kp01));
    ASSERT_EQ(CKR_OK, GeneratePair(session, true, "kp02", &kp02));
    const Bytes modulus = Attr(session, kp02.publicKey, CKA_MODULUS);
    const Bytes exponent = Attr(session, kp02.publicKey, CKA_PUBLIC_EXPONENT);
    for (const char* label : {"own02", "kp02"}) {
        Template t;
        t.Ulong(CKA_CLASS, CKO_PUBLIC_KEY).Ulong(CKA_KEY_TYPE, CKK_RSA).Bool(CKA_TOKEN, true)
            .Bytes(CKA_LABEL, label).Bytes(CKA_MODULUS, modulus).Bytes(CKA_PUBLIC_EXPONENT, exponent);
        if (std::string(label) == "own02") t.Bytes(CKA_ID, std::string("\x22"));
        CK_OBJECT_HANDLE handle = CK_INVALID_HANDLE;
        ASSERT_EQ(CKR_OK, p11()->C_CreateObject(session, t.data(), t.size(), &handle)) << label;
        EXPECT_EQ(1024u, Ulong(session, handle, CKA_MODULUS_BITS)) << label;
    }
    EXPECT_EQ(4, UsedContainers()) << "each import in a container of its own";

    Reload();
    session = UserSession();
    Template generated, imported;
    generated.Ulong(CKA_CLASS, CKO_PUBLIC_KEY).Bytes(CKA_MODULUS, modulus).Bool(CKA_LOCAL, true);
    imported.Ulong(CKA_CLASS, CKO_PUBLIC_KEY).Bytes(CKA_MODULUS, modulus).Bool(CKA_LOCAL, false);
    const std::vector<CK_OBJECT_HANDLE> local = Find(session, generated), made = Find(session, imported);
    ASSERT_EQ(1u, local.size()) << "the generated public key";
    EXPECT_EQ(BytesOf("kp02"), Attr(session, local[0], CKA_LABEL));
    EXPECT_EQ(1024u, Ulong(session, local[0], CKA_MODULUS_BITS));
    EXPECT_EQ(2u, made.size()) << "the imports";
    for (CK_OBJECT_HANDLE handle : made) EXPECT_EQ(1024u, Ulong(session, handle, CKA_MODULUS_BITS));
    EXPECT_TRUE(SignsAndVerifies(session, {local[0], FindOne(session, CKO_PRIVATE_KEY, "kp02")}));
    const std::vector<std::string> expected = {
        "class=2 label=kp01 id= modulus=128", "class=2 label=kp02 id= modulus=128",
        "class=2 label=kp02 id= modulus=128", "class=2 label=own02 id=22 modulus=128",
        "class=3 label=kp01 id= modulus=128", "class=3 label=kp02 id= modulus=128"};
    EXPECT_EQ(expected, SecondProcess());
}

// A process that returns from main holding a session pair, without
// C_Finalize (also after destroying only the private key, or after
// C_Logout), ends normally: nothing at its exit talks to the key, and the
// container it leaves goes with the next clean-up, in any process.
TEST_F(KeyLifetimeStackTest, AnExitWithoutFinalizeLeavesTheSessionPairToTheNextCleanUp)
{
    for (const char* action : {"exit-with-pair", "exit-with-public-half", "exit-logged-out"}) {
        SCOPED_TRACE(action);
        int status = -1;
        const std::string output = Actor(action, "leftover", &status);
        ASSERT_TRUE(WIFEXITED(status)) << "no signal at the exit: " << output;
        EXPECT_EQ(0, WEXITSTATUS(status)) << output;
        EXPECT_NE(std::string::npos, output.find("done")) << output;
        EXPECT_EQ(1, UsedContainers()) << "left on the key (the one before went at this generation)";
    }
    const CK_SESSION_HANDLE session = UserSession();
    KeyPair pair;
    ASSERT_EQ(CKR_OK, GeneratePair(session, false, "after", &pair, true));
    EXPECT_EQ(1, UsedContainers()) << "the ended process's pair went; this one's stays";
    EXPECT_TRUE(SignsAndVerifies(session, pair));
}

// A key that stops answering at any point of C_CreateObject: when the create
// is reported failed, nothing of the object is on the key (a fresh process
// finds none), so that the retry that succeeds makes exactly one.
TEST_F(KeyLifetimeStackTest, ACreateReportedFailedStoredNothing)
{
    auto ctl = Env().stack->control(0);
    Template t;
    t.Ulong(CKA_CLASS, CKO_DATA).Bool(CKA_TOKEN, true).Bytes(CKA_LABEL, "once").Bytes(CKA_VALUE, "stored once");
    bool stored = false;
    for (unsigned after = 0; after < 200 && !stored; ++after) {
        SCOPED_TRACE("the key stops after " + std::to_string(after) + " commands");
        const CK_SESSION_HANDLE session = UserSession();
        ctl->failAfter(after, kSwNoDiagnosis);
        CK_OBJECT_HANDLE handle = CK_INVALID_HANDLE;
        const CK_RV rv = p11()->C_CreateObject(session, t.data(), t.size(), &handle);
        ctl->clearFaults();
        stored = rv == CKR_OK;
        if (!stored) {
            EXPECT_EQ(CK_INVALID_HANDLE, handle);
            ASSERT_TRUE(ListedWithLabel("once").empty()) << "reported failed (0x" << std::hex << rv << ") but stored";
        }
        p11()->C_CloseAllSessions(1);  // the key's failures may have ended the sessions already
    }
    ASSERT_TRUE(stored);
    EXPECT_EQ(1u, ListedWithLabel("once").size());
}

// Two token pairs and several session pairs in one process: another process
// finds the two token pairs and nothing else, and after this process ends
// the key holds the token pairs' containers only.
TEST_F(KeyLifetimeStackTest, AFreshProcessFindsTheTokenPairsOnly)
{
    CK_SESSION_HANDLE session = UserSession();
    KeyPair tokenPairs[2], sessionPairs[2];
    ASSERT_EQ(CKR_OK, GeneratePair(session, true, "kept one", &tokenPairs[0]));
    // The key has four containers: session pairs come and go around the token pairs.
    for (int i = 0; i < 3; ++i) {
        KeyPair passing;
        ASSERT_EQ(CKR_OK, GeneratePair(session, false, "passing", &passing, i % 2 == 0));
        EXPECT_TRUE(SignsAndVerifies(session, passing));
        ASSERT_EQ(CKR_OK, p11()->C_DestroyObject(session, passing.publicKey));
        ASSERT_EQ(CKR_OK, p11()->C_DestroyObject(session, passing.privateKey));
    }
    for (KeyPair& pair : sessionPairs) ASSERT_EQ(CKR_OK, GeneratePair(session, false, "staying", &pair));
    ASSERT_EQ(CKR_OK, GeneratePair(session, true, "kept two", &tokenPairs[1], true));
    EXPECT_EQ(4, UsedContainers());
    for (const KeyPair& pair : sessionPairs) EXPECT_TRUE(SignsAndVerifies(session, pair));
    const std::vector<std::string> expected = {
        "class=2 label=kept one id= modulus=128", "class=2 label=kept two id= modulus=128",
        "class=3 label=kept one id= modulus=128", "class=3 label=kept two id= modulus=128"};
    EXPECT_EQ(expected, SecondProcess());
    Reload();
    EXPECT_EQ(2, UsedContainers());
    EXPECT_EQ(expected, SecondProcess());
    session = UserSession();
    for (const char* label : {"kept one", "kept two"}) {
        const KeyPair pair{FindOne(session, CKO_PUBLIC_KEY, label), FindOne(session, CKO_PRIVATE_KEY, label)};
        EXPECT_TRUE(SignsAndVerifies(session, pair)) << label;
    }
}

}  // namespace
}  // namespace p11_test
