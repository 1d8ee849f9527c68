// Runs a build of Promptor as a child process, for tests of the program.
#ifndef PROMPTOR_TESTS_PROGRAM_RUNNER_H
#define PROMPTOR_TESTS_PROGRAM_RUNNER_H

#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "raw_prompt_client.h"

// How a program is run: its environment beside the test's own (an empty
// value removes the variable), and the user it runs as (-1: the test's).
struct RunOptions {
    std::string cwd = "/";
    std::vector<std::pair<std::string, std::string>> env{{"QT_QPA_PLATFORM", "offscreen"}};
    uid_t uid = static_cast<uid_t>(-1);
    std::string stderrFile;  // where its standard error goes (empty: the test's)
};

class Program {
public:
    Program(const std::string& path, const std::string& cwd = "/") : Program(path, WithCwd(cwd)) {}
    Program(const std::string& path, const RunOptions& options) {
        pid_ = fork();
        if (pid_ == 0) {
            if (chdir(options.cwd.c_str()) != 0) _exit(126);
            if (!options.stderrFile.empty()) {
                const int fd = open(options.stderrFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
                if (fd < 0 || dup2(fd, STDERR_FILENO) < 0) _exit(124);
            }
            for (const auto& e : options.env) {
                if (e.second.empty())
                    unsetenv(e.first.c_str());
                else
                    setenv(e.first.c_str(), e.second.c_str(), 1);
            }
            if (options.uid != static_cast<uid_t>(-1) &&
                (setgroups(0, nullptr) != 0 || setresgid(options.uid, options.uid, options.uid) != 0 ||
                 setresuid(options.uid, options.uid, options.uid) != 0))
                _exit(125);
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
    static RunOptions WithCwd(const std::string& cwd) {
        RunOptions o;
        o.cwd = cwd;
        return o;
    }
    pid_t pid_ = -1;
    bool exited_ = false;
};

// The socket name of the program `program` run by `uid` (default: the test's user).
inline std::string ServiceSocket(const std::string& program, uid_t uid = geteuid()) {
    return qxprompt::UserSocketName(program, uid);
}

// Connects within a few seconds (the program needs a moment to listen). The
// session start may take a while: without a token server the device access
// library tries to reach one for some seconds.
inline std::unique_ptr<RawPromptClient> ConnectTo(const std::string& name, int attempts = 300) {
    for (int i = 0; i < attempts; ++i) {
        std::unique_ptr<RawPromptClient> c(new RawPromptClient(name, 30000));
        if (c->ok()) return c;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return nullptr;
}

#endif
