// The prompt service's socket server: accept loop, framing, state table and
// the request handlers.
#include "FIFO_Service.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDebug>
#include <QFileInfo>
#include <QThread>

#include <cerrno>
#include <cstring>

#include "SecureBuffer.h"

using namespace qxprompt;

namespace {

// The type of the last PIN dialog shown: the retry and finish messages of a
// later request, even on a later connection, are worded after it.
std::atomic<uint32_t> g_lastPinDialogType{0};

constexpr int kListenWakeSeconds = 1;

}  // namespace

FIFO_Service::FIFO_Service(DialogStatus& status, const KapiFunctions& kapi, const FifoOptions& options,
                           QObject* parent)
    : QObject(parent),
      m_status(status),
      m_kapi(kapi),
      m_options(options),
      m_recvPack(new UIPACKET()),
      m_sendPack(new UIPACKET()) {}

FIFO_Service::~FIFO_Service() {
    qx::SecureWipe(m_sendPack.get(), sizeof(UIPACKET));
    if (m_sock >= 0) close(m_sock);
    if (m_hListenSocket >= 0) close(m_hListenSocket);
}

QString FIFO_Service::genPipeName() const {
    if (!m_options.socketName.isEmpty()) return m_options.socketName;
    QString name = QCoreApplication::applicationName();
    if (name.isEmpty()) {
        qWarning() << "QCoreApplication::applicationName() failed";
        name = QFileInfo(QCoreApplication::applicationFilePath()).fileName();
    }
    return name;
}

bool FIFO_Service::CreateSoket(int* phSocket) {
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    // accept() wakes up at least once a second, so that a stop is noticed.
    timeval tv{kListenWakeSeconds, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv));
    *phSocket = fd;
    return true;
}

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
    m_hListenSocket = -1;
    qInfo() << "Pipe Listening Exited, Exit Application";
    if (QCoreApplication* app = QCoreApplication::instance())
        QMetaObject::invokeMethod(app, "quit", Qt::QueuedConnection);
}

bool FIFO_Service::ServeOneClient() {
    sockaddr_un peer{};
    socklen_t peerLen = sizeof(peer);
    const int fd = accept4(m_hListenSocket, reinterpret_cast<sockaddr*>(&peer), &peerLen, SOCK_CLOEXEC);
    if (fd < 0) {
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
    m_sock = fd;
    ServeConnection();
    CleanUpConnection();
}

void FIFO_Service::ServeConnection() {
    for (;;) {
        if (!RecvPack()) {
            qInfo() << "RecvPack() failed";
            emit pipe_comm_failed();
            return;
        }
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
    if (m_sock > 0) {
        close(m_sock);
        qInfo() << "Clean env, handle :" << m_sock << " closed";
    }
    m_sock = -1;
}

bool FIFO_Service::KeyIsGone() {
    return m_hToken && m_kapi.IsDevPresent(m_hToken) != 0;
}

bool FIFO_Service::WaitReadable(int timeoutMs) const {
    for (;;) {
        pollfd p{m_sock, POLLIN, 0};
        const int n = poll(&p, 1, timeoutMs);
        if (n > 0) return true;
        if (n == 0) return false;
        if (errno != EINTR) return false;
    }
}

bool FIFO_Service::RecvPack() {
    if (m_sock < 0) {
        qWarning() << "RecvBuff():m_sock failed";
        return false;
    }
    std::memset(m_recvPack.get(), 0, sizeof(UIPACKET));
    uint8_t* const buffer = reinterpret_cast<uint8_t*>(m_recvPack.get());
    size_t have = 0;
    size_t need = kHeaderSize;
    while (have < need) {
        // A client gets a long while to send its next request, and a short one
        // to finish a packet it has begun.
        if (!WaitReadable(have == 0 ? m_options.clientIdleMs : m_options.packetStallMs)) {
            qWarning() << "client sent nothing in time, closing the connection";
            return false;
        }
        const ssize_t n = recv(m_sock, buffer + have, kMaxPacket - have, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        have += static_cast<size_t>(n);
        if (have >= kHeaderSize) {
            const uint32_t length = GetU32(buffer + 4);
            if (length > kMaxData) {
                qWarning() << "packet length" << length << "above the maximum";
                return false;
            }
            need = kHeaderSize + length;
        }
    }
    // Bytes past the declared packet are dropped (the client waits for each reply).
    if (have > need) std::memset(buffer + need, 0, have - need);
    // The wire is little-endian whatever the host is.
    m_recvPack->code = GetU32(buffer);
    m_recvPack->length = GetU32(buffer + 4);
    return true;
}

bool FIFO_Service::SendResp(uint32_t code, const uint8_t* data, size_t length) {
    if (m_sock < 0) {
        qWarning() << "SendBuff():m_sock failed";
        return false;
    }
    if (length > kMaxData) return false;
    UIPACKET* pack = m_sendPack.get();
    uint8_t* const bytes = reinterpret_cast<uint8_t*>(pack);
    PutU32(bytes, code);
    PutU32(bytes + 4, static_cast<uint32_t>(length));
    // The PIN reply is built in place.
    if (length && data != pack->data) std::memcpy(pack->data, data, length);
    const size_t total = kHeaderSize + length;
    size_t done = 0;
    bool ok = true;
    while (done < total) {
        const ssize_t n = send(m_sock, bytes + done, total - done, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0) {
            done += static_cast<size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            pollfd p{m_sock, POLLOUT, 0};
            if (poll(&p, 1, m_options.packetStallMs) > 0) continue;
        }
        ok = false;
        break;
    }
    // The reply may have held a PIN.
    qx::SecureWipe(pack->data, length);
    return ok;
}

FIFO_Service::Handler FIFO_Service::HandlerOf(uint32_t code) {
    static const struct {
        uint32_t code;
        Handler handler;
    } kHandlers[] = {
        {REQ_BeginSession, &FIFO_Service::OnBeginSession}, {REQ_EndSession, &FIFO_Service::OnEndSession},
        {REQ_PIN_Show, &FIFO_Service::OnPinShow},           {REQ_PIN_GetPIN, &FIFO_Service::OnPinGetPin},
        {REQ_PIN_Retry, &FIFO_Service::OnPinRetry},         {REQ_PIN_Finish, &FIFO_Service::OnPinFinish},
        {REQ_Waiting_Show, &FIFO_Service::OnWaitingShow},   {REQ_Waiting_GetCmd, &FIFO_Service::OnWaitingGetCmd},
        {REQ_Waiting_Finish, &FIFO_Service::OnWaitingFinish}, {REQ_List_Show, &FIFO_Service::OnListShow},
        {REQ_List_GetSel, &FIFO_Service::OnListGetSel},     {REQ_MessageBox, &FIFO_Service::OnMessageBox},
    };
    for (const auto& row : kHandlers)
        if (row.code == code) return row.handler;
    return nullptr;
}

bool FIFO_Service::HandleClientRequest() {
    const uint32_t code = m_recvPack->code;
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
    const Reply reply = (this->*handler)(m_recvPack->data, m_recvPack->length);
    if (!reply.keep) return false;
    if (reply.send) SendResp(reply.code, reply.data, reply.length);
    m_allowed = NextAllowed(code, reply.code);
    return true;
}

int FIFO_Service::WaitForMessageAnswer() {
    for (;;) {
        const int answer = m_status.Message();
        qInfo() << "message status" << answer;
        if (answer != DialogStatus::kOpen) return answer;
        // Sleep one poll period, but wake up when the client hangs up: nobody
        // is left to take the answer then.
        pollfd p{m_sock, POLLRDHUP, 0};
        const int n = poll(&p, 1, m_options.pollPeriodMs);
        if (n > 0 && (p.revents & (POLLRDHUP | POLLHUP | POLLERR | POLLNVAL))) {
            qWarning() << "client left while a message was open";
            return -1;
        }
    }
}

void FIFO_Service::ShowPinDialogOfType(uint32_t type, const char* logPrefix) {
    m_status.ForgetPIN(DialogStatus::kOpen);
    if (type == PIN_DLG_VERIFY_USER) {
        qInfo() << logPrefix << "emit show_verifypin_dialog()";
        emit show_verifypin_dialog();
    } else {
        qInfo().nospace() << logPrefix << "emit show_pin_dialog(" << type << ")";
        emit show_pin_dialog(type);
    }
}

// ---- handlers --------------------------------------------------------------------

FIFO_Service::Reply FIFO_Service::OnBeginSession(const uint8_t* data, size_t length) {
    qInfo() << "REQ_BeginSession";
    const BeginSessionRequest request = DecodeBeginSession(data, length);
    // A second session on one connection starts afresh; the first one's
    // handles are not left open behind it.
    ReleaseKeyHandles();
    if (m_kapi.EstablishContext(&m_hContext) == 0) {
        if (m_kapi.Connect(m_hContext, static_cast<unsigned long>(request.tokenID), &m_hToken, 0) != 0)
            m_hToken = nullptr;
    } else {
        m_hContext = nullptr;
    }
    qInfo() << "Service busy, stop check keepaliveseconds...";
    emit stopExitTimer();
    return Reply{};
}

FIFO_Service::Reply FIFO_Service::OnEndSession(const uint8_t*, size_t) {
    qInfo() << "REQ_EndSession";
    qInfo() << "Service will auto exit after keepaliveseconds...";
    emit startExitTimer();
    return Reply{};
}

FIFO_Service::Reply FIFO_Service::OnPinShow(const uint8_t* data, size_t length) {
    qInfo() << "REQ_PIN_Show:";
    const uint32_t type = DecodeU32Request(data, length);
    g_lastPinDialogType = type;
    ShowPinDialogOfType(type, "REQ_PIN_Show: ");
    return Reply{};
}

FIFO_Service::Reply FIFO_Service::OnPinGetPin(const uint8_t*, size_t) {
    qInfo() << "REQ_PIN_GetPIN ";
    Reply reply;
    size_t pinLength = 0;
    // The PIN goes straight into the reply buffer, which SendResp wipes.
    const int status = m_status.GetPIN(m_sendPack->data, kMaxData, &pinLength);
    if (status == DialogStatus::kAnswered) {
        // Handed over: the service keeps no copy of it, and the reply buffer
        // is wiped once sent.
        m_status.ForgetPIN(DialogStatus::kPinHandedOver);
        SendResp(UI_OK, m_sendPack->data, pinLength);
        reply.send = false;
        reply.code = UI_OK;
    } else if (status == DialogStatus::kCancelled || status == DialogStatus::kPinHandedOver) {
        reply.code = UI_CANCELED;
    } else {
        reply.code = UI_NOT_READY;
    }
    return reply;
}

FIFO_Service::Reply FIFO_Service::OnPinRetry(const uint8_t* data, size_t length) {
    qInfo() << "REQ_PIN_Retry";
    const int32_t tries = static_cast<int32_t>(DecodeU32Request(data, length));
    m_status.SetMessage(DialogStatus::kOpen);
    const QString title = tr("UKey password error");
    const QString text =
        tries == -1 ? tr("Default Password Is Forbidden") : tr("UKey password error, There are %1 times remaining").arg(tries);
    emit show_message_dialog(title, text, 5);
    const int answer = WaitForMessageAnswer();
    Reply reply;
    if (answer < 0) {
        reply.keep = false;
    } else if (answer == DialogStatus::kCancelled) {
        reply.code = UI_CANCELED;
    } else {
        SendResp(UI_OK, nullptr, 0);
        reply.send = false;
        ShowPinDialogOfType(g_lastPinDialogType, "REQ_PIN_Retry Accepted: ");
    }
    return reply;
}

FIFO_Service::Reply FIFO_Service::OnPinFinish(const uint8_t* data, size_t length) {
    qInfo() << "REQ_PIN_Finish";
    const uint32_t result = DecodeU32Request(data, length);
    emit hide_pin_dialog();
    m_status.ForgetPIN(DialogStatus::kOpen);
    QString text;
    static const char* const kTitles[] = {
        QT_TR_NOOP("Verify UKey password"),  QT_TR_NOOP("Verify UKey so password"),
        QT_TR_NOOP("Change UKey password"),  QT_TR_NOOP("Change UKey so password"),
        QT_TR_NOOP("Unblock UKey password"), QT_TR_NOOP("Set UKey password"),
        QT_TR_NOOP("ReSet UKey password"),
    };
    const uint32_t type = g_lastPinDialogType;
    const QString title = type < sizeof(kTitles) / sizeof(kTitles[0]) ? tr(kTitles[type]) : QString();
    switch (result) {
    case PIN_FINISH_FAILED:
        text = title + tr(" Failed");
        break;
    case PIN_FINISH_LOCKED:
        text = title + tr(" Failed, UKey Password Is Locked");
        break;
    case PIN_FINISH_TIMEOUT:
        text = tr("Timeout");
        break;
    case PIN_FINISH_DEFAULT_PIN_REFUSED:
        text = tr("Default Password Is Forbidden");
        break;
    default:  // 0, 3, 6 and results nobody defined: no message to wait for
        return Reply{};
    }
    m_status.SetMessage(DialogStatus::kOpen);
    emit show_message_dialog(title, text, 6);
    Reply reply;
    if (WaitForMessageAnswer() < 0) reply.keep = false;
    return reply;
}

FIFO_Service::Reply FIFO_Service::OnWaitingShow(const uint8_t* data, size_t length) {
    qInfo() << "REQ_Waiting_Show";
    const U32TextRequest request = DecodeU32TextRequest(data, length);
    // The image item names a file in the library directory and nothing else.
    const std::string info = DropUnsafeWaitImage(request.text.text);
    qInfo() << "WaitShowInfo:" << info.size() << "bytes";
    m_waitClosed = false;
    emit show_waiting_dialog(QString::fromUtf8(info.data(), static_cast<int>(info.size())), request.value);
    QThread::msleep(static_cast<unsigned long>(m_options.waitShowDelayMs));
    return Reply{};
}

FIFO_Service::Reply FIFO_Service::OnWaitingGetCmd(const uint8_t*, size_t) {
    PutU64(m_replyData, m_waitClosed ? kWaitCmdClosedByUser : kWaitCmdNone);
    Reply reply;
    reply.data = m_replyData;
    reply.length = 8;
    return reply;
}

FIFO_Service::Reply FIFO_Service::OnWaitingFinish(const uint8_t*, size_t) {
    qInfo() << "REQ_Waiting_Finish";
    emit hide_waiting_dialog();
    return Reply{};
}

FIFO_Service::Reply FIFO_Service::OnListShow(const uint8_t* data, size_t length) {
    qInfo() << "REQ_List_Show";
    const U32TextRequest request = DecodeU32TextRequest(data, length);
    qInfo() << "names:" << request.text.text.size() << "bytes";
    if (request.value == kListModeShow) {
        m_status.SetList(DialogStatus::kOpen, 0);
        emit show_list_dialog(request.value, QString::fromUtf8(request.text.text.data(),
                                                               static_cast<int>(request.text.text.size())));
    } else if (request.value == kListModeNone) {
        m_status.SetList(DialogStatus::kAnswered, -1);  // nothing shown, nothing chosen
    } else {
        qWarning() << "REQ_List_Show: unknown list mode" << request.value;
        m_status.SetList(DialogStatus::kCancelled, -1);  // no dialog could ever answer
    }
    return Reply{};
}

FIFO_Service::Reply FIFO_Service::OnListGetSel(const uint8_t*, size_t) {
    qInfo() << "REQ_List_GetSel";
    int index = -1;
    const int status = m_status.GetList(&index);
    Reply reply;
    if (status == DialogStatus::kAnswered) {
        PutU32(m_replyData, static_cast<uint32_t>(index));
        reply.data = m_replyData;
        reply.length = 4;
    } else if (status == DialogStatus::kCancelled) {
        reply.code = UI_CANCELED;
    } else {
        reply.code = UI_NOT_READY;
    }
    return reply;
}

FIFO_Service::Reply FIFO_Service::OnMessageBox(const uint8_t* data, size_t length) {
    qInfo() << "REQ_MessageBox";
    const MessageBoxRequest request = DecodeMessageBox(data, length);
    m_status.SetMessage(DialogStatus::kOpen);
    emit show_message_dialog(
        QString::fromUtf8(request.title.text.data(), static_cast<int>(request.title.text.size())),
        QString::fromUtf8(request.text.text.data(), static_cast<int>(request.text.text.size())), 14);
    const int answer = WaitForMessageAnswer();
    Reply reply;
    if (answer < 0)
        reply.keep = false;
    else
        reply.code = answer == DialogStatus::kCancelled ? UI_CANCELED : UI_OK;
    return reply;
}

// ---- slots called from other threads ---------------------------------------------

void FIFO_Service::StopPipeListening() {
    qInfo() << "StopPipeListening";
    m_Listening = false;
}

void FIFO_Service::WaitingDialogClose() {
    qInfo() << "FIFO_Service: WaitingDialogClose called";
    m_waitClosed = true;
}
