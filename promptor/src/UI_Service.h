// The prompt service object: reads the configuration, loads the libraries,
// runs the socket server on its own thread, owns every dialog and the answers
// they report, and ends the program after an idle period.
#ifndef PROMPTOR_UI_SERVICE_H
#define PROMPTOR_UI_SERVICE_H

#include <QObject>
#include <QString>

#include "DialogHost.h"
#include "DialogStatus.h"

class CertListDialog;
class FIFO_Service;
class MessageDialog;
class PINDialog;
class QSettings;
class QThread;
class QTimer;
class VerifyPINDialog;
class WaitingDialog;
struct QuillVelaConfig;

class UI_Service : public QObject, public DialogHost {
    Q_OBJECT
public:
    explicit UI_Service(QObject* parent = nullptr);
    ~UI_Service() override;

    // DialogHost: called by the dialogs on the GUI thread.
    void SetPINStatus(int status, const unsigned char* data, unsigned long length) override;
    int GetPINMinLen() override;
    int GetPINMaxLen() override;
    int GetDefaultPIN(QString& defaultpin) override;
    void SetMsgStatus(int status) override;
    void SetListSelectStatus(int status, int index) override;

signals:
    void StartPipe();

public slots:
    void on_pin_dialog_show(ulong type);
    void on_verifypin_dialog_show();
    void on_pin_dialog_hide();
    void on_waiting_dialog_show(QString info, ulong type);
    void on_waiting_dialog_hide();
    void on_list_dialog_show(ulong mode, QString names);
    void on_list_dialog_hide();
    void on_message_dialog_show(QString title, QString text, ulong type);
    void on_message_dialog_hide();
    void on_start_pipe_failed();

private:
    bool StartUp();
    void QuitWhenRunning(const char* warning);
    void ConnectServer();

    WaitingDialog* waitingDialog = nullptr;
    PINDialog* pinDialog = nullptr;
    bool keyboardFull = false;
    bool keyboardVisible = true;
    VerifyPINDialog* verifyPinDialog = nullptr;
    MessageDialog* messageDialog = nullptr;
    CertListDialog* listDialog = nullptr;
    FIFO_Service* server = nullptr;
    QThread* socketThread = nullptr;
    QSettings* installation = nullptr;
    QSettings* protectedconfiguration = nullptr;
    QString libraryBaseDir;
    const QuillVelaConfig* config = nullptr;
    bool librariesLoaded = false;
    DialogStatus status;  // PIN buffer, PIN, message and list statuses
    QTimer* exitTimer = nullptr;
    QString defaultPin;
};

#endif  // PROMPTOR_UI_SERVICE_H
