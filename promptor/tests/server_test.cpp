// The socket server through its real socket: a raw client on one side, a
// recording stand-in for the dialogs and a fake device access library on the
// other.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <QCoreApplication>
#include <QThread>

#include <atomic>
#include <chrono>
#include <cstring>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "DialogStatus.h"
#include "FIFO_Service.h"
#include "qxk_results.h"
#include "raw_prompt_client.h"
#include "vkey/testing/ci_gate.h"

using namespace qxprompt;

namespace {

// ---- fake device access library ----------------------------------------------------

struct FakeKapi {
    // The fakes can run on the server's thread while the test thread sets or reads these fields,
    // hence the atomics.
    std::atomic<bool> present{true};
    std::atomic<bool> connectFails{false};
    // StartServer resets the switches and the last ID but not the two counts, so a handle left
    // open by one test still shows in a later one of the same process.
    std::atomic<int> contexts{0};     // open contexts
    std::atomic<int> tokens{0};       // open token handles
    std::atomic<unsigned long> lastTokenID{0};
};
FakeKapi g_kapi;
// Only the addresses matter: they serve as non-null handles, and the fakes never look behind them.
int g_contextTag, g_tokenTag;

unsigned long FakeEstablish(void** ctx) {
    ++g_kapi.contexts;
    *ctx = &g_contextTag;
    return 0;
}
unsigned long FakeConnect(void*, unsigned long id, void** token, unsigned long) {
    // Stored before the failure switch is looked at, so a refused connect leaves its ID here too.
    g_kapi.lastTokenID = id;
    if (g_kapi.connectFails) {
        *token = nullptr;
        return TSR_INVALID_TOKEN_ID;
    }
    ++g_kapi.tokens;
    *token = &g_tokenTag;
    return 0;
}
// Ignores the handle, so clearing the switch makes the key vanish for whichever token is open, in
// the middle of a session.
unsigned long FakePresent(void*) { return g_kapi.present ? 0 : TSR_INVALID_TOKEN_ID; }
unsigned long FakeDisconnect(void*) {
    // Counts down without a check: a handle closed twice takes the number to -1 and fails the
    // comparisons with 0 or 1.
    --g_kapi.tokens;
    return 0;
}
unsigned long FakeRelease(void*) {
    --g_kapi.contexts;
    return 0;
}

// The table StartServer hands to the FIFO_Service constructor, so that the sessions under test
// work on these functions and their counters.
KapiFunctions FakeFunctions() {
    KapiFunctions k;
    k.EstablishContext = FakeEstablish;
    k.Connect = FakeConnect;
    k.IsDevPresent = FakePresent;
    k.Disconnect = FakeDisconnect;
    k.ReleaseContext = FakeRelease;
    return k;
}

// ---- the dialogs' side ---------------------------------------------------------------

// Records what the server asks the GUI to show, and answers message boxes from
// a plan (when there is none the box stays open until the test answers).
class DialogRecorder : public QObject {
public:
    // Keeps a reference, so the status has to outlive the recorder; ServerTest declares status_
    // first for that.
    explicit DialogRecorder(DialogStatus& status) : status_(status) {}

    void Attach(FIFO_Service* s) {
        // A direct connection runs the lambda on the emitting thread before the emit returns, so
        // the event is recorded, and a planned answer set, before the server goes on. A queued one
        // would never arrive: the recorder lives in the test thread, which runs no event loop.
        const auto direct = Qt::DirectConnection;
        // Events become plain text the tests compare literally: dialog type 2 is recorded as "pin
        // 2", while the verify dialog has a signal of its own and no number.
        connect(s, &FIFO_Service::show_pin_dialog, this, [this](ulong t) { Add("pin " + std::to_string(t)); }, direct);
        connect(s, &FIFO_Service::show_verifypin_dialog, this, [this] { Add("verify"); }, direct);
        connect(s, &FIFO_Service::hide_pin_dialog, this, [this] { Add("hide pin"); }, direct);
        connect(s, &FIFO_Service::show_waiting_dialog, this,
                [this](QString info, ulong t) { Add("wait " + std::to_string(t) + " " + info.toStdString()); }, direct);
        connect(s, &FIFO_Service::hide_waiting_dialog, this, [this] { Add("hide wait"); }, direct);
        connect(s, &FIFO_Service::show_list_dialog, this,
                [this](ulong m, QString names) { Add("list " + std::to_string(m) + " " + names.toStdString()); },
                direct);
        connect(s, &FIFO_Service::hide_list_dialog, this, [this] { Add("hide list"); }, direct);
        connect(s, &FIFO_Service::hide_message_dialog, this, [this] { Add("hide message"); }, direct);
        connect(s, &FIFO_Service::show_message_dialog, this,
                [this](QString title, QString text, ulong type) {
                    Add("message " + std::to_string(type) + " " + title.toStdString() + "|" + text.toStdString());
                    // Locked only after Add has returned, since Add takes the same non-recursive
                    // mutex and would deadlock under it.
                    std::lock_guard<std::mutex> lock(mutex_);
                    if (!plannedAnswers_.empty()) {
                        status_.SetMessage(plannedAnswers_.front());
                        plannedAnswers_.pop_front();
                    }
                },
                direct);
    }
    // Has to be called before the request that opens the box. Answers are used up oldest first,
    // one per box, and one that no box takes stays queued for a later box.
    void PlanMessageAnswer(int answer) {
        std::lock_guard<std::mutex> lock(mutex_);
        plannedAnswers_.push_back(answer);
    }
    // Empties the record by swapping under the lock, so an event arriving at the same moment lands
    // either in this result or in the next one, never in neither.
    std::vector<std::string> Take() {
        std::lock_guard<std::mutex> lock(mutex_);
        std::vector<std::string> out;
        out.swap(events_);
        return out;
    }
    // The shown dialogs only (hide events dropped).
    std::vector<std::string> TakeShown() {
        std::vector<std::string> out;
        // rfind with position 0 matches at the start only, so a message that merely contains
        // "hide" is kept. The dropped hide events are gone from the record as well, and a later
        // WaitFor will not find them.
        for (auto& e : Take())
            if (e.rfind("hide", 0) != 0) out.push_back(e);
        return out;
    }
    // Polls for about five seconds (500 rounds of 10 ms). It searches everything since the last
    // Take without removing it, so an equal event from earlier in the test satisfies it at once.
    // The lock is released before the sleep, or the server could not add the event.
    bool WaitFor(const std::string& event) {
        for (int i = 0; i < 500; ++i) {
            {
                std::lock_guard<std::mutex> lock(mutex_);
                for (auto& e : events_)
                    if (e == event) return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }

private:
    void Add(std::string e) {
        std::lock_guard<std::mutex> lock(mutex_);
        events_.push_back(std::move(e));
    }
    DialogStatus& status_;
    std::mutex mutex_;
    std::vector<std::string> events_;
    std::deque<int> plannedAnswers_;
};

// The process ID keeps test programs running side by side apart, and the counter does so for the
// tests of one process: the names end in -1, -2 and so on.
std::string UniqueName() {
    static int n = 0;
    return "promptor-server-test-" + std::to_string(getpid()) + "-" + std::to_string(++n);
}

class ServerTest : public ::testing::Test {
protected:
    void StartServer(FifoOptions options = FifoOptions()) {
        options.socketName = QString::fromStdString(name_);
        // Set whatever the caller passed, unlike the two bounds below.
        options.waitShowDelayMs = 0;
        // A bound the caller changed is kept, for example 300; one that still equals the default
        // is replaced. A test therefore cannot ask for the default itself, because it looks the
        // same as not set.
        if (options.clientIdleMs == FifoOptions().clientIdleMs) options.clientIdleMs = 10000;
        if (options.packetStallMs == FifoOptions().packetStallMs) options.packetStallMs = 1000;
        // g_kapi is global, so a switch thrown by an earlier test is put back before the new
        // server can call the fakes.
        g_kapi.present = true;
        g_kapi.connectFails = false;
        g_kapi.lastTokenID = 0;
        server_ = new FIFO_Service(status_, FakeFunctions(), options);
        // Attached while the server's thread is not yet running, so no signal can be emitted
        // before the recorder listens.
        recorder_.Attach(server_);
        server_->moveToThread(&thread_);
        thread_.start();
        // Queued, so that it runs in thread_'s event loop; a direct call would do the listening on
        // the test thread. It returns at once, which is why the loop below has to find out when
        // the socket is there.
        QMetaObject::invokeMethod(server_, "CreatePipeAndListen", Qt::QueuedConnection);
        // Listening once a client can connect.
        for (int i = 0; i < 200; ++i) {
            RawPromptClient probe(name_, 100);
            if (probe.ok()) return;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        FAIL() << "server did not listen";
    }
    void TearDown() override {
        // Null when a test ended before StartServer. Otherwise the order matters: the listener is
        // told to stop, the event loop to quit, and wait() returns once the thread has finished.
        // Only then can the server be deleted without its own code still running on it.
        if (server_) server_->StopPipeListening();
        thread_.quit();
        thread_.wait();
        delete server_;
        recorder_.Take();
    }
    // A client with an open session for token ID 0x20000010.
    std::unique_ptr<RawPromptClient> Session() {
        std::unique_ptr<RawPromptClient> c(new RawPromptClient(name_));
        // EXPECT and not ASSERT, because ASSERT's bare return does not compile in a function that
        // returns a value. A failed connection is therefore reported here, and the test goes on
        // with the client.
        EXPECT_TRUE(c->ok());
        EXPECT_EQ(c->Call(REQ_BeginSession, EncodeBeginSession(1, 0x20000010)), UI_OK);
        return c;
    }
    std::vector<uint8_t> PinBuffer(const std::string& pin1, const std::string& pin2 = "") {
        // Two 32-bit lengths take 8 bytes and the PINs follow their lengths, so "123456" with no
        // second PIN needs 8 + 6 + 0 = 14 bytes.
        std::vector<uint8_t> b(8 + pin1.size() + pin2.size());
        BuildPinBuffer(reinterpret_cast<const uint8_t*>(pin1.data()), static_cast<uint32_t>(pin1.size()),
                       reinterpret_cast<const uint8_t*>(pin2.data()), static_cast<uint32_t>(pin2.size()), b.data(),
                       b.size());
        return b;
    }

    // Googletest builds a new fixture for each test, so each test gets its own socket name.
    std::string name_ = UniqueName();
    // Declared before recorder_, which is built from it; members are destroyed in reverse order,
    // so the reference stays valid to the end.
    DialogStatus status_;
    DialogRecorder recorder_{status_};
    // Owned by the fixture and deleted in TearDown. It has no QObject parent, since an object with
    // a parent cannot be moved to another thread.
    FIFO_Service* server_ = nullptr;
    // Must have finished before the fixture goes away, as destroying a running QThread aborts the
    // program; TearDown's wait() sees to that.
    QThread thread_;
};

// ---- the state table -------------------------------------------------------------------

struct StateCase {
    // Also the suffix of the test's name, so it must be unique in the table and made of letters,
    // digits or underscores.
    const char* state;
    std::vector<std::pair<uint32_t, std::vector<uint8_t>>> prefix;  // requests that lead there
    // Request codes served in this state; the test expects the other codes from 0 to 15 to be
    // refused.
    std::vector<uint32_t> allowed;
};

std::vector<uint8_t> Begin() { return EncodeBeginSession(0, 0x20000010); }
std::vector<uint8_t> ListMode0() {
    std::vector<uint8_t> d;
    EncodeU32TextRequest(kListModeShow, "c1\n", 3, &d);
    return d;
}
std::vector<uint8_t> Message() {
    std::vector<uint8_t> d;
    EncodeMessageBox(0, "Title_Warning", "InitDev_Tip", &d);
    return d;
}

// A row reads as a path and what may follow it. After 1 and 3 (PinShown) only 4 and 7 are served,
// so a retry, 5, is refused there; once 4 has been asked (PinPolled), 5 and 6 are open too. An
// accepted 5 narrows the choice to 4 again.
const StateCase kStates[] = {
    {"Idle", {}, {1}},
    {"Session", {{1, Begin()}}, {2, 3, 7, 10, 12, 14}},
    {"PinShown", {{1, Begin()}, {3, U32Data(0)}}, {4, 7}},
    {"PinPolled", {{1, Begin()}, {3, U32Data(0)}, {4, {}}}, {2, 4, 5, 6, 7}},
    {"RetryAccepted", {{1, Begin()}, {3, U32Data(0)}, {4, {}}, {5, U32Data(2)}}, {4}},
    {"Done", {{1, Begin()}, {3, U32Data(0)}, {4, {}}, {6, U32Data(0)}}, {2}},
    {"Waiting", {{1, Begin()}, {7, U32Data(2)}}, {8, 9}},
    {"WaitPolled", {{1, Begin()}, {7, U32Data(2)}, {8, {}}}, {8, 9}},
    {"WaitFinished", {{1, Begin()}, {7, U32Data(2)}, {9, {}}}, {2, 5, 6}},
    {"ListShown", {{1, Begin()}, {10, ListMode0()}}, {11}},
    {"ListPolled", {{1, Begin()}, {10, ListMode0()}, {11, {}}}, {2, 11}},
    {"MessageAnswered", {{1, Begin()}, {14, Message()}}, {2, 14}},
    {"Ended", {{1, Begin()}, {2, {}}}, {1}},
};

// Googletest finds this by argument-dependent lookup, so it must stay in StateCase's namespace;
// without it a failure would print the row as raw bytes.
void PrintTo(const StateCase& c, std::ostream* os) { *os << c.state; }

// WithParamInterface adds GetParam() to the ordinary fixture, so the table runs against the same
// server set-up as the single tests.
class StateTableTest : public ServerTest, public ::testing::WithParamInterface<StateCase> {};

TEST_P(StateTableTest, OnlyTheListedRequestsAreServed) {
    StartServer();
    const StateCase& c = GetParam();
    // Codes 0, 13 and 15 stand in no row and so must be refused in every state. Each code gets a
    // new connection with the prefix replayed, because a refusal closes the connection and a
    // served request moves it to another state.
    for (uint32_t code = 0; code <= 15; ++code) {
        SCOPED_TRACE("request " + std::to_string(code));
        RawPromptClient client(name_);
        ASSERT_TRUE(client.ok());
        for (const auto& step : c.prefix) {
            // A step that opens a message box would wait for its answer, so one is planned before
            // each step. Unused ones pile up, which does no harm here: they are all kAnswered, so
            // it makes no difference which box takes which.
            recorder_.PlanMessageAnswer(DialogStatus::kAnswered);
            ASSERT_EQ(client.Send(step.first, step.second), true);
            const int64_t reply = client.Reply();
            // UI_NOT_READY is a good reply as well: a poll of a dialog that is still open gets it
            // and still moves the state on.
            ASSERT_TRUE(reply == UI_OK || reply == UI_NOT_READY) << "prefix request " << step.first;
        }
        recorder_.PlanMessageAnswer(DialogStatus::kAnswered);
        const bool allowed = std::find(c.allowed.begin(), c.allowed.end(), code) != c.allowed.end();
        // Requests 1, 10 and 14 need well-formed data to be served; the rest get a zero number,
        // including those that take no data.
        std::vector<uint8_t> data = code == 1 ? Begin() : code == 10 ? ListMode0() : code == 14 ? Message() : U32Data(0);
        ASSERT_TRUE(client.Send(code, data));
        const int64_t reply = client.Reply();
        if (!allowed) {
            // A refusal has two parts, the error reply and then the end of the connection, and
            // both are checked.
            EXPECT_EQ(reply, UI_STATE_ERROR);
            EXPECT_TRUE(client.ClosedByPeer());
        } else if (code == 12) {
            EXPECT_EQ(reply, -1);  // allowed, but nothing handles it: closed without a reply
        } else {
            EXPECT_TRUE(reply == UI_OK || reply == UI_NOT_READY) << "reply " << reply;
        }
        client.Close();
        // status_ is shared by all the connections of this test, so an answer left from this round
        // would be taken for the user's in the next one.
        status_.SetMessage(DialogStatus::kMessageNone);
        status_.SetList(DialogStatus::kOpen, 0);
    }
}

// The name generator puts the state in the test's name, as in
// AllStates/StateTableTest.OnlyTheListedRequestsAreServed/PinShown, where the default would be a
// bare index.
INSTANTIATE_TEST_SUITE_P(AllStates, StateTableTest, ::testing::ValuesIn(kStates),
                         [](const ::testing::TestParamInfo<StateCase>& i) { return std::string(i.param.state); });

// ---- round trips -----------------------------------------------------------------------

TEST_F(ServerTest, PinAnswerStandsUntilThePinRequestEnds) {
    StartServer();
    auto c = Session();
    // Session() sent this ID, and it came out at the library's Connect unchanged.
    EXPECT_EQ(g_kapi.lastTokenID, 0x20000010u);
    EXPECT_EQ(c->Call(REQ_PIN_Show, U32Data(PIN_DLG_VERIFY_USER)), UI_OK);
    EXPECT_EQ(c->Call(REQ_PIN_GetPIN), UI_NOT_READY);

    // A report larger than the PIN buffer is refused and changes nothing.
    std::vector<uint8_t> huge(kMaxPinBuffer + 1, 'x');
    EXPECT_FALSE(status_.SetPIN(DialogStatus::kAnswered, huge.data(), huge.size()));
    EXPECT_EQ(c->Call(REQ_PIN_GetPIN), UI_NOT_READY);

    const auto pin = PinBuffer("123456");
    ASSERT_TRUE(status_.SetPIN(DialogStatus::kAnswered, pin.data(), pin.size()));
    // The first length, 6, with its low byte first, the six digits, then a second length of 0 with
    // nothing after it.
    const std::vector<uint8_t> expected{6, 0, 0, 0, '1', '2', '3', '4', '5', '6', 0, 0, 0, 0};
    // Asked again after the hand-over, the service answers as the first time.
    for (int ask = 0; ask < 2; ++ask) {
        std::vector<uint8_t> reply;
        EXPECT_EQ(c->Call(REQ_PIN_GetPIN, {}, &reply), UI_OK) << "ask " << ask;
        EXPECT_EQ(reply, expected) << "ask " << ask;
    }

    // The end of the PIN request wipes the answer.
    EXPECT_EQ(c->Call(REQ_PIN_Finish, U32Data(PIN_FINISH_SUCCESS)), UI_OK);
    uint8_t copy[kMaxPinBuffer];
    // Starts at 99 so that the 0 expected below can only have been written by GetPIN.
    size_t length = 99;
    EXPECT_EQ(status_.GetPIN(copy, sizeof(copy), &length), DialogStatus::kOpen);
    EXPECT_EQ(length, 0u);
    EXPECT_EQ(c->Call(REQ_EndSession), UI_OK);
    // One entry shows two things: the second poll opened no further dialog, and the successful
    // finish brought no message.
    EXPECT_EQ(recorder_.TakeShown(), (std::vector<std::string>{"verify"}));
}

TEST_F(ServerTest, ClosedPinDialogAnswersCancelled) {
    StartServer();
    auto c = Session();
    EXPECT_EQ(c->Call(REQ_PIN_Show, U32Data(PIN_DLG_CHANGE_USER)), UI_OK);
    // A cancel carries no PIN, so there is no buffer to pass.
    status_.SetPIN(DialogStatus::kCancelled, nullptr, 0);
    EXPECT_EQ(c->Call(REQ_PIN_GetPIN), UI_CANCELED);
    EXPECT_EQ(recorder_.TakeShown(), (std::vector<std::string>{"pin 2"}));
}

TEST_F(ServerTest, RetryTellsTheTriesAndShowsTheSameDialogAgain) {
    StartServer();
    {
        auto c = Session();
        EXPECT_EQ(c->Call(REQ_PIN_Show, U32Data(PIN_DLG_CHANGE_USER)), UI_OK);
        // Needed although its reply is known: a retry is served only after the dialog has been
        // polled, as the PinShown and PinPolled rows say.
        EXPECT_EQ(c->Call(REQ_PIN_GetPIN), UI_NOT_READY);
        // The retry request is answered after its message box is, so without a planned answer this
        // call would hang on the open box.
        recorder_.PlanMessageAnswer(DialogStatus::kAnswered);
        EXPECT_EQ(c->Call(REQ_PIN_Retry, U32Data(3)), UI_OK);
        // After an accepted retry only the new PIN may be asked for.
        EXPECT_EQ(c->Call(REQ_PIN_Retry, U32Data(3)), UI_STATE_ERROR);
        EXPECT_TRUE(c->ClosedByPeer());
    }
    EXPECT_EQ(recorder_.TakeShown(),
              (std::vector<std::string>{"pin 2", "message 5 UKey password error|UKey password error, There are 3 times "
                                                 "remaining",
                                        "pin 2"}));
    auto d = Session();
    EXPECT_EQ(d->Call(REQ_PIN_Show, U32Data(PIN_DLG_VERIFY_USER)), UI_OK);
    EXPECT_EQ(d->Call(REQ_PIN_GetPIN), UI_NOT_READY);
    // Cancelling the message ends the attempt: the retry itself answers UI_CANCELED, and the
    // record below has no second "verify" after the message.
    recorder_.PlanMessageAnswer(DialogStatus::kCancelled);
    // A count of -1 travels as 0xFFFFFFFF and selects the default password text instead of a
    // number of remaining tries.
    EXPECT_EQ(d->Call(REQ_PIN_Retry, U32Data(static_cast<uint32_t>(-1))), UI_CANCELED);
    EXPECT_EQ(d->Call(REQ_EndSession), UI_OK);
    EXPECT_EQ(recorder_.TakeShown(),
              (std::vector<std::string>{"verify", "message 5 UKey password error|Default Password Is Forbidden"}));
}

TEST_F(ServerTest, FinishShowsTheOutcomeOfTheLastDialogType) {
    StartServer();
    struct Case {
        // The dialog type picks the title and the result picks the text. {2, 2} gives "Change UKey
        // password" and the same words followed by " Failed, UKey Password Is Locked"; results 4
        // and 5 have a text that does not repeat the title.
        uint32_t type, result;
        const char* message;  // null: no message
    } cases[] = {
        {2, 2, "message 6 Change UKey password|Change UKey password Failed, UKey Password Is Locked"},
        {0, 1, "message 6 Verify UKey password|Verify UKey password Failed"},
        {3, 4, "message 6 Change UKey so password|Timeout"},
        {5, 5, "message 6 Set UKey password|Default Password Is Forbidden"},
        {6, 1, "message 6 ReSet UKey password|ReSet UKey password Failed"},
        {0, 3, nullptr},
        {0, 6, nullptr},
        {0, 99, nullptr},  // nobody defined it: no message, and no wait for one
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(std::to_string(k.type) + "/" + std::to_string(k.result));
        auto c = Session();
        EXPECT_EQ(c->Call(REQ_PIN_Show, U32Data(k.type)), UI_OK);
        EXPECT_EQ(c->Call(REQ_PIN_GetPIN), UI_NOT_READY);
        // Drops the opening of the PIN dialog, so that what is compared below comes from the
        // finish request alone.
        recorder_.Take();
        // Planned only where a box is expected. A spare answer would stay queued and close the box
        // of a later case, hiding a message that should not be there.
        if (k.message) recorder_.PlanMessageAnswer(DialogStatus::kAnswered);
        EXPECT_EQ(c->Call(REQ_PIN_Finish, U32Data(k.result)), UI_OK);
        EXPECT_EQ(c->Call(REQ_EndSession), UI_OK);
        const auto shown = recorder_.TakeShown();
        if (k.message) {
            EXPECT_EQ(shown, (std::vector<std::string>{k.message}));
        } else {
            EXPECT_TRUE(shown.empty());
        }
    }
}

TEST_F(ServerTest, WaitDialogReportsTheUsersCloseAndKeepsImagesInTheLibraryDir) {
    StartServer();
    auto c = Session();
    std::vector<uint8_t> show;
    // Key 0 comes twice, once with a relative and once with an absolute path; both entries are
    // dropped and the others keep their order, leaving 2=30|5=500.
    const std::string info = "0=../../../etc/shadow|2=30|0=/tmp/x.gif|5=500";
    EncodeU32TextRequest(WAIT_DLG_CONFIRM_TRANSACTION, info.c_str(), info.size(), &show);
    EXPECT_EQ(c->Call(REQ_Waiting_Show, show), UI_OK);
    std::vector<uint8_t> cmd;
    EXPECT_EQ(c->Call(REQ_Waiting_GetCmd, {}, &cmd), UI_OK);
    // Unlike the PIN poll, this one answers UI_OK while the dialog is open too; whether the user
    // closed it is told by the 64-bit value in the data.
    EXPECT_EQ(GetU64(cmd.data()), kWaitCmdNone);
    server_->WaitingDialogClose();
    EXPECT_EQ(c->Call(REQ_Waiting_GetCmd, {}, &cmd), UI_OK);
    ASSERT_EQ(cmd.size(), 8u);
    EXPECT_EQ(GetU64(cmd.data()), kWaitCmdClosedByUser);
    EXPECT_EQ(c->Call(REQ_Waiting_Finish), UI_OK);
    // A new wait dialog starts without the mark; a plain image name passes.
    EXPECT_EQ(c->Call(REQ_PIN_Finish, U32Data(0)), UI_OK);
    EXPECT_EQ(c->Call(REQ_EndSession), UI_OK);
    EXPECT_EQ(c->Call(REQ_BeginSession, Begin()), UI_OK);
    EncodeU32TextRequest(WAIT_DLG_GENERATE_KEY, "0=gen.gif", 9, &show);
    EXPECT_EQ(c->Call(REQ_Waiting_Show, show), UI_OK);
    EXPECT_EQ(c->Call(REQ_Waiting_GetCmd, {}, &cmd), UI_OK);
    EXPECT_EQ(GetU64(cmd.data()), kWaitCmdNone);
    EXPECT_EQ(recorder_.TakeShown(), (std::vector<std::string>{"wait 5 2=30|5=500", "wait 0 0=gen.gif"}));
}

TEST_F(ServerTest, ListAnswersTheChoiceCancelOrMinusOne) {
    StartServer();
    auto c = Session();
    std::vector<uint8_t> show;
    EncodeU32TextRequest(kListModeShow, "first\nsecond\n", 100, &show);
    EXPECT_EQ(c->Call(REQ_List_Show, show), UI_OK);
    EXPECT_EQ(c->Call(REQ_List_GetSel), UI_NOT_READY);
    status_.SetList(DialogStatus::kAnswered, 1);
    std::vector<uint8_t> index;
    EXPECT_EQ(c->Call(REQ_List_GetSel, {}, &index), UI_OK);
    EXPECT_EQ(index, U32Data(1));
    EXPECT_EQ(c->Call(REQ_EndSession), UI_OK);

    struct Case {
        uint32_t mode;
        int64_t reply;
    } cases[] = {{kListModeNone, UI_OK}, {7, UI_CANCELED}};
    for (const Case& k : cases) {
        EXPECT_EQ(c->Call(REQ_BeginSession, Begin()), UI_OK);
        EncodeU32TextRequest(k.mode, "a\n", 2, &show);
        EXPECT_EQ(c->Call(REQ_List_Show, show), UI_OK);
        EXPECT_EQ(c->Call(REQ_List_GetSel, {}, &index), k.reply);
        // The index is compared for UI_OK alone; a cancelled list has no choice to compare.
        if (k.reply == UI_OK) {
            EXPECT_EQ(index, U32Data(static_cast<uint32_t>(-1)));
        }
        EXPECT_EQ(c->Call(REQ_EndSession), UI_OK);
    }
    // One entry for three list requests: kListModeNone and mode 7 were answered without showing a
    // dialog.
    EXPECT_EQ(recorder_.TakeShown(), (std::vector<std::string>{"list 0 first\nsecond\n"}));
}

TEST_F(ServerTest, MessageBoxDeliversTitleAndTextAndTheAnswer) {
    StartServer();
    auto c = Session();
    std::vector<uint8_t> msg;
    // Box type 49 here and type 0 further down both reach the dialog as 14, so the type the client
    // sends does not come through.
    EncodeMessageBox(49, "警告", "InitDev_Tip", &msg);
    recorder_.PlanMessageAnswer(DialogStatus::kAnswered);
    EXPECT_EQ(c->Call(REQ_MessageBox, msg), UI_OK);
    // A second box in the same session is allowed, since request 14 may follow an answered
    // message.
    recorder_.PlanMessageAnswer(DialogStatus::kCancelled);
    EXPECT_EQ(c->Call(REQ_MessageBox, msg), UI_CANCELED);
    // A title without its NUL: the text is empty, nothing is read past the data.
    std::vector<uint8_t> cut = U32Data(0);
    cut.insert(cut.end(), {'T', 'i', 't', 'l', 'e'});
    recorder_.PlanMessageAnswer(DialogStatus::kAnswered);
    EXPECT_EQ(c->Call(REQ_MessageBox, cut), UI_OK);
    EXPECT_EQ(recorder_.TakeShown(), (std::vector<std::string>{"message 14 警告|InitDev_Tip",
                                                               "message 14 警告|InitDev_Tip", "message 14 Title|"}));
}

// ---- framing, clients that stall or leave, other users, the key ---------------------

TEST_F(ServerTest, MalformedPacketsAreAnsweredAsTheProtocolAllows) {
    StartServer();
    {  // a declared length past the maximum: closed without a reply
        RawPromptClient c(name_);
        // The third argument replaces the length in the header while the data stays as it is, so
        // the header alone has to cause the refusal.
        ASSERT_TRUE(c.Send(REQ_BeginSession, Begin(), kMaxData + 1));
        EXPECT_EQ(c.Reply(), -1);
    }
    {  // a request shorter than its fields: they read as 0
        RawPromptClient c(name_);
        EXPECT_EQ(c.Call(REQ_BeginSession, {}), UI_OK);
        EXPECT_EQ(g_kapi.lastTokenID, 0u);
        EXPECT_EQ(c.Call(REQ_PIN_Show, {}), UI_OK);
        // The missing dialog type reads as 0 too, and type 0 is the verify dialog.
        EXPECT_TRUE(recorder_.WaitFor("verify"));
    }
    {  // a header in pieces, and bytes past the declared length dropped
        RawPromptClient c(name_);
        std::vector<uint8_t> p(8);
        PutU32(p.data(), REQ_BeginSession);
        // Begin()'s data is 10 bytes long, so the two bytes appended after it lie outside the
        // declared length.
        PutU32(p.data() + 4, 10);
        // Cuts inside the request code, after 3 of its 4 bytes. The 50 ms pause lets the pieces
        // arrive apart and stays well under the 1000 ms stall bound.
        ASSERT_TRUE(c.SendBytes({p.begin(), p.begin() + 3}));
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        std::vector<uint8_t> rest(p.begin() + 3, p.end());
        const auto begin = Begin();
        rest.insert(rest.end(), begin.begin(), begin.end());
        rest.insert(rest.end(), {0xde, 0xad});
        ASSERT_TRUE(c.SendBytes(rest));
        EXPECT_EQ(c.Reply(), UI_OK);
        // Served only if the two extra bytes were thrown away; had they stayed, they would have
        // been read as the start of this header.
        EXPECT_EQ(c.Call(REQ_EndSession), UI_OK);
    }
    {  // a packet that stops half-way is given up after the stall bound
        RawPromptClient c(name_);
        // Declares 10 bytes of data and sends 1, so the server waits for the other 9 until the
        // stall bound passes.
        ASSERT_TRUE(c.SendBytes({1, 0, 0, 0, 10, 0, 0, 0, 1}));
        EXPECT_TRUE(c.ClosedByPeer());
    }
    {  // unknown code in a new connection
        RawPromptClient c(name_);
        EXPECT_EQ(c.Call(99), UI_STATE_ERROR);
        EXPECT_TRUE(c.ClosedByPeer());
    }
    // After all these connections the same server still has to serve a well-behaved client.
    RawPromptClient after(name_);
    EXPECT_EQ(after.Call(REQ_BeginSession, Begin()), UI_OK);
}

TEST_F(ServerTest, AStuckClientIsClosedAndTheNextOneServed) {
    FifoOptions options;
    options.clientIdleMs = 300;
    StartServer(options);
    // Connects first and sends nothing, and is still connected when the next client makes its
    // request.
    RawPromptClient stuck(name_, 10000);
    ASSERT_TRUE(stuck.ok());
    RawPromptClient next(name_, 10000);
    EXPECT_EQ(next.Call(REQ_BeginSession, Begin()), UI_OK);
    EXPECT_TRUE(stuck.ClosedByPeer());
}

TEST_F(ServerTest, AClientThatLeavesAnOpenMessageFreesTheService) {
    StartServer();
    {
        auto c = Session();
        std::vector<uint8_t> msg;
        EncodeMessageBox(0, "Title_Warning", "PIN_InitPIN_To_Sign", &msg);
        // Send and not Call, since no answer is planned and a reply would not come while the box
        // is open.
        ASSERT_TRUE(c->Send(REQ_MessageBox, msg));
        // Makes sure the box is open before the client leaves; otherwise the client could be gone
        // before the request was handled, and the test would cover another case.
        ASSERT_TRUE(recorder_.WaitFor("message 14 Title_Warning|PIN_InitPIN_To_Sign"));
    }  // gone without waiting for the answer
    EXPECT_TRUE(recorder_.WaitFor("hide message"));
    RawPromptClient next(name_);
    EXPECT_EQ(next.Call(REQ_BeginSession, Begin()), UI_OK);
}

TEST_F(ServerTest, AnotherUsersClientIsRefusedBeforeItIsRead) {
    if (geteuid() != 0) QX_NEEDS("needs root to become another user");
    StartServer();
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // The group goes first, because after giving up user 0 the process may no longer change
        // it. The exit status tells the outcomes apart: 2 for a failed change of user, 3 for no
        // connection, 1 for a reply, 0 for a close without one.
        if (setresgid(65534, 65534, 65534) != 0 || setresuid(65534, 65534, 65534) != 0) _exit(2);
        RawPromptClient c(name_);
        if (!c.ok()) _exit(3);
        c.Send(REQ_BeginSession, Begin());
        // _exit skips destructors and exit handlers. The child is a copy of the test process
        // without the server's thread, and must not run the parent's fixture or test clean-up.
        _exit(c.Reply() == -1 ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "the service answered another user";
    // The request carried a non-zero token ID, so the 0 shows that it never got as far as Connect.
    EXPECT_EQ(g_kapi.lastTokenID, 0u);
    RawPromptClient own(name_);
    EXPECT_EQ(own.Call(REQ_BeginSession, Begin()), UI_OK);
}

TEST_F(ServerTest, RemovedKeyEndsTheSessionAndReleasesItsHandles) {
    StartServer();
    {
        auto c = Session();
        EXPECT_EQ(g_kapi.tokens, 1);
        EXPECT_EQ(c->Call(REQ_PIN_Show, U32Data(0)), UI_OK);
        // Thrown while the PIN dialog is open, so the next poll has to notice the removal.
        g_kapi.present = false;
        EXPECT_EQ(c->Call(REQ_PIN_GetPIN), UI_TOKEN_NOT_PRESENT);
        EXPECT_TRUE(c->ClosedByPeer());
    }
    EXPECT_TRUE(recorder_.WaitFor("hide pin"));
    EXPECT_EQ(g_kapi.tokens, 0);
    EXPECT_EQ(g_kapi.contexts, 0);

    // A key the token server does not know: the session goes on unchecked.
    g_kapi.connectFails = true;
    // The key still counts as absent here. The session lives on all the same, because without a
    // token handle there is nothing to ask about.
    auto c = Session();
    EXPECT_EQ(c->Call(REQ_PIN_Show, U32Data(0)), UI_OK);
    EXPECT_EQ(c->Call(REQ_PIN_GetPIN), UI_NOT_READY);
    EXPECT_EQ(c->Call(REQ_EndSession), UI_OK);
    // A second session on the same connection does not leave the first one's handles behind.
    g_kapi.connectFails = false;
    g_kapi.present = true;
    EXPECT_EQ(c->Call(REQ_BeginSession, Begin()), UI_OK);
    EXPECT_EQ(c->Call(REQ_EndSession), UI_OK);
    EXPECT_EQ(c->Call(REQ_BeginSession, Begin()), UI_OK);
    // Exactly the handles of the session now open; a higher number would mean that an earlier one
    // had kept its own.
    EXPECT_EQ(g_kapi.contexts, 1);
    EXPECT_EQ(g_kapi.tokens, 1);
}

}  // namespace

int main(int argc, char** argv) {
    // Qt needs the application object, but it is never run: the server's events are handled in the
    // event loop of the fixture's own thread.
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
