// The scripted prompt service itself, spoken to with raw packets: its state
// machine, its script and its treatment of malformed requests.
#include <gtest/gtest.h>

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "prompt_protocol.h"
#include "prompt_script.h"
#include "scripted_prompt_service.h"

using namespace qxprompt;
using qxprompt_test::ScriptedPromptService;

namespace {

// Talks to the service in raw packets, so a test can send what a well-behaved client would not. A
// request is an 8-byte header, code then payload length, followed by the payload; replies are laid
// out the same way. The constructor connects, Send and Reply then alternate, and the destructor
// closes the descriptor, which lets a test end a connection by leaving a scope.
class RawClient {
public:
    explicit RawClient(const std::string& name) {
        sockaddr_un addr{};
        socklen_t len = 0;
        MakePromptAddress(name.c_str(), &addr, &len);
        fd_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (connect(fd_, reinterpret_cast<sockaddr*>(&addr), len) != 0) {
            // Setting -1 after the close makes ok() report the failure and keeps the destructor
            // from closing the same number twice.
            close(fd_);
            fd_ = -1;
        }
    }
    ~RawClient() {
        if (fd_ >= 0) close(fd_);
    }
    bool ok() const { return fd_ >= 0; }

    // A non-negative declared value replaces only the length field, not the bytes sent: 10241 with
    // empty data sends 8 bytes that promise 10241 more. The ASSERT inside needs a void return
    // type, and on failure it leaves Send but not the calling test.
    void Send(uint32_t code, std::vector<uint8_t> data = {}, int declared = -1) {
        std::vector<uint8_t> p(8);
        PutU32(p.data(), code);
        PutU32(p.data() + 4, declared >= 0 ? static_cast<uint32_t>(declared) : static_cast<uint32_t>(data.size()));
        p.insert(p.end(), data.begin(), data.end());
        // MSG_NOSIGNAL turns a write to a closed connection into a failed send; otherwise SIGPIPE
        // would end the whole test program.
        ASSERT_EQ(send(fd_, p.data(), p.size(), MSG_NOSIGNAL), static_cast<ssize_t>(p.size()));
    }
    // Reply code, or -1 when the connection was closed without a reply.
    int64_t Reply(std::vector<uint8_t>* data = nullptr) {
        uint8_t h[8];
        if (!Read(h, 8)) return -1;
        // A reply without payload gives size 0, for which Read succeeds without touching the
        // socket.
        std::vector<uint8_t> d(GetU32(h + 4));
        if (!Read(d.data(), d.size())) return -1;
        if (data) *data = d;
        // The 32-bit code is widened to int64_t, so no reply code can be mistaken for -1.
        return GetU32(h);
    }
    // Call this after Reply has consumed the answer: end of stream makes recv return 0, while a
    // leftover byte, an error or two seconds of silence gives false.
    bool ClosedByPeer() {
        uint8_t b;
        pollfd p{fd_, POLLIN, 0};
        if (poll(&p, 1, 2000) <= 0) return false;
        return recv(fd_, &b, 1, 0) == 0;
    }

private:
    bool Read(uint8_t* p, size_t n) {
        size_t done = 0;
        // A stream socket may deliver a reply in pieces, so reading goes on until n bytes are in.
        // The two-second limit starts anew for each piece; it bounds silence, not the total time.
        while (done < n) {
            pollfd pf{fd_, POLLIN, 0};
            if (poll(&pf, 1, 2000) <= 0) return false;
            const ssize_t r = recv(fd_, p + done, n - done, 0);
            if (r <= 0) return false;
            done += static_cast<size_t>(r);
        }
        return true;
    }
    int fd_ = -1;
};

// Payload of one number, in the same byte order as the header fields.
std::vector<uint8_t> U32(uint32_t v) {
    std::vector<uint8_t> d(4);
    PutU32(d.data(), v);
    return d;
}

TEST(ScriptedPromptScript, ParsesStepsAndRefusesBadOnes) {
    std::vector<qxprompt_test::ScriptStep> steps;
    std::string error;
    ASSERT_TRUE(qxprompt_test::ParsePromptScript(
        "pin 1234 # comment\npin - 5678; notready 3;cancel;select -1;waitclose;raw 0a0B 4", &steps, &error))
        << error;
    // Line feeds and semicolons both separate steps, and a # comment ends with its line, so the
    // text yields seven: two pin, then notready, cancel, select, waitclose and raw.
    ASSERT_EQ(steps.size(), 7u);
    EXPECT_EQ(steps[0].pin1, "1234");
    // A lone dash stands for an empty first PIN.
    EXPECT_EQ(steps[1].pin1, "");
    EXPECT_EQ(steps[1].pin2, "5678");
    EXPECT_EQ(steps[2].count, 3u);
    EXPECT_EQ(steps[4].index, -1);
    EXPECT_EQ(steps[5].count, 0u);
    EXPECT_EQ(steps[6].raw, (std::vector<uint8_t>{0x0a, 0x0b}));
    // The number after the hex bytes is the request the raw step is meant for.
    EXPECT_EQ(steps[6].onRequest, 4u);
    for (const char* bad : {"pin", "pin a b c", "select", "notready x", "raw 0", "frobnicate", "ok 1", "removed 40"}) {
        std::vector<qxprompt_test::ScriptStep> s;
        EXPECT_FALSE(qxprompt_test::ParsePromptScript(bad, &s, &error)) << bad;
        EXPECT_TRUE(s.empty());
    }
}

TEST(ScriptedPromptService, EnforcesTheStateMachine) {
    struct Case {
        std::vector<uint32_t> accepted;  // sent first, each answered 0
        uint32_t refused;                // then answered 3, and the connection closes
    } cases[] = {
        {{}, REQ_PIN_Show},
        {{REQ_BeginSession}, REQ_PIN_GetPIN},
        {{REQ_BeginSession}, REQ_BeginSession},
        {{REQ_BeginSession, REQ_PIN_Show}, REQ_PIN_Finish},
        {{REQ_BeginSession, REQ_Waiting_Show}, REQ_EndSession},
        {{REQ_BeginSession, REQ_Waiting_Show, REQ_Waiting_Finish}, REQ_Waiting_Show},
        {{REQ_BeginSession, REQ_List_Show}, REQ_EndSession},
        {{REQ_BeginSession, REQ_EndSession}, REQ_PIN_Show},
    };
    // Each case gets its own service, so the single error expected at the end can only come from
    // that case. For example, the fourth sends BeginSession and PIN_Show, reads 0 for both, then
    // sends PIN_Finish and reads 3 before the close.
    for (const Case& c : cases) {
        ScriptedPromptService service;
        ASSERT_TRUE(service.Start());
        RawClient client(service.SocketName());
        ASSERT_TRUE(client.ok());
        for (uint32_t code : c.accepted) {
            client.Send(code, code == REQ_BeginSession ? std::vector<uint8_t>(10) : U32(0));
            EXPECT_EQ(client.Reply(), UI_OK) << "request " << code;
        }
        client.Send(c.refused);
        EXPECT_EQ(client.Reply(), UI_STATE_ERROR) << "request " << c.refused;
        EXPECT_TRUE(client.ClosedByPeer());
        EXPECT_EQ(service.Errors().size(), 1u);
    }
}

TEST(ScriptedPromptService, ClosesWithoutReplyOnMalformedOrUnhandledRequests) {
    {
        ScriptedPromptService service;
        ASSERT_TRUE(service.Start());
        RawClient client(service.SocketName());
        client.Send(REQ_BeginSession, std::vector<uint8_t>(10));
        EXPECT_EQ(client.Reply(), UI_OK);
        client.Send(REQ_Reserved12);  // allowed now, but has no handler
        EXPECT_EQ(client.Reply(), -1);
    }
    {
        ScriptedPromptService service;
        ASSERT_TRUE(service.Start());
        RawClient client(service.SocketName());
        client.Send(REQ_BeginSession, {}, 10241);  // declared length above the maximum
        EXPECT_EQ(client.Reply(), -1);
    }
}

TEST(ScriptedPromptService, AnswersFromTheScriptAcrossConnections) {
    ScriptedPromptService service;
    // One script serves three connections, so unused steps must outlive a disconnect. The message
    // box takes "ok" on the first, GetPIN takes "removed 4" on the second, and GetPIN takes the
    // pin step on the third.
    ASSERT_TRUE(service.AddScript("removed 4; ok; pin 123456"));
    ASSERT_TRUE(service.Start());
    {
        RawClient client(service.SocketName());
        client.Send(REQ_BeginSession, std::vector<uint8_t>(10));
        EXPECT_EQ(client.Reply(), UI_OK);
        // The event waits for request 4; the message box takes the step behind it.
        client.Send(REQ_MessageBox, {0, 0, 0, 0, 't', 0, 'x', 0});
        EXPECT_EQ(client.Reply(), UI_OK);
        client.Send(REQ_EndSession);
        EXPECT_EQ(client.Reply(), UI_OK);
    }
    {
        RawClient client(service.SocketName());
        client.Send(REQ_BeginSession, std::vector<uint8_t>(10));
        EXPECT_EQ(client.Reply(), UI_OK);
        client.Send(REQ_PIN_Show, {});  // a missing type reads as 0
        EXPECT_EQ(client.Reply(), UI_OK);
        client.Send(REQ_PIN_GetPIN);
        EXPECT_EQ(client.Reply(), UI_TOKEN_NOT_PRESENT);
        EXPECT_TRUE(client.ClosedByPeer());
    }
    RawClient third(service.SocketName());
    third.Send(REQ_BeginSession, std::vector<uint8_t>(10));
    EXPECT_EQ(third.Reply(), UI_OK);
    third.Send(REQ_PIN_Show, U32(0));
    EXPECT_EQ(third.Reply(), UI_OK);
    std::vector<uint8_t> pinBuffer;
    third.Send(REQ_PIN_GetPIN);
    EXPECT_EQ(third.Reply(&pinBuffer), UI_OK);
    // Six ASCII digits from the verification dialog: 14 bytes.
    EXPECT_EQ(pinBuffer, (std::vector<uint8_t>{6, 0, 0, 0, '1', '2', '3', '4', '5', '6', 0, 0, 0, 0}));
    // Zero steps left shows that every step was used, including the one passed over at first.
    EXPECT_EQ(service.StepsLeft(), 0u);
    EXPECT_TRUE(service.Errors().empty());
}

TEST(ScriptedPromptService, ReportsARequestTheScriptCannotAnswer) {
    ScriptedPromptService service;
    ASSERT_TRUE(service.AddScript("select 1"));
    ASSERT_TRUE(service.Start());
    RawClient client(service.SocketName());
    client.Send(REQ_BeginSession, std::vector<uint8_t>(10));
    EXPECT_EQ(client.Reply(), UI_OK);
    client.Send(REQ_PIN_Show, U32(0));
    EXPECT_EQ(client.Reply(), UI_OK);
    // GetPIN is request 4, and a select step carries a list position, not a PIN. The service
    // records the mismatch and closes without a reply.
    client.Send(REQ_PIN_GetPIN);
    EXPECT_EQ(client.Reply(), -1);
    ASSERT_EQ(service.Errors().size(), 1u);
    EXPECT_NE(service.Errors()[0].find("'select' does not answer request 4"), std::string::npos);
}

TEST(ScriptedPromptService, ListModeOneAnswersMinusOneWithoutAStep) {
    ScriptedPromptService service;
    ASSERT_TRUE(service.Start());
    RawClient client(service.SocketName());
    client.Send(REQ_BeginSession, std::vector<uint8_t>(10));
    EXPECT_EQ(client.Reply(), UI_OK);
    // The first four bytes are the mode, low byte first, here 1; the last is the terminator of an
    // empty name list.
    client.Send(REQ_List_Show, {1, 0, 0, 0, 0});
    EXPECT_EQ(client.Reply(), UI_OK);
    std::vector<uint8_t> index;
    client.Send(REQ_List_GetSel);
    EXPECT_EQ(client.Reply(&index), UI_OK);
    // Four 0xff bytes are -1 as a signed 32-bit position.
    EXPECT_EQ(index, (std::vector<uint8_t>{0xff, 0xff, 0xff, 0xff}));
}

TEST(ScriptedPromptService, UnknownListModeIsCancelledNotLeftPending) {
    ScriptedPromptService service;
    ASSERT_TRUE(service.Start());
    RawClient client(service.SocketName());
    client.Send(REQ_BeginSession, std::vector<uint8_t>(10));
    EXPECT_EQ(client.Reply(), UI_OK);
    client.Send(REQ_List_Show, {2, 0, 0, 0, 'a', '\n', 0});
    EXPECT_EQ(client.Reply(), UI_OK);
    client.Send(REQ_List_GetSel);
    EXPECT_EQ(client.Reply(), UI_CANCELED);
    // With no script loaded, the cancellation comes from the service itself and does not count as
    // an error, unlike a step that fails to match.
    EXPECT_TRUE(service.Errors().empty());
}

TEST(ScriptedPromptService, SecondInstanceCannotTakeTheName) {
    ScriptedPromptService first;
    ASSERT_TRUE(first.Start());
    // The first service must stay alive here, because its listening socket is what holds the name.
    ScriptedPromptService second(first.SocketName());
    std::string error;
    EXPECT_FALSE(second.Start(&error));
    EXPECT_NE(error.find("bind"), std::string::npos);
}

}  // namespace
