// Status-word table, APDU helpers, letter case and the key block length.
#include <gtest/gtest.h>

#include <string>

#include "commands/keys/KeyCommands.h"
#include "core/TextCase.h"
#include "keycore_result.h"

// The value sets cross library and process boundaries (applications see the
// KCR_ results unchanged through PKCS#11, the key model and every client
// pass the kinds and usages through): their numbers are fixed.
static_assert(KCR_DEFAULT_PIN_REFUSED == 0x80000101UL && KCR_DATA_LEN_RANGE == 0x80000209UL &&
              KCR_CREATE_APP_FAILED == 0x80000211UL && KCR_ERASE_FAILED == 0x80000213UL &&
              KCR_FILE_READ_FAILED == 0x80000215UL && KCR_FILE_WRITE_FAILED == 0x80000216UL &&
              KCR_NO_MORE_CONTAINERS == 0x80000304UL && KCR_PROMPT_FAILED == 0x80000801UL &&
              KCR_KEY_TIMEOUT == 0x80000A01UL && KCR_KEY_STATUS_D103 == 0x80000A04UL &&
              KCR_BUFFER_TOO_SMALL == 0x150UL);
// A status word without a result of its own is kept in the low 16 bits under 0x90000000, so 6982
// becomes 0x90006982.
static_assert(KCR_SW_SECURITY_STATUS == 0x90006982UL && KCR_SW_FILE_NOT_FOUND == 0x90006A82UL &&
              KCR_SW_WRONG_PARAMETERS == 0x90006A86UL);
static_assert(KCE_NO_EVENT == 0x8UL && KCE_INSERTED == 0x65UL && KCE_REMOVED == 0x32UL &&
              KCE_CANCELLED == 0x190UL && KCE_FAILED == 0x5UL);
static_assert(FILE_SIGN_PRI_OBJ == 1 && FILE_SIGN_PUB_OBJ == 2 && FILE_SIGN_CERT == 3 && FILE_SIGN_CERT_OBJ == 4 &&
              FILE_EXCH_PRI_OBJ == 8 && FILE_EXCH_PUB_OBJ == 9 && FILE_EXCH_CERT == 10 &&
              FILE_EXCH_CERT_OBJ == 11 && FILE_DATA_OBJ == 20 && FILE_SIGN_PRI_KEY == 21 &&
              FILE_SIGN_PUB_KEY == 22 && FILE_EXCH_PRI_KEY == 23 && FILE_EXCH_PUB_KEY == 24);
static_assert(KEY_USAGE_EXCHANGE == 1 && KEY_USAGE_SIGNATURE == 2 && ROLE_ADMIN == 1 && ROLE_USER == 2);
static_assert(SIGN_INPUT_BLOCK == 0 && SIGN_INPUT_DIGEST == 1 && SIGN_INPUT_MESSAGE == 2);
static_assert(ASYM_IMPORT_PAIR == 1 && ASYM_IMPORT_WRAPPED_PAIR == 2 && ASYM_IMPORT_PRIVATE == 3 &&
              ASYM_IMPORT_PUBLIC == 5 && IMPORT_DATA_DEFAULT == 1);
// A different underlying type would change the size of arguments and structure fields for code
// built separately.
static_assert(sizeof(TypeOfFile) == 4 && sizeof(RoleofUser) == 4 && sizeof(AsymKeyImportType) == 4,
              "the enumerations cross the interface as 32-bit values");

// The rows mark the borders of the translation. For 63Cx the last digit decides: 0 gives 0xA4, the
// same as 6983, while 3 and F give 0xA0. Small values up to 0x1FF come back unchanged, and 0x200
// is the first one wrapped by KCR_SW. A value that is already a result, such as KCR_PROMPT_FAILED,
// passes through as it is.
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
    // The array stands for the length field alone; the 0xEE filling shows which bytes were
    // written.
    unsigned char p[3] = {0xEE, 0xEE, 0xEE};
    // The result is the offset of the data in the command: 4 header bytes plus 1 length byte. From
    // 256 on, the field is 00 and two bytes, high byte first, which makes 7.
    EXPECT_EQ(SetApduLC(p, 255), 5u);
    EXPECT_EQ(p[0], 0xFF);
    EXPECT_EQ(p[1], 0xEE);
    EXPECT_EQ(SetApduLC(p, 256), 7u);
    // The explicit length is needed because the expected bytes contain zeros, at which a plain C
    // string would end.
    EXPECT_EQ(std::string(reinterpret_cast<char*>(p), 3), std::string("\x00\x01\x00", 3));
    EXPECT_EQ(SetApduLC(p, 0x1234), 7u);
    EXPECT_EQ(p[1], 0x12);
    EXPECT_EQ(p[2], 0x34);
}

TEST(KeyCoreApduHelpers, HexTextAndLetterCase)
{
    // Eight digits and the terminating zero; the returned 8 does not count the zero.
    char out[9];
    EXPECT_EQ(AscToHex(out, "\x00\xab\x10\xff", 4), 8);
    EXPECT_STREQ(out, "00ab10ff");
    // An array and not a pointer to a literal, because both functions change the text in place.
    // strupr then works on the text already in lower case, and digits, blanks and brackets stay as
    // they are.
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
    // The length is n + 2 rounded up to whole blocks. With blocks of 16, n = 14 gives exactly 16,
    // while n = 15 gives 17 and so 32; with blocks of 8, n = 6 gives 8 and n = 7 gives 16.
    const Case cases[] = {
        {16, 16, 32}, {14, 16, 16}, {15, 16, 32}, {31, 16, 48}, {16, 8, 24}, {7, 8, 16}, {6, 8, 8}, {255, 16, 272},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(keycore::KeyBlockLength(c.n, c.block), c.length) << c.n << "/" << c.block;
        // The two bytes beyond the key include the 0x80, so it must fit even when the key alone
        // fills its blocks, as with 16/16.
        EXPECT_GE(keycore::KeyBlockLength(c.n, c.block), c.n + 2);
    }
}
