// ProcessLifeStackTest.cpp - the provider in a running application while the
// machine around it changes: the token server restarted under a signer or
// under an application that lists slots with a buffer only, a key pulled
// while slot calls go on, other PC/SC clients and users between a logged-in
// program's signatures, a key that another process holds during start-up
// and slot-list queries, a child forked after C_Initialize (also while a
// thread signs), and an idle blocking slot-event wait.
#include <dlfcn.h>
#include <signal.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "KeyStackFixture.h"
#include "StackSupport.h"
#include "vkey/testing/programs.h"

namespace p11_test {
namespace {

using vkey::testing::RunProgram;

// Only a hang runs into these; a working call returns long before.
constexpr auto kHangLimit = std::chrono::seconds(120);
constexpr int kHangLimitMs = 120000;

template <class T>
bool Returns(std::future<T>& call)
{
    return call.wait_for(kHangLimit) == std::future_status::ready;
}

size_t Count(const std::string& text, const std::string& what)
{
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

bool IsRunning(pid_t pid)
{
    return kill(pid, 0) == 0;
}

// Starts the token server as its service unit does, by the start script;
// false when the script did not run to its end.
bool StartTokenServer()
{
    return RunProgram({std::string(QX_BIN_DIR) + "/qxtokenserver.sh"}, nullptr) >= 0;
}

// Kills the serving token server and starts a new one as its service unit
// does; false when no new one serves.
bool RestartTokenServer()
{
    const pid_t old = PrivateTokenServer::ServingPid();
    if (old <= 0 || kill(old, SIGKILL) != 0) return false;
    if (!WaitFor([&] { return !IsRunning(old); }, kHangLimitMs)) return false;
    if (PrivateTokenServer::ServingPid() == 0 && !StartTokenServer()) return false;
    return WaitFor([&] {
        const pid_t serving = PrivateTokenServer::ServingPid();
        return serving > 0 && serving != old;
    }, kHangLimitMs);
}

class ProcessLifeStackTest : public KeyStackTest {
protected:
    // Signs `message` with the private key; the signature in `signature`.
    CK_RV Sign(CK_SESSION_HANDLE session, CK_OBJECT_HANDLE key, Bytes message, Bytes* signature)
    {
        CK_MECHANISM mechanism{CKM_SHA256_RSA_PKCS, nullptr, 0};
        if (CK_RV rv = p11()->C_SignInit(session, &mechanism, key)) return rv;
        CK_ULONG length = 512;
        signature->assign(length, 0);
        const CK_RV rv = p11()->C_Sign(session, Data(message), message.size(), signature->data(), &length);
        signature->resize(rv == CKR_OK ? length : 0);
        return rv;
    }

    // The slot whose key has this serial number (0: none).
    CK_SLOT_ID SlotOfSerial(const std::string& serial)
    {
        for (CK_SLOT_ID slot : PresentSlots()) {
            CK_TOKEN_INFO info{};
            if (p11()->C_GetTokenInfo(slot, &info) == CKR_OK &&
                std::string(reinterpret_cast<char*>(info.serialNumber), sizeof info.serialNumber) == serial)
                return slot;
        }
        return 0;
    }

    std::string SerialOf(CK_SLOT_ID slot)
    {
        CK_TOKEN_INFO info{};
        EXPECT_EQ(CKR_OK, p11()->C_GetTokenInfo(slot, &info));
        return std::string(reinterpret_cast<char*>(info.serialNumber), sizeof info.serialNumber);
    }
};

// The token server is killed while an application signs, and started again
// as its service unit does. The application's sessions on the old server's
// keys end (an error, then closed handles); a slot-list size query finds the
// keys through the new server, and the same process opens a new session and
// signs, without C_Finalize and C_Initialize.
TEST_F(ProcessLifeStackTest, ARunningSignerRecoversFromATokenServerRestart)
{
    const CK_SESSION_HANDLE session = UserSession(1);
    const KeyPair pair = GenerateOrFail(session, 1024, "restart", "r1", true);
    Pkey publicKey = PublicKeyOf(session, pair.publicKey);
    const std::string serial = SerialOf(1);
    const Bytes message = {'s', 'i', 'g', 'n', ' ', 'm', 'e'};

    std::atomic<int> signatures{0};
    auto signer = std::async(std::launch::async, [&] {
        for (;;) {
            Bytes signature;
            if (const CK_RV rv = Sign(session, pair.privateKey, message, &signature)) return rv;
            ++signatures;
        }
    });
    ASSERT_TRUE(WaitFor([&] { return signatures.load() >= 3; }, kHangLimitMs));
    const pid_t old = PrivateTokenServer::ServingPid();
    ASSERT_GT(old, 0);
    ASSERT_EQ(0, kill(old, SIGKILL));
    ASSERT_TRUE(Returns(signer)) << "a signer whose server died gets an answer";
    // The interrupted call answers an outage: the key is gone from the
    // server that died, or no server can be asked.
    const CK_RV interrupted = signer.get();
    EXPECT_TRUE(interrupted == CKR_DEVICE_REMOVED || interrupted == CKR_DEVICE_ERROR) << std::hex << interrupted;

    ASSERT_TRUE(WaitFor([&] { return !IsRunning(old); }, kHangLimitMs));
    // The service unit starts a new server; the library may have started one
    // through its start script already, when the failed call looked for the
    // keys.
    if (PrivateTokenServer::ServingPid() == 0) {
        ASSERT_TRUE(StartTokenServer());
    }
    ASSERT_TRUE(WaitFor([&] {
        const pid_t serving = PrivateTokenServer::ServingPid();
        return serving > 0 && serving != old;
    }, kHangLimitMs));

    CK_ULONG count = 0;
    ASSERT_EQ(CKR_OK, p11()->C_GetSlotList(CK_TRUE, nullptr, &count));
    EXPECT_EQ(2u, count) << "both keys, through the new server";
    CK_SESSION_INFO info{};
    // The old server's session ends: it answers CKR_DEVICE_REMOVED once
    // (unless the interrupted call did), then it is closed.
    if (interrupted != CKR_DEVICE_REMOVED) {
        EXPECT_EQ(CKR_DEVICE_REMOVED, p11()->C_GetSessionInfo(session, &info));
    }
    EXPECT_EQ(CKR_SESSION_CLOSED, p11()->C_GetSessionInfo(session, &info));

    const CK_SLOT_ID slot = SlotOfSerial(serial);
    ASSERT_NE(0u, slot);
    const CK_SESSION_HANDLE fresh = Open(slot);
    ASSERT_EQ(CKR_OK, Login(fresh, CKU_USER, kUserPIN));
    const CK_OBJECT_HANDLE key = FindOne(fresh, CKO_PRIVATE_KEY, "restart");
    Bytes signature;
    ASSERT_EQ(CKR_OK, Sign(fresh, key, message, &signature));
    EXPECT_TRUE(VerifyPkcs1(publicKey.get(), "SHA256", message, signature));
}

// The signature of the device access library's functions that the holder uses.
using EstablishFn = unsigned long (*)(void**);
using DevListFn = unsigned long (*)(void*, const char*, unsigned long*, int*);
using ConnectFn = unsigned long (*)(void*, unsigned long, void**, unsigned long);
using TransactionFn = unsigned long (*)(void*);

// Another process holds the transaction of one key, without end: the
// provider's start-up and slot-list size queries wait for that key a bounded
// time and go on without it, and while a size query waits, another thread
// of the application reads the slot table.
TEST_F(ProcessLifeStackTest, AKeyHeldByAnotherProcessHoldsUpNeitherStartNorOtherThreads)
{
    ASSERT_EQ(CKR_OK, p11()->C_Finalize(nullptr));
    m_initialized = false;
    // Declared before the holder, which goes first: a call that waits for
    // the held key ends then, even when the test fails.
    std::future<CK_RV> start, reader;
    std::future<std::pair<CK_RV, CK_ULONG>> sizeQuery;
    Helper holder([] {
        void* kapi = dlopen(QX_LIB_DIR "/libqxkapi.so", RTLD_NOW);
        if (!kapi) return std::vector<unsigned long>{1};
        auto establish = reinterpret_cast<EstablishFn>(dlsym(kapi, "QXK_EstablishContext"));
        auto list = reinterpret_cast<DevListFn>(dlsym(kapi, "QXK_GetDevList"));
        auto connect = reinterpret_cast<ConnectFn>(dlsym(kapi, "QXK_Connect"));
        auto begin = reinterpret_cast<TransactionFn>(dlsym(kapi, "QXK_BeginTransaction"));
        void* context = nullptr;
        void* token = nullptr;
        unsigned long ids[8] = {};
        int count = 0;
        if (!establish || !list || !connect || !begin || establish(&context) || list(context, nullptr, ids, &count) ||
            count < 1 || connect(context, ids[0], &token, 0) || begin(token))
            return std::vector<unsigned long>{2};
        Helper::SignalReady();
        for (;;) pause();  // holds the key until it is killed
    });
    ASSERT_TRUE(holder.WaitReady(kHangLimitMs));

    start = std::async(std::launch::async, [&] { return p11()->C_Initialize(nullptr); });
    ASSERT_TRUE(Returns(start)) << "C_Initialize waits for a held key without end";
    ASSERT_EQ(CKR_OK, start.get());
    m_initialized = true;

    const size_t opensBefore = Count(Env().OwnLogText(), "Enter NDOpen ");
    sizeQuery = std::async(std::launch::async, [&] {
        CK_ULONG count = 0;
        const CK_RV rv = p11()->C_GetSlotList(CK_TRUE, nullptr, &count);
        return std::make_pair(rv, count);
    });
    // The size query is trying to open the held key now.
    ASSERT_TRUE(WaitFor([&] { return Count(Env().OwnLogText(), "Enter NDOpen ") > opensBefore; }, kHangLimitMs));
    reader = std::async(std::launch::async, [&] {
        CK_SLOT_INFO info{};
        CK_SLOT_ID slots[4] = {};
        CK_ULONG count = 4;
        const CK_RV rv = p11()->C_GetSlotInfo(1, &info);
        return rv != CKR_OK ? rv : p11()->C_GetSlotList(CK_TRUE, slots, &count);
    });
    ASSERT_TRUE(Returns(reader)) << "another thread waits behind the slot table's lock";
    EXPECT_EQ(CKR_OK, reader.get());
    ASSERT_TRUE(Returns(sizeQuery)) << "a size query waits for a held key without end";
    const auto listed = sizeQuery.get();
    EXPECT_EQ(CKR_OK, listed.first);
    EXPECT_EQ(1u, listed.second) << "the held key is left out for now";

    holder.Kill9();
    EXPECT_TRUE(WaitForKeys(2)) << "the key is attached once it is free";
}

// What a child forked after C_Initialize does with the library.
enum class ChildDoes { Exits, FinalizesOnly, InitializesAndExits, UsesAndFinalizes };

// PKCS#11 asks a forked child to call C_Initialize: it then starts afresh
// with state and token server connections of its own, and whatever the child
// does, its parent's sessions, logins and blocking slot-event wait go on.
TEST_F(ProcessLifeStackTest, AForkedChildStartsAfreshAndLeavesItsParentAlone)
{
    const CK_SESSION_HANDLE session = UserSession(1);
    CK_BYTE random[16];
    ASSERT_EQ(CKR_OK, p11()->C_GenerateRandom(session, random, sizeof random));
    auto wait = std::async(std::launch::async, [&] {
        CK_SLOT_ID slot = 0;
        return p11()->C_WaitForSlotEvent(0, &slot, nullptr);
    });

    for (ChildDoes does : {ChildDoes::Exits, ChildDoes::FinalizesOnly, ChildDoes::InitializesAndExits,
                           ChildDoes::UsesAndFinalizes}) {
        SCOPED_TRACE(static_cast<int>(does));
        CK_FUNCTION_LIST* p = p11();
        Helper child([p, session, does] {
            std::vector<unsigned long> seen;
            CK_ULONG count = 0;
            seen.push_back(p->C_GetSlotList(CK_TRUE, nullptr, &count));
            if (does == ChildDoes::FinalizesOnly) seen.push_back(p->C_Finalize(nullptr));
            if (does == ChildDoes::InitializesAndExits || does == ChildDoes::UsesAndFinalizes) {
                seen.push_back(p->C_Initialize(nullptr));
                count = 0;
                seen.push_back(p->C_GetSlotList(CK_TRUE, nullptr, &count));
                seen.push_back(count);
                CK_SESSION_INFO info{};
                seen.push_back(p->C_GetSessionInfo(session, &info));
            }
            if (does == ChildDoes::UsesAndFinalizes) {
                CK_SESSION_HANDLE own = CK_INVALID_HANDLE;
                CK_BYTE bytes[8];
                CK_SLOT_ID slot = 99;
                seen.push_back(p->C_OpenSession(1, CKF_SERIAL_SESSION, nullptr, nullptr, &own));
                seen.push_back(p->C_GenerateRandom(own, bytes, sizeof bytes));
                seen.push_back(p->C_WaitForSlotEvent(CKF_DONT_BLOCK, &slot, nullptr));
                seen.push_back(p->C_Finalize(nullptr));
            }
            return seen;
        });
        std::vector<unsigned long> expected = {CKR_CRYPTOKI_NOT_INITIALIZED};
        if (does == ChildDoes::FinalizesOnly) expected.push_back(CKR_CRYPTOKI_NOT_INITIALIZED);
        if (does == ChildDoes::InitializesAndExits || does == ChildDoes::UsesAndFinalizes)
            expected.insert(expected.end(), {CKR_OK, CKR_OK, 2, CKR_SESSION_CLOSED});
        if (does == ChildDoes::UsesAndFinalizes) expected.insert(expected.end(), {CKR_OK, CKR_OK, CKR_NO_EVENT, CKR_OK});
        auto results = std::async(std::launch::async, [&] { return child.Results(); });
        if (!Returns(results)) child.Kill9();
        ASSERT_EQ(std::future_status::ready, results.wait_for(std::chrono::seconds(0))) << "the child hangs";
        EXPECT_EQ(expected, results.get());

        auto parent = std::async(std::launch::async, [&] { return p11()->C_GenerateRandom(session, random, sizeof random); });
        ASSERT_TRUE(Returns(parent)) << "the parent hangs after its child";
        EXPECT_EQ(CKR_OK, parent.get());
        EXPECT_EQ(CKS_RW_USER_FUNCTIONS, StateOf(session));
    }
    EXPECT_NE(std::future_status::ready, wait.wait_for(std::chrono::seconds(0))) << "the parent's wait goes on";
    ASSERT_EQ(CKR_OK, p11()->C_Finalize(nullptr));
    m_initialized = false;
    ASSERT_TRUE(Returns(wait));
    EXPECT_EQ(CKR_CRYPTOKI_NOT_INITIALIZED, wait.get());
}

// A blocking slot-event wait that sees no event writes no log line while it
// waits: the token manager polls the token server without a line per poll.
TEST_F(ProcessLifeStackTest, AnIdleBlockingWaitWritesNoLinePerPoll)
{
    const std::string waitLine = "Enter NDWaitForDevEvent ";
    const size_t before = Count(Env().OwnLogText(), waitLine);
    auto wait = std::async(std::launch::async, [&] {
        CK_SLOT_ID slot = 0;
        return p11()->C_WaitForSlotEvent(0, &slot, nullptr);
    });
    // The wait looks at the keys once, then waits.
    ASSERT_TRUE(WaitFor([&] { return Count(Env().OwnLogText(), waitLine) >= before + 2; }, kHangLimitMs));
    const std::string atStart = Env().OwnLogText();
    // Idle for a while: at the poll period of 200 ms this spans several polls.
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    const std::string afterIdle = Env().OwnLogText();
    EXPECT_EQ(atStart.size(), afterIdle.size()) << "lines written while idle:\n" << afterIdle.substr(atStart.size());
    EXPECT_LE(Count(afterIdle, waitLine) - before, 2u);
    ASSERT_EQ(CKR_OK, p11()->C_Finalize(nullptr));
    m_initialized = false;
    ASSERT_TRUE(Returns(wait));
    EXPECT_EQ(CKR_CRYPTOKI_NOT_INITIALIZED, wait.get());
}

// Another PC/SC client (OpenSC's own module, as root) and another user
// (pkcs11-tool's default module, as nobody) list the keys between two
// signatures of a logged-in program, or a read of the next signature finds
// no file as after such a client: the program's key stays its key. A call that cannot read the key may answer CKR_DEVICE_ERROR, but
// the object stays and the next signature is made with it.
TEST_F(ProcessLifeStackTest, ALoggedInSignerKeepsItsKeyWhileOthersListTheKeys)
{
    const CK_SESSION_HANDLE session = UserSession(1);
    const KeyPair pair = GenerateOrFail(session, 1024, "steady", "s1", true);
    Pkey publicKey = PublicKeyOf(session, pair.publicKey);
    const Bytes message = {'a', ' ', 'r', 'u', 'n', 'n', 'i', 'n', 'g', ' ', 's', 'i', 'g', 'n', 'e', 'r'};
    Bytes signature;
    ASSERT_EQ(CKR_OK, Sign(session, pair.privateKey, message, &signature));

    const struct {
        const char* what;
        std::function<void()> run;
    } others[] = {
        {"OpenSC's module",
         [] { RunProgram({"pkcs11-tool", "--module", "/usr/lib/x86_64-linux-gnu/opensc-pkcs11.so", "-L"}, nullptr); }},
        {"another user",
         [] {
             RunProgram({"setpriv", "--reuid", "nobody", "--regid", "nogroup", "--clear-groups", "pkcs11-tool", "-L"},
                        nullptr);
         }},
        // What a read meets after such a client's SELECT or reset took the
        // application away: the second file read of the next signature
        // finds no file.
        {"a read that finds no file", [] { Env().stack->control(0)->request("fault sw 6A82 ins B0 after 1 times 1"); }},
    };
    for (int round = 0; round < 3; ++round) {
        for (const auto& other : others) {
            SCOPED_TRACE(other.what);
            other.run();  // a client says what it finds and ends
            const CK_RV next = Sign(session, pair.privateKey, message, &signature);
            EXPECT_TRUE(next == CKR_OK || next == CKR_DEVICE_ERROR) << std::hex << next;
            ASSERT_EQ(CKR_OK, Sign(session, pair.privateKey, message, &signature)) << "round " << round;
            EXPECT_TRUE(VerifyPkcs1(publicKey.get(), "SHA256", message, signature));
            EXPECT_EQ(pair.privateKey, FindOne(session, CKO_PRIVATE_KEY, "steady")) << "the object stays";
            EXPECT_EQ(CKS_RW_USER_FUNCTIONS, StateOf(session));
        }
    }
}

// A key is pulled: without any size query, every slot call sees it gone at
// once, a session no longer opens on its slot, and a session that was open
// on it ends at its next call, even one that needs no key (a digest).
TEST_F(ProcessLifeStackTest, APulledKeyIsSeenByEverySlotCall)
{
    const std::map<CK_SLOT_ID, CK_SESSION_HANDLE> open = {{1, Open(1)}, {2, Open(2)}};
    PulledKey pulled(0);
    CK_SLOT_ID gone = 0;
    ASSERT_TRUE(WaitFor([&] {
        for (CK_SLOT_ID slot : {CK_SLOT_ID(1), CK_SLOT_ID(2)}) {
            CK_SLOT_INFO info{};
            if (p11()->C_GetSlotInfo(slot, &info) == CKR_OK && !(info.flags & CKF_TOKEN_PRESENT)) gone = slot;
        }
        return gone != 0;
    }, kHangLimitMs)) << "C_GetSlotInfo sees the key gone";
    const CK_SLOT_ID stays = gone == 1 ? 2 : 1;

    CK_SLOT_ID listed[4] = {};
    CK_ULONG count = 4;
    ASSERT_EQ(CKR_OK, p11()->C_GetSlotList(CK_TRUE, listed, &count));
    ASSERT_EQ(1u, count);
    EXPECT_EQ(stays, listed[0]);
    CK_SESSION_HANDLE none = CK_INVALID_HANDLE;
    EXPECT_NE(CKR_OK, p11()->C_OpenSession(gone, CKF_SERIAL_SESSION, nullptr, nullptr, &none));
    CK_MECHANISM sha256{CKM_SHA256, nullptr, 0};
    EXPECT_EQ(CKR_DEVICE_REMOVED, p11()->C_DigestInit(open.at(gone), &sha256)) << "the pulled key's session ends";
    EXPECT_EQ(CKR_SESSION_CLOSED, p11()->C_DigestInit(open.at(gone), &sha256));
    ASSERT_EQ(CKR_OK, p11()->C_DigestInit(open.at(stays), &sha256)) << "the other key's session goes on";
    Bytes data = {1, 2, 3}, digest(32);
    CK_ULONG len = digest.size();
    EXPECT_EQ(CKR_OK, p11()->C_Digest(open.at(stays), Data(data), data.size(), digest.data(), &len));
}

// After a token server restart, an application that lists slots with a
// buffer only (never a size query) opens a session on a listed slot and
// uses it.
TEST_F(ProcessLifeStackTest, AfterATokenServerRestartAListedSlotOpens)
{
    const CK_SESSION_HANDLE before = Open(1);
    CK_BYTE random[8];
    ASSERT_EQ(CKR_OK, p11()->C_GenerateRandom(before, random, sizeof random));
    ASSERT_TRUE(RestartTokenServer());

    CK_SESSION_HANDLE session = CK_INVALID_HANDLE;
    CK_RV opened = CKR_OK;
    const bool opens = WaitFor([&] {
        CK_SLOT_ID listed[4] = {};
        CK_ULONG count = 4;
        if (p11()->C_GetSlotList(CK_TRUE, listed, &count) != CKR_OK || count == 0) return false;
        opened = p11()->C_OpenSession(listed[0], CKF_SERIAL_SESSION, nullptr, nullptr, &session);
        return opened == CKR_OK;
    }, 20000);
    ASSERT_TRUE(opens) << "a listed slot opens; last answer " << std::hex << opened;
    EXPECT_EQ(CKR_OK, p11()->C_GenerateRandom(session, random, sizeof random));
}

// A process forks while one of its threads signs: the child's start waits
// for no lock of its parent's, and the child signs with keys of its own
// connection; the parent signs on.
TEST_F(ProcessLifeStackTest, AChildForkedWhileAThreadSignsStartsAndSigns)
{
    const CK_SESSION_HANDLE session = UserSession(1);
    const KeyPair pair = GenerateOrFail(session, 1024, "forked", "f1", true);
    const Bytes message = {'f', 'o', 'r', 'k'};
    std::atomic<bool> stop{false};
    std::atomic<int> signatures{0};
    auto signer = std::async(std::launch::async, [&] {
        while (!stop.load()) {
            Bytes signature;
            if (const CK_RV rv = Sign(session, pair.privateKey, message, &signature)) return rv;
            ++signatures;
            // A program that signs every so often, as a running signer does;
            // the key is free for other connections in between.
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return CKR_OK;
    });
    // The signer stops however the test ends (its future waits for it).
    struct StopAtEnd {
        std::atomic<bool>& stop;
        ~StopAtEnd() { stop = true; }
    } stopAtEnd{stop};
    ASSERT_TRUE(WaitFor([&] { return signatures.load() >= 2; }, kHangLimitMs));
    CK_FUNCTION_LIST* p = p11();
    for (int child = 0; child < 5; ++child) {
        SCOPED_TRACE(child);
        Helper forked([p] {
            std::vector<unsigned long> seen;
            seen.push_back(p->C_Initialize(nullptr));
            CK_SESSION_HANDLE own = CK_INVALID_HANDLE;
            CK_ULONG count = 0;
            p->C_GetSlotList(CK_TRUE, nullptr, &count);
            seen.push_back(p->C_OpenSession(1, CKF_SERIAL_SESSION | CKF_RW_SESSION, nullptr, nullptr, &own));
            seen.push_back(p->C_Login(own, CKU_USER, Pin(kUserPIN), PinLen(kUserPIN)));
            char label[] = "forked";
            CK_OBJECT_CLASS cls = CKO_PRIVATE_KEY;
            CK_ATTRIBUTE t[] = {{CKA_CLASS, &cls, sizeof cls}, {CKA_LABEL, label, sizeof label - 1}};
            CK_OBJECT_HANDLE key = CK_INVALID_HANDLE;
            CK_ULONG found = 0;
            p->C_FindObjectsInit(own, t, 2);
            p->C_FindObjects(own, &key, 1, &found);
            p->C_FindObjectsFinal(own);
            seen.push_back(found);
            CK_MECHANISM m{CKM_SHA256_RSA_PKCS, nullptr, 0};
            CK_BYTE data[] = {'c', 'h', 'i', 'l', 'd'}, out[512];
            CK_ULONG len = sizeof out;
            seen.push_back(p->C_SignInit(own, &m, key));
            seen.push_back(p->C_Sign(own, data, sizeof data, out, &len));
            seen.push_back(p->C_Finalize(nullptr));
            return seen;
        });
        auto results = std::async(std::launch::async, [&] { return forked.Results(); });
        if (results.wait_for(std::chrono::seconds(60)) != std::future_status::ready) forked.Kill9();
        ASSERT_EQ(std::future_status::ready, results.wait_for(std::chrono::seconds(0))) << "the child hangs";
        const std::vector<unsigned long> expected = {CKR_OK, CKR_OK, CKR_OK, 1, CKR_OK, CKR_OK, CKR_OK};
        EXPECT_EQ(expected, results.get());
        const int before = signatures.load();
        EXPECT_TRUE(WaitFor([&] { return signatures.load() > before; }, kHangLimitMs)) << "the parent signs on";
    }
    stop = true;
    ASSERT_TRUE(Returns(signer));
    EXPECT_EQ(CKR_OK, signer.get());
}

}  // namespace
}  // namespace p11_test
