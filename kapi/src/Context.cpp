// CContext: connecting to the token server, checking who serves it, one
// request-reply exchange at a time, and a new connection when one is lost.
#include "Context.h"

#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <mutex>

#include "PeerCheck.h"
#include "QXKProtocol.h"
#include "ServerLife.h"
#include "ServerLink.h"
#include "ServerStarter.h"

namespace {

// This process's ID, asked of the kernel again only after a fork (in the
// child): every message checks it, and getpid() is a system call, one more
// for each APDU beside its send and its receive.
std::atomic<pid_t> g_processId{0};

void ForgetProcessId()
{
    g_processId.store(0, std::memory_order_relaxed);
}

pid_t ProcessId()
{
    pid_t pid = g_processId.load(std::memory_order_relaxed);
    if (pid == 0) {
        static std::once_flag registered;
        std::call_once(registered, [] { pthread_atfork(nullptr, nullptr, ForgetProcessId); });
        pid = getpid();
        g_processId.store(pid, std::memory_order_relaxed);
    }
    return pid;
}

}  // namespace

CContext::CContext()
    : m_bConnected(0), m_bLost(true), m_bReleased(false), m_ownerPid(0), m_connection(0), m_serverLife(0),
      m_bCancelWait(0), m_nWaiting(0)
{
}

CContext::~CContext() = default;

unsigned long CContext::Connect()
{
    if (!qxkapi::LinkToServer(m_socket, qxkapi::StartScriptPath()))
        return TSR_SERVER_NOT_FOUND;
    // Nothing is sent to a socket that another user's process has bound under
    // the token server's name: it would receive PINs and APDUs.
    qxkapi::ServerPeer server;
    if (!qxkapi::IsTrustedServerPeer(m_socket, &server)) {
        m_socket.Close();
        if (server.pid != 0 || server.uid != 0)
            qxkapi::ReportForeignHolder(server);
        return TSR_SERVER_NOT_FOUND;
    }
    CReply reply;
    if (!SendCommMessage(CRequest(QXKMSG_ESTABLISH_CONTEXT, QX_CONTEXT_OPEN_MAGIC)) || !RecvCommMessage(reply)) {
        m_socket.Close();
        return TSR_COMM_ERROR;
    }
    if (reply.Code() != 0) {
        m_socket.Close();
        return reply.Code();
    }
    m_bLost = false;
    m_ownerPid = ProcessId();
    ++m_connection;
    m_serverLife = qxkapi::ServerLifeOf(server.pid);
    return 0;
}

unsigned long CContext::EstablishContext()
{
    CAutoCriticalSection guard(&m_cs);
    if (m_bConnected)
        return TSR_INVALID_CONTEXT;
    if (unsigned long r = Connect())
        return r;
    m_bConnected = 1;
    return 0;
}

bool CContext::IsInherited() const
{
    return m_ownerPid.load() != 0 && m_ownerPid.load() != ProcessId();
}

void CContext::CheckOwner()
{
    // A forked child holds a copy of its parent's socket: the child closes
    // its copy (which leaves the parent's connection open) and never uses it.
    if (!m_bLost && IsInherited())
        DropConnection();
}

void CContext::DropConnection()
{
    // After a failed exchange the stream may hold half a message: the
    // connection is closed and never reused.
    m_socket.Close();
    m_bLost = true;
}

bool CContext::Transfer(const CRequest& request, CReply& reply)
{
    if (SendCommMessage(request) && RecvCommMessage(reply))
        return true;
    DropConnection();
    return false;
}

void CContext::FillLink(CLinkInfo* link) const
{
    if (link) {
        link->connection = m_connection;
        link->serverLife = m_serverLife;
    }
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

unsigned long CContext::Usable()
{
    if (m_bReleased)
        return TSR_INVALID_CONTEXT;
    if (!m_bConnected)
        return TSR_COMM_ERROR;
    CheckOwner();
    return 0;
}

unsigned long CContext::CommMessage(const CRequest& request, CReply& reply, CLinkInfo* link)
{
    return Message(request, reply, link, nullptr);
}

unsigned long CContext::KeyMessage(std::uint64_t life, const CRequest& request, CReply& reply, CLinkInfo* link)
{
    return Message(request, reply, link, &life);
}

unsigned long CContext::Message(const CRequest& request, CReply& reply, CLinkInfo* link, const std::uint64_t* life)
{
    CAutoCriticalSection guard(&m_cs);
    if (const unsigned long refused = Usable())
        return refused;
    // A key of a later server life than this connection reached: the
    // connection belongs to a server that has gone since.
    if (life && !m_bLost && *life > m_serverLife)
        DropConnection();
    const bool fresh = m_bLost;
    if (m_bLost && Connect() != 0)
        return TSR_COMM_ERROR;
    if (life && *life != m_serverLife)
        return TSR_INVALID_TOKEN_ID;
    if (Transfer(request, reply)) {
        FillLink(link);
        return reply.Code();
    }
    // The connection had worked before this request: the server may have
    // been restarted meanwhile. One new connection, one more attempt.
    if (fresh || Connect() != 0)
        return TSR_COMM_ERROR;
    if (life && *life != m_serverLife)
        return TSR_INVALID_TOKEN_ID;
    if (!Transfer(request, reply))
        return TSR_COMM_ERROR;
    FillLink(link);
    return reply.Code();
}

unsigned long CContext::TokenMessage(std::uint64_t connection, const CRequest& request, CReply& reply)
{
    CAutoCriticalSection guard(&m_cs);
    if (const unsigned long refused = Usable())
        return refused;
    // The token's connection is gone, and with it the server's knowledge of
    // the token: its ID may even name another key now.
    if (m_bLost || connection != m_connection)
        return TSR_INVALID_TOKEN_ID;
    return Transfer(request, reply) ? reply.Code() : static_cast<unsigned long>(TSR_COMM_ERROR);
}

unsigned long CContext::ReleaseMessage(const CRequest& request, CReply& reply)
{
    if (IsInherited())
        return 0;
    CAutoCriticalSection guard(&m_cs);
    if (const unsigned long refused = Usable())
        return refused;
    if (m_bLost)
        return 0;
    return Transfer(request, reply) ? reply.Code() : static_cast<unsigned long>(TSR_COMM_ERROR);
}

void CContext::MarkReleased()
{
    RequestCancelWait();
    m_bReleased = true;
    if (IsInherited()) {
        // The child's copy of its parent's socket: closing it leaves the
        // parent's connection open, and the lock may be one the parent held.
        m_socket.Close();
        return;
    }
    CAutoCriticalSection guard(&m_cs);
    m_socket.Close();
    m_bLost = true;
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
