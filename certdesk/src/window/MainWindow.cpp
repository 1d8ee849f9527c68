// MainWindow.cpp - the main window: start-up, the key list and certificate
// table, the key operations with their results, and the key-insertion
// notices.
#include "MainWindow.h"

#include <QApplication>
#include <QCoreApplication>
#include <QDateTime>
#include <QDebug>
#include <QDesktopWidget>
#include <QDir>
#include <QEventLoop>
#include <QFileInfo>
#include <QMessageBox>
#include <QPointer>
#include <QSettings>
#include <QStandardItem>
#include <QSysInfo>
#include <QThread>
#include <QTimer>

#include <memory>

#include "AppConfig.h"
#include "CertInfoDialog.h"
#include "CertText.h"
#include "CertTime.h"
#include "ChangeLabelDialog.h"
#include "ClientLauncher.h"
#include "DeviceManage.h"
#include "DeviceModel.h"
#include "InfoTipsDialog.h"
#include "KeyInsertion.h"
#include "MessageDialog.h"
#include "NoGridProxyStyle.h"
#include "ResultMessages.h"
#include "InstallationConfig.h"
#include "SettingDialog.h"
#include "ui_MainWindow.h"

namespace {

void PostQuit()
{
    QTimer::singleShot(0, qApp, &QCoreApplication::quit);
}

}  // namespace

MainWindow::MainWindow(bool minimize, QWidget* parent) : QMainWindow(parent), ui(new Ui::MainWindow)
{
    // C1: the form.
    ui->setupUi(this);

    // C2, C3: the installation file and the protected configuration.
    const QString programDir = QCoreApplication::applicationDirPath();
    const QString installationFile = appconfig::FindInstallationFile(programDir);
    if (installationFile.isEmpty()) {
        qWarning() << "cannot find QXUIConf.ini!" << programDir + "/QXUIConf.ini" << " exited";
        PostQuit();
        return;
    }
    qInfo() << "VELAPATH Settings:" << installationFile << QFileInfo(installationFile).absoluteFilePath();
    m_installation = new QSettings(installationFile, QSettings::IniFormat, this);
    m_protected = new QSettings(QStringLiteral(":/protectedconf.ini"), QSettings::IniFormat, this);
    qInfo() << "protectedconfiguration" << m_protected->allKeys();
    m_installation->setIniCodec("UTF8");

    // C4: the library folder (relative to the file's folder when relative,
    // always ending in "/").
    const QString libraryDir = promptor::LibraryDirFrom(*m_installation, installationFile);

    // C5: the user's settings.
    const QString settingsPath = appconfig::SystemSettingsPath();
    qInfo() << "cacheconfigfilename=" << settingsPath;
    m_systemSettings = new QSettings(settingsPath, QSettings::IniFormat);
    m_systemSettings->setIniCodec("UTF8");
    qInfo() << m_systemSettings->allKeys() << ", iswriteable=" << m_systemSettings->isWritable();

    // C6: the libraries.
    qInfo() << "init QX libs";
    if (!DeviceManage::InitDeviceEnvironments(libraryDir)) {
        QMessageBox::warning(this, tr("Warning"), tr("Init DeviceLibs Failed"), QMessageBox::Ok);
        PostQuit();
        return;
    }

    // C7: the model and the two workers, each on a thread of its own.
    m_deviceModel = new DeviceModel(this);
    m_rootItem = m_deviceModel->invisibleRootItem();
    m_eventWorker = new DeviceManage;
    m_eventThread = new QThread;
    m_eventWorker->moveToThread(m_eventThread);
    m_operationWorker = new DeviceManage;
    m_operationWorker->setDeviceModel(m_deviceModel);
    m_operationThread = new QThread;
    m_operationWorker->moveToThread(m_operationThread);

    // C8: the signal contract.
    connect(m_operationWorker, &DeviceManage::refreshDevice, this, &MainWindow::RefreshDevice, Qt::QueuedConnection);
    connect(m_eventWorker, &DeviceManage::SendSlotEvent, m_operationWorker, &DeviceManage::SlotEvent,
            Qt::QueuedConnection);
    connect(this, &MainWindow::startSlotEventLoop, m_eventWorker, &DeviceManage::SlotEventLoop, Qt::QueuedConnection);
    connect(this, &MainWindow::startEnumAllDevices, m_operationWorker, &DeviceManage::EnumAllDevices,
            Qt::QueuedConnection);
    connect(m_operationWorker, &DeviceManage::ShowMessageBox, this,
            QOverload<int, QString, QString>::of(&MainWindow::ShowMessageBox), Qt::QueuedConnection);
    connect(m_operationWorker, &DeviceManage::KeySNReaded, this, &MainWindow::KeyInsert, Qt::QueuedConnection);
    connect(this, &MainWindow::VerifyUserPin, m_operationWorker, &DeviceManage::VerifyUserPin, Qt::QueuedConnection);
    connect(this, &MainWindow::ChangeUserPin, m_operationWorker, &DeviceManage::ChangeUserPin, Qt::QueuedConnection);
    connect(this, &MainWindow::SetDefaultUserPin, m_operationWorker, &DeviceManage::SetDefaultUserPIN,
            Qt::QueuedConnection);
    connect(this, &MainWindow::FormatToken, m_operationWorker, &DeviceManage::FormatToken, Qt::QueuedConnection);
    connect(this, &MainWindow::DeleteNoCertContainer, m_operationWorker, &DeviceManage::DeleteNoCertContainer,
            Qt::QueuedConnection);
    connect(this, &MainWindow::CertDetect, m_operationWorker, &DeviceManage::CertDetect, Qt::QueuedConnection);
    connect(m_operationWorker, &DeviceManage::SendResult, this, &MainWindow::ReceiveResult, Qt::DirectConnection);
    ui->tableView_cert->setModel(m_deviceModel);
    auto* tableStyle = new NoGridProxyStyle;
    tableStyle->setParent(this);  // setStyle does not take it over
    ui->tableView_cert->setStyle(tableStyle);
    connect(ui->tableView_cert->selectionModel(), &QItemSelectionModel::currentRowChanged, this,
            &MainWindow::tableView_cert_RowChanged);

    // C9: the workers start.
    m_operationThread->start();
    emit startEnumAllDevices();
    m_eventThread->start();
    emit startSlotEventLoop();
    m_pending.store(false);

    // C10: frame and place.
    setWindowFlags(windowFlags() & ~Qt::WindowMaximizeButtonHint);
    setFixedSize(size());
    MoveToCenter();
    ui->tabWidget->setCurrentIndex(0);
    ui->stackedWidget_ukey->setCurrentIndex(0);
    RefreshDevice();
    RefreshSystemInfos();

    // C11.
    if (minimize) {
        qInfo() << "--minimize";
        QTimer::singleShot(500, this, &QWidget::hide);
    } else {
        qInfo() << "--normal";
        QTimer::singleShot(500, this, &MainWindow::RestoreWindow);
    }
}

MainWindow::~MainWindow()
{
    StopWorkers();
    delete m_systemSettings;
    delete ui;
}

void MainWindow::StopWorkers()
{
    if (m_eventThread) {
        m_eventThread->quit();
        // A cancel may come before the wait starts; it is repeated until the
        // loop has seen the cleared running flag.
        do {
            m_eventWorker->StopSlotEventLoop();
        } while (!m_eventThread->wait(100));
    }
    if (m_operationThread) {
        if (m_operationThread->isRunning())
            QMetaObject::invokeMethod(m_operationWorker, "CloseDevices", Qt::BlockingQueuedConnection);
        m_operationThread->quit();
        m_operationThread->wait();
    }
    delete m_eventWorker;
    delete m_eventThread;
    delete m_operationWorker;
    delete m_operationThread;
    m_eventWorker = m_operationWorker = nullptr;
    m_eventThread = m_operationThread = nullptr;
}

// ---- window place ----------------------------------------------------------

void MainWindow::MoveToCenter()
{
    const QRect desktop = QApplication::desktop()->geometry();
    const int x = (desktop.width() - width()) / 2;
    const int y = (desktop.height() - height()) / 2;
    move(x, y);
    qInfo() << "MoveToCenter:" << x << "," << y;
}

void MainWindow::RestoreWindow()
{
    qInfo() << "localserver get connection, before restore state:" << windowState();
    hide();
    qInfo() << "after hide state:" << windowState();
    showNormal();
    qInfo() << "after showNormal state:" << windowState();
    QTimer::singleShot(10, this, &MainWindow::MoveToCenter);
}

// ---- waiting for the worker ------------------------------------------------

void MainWindow::ProcessEvents()
{
    QCoreApplication::processEvents();
}

void MainWindow::SetWindowStatus(bool enabled)
{
    ProcessEvents();
    setEnabled(enabled);
    ProcessEvents();
}

void MainWindow::WaitPromptor()
{
    while (m_pending.load(std::memory_order_acquire)) {
        QEventLoop loop;
        QTimer::singleShot(100, &loop, &QEventLoop::quit);
        loop.exec();
        ProcessEvents();
    }
}

void MainWindow::OnWorker(const std::function<void()>& work)
{
    if (!m_operationWorker) return;
    struct State {
        std::atomic<bool> done{false};
        QPointer<QEventLoop> loop;  // touched on the GUI thread only
    };
    auto state = std::make_shared<State>();
    QMetaObject::invokeMethod(
        m_operationWorker,
        [state, work] {
            work();
            state->done.store(true, std::memory_order_release);
            // Wake the waiting loop at once rather than at its next round.
            QMetaObject::invokeMethod(
                qApp, [state] {
                    if (state->loop) state->loop->quit();
                },
                Qt::QueuedConnection);
        },
        Qt::QueuedConnection);
    while (!state->done.load(std::memory_order_acquire)) {
        QEventLoop loop;
        state->loop = &loop;
        QTimer::singleShot(100, &loop, &QEventLoop::quit);
        if (!state->done.load(std::memory_order_acquire)) loop.exec();
        state->loop = nullptr;
    }
}

void MainWindow::ReceiveResult(int result, QString retTitle, QString retMessage)
{
    // On the operation worker's thread: the values first, then the flag.
    m_result = result;
    m_retTitle = retTitle;
    m_retMessage = retMessage;
    qInfo() << "ReceiveResult: result=" << result << ", retTitle=" << retTitle << ", retMessage=" << retMessage;
    m_pending.store(false, std::memory_order_release);
}

void MainWindow::ShowMessageBox(int type, QString title, QString text)
{
    ShowMessageBox(type, title, text, tr("OK"));
}

void MainWindow::ShowMessageBox(int type, QString title, QString text, QString OKText)
{
    auto* box = new MessageDialog(title, text, static_cast<QMessageBox::Icon>(type), OKText);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->exec();
}

// ---- operations --------------------------------------------------------------

void MainWindow::RunOperation(Request request)
{
    const bool keyArea = request == Request::Verify || request == Request::Change || request == Request::Initialize;
    if (keyArea) ui->stackedWidget_ukey->setCurrentIndex(0);
    setCursor(Qt::BusyCursor);
    SetWindowStatus(false);
    if (request != Request::Verify) ProcessEvents();
    const int index = ui->comboBox_select->currentIndex();
    if (keyArea) QMetaObject::invokeMethod(m_operationWorker, "ExternAuth", Qt::QueuedConnection, Q_ARG(int, index));

    m_result = 0;
    m_retTitle.clear();
    m_retMessage.clear();
    m_pending.store(true, std::memory_order_release);
    switch (request) {
    case Request::Verify:
        emit VerifyUserPin(index, QString());
        break;
    case Request::Change:
        emit ChangeUserPin(index, QString(), QString());
        break;
    case Request::Initialize:
        emit FormatToken(index, QString());
        break;
    case Request::Optimalize:
        emit DeleteNoCertContainer(index);
        break;
    case Request::CertDetect:
        emit CertDetect(index);
        break;
    }
    WaitPromptor();
    SetWindowStatus(true);
    setCursor(Qt::ArrowCursor);

    if (m_retMessage.isEmpty()) return;
    const int cls = ResultClassOf(m_result);
    if (request == Request::CertDetect)
        ShowMessageBox(cls, m_retTitle, m_retMessage, tr("Already Known"));
    else
        ShowMessageBox(cls, m_retTitle, m_retMessage);
    if (request == Request::Initialize && cls == kResultSuccess) RefreshCert(ui->comboBox_select->currentIndex());
}

void MainWindow::on_pushButton_verifypin_clicked()
{
    RunOperation(Request::Verify);
}

void MainWindow::on_pushButton_changepin_clicked()
{
    RunOperation(Request::Change);
}

void MainWindow::on_pushButton_initialize_clicked()
{
    RunOperation(Request::Initialize);
}

void MainWindow::on_pushButton_optimalize_clicked()
{
    RunOperation(Request::Optimalize);
}

void MainWindow::on_pushButton_certdetect_clicked()
{
    RunOperation(Request::CertDetect);
}

// ---- key list and certificates ---------------------------------------------

QString MainWindow::SelectorText(int index) const
{
    const DevicePtr device = m_deviceModel ? m_deviceModel->GetDeviceByIndex(index) : DevicePtr();
    if (!device) return QString();
    return QStringLiteral("SN: ") + device->GetSN() + QStringLiteral(" LABEL: ") + device->GetDeviceLabel();
}

void MainWindow::RefreshDevice()
{
    qInfo() << "MainWindow::RefreshDevice()";
    m_refreshing = true;
    if (m_deviceModel)
        m_deviceModel->setHorizontalHeaderLabels({tr("Subject"), tr("Issuer"), tr("Start Time"), tr("End Time")});
    const int remembered = ui->comboBox_select->currentIndex();
    ui->comboBox_select->clear();
    const int count = m_deviceModel ? m_deviceModel->GetDeviceListSize() : 0;
    for (int i = 0; i < count; ++i) {
        const QString text = SelectorText(i);
        if (!text.isEmpty()) ui->comboBox_select->addItem(text);
    }
    int index = remembered < ui->comboBox_select->count() ? remembered : ui->comboBox_select->currentIndex();
    if (index < 0 && ui->comboBox_select->count() > 0) index = 0;
    // The selector shows the key whose certificates are shown.
    ui->comboBox_select->setCurrentIndex(index);
    m_refreshing = false;
    on_comboBox_select_currentIndexChanged(index);
    setEnabled(true);
    if (count == 0) hide();
}

void MainWindow::on_comboBox_select_currentIndexChanged(int index)
{
    if (m_refreshing) return;
    RefreshCert(index);
    const DevicePtr device = m_deviceModel ? m_deviceModel->GetDeviceByIndex(index) : DevicePtr();
    if (!device || device->AlreadyTipsDefault()) return;
    const int slotID = device->GetSlotID();
    bool isDefault = false;
    OnWorker([&] { isDefault = m_operationWorker->IsDefaultUserPIN(slotID); });
    // Asked once per present key.
    if (isDefault && !device->AlreadyTipsDefault()) {
        device->SetAlreadyTipsDefault(true);
        emit SetDefaultUserPin(slotID);
    }
}

void MainWindow::RefreshCert(int deviceIndex)
{
    qInfo() << "MainWindow::RefreshCert at device " << deviceIndex;
    if (m_rootItem) m_rootItem->removeRows(0, m_rootItem->rowCount());
    const DevicePtr device = m_deviceModel ? m_deviceModel->GetDeviceByIndex(deviceIndex) : DevicePtr();
    m_currentCertRow = -1;
    ui->tabWidget->setCurrentIndex(0);
    ui->stackedWidget_ukey->setCurrentIndex(0);
    if (!device) {
        ui->tab_ukey->setEnabled(false);
        ui->tab_cert->setEnabled(false);
        ui->label_ukplugstatus->setText(tr("No UKey inserted"));
        return;
    }
    for (const CertPtr& cert : device->GetCertDataList()) {
        const QString subject = SubjectColumnText(*cert);
        const QString issuer = IssuerColumnText(*cert);
        qInfo() << "cert name=" << subject;
        qInfo() << "issurname name=" << issuer;
        m_rootItem->appendRow({new QStandardItem(subject), new QStandardItem(issuer),
                               new QStandardItem(FormatCertTime(cert->notBefore)),
                               new QStandardItem(FormatCertTime(cert->notAfter))});
    }
    ui->tab_ukey->setEnabled(true);
    ui->tab_cert->setEnabled(true);
    ui->label_ukplugstatus->setText(tr("UKey has already inserted"));
    ui->pushButton_viewcert->setEnabled(false);
}

void MainWindow::tableView_cert_RowChanged(QModelIndex current, QModelIndex)
{
    qInfo() << "current cert row=" << current.row() << ", rowcount=" << (m_rootItem ? m_rootItem->rowCount() : 0);
    m_currentCertRow = current.row();
    ui->pushButton_viewcert->setEnabled(m_currentCertRow >= 0);
}

void MainWindow::ShowCertificate()
{
    const DevicePtr device =
        m_deviceModel ? m_deviceModel->GetDeviceByIndex(ui->comboBox_select->currentIndex()) : DevicePtr();
    if (!device || m_currentCertRow < 0) return;
    const CertPtr cert = device->GetCertData(m_currentCertRow);
    if (!cert) return;
    CertInfoDialog dialog(this);
    dialog.SetCertData(cert.get());
    dialog.exec();
}

void MainWindow::on_pushButton_viewcert_clicked()
{
    ShowCertificate();
}

void MainWindow::on_tableView_cert_doubleClicked(const QModelIndex&)
{
    ShowCertificate();
}

void MainWindow::on_pushButton_informations_clicked()
{
    const int index = ui->comboBox_select->currentIndex();
    const DevicePtr device = m_deviceModel ? m_deviceModel->GetDeviceByIndex(index) : DevicePtr();
    if (!device) return;
    OnWorker([&] { m_operationWorker->RefreshTokenInfo(index); });
    ui->label_uklabel->setText(device->GetDeviceLabel());
    ui->label_ukSN->setText(device->GetSN());
    const unsigned long tries = device->GetUserPINRetryLeft();
    ui->label_uklocked->setText(tries == 0 ? tr("Yes") : tr("No"));
    ui->label_passwordretryleft->setText(QString::number(tries));
    ui->label_passworddefault->setText(device->IsUserPINDefault() ? tr("Yes") : tr("No"));
    ui->stackedWidget_ukey->setCurrentIndex(1);
}

void MainWindow::on_pushButton_changelabel_clicked()
{
    ui->stackedWidget_ukey->setCurrentIndex(0);
    ProcessEvents();
    const int index = ui->comboBox_select->currentIndex();
    const DevicePtr device = m_deviceModel ? m_deviceModel->GetDeviceByIndex(index) : DevicePtr();
    if (!device) return;
    const QString oldLabel = device->GetDeviceLabel();
    QString newLabel = oldLabel;
    qInfo() << "old devicelabel=" << oldLabel;
    {
        auto* dialog = new ChangeLabelDialog(&newLabel, this);
        dialog->setAttribute(Qt::WA_DeleteOnClose);
        dialog->exec();
    }
    qInfo() << "new devicelabel=" << newLabel;
    if (newLabel != oldLabel && !newLabel.isEmpty()) {
        m_pending.store(true, std::memory_order_release);
        setCursor(Qt::BusyCursor);
        OnWorker([&] {
            m_operationWorker->LockForWrite();
            m_result = m_operationWorker->ChangeDeviceLabel(index, newLabel);
            m_operationWorker->UnLock();
        });
        setCursor(Qt::ArrowCursor);
        if (!m_retMessage.isEmpty()) ShowMessageBox(ResultClassOf(m_result), m_retTitle, m_retMessage);
    }
    if (index >= 0 && index < ui->comboBox_select->count()) {
        const QString text = SelectorText(index);
        qInfo() << "update combo text: " << text;
        ui->comboBox_select->setItemText(index, text);
    }
}

void MainWindow::on_pushButton_settings_clicked()
{
    const DevicePtr device =
        m_deviceModel ? m_deviceModel->GetDeviceByIndex(ui->comboBox_select->currentIndex()) : DevicePtr();
    if (!device) return;
    ui->stackedWidget_ukey->setCurrentIndex(0);
    ProcessEvents();
    const int slotID = device->GetSlotID();
    bool autoOpen = m_systemSettings->value(QStringLiteral("AutoOpenURL"), true).toBool();
    bool pinCached = false;
    OnWorker([&] { pinCached = m_operationWorker->IsPINCached(slotID); });
    qInfo() << "before: pinalwaysinput=" << pinCached << ", autoopen=" << autoOpen;
    SettingDialog dialog(&pinCached, &autoOpen, false);
    if (dialog.exec() == QDialog::Accepted) {
        qInfo() << "after: pincached=" << pinCached << ", autoopen=" << autoOpen;
        m_systemSettings->setValue(QStringLiteral("AutoOpenURL"), autoOpen);
        OnWorker([&] { m_operationWorker->SetPINCached(slotID, pinCached); });
    }
    m_systemSettings->sync();
}

// ---- about -------------------------------------------------------------------

void MainWindow::RefreshSystemInfos()
{
    qInfo() << "QSysInfo::productType()" << QSysInfo::productType();
    qInfo() << "QSysInfo::productVersion()" << QSysInfo::productVersion();
    qInfo() << "QSysInfo::kernelType()" << QSysInfo::kernelType() << QSysInfo::kernelVersion();
    qInfo() << "QSysInfo::currentCpuArchitecture()" << QSysInfo::currentCpuArchitecture()
            << QSysInfo::buildCpuArchitecture() << QSysInfo::buildAbi();
    qInfo() << "QSysInfo::machineHostName()" << QSysInfo::machineHostName();
    qInfo() << "QSysInfo::prettyProductName()" << QSysInfo::prettyProductName();
    ui->label_OSversion->setText(QSysInfo::prettyProductName());
    ui->label_CPUversion->setText(QSysInfo::currentCpuArchitecture());
    ui->label_Toolversion->setText(
        appconfig::PackageVersion(appconfig::PackageInfoPath(QCoreApplication::applicationDirPath())));
}

// ---- key insertion -------------------------------------------------------------

void MainWindow::CheckProcessStatus(QString processname, bool& running, bool& installed)
{
    clientlauncher::CheckClient(processname, &running, &installed);
}

void MainWindow::ShowNotice(InfoTipsDialog* notice, int slotID)
{
    notice->SetSlotID(slotID);
    notice->show();
    connect(m_operationWorker, &DeviceManage::DeviceRemoved, notice, &InfoTipsDialog::KeyRemoved,
            Qt::QueuedConnection);
}

void MainWindow::KeyInsert(int slotID)
{
    using namespace keyinsertion;
    const DevicePtr device = m_deviceModel ? m_deviceModel->GetDeviceBySlotID(slotID) : DevicePtr();
    if (!device) return;
    const QString sn = device->GetSN();
    qInfo() << "KeyInsert: SN " << sn;

    const int64_t now = QDateTime::currentSecsSinceEpoch();
    const QList<CertPtr> certs = device->GetCertDataList();
    const SoonestExpiry soonest = FindSoonestExpiry(certs, now);
    if (soonest.found)
        qInfo() << "Update" << certs.at(soonest.index)->serialNumber.toHex() << ", oldest secs" << soonest.secondsLeft;
    const int64_t near = int64_t(m_protected->value(QStringLiteral("CertExpiredNear"), 0).toInt()) * 86400;
    const int64_t after = int64_t(m_protected->value(QStringLiteral("CertExpiredAfter"), 0).toInt()) * 86400;
    const QString expiryText =
        soonest.found ? QDateTime::fromSecsSinceEpoch(soonest.notAfter, Qt::UTC).toLocalTime().toString(DATETIME_FORMAT)
                      : QString();
    auto text = [&](const Notice& notice) {
        const QString t = tr(notice.text);
        return t.contains(QLatin1String("%1")) ? t.arg(expiryText) : t;
    };

    const QString product = QSysInfo::prettyProductName();
    const QString cpu = QSysInfo::currentCpuArchitecture();
    const KeyKind kind = KeyKindOf(sn);
    if (kind == KeyKind::Personal) {
        const QString installPath = m_protected->value(QStringLiteral("AssistInstallpath_Personal")).toString();
        const QString link =
            FillDownloadLink(m_protected->value(QStringLiteral("AssistDownloadLink_Personal")).toString(), product, cpu);
        qInfo() << "installpath:" + installPath + ", downloadpath:" + link;
        bool running = false, installed = false;
        CheckProcessStatus(installPath, running, installed);
        qInfo() << "Cert Left " << soonest.secondsLeft << ", CertExpiredNear=" << near << ", CertExpiredAfter=" << after
                << ", AssistRunning=" << running << ", AssistInstalled=" << installed;
        const Notice notice = PersonalNotice(ExpiryStateOf(soonest, near), installed, running);
        if (!notice.text) {
            qInfo() << "Persional Assist is already running, do nothing";
            return;
        }
        ShowNotice(new InfoTipsDialog(installPath, link, text(notice), notice.mask), slotID);
        return;
    }
    if (kind != KeyKind::Enterprise) return;

    const QString webPage = WebPageFor(m_protected->value(QStringLiteral("officalurl")).toString(), sn);
    qInfo() << "AutoOpenURL " << webPage;
    const QString installPath = m_protected->value(QStringLiteral("AssistInstallpath_Enterprise")).toString();
    const QString link =
        FillDownloadLink(m_protected->value(QStringLiteral("AssistDownloadLink_Enterprise")).toString(), product, cpu);
    qInfo() << "installpath:" + installPath + ", downloadpath:" + link;
    bool running = false, installed = false;
    CheckProcessStatus(installPath, running, installed);
    const EnterpriseClient action = EnterpriseClientAction(
        installed, m_systemSettings->value(QStringLiteral("OpenAssist_Enterprise_Always"), false).toBool(),
        m_systemSettings->value(QStringLiteral("DownloadAssist_Enterprise_Never"), false).toBool());
    switch (action) {
    case EnterpriseClient::StartClient:
        qInfo() << "open enterprist assist always";
        clientlauncher::StartClient(installPath);
        break;
    case EnterpriseClient::OpenWebPage:
        qInfo() << "Never Download Assist";
        clientlauncher::OpenInBrowser(webPage);
        break;
    case EnterpriseClient::AskToOpen:
    case EnterpriseClient::SuggestClient: {
        const Notice notice = EnterpriseClientNotice(action);
        ShowNotice(new InfoTipsDialog(installPath, link, webPage, m_systemSettings, text(notice), notice.mask), slotID);
        break;
    }
    }
    const Notice expiry = EnterpriseExpiryNotice(soonest, near, after);
    if (expiry.text) ShowNotice(new InfoTipsDialog(installPath, link, text(expiry), expiry.mask), slotID);
}
