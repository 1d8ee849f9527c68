// Abstract Unix-socket transport and COMMMESSAGE framing.
#include "socket_ctrl.h"

#include <poll.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

// Carries COMMMESSAGE frames over one stream socket per object, for either end of a connection.
// The server end binds, listens and accepts on a listening socket kept in statics, so all objects
// share it; the client end connects through LinkTo, which can run a start script and retry. Both
// ends build their address from Socket_Name_Server, which must be set before. The frame functions
// sit on SendBuf, which finishes partial writes, and RecvBuf, which does a single read.
extern char** environ;

char Socket_Name_Server[TS_SOCKET_NAME_SIZE] = {0};
int CSocketCtrl::m_hListenSocket = -1;
bool CSocketCtrl::m_bListening = false;

void SetSocketName(const char* name)
{
    snprintf(Socket_Name_Server, sizeof Socket_Name_Server, "%s", name ? name : "");
}

int makeAddr(sockaddr_un* addr, unsigned int* len)
{
    size_t nameLen = strnlen(Socket_Name_Server, sizeof Socket_Name_Server);
    if (nameLen > TS_SOCKET_NAME_MAX)
        return 0;
    static_assert(sizeof(sockaddr_un::sun_path) >= TS_SOCKET_NAME_MAX + 2, "sun_path too small");
    memset(addr, 0, sizeof *addr);
    addr->sun_family = AF_UNIX;
    addr->sun_path[0] = '\0';
    // Each byte within the length counts in an abstract name, so the length must stop where the
    // name ends: "abc" gives 3 + 3 = 6, for two bytes of family, the leading NUL and the name.
    memcpy(addr->sun_path + 1, Socket_Name_Server, nameLen);
    *len = static_cast<unsigned int>(nameLen + 3);
    return 1;
}

CSocketCtrl::CSocketCtrl() : m_hSocket(-1) {}

CSocketCtrl::~CSocketCtrl()
{
    Close();
}

int CSocketCtrl::CreateSocket(int* fd)
{
    *fd = -1;
    int s = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (s < 0) {
        perror("call socket() failed!");
        return 0;
    }
    *fd = s;
    return 1;
}

int CSocketCtrl::BindServer(int* error)
{
    if (error)
        *error = 0;
    // Lets CreateServer call this again after an early bind without making a second socket.
    if (m_hListenSocket != -1)
        return 1;
    sockaddr_un addr;
    unsigned int len = 0;
    if (!makeAddr(&addr, &len)) {
        if (error)
            *error = ENAMETOOLONG;
        return 0;
    }
    if (!CreateSocket(&m_hListenSocket)) {
        if (error)
            *error = errno;
        return 0;
    }
    if (bind(m_hListenSocket, reinterpret_cast<sockaddr*>(&addr), len) != 0) {
        // Saved first because close may change errno.
        const int bindError = errno;
        close(m_hListenSocket);
        m_hListenSocket = -1;
        if (error)
            *error = bindError;
        return 0;
    }
    return 1;
}

int CSocketCtrl::CreateServer()
{
    if (!BindServer(nullptr)) {
        perror("call bind() failed!");
        // The name is taken (another token server runs) or cannot be bound:
        // this process has nothing to serve, and says so by its status.
        fflush(nullptr);
        // _exit runs no exit handlers and flushes no stdio buffers, hence the fflush before it.
        _exit(1);
    }
    if (listen(m_hListenSocket, 5) != 0) {
        perror("call listen() failed!");
        // Closing gives up the name too, so the next Accept starts again from the bind.
        close(m_hListenSocket);
        m_hListenSocket = -1;
        return 0;
    }
    m_bListening = true;
    return 1;
}

int CSocketCtrl::Accept()
{
    if (!m_bListening && !CreateServer())
        return 0;
    // Ends the connection this object held before, even if the accept then fails.
    Close();
    int s;
    do {
        s = accept4(m_hListenSocket, nullptr, nullptr, SOCK_CLOEXEC);
    } while (s < 0 && errno == EINTR);
    if (s < 0) {
        // Transient (EMFILE, ECONNABORTED, ENOBUFS, ...): the listening socket
        // stays open and bound, so no second server can take the name.
        return 0;
    }
    m_hSocket = s;
    return 1;
}

int CSocketCtrl::LinkTo(const char* startScript)
{
    sockaddr_un addr;
    unsigned int len = 0;
    if (!makeAddr(&addr, &len))
        return 0;
    Close();
    if (!CreateSocket(&m_hSocket))
        return 0;
    if (connect(m_hSocket, reinterpret_cast<sockaddr*>(&addr), len) == 0)
        return 1;

    // The script is waited for, so one that stays in the foreground delays the retries. Its result
    // is ignored, as the connects below decide.
    if (startScript && *startScript)
        RunStartScript(startScript);
    usleep(10 * 1000);

    for (int attempt = 0; attempt < 20; ++attempt) {
        // Each try gets a new socket, because POSIX leaves a socket's state unspecified after a
        // failed connect.
        Close();
        if (!CreateSocket(&m_hSocket))
            return 0;
        if (connect(m_hSocket, reinterpret_cast<sockaddr*>(&addr), len) == 0)
            return 1;
        usleep(300 * 1000);
    }
    perror("Connect to QXTokenServer Failed!\n");
    Close();
    return 0;
}

void CSocketCtrl::Close()
{
    if (m_hSocket >= 0)
        close(m_hSocket);
    // Makes a repeated Close do nothing, and SendBuf and RecvBuf return -2.
    m_hSocket = -1;
}

int CSocketCtrl::SendBuf(const void* data, int len)
{
    if (m_hSocket < 0)
        return -2;
    if (len < 0)
        return -1;
    const char* p = static_cast<const char*>(data);
    int sent = 0;
    while (sent < len) {
        // The kernel may take only part: if 60 of 100 bytes go, the next pass sends 40 from offset
        // 60.
        ssize_t n = send(m_hSocket, p + sent, static_cast<size_t>(len - sent), MSG_NOSIGNAL);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return -1;
        }
        if (n == 0)
            return -1;
        sent += static_cast<int>(n);
    }
    return len;
}

int CSocketCtrl::RecvBuf(void* buf, int size)
{
    if (m_hSocket < 0)
        return -2;
    // Same value as for a closed peer, so callers should ask for at least one byte.
    if (size <= 0)
        return 0;
    ssize_t n;
    do {
        n = read(m_hSocket, buf, static_cast<size_t>(size));
    } while (n < 0 && errno == EINTR);
    return n < 0 ? -1 : static_cast<int>(n);
}

int CSocketCtrl::GetPeerCred(pid_t* pid, uid_t* uid) const
{
    if (m_hSocket < 0)
        return 0;
    ucred cred;
    socklen_t len = sizeof cred;
    // The kernel records these when the peer connects or listens, so they don't follow a
    // descriptor that is later passed on.
    if (getsockopt(m_hSocket, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 || len != sizeof cred)
        return 0;
    if (pid)
        *pid = cred.pid;
    if (uid)
        *uid = cred.uid;
    return 1;
}

namespace {

// Waits until the socket has bytes (or its peer went) before `deadline`;
// false when the time is up or the wait failed.
bool ReadableBefore(int fd, std::chrono::steady_clock::time_point deadline)
{
    for (;;) {
        // Worked out again on each pass, so interrupted waits don't extend the deadline. The cast
        // drops fractions: under 1 ms left counts as time up.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now()).count();
        if (left <= 0)
            return false;
        pollfd p{fd, POLLIN, 0};
        const int r = poll(&p, 1, static_cast<int>(left));
        // A hang-up or socket error also ends the wait here, and the caller's next read reports
        // it.
        if (r > 0)
            return true;
        if (r == 0 || errno != EINTR)
            return false;
    }
}

// frameMillis < 0: no limit on the rest of a frame.
bool ReceiveFrame(CSocketCtrl* sock, COMMMESSAGE* buf, int frameMillis)
{
    unsigned char* raw = reinterpret_cast<unsigned char*>(buf);
    // Asks for the maximum whatever the frame's length, so buf must have room for COMM_MAX_MESSAGE
    // bytes.
    int have = sock->RecvBuf(raw, COMM_MAX_MESSAGE);
    if (have < static_cast<int>(COMM_HEADER_SIZE))
        return false;
    // A length that cannot fit the frame is refused at once instead of
    // waiting for bytes that could never be taken.
    if (buf->dwDataLen > COMM_MAX_DATA)
        return false;
    // Set once, after the first read, so it covers the whole rest of the frame and a peer sending
    // single bytes gains no time.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(frameMillis);
    // With 100 data bytes need is 112; if the first read brought 40, the loop goes on for the
    // other 72.
    const int need = static_cast<int>(COMM_HEADER_SIZE + buf->dwDataLen);
    while (have < need) {
        // The wait comes before the read because RecvBuf itself can block without limit.
        if (frameMillis >= 0 && !ReadableBefore(sock->GetFd(), deadline))
            return false;
        int n = sock->RecvBuf(raw + have, static_cast<int>(COMM_MAX_MESSAGE) - have);
        if (n <= 0)
            return false;
        have += n;
    }
    return true;
}

}  // namespace

bool RecvCommMessage(CSocketCtrl* sock, COMMMESSAGE* buf)
{
    return ReceiveFrame(sock, buf, -1);
}

bool RecvCommMessageWithin(CSocketCtrl* sock, COMMMESSAGE* buf, int frameMillis)
{
    // A negative limit must not reach ReceiveFrame, where it means no limit. As 0 it accepts only
    // a frame that the first read brought whole.
    return ReceiveFrame(sock, buf, frameMillis < 0 ? 0 : frameMillis);
}

bool SendCommMessage(CSocketCtrl* sock, const COMMMESSAGE* msg)
{
    // Refused before anything is sent, so the peer never gets a header whose length it would
    // reject.
    if (msg->dwDataLen > COMM_MAX_DATA)
        return false;
    const int len = static_cast<int>(COMM_HEADER_SIZE + msg->dwDataLen);
    return sock->SendBuf(msg, len) == len;
}

int RunStartScript(const char* path)
{
    // A relative path would depend on the caller's current directory.
    if (!path || path[0] != '/')
        return -1;
    char* argv[] = {const_cast<char*>(path), nullptr};
    pid_t child = -1;
    if (posix_spawn(&child, path, nullptr, nullptr, argv, environ) != 0)
        return -1;
    int status = 0;
    pid_t r;
    do {
        r = waitpid(child, &status, 0);
    } while (r < 0 && errno == EINTR);
    if (r < 0)
        return -1;  // reaped elsewhere (SIGCHLD ignored by the caller)
    // A script ended by a signal has no exit status and gives -1 as well.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}
