// SingleInstance.cpp - the single-instance socket.
#include "SingleInstance.h"

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QLocalSocket>

#include <sys/socket.h>
#include <sys/types.h>
#include <unistd.h>

// Uses a local socket at a fixed path to detect a running instance and to tell it of a second
// start. The starting side connects and compares the user ID of the peer, which the kernel reports
// through SO_PEERCRED, with its own. The serving side closes each connection at once and emits the
// signal only for its own user. AnotherIsRunning has to be called before Listen, because Listen
// takes an address in use for a leftover and removes it.
long PeerUid(qintptr socketDescriptor)
{
    struct ucred cred = {};
    socklen_t length = sizeof cred;
    if (socketDescriptor < 0 ||
        getsockopt(static_cast<int>(socketDescriptor), SOL_SOCKET, SO_PEERCRED, &cred, &length) != 0)
        return -1;
    return static_cast<long>(cred.uid);
}

SingleInstance::SingleInstance(const QString& name, const QString& runtimeDir, QObject* parent)
    : QObject(parent), m_path(QDir(runtimeDir).absoluteFilePath(name))
{
    qInfo() << "singleapp servername = " << m_path;
    connect(&m_server, &QLocalServer::newConnection, this, &SingleInstance::OnNewConnection);
}

bool SingleInstance::AnotherIsRunning()
{
    QLocalSocket socket;
    socket.connectToServer(m_path, QIODevice::ReadWrite);
    // Blocks for up to one second and needs no running event loop. A missing socket file or one
    // that nobody serves ends up here too.
    if (!socket.waitForConnected(1000)) {
        qInfo() << "socket.waitForConnected(1000) failed";
        return false;
    }
    // Only an instance of this user counts.
    const bool ours = PeerUid(socket.socketDescriptor()) == static_cast<long>(geteuid());
    qInfo() << "socket.waitForConnected(1000) successed" << (ours ? "" : ", but another user serves it");
    // The peer's user ID has to be read before this, while the descriptor is still open.
    socket.disconnectFromServer();
    return ours;
}

bool SingleInstance::Listen()
{
    if (m_server.listen(m_path)) {
        qInfo() << "socket.listen(" << m_path << ") successed,server.fullServerName()=" << m_server.fullServerName();
        return true;
    }
    qWarning() << "server.listen(" << m_path << ") failed, server.serverError()=" << m_server.serverError();
    // Only an address in use can be cured by removing the file; for other errors a second attempt
    // would not help.
    if (m_server.serverError() != QAbstractSocket::AddressInUseError) return false;
    // Nobody answered on it (AnotherIsRunning came first): left by a crash.
    qInfo() << "server name" << m_server.serverName() << m_server.fullServerName();
    if (QFile::exists(m_path) && QLocalServer::removeServer(m_path)) qInfo() << m_path << " removed";
    if (!m_server.listen(m_path)) {
        qWarning() << "restart server.listen(" << m_path << ") failed";
        return false;
    }
    qInfo() << "restart socket.listen(" << m_path << ") successed,server.fullServerName()=" << m_server.fullServerName();
    return true;
}

void SingleInstance::OnNewConnection()
{
    // Takes connections until the queue is empty, so several waiting starts are handled in one
    // call.
    while (QLocalSocket* socket = m_server.nextPendingConnection()) {
        // Read first, because disconnecting closes the descriptor that the query needs.
        const long uid = PeerUid(socket->socketDescriptor());
        socket->disconnectFromServer();
        // The server is the socket's parent, so without this the closed sockets would pile up
        // until the server is destroyed.
        socket->deleteLater();
        if (uid == static_cast<long>(geteuid()))
            emit SecondStart();
        else
            qWarning() << "connection of user" << uid << "ignored";
    }
}
