// LineCipherTest.cpp - the protected line's APDU encoding, CRC, command
// classes and the APDU MAC, against independent values.
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <stdlib.h>

#include <string.h>
#include <string>
#include <vector>

#include "ApduMac.h"
#include "LineCipher.h"
#include "LineProtect.h"
#include "qx_binding.h"
#include "slot_info.h"

namespace {

using Bytes = std::vector<unsigned char>;

// Takes two digits at a time, so "1122" gives 11 22; a last digit without a partner is dropped,
// and std::stoul throws on text that is not hex.
Bytes Hex(const std::string& hex)
{
    Bytes out;
    for (size_t i = 0; i + 1 < hex.size(); i += 2) out.push_back(static_cast<unsigned char>(std::stoul(hex.substr(i, 2), nullptr, 16)));
    return out;
}

// Serves both as the line key of the RC4 cases and as the SM4 key of the MAC test, which is why it
// is 16 bytes long.
const unsigned char kKey[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};

TEST(LineCipher, ChannelCla)
{
    struct Case {
        // Channels 0 to 3 go into the low two bits. From 4 on, 0x40 is set and the low four bits
        // hold the channel less 4, so 19 gives 0x4F. The secure messaging bit then moves from 0x04
        // to 0x20: 0x84 on channel 5 becomes 0x80 + 0x40 + 0x20 + 1 = 0xE1.
        unsigned char cla, channel, expected;
    } const cases[] = {{0x84, 5, 0xE1}, {0x80, 2, 0x82}, {0x80, 4, 0xC0}, {0x00, 0, 0x00}, {0x00, 19, 0x4F}};
    for (const Case& c : cases) EXPECT_EQ(c.expected, EAL_Encode_CLA(c.cla, c.channel)) << int(c.cla) << "/" << int(c.channel);
}

// Expected bytes from an independent RC4 (Python cryptography).
TEST(LineCipher, EncodesHeaderAndBodyWithFreshKeystreams)
{
    // The keystream of kKey starts 9A C7 CC 9A, and header and body each begin at its first byte.
    // In the first case C2 00 0A becomes 58 C7 C6, Lc 04 stays, and 11 22 33 44 becomes 8B E5 FF
    // DE. A single running keystream would give other body bytes. CLA is not encrypted but carries
    // channel 2.
    struct Case {
        const char* name;
        std::string in, out;
    } const cases[] = {
        {"short Lc", "80C2000A0411223344", "8258c7c6048be5ffde"},
        {"extended Lc stays clear", "8056000000000301020304", "82ccc7cc0000039bc5cf9e"},
        {"case 1: only CLA", "80CA0000", "82CA0000"},
        {"P3 0, 5 bytes: nothing behind P2 encrypted", "80CA9F7F00", "825058b300"},
    };
    for (const Case& c : cases) {
        Bytes apdu = Hex(c.in);
        EAL_Encode_APDU(kKey, 2, apdu.data(), apdu.size());
        EXPECT_EQ(Hex(c.out), apdu) << c.name;
    }
    // An answer is decoded from the start of the keystream too, status word included: 5C 9A xor CC
    // 9A is 90 00.
    Bytes resp = Hex("8be55c9a");
    EAL_Decode_APDU(kKey, resp.data(), resp.size());
    EXPECT_EQ(Hex("11229000"), resp);
}

// 0x31C3 is the published check value of CRC-16/XMODEM (polynomial 0x1021, initial value 0) for
// these nine digits; an initial value of 0xFFFF would give 0x29B1.
TEST(LineCipher, CrcXmodemCheckValue)
{
    const std::string text = "123456789";
    EXPECT_EQ(0x31C3, CalCheCodeCRC(reinterpret_cast<const unsigned char*>(text.data()), text.size()));
}

// The key is the ATR in lower-case hex, a colon and the line number. Lookups compare this text, so
// a change of letter case would miss existing entries.
TEST(LineCipher, TableKeyOfALine)
{
    const unsigned char atr[] = {0x3B, 0x02, 0x14, 0x50};
    EXPECT_EQ("3b021450:7", getATRWithLineID(atr, sizeof atr, 7));
}

TEST(LineCipher, TwoKeysOfOneModelKeepTheirLineKeysApart)
{
    // Same model, so the same ATR, and each key numbers its lines from 1.
    _SlotInfo first{}, second{};
    const unsigned char atr[] = {0x3B, 0x02, 0x14, 0x50};
    for (_SlotInfo* slot : {&first, &second}) {
        memcpy(slot->bATR, atr, sizeof atr);
        slot->dwATRLen = sizeof atr;
        slot->bLineID = 1;
    }
    // The slot ID is the only difference between the two records. Without it in the key, both
    // would share one entry and the line key of one token would replace that of the other.
    first.dwSlotID = 0x20000010;
    second.dwSlotID = 0x20000020;
    EXPECT_NE(LineTableKey(first), LineTableKey(second));
    second.dwSlotID = first.dwSlotID;
    EXPECT_EQ(LineTableKey(first), LineTableKey(second)) << "handles of one key share its line";
}

TEST(LineCipher, WhichCommandsTravelInClearAndTheirTimeClass)
{
    // The column clear is 1 for a command that is not encrypted, and that is also when
    // LineProtectNeedEncrypt returns 1, contrary to its name. INS alone does not decide: 80EF is
    // clear with P1 00 and encrypted with P1 03.
    struct Case {
        std::string apdu;
        unsigned long clear, noRetry, timeClass;
    } const cases[] = {
        {"80EF000004", 1, 0, 3},   // request line
        {"80EF030005", 0, 0, 3},   // close travels encrypted
        {"0019000000", 1, 0, 3},   {"0012000000", 1, 0, 3},
        {"0020010120", 0, 0, 300}, {"8424000124", 0, 0, 300}, {"842C020124", 0, 0, 300},
        {"80CE000100", 0, 0, 300}, {"804E000100", 0, 0, 300}, {"80E5000000", 0, 0, 300},
        {"80C2000100", 0, 1, 3},   {"0082010110", 0, 1, 3},   {"0042000000", 0, 1, 3},
        {"00B0000010", 0, 0, 3},
    };
    for (const Case& c : cases) {
        Bytes apdu = Hex(c.apdu);
        EXPECT_EQ(c.clear, LineProtectNeedEncrypt(apdu.data(), apdu.size())) << c.apdu;
        // Reset for each row, so that a class the call failed to set shows as 0, which no row
        // expects.
        unsigned long cls = 0;
        EXPECT_EQ(c.noRetry, LineProtectAPDUOverTime(apdu.data(), apdu.size(), &cls)) << c.apdu;
        EXPECT_EQ(c.timeClass, cls) << c.apdu;
    }
}

TEST(LineCipher, LanguageFromLang)
{
    const char* saved = getenv("LANG");
    // Copied because setenv may invalidate the pointer getenv returned.
    std::string keep = saved ? saved : "";
    struct Case {
        const char* lang;
        unsigned long language;
    } const cases[] = {{"zh_TW.UTF-8", 3}, {"zh_CN.UTF-8", 1}, {"zh_Hans", 1}, {"en_US.UTF-8", 2}};
    for (const Case& c : cases) {
        setenv("LANG", c.lang, 1);
        EXPECT_EQ(c.language, LanguageFromEnvironment()) << c.lang;
        EXPECT_STREQ(c.lang, getenv("LANG")) << "the environment is left as it was";
    }
    // With LANG unset the answer is 0, distinct from the three languages above. If LANG was unset
    // before the test, this also restores that state.
    unsetenv("LANG");
    EXPECT_EQ(0u, LanguageFromEnvironment());
    if (saved) setenv("LANG", keep.c_str(), 1);
}

// Reference MAC made with OpenSSL: the last cipher block of SM4-CBC over the padded data. The 0x80
// is added even to whole blocks, so 16 bytes grow to 32, while the 19 bytes of the first message
// also end at 32.
Bytes Sm4CbcMac(const Bytes& key, const Bytes& iv, Bytes data)
{
    data.push_back(0x80);
    while (data.size() % 16) data.push_back(0);
    Bytes out(data.size() + 16);
    int len = 0;
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    EVP_EncryptInit_ex(ctx, EVP_sm4_cbc(), nullptr, key.data(), iv.data());
    EVP_CIPHER_CTX_set_padding(ctx, 0);
    EVP_EncryptUpdate(ctx, out.data(), &len, data.data(), static_cast<int>(data.size()));
    EVP_CIPHER_CTX_free(ctx);
    return Bytes(out.begin() + len - 16, out.begin() + len);
}

TEST(ApduMac, CbcMacWithPaddedIv)
{
    ASSERT_EQ(1, LoadLib_Alg(0, const_cast<char*>(QX_LIB_DIR "/")));
    Bytes key(kKey, kKey + 16);
    Bytes message = Hex("842400012411223344556677889900AABBCCDD");
    Bytes iv16 = Hex("000102030405060708090A0B0C0D0E0F");
    unsigned char mac[16] = {};
    ASSERT_TRUE(GenAPDU_MAC(QXA_SYMM_SM4, iv16.data(), 16, key.data(), 16, message.data(),
                            static_cast<int>(message.size()), mac));
    EXPECT_EQ(Sm4CbcMac(key, iv16, message), Bytes(mac, mac + 16));

    // 16 bytes of message run two blocks; an 8-byte IV is extended with 0x80.
    Bytes block(16, 0x42), iv8 = Hex("0102030405060708");
    // The expected IV is 01 to 08, then 80, then seven zero bytes.
    Bytes ivPadded = iv8;
    ivPadded.push_back(0x80);
    ivPadded.resize(16, 0);
    ASSERT_TRUE(GenAPDU_MAC(QXA_SYMM_SM4, iv8.data(), 8, key.data(), 16, block.data(), 16, mac));
    EXPECT_EQ(Sm4CbcMac(key, ivPadded, block), Bytes(mac, mac + 16));
}

}  // namespace
