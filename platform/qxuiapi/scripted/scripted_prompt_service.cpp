// The scripted prompt service: socket server, state machine and script answers.
#include "scripted_prompt_service.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "prompt_protocol.h"

namespace qxprompt_test {

using namespace qxprompt;

namespace {

// Serves one client at a time on a Unix socket, answering framed requests from a script. After
// Bind(), Serve() loops over connections and ServeConnection() over requests; Dispatch() lets a
// waiting event step act first, then checks the protocol state and either answers directly or asks
// AnswerFromScript(). The mutex guards the steps, records, errors and counters, which tests may
// read while the service runs. allowed_ and listMode_ belong to the current connection and are
// used without it. Stop() wakes the polls through a pipe.
struct Answer {
    uint32_t code = UI_OK;
    std::vector<uint8_t> data;
};

Answer WithData(uint32_t code, const uint8_t* data, size_t n) {
    Answer a;
    a.code = code;
    a.data.assign(data, data + n);
    return a;
}

std::string Hex(const std::vector<uint8_t>& bytes) {
    static const char digits[] = "0123456789abcdef";
    std::string s;
    for (uint8_t b : bytes) {
        s += digits[b >> 4];
        s += digits[b & 15];
    }
    return s;
}

}  // namespace

std::string ScriptedPromptService::UniqueSocketName() {
    // The process ID separates test processes and the counter separates services within one: the
    // first name in process 4711 ends in "-4711-1".
    static std::atomic<unsigned> counter{0};
    return "Promptor-test-" + std::to_string(getpid()) + "-" + std::to_string(++counter);
}

ScriptedPromptService::ScriptedPromptService(std::string socketName)
    : socketName_(socketName.empty() ? UniqueSocketName() : std::move(socketName)) {}

// The thread uses the members, and destroying a std::thread that is still joinable would end the
// program, so it is joined first.
ScriptedPromptService::~ScriptedPromptService() { Stop(); }

// Parses before taking the lock and adds all steps or none. It may be called while the service
// runs; the new steps go behind those still left.
bool ScriptedPromptService::AddScript(const std::string& script, std::string* error) {
    std::vector<ScriptStep> steps;
    if (!ParsePromptScript(script, &steps, error)) return false;
    std::lock_guard<std::mutex> lock(mutex_);
    steps_.insert(steps_.end(), steps.begin(), steps.end());
    return true;
}

void ScriptedPromptService::SetRecordFile(const std::string& path) {
    std::lock_guard<std::mutex> lock(mutex_);
    recordFile_ = path;
}

bool ScriptedPromptService::Bind(std::string* error) {
    auto fail = [&](const char* what) {
        // errno is read before Stop(), whose close calls could change it. Stop() then releases
        // whatever Bind() had opened so far.
        if (error) *error = std::string(what) + ": " + std::strerror(errno);
        Stop();
        return false;
    };
    if (pipe2(stopPipe_, O_CLOEXEC | O_NONBLOCK) != 0) return fail("pipe");
    sockaddr_un addr{};
    socklen_t len = 0;
    if (!MakePromptAddress(socketName_.c_str(), &addr, &len)) {
        // fail() takes its text from errno, so the reason is set by hand here.
        errno = ENAMETOOLONG;
        return fail("socket name");
    }
    listenFd_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listenFd_ < 0) return fail("socket");
    if (bind(listenFd_, reinterpret_cast<sockaddr*>(&addr), len) != 0) return fail("bind");
    // From here on clients can connect and wait in the queue, even before Serve() runs.
    if (listen(listenFd_, 5) != 0) return fail("listen");
    return true;
}

bool ScriptedPromptService::Start(std::string* error) {
    if (!Bind(error)) return false;
    // With no idle limit the thread runs until Stop() or a failing poll. The socket already
    // listens, so a client may connect as soon as Start() returns.
    thread_ = std::thread([this] { Serve(std::chrono::milliseconds(0)); });
    return true;
}

// The order matters: wake the thread, wait for its end, then close the descriptors it was using.
// Each is set to -1 afterwards, so a second call, such as the destructor's, finds nothing to do.
void ScriptedPromptService::Stop() {
    if (stopPipe_[1] >= 0) {
        // The byte is never read, so the pipe stays readable and stops first the wait inside a
        // connection and then the loop in Serve().
        const char c = 1;
        (void)!write(stopPipe_[1], &c, 1);
    }
    if (thread_.joinable()) thread_.join();
    for (int* fd : {&listenFd_, &stopPipe_[0], &stopPipe_[1]}) {
        if (*fd >= 0) close(*fd);
        *fd = -1;
    }
}

void ScriptedPromptService::Serve(std::chrono::milliseconds idle) {
    auto lastActivity = std::chrono::steady_clock::now();
    for (;;) {
        pollfd fds[2] = {{listenFd_, POLLIN, 0}, {stopPipe_[0], POLLIN, 0}};
        // The 100 ms limit lets the idle check below run even when no client comes.
        const int n = poll(fds, 2, 100);
        if (n < 0 && errno != EINTR) return;
        if (fds[1].revents) return;
        if (n > 0 && (fds[0].revents & POLLIN)) {
            const int fd = accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd >= 0) {
                // Runs until this client is finished; others wait in the listen queue meanwhile.
                ServeConnection(fd);
                close(fd);
                // Idle time counts from the end of a connection, so a long one is not taken for
                // idleness.
                lastActivity = std::chrono::steady_clock::now();
            }
            continue;
        }
        if (idle.count() > 0 && std::chrono::steady_clock::now() - lastActivity > idle) return;
    }
}

// Waits without a limit for data or end of stream on fd. False means Stop() was called or poll
// failed, and a stop wins when both descriptors are ready.
bool ScriptedPromptService::WaitReadable(int fd) {
    for (;;) {
        pollfd fds[2] = {{fd, POLLIN, 0}, {stopPipe_[0], POLLIN, 0}};
        const int n = poll(fds, 2, -1);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 || fds[1].revents) return false;
        return true;
    }
}

void ScriptedPromptService::ServeConnection(int fd) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Counted at the start, so it also serves as the connection number in the records,
        // beginning with 1.
        ++connections_;
    }
    // The protocol state starts afresh for each client, while the script carries on where the last
    // connection left it.
    allowed_ = kIdleRequests;
    listMode_ = kListModeShow;
    // One buffer for all requests of the connection; kMaxPacket must cover the header plus
    // kMaxData.
    std::vector<uint8_t> buffer(kMaxPacket);
    for (;;) {
        // One request: header, then the declared data; a length above the
        // maximum, an end of stream or a failure ends the connection.
        size_t have = 0;
        size_t need = kHeaderSize;
        bool ok = true;
        // A stream may deliver a request in pieces, so this reads until need is reached; need is
        // first the header alone, then header and data.
        while (have < need) {
            if (!WaitReadable(fd)) {
                ok = false;
                break;
            }
            // Asks for no more than is missing. So have stops exactly at kHeaderSize, which the
            // length check relies on, and the next request stays in the socket.
            const ssize_t n = recv(fd, buffer.data() + have, need - have, 0);
            if (n <= 0) {
                if (n < 0 && errno == EINTR) continue;
                ok = false;
                break;
            }
            have += static_cast<size_t>(n);
            if (have == kHeaderSize) {
                const uint32_t length = GetU32(buffer.data() + 4);
                // Checked before need grows, since need decides how far recv may write into the
                // buffer.
                if (length > kMaxData) {
                    AddError("request declares " + std::to_string(length) + " data bytes");
                    ok = false;
                    break;
                }
                need = kHeaderSize + length;
            }
        }
        if (!ok) break;
        const uint32_t code = GetU32(buffer.data());
        const std::vector<uint8_t> data(buffer.begin() + kHeaderSize, buffer.begin() + static_cast<long>(need));
        if (HandleRequest(fd, code, data) == Outcome::Close) break;
    }
    // Counted after the last request is recorded, so a test that has waited for the close sees
    // complete records.
    std::lock_guard<std::mutex> lock(mutex_);
    ++closedConnections_;
}

ScriptedPromptService::Outcome ScriptedPromptService::HandleRequest(int fd, uint32_t code,
                                                                    const std::vector<uint8_t>& data) {
    // Recorded first, with -1 for "no reply"; SetLastReply() replaces it if an answer goes out.
    // The file line is written after Dispatch() so that it shows the final value.
    Record(code, data, -1);
    const Outcome outcome = Dispatch(fd, code, data);
    WriteRecordLine();
    return outcome;
}

ScriptedPromptService::Outcome ScriptedPromptService::Dispatch(int fd, uint32_t code,
                                                               const std::vector<uint8_t>& data) {
    // An event at the head of the script that waits for this request (or any).
    ScriptStep event{};
    bool haveEvent = false;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Only the head is looked at. An event waiting for another code stays there and holds back
        // later events, while answer steps behind it are still used.
        if (!steps_.empty() && steps_.front().IsEvent() &&
            (steps_.front().onRequest == 0 || steps_.front().onRequest == code)) {
            // Copied and removed under the lock, then acted on without it: Hang can block for
            // long, and SetLastReply() locks the same mutex.
            event = steps_.front();
            steps_.pop_front();
            haveEvent = true;
        }
    }
    if (haveEvent) {
        switch (event.kind) {
        case ScriptStep::Kind::Removed:
            SetLastReply(UI_TOKEN_NOT_PRESENT);
            Reply(fd, UI_TOKEN_NOT_PRESENT);
            return Outcome::Close;
        case ScriptStep::Kind::Drop:
            return Outcome::Close;
        case ScriptStep::Kind::Hang: {
            // Never answer; wait until the client gives up (or Stop()).
            char sink[256];
            while (WaitReadable(fd)) {
                // What arrives is read and thrown away; left unread, it would make WaitReadable()
                // return at once each time.
                const ssize_t n = recv(fd, sink, sizeof(sink), 0);
                if (n == 0 || (n < 0 && errno != EINTR)) break;
            }
            return Outcome::Close;
        }
        case ScriptStep::Kind::Raw: {
            const size_t n = event.raw.size();
            // The first four bytes stand where a reply has its code, so they are recorded as such;
            // with fewer the record keeps -1.
            if (n >= 4) SetLastReply(GetU32(event.raw.data()));
            const bool sent = n == 0 || send(fd, event.raw.data(), n, MSG_NOSIGNAL) == static_cast<ssize_t>(n);
            // The state moves on as after UI_OK, whatever the bytes said, so the client can
            // continue.
            allowed_ = NextAllowed(code, UI_OK);
            return sent ? Outcome::Continue : Outcome::Close;
        }
        default:
            break;
        }
    }

    // Comes after the events, so an event strikes even a request the state forbids. A forbidden
    // request uses up no answer step.
    if (!IsAllowed(allowed_, code)) {
        AddError("request " + std::to_string(code) + " not allowed in this state");
        SetLastReply(UI_STATE_ERROR);
        Reply(fd, UI_STATE_ERROR);
        return Outcome::Close;
    }

    Answer answer;
    switch (code) {
    case REQ_BeginSession:
    case REQ_EndSession:
    case REQ_PIN_Show:
    case REQ_PIN_Finish:
    case REQ_Waiting_Show:
    case REQ_Waiting_Finish:
        // These need no step from the script: the answer keeps its defaults, UI_OK without data.
        break;
    case REQ_List_Show:
        // Kept for the later REQ_List_GetSel, which depends on the mode the list was shown with.
        listMode_ = DecodeU32TextRequest(data.data(), data.size()).value;
        break;
    case REQ_Waiting_GetCmd: {
        uint64_t command = kWaitCmdNone;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            // "waitclose 2" answers two polls with no command and the third with the close. A step
            // of another kind is left for its own request, and the poll reports no command.
            const auto step = FirstAnswerStep();
            if (step != steps_.end() && step->kind == ScriptStep::Kind::WaitClose) {
                if (step->count > 0) {
                    --step->count;
                } else {
                    steps_.erase(step);
                    command = kWaitCmdClosedByUser;
                }
            }
        }
        uint8_t out[8];
        PutU64(out, command);
        answer = WithData(UI_OK, out, sizeof(out));
        break;
    }
    case REQ_List_GetSel:
        if (listMode_ == kListModeNone) {
            uint8_t out[4];
            // No list was shown, so the selection is -1, sent as ff ff ff ff, and no step is used.
            PutU32(out, static_cast<uint32_t>(-1));
            answer = WithData(UI_OK, out, sizeof(out));
            break;
        }
        // A mode the service does not know shows nothing: the choice is cancelled.
        if (listMode_ != kListModeShow) {
            answer.code = UI_CANCELED;
            break;
        }
        return AnswerFromScript(fd, code);
    case REQ_PIN_GetPIN:
    case REQ_PIN_Retry:
    case REQ_MessageBox:
        return AnswerFromScript(fd, code);
    default:  // 12: allowed after the session start, never handled
        AddError("request " + std::to_string(code) + " has no handler");
        return Outcome::Close;
    }
    // Recorded before sending, so a client that has its reply finds it in Requests() too.
    SetLastReply(answer.code);
    Reply(fd, answer.code, answer.data.data(), answer.data.size());
    // The next state depends on the reply code as well as on the request.
    allowed_ = NextAllowed(code, answer.code);
    return Outcome::Continue;
}

ScriptedPromptService::Outcome ScriptedPromptService::AnswerFromScript(int fd, uint32_t code) {
    using Kind = ScriptStep::Kind;
    Answer answer;
    // Filled under the lock but reported after it, because AddError() locks the same mutex, which
    // is not recursive.
    std::string mismatch;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        auto it = FirstAnswerStep();
        // "notready 0" answers nothing.
        while (it != steps_.end() && it->kind == Kind::NotReady && it->count == 0) it = steps_.erase(it);
        if (it == steps_.end()) {
            mismatch = "no step left for request " + std::to_string(code);
        } else {
            ScriptStep& step = *it;
            if (step.kind == Kind::NotReady) {
                // "notready 2" answers two requests and is removed with the second, so the third
                // goes to the step behind it.
                if (--step.count == 0) steps_.erase(it);
                answer.code = UI_NOT_READY;
            } else if (step.kind == Kind::Cancel) {
                steps_.erase(it);
                answer.code = UI_CANCELED;
            } else if (step.kind == Kind::Pin && code == REQ_PIN_GetPIN) {
                std::vector<uint8_t> buf(8 + step.pin1.size() + step.pin2.size());
                const size_t n = BuildPinBuffer(reinterpret_cast<const uint8_t*>(step.pin1.data()),
                                                static_cast<uint32_t>(step.pin1.size()),
                                                reinterpret_cast<const uint8_t*>(step.pin2.data()),
                                                static_cast<uint32_t>(step.pin2.size()), buf.data(), buf.size());
                answer = WithData(UI_OK, buf.data(), n);
                // Removed only after the data is built, because step refers to the element in the
                // deque and its PINs go with it.
                steps_.erase(it);
            } else if (step.kind == Kind::Ok && (code == REQ_PIN_Retry || code == REQ_MessageBox)) {
                steps_.erase(it);
            } else if (step.kind == Kind::Select && code == REQ_List_GetSel) {
                uint8_t out[4];
                PutU32(out, static_cast<uint32_t>(step.index));
                answer = WithData(UI_OK, out, sizeof(out));
                steps_.erase(it);
            } else {
                // The step stays in the script, so StepsLeft() still counts it. The client gets no
                // reply, just a closed connection.
                mismatch = "step '" + StepName(step) + "' does not answer request " + std::to_string(code);
            }
        }
    }
    if (!mismatch.empty()) {
        AddError(mismatch);
        return Outcome::Close;
    }
    SetLastReply(answer.code);
    Reply(fd, answer.code, answer.data.data(), answer.data.size());
    allowed_ = NextAllowed(code, answer.code);
    return Outcome::Continue;
}

// Finds the first step that is not an event, or end(); for "removed 5; ok" that is "ok". The
// caller must hold mutex_ and drop the iterator once steps_ changes.
std::deque<ScriptStep>::iterator ScriptedPromptService::FirstAnswerStep() {
    auto it = steps_.begin();
    while (it != steps_.end() && it->IsEvent()) ++it;
    return it;
}

bool ScriptedPromptService::Reply(int fd, uint32_t code, const uint8_t* data, size_t length) {
    // Code, length and data go out in a single send, and a short send counts as failure. data may
    // be null when length is 0, so the copy is skipped then.
    std::vector<uint8_t> packet(kHeaderSize + length);
    PutU32(packet.data(), code);
    PutU32(packet.data() + 4, static_cast<uint32_t>(length));
    if (length) std::memcpy(packet.data() + kHeaderSize, data, length);
    return send(fd, packet.data(), packet.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(packet.size());
}

void ScriptedPromptService::Record(uint32_t code, const std::vector<uint8_t>& data, int64_t reply) {
    std::lock_guard<std::mutex> lock(mutex_);
    RecordedRequest r;
    r.connection = connections_;
    r.code = code;
    r.data = data;
    r.reply = reply;
    requests_.push_back(std::move(r));
}

void ScriptedPromptService::SetLastReply(int64_t reply) {
    std::lock_guard<std::mutex> lock(mutex_);
    // Requests are handled one at a time, so the last record belongs to the request being
    // answered.
    if (!requests_.empty()) requests_.back().reply = reply;
}

void ScriptedPromptService::WriteRecordLine() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (recordFile_.empty() || requests_.empty()) return;
    const RecordedRequest& r = requests_.back();
    // Opened and closed for each line, so another process can read complete lines while the
    // service runs.
    if (FILE* f = std::fopen(recordFile_.c_str(), "a")) {
        std::fprintf(f, "connection=%u request=%u reply=%lld data=%s\n", r.connection, r.code,
                     static_cast<long long>(r.reply), Hex(r.data).c_str());
        std::fclose(f);
    }
}

// Must be called without mutex_ held. It writes at once, so an error found in Dispatch() stands
// ahead of the line of the request that caused it.
void ScriptedPromptService::AddError(const std::string& message) {
    std::lock_guard<std::mutex> lock(mutex_);
    errors_.push_back(message);
    if (recordFile_.empty()) return;
    if (FILE* f = std::fopen(recordFile_.c_str(), "a")) {
        std::fprintf(f, "error=%s\n", message.c_str());
        std::fclose(f);
    }
}

std::vector<RecordedRequest> ScriptedPromptService::Requests() const {
    std::lock_guard<std::mutex> lock(mutex_);
    // Returns a copy made under the lock, so the caller can read it while the service adds more.
    return requests_;
}

std::vector<uint32_t> ScriptedPromptService::RequestCodes() const {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<uint32_t> codes;
    for (const auto& r : requests_) codes.push_back(r.code);
    return codes;
}

std::vector<std::string> ScriptedPromptService::Errors() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return errors_;
}

// Counts events and partly used steps as well; 0 means the script was used up.
size_t ScriptedPromptService::StepsLeft() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return steps_.size();
}

unsigned ScriptedPromptService::Connections() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return connections_;
}

// count is the total since the service was created, not a number of further closes. It looks
// before testing the deadline, so a timeout of 0 still checks once, and then tries again every 5
// ms.
bool ScriptedPromptService::WaitForConnectionsClosed(unsigned count, std::chrono::milliseconds timeout) const {
    const auto end = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (closedConnections_ >= count) return true;
        }
        if (std::chrono::steady_clock::now() >= end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

}  // namespace qxprompt_test
