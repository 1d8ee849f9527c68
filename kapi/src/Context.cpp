// CContext: connecting to the token server, checking who serves it, and
// one request-reply exchange at a time.
#include "Context.h"

#include <unistd.h>

#include "PeerCheck.h"
#include "ServerLink.h"
#include "ServerStarter.h"

CContext::CContext() : m_bConnected(0), m_bFailed(false), m_bReleased(false), m_bCancelWait(0), m_nWaiting(0) {}

CContext::~CContext() = default;

unsigned long CContext::EstablishContext()
{
    CAutoCriticalSection guard(&m_cs);
    if (m_bConnected)
        return TSR_INVALID_CONTEXT;
    if (!qxkapi::LinkToServer(m_socket, qxkapi::StartScriptPath()))
        return TSR_SERVER_NOT_FOUND;
    // Nothing is sent to a socket that another user's process has bound under
    // the token server's name: it would receive PINs and APDUs.
    if (!qxkapi::IsTrustedServerPeer(m_socket)) {
        m_socket.Close();
        return TSR_SERVER_NOT_FOUND;
    }
    m_bConnected = 1;
    return 0;
}

bool CContext::SendCommMessage(const CRequest& request)
{
    const int length = static_cast<int>(request.Size());
    return m_socket.SendBuf(request.Bytes(), length) == length;
}

bool CContext::RecvCommMessage(CReply& reply)
{
    auto* raw = reinterpret_cast<unsigned char*>(reply.Message());
    const int capacity = static_cast<int>(COMM_MAX_MESSAGE);
    int have = 0;
    // The header may come in pieces; then the data until the whole message is in.
    while (have < static_cast<int>(COMM_HEADER_SIZE)) {
        const int n = m_socket.RecvBuf(raw + have, capacity - have);
        if (n <= 0)
            return false;
        have += n;
    }
    if (reply.DataLength() > COMM_MAX_DATA)
        return false;
    const int need = static_cast<int>(COMM_HEADER_SIZE + reply.DataLength());
    while (have < need) {
        const int n = m_socket.RecvBuf(raw + have, capacity - have);
        if (n <= 0)
            return false;
        have += n;
    }
    return true;
}

unsigned long CContext::CommMessage(const CRequest& request, CReply& reply)
{
    CAutoCriticalSection guard(&m_cs);
    if (m_bReleased)
        return TSR_INVALID_CONTEXT;
    if (!m_bConnected || m_bFailed)
        return TSR_COMM_ERROR;
    // After a failed exchange the stream may hold half a message: the
    // context stays unusable until it is released.
    if (!SendCommMessage(request) || !RecvCommMessage(reply)) {
        m_bFailed = true;
        return TSR_COMM_ERROR;
    }
    return reply.Code();
}

void CContext::MarkReleased()
{
    RequestCancelWait();
    CAutoCriticalSection guard(&m_cs);
    m_bReleased = true;
}

void CContext::BeginWait()
{
    m_bCancelWait.store(0);
    m_nWaiting.fetch_add(1);
}

void CContext::EndWait()
{
    m_nWaiting.fetch_sub(1);
}
