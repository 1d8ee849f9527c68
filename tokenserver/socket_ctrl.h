// One end of a token server connection over the abstract Unix socket, and
// the COMMMESSAGE framing on it. Shared by the token server and libqxkapi.
#pragma once

#include <sys/socket.h>
#include <sys/types.h>
#include <sys/un.h>

#include "QXKProtocol.h"

// Name of the socket (without the leading NUL of the abstract namespace).
// Set before the first connection; read by makeAddr.
extern char Socket_Name_Server[TS_SOCKET_NAME_SIZE];

// Bounded copy into Socket_Name_Server (a longer name is cut to 127 chars,
// which makeAddr then refuses as too long).
void SetSocketName(const char* name);

// Fills an abstract-namespace address from Socket_Name_Server; *len becomes
// name length + 3. Returns 1, or 0 (nothing touched) for names over 106 chars.
int makeAddr(sockaddr_un* addr, unsigned int* len);

class CSocketCtrl {
public:
    CSocketCtrl();
    ~CSocketCtrl();
    CSocketCtrl(const CSocketCtrl&) = delete;
    CSocketCtrl& operator=(const CSocketCtrl&) = delete;

    // New AF_UNIX stream socket (close-on-exec) into *fd; 1 or 0.
    static int CreateSocket(int* fd);
    // Server end: binds the socket name to m_hListenSocket without
    // listening yet, so that the name is this process's before it does any
    // other work; clients are refused until CreateServer listens. 1 (also
    // when already bound), or 0 with the reason in *error (errno values;
    // ENAMETOOLONG for a name over 106 characters; EADDRINUSE: another
    // server holds the name).
    static int BindServer(int* error);
    // Server end: binds when not bound yet, then listens (backlog 5). A
    // failed bind ends the process with status 1.
    int CreateServer();
    // Server end: accepts one connection into this object (listening first
    // when not yet); 1 or 0. A failed accept keeps the listening socket (the
    // name stays bound).
    int Accept();
    // Client end: connects; when that fails, runs startScript once (an
    // absolute path executed directly, no shell; null or empty: none), waits
    // 10 ms and tries 20 more times 300 ms apart. 1 connected, 0 not.
    int LinkTo(const char* startScript);
    void Close();

    // All of len bytes, without SIGPIPE; len, -1 on failure, -2 without socket.
    int SendBuf(const void* data, int len);
    // One read (repeated on EINTR); count, 0 peer closed, -1 error, -2 no socket.
    int RecvBuf(void* buf, int size);

    // SO_PEERCRED of the connected peer; 1 or 0.
    int GetPeerCred(pid_t* pid, uid_t* uid) const;
    int GetFd() const { return m_hSocket; }
    // Takes over a connected descriptor (closing any held before).
    void Attach(int fd)
    {
        Close();
        m_hSocket = fd;
    }

    static int m_hListenSocket;
    static bool m_bListening;

private:
    int m_hSocket;
};

// Framing: header first, then reads until 12 + dwDataLen bytes are in.
// A length above COMM_MAX_DATA, a short header, EOF or an error fails.
bool RecvCommMessage(CSocketCtrl* sock, COMMMESSAGE* buf);
// The same framing, for a peer that must not hold the reader: once the first
// bytes of a frame are in, the rest must come within frameMillis, or the
// receive fails. Waiting for a frame to start has no limit.
bool RecvCommMessageWithin(CSocketCtrl* sock, COMMMESSAGE* buf, int frameMillis);
// One SendBuf of 12 + dwDataLen bytes; false unless all were written.
bool SendCommMessage(CSocketCtrl* sock, const COMMMESSAGE* msg);

// Runs an executable by absolute path (argv[0] = path, no shell) and waits
// for it. Returns its exit status, or -1 when it could not be run.
int RunStartScript(const char* path);
