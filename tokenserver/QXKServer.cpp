// Listener and request threads of the token server.
#include "QXKServer.h"

#include <unistd.h>

#include <cstring>
#include <memory>
#include <vector>

#include "MessageHandle.h"
#include "SecureBuffer.h"
#include "socket_ctrl.h"

namespace {

struct ConnectionStart {
    CQXKServer* server;
    CSocketCtrl* socket;
    uid_t uid;  // counted in the connection limits
};

}  // namespace

CQXKServer::CQXKServer()
    : m_log(ServerLog()),
      m_nThreadCount(0),
      m_listenThread(),
      m_limits(QXKS_MAX_CONNECTIONS_PER_USER, QXKS_MAX_THREADS)
{
}

void CQXKServer::PlusThreadCount()
{
    CAutoCriticalSection guard(&m_csThreadCount);
    ++m_nThreadCount;
}

void CQXKServer::MinusThreadCount()
{
    CAutoCriticalSection guard(&m_csThreadCount);
    --m_nThreadCount;
}

int CQXKServer::GetThreadCount()
{
    CAutoCriticalSection guard(&m_csThreadCount);
    return m_nThreadCount;
}

bool CQXKServer::IsReachMaxThreadCount()
{
    return m_limits.Full();
}

void CQXKServer::MessageHandle(const QXKClient& client, const COMMMESSAGE* request,
                               COMMMESSAGE* reply)
{
    DispatchMessage(m_tokenManager, client, request, reply);
}

void CQXKServer::Run()
{
    if (!m_tokenManager.Init())
        return;
    m_tokenManager.WaitReady();
    if (pthread_create(&m_listenThread, nullptr, ClientListenThread, this) != 0)
        return;
    pthread_join(m_listenThread, nullptr);
}

void* CQXKServer::ClientListenThread(void* self)
{
    CQXKServer* server = static_cast<CQXKServer*>(self);
    server->m_log.Printf("服务运行中......\n");
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
    for (;;) {
        if (server->IsReachMaxThreadCount()) {
            usleep(100 * 1000);  // new clients wait in the listen backlog
            continue;
        }
        std::unique_ptr<CSocketCtrl> socket(new CSocketCtrl);
        if (socket->Accept()) {
            pid_t pid = 0;
            uid_t uid = 0;
            if (!socket->GetPeerCred(&pid, &uid))
                continue;  // closed: a client without credentials is not served
            // One user's programs never take every connection: beyond its
            // share a connection is closed at once, so the listener goes
            // straight on to the next client (of any user).
            if (!server->m_limits.TryAdmit(uid)) {
                server->m_log.Printf("用户 %u 的连接数已达上限 %d, 连接关闭\n", static_cast<unsigned>(uid),
                                     server->m_limits.PerUser());
                continue;
            }
            ConnectionStart* start = new ConnectionStart{server, socket.get(), uid};
            pthread_t thread;
            if (pthread_create(&thread, &attr, RequestProcessingThread, start) == 0) {
                socket.release();  // the request thread owns it now
                continue;
            }
            delete start;
            server->m_limits.Release(uid);
        }
        socket.reset();  // closes an accepted connection
        usleep(100 * 1000);
    }
    return nullptr;
}

void* CQXKServer::RequestProcessingThread(void* arg)
{
    std::unique_ptr<ConnectionStart> start(static_cast<ConnectionStart*>(arg));
    start->server->ServeConnection(start->socket, start->uid);
    return nullptr;
}

void CQXKServer::ServeConnection(CSocketCtrl* rawSocket, uid_t admittedUid)
{
    CAdmission admission(m_limits, admittedUid);
    std::unique_ptr<CSocketCtrl> socket(rawSocket);
    const unsigned long self = static_cast<unsigned long>(pthread_self());
    PlusThreadCount();
    m_log.Printf("%08lx -- 线程启动，当前活动线程数 %d\n", self, GetThreadCount());

    QXKClient client;
    client.connID = self;
    pid_t pid = 0;
    uid_t uid = 0;
    if (socket->GetPeerCred(&pid, &uid)) {
        client.pid = pid;
        client.uid = uid;
        client.user = UserNameOf(uid);

        std::unique_ptr<COMMMESSAGE> request(new (std::nothrow) COMMMESSAGE);
        std::unique_ptr<COMMMESSAGE> reply(new (std::nothrow) COMMMESSAGE);
        uint32_t previousCode = 0;
        while (request && reply && RecvCommMessageWithin(socket.get(), request.get(), QXKS_FRAME_TIME_LIMIT_MS)) {
            // Clients poll the device list; only the first of a run is traced.
            const bool traced = !(request->dwCode == QXKMSG_GET_DEV_LIST &&
                                  previousCode == QXKMSG_GET_DEV_LIST);
            if (traced)
                m_log.SendLog_Recv(request.get());
            reply->dwCode = 0;
            reply->dwHandle = request->dwHandle;
            reply->dwDataLen = 0;
            MessageHandle(client, request.get(), reply.get());
            if (traced)
                m_log.SendLog_Send(request->dwCode, reply.get());
            if (!SendCommMessage(socket.get(), reply.get()))
                break;
            if (reply->dwCode == TSR_BAD_CLIENT_DATA || request->dwCode == QXKMSG_RELEASE_CONTEXT)
                break;
            previousCode = request->dwCode;
        }
        // Neither buffer may keep APDUs or cached bytes after the connection.
        if (request)
            qx::SecureWipe(request.get(), sizeof(COMMMESSAGE));
        if (reply)
            qx::SecureWipe(reply.get(), sizeof(COMMMESSAGE));
    }
    socket.reset();

    // However the connection ended, it leaves no transaction or connection behind.
    m_tokenManager.LogoffThread(self);
    MinusThreadCount();
    m_log.Printf("%08lx -- 线程结束，当前活动线程数 %d\n", self, GetThreadCount());
}
