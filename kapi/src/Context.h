// CContext: one connection of this process to the token server, with one
// request-reply exchange at a time on it.
#pragma once

#include <atomic>

#include "Message.h"
#include "socket_ctrl.h"
#include "util.h"

class CContext {
public:
    CContext();
    virtual ~CContext();
    CContext(const CContext&) = delete;
    CContext& operator=(const CContext&) = delete;

    // Connects to the token server (starting it by its start script when it
    // cannot be reached) and checks who serves the socket: 0,
    // TSR_INVALID_CONTEXT when already connected, TSR_SERVER_NOT_FOUND.
    unsigned long EstablishContext();

    // One exchange: the reply's dwCode, TSR_COMM_ERROR, or
    // TSR_INVALID_CONTEXT once the context has been released.
    unsigned long CommMessage(const CRequest& request, CReply& reply);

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
    bool SendCommMessage(const CRequest& request);
    bool RecvCommMessage(CReply& reply);

    CSocketCtrl m_socket;
    short m_bConnected;
    bool m_bFailed;                // an exchange failed; every later one fails too
    bool m_bReleased;              // the handle was released; nothing more is sent
    CCriticalSection m_cs;
    std::atomic<short> m_bCancelWait;
    std::atomic<int> m_nWaiting;   // waits running on this context (normally 0 or 1)
};
