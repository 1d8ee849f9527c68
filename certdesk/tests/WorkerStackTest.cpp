// CertdeskWorkerStack.cpp - the device manager worker against the real stack:
// virtual keys behind pcscd, a token server of this process, the token
// manager bound by the worker itself, and the scripted prompt service in
// place of the user's dialogs. Enumeration with information and
// certificates, arrival and removal through the event loop on worker threads,
// PIN verification and change, the default-PIN change, the label,
// initialisation, and the two container checks.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QSignalSpy>
#include <QThread>

#include <atomic>
#include <csignal>
#include <functional>

#include "CertFixtures.h"
#include "DeviceManage.h"
#include "DeviceModel.h"
#include "Eventually.h"
#include "WorkerTestStack.h"
#include "vkey/testing/stack_gate.h"

using certdesk_test::EventuallyTrue;
using certdesk_test::FixtureDer;
using certdesk_test::kPinTries;
using certdesk_test::kUserPIN;

namespace {

constexpr char kNewPIN[] = "975310";

certdesk_test::WorkerTestStack& Env()
{
    static certdesk_test::WorkerTestStack env(std::string(QX_BINARY_DIR) + "/certdesk/tests/QuillVela-certdesk-test.ini",
                                              "[PIN]\nMinLength=6\nMaxLength=8\nCacheMode=1\n"
                                              "[Device]\nServerDataCache=0\n");
    return env;
}

std::atomic<bool> g_eventLoopWaits{false};
QtMessageHandler g_previousHandler = nullptr;

void NoteEventLoopWait(QtMsgType type, const QMessageLogContext& context, const QString& text)
{
    if (text.contains("SlotEventLoop:NDWaitForDevEvent(")) g_eventLoopWaits = true;
    if (g_previousHandler) g_previousHandler(type, context, text);
}

class CertdeskWorkerStack : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!Env().ready()) QX_STACK_MISSING("no test stack");
        m_errorBase = Env().prompt.Errors().size();
        Env().ResetKey(0);
        Env().ResetKey(1);
        m_worker.setDeviceModel(&m_model);
    }
    void TearDown() override
    {
        if (!Env().ready()) return;
        m_worker.CloseDevices();
        const auto errors = Env().prompt.Errors();
        for (size_t i = m_errorBase; i < errors.size(); ++i) ADD_FAILURE() << "prompt service: " << errors[i];
        EXPECT_EQ(0u, Env().prompt.StepsLeft()) << "script steps not used";
        Env().stack->control(0)->factoryReset();
        Env().stack->control(1)->factoryReset();
    }

    // The model's record of stack key `index` (null when absent).
    DevicePtr Record(size_t index) { return m_model.GetDeviceBySlotID(static_cast<int>(Env().SlotID(index))); }
    int IndexOf(size_t index)
    {
        const DevicePtr record = Record(index);
        for (int i = 0; i < m_model.GetDeviceListSize(); ++i)
            if (m_model.GetDeviceByIndex(i) == record) return i;
        return -1;
    }
    // The operation's SendResult: result, title, message.
    struct Result {
        int code = -1;
        QString title, message;
    };
    Result Run(const std::function<void()>& operation)
    {
        QSignalSpy spy(&m_worker, &DeviceManage::SendResult);
        operation();
        Result r;
        EXPECT_EQ(1, spy.count());
        if (spy.count() == 1) {
            r.code = spy.at(0).at(0).toInt();
            r.title = spy.at(0).at(1).toString();
            r.message = spy.at(0).at(2).toString();
        }
        return r;
    }

    DeviceModel m_model;
    DeviceManage m_worker;
    size_t m_errorBase = 0;
};

TEST_F(CertdeskWorkerStack, EnumeratesKeysWithTheirInformationAndCertificates)
{
    ASSERT_TRUE(Env().PutCertificate(0, "both", FILE_EXCH_CERT, FixtureDer("rsa_bmp")));
    ASSERT_TRUE(Env().PutCertificate(0, "both", FILE_SIGN_CERT, FixtureDer("sm2_two_cn")));
    ASSERT_TRUE(Env().PutCertificate(0, "signonly", FILE_SIGN_CERT, FixtureDer("big_comment")));

    QSignalSpy refreshed(&m_worker, &DeviceManage::refreshDevice);
    QSignalSpy inserted(&m_worker, &DeviceManage::KeySNReaded);
    ASSERT_EQ(0u, m_worker.EnumAllDevices());
    EXPECT_EQ(1, refreshed.count());
    ASSERT_EQ(static_cast<int>(Env().stack->keyCount()), m_model.GetDeviceListSize());
    EXPECT_EQ(m_model.GetDeviceListSize(), inserted.count());

    const DevicePtr key = Record(0);
    ASSERT_NE(nullptr, key);
    EXPECT_NE(0, key->GetDeviceHandle());
    EXPECT_TRUE(key->GetSN().startsWith("QV")) << key->GetSN().toStdString();
    EXPECT_EQ(16, key->GetSN().size());
    EXPECT_EQ(static_cast<unsigned long>(kPinTries), key->GetUserPINRetryLeft());
    EXPECT_EQ(static_cast<unsigned long>(kPinTries), key->GetAdminPINRetryLeft());
    EXPECT_FALSE(key->IsUserPINDefault());
    EXPECT_GT(key->GetCardSpaceMax(), 0u);
    EXPECT_FALSE(key->GetCSPName().isEmpty());

    // Exchange before signature within a container, containers in order.
    const QList<CertPtr> certs = key->GetCertDataList();
    ASSERT_EQ(3, certs.size());
    const char* const order[] = {"rsa_bmp", "sm2_two_cn", "big_comment"};
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(order[i]);
        EXPECT_EQ(FixtureDer(order[i]), certs[i]->der);
        EXPECT_EQ(certdesk_test::FixtureFactsOf(order[i]).sha1, certs[i]->thumbprint.toHex().toUpper());
    }
    EXPECT_EQ(certs[0]->containerIndex, certs[1]->containerIndex);
    EXPECT_NE(certs[1]->containerIndex, certs[2]->containerIndex);

    // A key without containers has no certificates.
    const DevicePtr other = Record(1);
    ASSERT_NE(nullptr, other);
    EXPECT_TRUE(other->GetCertDataList().isEmpty());
}

// The two workers as the main window runs them: the operation worker on one
// thread, the event worker on another, connected by a queued signal; shut
// down as the tool does (the event loop ended and joined, the devices
// closed on the operation worker's thread).
struct WorkerThreads {
    explicit WorkerThreads(DeviceModel* model)
    {
        operations.setDeviceModel(model);
        events.moveToThread(&eventThread);
        operations.moveToThread(&operationThread);
        QObject::connect(&events, &DeviceManage::SendSlotEvent, &operations, &DeviceManage::SlotEvent);
        QObject::connect(&events, &DeviceManage::EventContextOpened, &operations, &DeviceManage::SyncDeviceList);
    }
    void Start()
    {
        StartOperations();
        StartEvents();
    }
    void StartOperations()
    {
        operationThread.start();
        QMetaObject::invokeMethod(&operations, "EnumAllDevices", Qt::QueuedConnection);
    }
    void StartEvents()
    {
        eventThread.start();
        QMetaObject::invokeMethod(&events, "SlotEventLoop", Qt::QueuedConnection);
    }
    ~WorkerThreads()
    {
        eventThread.quit();
        do {
            events.StopSlotEventLoop();
        } while (!eventThread.wait(100));
        if (operationThread.isRunning())
            QMetaObject::invokeMethod(&operations, "CloseDevices", Qt::BlockingQueuedConnection);
        operationThread.quit();
        operationThread.wait();
    }
    DeviceManage events, operations;
    QThread eventThread, operationThread;
};

// A stack key pulled for the life of the object.
struct PulledKey : certdesk_test::PulledKey {
    explicit PulledKey(int index) : certdesk_test::PulledKey(Env(), index) {}
};

TEST_F(CertdeskWorkerStack, KeysArriveAndLeaveThroughTheEventLoop)
{
    WorkerThreads workers(&m_model);
    // The signals as the main window receives them: queued to this thread.
    QObject receiver;
    QList<int> removed, inserted;
    QObject::connect(&workers.operations, &DeviceManage::DeviceRemoved, &receiver, [&](int slot) { removed << slot; });
    QObject::connect(&workers.operations, &DeviceManage::KeySNReaded, &receiver, [&](int slot) { inserted << slot; });
    // The worker says when it starts to wait; a key taken away before that
    // would only be missing from the event loop's first list.
    g_eventLoopWaits = false;
    g_previousHandler = qInstallMessageHandler(NoteEventLoopWait);
    workers.Start();
    const size_t keys = Env().stack->keyCount();
    ASSERT_TRUE(EventuallyTrue([&] { return m_model.GetDeviceListSize() == static_cast<int>(keys); }));
    ASSERT_TRUE(EventuallyTrue([&] { return g_eventLoopWaits.load(); })) << "the event loop waits";
    qInstallMessageHandler(g_previousHandler);
    inserted.clear();

    const int slot0 = static_cast<int>(Env().SlotID(0));
    const int slot1 = static_cast<int>(Env().SlotID(1));
    const DevicePtr stays = m_model.GetDeviceBySlotID(slot0);
    ASSERT_NE(nullptr, stays);
    const long staysHandle = stays->GetDeviceHandle();
    DevicePtr held = m_model.GetDeviceBySlotID(slot1);
    ASSERT_NE(nullptr, held);
    const QString heldSN = held->GetSN();
    // A key's record by serial number (null when absent).
    auto bySN = [&](const QString& sn) {
        for (int i = 0; i < m_model.GetDeviceListSize(); ++i)
            if (m_model.GetDeviceByIndex(i)->GetSN() == sn) return m_model.GetDeviceByIndex(i);
        return DevicePtr();
    };
    {
        // Key 1 pulled alone: the other keys keep their records and token IDs.
        PulledKey pulled(1);
        ASSERT_TRUE(EventuallyTrue([&] { return removed.contains(slot1); }));
        EXPECT_TRUE(EventuallyTrue([&] { return m_model.GetDeviceListSize() == static_cast<int>(keys) - 1; }));
        EXPECT_EQ(nullptr, m_model.GetDeviceBySlotID(slot1));
        EXPECT_EQ(stays, m_model.GetDeviceBySlotID(slot0)) << "the key that stayed keeps its record";
        EXPECT_EQ(nullptr, bySN(heldSN));
        // The record a window may still hold stays whole; its device is closed.
        EXPECT_EQ(heldSN, held->GetSN());
        EXPECT_EQ(0, held->GetDeviceHandle());
    }
    // Back in its reader: a new token ID and a new record.
    ASSERT_TRUE(EventuallyTrue([&] { return bySN(heldSN) != nullptr; }));
    EXPECT_NE(slot1, bySN(heldSN)->GetSlotID());
    EXPECT_TRUE(EventuallyTrue([&] { return m_model.GetDeviceListSize() == static_cast<int>(keys); }));
    const int newSlot = bySN(heldSN)->GetSlotID();
    EXPECT_TRUE(EventuallyTrue([&] { return inserted.contains(newSlot); }));
    EXPECT_FALSE(removed.contains(slot0)) << "the key that stayed never left";
    EXPECT_EQ(stays, m_model.GetDeviceBySlotID(slot0));
    EXPECT_EQ(staysHandle, stays->GetDeviceHandle()) << "and its device stays open";
}

// The token server is restarted after the keys were listed and before the
// event loop's first wait (which takes the list as it then stands): the
// model still ends up with the keys under the token IDs they have now.
TEST_F(CertdeskWorkerStack, TheKeyListFollowsATokenServerRestartBeforeTheFirstWait)
{
    WorkerThreads workers(&m_model);
    workers.StartOperations();
    const size_t keys = Env().stack->keyCount();
    ASSERT_TRUE(EventuallyTrue([&] { return m_model.GetDeviceListSize() == static_cast<int>(keys); }));
    const int oldSlot0 = static_cast<int>(Env().SlotID(0));
    const QString sn0 = m_model.GetDeviceBySlotID(oldSlot0)->GetSN();

    const pid_t before = PrivateTokenServer::ServingPid();
    ASSERT_GT(before, 0);
    ASSERT_EQ(0, kill(before, SIGKILL));
    // The test's own next call starts it again; it numbers the keys afresh.
    ASSERT_TRUE(EventuallyTrue([&] {
        const bool listed = Env().SlotID(0) != 0;
        const pid_t now = PrivateTokenServer::ServingPid();
        return listed && now > 0 && now != before;
    }));
    const int newSlot0 = static_cast<int>(Env().SlotID(0));
    ASSERT_NE(oldSlot0, newSlot0);

    workers.StartEvents();
    ASSERT_TRUE(EventuallyTrue([&] { return m_model.GetDeviceBySlotID(newSlot0) != nullptr; }));
    EXPECT_EQ(sn0, m_model.GetDeviceBySlotID(newSlot0)->GetSN());
    EXPECT_TRUE(EventuallyTrue([&] { return m_model.GetDeviceBySlotID(oldSlot0) == nullptr; }));
    EXPECT_TRUE(EventuallyTrue([&] { return m_model.GetDeviceListSize() == static_cast<int>(keys); }));
    EXPECT_NE(nullptr, workers.operations.PresentKey(KeyIdentity{newSlot0, sn0})) << "the key answers";
}

TEST_F(CertdeskWorkerStack, VerifyPinThroughThePromptService)
{
    m_worker.EnumAllDevices();
    const KeyIdentity key = KeyIdentity::Of(Record(0));
    ASSERT_TRUE(key.IsValid());

    Env().Script(std::string("pin ") + kUserPIN);
    Result r = Run([&] { m_worker.VerifyUserPin(key, QString()); });
    EXPECT_EQ(0, r.code);
    EXPECT_EQ("Verify UKey Password", r.title);
    EXPECT_EQ("Verify UKey Password Successed", r.message);

    // Cancelled: nothing to show.
    Env().Script("cancel");
    r = Run([&] { m_worker.VerifyUserPin(key, QString()); });
    EXPECT_EQ(1, r.code);
    EXPECT_EQ("", r.message);

    // A wrong PIN, the retry declined: one try fewer on the record.
    Env().Script("pin 000000; cancel");
    r = Run([&] { m_worker.VerifyUserPin(key, QString()); });
    EXPECT_NE(0, r.code);
    EXPECT_EQ("", r.message);
    EXPECT_EQ(static_cast<unsigned long>(kPinTries - 1), Record(0)->GetUserPINRetryLeft());

    // A slot ID without a key, or a key under the slot ID with another
    // serial number: refused as a key that left.
    for (const KeyIdentity& other : {KeyIdentity{key.slotID + 1000, key.serial}, KeyIdentity{key.slotID, "QV0"}}) {
        r = Run([&] { m_worker.VerifyUserPin(other, QString()); });
        EXPECT_EQ(0x32, r.code);
        EXPECT_EQ("Verify UKey Password Failed, The UKey Has Been Removed", r.message);
    }
}

TEST_F(CertdeskWorkerStack, ALockedUserPinIsReported)
{
    Env().ResetKey(0, kUserPIN, 1);
    m_worker.EnumAllDevices();
    const KeyIdentity key = KeyIdentity::Of(Record(0));
    ASSERT_TRUE(key.IsValid());
    Env().Script("pin 000000");
    Run([&] { m_worker.VerifyUserPin(key, QString()); });
    EXPECT_EQ(0u, Record(0)->GetUserPINRetryLeft());
    // Locked: refused at once, without a dialog.
    const Result r = Run([&] { m_worker.VerifyUserPin(key, QString()); });
    EXPECT_EQ(0xA4, r.code);
    EXPECT_EQ("Verify UKey Password Failed, UKey Password Is Locked", r.message);
}

TEST_F(CertdeskWorkerStack, ChangePinThenVerifyWithTheNewOne)
{
    m_worker.EnumAllDevices();
    const KeyIdentity key = KeyIdentity::Of(Record(0));
    ASSERT_TRUE(key.IsValid());
    Env().Script(std::string("pin ") + kUserPIN + " " + kNewPIN);
    Result r = Run([&] { m_worker.ChangeUserPin(key, QString(), QString()); });
    EXPECT_EQ(0, r.code);
    EXPECT_EQ("Change UKey Password Successed", r.message);
    EXPECT_FALSE(Record(0)->IsUserPINDefault());

    Env().Script(std::string("pin ") + kNewPIN);
    r = Run([&] { m_worker.VerifyUserPin(key, QString()); });
    EXPECT_EQ(0, r.code);
}

TEST_F(CertdeskWorkerStack, DefaultUserPinIsChangedOnce)
{
    const std::string defaultPin = Env().DefaultUserPIN();
    ASSERT_FALSE(defaultPin.empty());
    Env().ResetKey(0, "");
    m_worker.EnumAllDevices();
    const KeyIdentity key = KeyIdentity::Of(Record(0));
    EXPECT_TRUE(Record(0)->IsUserPINDefault());
    EXPECT_TRUE(m_worker.IsDefaultUserPIN(key));
    EXPECT_FALSE(m_worker.IsDefaultUserPIN(KeyIdentity{key.slotID + 1000, key.serial}));

    // Cancelled: no message.
    QSignalSpy shown(&m_worker, &DeviceManage::ShowMessageBox);
    Env().Script("cancel");
    m_worker.SetDefaultUserPIN(key);
    EXPECT_EQ(0, shown.count());
    EXPECT_TRUE(m_worker.IsDefaultUserPIN(key));

    // The default PIN again is asked for anew; a new one is set.
    Env().Script("pin - " + defaultPin + "; ok; pin - " + kNewPIN);
    m_worker.SetDefaultUserPIN(key);
    ASSERT_EQ(1, shown.count());
    EXPECT_EQ(1, shown.at(0).at(0).toInt());
    EXPECT_EQ("Set UKey Password", shown.at(0).at(1).toString());
    EXPECT_EQ("Set UKey Password Successed", shown.at(0).at(2).toString());
    EXPECT_FALSE(m_worker.IsDefaultUserPIN(key));
}

TEST_F(CertdeskWorkerStack, LabelIsWrittenAndJudgedByItsBytes)
{
    m_worker.EnumAllDevices();
    const KeyIdentity key = KeyIdentity::Of(Record(0));
    ASSERT_TRUE(key.IsValid());
    const QString label = QString::fromUtf8("网银盾 Key 1");  // 16 bytes of UTF-8
    Result r = Run([&] { EXPECT_EQ(0, m_worker.ChangeDeviceLabel(key, label)); });
    EXPECT_EQ("Change Device Label Successed", r.message);
    EXPECT_EQ(label, Record(0)->GetDeviceLabel());
    // Read back from the key.
    Record(0)->SetDeviceLabel(QString());
    m_worker.RefreshTokenInfo(key);
    EXPECT_EQ(label, Record(0)->GetDeviceLabel());

    // Eleven Chinese characters are 33 bytes: refused, the old label stays.
    r = Run([&] { EXPECT_EQ(7, m_worker.ChangeDeviceLabel(key, QString::fromUtf8("一二三四五六七八九十一"))); });
    EXPECT_EQ("Change Device Label Failed, Invalid Arguments", r.message);
    EXPECT_EQ(label, Record(0)->GetDeviceLabel());
}

TEST_F(CertdeskWorkerStack, InitialisationEmptiesTheCertificatesAndChecksRunOnTheKey)
{
    ASSERT_TRUE(Env().PutCertificate(0, "c", FILE_SIGN_CERT, FixtureDer("sm2_two_cn")));
    m_worker.EnumAllDevices();
    const KeyIdentity key = KeyIdentity::Of(Record(0));
    ASSERT_TRUE(key.IsValid());
    ASSERT_EQ(1, Record(0)->GetCertDataList().size());

    Result r = Run([&] { m_worker.DeleteNoCertContainer(key); });
    EXPECT_EQ("UKey Optimalize Finished", r.message);
    // A certificate without its key pair: nothing to test, which is said as
    // such rather than as an abnormal certificate.
    r = Run([&] { m_worker.CertDetect(key); });
    EXPECT_EQ("UKey Cert Detect", r.title);
    EXPECT_EQ(KCR_FILE_READ_FAILED, static_cast<unsigned>(r.code));
    EXPECT_EQ("No certificate on your UKey could be tested: none is stored with its key pair", r.message);

    Env().Script(std::string("pin - ") + kNewPIN);
    m_worker.ExternAuth(key);
    r = Run([&] { m_worker.FormatToken(key, QString()); });
    EXPECT_EQ(0, r.code) << std::hex << r.code;
    EXPECT_EQ("Format UKey Successed", r.message);
    EXPECT_TRUE(Record(0)->GetCertDataList().isEmpty());
    // The PIN the holder chose is no default PIN: nothing offers to set a
    // new one with the default PIN as the current one.
    EXPECT_FALSE(Record(0)->IsUserPINDefault());
    EXPECT_FALSE(m_worker.IsDefaultUserPIN(key));
    EXPECT_EQ("limit=6 tries=6 changed=1", Env().stack->control(0)->pinState("3F00/4D01", 2));
}

// On the default settings no key model lets its key confirm the test's
// hashes: a key pair stored with its certificate is not tested, and only
// that reason is given; a certificate without its pair gives the other.
TEST_F(CertdeskWorkerStack, ACertificateTestThatTestsNothingSaysWhy)
{
    ASSERT_TRUE(Env().PutKeyPair(0, "pair"));
    ASSERT_TRUE(Env().PutCertificate(0, "pair", FILE_SIGN_CERT, FixtureDer("sm2_two_cn")));
    ASSERT_TRUE(Env().PutCertificate(1, "alone", FILE_SIGN_CERT, FixtureDer("sm2_two_cn")));
    m_worker.EnumAllDevices();
    struct {
        size_t key;
        const char* message;
    } const cases[] = {
        {0, "No certificate on your UKey could be tested: this UKey cannot confirm the test signature"},
        {1, "No certificate on your UKey could be tested: none is stored with its key pair"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.key);
        const KeyIdentity key = KeyIdentity::Of(Record(c.key));
        ASSERT_TRUE(key.IsValid());
        const Result r = Run([&] { m_worker.CertDetect(key); });
        EXPECT_EQ(KCR_FILE_READ_FAILED, static_cast<unsigned>(r.code));
        EXPECT_EQ(c.message, r.message);
    }
}

// The key's line drops at the certificate test's first command, as when it
// is pulled during the test: said as a key that left, as every operation
// says it, not as a refusal of the key.
TEST_F(CertdeskWorkerStack, AKeyPulledDuringTheCertificateTestIsSaidToHaveLeft)
{
    m_worker.EnumAllDevices();
    const KeyIdentity key = KeyIdentity::Of(Record(0));
    ASSERT_TRUE(key.IsValid());
    auto ctl = Env().stack->control(0);
    // The commands of the presence check that comes first still run.
    ctl->clearApduLog();
    ASSERT_NE(nullptr, m_worker.PresentKey(key));
    ctl->request("fault drop after " + std::to_string(ctl->apduLog().size()));
    const Result r = Run([&] { m_worker.CertDetect(key); });
    ctl->clearFaults();
    // The dropped line took the key out of its reader for a moment: the
    // next test (with a token server of its own) starts once it is back.
    EXPECT_TRUE(Env().WithOpenKey(0, [](long) {})) << "key 0 did not come back";
    EXPECT_EQ(0x32, r.code) << std::hex << r.code;
    EXPECT_EQ("UKey Cert Detect Failed, The UKey Has Been Removed", r.message);
}

// The application's flag, the PIN cache allowed or not, on a key as the
// stack makes it (with the host's flag file) and on one without the file:
// there neither the read nor the write passes for a success.
TEST_F(CertdeskWorkerStack, ThePinCacheFlagIsReadAndWrittenOrTheFailureSaid)
{
    m_worker.EnumAllDevices();
    const KeyIdentity key = KeyIdentity::Of(Record(0));
    ASSERT_TRUE(key.IsValid());
    bool cached = true;
    EXPECT_EQ(0u, m_worker.IsPINCached(key, &cached));
    EXPECT_FALSE(cached) << "a new application's flags are 0";
    for (const bool value : {true, false}) {
        EXPECT_EQ(0u, m_worker.SetPINCached(key, value));
        EXPECT_EQ(0u, m_worker.IsPINCached(key, &cached));
        EXPECT_EQ(value, cached);
    }

    Env().stack->control(0)->remove("3F00/4D01/000B");
    cached = true;
    EXPECT_NE(0u, m_worker.IsPINCached(key, &cached));
    EXPECT_FALSE(cached);
    EXPECT_NE(0u, m_worker.SetPINCached(key, true));
    EXPECT_EQ(0x32u, m_worker.SetPINCached(KeyIdentity{key.slotID, "QV0"}, true));
}

// A request for a key that was pulled, before the worker has heard of it
// (its record still listed): refused as a key that left; the other key
// (which may meanwhile sit where it was listed) is not touched.
TEST_F(CertdeskWorkerStack, ARequestForAKeyThatLeftTouchesNoOtherKey)
{
    ASSERT_TRUE(Env().PutCertificate(1, "kept", FILE_SIGN_CERT, FixtureDer("sm2_two_cn")));
    m_worker.EnumAllDevices();
    const KeyIdentity gone = KeyIdentity::Of(Record(0));
    ASSERT_TRUE(gone.IsValid());
    auto other = Env().stack->control(1);
    const auto labelBefore = other->readEf("3F00/0002");
    const auto indexBefore = other->readEf("3F00/4D01/0006");
    const std::string pinBefore = other->pinState("3F00/4D01", 2);
    {
        PulledKey pulled(0);
        Result r = Run([&] { m_worker.FormatToken(gone, QString()); });
        EXPECT_EQ(0x32, r.code);
        EXPECT_EQ("Format UKey Failed, The UKey Has Been Removed", r.message);
        r = Run([&] { m_worker.ChangeDeviceLabel(gone, "elsewhere"); });
        EXPECT_EQ(0x32, r.code);
        EXPECT_EQ("Change Device Label Failed, The UKey Has Been Removed", r.message);
    }
    EXPECT_EQ(labelBefore, other->readEf("3F00/0002"));
    EXPECT_EQ(indexBefore, other->readEf("3F00/4D01/0006"));
    EXPECT_EQ(pinBefore, other->pinState("3F00/4D01", 2));
}

}  // namespace
