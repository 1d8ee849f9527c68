// DialogsTest.cpp - the message, setting, certificate, label and notice
// dialogs, offscreen, each saved as a screenshot; the catalogues.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QDesktopServices>
#include <QFile>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPointer>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>
#include <QTranslator>
#include <QTreeWidget>
#include <QUrl>

#include <sys/stat.h>

#include <cstdlib>
#include <ctime>
#include <fstream>

#include "AppConfig.h"
#include "CertData.h"
#include "CertFixtures.h"
#include "CertInfoDialog.h"
#include "ChangeLabelDialog.h"
#include "ClientLauncher.h"
#include "GuiTestSupport.h"
#include "InfoTipsDialog.h"
#include "KeyInsertion.h"
#include "MessageDialog.h"
#include "ResultMessages.h"
#include "SettingDialog.h"
#include "keycore_values.h"

using certdesk_test::EventuallyTrue;
using certdesk_test::FixtureDer;
using certdesk_test::ModalAnswerer;
using certdesk_test::SaveScreenshot;

namespace {

// Finds a child button by object name. The template keyword is needed because the type of w
// depends on W. An unknown name gives null, which the callers dereference without a check.
template <class W>
QPushButton* Button(W& w, const char* name)
{
    return w.template findChild<QPushButton*>(QLatin1String(name));
}

// ---- message dialog -------------------------------------------------------------

TEST(CertdeskMessageDialog, PictureByKindOneButtonAndAFixedSize)
{
    struct {
        // The number is cast to QMessageBox::Icon: 0 is NoIcon, 1 Information, 2 Warning, 3
        // Critical and 4 Question. Only 1 to 3 have a picture.
        int kind;
        bool picture;
        // Null skips the screenshot for that row.
        const char* shot;
    } const cases[] = {
        {1, true, "message_success"}, {2, true, "message_warning"}, {3, true, "message_failure"},
        {4, false, "message_no_picture"}, {0, false, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.kind);
        MessageDialog box("Verify UKey Password", "Verify UKey Password Successed",
                          static_cast<QMessageBox::Icon>(c.kind), "Already Known");
        EXPECT_EQ("Verify UKey Password", box.windowTitle());
        EXPECT_EQ("Verify UKey Password Successed", box.messageText());
        const QLabel* image = box.findChild<QLabel*>("label_image");
        ASSERT_NE(nullptr, image);
        EXPECT_EQ(c.picture, !image->pixmap(Qt::ReturnByValue).isNull());
        // isHidden() reads the button's own flag. The box is not shown here, so isVisible() would
        // be false for the OK button too and would prove nothing.
        EXPECT_TRUE(Button(box, "pushButton_Retry")->isHidden());
        EXPECT_TRUE(Button(box, "pushButton_Cancel")->isHidden());
        EXPECT_EQ("Already Known", Button(box, "pushButton_OK")->text());
        // Equal minimum and maximum sizes are what keep the user from resizing the box.
        EXPECT_EQ(box.minimumSize(), box.maximumSize());
        EXPECT_TRUE(box.windowFlags() & Qt::FramelessWindowHint);
        EXPECT_EQ(Qt::ApplicationModal, box.windowModality());
        if (c.shot) {
            EXPECT_TRUE(SaveScreenshot(&box, c.shot));
        }
    }
}

TEST(CertdeskMessageDialog, ALongMessageWidensTheBoxAndOnlyTheLeftButtonDrags)
{
    MessageDialog small("t", "short", QMessageBox::Information, "OK");
    // Two hundred of a wide letter need more room than the short text, so a box of one constant
    // width would fail the comparison.
    MessageDialog wide("t", QString(200, QLatin1Char('W')), QMessageBox::Information, "OK");
    EXPECT_GT(wide.width(), small.width());
    EXPECT_TRUE(SaveScreenshot(&wide, "message_long"));

    wide.show();
    const QPoint start = wide.pos();
    // Delivers the event straight to the box and returns when it is handled. The global position
    // is worked out from where the box is at that moment. The same value serves as the changed
    // button and as the buttons held, so a move sent with NoButton has nothing held.
    auto send = [&](QEvent::Type type, Qt::MouseButton button, QPoint local) {
        QMouseEvent event(type, local, wide.mapToGlobal(local), button, button, Qt::NoModifier);
        QApplication::sendEvent(&wide, &event);
    };
    // Right button: nothing moves.
    send(QEvent::MouseButtonPress, Qt::RightButton, QPoint(10, 10));
    send(QEvent::MouseMove, Qt::NoButton, QPoint(60, 40));
    send(QEvent::MouseButtonRelease, Qt::RightButton, QPoint(60, 40));
    EXPECT_EQ(start, wide.pos());
    // Left button: the box follows the mouse.
    send(QEvent::MouseButtonPress, Qt::LeftButton, QPoint(10, 10));
    // A drag move has no changed button but the left one held, which send() cannot express, so it
    // is built by hand. The press was at start + (10, 10) globally and this move is at start +
    // (60, 40), so the box must shift by (50, 30).
    QMouseEvent move(QEvent::MouseMove, QPoint(10, 10), wide.mapToGlobal(QPoint(10, 10)) + QPoint(50, 30),
                     Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&wide, &move);
    // The box has moved under the mouse by now, so local (10, 10) is again the point where the
    // mouse is.
    send(QEvent::MouseButtonRelease, Qt::LeftButton, QPoint(10, 10));
    EXPECT_EQ(start + QPoint(50, 30), wide.pos());
}

// ---- setting dialog --------------------------------------------------------------

TEST(CertdeskSettingDialog, ShowsAndWritesBackBothFlags)
{
    bool cached = true, autoOpen = true;
    // The dialog gets pointers to the flags and writes through them on OK, so both variables must
    // outlive it. The last argument decides whether the check box is shown.
    SettingDialog dialog(&cached, &autoOpen, false);
    auto* yes = dialog.findChild<QRadioButton*>("radioButton_cache_yes");
    auto* no = dialog.findChild<QRadioButton*>("radioButton_cache_no");
    auto* open = dialog.findChild<QCheckBox*>("checkBox_openurl");
    EXPECT_TRUE(yes->isChecked()) << "\"No, needn't input password everytimes\"";
    EXPECT_FALSE(no->isChecked());
    EXPECT_TRUE(open->isHidden());
    EXPECT_TRUE(SaveScreenshot(&dialog, "settings"));
    // Checking one radio button unchecks the other, so this alone turns the cached flag to false.
    no->setChecked(true);
    open->setChecked(false);
    Button(dialog, "pushButton_OK")->click();
    EXPECT_EQ(QDialog::Accepted, dialog.result());
    EXPECT_FALSE(cached);
    EXPECT_FALSE(autoOpen) << "written back although hidden";

    bool keepCached = false, keepOpen = true;
    SettingDialog cancelled(&keepCached, &keepOpen, true);
    EXPECT_FALSE(cancelled.findChild<QCheckBox*>("checkBox_openurl")->isHidden());
    // The choice now differs from keepCached. The flag staying false after the cancel shows that
    // changing a control does not write anything by itself.
    cancelled.findChild<QRadioButton*>("radioButton_cache_yes")->setChecked(true);
    Button(cancelled, "pushButton_cancel")->click();
    EXPECT_EQ(QDialog::Rejected, cancelled.result());
    EXPECT_FALSE(keepCached);
    EXPECT_TRUE(keepOpen);
}

// ---- certificate dialog --------------------------------------------------------

class ZoneScope {
public:
    // Sets the zone for the whole process, so local times come out the same on every machine.
    // tzset() makes the C library read the changed variable. The earlier value is kept for the
    // destructor.
    explicit ZoneScope(const char* zone)
    {
        if (const char* old = std::getenv("TZ")) m_old = old;
        setenv("TZ", zone, 1);
        tzset();
    }
    // An empty m_old stands for a variable that was not set, so TZ is removed rather than set to
    // an empty string. The second tzset() puts the library back in step for the tests that follow.
    ~ZoneScope()
    {
        if (m_old.isEmpty())
            unsetenv("TZ");
        else
            setenv("TZ", m_old.constData(), 1);
        tzset();
    }

private:
    QByteArray m_old;
};

TEST(CertdeskCertInfoDialog, DetailsOfTheFixtures)
{
    // Shanghai is eight hours ahead of UTC, so a certificate valid from midnight UTC on 2024-01-01
    // shows 08:00:00, and one ending at 23:59:59 UTC shows 07:59:59 on the next day.
    ZoneScope zone("Asia/Shanghai");
    struct {
        const char* fixture;
        const char* subject;
        const char* issuer;
        // The starts in 1950 and 1960 lie before the 1970 epoch, where a count of seconds is
        // negative.
        const char* start;
        // The ends in 2050, 2150 and 10000 are past 2038, beyond a signed 32-bit count of seconds.
        // 9999-12-31 23:59:59 UTC becomes year 10000 in local time, so the year may take five
        // digits.
        const char* end;
        // A hash name where the dialog has one to show; the SM2 row expects the dotted identifier
        // instead.
        const char* algorithm;
        // Serial numbers are expected in decimal. The one in the SM2 row does not fit in 32 bits,
        // so it must not pass through a plain int.
        const char* serial;
    } const cases[] = {
        {"rsa_bmp", "张三", "/C=CN/O=NKL/CN=NKL Root CA", "2024-01-01 08:00:00", "2035-01-01 07:59:59", "SHA256",
         "255"},
        {"sm2_two_cn", "李四", "NKL SM2 CA", "1950-01-01 08:00:00", "2050-01-01 07:59:59", "1.2.156.10197.1.501",
         "651345242494996240"},
        {"no_cn_no_expiry", "", "", "1960-01-01 08:00:00", "10000-01-01 07:59:59", "SHA1", "10"},
        {"v1_2150", "Version One", "", "2030-01-01 08:00:00", "2150-01-01 20:00:00", "SHA256", "11"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.fixture);
        const QByteArray der = FixtureDer(c.fixture);
        // The certificate is declared before the dialog and so is destroyed after it; the dialog
        // is handed only a pointer to it.
        const CertData cert(reinterpret_cast<const unsigned char*>(der.constData()), der.size());
        CertInfoDialog dialog;
        dialog.SetCertData(&cert);
        EXPECT_EQ("Cert Info", dialog.windowTitle());
        EXPECT_EQ(QString::fromUtf8(c.subject), dialog.DetailText(0));
        EXPECT_EQ(QString::fromUtf8(c.issuer), dialog.DetailText(1));
        EXPECT_EQ(QString::fromLatin1(c.start), dialog.DetailText(2));
        EXPECT_EQ(QString::fromLatin1(c.end), dialog.DetailText(3));
        EXPECT_EQ(QString::fromLatin1(c.algorithm), dialog.DetailText(4));
        EXPECT_EQ(QString::fromLatin1(c.serial), dialog.DetailText(5));
        EXPECT_TRUE(dialog.findChild<QTreeWidget*>("treeWidget")->topLevelItem(0)->isExpanded());
        EXPECT_TRUE(SaveScreenshot(&dialog, QStringLiteral("certinfo_") + c.fixture));
    }
}

// ---- label dialog ---------------------------------------------------------------

TEST(CertdeskChangeLabelDialog, BlankAndTooLongNamesAreRefused)
{
    struct Case {
        QString typed;
        const char* warning;  // nullptr: the label is taken
    };
    // The limit counts UTF-8 bytes, not characters. Each Chinese character here takes three: 11 x
    // 3 = 33 is refused, while 10 x 3 + 2 = 32 is just allowed. A name of spaces alone counts as
    // blank, but spaces around other text are kept.
    const Case table[] = {
        {"   ", "The UKey name should not be blank"},
        {" my key ", nullptr},
        {QString::fromUtf8("一二三四五六七八九十一"), "The UKey name is longer than 32 bytes"},  // 33 bytes
        {QString::fromUtf8("一二三四五六七八九十ab"), nullptr},  // 32 bytes
    };
    for (const Case& c : table) {
        SCOPED_TRACE(c.typed.toStdString());
        QString label = "old";
        ChangeLabelDialog dialog(&label);
        EXPECT_EQ("old", dialog.findChild<QLineEdit*>("lineEdit_label")->text());
        dialog.show();
        dialog.findChild<QLineEdit*>("lineEdit_label")->setText(c.typed);
        // The answerer must exist before the click, because the warning appears and is answered
        // while click() is still running. Its texts and titles can therefore be checked straight
        // afterwards.
        ModalAnswerer answers(c.warning ? QStringLiteral("changelabel_refused") : QString(), 3000);
        Button(dialog, "pushButton_OK")->click();
        if (c.warning) {
            ASSERT_EQ(1, answers.texts.size());
            EXPECT_EQ(QString::fromLatin1(c.warning), answers.texts.at(0));
            EXPECT_EQ("warning", answers.titles.at(0));
            EXPECT_EQ("old", label);
            EXPECT_TRUE(dialog.isVisible()) << "stays open";
        } else {
            // The label equals what was typed, with the outer spaces of " my key " still there.
            EXPECT_EQ(c.typed, label);
            EXPECT_FALSE(dialog.isVisible());
        }
    }
    QString label = QString::fromUtf8("网银盾");
    ChangeLabelDialog shown(&label);
    EXPECT_EQ("Change UKey Name", shown.windowTitle());
    EXPECT_TRUE(shown.windowFlags() & Qt::WindowStaysOnTopHint);
    EXPECT_TRUE(SaveScreenshot(&shown, "changelabel"));
    // There is no string to write to here. No expectation follows the click: the test is that OK
    // copes with the null pointer.
    ChangeLabelDialog noLabel(nullptr);
    noLabel.findChild<QLineEdit*>("lineEdit_label")->setText("x");
    Button(noLabel, "pushButton_OK")->click();
}

// ---- key-insertion notices ----------------------------------------------------------

// Records what the notices open in the browser instead of opening it.
class BrowserStandIn : public QObject {
    Q_OBJECT
public:
    // The handlers are registered for the whole process, one per scheme. Qt calls the slot by its
    // name, so Open must stay a slot of a Q_OBJECT class and take a QUrl.
    BrowserStandIn()
    {
        QDesktopServices::setUrlHandler("https", this, "Open");
        QDesktopServices::setUrlHandler("http", this, "Open");
    }
    // Unregisters both schemes so that Qt does not call an object that is gone.
    ~BrowserStandIn() override
    {
        QDesktopServices::unsetUrlHandler("https");
        QDesktopServices::unsetUrlHandler("http");
    }
    QStringList opened;
public slots:
    // The fully encoded form keeps escapes such as the %26 in the test's page address, so the
    // entry can be compared with the string that was passed in.
    void Open(const QUrl& url) { opened << url.toString(QUrl::FullyEncoded); }
};

// A stand-in client: a script that notes each start in a file.
class ClientStandIn {
public:
    // The script appends one line to the marker file at each start, so the number of lines is the
    // number of starts. The bin directory has to be made first, as opening a file does not create
    // its parent.
    ClientStandIn()
    {
        path = dir.path() + "/bin/nklbclient";
        marker = dir.path() + "/started";
        QDir().mkpath(dir.path() + "/bin");
        QFile script(path);
        script.open(QIODevice::WriteOnly);
        script.write(QByteArray("#!/bin/sh\necho started >> '") + marker.toLocal8Bit() + "'\n");
        script.close();
        script.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }
    // Until the first start there is no marker file, which counts as zero.
    int Starts() const
    {
        QFile file(marker);
        return file.open(QIODevice::ReadOnly) ? file.readAll().count('\n') : 0;
    }
    QTemporaryDir dir;
    QString path, marker;
};

// Returns the names in the order of the list below, not in layout order, so expected lists must
// follow the same order. A name that is not found is left out, just like a hidden control.
QStringList VisibleControls(InfoTipsDialog& notice)
{
    QStringList names;
    for (const char* name : {"pushButton_cancel", "pushButton_open", "pushButton_download", "checkBox_always",
                             "pushButton_yes", "pushButton_no", "pushButton_downloadassist", "pushButton_nexttime",
                             "pushButton_never", "pushButton_close"}) {
        QWidget* w = notice.findChild<QWidget*>(name);
        if (w && !w->isHidden()) names << name;
    }
    return names;
}

TEST(CertdeskInfoTipsDialog, TheMaskChoosesTheControls)
{
    struct {
        // Each bit turns on one control. 0x3 and 0x5 share 0x1, the cancel button, and add 0x2 for
        // open or 0x4 for download. 0x38 is 0x8 + 0x10 + 0x20 and 0x1C0 is 0x40 + 0x80 + 0x100,
        // three controls each. The close button needs no bit and is there even for 0.
        int mask;
        QStringList controls;
        const char* shot;
    } const cases[] = {
        {0, {"pushButton_close"}, "notice_expiry"},
        {0x3, {"pushButton_cancel", "pushButton_open", "pushButton_close"}, "notice_open"},
        {0x5, {"pushButton_cancel", "pushButton_download", "pushButton_close"}, "notice_download"},
        {0x38, {"checkBox_always", "pushButton_yes", "pushButton_no", "pushButton_close"}, "notice_enterprise_open"},
        {0x1C0,
         {"pushButton_downloadassist", "pushButton_nexttime", "pushButton_never", "pushButton_close"},
         "notice_enterprise_suggest"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mask);
        // The notice is destroyed at the end of each pass. One left open would still occupy the
        // corner where the next is expected, and notices open together must not overlap.
        InfoTipsDialog notice("", "", "Your certficate will be expired at 2030-01-01 08:00:00, Please update cert as "
                                      "soon as possible",
                              c.mask);
        notice.show();
        EXPECT_EQ(c.controls, VisibleControls(notice));
        EXPECT_LE(notice.width(), 400);
        // Bottom right, 5 pixels inside the available area.
        const QRect available = QGuiApplication::primaryScreen()->availableGeometry();
        // For example, with 1024 pixels available and a notice 400 wide, x is 1024 - 400 - 5 =
        // 619.
        EXPECT_EQ(available.width() - notice.width() - 5, notice.x());
        EXPECT_EQ(available.height() - notice.height() - 5, notice.y());
        EXPECT_TRUE(SaveScreenshot(&notice, c.shot));
    }
}

TEST(CertdeskInfoTipsDialog, TheRemovalOfItsOwnKeyClosesIt)
{
    // The notices are on the heap because a closed notice deletes itself. QPointer turns null when
    // that happens, which is how the test sees it.
    QPointer<InfoTipsDialog> mine = new InfoTipsDialog("", "", "a", 0);
    QPointer<InfoTipsDialog> other = new InfoTipsDialog("", "", "b", 0);
    mine->SetSlotID(5);
    other->SetSlotID(6);
    mine->show();
    other->show();
    // Both notices hear of the removal from slot 5; each has to compare the number with its own
    // slot.
    mine->KeyRemoved(5);
    other->KeyRemoved(5);
    // The deletion comes later, from the event loop, so the test waits for it instead of checking
    // at once.
    EXPECT_TRUE(EventuallyTrue([&] { return mine.isNull(); }, 3000)) << "closed and freed";
    ASSERT_FALSE(other.isNull());
    EXPECT_TRUE(other->isVisible());
    // This notice was never closed, so nothing else frees it.
    delete other;
}

TEST(CertdeskInfoTipsDialog, ButtonsStartTheClientOpenPagesAndRememberChoices)
{
    BrowserStandIn browser;
    ClientStandIn client;
    QTemporaryDir settingsDir;
    QSettings settings(settingsDir.path() + "/systemsettings.ini", QSettings::IniFormat);
    const QString link = "https://dl.nklbank.example/entclient/release/x_uos_x86_64.deb";
    const QString page = "https://ebank.nklbank.example/PreCrtlogin.do?KeyID=QV8%26x";

    // Opens a fresh notice, optionally ticks the check box, presses one button and waits until the
    // notice has freed itself. The notices share one settings object and one browser list, so the
    // results of the calls add up and their order matters.
    auto click = [&](int mask, const char* button, bool tick = false) {
        QPointer<InfoTipsDialog> notice = new InfoTipsDialog(client.path, link, page, &settings, "t", mask);
        notice->show();
        if (tick) notice->findChild<QCheckBox*>("checkBox_always")->setChecked(true);
        notice->findChild<QPushButton*>(button)->click();
        EXPECT_TRUE(EventuallyTrue([&] { return notice.isNull(); }, 3000)) << button << " closes the notice";
    };

    click(0x38, "pushButton_yes", true);
    // The client is a separate process, so its mark in the file may come some time after the
    // click.
    EXPECT_TRUE(EventuallyTrue([&] { return client.Starts() == 1; }, 10000)) << "the client started";
    EXPECT_TRUE(settings.value("OpenAssist_Enterprise_Always").toBool());
    // The settings object is still alive here, so the file cannot come from its destructor: the
    // value must have been flushed by now.
    EXPECT_TRUE(QFile::exists(settingsDir.path() + "/systemsettings.ini")) << "written to disk";

    // The answer without the tick must overwrite the true stored by the click before; a missing
    // value would read as false as well, but here one was already stored.
    click(0x38, "pushButton_no");
    EXPECT_FALSE(settings.value("OpenAssist_Enterprise_Always").toBool());
    click(0x1C0, "pushButton_downloadassist");
    click(0x1C0, "pushButton_nexttime");
    click(0x1C0, "pushButton_never");
    EXPECT_TRUE(settings.value("DownloadAssist_Enterprise_Never").toBool());
    // The entries are in click order, so the sequence is checked along with the addresses. Five
    // clicks gave four entries: not each button opens a page.
    EXPECT_EQ(QStringList({page, link, page, page}), browser.opened);

    // The first constructor: no page, no settings.
    QPointer<InfoTipsDialog> personal = new InfoTipsDialog(client.path, link, "t", 0x5);
    personal->findChild<QPushButton*>("pushButton_download")->click();
    // The handler runs inside the click, so the address can be checked without waiting.
    EXPECT_EQ(link, browser.opened.last());
    QPointer<InfoTipsDialog> open = new InfoTipsDialog(client.path, link, "t", 0x3);
    open->findChild<QPushButton*>("pushButton_open")->click();
    // The count goes on from the single start above, so 2 also shows that none of the clicks in
    // between started the client.
    EXPECT_TRUE(EventuallyTrue([&] { return client.Starts() == 2; }, 10000));
}

// ---- catalogues -------------------------------------------------------------------

TEST(CertdeskCatalogue, LocalesAndTexts)
{
    EXPECT_EQ(":/zh_CN.qm", appconfig::CatalogueForLocale("zh_CN"));
    EXPECT_EQ(":/zh_TW.qm", appconfig::CatalogueForLocale("zh_TW"));
    EXPECT_EQ(":/zh_TW.qm", appconfig::CatalogueForLocale("zh_HK"));
    EXPECT_EQ(":/zh_TW.qm", appconfig::CatalogueForLocale("zh_SG"));
    // No catalogue is needed where the English source texts are shown as they stand.
    EXPECT_EQ("", appconfig::CatalogueForLocale("en_US"));

    struct {
        const char* context;
        // The lookup key is the exact source text within its context. The leading space of "
        // Successed" is part of the key, and changing it would lose the translation.
        const char* source;
        const char* zhCN;
        const char* zhTW;
    } const texts[] = {
        {"MainWindow", "Verify Password", "验证密码", "驗證密碼"},
        {"DeviceManage", " Successed", "成功", "成功"},
        {"MessageDialog", "OK", "确定", "確定"},
        {"SettingDialog", "Settings", "设置", "設定"},
        {"CertInfoDialog", "Cert Info", "证书信息", "憑證資訊"},
        {"ChangeLabelDialog", "The UKey name should not be blank", "UKey名称不能为空", "UKey名稱不能為空"},
        {"InfoTipsDialog", "Always Open Client", "总是打开网银助手", "總是開啟網銀助手"},
    };
    for (const char* lang : {"zh_CN", "zh_TW"}) {
        QTranslator translator;
        ASSERT_TRUE(translator.load(QStringLiteral(":/%1.qm").arg(lang)));
        const bool cn = QByteArray(lang) == "zh_CN";
        for (const auto& t : texts)
            EXPECT_EQ(QString::fromUtf8(cn ? t.zhCN : t.zhTW), translator.translate(t.context, t.source))
                << lang << " " << t.context << ": " << t.source;
        // The dialogs drawn in that language.
        QApplication::installTranslator(&translator);
        // The message is put together from two translations. In English the second brings its own
        // leading space; in Chinese neither has one, so the parts join without a gap.
        MessageDialog box(QCoreApplication::translate("DeviceManage", "Verify UKey Password"),
                          QCoreApplication::translate("DeviceManage", "Verify UKey Password") +
                              QCoreApplication::translate("DeviceManage", " Successed"),
                          QMessageBox::Information, QCoreApplication::translate("MainWindow", "OK"));
        EXPECT_TRUE(SaveScreenshot(&box, QStringLiteral("message_success_%1").arg(lang)));
        bool cached = false, open = true;
        SettingDialog settings(&cached, &open, true);
        EXPECT_TRUE(SaveScreenshot(&settings, QStringLiteral("settings_%1").arg(lang)));
        InfoTipsDialog notice("", "", QCoreApplication::translate("MainWindow", keyinsertion::EnterpriseClientNotice(
                                                                                    keyinsertion::EnterpriseClient::AskToOpen)
                                                                                    .text),
                              0x38);
        EXPECT_TRUE(SaveScreenshot(&notice, QStringLiteral("notice_enterprise_open_%1").arg(lang)));
        // Uninstalled at the end of the pass, so the next language and later tests do not get
        // these translations.
        QApplication::removeTranslator(&translator);
    }
}

// ---- texts that fit, in English and in Chinese -------------------------------
// Run offscreen and, at 1024 x 768, under xvfb-run (see CMakeLists.txt); each
// case is saved as a screenshot per language.

// Whether a label shows all of its text at its present size.
bool ShowsWholeText(const QLabel* label)
{
    // A wrapped label is judged by height: the lines needed at its present width must fit into the
    // height it has.
    if (label->wordWrap()) return label->heightForWidth(label->width()) <= label->height();
    // On a single line the width of the text decides, measured against the area inside the label's
    // margins.
    return label->fontMetrics().horizontalAdvance(label->text()) <= label->contentsRect().width();
}

QRect Available()
{
    return QGuiApplication::primaryScreen()->availableGeometry();
}

// The languages the tool ships: English (no catalogue) and Chinese.
class InLanguage {
public:
    // The empty name stands for English and installs nothing, so the source texts show through.
    // Keep the object alive while texts are fetched and dialogs are drawn.
    explicit InLanguage(const QString& lang) : m_lang(lang)
    {
        if (!lang.isEmpty() && m_translator.load(QStringLiteral(":/%1.qm").arg(lang)))
            QApplication::installTranslator(&m_translator);
    }
    // Also runs when nothing was installed; removing an unknown translator has no effect.
    ~InLanguage() { QApplication::removeTranslator(&m_translator); }
    QString Suffix() const { return m_lang.isEmpty() ? QStringLiteral("en") : m_lang; }

private:
    QString m_lang;
    QTranslator m_translator;
};

const char* const kLanguages[] = {"", "zh_CN"};

keyinsertion::SoonestExpiry Expired100DaysAgo()
{
    keyinsertion::SoonestExpiry soonest;
    soonest.found = true;
    // Negative means already expired: -100 x 86400 = -8,640,000 seconds. A hundred days lies
    // between the 90 and 180 days passed to EnterpriseExpiryNotice below.
    soonest.secondsLeft = -100 * 86400;
    soonest.index = 0;
    return soonest;
}

TEST(CertdeskTextsFit, ALongResultMessageIsWrappedInsideTheScreen)
{
    for (const char* lang : kLanguages) {
        InLanguage language(QString::fromLatin1(lang));
        SCOPED_TRACE(language.Suffix().toStdString());
        const ResultMessage refused = MessageFor(KeyOperation::CertDetect, KCR_SW_FILE_NOT_FOUND);
        const ResultMessage abnormal = MessageFor(KeyOperation::CertDetect, 0xC0);
        int n = 0;
        // The third text is the refusal twice over, which needs more lines than the catalogue's
        // own message.
        for (const QString& text : {refused.message, abnormal.message, refused.message + " " + refused.message}) {
            MessageDialog box(refused.title, text, QMessageBox::Critical, QCoreApplication::translate("MainWindow", "OK"));
            // Shown before measuring, so that the layout has given the label its final size.
            box.show();
            const auto* label = box.findChild<QLabel*>("label_message");
            ASSERT_NE(nullptr, label);
            EXPECT_TRUE(ShowsWholeText(label)) << text.toStdString();
            // The frame geometry includes a window frame if there is one, so this is stricter than
            // checking the contents alone.
            EXPECT_TRUE(Available().contains(box.frameGeometry())) << "the whole box is on the screen";
            EXPECT_TRUE(SaveScreenshot(&box, QStringLiteral("fit_message_%1_%2").arg(n++).arg(language.Suffix())));
        }
    }
}

TEST(CertdeskTextsFit, CertificateDetailsShowTheirWholeCaptionsAndValues)
{
    for (const char* lang : kLanguages) {
        InLanguage language(QString::fromLatin1(lang));
        SCOPED_TRACE(language.Suffix().toStdString());
        for (const char* fixture : {"rsa_bmp", "sm2_two_cn", "big_comment"}) {
            const QByteArray der = FixtureDer(fixture);
            const CertData cert(reinterpret_cast<const unsigned char*>(der.constData()), der.size());
            CertInfoDialog dialog;
            dialog.SetCertData(&cert);
            dialog.show();
            const auto* tree = dialog.findChild<QTreeWidget*>("treeWidget");
            ASSERT_NE(nullptr, tree);
            // The cast to the base class is needed because QTreeView makes sizeHintForColumn()
            // protected. The call is virtual, so the tree's own version still answers.
            for (int column = 0; column < 2; ++column)
                EXPECT_GE(tree->columnWidth(column), static_cast<const QAbstractItemView*>(tree)->sizeHintForColumn(column)) << fixture << " column " << column;
            // Both columns together must fit the viewport, or the values could be read only by
            // scrolling sideways.
            EXPECT_LE(tree->columnWidth(0) + tree->columnWidth(1), tree->viewport()->width()) << fixture;
            EXPECT_TRUE(Available().contains(dialog.frameGeometry()));
            EXPECT_TRUE(SaveScreenshot(&dialog, QStringLiteral("fit_certinfo_%1_%2").arg(fixture, language.Suffix())));
        }
    }
}

TEST(CertdeskTextsFit, NoticesOpenAtOnceDoNotCoverEachOther)
{
    for (const char* lang : kLanguages) {
        InLanguage language(QString::fromLatin1(lang));
        SCOPED_TRACE(language.Suffix().toStdString());
        // The text is translated first and the date put in afterwards, since the catalogue knows
        // the text only with its place marker.
        auto tr = [](const keyinsertion::Notice& notice) {
            return QCoreApplication::translate("MainWindow", notice.text).arg("2027-01-01 08:00:00");
        };
        using keyinsertion::EnterpriseClient;
        // The enterprise key's two notices (client offer and expiry), then a
        // third of another key, each a different size.
        const keyinsertion::Notice notices[] = {
            keyinsertion::EnterpriseClientNotice(EnterpriseClient::AskToOpen),
            keyinsertion::EnterpriseExpiryNotice(Expired100DaysAgo(), 90 * 86400, 180 * 86400),
            keyinsertion::EnterpriseClientNotice(EnterpriseClient::SuggestClient),
        };
        // Keeps the notices open together, so each new one is placed while the earlier ones are on
        // screen. They are destroyed at the end of the pass, before the translator is removed, and
        // the next language starts with a free corner.
        std::vector<std::unique_ptr<InfoTipsDialog>> shown;
        for (const auto& notice : notices) {
            ASSERT_NE(nullptr, notice.text);
            shown.push_back(std::make_unique<InfoTipsDialog>("", "", tr(notice), notice.mask));
            shown.back()->show();
        }
        for (size_t i = 0; i < shown.size(); ++i) {
            EXPECT_TRUE(Available().contains(shown[i]->frameGeometry())) << i;
            EXPECT_TRUE(ShowsWholeText(shown[i]->findChild<QLabel*>("label_information"))) << i;
            // Starting at i + 1 compares each pair once: 0 with 1, 0 with 2, then 1 with 2.
            for (size_t j = i + 1; j < shown.size(); ++j)
                EXPECT_FALSE(shown[i]->frameGeometry().intersects(shown[j]->frameGeometry())) << i << " and " << j;
            EXPECT_TRUE(SaveScreenshot(shown[i].get(), QStringLiteral("fit_notice_%1_%2").arg(i).arg(language.Suffix())));
        }
        // On a real screen, the corner as the user sees it.
        if (QGuiApplication::platformName() == QLatin1String("xcb")) {
            // Lets pending paint events run, so the notices are drawn before the whole screen is
            // grabbed.
            QCoreApplication::processEvents();
            const QPixmap screen = QGuiApplication::primaryScreen()->grabWindow(0);
            // The environment variable wins; the directory compiled in under the same name is the
            // fallback.
            const QString dir = qEnvironmentVariable("CERTDESK_SCREENSHOT_DIR", QStringLiteral(CERTDESK_SCREENSHOT_DIR));
            EXPECT_TRUE(screen.save(dir + QStringLiteral("/fit_notices_screen_%1.png").arg(language.Suffix())));
        }
    }
}

// ---- the bank's client ------------------------------------------------------------

// A start script as installed packages ship it: no "#!" line, no execute
// bit. It is run by /bin/bash, detached.
TEST(CertdeskClientLauncher, AStartScriptWithoutInterpreterLineOrExecuteBitRuns)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString script = dir.path() + "/nklbclient";
    const QString marker = dir.path() + "/started";
    {
        // The inner block closes the stream, so the script is completely written before it is
        // started.
        std::ofstream out(script.toStdString());
        // When bash is given a script as its argument, $0 is that path, so the marker records what
        // bash was called with.
        out << "echo \"$0\" > '" << marker.toStdString() << "'\n";
    }
    // Mode 0644 has no execute bit, so the system would refuse to start the file directly; passing
    // it to bash needs only read permission.
    ASSERT_EQ(0, chmod(script.toLocal8Bit().constData(), 0644));
    EXPECT_EQ("/bin/bash", clientlauncher::ClientProgram());
    EXPECT_EQ(QStringList{script}, clientlauncher::ClientArguments(script));
    EXPECT_TRUE(clientlauncher::StartClient(script));
    // Waits for content, not just for the file: the shell creates the marker for the redirection
    // before echo writes to it, so an existence check could read it while empty.
    ASSERT_TRUE(EventuallyTrue([&] { return QFile(marker).size() > 0; }, 20000));
    QFile started(marker);
    ASSERT_TRUE(started.open(QIODevice::ReadOnly));
    // trimmed() takes off the newline that echo adds.
    EXPECT_EQ(script, QString::fromLocal8Bit(started.readAll()).trimmed()) << "the path is bash's one argument";
}

}  // namespace

#include "DialogsTest.moc"
