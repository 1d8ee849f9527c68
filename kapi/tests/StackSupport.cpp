// Private token server per test process, and forked helper processes.
#include "StackSupport.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <thread>

#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include "QXKProtocol.h"

namespace {
// Gives a test process its own token server and runs client work in forked children.
// PrivateTokenServer switches to a new network namespace and keeps descriptors of both the old and
// the new one, so InHostNetwork can go back for a while. Helper joins parent and child by two
// pipes, one for the result values and one for ready signals; this variable is set only in the
// child.
int g_readyFd = -1;   // the helper's end of its ready pipe

// False once the process has ended (a zombie waiting for its reaper counts as ended).
bool IsRunning(pid_t pid)
{
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    // The process name stands in parentheses and may itself contain ")", so the last one is taken;
    // the state letter follows after one blank.
    const size_t close = text.rfind(')');
    if (close == std::string::npos || close + 2 >= text.size())
        return false;
    const char state = text[close + 2];
    return state != 'Z' && state != 'X';
}
}  // namespace

PrivateTokenServer::PrivateTokenServer()
{
    // Opened before unshare, while the thread is still in the original namespace.
    m_hostNs = open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC);
    m_ok = m_hostNs >= 0 && unshare(CLONE_NEWNET) == 0;
    m_privateNs = open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC);
    setenv("QX_TOKENSERVER_START_SCRIPT", QX_BIN_DIR "/qxtokenserver.sh", 1);
}

PrivateTokenServer::~PrivateTokenServer()
{
    const pid_t pid = ServingPid();
    if (pid > 0) {
        kill(pid, SIGTERM);
        // Watched through /proc, since waitpid works only for the caller's own children.
        WaitFor([pid] { return !IsRunning(pid); }, 5000);
    }
    for (int fd : {m_hostNs, m_privateNs})
        if (fd >= 0)
            close(fd);
}

void PrivateTokenServer::InHostNetwork(const std::function<void()>& work)
{
    struct Restore {
        int ns;
        // Being a destructor, it also switches back when the work throws.
        ~Restore() { setns(ns, CLONE_NEWNET); }
    };
    if (setns(m_hostNs, CLONE_NEWNET) != 0)
        throw std::runtime_error("cannot enter the host network namespace");
    Restore restore{m_privateNs};
    work();
}

pid_t PrivateTokenServer::ServingPid()
{
    const int s = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    const size_t n = std::strlen(TS_SOCKET_NAME);
    std::memcpy(addr.sun_path + 1, TS_SOCKET_NAME, n);
    pid_t pid = 0;
    // Connecting succeeds only once someone listens, so a name that is merely bound gives 0. The
    // peer credentials are those of the listening process.
    if (connect(s, reinterpret_cast<sockaddr*>(&addr), socklen_t(n + 3)) == 0) {
        ucred cred{};
        socklen_t len = sizeof cred;
        if (getsockopt(s, SOL_SOCKET, SO_PEERCRED, &cred, &len) == 0)
            pid = cred.pid;
    }
    close(s);
    return pid;
}

Helper::Helper(Work work, const TestUser* user)
{
    int results[2], ready[2];
    if (pipe2(results, O_CLOEXEC) != 0 || pipe2(ready, O_CLOEXEC) != 0)
        return;
    m_pid = fork();
    if (m_pid == 0) {
        close(results[0]);
        close(ready[0]);
        g_readyFd = ready[1];
        // Rights are dropped before any of the work runs.
        if (user && !BecomeUser(*user))
            _exit(2);
        const std::vector<unsigned long> values = work();
        // The count goes first, so that Results knows how many values to read.
        const size_t count = values.size();
        (void)!write(results[1], &count, sizeof count);
        if (count)
            (void)!write(results[1], values.data(), count * sizeof(unsigned long));
        // Skips the exit handlers and static destructors copied from the parent.
        _exit(0);
    }
    // With the parent's write ends closed, a helper that dies shows up as end of file instead of a
    // read that never returns.
    close(results[1]);
    close(ready[1]);
    m_results = results[0];
    m_ready = ready[0];
}

Helper::~Helper()
{
    // A reaped process ID may already belong to another process, so it is not signalled again.
    if (m_pid > 0 && !m_reaped) {
        kill(m_pid, SIGKILL);
        waitpid(m_pid, nullptr, 0);
    }
    if (m_results >= 0)
        close(m_results);
    if (m_ready >= 0)
        close(m_ready);
}

void Helper::SignalReady()
{
    if (g_readyFd >= 0)
        (void)!write(g_readyFd, "r", 1);
}

bool Helper::WaitReady(int timeoutMs)
{
    pollfd p{m_ready, POLLIN, 0};
    char c;
    // Takes one byte, so each SignalReady answers one wait. A closed pipe also wakes poll, but the
    // read then gives 0 and the result is false.
    return poll(&p, 1, timeoutMs) == 1 && read(m_ready, &c, 1) == 1;
}

std::vector<unsigned long> Helper::Results()
{
    std::vector<unsigned long> values;
    size_t count = 0;
    // The bound keeps a bad count from sizing the list; a helper that ended early gives an empty
    // list.
    if (read(m_results, &count, sizeof count) == ssize_t(sizeof count) && count < 1024) {
        values.resize(count);
        size_t got = 0;
        auto* p = reinterpret_cast<char*>(values.data());
        while (got < count * sizeof(unsigned long)) {
            const ssize_t n = read(m_results, p + got, count * sizeof(unsigned long) - got);
            if (n <= 0)
                break;
            got += size_t(n);
        }
    }
    waitpid(m_pid, nullptr, 0);
    m_reaped = true;
    return values;
}

void Helper::Kill9()
{
    kill(m_pid, SIGKILL);
    waitpid(m_pid, nullptr, 0);
    m_reaped = true;
}

bool WaitFor(const std::function<bool()>& done, int timeoutMs)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    // The condition is tested before the clock, so even a time-out of 0 checks it once.
    while (!done()) {
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}
