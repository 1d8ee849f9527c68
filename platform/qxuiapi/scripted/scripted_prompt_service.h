// A headless prompt service for tests: serves the prompt protocol on its socket,
// enforces the protocol's state machine, answers dialogs from a script and
// records every request it receives.
#ifndef QXUIAPI_SCRIPTED_PROMPT_SERVICE_H
#define QXUIAPI_SCRIPTED_PROMPT_SERVICE_H

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "prompt_script.h"

namespace qxprompt_test {

struct RecordedRequest {
    unsigned connection = 0;    // 1 for the first connection served, and so on
    uint32_t code = 0;          // request code
    std::vector<uint8_t> data;  // request data as received
    int64_t reply = -1;         // reply code sent, -1 when none was sent
};

class ScriptedPromptService {
public:
    // socketName: the abstract name to listen on; empty picks a name of its own
    // that no other test process uses (see SocketName()).
    explicit ScriptedPromptService(std::string socketName = std::string());
    ~ScriptedPromptService();
    ScriptedPromptService(const ScriptedPromptService&) = delete;
    ScriptedPromptService& operator=(const ScriptedPromptService&) = delete;

    // Appends steps to the script (see README.md for the format).
    bool AddScript(const std::string& script, std::string* error = nullptr);
    // Appends each request, as one line, to this file as it is served.
    void SetRecordFile(const std::string& path);

    // Binds, listens and serves on a thread of its own; false with a message when
    // the socket cannot be set up (another service holds the name).
    bool Start(std::string* error = nullptr);
    // Stops serving and closes the socket; an open connection is closed.
    void Stop();
    // Serves on the calling thread until Stop() or until no connection has been
    // open for `idle` (0 = never); the socket must have been bound by Bind().
    bool Bind(std::string* error = nullptr);
    void Serve(std::chrono::milliseconds idle);

    const std::string& SocketName() const { return socketName_; }
    std::vector<RecordedRequest> Requests() const;
    std::vector<uint32_t> RequestCodes() const;
    // Protocol violations by clients and script mismatches, as messages.
    std::vector<std::string> Errors() const;
    size_t StepsLeft() const;
    unsigned Connections() const;
    // Waits until `count` connections have been served to their end.
    bool WaitForConnectionsClosed(unsigned count, std::chrono::milliseconds timeout) const;

    static std::string UniqueSocketName();

private:
    enum class Outcome { Continue, Close };

    void ServeConnection(int fd);
    Outcome HandleRequest(int fd, uint32_t code, const std::vector<uint8_t>& data);
    Outcome Dispatch(int fd, uint32_t code, const std::vector<uint8_t>& data);
    void WriteRecordLine();
    // Answers a request that waits for the user from the head of the script.
    Outcome AnswerFromScript(int fd, uint32_t code);
    // The first step that is not an event (mutex_ held).
    std::deque<ScriptStep>::iterator FirstAnswerStep();
    bool Reply(int fd, uint32_t code, const uint8_t* data = nullptr, size_t length = 0);
    void Record(uint32_t code, const std::vector<uint8_t>& data, int64_t reply);
    void SetLastReply(int64_t reply);
    void AddError(const std::string& message);
    bool WaitReadable(int fd);

    std::string socketName_;
    int listenFd_ = -1;
    int stopPipe_[2] = {-1, -1};
    std::thread thread_;

    mutable std::mutex mutex_;  // guards everything below
    std::deque<ScriptStep> steps_;
    std::vector<RecordedRequest> requests_;
    std::vector<std::string> errors_;
    std::string recordFile_;
    unsigned connections_ = 0;
    unsigned closedConnections_ = 0;

    // Connection state, used only on the serving thread.
    uint32_t allowed_ = 0;
    uint32_t listMode_ = 0;
};

}  // namespace qxprompt_test

#endif
