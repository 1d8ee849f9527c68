// TradeStackTest.cpp - transaction signing on the virtual key's display
// model through pcscd, a token server of this process, the token manager
// and the scripted prompt service: the plug-in's three signing steps as the
// token manager's signing call drives them, with the person at the key
// confirming, cancelling or letting the time run out (control channel), and
// the user closing the wait dialog. Signatures are checked with OpenSSL.
#include <dirent.h>
#include <dlfcn.h>
#include <sys/stat.h>
#include <gtest/gtest.h>
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/param_build.h>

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

#include "KeyCoreGlobals.h"
#include "KeyCoreTestStack.h"
#include "ProtectedPIN.h"
#include "StackSupport.h"
#include "aux_api.h"
#include "crypto/AsymCommands.h"
#include "frame/TokenFrame.h"
#include "keycore_api.h"
#include "keymodel_interface.h"
#include "registry/PluginRegistry.h"
#include "scripted_prompt_service.h"
#include "slot_info.h"
#include "vkey/testing/stack_env.h"

namespace {

constexpr unsigned long kPriKeyFID = 0x11;
constexpr unsigned long kSM3Bit = 1UL << (QXA_HASH_SM3 - 1);

typedef unsigned long (*PFN_Prepare)(long, unsigned int, unsigned int, unsigned int, unsigned long, CProtectedPIN*,
                                     unsigned int, const unsigned char*, unsigned long, unsigned char*,
                                     unsigned long*, short*);
typedef unsigned long (*PFN_ProcTrade)(long, unsigned int, unsigned long, const unsigned char*, unsigned long);
typedef unsigned long (*PFN_GetTradeSignature)(long, unsigned char*, unsigned long*);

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
        if (!Env().ready) GTEST_SKIP() << "no test stack";
        m_ctl = Env().stack->control(0);
        m_ctl->clearFaults();
        m_ctl->factoryReset();
        m_ctl->setModel("display");
        // The user PIN has been changed from its initial value: no forced change before signing.
        m_ctl->request("mkapp 4D01 " + Env().userPIN + " 12345678 10 " + (PinChanged() ? "1" : "0"));
        ASSERT_EQ(0u, NDEstablishContext(&m_context));
        unsigned long ids[16] = {}, count = 0;
        ASSERT_EQ(0u, NDGetSlotList(m_context, 16, ids, &count));
        unsigned long token = 0;
        for (unsigned long i = 0; i < count && i < 16; ++i) {
            char name[SLOTINFO_NAME_SIZE] = {};
            if (NDGetSlotName(m_context, ids[i], name) == 0 && Env().stack->key(0).reader == name) token = ids[i];
        }
        ASSERT_NE(0u, token);
        ASSERT_EQ(0u, NDOpen(m_context, token, &m_dev));
        ASSERT_EQ(1, SlotFromHandle(m_dev)->bDisplayKey);
        unsigned char select[7] = {0x00, 0xA4, 0x00, 0x00, 0x02, 0x4D, 0x01};
        unsigned char resp[KEYCORE_MAX_RESPONSE_DATA];
        unsigned long len = 0;
        ASSERT_EQ(0x9000u, NDTransmit(m_dev, select, sizeof select, resp, &len));
        NDSetPINCache(m_dev, nullptr);
        std::vector<unsigned char> pin(Env().userPIN.begin(), Env().userPIN.end());
        unsigned long remain = 0;
        ASSERT_EQ(0u, QXVerifyPIN(m_dev, ROLE_USER, pin.data(), pin.size(), &remain, 0));
        unsigned char pub[QXA_SM2_KEYFILE_LEN];
        unsigned long pubLen = sizeof pub;
        ASSERT_EQ(0x9000u, SCardGenerateSM2Key(m_dev, kPriKeyFID, QXA_ASYM_SM2, 1, pub, &pubLen, 0));
        ASSERT_EQ(sizeof pub, pubLen);
        m_publicKey = SM2PublicKey(pub + 2, pub + 36);
        ASSERT_NE(nullptr, m_publicKey);
        // Transactions over SM3 are confirmed on the key; a short confirmation time.
        SlotFromHandle(m_dev)->dwTradeAlgMask |= kSM3Bit;
        SlotFromHandle(m_dev)->dwTradeTimeout = 3;
        m_errorBase = Env().prompt.Errors().size();
        m_requestBase = Env().prompt.Requests().size();
    }
    void TearDown() override
    {
        if (m_publicKey) EVP_PKEY_free(m_publicKey);
        if (m_dev) NDClose(m_dev);
        if (m_context) NDReleaseContext(m_context);
        if (m_ctl) m_ctl->setModel(Env().stack->key(0).model);
        if (Env().ready) {
            auto errors = Env().prompt.Errors();
            for (size_t i = m_errorBase; i < errors.size(); ++i) ADD_FAILURE() << "prompt service: " << errors[i];
        }
    }

    static EVP_PKEY* SM2PublicKey(const unsigned char* x, const unsigned char* y)
    {
        unsigned char point[65] = {0x04};
        memcpy(point + 1, x, 32);
        memcpy(point + 33, y, 32);
        OSSL_PARAM_BLD* bld = OSSL_PARAM_BLD_new();
        OSSL_PARAM_BLD_push_utf8_string(bld, OSSL_PKEY_PARAM_GROUP_NAME, "SM2", 0);
        OSSL_PARAM_BLD_push_octet_string(bld, OSSL_PKEY_PARAM_PUB_KEY, point, sizeof point);
        OSSL_PARAM* params = OSSL_PARAM_BLD_to_param(bld);
        EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_from_name(nullptr, "SM2", nullptr);
        EVP_PKEY* key = nullptr;
        if (ctx && EVP_PKEY_fromdata_init(ctx) == 1) EVP_PKEY_fromdata(ctx, &key, EVP_PKEY_PUBLIC_KEY, params);
        EVP_PKEY_CTX_free(ctx);
        OSSL_PARAM_free(params);
        OSSL_PARAM_BLD_free(bld);
        return key;
    }

    // r || s over the message with the default ID, checked by OpenSSL.
    bool VerifiesWithOpenSSL(const std::string& message, const std::vector<unsigned char>& rs)
    {
        if (rs.size() != 64) return false;
        ECDSA_SIG* sig = ECDSA_SIG_new();
        ECDSA_SIG_set0(sig, BN_bin2bn(rs.data(), 32, nullptr), BN_bin2bn(rs.data() + 32, 32, nullptr));
        unsigned char* der = nullptr;
        const int derLen = i2d_ECDSA_SIG(sig, &der);
        ECDSA_SIG_free(sig);
        EVP_MD_CTX* md = EVP_MD_CTX_new();
        EVP_PKEY_CTX* pctx = EVP_PKEY_CTX_new(m_publicKey, nullptr);
        EVP_PKEY_CTX_set1_id(pctx, "1234567812345678", 16);
        EVP_MD_CTX_set_pkey_ctx(md, pctx);
        bool ok = EVP_DigestVerifyInit(md, nullptr, EVP_sm3(), nullptr, m_publicKey) == 1 &&
                  EVP_DigestVerify(md, der, static_cast<size_t>(derLen),
                                   reinterpret_cast<const unsigned char*>(message.data()), message.size()) == 1;
        EVP_MD_CTX_free(md);
        EVP_PKEY_CTX_free(pctx);
        OPENSSL_free(der);
        return ok;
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
        auto prepare = DevSlot<PFN_Prepare>(row, KM_DEV___AsymSign_Prepare);
        auto proc = DevSlot<PFN_ProcTrade>(row, KM_DEV___AsymSign_ProcTrade);
        auto fetch = DevSlot<PFN_GetTradeSignature>(row, KM_DEV___AsymSign_GetTradeSignature);
        if (!prepare || !proc || !fetch) return o;
        std::vector<unsigned char> pinBytes(Env().userPIN.begin(), Env().userPIN.end());
        CProtectedPIN pin(pinBytes.data(), pinBytes.size());
        const auto* data = reinterpret_cast<const unsigned char*>(text.data());
        CLock_KeyCoreAPI guard(m_dev);
        unsigned long len = 0;
        o.prepare = prepare(m_dev, QXA_HASH_SM3, QXA_ASYM_SM2, 0, kPriKeyFID, &pin, 2, data, text.size(), nullptr,
                            &len, &o.isTrade);
        if (o.prepare != 0 || o.isTrade != 1) return o;
        std::vector<unsigned char> toSend(len);
        o.prepare = prepare(m_dev, QXA_HASH_SM3, QXA_ASYM_SM2, 0, kPriKeyFID, &pin, 2, data, text.size(),
                            toSend.data(), &len, &o.isTrade);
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
    std::vector<uint32_t> Requests() const
    {
        std::vector<uint32_t> codes;
        auto all = Env().prompt.Requests();
        for (size_t i = m_requestBase; i < all.size(); ++i) codes.push_back(all[i].code);
        return codes;
    }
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
    EVP_PKEY* m_publicKey = nullptr;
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
    auto prepare = DevSlot<PFN_Prepare>(row, KM_DEV___AsymSign_Prepare);
    ASSERT_NE(nullptr, prepare);
    const std::string plainText = "x~|~ not a transaction";
    unsigned long len = 0;
    short isTrade = -1;
    EXPECT_EQ(0u, prepare(m_dev, QXA_HASH_SM3, QXA_ASYM_SM2, 0, kPriKeyFID, nullptr, 2,
                          reinterpret_cast<const unsigned char*>(plainText.data()), plainText.size(), nullptr, &len,
                          &isTrade));
    EXPECT_EQ(0, isTrade);
    EXPECT_EQ(32u, len);
    // A transaction text whose hash has no transaction code with the key is refused, never sent with code 0.
    SlotFromHandle(m_dev)->dwTradeAlgMask |= 1UL << (QXA_HASH_SHA256 - 1);
    const std::string tradeText = "~|~pay";
    len = 0;
    EXPECT_EQ(CKR_ARGUMENTS_BAD,
              prepare(m_dev, QXA_HASH_SHA256, QXA_ASYM_SM2, 0, kPriKeyFID, nullptr, 2,
                      reinterpret_cast<const unsigned char*>(tradeText.data()), tradeText.size(), nullptr, &len,
                      &isTrade));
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
    auto prepare = DevSlot<PFN_Prepare>(row, KM_DEV___AsymSign_Prepare);
    ASSERT_NE(nullptr, prepare);
    const std::string text = "~|~pay 1.00";
    unsigned long len = 0;
    short isTrade = -1;
    EXPECT_EQ(0u, prepare(m_dev, QXA_HASH_SM3, QXA_ASYM_SM2, 0, kPriKeyFID, nullptr, 2,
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
    static const char digits[] = "0123456789abcdef";
    std::string hex, HEX;
    for (unsigned char c : secret.substr(3)) {
        hex += digits[c >> 4];
        hex += digits[c & 15];
    }
    for (char c : hex) HEX += static_cast<char>(toupper(static_cast<unsigned char>(c)));
    std::vector<std::string> files = {"/tmp/QXTokenServer.log"};
    std::function<void(const std::string&)> walk = [&](const std::string& dir) {
        DIR* d = opendir(dir.c_str());
        if (!d) return;
        while (dirent* e = readdir(d)) {
            const std::string name = e->d_name;
            if (name == "." || name == "..") continue;
            const std::string path = dir + "/" + name;
            struct stat st;
            if (lstat(path.c_str(), &st) != 0) continue;
            if (S_ISDIR(st.st_mode))
                walk(path);
            else if (S_ISREG(st.st_mode) && name.find(".state") == std::string::npos)
                files.push_back(path);
        }
        closedir(d);
    };
    walk("/tmp/~QXLOG");
    walk(Env().stack->dir());
    for (const std::string& f : files) {
        std::ifstream in(f, std::ios::binary);
        const std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        EXPECT_EQ(std::string::npos, content.find("QX-SECRET-5521")) << f;
        EXPECT_EQ(std::string::npos, content.find(hex)) << f;
        EXPECT_EQ(std::string::npos, content.find(HEX)) << f;
    }
}

}  // namespace
