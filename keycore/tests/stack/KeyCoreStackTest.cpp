// The token manager against pcscd, the virtual keys, the token server and
// the key-model plug-in: opening keys, stale handles, files in chunks with
// and without the data cache, device keys, key writing and device
// authentication, a misbehaving key, and two users of one key at once.
#include <gtest/gtest.h>

#include <openssl/evp.h>
#include <string.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "KeyCoreTestStack.h"
#include "OutsidePrograms.h"
#include "ProtectedPIN.h"
#include "StackSupport.h"
#include "commands/CommandSupport.h"
#include "commands/device/DeviceCommands.h"
#include "commands/device/DeviceKeys.h"
#include "commands/files/FileCommands.h"
#include "commands/keys/KeyCommands.h"
#include "core/KeyCoreGlobals.h"
#include "keycore_api.h"
#include "qx_app_files.h"
#include "qx_binding.h"

using namespace keycore_test;

namespace {

// Must stand first in a test, before anything touches a key. The closing static_assert does
// nothing but take the semicolon written after the macro.
#define REQUIRE_STACK()                                              \
    if (!StackReady()) {                                             \
        QX_STACK_MISSING("no test stack or token manager");     \
    }                                                                \
    static_assert(true, "")

// The token manager's configuration with the data cache on or off.
class DataCacheSetting {
public:
    // Points the global configuration at this object's own copy, so the original is never
    // modified. The pointer leads into the object: it must not be copied or moved, and nested
    // settings must end in reverse order.
    explicit DataCacheSetting(bool on) : m_saved(g_pConfig)
    {
        // Copied before the pointer is redirected, since the copy is read through that same
        // pointer.
        m_copy = *g_pConfig;
        m_copy.dwServerDataCache = on ? 1 : 0;
        g_pConfig = &m_copy;
    }
    // Ends the setting with the scope, also when a failed assertion leaves the test early.
    ~DataCacheSetting() { g_pConfig = m_saved; }

private:
    const QuillVelaConfig* m_saved;
    QuillVelaConfig m_copy;
};

// Seed 3 gives 3, 10, 17 and so on modulo 256. The sequence repeats only after 256 bytes, so data
// that is off by a few bytes does not compare equal.
std::vector<unsigned char> Pattern(size_t n, unsigned char seed)
{
    std::vector<unsigned char> v(n);
    for (size_t i = 0; i < n; ++i) v[i] = static_cast<unsigned char>(seed + i * 7);
    return v;
}

// The length must be a multiple of 16, because padding is turned off; the result is then exactly
// as long as the input.
std::vector<unsigned char> Sm4Ecb(const unsigned char* key, const unsigned char* in, int len)
{
    std::vector<unsigned char> out(static_cast<size_t>(len) + 16);
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    int n = 0, m = 0;
    EVP_EncryptInit_ex(ctx, EVP_sm4_ecb(), nullptr, key, nullptr);
    EVP_CIPHER_CTX_set_padding(ctx, 0);
    EVP_EncryptUpdate(ctx, out.data(), &n, in, len);
    EVP_EncryptFinal_ex(ctx, out.data() + n, &m);
    EVP_CIPHER_CTX_free(ctx);
    out.resize(static_cast<size_t>(n + m));
    return out;
}

// Only the commands with this INS.
std::vector<std::string> WithIns(const std::vector<std::string>& headers, const char* ins)
{
    // Headers are lower-case hex text: characters 0 and 1 are the class, 2 and 3 the instruction.
    // The instruction must be passed in lower case too, and the order of sending is kept.
    std::vector<std::string> out;
    for (const std::string& h : headers)
        if (h.size() >= 4 && h.compare(2, 2, ins) == 0) out.push_back(h);
    return out;
}

}  // namespace

// Opens one key in two ways and checks that both lead to the same token.
TEST(KeyCoreStack, OpensAKeyByTokenIdAndByName)
{
    REQUIRE_STACK();
    PrepareKey(0);
    OpenKey key(0);
    ASSERT_EQ(key.openResult(), 0u);
    _SlotInfo* slot = key.slot();
    EXPECT_EQ(slot->dwTag, SLOTINFO_TAG);
    EXPECT_EQ(slot->dwSlotID, key.tokenID());
    EXPECT_EQ(std::string(slot->szSlotName), Stack().key(0).reader);
    // Hex gives lower-case digits, so the configured ATR is lowered before the two are compared.
    EXPECT_EQ(Hex(slot->bATR, slot->dwATRLen), [] {
        std::string atr = Stack().key(0).atr;
        for (char& c : atr) c = static_cast<char>(tolower(c));
        return atr;
    }());
    EXPECT_NE(slot->szDevInfo[0], '\0');
    EXPECT_NE(slot->pDevRef, nullptr);
    EXPECT_NE(slot->pContainer, nullptr);

    // The name is changed to upper case to show that readers are matched without regard to case.
    std::string upper = Stack().key(0).reader;
    for (char& c : upper) c = static_cast<char>(toupper(c));
    long byName = 0;
    ASSERT_EQ(NDOpenByName(key.context(), upper.c_str(), &byName), 0u);
    // A second opening of the same key has a handle of its own, which is closed separately, but
    // the slot number is shared.
    EXPECT_NE(byName, key.handle());
    EXPECT_EQ(SlotFromHandle(byName)->dwSlotID, key.tokenID());
    EXPECT_EQ(NDClose(byName), 0u);
    long none = 0;
    // The answer when no reader bears the name.
    EXPECT_EQ(NDOpenByName(key.context(), "QXTokenServerV5 no such reader", &none), 0xE0u);
}

// Handles that are not open must give an error code and never reach a key.
TEST(KeyCoreStack, ClosedOrInventedHandlesAreRefused)
{
    REQUIRE_STACK();
    PrepareKey(0);
    // The inner block closes the key again, so the value kept here was once valid and no longer
    // is.
    long stale = 0;
    {
        OpenKey key(0);
        ASSERT_EQ(key.openResult(), 0u);
        stale = key.handle();
    }
    unsigned char cmd[5] = {0x00, 0x84, 0x00, 0x00, 0x08}, resp[64];
    unsigned long len = 0;
    // A plausible handle that is not open, whether closed or invented, gives 7 from the
    // transaction call but 0x32 from the calls that send commands. 0 and -1 give 7 from all of
    // them, and NDClose answers 7 for every row.
    struct Case {
        long h;
        unsigned long begin, transmit, externAuth;
    };
    const Case cases[] = {
        {stale, 7, 0x32, 0x32}, {0, 7, 7, 7}, {-1L, 7, 7, 7}, {0x1234560, 7, 0x32, 0x32},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(NDBeginTransaction(c.h), c.begin);
        EXPECT_EQ(NDTransmit(c.h, cmd, sizeof(cmd), resp, &len), c.transmit);
        EXPECT_EQ(QXExternAuth(c.h, 0x3F00), c.externAuth);
        EXPECT_EQ(NDClose(c.h), 7u);
    }
    // A later key never gets the closed handle back.
    for (int i = 0; i < 3; ++i) {
        // If a handle were given out again, someone still holding the closed one would reach a key
        // opened later by others.
        OpenKey again(0);
        ASSERT_EQ(again.openResult(), 0u);
        EXPECT_NE(again.handle(), stale);
    }
}

// Counts the commands the key receives, to prove how reads and writes are split and when the data
// cache takes the place of the key.
TEST(KeyCoreStack, FilesInChunksWithAndWithoutTheDataCache)
{
    REQUIRE_STACK();
    PrepareKey(0);
    auto ctl = Stack().control(0);
    OpenKey key(0);
    ASSERT_EQ(key.openResult(), 0u);
    const long h = key.handle();
    // Items left by earlier tests would answer reads that are meant to reach the key.
    QXK_ClearAllDataCache(keycore::TokenOf(h));
    // Makes the application current and authenticates before its files are written.
    ASSERT_EQ(QXExternAuth(h, QX_DEFAULT_APP_FID), 0u);
    EXPECT_EQ(key.slot()->dwCurrentADF, QX_DEFAULT_APP_FID);

    // Uncached file 0A01: three chunks each way, exactly as the key sees them.
    const auto data = Pattern(5000, 3);
    ctl->clearApduLog();
    ASSERT_EQ(SCardUpdateBin(h, 0x0A01, 0, data.data(), 5000), 0x9000u);
    {
        auto d6 = WithIns(CommandHeaders(*ctl, 7), "d6");
        // 5000 bytes go out as 2048 + 2048 + 904. Each header holds the offset in P1 and P2 (0000,
        // 0800, 1000) and then a three-byte extended length, the last one 000388, which is 904.
        // Seven bytes are logged so that both can be seen.
        ASSERT_EQ(d6.size(), 3u);
        EXPECT_EQ(d6[0], "00d60000000800");
        EXPECT_EQ(d6[1], "00d60800000800");
        EXPECT_EQ(d6[2], "00d61000000388");
    }
    ctl->clearApduLog();
    std::vector<unsigned char> back(5000);
    unsigned long len = 5000;
    ASSERT_EQ(SCardReadBin(h, 0x0A01, 0, back.data(), &len), 0x9000u);
    EXPECT_EQ(len, 5000u);
    EXPECT_EQ(back, data);
    EXPECT_EQ(WithIns(CommandHeaders(*ctl, 7), "b0"),
              (std::vector<std::string>{"00b00000000800", "00b00800000800", "00b01000000388"}));
    // Looks at the virtual key's own file instead of reading through the token manager. The file
    // is 6000 bytes long, so the 1000 bytes after the written data must still be zero.
    EXPECT_EQ(ctl->readEf("3F00/4D01/0A01"), [&] {
        vkey::Bytes b(data.begin(), data.end());
        b.resize(6000, 0);
        return b;
    }());

    // Cached file 1001: the first read takes the whole file from the key,
    // later reads of any part send nothing; a write updates the cached item.
    {
        DataCacheSetting cacheOn(true);
        ASSERT_EQ(SCardUpdateBin(h, 0x1001, 0, data.data(), 5000), 0x9000u);
        ctl->clearApduLog();
        // Only 100 bytes are asked for, yet three read commands are expected, because the whole
        // file is fetched to fill the cache.
        len = 100;
        ASSERT_EQ(SCardReadBin(h, 0x1001, 10, back.data(), &len), 0x9000u);
        EXPECT_EQ(len, 100u);
        EXPECT_EQ(0, memcmp(back.data(), data.data() + 10, 100));
        EXPECT_EQ(WithIns(CommandHeaders(*ctl, 7), "b0").size(), 3u);
        // From here to the end of the block no read may be sent. That covers the 2000 bytes at
        // 3000 and also the four patched bytes, which must come from the updated item.
        ctl->clearApduLog();
        len = 2000;
        ASSERT_EQ(SCardReadBin(h, 0x1001, 3000, back.data(), &len), 0x9000u);
        EXPECT_EQ(0, memcmp(back.data(), data.data() + 3000, 2000));
        unsigned char patch[4] = {0xDE, 0xAD, 0xBE, 0xEF};
        ASSERT_EQ(SCardUpdateBin(h, 0x1001, 4000, patch, 4), 0x9000u);
        len = 4;
        ASSERT_EQ(SCardReadBin(h, 0x1001, 4000, back.data(), &len), 0x9000u);
        EXPECT_EQ(0, memcmp(back.data(), patch, 4));
        EXPECT_TRUE(WithIns(CommandHeaders(*ctl, 7), "b0").empty());
    }
    // With the data cache off every read goes to the key.
    {
        DataCacheSetting cacheOff(false);
        ctl->clearApduLog();
        len = 100;
        ASSERT_EQ(SCardReadBin(h, 0x1001, 10, back.data(), &len), 0x9000u);
        ASSERT_EQ(SCardReadBin(h, 0x1001, 10, back.data(), &len), 0x9000u);
        // Two identical reads give two commands: offset 10 is 000a and length 100 is 64. Lengths
        // this small use the one-byte form.
        EXPECT_EQ(WithIns(CommandHeaders(*ctl, 7), "b0"),
                  (std::vector<std::string>{"00b0000a64", "00b0000a64"}));
    }
    // The file holding PINs (1) is never cached, nor the data-object files,
    // which may need the user's PIN to be read; FID 0 reads nothing.
    EXPECT_EQ(DoesFIDUseCache(h, 1, nullptr), 0);
    EXPECT_EQ(DoesFIDUseCache(h, 0x2001, nullptr), 0);
    EXPECT_EQ(DoesFIDUseCache(h, 0x2FFF, nullptr), 0);
    // The last number below the data-object range is still cached, which fixes where the range
    // begins.
    EXPECT_NE(DoesFIDUseCache(h, 0x1FFF, nullptr), 0);
    len = 4;
    EXPECT_EQ(SCardReadBin(h, 0, 0, back.data(), &len), 0x6A82u);
}

// Shows how the key types hang together: type 7 is computed from type 1 by one algorithm, type 14
// from type 2 by the other. Types 18 and 15 give the same values as 14 and 4.
TEST(KeyCoreStack, DeviceKeysFollowTheirChains)
{
    REQUIRE_STACK();
    PrepareKey(0);
    OpenKey key(0);
    ASSERT_EQ(key.openResult(), 0u);
    const long h = key.handle();
    // Fetches one key of 16 bytes. The type is printed on failure, since the helper is used for
    // many of them.
    auto get = [&](unsigned long type) {
        std::vector<unsigned char> k(16);
        unsigned long len = 16;
        EXPECT_EQ(QXGetKeyValue(h, type, k.data(), &len), 0u) << type;
        EXPECT_EQ(len, 16u);
        return k;
    };
    auto t1 = get(1), t2 = get(2);
    EXPECT_NE(t1, t2);
    std::vector<unsigned char> next(16);
    ASSERT_EQ(MKGenerateAlg0(next.data(), t1.data(), 16), 1);
    EXPECT_EQ(get(7), next);
    ASSERT_EQ(MKGenerateAlg1(next.data(), t2.data(), 16), 1);
    EXPECT_EQ(get(14), next);
    EXPECT_EQ(get(14), get(18));
    EXPECT_EQ(get(4), get(15));
    // Type numbers between and beyond the valid ones are refused with 7.
    for (unsigned long bad : {0UL, 3UL, 5UL, 6UL, 8UL, 9UL, 10UL, 16UL, 17UL, 19UL, 100UL}) {
        unsigned long len = 16;
        EXPECT_EQ(QXGetKeyValue(h, bad, next.data(), &len), 7u) << bad;
    }
    unsigned long len = 0;
    // Without a buffer the call reports a size to provide, 128, and not the 16 bytes a key takes;
    // without a length pointer it is refused.
    EXPECT_EQ(QXGetKeyValue(h, 1, nullptr, &len), 0u);
    EXPECT_EQ(len, 128u);
    EXPECT_EQ(QXGetKeyValue(h, 1, next.data(), nullptr), 7u);
    unsigned char in[65] = {1, 2, 3, 4, 5, 6, 7, 8};
    // The first algorithm takes at most 64 input bytes and the second needs at least 8; each limit
    // is tried on both sides.
    EXPECT_EQ(MKGenerateAlg0(next.data(), in, 64), 1);
    EXPECT_EQ(MKGenerateAlg0(next.data(), in, 65), 0);
    EXPECT_EQ(MKGenerateAlg1(next.data(), in, 8), 1);
    EXPECT_EQ(MKGenerateAlg1(next.data(), in, 7), 0);
}

// The key's current directory may have been changed by anyone since the
// token manager's last transaction: its application is selected again before
// the first command a token function sends in a transaction, once a
// transaction, and never before a caller's own raw command.
TEST(KeyCoreStack, ApplicationSelectedAgainAtTheFirstCommandOfATransaction)
{
    REQUIRE_STACK();
    PrepareKey(0);
    auto ctl = Stack().control(0);
    OpenKey key(0);
    ASSERT_EQ(key.openResult(), 0u);
    const long h = key.handle();
    ASSERT_EQ(QXExternAuth(h, QX_DEFAULT_APP_FID), 0u);
    // The expected headers. A challenge command has just 5 bytes, so it appears whole even though
    // up to 7 are logged.
    const std::string selectApp = "00a40000024d01", selectMF = "00a40000023f00", challenge = "0084000008";
    unsigned char random[8];
    // A token function: when no transaction is open, it must select the application itself before
    // asking for the random bytes.
    auto randomBytes = [&] { EXPECT_EQ(0u, QXGetRandom(h, sizeof random, random)); };
    // Sends a caller's own bytes through NDTransmit, which must pass on exactly these and add no
    // selection.
    auto raw = [&](std::vector<unsigned char> command) {
        unsigned char answer[64];
        unsigned long len = sizeof answer;
        EXPECT_EQ(0x9000u, NDTransmit(h, command.data(), command.size(), answer, &len));
    };
    struct Case {
        const char* what;
        std::function<void()> calls;
        std::vector<std::string> sent;
    } const cases[] = {
        {"a token function", randomBytes, {selectApp, challenge}},
        {"two token functions in one transaction",
         [&] {
             // The transaction spans both calls, so the second one must rely on the selection made
             // by the first. A failed assertion here leaves only the lambda, not the test.
             ASSERT_EQ(0u, NDBeginTransaction(h));
             randomBytes();
             randomBytes();
             ASSERT_EQ(0u, NDEndTransaction(h));
         },
         {selectApp, challenge, challenge}},
        {"a caller's raw command, then a token function in the same transaction",
         [&] {
             ASSERT_EQ(0u, NDBeginTransaction(h));
             // Selects the MF and so really moves the key away from the application. The token
             // function that follows would otherwise work in the wrong directory.
             raw({0x00, 0xA4, 0x00, 0x00, 0x02, 0x3F, 0x00});
             randomBytes();
             ASSERT_EQ(0u, NDEndTransaction(h));
         },
         {selectMF, selectApp, challenge}},
        {"a caller's raw commands alone", [&] { raw({0x00, 0x84, 0x00, 0x00, 0x08}); }, {challenge}},
    };
    for (const Case& c : cases) {
        // Cleared for each case, so the list compared below holds the commands of that case alone.
        ctl->clearApduLog();
        c.calls();
        EXPECT_EQ(c.sent, CommandHeaders(*ctl, 7)) << c.what;
    }
}

// Another PC/SC client may reach the key between two commands of one of
// the token manager's steps, inside its transaction (the token server's
// transaction keeps other PC/SC clients out of nothing): OpenSC's
// opensc-tool selecting the MF, or its PKCS#11 module probing the key. The
// file's SELECT that finds another directory current selects the
// application again and the file is read; a file that is really missing
// still answers file not found.
TEST(KeyCoreStack, AnotherClientBetweenTwoCommandsOfAStep)
{
    REQUIRE_STACK();
    PrepareKey(0);
    OpenKey key(0);
    ASSERT_EQ(key.openResult(), 0u);
    const long h = key.handle();
    ASSERT_EQ(QXExternAuth(h, QX_DEFAULT_APP_FID), 0u);
    // opensc-tool is told its reader by number, so key 0's name is looked up in that program's own
    // list.
    const int reader = OpenSCReaderNumber(Stack().key(0).reader);
    ASSERT_GE(reader, 0) << "key 0 among opensc-tool's readers";
    const std::vector<std::vector<std::string>> otherClients = {
        {"opensc-tool", "-c", "default", "-r", std::to_string(reader), "-s", "00A40000023F00"},
        {"pkcs11-tool", "--module", "/usr/lib/x86_64-linux-gnu/opensc-pkcs11.so", "-L"},
    };
    const std::vector<unsigned char> written = Pattern(16, 0x31);
    // Written before any other client runs; each later read is compared with these bytes.
    ASSERT_EQ(0u, QXWriteFile(h, 0x0A01, 0, const_cast<unsigned char*>(written.data()), written.size()));
    for (const std::vector<std::string>& other : otherClients) {
        SCOPED_TRACE(other[0]);
        // The data are compared only after a successful read, so the same helper serves the
        // missing file, where just the error code counts.
        auto read = [&](unsigned long fid) {
            std::vector<unsigned char> data(written.size());
            unsigned long len = data.size();
            const unsigned long r = QXReadFile(h, fid, 0, data.data(), &len);
            EXPECT_TRUE(r != 0 || data == written);
            return r;
        };
        // The transaction stays open while the outside program runs. The selection made once for
        // each transaction is used up by the first read, so the second read succeeds only if the
        // application is selected again when the file is not found.
        ASSERT_EQ(0u, NDBeginTransaction(h));
        EXPECT_EQ(0u, read(0x0A01));
        std::string output;
        EXPECT_EQ(0, RunProgram(other, &output)) << output;
        EXPECT_EQ(0u, read(0x0A01)) << "the file is read after the other client";
        // Asked in the same transaction, after the other client: selecting the application again
        // must not hide a real file-not-found answer or go on forever.
        EXPECT_EQ(static_cast<unsigned long>(KCR_SW_FILE_NOT_FOUND), read(0x0A0F)) << "a file that is missing";
        EXPECT_EQ(0u, NDEndTransaction(h));
    }
}

// Covers the steps that answer a challenge: external authentication, writing a key under a MAC and
// proving knowledge of a device key.
TEST(KeyCoreStack, ExternalAuthKeyWritingAndDeviceAuthentication)
{
    REQUIRE_STACK();
    PrepareKey(0);
    auto ctl = Stack().control(0);
    OpenKey key(0);
    ASSERT_EQ(key.openResult(), 0u);
    const long h = key.handle();
    // The key derives the same keys from its ATR: both authentications pass.
    EXPECT_EQ(QXExternAuth(h, 0x3F00), 0u);
    EXPECT_EQ(QXExternAuth(h, QX_DEFAULT_APP_FID), 0u);
    ctl->clearApduLog();
    EXPECT_EQ(QXExternAuth(h, QX_DEFAULT_APP_FID), 0u);  // already current: no SELECT
    EXPECT_TRUE(WithIns(CommandHeaders(*ctl, 2), "a4").empty());

    // A device-authentication key written under secure messaging, then used.
    unsigned char devKey[16];
    for (int i = 0; i < 16; ++i) devKey[i] = static_cast<unsigned char>(0xA0 + i);
    ctl->clearApduLog();
    ASSERT_EQ(QXChangeDevAuthKey(h, devKey, 16), 0u);
    auto sent = ctl->apduLog();
    ASSERT_FALSE(sent.empty());
    // 5 header bytes and 0x24 = 36 data bytes. The data are 32 bytes of padded, enciphered key
    // record and a 4-byte MAC.
    EXPECT_EQ(sent.back().command.size(), 41u);
    EXPECT_EQ(Hex(sent.back().command.data(), 5), "84d4390224");
    {
        // Held over each challenge and the answer to it, because a cryptogram is good only for the
        // challenge it was made from.
        keycore::CommandGuard g(h);
        unsigned char challenge[8];
        ASSERT_EQ(SCardGetChallenge(h, 8, challenge), 0x9000u);
        unsigned char padded[16] = {};
        // The challenge has 8 bytes and SM4 needs 16, so the second half of the block stays zero.
        memcpy(padded, challenge, 8);
        auto cryptogram = Sm4Ecb(devKey, padded, 16);
        // A wrong length is refused with 7 and does not use up the challenge: the next line
        // succeeds with the same cryptogram.
        EXPECT_EQ(QXVerifyDevAuthKey(h, cryptogram.data(), 17), 7u);
        EXPECT_EQ(QXVerifyDevAuthKey(h, cryptogram.data(), 16), 0u);
        // The last answer used up its challenge, so a new one is fetched before trying a
        // cryptogram that has to fail.
        ASSERT_EQ(SCardGetChallenge(h, 8, challenge), 0x9000u);
        cryptogram[0] ^= 1;
        EXPECT_NE(QXVerifyDevAuthKey(h, cryptogram.data(), 16), 0u);
    }
    // Key records of every length keep their padding byte (15 and 31 bytes
    // fill a block but for the 0x80).
    ASSERT_EQ(QXExternAuth(h, QX_DEFAULT_APP_FID), 0u);
    unsigned char macKey[16];
    unsigned long macLen = 16;
    // Type 2 is the key that the record's MAC and encipherment are checked with in the loop below.
    ASSERT_EQ(QXGetKeyValue(h, 2, macKey, &macLen), 0u);
    // The 0x80 needs a byte of its own: 14 and 15 bytes fit in 16, while 16 and 31 need 32. With
    // the 4-byte MAC the data lengths are 20, 20, 36 and 36.
    for (unsigned char n : {14, 15, 16, 31}) {
        std::vector<unsigned char> record(n, 0);
        record[0] = 0x33;
        // Depends on the length, so the four records differ from each other in this byte.
        record[3] = static_cast<unsigned char>(0x40 + n);
        for (unsigned i = 5; i < n; ++i) record[i] = static_cast<unsigned char>(i);
        ctl->clearApduLog();
        EXPECT_EQ(SCardWriteKeyDESMAC(h, 0x01, 0x00, record.data(), n, 2, macKey, 0), 0x9000u) << int(n);
        auto log = ctl->apduLog();
        // Three commands at least: a challenge of 4 bytes, one of 16, and then the write itself.
        // The indexes below rely on this order.
        ASSERT_GE(log.size(), 3u);
        EXPECT_EQ(Hex(log[0].command.data(), 5), "0084000004");
        EXPECT_EQ(Hex(log[1].command.data(), 5), "0084000010");
        EXPECT_EQ(log[2].command[4], keycore::KeyBlockLength(n, 16) + 4);
    }
    EXPECT_EQ(SCardWriteKeyDESMAC(h, 0x01, 0x00, macKey, 16, 3, macKey, 0), 7u);
    EXPECT_EQ(SCardImportAysTempKey(h, ASYM_IMPORT_PUBLIC, macKey, 136), 7u);
}

// The virtual key is told to give wrong answers, and each call must turn them into an error
// without writing past its buffer.
TEST(KeyCoreStack, MisbehavingKeyGivesErrors)
{
    REQUIRE_STACK();
    PrepareKey(0);
    auto ctl = Stack().control(0);
    OpenKey key(0);
    ASSERT_EQ(key.openResult(), 0u);
    const long h = key.handle();
    ASSERT_EQ(QXExternAuth(h, QX_DEFAULT_APP_FID), 0u);
    // Reads must reach the key, or the prepared answers to B0 would never be seen.
    DataCacheSetting cacheOff(false);
    // Two hex digits make one byte, so this is 2100 bytes of data and a good status word.
    const std::string longAnswer = std::string(2 * 2100, 'a') + "9000";
    // One fault request, the call it disturbs and the result. Well-formed answers with an
    // unsuitable length give 6, for instance 9 challenge bytes where 8 were asked for. Answers too
    // short for a status word or too long for any command give 0x30.
    struct Case {
        const char* name;
        std::string fault;
        std::function<unsigned long()> call;
        unsigned long expected;
    };
    // Shared by the lambdas below, which take both by reference; those that need a length set it
    // before their call.
    unsigned char out[KEYCORE_MAX_RESPONSE_DATA];
    unsigned long len = 0;
    const Case cases[] = {
        {"challenge too long", "fault answer 0011223344556677889000 ins 84",
         [&] { return SCardGetChallenge(h, 8, out); }, 6},
        {"challenge too short", "fault answer 00119000 ins 84",
         [&] { return SCardGetChallenge(h, 8, out); }, 6},
        {"one-byte answer", "fault answer 90 ins 84", [&] { return SCardGetChallenge(h, 8, out); }, 0x30},
        {"answer beyond any command", "fault answer " + longAnswer + " ins 84",
         [&] { return SCardGetChallenge(h, 8, out); }, 0x30},
        {"endless more-data", "fault answer 1008 times 0", [&] { return SCardGetChallenge(h, 8, out); }, 0x1008},
        {"endless remaining bytes", "fault answer 2010 ins B0 times 0",
         [&] { len = 64; return SCardReadBin(h, 0x0A01, 0, out, &len); }, 6},
        {"read answer longer than asked", "fault answer " + std::string(2 * 80, 'b') + "9000 ins B0",
         [&] { len = 16; return SCardReadBin(h, 0x0A01, 0, out, &len); }, 6},
        {"free space too short", "fault answer 01029000 ins 0E",
         [&] { return SCardGetFreeSpace(h, 0, &len); }, 6},
        {"life cycle without a byte", "fault answer 9000 ins 85",
         [&] { unsigned char s; return SCardGetLifeCycle(h, &s); }, 6},
        {"serial number over its field", "fault answer " + std::string(2 * 80, '3') + "9000 ins 7C",
         [&] { unsigned char sn[64]; len = sizeof(sn); return SCardGetSN(h, sn, &len); }, 6},
    };
    for (const Case& c : cases) {
        // Cleared before and after each case, because a fault with "times 0" does not run out and
        // would spoil the next one.
        ctl->clearFaults();
        ctl->request(c.fault);
        EXPECT_EQ(c.call(), c.expected) << c.name;
        ctl->clearFaults();
    }
    // A device text without its end: the key still opens, the text is cut.
    ctl->request("fault answer " + std::string(2 * 63, '4') + "9000 ins 19 times 0");
    {
        OpenKey other(0);
        EXPECT_EQ(other.openResult(), 0u);
        if (other.openResult() == 0) {
            // All 63 bytes are kept and a terminating zero follows them; without it the length
            // would run on into the next field.
            EXPECT_EQ(strlen(other.slot()->szDevInfo), 63u);
        }
    }
    ctl->clearFaults();
    // 90 bytes are more than is accepted for this text, so the opening fails as a whole and gives
    // no handle.
    ctl->request("fault answer " + std::string(2 * 90, '4') + "9000 ins 19 times 0");
    {
        OpenKey other(0);
        EXPECT_EQ(other.openResult(), 0x30u);
        EXPECT_EQ(other.handle(), 0);
    }
    ctl->clearFaults();
    // A key that drops the line: an error, and the handle stays usable for NDClose.
    ctl->dropNext(0x84);
    EXPECT_EQ(SCardGetChallenge(h, 8, out), 0x30u);
    ctl->clearFaults();
    // Tries to open the key until it is back, so that the tests after this one do not meet a
    // reader that is still recovering.
    EXPECT_TRUE(WaitFor(
        [] {
            OpenKey again(0);
            return again.openResult() == 0;
        },
        15000));
}

// Proves that a challenge and the command answering it stay together, first between threads and
// then between processes.
TEST(KeyCoreStack, TwoUsersOfOneKeyDoNotInterleave)
{
    REQUIRE_STACK();
    PrepareKey(0);
    constexpr int kRounds = 15;
    // Each change asks for a challenge and answers it with the next command;
    // any other command in between would spoil the MAC.
    auto changes = [](long h, unsigned char seed) {
        unsigned long failures = 0;
        for (int i = 0; i < kRounds; ++i) {
            unsigned char k[16];
            for (int j = 0; j < 16; ++j) k[j] = static_cast<unsigned char>(seed + i + j);
            if (QXChangeDevAuthKey(h, k, 16) != 0) ++failures;
        }
        return failures;
    };
    {
        // Two threads of this process on one handle.
        OpenKey key(0);
        ASSERT_EQ(key.openResult(), 0u);
        std::atomic<unsigned long> failures{0};
        // Both threads use the same handle, so only the token manager's own locking can keep their
        // commands apart. The sum is atomic because both add to it.
        std::thread a([&] { failures += changes(key.handle(), 1); });
        std::thread b([&] { failures += changes(key.handle(), 100); });
        a.join();
        b.join();
        EXPECT_EQ(failures.load(), 0u);
    }
    // Two processes, each with its own context and handle.
    auto work = [&](unsigned char seed) {
        // The seed is copied, as the parameter is gone once the outer lambda returns; the rest
        // outlives the helpers and is taken by reference.
        return [&, seed]() -> std::vector<unsigned long> {
            OpenKey key(0);
            // Two numbers in either case: the result of opening and the count of failed changes. A
            // failed opening thus shows in the first number and not as an empty answer.
            if (key.openResult() != 0) return {key.openResult(), 0};
            return {0, changes(key.handle(), seed)};
        };
    };
    // Both helpers are created before either result is collected, so that their work overlaps.
    Helper one(work(7)), two(work(70));
    auto r1 = one.Results(), r2 = two.Results();
    // Checked before indexing, since a helper that ended early may deliver fewer numbers.
    ASSERT_EQ(r1.size(), 2u);
    ASSERT_EQ(r2.size(), 2u);
    EXPECT_EQ(r1[0], 0u);
    EXPECT_EQ(r2[0], 0u);
    EXPECT_EQ(r1[1] + r2[1], 0u);
}

// Sets the mode and watches what is stored, what is refused and what an absent entry answers.
TEST(KeyCoreStack, PinCacheFollowsTheCacheMode)
{
    REQUIRE_STACK();
    PrepareKey(0);
    auto ctl = Stack().control(0);
    OpenKey key(0);
    ASSERT_EQ(key.openResult(), 0u);
    const long h = key.handle();
    // A reference into the open slot, so a change of mode acts on the very next call with this
    // handle.
    QuillVelaConfig& config = key.slot()->Config;
    const uint32_t savedMode = config.dwPINCacheMode;

    unsigned char pin[33];
    memset(pin, '7', sizeof(pin));
    // The same digits make a PIN of 6 and one of 33 characters; the longer one is a valid PIN
    // object but too long for the cache.
    CProtectedPIN six(pin, 6), tooLong(pin, 33), back;
    config.dwPINCacheMode = 2;  // one entry per process
    EXPECT_EQ(NDSetPINCache(h, &tooLong), 2u);
    // The refused PIN left nothing in the way: the next one is stored and read back equal.
    ASSERT_EQ(NDSetPINCache(h, &six), 0u);
    ASSERT_EQ(NDGetPINCache(h, &back), 0u);
    EXPECT_EQ(back.Compare(&six), 0);
    ASSERT_EQ(NDSetPINCache(h, nullptr), 0u);  // dropped
    EXPECT_EQ(NDGetPINCache(h, &back), KCR_SW_FILE_NOT_FOUND);

    config.dwPINCacheMode = 0;  // off: nothing stored, nothing asked
    // Storing reports success although nothing is kept, so callers need not know the mode; the
    // read that follows shows that no entry exists.
    EXPECT_EQ(NDSetPINCache(h, &six), 0u);
    EXPECT_EQ(NDGetPINCache(h, &back), KCR_SW_FILE_NOT_FOUND);
    // A missing target is refused even when the cache is off.
    EXPECT_EQ(NDGetPINCache(h, nullptr), 7u);
    config.dwPINCacheMode = savedMode;
}

// Opening a key and asking its serial number must be served from the data cache once it is filled,
// and must go back to the key once the entry is dropped.
TEST(KeyCoreStack, DeviceCommandsThroughTheDataCache)
{
    REQUIRE_STACK();
    PrepareKey(1);
    auto ctl = Stack().control(1);
    DataCacheSetting cacheOn(true);
    {
        OpenKey first(1);
        ASSERT_EQ(first.openResult(), 0u);
        // Empties the cache for this token, so the second opening fills it from the key and the
        // third, logged below, finds everything there.
        QXK_ClearAllDataCache(keycore::TokenOf(first.handle()));
    }
    { OpenKey fills(1); }
    ctl->clearApduLog();
    OpenKey key(1);
    ASSERT_EQ(key.openResult(), 0u);
    auto opened = CommandHeaders(*ctl, 2);
    // None of these three instructions may reach the key during the third opening, yet the serial
    // number must be filled in.
    for (const char* ins : {"12", "19", "7c"}) EXPECT_TRUE(WithIns(opened, ins).empty()) << ins;
    EXPECT_NE(key.slot()->szSN[0], '\0');

    const long h = key.handle();
    unsigned char sn[64];
    unsigned long len = sizeof(sn);
    ctl->clearApduLog();
    ASSERT_EQ(SCardGetSN(h, sn, &len), 0x9000u);
    EXPECT_TRUE(WithIns(CommandHeaders(*ctl, 2), "7c").empty());
    SCardSetSN(h, sn, len);  // drops the cached number, whatever the key answers
    ctl->clearApduLog();
    // The call replaces the length by that of the number, so the full buffer size has to be set
    // again.
    len = sizeof(sn);
    ASSERT_EQ(SCardGetSN(h, sn, &len), 0x9000u);
    // Exactly one read of the number reaches the key, which shows that the entry was really
    // dropped.
    EXPECT_EQ(WithIns(CommandHeaders(*ctl, 5), "7c"), std::vector<std::string>{"807c000000"});

    // Free space and erasing the MF differ only in P3.
    unsigned long space = 0;
    ctl->clearApduLog();
    ASSERT_EQ(SCardGetFreeSpace(h, 1, &space), 0x9000u);
    // All five header bytes are compared because the last one, 04, is what makes this a question
    // about free space.
    EXPECT_EQ(CommandHeaders(*ctl, 5), std::vector<std::string>{"800e000004"});
    EXPECT_GT(space, 0u);
}

// Lists the present keys and then waits for changes, without blocking and with it.
TEST(KeyCoreStack, SlotListAndDeviceEvents)
{
    REQUIRE_STACK();
    long ctx = 0;
    ASSERT_EQ(NDEstablishContext(&ctx), 0u);
    unsigned long ids[4] = {}, count = 0;
    // There is room for one number only. The count must still tell the total, and the second
    // element must stay untouched.
    ASSERT_EQ(NDGetSlotList(ctx, 1, ids, &count), 0u);
    EXPECT_GE(count, 2u);  // every key is counted, one is copied
    EXPECT_NE(ids[0], 0u);
    EXPECT_EQ(ids[1], 0u);
    // No room, no context and no array are each refused with 7.
    EXPECT_EQ(NDGetSlotList(ctx, 0, ids, &count), 7u);
    EXPECT_EQ(NDGetSlotList(0, 4, ids, &count), 7u);
    EXPECT_EQ(NDGetSlotList(ctx, 4, nullptr, &count), 7u);

    unsigned long id = 0;
    // The result is not checked, because it depends on whether this context has keys to report. It
    // must come first: the next look then has nothing new to tell.
    NDWaitForDevEvent(ctx, &id, 0);  // the first look learns the present keys
    EXPECT_EQ(NDWaitForDevEvent(ctx, &id, 0), KCE_NO_EVENT);
    std::atomic<unsigned long> blocked{0};
    std::atomic<bool> done{false};
    // The last argument 1 makes the wait block, so it runs in a thread of its own while this one
    // cancels it.
    std::thread waiter([&] {
        unsigned long slot = 0;
        // Stored before done is set, so the result is there once the loop sees the flag.
        blocked = NDWaitForDevEvent(ctx, &slot, 1);
        done = true;
    });
    // Cancel until the blocking wait has seen it (it may not have begun yet).
    for (int i = 0; i < 100 && !done; ++i) {
        EXPECT_EQ(NDCancelWaitForDevEvent(ctx), 0u);
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    // Joined before the context is released, so the wait never uses a context that is gone.
    waiter.join();
    EXPECT_EQ(blocked.load(), KCE_CANCELLED);
    EXPECT_EQ(NDReleaseContext(ctx), 0u);
}
