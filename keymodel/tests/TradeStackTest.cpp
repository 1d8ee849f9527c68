// TradeStackTest.cpp - transaction signing on the virtual key's display
// model through pcscd, a token server of this process, the token manager
// and the scripted prompt service: the plug-in's three signing steps as the
// token manager's signing call drives them, with the person at the key
// confirming, cancelling or letting the time run out (control channel), and
// the user closing the wait dialog. Signatures are checked with OpenSSL.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "KeyCoreTestStack.h"
#include "OpenSSLPeer.h"
#include "ProtectedPIN.h"
#include "StackSupport.h"
#include "aux_api.h"
#include "commands/keys/AsymCommands.h"
#include "core/KeyCoreGlobals.h"
#include "functions/frame/TokenFrame.h"
#include "keycore_api.h"
#include "keymodel_interface.h"
#include "qx_app_files.h"
#include "registry/PluginRegistry.h"
#include "scripted_prompt_service.h"
#include "slot_info.h"
#include "vkey/testing/stack_env.h"

namespace {

constexpr unsigned long kPriKeyFID = 0x11;
constexpr unsigned long kSM3Bit = 1UL << (QXA_HASH_SM3 - 1);

struct TradeStack : keycore_test::KeyCoreTestStack {
    // No device text in the server's data cache: the model switched at run time is what the host reads.
    TradeStack()
        : KeyCoreTestStack(std::string(QX_BINARY_DIR) + "/keymodel/tests/QuillVela-trade-test.ini",
                           "[Device]\nServerDataCache=0\n")
    {
        if (!started()) return;
        userPIN = keycore_test::DefaultUserPIN();
        ready = baseReady() && keycore::Bound().ui && !userPIN.empty();
    }
    std::string userPIN;
    bool ready = false;
};

TradeStack& Env()
{
    static TradeStack env;
    return env;
}

class TradeStackTest : public ::testing::Test {
protected:
    // Whether the user PIN has been changed from its initial value.
    virtual bool PinChanged() const { return true; }

    void SetUp() override
    {
        if (!Env().ready) QX_STACK_MISSING("no test stack");
        m_ctl = Env().stack->control(0);
        // The user PIN has been changed from its initial value: no forced change before signing.
        keycore_test::ResetKey(*m_ctl, "display",
                               "4D01 " + Env().userPIN + " 12345678 10 " + (PinChanged() ? "1" : "0"));
        ASSERT_EQ(0u, NDEstablishContext(&m_context));
        const unsigned long token = Env().TokenOf(m_context, 0);
        ASSERT_NE(0u, token);
        ASSERT_EQ(0u, NDOpen(m_context, token, &m_dev));
        ASSERT_EQ(1, SlotFromHandle(m_dev)->bDisplayKey);
        ASSERT_EQ(0x9000u, keycore_test::SelectDF(m_dev, QX_DEFAULT_APP_FID));
        NDSetPINCache(m_dev, nullptr);
        std::vector<unsigned char> pin(Env().userPIN.begin(), Env().userPIN.end());
        unsigned long remain = 0;
        ASSERT_EQ(0u, QXVerifyPIN(m_dev, ROLE_USER, pin.data(), pin.size(), &remain, 0));
        unsigned char pub[QXA_SM2_KEYFILE_LEN];
        unsigned long pubLen = sizeof pub;
        ASSERT_EQ(0x9000u, SCardGenerateSM2Key(m_dev, kPriKeyFID, QXA_ASYM_SM2, KEY_USAGE_EXCHANGE, pub, &pubLen, 0));
        ASSERT_EQ(sizeof pub, pubLen);
        m_publicKey = keycore_test::PublicKeyFromKeyFile(keycore_test::Bytes(pub, pub + sizeof pub));
        ASSERT_TRUE(m_publicKey);
        // Transactions over SM3 are confirmed on the key; a short confirmation time.
        SlotFromHandle(m_dev)->dwTradeAlgMask |= kSM3Bit;
        SlotFromHandle(m_dev)->dwTradeTimeout = 3;
        m_errorBase = Env().prompt.Errors().size();
        m_requestBase = Env().prompt.Requests().size();
    }
    void TearDown() override
    {
        m_publicKey.reset();
        if (m_dev) NDClose(m_dev);
        if (m_context) NDReleaseContext(m_context);
        if (m_ctl) m_ctl->setModel(Env().stack->key(0).model);
        if (Env().ready) {
            auto errors = Env().prompt.Errors();
            for (size_t i = m_errorBase; i < errors.size(); ++i) ADD_FAILURE() << "prompt service: " << errors[i];
        }
    }

    // r || s over the message with the default ID, checked by OpenSSL.
    bool VerifiesWithOpenSSL(const std::string& message, const std::vector<unsigned char>& rs)
    {
        return keycore_test::VerifiesMessage(m_publicKey.get(), keycore_test::Bytes(message.begin(), message.end()), rs);
    }

    struct Outcome {
        unsigned long prepare = ~0UL, proc = ~0UL, fetch = ~0UL;
        short isTrade = -1;
        unsigned long sentLength = 0;
        std::vector<unsigned char> signature;
    };
    // The three steps as the token manager's signing call drives them, in
    // one transaction on the key; `during` runs on another thread meanwhile.
    Outcome Sign(const std::string& text, const std::function<void()>& during)
    {
        Outcome o;
        const ExternDevRefFunction* row = SlotFromHandle(m_dev)->pDevRef;
        auto prepare = DevSlot<KM_DEV___AsymSign_Prepare>(row);
        auto proc = DevSlot<KM_DEV___AsymSign_ProcTrade>(row);
        auto fetch = DevSlot<KM_DEV___AsymSign_GetTradeSignature>(row);
        if (!prepare || !proc || !fetch) return o;
        std::vector<unsigned char> pinBytes(Env().userPIN.begin(), Env().userPIN.end());
        CProtectedPIN pin(pinBytes.data(), pinBytes.size());
        const auto* data = reinterpret_cast<const unsigned char*>(text.data());
        CLock_KeyCoreAPI guard(m_dev);
        unsigned long len = 0;
        o.prepare = prepare(m_dev, QXA_HASH_SM3, QXA_ASYM_SM2, CERT_USAGE_ANY, kPriKeyFID, &pin, SIGN_INPUT_MESSAGE,
                            data, text.size(), nullptr, &len, &o.isTrade);
        if (o.prepare != 0 || o.isTrade != 1) return o;
        std::vector<unsigned char> toSend(len);
        o.prepare = prepare(m_dev, QXA_HASH_SM3, QXA_ASYM_SM2, CERT_USAGE_ANY, kPriKeyFID, &pin, SIGN_INPUT_MESSAGE,
                            data, text.size(), toSend.data(), &len, &o.isTrade);
        o.sentLength = len;
        if (o.prepare != 0) return o;
        o.proc = proc(m_dev, QXA_ASYM_SM2, kPriKeyFID, toSend.data(), len);
        if (o.proc != 0) return o;
        std::thread person(during);
        unsigned char sig[256];
        unsigned long sigLen = sizeof sig;
        o.fetch = fetch(m_dev, sig, &sigLen);
        person.join();
        if (o.fetch == 0) o.signature.assign(sig, sig + sigLen);
        return o;
    }
    // The person at the key presses a button once the transaction waits.
    static std::function<void()> PressAfter(const std::string& button, int ms)
    {
        return [button, ms] {
            std::this_thread::sleep_for(std::chrono::milliseconds(ms));
            Env().stack->control(0)->request("press " + button);
        };
    }
    std::vector<uint32_t> Requests() const { return Env().RequestCodes(m_requestBase); }
    size_t CommandsWithTag(unsigned char tag)
    {
        size_t n = 0;
        for (const auto& a : m_ctl->apduLog()) {
            const size_t at = a.command.size() > 7 && a.command[4] == 0 ? 7 : 5;  // after a one- or three-byte Lc
            if (a.command.size() > at && a.command[1] == 0x2A && a.command[2] == 0x9E && a.command[at] == tag) ++n;
        }
        return n;
    }

    std::unique_ptr<vkey::ControlClient> m_ctl;
    long m_context = 0;
    long m_dev = 0;
    keycore_test::PKey m_publicKey;
    size_t m_errorBase = 0;
    size_t m_requestBase = 0;
};

constexpr uint32_t kBegin = 1, kEnd = 2, kWaitShow = 7;

TEST_F(TradeStackTest, ConfirmedOnTheKey)
{
    const std::string text = "~|~" + std::string(97, 'p');  // 100 bytes: Z and text in one block
    m_ctl->clearApduLog();
    Outcome o = Sign(text, PressAfter("confirm", 400));
    EXPECT_EQ(0u, o.prepare);
    EXPECT_EQ(1, o.isTrade);
    EXPECT_EQ(132u, o.sentLength);
    EXPECT_EQ(0u, o.proc);
    ASSERT_EQ(0u, o.fetch);
    EXPECT_TRUE(VerifiesWithOpenSSL(text, o.signature));
    EXPECT_EQ(1u, CommandsWithTag(0x06)) << "one header";
    EXPECT_EQ(1u, CommandsWithTag(0x08)) << "one block";
    // The wait dialog opened once; its polls were paced, not a busy loop.
    const auto requests = Requests();
    EXPECT_EQ(1, std::count(requests.begin(), requests.end(), kWaitShow));
    EXPECT_EQ(kBegin, requests.front());
    EXPECT_EQ(kEnd, requests.back());
    EXPECT_LT(CommandsWithTag(0x09), 10u);
}

TEST_F(TradeStackTest, LongTextInBlocks)
{
    std::string text = "~|~";
    for (int i = 0; text.size() < 4000; ++i) text += "line " + std::to_string(i) + ";";
    m_ctl->clearApduLog();
    Outcome o = Sign(text, PressAfter("confirm", 200));
    ASSERT_EQ(0u, o.fetch);
    EXPECT_EQ(3u, CommandsWithTag(0x08)) << "32 + " << text.size() << " bytes in 1920-byte blocks";
    EXPECT_TRUE(VerifiesWithOpenSSL(text, o.signature));
}

TEST_F(TradeStackTest, WaitDialogWhileSendingOnlyAbove192000Bytes)
{
    for (const size_t sent : {192000u, 192001u}) {
        SCOPED_TRACE(sent);
        m_requestBase = Env().prompt.Requests().size();
        const std::string text = "~|~" + std::string(sent - 32 - 3, 't');
        // Pressed well after the key's first "pending" answer (it waits 100 ms for a press).
        Outcome o = Sign(text, PressAfter("confirm", 500));
        EXPECT_EQ(sent, o.sentLength);
        ASSERT_EQ(0u, o.proc);
        ASSERT_EQ(0u, o.fetch);
        EXPECT_TRUE(VerifiesWithOpenSSL(text, o.signature));
        // Wait dialog types in order: 1 while sending (long data only), then 5 while the key waits.
        std::vector<int64_t> types;
        auto all = Env().prompt.Requests();
        for (size_t i = m_requestBase; i < all.size(); ++i)
            if (all[i].code == kWaitShow && all[i].data.size() >= 4) types.push_back(all[i].data[0]);
        EXPECT_EQ(sent > 192000 ? (std::vector<int64_t>{1, 5}) : (std::vector<int64_t>{5}), types);
    }
}

TEST_F(TradeStackTest, CancelledOnTheKey)
{
    Outcome o = Sign("~|~pay 100.00 to 6222 0000 1111", PressAfter("cancel", 300));
    ASSERT_EQ(0u, o.proc);
    EXPECT_EQ(CKR_CANCEL, o.fetch);
    EXPECT_TRUE(o.signature.empty());
}

TEST_F(TradeStackTest, NobodyPressesBeforeTheTimeRunsOut)
{
    const auto start = std::chrono::steady_clock::now();
    Outcome o = Sign("~|~pay 5.00", [] {});
    const auto waited = std::chrono::steady_clock::now() - start;
    ASSERT_EQ(0u, o.proc);
    EXPECT_EQ(KCR_KEY_TIMEOUT, o.fetch);
    EXPECT_LT(waited, std::chrono::seconds(3 + 10 + 5)) << "ends at its deadline";
}

TEST_F(TradeStackTest, ClosingTheWaitDialogCancels)
{
    std::string error;
    ASSERT_TRUE(Env().prompt.AddScript("waitclose 2", &error)) << error;
    m_ctl->clearApduLog();
    Outcome o = Sign("~|~pay 1.00", [] {});
    EXPECT_EQ(CKR_CANCEL, o.fetch);
    EXPECT_EQ(1u, CommandsWithTag(0x07)) << "the cancel command";
}

TEST_F(TradeStackTest, OrdinaryTextsAndOtherKeysSignTheOrdinaryWay)
{
    const ExternDevRefFunction* row = SlotFromHandle(m_dev)->pDevRef;
    auto prepare = DevSlot<KM_DEV___AsymSign_Prepare>(row);
    ASSERT_NE(nullptr, prepare);
    const std::string plainText = "x~|~ not a transaction";
    unsigned long len = 0;
    short isTrade = -1;
    EXPECT_EQ(0u, prepare(m_dev, QXA_HASH_SM3, QXA_ASYM_SM2, CERT_USAGE_ANY, kPriKeyFID, nullptr, SIGN_INPUT_MESSAGE,
                          reinterpret_cast<const unsigned char*>(plainText.data()), plainText.size(), nullptr, &len,
                          &isTrade));
    EXPECT_EQ(0, isTrade);
    EXPECT_EQ(32u, len);
    // A transaction text whose hash has no transaction code with the key is refused, never sent with code 0.
    SlotFromHandle(m_dev)->dwTradeAlgMask |= 1UL << (QXA_HASH_SHA256 - 1);
    const std::string tradeText = "~|~pay";
    len = 0;
    EXPECT_EQ(CKR_ARGUMENTS_BAD, prepare(m_dev, QXA_HASH_SHA256, QXA_ASYM_SM2, CERT_USAGE_ANY, kPriKeyFID, nullptr,
                                         SIGN_INPUT_MESSAGE, reinterpret_cast<const unsigned char*>(tradeText.data()),
                                         tradeText.size(), nullptr, &len, &isTrade));
}

// A user PIN still at its initial value is changed (message box, change
// dialog, confirmed on the key) before anything is signed.
class DefaultPinTradeTest : public TradeStackTest {
protected:
    bool PinChanged() const override { return false; }
};

TEST_F(DefaultPinTradeTest, DefaultPinIsChangedBeforeSigning)
{
    std::string error;
    ASSERT_TRUE(Env().prompt.AddScript("ok; pin " + Env().userPIN + " 135790", &error)) << error;
    m_ctl->pressConfirm();  // the display key confirms the change
    const ExternDevRefFunction* row = SlotFromHandle(m_dev)->pDevRef;
    auto prepare = DevSlot<KM_DEV___AsymSign_Prepare>(row);
    ASSERT_NE(nullptr, prepare);
    const std::string text = "~|~pay 1.00";
    unsigned long len = 0;
    short isTrade = -1;
    EXPECT_EQ(0u, prepare(m_dev, QXA_HASH_SM3, QXA_ASYM_SM2, CERT_USAGE_ANY, kPriKeyFID, nullptr, SIGN_INPUT_MESSAGE,
                          reinterpret_cast<const unsigned char*>(text.data()), text.size(), nullptr, &len, &isTrade));
    EXPECT_EQ(0u, Env().prompt.StepsLeft());
    std::string record;
    m_ctl->request("pin 3F00/4D01 2", &record);
    EXPECT_NE(std::string::npos, record.find("changed=1")) << record;
}

// The text of a transaction reaches no log, neither as text nor in hex.
TEST_F(TradeStackTest, NoLogHoldsTheTransactionText)
{
    const std::string secret = "~|~pay 731.29 to account QX-SECRET-5521";
    Outcome o = Sign(secret, PressAfter("confirm", 100));
    ASSERT_EQ(0u, o.fetch);
    const std::string hex = keycore_test::LowerHex(secret.substr(3));
    std::string HEX;
    for (char c : hex) HEX += static_cast<char>(toupper(static_cast<unsigned char>(c)));
    for (const std::string& f : Env().RunLogFiles()) {
        std::ifstream in(f, std::ios::binary);
        const std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        EXPECT_EQ(std::string::npos, content.find("QX-SECRET-5521")) << f;
        EXPECT_EQ(std::string::npos, content.find(hex)) << f;
        EXPECT_EQ(std::string::npos, content.find(HEX)) << f;
    }
}

}  // namespace
