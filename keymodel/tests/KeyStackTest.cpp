// KeyStackTest.cpp - the plug-in's RSA decryption, RSA key import without a
// wrapping key and the clean-up that goes with key generation, against
// pcscd, the virtual key and a token server of this process. Results are
// checked with OpenSSL and with the bytes the key holds.
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "KeyCoreTestStack.h"
#include "OpenSSLPeer.h"
#include "core/KeyCoreGlobals.h"
#include "keycore_api.h"
#include "keymodel_interface.h"
#include "qx_app_files.h"
#include "slot_info.h"
#include "vkey/testing/stack_env.h"

namespace {

using Bytes = std::vector<unsigned char>;

constexpr QXA_AsymAID kRSA1024 = QXA_ASYM_RSA1024, kRSA2048 = QXA_ASYM_RSA2048, kSM2 = QXA_ASYM_SM2;
constexpr unsigned long kDecryptionFailed = 0x6B00;

struct KeyStack : keycore_test::KeyCoreTestStack {
    KeyStack()
        : KeyCoreTestStack(std::string(QX_BINARY_DIR) + "/keymodel/tests/QuillVela-key-test.ini",
                           "[PIN]\nCacheMode=1\n[Device]\nServerDataCache=0\n")
    {
        ready = baseReady();
    }
    bool ready = false;
};

KeyStack& Env()
{
    static KeyStack env;
    return env;
}

using keycore_test::PKey;

// An OpenSSL public key from the first `length` bytes of a key file: RSA
// EE len n 65 03 e(3) (k + 7 bytes), SM2 58 20 X 59 20 Y (68 bytes).
PKey PublicKeyOfFile(const Bytes& file, std::size_t length)
{
    return keycore_test::PublicKeyFromKeyFile(Bytes(file.begin(), file.begin() + std::min(length, file.size())));
}

std::string Hex(const Bytes& b)
{
    static const char digits[] = "0123456789ABCDEF";
    std::string s;
    for (unsigned char c : b) s += {digits[c >> 4], digits[c & 15]};
    return s;
}

class KeyStackTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!Env().ready) QX_STACK_MISSING("no test stack");
        m_ctl = Env().stack->control(0);
        keycore_test::ResetKey(*m_ctl, "", "4D01 - 12345678");
        ASSERT_EQ(0u, NDEstablishContext(&m_context));
        const unsigned long token = Env().TokenOf(m_context, 0);
        ASSERT_NE(0u, token);
        ASSERT_EQ(0u, NDOpen(m_context, token, &m_dev));
        m_n = SlotFromHandle(m_dev)->Config.dwContainerCount;
        ASSERT_GE(m_n, 4u);
        ASSERT_EQ(0u, QXExternAuth(m_dev, QX_DEFAULT_APP_FID));
        // The user PIN verified on the key and kept in the cache, where the
        // plug-in's own verifications take it from.
        std::string pin = "572613";
        unsigned long remain = 0;
        ASSERT_EQ(0u, QXVerifyPIN(m_dev, ROLE_USER, reinterpret_cast<unsigned char*>(&pin[0]), pin.size(), &remain,
                                  1));
    }
    void TearDown() override
    {
        if (m_dev) {
            NDSetPINCache(m_dev, nullptr);
            NDClose(m_dev);
        }
        if (m_context) NDReleaseContext(m_context);
        if (m_ctl) {
            m_ctl->clearFaults();
            m_ctl->factoryReset();
        }
    }

    template <KeyModelDevSlot S>
    typename KeyModelDevSlotType<S>::type Dev() const
    {
        auto f = DevSlot<S>(SlotFromHandle(m_dev)->pDevRef);
        if (!f) throw std::runtime_error("device slot not bound");
        return f;
    }
    template <KeyModelContainerSlot S>
    typename KeyModelContainerSlotType<S>::type Con() const
    {
        auto f = ContainerSlot<S>(SlotFromHandle(m_dev)->pContainer);
        if (!f) throw std::runtime_error("container slot not bound");
        return f;
    }
    unsigned long Generate(QXA_AsymAID alg, unsigned use, unsigned long fid)
    {
        unsigned char pub[300];
        unsigned long len = sizeof pub;
        auto generate = alg == kSM2 ? Dev<KM_DEV___SCardGenerateSM2Key>() : Dev<KM_DEV___SCardGenerateRSAKey>();
        return generate(m_dev, fid, alg, use, pub, &len, 0);
    }
    unsigned long Decrypt(QXA_AsymAID alg, unsigned long fid, const Bytes& ct, Bytes* pt, unsigned long room = 256)
    {
        pt->assign(room, 0);
        unsigned long len = room;
        const unsigned long r = Dev<KM_DEV___SCardRSADec>()(m_dev, fid, alg, ct.data(), ct.size(), pt->data(),
                                                                     &len);
        pt->resize(r == 0x9000 ? len : 0);
        m_lastLen = len;
        return r;
    }
    std::string FilePath(unsigned long fid)
    {
        char buf[32];
        snprintf(buf, sizeof buf, "3F00/4D01/%04lX", fid);
        return buf;
    }
    Bytes Entry(unsigned long index)
    {
        Bytes all = m_ctl->readEf("3F00/4D01/0006");
        return Bytes(all.begin() + 4 * index, all.begin() + 4 * index + 4);
    }
    unsigned long NewContainer(const char* name)
    {
        unsigned long index = 99;
        EXPECT_EQ(0u, Con<KM_CON___NewContainer>()(m_dev, name, 1, &index));
        return index;
    }
    std::vector<std::string> CommandHeaders()
    {
        std::vector<std::string> out;
        for (const vkey::LoggedApdu& a : m_ctl->apduLog())
            out.push_back(Hex(Bytes(a.command.begin(), a.command.begin() + std::min<std::size_t>(4, a.command.size()))));
        return out;
    }

    std::unique_ptr<vkey::ControlClient> m_ctl;
    long m_context = 0;
    long m_dev = 0;
    unsigned long m_n = 0;
    unsigned long m_lastLen = 0;
};

TEST_F(KeyStackTest, RSADecryptionOfWhatOpenSSLEncrypted)
{
    for (QXA_AsymAID alg : {kRSA1024, kRSA2048}) {
        const std::size_t k = alg == kRSA1024 ? 128 : 256;
        const unsigned long fid = 0x11;
        ASSERT_EQ(0x9000u, Generate(alg, KEY_USAGE_EXCHANGE, fid));
        PKey pub = PublicKeyOfFile(m_ctl->readEf(FilePath(fid + 1)), k + 7);
        ASSERT_TRUE(pub);
        const Bytes message = {'s', 'e', 's', 's', 'i', 'o', 'n', ' ', 'k', 'e', 'y', 0, 1, 2, 3, 0xFF};
        Bytes plain;
        // Several encryptions, each with its own random padding.
        for (int i = 0; i < 8; ++i) {
            EXPECT_EQ(0x9000u, Decrypt(alg, fid, keycore_test::EncryptTo(pub.get(), message), &plain));
            EXPECT_EQ(message, plain) << "RSA " << k * 8;
        }
        EXPECT_EQ(KCR_BUFFER_TOO_SMALL,
                  Decrypt(alg, fid, keycore_test::EncryptTo(pub.get(), message), &plain, message.size() - 1));
        EXPECT_EQ(message.size(), m_lastLen) << "the length needed";
        EXPECT_EQ(0x9000u, Decrypt(alg, fid, keycore_test::EncryptTo(pub.get(), message), &plain, message.size()));
    }
}

// A whole block is unpadded (type 2 only); an answer shorter than the
// modulus comes from a key that removed the padding itself and is the
// message as it is.
TEST_F(KeyStackTest, RSADecryptionUnpadsOnlyWholeBlocks)
{
    const std::size_t k = 128;
    auto block = [&](std::initializer_list<unsigned char> head, unsigned char fill, std::size_t separatorAt) {
        Bytes b(head);
        b.resize(k, fill);
        if (separatorAt) b[separatorAt] = 0x00;
        return b;
    };
    struct Case {
        const char* name;
        Bytes answer;  // without its status word
        unsigned long result;
        Bytes message;
    };
    const Bytes unpadded = {'s', 'e', 's', 's', 'i', 'o', 'n', ' ', 'k', 'e', 'y', 0x00, 0x01, 0x02};
    Bytes blockLike = block({0x00, 0x02}, 0x5A, k - 3);  // 00 02 ... 00 5A 5A
    blockLike.erase(blockLike.begin());                   // one byte short of the modulus
    const Case cases[] = {
        {"type 2", block({0x00, 0x02}, 0x5A, k - 3), 0x9000, {0x5A, 0x5A}},
        {"type 2, eight padding bytes, empty message", block({0x00, 0x02}, 0x33, k - 1), 0x9000, {}},
        {"shorter: the message the key unpadded", unpadded, 0x9000, unpadded},
        {"one byte short: copied, not unpadded", blockLike, 0x9000, blockLike},
        {"type 1", block({0x00, 0x01}, 0xFF, k - 3), kDecryptionFailed, {}},
        {"type 0", block({0x00, 0x00}, 0x00, 0), kDecryptionFailed, {}},
        {"zero among the first eight padding bytes", block({0x00, 0x02}, 0x5A, 9), kDecryptionFailed, {}},
        {"no separator", block({0x00, 0x02}, 0x5A, 0), kDecryptionFailed, {}},
        {"first byte not zero", block({0x01, 0x02}, 0x5A, k - 3), kDecryptionFailed, {}},
        {"longer than the modulus", Bytes(k + 1, 0x02), kDecryptionFailed, {}},
    };
    const Bytes ciphertext(k, 0x42);
    for (const Case& c : cases) {
        Bytes raw = c.answer;
        raw.push_back(0x90);
        raw.push_back(0x00);
        m_ctl->answerNext(raw, 0xC8);
        Bytes plain;
        EXPECT_EQ(c.result, Decrypt(kRSA1024, 0x11, ciphertext, &plain)) << c.name;
        if (c.result == 0x9000) {
            EXPECT_EQ(c.message, plain) << c.name;
        }
    }
    // A short answer still needs its room.
    m_ctl->answerNext([&] {
        Bytes raw = unpadded;
        raw.push_back(0x90);
        raw.push_back(0x00);
        return raw;
    }(), 0xC8);
    Bytes plain;
    EXPECT_EQ(KCR_BUFFER_TOO_SMALL, Decrypt(kRSA1024, 0x11, ciphertext, &plain, unpadded.size() - 1));
    EXPECT_EQ(unpadded.size(), m_lastLen) << "the length needed";
}

// A decryption goes out as given; a key that asks for the user PIN gets it
// verified and the same bytes again; a ciphertext the key refuses goes once
// more in the other order (C1 || C2 || C3 becomes C1 || C3 || C2), so that
// ciphertexts in the older order decrypt.
TEST_F(KeyStackTest, SM2DecryptionRetriedForThePINAndInTheOlderOrder)
{
    ASSERT_EQ(0x9000u, Generate(kSM2, KEY_USAGE_EXCHANGE, 0x13));
    const Bytes pub = m_ctl->readEf(FilePath(0x14));
    const Bytes message = {'s', 'e', 'c', 'r', 'e', 't', 0, 1, 2};
    const Bytes cipher = keycore_test::EncryptTo(PublicKeyOfFile(pub, 68).get(), message);  // C1 C3 C2
    ASSERT_EQ(message.size() + 96, cipher.size());
    auto reorder = [](const Bytes& c1c3c2) {  // C1 C3 C2 -> C1 C2 C3
        Bytes out(c1c3c2.begin(), c1c3c2.begin() + 64);
        out.insert(out.end(), c1c3c2.begin() + 96, c1c3c2.end());
        out.insert(out.end(), c1c3c2.begin() + 64, c1c3c2.begin() + 96);
        return out;
    };
    const Bytes older = reorder(cipher);
    auto keyOrder = [](const Bytes& c) {  // what the plug-in sends: the first 64, the last 32, those between
        Bytes out(c.begin(), c.begin() + 64);
        out.insert(out.end(), c.end() - 32, c.end());
        out.insert(out.end(), c.begin() + 64, c.end() - 32);
        return out;
    };
    ASSERT_EQ(cipher, keyOrder(older));
    auto decrypt = [&](const Bytes& c, Bytes* plain, unsigned long room) {
        plain->assign(room, 0);
        unsigned long len = room;
        const unsigned long r =
            Dev<KM_DEV___SCardSM2PriKeyDec>()(m_dev, 0x13, c.data(), c.size(), plain->data(), &len);
        plain->resize(r == 0x9000 ? len : 0);
        m_lastLen = len;
        return r;
    };
    auto decryptions = [&]() {
        std::vector<Bytes> sent;
        for (const vkey::LoggedApdu& a : m_ctl->apduLog())
            if (a.command.size() > 5 && a.command[0] == 0x80 && a.command[1] == 0x54)
                sent.emplace_back(a.command.begin() + 5, a.command.end());
        m_ctl->clearApduLog();
        return sent;
    };
    Bytes plain;
    m_ctl->clearApduLog();
    EXPECT_EQ(0x9000u, decrypt(cipher, &plain, 64));
    EXPECT_EQ(message, plain);
    EXPECT_EQ(std::vector<Bytes>{cipher}, decryptions()) << "sent once, as given";

    m_ctl->failNext(0x6982, 0x54);
    EXPECT_EQ(0x9000u, decrypt(cipher, &plain, 64));
    EXPECT_EQ(message, plain);
    EXPECT_EQ((std::vector<Bytes>{cipher, cipher}), decryptions()) << "after the PIN, the same bytes";

    EXPECT_EQ(0x9000u, decrypt(older, &plain, 64));
    EXPECT_EQ(message, plain) << "a ciphertext in the older order";
    EXPECT_EQ((std::vector<Bytes>{older, cipher}), decryptions()) << "as given, then reordered";

    m_ctl->failNext(0x6A80, 0x54);
    EXPECT_NE(0x9000u, decrypt(cipher, &plain, 64));
    EXPECT_EQ((std::vector<Bytes>{cipher, keyOrder(cipher)}), decryptions()) << "reordered once, not again";

    EXPECT_EQ(KCR_BUFFER_TOO_SMALL, decrypt(cipher, &plain, message.size() - 1));
    EXPECT_EQ(message.size(), m_lastLen) << "the length needed";
    EXPECT_EQ(1u, decryptions().size()) << "too little room is no reason to reorder";
}

TEST_F(KeyStackTest, RSAKeyPairImportedWithoutAWrappingKey)
{
    for (QXA_AsymAID alg : {kRSA1024, kRSA2048}) {
        const std::size_t k = alg == kRSA1024 ? 128 : 256;
        PKey key = keycore_test::NewRSAKey(static_cast<int>(k * 8));
        ASSERT_TRUE(key);
        const Bytes layout = keycore_test::RSAImportPlaintext(key.get());
        m_ctl->clearApduLog();
        const unsigned long target = 0x15;
        ASSERT_EQ(0u, Dev<KM_DEV___SCardImportRSAKeysNoSymmParam>()(m_dev, target, ASYM_IMPORT_PAIR, layout.data(),
                                                                    layout.size()))
            << "RSA " << k * 8;
        // A temporary RSA-1024 pair in the first free key file takes the
        // wrapping key; the pair goes out wrapped with triple DES (P1 0x19).
        const std::vector<std::string> headers = CommandHeaders();
        auto has = [&](const std::string& h) { return std::find(headers.begin(), headers.end(), h) != headers.end(); };
        EXPECT_TRUE(has("80CE8011")) << "temporary exchange pair in 0x11";
        EXPECT_TRUE(has("80988111")) << "wrapping key under it";
        EXPECT_TRUE(has("804A19FF")) << "the key pair";

        const Bytes message = {1, 2, 3, 4, 5, 6, 7, 8, 9};
        Bytes plain;
        EXPECT_EQ(0x9000u, Decrypt(alg, target, keycore_test::EncryptTo(key.get(), message), &plain));
        EXPECT_EQ(message, plain) << "the imported private key decrypts what OpenSSL encrypted";
    }
    EXPECT_EQ(7u, Dev<KM_DEV___SCardImportRSAKeysNoSymmParam>()(m_dev, 0x15, static_cast<AsymKeyImportType>(7),
                                                                               reinterpret_cast<const unsigned char*>("x"),
                                                                               1))
        << "no such form";
}

// Once a key pair of one family and use has been generated, the other
// incomplete containers holding a valid private key of that family and use
// go (one pending enrolment each); complete containers stay, and a
// generation that failed or was not announced removes nothing.
TEST_F(KeyStackTest, GenerationCleanUpLeavesOnePendingEnrolmentPerFamilyAndUse)
{
    auto bind = Con<KM_CON___BindPriKeyToContainer>();
    auto prepare = Dev<KM_DEV___SCardGenerateKeyPair_Prepare>();
    auto writeFile = Con<KM_CON___WriteFileToContainer>();
    const Bytes freeEntry = {0, 0, 0, 0};

    const unsigned long waiting = NewContainer("waiting for its certificate");
    ASSERT_EQ(0x9000u, Generate(kSM2, KEY_USAGE_SIGNATURE, 0x11));
    ASSERT_EQ(0u, bind(m_dev, waiting, 0x11, KEY_USAGE_SIGNATURE, kSM2));
    const unsigned long complete = NewContainer("complete");
    ASSERT_EQ(0x9000u, Generate(kSM2, KEY_USAGE_SIGNATURE, 0x13));
    ASSERT_EQ(0u, bind(m_dev, complete, 0x13, KEY_USAGE_SIGNATURE, kSM2));
    const Bytes certificate(300, 0x30);
    ASSERT_EQ(0u, writeFile(m_dev, complete, 3, certificate.data(), certificate.size()));
    const unsigned long otherFamily = NewContainer("RSA, waiting");
    ASSERT_EQ(0u, bind(m_dev, otherFamily, 0x15, KEY_USAGE_SIGNATURE, kRSA2048));
    const Bytes waitingEntry = Entry(waiting), completeEntry = Entry(complete), otherEntry = Entry(otherFamily);
    ASSERT_EQ(2, completeEntry[0] & 3) << "a certificate makes it complete";

    // A failed generation deletes nothing.
    prepare(m_dev, kSM2, KEY_USAGE_SIGNATURE, 0x17);
    m_ctl->failNext(0x6A84, 0x4E);
    EXPECT_EQ(0x6A84u, Generate(kSM2, KEY_USAGE_SIGNATURE, 0x17));
    EXPECT_EQ(waitingEntry, Entry(waiting));

    // A generation that was not announced runs no clean-up.
    EXPECT_EQ(0x9000u, Generate(kSM2, KEY_USAGE_SIGNATURE, 0x17));
    EXPECT_EQ(waitingEntry, Entry(waiting));

    // An exchange generation leaves signature containers alone.
    prepare(m_dev, kSM2, KEY_USAGE_EXCHANGE, 0x19);
    EXPECT_EQ(0x9000u, Generate(kSM2, KEY_USAGE_EXCHANGE, 0x19));
    EXPECT_EQ(waitingEntry, Entry(waiting));

    // Announced and succeeded: the earlier SM2 signature enrolment goes, its
    // key pair with it.
    prepare(m_dev, kSM2, KEY_USAGE_SIGNATURE, 0x1B);
    EXPECT_EQ(0x9000u, Generate(kSM2, KEY_USAGE_SIGNATURE, 0x1B));
    EXPECT_EQ(freeEntry, Entry(waiting));
    EXPECT_EQ(completeEntry, Entry(complete)) << "complete containers stay";
    EXPECT_EQ(otherEntry, Entry(otherFamily)) << "another key family";

}

}  // namespace
