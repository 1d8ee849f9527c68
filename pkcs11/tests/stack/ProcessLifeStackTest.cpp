// ProcessLifeStackTest.cpp - the provider in a running application while the
// machine around it changes: the token server restarted under a signer, a
// key that another process holds during start-up and slot-list queries, a
// child forked after C_Initialize, and an idle blocking slot-event wait.
#include <dlfcn.h>
#include <signal.h>
#include <spawn.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "KeyStackFixture.h"
#include "StackSupport.h"

extern char** environ;

namespace p11_test {
namespace {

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

// Starts the token server as its service unit does, by the start script.
bool StartTokenServer()
{
    const std::string script = std::string(QX_BIN_DIR) + "/qxtokenserver.sh";
    char* argv[] = {const_cast<char*>(script.c_str()), nullptr};
    pid_t pid = -1;
    if (posix_spawn(&pid, script.c_str(), nullptr, nullptr, argv, environ) != 0) return false;
    int status = 0;
    return waitpid(pid, &status, 0) == pid;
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

}  // namespace
}  // namespace p11_test
