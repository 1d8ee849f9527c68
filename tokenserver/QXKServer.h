// The server object: listener thread, one request thread per connection.
#pragma once

#include <pthread.h>

#include "ConnectionLimits.h"
#include "QXKLog.h"
#include "QXKProtocol.h"
#include "ServerLimits.h"
#include "Token.h"
#include "TokenManager.h"
#include "util.h"


class CSocketCtrl;

class CQXKServer {
public:
    CQXKServer();

    // Starts the token manager, waits for the first reader listing, then
    // accepts clients. Returns only when the token manager cannot start.
    void Run();

    void PlusThreadCount();
    void MinusThreadCount();
    int GetThreadCount();
    bool IsReachMaxThreadCount();

    void MessageHandle(const QXKClient& client, const COMMMESSAGE* request, COMMMESSAGE* reply);
    CTokenManager& Tokens() { return m_tokenManager; }

private:
    static void* ClientListenThread(void* self);
    static void* RequestProcessingThread(void* arg);
    void ServeConnection(CSocketCtrl* socket, uid_t uid);

    CQXKLog& m_log;
    CTokenManager m_tokenManager;
    int m_nThreadCount;
    CCriticalSection m_csThreadCount;
    pthread_t m_listenThread;
    CConnectionLimits m_limits;
};

extern CQXKServer QXKS;
