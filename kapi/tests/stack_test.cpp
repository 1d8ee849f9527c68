// libqxkapi end to end: the real token server (started by its start script),
// pcscd, vpcd and two virtual keys.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <dlfcn.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "CapturedStderr.h"
#include "CountingStartScript.h"
#include "QXKProtocol.h"
#include "RunLogs.h"
#include "StackSupport.h"
#include "TestPacer.h"
#include "TestUser.h"
#include "qxkapi.h"
#include "socket_ctrl.h"
#include "vkey/testing/stack_env.h"
#include "vkey/testing/stack_gate.h"
#include "vkey/testing/ci_gate.h"

namespace {

using vkey::Bytes;
using vkey::testing::StackEnv;

constexpr unsigned long kPinADF = 0x4D01;
constexpr unsigned long kOtherADF = 0x4D02;

class KapiStack : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!StackEnv::available())
            QX_STACK_MISSING("needs the qx_stack fixture");
        stack = std::make_unique<StackEnv>(StackEnv::fromEnvironment());
        server = std::make_unique<PrivateTokenServer>();
        if (!server->ok())
            QX_STACK_MISSING("needs CAP_SYS_ADMIN for a private network namespace");
        ASSERT_EQ(0u, QXK_EstablishContext(&context));
        ASSERT_TRUE(WaitFor([&] { return Tokens().size() == stack->keyCount(); }, 10000));
    }

    void TearDown() override
    {
        if (context)
            QXK_ReleaseContext(context);
        server.reset();
    }

    std::vector<unsigned long> Tokens(const char* filter = nullptr)
    {
        unsigned long ids[128];
        int count = 0;
        if (QXK_GetDevList(context, filter, ids, &count) != 0)
            return {};
        return std::vector<unsigned long>(ids, ids + count);
    }

    // The token ID of stack key `index`, found by its reader name.
    unsigned long TokenOfKey(size_t index)
    {
        const std::string filter = "reader:" + stack->key(index).reader;
        const auto ids = Tokens(filter.c_str());
        return ids.size() == 1 ? ids[0] : 0;
    }

    void* ConnectKey(size_t index, unsigned long timeout = 0)
    {
        void* token = nullptr;
        EXPECT_EQ(0u, QXK_Connect(context, TokenOfKey(index), &token, timeout));
        return token;
    }

    static Bytes Transmit(void* token, const Bytes& command, unsigned long* result = nullptr)
    {
        Bytes response(TS_MAX_APDU_LEN);
        int len = 0;
        const unsigned long r = QXK_TransmitAPDUwithRetryMech(token, const_cast<unsigned char*>(command.data()),
                                                              int(command.size()), response.data(), &len, 0, 0);
        if (result)
            *result = r;
        response.resize(r == 0 ? size_t(len) : 0);
        return response;
    }

    std::unique_ptr<StackEnv> stack;
    std::unique_ptr<PrivateTokenServer> server;
    void* context = nullptr;
};

Bytes Sw(const Bytes& response)
{
    return response.size() >= 2 ? Bytes(response.end() - 2, response.end()) : Bytes{};
}

const Bytes kOk = {0x90, 0x00};

void* kAllOnesHandle()
{
    return reinterpret_cast<void*>(~uintptr_t{0});
}

// A file made on a key for one test, removed again when the test ends (also
// one left behind by an interrupted run is removed first), so that the
// tests can run again on the same keys.
class ScopedKeyFile {
public:
    ScopedKeyFile(vkey::ControlClient& control, std::string path, size_t size) : m_control(control), m_path(std::move(path))
    {
        try {
            m_control.remove(m_path);
        } catch (const std::exception&) {
        }
        m_control.makeEf(m_path, size);
    }
    ~ScopedKeyFile()
    {
        try {
            m_control.remove(m_path);
        } catch (const std::exception&) {
        }
    }
    ScopedKeyFile(const ScopedKeyFile&) = delete;
    ScopedKeyFile& operator=(const ScopedKeyFile&) = delete;

private:
    vkey::ControlClient& m_control;
    std::string m_path;
};
const Bytes kSelectMf = {0x00, 0xA4, 0x00, 0x0C};

// ---- start script ------------------------------------------------------------------

TEST_F(KapiStack, StartScriptStartsTheServerWhenItIsAbsent)
{
    // SetUp's context found no server in this fresh namespace and started one.
    const pid_t pid = PrivateTokenServer::ServingPid();
    ASSERT_GT(pid, 0);
    char exe[4096] = {};
    ASSERT_GT(readlink(("/proc/" + std::to_string(pid) + "/exe").c_str(), exe, sizeof exe - 1), 0);
    EXPECT_STREQ("QXTokenServer_v6", strrchr(exe, '/') + 1);

    // A further context reuses the running server.
    void* second = nullptr;
    ASSERT_EQ(0u, QXK_EstablishContext(&second));
    EXPECT_EQ(pid, PrivateTokenServer::ServingPid());
    EXPECT_EQ(0u, QXK_ReleaseContext(second));
}

// ---- devices and APDUs ---------------------------------------------------------------

TEST_F(KapiStack, TwoKeysHaveTokenIDsAndReaderNames)
{
    const auto ids = Tokens();
    ASSERT_EQ(2u, ids.size());
    EXPECT_NE(ids[0], ids[1]);
    std::set<std::string> names;
    for (unsigned long id : ids) {
        EXPECT_EQ(0u, id & 0xF);
        EXPECT_GE(id, 0x20000010u);
        char name[512] = {};
        ASSERT_EQ(0u, QXK_GetDevDescr(context, id, name));
        names.insert(name);
    }
    EXPECT_EQ((std::set<std::string>{stack->key(0).reader, stack->key(1).reader}), names);

    // A filter item matches by a part of the reader name, in any letter case.
    EXPECT_EQ(ids, Tokens("reader:qxtokenserverv5"));
    EXPECT_EQ(1u, Tokens("reader:KEY 1").size());
    int count = 5;
    EXPECT_EQ(TSR_NO_TOKEN, QXK_GetDevList(context, "reader:no such key", nullptr, &count));
    EXPECT_EQ(0, count);

    void* token = ConnectKey(0);
    EXPECT_EQ(0u, QXK_IsDevPresent(token));
    EXPECT_EQ(0u, QXK_Disconnect(token));
}

TEST_F(KapiStack, LargestApdusGoThroughWhole)
{
    auto control = stack->control(0);
    ScopedKeyFile file0E01(*control, "3F00/0E01", TS_MAX_APDU_LEN);
    void* token = ConnectKey(0);
    // The key keeps its current folder between programs: start from the MF.
    ASSERT_EQ(kOk, Transmit(token, kSelectMf));
    ASSERT_EQ(kOk, Transmit(token, {0x00, 0xA4, 0x00, 0x0C, 0x02, 0x0E, 0x01}));

    // The longest command the library takes: UPDATE BINARY, extended Lc, 8184 data bytes.
    Bytes update = {0x00, 0xD6, 0x00, 0x00, 0x00, 0x1F, 0xF8};
    for (size_t i = 0; i < 8184; ++i)
        update.push_back(uint8_t(i * 7 + 3));
    ASSERT_EQ(8191u, update.size());
    EXPECT_EQ(kOk, Transmit(token, update));

    // The longest response: 8190 bytes and the status word.
    const Bytes response = Transmit(token, {0x00, 0xB0, 0x00, 0x00, 0x00, 0x1F, 0xFE});
    ASSERT_EQ(8192u, response.size());
    EXPECT_TRUE(std::equal(update.begin() + 7, update.end(), response.begin()));
    EXPECT_EQ(kOk, Sw(response));

    // The token server itself takes an 8192-byte command (one byte more than
    // the library sends): send it on the protocol directly.
    SetSocketName(TS_SOCKET_NAME);
    CSocketCtrl raw;
    ASSERT_EQ(1, raw.LinkTo(nullptr));
    auto message = std::make_unique<COMMMESSAGE>();
    message->dwCode = QXKMSG_TRANSMIT_APDU;
    message->dwHandle = uint32_t(TokenOfKey(0));
    Bytes longest = {0x00, 0xD6, 0x00, 0x00, 0x00, 0x1F, 0xF9};
    longest.resize(TS_MAX_APDU_LEN, 0xA5);
    message->dwDataLen = TS_MAX_APDU_LEN;
    memcpy(message->bData, longest.data(), longest.size());
    ASSERT_TRUE(SendCommMessage(&raw, message.get()));
    ASSERT_TRUE(RecvCommMessage(&raw, message.get()));
    EXPECT_EQ(0u, message->dwCode);
    ASSERT_EQ(2u, message->dwDataLen);
    EXPECT_EQ(0x90, message->bData[0]);
    const Bytes file = control->readEf("3F00/0E01");
    ASSERT_EQ(size_t(TS_MAX_APDU_LEN), file.size());
    EXPECT_TRUE(std::all_of(file.begin(), file.begin() + 8185, [](uint8_t b) { return b == 0xA5; }));
    EXPECT_EQ(0u, QXK_Disconnect(token));
}

// A stack key's process held stopped (SIGSTOP) for the life of the object:
// whatever reaches the key waits there, unanswered, until the object goes.
class FrozenKey {
public:
    explicit FrozenKey(pid_t pid) : m_pid(pid) { m_frozen = pid > 0 && kill(pid, SIGSTOP) == 0; }
    ~FrozenKey() { Thaw(); }
    FrozenKey(const FrozenKey&) = delete;
    FrozenKey& operator=(const FrozenKey&) = delete;
    bool frozen() const { return m_frozen; }
    void Thaw()
    {
        if (m_frozen)
            kill(m_pid, SIGCONT);
        m_frozen = false;
    }

private:
    pid_t m_pid;
    bool m_frozen = false;
};

// Bytes that the reader driver sent to the key and the key has not read yet:
// the receive queue of the key's end of its link (the key connects to the
// driver's port), from the key's own view of TCP.
long UnreadAtKey(const vkey::testing::StackKey& key)
{
    std::ifstream table("/proc/" + std::to_string(key.pid) + "/net/tcp");
    std::string line;
    std::getline(table, line);  // header
    long unread = -1;
    while (std::getline(table, line)) {
        char local[64] = {}, remote[64] = {};
        unsigned state = 0, txQueue = 0, rxQueue = 0;
        if (std::sscanf(line.c_str(), " %*d: %63s %63s %x %x:%x", local, remote, &state, &txQueue, &rxQueue) != 5)
            continue;
        // Connections closed by an earlier pcscd or key (TIME_WAIT and the
        // like) share the port; only the established link counts.
        constexpr unsigned kEstablished = 0x01;
        const char* port = std::strchr(remote, ':');
        if (state == kEstablished && port && std::strtoul(port + 1, nullptr, 16) == unsigned(key.port))
            unread = std::max(unread, long(rxQueue));
    }
    return unread;
}

// While one key is busy with a command, another key's APDUs go through. Key
// 0's process is stopped with the command waiting at it, so its answer
// cannot come before key 1's, however long either takes.
TEST_F(KapiStack, OneKeysSlowAnswerDoesNotHoldUpAnotherKey)
{
    const vkey::testing::StackKey& slowKey = stack->key(0);
    void* slowContext = nullptr;
    void* slowToken = nullptr;
    ASSERT_EQ(0u, QXK_EstablishContext(&slowContext));   // a context of its own: one exchange at a time each
    ASSERT_EQ(0u, QXK_Connect(slowContext, TokenOfKey(0), &slowToken, 0));
    void* other = ConnectKey(1);
    ASSERT_EQ(0L, UnreadAtKey(slowKey));

    std::atomic<bool> slowAnswered{false};
    std::atomic<bool> otherAnswered{false};
    unsigned long slowResult = 1, otherResult = 1;
    Bytes otherAnswer;
    std::thread slow, fast;
    {
        FrozenKey frozen(pid_t(slowKey.pid));
        ASSERT_TRUE(frozen.frozen());
        slow = std::thread([&] {
            Transmit(slowToken, {0x00, 0x84, 0x00, 0x00, 0x08}, &slowResult);
            slowAnswered = true;
        });
        // The command waits at key 0: the token server is inside key 0's exchange.
        const bool waiting = WaitFor([&] { return UnreadAtKey(slowKey) > 0; }, 10000);
        if (waiting) {
            fast = std::thread([&] {
                otherAnswer = Transmit(other, {0x00, 0x84, 0x00, 0x00, 0x08}, &otherResult);
                otherAnswered = true;
            });
            // A generous bound, only so that a held-up exchange fails instead of hanging.
            EXPECT_TRUE(WaitFor([&] { return otherAnswered.load(); }, 20000)) << "key 1 waited for key 0";
        }
        EXPECT_FALSE(slowAnswered) << "key 0 answered while stopped";
        frozen.Thaw();
        slow.join();
        if (fast.joinable())
            fast.join();
        ASSERT_TRUE(waiting) << "the command never reached key 0";
    }
    EXPECT_EQ(0u, otherResult);
    EXPECT_EQ(kOk, Sw(otherAnswer));
    EXPECT_EQ(0u, slowResult);
    EXPECT_TRUE(slowAnswered);
    EXPECT_EQ(0u, QXK_Disconnect(other));
    QXK_ReleaseContext(slowContext);
}

// ---- transactions --------------------------------------------------------------------

// A helper process takes key 0's transaction; the test's own APDUs and
// transactions wait until the helper ends it, or until the helper is killed.
TEST_F(KapiStack, TransactionBlocksOtherProcessesUntilItEnds)
{
    const unsigned long tokenId = TokenOfKey(0);
    ASSERT_NE(0u, tokenId);
    enum class Ending { EndTransaction, Kill9 };
    for (Ending ending : {Ending::EndTransaction, Ending::Kill9}) {
        SCOPED_TRACE(ending == Ending::Kill9 ? "holder killed" : "holder ends");
        int release[2];
        ASSERT_EQ(0, pipe(release));
        Helper holder([&]() -> std::vector<unsigned long> {
            void* ctx = nullptr;
            void* token = nullptr;
            if (QXK_EstablishContext(&ctx) || QXK_Connect(ctx, tokenId, &token, 0) || QXK_BeginTransaction(token))
                return {1};
            Helper::SignalReady();
            char c;
            (void)!read(release[0], &c, 1);   // wait for the parent's word (or the kill)
            return {QXK_EndTransaction(token)};
        });
        ASSERT_TRUE(holder.WaitReady());

        CountingPacer pacer;
        void* limited = ConnectKey(0, 300);
        unsigned long r = 0;
        Transmit(limited, kSelectMf, &r);
        EXPECT_EQ(TSR_TOKEN_BUSY, r);
        EXPECT_EQ(TSR_TOKEN_BUSY, QXK_BeginTransaction(limited));
        EXPECT_EQ(TSR_TOKEN_BUSY, QXK_EndTransaction(limited));

        // A handle without time-out waits for the transaction.
        void* patient = ConnectKey(0, 0);
        std::atomic<bool> began{false};
        const int retriesBefore = pacer.Count();
        std::thread waiter([&] {
            EXPECT_EQ(0u, QXK_BeginTransaction(patient));
            began = true;
        });
        // Asked again and again, and still waiting.
        EXPECT_TRUE(WaitFor([&] { return pacer.Count() >= retriesBefore + 3; }, 5000));
        EXPECT_FALSE(began.load());
        if (ending == Ending::Kill9) {
            holder.Kill9();
        } else {
            (void)!write(release[1], "x", 1);
            EXPECT_EQ(std::vector<unsigned long>{0}, holder.Results());
        }
        EXPECT_TRUE(WaitFor([&] { return began.load(); }, 5000));
        waiter.join();

        // Now this process holds it: its APDUs pass, the limited handle's
        // (same context, same connection) too; another process's would not.
        EXPECT_EQ(kOk, Transmit(patient, kSelectMf));
        EXPECT_EQ(0u, QXK_EndTransaction(patient));
        EXPECT_EQ(0u, QXK_Disconnect(patient));
        EXPECT_EQ(0u, QXK_Disconnect(limited));
        close(release[0]);
        close(release[1]);
    }
}

// ---- PIN cache -----------------------------------------------------------------------

TEST_F(KapiStack, PinCacheKeepsOneEntryPerApplication)
{
    void* token = ConnectKey(0);
    const Bytes pinA = {'1', '2', '3', '4', '5', '6'};
    const Bytes pinB = {'9', '9', '9'};
    unsigned char out[COMM_MAX_DATA];
    int len = 0;

    ASSERT_EQ(0u, QXK_SetCurrentADF(token, kPinADF));
    EXPECT_EQ(TSR_NOT_INITIALIZED, QXK_GetPINCache(token, 0, out, &len));
    ASSERT_EQ(0u, QXK_SetPINCache(token, 0, pinA.data(), int(pinA.size()), 300000));
    ASSERT_EQ(0u, QXK_SetCurrentADF(token, kOtherADF));
    unsigned long adf = 0;
    ASSERT_EQ(0u, QXK_GetCurrentADF(token, &adf));
    EXPECT_EQ(kOtherADF, adf);
    EXPECT_EQ(TSR_NOT_INITIALIZED, QXK_GetPINCache(token, 0, out, &len));
    ASSERT_EQ(0u, QXK_SetPINCache(token, 0, pinB.data(), int(pinB.size()), 300000));

    // A second process of the same user reads the per-user entry of the current application.
    Helper sameUser([&]() -> std::vector<unsigned long> {
        void* ctx = nullptr;
        void* tok = nullptr;
        unsigned char buf[COMM_MAX_DATA];
        int n = 0;
        if (QXK_EstablishContext(&ctx) || QXK_Connect(ctx, TokenOfKey(0), &tok, 0))
            return {1};
        const unsigned long r = QXK_GetPINCache(tok, 0, buf, &n);
        return {r, r == 0 && Bytes(buf, buf + n) == pinB ? 1ul : 0ul};
    });
    EXPECT_EQ((std::vector<unsigned long>{0, 1}), sameUser.Results());

    ASSERT_EQ(0u, QXK_SetCurrentADF(token, kPinADF));
    ASSERT_EQ(0u, QXK_GetPINCache(token, 0, out, &len));
    EXPECT_EQ(pinA, Bytes(out, out + len));

    // Clearing one application leaves the other; 0 clears all.
    ASSERT_EQ(0u, QXK_ClearADFPinCache(token, kPinADF, 0));
    EXPECT_EQ(TSR_NOT_INITIALIZED, QXK_GetPINCache(token, 0, out, &len));
    ASSERT_EQ(0u, QXK_SetCurrentADF(token, kOtherADF));
    ASSERT_EQ(0u, QXK_GetPINCache(token, 0, out, &len));
    EXPECT_EQ(pinB, Bytes(out, out + len));
    ASSERT_EQ(0u, QXK_ClearADFPinCache(token, 0, 0));
    EXPECT_EQ(TSR_NOT_INITIALIZED, QXK_GetPINCache(token, 0, out, &len));

    // A per-process entry is handed only to that process.
    const unsigned long self = static_cast<unsigned long>(getpid());
    ASSERT_EQ(0u, QXK_SetPINCache(token, self, pinA.data(), int(pinA.size()), 300000));
    ASSERT_EQ(0u, QXK_GetPINCache(token, self, out, &len));
    EXPECT_EQ(pinA, Bytes(out, out + len));
    Helper other([&]() -> std::vector<unsigned long> {
        void* ctx = nullptr;
        void* tok = nullptr;
        unsigned char buf[COMM_MAX_DATA];
        int n = 0;
        if (QXK_EstablishContext(&ctx) || QXK_Connect(ctx, TokenOfKey(0), &tok, 0))
            return {1};
        return {QXK_GetPINCache(tok, self, buf, &n), QXK_GetPINCache(tok, 0, buf, &n)};
    });
    EXPECT_EQ((std::vector<unsigned long>{TSR_NOT_INITIALIZED, TSR_NOT_INITIALIZED}), other.Results());
    // An empty set drops the process; it was the last, so the cache is empty.
    ASSERT_EQ(0u, QXK_SetPINCache(token, self, nullptr, 0, 300000));
    EXPECT_EQ(TSR_NOT_INITIALIZED, QXK_GetPINCache(token, self, out, &len));
    EXPECT_EQ(0u, QXK_Disconnect(token));
}

TEST_F(KapiStack, AnotherUserCannotReadReplaceOrClearThePin)
{
    TestUser user;
    if (!GetSecondUser(&user))
        QX_NEEDS("no second local user");
    const unsigned long tokenId = TokenOfKey(1);
    void* token = ConnectKey(1);
    const Bytes pin = {'2', '4', '6', '8', '1', '0'};
    ASSERT_EQ(0u, QXK_SetCurrentADF(token, kPinADF));
    ASSERT_EQ(0u, QXK_SetPINCache(token, 0, pin.data(), int(pin.size()), 300000));
    const unsigned long owner = static_cast<unsigned long>(getpid());
    ASSERT_EQ(0u, QXK_SetPINCache(token, owner, pin.data(), int(pin.size()), 300000));

    Helper intruder([&]() -> std::vector<unsigned long> {
        void* ctx = nullptr;
        void* tok = nullptr;
        unsigned char buf[COMM_MAX_DATA];
        int n = 0;
        const Bytes mine = {'0', '0', '0', '0'};
        if (QXK_EstablishContext(&ctx) || QXK_Connect(ctx, tokenId, &tok, 0))
            return {1};
        std::vector<unsigned long> r;
        r.push_back(QXK_GetPINCache(tok, 0, buf, &n));       // its own per-user entry: none
        r.push_back(QXK_GetPINCache(tok, owner, buf, &n));   // the owner's process entry
        r.push_back(QXK_SetPINCache(tok, 0, mine.data(), int(mine.size()), 300000));
        r.push_back(QXK_ClearADFPinCache(tok, 0, 0));
        r.push_back(QXK_ClearADFPinCache(tok, kPinADF, 0));
        return r;
    }, &user);
    const auto results = intruder.Results();
    ASSERT_EQ(5u, results.size());
    EXPECT_EQ(TSR_NOT_INITIALIZED, results[0]);
    EXPECT_EQ(TSR_NOT_INITIALIZED, results[1]);
    // Whatever the other user's own set and clears answer, the owner's PIN stays.
    unsigned char out[COMM_MAX_DATA];
    int len = 0;
    ASSERT_EQ(0u, QXK_GetPINCache(token, 0, out, &len));
    EXPECT_EQ(pin, Bytes(out, out + len));
    ASSERT_EQ(0u, QXK_GetPINCache(token, owner, out, &len));
    EXPECT_EQ(pin, Bytes(out, out + len));
    EXPECT_EQ(0u, QXK_ClearADFPinCache(token, 0, 0));
    EXPECT_EQ(0u, QXK_Disconnect(token));
}

// ---- data cache ----------------------------------------------------------------------

TEST_F(KapiStack, DataCacheVersionsAndSizes)
{
    void* token = ConnectKey(0);
    const unsigned long file = (0x4D01ul << 16) | 0x0001;
    const unsigned long mfFile = (0x3F00ul << 16) | 0x0002;
    Bytes content(2048);
    for (size_t i = 0; i < content.size(); ++i)
        content[i] = uint8_t(i);
    Bytes ten(10, 0xEE);
    unsigned long len = 0;
    Bytes out(2048);

    ASSERT_EQ(0u, QXK_SetDataCache(token, 5, file, 0, content.data(), content.size()));
    struct Case {
        const char* what;
        std::function<unsigned long()> call;
        unsigned long expected;
    };
    const std::vector<Case> cases = {
        {"other version read", [&] { return QXK_GetDataCache(token, 4, file, 0, 16, out.data(), &len); }, ERR_CACHE_DATA_VER},
        {"other version write", [&] { return QXK_SetDataCache(token, 6, file, 0, ten.data(), 10); }, ERR_CACHE_DATA_VER},
        {"write past the end", [&] { return QXK_SetDataCache(token, 5, file, 2040, ten.data(), 10); }, ERR_CACHE_LEN_TOO_LONG},
        {"write up to the end", [&] { return QXK_SetDataCache(token, 5, file, 2038, ten.data(), 10); }, 0},
        {"new file at an offset", [&] { return QXK_SetDataCache(token, 5, file + 1, 4, ten.data(), 10); }, ERR_CACHE_OFFSET},
        {"data ID 0", [&] { return QXK_GetDataCache(token, 5, 0, 0, 1, out.data(), &len); }, ERR_CACHE_NOT_ID},
        {"uncached file", [&] { return QXK_GetDataCache(token, 5, file + 1, 0, 1, out.data(), &len); }, ERR_CACHE_NOT_ID},
        {"other application", [&] { return QXK_GetDataCache(token, 5, (0x4D02ul << 16) | 1, 0, 1, out.data(), &len); }, ERR_CACHE_ADF_DISMATCH},
        {"MF file beside it", [&] { return QXK_SetDataCache(token, 5, mfFile, 0, ten.data(), 10); }, 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.expected, c.call()) << c.what;

    // Size query, whole read, and a read past the end that names the size.
    ASSERT_EQ(0u, QXK_GetDataCache(token, 5, file, 0, 0, nullptr, &len));
    EXPECT_EQ(2048u, len);
    ASSERT_EQ(0u, QXK_GetDataCache(token, 5, file, 0, 2048, out.data(), &len));
    ASSERT_EQ(2048u, len);
    std::copy(ten.begin(), ten.end(), content.begin() + 2038);
    EXPECT_EQ(content, out);
    len = 0;
    EXPECT_EQ(ERR_CACHE_LEN_TOO_LONG, QXK_GetDataCache(token, 5, file, 2000, 100, out.data(), &len));
    EXPECT_EQ(2048u, len);

    // Removal: one file, one application, everything.
    EXPECT_EQ(0u, QXK_DelDataCache(token, file));
    EXPECT_EQ(ERR_CACHE_NOT_ID, QXK_DelDataCache(token, file));
    EXPECT_EQ(0u, QXK_ClearADFDataCache(token, 0x3F00));
    EXPECT_EQ(ERR_CACHE_NOT_ADFID, QXK_ClearADFDataCache(token, 0x3F00));
    EXPECT_EQ(0u, QXK_ClearAllDataCache(token));
    // The version stays fixed for the key's life.
    EXPECT_EQ(ERR_CACHE_DATA_VER, QXK_SetDataCache(token, 6, file, 0, ten.data(), 10));
    EXPECT_EQ(0u, QXK_Disconnect(token));
}

// ---- line registry -------------------------------------------------------------------

TEST_F(KapiStack, ReleasedLineIsClosedOnTheKeyAfterTheGracePeriod)
{
    auto control = stack->control(0);
    void* token = ConnectKey(0);
    const unsigned long proc = static_cast<unsigned long>(getpid());
    const unsigned long line = 0x11;
    // A close command the virtual key answers with 90 00.
    const Bytes close = {0x00, 0xA4, 0x00, 0x0C, 0x02, 0x3F, 0x00};
    auto closeSent = [&] {
        for (const auto& logged : control->apduLog())
            if (logged.command == close)
                return true;
        return false;
    };
    control->clearApduLog();
    ASSERT_EQ(0u, QXK_LineProtectRegisterLineID(token, proc, line, close.data(), close.size()));

    // Taken up again within the grace period: the line is still there. (That
    // the pending close is called off is shown by the token server's own
    // tests, on an injected delay.)
    ASSERT_EQ(0u, QXK_LineProtectReleaseLineID(token, proc, line));
    unsigned long found = 0;
    ASSERT_EQ(0u, QXK_LineProtectSearchLineID(token, proc, &found));
    EXPECT_EQ(line, found);

    // Released for good: the close command reaches the key after about a second.
    ASSERT_EQ(0u, QXK_LineProtectReleaseLineID(token, proc, line));
    EXPECT_TRUE(WaitFor(closeSent, 4000));
    // The key answered 90 00, so the record is gone.
    EXPECT_TRUE(WaitFor([&] { return QXK_LineProtectSearchLineID(token, proc, &found) == TSR_NO_CHANNEL; }, 2000));
    EXPECT_EQ(0u, QXK_Disconnect(token));
}

// ---- device events -------------------------------------------------------------------

// A key pulled out of its reader and put back: the token server drops that
// key's token alone (the other key keeps its ID) and lists the key again
// under a new ID. The waits report each change as one event.
TEST_F(KapiStack, DeviceEventsOfOneKeyPulledAndPutBack)
{
    const auto initial = Tokens();
    ASSERT_EQ(2u, initial.size());
    std::set<unsigned long> live(initial.begin(), initial.end());
    unsigned long id = 0;
    EXPECT_EQ(0u, QXK_WaitForDevEvent(context, nullptr, &id, 0));   // starting point: no event

    // Waits for one event; a watchdog cancels a wait that takes too long.
    auto next = [&](unsigned long* tokenId) {
        std::atomic<bool> done{false};
        std::thread watchdog([&] {
            if (!WaitFor([&] { return done.load(); }, 15000))
                QXK_CancelWaitForDevEvent(context);
        });
        const unsigned long r = QXK_WaitForDevEvent(context, nullptr, tokenId, 1);
        done = true;
        watchdog.join();
        return r;
    };
    struct Seen {
        std::set<unsigned long> removed, inserted;
    };
    // Follows the events until they account for the present keys.
    auto follow = [&](size_t keys) {
        Seen seen;
        for (int i = 0; i < 12; ++i) {
            const auto now = Tokens();
            if (live.size() == keys && live == std::set<unsigned long>(now.begin(), now.end()))
                break;
            const unsigned long r = next(&id);
            if (r == TSR_DEV_REMOVED) {
                EXPECT_EQ(1u, live.erase(id)) << "removed twice or never seen: " << std::hex << id;
                seen.removed.insert(id);
            } else if (r == TSR_DEV_INSERTED) {
                EXPECT_TRUE(live.insert(id).second) << "inserted twice: " << std::hex << id;
                seen.inserted.insert(id);
            } else {
                ADD_FAILURE() << "wait answered " << std::hex << r;
                break;
            }
        }
        EXPECT_EQ(keys, live.size());
        return seen;
    };
    auto readerOf = [&](unsigned long tokenId) {
        char name[512] = {};
        QXK_GetDevDescr(context, tokenId, name);
        return std::string(name);
    };

    unsigned long key0 = 0, key1 = 0;
    for (unsigned long token : initial) {
        if (readerOf(token) == stack->key(0).reader) key0 = token;
        if (readerOf(token) == stack->key(1).reader) key1 = token;
    }
    ASSERT_NE(0u, key0);
    ASSERT_NE(0u, key1);

    server->InHostNetwork([&] { stack->removeKey(1); });
    Seen pulled = follow(1);
    EXPECT_EQ(std::set<unsigned long>{key1}, pulled.removed);
    EXPECT_TRUE(pulled.inserted.empty());
    EXPECT_EQ(std::set<unsigned long>{key0}, live) << "the other key keeps its token ID";
    EXPECT_EQ(stack->key(0).reader, readerOf(key0));

    server->InHostNetwork([&] { stack->insertKey(1); });
    Seen back = follow(2);
    EXPECT_TRUE(back.removed.empty());
    ASSERT_EQ(1u, back.inserted.size());
    const unsigned long again = *back.inserted.begin();
    EXPECT_GT(again, *std::max_element(initial.begin(), initial.end()));   // IDs are never reused
    EXPECT_EQ(stack->key(1).reader, readerOf(again));
    EXPECT_EQ((std::set<unsigned long>{key0, again}), live);

    // A blocking wait with nothing happening ends when cancelled, and the
    // cancel returns after it.
    std::atomic<bool> waitDone{false};
    std::atomic<unsigned long> waitResult{0};
    CountingPacer pacer;
    std::thread waiter([&] {
        unsigned long ignored = 0;
        waitResult = QXK_WaitForDevEvent(context, nullptr, &ignored, 1);
        waitDone = true;
    });
    // A few polls later it still waits.
    EXPECT_TRUE(WaitFor([&] { return pacer.Count() >= 2; }, 5000));
    EXPECT_FALSE(waitDone.load());
    EXPECT_EQ(0u, QXK_CancelWaitForDevEvent(context));
    EXPECT_TRUE(waitDone.load());
    EXPECT_EQ(TSR_WAIT_CANCELLED, waitResult.load());
    waiter.join();
}

// Puts a pulled stack key back when the test ends early.
class PulledKey {
public:
    PulledKey(PrivateTokenServer& server, StackEnv& stack, int index) : m_server(server), m_stack(stack), m_index(index)
    {
        m_server.InHostNetwork([&] { m_stack.removeKey(m_index); });
        m_out = true;
    }
    ~PulledKey() { PutBack(); }
    PulledKey(const PulledKey&) = delete;
    PulledKey& operator=(const PulledKey&) = delete;
    void PutBack()
    {
        if (m_out)
            m_server.InHostNetwork([&] { m_stack.insertKey(m_index); });
        m_out = false;
    }

private:
    PrivateTokenServer& m_server;
    StackEnv& m_stack;
    int m_index;
    bool m_out = false;
};

// The token server is killed, stays away for a while, and a new one takes
// its place with the keys in another order (key 0 is out of its reader
// when the new server lists the keys, so key 1 gets the new server's first
// number). While the server is away, calls answer at once and the start
// script runs only when a try is due. Afterwards the context reaches the new
// server, its device list names the keys with 32-bit token IDs that this
// process never gave before and that work, every token ID of the old server
// is refused (never connected to whichever key holds that number now), and
// a connection made on the old server answers that its key is no longer
// known.
TEST_F(KapiStack, AContextFollowsTheTokenServerAcrossARestart)
{
    const unsigned long oldKey0 = TokenOfKey(0), oldKey1 = TokenOfKey(1);
    ASSERT_NE(0u, oldKey0);
    ASSERT_NE(0u, oldKey1);
    const std::vector<unsigned long> before = Tokens();
    void* old = ConnectKey(0);
    ASSERT_EQ(0u, QXK_BeginTransaction(old));
    const pid_t oldServer = PrivateTokenServer::ServingPid();
    ASSERT_GT(oldServer, 0);
    ASSERT_EQ(0, kill(oldServer, SIGKILL));
    ASSERT_TRUE(WaitFor([] { return PrivateTokenServer::ServingPid() == 0; }, 10000));
    PulledKey key0Out(*server, *stack, 0);

    {
        // Away: a start script that starts nothing. The first call runs it
        // once; the calls before the next try is due answer at once, and
        // the user is told once.
        CountingStartScript script;
        ASSERT_TRUE(script.ok());
        VirtualPacer pacer;   // the calls meet within the pause, however slow the machine
        CapturedStderr err;
        unsigned long ids[128];
        int count = 0;
        EXPECT_EQ(TSR_COMM_ERROR, QXK_GetDevList(context, nullptr, ids, &count));
        EXPECT_EQ(1u, script.Runs());
        pacer.Forget();
        for (int call = 0; call < 3; ++call)
            EXPECT_EQ(TSR_COMM_ERROR, QXK_GetDevList(context, nullptr, ids, &count));
        void* another = nullptr;
        EXPECT_EQ(TSR_SERVER_NOT_FOUND, QXK_EstablishContext(&another));
        EXPECT_EQ(1u, script.Runs()) << "no try between tries";
        EXPECT_TRUE(pacer.Sleeps().empty()) << "no waiting between tries";
        EXPECT_EQ(1u, err.Count("cannot reach the token server"));
    }

    // The real start script again: the next try starts a new server.
    ASSERT_TRUE(WaitFor([&] { return Tokens().size() == 1; }, 30000));
    const pid_t newServer = PrivateTokenServer::ServingPid();
    EXPECT_GT(newServer, 0);
    EXPECT_NE(oldServer, newServer);
    key0Out.PutBack();
    ASSERT_TRUE(WaitFor([&] { return Tokens().size() == 2; }, 10000));

    const std::vector<unsigned long> after = Tokens();
    for (unsigned long id : after) {
        EXPECT_EQ(id & 0xFFFFFFFFul, id) << std::hex << id << " does not fit the 32 bits callers keep";
        EXPECT_EQ(before.end(), std::find(before.begin(), before.end(), id)) << std::hex << id << " was the old server's";
    }
    const unsigned long newKey0 = TokenOfKey(0), newKey1 = TokenOfKey(1);
    for (const auto& key : {std::make_pair(newKey0, 0), std::make_pair(newKey1, 1)}) {
        char name[512] = {};
        ASSERT_EQ(0u, QXK_GetDevDescr(context, key.first, name));
        EXPECT_EQ(stack->key(size_t(key.second)).reader, name);
    }

    // The old server's IDs name no key, whatever the new server numbers.
    for (unsigned long stale : {oldKey0, oldKey1}) {
        SCOPED_TRACE(stale);
        char name[512] = "stale";
        EXPECT_EQ(TSR_INVALID_TOKEN_ID, QXK_GetDevDescr(context, stale, name));
        EXPECT_STREQ("", name);
        void* token = kAllOnesHandle();
        EXPECT_EQ(TSR_INVALID_TOKEN_ID, QXK_Connect(context, stale, &token, 0));
        EXPECT_EQ(nullptr, token);
    }

    EXPECT_EQ(TSR_INVALID_TOKEN_ID, QXK_IsDevPresent(old));
    EXPECT_EQ(TSR_INVALID_TOKEN_ID, QXK_BeginTransaction(old));
    EXPECT_EQ(0u, QXK_EndTransaction(old));
    EXPECT_EQ(0u, QXK_Disconnect(old));

    for (unsigned long id : {newKey0, newKey1}) {
        void* fresh = nullptr;
        ASSERT_EQ(0u, QXK_Connect(context, id, &fresh, 0));
        EXPECT_EQ(0u, QXK_IsDevPresent(fresh));
        EXPECT_EQ(0u, QXK_BeginTransaction(fresh)) << "the old connection's transaction died with its server";
        EXPECT_EQ(kOk, Transmit(fresh, kSelectMf));
        EXPECT_EQ(0u, QXK_EndTransaction(fresh));
        EXPECT_EQ(0u, QXK_Disconnect(fresh));
    }
}

// A token server of another user holds the socket name (started first, by
// the user nobody): the library sends it nothing, and says on standard
// error and in the day log which process of which user holds the name and
// what to do. The library is loaded as an application loads it.
TEST(KapiHolder, AnotherUsersServerIsNamedWithWhatToDo)
{
    if (!StackEnv::available())
        QX_STACK_MISSING("needs the qx_stack fixture");
    TestUser user;
    if (!GetSecondUser(&user))
        QX_NEEDS("no second local user");
    PrivateTokenServer server;   // a namespace of its own; stops whoever serves the name at the end
    if (!server.ok())
        QX_STACK_MISSING("needs CAP_SYS_ADMIN for a private network namespace");

    const pid_t holder = fork();
    ASSERT_GE(holder, 0);
    if (holder == 0) {
        if (BecomeUser(user))
            execl(QX_BIN_DIR "/QXTokenServer_v6", "QXTokenServer_v6", static_cast<char*>(nullptr));
        _exit(127);
    }
    struct Reaper {
        pid_t pid;
        ~Reaper()
        {
            kill(pid, SIGTERM);
            waitpid(pid, nullptr, 0);
        }
    } reaper{holder};
    ASSERT_TRUE(WaitFor([&] { return PrivateTokenServer::ServingPid() == holder; }, 10000));

    RunLogs logs("");
    CapturedStderr err;   // the helper writes to the same file
    Helper application([]() -> std::vector<unsigned long> {
        void* library = dlopen(QX_LIB_DIR "/libqxkapi.so", RTLD_NOW | RTLD_LOCAL);
        using EstablishFn = unsigned long (*)(void**);
        auto establish = library ? reinterpret_cast<EstablishFn>(dlsym(library, "QXK_EstablishContext")) : nullptr;
        if (!establish)
            return {1};
        void* context = nullptr;
        return {establish(&context)};
    });
    EXPECT_EQ(std::vector<unsigned long>{TSR_SERVER_NOT_FOUND}, application.Results());

    const std::string named = "held by process " + std::to_string(holder) + " of user 65534";
    const std::string text = err.Text();
    EXPECT_NE(std::string::npos, text.find(named)) << text;
    EXPECT_NE(std::string::npos, text.find("systemctl restart qxtokenserver.service")) << text;
    const std::string logged = logs.NewText();
    EXPECT_NE(std::string::npos, logged.find(named)) << logged;
    EXPECT_NE(std::string::npos, logged.find("systemctl restart qxtokenserver.service"));
    EXPECT_EQ(holder, PrivateTokenServer::ServingPid()) << "the name stays with its holder";
}

}  // namespace
