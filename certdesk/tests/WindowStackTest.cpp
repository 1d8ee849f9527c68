// WindowStackTest.cpp - the main window as the user sees it, with its real
// workers on the stack (virtual keys, a token server of this process, the
// token manager bound from the build's library folder) and the scripted
// prompt service answering the PIN dialogs: the key list and certificate
// table, key information, results of the operations, the label, the
// default-PIN change, a removed key, the settings and the key-insertion
// notices. Every window and dialog is saved as a screenshot.
#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QDateTime>
#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSettings>
#include <QStackedWidget>
#include <QStandardItemModel>
#include <QTabWidget>
#include <QTableView>
#include <QHeaderView>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTranslator>
#include <QThread>

#include <csignal>
#include <cstdlib>
#include <ctime>
#include <memory>

#include "CertFixtures.h"
#include "DeviceModel.h"
#include "GuiTestSupport.h"
#include "InfoTipsDialog.h"
#include "MainWindow.h"
#include "WorkerTestStack.h"
#include "vkey/testing/stack_gate.h"

using certdesk_test::EventuallyTrue;
using certdesk_test::FixtureDer;
using certdesk_test::ModalAnswerer;
using certdesk_test::SaveScreenshot;

namespace {

constexpr char kNewPIN[] = "975310";

certdesk_test::WorkerTestStack& Env()
{
    static certdesk_test::WorkerTestStack env(std::string(QX_BINARY_DIR) + "/certdesk/tests/QuillVela-window-test.ini",
                                              "[PIN]\nMinLength=6\nMaxLength=8\nCacheMode=1\n"
                                              "[Device]\nServerDataCache=0\n");
    return env;
}

class CertdeskWindowStack : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!Env().ready()) QX_STACK_MISSING("no test stack");
        setenv("TZ", "Asia/Shanghai", 1);
        tzset();
        ASSERT_TRUE(m_config.isValid());
        qputenv("XDG_CONFIG_HOME", m_config.path().toLocal8Bit());
        m_errorBase = Env().prompt.Errors().size();
        Env().ResetKey(0);
        Env().ResetKey(1);
    }
    void TearDown() override
    {
        m_window.reset();  // the workers end with the window
        for (QWidget* w : QApplication::topLevelWidgets())
            if (qobject_cast<InfoTipsDialog*>(w)) delete w;
        if (!Env().ready()) return;
        const auto errors = Env().prompt.Errors();
        for (size_t i = m_errorBase; i < errors.size(); ++i) ADD_FAILURE() << "prompt service: " << errors[i];
        EXPECT_EQ(0u, Env().prompt.StepsLeft()) << "script steps not used";
        Env().stack->control(0)->factoryReset();
        Env().stack->control(1)->factoryReset();
    }

    // The window, once both keys are listed.
    void Open(bool minimize = false)
    {
        m_window = std::make_unique<MainWindow>(minimize);
        ASSERT_TRUE(m_window->IsStarted());
        ASSERT_TRUE(EventuallyTrue([&] { return Combo()->count() == static_cast<int>(Env().stack->keyCount()); }));
    }
    template <class T>
    T* Child(const char* name)
    {
        return m_window->findChild<T*>(QLatin1String(name));
    }
    QComboBox* Combo() { return Child<QComboBox>("comboBox_select"); }
    QPushButton* Button(const char* name) { return Child<QPushButton>(name); }
    // The selector position of stack key `index`.
    int IndexOf(size_t index)
    {
        const DevicePtr record = Record(index);
        for (int i = 0; i < m_window->Model()->GetDeviceListSize(); ++i)
            if (m_window->Model()->GetDeviceByIndex(i) == record) return i;
        return -1;
    }
    DevicePtr Record(size_t index) { return m_window->Model()->GetDeviceBySlotID(static_cast<int>(Env().SlotID(index))); }
    // The key the window lists first, chosen in the selector; the other key
    // is the one a write to the chosen key must leave untouched.
    struct ChosenFirst {
        size_t chosen = 0, other = 1;
        QString otherSN;
    };
    ChosenFirst ChooseFirst()
    {
        Combo()->setCurrentIndex(0);
        ChosenFirst keys;
        keys.chosen = IndexOf(0) == 0 ? 0 : 1;
        keys.other = 1 - keys.chosen;
        keys.otherSN = Record(keys.other)->GetSN();
        return keys;
    }
    void Select(size_t key)
    {
        const int index = IndexOf(key);
        ASSERT_GE(index, 0);
        Combo()->setCurrentIndex(index);
    }
    // The certificate table's rows as "subject|issuer|start|end".
    QStringList Rows()
    {
        QStringList rows;
        const QStandardItemModel* model = m_window->Model();
        for (int r = 0; r < model->rowCount(); ++r) {
            QStringList cells;
            for (int c = 0; c < 4; ++c) cells << model->item(r, c)->text();
            rows << cells.join('|');
        }
        return rows;
    }

    QTemporaryDir m_config;
    std::unique_ptr<MainWindow> m_window;
    size_t m_errorBase = 0;
};

TEST_F(CertdeskWindowStack, KeysCertificatesAndInformation)
{
    ASSERT_TRUE(Env().PutCertificate(0, "both", FILE_EXCH_CERT, FixtureDer("rsa_bmp")));
    ASSERT_TRUE(Env().PutCertificate(0, "both", FILE_SIGN_CERT, FixtureDer("sm2_two_cn")));
    Open();
    EXPECT_TRUE(SaveScreenshot(m_window.get(), "main_window"));
    Select(0);
    const QString sn = Record(0)->GetSN();
    EXPECT_EQ("SN: " + sn + " LABEL: " + Record(0)->GetDeviceLabel(), Combo()->currentText());
    EXPECT_EQ("UKey has already inserted", Child<QLabel>("label_ukplugstatus")->text());
    EXPECT_TRUE(Child<QWidget>("tab_cert")->isEnabled());
    EXPECT_EQ(QStringList({"张三|C=CN,O=NKL,CN=NKL Root CA|2024-01-01 08:00:00|2035-01-01 07:59:59",
                           "李四|NKL SM2 CA|1950-01-01 08:00:00|2050-01-01 07:59:59"}),
              Rows());

    auto* tabs = Child<QTabWidget>("tabWidget");
    tabs->setCurrentIndex(1);
    EXPECT_FALSE(Button("pushButton_viewcert")->isEnabled());
    auto* table = Child<QTableView>("tableView_cert");
    table->setCurrentIndex(m_window->Model()->index(1, 0));
    EXPECT_TRUE(Button("pushButton_viewcert")->isEnabled());
    EXPECT_TRUE(SaveScreenshot(m_window.get(), "main_window_certificates"));
    {
        ModalAnswerer answers("main_window_certificate_details", 10000);
        Button("pushButton_viewcert")->click();
    }
    tabs->setCurrentIndex(2);
    EXPECT_TRUE(SaveScreenshot(m_window.get(), "main_window_about"));
    EXPECT_FALSE(Child<QLabel>("label_OSversion")->text().isEmpty());

    tabs->setCurrentIndex(0);
    Button("pushButton_informations")->click();
    EXPECT_EQ(1, Child<QStackedWidget>("stackedWidget_ukey")->currentIndex());
    EXPECT_EQ(sn, Child<QLabel>("label_ukSN")->text());
    EXPECT_EQ("No", Child<QLabel>("label_uklocked")->text());
    EXPECT_EQ(QString::number(certdesk_test::kPinTries), Child<QLabel>("label_passwordretryleft")->text());
    EXPECT_EQ("No", Child<QLabel>("label_passworddefault")->text());
    EXPECT_TRUE(SaveScreenshot(m_window.get(), "main_window_key_information"));

    // A key index without a key: the key's tabs are off.
    m_window->RefreshCert(99);
    EXPECT_FALSE(Child<QWidget>("tab_ukey")->isEnabled());
    EXPECT_EQ("No UKey inserted", Child<QLabel>("label_ukplugstatus")->text());
    EXPECT_TRUE(SaveScreenshot(m_window.get(), "main_window_no_key"));
}

// Every column of the certificate table as wide as its texts, a long
// subject included, in English and in Chinese; what does not fit the
// window scrolls.
TEST_F(CertdeskWindowStack, TheCertificateTableShowsWholeTexts)
{
    ASSERT_TRUE(Env().PutCertificate(0, "both", FILE_EXCH_CERT, FixtureDer("rsa_bmp")));
    ASSERT_TRUE(Env().PutCertificate(0, "both", FILE_SIGN_CERT, FixtureDer("sm2_two_cn")));
    for (const char* lang : {"", "zh_CN"}) {
        SCOPED_TRACE(*lang ? lang : "en");
        QTranslator translator;
        if (*lang) {
            ASSERT_TRUE(translator.load(QStringLiteral(":/%1.qm").arg(lang)));
            QApplication::installTranslator(&translator);
        }
        Open();
        Select(0);
        auto enterprise = std::make_shared<CertData>();
        const QByteArray subject = QString::fromUtf8("北京某某科技股份有限公司 Finance Department 网银企业客户").toUtf8();
        enterprise->subjectEntries.append(CertX509NameEntry(subject.constData(), subject.size(), 12, "CN"));
        const QByteArray issuer("NKL Enterprise Customer Certification Authority 2024");
        enterprise->issuerEntries.append(CertX509NameEntry(issuer.constData(), issuer.size(), 12, "CN"));
        enterprise->notBefore = 1704067200;
        enterprise->notAfter = 2019686400;
        Record(0)->AddCertData(enterprise);
        m_window->RefreshCert(Combo()->currentIndex());
        Child<QTabWidget>("tabWidget")->setCurrentIndex(1);
        m_window->show();
        QApplication::processEvents();
        auto* table = Child<QTableView>("tableView_cert");
        const auto* view = static_cast<const QAbstractItemView*>(table);
        ASSERT_EQ(3, m_window->Model()->rowCount());
        int used = 0;
        for (int c = 0; c < 4; ++c) {
            EXPECT_GE(table->columnWidth(c), view->sizeHintForColumn(c)) << "column " << c;
            EXPECT_GE(table->columnWidth(c), table->horizontalHeader()->sectionSizeHint(c)) << "header " << c;
            used += table->columnWidth(c);
        }
        if (used > table->viewport()->width()) {
            EXPECT_GT(table->horizontalScrollBar()->maximum(), 0) << "what does not fit scrolls";
        }
        EXPECT_TRUE(SaveScreenshot(m_window.get(), QStringLiteral("main_window_certificates_%1").arg(*lang ? lang : "en")));
        m_window.reset();
        QApplication::removeTranslator(&translator);
    }
}

TEST_F(CertdeskWindowStack, OperationResultsAreShown)
{
    Open();
    Select(0);
    Env().Script(std::string("pin ") + certdesk_test::kUserPIN);
    {
        ModalAnswerer answers("main_window_verify_result", 60000);
        Button("pushButton_verifypin")->click();
        ASSERT_EQ(1, answers.texts.size());
        EXPECT_EQ("Verify UKey Password", answers.titles.at(0));
        EXPECT_EQ("Verify UKey Password Successed", answers.texts.at(0));
        EXPECT_EQ("OK", answers.buttons.at(0));
    }
    EXPECT_TRUE(m_window->isEnabled());

    // Cancelled: nothing shown.
    Env().Script("cancel");
    {
        ModalAnswerer answers(QString(), 3000);
        Button("pushButton_verifypin")->click();
        EXPECT_TRUE(answers.texts.isEmpty());
    }

    {
        ModalAnswerer answers("main_window_cert_detect_result", 60000);
        Button("pushButton_certdetect")->click();
        ASSERT_EQ(1, answers.texts.size());
        EXPECT_EQ("UKey Cert Detect", answers.titles.at(0));
        EXPECT_EQ("Already Known", answers.buttons.at(0));
    }
    {
        ModalAnswerer answers(QString(), 60000);
        Button("pushButton_optimalize")->click();
        ASSERT_EQ(1, answers.texts.size());
        EXPECT_EQ("UKey Optimalize Finished", answers.texts.at(0));
    }
}

TEST_F(CertdeskWindowStack, LabelChangeAndSettings)
{
    Open();
    Select(0);
    const int index = Combo()->currentIndex();
    const QString label = QString::fromUtf8("网银盾 1");
    {
        ModalAnswerer answers("main_window_change_label", 60000);
        answers.beforeAnswer = [&](QWidget* box) {
            if (auto* edit = box->findChild<QLineEdit*>("lineEdit_label")) edit->setText(label);
        };
        Button("pushButton_changelabel")->click();
        ASSERT_EQ(2, answers.texts.size()) << "the label dialog, then the result";
        EXPECT_EQ("Change Device Label Successed", answers.texts.at(1));
    }
    EXPECT_EQ("SN: " + Record(0)->GetSN() + " LABEL: " + label, Combo()->itemText(index));

    // The PIN-cache choice goes to the key (as the stack makes it, with its
    // flag file), the automatic opening to the user's own settings file.
    {
        ModalAnswerer answers("main_window_settings", 60000);
        answers.beforeAnswer = [](QWidget* box) {
            if (auto* yes = box->findChild<QRadioButton*>("radioButton_cache_yes")) yes->setChecked(true);
        };
        Button("pushButton_settings")->click();
    }
    const QString settingsFile = m_config.path() + "/certdesk/systemsettings.ini";
    ASSERT_TRUE(QFile::exists(settingsFile));
    EXPECT_TRUE(QSettings(settingsFile, QSettings::IniFormat).value("AutoOpenURL").toBool());
    {
        ModalAnswerer answers(QString(), 60000);
        answers.beforeAnswer = [](QWidget* box) {
            auto* yes = box->findChild<QRadioButton*>("radioButton_cache_yes");
            EXPECT_TRUE(yes && yes->isChecked()) << "read back from the key";
        };
        Button("pushButton_settings")->click();
    }
}

// A key whose flag file is missing, or that refuses the write: the user is
// told, and no choice is shown as the key's or as saved.
TEST_F(CertdeskWindowStack, ThePinCacheSettingSaysWhatCouldNotBeDone)
{
    Open();
    Select(0);
    auto ctl = Env().stack->control(0);
    {
        ModalAnswerer answers("main_window_settings_write_refused", 60000);
        answers.beforeAnswer = [&](QWidget* box) {
            auto* yes = box->findChild<QRadioButton*>("radioButton_cache_yes");
            if (!yes) return;
            yes->setChecked(true);
            ctl->failNext(0x6A82, 0xD6);  // the flag's UPDATE BINARY
        };
        Button("pushButton_settings")->click();
        ASSERT_EQ(2, answers.texts.size()) << "the settings, then what became of them";
        EXPECT_EQ("UKey Settings", answers.titles.at(1));
        EXPECT_TRUE(answers.texts.at(1).startsWith("The password setting could not be saved on the UKey"))
            << answers.texts.at(1).toStdString();
    }
    ctl->clearFaults();
    EXPECT_EQ(0, ctl->readEf("3F00/4D01/000B").at(2)) << "the key's flag is unchanged";

    ctl->remove("3F00/4D01/000B");
    {
        ModalAnswerer answers("main_window_settings_unreadable", 60000);
        Button("pushButton_settings")->click();
        ASSERT_EQ(1, answers.texts.size()) << "no settings dialog, only the message";
        EXPECT_TRUE(answers.texts.at(0).startsWith("The password setting could not be read from the UKey"))
            << answers.texts.at(0).toStdString();
    }
}

// The key listed first is chosen; it leaves while the label dialog is open,
// and the other key then stands first in the list. OK writes nothing: the
// user is told that the chosen key left; the other key keeps its label.
TEST_F(CertdeskWindowStack, ALabelIsWrittenOnlyToTheChosenKey)
{
    Open();
    const ChosenFirst keys = ChooseFirst();
    ASSERT_EQ(0, IndexOf(keys.chosen));
    auto otherKey = Env().stack->control(keys.other);
    const auto labelBefore = otherKey->readEf("3F00/0002");
    std::unique_ptr<certdesk_test::PulledKey> pulled;
    {
        ModalAnswerer answers("main_window_label_key_left", 60000);
        answers.beforeAnswer = [&](QWidget* box) {
            auto* edit = box->findChild<QLineEdit*>("lineEdit_label");
            if (!edit || pulled) return;
            edit->setText("Not for the other key");
            pulled = std::make_unique<certdesk_test::PulledKey>(Env(), static_cast<int>(keys.chosen));
            EXPECT_TRUE(EventuallyTrue(
                [&] { return Combo()->count() == 1 && Combo()->itemText(0).contains(keys.otherSN); }));
        };
        Button("pushButton_changelabel")->click();
        ASSERT_EQ(2, answers.texts.size()) << "the label dialog, then the result";
        EXPECT_EQ("Change Device Label Failed, The UKey Has Been Removed", answers.texts.at(1));
    }
    EXPECT_EQ(labelBefore, otherKey->readEf("3F00/0002"));
    pulled.reset();
    EXPECT_TRUE(EventuallyTrue([&] { return Combo()->count() == 2; }));
}

// The chosen key leaves, the operation worker has taken it out of its list,
// and the window has not yet shown that when "Initialize" is pressed: the
// request is refused and the other key, now first in the worker's list,
// keeps its certificate and user PIN.
TEST_F(CertdeskWindowStack, InitializeRunsOnlyOnTheChosenKey)
{
    ASSERT_TRUE(Env().PutCertificate(0, "kept", FILE_SIGN_CERT, FixtureDer("sm2_two_cn")));
    ASSERT_TRUE(Env().PutCertificate(1, "kept", FILE_SIGN_CERT, FixtureDer("sm2_two_cn")));
    Open();
    const ChosenFirst keys = ChooseFirst();
    ASSERT_EQ(0, IndexOf(keys.chosen));
    auto otherKey = Env().stack->control(keys.other);
    const auto indexBefore = otherKey->readEf("3F00/4D01/0006");
    const std::string pinBefore = otherKey->pinState("3F00/4D01", 2);
    {
        certdesk_test::PulledKey pulled(Env(), static_cast<int>(keys.chosen));
        // The window's own event loop does not run meanwhile.
        const DeviceModel* model = m_window->Model();
        auto onlyOther = [&] {
            const DevicePtr first = model->GetDeviceByIndex(0);
            return model->GetDeviceListSize() == 1 && first && first->GetSN() == keys.otherSN;
        };
        for (int waited = 0; waited < 30000 && !onlyOther(); waited += 20) QThread::msleep(20);
        ASSERT_TRUE(onlyOther());
        ASSERT_EQ(2, Combo()->count()) << "the window still lists both keys";
        ModalAnswerer answers("main_window_initialize_key_left", 60000);
        Button("pushButton_initialize")->click();
        ASSERT_EQ(1, answers.texts.size());
        EXPECT_EQ("Format UKey Failed, The UKey Has Been Removed", answers.texts.at(0));
    }
    EXPECT_EQ(indexBefore, otherKey->readEf("3F00/4D01/0006"));
    EXPECT_EQ(pinBefore, otherKey->pinState("3F00/4D01", 2));
    EXPECT_TRUE(EventuallyTrue([&] { return Combo()->count() == 2; }));
}

TEST_F(CertdeskWindowStack, ADefaultPinIsChangedWhenTheKeyIsSelected)
{
    Env().ResetKey(0, "");
    Env().Script(std::string("pin - ") + kNewPIN);
    ModalAnswerer answers("main_window_default_pin_set", 60000);
    Open();
    Select(0);
    ASSERT_TRUE(EventuallyTrue([&] { return !answers.texts.isEmpty(); }));
    EXPECT_EQ("Set UKey Password Successed", answers.texts.at(0));
    EXPECT_TRUE(Record(0)->AlreadyTipsDefault());
}

// "Initialize" with a PIN the holder chooses in the prompt service: only the
// result is shown, and neither then nor after the tool starts again is the
// holder offered to set a password (which would send the default PIN as the
// current one and spend a try); the key says its PIN is not the default.
TEST_F(CertdeskWindowStack, AfterInitializeThePasswordIsNotTakenForTheDefault)
{
    Open();
    Select(0);
    Env().Script(std::string("pin - ") + kNewPIN);
    {
        ModalAnswerer answers("main_window_initialize_result", 60000);
        Button("pushButton_initialize")->click();
        ASSERT_EQ(1, answers.texts.size()) << answers.texts.join(" | ").toStdString();
        EXPECT_EQ("Format UKey Successed", answers.texts.at(0));
    }
    const size_t requests = Env().prompt.Requests().size();
    m_window.reset();
    Open();
    Select(0);
    // The key's information is read on the operation worker after anything
    // the selection queued there.
    Button("pushButton_informations")->click();
    EXPECT_EQ("No", Child<QLabel>("label_passworddefault")->text());
    EXPECT_EQ(QString::number(certdesk_test::kPinTries), Child<QLabel>("label_passwordretryleft")->text());
    EXPECT_TRUE(SaveScreenshot(m_window.get(), "main_window_after_initialize"));
    EXPECT_EQ(requests, Env().prompt.Requests().size()) << "no dialog was asked for";
    EXPECT_EQ("limit=6 tries=6 changed=1", Env().stack->control(0)->pinState("3F00/4D01", 2));
}

// The token server ends and is started again while the tool runs: a key
// that stayed in its reader is still worked on, not taken for one that left.
TEST_F(CertdeskWindowStack, OperationsWorkAfterTheTokenServerRestarts)
{
    Open();
    const pid_t before = PrivateTokenServer::ServingPid();
    ASSERT_GT(before, 0);
    ASSERT_EQ(0, kill(before, SIGKILL));
    // The test's own next call starts it again.
    ASSERT_TRUE(EventuallyTrue([&] {
        const pid_t now = PrivateTokenServer::ServingPid();
        return now > 0 && now != before && Env().SlotID(0) != 0;
    }));
    // The window lists the key under the slot ID the token manager gives it now.
    ASSERT_TRUE(EventuallyTrue([&] {
        if (Combo()->count() != 2 || IndexOf(0) < 0) return false;
        Select(0);
        return m_window->SelectedKey().slotID == static_cast<int>(Env().SlotID(0));
    }));
    Env().Script(std::string("pin ") + certdesk_test::kUserPIN);
    ModalAnswerer answers("main_window_verify_after_server_restart", 60000);
    Button("pushButton_verifypin")->click();
    ASSERT_EQ(1, answers.texts.size());
    EXPECT_EQ("Verify UKey Password Successed", answers.texts.at(0));
}

TEST_F(CertdeskWindowStack, TheRemovedSelectedKeyFallsBackToTheFirst)
{
    Open();
    Select(1);
    const QString sn0 = Record(0)->GetSN();
    {
        certdesk_test::PulledKey pulled(Env(), 1);
        ASSERT_TRUE(EventuallyTrue([&] { return Combo()->count() == 1 && Combo()->currentText().contains(sn0); }));
        EXPECT_EQ(0, Combo()->currentIndex());
    }
    EXPECT_TRUE(EventuallyTrue([&] { return Combo()->count() == 2; }));
}

TEST_F(CertdeskWindowStack, KeyInsertionNotices)
{
    Open(true);
    const DevicePtr key = Record(0);
    ASSERT_NE(nullptr, key);
    const int slot = key->GetSlotID();
    auto notices = [] {
        QList<InfoTipsDialog*> found;
        for (QWidget* w : QApplication::topLevelWidgets())
            if (auto* n = qobject_cast<InfoTipsDialog*>(w))
                if (n->isVisible()) found << n;
        return found;
    };
    auto closeAll = [&] {
        for (InfoTipsDialog* n : notices()) n->KeyRemoved(n->SlotID());
        EventuallyTrue([&] { return notices().isEmpty(); }, 3000);
    };
    closeAll();

    // A personal key, no client installed, no certificate: the download offer.
    key->SetSN("QV12340ABCDEF012");
    m_window->KeyInsert(slot);
    ASSERT_EQ(1, notices().size());
    EXPECT_EQ("Recommended to use a personal online banking assist", notices().at(0)->Text());
    EXPECT_EQ(slot, notices().at(0)->SlotID());
    EXPECT_TRUE(SaveScreenshot(notices().at(0), "main_window_notice_personal"));
    closeAll();

    // An enterprise key with the client installed and a certificate expired
    // 100 days ago: the client offer and the expiry notice with its date.
    QDir().mkpath(QStringLiteral(CERTDESK_TEST_CLIENT_DIR "/enterprise"));
    QFile client(QStringLiteral(CERTDESK_TEST_CLIENT_DIR "/enterprise/nklbclient"));
    ASSERT_TRUE(client.open(QIODevice::WriteOnly));
    client.close();
    auto expired = std::make_shared<CertData>();
    expired->notAfter = QDateTime::currentSecsSinceEpoch() - 100 * 86400;
    key->AddCertData(expired);
    key->SetSN("QV12348ABCDEF012");
    m_window->KeyInsert(slot);
    const auto shown = notices();
    ASSERT_EQ(2, shown.size());
    QStringList texts;
    for (InfoTipsDialog* n : shown) texts << n->Text();
    const QString date = QDateTime::fromSecsSinceEpoch(expired->notAfter).toString(DATETIME_FORMAT);
    EXPECT_TRUE(texts.contains("Online banking assist has already instaled, Whether to open it?"));
    EXPECT_TRUE(texts.contains("Your certficate has already expired at " + date +
                               ", Please update cert as soon as possible. It needs to be handled at the counter of "
                               "NKL outlets if more than 6 months"))
        << texts.join("\n").toStdString();
    for (int i = 0; i < shown.size(); ++i)
        EXPECT_TRUE(SaveScreenshot(shown.at(i), QStringLiteral("main_window_notice_enterprise_%1").arg(i)));
    closeAll();
    QFile::remove(client.fileName());

    // A serial number with "5" at index 6: no notice at all.
    key->SetSN("QV12345ABCDEF012");
    m_window->KeyInsert(slot);
    EXPECT_TRUE(notices().isEmpty());
}

}  // namespace
