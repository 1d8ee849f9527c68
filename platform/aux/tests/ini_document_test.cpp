// The INI parser and the value parsers.
#include <gtest/gtest.h>

#include <limits>

#include "ini_document.h"
#include "value_parse.h"

namespace qxaux {
namespace {

// Checks INI parsing and the conversion of single values to numbers and bytes, two layers that are
// tested apart from each other. IniDocument::Parse takes text held in memory, so no test here
// needs a file. A bad line does not fail the whole parse: it becomes a diagnostic with a line
// number and a message, and the lines around it stay readable through Find. Find answers with a
// pointer that is null for a missing key, while the value parsers return an empty result for text
// they refuse.
TEST(AuxIniDocument, ReadsSectionsKeysCommentsAndBlanks) {
    const char* text =
        "\xEF\xBB\xBF; leading comment\r\n"
        "global = g\n"
        "  [ PIN ]   ; trailing comment\n"
        "\tMinLength\t=\t6  \r\n"
        "# another comment\n"
        "\n"
        "Provider = Quillonix CSP v5.1 NKLB\n"
        "Filter = a,b;c,d;\n"
        "Quoted = \"  keep blanks  \"\n"
        "Empty =\n"
        "[Other]\n"
        "minlength = 8\n"
        "[pin]\n"
        "MINLENGTH = 7";  // no line end at the end of the file
    IniDocument doc = IniDocument::Parse(text);
    EXPECT_TRUE(doc.Diagnostics().empty());

    // A key above the first header belongs to the section with the empty name.
    ASSERT_NE(doc.Find("", "global"), nullptr);
    EXPECT_EQ(*doc.Find("", "global"), "g");
    EXPECT_EQ(*doc.Find("PIN", "Provider"), "Quillonix CSP v5.1 NKLB");
    EXPECT_EQ(*doc.Find("pin", "filter"), "a,b;c,d;");  // ';' inside a value is no comment
    EXPECT_EQ(*doc.Find("PIN", "Quoted"), "  keep blanks  ");
    EXPECT_EQ(*doc.Find("PIN", "Empty"), "");
    EXPECT_EQ(*doc.Find("Other", "MinLength"), "8");
    EXPECT_EQ(*doc.Find("PIN", "MinLength"), "7");  // a later line wins, sections may reopen
    EXPECT_EQ(doc.Find("PIN", "Missing"), nullptr);
    EXPECT_TRUE(doc.HasSection("other"));
    EXPECT_FALSE(doc.HasSection("Model0"));

    // Repeated keys keep an entry each: MinLength in [ PIN ] and MINLENGTH in the reopened [pin]
    // both count towards the eight, although Find shows just the later one.
    ASSERT_EQ(doc.Entries().size(), 8u);
    EXPECT_EQ(doc.Entries()[1].line, 4);  // lines count from 1, the BOM line included
}

TEST(AuxIniDocument, MalformedLinesAreSkippedAndReported) {
    struct Case {
        const char* line;
        const char* message;
    };
    const Case cases[] = {
        {"no equals sign here", "expected 'key = value'"},
        {"= value without key", "empty key"},
        {"[Unclosed", "section header without ']'"},
        {"[]", "empty or malformed section name"},
        {"[ [Nested] ]", "empty or malformed section name"},
        {"[Section] junk", "text after section header"},
    };
    for (const Case& c : cases) {
        std::string text = std::string("[S]\nbefore = 1\n") + c.line + "\nafter = 2\n";
        IniDocument doc = IniDocument::Parse(text);
        ASSERT_EQ(doc.Diagnostics().size(), 1u) << c.line;
        EXPECT_EQ(doc.Diagnostics()[0].line, 3) << c.line;
        EXPECT_EQ(doc.Diagnostics()[0].message, c.message) << c.line;
        // The lines around it still count, in the section they belong to.
        ASSERT_NE(doc.Find("S", "after"), nullptr) << c.line;
        EXPECT_EQ(*doc.Find("S", "before"), "1");
    }
    // The NUL is added as a char because a C string would end there. The line is dropped with a
    // diagnostic instead of giving the shortened value "a".
    std::string withNul = std::string("[S]\nkey = a") + '\0' + "b\n";
    IniDocument doc = IniDocument::Parse(withNul);
    ASSERT_EQ(doc.Diagnostics().size(), 1u);
    EXPECT_EQ(doc.Find("S", "key"), nullptr);
}

TEST(AuxValueParse, Numbers) {
    struct Case {
        const char* text;
        uint64_t max;
        bool ok;
        uint64_t value;
    };
    // The maximum is inclusive: 4294967295 passes with max 0xFFFFFFFF and 4294967296 does not. The
    // 0 in a refused row is a filler that is not compared.
    const Case cases[] = {
        {"0", 10, true, 0},          {"300", 1000, true, 300},   {"0x4D01", 0xFFFF, true, 0x4D01},
        {"0X1f", 0xFF, true, 0x1F},  {"4294967295", 0xFFFFFFFF, true, 0xFFFFFFFF},
        {"4294967296", 0xFFFFFFFF, false, 0}, {"0x100", 0xFF, false, 0}, {"", 10, false, 0},
        {"0x", 10, false, 0},        {"-1", 10, false, 0},       {"12a", 1000, false, 0},
        {"1 2", 1000, false, 0},     {"+5", 10, false, 0},       {"0xG", 10, false, 0},
        {"18446744073709551615", std::numeric_limits<uint64_t>::max(), true, std::numeric_limits<uint64_t>::max()},
        {"18446744073709551616", std::numeric_limits<uint64_t>::max(), false, 0},
    };
    for (const Case& c : cases) {
        auto v = ParseUnsigned(c.text, c.max);
        EXPECT_EQ(v.has_value(), c.ok) << c.text;
        if (v && c.ok) {
            EXPECT_EQ(*v, c.value) << c.text;
        }
    }

    EXPECT_EQ(ParseSigned64("-976"), -976);
    EXPECT_EQ(ParseSigned64("0x10"), 16);
    EXPECT_EQ(ParseSigned64("9223372036854775807"), std::numeric_limits<int64_t>::max());
    // The lowest value has a magnitude one larger than the highest, so both signs need a limit of
    // their own.
    EXPECT_EQ(ParseSigned64("-9223372036854775808"), std::numeric_limits<int64_t>::min());
    EXPECT_FALSE(ParseSigned64("9223372036854775808"));
    EXPECT_FALSE(ParseSigned64("-9223372036854775809"));
    EXPECT_FALSE(ParseSigned64("-"));
    EXPECT_FALSE(ParseSigned64("--1"));
}

TEST(AuxValueParse, HexBytes) {
    using Bytes = std::vector<unsigned char>;
    EXPECT_EQ(ParseHexBytes("DFae01"), (Bytes{0xDF, 0xAE, 0x01}));
    // A "0x" prefix is allowed, and colons, blanks and tabs may stand between whole bytes.
    EXPECT_EQ(ParseHexBytes("0xdf:ae 01\t02"), (Bytes{0xDF, 0xAE, 0x01, 0x02}));
    EXPECT_FALSE(ParseHexBytes("ABC"));     // odd digit count
    EXPECT_FALSE(ParseHexBytes("A BC"));    // a byte split by a blank
    EXPECT_FALSE(ParseHexBytes("GG"));
    EXPECT_FALSE(ParseHexBytes(""));
    // Separators alone give no byte and are refused like the empty text.
    EXPECT_FALSE(ParseHexBytes(" : "));
}

}  // namespace
}  // namespace qxaux
