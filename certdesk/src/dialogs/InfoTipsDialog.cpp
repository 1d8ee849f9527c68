// InfoTipsDialog.cpp - the key-insertion notice.
#include "InfoTipsDialog.h"

#include <QApplication>

#include <QDebug>
#include <QGuiApplication>
#include <QScreen>
#include <QIcon>
#include <QSettings>

#include "ClientLauncher.h"
#include "DialogFrame.h"
#include "KeyInsertion.h"
#include "ui_InfoTipsDialog.h"

using namespace keyinsertion;

// Places a notice on the desktop and acts on the button pressed. Both constructors go through
// Build, which shows the controls picked by the mask and finds a free place above other open
// notices. The button slots may store a choice, start the client or open a page, and they end in
// CloseNotice, as KeyRemoved does for a matching slot. Since the notice deletes itself, it has to
// be created with new, and a plain pointer to it must not be used after it closes.
InfoTipsDialog::InfoTipsDialog(QString installPath, QString downloadLink, QString text, int mask, QWidget* parent)
    : QWidget(parent), ui(new Ui::InfoTipsDialog), m_installPath(installPath), m_downloadLink(downloadLink)
{
    Build(text, mask);
}

InfoTipsDialog::InfoTipsDialog(QString installPath, QString downloadLink, QString webPage, QSettings* systemSettings,
                               QString text, int mask, QWidget* parent)
    : QWidget(parent),
      ui(new Ui::InfoTipsDialog),
      m_installPath(installPath),
      m_downloadLink(downloadLink),
      m_webPage(webPage),
      m_settings(systemSettings)
{
    Build(text, mask);
}

InfoTipsDialog::~InfoTipsDialog()
{
    delete ui;
}

void InfoTipsDialog::Build(const QString& text, int mask)
{
    ui->setupUi(this);
    setWindowIcon(QIcon(QStringLiteral(":/images/logo.png")));
    setWindowFlags(Qt::FramelessWindowHint | Qt::Window);
    // On Windows this works only together with the frameless flag set above.
    setAttribute(Qt::WA_TranslucentBackground, true);
    ui->label_information->setText(text);
    const struct {
        QWidget* control;
        int bit;
    } controls[] = {
        {ui->pushButton_cancel, kCancel},   {ui->pushButton_open, kOpen},
        {ui->pushButton_download, kDownload}, {ui->checkBox_always, kAlwaysOpen},
        {ui->pushButton_yes, kYes},         {ui->pushButton_no, kNo},
        {ui->pushButton_downloadassist, kDownloadClient}, {ui->pushButton_nexttime, kNextTime},
        {ui->pushButton_never, kNever},
    };
    // A control shows only if its bit is set, so a mask of 0 hides all nine. The close button is
    // not in the table and does not depend on the mask.
    for (const auto& c : controls) c.control->setVisible((mask & c.bit) != 0);
    setMaximumWidth(400);
    // Has to follow the text and the visibility, because the position below is counted from the
    // final width and height.
    adjustSize();
    const QScreen* screen = QGuiApplication::primaryScreen();
    const QRect available = screen ? screen->availableGeometry() : QRect(0, 0, 1024, 768);
    // Above the notices still open at the same corner, so that none hides
    // another (they differ in height and width).
    int bottom = available.height() - 5;
    // With 1040 pixels available, a first notice 150 high has its bottom at 1035 and its top at
    // 885. The next one then ends at 880 and starts at 730. A stack that outgrows the screen is
    // held at the top edge.
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        const auto* other = qobject_cast<InfoTipsDialog*>(widget);
        if (other && other != this && other->isVisible()) bottom = qMin(bottom, other->y() - 5);
    }
    move(available.width() - width() - 5, qMax(0, bottom - height()));
}

QString InfoTipsDialog::Text() const
{
    return ui->label_information->text();
}

void InfoTipsDialog::SetSlotID(int slotID)
{
    m_slotID = slotID;
}

void InfoTipsDialog::KeyRemoved(int slotID)
{
    qInfo() << "KeyRemoved: slotID=" << slotID << ", mine=" << m_slotID;
    // m_slotID stays 0 until SetSlotID is called, so a notice without a slot of its own answers to
    // slot 0.
    if (slotID == m_slotID) CloseNotice();
}

void InfoTipsDialog::CloseNotice()
{
    // Hiding at once takes the notice out of the stacking in Build. The deletion waits for the
    // event loop, because this runs inside a slot called by one of the notice's own buttons.
    hide();
    deleteLater();
}

void InfoTipsDialog::StoreAlwaysOpen()
{
    if (!m_settings) return;
    // An unchecked box is stored too, so it replaces an earlier true.
    m_settings->setValue(QStringLiteral("OpenAssist_Enterprise_Always"), ui->checkBox_always->isChecked());
    m_settings->sync();
}

void InfoTipsDialog::on_pushButton_close_clicked()
{
    CloseNotice();
}

void InfoTipsDialog::on_pushButton_cancel_clicked()
{
    CloseNotice();
}

void InfoTipsDialog::on_pushButton_download_clicked()
{
    clientlauncher::OpenInBrowser(m_downloadLink);
    CloseNotice();
}

void InfoTipsDialog::on_pushButton_open_clicked()
{
    clientlauncher::StartClient(m_installPath);
    CloseNotice();
}

void InfoTipsDialog::on_pushButton_yes_clicked()
{
    StoreAlwaysOpen();
    clientlauncher::StartClient(m_installPath);
    CloseNotice();
}

void InfoTipsDialog::on_pushButton_no_clicked()
{
    StoreAlwaysOpen();
    clientlauncher::OpenInBrowser(m_webPage);
    CloseNotice();
}

void InfoTipsDialog::on_pushButton_downloadassist_clicked()
{
    clientlauncher::OpenInBrowser(m_downloadLink);
    CloseNotice();
}

void InfoTipsDialog::on_pushButton_nexttime_clicked()
{
    clientlauncher::OpenInBrowser(m_webPage);
    CloseNotice();
}

void InfoTipsDialog::on_pushButton_never_clicked()
{
    if (m_settings) {
        // Written only when the notice was given settings; the web page opens either way.
        m_settings->setValue(QStringLiteral("DownloadAssist_Enterprise_Never"), true);
        m_settings->sync();
    }
    clientlauncher::OpenInBrowser(m_webPage);
    CloseNotice();
}

void InfoTipsDialog::paintEvent(QPaintEvent* event)
{
    dialogframe::PaintStyledBackground(this, true);
    QWidget::paintEvent(event);
}
