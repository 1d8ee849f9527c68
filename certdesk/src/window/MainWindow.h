// MainWindow.h - the tool's only main window: a key selector and three tabs
// (key operations, certificates, about). It shows what the operation worker
// keeps in the device model, asks the worker for key operations and shows
// each result in a message dialog, and hosts the key-insertion notices.
//
// The GUI thread never calls the token manager: every request, the small
// queries included, runs on the operation worker's thread while the window
// waits in a nested event loop (painting and taking queued calls meanwhile).
#ifndef CERTDESK_MAIN_WINDOW_H
#define CERTDESK_MAIN_WINDOW_H

#include <QMainWindow>
#include <QModelIndex>
#include <QString>

#include <atomic>
#include <functional>

#include "DeviceInfo.h"

class DeviceManage;
class DeviceModel;
class QSettings;
class QStandardItem;
class QThread;

namespace Ui {
class MainWindow;
}

// The format of the dates in the key-insertion notices.
#define DATETIME_FORMAT "yyyy-MM-dd hh:mm:ss"

class MainWindow : public QMainWindow {
    Q_OBJECT
public:
    // Start-up: configuration, libraries, the device model and the two
    // workers with their threads. A missing QXUIConf.ini or libraries that
    // cannot be bound end the tool (a quit is posted) without workers.
    explicit MainWindow(bool minimize, QWidget* parent = nullptr);
    // Stops and joins both workers (devices closed on the operation
    // worker's thread) before the libraries may be unbound.
    ~MainWindow() override;

    // True once the workers run (start-up did not fail).
    bool IsStarted() const { return m_operationThread != nullptr; }
    DeviceModel* Model() const { return m_deviceModel; }
    // The key that the selector shows as it was listed (slot ID and serial
    // number): what an operation is asked for.
    KeyIdentity SelectedKey() const { return ChosenKey(); }

signals:
    void startSlotEventLoop();
    void startEnumAllDevices();
    // Each request names the key the user chose (see KeyIdentity).
    void VerifyUserPin(KeyIdentity key, QString pin);
    void ChangeUserPin(KeyIdentity key, QString oldpin, QString newpin);
    void SetDefaultUserPin(KeyIdentity key);
    void FormatToken(KeyIdentity key, QString pin);
    void DeleteNoCertContainer(KeyIdentity key);
    void CertDetect(KeyIdentity key);

public slots:
    void MoveToCenter();
    void RestoreWindow();
    void RefreshDevice();
    void RefreshCert(int deviceIndex);
    void WaitPromptor();
    void ReceiveResult(int result, QString retTitle, QString retMessage);
    void ProcessEvents();
    void ShowMessageBox(int type, QString title, QString text);
    void ShowMessageBox(int type, QString title, QString text, QString OKText);
    void tableView_cert_RowChanged(QModelIndex current, QModelIndex previous);
    void KeyInsert(int slotID);
    void CheckProcessStatus(QString processname, bool& running, bool& installed);
    void RefreshSystemInfos();

private slots:
    void on_pushButton_informations_clicked();
    void on_pushButton_changelabel_clicked();
    void on_pushButton_viewcert_clicked();
    void on_pushButton_verifypin_clicked();
    void on_pushButton_changepin_clicked();
    void on_pushButton_initialize_clicked();
    void on_comboBox_select_currentIndexChanged(int index);
    void SetWindowStatus(bool enabled);
    void on_tableView_cert_doubleClicked(const QModelIndex& index);
    void on_pushButton_settings_clicked();
    void on_pushButton_optimalize_clicked();
    void on_pushButton_certdetect_clicked();

private:
    enum class Request { Verify, Change, Initialize, Optimalize, CertDetect };
    void RunOperation(Request request);
    // Runs `work` on the operation worker's thread; the GUI thread keeps its
    // event loop running until it is done.
    void OnWorker(const std::function<void()>& work);
    void ShowCertificate();
    void FitCertificateColumns();
    void StopWorkers();
    QString SelectorText(const DevicePtr& device) const;
    // The key of a selector entry as it was when the entry was made (invalid
    // when there is none), and its record while that key is listed.
    KeyIdentity ListedKey(int index) const;
    KeyIdentity ChosenKey() const;
    DevicePtr ListedDevice(const KeyIdentity& key) const;
    // Shows the result of the last request when it has a message.
    void ShowResult(const QString& okText = QString());
    // Shows a notice for the key and lets its removal close it.
    void ShowNotice(class InfoTipsDialog* notice, int slotID);

    Ui::MainWindow* ui;
    bool m_refreshing = false;
    QSettings* m_installation = nullptr;
    QSettings* m_protected = nullptr;
    QSettings* m_systemSettings = nullptr;
    DeviceModel* m_deviceModel = nullptr;
    QStandardItem* m_rootItem = nullptr;
    DeviceManage* m_eventWorker = nullptr;
    QThread* m_eventThread = nullptr;
    DeviceManage* m_operationWorker = nullptr;
    QThread* m_operationThread = nullptr;
    int m_currentCertRow = -1;
    QList<KeyIdentity> m_listedKeys;  // the key of each selector entry
    std::atomic<bool> m_pending{false};
    int m_result = 0;
    QString m_retTitle;
    QString m_retMessage;
};

#endif  // CERTDESK_MAIN_WINDOW_H
