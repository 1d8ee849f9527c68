// The prompt service's socket server: the listening socket, the accept loop,
// one connection's request loop and its clean-up, and the state check before
// each request is handed to its handler (FIFO_Requests.cpp).
#include "FIFO_Service.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDebug>
#include <QFileInfo>

#include "SecureBuffer.h"

using namespace qxprompt;

namespace {

// Serves one client at a time: CreatePipeAndListen() opens the listening socket and calls
// ServeOneClient() until the listening flag is cleared, and a trusted peer's socket goes on to
// ServeClient(). There a request travels from the channel's receive buffer through the key check
// and the state check to its handler, whose Reply goes back through the same channel. The key
// handles and the set of allowed requests belong to one connection: they are reset before its
// first request, and the handles are released once its request loop returns.
constexpr int kListenWakeSeconds = 1;

}  // namespace

// The channel keeps references to both packets, so they must stay declared before it in the class:
// members are built in that order and destroyed in the reverse one.
FIFO_Service::FIFO_Service(DialogStatus& status, const KapiFunctions& kapi, const FifoOptions& options,
                           QObject* parent)
    : QObject(parent),
      m_status(status),
      m_kapi(kapi),
      m_options(options),
      m_recvPack(new UIPACKET()),
      m_sendPack(new UIPACKET()),
      m_channel(*m_recvPack, *m_sendPack, options.clientIdleMs, options.packetStallMs) {}

// After a normal end of the accept loop the descriptor is already -1; it is still open here when
// bind() or listen() failed.
FIFO_Service::~FIFO_Service() {
    qx::SecureWipe(m_sendPack.get(), sizeof(UIPACKET));
    if (m_hListenSocket >= 0) close(m_hListenSocket);
}

QString FIFO_Service::genPipeName() const {
    if (!m_options.socketName.isEmpty()) return m_options.socketName;
    QString name = QCoreApplication::applicationName();
    if (name.isEmpty()) {
        qWarning() << "QCoreApplication::applicationName() failed";
        name = QFileInfo(QCoreApplication::applicationFilePath()).fileName();
    }
    // One service per user: the program's name and the user's number.
    return QString::fromStdString(UserSocketName(name.toStdString(), geteuid()));
}

// Writes the output only on success, so after a failure the member keeps its -1 and the destructor
// has nothing to close.
bool FIFO_Service::CreateSoket(int* phSocket) {
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    // accept() wakes up at least once a second, so that a stop is noticed.
    timeval tv{kListenWakeSeconds, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv));
    *phSocket = fd;
    return true;
}

// Does not return while the service listens, hence the thread of its own. A failed setup is told
// through start_pipe_failed() alone; the quit at the end follows only a loop that has run.
void FIFO_Service::CreatePipeAndListen() {
    emit startExitTimer();
    if (!CreateSoket(&m_hListenSocket)) {
        qWarning() << "error call socket()";
        emit start_pipe_failed();
        return;
    }
    const QByteArray name = genPipeName().toUtf8();
    qInfo() << "genPipeName:" << name;
    sockaddr_un addr{};
    socklen_t addrLen = 0;
    if (!MakePromptAddress(name.constData(), &addr, &addrLen)) {
        qWarning() << "makeAddr() failed";
        addrLen = sizeof(sa_family_t);
    }
    if (bind(m_hListenSocket, reinterpret_cast<sockaddr*>(&addr), addrLen) != 0) {
        qWarning() << "bind() failed";
        emit start_pipe_failed();
        return;
    }
    if (listen(m_hListenSocket, 5) != 0) {
        qWarning() << "listen() failed";
        emit start_pipe_failed();
        return;
    }
    m_Listening = true;
    while (m_Listening) ServeOneClient();

    if (m_hListenSocket > 0) {
        close(m_hListenSocket);
        qInfo() << "m_hListenSocket:" << m_hListenSocket << " closed";
    }
    // Keeps the destructor from closing the same number again, which may by then belong to another
    // open file.
    m_hListenSocket = -1;
    qInfo() << "Pipe Listening Exited, Exit Application";
    // Queued, so that the quit runs in the application's own thread and not in this one.
    if (QCoreApplication* app = QCoreApplication::instance())
        QMetaObject::invokeMethod(app, "quit", Qt::QueuedConnection);
}

bool FIFO_Service::ServeOneClient() {
    sockaddr_un peer{};
    // accept4() overwrites this with the length it filled in. An unbound client gives 2, the
    // family alone, and so an empty path; one bound to a three-letter abstract name gives 2 + 1 +
    // 3 = 6, and the text after the leading null byte is 6 - 2 - 1 = 3 long.
    socklen_t peerLen = sizeof(peer);
    const int fd = accept4(m_hListenSocket, reinterpret_cast<sockaddr*>(&peer), &peerLen, SOCK_CLOEXEC);
    if (fd < 0) {
        // A wait that merely timed out ends here too, so an idle service emits this about once a
        // second and the loop then looks at its flag again.
        emit pipe_accept_failed();
        qInfo() << "pipe_accept_failed, m_Listening=" << m_Listening.load();
        return false;
    }
    // Only our own user's processes (or root's) may ask for our user's PINs.
    if (!PeerIsTrusted(fd)) {
        qWarning() << "refused a client of another user";
        close(fd);
        return false;
    }
    // Clients do not bind their sockets: the address is empty but for its family.
    const QByteArray clientPath =
        peerLen > sizeof(sa_family_t) + 1
            ? QByteArray(peer.sun_path + 1, static_cast<int>(peerLen - sizeof(sa_family_t) - 1))
            : QByteArray();
    qInfo() << "accepted: client_addr=" << clientPath << ", client_len=" << peerLen;
    ServeClient(fd);
    return true;
}

void FIFO_Service::ServeClient(int fd) {
    m_hToken = nullptr;
    m_hContext = nullptr;
    m_allowed = kIdleRequests;
    m_channel.Attach(fd);
    ServeConnection();
    CleanUpConnection();
}

void FIFO_Service::ServeConnection() {
    for (;;) {
        if (!m_channel.Receive()) {
            qInfo() << "RecvPack() failed";
            emit pipe_comm_failed();
            return;
        }
        // Checked after the wait, because the key may be pulled out while the client is idle. The
        // client gets this code whatever it asked for, and its request is not handled.
        if (KeyIsGone()) {
            qWarning() << "UI_TOKEN_NOT_PRESENT";
            SendResp(UI_TOKEN_NOT_PRESENT, nullptr, 0);
            return;
        }
        if (!HandleClientRequest()) {
            qInfo() << "HandleClientRequest() failed";
            emit pipe_comm_failed();
            return;
        }
    }
}

// The token goes before the context it was connected through. Nulling each handle makes a second
// call do nothing.
void FIFO_Service::ReleaseKeyHandles() {
    if (m_hToken) {
        m_kapi.Disconnect(m_hToken);
        m_hToken = nullptr;
    }
    if (m_hContext) {
        m_kapi.ReleaseContext(m_hContext);
        m_hContext = nullptr;
    }
}

void FIFO_Service::CleanUpConnection() {
    ReleaseKeyHandles();
    m_status.ForgetPIN(DialogStatus::kOpen);
    emit hide_pin_dialog();
    emit hide_waiting_dialog();
    // Nobody waits for these any more; the next client must not find them.
    emit hide_message_dialog();
    emit hide_list_dialog();
    qInfo() << "Service will auto exit after keepaliveseconds...";
    emit startExitTimer();
    // Read before Close(), which sets the channel's descriptor to -1, so that the log can still
    // name it.
    const int sock = m_channel.Socket();
    m_channel.Close();
    if (sock > 0) qInfo() << "Clean env, handle :" << sock << " closed";
}

// Without a connected token there is no key to miss, so the library is not asked; any nonzero
// result counts as gone.
bool FIFO_Service::KeyIsGone() {
    return m_hToken && m_kapi.IsDevPresent(m_hToken) != 0;
}

bool FIFO_Service::SendResp(uint32_t code, const uint8_t* data, size_t length) {
    return m_channel.Send(code, data, length);
}

bool FIFO_Service::HandleClientRequest() {
    const UIPACKET& request = m_channel.Request();
    const uint32_t code = request.code;
    // A request out of turn is answered and then ends the connection, while an unknown code
    // further down ends it without an answer.
    if (!IsAllowed(m_allowed, code)) {
        qWarning() << "StateMachine Err, operation " << code;
        SendResp(UI_STATE_ERROR, nullptr, 0);
        return false;
    }
    const Handler handler = HandlerOf(code);
    if (!handler) {
        qWarning() << "HandleClientRequest: unknown operation=" << code;
        return false;
    }
    // The data pointer leads into the receive buffer, which the next Receive() clears; a handler
    // must copy what has to outlive its request.
    const Reply reply = (this->*handler)(request.data, request.length);
    if (!reply.keep) return false;
    if (reply.send) SendResp(reply.code, reply.data, reply.length);
    // The reply's code counts as well as the request's, so success and failure of one request can
    // open different next steps. It counts even when the handler asked for no reply to be sent.
    m_allowed = NextAllowed(code, reply.code);
    return true;
}

// ---- slots called from other threads ---------------------------------------------

void FIFO_Service::StopPipeListening() {
    qInfo() << "StopPipeListening";
    // Seen only between clients: a connection being served is finished first, and an idle accept()
    // returns within about a second.
    m_Listening = false;
}

void FIFO_Service::WaitingDialogClose() {
    qInfo() << "FIFO_Service: WaitingDialogClose called";
    m_waitClosed = true;
}
