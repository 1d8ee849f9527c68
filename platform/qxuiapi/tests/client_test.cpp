// libqxuiapi against the scripted prompt service: the bytes of each request,
// polling while "not ready", the mapping of replies and failures, and the
// connection that lives exactly as long as a session.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "scripted_prompt_service.h"
#include "ui_api_binding.h"

using qxprompt_test::RecordedRequest;
using qxprompt_test::ScriptedPromptService;

namespace {

// The cast lets the expected bytes be written as plain int literals, such as 0xff, without a
// narrowing error.
std::vector<uint8_t> Bytes(std::initializer_list<int> list) {
    std::vector<uint8_t> v;
    for (int b : list) v.push_back(static_cast<uint8_t>(b));
    return v;
}

// Taking the vector by value lets calls nest, as for a title followed by a text. Four bytes plus
// "1=30|" and its NUL give 4 + 5 + 1 = 10 bytes.
std::vector<uint8_t> Concat(std::vector<uint8_t> a, const std::string& text, bool nul = true) {
    a.insert(a.end(), text.begin(), text.end());
    if (nul) a.push_back(0);
    return a;
}

// Binds the library afresh for each test. A test calls Serve with a script, drives the API through
// api, then compares what the service recorded. The environment variables set here belong to the
// whole process and outlive a single test.
class QxUiApiClient : public ::testing::Test {
protected:
    void SetUp() override {
        std::string missing;
        ASSERT_TRUE(api.Load(&missing)) << missing;
        // A short bound set by an earlier test would otherwise still be in force.
        unsetenv("QXUI_REPLY_TIMEOUT_MS");
        // Nothing may be started by these tests: a missing service is an error.
        setenv("QXUI_PROMPTOR", "/nonexistent/Promptor", 1);
    }
    void TearDown() override {
        // TearDown runs even when loading failed in SetUp, hence the null test. Ending the session
        // here keeps one left open by a failed assertion from reaching the next test on this
        // thread, and it happens while the service can still answer.
        if (api.EndSession) api.EndSession();
        if (service) service->Stop();
    }

    // Starts a scripted service with this script and points the library at it.
    ScriptedPromptService& Serve(const std::string& script) {
        if (service) service->Stop();
        // A new service starts with empty records, so after a second Serve the codes and
        // connections count from the beginning again.
        service = std::make_unique<ScriptedPromptService>();
        std::string error;
        EXPECT_TRUE(service->AddScript(script, &error)) << error;
        EXPECT_TRUE(service->Start(&error)) << error;
        setenv("QXUI_SOCKET", service->SocketName().c_str(), 1);
        return *service;
    }

    std::vector<uint32_t> Codes() const { return service->RequestCodes(); }

    UiApi api;
    std::unique_ptr<ScriptedPromptService> service;
};

TEST_F(QxUiApiClient, EachRequestCarriesTheProtocolBytes) {
    // The six steps answer, in order, the first GetPIN, the two GetCmd calls, Retry, the second
    // GetPIN, GetSel and MessageBox. Starting, showing, finishing and ending take no step from the
    // script.
    Serve("pin 111111 222222; waitclose 1; ok; pin - 333333; select 1; ok");

    ASSERT_EQ(api.BeginSession(0x20000010ULL, 7), UIRV_OK);
    ASSERT_EQ(api.PIN_Show(2), UIRV_OK);
    unsigned char* p1 = nullptr;
    unsigned char* p2 = nullptr;
    // The lengths start at 99, a value no expected answer has, so an output left unwritten fails
    // the comparison.
    size_t l1 = 99, l2 = 99;
    ASSERT_EQ(api.PIN_GetPIN(&p1, &l1, &p2, &l2), UIRV_OK);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(p1), l1), "111111");
    EXPECT_EQ(std::string(reinterpret_cast<char*>(p2), l2), "222222");
    // The text ends at the given length even without a NUL.
    ASSERT_EQ(api.Waiting_Show(3, "1=30|2=60|", 5), UIRV_OK);
    uint64_t cmd = 99;
    ASSERT_EQ(api.Waiting_GetCmd(&cmd), UIRV_OK);
    // "waitclose 1" gives one answer without a command, then the close command. GetCmd hands back
    // that 0 at once instead of polling until something happens.
    EXPECT_EQ(cmd, 0u);
    ASSERT_EQ(api.Waiting_GetCmd(&cmd), UIRV_OK);
    EXPECT_EQ(cmd, 6u);
    ASSERT_EQ(api.Waiting_Finish(), UIRV_OK);
    ASSERT_EQ(api.PIN_Retry(-1), UIRV_OK);
    // The caller may pass null for a PIN it does not want; here only the second one is asked for.
    ASSERT_EQ(api.PIN_GetPIN(nullptr, nullptr, &p2, &l2), UIRV_OK);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(p2), l2), "333333");
    ASSERT_EQ(api.PIN_Finish(2), UIRV_OK);
    ASSERT_EQ(api.EndSession(), UIRV_OK);

    // A new session means a new connection, so the requests from here on are expected under
    // connection 2.
    ASSERT_EQ(api.BeginSession(0x20000020ULL, 0), UIRV_OK);
    ASSERT_EQ(api.List_Show(0, "Incomplete Container a\nIncomplete Container b\n"), UIRV_OK);
    uint64_t index = 99;
    ASSERT_EQ(api.List_GetSel(&index), UIRV_OK);
    EXPECT_EQ(index, 1u);
    ASSERT_EQ(api.EndSession(), UIRV_OK);

    ASSERT_EQ(api.BeginSession(0x20000020ULL, 1), UIRV_OK);
    ASSERT_EQ(api.MessageBox(49, "Title_Warning", "InitDev_Tip"), UIRV_OK);
    ASSERT_EQ(api.EndSession(), UIRV_OK);
    // The service notices a close on its own time, so the test waits for all three before it reads
    // the records.
    ASSERT_TRUE(service->WaitForConnectionsClosed(3, std::chrono::seconds(2)));

    struct Expected {
        unsigned connection;
        uint32_t code;
        std::vector<uint8_t> data;
    };
    // The start request is two bytes for the flag, then the token ID in eight bytes, lowest first:
    // 0x20000010 gives 10 00 00 20 and four zeros. The flag 7 goes out as 1. The retry count -1
    // becomes four ff bytes, and the length 5 cuts the wait text to "1=30|" before a NUL is added.
    const std::vector<Expected> expected = {
        {1, 1, Bytes({1, 0, 0x10, 0, 0, 0x20, 0, 0, 0, 0})},
        {1, 3, Bytes({2, 0, 0, 0})},
        {1, 4, {}},
        {1, 7, Concat(Bytes({3, 0, 0, 0}), "1=30|")},
        {1, 8, {}},
        {1, 8, {}},
        {1, 9, {}},
        {1, 5, Bytes({0xff, 0xff, 0xff, 0xff})},
        {1, 4, {}},
        {1, 6, Bytes({2, 0, 0, 0})},
        {1, 2, {}},
        {2, 1, Bytes({0, 0, 0x20, 0, 0, 0x20, 0, 0, 0, 0})},
        {2, 10, Concat(Bytes({0, 0, 0, 0}), "Incomplete Container a\nIncomplete Container b\n")},
        {2, 11, {}},
        {2, 2, {}},
        {3, 1, Bytes({1, 0, 0x20, 0, 0, 0x20, 0, 0, 0, 0})},
        {3, 14, Concat(Concat(Bytes({49, 0, 0, 0}), "Title_Warning"), "InitDev_Tip")},
        {3, 2, {}},
    };
    const std::vector<RecordedRequest> got = service->Requests();
    // This has to be a fatal check, because the loop indexes expected by the size of got.
    ASSERT_EQ(got.size(), expected.size());
    for (size_t i = 0; i < got.size(); ++i) {
        SCOPED_TRACE("request #" + std::to_string(i));
        EXPECT_EQ(got[i].connection, expected[i].connection);
        EXPECT_EQ(got[i].code, expected[i].code);
        EXPECT_EQ(got[i].data, expected[i].data);
    }
    EXPECT_TRUE(service->Errors().empty());
    // A step left over would mean that the library sent fewer requests than the script was written
    // for.
    EXPECT_EQ(service->StepsLeft(), 0u);
}

TEST_F(QxUiApiClient, PollsWhileTheServiceIsNotReady) {
    // Three "not ready" answers and the PIN make four requests with code 4; two more and the
    // cancel make three with code 5.
    Serve("notready 3; pin 123456; notready 2; cancel");
    ASSERT_EQ(api.BeginSession(1, 0), UIRV_OK);
    ASSERT_EQ(api.PIN_Show(0), UIRV_OK);
    unsigned char* pin = nullptr;
    size_t len = 0;
    ASSERT_EQ(api.PIN_GetPIN(&pin, &len, nullptr, nullptr), UIRV_OK);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(pin), len), "123456");
    // Not ready while the retry message is open, then the user declines.
    EXPECT_EQ(api.PIN_Retry(2), UIRV_CANCELED);
    ASSERT_EQ(api.EndSession(), UIRV_OK);
    EXPECT_EQ(Codes(), (std::vector<uint32_t>{1, 3, 4, 4, 4, 4, 5, 5, 5, 2}));

    // The list answer takes three requests with code 11 and the message box two with code 14. Both
    // sessions run against the same service, so their codes form one list.
    Serve("notready 2; select 0; notready 1; ok");
    ASSERT_EQ(api.BeginSession(1, 0), UIRV_OK);
    ASSERT_EQ(api.List_Show(0, "x\n"), UIRV_OK);
    uint64_t index = 9;
    ASSERT_EQ(api.List_GetSel(&index), UIRV_OK);
    EXPECT_EQ(index, 0u);
    ASSERT_EQ(api.EndSession(), UIRV_OK);
    ASSERT_EQ(api.BeginSession(1, 0), UIRV_OK);
    EXPECT_EQ(api.MessageBox(0, "Title_Warning", "PIN_InitPIN_To_Sign"), UIRV_OK);
    ASSERT_EQ(api.EndSession(), UIRV_OK);
    EXPECT_EQ(Codes(), (std::vector<uint32_t>{1, 10, 11, 11, 11, 2, 1, 14, 14, 2}));
    EXPECT_TRUE(service->Errors().empty());
}

// What UI_PIN_GetPIN answers for each way the service can answer or fail. An I/O
// failure or a malformed reply must never read as the user's cancel (1) or as
// a removed key (5).
TEST_F(QxUiApiClient, MapsRepliesAndFailuresOfThePinAnswer) {
    // The raw replies start with an eight-byte header, code then data length, lowest byte first.
    // 01280000 is 0x2801 = 10241, one above the limit. A first PIN length of ff claims 255 bytes
    // where only 8 bytes of data follow. With length 9, two empty PINs use up 4 + 4 bytes and
    // leave one over. The trailing 4 is the request being answered.
    struct Case {
        const char* script;
        unsigned long expected;
        bool sessionGoesOn;
    } cases[] = {
        {"cancel", UIRV_CANCELED, true},
        {"notready 2; removed", UIRV_TOKEN_NOT_PRESENT, false},
        {"drop 4", UIRV_IO_ERROR, false},
        {"hang 4", UIRV_IO_ERROR, false},
        {"raw 0200000000000000 4", UIRV_BAD_REPLY, false},                    // code 2 is never sent
        {"raw 0600000000000000 4", UIRV_BAD_REPLY, false},                    // neither is 6
        {"raw 0000000001280000 4", UIRV_BAD_REPLY, false},                    // length above 10240
        {"raw 0000000008000000ff00000000000000 4", UIRV_BAD_REPLY, false},    // PIN length past the data
        {"raw 00000000090000000000000000000000ee 4", UIRV_BAD_REPLY, false},  // a byte after PIN 2
        {"raw 00000000 4", UIRV_IO_ERROR, false},                             // half a header, then silence
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.script);
        // A short bound where the service stays silent; the default elsewhere.
        const bool silent = std::strstr(c.script, "hang") || std::strcmp(c.script, "raw 00000000 4") == 0;
        // A dropped connection is noticed at once and needs no short bound; only the two silent
        // cases have to run into the timeout.
        if (silent) setenv("QXUI_REPLY_TIMEOUT_MS", "300", 1);
        else unsetenv("QXUI_REPLY_TIMEOUT_MS");
        // Each case gets its own service, so the connection, error and step counts below concern
        // that case alone.
        Serve(c.script);
        ASSERT_EQ(api.BeginSession(1, 0), UIRV_OK);
        ASSERT_EQ(api.PIN_Show(0), UIRV_OK);
        unsigned char* pin = nullptr;
        size_t len = 0;
        EXPECT_EQ(api.PIN_GetPIN(&pin, &len, nullptr, nullptr), c.expected);
        // A cancel leaves the connection usable, so the dialog can still be finished and the
        // session ended. A removed key is a well-formed answer too, yet it ends the session just
        // as the failures do.
        if (c.sessionGoesOn) {
            EXPECT_EQ(api.PIN_Finish(3), UIRV_OK);
            EXPECT_EQ(api.EndSession(), UIRV_OK);
        } else {
            // The connection is gone, and with it the session: nothing more is sent.
            EXPECT_EQ(api.PIN_Finish(1), UIRV_NO_SESSION);
            EXPECT_EQ(api.EndSession(), UIRV_NO_SESSION);
        }
        EXPECT_TRUE(service->WaitForConnectionsClosed(1, std::chrono::seconds(2)));
        EXPECT_TRUE(service->Errors().empty());
        EXPECT_EQ(service->StepsLeft(), 0u);
    }
}

TEST_F(QxUiApiClient, StateErrorEndsTheSessionAndIsCaughtByTheService) {
    // The script is empty because the service itself rejects a PIN request that no PIN_Show came
    // before.
    Serve("");
    ASSERT_EQ(api.BeginSession(1, 0), UIRV_OK);
    unsigned char* pin = nullptr;
    size_t len = 0;
    EXPECT_EQ(api.PIN_GetPIN(&pin, &len, nullptr, nullptr), UIRV_STATE_ERROR);
    // The refusal has already closed the connection, so there is no session left to end.
    EXPECT_EQ(api.EndSession(), UIRV_NO_SESSION);
    ASSERT_EQ(service->Errors().size(), 1u);
    EXPECT_NE(service->Errors()[0].find("request 4 not allowed"), std::string::npos);
}

TEST_F(QxUiApiClient, ConnectionLivesFromBeginToEnd) {
    Serve("");
    EXPECT_EQ(api.PIN_Show(0), UIRV_NO_SESSION);  // nothing sent without a session
    EXPECT_EQ(api.EndSession(), UIRV_NO_SESSION);
    // Neither refused call may even have connected, which the connection count shows.
    EXPECT_EQ(service->Connections(), 0u);

    ASSERT_EQ(api.BeginSession(1, 0), UIRV_OK);
    // The wait has to run out: 50 ms pass without the service seeing a close while the session is
    // open.
    EXPECT_FALSE(service->WaitForConnectionsClosed(1, std::chrono::milliseconds(50)));
    ASSERT_EQ(api.EndSession(), UIRV_OK);
    EXPECT_TRUE(service->WaitForConnectionsClosed(1, std::chrono::seconds(2)));

    // A session left open is dropped by the next start on the same thread.
    ASSERT_EQ(api.BeginSession(1, 0), UIRV_OK);
    ASSERT_EQ(api.BeginSession(2, 0), UIRV_OK);
    // The count of closed connections is cumulative: one from the session ended above, and one
    // from the session that the second start replaced.
    EXPECT_TRUE(service->WaitForConnectionsClosed(2, std::chrono::seconds(2)));
    ASSERT_EQ(api.EndSession(), UIRV_OK);
    EXPECT_TRUE(service->WaitForConnectionsClosed(3, std::chrono::seconds(2)));
    EXPECT_EQ(service->Connections(), 3u);
    EXPECT_TRUE(service->Errors().empty());
}

TEST_F(QxUiApiClient, SessionsBelongToTheirThread) {
    Serve("");
    ASSERT_EQ(api.BeginSession(1, 0), UIRV_OK);
    unsigned long other = 0;
    // The new thread has a session of its own that was not begun, so its call fails although this
    // thread's session is open. The join comes before other is read.
    std::thread t([&] { other = api.PIN_Show(0); });
    t.join();
    EXPECT_EQ(other, UIRV_NO_SESSION);
    // This thread's session did not see the other thread's call.
    EXPECT_EQ(api.EndSession(), UIRV_OK);
    EXPECT_EQ(Codes(), (std::vector<uint32_t>{1, 2}));
}

TEST_F(QxUiApiClient, RefusesBadArgumentsWithoutSending) {
    Serve("");
    ASSERT_EQ(api.BeginSession(1, 0), UIRV_OK);
    // A null text is refused here because the length claims four bytes.
    EXPECT_EQ(api.Waiting_Show(0, nullptr, 4), UIRV_BAD_ARGUMENTS);
    const std::string tooLong(10240, 'x');
    // The mode takes 4 bytes and the NUL one, so this request would need 4 + 10240 + 1 = 10245
    // bytes, above the limit of 10240.
    EXPECT_EQ(api.Waiting_Show(0, tooLong.c_str(), tooLong.size()), UIRV_BAD_ARGUMENTS);
    EXPECT_EQ(api.List_Show(0, nullptr), UIRV_BAD_ARGUMENTS);
    EXPECT_EQ(api.MessageBox(0, "t", nullptr), UIRV_BAD_ARGUMENTS);
    EXPECT_EQ(api.Waiting_GetCmd(nullptr), UIRV_BAD_ARGUMENTS);
    // The longest text that fits: 4 + 10235 + NUL = 10240 bytes.
    const std::string longest(10235, 'y');
    // This success also shows that the refusals above left the session open.
    EXPECT_EQ(api.Waiting_Show(0, longest.c_str(), longest.size()), UIRV_OK);
    EXPECT_EQ(api.Waiting_Finish(), UIRV_OK);
    EXPECT_EQ(api.EndSession(), UIRV_OK);
    // The refused calls appear nowhere: there is a single 7, from the longest text, and no 8, 10
    // or 14.
    EXPECT_EQ(Codes(), (std::vector<uint32_t>{1, 7, 9, 2}));
}

TEST_F(QxUiApiClient, MissingServiceThatCannotBeStartedIsNoService) {
    // Nobody listens on a fresh name, and SetUp has pointed the program override at a path that
    // does not exist, so both connecting and starting fail.
    setenv("QXUI_SOCKET", ScriptedPromptService::UniqueSocketName().c_str(), 1);
    EXPECT_EQ(api.BeginSession(1, 0), UIRV_NO_SERVICE);
    // A start that failed leaves no session behind.
    EXPECT_EQ(api.EndSession(), UIRV_NO_SESSION);
}

}  // namespace
