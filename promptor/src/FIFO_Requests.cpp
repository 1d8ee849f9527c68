// The prompt service's request handlers: what each request of the protocol
// shows, what it waits for and what it answers.
#include "FIFO_Service.h"

#include <QDebug>
#include <QThread>

using namespace qxprompt;

namespace {

// The type of the last PIN dialog shown: the retry and finish messages of a
// later request, even on a later connection, are worded after it.
std::atomic<uint32_t> g_lastPinDialogType{0};

}  // namespace

// Finds the handler in a fixed table. An unknown code gives null, so the result must be tested
// before it is called; a new request needs a row here.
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

// Blocks the calling thread until the message status leaves kOpen and returns that status, or -1
// when the client has gone. Although kOpen is also -1, the two cannot be confused, because an open
// status is never returned. Any other status ends the wait at once, so callers set kOpen first.
int FIFO_Service::WaitForMessageAnswer() {
    for (;;) {
        const int answer = m_status.Message();
        qInfo() << "message status" << answer;
        if (answer != DialogStatus::kOpen) return answer;
        // Sleep one poll period, but wake up when the client hangs up: nobody
        // is left to take the answer then.
        if (m_channel.HungUp(m_options.pollPeriodMs)) {
            qWarning() << "client left while a message was open";
            return -1;
        }
    }
}

// Opens the PIN dialog for a first request and again after an accepted retry. The old answer is
// wiped and the status set to open before the signal, so a poll cannot pick up the previous PIN.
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
    // Connecting is tried only with a valid context, and a failed step leaves its handle null. The
    // failure is logged nowhere here and the session begins all the same, with the default reply.
    if (m_kapi.EstablishContext(&m_hContext) == 0) {
        if (m_kapi.Connect(m_hContext, static_cast<unsigned long>(request.tokenID), &m_hToken, 0) != 0)
            m_hToken = nullptr;
    } else {
        m_hContext = nullptr;
    }
    qInfo() << "Service busy, stop check keepaliveseconds...";
    // The service must not exit during a session; OnEndSession starts the timer again.
    emit stopExitTimer();
    return Reply{};
}

FIFO_Service::Reply FIFO_Service::OnEndSession(const uint8_t*, size_t) {
    qInfo() << "REQ_EndSession";
    // A PIN answer does not outlive its session.
    m_status.ForgetPIN(DialogStatus::kOpen);
    qInfo() << "Service will auto exit after keepaliveseconds...";
    emit startExitTimer();
    return Reply{};
}

FIFO_Service::Reply FIFO_Service::OnPinShow(const uint8_t* data, size_t length) {
    qInfo() << "REQ_PIN_Show:";
    const uint32_t type = DecodeU32Request(data, length);
    // Kept for the later requests: OnPinRetry reopens a dialog of this type, and OnPinFinish picks
    // its title by it.
    g_lastPinDialogType = type;
    ShowPinDialogOfType(type, "REQ_PIN_Show: ");
    return Reply{};
}

FIFO_Service::Reply FIFO_Service::OnPinGetPin(const uint8_t*, size_t) {
    qInfo() << "REQ_PIN_GetPIN ";
    Reply reply;
    size_t pinLength = 0;
    // The PIN goes straight into the reply buffer, which SendResp wipes. The
    // answer stands until the PIN request ends (REQ_PIN_Finish, a new PIN
    // dialog, the end of the session or connection): asked again, the service
    // answers it again.
    const int status = m_status.GetPIN(m_channel.ReplyData(), kMaxData, &pinLength);
    if (status == DialogStatus::kAnswered) {
        SendResp(UI_OK, m_channel.ReplyData(), pinLength);
        // The reply has already gone out through SendResp, so the caller is told not to send
        // another.
        reply.send = false;
        reply.code = UI_OK;
    } else if (status == DialogStatus::kCancelled) {
        reply.code = UI_CANCELED;
    } else {
        // A dialog still open is answered at once instead of waited for, so the client has to ask
        // again.
        reply.code = UI_NOT_READY;
    }
    return reply;
}

// Tells the user that the PIN was refused and waits for the answer. Only an accepted retry opens a
// new PIN dialog; a cancel is reported to the client and a lost client ends the connection.
FIFO_Service::Reply FIFO_Service::OnPinRetry(const uint8_t* data, size_t length) {
    qInfo() << "REQ_PIN_Retry";
    // The number arrives unsigned, so 0xFFFFFFFF turns into -1 and selects the text about the
    // default password, while 3 is put into the text as the tries left.
    const int32_t tries = static_cast<int32_t>(DecodeU32Request(data, length));
    // Must come before the signal: a status left by an earlier box would end the wait at once, and
    // setting it later could overwrite a quick answer.
    m_status.SetMessage(DialogStatus::kOpen);
    const QString title = tr("UKey password error");
    const QString text =
        tries == -1 ? tr("Default Password Is Forbidden") : tr("UKey password error, There are %1 times remaining").arg(tries);
    // Type 5 is the box with Retry as its only button.
    emit show_message_dialog(title, text, 5);
    const int answer = WaitForMessageAnswer();
    Reply reply;
    if (answer < 0) {
        reply.keep = false;
    } else if (answer == DialogStatus::kCancelled) {
        reply.code = UI_CANCELED;
    } else {
        // Sent from here and not by the caller, so the client has its reply before the next PIN
        // dialog is requested.
        SendResp(UI_OK, nullptr, 0);
        reply.send = false;
        ShowPinDialogOfType(g_lastPinDialogType, "REQ_PIN_Retry Accepted: ");
    }
    return reply;
}

FIFO_Service::Reply FIFO_Service::OnPinFinish(const uint8_t* data, size_t length) {
    qInfo() << "REQ_PIN_Finish";
    const uint32_t result = DecodeU32Request(data, length);
    // The dialog is hidden and the PIN wiped before the result is looked at, so this happens for
    // results without a message too.
    emit hide_pin_dialog();
    m_status.ForgetPIN(DialogStatus::kOpen);
    QString text;
    // QT_TR_NOOP only marks the texts for translation; tr looks them up when one is chosen. The
    // order matters, since the dialog type is the index.
    static const char* const kTitles[] = {
        QT_TR_NOOP("Verify UKey password"),  QT_TR_NOOP("Verify UKey so password"),
        QT_TR_NOOP("Change UKey password"),  QT_TR_NOOP("Change UKey so password"),
        QT_TR_NOOP("Unblock UKey password"), QT_TR_NOOP("Set UKey password"),
        QT_TR_NOOP("ReSet UKey password"),
    };
    const uint32_t type = g_lastPinDialogType;
    // The seven titles cover types 0 to 6, and a larger type gets an empty title. Type 2 with a
    // plain failure reads "Change UKey password Failed".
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
    // The answer itself does not matter in this box; only a client that has left changes the
    // outcome.
    if (WaitForMessageAnswer() < 0) reply.keep = false;
    return reply;
}

FIFO_Service::Reply FIFO_Service::OnWaitingShow(const uint8_t* data, size_t length) {
    qInfo() << "REQ_Waiting_Show";
    const U32TextRequest request = DecodeU32TextRequest(data, length);
    // The image item names a file in the library directory and nothing else.
    const std::string info = DropUnsafeWaitImage(request.text.text);
    qInfo() << "WaitShowInfo:" << info.size() << "bytes";
    // Cleared before the new window is requested, so closing an earlier one is not reported for
    // this one.
    m_waitClosed = false;
    emit show_waiting_dialog(QString::fromUtf8(info.data(), static_cast<int>(info.size())), request.value);
    // Holds back the reply for the configured time, which the GUI thread can use to put up the
    // window before the client goes on.
    QThread::msleep(static_cast<unsigned long>(m_options.waitShowDelayMs));
    return Reply{};
}

FIFO_Service::Reply FIFO_Service::OnWaitingGetCmd(const uint8_t*, size_t) {
    // The bytes go into m_replyData because the reply carries only a pointer and must stay valid
    // after the return. The flag is not cleared by reading, so later polls report the close again.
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
        // Set to open before the signal, so OnListGetSel cannot return the choice from an earlier
        // list.
        m_status.SetList(DialogStatus::kOpen, 0);
        emit show_list_dialog(request.value, QString::fromUtf8(request.text.text.data(),
                                                               static_cast<int>(request.text.text.size())));
    } else if (request.value == kListModeNone) {
        m_status.SetList(DialogStatus::kAnswered, -1);  // nothing shown, nothing chosen
    } else {
        qWarning() << "REQ_List_Show: unknown list mode" << request.value;
        // The reply to this request is still the default one; the client learns of the cancel when
        // it asks for the selection.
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
        // An index of -1, as set for the mode without a dialog, goes out as 0xFFFFFFFF together
        // with the default code.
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
    // Type 14 gives the box both OK and Cancel, so unlike the finish message its answer decides
    // the reply code.
    emit show_message_dialog(
        QString::fromUtf8(request.title.text.data(), static_cast<int>(request.title.text.size())),
        QString::fromUtf8(request.text.text.data(), static_cast<int>(request.text.text.size())), 14);
    const int answer = WaitForMessageAnswer();
    Reply reply;
    // A lost client ends the connection; otherwise 0 becomes UI_CANCELED and any other status
    // UI_OK.
    if (answer < 0)
        reply.keep = false;
    else
        reply.code = answer == DialogStatus::kCancelled ? UI_CANCELED : UI_OK;
    return reply;
}
