// SkfStackTest.cpp - the SKF provider as an outside application uses it:
// opened with dlopen, typed by the public header only, on virtual keys
// through pcscd, a token server of this process and the scripted prompt
// service. Devices and device information, events, the application and its
// PINs, applications created after the device authentication, SKF files,
// handle misuse and buffer sizes, the key's transaction after injected
// failures, and no PIN in any log.
#include <gtest/gtest.h>

#include <atomic>
#include <cctype>
#include <chrono>
#include <cstring>
#include <functional>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include <openssl/evp.h>

#include "SkfTestStack.h"

namespace {

using skf_test::kSOPIN;
using skf_test::kUserPIN;
// Both this PIN and the wrong one have six characters, inside the 6 to 8 that the test settings
// allow, so a refusal of either comes from comparing the PIN and not from its length.
constexpr char kNewPIN[] = "975310";
constexpr char kWrongPIN[] = "864200";

// One stack serves all the tests: it is built at the first call and lives until the process ends.
// AppFIDCount=2 matters to the creation test, which fills two DFs and expects the third
// application to be refused; MinLength and MaxLength set the PIN lengths the tests go by.
skf_test::SkfTestStack& Env()
{
    static skf_test::SkfTestStack env(std::string(QX_BINARY_DIR) + "/skf/tests/QuillVela-skf-test.ini",
                                      "[PIN]\nMinLength=6\nMaxLength=8\nCacheMode=1\n[Device]\nServerDataCache=0\n"
                                      "[SKF]\nAppFIDCount=2\n");
    return env;
}

// SM4-ECB of the key's last 8-byte challenge, zero-padded, under `key`: the
// device authentication data.
std::vector<BYTE> AuthData(const std::vector<BYTE>& key, const BYTE* challenge)
{
    // The eight challenge bytes fill the first half of one cipher block and the zeros the second
    // half. `challenge` must hold at least eight bytes, and `key` the 16 bytes that SM4 reads.
    BYTE block[16] = {};
    memcpy(block, challenge, 8);
    std::vector<BYTE> out(32);
    int len = 0;
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    EVP_EncryptInit_ex(ctx, EVP_sm4_ecb(), nullptr, key.data(), nullptr);
    // With padding off, 16 bytes in give exactly 16 bytes out from the update call, so no final
    // call is needed. The 32 bytes of `out` are room to spare and are cut to the one block
    // afterwards.
    EVP_CIPHER_CTX_set_padding(ctx, 0);
    EVP_EncryptUpdate(ctx, out.data(), &len, block, 16);
    EVP_CIPHER_CTX_free(ctx);
    out.resize(16);
    return out;
}

// The device authentication key of a factory-new key.
const std::vector<BYTE> kFactoryDevAuthKey(std::begin("1234567812345678"), std::end("1234567812345678") - 1);

// Each test gets a freshly reset key 0 and leaves it factory-new. A test stores its open handles
// in m_dev and m_app, and TearDown closes what is still there, also after an ASSERT has ended the
// test early. A test that closes a stored handle itself must set the member back to null.
class SkfStackTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!Env().ready())
            QX_STACK_MISSING("no test stack or provider: " << (Env().skf ? Env().skf->missing() : ""));
        // The reset comes before the name is asked, so that m_name is the name the key has after
        // it.
        Env().ResetKey(0);
        m_name = Env().DeviceName(0);
        ASSERT_FALSE(m_name.empty());
        // The prompt service outlives the test, so its errors add up; the count taken here lets
        // TearDown report just the ones that are new.
        m_errorBase = Env().prompt.Errors().size();
    }
    void TearDown() override
    {
        // The application is closed before its device, since disconnecting the device would
        // unregister the application and this close would then be refused.
        if (m_app) skf().CloseApplication(m_app);
        if (m_dev) {
            // A locked device refuses to be disconnected, so the locks go first. One unlock is
            // tried even when m_locks is 0; with m_locks at 1 the first success brings it to 0 and
            // a second try follows. The loop ends at the first refusal, or when the count is used
            // up.
            while (skf().UnlockDev(m_dev) == SAR_OK && m_locks-- > 0) {
            }
            skf().DisConnectDev(m_dev);
        }
        // The handles above are set by test bodies, which do not run without a stack, so they need
        // no such check. The control connection below does need the stack.
        if (!Env().ready()) return;
        // The key is left factory-new, as it was found.
        auto control = Env().stack->control(0);
        // Injected faults go first, so that none of them hits the reset.
        control->clearFaults();
        control->factoryReset();
        const auto errors = Env().prompt.Errors();
        for (size_t i = m_errorBase; i < errors.size(); ++i) ADD_FAILURE() << "prompt service: " << errors[i];
        // A step left over means that a dialog the test had prepared for was not shown as often as
        // expected, even when each return code was right.
        EXPECT_EQ(0u, Env().prompt.StepsLeft()) << "script steps not used";
    }

    skf_test::SkfProvider& skf() { return *Env().skf; }
    auto ctl() { return Env().stack->control(0); }
    // A failed ASSERT in a helper ends the helper and not the test that called it: the failure is
    // recorded and the test's next line still runs. The same holds for Connect, OpenApp and
    // VerifyUser.
    void Script(const std::string& steps)
    {
        std::string error;
        ASSERT_TRUE(Env().prompt.AddScript(steps, &error)) << error;
    }
    void Connect()
    {
        ASSERT_EQ(SAR_OK, skf().ConnectDev(&m_name[0], &m_dev));
    }
    void OpenApp()
    {
        Connect();
        char name[] = SKF_APPLICATION_NAME;
        ASSERT_EQ(SAR_OK, skf().OpenApplication(m_dev, name, &m_app));
    }
    // Device authentication with `key` over a challenge of the key.
    ULONG DevAuth(const std::vector<BYTE>& key)
    {
        // GET CHALLENGE for eight bytes. The answer is those eight bytes and the two of the status
        // word, 10 in all, of which AuthData reads the first eight. Each call draws a new
        // challenge, so authentication data cannot be kept for a second try.
        BYTE challenge[] = {0x00, 0x84, 0x00, 0x00, 0x08};
        BYTE answer[16];
        ULONG len = sizeof answer;
        EXPECT_EQ(SAR_OK, skf().Transmit(m_dev, challenge, sizeof challenge, answer, &len));
        std::vector<BYTE> data = AuthData(key, answer);
        return skf().DevAuth(m_dev, data.data(), static_cast<ULONG>(data.size()));
    }
    // The user PIN verified through the prompt service's dialog.
    void VerifyUser()
    {
        // The step must be queued before the call, because the dialog is answered while VerifyPIN
        // runs. The text handed to VerifyPIN is deliberately no PIN: success shows that the PIN
        // came from the dialog.
        Script(std::string("pin ") + kUserPIN);
        ULONG retry = 0xEEEE;
        char ignored[] = "ignored";
        ASSERT_EQ(SAR_OK, skf().VerifyPIN(m_app, USER_TYPE, ignored, &retry));
    }

    std::string m_name;
    DEVHANDLE m_dev = nullptr;
    HAPPLICATION m_app = nullptr;
    // Locks the test holds through m_dev; a test counts up after LockDev and down after UnlockDev
    // so that TearDown can undo the rest.
    int m_locks = 0;
    size_t m_errorBase = 0;
};

// Two upper-case digits a byte, without separators: the bytes 6A and 82 give "6A82". Text compared
// with it has to be upper-case too.
std::string Hex(const BYTE* p, size_t n)
{
    static const char digits[] = "0123456789ABCDEF";
    std::string s;
    for (size_t i = 0; i < n; ++i) {
        s += digits[p[i] >> 4];
        s += digits[p[i] & 15];
    }
    return s;
}

TEST_F(SkfStackTest, ListsConnectsAndDescribesTheKey)
{
    ULONG size = 0;
    // A null buffer asks for the size alone. The next call offers one byte less than that, the
    // largest size that must still be refused.
    ASSERT_EQ(SAR_OK, skf().EnumDev(1, nullptr, &size));
    std::vector<char> list(size);
    ULONG small = size - 1;
    EXPECT_EQ(SAR_BUFFER_TOO_SMALL, skf().EnumDev(1, list.data(), &small));
    EXPECT_EQ(size, small) << "the needed size comes back";
    ASSERT_EQ(SAR_OK, skf().EnumDev(1, list.data(), &size));
    std::vector<std::string> names;
    // Each step moves past a name and its NUL, and the walk stops at the empty name that closes
    // the list. `i < size` is tested first, so a list without that closing NUL is not read past
    // its end.
    for (size_t i = 0; i < size && list[i]; i += names.back().size() + 1) names.emplace_back(&list[i]);
    EXPECT_EQ(Env().stack->keyCount(), names.size());
    EXPECT_NE(names.end(), std::find(names.begin(), names.end(), m_name));
    EXPECT_EQ('\0', list[size - 1]);

    // Starts at a value that is neither answer, so that the 1 for a present key and the 0 for an
    // absent one must have been written by the call.
    ULONG state = 9;
    EXPECT_EQ(SAR_OK, skf().GetDevState(&m_name[0], &state));
    EXPECT_EQ(1u, state);
    // A well-formed name, the prefix and digits, that belongs to no key here. The question still
    // succeeds, and the absence is told by the state and not by the return code.
    std::string absent = std::string(SKF_DEVICE_NAME_PREFIX) + "7fffff0";
    EXPECT_EQ(SAR_OK, skf().GetDevState(&absent[0], &state));
    EXPECT_EQ(0u, state);
    UkeyInfo info{};
    EXPECT_EQ(SAR_OK, skf().GetUkeyInfo(&m_name[0], &info));
    // The plus passes a promoted copy of the value, so EXPECT_EQ does not have to bind a reference
    // to the record's field.
    EXPECT_EQ(1, +info.version);
    EXPECT_EQ(1, +info.UseSkf);

    Connect();
    char label[] = "Label of the key, 32 characters.";  // 32 characters
    EXPECT_EQ(SAR_OK, skf().SetLabel(m_dev, label));
    char tooLong[] = "Label of the key, 32 characters.x";
    EXPECT_EQ(SAR_INDATALENERR, skf().SetLabel(m_dev, tooLong));
    DEVINFO dev{};
    ASSERT_EQ(SAR_OK, skf().GetDevInfo(m_dev, &dev));
    EXPECT_STREQ("QUILLONIX", dev.Manufacturer);
    EXPECT_STREQ("QUILLONIX", dev.Issuer);
    // Compared over 32 bytes and not as a C string, because a label of full length need not have a
    // NUL behind it.
    EXPECT_EQ(0, memcmp(dev.Label, label, 32));
    EXPECT_EQ(1, +dev.Version.major);
    EXPECT_EQ(SGD_SM4_ECB, +dev.DevAuthAlgId);
    EXPECT_EQ(0x18C00u, +dev.TotalSpace);
    EXPECT_EQ(1952u, +dev.MaxECCBufferSize);
    // The key's own capability record: SM2 and RSA on the key, SM1 and
    // SSF33, SM3, SHA-1 and SHA-256; no more free than total space.
    EXPECT_EQ(0x30F00u, +dev.AlgAsymCap);
    EXPECT_EQ(0x313u, +dev.AlgSymCap);
    EXPECT_EQ(0x7u, +dev.AlgHashCap);
    EXPECT_GT(+dev.FreeSpace, 0u);
    EXPECT_LE(+dev.FreeSpace, +dev.TotalSpace);

    // A key that does not know the capability command gets the fixed set.
    ctl()->failNext(0x6D00, 0x76);
    ASSERT_EQ(SAR_OK, skf().GetDevInfo(m_dev, &dev));
    // Against the key's own record above, the fixed set has 0x400 more in the symmetric mask
    // (0x313 becomes 0x713) and 0x8 more in the hash mask (0x7 becomes 0xF). These two differences
    // show that the fallback was used.
    EXPECT_EQ(0x713u, +dev.AlgSymCap);
    EXPECT_EQ(0x30F00u, +dev.AlgAsymCap);
    EXPECT_EQ(0xFu, +dev.AlgHashCap);
    // Flags in the capability answer, as the key sets them.
    ctl()->answerNext(vkey::Bytes{0, 0, 0x0F, 0x2C, 0, 0x07, 0x90, 0x00}, 0x76);
    ASSERT_EQ(SAR_OK, skf().GetDevInfo(m_dev, &dev));
    EXPECT_EQ(0x30F00u, +dev.AlgAsymCap);
    // 0xB13 is 0x313 with 0x800 added and without the 0x400 of the fixed set, so this value can
    // come neither from the key's usual record nor from the fallback.
    EXPECT_EQ(0xB13u, +dev.AlgSymCap);
    EXPECT_EQ(0xFu, +dev.AlgHashCap);
}

TEST_F(SkfStackTest, TransmitAppendsTheStatusWordWithinTheCallersRoom)
{
    Connect();
    BYTE challenge[] = {0x00, 0x84, 0x00, 0x00, 0x08};
    BYTE answer[64] = {};
    ULONG len = sizeof answer;
    ASSERT_EQ(SAR_OK, skf().Transmit(m_dev, challenge, sizeof challenge, answer, &len));
    // Eight challenge bytes and two for the status word, which therefore starts at offset 8.
    ASSERT_EQ(10u, len);
    EXPECT_EQ("9000", Hex(answer + 8, 2));

    // A refusal by the key is still a completed exchange: Transmit returns SAR_OK, and the caller
    // finds the refusal in the two bytes of the answer. Callers have to look at the status word as
    // well as the return code.
    ctl()->failNext(0x6A82, 0x84);
    len = sizeof answer;
    ASSERT_EQ(SAR_OK, skf().Transmit(m_dev, challenge, sizeof challenge, answer, &len));
    EXPECT_EQ(2u, len);
    EXPECT_EQ("6A82", Hex(answer, 2));

    BYTE guard[16];
    // The fill pattern shows whether a refused call wrote into the buffer. All 16 bytes must still
    // be A5 afterwards, including the nine that the caller did offer.
    memset(guard, 0xA5, sizeof guard);
    len = 9;  // one byte short of the answer and its status word
    EXPECT_EQ(SAR_BUFFER_TOO_SMALL, skf().Transmit(m_dev, challenge, sizeof challenge, guard, &len));
    EXPECT_EQ(10u, len);
    EXPECT_EQ(std::string(32, 'A').replace(0, 32, "A5A5A5A5A5A5A5A5A5A5A5A5A5A5A5A5"), Hex(guard, 16));

    // A key that is gone is a failure, not a status word.
    {
        Env().server->InHostNetwork([&] { Env().stack->removeKey(0); });
        len = sizeof answer;
        const ULONG r = skf().Transmit(m_dev, challenge, sizeof challenge, answer, &len);
        // The key is put back before the result is judged, so that it is in its reader again
        // whatever the outcome.
        Env().server->InHostNetwork([&] { Env().stack->insertKey(0); });
        EXPECT_EQ(SAR_FAIL, r);
    }
    // Closed by hand because the device behind this handle went with the key; the result is not
    // checked for that reason. The null keeps TearDown from using the handle again.
    skf().DisConnectDev(m_dev);
    m_dev = nullptr;
}

TEST_F(SkfStackTest, LockedDeviceStaysConnectedUntilUnlocked)
{
    Connect();
    ASSERT_EQ(SAR_OK, skf().LockDev(m_dev, 0));
    // Counted straight after the lock, so that TearDown can unlock if a later line ends the test.
    ++m_locks;
    EXPECT_FALSE(Env().TransactionFree(0, 300));
    // The refused disconnect must leave the handle valid: the unlock and the second disconnect
    // below use the same one and succeed.
    EXPECT_EQ(SAR_FAIL, skf().DisConnectDev(m_dev));
    ASSERT_EQ(SAR_OK, skf().UnlockDev(m_dev));
    --m_locks;
    EXPECT_TRUE(Env().TransactionFree(0));
    EXPECT_EQ(SAR_OK, skf().DisConnectDev(m_dev));
    m_dev = nullptr;
}

TEST_F(SkfStackTest, WaitsForRemovalAndInsertionAndCanBeCancelled)
{
    // The key that is pulled is number 1. Key 0 belongs to the fixture and stays in.
    if (Env().stack->keyCount() < 2) QX_STACK_MISSING("needs two keys");
    const std::string other = Env().DeviceName(1);
    ULONG need = 0, event = 0;
    // A null name asks for the room a name needs without waiting for an event.
    ASSERT_EQ(SAR_OK, skf().WaitForDevEvent(nullptr, &need, &event));
    EXPECT_EQ(26u, need);

    // Every call has its own buffer and length, because two of these waits run at the same time
    // further down. The buffer is read as a name just when the wait succeeded; otherwise the name
    // is returned empty.
    auto wait = [&] {
        std::vector<char> name(need);
        ULONG len = need, ev = 0;
        const ULONG r = skf().WaitForDevEvent(name.data(), &len, &ev);
        return std::make_tuple(r, std::string(r == SAR_OK ? name.data() : ""), ev, len);
    };
    // Waits until `name` is reported with `expected` while `change` happens;
    // events of other keys (a reset key coming back) are passed over.
    auto expectEvent = [&](ULONG expected, const std::function<std::string()>& change) {
        // The wait starts first and gets 300 ms to settle in, so that the change happens while
        // somebody is listening.
        auto first = std::async(std::launch::async, wait);
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        const std::string name = change();
        auto pending = std::move(first);
        // Up to ten events are looked at, each with 20 seconds to arrive. An ASSERT in here leaves
        // this lambda alone, and the future of std::async then blocks in its destructor until its
        // wait has ended.
        for (int i = 0; i < 10; ++i) {
            ASSERT_EQ(std::future_status::ready, pending.wait_for(std::chrono::seconds(20)));
            auto [r, got, ev, len] = pending.get();
            ASSERT_EQ(SAR_OK, r);
            if (got == name && ev == expected) {
                // The length that comes back is that of the name and its NUL, which may be less
                // than the room that was offered.
                EXPECT_EQ(name.size() + 1, len);
                return;
            }
            pending = std::async(std::launch::async, wait);
        }
        ADD_FAILURE() << "no event " << expected << " for " << name;
    };
    expectEvent(DEV_EVENT_REMOVED, [&] {
        Env().server->InHostNetwork([&] { Env().stack->removeKey(1); });
        // The name was taken before the removal, when the key could still be asked for it.
        return other;
    });
    expectEvent(DEV_EVENT_INSERTED, [&] {
        Env().server->InHostNetwork([&] { Env().stack->insertKey(1); });
        // A reinserted key needs time until it is listed again: up to 50 tries of 100 ms, five
        // seconds together. The name is asked anew because the key comes back as a new device and
        // need not have the one in `other`.
        for (int i = 0; i < 50 && Env().DeviceName(1).empty(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        return Env().DeviceName(1);
    });

    // Two waits at once, both ended by a cancel; no context is released under
    // a wait in progress. An event that was still on its way ends a wait
    // first; that waiter then waits again.
    auto untilCancelled = [&] {
        for (int i = 0; i < 5; ++i) {
            const ULONG r = std::get<0>(wait());
            if (r != SAR_OK) return r;
        }
        // Reached when five events in a row ended the wait before a cancel did. The SAR_OK then
        // fails the SAR_FAIL checks at the end. The cast gives both returns of the lambda one
        // type.
        return static_cast<ULONG>(SAR_OK);
    };
    auto first = std::async(std::launch::async, untilCancelled);
    auto second = std::async(std::launch::async, untilCancelled);
    // One cancel may fall between two waits of a thread that has just received an event, so the
    // cancel is repeated every 500 ms, at most ten times, until both threads are done.
    for (int i = 0; i < 10; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        EXPECT_EQ(SAR_OK, skf().CancelWaitForDevEvent());
        // A wait of zero seconds asks whether the thread has finished without blocking the loop.
        if (first.wait_for(std::chrono::seconds(0)) == std::future_status::ready &&
            second.wait_for(std::chrono::seconds(0)) == std::future_status::ready)
            break;
    }
    // Checked before get(), which has no time limit and would hang the test if a waiter were
    // stuck.
    ASSERT_EQ(std::future_status::ready, first.wait_for(std::chrono::seconds(10)));
    ASSERT_EQ(std::future_status::ready, second.wait_for(std::chrono::seconds(10)));
    EXPECT_EQ(SAR_FAIL, first.get());
    EXPECT_EQ(SAR_FAIL, second.get());
}

TEST_F(SkfStackTest, TheOneApplicationAndItsPINs)
{
    Connect();
    ULONG size = 0;
    ASSERT_EQ(SAR_OK, skf().EnumApplication(m_dev, nullptr, &size));
    // "QuillVELA" has 9 characters; its own NUL and the one that closes the list make 11. The
    // comparison further down is by memcmp because the text has NULs inside.
    EXPECT_EQ(11u, size);
    char list[16];
    size = 10;
    EXPECT_EQ(SAR_BUFFER_TOO_SMALL, skf().EnumApplication(m_dev, list, &size));
    EXPECT_EQ(11u, size);
    ASSERT_EQ(SAR_OK, skf().EnumApplication(m_dev, list, &size));
    EXPECT_EQ(0, memcmp(list, "QuillVELA\0\0", 11));
    char anyName[] = "any";
    EXPECT_EQ(SAR_NOTSUPPORTYETERR, skf().DeleteApplication(m_dev, anyName));
    char empty[] = "";
    HAPPLICATION app = nullptr;
    // An empty name is refused, but the next line opens the application with the unrelated name
    // "any": the name given need not be the listed one.
    EXPECT_EQ(SAR_FAIL, skf().OpenApplication(m_dev, empty, &app));
    ASSERT_EQ(SAR_OK, skf().OpenApplication(m_dev, anyName, &m_app));

    ULONG maxTries = 0, left = 0;
    // Starts at 7, so that the 0 expected below must have been written by the call.
    BOOL isDefault = 7;
    ASSERT_EQ(SAR_OK, skf().GetPINInfo(m_app, USER_TYPE, &maxTries, &left, &isDefault));
    EXPECT_EQ(skf_test::kPinTries, maxTries);
    EXPECT_EQ(skf_test::kPinTries, left);
    EXPECT_EQ(0, isDefault);
    EXPECT_EQ(SAR_INVALIDPARAMERR, skf().GetPINInfo(m_app, 2, &maxTries, &left, &isDefault));

    // A wrong PIN, the retry message, the right PIN: whatever szPIN holds.
    Script(std::string("pin ") + kWrongPIN + "; ok; pin " + kUserPIN);
    ULONG retry = 0;
    char notUsed[] = "000000";
    // One call uses up all three steps of the script: the wrong PIN, the message about it and the
    // right PIN. "000000" is neither of the two PINs, so it played no part.
    ASSERT_EQ(SAR_OK, skf().VerifyPIN(m_app, USER_TYPE, notUsed, &retry));
    EXPECT_EQ(SAR_INVALIDPARAMERR, skf().VerifyPIN(m_app, 2, notUsed, &retry));
    // A wrong PIN and no second try: the caller learns the tries left, as
    // the prompt service was told them.
    Script(std::string("pin ") + kWrongPIN + "; cancel");
    retry = 0;
    EXPECT_EQ(SAR_PIN_INCORRECT, skf().VerifyPIN(m_app, USER_TYPE, notUsed, &retry));
    // One less than the full count although a wrong PIN was entered earlier too: the right PIN
    // that followed had given that try back.
    EXPECT_EQ(skf_test::kPinTries - 1, retry);
    Script(std::string("pin ") + kUserPIN);
    ASSERT_EQ(SAR_OK, skf().VerifyPIN(m_app, USER_TYPE, notUsed, &retry));
    EXPECT_EQ(skf_test::kPinTries, retry) << "a verified PIN has every try back";

    // Lengths are checked before anything reaches the key.
    ctl()->clearApduLog();
    // Five characters here and nine in the next one, each a single step outside the allowed 6 to
    // 8.
    char shortPIN[] = "12345";
    char longPIN[] = "123456789";
    char oldPIN[16], newPIN[16];
    strcpy(oldPIN, kUserPIN);
    strcpy(newPIN, kNewPIN);
    EXPECT_EQ(SAR_PIN_LEN_RANGE, skf().ChangePIN(m_app, USER_TYPE, oldPIN, shortPIN, &retry));
    EXPECT_EQ(SAR_PIN_LEN_RANGE, skf().ChangePIN(m_app, USER_TYPE, oldPIN, longPIN, &retry));
    // Stands in the place of the administrator's PIN, so the length check must cover the PIN that
    // authorises as well as the new one.
    std::string overlong(100, '7');  // past the token manager's own limit
    EXPECT_EQ(SAR_PIN_LEN_RANGE, skf().UnblockPIN(m_app, &overlong[0], newPIN, &retry));
    // A missing PIN has an answer of its own and is not reported as a PIN of length 0.
    EXPECT_EQ(SAR_PIN_INVALID, skf().ChangePIN(m_app, USER_TYPE, nullptr, newPIN, &retry));
    EXPECT_TRUE(ctl()->apduLog().empty());

    // From here the key holds kNewPIN. The wrong old PIN in the next change costs one try, and the
    // unblock with the administrator's PIN then sets the user PIN back to kUserPIN, which is what
    // `oldPIN` holds.
    ASSERT_EQ(SAR_OK, skf().ChangePIN(m_app, USER_TYPE, oldPIN, newPIN, &retry));
    char wrong[16];
    strcpy(wrong, kWrongPIN);
    EXPECT_EQ(SAR_PIN_INCORRECT, skf().ChangePIN(m_app, USER_TYPE, wrong, oldPIN, &retry));
    EXPECT_EQ(skf_test::kPinTries - 1, retry);
    char so[16];
    strcpy(so, kSOPIN);
    ASSERT_EQ(SAR_OK, skf().UnblockPIN(m_app, so, oldPIN, &retry));
    EXPECT_EQ(SAR_OK, skf().ClearSecureState(m_app));
}

TEST_F(SkfStackTest, ReInitialisingAsksDeviceAuthenticationFirst)
{
    Connect();
    char app[] = "SecondApp";
    char so[16], user[16];
    strcpy(so, kSOPIN);
    strcpy(user, kUserPIN);
    HAPPLICATION created = nullptr;
    // Cleared before the refusals below, so that an empty log afterwards shows they were decided
    // inside the provider.
    ctl()->clearApduLog();
    EXPECT_EQ(SAR_FAIL, skf().CreateApplication(m_dev, app, so, 6, user, 6, SECURE_USER_ACCOUNT, &created));
    char label[] = "relabelled";
    EXPECT_EQ(SAR_FAIL, skf().Format(m_dev, so, 6, user, 6, label));
    BYTE key[16] = {};
    EXPECT_EQ(SAR_FAIL, skf().ChangeDevAuthKey(m_dev, key, sizeof key));
    EXPECT_TRUE(ctl()->apduLog().empty()) << "nothing reaches the key before the device authentication";
    char oneChar[] = "A";
    // The name is judged before the authentication: this call gets the answer about the name,
    // where the one with a usable name above got SAR_FAIL.
    EXPECT_EQ(SAR_APPLICATION_NAME_INVALID,
              skf().CreateApplication(m_dev, oneChar, so, 6, user, 6, SECURE_USER_ACCOUNT, &created));
    // Five and seven characters are refused for their length; "123456" passes that check and fails
    // for want of the device authentication. So InitToken takes exactly six, although the settings
    // would allow seven.
    for (const char* pin : {"12345", "1234567", "123456"}) {
        std::string p = pin;
        EXPECT_EQ(strlen(pin) == 6 ? SAR_FAIL : SAR_INVALIDPARAMERR, skf().InitToken(&m_name[0], &p[0])) << pin;
    }
    EXPECT_TRUE(ctl()->apduLog().empty());
    // Sixteen bytes, the size of right authentication data, so the refusal is about the content.
    BYTE wrongAuth[16] = {1, 2, 3};
    EXPECT_EQ(SAR_PIN_INCORRECT, skf().DevAuth(m_dev, wrongAuth, sizeof wrongAuth));
    EXPECT_EQ(SAR_FAIL, skf().Format(m_dev, so, 6, user, 6, label)) << "a refused authentication counts for nothing";
}

TEST_F(SkfStackTest, AfterDeviceAuthentication)
{
    Connect();
    ASSERT_EQ(SAR_OK, DevAuth(kFactoryDevAuthKey));

    char so[16], user[16], existing[] = "QuillVELA";
    strcpy(so, kSOPIN);
    strcpy(user, kUserPIN);
    HAPPLICATION created = nullptr;
    // `existing` also serves as the user PIN here. Its nine characters exceed the maximum of 8,
    // and this answer comes although the name is taken as well: the PIN lengths are checked before
    // the name.
    EXPECT_EQ(SAR_PIN_LEN_RANGE, skf().CreateApplication(m_dev, existing, so, 6, existing, 6, SECURE_USER_ACCOUNT,
                                                         &created));
    EXPECT_EQ(SAR_APPLICATION_EXISTS,
              skf().CreateApplication(m_dev, existing, so, 6, user, 6, SECURE_USER_ACCOUNT, &created));
    EXPECT_EQ(nullptr, created);

    // A format is done only when the key holds what was asked for.
    char label[] = "formatted";
    // The user PIN is given in the administrator's place, so a format must be refused without the
    // right administrator's PIN. The next call has the right PIN but a retry count of 16, which is
    // refused as a parameter.
    EXPECT_EQ(SAR_PIN_INCORRECT, skf().Format(m_dev, user, 6, user, 6, label));
    EXPECT_EQ(SAR_INVALIDPARAMERR, skf().Format(m_dev, so, 16, user, 6, label));
    const ULONG formatted = skf().Format(m_dev, so, skf_test::kPinTries, user, skf_test::kPinTries, label);
    EXPECT_EQ(SAR_OK, formatted);
    // The checks inside need a formatted key, so they are left out when the format failed, and the
    // rest of the test still runs.
    if (formatted == SAR_OK) {
        DEVINFO info{};
        ASSERT_EQ(SAR_OK, skf().GetDevInfo(m_dev, &info));
        EXPECT_EQ(0, strncmp(info.Label, label, sizeof info.Label));
        // Retry counts the key does not take are not reported as applied.
        EXPECT_EQ(SAR_FAIL, skf().Format(m_dev, so, 5, user, 5, label));
    }

    const std::vector<BYTE> newKey(16, 0x5A);
    // The call takes a pointer to non-const bytes, so it gets a copy; `newKey` is needed unchanged
    // for the authentication that follows.
    std::vector<BYTE> keyCopy = newKey;
    ASSERT_EQ(SAR_OK, skf().ChangeDevAuthKey(m_dev, keyCopy.data(), static_cast<ULONG>(keyCopy.size())));
    // The old key must be refused and the new one accepted: together they show that the key was
    // replaced. The second authentication also serves the InitToken call below.
    EXPECT_EQ(SAR_PIN_INCORRECT, DevAuth(kFactoryDevAuthKey));
    ASSERT_EQ(SAR_OK, DevAuth(newKey));

    // Initialising the token: the token manager's reset dialog asks only for
    // a new user PIN (no PIN the key holds), which the key's default PIN
    // answers here, and the provider then changes it from the default to
    // the PIN given. Since nothing but the device authentication stands
    // before the wipe, SKF_InitToken asks for it.
    const std::string defaultPIN = skf_test::DefaultUserPIN();
    ASSERT_FALSE(defaultPIN.empty());
    Script("pin - " + defaultPIN);
    // The list of requests covers the whole run, so its length is noted and the loop below starts
    // from there.
    const size_t requestsBefore = Env().prompt.Requests().size();
    char initPIN[] = "135791";
    ASSERT_EQ(SAR_OK, skf().InitToken(&m_name[0], initPIN));
    std::vector<uint32_t> dialogs;
    const auto requests = Env().prompt.Requests();
    for (size_t i = requestsBefore; i < requests.size(); ++i)
        if (requests[i].code == 3 && requests[i].data.size() >= 4) dialogs.push_back(requests[i].data[0]);
    // The braces make a list with the single element 6, not six zeros, so exactly one dialog is
    // expected and its first value must be 6.
    EXPECT_EQ(std::vector<uint32_t>{6}, dialogs) << "one PIN dialog: the reset dialog, new PIN only";
    char appName[] = SKF_APPLICATION_NAME;
    ASSERT_EQ(SAR_OK, skf().OpenApplication(m_dev, appName, &m_app));
    ULONG maxTries = 0, left = 0;
    // Starts as 1, so the 0 below is the provider's word that the user PIN is no longer the
    // default one.
    BOOL isDefault = 1;
    ASSERT_EQ(SAR_OK, skf().GetPINInfo(m_app, USER_TYPE, &maxTries, &left, &isDefault));
    EXPECT_EQ(0, isDefault);
    // The dialog is answered with the PIN that was given to InitToken; a success shows that this
    // is the PIN the key now holds.
    Script(std::string("pin ") + initPIN);
    ULONG retry = 0;
    EXPECT_EQ(SAR_OK, skf().VerifyPIN(m_app, USER_TYPE, initPIN, &retry));
}

// Applications created on a factory-new key after the device authentication:
// "QuillVELA" in the first DF, a second one in the next, and refusals that
// change nothing on the key. The DF probes of a creation leave the key in the
// directory the token server records, so later commands land where meant.
TEST_F(SkfStackTest, CreatingApplicationsOnAFactoryNewKey)
{
    // The reset in SetUp leaves a key on which the other tests can open an application. This one
    // takes that away, so that the first creation starts from nothing, and it comes before
    // Connect.
    ctl()->factoryReset();  // no application at all
    Connect();
    ASSERT_EQ(SAR_OK, DevAuth(kFactoryDevAuthKey));

    char firstName[] = SKF_APPLICATION_NAME, secondName[] = "SecondApp", thirdName[] = "ThirdApp";
    char so[16], firstUser[16], secondUser[16];
    strcpy(so, kSOPIN);
    strcpy(firstUser, kNewPIN);
    strcpy(secondUser, kUserPIN);
    HAPPLICATION first = nullptr;
    // A retry count above 8 is lowered to 8.
    ASSERT_EQ(SAR_OK, skf().CreateApplication(m_dev, firstName, so, 15, firstUser, 6, SECURE_USER_ACCOUNT, &first));
    // rfind with position 0 returns 0 exactly when the text starts with the prefix. PIN 1 shows
    // the 15 lowered to 8 and PIN 2 the 6 as given, so 1 is the administrator's PIN and 2 the
    // user's.
    EXPECT_EQ(0u, ctl()->pinState("3F00/4D01", 1).rfind("limit=8 tries=8", 0)) << ctl()->pinState("3F00/4D01", 1);
    EXPECT_EQ(0u, ctl()->pinState("3F00/4D01", 2).rfind("limit=6 tries=6", 0)) << ctl()->pinState("3F00/4D01", 2);
    EXPECT_EQ(SAR_OK, skf().CloseApplication(first));

    ASSERT_EQ(SAR_OK, skf().OpenApplication(m_dev, firstName, &m_app));
    // The first application was made with kNewPIN as its user PIN and the second gets kUserPIN.
    // With different PINs, a verification in the wrong application would fail.
    Script(std::string("pin ") + kNewPIN);
    ULONG retry = 0;
    char ignored[] = "ignored";
    ASSERT_EQ(SAR_OK, skf().VerifyPIN(m_app, USER_TYPE, ignored, &retry));

    // Authenticated again, the master file is current once more, and the
    // second application's DF must still be made beside the first.
    ASSERT_EQ(SAR_OK, DevAuth(kFactoryDevAuthKey));
    HAPPLICATION second = nullptr;
    // The retry count of 5 marks this application: the first has 6 for its user PIN, so the counts
    // read later tell which of the two DFs answered.
    ASSERT_EQ(SAR_OK, skf().CreateApplication(m_dev, secondName, so, 5, secondUser, 5, SECURE_ANYONE_ACCOUNT, &second));
    EXPECT_EQ(0u, ctl()->pinState("3F00/4D02", 2).rfind("limit=5 tries=5", 0)) << "beside the first, under the MF";

    // An existing name, and no free DF left (the test settings allow two):
    // only selections reach the key, and no handle comes back.
    struct Refusal {
        char* name;
        ULONG sar;
    };
    for (const Refusal& r : {Refusal{firstName, SAR_APPLICATION_EXISTS}, Refusal{secondName, SAR_APPLICATION_EXISTS},
                             Refusal{thirdName, SAR_NO_FREE_APPLICATION_DF}}) {
        ctl()->clearApduLog();
        HAPPLICATION none = nullptr;
        EXPECT_EQ(r.sar, skf().CreateApplication(m_dev, r.name, so, 6, firstUser, 6, SECURE_USER_ACCOUNT, &none))
            << r.name;
        EXPECT_EQ(nullptr, none) << r.name;
        for (const vkey::LoggedApdu& apdu : ctl()->apduLog()) {
            // When a logged command carries an inner one, that is the one to judge. The size is
            // checked next because byte 1 is read as the instruction, and an ASSERT stops the test
            // before that read.
            const vkey::Bytes& command = apdu.innerCommand.empty() ? apdu.command : apdu.innerCommand;
            ASSERT_GE(command.size(), 2u);
            EXPECT_EQ(0xA4, command[1]) << r.name << ": a command other than SELECT, " << Hex(command.data(), 4);
        }
        // The key is still in the second application's DF, as the token
        // server records it: its PIN status is the second application's.
        ULONG maxTries = 0, left = 0;
        BOOL isDefault = 0;
        ASSERT_EQ(SAR_OK, skf().GetPINInfo(second, USER_TYPE, &maxTries, &left, &isDefault));
        // 5 and not 6: after the refused creation the key must still be in the second application,
        // not in the first one, whose name the creation had to look at.
        EXPECT_EQ(5u, maxTries) << r.name;
        EXPECT_EQ(5u, left) << r.name;
    }
    EXPECT_EQ(0u, ctl()->pinState("3F00/4D01", 2).rfind("limit=6 tries=6", 0));
    EXPECT_EQ(0u, ctl()->pinState("3F00/4D02", 2).rfind("limit=5 tries=5", 0));

    // The second application's own PIN; kNewPIN would be refused here.
    Script(std::string("pin ") + kUserPIN);
    EXPECT_EQ(SAR_OK, skf().VerifyPIN(second, USER_TYPE, ignored, &retry));
    EXPECT_EQ(SAR_OK, skf().CloseApplication(second));
    EXPECT_TRUE(Env().TransactionFree(0));
}

TEST_F(SkfStackTest, FilesOfTheApplication)
{
    OpenApp();
    VerifyUser();
    // Starts at 99, so the 0 for an application without files must have been written.
    ULONG size = 99;
    ASSERT_EQ(SAR_OK, skf().EnumFiles(m_app, nullptr, &size));
    EXPECT_EQ(0u, size);

    char a[] = "a", bc[] = "bc", c[] = "c", d[] = "d";
    ASSERT_EQ(SAR_OK, skf().CreateFile(m_app, a, 10, SECURE_USER_ACCOUNT, SECURE_USER_ACCOUNT));
    ASSERT_EQ(SAR_OK, skf().CreateFile(m_app, bc, 300, SECURE_ANYONE_ACCOUNT, SECURE_USER_ACCOUNT));
    EXPECT_EQ(SAR_FILE_ALREADY_EXIST, skf().CreateFile(m_app, a, 10, SECURE_USER_ACCOUNT, SECURE_USER_ACCOUNT));
    // 31 characters are the longest name and 32 are refused, as is the empty one. The name of 31
    // is not used until the end of the test, so that the lists in between stay short.
    std::string name31(31, 'n'), name32(32, 'n'), none;
    EXPECT_EQ(SAR_NAMELENERR, skf().CreateFile(m_app, &name32[0], 8, SECURE_USER_ACCOUNT, SECURE_USER_ACCOUNT));
    none.reserve(1);
    EXPECT_EQ(SAR_NAMELENERR, skf().CreateFile(m_app, &none[0], 8, SECURE_USER_ACCOUNT, SECURE_USER_ACCOUNT));

    char names[64];
    size = sizeof names;
    ASSERT_EQ(SAR_OK, skf().EnumFiles(m_app, names, &size));
    // "a" and its NUL take 2 bytes, "bc" and its NUL 3, and the closing NUL 1, together 6.
    ASSERT_EQ(6u, size);
    EXPECT_EQ(0, memcmp(names, "a\0bc\0\0", 6));
    size = 5;
    EXPECT_EQ(SAR_BUFFER_TOO_SMALL, skf().EnumFiles(m_app, names, &size));
    EXPECT_EQ(6u, size);

    FILEATTRIBUTE info{};
    ASSERT_EQ(SAR_OK, skf().GetFileInfo(m_app, bc, &info));
    EXPECT_STREQ("bc", info.FileName);
    // Each value differs from those of file "a" or from its neighbour: 300 bytes, reading for
    // anyone, writing for the user. An entry mixed up with the other file would show.
    EXPECT_EQ(300u, +info.FileSize);
    EXPECT_EQ(SECURE_ANYONE_ACCOUNT, +info.ReadRights);
    EXPECT_EQ(SECURE_USER_ACCOUNT, +info.WriteRights);

    BYTE data[11] = {'0', '1', '2', '3', '4', '5', '6', '7', '8', '9', 'X'};
    EXPECT_EQ(SAR_OK, skf().WriteFile(m_app, a, 0, data, 10));
    // The file has 10 bytes. One byte at offset 10 and eleven bytes at offset 0 both end at 11,
    // one past the end, and are refused; ten bytes at offset 0 just fit.
    EXPECT_EQ(SAR_WRITEFILEERR, skf().WriteFile(m_app, a, 10, data, 1));
    EXPECT_EQ(SAR_WRITEFILEERR, skf().WriteFile(m_app, a, 0, data, 11));
    BYTE back[64] = {};
    ULONG got = 0;
    // 64 bytes are asked of a file of 10: reading is cut to what the file holds and `got` tells
    // how much came, where a write past the end is an error.
    ASSERT_EQ(SAR_OK, skf().ReadFile(m_app, a, 0, sizeof back, back, &got));
    EXPECT_EQ(10u, got);
    EXPECT_EQ(0, memcmp(back, data, 10));
    ASSERT_EQ(SAR_OK, skf().ReadFile(m_app, a, 4, 3, back, &got));
    EXPECT_EQ(3u, got);
    EXPECT_EQ(0, memcmp(back, "456", 3));
    // 0x10000 is the first offset that does not fit in 16 bits; it is refused as a parameter and
    // not cut to 0, which would read the start of the file.
    EXPECT_EQ(SAR_INVALIDPARAMERR, skf().ReadFile(m_app, a, 0x10000, 1, back, &got));
    EXPECT_EQ(SAR_FILE_NOT_EXIST, skf().ReadFile(m_app, c, 0, 1, back, &got));

    // The first free entry is taken again.
    ASSERT_EQ(SAR_OK, skf().CreateFile(m_app, c, 8, SECURE_USER_ACCOUNT, SECURE_USER_ACCOUNT));
    ASSERT_EQ(SAR_OK, skf().DeleteFile(m_app, a));
    EXPECT_EQ(SAR_FILE_NOT_EXIST, skf().DeleteFile(m_app, a));
    ASSERT_EQ(SAR_OK, skf().CreateFile(m_app, d, 8, SECURE_USER_ACCOUNT, SECURE_USER_ACCOUNT));
    size = sizeof names;
    ASSERT_EQ(SAR_OK, skf().EnumFiles(m_app, names, &size));
    // "d" stands first because it took the entry that "a" left, ahead of the older "bc" and "c".
    // The bytes are 2 for "d", 3 for "bc", 2 for "c" and the closing NUL, 8 in all.
    EXPECT_EQ(0, memcmp(names, "d\0bc\0c\0\0", 8));
    ASSERT_EQ(SAR_OK, skf().CreateFile(m_app, &name31[0], 8, SECURE_USER_ACCOUNT, SECURE_USER_ACCOUNT));

}

// A directory as short as a small data-object count makes it (23 bytes a
// data object: 6 give room for three entries) holds what fits, and a full
// one answers SAR_NO_ROOM with nothing made on the key.
TEST_F(SkfStackTest, AShortFileDirectoryHoldsWhatFits)
{
    // The directory file is replaced before the application is opened, so the provider meets the
    // short one from its first read on.
    ctl()->remove("3F00/4D01/0005");
    ctl()->makeEf("3F00/4D01/0005", 23 * 6);
    OpenApp();
    VerifyUser();
    char names[][4] = {"f1", "f2", "f3", "f4"};
    for (int i = 0; i < 3; ++i)
        ASSERT_EQ(SAR_OK, skf().CreateFile(m_app, names[i], 8, SECURE_USER_ACCOUNT, SECURE_USER_ACCOUNT)) << names[i];
    // The second attempt shows that the first refusal left nothing behind that would change the
    // answer.
    for (int attempt = 0; attempt < 2; ++attempt) {
        ctl()->clearApduLog();
        EXPECT_EQ(SAR_NO_ROOM, skf().CreateFile(m_app, names[3], 8, SECURE_USER_ACCOUNT, SECURE_USER_ACCOUNT));
        for (const vkey::LoggedApdu& apdu : ctl()->apduLog()) {
            const vkey::Bytes& command = apdu.innerCommand.empty() ? apdu.command : apdu.innerCommand;
            ASSERT_GE(command.size(), 2u);
            // 0xE0 creates a file and 0xD6 writes into one. Neither may appear: a file made before
            // the directory was found to be full would stay on the key without an entry.
            EXPECT_NE(0xE0, command[1]) << "a file was created for a directory without room";
            EXPECT_NE(0xD6, command[1]) << "something was written for a directory without room";
        }
    }
    char list[32] = {};
    ULONG size = sizeof list;
    ASSERT_EQ(SAR_OK, skf().EnumFiles(m_app, list, &size));
    // The length of 10 is given because the text has NULs inside: three names of 2 characters with
    // a NUL each make 9, and the closing NUL is the tenth. Without it the string would end after
    // "f1".
    EXPECT_EQ(std::string("f1\0f2\0f3\0\0", 10), std::string(list, size));
    // The middle entry is freed, so the new name has to find a gap and not just room at the end.
    ASSERT_EQ(SAR_OK, skf().DeleteFile(m_app, names[1]));
    EXPECT_EQ(SAR_OK, skf().CreateFile(m_app, names[3], 8, SECURE_USER_ACCOUNT, SECURE_USER_ACCOUNT)) << "room again";
}

// Each application handle works in its own application, whichever one the
// key was in last: a second application's creation does not turn the first
// one's handle to the second one's files and containers.
TEST_F(SkfStackTest, AnApplicationHandleStaysInItsApplication)
{
    OpenApp();
    VerifyUser();
    char fileName[] = "first-file", containerName[] = "first-container";
    ASSERT_EQ(SAR_OK, skf().CreateFile(m_app, fileName, 8, SECURE_ANYONE_ACCOUNT, SECURE_USER_ACCOUNT));
    HCONTAINER container = nullptr;
    ASSERT_EQ(SAR_OK, skf().CreateContainer(m_app, containerName, &container));
    ASSERT_EQ(SAR_OK, skf().CloseContainer(container));

    // Creating an application needs the device authentication on this handle, which the user PIN
    // verified above does not replace.
    ASSERT_EQ(SAR_OK, DevAuth(kFactoryDevAuthKey));
    char secondName[] = "SecondApp", so[16], user[16];
    strcpy(so, kSOPIN);
    strcpy(user, kUserPIN);
    HAPPLICATION second = nullptr;
    ASSERT_EQ(SAR_OK, skf().CreateApplication(m_dev, secondName, so, 5, user, 5, SECURE_ANYONE_ACCOUNT, &second));
    char secondFile[] = "second-file";
    // No PIN was verified in the second application. It was created with SECURE_ANYONE_ACCOUNT,
    // and so a file can be made there all the same. The call also moves the key into the second
    // DF, which is the state the checks below start from.
    ASSERT_EQ(SAR_OK, skf().CreateFile(second, secondFile, 8, SECURE_ANYONE_ACCOUNT, SECURE_ANYONE_ACCOUNT));

    const auto files = [&](HAPPLICATION app) {
        char list[64] = {};
        ULONG size = sizeof list;
        EXPECT_EQ(SAR_OK, skf().EnumFiles(app, list, &size));
        return std::string(list, size);
    };
    // Asked in the order first, second, first, so that each question finds the key in the other
    // application and has to bring it back.
    EXPECT_EQ(std::string("first-file\0\0", 12), files(m_app));
    EXPECT_EQ(std::string("second-file\0\0", 13), files(second));
    EXPECT_EQ(std::string("first-file\0\0", 12), files(m_app));
    FILEATTRIBUTE info{};
    EXPECT_EQ(SAR_OK, skf().GetFileInfo(m_app, fileName, &info));
    // The second application's file must be unknown through the first handle, though it exists on
    // the same key.
    EXPECT_EQ(SAR_FILE_NOT_EXIST, skf().GetFileInfo(m_app, secondFile, &info));

    char containers[64] = {};
    ULONG size = sizeof containers;
    ASSERT_EQ(SAR_OK, skf().EnumContainer(m_app, containers, &size));
    EXPECT_EQ(std::string("first-container\0\0", 17), std::string(containers, size));
    ASSERT_EQ(SAR_OK, skf().OpenContainer(m_app, containerName, &container));
    ULONG type = 9;
    EXPECT_EQ(SAR_OK, skf().GetContainerType(container, &type));
    EXPECT_EQ(0u, type) << "the first application's container, found by its index there";

    // The PINs of each handle are its own application's.
    const std::pair<HAPPLICATION, ULONG> limits[] = {{m_app, skf_test::kPinTries}, {second, 5}, {m_app, skf_test::kPinTries}};
    for (auto [app, tries] : limits) {
        ULONG maxTries = 0, left = 0;
        BOOL isDefault = 0;
        ASSERT_EQ(SAR_OK, skf().GetPINInfo(app, USER_TYPE, &maxTries, &left, &isDefault));
        EXPECT_EQ(tries, maxTries);
    }
    EXPECT_EQ(SAR_OK, skf().CloseContainer(container));
    EXPECT_EQ(SAR_OK, skf().CloseApplication(second));
}

TEST_F(SkfStackTest, HandleMisuseAndBufferSizes)
{
    OpenApp();
    DEVHANDLE closedDev = nullptr;
    // A second connection to the same key. Disconnecting it unregisters `orphanApp`, which was
    // opened under it, while m_dev and m_app stay usable for the cases below.
    ASSERT_EQ(SAR_OK, skf().ConnectDev(&m_name[0], &closedDev));
    HAPPLICATION orphanApp = nullptr;
    char appName[] = SKF_APPLICATION_NAME;
    ASSERT_EQ(SAR_OK, skf().OpenApplication(closedDev, appName, &orphanApp));
    ASSERT_EQ(SAR_OK, skf().DisConnectDev(closedDev));
    HAPPLICATION closedApp = nullptr;
    ASSERT_EQ(SAR_OK, skf().OpenApplication(m_dev, appName, &closedApp));
    ASSERT_EQ(SAR_OK, skf().CloseApplication(closedApp));

    ULONG n = 0, tries = 0;
    BOOL flag = 0;
    DEVINFO info{};
    char list[8];
    BYTE cmd[] = {0x00, 0x84, 0x00, 0x00, 0x08};
    BYTE out[8];
    // Below 0x10000001, the lowest number that any of the handle registries gives out.
    HANDLE invented = reinterpret_cast<HANDLE>(static_cast<uintptr_t>(0x12345));
    // A session key and a hash: one registry, judged by their kind.
    BYTE keyBytes[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
    HANDLE sessionKey = nullptr, hash = nullptr, none = nullptr;
    ASSERT_EQ(SAR_OK, skf().SetSymmKey(m_dev, keyBytes, SGD_SM4_CBC, &sessionKey));
    ASSERT_EQ(SAR_OK, skf().DigestInit(m_dev, SGD_SHA256, nullptr, nullptr, 0, &hash));
    BLOCKCIPHERPARAM longIv{}, allOnesIv{}, goodIv{};
    // 33 is one more than the 32 bytes an IV has room for in the parameter block. 0xFFFFFFFF is
    // there for a length check that adds to the value first and wraps round to a small number.
    longIv.IVLen = 33;
    allOnesIv.IVLen = 0xFFFFFFFF;
    goodIv.IVLen = 16;
    unsigned char id[] = "1234567812345678";
    BYTE digest[32];
    // The calls are kept as functions so that each runs in its turn in the loop below. Several
    // share `n`, so a case that depends on its value sets it first.
    struct Case {
        const char* what;
        std::function<ULONG()> call;
        ULONG expected;
    };
    const std::vector<Case> cases = {
        {"closed device", [&] { return skf().GetDevInfo(closedDev, &info); }, SAR_INVALIDHANDLEERR},
        {"closed device, disconnected again", [&] { return skf().DisConnectDev(closedDev); }, SAR_INVALIDHANDLEERR},
        {"application of a disconnected device",
         [&] { return skf().GetPINInfo(orphanApp, USER_TYPE, &n, &tries, &flag); }, SAR_INVALIDHANDLEERR},
        {"closed application", [&] { return skf().ClearSecureState(closedApp); }, SAR_INVALIDHANDLEERR},
        {"closed application, closed again", [&] { return skf().CloseApplication(closedApp); }, SAR_INVALIDHANDLEERR},
        {"application handle as a device", [&] { return skf().GetDevInfo(m_app, &info); }, SAR_INVALIDHANDLEERR},
        {"device handle as an application", [&] { return skf().ClearSecureState(m_dev); }, SAR_INVALIDHANDLEERR},
        {"device handle as a container", [&] { return skf().CloseContainer(m_dev); }, SAR_INVALIDHANDLEERR},
        {"device handle as a key", [&] { return skf().CloseHandle(m_dev); }, SAR_INVALIDHANDLEERR},
        {"invented handle", [&] { return skf().LockDev(invented, 0); }, SAR_INVALIDHANDLEERR},
        {"null handle", [&] { return skf().Transmit(nullptr, cmd, 5, out, &n); }, SAR_INVALIDHANDLEERR},
        {"null device information", [&] { return skf().GetDevInfo(m_dev, nullptr); }, SAR_INVALIDPARAMERR},
        {"null list size", [&] { return skf().EnumDev(1, list, nullptr); }, SAR_INVALIDPARAMERR},
        {"device list in 1 byte", [&] { n = 1; return skf().EnumDev(1, list, &n); }, SAR_BUFFER_TOO_SMALL},
        {"application list in 10 bytes",
         [&] { n = 10; return skf().EnumApplication(m_dev, list, &n); }, SAR_BUFFER_TOO_SMALL},
        {"transmit answer in 1 byte", [&] { n = 1; return skf().Transmit(m_dev, cmd, 5, out, &n); },
         SAR_BUFFER_TOO_SMALL},
        {"transmit without a command", [&] { n = 8; return skf().Transmit(m_dev, cmd, 0, out, &n); },
         SAR_INVALIDPARAMERR},
        {"device name without digits",
         [&] { std::string s = SKF_DEVICE_NAME_PREFIX; DEVHANDLE h; return skf().ConnectDev(&s[0], &h); },
         SAR_INVALIDPARAMERR},
        {"device name shorter than the prefix",
         [&] { char s[] = "QUILL"; DEVHANDLE h; return skf().ConnectDev(s, &h); }, SAR_INVALIDPARAMERR},
        {"device name with a non-digit",
         [&] { std::string s = m_name + "g"; DEVHANDLE h; return skf().ConnectDev(&s[0], &h); },
         SAR_INVALIDPARAMERR},
        {"event without its length", [&] { return skf().WaitForDevEvent(list, nullptr, &n); }, SAR_INVALIDPARAMERR},
        // Where the interface names a handle error for a missing output or
        // a record that cannot be one, that is the answer.
        {"application opened into no handle",
         [&] { return skf().OpenApplication(m_dev, appName, nullptr); }, SAR_INVALIDHANDLEERR},
        {"PIN verified with no retry count", [&] { return skf().VerifyPIN(m_app, USER_TYPE, nullptr, nullptr); },
         SAR_INVALIDHANDLEERR},
        {"SM3 with an ID and no public key",
         [&] { return skf().DigestInit(m_dev, SGD_SM3, nullptr, id, 16, &none); }, SAR_INVALIDHANDLEERR},
        {"SM3 with a public key and no ID",
         [&] { ECCPUBLICKEYBLOB pub{}; return skf().DigestInit(m_dev, SGD_SM3, &pub, nullptr, 16, &none); },
         SAR_INVALIDHANDLEERR},
        {"IV of 33 bytes", [&] { return skf().EncryptInit(sessionKey, longIv); }, SAR_INVALIDHANDLEERR},
        {"IV of 0xFFFFFFFF bytes", [&] { return skf().EncryptInit(sessionKey, allOnesIv); }, SAR_INVALIDHANDLEERR},
        {"IV of 33 bytes to decrypt", [&] { return skf().DecryptInit(sessionKey, longIv); }, SAR_INVALIDHANDLEERR},
        // A record of the key registry of another kind is judged by the
        // function it reaches.
        {"hash handle to encrypt with", [&] { return skf().EncryptInit(hash, goodIv); }, SAR_KEYUSAGEERR},
        {"hash handle to decrypt with", [&] { return skf().DecryptInit(hash, goodIv); }, SAR_KEYINFOTYPEERR},
        {"session key as a hash",
         [&] { n = sizeof digest; return skf().DigestFinal(sessionKey, digest, &n); }, SAR_HASHOBJERR},
        {"hash handle as a MAC", [&] { n = sizeof digest; return skf().MacFinal(hash, digest, &n); },
         SAR_KEYINFOTYPEERR},
        {"session key as a container", [&] { return skf().CloseContainer(sessionKey); }, SAR_INVALIDHANDLEERR},
    };
    // The cases run in order on the same handles, and a failed one does not stop the rest; `what`
    // names it in the report.
    for (const Case& c : cases) EXPECT_EQ(c.expected, c.call()) << c.what;
    EXPECT_EQ(nullptr, none) << "no hash handle was made";
    EXPECT_EQ(SAR_OK, skf().CloseHandle(hash));
    EXPECT_EQ(SAR_OK, skf().CloseHandle(sessionKey));

    // A refused handle writes the entry line only.
    const std::string log = Env().NewLogText();
    char value[16];
    // Eight hexadecimal digits, the form in which the log prints the handle. Handle numbers are
    // not used twice, so a line with this value belongs to the closed application and to no other.
    snprintf(value, sizeof value, "0x%08x", static_cast<unsigned>(reinterpret_cast<uintptr_t>(closedApp)));
    EXPECT_NE(std::string::npos, log.find(std::string("Enter SKF_ClearSecureState (HAPPLICATION hApplication = ") +
                                          value));
    EXPECT_EQ(std::string::npos, log.find(std::string("Exit  SKF_ClearSecureState (HAPPLICATION hApplication = ") +
                                          value));
}

TEST_F(SkfStackTest, ADeviceClosedWhileAnotherThreadUsesItIsRefusedNotReached)
{
    DEVHANDLE shared = nullptr;
    ASSERT_EQ(SAR_OK, skf().ConnectDev(&m_name[0], &shared));
    HAPPLICATION app = nullptr;
    char appName[] = SKF_APPLICATION_NAME;
    ASSERT_EQ(SAR_OK, skf().OpenApplication(shared, appName, &app));
    // Both threads use the flag and the counters, so they are atomic. The wait for three calls
    // further down makes sure that the worker is busy with the handle when it is closed.
    std::atomic<bool> stop{false};
    std::atomic<int> calls{0}, unexpected{0};
    auto worker = std::async(std::launch::async, [&] {
        while (!stop) {
            DEVINFO info{};
            ULONG maxTries = 0, left = 0;
            BOOL isDefault = 0;
            const ULONG a = skf().GetDevInfo(shared, &info);
            const ULONG b = skf().GetPINInfo(app, USER_TYPE, &maxTries, &left, &isDefault);
            for (ULONG r : {a, b})
                if (r != SAR_OK && r != SAR_INVALIDHANDLEERR && r != SAR_FAIL) ++unexpected;
            ++calls;
        }
    });
    while (calls < 3) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    // EXPECT and not ASSERT: leaving the test here would destroy the worker's future, whose
    // destructor waits for a loop that nobody has told to stop.
    EXPECT_EQ(SAR_OK, skf().DisConnectDev(shared));
    // Another 100 ms in which the worker goes on calling with the closed handles. SAR_OK, an
    // invalid handle and SAR_FAIL are allowed answers during the whole run; any other is counted.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    // Set before get(), which returns once the worker has left its loop and would otherwise wait
    // for ever.
    stop = true;
    worker.get();
    EXPECT_EQ(0, unexpected.load());
    DEVINFO info{};
    EXPECT_EQ(SAR_INVALIDHANDLEERR, skf().GetDevInfo(shared, &info));
    EXPECT_EQ(SAR_INVALIDHANDLEERR, skf().CloseApplication(app)) << "closed with its device";
    EXPECT_TRUE(Env().TransactionFree(0));
}

TEST_F(SkfStackTest, EveryTransactionIsEndedAfterAFailure)
{
    OpenApp();
    VerifyUser();
    char f[] = "f";
    // The write, read and deletion cases need a file that exists, made here while the key still
    // answers without faults. "g" is the name for the creations that must fail.
    ASSERT_EQ(SAR_OK, skf().CreateFile(m_app, f, 16, SECURE_USER_ACCOUNT, SECURE_USER_ACCOUNT));
    ULONG n = 0, tries = 0;
    BOOL flag = 0;
    DEVINFO info{};
    BYTE data[16] = {};
    char label[] = "label";
    char g[] = "g";
    BYTE cmd[] = {0x00, 0x84, 0x00, 0x00, 0x08};
    BYTE out[32];
    struct Case {
        const char* what;
        uint16_t sw;  // 0: the key drops the connection instead of answering
        int ins;      // -1: any command
        std::function<ULONG()> call;
    };
    // Faults last until cleared, so that the token manager's own retries fail too.
    const std::vector<Case> cases = {
        {"capabilities", 0x6A80, 0x76, [&] { return skf().GetDevInfo(m_dev, &info); }},
        {"free space", 0x6A80, -1, [&] { return skf().GetDevInfo(m_dev, &info); }},
        {"label", 0x6581, 0x26, [&] { return skf().SetLabel(m_dev, label); }},
        {"PIN information", 0x6A80, -1, [&] { return skf().GetPINInfo(m_app, USER_TYPE, &n, &tries, &flag); }},
        {"directory read", 0x6A80, 0xB0, [&] { return skf().EnumFiles(m_app, nullptr, &n); }},
        {"file creation", 0x6A84, 0xE0,
         [&] { return skf().CreateFile(m_app, g, 16, SECURE_USER_ACCOUNT, SECURE_USER_ACCOUNT); }},
        {"directory write", 0x6581, 0xD6,
         [&] { return skf().CreateFile(m_app, g, 16, SECURE_USER_ACCOUNT, SECURE_USER_ACCOUNT); }},
        {"file write", 0x6581, 0xD6, [&] { return skf().WriteFile(m_app, f, 0, data, 4); }},
        {"file read", 0x6A80, 0xB0, [&] { n = 0; return skf().ReadFile(m_app, f, 0, 4, data, &n); }},
        {"file deletion", 0x6A80, -1, [&] { return skf().DeleteFile(m_app, f); }},
        {"transmit, answer dropped", 0, 0x84,
         [&] { n = sizeof out; return skf().Transmit(m_dev, cmd, 5, out, &n); }},
    };
    for (const Case& c : cases) {
        // Takes the first byte of the int, which is its low byte on a little-endian machine: 0x76
        // gives " ins 76". With -1 the text is empty and the fault hits any command. For the first
        // case the whole request reads "fault sw 6A80 ins 76 times 0".
        const std::string ins = c.ins < 0 ? "" : " ins " + Hex(reinterpret_cast<const BYTE*>(&c.ins), 1);
        if (c.sw) ctl()->request("fault sw " + Hex(std::vector<BYTE>{BYTE(c.sw >> 8), BYTE(c.sw)}.data(), 2) + ins +
                                 " times 0");
        else ctl()->dropNext(static_cast<uint8_t>(c.ins));
        EXPECT_NE(SAR_OK, c.call()) << c.what;
        // Cleared before the transaction is probed, so that the probe and the next case find a key
        // that answers normally.
        ctl()->clearFaults();
        // A dropped answer takes the key out of its reader, and its token
        // (with any transaction) goes with it: what matters there is that it
        // comes back, below.
        if (c.sw) {
            EXPECT_TRUE(Env().TransactionFree(0)) << c.what << ": the key's transaction was left open";
        }
    }
    // The dropped answer took the key out of its reader for a moment, and it
    // comes back as a new device: the next test starts once that one answers.
    skf().DisConnectDev(m_dev);
    m_dev = nullptr;
    EXPECT_TRUE(WaitFor(
        [&] {
            std::string name = Env().DeviceName(0);
            DEVHANDLE dev = nullptr;
            if (name.empty() || skf().ConnectDev(&name[0], &dev) != SAR_OK) return false;
            // A listed name and an open connection are not enough; the key counts as back once it
            // has answered a command. The connection is closed after a failed try too, so that
            // tries do not pile up handles.
            n = sizeof out;
            const bool answered = skf().Transmit(dev, cmd, 5, out, &n) == SAR_OK;
            skf().DisConnectDev(dev);
            return answered;
        },
        15000))
        << "the key did not come back";
    EXPECT_TRUE(Env().TransactionFree(0)) << "the key came back with a transaction open";
}

// Last: what every test above wrote to the logs.
TEST_F(SkfStackTest, NoLogLineHoldsAPIN)
{
    OpenApp();
    VerifyUser();
    ULONG retry = 0;
    char oldPIN[16], newPIN[16], so[16];
    strcpy(oldPIN, kUserPIN);
    strcpy(newPIN, kNewPIN);
    strcpy(so, kSOPIN);
    // The PIN is changed to kNewPIN and then set back through the unblock, so three PINs pass
    // through the provider in calls that succeed.
    ASSERT_EQ(SAR_OK, skf().ChangePIN(m_app, USER_TYPE, oldPIN, newPIN, &retry));
    ASSERT_EQ(SAR_OK, skf().UnblockPIN(m_app, so, oldPIN, &retry));
    char label[] = "x";
    // Refused for want of the device authentication, but the call still brings both PINs past the
    // provider's log lines.
    EXPECT_EQ(SAR_FAIL, skf().Format(m_dev, so, 6, oldPIN, 6, label));
    BYTE challenge[] = {0x00, 0x84, 0x00, 0x00, 0x08};
    BYTE answer[16];
    ULONG len = sizeof answer;
    ASSERT_EQ(SAR_OK, skf().Transmit(m_dev, challenge, sizeof challenge, answer, &len));
    const std::string log = Env().NewLogText();
    // The challenge's bytes stay out of the log too.
    std::string lower = Hex(answer, 8);
    for (char& ch : lower) ch = static_cast<char>(tolower(static_cast<unsigned char>(ch)));
    // The challenge is looked for in upper case and then in lower case, since either could be the
    // way bytes are printed.
    EXPECT_EQ(std::string::npos, log.find(Hex(answer, 8)));
    EXPECT_EQ(std::string::npos, log.find(lower));
    // Guards the searches around it: in an empty log nothing would be found, and they would all
    // pass without having checked anything.
    EXPECT_NE(std::string::npos, log.find("Enter SKF_VerifyPIN")) << "the provider's log lines were written";
    // A PIN standing on its own; the same digits inside a longer run of
    // hexadecimal digits (a random challenge, a hash) are not a PIN.
    auto standalone = [&](const std::string& pin) -> std::string {
        // Every place is looked at, not just the first. In "A975310F" the PIN has hexadecimal
        // digits around it and is passed over; in "=975310," it has none and is reported. One such
        // neighbour is enough to pass a place over.
        for (size_t at = log.find(pin); at != std::string::npos; at = log.find(pin, at + 1)) {
            const bool before = at > 0 && isxdigit(static_cast<unsigned char>(log[at - 1]));
            const size_t end = at + pin.size();
            const bool after = end < log.size() && isxdigit(static_cast<unsigned char>(log[end]));
            // Returns the place with up to 60 characters before it, 120 in all, so that the report
            // shows which log line it was.
            if (!before && !after) return log.substr(at > 60 ? at - 60 : 0, 120);
        }
        return "";
    };
    // The empty text means that no place was found. kWrongPIN is not used in this test, but others
    // enter it, and a refused PIN must not be logged either.
    for (const char* pin : {kUserPIN, kSOPIN, kNewPIN, kWrongPIN})
        EXPECT_EQ("", standalone(pin)) << "a log holds " << pin;
}

}  // namespace
