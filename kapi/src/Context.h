// CContext: one connection of this process to the token server, with one
// request-reply exchange at a time on it.
//
// A connection can be lost: the token server went (killed, restarted by its
// service), it closed the connection, or the process forked and the child
// inherited the parent's socket. A lost connection is never used again: the
// context's next request that needs no key connection opens a new one
// (starting the server as a first connect does) and token connections made
// on the old one answer TSR_INVALID_TOKEN_ID without anything being sent. A
// forked child never writes to or reads from its parent's connection.
#pragma once

#include <atomic>
#include <cstdint>

#include <sys/types.h>

#include "Message.h"
#include "socket_ctrl.h"
#include "util.h"

// Which connection carried an exchange.
struct CLinkInfo {
    std::uint64_t connection = 0;   // the context's connection number (1 for the first)
    std::uint64_t serverLife = 0;   // the server life it reached (ServerLife.h)
};

class CContext {
public:
    CContext();
    virtual ~CContext();
    CContext(const CContext&) = delete;
    CContext& operator=(const CContext&) = delete;

    // Connects to the token server (starting it by its start script when it
    // cannot be reached), checks who serves the socket and sends the opening
    // request: 0, TSR_INVALID_CONTEXT when already connected,
    // TSR_SERVER_NOT_FOUND, or what the opening request answered.
    unsigned long EstablishContext();

    // A request that needs no key connection: the reply's dwCode,
    // TSR_COMM_ERROR, or TSR_INVALID_CONTEXT once the context has been
    // released. A lost connection is opened anew first; when the exchange
    // breaks a connection that had worked, the request is sent once more
    // on a new one. `link` receives the connection that answered.
    unsigned long CommMessage(const CRequest& request, CReply& reply, CLinkInfo* link = nullptr);

    // A request that names a key of server life `life` by the server's
    // number (connect, device name): as CommMessage, but sent only on a
    // connection to that server life; TSR_INVALID_TOKEN_ID without sending
    // once another server serves the socket, whose number may name another
    // key.
    unsigned long KeyMessage(std::uint64_t life, const CRequest& request, CReply& reply, CLinkInfo* link = nullptr);

    // A request of a token connection made on connection `connection`:
    // TSR_INVALID_TOKEN_ID without sending when that connection is lost.
    unsigned long TokenMessage(std::uint64_t connection, const CRequest& request, CReply& reply);

    // The release request, sent only on a live connection of this process
    // (0 without sending when there is none: the server holds nothing of it).
    // A forked child's release of an inherited context takes no lock: a
    // thread of the parent may have held it when the process forked.
    unsigned long ReleaseMessage(const CRequest& request, CReply& reply);

    // The context's handle is gone: calls that still hold the object get
    // TSR_INVALID_CONTEXT from now on and a running device-event wait ends.
    void MarkReleased();

    // Device-event wait bookkeeping, read and written without m_cs.
    void BeginWait();
    void EndWait();
    bool IsWaiting() const { return m_nWaiting.load() > 0; }
    void RequestCancelWait() { m_bCancelWait.store(1); }
    bool IsCancelRequested() const { return m_bCancelWait.load() != 0; }

private:
    // All under m_cs.
    unsigned long Connect();
    void CheckOwner();
    // What every message checks first, under the context's lock: 0 when it
    // may go on, else the result that refuses it (and the owner checked).
    unsigned long Usable();
    bool IsInherited() const;
    void DropConnection();
    bool Transfer(const CRequest& request, CReply& reply);
    unsigned long Message(const CRequest& request, CReply& reply, CLinkInfo* link, const std::uint64_t* life);
    bool SendCommMessage(const CRequest& request);
    bool RecvCommMessage(CReply& reply);
    void FillLink(CLinkInfo* link) const;

    CSocketCtrl m_socket;
    short m_bConnected;            // the context was established once
    bool m_bLost;                  // the current connection is not usable
    std::atomic<bool> m_bReleased; // the handle was released; nothing more is sent
    std::atomic<pid_t> m_ownerPid; // the process that opened the current connection
    std::uint64_t m_connection;    // number of the current connection
    std::uint64_t m_serverLife;    // the server life it reached
    CCriticalSection m_cs;
    std::atomic<short> m_bCancelWait;
    std::atomic<int> m_nWaiting;   // waits running on this context (normally 0 or 1)
};
