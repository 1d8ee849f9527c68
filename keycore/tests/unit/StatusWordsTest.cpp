// Status-word table, APDU helpers, letter case and the key block length.
#include <gtest/gtest.h>

#include <string>

#include "commands/keys/KeyCommands.h"
#include "core/TextCase.h"
#include "keycore_result.h"

TEST(KeyCoreStatusWords, TranslationTable)
{
    struct Case {
        unsigned long sw, result;
    };
    const Case cases[] = {
        {0x9000, 0},
        {0x6201, KCR_KEY_TIMEOUT},
        {0xD107, KCR_KEY_TIMEOUT},
        {0x6202, 1},
        {0xD102, 1},
        {0x63C0, 0xA4},
        {0x6983, 0xA4},
        {0x63C3, 0xA0},
        {0x63CF, 0xA0},
        {0x6884, KCR_DEFAULT_PIN_REFUSED},
        {0x6982, KCR_SW_SECURITY_STATUS},
        {0x6A82, KCR_SW_FILE_NOT_FOUND},
        {0x6A84, 0x31},
        {0x6A86, KCR_SW_WRONG_PARAMETERS},
        {0x6D00, 0x54},
        {0xD103, KCR_KEY_STATUS_D103},
        {0x6A80, KCR_SW(0x6A80)},
        {0x30, 0x30},
        {0x1FF, 0x1FF},
        {0x200, KCR_SW(0x200)},
        {KCR_PROMPT_FAILED, KCR_PROMPT_FAILED},
    };
    for (const Case& c : cases) EXPECT_EQ(TransSCardSW(c.sw), c.result) << std::hex << c.sw;
}

TEST(KeyCoreApduHelpers, LengthFieldShortAndExtended)
{
    unsigned char p[3] = {0xEE, 0xEE, 0xEE};
    EXPECT_EQ(SetApduLC(p, 255), 5u);
    EXPECT_EQ(p[0], 0xFF);
    EXPECT_EQ(p[1], 0xEE);
    EXPECT_EQ(SetApduLC(p, 256), 7u);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(p), 3), std::string("\x00\x01\x00", 3));
    EXPECT_EQ(SetApduLC(p, 0x1234), 7u);
    EXPECT_EQ(p[1], 0x12);
    EXPECT_EQ(p[2], 0x34);
}

TEST(KeyCoreApduHelpers, HexTextAndLetterCase)
{
    char out[9];
    EXPECT_EQ(AscToHex(out, "\x00\xab\x10\xff", 4), 8);
    EXPECT_STREQ(out, "00ab10ff");
    char text[] = "QXTokenServerV5 Key-0 [Ab]";
    EXPECT_STREQ(strlwr(text), "qxtokenserverv5 key-0 [ab]");
    EXPECT_STREQ(strupr(text), "QXTOKENSERVERV5 KEY-0 [AB]");
}

// The enciphered key block always keeps the 0x80 after the key bytes.
TEST(KeyCoreKeyWriting, KeyBlockKeepsItsPaddingByte)
{
    struct Case {
        unsigned long n, block, length;
    };
    const Case cases[] = {
        {16, 16, 32}, {14, 16, 16}, {15, 16, 32}, {31, 16, 48}, {16, 8, 24}, {7, 8, 16}, {6, 8, 8}, {255, 16, 272},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(keycore::KeyBlockLength(c.n, c.block), c.length) << c.n << "/" << c.block;
        EXPECT_GE(keycore::KeyBlockLength(c.n, c.block), c.n + 2);
    }
}
