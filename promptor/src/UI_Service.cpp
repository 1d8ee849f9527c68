// The prompt service object: start-up, dialog hand-over and idle exit.
#include "UI_Service.h"

#include <QCoreApplication>
#include <QDebug>
#include <QFileInfo>
#include <QSettings>
#include <QThread>
#include <QTimer>

#include "FIFO_Service.h"
#include "ServiceConfig.h"
#include "ServiceLibraries.h"

#include "PromptDialogs.h"

namespace {

// Hides a dialog and lets the event loop delete it: the dialog may be the one
// whose signal led here.
template <typename Dialog>
void Dispose(Dialog*& dialog) {
    // Null stands for "no dialog". The caller's pointer is cleared at the end, so a second call
    // for the same dialog returns here, and a show slot can store its new dialog at once.
    if (!dialog) return;
    dialog->hide();
    dialog->deleteLater();
    dialog = nullptr;
}

}  // namespace

// When StartUp fails, the object still exists but has no server or thread, and the quit it queued
// ends the program. StartPipe is emitted after the thread is started and is delivered queued, so
// CreatePipeAndListen runs on the socket thread as soon as that thread's event loop turns.
UI_Service::UI_Service(QObject* parent) : QObject(parent) {
    if (!StartUp()) return;
    socketThread->start();
    emit StartPipe();
}

// Called from the constructor, before main enters app.exec(). A direct quit() would have no effect
// there, so the call is posted and takes effect once the event loop runs.
void UI_Service::QuitWhenRunning(const char* warning) {
    qWarning() << warning;
    QMetaObject::invokeMethod(QCoreApplication::instance(), "quit", Qt::QueuedConnection);
}

// Each false return has already queued the quit, so the caller only has to stop. Settings come
// first because the library folder is derived from them, then the libraries, and last the server,
// which needs the loaded kapi.
bool UI_Service::StartUp() {
    const QString confFile = promptor::FindInstallationFile(QCoreApplication::applicationDirPath());
    if (confFile.isEmpty()) {
        QuitWhenRunning("cannot find QXUIConf.ini! exited");
        return false;
    }
    qInfo() << "VELAPATH Settings:" << confFile << QFileInfo(confFile).absoluteFilePath();
    installation = new QSettings(confFile, QSettings::IniFormat);
    // Qt 5 otherwise reads an INI file as Latin-1, which would garble a library folder with
    // non-ASCII letters.
    installation->setIniCodec("UTF-8");
    // The ":/" prefix names a resource built into the program, so these settings are not read from
    // the installation folder.
    protectedconfiguration = new QSettings(QStringLiteral(":/protectedconf.ini"), QSettings::IniFormat);
    qInfo() << "keys:" << installation->allKeys() << "VELAPATH=" << installation->value("VELAPATH").toString();
    libraryBaseDir = promptor::LibraryDirFrom(*installation, confFile);
    qInfo() << "libraryBaseDir = " << libraryBaseDir;

    const promptor::LoadedLibraries loaded = promptor::LoadServiceLibraries(libraryBaseDir);
    // Set before the outcome is examined, so that the destructor also calls FreeServiceLibraries
    // after a load that stopped halfway.
    librariesLoaded = true;
    switch (loaded.failed) {
    case promptor::LoadStep::Kapi:
        QuitWhenRunning("LoadLib_QXKAPI failed, exit");
        return false;
    case promptor::LoadStep::Alg:
        QuitWhenRunning("LoadLib_Alg Failed!");
        return false;
    case promptor::LoadStep::Aux:
        QuitWhenRunning("LoadLib_Aux Failed!");
        return false;
    case promptor::LoadStep::Config:
        QuitWhenRunning("AuxLoadQuillVelaIni Failed!");
        return false;
    case promptor::LoadStep::Done:
        break;
    }
    config = loaded.config;

    // A single word becomes a list of one element, while an unquoted INI value with commas, such
    // as "a, b", arrives as two. With no entry the list is just "simple".
    const QStringList keyboard =
        protectedconfiguration->value(QStringLiteral("softkeyboard"), QStringLiteral("simple")).toStringList();
    qInfo() << "configuration: softkeyboard=" << keyboard;
    const promptor::KeyboardSetting k = promptor::KeyboardFrom(keyboard);
    keyboardFull = k.full;
    keyboardVisible = k.visible;
    defaultPin = protectedconfiguration->value(QStringLiteral("Promptor/defaultpin")).toString();

    // The server gets no parent because Qt refuses to move an object with a parent to another
    // thread. The destructor therefore deletes it by hand.
    server = new FIFO_Service(status, loaded.kapi, promptor::ServerOptionsFrom(*protectedconfiguration));
    socketThread = new QThread(this);
    server->moveToThread(socketThread);
    ConnectServer();

    const int keepAlive = promptor::KeepAliveSeconds(*protectedconfiguration);
    // Zero or a negative value creates no timer, and the service then has no idle exit. A value of
    // 60 gives an interval of 60000 ms.
    if (keepAlive > 0) {
        qInfo() << "socket service will exit after keep free " << keepAlive << " seconds";
        exitTimer = new QTimer(this);
        exitTimer->setInterval(keepAlive * 1000);
        // The timer fires on the GUI thread, and the direct connection calls StopPipeListening
        // right there. A queued call would have to wait until the socket thread returned to its
        // event loop.
        connect(exitTimer, &QTimer::timeout, server, &FIFO_Service::StopPipeListening, Qt::DirectConnection);
        // A QTimer may only be started and stopped from its own thread, hence the queued
        // connections here and for stop. The cast picks the overload of start without arguments,
        // which keeps the interval set above and begins the count anew.
        connect(server, &FIFO_Service::startExitTimer, exitTimer, static_cast<void (QTimer::*)()>(&QTimer::start),
                Qt::QueuedConnection);
        connect(server, &FIFO_Service::stopExitTimer, exitTimer, &QTimer::stop, Qt::QueuedConnection);
    }
    return true;
}

// The connections cross threads in both directions: StartPipe is handled on the socket thread, the
// server's signals on the GUI thread, where widgets have to be used. Queued calls arrive in the
// order of emission, so a show followed by a hide is handled in that order, and the server does
// not wait for the slot to finish.
void UI_Service::ConnectServer() {
    const auto queued = Qt::QueuedConnection;
    connect(this, &UI_Service::StartPipe, server, &FIFO_Service::CreatePipeAndListen, queued);
    connect(server, &FIFO_Service::start_pipe_failed, this, &UI_Service::on_start_pipe_failed, queued);
    connect(server, &FIFO_Service::show_list_dialog, this, &UI_Service::on_list_dialog_show, queued);
    connect(server, &FIFO_Service::show_message_dialog, this, &UI_Service::on_message_dialog_show, queued);
    connect(server, &FIFO_Service::show_waiting_dialog, this, &UI_Service::on_waiting_dialog_show, queued);
    connect(server, &FIFO_Service::hide_waiting_dialog, this, &UI_Service::on_waiting_dialog_hide, queued);
    connect(server, &FIFO_Service::show_pin_dialog, this, &UI_Service::on_pin_dialog_show, queued);
    connect(server, &FIFO_Service::hide_pin_dialog, this, &UI_Service::on_pin_dialog_hide, queued);
    connect(server, &FIFO_Service::show_verifypin_dialog, this, &UI_Service::on_verifypin_dialog_show, queued);
    connect(server, &FIFO_Service::hide_message_dialog, this, &UI_Service::on_message_dialog_hide, queued);
    connect(server, &FIFO_Service::hide_list_dialog, this, &UI_Service::on_list_dialog_hide, queued);
}

// Also runs after a failed StartUp, hence the null tests. The dialogs go first, while the server
// that the waiting dialog is connected to still exists.
UI_Service::~UI_Service() {
    on_pin_dialog_hide();
    on_waiting_dialog_hide();
    on_list_dialog_hide();
    on_message_dialog_hide();
    // The order matters: quit() ends the thread's event loop only after the running slot has
    // returned, so listening is stopped first. After wait() nothing runs on that thread, and the
    // server can be deleted from here.
    if (server) server->StopPipeListening();
    if (socketThread) {
        socketThread->quit();
        socketThread->wait();
    }
    delete server;
    // The PIN is wiped once the server is gone, and the libraries are freed after the server that
    // was given kapi.
    status.ForgetPIN(DialogStatus::kOpen);
    if (librariesLoaded) promptor::FreeServiceLibraries();
    delete installation;
    delete protectedconfiguration;
}

// ---- answers of the dialogs ------------------------------------------------------

void UI_Service::SetPINStatus(int pinStatus, const unsigned char* data, unsigned long length) {
    // A refused report leaves the dialogs as they are.
    if (!status.SetPIN(pinStatus, data, length)) {
        qWarning() << "PIN report does not fit the PIN buffer, refused";
        return;
    }
    // A cancel disposes of both PIN dialogs. An answer only hides them; the objects remain until
    // on_pin_dialog_hide or the next show of the same kind. Other statuses leave them on screen.
    if (pinStatus == DialogStatus::kCancelled) {
        on_pin_dialog_hide();
    } else if (pinStatus == DialogStatus::kAnswered) {
        if (pinDialog) pinDialog->hide();
        if (verifyPinDialog) verifyPinDialog->hide();
    }
}

int UI_Service::GetPINMinLen() { return promptor::MinPinLength(config); }
int UI_Service::GetPINMaxLen() { return promptor::MaxPinLength(config); }

// Returns -1 and leaves the argument untouched when no default PIN is configured, otherwise 0.
int UI_Service::GetDefaultPIN(QString& defaultpin) {
    if (defaultPin.isEmpty()) return -1;
    defaultpin = defaultPin;
    return 0;
}

// The status is stored before the dialog goes. Any status other than cancelled or answered keeps
// the dialog open.
void UI_Service::SetMsgStatus(int msgStatus) {
    status.SetMessage(msgStatus);
    if (msgStatus == DialogStatus::kCancelled || msgStatus == DialogStatus::kAnswered) on_message_dialog_hide();
}

void UI_Service::SetListSelectStatus(int listStatus, int index) {
    status.SetList(listStatus, index);
    if (listStatus == DialogStatus::kCancelled || listStatus == DialogStatus::kAnswered) on_list_dialog_hide();
}

// ---- dialogs ---------------------------------------------------------------------

void UI_Service::on_pin_dialog_show(ulong type) {
    Dispose(pinDialog);
    // Resets the status to open before the new dialog appears, so an answer to the previous prompt
    // cannot be taken for this one.
    status.ForgetPIN(DialogStatus::kOpen);
    pinDialog = new PINDialog(keyboardFull ? PINDialog::KeyBoardFull : PINDialog::KeyBoardSimple, keyboardVisible,
                              type, this);
    pinDialog->show();
}

void UI_Service::on_verifypin_dialog_show() {
    Dispose(verifyPinDialog);
    status.ForgetPIN(DialogStatus::kOpen);
    verifyPinDialog = new VerifyPINDialog(this);
    verifyPinDialog->show();
}

void UI_Service::on_pin_dialog_hide() {
    Dispose(pinDialog);
    Dispose(verifyPinDialog);
}

void UI_Service::on_waiting_dialog_show(QString info, ulong type) {
    Dispose(waitingDialog);
    waitingDialog = new WaitingDialog(info, type, libraryBaseDir);
    // Direct, so the server learns of the close during the signal itself, on the GUI thread.
    connect(waitingDialog, &WaitingDialog::closedByUser, server, &FIFO_Service::WaitingDialogClose,
            Qt::DirectConnection);
    waitingDialog->show();
}

void UI_Service::on_waiting_dialog_hide() {
    if (!waitingDialog) {
        qInfo() << "on_waiting_dialog_hide: waitingDialog is already deleted";
        return;
    }
    // The hide does not come from the user, so the dialog is cut off from the server first and
    // nothing it emits from here on counts as a close by the user.
    disconnect(waitingDialog, nullptr, server, nullptr);
    Dispose(waitingDialog);
}

// Mode NONE is answered at once with index -1 and no dialog. Modes other than NONE and SHOW change
// neither the status nor an open dialog.
void UI_Service::on_list_dialog_show(ulong mode, QString names) {
    if (mode == UI_LIST_MODE_NONE) {
        status.SetList(DialogStatus::kAnswered, -1);
        return;
    }
    if (mode != UI_LIST_MODE_SHOW) return;
    Dispose(listDialog);
    listDialog = new CertListDialog(names, this);
    listDialog->show();
}

void UI_Service::on_list_dialog_hide() { Dispose(listDialog); }

void UI_Service::on_message_dialog_show(QString title, QString text, ulong type) {
    Dispose(messageDialog);
    messageDialog = new MessageDialog(title, text, type, this);
    messageDialog->show();
}

void UI_Service::on_message_dialog_hide() { Dispose(messageDialog); }

// Arrives as a queued call, so the event loop is already running and a direct quit() works here.
void UI_Service::on_start_pipe_failed() {
    qWarning() << "call on_start_pipe_failed(), service will exit";
    QCoreApplication::quit();
}
