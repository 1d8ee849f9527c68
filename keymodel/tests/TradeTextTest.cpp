// TradeTextTest.cpp - transaction texts and the bytes of the display key's
// transaction commands: header, blocks, fetch and cancel.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "TradeText.h"

namespace {

// Compares the bytes built by the trade functions with hex strings written out by hand. Small
// wrappers build a command, expect the builder to succeed and return the bytes as a vector, which
// Hex turns into text. Separate tests cover recognising texts, choosing the algorithm code, and
// laying out the header, block, fetch and cancel commands.
std::string Hex(const std::vector<unsigned char>& v, std::size_t n = ~std::size_t{0})
{
    // At most n bytes are printed; the default is the largest size_t, so the whole vector is.
    static const char* digits = "0123456789abcdef";
    std::string s;
    for (std::size_t i = 0; i < v.size() && i < n; ++i) {
        s += digits[v[i] >> 4];
        s += digits[v[i] & 15];
    }
    return s;
}

std::vector<unsigned char> Bytes(const std::string& s) { return std::vector<unsigned char>(s.begin(), s.end()); }

// The bytes of the commands as built.
std::vector<unsigned char> Sent(const keycore::Command& c)
{
    return std::vector<unsigned char>(c.bytes, c.bytes + c.len);
}
std::vector<unsigned char> HeaderCommand(const std::vector<unsigned char>& header)
{
    keycore::Command c;
    // A failed build is recorded without stopping the test, so the byte comparison that follows
    // still runs.
    EXPECT_TRUE(trade::HeaderCommand(c, header));
    return Sent(c);
}
std::vector<unsigned char> BlockCommand(unsigned short number, const unsigned char* data, unsigned long length)
{
    keycore::Command c;
    EXPECT_TRUE(trade::BlockCommand(c, number, data, length));
    return Sent(c);
}
std::vector<unsigned char> ShortCommand(unsigned char tag)
{
    keycore::Command c;
    EXPECT_TRUE(trade::ShortCommand(c, tag));
    return Sent(c);
}

}  // namespace

TEST(TradeText, TransactionTextsAndEncoding)
{
    struct Case {
        std::string text;
        short trade;
        short utf8;
    };
    // The two results are independent: a marked ASCII text is a transaction but does not count as
    // UTF-8, which needs at least one multi-byte sequence. The "\x80" literal is split from "abc"
    // because a hex escape would otherwise swallow those letters as digits.
    const Case cases[] = {
        {"~|~pay 100", 1, 0},
        {"~|~", 1, 0},
        {"~|", 0, 0},
        {"x~|~pay", 0, 0},          // the marker behind another byte
        {"pay 100~|~", 0, 0},       // the marker only at the end
        {"~|~\xe6\x94\xaf\xe4\xbb\x98", 1, 1},  // 3-byte sequences
        {"\xc3\xa9t\xc3\xa9", 0, 1},
        {"\xe6\x94", 0, 0},         // cut off at the end
        {"\x80" "abc", 0, 0},       // continuation byte where a lead byte is due
        {"\xc3(", 0, 0},            // wrong continuation byte
        {"\xf0\x9f\x98\x80", 0, 1},
        {"", 0, 0},
    };
    for (const Case& c : cases) {
        // Traced in hex because some of the texts are not printable.
        SCOPED_TRACE(Hex(Bytes(c.text)));
        const auto b = Bytes(c.text);
        EXPECT_EQ(trade::DataCheck(b.data(), b.size()), c.trade);
        EXPECT_EQ(trade::IsTextUTF8(b.data(), b.size()), c.utf8);
    }
}

TEST(TradeText, AlgorithmCodes)
{
    struct Case {
        QXA_HashAID hash;
        QXA_AsymAID key;
        unsigned char code;
    };
    // Code 0 means the pair has no transaction code. The last rows show that it depends on both
    // halves: SM3 has a code with SM2 but none with RSA2048.
    const Case cases[] = {
        {QXA_HASH_SHA256, QXA_ASYM_RSA1024, 1}, {QXA_HASH_SHA1, QXA_ASYM_RSA1024, 2},
        {QXA_HASH_MD5, QXA_ASYM_RSA1024, 3},    {QXA_HASH_SHA256, QXA_ASYM_RSA2048, 4},
        {QXA_HASH_SHA1, QXA_ASYM_RSA2048, 5},   {QXA_HASH_MD5, QXA_ASYM_RSA2048, 6},
        {QXA_HASH_SM3, QXA_ASYM_SM2, 7},        {QXA_HASH_SHA384, QXA_ASYM_RSA1024, 10},
        {QXA_HASH_SHA512, QXA_ASYM_RSA1024, 11}, {QXA_HASH_SHA384, QXA_ASYM_RSA2048, 12},
        {QXA_HASH_SHA512, QXA_ASYM_RSA2048, 13}, {QXA_HASH_SM3, QXA_ASYM_RSA2048, 0},
        {QXA_HASH_SHA256, QXA_ASYM_SM2, 0},     {QXA_HASH_SHA256, QXA_ASYM_RSA4096, 0},
        {QXA_HASH_SM3, QXA_ASYM_EC256, 0},
    };
    for (const Case& c : cases) EXPECT_EQ(trade::GetTradeAlgID(c.hash, c.key), c.code) << c.hash << "/" << c.key;
}

TEST(TradeText, HeaderBlocksFetchAndCancel)
{
    // SM2 over 100 bytes of text: Z and the text, 132 bytes in one block.
    const unsigned char mac[8] = {0xA1, 0xA2, 0xA3, 0xA4, 0xA5, 0xA6, 0xA7, 0xA8};
    const trade::HeaderFields f = {0x11, 7, 300, 132, mac, 1};
    const auto header = trade::BuildHeader(f);
    // Numbers are big-endian: 300 is 012c, one block is 0001 and 132 bytes are 00000084. With the
    // 8-byte MAC and the two closing bytes the header is 20 bytes long.
    EXPECT_EQ(Hex(header), "1107012c0001" "00000084" "a1a2a3a4a5a6a7a8" "0100");
    // The tag 06 and its two-byte length 0014 precede the 20 header bytes, so Lc is 23, or 17 in
    // hex.
    EXPECT_EQ(Hex(HeaderCommand(header)), "802a9eee17" "060014" "1107012c000100000084a1a2a3a4a5a6a7a80100");
    const trade::HeaderFields big = {0x13, 4, 100000, 1921, mac, 0};
    // 100000 does not fit the two-byte field and is capped at ffff. 1921 bytes need a second
    // block.
    EXPECT_EQ(Hex(trade::BuildHeader(big), 10), "1304ffff0002" "00000781");

    std::vector<unsigned char> data(1921, 0x5A);
    // The inner length counts the two-byte block number too: 2 + 10 is 000c. Lc adds the three
    // bytes of tag and length, giving 0f.
    EXPECT_EQ(Hex(BlockCommand(1, data.data(), 10), 12), "802a9eee0f" "08000c0001" "5a5a");
    const auto full = BlockCommand(1, data.data(), 1920);
    // 1920 data bytes give an inner length of 1922 (0782) and an Lc of 1925, written as 00 0785.
    EXPECT_EQ(Hex(full, 12), "802a9eee000785" "0807820001");
    EXPECT_EQ(full.size(), 7u + 5 + 1920);
    EXPECT_EQ(Hex(BlockCommand(2, data.data() + 1920, 1)), "802a9eee06" "0800030002" "5a");
    EXPECT_EQ(Hex(BlockCommand(3, data.data(), 251), 7), "802a9eee000100");  // Lc 256 takes three bytes
    EXPECT_EQ(trade::BlockCount(1920), 1u);
    EXPECT_EQ(trade::BlockCount(1921), 2u);

    // Fetch and cancel differ only in the tag; both carry a single zero byte.
    EXPECT_EQ(Hex(ShortCommand(trade::kTagFetch)), "802a9eee0409000100");
    EXPECT_EQ(Hex(ShortCommand(trade::kTagCancel)), "802a9eee0407000100");
}
