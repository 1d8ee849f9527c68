// PinStackTest.cpp - the PIN functions of the token manager against pcscd,
// the virtual key, a token server of this process and the scripted prompt
// service: PINs given by the caller, from the PIN cache and from dialogs,
// wrong PINs down to locked, change, unblock, the set dialog of a default
// PIN, the prompt sequences, one handle used by two threads, and no PIN in
// any log.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/param_build.h>
#include <openssl/rsa.h>
#include <string.h>
#include <sys/stat.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <algorithm>
#include <chrono>
#include <thread>
#include <vector>

#include "KeyCoreTestStack.h"
#include "ProtectedPIN.h"
#include "RunLogs.h"
#include "StackSupport.h"
#include "aux_api.h"
#include "core/KeyCoreGlobals.h"
#include "keycore_api.h"
#include "keymodel_interface.h"
#include "qx_app_files.h"
#include "registry/PluginRegistry.h"
#include "scripted_prompt_service.h"
#include "slot_info.h"
#include "vkey/testing/stack_env.h"

namespace {

constexpr const char kSOPIN[] = "12345678";
constexpr const char kWrongPIN[] = "111111";
constexpr const char kNewPIN[] = "135790";
constexpr const char kOtherPIN[] = "246810";
constexpr unsigned long kTries = 6;

// Request codes of the prompt protocol.
enum : uint32_t { kBegin = 1, kEnd = 2, kShow = 3, kGetPIN = 4, kRetry = 5, kFinish = 6 };

using keycore_test::LowerHex;

// Once per test program: the stack, a token server of our own, the scripted
// prompt service and the token manager bound from the build's libraries.
struct PinStack : keycore_test::KeyCoreTestStack {
    PinStack()
        : KeyCoreTestStack(std::string(QX_BINARY_DIR) + "/keycore/tests/pin/QuillVela-pin-test.ini",
                           "[PIN]\nMinLength=6\nMaxLength=8\nCacheMode=1\n[Device]\nServerDataCache=0\n")
    {
        if (!started()) return;
        // The logs may hold earlier runs (the daily log is machine-wide):
        // only what this run adds is scanned for PINs.
        logs = RunLogs(stack->dir());
        userPIN = keycore_test::DefaultUserPIN();
        ready = baseReady() && keycore::Bound().ui && !userPIN.empty();
    }
    std::string userPIN;
    RunLogs logs;
    bool ready = false;
};

PinStack& Env()
{
    static PinStack env;
    return env;
}

class PinStackTest : public ::testing::Test {
protected:
    // The stack key the test works on, and the model it is switched to for
    // the test (empty: as started); the key's own model comes back after it.
    virtual int KeyIndex() const { return 0; }
    virtual std::string Model() const { return ""; }

    void SetUp() override
    {
        if (!Env().ready) QX_STACK_MISSING("no test stack");
        m_key = KeyIndex();
        if (m_key < 0) QX_STACK_MISSING("no key of this model on the stack");
        m_userPIN = Env().userPIN;
        m_ctl = Env().stack->control(static_cast<size_t>(m_key));
        keycore_test::ResetKey(*m_ctl, Model(), "4D01 - " + std::string(kSOPIN) + " " + std::to_string(kTries));
        ASSERT_EQ(0u, NDEstablishContext(&m_context));
        m_token = Env().TokenOf(m_context, static_cast<size_t>(m_key));
        ASSERT_NE(0u, m_token);
        ASSERT_EQ(0u, NDOpen(m_context, m_token, &m_dev));
        // The application is the current directory, as after its external authentication.
        ASSERT_EQ(0x9000u, keycore_test::SelectDF(m_dev, QX_DEFAULT_APP_FID));
        NDSetPINCache(m_dev, nullptr);
        m_ctl->clearApduLog();
        m_promptBase = Env().prompt.Requests().size();
        m_errorBase = Env().prompt.Errors().size();
    }
    void TearDown() override
    {
        if (m_dev) NDClose(m_dev);
        if (m_context) NDReleaseContext(m_context);
        if (m_ctl && !Model().empty()) m_ctl->setModel(Env().stack->key(static_cast<size_t>(m_key)).model);
        if (Env().ready) {
            auto errors = Env().prompt.Errors();
            for (size_t i = m_errorBase; i < errors.size(); ++i) ADD_FAILURE() << "prompt service: " << errors[i];
            EXPECT_EQ(0u, Env().prompt.StepsLeft()) << "script steps not used";
        }
    }

    struct Outcome {
        unsigned long result;
        unsigned long remain;
    };
    Outcome Verify(RoleofUser role, const std::string& pin, short useCache = 0)
    {
        Outcome o{0, 0xEEEE};
        std::vector<unsigned char> bytes(pin.begin(), pin.end());
        o.result = QXVerifyPIN(m_dev, role, bytes.empty() ? nullptr : bytes.data(), bytes.size(), &o.remain, useCache);
        return o;
    }
    Outcome Change(const std::string& oldPIN, const std::string& newPIN)
    {
        Outcome o{0, 0xEEEE};
        std::vector<unsigned char> a(oldPIN.begin(), oldPIN.end()), b(newPIN.begin(), newPIN.end());
        o.result = QXChangePIN(m_dev, ROLE_USER, a.empty() ? nullptr : a.data(), a.size(),
                               b.empty() ? nullptr : b.data(), b.size(), &o.remain);
        return o;
    }
    void Script(const std::string& steps)
    {
        std::string error;
        ASSERT_TRUE(Env().prompt.AddScript(steps, &error)) << error;
    }
    // Prompt requests since the test began, as codes.
    std::vector<uint32_t> Requests() const { return Env().RequestCodes(m_promptBase); }
    // The 32-bit value a request of that code carried (first such request), signed.
    int64_t RequestValue(uint32_t code) const
    {
        uint32_t value = 0;
        return Env().FirstRequestValue(code, m_promptBase, &value) ? static_cast<int32_t>(value) : -999;
    }
    // The key's record of a PIN object ("limit=6 tries=6 changed=0").
    std::string PinRecord(int role)
    {
        std::string value;
        m_ctl->request("pin 3F00/4D01 " + std::to_string(role), &value);
        return value;
    }
    // File 1 holding a user PIN, as versions of the software that kept the
    // current PIN there left it (length at byte 33, characters from 34).
    void PutPinIntoFile1(const std::string& pin)
    {
        unsigned char select[7] = {0x00, 0xA4, 0x00, 0x00, 0x02, 0x00, 0x01};
        std::vector<unsigned char> update = {0x00, 0xD6, 0x00, 33, static_cast<unsigned char>(1 + pin.size()),
                                             static_cast<unsigned char>(pin.size())};
        update.insert(update.end(), pin.begin(), pin.end());
        unsigned char resp[KEYCORE_MAX_RESPONSE_DATA];
        unsigned long len = 0;
        ASSERT_EQ(0x9000u, NDTransmit(m_dev, select, sizeof select, resp, &len));
        ASSERT_EQ(0x9000u, NDTransmit(m_dev, update.data(), update.size(), resp, &len));
    }
    std::vector<unsigned char> File1() { return m_ctl->readEf("3F00/4D01/0001"); }
    size_t CommandsSent(unsigned char cla, unsigned char ins)
    {
        size_t n = 0;
        for (const auto& a : m_ctl->apduLog())
            if (a.command.size() > 1 && a.command[0] == cla && a.command[1] == ins) ++n;
        return n;
    }
    size_t VerifyCommandsSent()
    {
        size_t n = 0;
        for (const auto& a : m_ctl->apduLog())
            if (a.command.size() > 3 && a.command[1] == 0x20 && a.command[2] == 0x01) ++n;
        return n;
    }

    int m_key = 0;
    std::unique_ptr<vkey::ControlClient> m_ctl;
    std::string m_userPIN;
    long m_context = 0;
    long m_dev = 0;
    unsigned long m_token = 0;
    size_t m_promptBase = 0;
    size_t m_errorBase = 0;
};

TEST_F(PinStackTest, PinGivenByTheCaller)
{
    struct Step {
        const char* name;
        std::string pin;
        unsigned long result, remain;
    } const steps[] = {
        {"right PIN: the retry limit", m_userPIN, 0, kTries},
        {"wrong PIN: tries left", kWrongPIN, 0xA0, kTries - 1},
        {"wrong again", kWrongPIN, 0xA0, kTries - 2},
        {"right PIN resets the count", m_userPIN, 0, kTries},
    };
    for (const Step& s : steps) {
        Outcome o = Verify(ROLE_USER, s.pin);
        EXPECT_EQ(s.result, o.result) << s.name;
        EXPECT_EQ(s.remain, o.remain) << s.name;
    }
    EXPECT_EQ("limit=6 tries=6 changed=0", PinRecord(2));
    EXPECT_TRUE(Requests().empty()) << "no dialog for a PIN given by the caller";
    unsigned long tries = 0;
    EXPECT_EQ(0u, QXGetPINRemainTimes(m_dev, ROLE_USER, &tries));
    EXPECT_EQ(kTries, tries);
    short changed = 7;
    EXPECT_EQ(0u, QXIsDefaultPINChanged(m_dev, ROLE_USER, &changed));
    EXPECT_EQ(0, changed);

    // Application flag 2 (file 11, byte 2) says whether the key allows the PIN cache.
    // The application's flags file, as its creation leaves it: all flags 0.
    EXPECT_EQ(0, QXIsEnablePinCache(m_dev)) << "flag 0";
    unsigned char select[7] = {0x00, 0xA4, 0x00, 0x00, 0x02, 0x00, 0x0B};
    unsigned char update[6] = {0x00, 0xD6, 0x00, 0x02, 0x01, 0x01};
    unsigned char resp[KEYCORE_MAX_RESPONSE_DATA];
    unsigned long len = 0;
    ASSERT_EQ(0x9000u, NDTransmit(m_dev, select, sizeof select, resp, &len));
    ASSERT_EQ(0x9000u, NDTransmit(m_dev, update, sizeof update, resp, &len));
    EXPECT_EQ(1, QXIsEnablePinCache(m_dev)) << "flag 1";
    // A handle that is refused allows nothing: its error code is no "yes".
    EXPECT_EQ(0, QXIsEnablePinCache(0));
    EXPECT_EQ(0, QXIsEnablePinCache(-1));
    EXPECT_EQ(0, QXIsEnablePinCache(m_dev + 4096)) << "not a live handle";
}

TEST_F(PinStackTest, WrongPinCountsDownToLockedAndUnblockRestoresIt)
{
    for (unsigned long left = kTries - 1; left >= 1; --left) {
        Outcome o = Verify(ROLE_USER, kWrongPIN);
        ASSERT_EQ(0xA0u, o.result) << left;
        ASSERT_EQ(left, o.remain);
    }
    Outcome last = Verify(ROLE_USER, kWrongPIN);
    EXPECT_EQ(0xA4u, last.result) << "the last try locks";
    EXPECT_EQ(0u, last.remain);
    const size_t sent = VerifyCommandsSent();
    Outcome locked = Verify(ROLE_USER, m_userPIN);
    EXPECT_EQ(0xA4u, locked.result);
    EXPECT_EQ(0u, locked.remain);
    EXPECT_EQ(sent, VerifyCommandsSent()) << "a locked PIN is not sent to the key";
    unsigned long tries = 9;
    EXPECT_EQ(0u, QXGetPINRemainTimes(m_dev, ROLE_USER, &tries));
    EXPECT_EQ(0u, tries);

    // A wrong administrator PIN counts down the administrator's tries.
    std::vector<unsigned char> wrongSO(kWrongPIN, kWrongPIN + 6), so(kSOPIN, kSOPIN + 8);
    unsigned long remain = 0;
    EXPECT_EQ(0xA0u, QXUnlockUserPIN(m_dev, wrongSO.data(), wrongSO.size(), nullptr, 0, &remain));
    EXPECT_EQ(kTries - 1, remain);
    // Without a new PIN, and nothing cached, the user PIN becomes the
    // settings' default.
    EXPECT_EQ(0u, QXUnlockUserPIN(m_dev, so.data(), so.size(), nullptr, 0, &remain));
    Outcome o = Verify(ROLE_USER, m_userPIN);
    EXPECT_EQ(0u, o.result);
    EXPECT_EQ(kTries, o.remain);
}

TEST_F(PinStackTest, UnblockWithANewPinKeepsItOutOfFile1)
{
    for (unsigned long i = 0; i < kTries; ++i) Verify(ROLE_USER, kWrongPIN);
    const std::vector<unsigned char> file1 = File1();
    std::vector<unsigned char> so(kSOPIN, kSOPIN + 8), fresh(kNewPIN, kNewPIN + 6), tooShort(kNewPIN, kNewPIN + 4);
    unsigned long remain = 0;
    EXPECT_EQ(0x7u, QXUnlockUserPIN(m_dev, so.data(), so.size(), tooShort.data(), tooShort.size(), &remain))
        << "a new PIN shorter than the configured minimum is refused before anything is sent";
    EXPECT_EQ(0u, QXUnlockUserPIN(m_dev, so.data(), so.size(), fresh.data(), fresh.size(), &remain));
    EXPECT_EQ(0u, Verify(ROLE_USER, kNewPIN).result);
    EXPECT_EQ(file1, File1()) << "file 1, which anyone may read, is not written";
}

// A PIN command given no PIN takes it from the cache, the dialog or, for a
// factory-new application, the settings; never from file 1, which anyone
// may read (earlier software kept the current PIN there).
TEST_F(PinStackTest, NoPinCommandTakesItsPinFromFile1)
{
    ASSERT_EQ(0u, Change(m_userPIN, kNewPIN).result);
    PutPinIntoFile1(kNewPIN);
    const std::vector<unsigned char> file1 = File1();

    // Nothing cached: the person gives the current PIN in the verification dialog.
    NDSetPINCache(m_dev, nullptr);
    Script("pin " + std::string(kNewPIN));
    EXPECT_EQ(0u, Change("", kOtherPIN).result);
    EXPECT_EQ((std::vector<uint32_t>{kBegin, kShow, kGetPIN, kFinish, kEnd}), Requests());
    EXPECT_EQ(0, RequestValue(kShow));

    // Cached: no one is asked.
    m_promptBase = Env().prompt.Requests().size();
    EXPECT_EQ(0u, Change("", kNewPIN).result);
    EXPECT_TRUE(Requests().empty());

    // Neither cached nor a dialog: there is nothing to change with.
    NDSetPINCache(m_dev, nullptr);
    EXPECT_EQ(0u, QXVerifyPINSetMode(m_dev, 0));
    m_ctl->clearApduLog();
    EXPECT_EQ(KCR_SW_SECURITY_STATUS, Change("", kOtherPIN).result);
    EXPECT_EQ(0u, CommandsSent(0x84, 0x24)) << "no change command";
    EXPECT_EQ("limit=6 tries=6 changed=1", PinRecord(2));

    // An unblock without a new PIN sets the settings' default, not file 1's PIN.
    std::vector<unsigned char> so(kSOPIN, kSOPIN + 8);
    unsigned long remain = 0;
    EXPECT_EQ(0u, QXUnlockUserPIN(m_dev, so.data(), so.size(), nullptr, 0, &remain));
    EXPECT_EQ(0u, Verify(ROLE_USER, m_userPIN).result);
    EXPECT_EQ(file1, File1()) << "no PIN command wrote file 1";
}

// A user PIN still at its initial value that is not the factory default
// (set by the administrator): known from the cache, the set dialog asks for
// the new PIN only; otherwise the default is tried once at most, and then
// the person gives the current PIN.
TEST_F(PinStackTest, AnInitialPinSetByTheAdministrator)
{
    std::vector<unsigned char> so(kSOPIN, kSOPIN + 8), fresh(kNewPIN, kNewPIN + 6);
    unsigned long remain = 0;
    ASSERT_EQ(0u, QXUnlockUserPIN(m_dev, so.data(), so.size(), fresh.data(), fresh.size(), &remain));
    ASSERT_EQ("limit=6 tries=6 changed=0", PinRecord(2));
    Script("pin - " + std::string(kOtherPIN));
    EXPECT_EQ(0u, Change("", "").result) << "the unblock cached the PIN it set";
    EXPECT_EQ(5, RequestValue(kShow));

    ASSERT_EQ(0u, QXUnlockUserPIN(m_dev, so.data(), so.size(), fresh.data(), fresh.size(), &remain));
    NDSetPINCache(m_dev, nullptr);
    m_promptBase = Env().prompt.Requests().size();
    Script("pin - " + std::string(kOtherPIN));
    Outcome guessed = Change("", "");
    EXPECT_EQ(0xA0u, guessed.result) << "the factory default is not this PIN";
    EXPECT_EQ(kTries - 1, guessed.remain);
    EXPECT_EQ((std::vector<uint32_t>{kBegin, kShow, kGetPIN, kFinish, kEnd}), Requests()) << "not offered again";
    EXPECT_EQ(1, RequestValue(kFinish));

    m_promptBase = Env().prompt.Requests().size();
    Script("pin " + std::string(kNewPIN) + " " + kOtherPIN);
    EXPECT_EQ(0u, Change("", "").result);
    EXPECT_EQ(2, RequestValue(kShow)) << "the change dialog: the current PIN from the person";
    EXPECT_EQ(0u, Verify(ROLE_USER, kOtherPIN).result);
}

TEST_F(PinStackTest, PinFromTheCache)
{
    ASSERT_EQ(0u, Verify(ROLE_USER, m_userPIN).result) << "a verified user PIN goes into the cache";
    Outcome cached = Verify(ROLE_USER, "", 1);
    EXPECT_EQ(0u, cached.result);
    EXPECT_EQ(kTries, cached.remain);
    EXPECT_TRUE(Requests().empty()) << "the cached PIN needs no dialog";

    // A wrong PIN in the cache: the wrong-PIN answer, the entry removed, no dialog.
    std::vector<unsigned char> wrong(kWrongPIN, kWrongPIN + 6);
    CProtectedPIN wrongPIN(wrong.data(), wrong.size());
    ASSERT_EQ(0u, NDSetPINCache(m_dev, &wrongPIN));
    Outcome refused = Verify(ROLE_USER, "", 1);
    EXPECT_EQ(0xA0u, refused.result);
    EXPECT_EQ(kTries - 1, refused.remain);
    CProtectedPIN left;
    EXPECT_EQ(KCR_SW_FILE_NOT_FOUND, NDGetPINCache(m_dev, &left));
    EXPECT_TRUE(Requests().empty());

    // No-dialog mode: nothing cached and no PIN given is 0x6982, without a session.
    EXPECT_EQ(0u, QXVerifyPINSetMode(m_dev, 0));
    EXPECT_EQ(KCR_SW_SECURITY_STATUS, Verify(ROLE_USER, "", 1).result);
    EXPECT_TRUE(Requests().empty());
}

TEST_F(PinStackTest, PinFromTheVerificationDialog)
{
    struct Case {
        const char* name;
        RoleofUser role;
        short useCache;
        std::string script;
        unsigned long result;
        std::vector<uint32_t> requests;
        int64_t dialogType;
    } const cases[] = {
        {"wrong, retry, right", ROLE_USER, 0, "pin " + std::string(kWrongPIN) + "; ok; pin " + m_userPIN, 0,
         {kBegin, kShow, kGetPIN, kRetry, kGetPIN, kFinish, kEnd}, 0},
        {"cancelled", ROLE_USER, 0, "cancel", 1, {kBegin, kShow, kGetPIN, kEnd}, 0},
        {"wrong, retry declined", ROLE_USER, 0, "pin " + std::string(kWrongPIN) + "; cancel", KCR_PROMPT_FAILED,
         {kBegin, kShow, kGetPIN, kRetry, kEnd}, 0},
        {"administrator: never from the cache", ROLE_ADMIN, 1, "pin " + std::string(kSOPIN), 0,
         {kBegin, kShow, kGetPIN, kFinish, kEnd}, 1},
    };
    for (const Case& c : cases) {
        m_promptBase = Env().prompt.Requests().size();
        Script(c.script);
        Outcome o = Verify(c.role, "", c.useCache);
        EXPECT_EQ(c.result, o.result) << c.name;
        EXPECT_EQ(c.requests, Requests()) << c.name;
        EXPECT_EQ(c.dialogType, RequestValue(kShow)) << c.name;
        Verify(ROLE_USER, m_userPIN);  // back to all tries
    }
    // The retry message carries the tries left.
    m_promptBase = Env().prompt.Requests().size();
    Script("pin " + std::string(kWrongPIN) + "; ok; pin " + m_userPIN);
    ASSERT_EQ(0u, Verify(ROLE_USER, "", 0).result);
    EXPECT_EQ(static_cast<int64_t>(kTries - 1), RequestValue(kRetry));
    EXPECT_EQ(0, RequestValue(kFinish));
    // What the dialog verified is cached.
    m_promptBase = Env().prompt.Requests().size();
    EXPECT_EQ(0u, Verify(ROLE_USER, "", 1).result);
    EXPECT_TRUE(Requests().empty());
}

TEST_F(PinStackTest, DefaultPinIsSetThroughTheDialogThenChanged)
{
    // Still the default: the change dialog asks for the new PIN only (set);
    // the current PIN is the settings' default of a factory-new application.
    Script("pin - " + std::string(kNewPIN));
    Outcome set = Change("", "");
    EXPECT_EQ(0u, set.result);
    EXPECT_EQ((std::vector<uint32_t>{kBegin, kShow, kGetPIN, kFinish, kEnd}), Requests());
    EXPECT_EQ(5, RequestValue(kShow));
    EXPECT_EQ("limit=6 tries=6 changed=1", PinRecord(2));
    EXPECT_EQ(0u, Verify(ROLE_USER, kNewPIN).result);
    short changed = 0;
    EXPECT_EQ(0u, QXIsDefaultPINChanged(m_dev, ROLE_USER, &changed));
    EXPECT_EQ(1, changed);

    // Now a change: the key refuses the default PIN as the new one (retry -1).
    m_promptBase = Env().prompt.Requests().size();
    Script("pin " + std::string(kNewPIN) + " " + m_userPIN + "; ok; pin " + kNewPIN + " " + kOtherPIN);
    EXPECT_EQ(0u, Change("", "").result);
    EXPECT_EQ((std::vector<uint32_t>{kBegin, kShow, kGetPIN, kRetry, kGetPIN, kFinish, kEnd}), Requests());
    EXPECT_EQ(2, RequestValue(kShow));
    EXPECT_EQ(-1, RequestValue(kRetry));

    // Both PINs given.
    struct Step {
        const char* name;
        std::string oldPIN, newPIN;
        unsigned long result, remain;
    } const steps[] = {
        {"wrong old PIN", kWrongPIN, kNewPIN, 0xA0, kTries - 1},
        {"new PIN too short: nothing sent, the retry limit", kOtherPIN, "1234", 0x7, kTries},
        {"default PIN refused", kOtherPIN, m_userPIN, KCR_DEFAULT_PIN_REFUSED, 0},
        {"changed: the tries read before the change", kOtherPIN, kNewPIN, 0, kTries - 1},
    };
    for (const Step& s : steps) {
        Outcome o = Change(s.oldPIN, s.newPIN);
        EXPECT_EQ(s.result, o.result) << s.name;
        if (s.remain) {
            EXPECT_EQ(s.remain, o.remain) << s.name;
        }
    }
    EXPECT_EQ(0u, Verify(ROLE_USER, kNewPIN, 0).result);
}

TEST_F(PinStackTest, TwoThreadsOnOneHandleKeepChallengeAndAnswerTogether)
{
    auto worker = [&](int* failures) {
        for (int i = 0; i < 15; ++i)
            if (Verify(ROLE_USER, m_userPIN).result != 0) ++*failures;
    };
    int failA = 0, failB = 0;
    std::thread a(worker, &failA), b(worker, &failB);
    a.join();
    b.join();
    EXPECT_EQ(0, failA + failB);
    EXPECT_EQ("limit=6 tries=6 changed=0", PinRecord(2));
}

TEST_F(PinStackTest, MisbehavingKeyAnswersGiveErrors)
{
    struct Case {
        const char* name;
        std::string fault;  // vkey fault request
        unsigned long result;
    } const cases[] = {
        {"status record of one byte", "fault answer 669000 ins 20", 0x30},
        {"status record without status word", "fault answer 66 ins 20", 0x30},
        {"challenge of the wrong length", "fault answer 00112233445566779000 ins 84", 0x6},
        // No PIN record in the key's current directory is no locked PIN.
        {"status unreadable: no PIN state", "fault sw 6A88 ins 20", KCR_SW(0x6A88)},
        {"status of a locked PIN", "fault sw 6983 ins 20", 0xA4},
    };
    for (const Case& c : cases) {
        m_ctl->clearFaults();
        m_ctl->request(c.fault);
        unsigned char status[2] = {};
        unsigned long r = 0;
        if (std::string(c.name).find("status record") == 0)
            r = QXSCardGetPINStatus(m_dev, ROLE_USER, status);
        else
            r = Verify(ROLE_USER, m_userPIN).result;
        EXPECT_EQ(c.result, r) << c.name;
    }
    m_ctl->clearFaults();
    EXPECT_EQ(0u, Verify(ROLE_USER, m_userPIN).result) << "the key works again";
}

TEST_F(PinStackTest, ClearingAnApplicationsPinState)
{
    QXClearPINCache(m_dev, 0);
    EXPECT_TRUE(m_ctl->apduLog().empty()) << "application 0: nothing sent";
    QXClearPINCache(m_dev, QX_DEFAULT_APP_FID);
    auto log = m_ctl->apduLog();
    ASSERT_EQ(1u, log.size());
    EXPECT_EQ((std::vector<unsigned char>{0x00, 0x2B, 0x00, 0x00, 0x02, 0x4D, 0x01}), log[0].command);
    QXClearPINCache(0, QX_DEFAULT_APP_FID);  // a null handle does nothing
    EXPECT_EQ(1u, m_ctl->apduLog().size());
}

// An RSA public key from its modulus and exponent (big-endian bytes).
struct RsaPublicKey {
    EVP_PKEY* key = nullptr;
    RsaPublicKey(const unsigned char* modulus, size_t modLen, const unsigned char* exponent, size_t expLen)
    {
        BIGNUM* n = BN_bin2bn(modulus, static_cast<int>(modLen), nullptr);
        BIGNUM* e = BN_bin2bn(exponent, static_cast<int>(expLen), nullptr);
        OSSL_PARAM_BLD* bld = OSSL_PARAM_BLD_new();
        OSSL_PARAM_BLD_push_BN(bld, OSSL_PKEY_PARAM_RSA_N, n);
        OSSL_PARAM_BLD_push_BN(bld, OSSL_PKEY_PARAM_RSA_E, e);
        OSSL_PARAM* params = OSSL_PARAM_BLD_to_param(bld);
        EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_from_name(nullptr, "RSA", nullptr);
        if (ctx && EVP_PKEY_fromdata_init(ctx) == 1) EVP_PKEY_fromdata(ctx, &key, EVP_PKEY_PUBLIC_KEY, params);
        EVP_PKEY_CTX_free(ctx);
        OSSL_PARAM_free(params);
        OSSL_PARAM_BLD_free(bld);
        BN_free(n);
        BN_free(e);
    }
    ~RsaPublicKey() { EVP_PKEY_free(key); }
    // The public operation without padding (what a signature block decodes to).
    std::vector<unsigned char> Raw(const unsigned char* in, size_t len) const
    {
        std::vector<unsigned char> out(len);
        size_t outLen = out.size();
        EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new(key, nullptr);
        bool ok = ctx && EVP_PKEY_verify_recover_init(ctx) == 1 &&
                  EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_NO_PADDING) == 1 &&
                  EVP_PKEY_verify_recover(ctx, out.data(), &outLen, in, len) == 1;
        EVP_PKEY_CTX_free(ctx);
        out.resize(ok ? outLen : 0);
        return out;
    }
    // PKCS#1 v1.5 encryption.
    std::vector<unsigned char> Encrypt(const unsigned char* in, size_t len) const
    {
        std::vector<unsigned char> out(512);
        size_t outLen = out.size();
        EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new(key, nullptr);
        bool ok = ctx && EVP_PKEY_encrypt_init(ctx) == 1 && EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_PKCS1_PADDING) == 1 &&
                  EVP_PKEY_encrypt(ctx, out.data(), &outLen, in, len) == 1;
        EVP_PKEY_CTX_free(ctx);
        out.resize(ok ? outLen : 0);
        return out;
    }
};

// The plug-in's key operations on the virtual key, checked with OpenSSL.

TEST_F(PinStackTest, KeyGenerationSigningAndDecryptionOnTheKey)
{
    ASSERT_EQ(0u, Verify(ROLE_USER, m_userPIN).result);
    const ExternDevRefFunction* row = SlotFromHandle(m_dev)->pDevRef;
    auto generateRSA = DevSlot<KM_DEV___SCardGenerateRSAKey>(row);
    auto generateSM2 = DevSlot<KM_DEV___SCardGenerateSM2Key>(row);
    auto sign = DevSlot<KM_DEV___SCardRSASign>(row);
    auto decrypt = DevSlot<KM_DEV___SCardRSADec>(row);
    ASSERT_TRUE(generateRSA && generateSM2 && sign && decrypt);

    // RSA-1024 exchange pair in 0x13/0x14: the public key file comes back.
    unsigned char pub[263] = {};
    unsigned long pubLen = 0;
    ASSERT_EQ(0x9000u, generateRSA(m_dev, 0x13, QXA_ASYM_RSA1024, 1, pub, &pubLen, 0));
    ASSERT_EQ(135u, pubLen);
    ASSERT_EQ(0xEE, pub[0]);
    ASSERT_EQ(0x65, pub[130]);
    RsaPublicKey rsa(pub + 2, 128, pub + 132, 3);
    ASSERT_NE(nullptr, rsa.key);

    // Signing a PKCS#1 type-1 block: the public operation gives it back.
    unsigned char block[128];
    memset(block, 0xFF, sizeof block);
    block[0] = 0x00, block[1] = 0x01, block[96] = 0x00;
    for (int i = 97; i < 128; ++i) block[i] = static_cast<unsigned char>(i);
    unsigned char sig[256] = {};
    unsigned long sigLen = 0;
    ASSERT_EQ(0x9000u, sign(m_dev, 0x13, QXA_ASYM_RSA1024, block, sizeof block, sig, &sigLen));
    ASSERT_EQ(128u, sigLen);
    EXPECT_EQ(std::vector<unsigned char>(block, block + sizeof block), rsa.Raw(sig, 128));

    // Decryption of an OpenSSL PKCS#1 v1.5 ciphertext: the padding is removed.
    const unsigned char secret[24] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23, 24};
    std::vector<unsigned char> cipher = rsa.Encrypt(secret, sizeof secret);
    ASSERT_EQ(128u, cipher.size());
    unsigned char plain[256] = {};
    unsigned long plainLen = sizeof plain;  // room in, length out
    ASSERT_EQ(0x9000u, decrypt(m_dev, 0x13, QXA_ASYM_RSA1024, cipher.data(), cipher.size(), plain, &plainLen));
    ASSERT_EQ(sizeof secret, plainLen);
    EXPECT_EQ(0, memcmp(secret, plain, sizeof secret));

    // SM2 pair in 0x15/0x16: the public key in its key-file form.
    unsigned char sm2[68] = {};
    unsigned long sm2Len = 0;
    ASSERT_EQ(0x9000u, generateSM2(m_dev, 0x15, QXA_ASYM_SM2, 2, sm2, &sm2Len, 0));
    EXPECT_EQ(68u, sm2Len);
    EXPECT_EQ(0x58, sm2[0]);
    EXPECT_EQ(0x59, sm2[34]);
    // Another algorithm sends nothing.
    m_ctl->clearApduLog();
    EXPECT_EQ(0x5u, generateRSA(m_dev, 0x17, QXA_ASYM_RSA4096, 1, pub, &pubLen, 0));
    EXPECT_TRUE(m_ctl->apduLog().empty());
}

// The protected line of a "line" model key (device information "H57").
class LineStackTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!Env().ready) QX_STACK_MISSING("no test stack");
        m_key = static_cast<int>(Env().stack->keyCount()) - 1;
        m_ctl = Env().stack->control(static_cast<size_t>(m_key));
        m_ctl->clearFaults();
        m_ctl->setModel("line");
        m_ctl->clearApduLog();
        ASSERT_EQ(0u, NDEstablishContext(&m_context));
        m_token = Env().TokenOf(m_context, static_cast<size_t>(m_key));
        ASSERT_NE(0u, m_token);
    }
    void TearDown() override
    {
        if (m_context) NDReleaseContext(m_context);
        if (m_ctl) m_ctl->setModel(Env().stack->key(static_cast<size_t>(m_key)).model);
    }
    // True once the key has received the line's close command (80 EF 03 00), encrypted.
    bool CloseCommandArrived()
    {
        for (const auto& a : m_ctl->apduLog())
            if (a.innerCommand.size() >= 4 && a.innerCommand[1] == 0xEF && a.innerCommand[2] == 0x03 &&
                a.command.size() >= 4 && !std::equal(a.command.begin() + 1, a.command.begin() + 4, a.innerCommand.begin() + 1))
                return true;
        return false;
    }

    int m_key = -1;
    std::unique_ptr<vkey::ControlClient> m_ctl;
    long m_context = 0;
    unsigned long m_token = 0;
};

TEST_F(LineStackTest, CommandsTravelEncryptedAndTheLineClosesAfterTheLastHandle)
{
    long dev = 0;
    ASSERT_EQ(0u, NDOpen(m_context, m_token, &dev));
    EXPECT_EQ(1u, SlotFromHandle(dev)->dwLineProtect);
    m_ctl->clearApduLog();

    unsigned char challenge[5] = {0x00, 0x84, 0x00, 0x00, 0x10};
    unsigned char resp[KEYCORE_MAX_RESPONSE_DATA];
    unsigned long len = 0;
    ASSERT_EQ(0x9000u, NDTransmit(dev, challenge, sizeof challenge, resp, &len));
    EXPECT_EQ(16u, len);
    auto log = m_ctl->apduLog();
    ASSERT_EQ(1u, log.size());
    const auto& sent = log[0];
    ASSERT_EQ(5u, sent.innerCommand.size()) << "the key decrypted what it received";
    EXPECT_EQ(std::vector<unsigned char>(challenge + 1, challenge + 5),
              std::vector<unsigned char>(sent.innerCommand.begin() + 1, sent.innerCommand.end()));
    EXPECT_NE(std::vector<unsigned char>(challenge + 1, challenge + 4),
              std::vector<unsigned char>(sent.command.begin() + 1, sent.command.begin() + 4))
        << "INS P1 P2 travelled encrypted";
    EXPECT_EQ(0x10, sent.command[4]) << "P3 stays in clear";
    EXPECT_NE(sent.innerResponse, sent.response) << "the answer came back encrypted";

    // A second handle of this process shares the line; the key hears the close
    // command only after the last one is closed.
    long second = 0;
    ASSERT_EQ(0u, NDOpen(m_context, m_token, &second));
    EXPECT_EQ(SlotFromHandle(dev)->bLineID, SlotFromHandle(second)->bLineID);
    NDClose(dev);
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    EXPECT_FALSE(CloseCommandArrived()) << "the line stays while a handle uses it";
    NDClose(second);
    EXPECT_TRUE(WaitFor([&] { return CloseCommandArrived(); }, 8000)) << "the token server closes the line";
}

TEST_F(LineStackTest, TheTokenServerClosesTheLineAfterTheProcessEnded)
{
    // The helper opens the key, lets it go and ends at once: the close
    // command reaches the key from the token server afterwards.
    Helper helper([key = m_key] {
        long context = 0, dev = 0;
        unsigned long r = NDEstablishContext(&context);
        if (r == 0) r = NDOpen(context, Env().TokenOf(context, static_cast<size_t>(key)), &dev);
        const unsigned long line = dev ? static_cast<unsigned long>(SlotFromHandle(dev)->dwLineProtect) : 0;
        if (dev) NDClose(dev);
        return std::vector<unsigned long>{r, line};
    });
    const std::vector<unsigned long> results = helper.Results();
    ASSERT_EQ(2u, results.size());
    EXPECT_EQ(0u, results[0]);
    EXPECT_EQ(1u, results[1]) << "the helper had the line";
    EXPECT_TRUE(WaitFor([&] { return CloseCommandArrived(); }, 8000)) << "the line is closed on the key";
}

// A key with a display ("R83T83"): wait dialogs while the key works on a
// PIN when few tries are left, and around every change and unblock.
// (The test configuration keeps no device text in the token server's data
// cache, so the model switched at run time is what the token manager reads.)
class DisplayStackTest : public PinStackTest {
protected:
    std::string Model() const override { return "display"; }
    void SetUp() override
    {
        PinStackTest::SetUp();
        // The key waits for its buttons (up to this long) on PIN commands;
        // 30 s is also the key's own default.
        if (m_ctl) m_ctl->request("confirm 30000");
    }
};

TEST_F(DisplayStackTest, WaitDialogsAroundThePinCommands)
{
    EXPECT_EQ(1, SlotFromHandle(m_dev)->bDisplayKey);
    EXPECT_EQ(0u, Verify(ROLE_USER, m_userPIN).result);
    EXPECT_TRUE(Requests().empty()) << "many tries left: no wait dialog";
    for (int i = 0; i < 4; ++i) Verify(ROLE_USER, kWrongPIN);  // two tries left

    // The person at the key confirms (or cancels) while the wait dialog shows.
    struct Case {
        const char* name;
        bool confirm;
        std::function<unsigned long()> call;
        unsigned long result;
        int64_t waitType;
    };
    const uint32_t kWaitShow = 7, kWaitFinish = 9;
    std::vector<unsigned char> so(kSOPIN, kSOPIN + 8);
    const Case cases[] = {
        {"given PIN, two tries left", true, [&] { return Verify(ROLE_USER, m_userPIN).result; }, 0, 2},
        {"change cancelled on the key", false, [&] { return Change(m_userPIN, kNewPIN).result; }, 1, 3},
        {"change", true, [&] { return Change(m_userPIN, kNewPIN).result; }, 0, 3},
        {"unblock", true, [&] {
             unsigned long remain = 0;
             return QXUnlockUserPIN(m_dev, so.data(), so.size(), nullptr, 0, &remain);
         }, 0, 4},
    };
    for (const Case& c : cases) {
        m_promptBase = Env().prompt.Requests().size();
        if (c.confirm)
            m_ctl->pressConfirm();
        else
            m_ctl->pressCancel();
        EXPECT_EQ(c.result, c.call()) << c.name;
        EXPECT_EQ((std::vector<uint32_t>{kBegin, kWaitShow, kWaitFinish, kEnd}), Requests()) << c.name;
        EXPECT_EQ(c.waitType, RequestValue(kWaitShow)) << c.name;
    }
}

// Registered last, so it runs after the others and sees all their logs.
class PinLogScan : public PinStackTest {};

TEST_F(PinLogScan, NoLogHoldsAPin)
{
    std::vector<std::string> secrets;
    for (const std::string& pin : {m_userPIN, std::string(kSOPIN), std::string(kNewPIN), std::string(kOtherPIN),
                                   std::string(kWrongPIN)}) {
        secrets.push_back(pin);
        secrets.push_back(LowerHex(pin));
    }
    const size_t scanned = Env().logs.ForEachNewLine([&](const std::string& path, const std::string& message) {
        std::string lower = message;
        for (char& c : lower) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
        // The PIN as text stands on its own wherever a program would write
        // it; inside a longer run of digits it is another test's data (an IV
        // of 11 bytes, say). In hexadecimal it is looked for anywhere, since
        // an APDU's dump would hold it in a longer run.
        for (size_t i = 0; i < secrets.size(); ++i) {
            const bool text = i % 2 == 0;
            const bool found = text ? !RunLogs::StandingAlone(lower, secrets[i]).empty()
                                    : lower.find(secrets[i]) != std::string::npos;
            EXPECT_FALSE(found) << path << " holds test PIN #" << i / 2;
        }
    });
    EXPECT_GT(scanned, 0u);
}

}  // namespace
