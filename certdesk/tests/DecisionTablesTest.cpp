// DecisionTablesTest.cpp - the pure decisions as tables: what each result of
// a key operation tells the user and how it is classed, the default-PIN
// change, and the key-insertion notices with their addresses.
#include <gtest/gtest.h>

#include <QString>

#include "KeyInsertion.h"
#include "ResultMessages.h"
#include "keycore_values.h"

using namespace keyinsertion;

namespace {

// Checks decision functions that get their whole input as arguments, so no key, token manager or
// window is needed. Most tests walk a table of inputs and expected answers, and the row is named
// in the failure output. The first group covers the class, text and warning flag of operation
// results and the default-PIN change. The second covers the steps after a key is inserted: its
// kind, the certificate that ends soonest, how near that end is, the notice that follows, and the
// addresses and process check that go with it.
TEST(CertdeskResultMessages, ResultClasses)
{
    // The KCR codes are cast to int because results travel as int in the worker's signal. A code
    // with its top bit set is then negative as a long, and ResultClassOf has to undo that before
    // comparing.
    struct {
        long result;
        int cls;
    } const cases[] = {
        {0, kResultSuccess},          {1, kResultWarning},
        {static_cast<int>(KCR_KEY_TIMEOUT), kResultWarning},
        {0x30, kResultFailure},       {0xA0, kResultFailure},
        {0xA4, kResultFailure},       {static_cast<int>(KCR_PROMPT_FAILED), kResultFailure},
    };
    for (const auto& c : cases) EXPECT_EQ(c.cls, ResultClassOf(c.result)) << std::hex << c.result;
}

TEST(CertdeskResultMessages, MessagesByOperationAndResult)
{
    using Op = KeyOperation;
    // The expected texts are the English source strings: with no translator installed,
    // QCoreApplication::translate returns its input. They are compared letter by letter, so
    // rewording a message means changing its row as well. The numbers are PKCS #11 results: 1
    // cancel, 7 bad arguments, 0x30 device error, 0x32 device removed, 0xA0 wrong PIN, 0xA4 PIN
    // locked, 0xC0 invalid signature.
    struct {
        Op op;
        unsigned long result;
        const char* message;  // "" = nothing shown
        bool warn;
    } const cases[] = {
        {Op::VerifyUserPin, 0, "Verify UKey Password Successed", false},
        {Op::VerifyUserPin, 0xA0, "", false},
        {Op::VerifyUserPin, 0xA4, "Verify UKey Password Failed, UKey Password Is Locked", false},
        {Op::VerifyUserPin, 1, "", false},
        {Op::VerifyUserPin, KCR_KEY_TIMEOUT, "", false},
        {Op::VerifyUserPin, 0x30, "", false},
        {Op::ChangeUserPin, 0, "Change UKey Password Successed", false},
        {Op::ChangeUserPin, KCR_DEFAULT_PIN_REFUSED, "", false},
        {Op::ChangeUserPin, 0xA4, "Change UKey Password Failed, UKey Password Is Locked", false},
        {Op::FormatToken, 0, "Format UKey Successed", false},
        {Op::FormatToken, 0xA4, "Format UKey Failed, Admin Password Is Locked", false},
        {Op::FormatToken, 0xA0, "", false},
        {Op::FormatToken, 1, "", false},
        {Op::FormatToken, KCR_KEY_TIMEOUT, "", false},
        {Op::FormatToken, KCR_DEFAULT_PIN_REFUSED, "", true},
        {Op::FormatToken, 7, "", true},
        {Op::FormatToken, 0x30, "", true},
        {Op::ChangeDeviceLabel, 0, "Change Device Label Successed", false},
        {Op::ChangeDeviceLabel, 7, "Change Device Label Failed, Invalid Arguments", false},
        {Op::ChangeDeviceLabel, 0xA0, "Change Device Label Failed", true},
        {Op::ChangeDeviceLabel, 1, "Change Device Label Failed", true},
        {Op::ChangeDeviceLabel, KCR_FILE_WRITE_FAILED, "Change Device Label Failed", true},
        {Op::DeleteNoCertContainer, 0, "UKey Optimalize Finished", false},
        {Op::DeleteNoCertContainer, 0x30, "UKey Optimalize Finished", false},
        {Op::CertDetect, 0, "After testing ,everything on your UKey certificate is normal", false},
        {Op::CertDetect, 1, "You have cancelled the certificate test", false},
        {Op::CertDetect, KCR_KEY_TIMEOUT, "You have excedded the time limit and did not press the button to confirm",
         false},
        {Op::CertDetect, 0xA4, "UKey Cert Detect Failed, UKey Password Is Locked", false},
        // Only a certificate that is not the key pair's is called abnormal;
        // every other failure says what stopped the test.
        {Op::CertDetect, 0xC0,
         "After testing, your UKey certificate is abnormal. Suggest applying for a certificate update at the counter",
         false},
        // Nothing tested: by itself the result means no pair with its
        // certificate (the worker says when the key model was the reason).
        {Op::CertDetect, KCR_FILE_READ_FAILED,
         "No certificate on your UKey could be tested: none is stored with its key pair", false},
        {Op::CertDetect, KCR_SW_FILE_NOT_FOUND,
         "The certificate test could not be completed: the UKey refused the test (code 0x90006A82). Your "
         "certificate was not judged",
         true},
        // A key that left: said for every operation, also where other
        // failures show nothing.
        {Op::VerifyUserPin, 0x32, "Verify UKey Password Failed, The UKey Has Been Removed", false},
        {Op::ChangeUserPin, 0x32, "Change UKey Password Failed, The UKey Has Been Removed", false},
        {Op::FormatToken, 0x32, "Format UKey Failed, The UKey Has Been Removed", false},
        {Op::ChangeDeviceLabel, 0x32, "Change Device Label Failed, The UKey Has Been Removed", false},
        {Op::DeleteNoCertContainer, 0x32, "UKey Optimalize Failed, The UKey Has Been Removed", false},
        {Op::CertDetect, 0x32, "UKey Cert Detect Failed, The UKey Has Been Removed", false},
        // The PIN-cache setting: nothing on success, the failure said.
        {Op::ReadPinCacheSetting, 0, "", false},
        {Op::SavePinCacheSetting, 0, "", false},
        {Op::ReadPinCacheSetting, KCR_SW_FILE_NOT_FOUND,
         "The password setting could not be read from the UKey (code 0x90006A82)", true},
        {Op::SavePinCacheSetting, KCR_SW_FILE_NOT_FOUND,
         "The password setting could not be saved on the UKey (code 0x90006A82), it is unchanged", true},
        {Op::SavePinCacheSetting, 0x32, "UKey Settings Failed, The UKey Has Been Removed", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        const ResultMessage m = MessageFor(c.op, c.result);
        EXPECT_EQ(QString::fromLatin1(c.message), m.message) << std::hex << c.result;
        EXPECT_EQ(c.warn, m.warn) << std::hex << c.result;
        // The title has to be there even for the rows in which nothing is shown.
        EXPECT_FALSE(m.title.isEmpty());
    }
}

TEST(CertdeskResultMessages, DefaultPinChange)
{
    // Three outcomes are told apart: ask again without a message, show a message of the given
    // kind, or end silently with neither. 0x32 is silent here, although MessageFor reports it for
    // each operation.
    struct {
        unsigned long result;
        bool again;
        int kind;
        const char* message;
    } const cases[] = {
        {0, false, 1, "Set UKey Password Successed"},
        {KCR_DEFAULT_PIN_REFUSED, true, 0, ""},
        {KCR_KEY_TIMEOUT, false, 2, "Timeout, canceled"},
        {1, false, 0, ""},           {0x30, false, 0, ""},       {0x32, false, 0, ""},
        {0xA4, false, 0, ""},        {KCR_PROMPT_FAILED, false, 0, ""}, {KCR_KEY_STATUS_D103, false, 0, ""},
        {0xA0, false, 2, "Set UKey Password Failed"},
        {7, false, 2, "Set UKey Password Failed"},
    };
    for (const auto& c : cases) {
        const DefaultPinOutcome o = DefaultPinOutcomeFor(c.result);
        EXPECT_EQ(c.again, o.again) << std::hex << c.result;
        EXPECT_EQ(c.kind, o.kind) << std::hex << c.result;
        EXPECT_EQ(QString::fromLatin1(c.message), o.message) << std::hex << c.result;
        // The title does not depend on the result, so it is expected in the silent rows too.
        EXPECT_EQ("Set UKey Password", o.title);
    }
}

TEST(CertdeskKeyInsertion, KeyKindByTheSeventhCharacter)
{
    // Counted from one, the seventh character of QV12340ABC is 0, which means personal; 8 means
    // enterprise, and the 5 in the third serial number means neither.
    EXPECT_EQ(KeyKind::Personal, KeyKindOf("QV12340ABC"));
    EXPECT_EQ(KeyKind::Enterprise, KeyKindOf("QV12348ABC"));
    EXPECT_EQ(KeyKind::None, KeyKindOf("QV12345ABC"));
    // Seven characters are just enough; the six of the next line give None instead of a read past
    // the end.
    EXPECT_EQ(KeyKind::Personal, KeyKindOf("QV12340"));
    EXPECT_EQ(KeyKind::None, KeyKindOf("QV1234"));
    // The text used in place of a serial number has an i in seventh position and so counts as no
    // kind.
    EXPECT_EQ(KeyKind::None, KeyKindOf("No Serial Number"));
}

// Sets the end date only. The record was never decoded, so the search must not depend on any other
// field being filled.
CertPtr CertEnding(int64_t notAfter)
{
    auto cert = std::make_shared<CertData>();
    cert->notAfter = notAfter;
    return cert;
}

TEST(CertdeskKeyInsertion, SoonestExpiry)
{
    // A fixed present keeps the table independent of the clock on the machine.
    const int64_t now = 1800000000;
    const int64_t day = 86400;
    // When nothing is found, the index is -1 and the time left is kNoExpirySeconds. An expired
    // certificate has negative time left and so wins over one still valid: -100 days comes before
    // 10 days. In the last row 5680324800 cut to 32 bits would be 1385357504, which lies before
    // now and would wrongly make the second certificate the soonest.
    struct {
        const char* what;
        QList<int64_t> notAfters;
        bool found;
        int index;
        int64_t left;
    } const cases[] = {
        {"no certificate", {}, false, -1, kNoExpirySeconds},
        {"all beyond 999 days", {now + 1000 * day}, false, -1, kNoExpirySeconds},
        {"the sooner of two", {now + 50 * day, now + 10 * day}, true, 1, 10 * day},
        {"equal times keep the first", {now + 10 * day, now + 10 * day}, true, 0, 10 * day},
        {"expired", {now + 10 * day, now - 100 * day}, true, 1, -100 * day},
        {"no expiry date", {253402300799}, false, -1, kNoExpirySeconds},
        {"after 2106", {now - day, 5680324800}, true, 0, -day},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        QList<CertPtr> certs;
        // Added in table order, since the expected index refers to that order.
        for (int64_t t : c.notAfters) certs << CertEnding(t);
        const SoonestExpiry s = FindSoonestExpiry(certs, now);
        EXPECT_EQ(c.found, s.found);
        EXPECT_EQ(c.index, s.index);
        EXPECT_EQ(c.left, s.secondsLeft);
    }
}

// Builds a found result with the given time left. The index keeps its default, as the state and
// notice functions tested with it are asked only about the time.
SoonestExpiry Left(int64_t seconds)
{
    SoonestExpiry s;
    s.found = true;
    s.secondsLeft = seconds;
    return s;
}

TEST(CertdeskKeyInsertion, ExpiryStates)
{
    // 90 days are 7776000 seconds; the next lines test both sides of that limit.
    const int64_t near = 90 * 86400;
    EXPECT_EQ(ExpiryState::Far, ExpiryStateOf(Left(near + 1), near));
    EXPECT_EQ(ExpiryState::Near, ExpiryStateOf(Left(near), near)) << "exactly CertExpiredNear days counts";
    // With exactly 0 seconds left the certificate still counts as near its end; it is expired from
    // -1 on.
    EXPECT_EQ(ExpiryState::Near, ExpiryStateOf(Left(0), near));
    EXPECT_EQ(ExpiryState::Expired, ExpiryStateOf(Left(-1), near));
    // A default-made result stands for a key without a certificate and stays Far even with a
    // window of 999 days.
    EXPECT_EQ(ExpiryState::Far, ExpiryStateOf(SoonestExpiry(), 999 * 86400)) << "no certificate";
    EXPECT_EQ(ExpiryState::Expired, ExpiryStateOf(Left(-1), 0)) << "no CertExpiredNear: only expired ones";
}

TEST(CertdeskKeyInsertion, PersonalNotices)
{
    // Each of the three states is combined with client missing, client running, and client
    // installed but not running. A certificate far from its end with the client already running is
    // the one combination without a notice. The %1 stays in the returned text, so the date has to
    // be filled in afterwards. A mask of 0 occurs in the rows where the client is running.
    struct {
        ExpiryState state;
        bool installed, running;
        const char* text;  // nullptr: no notice
        int mask;
    } const cases[] = {
        {ExpiryState::Far, false, false, "Recommended to use a personal online banking assist", 0x5},
        {ExpiryState::Far, true, true, nullptr, 0},
        {ExpiryState::Far, true, false, "Whether to open the personal online banking client", 0x3},
        {ExpiryState::Near, false, false,
         "Your certficate will be expired at %1, Please download online banking assist to update cert as soon as "
         "possible",
         0x5},
        {ExpiryState::Near, true, true, "Your certficate will be expired at %1, Please update cert in online banking assist",
         0},
        {ExpiryState::Near, true, false,
         "Your certficate will be expired at %1, Please open the online banking assist to update cert as soon as "
         "possible",
         0x3},
        {ExpiryState::Expired, false, false,
         "Your certficate has already expired at %1, Please update cert as soon as possible. Please open online banking "
         "assist or visit the counter of our outlets for update",
         0x5},
        {ExpiryState::Expired, true, true,
         "Your certficate has already expired at %1, Please update cert as soon as possible. Please update UKey in Cert "
         "Management-Cert Update on the client home page (lower left corner)",
         0},
        {ExpiryState::Expired, true, false,
         "Your certficate has already expired at %1, Please update cert as soon as possible. Please open online banking "
         "assist or visit the counter of our outlets for update",
         0x3},
    };
    for (const auto& c : cases) {
        const Notice n = PersonalNotice(c.state, c.installed, c.running);
        SCOPED_TRACE(c.text ? c.text : "none");
        if (!c.text) {
            // Without a text there is nothing to show, so the mask is not compared for this row.
            EXPECT_EQ(nullptr, n.text);
            continue;
        }
        // Stops the test at a notice that is unexpectedly missing, before its text and mask are
        // compared.
        ASSERT_NE(nullptr, n.text);
        EXPECT_STREQ(c.text, n.text);
        EXPECT_EQ(c.mask, n.mask);
    }
}

TEST(CertdeskKeyInsertion, EnterpriseClientAndExpiry)
{
    // One combination of the three flags for each of the four actions. In these rows a true first
    // flag leads to StartClient or AskToOpen, a false one to OpenWebPage or SuggestClient.
    EXPECT_EQ(EnterpriseClient::StartClient, EnterpriseClientAction(true, true, false));
    EXPECT_EQ(EnterpriseClient::AskToOpen, EnterpriseClientAction(true, false, true));
    EXPECT_EQ(EnterpriseClient::OpenWebPage, EnterpriseClientAction(false, true, true));
    EXPECT_EQ(EnterpriseClient::SuggestClient, EnterpriseClientAction(false, false, false));
    // The two enterprise masks share no bit with each other or with the personal masks 0x3 and 0x5
    // above, so a mask used for one notice cannot be mistaken for another's.
    EXPECT_EQ(0x38, EnterpriseClientNotice(EnterpriseClient::AskToOpen).mask);
    EXPECT_EQ(0x1C0, EnterpriseClientNotice(EnterpriseClient::SuggestClient).mask);
    // These two actions go ahead without asking, so they have no notice text.
    EXPECT_EQ(nullptr, EnterpriseClientNotice(EnterpriseClient::StartClient).text);
    EXPECT_EQ(nullptr, EnterpriseClientNotice(EnterpriseClient::OpenWebPage).text);

    // The limits are 90 days before the end and 180 days after it.
    const int64_t day = 86400, near = 90 * day, after = 180 * day;
    // One second outside the window gives no notice; exactly 90 days left already does, the same
    // limit as for the personal notices.
    EXPECT_EQ(nullptr, EnterpriseExpiryNotice(Left(near + 1), near, after).text);
    EXPECT_STREQ("Your certficate will be expired at %1, Please update cert as soon as possible",
                 EnterpriseExpiryNotice(Left(near), near, after).text);
    // 100 days past the end is still within the 180, so the text names the date and mentions the
    // limit.
    EXPECT_STREQ("Your certficate has already expired at %1, Please update cert as soon as possible. It needs to be "
                 "handled at the counter of NKL outlets if more than 6 months",
                 EnterpriseExpiryNotice(Left(-100 * day), near, after).text);
    // At 200 days the limit has passed. This text has no %1, so there is no date to fill in.
    EXPECT_STREQ("Your certficate has already expired, It needs to be updated at the counter of NKL outlets",
                 EnterpriseExpiryNotice(Left(-200 * day), near, after).text);
    EXPECT_EQ(0, EnterpriseExpiryNotice(Left(-200 * day), near, after).mask);
}

TEST(CertdeskKeyInsertion, AddressesAndTheClientCheck)
{
    // The first placeholder takes the short name of the system, the second the processor
    // architecture.
    const QString link = "https://dl.example/entclient/release/VEDADEDEzodur_%1_%2.deb";
    EXPECT_EQ("https://dl.example/entclient/release/VEDADEDEzodur_uos_x86_64.deb",
              FillDownloadLink(link, "UOS Desktop 20", "x86_64"));
    // Two different system names lead to the same package name, so the match is not on one
    // spelling alone.
    EXPECT_EQ("https://dl.example/entclient/release/VEDADEDEzodur_uos_arm64.deb",
              FillDownloadLink(link, "UnionTech OS 20", "arm64"));
    EXPECT_EQ("https://dl.example/entclient/release/VEDADEDEzodur_kylin_x86_64.deb",
              FillDownloadLink(link, "Kylin V10", "x86_64"));
    // For a system that is not recognised the link comes back unchanged, with both placeholders
    // still in it.
    EXPECT_EQ(link, FillDownloadLink(link, "Debian GNU/Linux 12 (bookworm)", "x86_64"));

    const QString url = "https://bank.example/msent-web-pubinternet/PreCrtlogin.do?KeyID=%1";
    EXPECT_EQ("https://bank.example/msent-web-pubinternet/PreCrtlogin.do?KeyID=QV80A1", WebPageFor(url, "QV80A1"));
    // The characters that have a meaning in an address are percent-encoded: & becomes %26, =
    // becomes %3D, # becomes %23, a space %20, / becomes %2F and % itself %25.
    EXPECT_EQ("https://bank.example/msent-web-pubinternet/PreCrtlogin.do?KeyID=QV8%26x%3D1%23%20%2F%25",
              WebPageFor(url, "QV8&x=1# /%"))
        << "a serial number cannot add query items, a fragment or a path";
    // Without a configured address the result is empty; the serial number alone is not returned.
    EXPECT_EQ("", WebPageFor("", "QV8"));

    // The first line runs another program from folder x, and the second only names the client of x
    // as an argument of grep. Neither means that this client is running. In the third line the
    // client of y is the program itself, and the option after it must not prevent the match.
    const QStringList lines = {"/usr/bin/bash /opt/apps/x/files/bin/other", "grep /opt/apps/x/files/bin/clientstart",
                               "/opt/apps/y/files/bin/clientstart --tray"};
    EXPECT_FALSE(ClientRunningIn(lines, "/opt/apps/x/files/bin"));
    EXPECT_TRUE(ClientRunningIn(lines, "/opt/apps/y/files/bin"));
}

}  // namespace
