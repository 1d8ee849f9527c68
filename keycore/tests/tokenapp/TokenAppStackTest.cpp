// TokenAppStackTest.cpp - the token and application functions of the token
// manager against pcscd, the virtual key, a token server of this process and
// the scripted prompt service: serial number, ATR, labels, random bytes,
// token information, life cycle, flags, and the application's creation,
// initialisation (warning, reset and wait dialogs, refusals before the new
// PIN) and file deletion.
#include <gtest/gtest.h>
#include <string.h>

#include <memory>
#include <string>
#include <vector>

#include "KeyCoreTestStack.h"
#include "ProtectedPIN.h"
#include "core/KeyCoreGlobals.h"
#include "functions/containers/ContainerFunctions.h"
#include "functions/token/TokenInfoImage.h"
#include "keycore_api.h"
#include "qx_app_files.h"
#include "slot_info.h"
#include "vkey/testing/stack_env.h"

namespace {

// Also the SO PIN in the layout text SetUp hands to ResetKey, so the reset key and the application
// created by hand in CreateApplicationAndEraseAFile agree on it.
constexpr const char kSOPIN[] = "12345678";
// Six digits, exactly the MinLength=6 of the test configuration, so initialisation accepts it as
// it stands.
constexpr const char kNewPIN[] = "135790";

// Request codes of the prompt protocol.
enum : uint32_t { kBegin = 1, kEnd = 2, kShow = 3, kGetPIN = 4, kFinish = 6, kWaitShow = 7, kWaitFinish = 9,
                  kMessageBox = 14 };

// The stack all tests here share, with its own configuration file. The argument tests depend on
// MinLength=6 and MaxLength=8 in that text: their four-digit and nine-digit PINs are refused
// because of these limits.
struct TokenAppStack : keycore_test::KeyCoreTestStack {
    TokenAppStack()
        : KeyCoreTestStack(std::string(QX_BINARY_DIR) + "/keycore/tests/tokenapp/QuillVela-tokenapp-test.ini",
                           "[PIN]\nMinLength=6\nMaxLength=8\nCacheMode=1\n[Device]\nServerDataCache=0\n")
    {
        // Must be set before the next line, which counts the stack as ready only when there is a
        // default user PIN.
        userPIN = keycore_test::DefaultUserPIN();
        ready = baseReady() && keycore::Bound().ui && !userPIN.empty();
    }
    std::string userPIN;
    bool ready = false;
};

TokenAppStack& Env()
{
    // Built on the first call, not at program start, and kept for the whole run. The prompt
    // service's lists therefore go on growing from test to test, which is why the fixture
    // remembers positions in them.
    static TokenAppStack env;
    return env;
}

// The terminating zero is not copied, so size() is the PIN length the token functions expect.
std::vector<unsigned char> Bytes(const std::string& s) { return std::vector<unsigned char>(s.begin(), s.end()); }

// Each test starts with a reset key 0, an open context and the application current. The tests call
// the token functions through m_dev and look at the same key from the other side through m_ctl:
// its command log, its files and its injected faults.
class TokenAppStackTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // TearDown still runs after a SetUp that ends here, with m_ctl null, so it checks the same
        // flag before using m_ctl.
        if (!Env().ready) QX_STACK_MISSING("no test stack");
        m_ctl = Env().stack->control(0);
        // The layout text becomes "4D01 - 12345678 6"; 4D01 is also the application directory in
        // the file paths the tests read back.
        keycore_test::ResetKey(*m_ctl, "", "4D01 - " + std::string(kSOPIN) + " 6");
        ASSERT_EQ(0u, NDEstablishContext(&m_context));
        Open(true);
        // The prompt service outlives the test. These two positions mark where this test's
        // requests and errors begin, so earlier tests' entries are not counted again.
        m_promptBase = Env().prompt.Requests().size();
        m_errorBase = Env().prompt.Errors().size();
    }
    void TearDown() override
    {
        // The device is closed before the context it was opened in is released. Either may still
        // be 0 when SetUp stopped early, and both are checked for that.
        Close();
        if (m_context) NDReleaseContext(m_context);
        if (!Env().ready) return;
        auto errors = Env().prompt.Errors();
        for (size_t i = m_errorBase; i < errors.size(); ++i) ADD_FAILURE() << "prompt service: " << errors[i];
        // A step left over means that a dialog the test had scripted never asked for its answer.
        EXPECT_EQ(0u, Env().prompt.StepsLeft()) << "script steps not used";
        m_ctl->factoryReset();
    }

    // Opens the stack's key 0, with the application current when asked.
    void Open(bool application)
    {
        const unsigned long token = Env().TokenOf(m_context, 0);
        ASSERT_NE(0u, token);
        ASSERT_EQ(0u, NDOpen(m_context, token, &m_dev));
        // Passed as false only after a factory reset, when there is no application yet to make
        // current.
        if (application) {
            ASSERT_EQ(0u, QXExternAuth(m_dev, QX_DEFAULT_APP_FID));
        }
        NDSetPINCache(m_dev, nullptr);
        // Last on purpose: the commands of opening and selecting must not appear in the counts,
        // and several tests expect an empty log right after Open.
        m_ctl->clearApduLog();
    }
    void Close()
    {
        if (m_dev) NDClose(m_dev);
        // Lets a test close the key itself and TearDown call Close again without closing the
        // handle twice.
        m_dev = 0;
    }
    // Looked up from the current handle at every call, so a test that closes and reopens the key
    // sees the new handle's record.
    _SlotInfo* Slot() const { return SlotFromHandle(m_dev); }

    // Commands the key received since the log was cleared.
    std::vector<std::vector<unsigned char>> Commands()
    {
        std::vector<std::vector<unsigned char>> commands;
        for (const auto& a : m_ctl->apduLog()) commands.emplace_back(a.command.begin(), a.command.end());
        return commands;
    }
    size_t CountCommands(unsigned char cla, unsigned char ins)
    {
        // Class and instruction must both match: the same instruction sent with another class byte
        // is not counted.
        size_t n = 0;
        for (const auto& c : Commands())
            if (c.size() >= 2 && c[0] == cla && c[1] == ins) ++n;
        return n;
    }
    // Anything that writes: UPDATE BINARY, MF update, set PIN, create, erase, delete, set SN.
    size_t Writes()
    {
        size_t n = 0;
        // The class byte is ignored, so an instruction counts under any class. 7C counts only with
        // first parameter 01, because reading the serial number uses 7C too. Commands are counted
        // as sent, including those the key refused.
        for (const auto& c : Commands())
            if (c.size() >= 2 && (c[1] == 0xD6 || c[1] == 0x26 || c[1] == 0xE5 || c[1] == 0xE0 || c[1] == 0x7A ||
                                  c[1] == 0xE4 || (c[1] == 0x7C && c[2] == 0x01)))
                ++n;
        return n;
    }
    // Steps have to be queued before the call under test, because that call runs its dialogs to
    // the end before it returns.
    void Script(const std::string& steps)
    {
        std::string error;
        ASSERT_TRUE(Env().prompt.AddScript(steps, &error)) << error;
    }
    std::vector<uint32_t> Requests() const { return Env().RequestCodes(m_promptBase); }
    // The first 32-bit value a request of that code carried.
    int64_t RequestValue(uint32_t code) const
    {
        uint32_t value = 0;
        // The result is wider than the 32-bit value, so -999 can't be mistaken for anything a
        // request carried; it means that no such request came.
        return Env().FirstRequestValue(code, m_promptBase, &value) ? static_cast<int64_t>(value) : -999;
    }
    // Starts a new round inside one test: Requests and RequestValue then see only what the next
    // call asks for. Queued script steps are not touched.
    void NextPromptRound() { m_promptBase = Env().prompt.Requests().size(); }
    unsigned long Verify(const std::string& pin)
    {
        std::vector<unsigned char> bytes = Bytes(pin);
        unsigned long remain = 0;
        return QXVerifyPIN(m_dev, ROLE_USER, bytes.data(), bytes.size(), &remain, 0);
    }
    unsigned long InitADF(const char* label, const std::string& pin)
    {
        // An empty PIN goes out as a null pointer with length 0, which makes QXInitADF ask for the
        // PIN in the reset dialog. The null is explicit because data() of an empty vector need not
        // be null.
        std::vector<unsigned char> bytes = Bytes(pin);
        return QXInitADF(m_dev, label, 0, bytes.empty() ? nullptr : bytes.data(), bytes.size(), 6, nullptr, 0, 6);
    }

    // Controls key 0, the same key that Open opens. Null until SetUp finds the stack ready.
    std::unique_ptr<vkey::ControlClient> m_ctl;
    long m_context = 0;
    // 0 while no key is open; Close relies on this.
    long m_dev = 0;
    size_t m_promptBase = 0;
    size_t m_errorBase = 0;
};

// Shows where the values come from: the slot record while it is fresh, the key itself once the
// serial number has been written.
TEST_F(TokenAppStackTest, AtrAndSerialNumber)
{
    unsigned char atr[KEYCORE_ATR_BUFFER] = {};
    unsigned long atrLen = 0;
    ASSERT_EQ(0u, QXGetATR(m_dev, atr, &atrLen));
    ASSERT_NE(0u, atrLen);
    EXPECT_EQ(Slot()->dwATRLen, atrLen);
    EXPECT_EQ(0, memcmp(atr, Slot()->bATR, atrLen));
    // 7 is the result these tests expect for a bad argument: here a zero handle, then a null
    // buffer.
    EXPECT_EQ(7u, QXGetATR(0, atr, &atrLen));
    EXPECT_EQ(7u, QXGetATR(m_dev, nullptr, &atrLen));

    char sn[KEYCORE_SN_BUFFER] = {};
    ASSERT_EQ(0u, QXReadSN(m_dev, sn));
    EXPECT_STREQ(Slot()->szSN, sn);
    // Has to be checked before the write below, which does send commands.
    EXPECT_TRUE(Commands().empty()) << "ATR and serial number of a freshly opened key come from its record";

    char written[] = "QV0011223344556A";
    ASSERT_EQ(0u, QXWriteSN(m_dev, written));
    // Drops the write's own commands, so that the single 80 7C counted below is the read's.
    m_ctl->clearApduLog();
    memset(sn, 0, sizeof sn);
    ASSERT_EQ(0u, QXReadSN(m_dev, sn));
    EXPECT_STREQ(written, sn);
    EXPECT_EQ(1u, CountCommands(0x80, 0x7C)) << "a read right after a write asks the key";
    EXPECT_EQ(7u, QXWriteSN(m_dev, nullptr));
    EXPECT_EQ(7u, QXReadSN(m_dev, nullptr));
}

// Runs the same three labels against both label files: mf 0 writes the application's 0002 and mf 1
// the master file's.
TEST_F(TokenAppStackTest, LabelsAreCheckedPaddedAndReadAsText)
{
    const std::string full(32, 'F');
    struct Case {
        const char* name;
        std::string label;
        unsigned long result;
        std::string stored;  // the file's 32 bytes after the call
        std::string read;    // QXReadLabel's text
    } const cases[] = {
        {"33 characters are refused", std::string(33, 'X'), 7, "BASE" + std::string(28, '\0'), "BASE"},
        {"8 characters are zero-padded", "ABCDEFGH", 0, "ABCDEFGH" + std::string(24, '\0'), "ABCDEFGH"},
        {"32 characters fill the field", full, 0, full, full},
    };
    for (short mf : {short(0), short(1)}) {
        const std::string path = mf ? "3F00/0002" : "3F00/4D01/0002";
        for (const Case& c : cases) {
            // Puts known content in the file before every case, so a refused label can be shown to
            // have left it alone.
            char base[] = "BASE";
            ASSERT_EQ(0u, QXWriteLabel(m_dev, base, mf));
            m_ctl->clearApduLog();
            std::vector<char> label(c.label.begin(), c.label.end());
            label.push_back('\0');
            EXPECT_EQ(c.result, QXWriteLabel(m_dev, label.data(), mf)) << c.name << " mf=" << mf;
            if (c.result != 0) {
                EXPECT_EQ(0u, Writes()) << c.name << ": nothing written";
            }
            auto stored = m_ctl->readEf(path);
            ASSERT_GE(stored.size(), 32u);
            EXPECT_EQ(c.stored, std::string(stored.begin(), stored.begin() + 32)) << c.name << " mf=" << mf;
            // Eight bytes longer than a full label and filled with 0x55, so a missing terminator
            // after 32 characters would show as extra 'U's in the text instead of passing by luck.
            char read[KEYCORE_LABEL_LEN + 8];
            memset(read, 0x55, sizeof read);
            ASSERT_EQ(0u, QXReadLabel(m_dev, read, mf)) << c.name;
            EXPECT_EQ(c.read, std::string(read)) << c.name << " mf=" << mf;
        }
    }
    EXPECT_EQ(7u, QXReadLabel(m_dev, nullptr, 0));
}

// 20 bytes need 8 + 8 + 4: three challenges, each asking for a full 8 bytes, with the last four
// bytes of the third thrown away.
TEST_F(TokenAppStackTest, RandomBytesComeInChallengesOfEight)
{
    unsigned char random[24];
    // The buffer is four bytes longer than the request; bytes 20 to 23 must still hold this
    // pattern afterwards.
    memset(random, 0xEE, sizeof random);
    ASSERT_EQ(0u, QXGetRandom(m_dev, 20, random));
    size_t challenges = 0;
    for (const auto& c : Commands())
        if (c.size() == 5 && c[0] == 0x00 && c[1] == 0x84 && c[4] == 8) ++challenges;
    EXPECT_EQ(3u, challenges) << "two whole challenges and 4 bytes of a third";
    // Before them only the application made current again.
    const auto commands = Commands();
    // One SELECT of 4D01 and the three challenges, nothing else.
    ASSERT_EQ(4u, commands.size());
    EXPECT_EQ((std::vector<unsigned char>{0x00, 0xA4, 0x00, 0x00, 0x02, 0x4D, 0x01}), commands[0]);
    for (size_t i = 20; i < sizeof random; ++i) EXPECT_EQ(0xEE, random[i]) << "nothing past the 20 bytes";
    EXPECT_EQ(7u, QXGetRandom(m_dev, 0, random));
    EXPECT_EQ(7u, QXGetRandom(m_dev, 8, nullptr));
}

TEST_F(TokenAppStackTest, TokenInfoRoundTrip)
{
    // The caller's PKCS#11 record (its layout is checked against the
    // standard header in keycore_tokenapp_unit_test).
    keycore::TokenInfoRecord info;
    // The records are compared with memcmp further down, so unused text bytes must have a known
    // value.
    memset(&info, 0, sizeof info);
    memcpy(info.label, "Round trip label", 16);
    memcpy(info.manufacturerID, "Quillonix System Co.,Ltd", 24);
    memcpy(info.model, "model", 5);
    // Deliberately wrong: the record read back must carry the key's own serial number, not the
    // caller's.
    memcpy(info.serialNumber, "not the serial", 14);
    info.flags = 0x0088060D;
    info.ulMaxSessionCount = 0x100000005UL;  // does not fit 32 bits
    info.ulMaxPinLen = 8;
    info.ulMinPinLen = 6;
    info.ulTotalPublicMemory = 65536;
    info.hardwareVersion[0] = 1;
    info.firmwareVersion[0] = 2;
    info.firmwareVersion[1] = 3;
    memcpy(info.utcTime, "2026121708000000", 16);
    ASSERT_EQ(0u, QXWriteTokenInfo(m_dev, reinterpret_cast<unsigned char*>(&info)));

    keycore::TokenInfoRecord back;
    // A non-zero pattern, so any byte the read leaves unset makes the comparison fail.
    memset(&back, 0xA5, sizeof back);
    ASSERT_EQ(0u, QXReadTokenInfo(m_dev, reinterpret_cast<unsigned char*>(&back)));
    // Differs from what was written in two fields: the serial number comes from the slot record,
    // zero-filled to 16 bytes, and the session count keeps only its low 32 bits, 0x100000005
    // becoming 5.
    keycore::TokenInfoRecord expected = info;
    memset(expected.serialNumber, 0, sizeof expected.serialNumber);
    memcpy(expected.serialNumber, Slot()->szSN, strnlen(Slot()->szSN, 16));
    expected.ulMaxSessionCount = 5;
    EXPECT_EQ(0, memcmp(&expected, &back, keycore::kTokenInfoRecordBytes));
    auto mfLabel = m_ctl->readEf("3F00/0002");
    ASSERT_GE(mfLabel.size(), 32u);
    EXPECT_EQ(0, memcmp(mfLabel.data(), info.label, 32)) << "the label goes to the master file too";

    // A serial number that does not fit the record's 16 bytes.
    char longSerial[] = "QV00112233445566778899";
    // The 22 characters are accepted as a serial number; it is the later read of the token
    // information that fails, with result 2.
    ASSERT_EQ(0u, QXWriteSN(m_dev, longSerial));
    EXPECT_EQ(2u, QXReadTokenInfo(m_dev, reinterpret_cast<unsigned char*>(&back)));
    EXPECT_EQ(7u, QXWriteTokenInfo(m_dev, nullptr));
}

// Checks the small state functions by setting a value and reading it back. States 1 and 2 occur
// here, and 3 is refused as a bad argument.
TEST_F(TokenAppStackTest, LifeCycleFreeSpaceProviderAndFlags)
{
    unsigned char state = 0;
    ASSERT_EQ(0u, QXGetLifeCycle(m_dev, &state));
    EXPECT_EQ(1, state);
    EXPECT_EQ(0u, QXSetLifeCycle(m_dev, 2));
    ASSERT_EQ(0u, QXGetLifeCycle(m_dev, &state));
    EXPECT_EQ(2, state);
    EXPECT_EQ(7u, QXSetLifeCycle(m_dev, 3));

    unsigned long space = 0;
    ASSERT_EQ(0u, QXGetFreeSpace(m_dev, 0, &space));
    EXPECT_GT(space, 0u);

    char provider[KEYCORE_PROVIDER_BUFFER];
    // The pattern makes a missing terminator visible when the name is compared as text.
    memset(provider, 0x55, sizeof provider);
    ASSERT_EQ(0u, QXGetProviderName(m_dev, provider));
    EXPECT_EQ(std::string(Slot()->szProviderName, strnlen(Slot()->szProviderName, SLOTINFO_NAME_SIZE)),
              std::string(provider));
    EXPECT_EQ(7u, QXGetProviderName(m_dev, nullptr));
    EXPECT_EQ(7u, QXGetProviderName(0, provider));

    // Neither 0 nor 1, so a call that succeeds without storing the flag is noticed.
    unsigned char flag = 9;
    ASSERT_EQ(0u, QXGetAppFlags(m_dev, APPFLG_PIN_CACHE, &flag)) << "the flags file of the application's creation";
    EXPECT_EQ(0, flag);
    EXPECT_EQ(0u, QXSetAppFlags(m_dev, APPFLG_PIN_CACHE, 1));
    ASSERT_EQ(0u, QXGetAppFlags(m_dev, APPFLG_PIN_CACHE, &flag));
    EXPECT_EQ(1, flag);
    EXPECT_EQ(1, QXIsEnablePinCache(m_dev));
    EXPECT_EQ(7u, QXGetAppFlags(m_dev, APPFLG_LANGUAGE, nullptr));
}

TEST_F(TokenAppStackTest, CreateApplicationAndEraseAFile)
{
    // SetUp left a key with an application on it. The handle is closed before the reset, and the
    // reopening selects nothing because the application is created only below.
    Close();
    m_ctl->factoryReset();
    Open(false);
    std::vector<unsigned char> user = Bytes(Env().userPIN), so = Bytes(kSOPIN);
    char tooShort[] = "Q", name[] = "QuillVELA", label[] = "Created label";
    EXPECT_EQ(KCR_CREATE_APP_FAILED, QXCreateADF(m_dev, tooShort, user.data(), user.size(), 6, so.data(), so.size(), 6,
                                                 label, nullptr, QX_DEFAULT_APP_FID, 0xF0));
    EXPECT_EQ(0u, Writes()) << "a name of one character is refused before any command";
    ASSERT_EQ(0u, QXCreateADF(m_dev, name, user.data(), user.size(), 6, so.data(), so.size(), 6, label, nullptr,
                              QX_DEFAULT_APP_FID, 0xF0));
    EXPECT_EQ(0u, Verify(Env().userPIN));
    const std::vector<unsigned char> file1 = m_ctl->readEf("3F00/4D01/0001");
    ASSERT_EQ(132u, file1.size());
    EXPECT_EQ(std::vector<unsigned char>(66, 0), std::vector<unsigned char>(file1.begin(), file1.begin() + 66))
        << "no PIN in file 1, which anyone may read";
    char read[KEYCORE_LABEL_LEN + 1] = {};
    ASSERT_EQ(0u, QXReadLabel(m_dev, read, 0));
    EXPECT_STREQ(label, read);
    // The limit of 6 passed for the user PIN arrives on the key with all its tries left, even
    // after the successful check above.
    EXPECT_EQ("limit=6 tries=6 changed=0", m_ctl->pinState("3F00/4D01", 2));

    EXPECT_EQ(0u, QXSCardEraseEF(m_dev, 8));
    // The plug-in's KCR_ERASE_FAILED comes back cut to 16 bits and translated as a status word.
    EXPECT_EQ(KCR_SW(KCR_ERASE_FAILED & 0xFFFF), QXSCardEraseEF(m_dev, 8)) << "a file that is gone";
    EXPECT_EQ(7u, QXSCardEraseEF(0, 8));
    EXPECT_EQ(7u, QXCreateADF(0, name, user.data(), user.size(), 6, so.data(), so.size(), 6, label, nullptr, QX_DEFAULT_APP_FID,
                              0xF0));
}

// Every case must fail before a dialog opens or a command is sent. The second one matters most:
// with no PIN given a dialog would normally follow, so the label has to be checked ahead of it.
TEST_F(TokenAppStackTest, InitialisationChecksItsArgumentsFirst)
{
    const std::string label33(33, 'L');
    struct Case {
        const char* name;
        const char* label;
        std::string pin;
    } const cases[] = {
        {"label of 33 characters", label33.c_str(), kNewPIN},
        {"label of 33 characters, PIN from the dialog", label33.c_str(), ""},
        {"PIN below the minimum", "ok", "1357"},
        {"PIN above the maximum", "ok", "135791357"},
    };
    for (const Case& c : cases) {
        NextPromptRound();
        m_ctl->clearApduLog();
        EXPECT_EQ(7u, InitADF(c.label, c.pin)) << c.name;
        EXPECT_TRUE(Requests().empty()) << c.name << ": no dialog";
        EXPECT_TRUE(Commands().empty()) << c.name << ": nothing sent";
    }
    EXPECT_EQ(0u, Verify(Env().userPIN)) << "the user PIN is unchanged";
}

TEST_F(TokenAppStackTest, EnterpriseKeyWarnsBeforeInitialisation)
{
    // An enterprise serial number: 16 characters, '8' as the seventh.
    char serial[] = "QVABCD8123456789";
    ASSERT_EQ(0u, QXWriteSN(m_dev, serial));
    // Reopening brings the new serial number into the slot record, which is asserted next, and
    // clears the log that the cancelled run must leave empty.
    Close();
    Open(true);
    ASSERT_STREQ(serial, Slot()->szSN);

    Script("cancel");
    EXPECT_EQ(1u, InitADF("cancelled", kNewPIN));
    EXPECT_EQ((std::vector<uint32_t>{kBegin, kMessageBox, kEnd}), Requests());
    EXPECT_EQ(49, RequestValue(kMessageBox));
    EXPECT_TRUE(Commands().empty()) << "a declined warning sends nothing to the key";

    // Without this the first run's requests would still be in the list and the exact comparison
    // below would fail.
    NextPromptRound();
    Script("ok");
    EXPECT_EQ(0u, InitADF("confirmed", kNewPIN));
    EXPECT_EQ((std::vector<uint32_t>{kBegin, kMessageBox, kEnd}), Requests());
    EXPECT_EQ(0u, Verify(kNewPIN));
}

// Everything the key may refuse comes before the new user PIN is set: a
// refused erase or change-flag write leaves the PIN and the previous
// holder's keys as they were, and once the PIN is set nothing fails.
TEST_F(TokenAppStackTest, RefusalDuringInitialisationStopsBeforeThePinChanges)
{
    // Gives the key a previous holder: a container with a bound SM2 signature key, which the
    // failed attempts must preserve and the final one must remove.
    ASSERT_EQ(0u, Verify(Env().userPIN));
    unsigned long index = 99;
    ASSERT_EQ(0u, QXNewContainer(m_dev, "previous holder", 1, &index));
    unsigned char pub[128];
    unsigned long pubLen = sizeof pub;
    ASSERT_EQ(0u, QXAsymGenerateKeyPair(m_dev, QXA_ASYM_SM2, KEY_USAGE_SIGNATURE, 0x11, pub, &pubLen, 0));
    ASSERT_EQ(0u, QXBindPriKeyToContainer(m_dev, index, 0x11, KEY_USAGE_SIGNATURE, QXA_ASYM_SM2));
    struct Case {
        const char* what;
        uint16_t sw;
        uint8_t ins;
    } const cases[] = {
        {"the key refuses to erase a key file", 0x6985, 0x7A},
        {"the key refuses the change flag", 0x6581, 0xD6},
    };
    for (const Case& c : cases) {
        m_ctl->clearApduLog();
        // Makes the key answer the instruction with this status: 7A is the erase, D6 is UPDATE
        // BINARY. The same status must come back from QXInitADF, wrapped by KCR_SW.
        m_ctl->failNext(c.sw, c.ins);
        EXPECT_EQ(KCR_SW(c.sw), InitADF("next holder", kNewPIN)) << c.what;
        // 84 E5 is the command that sets the new PIN. Its absence is checked separately from the
        // old PIN still working, so a PIN sent but refused would be noticed too.
        EXPECT_EQ(0u, CountCommands(0x84, 0xE5)) << c.what << ": the new PIN was not sent";
        EXPECT_EQ(0u, Verify(Env().userPIN)) << c.what << ": the PIN is unchanged";
        _QXContainerInfo info = {};
        ASSERT_EQ(0u, QXGetContainerInfo(m_dev, index, &info)) << c.what;
        EXPECT_EQ(1, info.bValid_SignPriKey) << c.what << ": the container is still there";
    }
    // Ensures that no injected fault is left for the run that has to succeed.
    m_ctl->clearFaults();
    ASSERT_EQ(0u, InitADF("next holder", kNewPIN));
    EXPECT_EQ(0u, Verify(kNewPIN));
    _QXContainerInfo info = {};
    ASSERT_EQ(0u, QXGetContainerInfo(m_dev, index, &info));
    EXPECT_EQ(0u, info.ContainerStatus) << "the previous holder's container is gone";
}

// First cancels the reset dialog, then completes it, and checks that everything of the previous
// holder is reset: cached PIN, application flags, label and user PIN.
TEST_F(TokenAppStackTest, InitialisationWithoutPinUsesTheResetDialog)
{
    // The application holds its flags file as the host's creation leaves it.
    ASSERT_EQ(0u, QXSetAppFlags(m_dev, APPFLG_PIN_CACHE, 1));
    ASSERT_EQ(0u, QXSetAppFlags(m_dev, APPFLG_LANGUAGE, 5));
    ASSERT_EQ(0u, Verify(Env().userPIN)) << "the previous holder's PIN is cached";
    CProtectedPIN cached;
    // Proves that a PIN really is cached, so the not-found result after initialisation means it
    // was removed.
    ASSERT_EQ(0u, NDGetPINCache(m_dev, &cached));
    const std::vector<unsigned char> file1 = m_ctl->readEf("3F00/4D01/0001");

    // Cancelled: nothing changes on the key.
    m_ctl->clearApduLog();
    Script("cancel");
    EXPECT_EQ(1u, InitADF(nullptr, ""));
    EXPECT_EQ((std::vector<uint32_t>{kBegin, kShow, kGetPIN, kEnd}), Requests());
    EXPECT_EQ(0u, Writes());

    // With the wait dialog of a key that asks for it.
    NextPromptRound();
    // Set directly in the open handle's slot record; it adds the wait dialog's show and finish
    // requests between the PIN and the closing of the reset dialog.
    Slot()->wWaitOnInitADF = 1;
    Script("pin - " + std::string(kNewPIN));
    ASSERT_EQ(0u, InitADF("New holder", ""));
    EXPECT_EQ((std::vector<uint32_t>{kBegin, kShow, kGetPIN, kWaitShow, kWaitFinish, kFinish, kEnd}), Requests());
    EXPECT_EQ(6, RequestValue(kShow)) << "the reset dialog";
    EXPECT_EQ(6, RequestValue(kWaitShow)) << "the restore wait dialog";
    EXPECT_EQ(6, RequestValue(kFinish)) << "closed without a message";

    CProtectedPIN after;
    EXPECT_EQ(KCR_SW_FILE_NOT_FOUND, NDGetPINCache(m_dev, &after)) << "the cached PIN is removed";
    for (unsigned type = 0; type < KEYCORE_APPFLAGS_COUNT; ++type) {
        // Neither 0 nor a value set above, so a flag that was not stored can't pass as cleared.
        unsigned char value = 0xEE;
        ASSERT_EQ(0u, QXGetAppFlags(m_dev, static_cast<AppFLGType>(type), &value));
        EXPECT_EQ(0, value) << "flag " << type;
    }
    char label[KEYCORE_LABEL_LEN + 1] = {};
    ASSERT_EQ(0u, QXReadLabel(m_dev, label, 1));
    EXPECT_STREQ("New holder", label);
    // File 1, which anyone may read, is written back as it was: the new PIN
    // is not there.
    const std::vector<unsigned char> record = m_ctl->readEf("3F00/4D01/0001");
    EXPECT_EQ(file1, record);
    EXPECT_EQ(std::string::npos, std::string(record.begin(), record.end()).find(kNewPIN));
    // Checked along with the new PIN: the first result shows that the old one was replaced, the
    // second that the PIN typed in the dialog is the one now set.
    EXPECT_NE(0u, Verify(Env().userPIN)) << "the previous PIN is gone";
    EXPECT_EQ(0u, Verify(kNewPIN));
}

}  // namespace
