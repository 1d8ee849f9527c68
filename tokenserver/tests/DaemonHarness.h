// Starts the built QXTokenServer_v6 under a private file name (so that its
// socket name cannot meet another server's) and talks raw frames to it.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/un.h>
#include <grp.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "QXKProtocol.h"

extern char** environ;

namespace qxtest {

inline std::string DaemonBinary()
{
    return std::string(QX_BIN_DIR) + "/QXTokenServer_v6";
}

// A copy of the daemon named `fileName` in a fresh temporary folder.
class DaemonCopy {
public:
    explicit DaemonCopy(const std::string& fileName)
    {
        char dirTemplate[] = "/tmp/qxts-test-XXXXXX";
        m_dir = mkdtemp(dirTemplate);
        m_path = m_dir + "/" + fileName;
        std::ifstream in(DaemonBinary(), std::ios::binary);
        std::ofstream out(m_path, std::ios::binary);
        out << in.rdbuf();
        out.close();
        chmod(m_path.c_str(), 0755);
    }
    ~DaemonCopy()
    {
        unlink(m_path.c_str());
        unlink((m_dir + "/out.txt").c_str());
        rmdir(m_dir.c_str());
    }
    const std::string& Path() const { return m_path; }
    std::string OutputFile() const { return m_dir + "/out.txt"; }
    std::string SocketName() const { return m_path.substr(m_path.rfind('/') + 1) + ".socket"; }

private:
    std::string m_dir;
    std::string m_path;
};

inline std::string UniqueName(const char* tag)
{
    static std::atomic<int> counter{0};
    return std::string("QXTS_") + tag + "_" + std::to_string(getpid()) + "_" +
           std::to_string(counter++);
}

// One running daemon process; stdout and stderr go to the copy's out.txt.
// `env` adds NAME=VALUE entries to the test's environment.
class DaemonProcess {
public:
    DaemonProcess(const DaemonCopy& copy, const std::vector<std::string>& args = {"-d"},
                  const std::vector<std::string>& env = {})
        : m_output(copy.OutputFile())
    {
        // Everything the child needs is prepared before fork.
        std::vector<char*> argv;
        argv.push_back(const_cast<char*>(copy.Path().c_str()));
        for (const std::string& a : args)
            argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        std::vector<char*> envp;
        for (char** e = environ; *e; ++e)
            envp.push_back(*e);
        for (const std::string& e : env)
            envp.push_back(const_cast<char*>(e.c_str()));
        envp.push_back(nullptr);
        const int out = open(m_output.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
        m_pid = fork();
        if (m_pid == 0) {
            const rlimit noCore{0, 0};  // crash-signal tests leave no core files
            setrlimit(RLIMIT_CORE, &noCore);
            if (out >= 0) {
                dup2(out, 1);
                dup2(out, 2);
            }
            execve(argv[0], argv.data(), envp.data());
            _exit(127);
        }
        if (out >= 0)
            close(out);
    }
    ~DaemonProcess()
    {
        if (m_pid > 0 && !m_reaped) {
            kill(m_pid, SIGKILL);
            waitpid(m_pid, nullptr, 0);
        }
    }
    pid_t Pid() const { return m_pid; }

    // Waits up to timeoutMs for the process to end; true with its status.
    bool WaitExit(int* status, int timeoutMs = 5000)
    {
        for (int waited = 0; waited <= timeoutMs; waited += 10) {
            pid_t r = waitpid(m_pid, status, WNOHANG);
            if (r == m_pid) {
                m_reaped = true;
                return true;
            }
            usleep(10 * 1000);
        }
        return false;
    }

    std::string Output() const
    {
        std::ifstream in(m_output);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }

private:
    pid_t m_pid = -1;
    bool m_reaped = false;
    std::string m_output;
};

// A raw client connection.
class RawClient {
public:
    // Connects to the abstract name, retrying up to timeoutMs.
    bool Connect(const std::string& name, int timeoutMs = 5000)
    {
        sockaddr_un addr;
        memset(&addr, 0, sizeof addr);
        addr.sun_family = AF_UNIX;
        memcpy(addr.sun_path + 1, name.data(), name.size());
        const socklen_t len = static_cast<socklen_t>(3 + name.size());
        for (int waited = 0; waited <= timeoutMs; waited += 20) {
            Close();
            m_fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
            if (connect(m_fd, reinterpret_cast<sockaddr*>(&addr), len) == 0) {
                timeval tv{5, 0};
                setsockopt(m_fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
                return true;
            }
            usleep(20 * 1000);
        }
        Close();
        return false;
    }
    ~RawClient() { Close(); }
    void Close()
    {
        if (m_fd >= 0)
            close(m_fd);
        m_fd = -1;
    }

    bool SendRaw(const std::vector<unsigned char>& bytes)
    {
        return send(m_fd, bytes.data(), bytes.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size());
    }
    void ShutdownWrite() { shutdown(m_fd, SHUT_WR); }
    void SetReceiveTimeout(int seconds)
    {
        timeval tv{seconds, 0};
        setsockopt(m_fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    }

    static std::vector<unsigned char> Frame(uint32_t code, uint32_t handle,
                                            const std::vector<unsigned char>& data,
                                            int64_t declaredLen = -1)
    {
        std::vector<unsigned char> bytes(12);
        CommPutU32(&bytes[0], code);
        CommPutU32(&bytes[4], handle);
        CommPutU32(&bytes[8], declaredLen >= 0 ? static_cast<uint32_t>(declaredLen)
                                              : static_cast<uint32_t>(data.size()));
        bytes.insert(bytes.end(), data.begin(), data.end());
        return bytes;
    }

    // Receives one reply; false on EOF, error or time-out.
    bool Receive(uint32_t* code, uint32_t* handle, std::vector<unsigned char>* data)
    {
        unsigned char header[12];
        if (!ReadAll(header, 12))
            return false;
        *code = CommGetU32(header);
        *handle = CommGetU32(header + 4);
        const uint32_t len = CommGetU32(header + 8);
        if (len > COMM_MAX_DATA)
            return false;
        data->resize(len);
        return len == 0 || ReadAll(data->data(), len);
    }

    // One request and its reply; the result code, or 0xFFFFFFFF without reply.
    uint32_t Request(uint32_t code, uint32_t handle, const std::vector<unsigned char>& data = {},
                     std::vector<unsigned char>* reply = nullptr, uint32_t* replyHandle = nullptr)
    {
        std::vector<unsigned char> scratch;
        uint32_t result = 0, h = 0;
        if (!SendRaw(Frame(code, handle, data)) || !Receive(&result, &h, reply ? reply : &scratch))
            return 0xFFFFFFFFu;
        if (replyHandle)
            *replyHandle = h;
        return result;
    }

    // True when the server has closed the connection (EOF or reset).
    bool ServerClosed()
    {
        unsigned char b;
        ssize_t n = recv(m_fd, &b, 1, 0);
        return n == 0 || (n < 0 && errno == ECONNRESET);
    }

private:
    bool ReadAll(unsigned char* p, size_t n)
    {
        size_t have = 0;
        while (have < n) {
            ssize_t r = recv(m_fd, p + have, n - have, 0);
            if (r <= 0)
                return false;
            have += static_cast<size_t>(r);
        }
        return true;
    }
    int m_fd = -1;
};

// A listening Unix socket in a fresh folder that stands in for pcscd's
// (PCSCLITE_CSOCK_NAME points the PC/SC client library of a daemon at it):
// it shows whether a daemon reached PC/SC at all.
class PcscdStandIn {
public:
    PcscdStandIn()
    {
        char dirTemplate[] = "/tmp/qxts-pcscd-XXXXXX";
        m_dir = mkdtemp(dirTemplate);
        m_path = m_dir + "/pcscd.comm";
        m_fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        sockaddr_un addr;
        memset(&addr, 0, sizeof addr);
        addr.sun_family = AF_UNIX;
        snprintf(addr.sun_path, sizeof addr.sun_path, "%s", m_path.c_str());
        if (bind(m_fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || listen(m_fd, 16) != 0) {
            close(m_fd);
            m_fd = -1;
        }
    }
    ~PcscdStandIn()
    {
        if (m_fd >= 0)
            close(m_fd);
        unlink(m_path.c_str());
        rmdir(m_dir.c_str());
    }
    bool Ready() const { return m_fd >= 0; }
    std::string Environment() const { return "PCSCLITE_CSOCK_NAME=" + m_path; }

    // True when a connection has arrived (it is closed at once, so the
    // client sees no PC/SC service).
    bool Reached()
    {
        const int c = accept4(m_fd, nullptr, nullptr, SOCK_CLOEXEC);
        if (c < 0)
            return false;
        close(c);
        return true;
    }
    // Waits up to timeoutMs for a connection.
    bool WaitReached(int timeoutMs)
    {
        for (int waited = 0; waited <= timeoutMs; waited += 10) {
            if (Reached())
                return true;
            usleep(10 * 1000);
        }
        return false;
    }

private:
    std::string m_dir;
    std::string m_path;
    int m_fd = -1;
};

// A child process that runs `body` and ends with its result as exit
// status: another program of the test's user, or one of another local user
// (uid/gid 65534, nobody; peer credentials need no passwd entry). Two pipes
// let the test and the child take turns: the child calls Signal() when it is
// ready and Await() to wait for the test's Go().
class ChildProgram {
public:
    static constexpr uid_t kUid = 65534;
    static constexpr gid_t kGid = 65534;
    enum class User { Same, Other };

    template <typename Body>
    ChildProgram(User user, Body body)
    {
        if (pipe2(m_ready, O_CLOEXEC) != 0 || pipe2(m_go, O_CLOEXEC) != 0)
            return;
        m_pid = fork();
        if (m_pid == 0) {
            close(m_ready[0]);
            close(m_go[1]);
            m_ready[0] = m_go[1] = -1;
            const rlimit files{4096, 4096};  // room for a flood of connections
            setrlimit(RLIMIT_NOFILE, &files);
            if (user == User::Other && (setgroups(0, nullptr) != 0 || setresgid(kGid, kGid, kGid) != 0 ||
                                        setresuid(kUid, kUid, kUid) != 0))
                _exit(125);
            _exit(body(*this));
        }
        close(m_ready[1]);
        close(m_go[0]);
        m_ready[1] = m_go[0] = -1;
    }
    ~ChildProgram()
    {
        Go();
        int status = 0;
        Wait(&status);
        for (int fd : {m_ready[0], m_ready[1], m_go[0], m_go[1]})
            if (fd >= 0)
                close(fd);
    }
    bool Started() const { return m_pid > 0; }

    // In the child.
    void Signal() { (void)!write(m_ready[1], "r", 1); }
    void Await()
    {
        char c;
        (void)!read(m_go[0], &c, 1);
    }
    // In the test: waits until the child called Signal() (false: it ended first).
    bool AwaitReady()
    {
        char c;
        return read(m_ready[0], &c, 1) == 1;
    }
    void Go()
    {
        if (m_go[1] >= 0) {
            close(m_go[1]);
            m_go[1] = -1;
        }
    }
    // The child's exit status (-1 when it could not be had).
    int ExitStatus()
    {
        Go();
        int status = 0;
        return Wait(&status) && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

private:
    bool Wait(int* status)
    {
        if (m_pid <= 0)
            return false;
        const bool ok = waitpid(m_pid, status, 0) == m_pid;
        m_pid = -1;
        return ok;
    }
    pid_t m_pid = -1;
    int m_ready[2] = {-1, -1};
    int m_go[2] = {-1, -1};
};

// Threads of a process, from /proc/PID/status (-1 when unreadable).
inline int ThreadsOf(pid_t pid)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(in, line))
        if (line.compare(0, 8, "Threads:") == 0)
            return std::stoi(line.substr(8));
    return -1;
}

inline std::vector<unsigned char> U32s(std::initializer_list<uint32_t> values)
{
    std::vector<unsigned char> out;
    for (uint32_t v : values) {
        unsigned char b[4];
        CommPutU32(b, v);
        out.insert(out.end(), b, b + 4);
    }
    return out;
}

}  // namespace qxtest
