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
#include <QHeaderView>
#include <QMessageBox>
#include <QPointer>
#include <QSettings>
#include <QStandardItem>
#include <QSysInfo>
#include <QThread>
#include <QTabWidget>
#include <QTableView>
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

// Runs the main window on the GUI thread, with one DeviceManage object waiting for key events and
// another working on the keys, each on its own thread. RefreshDevice rebuilds the selector and
// m_listedKeys from the device model, and RefreshCert fills the table for the chosen key. User
// actions note a KeyIdentity first and reach the worker by queued signals or OnWorker; events go
// on running during the wait, so a key may leave midway and is looked up again by identity.
// Signalled operations answer through ReceiveResult, which stores the result before clearing
// m_pending. KeyInsert turns a newly read key into notices or client actions.
void PostQuit()
{
    // quit() has no effect before an event loop runs, and the constructor may be called before
    // exec(). The zero timer delays it until the loop is there to be ended.
    QTimer::singleShot(0, qApp, &QCoreApplication::quit);
}

}  // namespace

// The order matters: settings, then the device libraries, then model and workers, then
// connections, and the threads last. Both early returns happen before a worker exists, so
// StopWorkers tests the thread pointers before using them.
MainWindow::MainWindow(bool minimize, QWidget* parent) : QMainWindow(parent), ui(new Ui::MainWindow)
{
    ui->setupUi(this);
    // The table's columns are fitted again once it is shown at its size.
    connect(ui->tabWidget, &QTabWidget::currentChanged, this, [this] { FitCertificateColumns(); });

    // The installation's QXUIConf.ini (without it the tool cannot find its
    // libraries and ends) and the configuration built into the program.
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
    // Set before the first value is read: Qt 5 otherwise takes the bytes of an INI file as
    // Latin-1, which would garble a non-ASCII library path.
    m_installation->setIniCodec("UTF8");

    // The library folder (relative to the file's folder when relative,
    // always ending in "/").
    const QString libraryDir = promptor::LibraryDirFrom(*m_installation, installationFile);

    // The user's own settings.
    const QString settingsPath = appconfig::SystemSettingsPath();
    qInfo() << "cacheconfigfilename=" << settingsPath;
    // Created without a parent, unlike the two settings objects above, so the destructor deletes
    // it.
    m_systemSettings = new QSettings(settingsPath, QSettings::IniFormat);
    m_systemSettings->setIniCodec("UTF8");
    qInfo() << m_systemSettings->allKeys() << ", iswriteable=" << m_systemSettings->isWritable();

    // The token manager and its companions; without them there is nothing
    // to show.
    qInfo() << "init QX libs";
    if (!DeviceManage::InitDeviceEnvironments(libraryDir)) {
        QMessageBox::warning(this, tr("Warning"), tr("Init DeviceLibs Failed"), QMessageBox::Ok);
        PostQuit();
        return;
    }

    // The key list and the two workers, each on a thread of its own: one
    // waits for keys to come and go, the other does all work on the keys.
    m_deviceModel = new DeviceModel(this);
    m_rootItem = m_deviceModel->invisibleRootItem();
    // The workers get no parent because Qt refuses to move an object with a parent to another
    // thread. StopWorkers deletes them and their threads.
    m_eventWorker = new DeviceManage;
    m_eventThread = new QThread;
    m_eventWorker->moveToThread(m_eventThread);
    m_operationWorker = new DeviceManage;
    m_operationWorker->setDeviceModel(m_deviceModel);
    m_operationThread = new QThread;
    m_operationWorker->moveToThread(m_operationThread);

    // Requests go to the operation worker, results and key events come back.
    connect(m_operationWorker, &DeviceManage::refreshDevice, this, &MainWindow::RefreshDevice, Qt::QueuedConnection);
    // Key events pass straight from one worker to the other and wait in the operation worker's
    // queue behind work already posted there.
    connect(m_eventWorker, &DeviceManage::SendSlotEvent, m_operationWorker, &DeviceManage::SlotEvent,
            Qt::QueuedConnection);
    connect(m_eventWorker, &DeviceManage::EventContextOpened, m_operationWorker, &DeviceManage::SyncDeviceList,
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
    // Direct, so ReceiveResult runs on the worker's thread inside the emit. The texts of a label
    // change are thus stored before OnWorker returns; a queued call could arrive after ShowResult
    // had already looked at them.
    connect(m_operationWorker, &DeviceManage::SendResult, this, &MainWindow::ReceiveResult, Qt::DirectConnection);
    ui->tableView_cert->setModel(m_deviceModel);
    auto* tableStyle = new NoGridProxyStyle;
    tableStyle->setParent(this);  // setStyle does not take it over
    ui->tableView_cert->setStyle(tableStyle);
    connect(ui->tableView_cert->selectionModel(), &QItemSelectionModel::currentRowChanged, this,
            &MainWindow::tableView_cert_RowChanged);

    // The key list is read first, then key events are waited for.
    m_operationThread->start();
    // A queued call to a thread whose event loop has not started yet is kept and delivered once it
    // runs, so emitting right after start() loses nothing.
    emit startEnumAllDevices();
    m_eventThread->start();
    emit startSlotEventLoop();
    m_pending.store(false);

    // A fixed-size window in the middle of the desktop, on the key tab.
    setWindowFlags(windowFlags() & ~Qt::WindowMaximizeButtonHint);
    setFixedSize(size());
    // Comes after the size is fixed, since the position is computed from width() and height().
    MoveToCenter();
    ui->tabWidget->setCurrentIndex(0);
    ui->stackedWidget_ukey->setCurrentIndex(0);
    // Sets the first state without waiting for the worker's signal: column titles are filled in
    // and, while the model is empty, both tabs are disabled.
    RefreshDevice();
    RefreshSystemInfos();

    // Shown or kept in the background once the event loop runs.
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
    // The workers stop before anything is freed: ReceiveResult runs on the operation thread and
    // writes to this window's fields.
    StopWorkers();
    delete m_systemSettings;
    delete ui;
}

// Ends the event thread first, since it feeds the operation worker, then lets the operation worker
// close the devices on its own thread. On return both threads have ended and all four pointers are
// null, so a second call does nothing and OnWorker returns at once.
void MainWindow::StopWorkers()
{
    if (m_eventThread) {
        // Takes effect only when SlotEventLoop has returned to the thread's event loop, which the
        // repeated StopSlotEventLoop calls below bring about.
        m_eventThread->quit();
        // A cancel may come before the wait starts; it is repeated until the
        // loop has seen the cleared running flag.
        do {
            m_eventWorker->StopSlotEventLoop();
        } while (!m_eventThread->wait(100));
    }
    if (m_operationThread) {
        // A blocking call to a thread that does not run would wait forever. On a running one,
        // CloseDevices takes its turn after the work already queued.
        if (m_operationThread->isRunning())
            QMetaObject::invokeMethod(m_operationWorker, "CloseDevices", Qt::BlockingQueuedConnection);
        m_operationThread->quit();
        m_operationThread->wait();
    }
    // Deleted only after both wait() calls: a worker must not be in use on its thread when it
    // goes, and destroying a running QThread aborts the program.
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
    // An 800 x 600 window on a 1920 x 1080 desktop goes to 560, 240. A window larger than the
    // desktop gets negative coordinates.
    const int x = (desktop.width() - width()) / 2;
    const int y = (desktop.height() - height()) / 2;
    move(x, y);
    qInfo() << "MoveToCenter:" << x << "," << y;
}

void MainWindow::RestoreWindow()
{
    qInfo() << "localserver get connection, before restore state:" << windowState();
    // Hiding first makes showNormal() a fresh show; on a window that is already visible it need
    // not bring it to the front.
    hide();
    qInfo() << "after hide state:" << windowState();
    showNormal();
    qInfo() << "after showNormal state:" << windowState();
    // Centred by a later event because a window manager may choose a place of its own when the
    // window is shown.
    QTimer::singleShot(10, this, &MainWindow::MoveToCenter);
}

// ---- waiting for the worker ------------------------------------------------

void MainWindow::ProcessEvents()
{
    QCoreApplication::processEvents();
}

void MainWindow::SetWindowStatus(bool enabled)
{
    // Input already queued is delivered in the old state. On enabling, clicks made during an
    // operation thus still meet a disabled window and are dropped instead of starting another
    // operation. The second round below lets the new state be painted before a wait begins.
    ProcessEvents();
    setEnabled(enabled);
    ProcessEvents();
}

// Polls because ReceiveResult, on the other thread, clears the flag without waking this loop; a
// result is noticed after about 100 ms at most. The caller must set m_pending before sending its
// request, and every worker slot awaited here has to emit SendResult, as nothing else ends the
// wait.
void MainWindow::WaitPromptor()
{
    while (m_pending.load(std::memory_order_acquire)) {
        QEventLoop loop;
        QTimer::singleShot(100, &loop, &QEventLoop::quit);
        loop.exec();
        ProcessEvents();
    }
}

// Runs work on the operation worker and returns when it is done, which is why callers may capture
// their locals by reference. Events are handled meanwhile: RefreshDevice may rebuild the list, so
// anything read from the selector before the call may be outdated after it.
void MainWindow::OnWorker(const std::function<void()>& work)
{
    // Without a worker the work is not run, and the caller's starting values stand, such as
    // isDefault = false.
    if (!m_operationWorker) return;
    struct State {
        std::atomic<bool> done{false};
        QPointer<QEventLoop> loop;  // touched on the GUI thread only
    };
    // Shared, not on the stack: the posted wake-up can run after this method has returned, and it
    // still reads state.
    auto state = std::make_shared<State>();
    QMetaObject::invokeMethod(
        m_operationWorker,
        [state, work] {
            work();
            state->done.store(true, std::memory_order_release);
            // Wake the waiting loop at once rather than at its next round.
            QMetaObject::invokeMethod(
                qApp, [state] {
                    // Null between rounds and after the wait, in which case the late wake-up does
                    // nothing.
                    if (state->loop) state->loop->quit();
                },
                Qt::QueuedConnection);
        },
        Qt::QueuedConnection);
    while (!state->done.load(std::memory_order_acquire)) {
        QEventLoop loop;
        state->loop = &loop;
        QTimer::singleShot(100, &loop, &QEventLoop::quit);
        // Tested again now that the loop is registered, so work finished since the while condition
        // does not cost another round. The timer bounds each round if a wake-up finds no loop.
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
    // Must remain the last statement: the release store pairs with the acquire load in
    // WaitPromptor, and only what is written before it is sure to be visible there.
    m_pending.store(false, std::memory_order_release);
}

void MainWindow::ShowMessageBox(int type, QString title, QString text)
{
    ShowMessageBox(type, title, text, tr("OK"));
}

void MainWindow::ShowMessageBox(int type, QString title, QString text, QString OKText)
{
    // type is used as a QMessageBox::Icon number, so the classes ShowResult passes from
    // ResultClassOf have to follow that numbering.
    auto* box = new MessageDialog(title, text, static_cast<QMessageBox::Icon>(type), OKText);
    box->setAttribute(Qt::WA_DeleteOnClose);
    // Blocks the caller but runs an event loop, so the key list can change while the box is open.
    box->exec();
}

// ---- operations --------------------------------------------------------------

void MainWindow::RunOperation(Request request)
{
    // The key the user saw selected when choosing the operation, whatever
    // the list holds once pending events (a key's removal) have run.
    const KeyIdentity key = ChosenKey();
    const bool keyArea = request == Request::Verify || request == Request::Change || request == Request::Initialize;
    // Leaves the information page, whose retry count and default-PIN entry may no longer hold
    // after these operations.
    if (keyArea) ui->stackedWidget_ukey->setCurrentIndex(0);
    setCursor(Qt::BusyCursor);
    SetWindowStatus(false);
    if (request != Request::Verify) ProcessEvents();
    // Posted to the same worker before the request below, and Qt delivers in posting order, so
    // ExternAuth has run when the operation starts.
    if (keyArea)
        QMetaObject::invokeMethod(m_operationWorker, "ExternAuth", Qt::QueuedConnection, Q_ARG(KeyIdentity, key));

    // Cleared so that an operation without a message shows nothing, rather than the text of the
    // one before.
    m_result = 0;
    m_retTitle.clear();
    m_retMessage.clear();
    // Raised before the signal is emitted. Set afterwards, it could overwrite the worker's false
    // from a quick result, and WaitPromptor would not return.
    m_pending.store(true, std::memory_order_release);
    switch (request) {
    case Request::Verify:
        emit VerifyUserPin(key, QString());
        break;
    case Request::Change:
        emit ChangeUserPin(key, QString(), QString());
        break;
    case Request::Initialize:
        emit FormatToken(key, QString());
        break;
    case Request::Optimalize:
        emit DeleteNoCertContainer(key);
        break;
    case Request::CertDetect:
        emit CertDetect(key);
        break;
    }
    WaitPromptor();
    SetWindowStatus(true);
    setCursor(Qt::ArrowCursor);

    ShowResult(request == Request::CertDetect ? tr("Already Known") : QString());
    // The table is drawn again only after a reported success; an empty message means that nothing
    // was shown. The index is read now because the selection may have changed during the wait or
    // the dialog.
    if (request == Request::Initialize && !m_retMessage.isEmpty() && ResultClassOf(m_result) == kResultSuccess)
        RefreshCert(ui->comboBox_select->currentIndex());
}

void MainWindow::ShowResult(const QString& okText)
{
    if (m_retMessage.isEmpty()) return;
    const int cls = ResultClassOf(m_result);
    if (okText.isEmpty())
        ShowMessageBox(cls, m_retTitle, m_retMessage);
    else
        ShowMessageBox(cls, m_retTitle, m_retMessage, okText);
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

QString MainWindow::SelectorText(const DevicePtr& device) const
{
    if (!device) return QString();
    return QStringLiteral("SN: ") + device->GetSN() + QStringLiteral(" LABEL: ") + device->GetDeviceLabel();
}

KeyIdentity MainWindow::ListedKey(int index) const
{
    // An empty selector has index -1, which yields a default KeyIdentity instead of a read out of
    // range.
    return index >= 0 && index < m_listedKeys.size() ? m_listedKeys.at(index) : KeyIdentity();
}

KeyIdentity MainWindow::ChosenKey() const
{
    return ListedKey(ui->comboBox_select->currentIndex());
}

DevicePtr MainWindow::ListedDevice(const KeyIdentity& key) const
{
    const DevicePtr device = m_deviceModel && key.IsValid() ? m_deviceModel->GetDeviceBySlotID(key.slotID) : DevicePtr();
    // A slot can hold another key by now. If key A left slot 1 and key B took it, the slot lookup
    // finds B, but the serial differs and the result is null, so an action meant for A does not
    // reach B.
    return device && device->GetSN() == key.serial ? device : DevicePtr();
}

void MainWindow::RefreshDevice()
{
    qInfo() << "MainWindow::RefreshDevice()";
    // clear(), addItem() and setCurrentIndex() can each emit currentIndexChanged. The flag
    // silences the handler until selector and m_listedKeys agree again; the explicit call below
    // then does its work once.
    m_refreshing = true;
    if (m_deviceModel)
        m_deviceModel->setHorizontalHeaderLabels({tr("Subject"), tr("Issuer"), tr("Start Time"), tr("End Time")});
    const int remembered = ui->comboBox_select->currentIndex();
    ui->comboBox_select->clear();
    m_listedKeys.clear();
    const int count = m_deviceModel ? m_deviceModel->GetDeviceListSize() : 0;
    for (int i = 0; i < count; ++i) {
        const DevicePtr device = m_deviceModel->GetDeviceByIndex(i);
        // A null device gets neither an entry nor an identity: both lists must grow together, as a
        // selector index is used directly in m_listedKeys.
        if (!device) continue;
        ui->comboBox_select->addItem(SelectorText(device));
        m_listedKeys.append(KeyIdentity::Of(device));
    }
    // The choice is kept by position. With the third of three keys chosen (2) and two left, 2 < 2
    // fails and the index that filling the selector produced is used. From an empty selector the
    // remembered -1 passes this test and becomes 0 below.
    int index = remembered < ui->comboBox_select->count() ? remembered : ui->comboBox_select->currentIndex();
    if (index < 0 && ui->comboBox_select->count() > 0) index = 0;
    // The selector shows the key whose certificates are shown.
    ui->comboBox_select->setCurrentIndex(index);
    m_refreshing = false;
    on_comboBox_select_currentIndexChanged(index);
    setEnabled(true);
    // Without a key the window goes to the background.
    if (count == 0) hide();
}

void MainWindow::on_comboBox_select_currentIndexChanged(int index)
{
    if (m_refreshing) return;
    RefreshCert(index);
    const KeyIdentity key = ListedKey(index);
    const DevicePtr device = ListedDevice(key);
    if (!device || device->AlreadyTipsDefault()) return;
    bool isDefault = false;
    OnWorker([&] { isDefault = m_operationWorker->IsDefaultUserPIN(key); });
    // Asked once per present key.
    if (isDefault && !device->AlreadyTipsDefault()) {
        device->SetAlreadyTipsDefault(true);
        emit SetDefaultUserPin(key);
    }
}

void MainWindow::RefreshCert(int deviceIndex)
{
    qInfo() << "MainWindow::RefreshCert at device " << deviceIndex;
    // Only the rows go; the column titles set by RefreshDevice stay.
    if (m_rootItem) m_rootItem->removeRows(0, m_rootItem->rowCount());
    const DevicePtr device = ListedDevice(ListedKey(deviceIndex));
    m_currentCertRow = -1;
    ui->tabWidget->setCurrentIndex(0);
    ui->stackedWidget_ukey->setCurrentIndex(0);
    if (!device) {
        ui->tab_ukey->setEnabled(false);
        ui->tab_cert->setEnabled(false);
        ui->label_ukplugstatus->setText(tr("No UKey inserted"));
        return;
    }
    // Rows follow the order of the certificate list without gaps, because ShowCertificate uses the
    // row number as the index for GetCertData. Sorting or skipping here would open the wrong
    // certificate.
    for (const CertPtr& cert : device->GetCertDataList()) {
        const QString subject = SubjectColumnText(*cert);
        const QString issuer = IssuerColumnText(*cert);
        qInfo() << "cert name=" << subject;
        qInfo() << "issurname name=" << issuer;
        QList<QStandardItem*> row = {new QStandardItem(subject), new QStandardItem(issuer),
                                     new QStandardItem(FormatCertTime(cert->notBefore)),
                                     new QStandardItem(FormatCertTime(cert->notAfter))};
        for (QStandardItem* item : row) item->setToolTip(item->text());  // the whole text, also when scrolled
        m_rootItem->appendRow(row);
    }
    FitCertificateColumns();
    ui->tab_ukey->setEnabled(true);
    ui->tab_cert->setEnabled(true);
    ui->label_ukplugstatus->setText(tr("UKey has already inserted"));
    // The new rows have no current one yet; tableView_cert_RowChanged enables the button when one
    // is chosen.
    ui->pushButton_viewcert->setEnabled(false);
}

void MainWindow::FitCertificateColumns()
{
    // Every column as wide as its longest text; the spare width goes to the
    // subject and issuer. What does not fit scrolls instead of being cut.
    QTableView* table = ui->tableView_cert;
    QHeaderView* header = table->horizontalHeader();
    // A stretched last column would swallow the spare width before it can be measured.
    header->setStretchLastSection(false);
    table->resizeColumnsToContents();
    const int columns = header->count();
    int used = 0;
    for (int c = 0; c < columns; ++c) used += header->sectionSize(c);
    const int spare = table->viewport()->width() - used;
    if (spare <= 0 || columns < 2) return;
    // With 700 pixels of viewport and 589 used, 111 are spare: the subject gets 55 and the issuer
    // 56, so the odd pixel is not lost.
    header->resizeSection(0, header->sectionSize(0) + spare / 2);
    header->resizeSection(1, header->sectionSize(1) + spare - spare / 2);
}

void MainWindow::tableView_cert_RowChanged(QModelIndex current, QModelIndex)
{
    qInfo() << "current cert row=" << current.row() << ", rowcount=" << (m_rootItem ? m_rootItem->rowCount() : 0);
    // An invalid index, as when the rows are removed, has row -1, which disables the button and
    // makes ShowCertificate return.
    m_currentCertRow = current.row();
    ui->pushButton_viewcert->setEnabled(m_currentCertRow >= 0);
}

void MainWindow::ShowCertificate()
{
    const DevicePtr device = ListedDevice(ChosenKey());
    if (!device || m_currentCertRow < 0) return;
    // This local pointer keeps the certificate alive while the dialog, which gets just the raw
    // pointer, runs its event loop, even if the key is removed.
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
    const KeyIdentity key = ChosenKey();
    const DevicePtr device = ListedDevice(key);
    if (!device) return;
    bool present = false;
    // Asked before the labels are filled, so that the retry count and the default-PIN flag are
    // read from the device after the worker's refresh.
    OnWorker([&] { present = m_operationWorker->RefreshTokenInfo(key); });
    if (!present) return;  // the key left: the list is being refreshed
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
    // Taken before ProcessEvents(), which may run a refresh and move the selection to another key.
    const KeyIdentity key = ChosenKey();
    ui->stackedWidget_ukey->setCurrentIndex(0);
    ProcessEvents();
    const DevicePtr device = ListedDevice(key);
    if (!device) return;
    const QString oldLabel = device->GetDeviceLabel();
    // Starts equal to the old label, so a dialog closed without a change leads to no write; an
    // emptied label is not written either.
    QString newLabel = oldLabel;
    qInfo() << "old devicelabel=" << oldLabel;
    {
        auto* dialog = new ChangeLabelDialog(&newLabel, this);
        dialog->setAttribute(Qt::WA_DeleteOnClose);
        dialog->exec();
    }
    qInfo() << "new devicelabel=" << newLabel;
    if (newLabel != oldLabel && !newLabel.isEmpty()) {
        // Written only to the key the dialog was opened for; when it left
        // meanwhile, the worker refuses and says so.
        m_result = 0;
        m_retTitle.clear();
        m_retMessage.clear();
        m_pending.store(true, std::memory_order_release);
        setCursor(Qt::BusyCursor);
        // The code comes from the return value, assigned after the call and therefore final even
        // if a SendResult inside it set m_result. The texts arrive through ReceiveResult.
        OnWorker([&] { m_result = m_operationWorker->ChangeDeviceLabel(key, newLabel); });
        setCursor(Qt::ArrowCursor);
        ShowResult();
    }
    // Searched by identity because the list may have been rebuilt while the dialog was open. If
    // the key has left, indexOf gives -1 or the text is empty, and no entry is touched.
    const int index = m_listedKeys.indexOf(key);
    if (index >= 0 && index < ui->comboBox_select->count()) {
        const QString text = SelectorText(ListedDevice(key));
        qInfo() << "update combo text: " << text;
        if (!text.isEmpty()) ui->comboBox_select->setItemText(index, text);
    }
}

void MainWindow::on_pushButton_settings_clicked()
{
    const KeyIdentity key = ChosenKey();
    if (!ListedDevice(key)) return;
    ui->stackedWidget_ukey->setCurrentIndex(0);
    ProcessEvents();
    bool autoOpen = m_systemSettings->value(QStringLiteral("AutoOpenURL"), true).toBool();
    bool pinCached = false;
    unsigned long read = 0;
    OnWorker([&] { read = m_operationWorker->IsPINCached(key, &pinCached); });
    qInfo() << "before: pinalwaysinput=" << pinCached << ", autoopen=" << autoOpen;
    if (read != 0) {
        // The key's choice is unknown: nothing is offered as if it were it.
        const ResultMessage m = MessageFor(KeyOperation::ReadPinCacheSetting, read);
        ShowMessageBox(ResultClassOf(static_cast<long>(read)), m.title, m.message);
    } else {
        SettingDialog dialog(&pinCached, &autoOpen, false);
        if (dialog.exec() == QDialog::Accepted) {
            qInfo() << "after: pincached=" << pinCached << ", autoopen=" << autoOpen;
            // The two choices part here: this one goes to the user's settings file, the PIN
            // caching to the key. If the key refuses, AutoOpenURL is saved all the same.
            m_systemSettings->setValue(QStringLiteral("AutoOpenURL"), autoOpen);
            unsigned long saved = 0;
            OnWorker([&] { saved = m_operationWorker->SetPINCached(key, pinCached); });
            const ResultMessage m = MessageFor(KeyOperation::SavePinCacheSetting, saved);
            if (!m.message.isEmpty()) ShowMessageBox(ResultClassOf(static_cast<long>(saved)), m.title, m.message);
        }
    }
    // Writes the file now instead of leaving it to a later event or the destructor.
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
    // The architecture of the running machine, which can differ from the one the program was built
    // for; KeyInsert uses the same value in download links.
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
    // Set before the removal signal is connected, so KeyRemoved cannot reach a notice that has no
    // slot yet. Qt drops the connection by itself when the notice is deleted.
    notice->SetSlotID(slotID);
    notice->show();
    connect(m_operationWorker, &DeviceManage::DeviceRemoved, notice, &InfoTipsDialog::KeyRemoved,
            Qt::QueuedConnection);
}

// Runs queued after the worker has read a serial number, so the key may have gone again, and then
// nothing happens. A personal key gets at most one notice; an enterprise key gets a client action
// and, independently, an expiry notice.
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
    // Days to seconds: 30 becomes 2592000. Widening before the multiplication matters, as a 32-bit
    // int overflows from 24856 days on. A missing setting counts as 0 days.
    const int64_t near = int64_t(m_protected->value(QStringLiteral("CertExpiredNear"), 0).toInt()) * 86400;
    const int64_t after = int64_t(m_protected->value(QStringLiteral("CertExpiredAfter"), 0).toInt()) * 86400;
    const QString expiryText =
        soonest.found ? QDateTime::fromSecsSinceEpoch(soonest.notAfter, Qt::UTC).toLocalTime().toString(DATETIME_FORMAT)
                      : QString();
    auto text = [&](const Notice& notice) {
        // Translated first, since the translation carries its own "%1". arg() is skipped for a
        // text without the marker, where Qt would log a warning. expiryText is empty only when no
        // certificate was found; the state is then Far, whose texts hold no date.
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
    // A serial number of neither kind ends here, without any notice.
    if (kind != KeyKind::Enterprise) return;

    const QString webPage = WebPageFor(m_protected->value(QStringLiteral("officalurl")).toString(), sn);
    qInfo() << "AutoOpenURL " << webPage;
    const QString installPath = m_protected->value(QStringLiteral("AssistInstallpath_Enterprise")).toString();
    const QString link =
        FillDownloadLink(m_protected->value(QStringLiteral("AssistDownloadLink_Enterprise")).toString(), product, cpu);
    qInfo() << "installpath:" + installPath + ", downloadpath:" + link;
    bool running = false, installed = false;
    CheckProcessStatus(installPath, running, installed);
    // Both choices default to false, so until one is remembered the user is asked.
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
    // Reached after every client action, also after a silent start or the web page, so two notices
    // can be open at once; show() does not block.
    const Notice expiry = EnterpriseExpiryNotice(soonest, near, after);
    if (expiry.text) ShowNotice(new InfoTipsDialog(installPath, link, text(expiry), expiry.mask), slotID);
}
