// SingleInstance.h - one running tool per user: a local stream server whose
// socket lies in the user's own runtime folder and is named after the
// program. A second start connects, which brings the first one's window
// forward, and ends; another user's tool neither blocks nor reaches this
// one. No data crosses the connection.
#ifndef CERTDESK_SINGLE_INSTANCE_H
#define CERTDESK_SINGLE_INSTANCE_H

#include <QLocalServer>
#include <QObject>
#include <QString>

class SingleInstance : public QObject {
    Q_OBJECT
public:
    // name: the program's file name; runtimeDir: the user's runtime folder
    // (QStandardPaths::RuntimeLocation, owned by the user, mode 0700).
    SingleInstance(const QString& name, const QString& runtimeDir, QObject* parent = nullptr);

    // The socket's full path.
    QString ServerName() const { return m_path; }

    // True when an instance of this user answers on the socket (it has then
    // been asked to come forward).
    bool AnotherIsRunning();
    // Listens; a stale socket left by an instance that crashed is removed
    // and the listen tried once more. False when it cannot listen.
    bool Listen();

signals:
    // A second start of this user's tool happened.
    void SecondStart();

private slots:
    void OnNewConnection();

private:
    QString m_path;
    QLocalServer m_server;
};

// The user ID at the other end of a connected local socket (-1 when unknown).
long PeerUid(qintptr socketDescriptor);

#endif  // CERTDESK_SINGLE_INSTANCE_H
