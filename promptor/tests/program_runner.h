// Runs a build of Promptor as a child process, for tests of the program.
#ifndef PROMPTOR_TESTS_PROGRAM_RUNNER_H
#define PROMPTOR_TESTS_PROGRAM_RUNNER_H

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>

#include "raw_prompt_client.h"

class Program {
public:
    Program(const std::string& path, const std::string& cwd = "/") {
        pid_ = fork();
        if (pid_ == 0) {
            if (chdir(cwd.c_str()) != 0) _exit(126);
            setenv("QT_QPA_PLATFORM", "offscreen", 1);
            execl(path.c_str(), path.c_str(), static_cast<char*>(nullptr));
            _exit(127);
        }
    }
    ~Program() {
        if (pid_ > 0 && !exited_) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
    }
    // Exit status once it has ended within the time, else -1.
    int WaitExit(std::chrono::milliseconds limit) {
        const auto end = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < end) {
            int status = 0;
            if (waitpid(pid_, &status, WNOHANG) == pid_) {
                exited_ = true;
                return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return -1;
    }
    bool Running() { return WaitExit(std::chrono::milliseconds(0)) == -1; }

private:
    pid_t pid_ = -1;
    bool exited_ = false;
};

// Connects within a few seconds (the program needs a moment to listen). The
// session start may take a while: without a token server the device access
// library tries to reach one for some seconds.
inline std::unique_ptr<RawPromptClient> ConnectTo(const std::string& name) {
    for (int i = 0; i < 300; ++i) {
        std::unique_ptr<RawPromptClient> c(new RawPromptClient(name, 30000));
        if (c->ok()) return c;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return nullptr;
}

#endif
