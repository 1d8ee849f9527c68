// libqxkapi against a scripted token server: argument and handle checks,
// framing, bad replies, busy retry, PIN-cache request layout, data-cache
// replies, device events and the check of who serves the socket.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include <fstream>
#include <iterator>
#include <set>

#include <sys/stat.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <dlfcn.h>
#include <unistd.h>

#include "CapturedStderr.h"
#include "CountingStartScript.h"
#include "FakeTokenServer.h"
#include "QXKProtocol.h"
#include "RunLogs.h"
#include "TestPacer.h"
#include "TestUser.h"
#include "qxkapi.h"
#include "vkey/testing/ci_gate.h"

namespace {

constexpr uint32_t kTokenA = kFakeTokenID;
void* const kAllOnes = reinterpret_cast<void*>(~uintptr_t{0});

std::string HexUid()
{
    char buf[16];
    snprintf(buf, sizeof buf, "%08X", static_cast<unsigned>(geteuid()));
    return buf;
}

// Every test runs in a network namespace of its own, so the fake server's
// socket name meets neither a real token server nor another test.
class KapiClient : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        static const bool entered = EnterPrivateNetworkNamespace();
        s_namespaceOk = entered;
        // No start script: a missing server must not start a real one here.
        setenv("QX_TOKENSERVER_START_SCRIPT", "/nonexistent/qxtokenserver.sh", 1);
    }

    void SetUp() override
    {
        if (!s_namespaceOk)
            QX_NEEDS("needs CAP_SYS_ADMIN for a private network namespace");
        server = std::make_unique<FakeTokenServer>();
        ASSERT_EQ(0u, QXK_EstablishContext(&context));
        ASSERT_EQ(0u, QXK_Connect(context, kTokenA, &token, 0));
        server->ClearRequests();
    }

    void TearDown() override
    {
        // The test's handler may refer to the test body's locals.
        if (server)
            Answer([](const FakeRequest& r) { return FakeReply::Result(0, r.handle); });
        if (context)
            QXK_ReleaseContext(context);
    }

    void Answer(FakeTokenServer::Handler h) { server->SetHandler(std::move(h)); }

    static bool s_namespaceOk;
    VirtualPacer pacer;   // retries and polls run on virtual time
    std::unique_ptr<FakeTokenServer> server;
    void* context = nullptr;
    void* token = nullptr;
};
bool KapiClient::s_namespaceOk = false;

TEST_F(KapiClient, OpensContextWithTheOpeningValue)
{
    void* second = nullptr;
    ASSERT_EQ(0u, QXK_EstablishContext(&second));
    const auto requests = server->Requests();
    ASSERT_EQ(1u, requests.size());
    EXPECT_EQ(uint32_t(QXKMSG_ESTABLISH_CONTEXT), requests[0].code);
    EXPECT_EQ(QX_CONTEXT_OPEN_MAGIC, requests[0].handle);
    EXPECT_EQ(0u, QXK_ReleaseContext(second));

    // A refused opening value leaves the output alone and gives the server's answer.
    Answer([](const FakeRequest& r) { return FakeReply::Result(TSR_BAD_CLIENT_DATA, r.handle); });
    void* untouched = kAllOnes;
    EXPECT_EQ(TSR_BAD_CLIENT_DATA, QXK_EstablishContext(&untouched));
    EXPECT_EQ(kAllOnes, untouched);
}

TEST_F(KapiClient, BadArgumentsAreRefusedBeforeAnythingIsSent)
{
    unsigned char cmd[8200] = {0x00, 0xA4};
    unsigned char rsp[8200];
    int len = 0;
    int count = 0;
    unsigned long ul = 0;
    unsigned long ids[128];
    char name[300];
    void* out = nullptr;
    const std::string filter261(261, 'a');
    std::vector<unsigned char> big(10239, 0x5A);

    const std::vector<std::pair<const char*, std::function<unsigned long()>>> cases = {
        {"EstablishContext null", [&] { return QXK_EstablishContext(nullptr); }},
        {"EstablishContext all-ones", [&] { return QXK_EstablishContext(static_cast<void**>(kAllOnes)); }},
        {"ReleaseContext null", [&] { return QXK_ReleaseContext(nullptr); }},
        {"GetDevList all-ones context", [&] { return QXK_GetDevList(kAllOnes, nullptr, ids, &count); }},
        {"GetDevList null count", [&] { return QXK_GetDevList(context, nullptr, ids, nullptr); }},
        {"GetDevList 261-char filter", [&] { return QXK_GetDevList(context, filter261.c_str(), ids, &count); }},
        {"GetDevDescr token 0", [&] { return QXK_GetDevDescr(context, 0, name); }},
        {"GetDevDescr null name", [&] { return QXK_GetDevDescr(context, kTokenA, nullptr); }},
        {"Connect token 0", [&] { return QXK_Connect(context, 0, &out, 0); }},
        {"Connect null out", [&] { return QXK_Connect(context, kTokenA, nullptr, 0); }},
        {"Disconnect all-ones", [&] { return QXK_Disconnect(kAllOnes); }},
        {"Transmit null command", [&] { return QXK_TransmitAPDU(token, nullptr, 4, rsp, &len); }},
        {"Transmit length 0", [&] { return QXK_TransmitAPDU(token, cmd, 0, rsp, &len); }},
        {"Transmit length 8192", [&] { return QXK_TransmitAPDU(token, cmd, 8192, rsp, &len); }},
        {"Transmit null response", [&] { return QXK_TransmitAPDUwithRetryMech(token, cmd, 4, nullptr, &len, 0, 0); }},
        {"Transmit null length", [&] { return QXK_TransmitAPDUwithRetryMech(token, cmd, 4, rsp, nullptr, 0, 1); }},
        {"GetCurrentADF null", [&] { return QXK_GetCurrentADF(token, nullptr); }},
        {"GetPINCache null data", [&] { return QXK_GetPINCache(token, 0, nullptr, &len); }},
        {"GetPINCache null length", [&] { return QXK_GetPINCache(token, 0, rsp, nullptr); }},
        {"SetPINCache negative", [&] { return QXK_SetPINCache(token, 0, rsp, -1, 1000); }},
        {"SetPINCache 10240", [&] { return QXK_SetPINCache(token, 0, rsp, 10240, 1000); }},
        {"SetPINCache beyond one request", [&] { return QXK_SetPINCache(token, 0, big.data(), 10230, 1000); }},
        {"GetDataCache read into null", [&] { return QXK_GetDataCache(token, 1, 0x3F000001, 0, 4, nullptr, &ul); }},
        {"GetDataCache null length", [&] { return QXK_GetDataCache(token, 1, 0x3F000001, 0, 0, nullptr, nullptr); }},
        {"SetDataCache 10240", [&] { return QXK_SetDataCache(token, 1, 0x3F000001, 0, rsp, 10240); }},
        {"WaitForDevEvent null id", [&] { return QXK_WaitForDevEvent(context, nullptr, nullptr, 0); }},
        {"CancelWait null", [&] { return QXK_CancelWaitForDevEvent(nullptr); }},
        {"SearchLineID all-ones", [&] { return QXK_LineProtectSearchLineID(kAllOnes, 1, &ul); }},
        // A null data pointer with a length: refused, never read.
        {"SetPINCache null data", [&] { return QXK_SetPINCache(token, 0, nullptr, 4, 1000); }},
        {"SetDataCache null data", [&] { return QXK_SetDataCache(token, 1, 0x3F000001, 0, nullptr, 4); }},
        {"RegisterLineID null command", [&] { return QXK_LineProtectRegisterLineID(token, 1, 2, nullptr, 5); }},
    };
    for (const auto& [what, call] : cases)
        EXPECT_EQ(TSR_BAD_ARGUMENT, call()) << what;
    EXPECT_EQ(0u, server->RequestCount());

    // The limits themselves are accepted.
    const std::string filter260(260, 'a');
    Answer([](const FakeRequest& r) {
        if (r.code == QXKMSG_TRANSMIT_APDU)
            return FakeReply::Result(0, r.handle, {0x90, 0x00});
        return FakeReply::U32s(0, r.handle, {kTokenA});
    });
    EXPECT_EQ(0u, QXK_GetDevList(context, filter260.c_str(), nullptr, &count));
    EXPECT_EQ(1, count);
    EXPECT_EQ(0u, QXK_TransmitAPDU(token, cmd, 8191, rsp, &len));
    // The most PIN bytes one request carries: with the per-process (empty) name.
    EXPECT_EQ(0u, QXK_SetPINCache(token, 77, big.data(), 10230, 1000));
    const auto requests = server->Requests();
    ASSERT_EQ(3u, requests.size());
    EXPECT_EQ(260u, requests[0].data.size());
    EXPECT_EQ(8191u, requests[1].data.size());
    EXPECT_EQ(10239u, requests[2].data.size());
}

TEST_F(KapiClient, UnknownAndWrongKindHandlesAreInvalidContexts)
{
    int local = 0;
    unsigned long adf = 0;
    int count = 0;
    EXPECT_EQ(TSR_INVALID_CONTEXT, QXK_IsDevPresent(&local));
    EXPECT_EQ(TSR_INVALID_CONTEXT, QXK_IsDevPresent(context));          // a context where a token belongs
    EXPECT_EQ(TSR_INVALID_CONTEXT, QXK_GetDevList(token, nullptr, nullptr, &count));   // and the reverse
    EXPECT_EQ(TSR_INVALID_CONTEXT, QXK_CancelWaitForDevEvent(&local));

    // Token handles outlive their context but answer as invalid, disconnect included.
    EXPECT_EQ(0u, QXK_ReleaseContext(context));
    context = nullptr;
    EXPECT_EQ(TSR_INVALID_CONTEXT, QXK_GetCurrentADF(token, &adf));
    EXPECT_EQ(TSR_INVALID_CONTEXT, QXK_Disconnect(token));
    EXPECT_EQ(TSR_INVALID_CONTEXT, QXK_Disconnect(token));
}

// A released handle stays dead: new contexts get handles never given before,
// so the old value is not found again (an address could be).
TEST_F(KapiClient, ReleasedContextHandleIsNeverValidAgain)
{
    std::set<void*> seen = {context, token};
    int count = 0;
    for (int i = 0; i < 20; ++i) {
        void* released = nullptr;
        ASSERT_EQ(0u, QXK_EstablishContext(&released));
        ASSERT_EQ(0u, QXK_ReleaseContext(released));
        void* fresh = nullptr;
        ASSERT_EQ(0u, QXK_EstablishContext(&fresh));
        EXPECT_TRUE(seen.insert(released).second);
        EXPECT_TRUE(seen.insert(fresh).second);
        EXPECT_EQ(TSR_INVALID_CONTEXT, QXK_GetDevList(released, nullptr, nullptr, &count));
        EXPECT_EQ(TSR_INVALID_CONTEXT, QXK_ReleaseContext(released));
        EXPECT_EQ(0u, QXK_GetDevList(fresh, nullptr, nullptr, &count));
        ASSERT_EQ(0u, QXK_ReleaseContext(fresh));
    }
    // A disconnected token handle likewise.
    void* second = nullptr;
    ASSERT_EQ(0u, QXK_Connect(context, kTokenA, &second, 0));
    ASSERT_EQ(0u, QXK_Disconnect(second));
    void* third = nullptr;
    ASSERT_EQ(0u, QXK_Connect(context, kTokenA, &third, 0));
    EXPECT_NE(second, third);
    EXPECT_EQ(TSR_INVALID_CONTEXT, QXK_IsDevPresent(second));
    EXPECT_EQ(0u, QXK_IsDevPresent(third));
}

// A call waiting on a busy key while another thread releases its context or
// disconnects its token ends with TSR_INVALID_CONTEXT, and never touches a
// freed object (AddressSanitizer watches the build with QX_SANITIZE).
TEST_F(KapiClient, HandleClosedDuringARunningCallEndsTheCall)
{
    Answer([](const FakeRequest& r) {
        if (r.code == QXKMSG_BEGIN_TRANSACTION)
            return FakeReply::Result(TSR_TOKEN_BUSY, r.handle);
        return FakeReply::Result(0, r.handle);
    });
    const std::vector<std::pair<const char*, std::function<unsigned long(void* ctx, void* tok)>>> closers = {
        {"context released", [](void* ctx, void*) { return QXK_ReleaseContext(ctx); }},
        {"token disconnected", [](void*, void* tok) { return QXK_Disconnect(tok); }},
    };
    for (const auto& [what, close] : closers) {
        void* ctx = nullptr;
        void* tok = nullptr;
        ASSERT_EQ(0u, QXK_EstablishContext(&ctx)) << what;
        ASSERT_EQ(0u, QXK_Connect(ctx, kTokenA, &tok, 0)) << what;
        server->ClearRequests();
        std::atomic<unsigned long> result{1};
        std::thread waiter([&, tok] { result = QXK_BeginTransaction(tok); });
        while (server->RequestCount() < 3)
            std::this_thread::yield();
        EXPECT_EQ(0u, close(ctx, tok)) << what;
        waiter.join();
        EXPECT_EQ(TSR_INVALID_CONTEXT, result.load()) << what;
        EXPECT_EQ(TSR_INVALID_CONTEXT, QXK_IsDevPresent(tok)) << what;
        QXK_ReleaseContext(ctx);
    }
}

TEST_F(KapiClient, ReplyInPiecesIsReadWhole)
{
    Answer([](const FakeRequest& r) {
        FakeReply whole = FakeReply::Result(0, r.handle, {0x61, 0x62, 0x90, 0x00});
        const auto& b = whole.chunks[0];
        // Header split inside its first field, then the rest of it, then the data.
        return FakeReply{{{b.begin(), b.begin() + 3}, {b.begin() + 3, b.begin() + 12}, {b.begin() + 12, b.end()}}};
    });
    unsigned char cmd[] = {0x00, 0xB0, 0x00, 0x00, 0x02};
    unsigned char rsp[8192];
    int len = 0;
    ASSERT_EQ(0u, QXK_TransmitAPDU(token, cmd, sizeof cmd, rsp, &len));
    ASSERT_EQ(4, len);
    EXPECT_EQ(0, memcmp(rsp, "\x61\x62\x90\x00", 4));
}

// A device list that the server says is empty because no reader service
// answers it is told once in the day log for the outage, not at every poll;
// a list without that reason ends the outage. The library is loaded as an
// application loads it, so that it finds the log writer in its folder.
TEST_F(KapiClient, AMissingReaderServiceIsLoggedOncePerOutage)
{
    std::atomic<bool> away{true};
    Answer([&](const FakeRequest& r) {
        if (r.code != QXKMSG_GET_DEV_LIST)
            return FakeReply::Result(0, r.handle);
        if (away)
            return FakeReply::U32s(TSR_NO_TOKEN, r.handle, {QXK_EMPTY_LIST_NO_READER_SERVICE});
        return FakeReply::Result(TSR_NO_TOKEN, r.handle);
    });
    void* library = dlopen(QX_LIB_DIR "/libqxkapi.so", RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(nullptr, library) << dlerror();
    struct Closer {
        void* library;
        ~Closer() { dlclose(library); }
    } closer{library};
    using EstablishFn = unsigned long (*)(void**);
    using ReleaseFn = unsigned long (*)(void*);
    using ListFn = unsigned long (*)(void*, const char*, unsigned long*, int*);
    auto establish = reinterpret_cast<EstablishFn>(dlsym(library, "QXK_EstablishContext"));
    auto release = reinterpret_cast<ReleaseFn>(dlsym(library, "QXK_ReleaseContext"));
    auto list = reinterpret_cast<ListFn>(dlsym(library, "QXK_GetDevList"));
    ASSERT_TRUE(establish && release && list);

    RunLogs logs("");
    const std::string said = "no reader service (PC/SC, pcscd) answers the token server";
    auto linesSaid = [&] {
        const std::string own = logs.OwnText();
        size_t n = 0;
        for (size_t at = own.find(said); at != std::string::npos; at = own.find(said, at + 1))
            ++n;
        return n;
    };
    void* appContext = nullptr;
    ASSERT_EQ(0u, establish(&appContext));
    unsigned long ids[128];
    auto listIsEmpty = [&] {
        int count = 7;
        return list(appContext, "Name:Key", ids, &count) == TSR_NO_TOKEN && count == 0;
    };
    for (int poll = 0; poll < 3; ++poll)
        EXPECT_TRUE(listIsEmpty());
    EXPECT_EQ(1u, linesSaid()) << logs.OwnText();
    away = false;   // pcscd back, still no key
    EXPECT_TRUE(listIsEmpty());
    EXPECT_EQ(1u, linesSaid());
    away = true;    // a second outage
    EXPECT_TRUE(listIsEmpty());
    EXPECT_TRUE(listIsEmpty());
    EXPECT_EQ(2u, linesSaid()) << logs.OwnText();
    EXPECT_EQ(0u, release(appContext));
}

TEST_F(KapiClient, MalformedRepliesAreBadServerData)
{
    Answer([](const FakeRequest& r) {
        if (r.code == QXKMSG_GET_DEV_LIST)
            return FakeReply::Result(0, r.handle, {1, 2, 3, 4, 5, 6});   // not a whole number of IDs
        if (r.code == QXKMSG_TRANSMIT_APDU)
            return FakeReply::Result(0, r.handle, {0x90});               // no status word
        if (r.code == QXKMSG_GET_DATA_CACHE)
            return FakeReply::Result(0, r.handle, std::vector<unsigned char>(9, 0xEE));   // more than asked
        return FakeReply::Result(0, r.handle);                           // u32 answers without data
    });
    int count = 7;
    unsigned long ids[128];
    EXPECT_EQ(TSR_BAD_SERVER_DATA, QXK_GetDevList(context, nullptr, ids, &count));
    EXPECT_EQ(0, count);

    unsigned char cmd[] = {0x00, 0x84, 0x00, 0x00, 0x08};
    unsigned char rsp[8192];
    int len = -1;
    EXPECT_EQ(TSR_BAD_SERVER_DATA, QXK_TransmitAPDU(token, cmd, sizeof cmd, rsp, &len));
    EXPECT_EQ(-1, len);

    unsigned char small[8];
    unsigned long got = 0;
    EXPECT_EQ(TSR_BAD_SERVER_DATA, QXK_GetDataCache(token, 1, 0x3F000002, 0, sizeof small, small, &got));

    unsigned long value = 5;
    EXPECT_EQ(TSR_BAD_SERVER_DATA, QXK_GetCurrentADF(token, &value));
    EXPECT_EQ(TSR_BAD_SERVER_DATA, QXK_LineProtectSearchLineID(token, 1, &value));
    EXPECT_EQ(5u, value);
}

// The token server closes the connection (it went, or a new one took its
// place): the exchange that meets the closed connection fails, the token
// connections made on it are gone for good (their IDs mean nothing to a new
// server) and answer without anything being sent, and the context's next
// request opens a new connection.
TEST_F(KapiClient, LostConnectionIsOpenedAgainAndItsTokensAreGone)
{
    Answer([](const FakeRequest&) { return FakeReply::Close(); });
    EXPECT_EQ(TSR_COMM_ERROR, QXK_IsDevPresent(token));
    Answer([](const FakeRequest& r) { return FakeReply::Result(0, r.handle); });
    server->ClearRequests();

    EXPECT_EQ(TSR_INVALID_TOKEN_ID, QXK_IsDevPresent(token));
    EXPECT_EQ(TSR_INVALID_TOKEN_ID, QXK_BeginTransaction(token)) << "not a busy key: no retries";
    unsigned char command[] = {0x00, 0x84, 0x00, 0x00, 0x08}, response[16];
    int responseLen = 0;
    EXPECT_EQ(TSR_INVALID_TOKEN_ID, QXK_TransmitAPDU(token, command, sizeof command, response, &responseLen));
    EXPECT_EQ(0u, QXK_EndTransaction(token));
    EXPECT_EQ(0u, QXK_Disconnect(token)) << "ending the use of a gone key succeeds";
    EXPECT_EQ(TSR_INVALID_CONTEXT, QXK_IsDevPresent(token)) << "and frees the handle";
    EXPECT_EQ(0u, server->RequestCount()) << "nothing is sent for a connection that is gone";
    EXPECT_TRUE(pacer.Sleeps().empty());

    void* fresh = nullptr;
    ASSERT_EQ(0u, QXK_Connect(context, kTokenA, &fresh, 0));
    EXPECT_EQ(0u, QXK_IsDevPresent(fresh));
    const auto requests = server->Requests();
    ASSERT_EQ(3u, requests.size());
    EXPECT_EQ(uint32_t(QXKMSG_ESTABLISH_CONTEXT), requests[0].code) << "a new connection, opened as the first";
    EXPECT_EQ(QX_CONTEXT_OPEN_MAGIC, requests[0].handle);
    EXPECT_EQ(uint32_t(QXKMSG_CONNECT), requests[1].code);
    EXPECT_EQ(requests[0].connection, requests[2].connection);
    token = nullptr;
}

// A request that needs no key connection and meets a connection the server
// closed since it last worked is sent once more on a new connection; when
// that one breaks too, the call fails instead of trying again and again.
TEST_F(KapiClient, RequestOnAClosedConnectionIsSentOnceMoreOnANewOne)
{
    std::atomic<int> closes{1};
    Answer([&](const FakeRequest& r) {
        if (r.code == QXKMSG_GET_DEV_LIST && closes.fetch_sub(1) > 0) return FakeReply::Close();
        if (r.code == QXKMSG_GET_DEV_LIST) return FakeReply::U32s(0, r.handle, {kTokenA});
        return FakeReply::Result(0, r.handle);
    });
    unsigned long ids[4] = {};
    int count = 0;
    ASSERT_EQ(0u, QXK_GetDevList(context, nullptr, ids, &count));
    ASSERT_EQ(1, count);
    EXPECT_EQ(kTokenA, ids[0]) << "the same server process: its IDs as they are";
    std::vector<uint32_t> codes;
    for (const FakeRequest& r : server->Requests()) codes.push_back(r.code);
    EXPECT_EQ((std::vector<uint32_t>{QXKMSG_GET_DEV_LIST, QXKMSG_ESTABLISH_CONTEXT, QXKMSG_GET_DEV_LIST}), codes);
    EXPECT_EQ(TSR_INVALID_TOKEN_ID, QXK_IsDevPresent(token)) << "the token was on the closed connection";

    server->ClearRequests();
    closes = 2;
    EXPECT_EQ(TSR_COMM_ERROR, QXK_GetDevList(context, nullptr, ids, &count));
    EXPECT_EQ(3u, server->RequestCount()) << "one new connection, not more";
    EXPECT_EQ(0u, QXK_GetDevList(context, nullptr, ids, &count)) << "the next call opens one again";
}

// A child forked after the parent opened its context never uses the
// parent's connection: its requests travel on a connection of its own, its
// copies of the parent's token connections are gone, and whatever it does
// (use the context, release it, exit) leaves the parent's connection working.
TEST_F(KapiClient, ForkedChildNeverUsesItsParentsConnection)
{
    Answer([](const FakeRequest& r) {
        if (r.code == QXKMSG_GET_DEV_LIST) return FakeReply::U32s(0, r.handle, {kTokenA});
        return FakeReply::Result(0, r.handle);
    });
    ASSERT_EQ(0u, QXK_IsDevPresent(token));
    const int parentConnection = server->Requests().at(0).connection;
    server->ClearRequests();

    const pid_t child = fork();
    ASSERT_NE(-1, child);
    if (child == 0) {
        int failures = 0;
        failures += QXK_IsDevPresent(token) != TSR_INVALID_TOKEN_ID;
        unsigned long ids[4] = {};
        int count = 0;
        failures += QXK_GetDevList(context, nullptr, ids, &count) != 0 || count != 1;
        void* own = nullptr;
        failures += QXK_Connect(context, kTokenA, &own, 0) != 0;
        failures += QXK_IsDevPresent(own) != 0;
        failures += QXK_ReleaseContext(context) != 0;
        _exit(failures);
    }
    int status = -1;
    ASSERT_EQ(child, waitpid(child, &status, 0));
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(0, WEXITSTATUS(status)) << "failed checks in the child";

    EXPECT_EQ(0u, QXK_IsDevPresent(token)) << "the parent's connection is untouched";
    const auto requests = server->Requests();
    ASSERT_FALSE(requests.empty());
    for (const FakeRequest& r : requests) {
        if (r.peer == child) {
            EXPECT_NE(parentConnection, r.connection) << "request 0x" << std::hex << r.code;
        } else {
            EXPECT_EQ(parentConnection, r.connection);
            EXPECT_EQ(uint32_t(QXKMSG_IS_DEV_PRESENT), r.code) << "only the parent's own request";
        }
    }
    EXPECT_EQ(uint32_t(QXKMSG_IS_DEV_PRESENT), requests.back().code);
    EXPECT_EQ(parentConnection, requests.back().connection);
}

TEST_F(KapiClient, RemovedKeyEndsAndDisconnectsAsSuccess)
{
    Answer([](const FakeRequest& r) { return FakeReply::Result(TSR_INVALID_TOKEN_ID, r.handle); });
    EXPECT_EQ(0u, QXK_EndTransaction(token));
    EXPECT_EQ(TSR_INVALID_TOKEN_ID, QXK_IsDevPresent(token));
    EXPECT_EQ(0u, QXK_Disconnect(token));
    EXPECT_EQ(TSR_INVALID_CONTEXT, QXK_IsDevPresent(token));   // the handle is gone

    void* other = kAllOnes;
    EXPECT_EQ(TSR_INVALID_TOKEN_ID, QXK_Connect(context, 0x20000020, &other, 0));
    EXPECT_EQ(nullptr, other);
    char name[64] = "stale";
    EXPECT_EQ(TSR_INVALID_TOKEN_ID, QXK_GetDevDescr(context, 0x20000020, name));
    EXPECT_STREQ("", name);
}

TEST_F(KapiClient, BusyKeyIsAskedAgainEvery100msUntilTheTimeOut)
{
    using std::chrono::milliseconds;
    std::atomic<int> busyLeft{3};
    Answer([&](const FakeRequest& r) {
        if (r.code == QXKMSG_BEGIN_TRANSACTION && busyLeft-- > 0)
            return FakeReply::Result(TSR_TOKEN_BUSY, r.handle);
        if (r.code == QXKMSG_TRANSMIT_APDU)
            return FakeReply::Result(TSR_TOKEN_BUSY, r.handle);
        return FakeReply::Result(0, r.handle);
    });
    // Time-out 0: waits as long as the key is busy.
    EXPECT_EQ(0u, QXK_BeginTransaction(token));
    EXPECT_EQ(4u, server->RequestCount());
    EXPECT_EQ(std::vector<milliseconds>(3, milliseconds(100)), pacer.Sleeps());
    pacer.Forget();

    // Time-out 250 ms: asked at 0, ~100 and ~200 ms, then gives up.
    void* limited = nullptr;
    ASSERT_EQ(0u, QXK_Connect(context, kTokenA, &limited, 250));
    server->ClearRequests();
    unsigned char cmd[] = {0x80, 0xCA, 0x00, 0x00};
    unsigned char rsp[8192];
    int len = 0;
    EXPECT_EQ(TSR_TOKEN_BUSY, QXK_TransmitAPDU(limited, cmd, sizeof cmd, rsp, &len));
    EXPECT_EQ(3u, server->RequestCount());
    EXPECT_EQ(std::vector<milliseconds>(3, milliseconds(100)), pacer.Sleeps());
    // EndTransaction is never retried.
    server->ClearRequests();
    Answer([](const FakeRequest& r) { return FakeReply::Result(TSR_TOKEN_BUSY, r.handle); });
    EXPECT_EQ(TSR_TOKEN_BUSY, QXK_EndTransaction(token));
    EXPECT_EQ(1u, server->RequestCount());
}

TEST_F(KapiClient, PinCacheRequestsCarryTheRightIdentity)
{
    const std::string user = HexUid();
    const unsigned char pin[] = {1, 2, 3};
    unsigned char out[COMM_MAX_DATA];
    int len = 0;
    Answer([](const FakeRequest& r) {
        if (r.code == QXKMSG_GET_PIN_CACHE)
            return FakeReply::Result(0, r.handle, {9, 8, 7});
        return FakeReply::Result(0, r.handle);
    });
    ASSERT_EQ(0u, QXK_GetPINCache(token, 0, out, &len));
    EXPECT_EQ(3, len);
    ASSERT_EQ(0u, QXK_GetPINCache(token, 4321, out, &len));
    ASSERT_EQ(0u, QXK_SetPINCache(token, 0, pin, 3, 300000));
    ASSERT_EQ(0u, QXK_SetPINCache(token, 4321, nullptr, 0, 300000));
    ASSERT_EQ(0u, QXK_ClearADFPinCache(token, 0x4D01, 0));

    auto u32 = [](uint32_t v) {
        std::vector<unsigned char> b(4);
        CommPutU32(b.data(), v);
        return b;
    };
    auto cat = [](std::initializer_list<std::vector<unsigned char>> parts) {
        std::vector<unsigned char> all;
        for (const auto& p : parts)
            all.insert(all.end(), p.begin(), p.end());
        return all;
    };
    std::vector<unsigned char> name(user.begin(), user.end());
    name.push_back(0);
    const std::vector<unsigned char> empty{0};
    const std::vector<std::pair<uint32_t, std::vector<unsigned char>>> expected = {
        {QXKMSG_GET_PIN_CACHE, cat({u32(0), name})},
        {QXKMSG_GET_PIN_CACHE, cat({u32(4321), empty})},
        {QXKMSG_SET_PIN_CACHE, cat({u32(0), u32(300000), name, {1, 2, 3}})},
        {QXKMSG_SET_PIN_CACHE, cat({u32(4321), u32(300000), empty})},
        {QXKMSG_CLEAR_ADF_PIN_CACHE, cat({u32(0x4D01), u32(0), name})},
    };
    const auto requests = server->Requests();
    ASSERT_EQ(expected.size(), requests.size());
    for (size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(expected[i].first, requests[i].code) << i;
        EXPECT_EQ(kTokenA, requests[i].handle) << i;
        EXPECT_EQ(expected[i].second, requests[i].data) << i;
    }
}

TEST_F(KapiClient, DataCacheLengthAnswers)
{
    Answer([](const FakeRequest& r) {
        if (r.code != QXKMSG_GET_DATA_CACHE)
            return FakeReply::Result(0, r.handle);
        const uint32_t length = CommGetU32(r.data.data() + 12);
        if (length == 0)   // size query: the cached size in zero bytes
            return FakeReply::Result(0, r.handle, std::vector<unsigned char>(2048, 0));
        return FakeReply::Result(ERR_CACHE_LEN_TOO_LONG, r.handle, std::vector<unsigned char>(2048, 0));
    });
    unsigned char buf[16];
    memset(buf, 0xAA, sizeof buf);
    unsigned long len = 0;
    EXPECT_EQ(0u, QXK_GetDataCache(token, 1, 0x4D010001, 0, 0, nullptr, &len));
    EXPECT_EQ(2048u, len);
    // A buffer passed with a size query receives nothing beyond what was asked.
    EXPECT_EQ(0u, QXK_GetDataCache(token, 1, 0x4D010001, 0, 0, buf, &len));
    EXPECT_EQ(2048u, len);
    EXPECT_EQ(0xAA, buf[0]);
    len = 0;
    EXPECT_EQ(ERR_CACHE_LEN_TOO_LONG, QXK_GetDataCache(token, 1, 0x4D010001, 2040, 16, buf, &len));
    EXPECT_EQ(2048u, len);
    EXPECT_EQ(0xAA, buf[0]);
}

TEST_F(KapiClient, OneContextSharedByThreadsKeepsRepliesApart)
{
    Answer([](const FakeRequest& r) {
        if (r.code != QXKMSG_SEARCH_LINE_ID)
            return FakeReply::Result(0, r.handle);
        return FakeReply::U32s(0, r.handle, {CommGetU32(r.data.data()) + 1});
    });
    std::atomic<int> wrong{0};
    auto worker = [&](unsigned long base) {
        for (unsigned long i = 0; i < 300; ++i) {
            unsigned long line = 0;
            if (QXK_LineProtectSearchLineID(token, base + i, &line) != 0 || line != base + i + 1)
                ++wrong;
        }
    };
    std::thread a(worker, 1000), b(worker, 50000);
    a.join();
    b.join();
    EXPECT_EQ(0, wrong.load());
}

// Scripted device lists for the event wait; the memory of seen IDs belongs to
// the process, so the whole sequence runs in one test.
TEST_F(KapiClient, DeviceEventsFromChangingLists)
{
    std::mutex lock;
    std::vector<uint32_t> present = {0x20000010, 0x20000020};
    std::atomic<bool> holdPolls{false};
    std::atomic<int> heldPolls{0};
    std::promise<void> releasePolls;
    std::shared_future<void> pollsReleased = releasePolls.get_future().share();
    Answer([&, pollsReleased](const FakeRequest& r) {
        if (holdPolls.load()) {
            ++heldPolls;
            pollsReleased.wait();
        }
        std::lock_guard<std::mutex> g(lock);
        if (present.empty())
            return FakeReply::Result(TSR_NO_TOKEN, r.handle);
        return FakeReply::U32s(0, r.handle, present);
    });
    auto setPresent = [&](std::vector<uint32_t> ids) {
        std::lock_guard<std::mutex> g(lock);
        present = std::move(ids);
    };
    unsigned long id = 0;

    // The first wait takes what is present as its starting point.
    EXPECT_EQ(0u, QXK_WaitForDevEvent(context, "name:", &id, 0));
    setPresent({0x20000010, 0x20000020, 0x20000030});
    EXPECT_EQ(TSR_DEV_INSERTED, QXK_WaitForDevEvent(context, "name:", &id, 0));
    EXPECT_EQ(0x20000030u, id);

    // Several changes: insertions first, then removals, one per call in list order.
    setPresent({0x20000030, 0x20000040});
    const std::vector<std::pair<unsigned long, unsigned long>> events = {
        {TSR_DEV_INSERTED, 0x20000040}, {TSR_DEV_REMOVED, 0x20000010}, {TSR_DEV_REMOVED, 0x20000020}};
    for (const auto& [result, expectId] : events) {
        EXPECT_EQ(result, QXK_WaitForDevEvent(context, "name:", &id, 1));
        EXPECT_EQ(expectId, id);
    }

    // Every key gone: the empty list (TSR_NO_TOKEN) counts as a list.
    setPresent({});
    EXPECT_EQ(TSR_DEV_REMOVED, QXK_WaitForDevEvent(context, nullptr, &id, 0));
    EXPECT_EQ(TSR_DEV_REMOVED, QXK_WaitForDevEvent(context, nullptr, &id, 0));
    EXPECT_EQ(0u, QXK_WaitForDevEvent(context, nullptr, &id, 0));

    // More IDs than the memory holds: only the first 32 are ever reported.
    std::vector<uint32_t> many;
    for (uint32_t i = 0; i < 40; ++i)
        many.push_back(0x21000000 + 16 * i);
    setPresent(many);
    std::vector<unsigned long> inserted;
    for (int i = 0; i < 33; ++i) {
        const unsigned long r = QXK_WaitForDevEvent(context, nullptr, &id, 0);
        if (r == 0)
            break;
        ASSERT_EQ(TSR_DEV_INSERTED, r);
        inserted.push_back(id);
    }
    ASSERT_EQ(32u, inserted.size());
    EXPECT_EQ(0x21000000u + 16 * 31, inserted.back());

    // A blocking wait ends when cancelled from another thread, and the
    // cancel returns only after the wait has left: not while one of the
    // wait's polls is held at the server.
    std::atomic<bool> waitDone{false};
    unsigned long waitResult = 0;
    std::thread waiter([&] {
        unsigned long ignored = 0;
        waitResult = QXK_WaitForDevEvent(context, nullptr, &ignored, 1);
        waitDone = true;
    });
    // Some polls later the wait is still running.
    server->ClearRequests();
    while (server->RequestCount() < 3)
        std::this_thread::yield();
    EXPECT_FALSE(waitDone.load());
    holdPolls = true;
    while (heldPolls.load() == 0)
        std::this_thread::yield();
    std::future<unsigned long> cancel = std::async(std::launch::async, [&] { return QXK_CancelWaitForDevEvent(context); });
    EXPECT_EQ(std::future_status::timeout, cancel.wait_for(std::chrono::milliseconds(100)))
        << "the cancel returned while the wait was still asking the server";
    holdPolls = false;
    releasePolls.set_value();
    EXPECT_EQ(0u, cancel.get());
    waiter.join();
    EXPECT_TRUE(waitDone.load());
    EXPECT_EQ(TSR_WAIT_CANCELLED, waitResult);
}

// Nobody serves the socket and the start script starts nothing. The first
// call of the outage runs the script once and tries to connect for under a
// second; until the next try is due, calls answer at once, without the
// script; the pause before the next try grows. The user is told once per
// outage; a server that answers ends the outage at the next call.
TEST(KapiNoServer, MissingServerIsTriedAgainAfterGrowingPauses)
{
    using std::chrono::milliseconds;
    if (!EnterPrivateNetworkNamespace())
        QX_NEEDS("needs CAP_SYS_ADMIN for a private network namespace");
    CountingStartScript script;
    ASSERT_TRUE(script.ok());
    VirtualPacer pacer;
    CapturedStderr err;
    const std::string told = "cannot reach the token server";
    {
        // Whatever an earlier test left: a server that answers ends any outage.
        FakeTokenServer server;
        void* context = nullptr;
        ASSERT_EQ(0u, QXK_EstablishContext(&context));
        EXPECT_EQ(0u, QXK_ReleaseContext(context));
    }
    pacer.Forget();

    void* context = kAllOnes;
    EXPECT_EQ(TSR_SERVER_NOT_FOUND, QXK_EstablishContext(&context));
    EXPECT_EQ(kAllOnes, context);
    std::vector<milliseconds> oneTry(1, milliseconds(10));
    oneTry.insert(oneTry.end(), 9, milliseconds(100));
    EXPECT_EQ(oneTry, pacer.Sleeps()) << "one try: the script, then connects for under a second";
    EXPECT_EQ(1u, script.Runs());
    EXPECT_EQ(1u, err.Count(told));

    // Between tries: "not found" at once, no script, no pause.
    pacer.Forget();
    for (int call = 0; call < 3; ++call)
        EXPECT_EQ(TSR_SERVER_NOT_FOUND, QXK_EstablishContext(&context));
    EXPECT_TRUE(pacer.Sleeps().empty());
    EXPECT_EQ(1u, script.Runs());

    // The next try after 1 s, the one after it 2 s later.
    const std::vector<std::pair<milliseconds, size_t>> steps = {
        {milliseconds(999), 1}, {milliseconds(1), 2}, {milliseconds(1000), 2}, {milliseconds(1000), 3}};
    for (const auto& step : steps) {
        pacer.Sleep(step.first);
        EXPECT_EQ(TSR_SERVER_NOT_FOUND, QXK_EstablishContext(&context));
        EXPECT_EQ(step.second, script.Runs()) << "after " << pacer.Sleeps().size() << " pauses";
    }
    EXPECT_EQ(1u, err.Count(told)) << "said once for the whole outage";

    // A server that comes back is reached at once, inside the pause.
    {
        FakeTokenServer server;
        ASSERT_EQ(0u, QXK_EstablishContext(&context));
        EXPECT_EQ(0u, QXK_ReleaseContext(context));
    }
    EXPECT_EQ(3u, script.Runs());
    // A new outage is tried at once and said again.
    EXPECT_EQ(TSR_SERVER_NOT_FOUND, QXK_EstablishContext(&context));
    EXPECT_EQ(4u, script.Runs());
    EXPECT_EQ(2u, err.Count(told));
}

// Several threads meet the outage at once: one of them runs the try, the
// others wait for its end instead of running the script too.
TEST(KapiNoServer, OneTryAtATimeForAllThreads)
{
    if (!EnterPrivateNetworkNamespace())
        QX_NEEDS("needs CAP_SYS_ADMIN for a private network namespace");
    CountingStartScript script;
    ASSERT_TRUE(script.ok());
    VirtualPacer pacer;   // the calls meet within the pause, however slow the machine
    {
        FakeTokenServer server;   // ends an outage an earlier test left
        void* context = nullptr;
        ASSERT_EQ(0u, QXK_EstablishContext(&context));
        EXPECT_EQ(0u, QXK_ReleaseContext(context));
    }
    std::vector<std::future<unsigned long>> calls;
    for (int i = 0; i < 4; ++i)
        calls.push_back(std::async(std::launch::async, [] {
            void* context = nullptr;
            return QXK_EstablishContext(&context);
        }));
    for (auto& call : calls)
        EXPECT_EQ(TSR_SERVER_NOT_FOUND, call.get());
    EXPECT_EQ(1u, script.Runs());
}

// A server that has taken the socket name but does not listen yet is
// starting: the try waits for it past its usual second instead of giving up.
// The server listens only once the try has used up its usual attempts.
TEST(KapiNoServer, AServerThatIsStartingIsWaitedFor)
{
    if (!EnterPrivateNetworkNamespace())
        GTEST_SKIP() << "needs CAP_SYS_ADMIN for a private network namespace";
    CountingStartScript script;
    ASSERT_TRUE(script.ok());
    {
        FakeTokenServer server;   // ends an outage an earlier test left
        void* context = nullptr;
        ASSERT_EQ(0u, QXK_EstablishContext(&context));
        EXPECT_EQ(0u, QXK_ReleaseContext(context));
    }
    FakeTokenServer starting(false);
    // Holds the library's 12th pause (past the 10 of an ordinary try) until
    // the server listens.
    class HeldPacer : public VirtualPacer {
    public:
        explicit HeldPacer(FakeTokenServer& server) : m_server(server) {}
        void Sleep(std::chrono::milliseconds period) override
        {
            if (++m_pauses == 12)
                m_server.Listen();
            VirtualPacer::Sleep(period);
        }

    private:
        FakeTokenServer& m_server;
        int m_pauses = 0;
    } pacer(starting);

    void* context = nullptr;
    ASSERT_EQ(0u, QXK_EstablishContext(&context));
    EXPECT_EQ(12u, pacer.Sleeps().size());
    EXPECT_EQ(1u, script.Runs());
    EXPECT_EQ(0u, QXK_ReleaseContext(context));
}

// A process of another user that holds the token server's socket name is
// not the token server: the library sends it nothing and reports no server.
TEST(KapiSquatter, ForeignSocketOwnerIsNotAServer)
{
    if (!EnterPrivateNetworkNamespace())
        QX_NEEDS("needs CAP_SYS_ADMIN for a private network namespace");
    TestUser user;
    if (!GetSecondUser(&user))
        QX_NEEDS("no second local user");
    setenv("QX_TOKENSERVER_START_SCRIPT", "/nonexistent/qxtokenserver.sh", 1);

    int ready[2], report[2];
    ASSERT_EQ(0, pipe(ready));
    ASSERT_EQ(0, pipe(report));
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        if (!BecomeUser(user))
            _exit(2);
        int s = socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        memcpy(addr.sun_path + 1, TS_SOCKET_NAME, strlen(TS_SOCKET_NAME));
        if (bind(s, reinterpret_cast<sockaddr*>(&addr), socklen_t(strlen(TS_SOCKET_NAME) + 3)) != 0 ||
            listen(s, 5) != 0)
            _exit(3);
        (void)!write(ready[1], "r", 1);
        const int c = accept(s, nullptr, nullptr);
        long total = 0;
        char buf[256];
        ssize_t n;
        while (c >= 0 && (n = read(c, buf, sizeof buf)) > 0)
            total += n;
        (void)!write(report[1], &total, sizeof total);
        _exit(0);
    }
    char r = 0;
    ASSERT_EQ(1, read(ready[0], &r, 1));

    void* context = kAllOnes;
    {
        CapturedStderr err;
        EXPECT_EQ(TSR_SERVER_NOT_FOUND, QXK_EstablishContext(&context));
        EXPECT_EQ(kAllOnes, context);
        // The user learns who holds the name and what to do.
        const std::string text = err.Text();
        EXPECT_NE(std::string::npos, text.find("held by process " + std::to_string(child) + " of user 65534"))
            << text;
        EXPECT_NE(std::string::npos, text.find("systemctl restart qxtokenserver.service")) << text;
    }

    long received = -1;
    EXPECT_EQ(ssize_t(sizeof received), read(report[0], &received, sizeof received));
    EXPECT_EQ(0, received);
    int status = 0;
    waitpid(child, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

}  // namespace
