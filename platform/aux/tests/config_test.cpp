// Building the configuration record and the secret settings from INI text,
// and loading the INI file.
#include <gtest/gtest.h>

#include <filesystem>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>

#include "aux_api.h"
#include "config_builder.h"
#include "config_loader.h"
#include "record_schema.h"

namespace qxaux {
namespace {

// Byte offset of the first model row and the size of a row. Ten rows end at 16712 + 10 * 624 =
// 22952, where the last reserved area begins.
constexpr std::size_t kRow = 16712;
constexpr std::size_t kRowSize = 624;

const unsigned char* Bytes(const QuillVelaConfig& r) { return reinterpret_cast<const unsigned char*>(&r); }

// Reads the record by byte offset instead of by member name, so a field that moves in the
// structure makes the test fail. The lowest byte comes first: 10 00 00 00 reads as 16. size may be
// at most 8.
uint64_t ReadLittleEndian(const QuillVelaConfig& r, std::size_t offset, std::size_t size) {
    uint64_t value = 0;
    for (std::size_t i = 0; i < size; ++i) value |= static_cast<uint64_t>(Bytes(r)[offset + i]) << (8 * i);
    return value;
}

// Reads up to the first null byte, so the field must be terminated within the record.
std::string TextAt(const QuillVelaConfig& r, std::size_t offset) {
    return reinterpret_cast<const char*>(Bytes(r) + offset);
}

// Parses text straight from memory, so most tests need no file.
std::unique_ptr<LoadedConfig> Build(const std::string& text) {
    IniDocument doc = IniDocument::Parse(text);
    return BuildConfig(doc);
}

std::string Setting(const LoadedConfig& c, const char* section, const char* key) {
    const SecureBytes* v = c.secrets.Find(section, key);
    return v == nullptr ? "<none>" : std::string(reinterpret_cast<const char*>(v->data()), v->size());
}

// Every key of the record, at the byte offset of the record's layout.
struct KeyCase {
    const char* section;
    const char* key;
    const char* value;
    std::size_t offset;
    std::size_t size;  // 0: text
    // The raw bits of the field: a signed -1 in eight bytes is expected as 0xFFFFFFFFFFFFFFFF.
    uint64_t expected;
    // Compared only when size is 0; null for numbers.
    const char* expectedText;
};

// Holds 31 different keys, with two of the model keys repeated in rows 7 and 9 to check the row
// arithmetic. Model7's Pattern lies at 16712 + 7 * 624 = 21080, and Model9's FrequencyMs fills the
// last eight bytes of the last row, 22944 to 22951.
const KeyCase kEveryKey[] = {
    {"Package", "ProviderName", "Test Provider", 0, 0, 0, "Test Provider"},
    {"PIN", "MinLength", "4", 260, 4, 4, nullptr},
    {"PIN", "MaxLength", "0x10", 264, 4, 16, nullptr},
    {"PKCS11", "NoProtectedAuthPath", "1", 268, 4, 1, nullptr},
    {"PIN", "CacheMode", "2", 272, 4, 2, nullptr},
    {"PKCS11", "PINCacheLogin", "0", 276, 4, 0, nullptr},
    {"Key", "ContainerCount", "32", 284, 4, 32, nullptr},
    {"Key", "DataObjectCount", "0", 288, 4, 0, nullptr},
    {"Key", "CoverPolicy", "1", 292, 4, 1, nullptr},
    {"PKCS11", "TradeHashMask", "0x88", 296, 4, 0x88, nullptr},
    {"PKCS11", "LabelFromContainer", "0", 300, 4, 0, nullptr},
    {"Prompt", "SessionFlag", "4294967295", 584, 4, 0xFFFFFFFF, nullptr},
    {"SKF", "AppFIDCount", "255", 588, 4, 255, nullptr},
    {"Device", "EnumFilter", "n1,v1;n2,v2;", 592, 0, 0, "n1,v1;n2,v2;"},
    {"Device", "NamePattern", "*R83T83*|*736", 852, 0, 0, "*R83T83*|*736"},
    {"Device", "ServerDataCache", "0", 25552, 4, 0, nullptr},
    {"Model0", "Pattern", "*DISPLAY*", kRow + 0, 0, 0, "*DISPLAY*"},
    {"Model0", "WaitOnChangePIN", "0", kRow + 260, 2, 0, nullptr},
    {"Model0", "WaitOnInitADF", "0", kRow + 262, 2, 0, nullptr},
    {"Model0", "WaitOnGenKey", "1", kRow + 264, 2, 1, nullptr},
    {"Model0", "WaitOnUnlockPIN", "0", kRow + 266, 2, 0, nullptr},
    {"Model0", "FIPS", "65535", kRow + 268, 2, 0xFFFF, nullptr},
    {"Model0", "WaitImage", "images/wait.gif", kRow + 270, 0, 0, "images/wait.gif"},
    {"Model0", "Label", "Model Zero", kRow + 530, 0, 0, "Model Zero"},
    {"Model0", "WaitTime2", "120", kRow + 568, 8, 120, nullptr},
    {"Model0", "WaitTime1", "60", kRow + 576, 8, 60, nullptr},
    {"Model0", "LowTriesThreshold", "3", kRow + 584, 8, 3, nullptr},
    {"Model0", "WaitTime4", "-1", kRow + 592, 8, 0xFFFFFFFFFFFFFFFF, nullptr},
    {"Model0", "TradeAlgMask", "0x84", kRow + 600, 8, 0x84, nullptr},
    {"Model0", "BlockMs", "500", kRow + 608, 8, 500, nullptr},
    {"Model0", "FrequencyMs", "250", kRow + 616, 8, 250, nullptr},
    {"Model7", "Pattern", "K7*", kRow + 7 * kRowSize, 0, 0, "K7*"},
    {"Model9", "FrequencyMs", "0x7FFFFFFFFFFFFFFF", kRow + 9 * kRowSize + 616, 8, 0x7FFFFFFFFFFFFFFF, nullptr},
};

// A missing file is no error: the loader must return a full configuration of defaults, unlike the
// null it gives for a file that exists but cannot be used.
TEST(AuxConfig, DefaultsWithoutIniFile) {
    std::string error;
    auto config = LoadConfigFile("/nonexistent-dir/QuillVela.ini", &error);
    ASSERT_NE(config, nullptr);
    const QuillVelaConfig& r = config->record;
    EXPECT_STREQ(r.szProviderName, "Quillonix CSP v5.1 NKLB");
    EXPECT_EQ(r.dwMinPINLen, 6u);
    EXPECT_EQ(r.dwMaxPINLen, 6u);
    EXPECT_EQ(r.dwNoProtectedAuthPath, 0u);
    EXPECT_EQ(r.dwPINCacheMode, 1u);
    EXPECT_EQ(r.dwPINCacheLogin, 1u);
    EXPECT_EQ(r.dwContainerCount, 4u);
    EXPECT_EQ(r.dwDataObjectCount, 20u);
    // The default of 20 gives 460 bytes; 18 objects (414 bytes) would be the fewest that still
    // pass.
    EXPECT_GE(23u * r.dwDataObjectCount, 400u);  // the SKF directory reads 400 bytes of file 5
    EXPECT_EQ(r.dwCoverPolicy, 0u);
    EXPECT_EQ(r.dwTradeHashMask, 16u);
    EXPECT_EQ(r.dwLabelFromContainer, 1u);
    EXPECT_EQ(r.dwUISessionFlag, 0u);
    EXPECT_EQ(r.dwAppFIDCount, 8u);
    EXPECT_STREQ(r.szDevEnumFilter, "QXKey,QXTokenServerV5;");
    EXPECT_STREQ(r.szDevNamePattern, "*");
    EXPECT_EQ(r.dwServerDataCache, 1u);
    // An empty pattern marks a row as unused.
    for (const ModelConfigRow& row : r.ModelRows) EXPECT_EQ(row.szModelPattern[0], 0);
    // Reserved areas are zero.
    for (std::size_t i = 304; i < 584; ++i) ASSERT_EQ(Bytes(r)[i], 0) << i;
    for (std::size_t i = 1112; i < 16712; ++i) ASSERT_EQ(Bytes(r)[i], 0) << i;
    for (std::size_t i = 22952; i < 25552; ++i) ASSERT_EQ(Bytes(r)[i], 0) << i;

    EXPECT_EQ(Setting(*config, "Secrets", "DefaultUserPIN"), "572613");
    EXPECT_EQ(Setting(*config, "Secrets", "AuthorisationPIN").size(), 6u);
    EXPECT_EQ(Setting(*config, "DeviceKey", "ALG0").size(), 128u);
    EXPECT_EQ(Setting(*config, "DeviceKey", "ALG1").size(), 128u);
    EXPECT_EQ(Setting(*config, "DeviceKey", "C0").size(), 16u);
    EXPECT_EQ(Setting(*config, "DeviceKey", "C1").size(), 16u);
    EXPECT_EQ(Setting(*config, "LineProtect", "VerifyKeyModulus").size(), 128u);
    // The length 3 is needed because the middle byte is zero and would end an ordinary C string.
    EXPECT_EQ(Setting(*config, "LineProtect", "VerifyKeyExponent"), std::string("\x01\x00\x01", 3));
    EXPECT_EQ(Setting(*config, "Secrets", "Nothing"), "<none>");
}

// Every key gets a configuration of its own, so a failure points to a single key and no other line
// can hide it.
TEST(AuxConfig, EveryKeyIsParsedIntoItsField) {
    for (const KeyCase& c : kEveryKey) {
        auto config = Build(std::string("[") + c.section + "]\n" + c.key + " = " + c.value + "\n");
        EXPECT_TRUE(config->problems.empty()) << c.section << "/" << c.key;
        if (c.size == 0) {
            EXPECT_EQ(TextAt(config->record, c.offset), c.expectedText) << c.key;
        } else {
            EXPECT_EQ(ReadLittleEndian(config->record, c.offset, c.size), c.expected) << c.section << "/" << c.key;
        }
    }
    // The schema holds no key that the table above misses.
    std::size_t count = 0;
    RecordFields(&count);
    // A new key in the schema fails here until it has a row in kEveryKey and this number is
    // raised.
    EXPECT_EQ(count, 31u);
}

// The text opens sections such as Model0 many times over, so repeated headers must add to a
// section and not start it afresh. The extra line in lower case must replace the 0x88 set earlier
// with 3.
TEST(AuxConfig, AllKeysInOneFileAndNamesIgnoreCase) {
    std::string text;
    for (const KeyCase& c : kEveryKey) text += std::string("[") + c.section + "]\n" + c.key + "=" + c.value + "\n";
    text += "[pkcs11]\ntradehashmask = 3\n";
    auto config = Build(text);
    EXPECT_TRUE(config->problems.empty());
    EXPECT_EQ(config->record.dwTradeHashMask, 3u);
    EXPECT_STREQ(config->record.ModelRows[7].szModelPattern, "K7*");
    EXPECT_EQ(config->record.ModelRows[9].dwFrequencyMs, 0x7FFFFFFFFFFFFFFF);
}

// Only two keys are given for Model2; the other values checked here must come from the presets
// that a model section starts with, not from zeroed memory.
TEST(AuxConfig, ModelSectionStartsFromTheDisplayKeySettings) {
    auto config = Build("[Model2]\nPattern = *R83T83*\nLabel = Two\n[Model5]\n");
    const ModelConfigRow& row = config->record.ModelRows[2];
    EXPECT_STREQ(row.szModelPattern, "*R83T83*");
    EXPECT_STREQ(row.szLabel, "Two");
    EXPECT_EQ(row.wWaitOnChangePIN, 1);
    EXPECT_EQ(row.wWaitOnInitADF, 1);
    EXPECT_EQ(row.wWaitOnGenKey, 0);
    EXPECT_EQ(row.wWaitOnUnlockPIN, 1);
    EXPECT_STREQ(row.szWaitImage, "DisplayKeyB94.gif");
    EXPECT_EQ(row.dwWaitTime1, 300);
    EXPECT_EQ(row.dwWaitTime2, 300);
    EXPECT_EQ(row.dwBlockMs, 976);
    EXPECT_EQ(row.dwWaitTime4, 976);
    EXPECT_EQ(row.dwFrequencyMs, 1000);
    EXPECT_EQ(row.dwLowTriesThreshold, 2);
    EXPECT_EQ(row.dwTradeAlgMask, 16);
    // A section without a pattern stays unused; rows without a section stay zero.
    EXPECT_EQ(config->record.ModelRows[5].szModelPattern[0], 0);
    EXPECT_EQ(config->record.ModelRows[3].dwWaitTime1, 0);
}

// Each text holds one bad value, and the field must still show its default while exactly one
// problem is reported.
TEST(AuxConfig, RefusedValuesKeepTheDefaultAndAreReported) {
    struct Case {
        const char* text;
        std::size_t offset;
        std::size_t size;
        uint64_t kept;
    };
    // One character too many for a 260-byte field, which needs its last byte for the terminating
    // null; the same text less one character, 259, must fit.
    const std::string longText(260, 'x');
    const Case cases[] = {
        {"[PIN]\nMinLength = 0\n", 260, 4, 6},           // below the limit
        {"[PIN]\nMaxLength = 33\n", 264, 4, 6},          // above the limit
        {"[PIN]\nCacheMode = -1\n", 272, 4, 1},          // unsigned field
        {"[PIN]\nCacheMode = one\n", 272, 4, 1},
        {"[PIN]\nCacheMode = 0x100000000\n", 272, 4, 1},  // wider than the field
        {"[Key]\nContainerCount = 33\n", 284, 4, 4},
        {"[Key]\nDataObjectCount = 256\n", 288, 4, 20},
        {"[SKF]\nAppFIDCount = 0\n", 588, 4, 8},
        {"[Device]\nServerDataCache = \n", 25552, 4, 1},
        {"[Model0]\nFIPS = 65536\n", kRow + 268, 2, 0},
        {"[Model0]\nBlockMs = 1.5\n", kRow + 608, 8, 976},
    };
    for (const Case& c : cases) {
        auto config = Build(c.text);
        ASSERT_EQ(config->problems.size(), 1u) << c.text;
        EXPECT_EQ(config->problems[0].line, 2) << c.text;
        EXPECT_EQ(ReadLittleEndian(config->record, c.offset, c.size), c.kept) << c.text;
    }
    auto tooLong = Build("[Device]\nNamePattern = " + longText + "\n");
    EXPECT_EQ(tooLong->problems.size(), 1u);
    EXPECT_STREQ(tooLong->record.szDevNamePattern, "*");
    auto fits = Build("[Device]\nNamePattern = " + longText.substr(1) + "\n");
    EXPECT_TRUE(fits->problems.empty());
    EXPECT_EQ(std::strlen(fits->record.szDevNamePattern), 259u);
    // The label field runs from 530 to 568 within the row, 38 bytes, so 37 characters are the most
    // it can hold. A refused label leaves the preset in place.
    auto label = Build("[Model1]\nLabel = " + std::string(38, 'L') + "\n");
    EXPECT_EQ(label->problems.size(), 1u);
    EXPECT_STREQ(label->record.ModelRows[1].szLabel, "QuillVela Ultimate");
}

// The third MinLength is invalid and must not undo the valid 5 before it, so the last valid line
// wins and not simply the last line.
TEST(AuxConfig, LaterValidLineWinsAndUnknownKeysAreReported) {
    auto config = Build(
        "[PIN]\nMinLength = 4\nMinLength = 5\nMinLength = bad\nColour = blue\n"
        "[Nowhere]\nKey = 1\n[Model10]\nPattern = x\n");
    EXPECT_EQ(config->record.dwMinPINLen, 5u);
    ASSERT_EQ(config->problems.size(), 4u);
    EXPECT_EQ(config->problems[0].line, 4);
    EXPECT_EQ(config->problems[1].message, "[PIN] Colour: unknown key");
    EXPECT_EQ(config->problems[3].line, 9);  // Model10 is no row
}

// 12 and 8 are each within their own limits, so only a comparison after all lines are read can
// find the conflict. It counts as one problem but resets both fields, since keeping either alone
// would be a guess.
TEST(AuxConfig, MinimumAboveMaximumRestoresBothDefaults) {
    auto config = Build("[PIN]\nMinLength = 12\nMaxLength = 8\n");
    EXPECT_EQ(config->record.dwMinPINLen, 6u);
    EXPECT_EQ(config->record.dwMaxPINLen, 6u);
    EXPECT_EQ(config->problems.size(), 1u);
    auto ok = Build("[PIN]\nMinLength = 8\nMaxLength = 12\n");
    EXPECT_EQ(ok->record.dwMinPINLen, 8u);
    EXPECT_EQ(ok->record.dwMaxPINLen, 12u);
}

// Covers all three forms of setting. The '#' inside the PIN also checks that the INI parser does
// not cut the value there as a comment.
TEST(AuxConfig, SecretSettingsAreParsedAndChecked) {
    auto config = Build(
        "[Secrets]\nDefaultUserPIN = 123456\nAuthorisationPIN = a#B$c%\n"
        "[DeviceKey]\nC0 = 00112233445566778899AABBCCDDEEFF\n"
        "[LineProtect]\nVerifyKeyExponent = 03\n");
    EXPECT_TRUE(config->problems.empty());
    // Looked up in lower case on purpose: Find ignores case, as Apply does.
    EXPECT_EQ(Setting(*config, "secrets", "defaultuserpin"), "123456");
    EXPECT_EQ(Setting(*config, "Secrets", "AuthorisationPIN"), "a#B$c%");
    // The first byte is zero, so the length 16 has to be given.
    EXPECT_EQ(Setting(*config, "DeviceKey", "C0"),
              std::string("\x00\x11\x22\x33\x44\x55\x66\x77\x88\x99\xAA\xBB\xCC\xDD\xEE\xFF", 16));
    EXPECT_EQ(Setting(*config, "LineProtect", "VerifyKeyExponent"), "\x03");

    // In order: too few digits, a letter among digits, a blank inside six characters, seven
    // characters, 2 bytes where 16 are needed, text that is not hexadecimal, and 5 bytes where 4
    // are the most.
    const char* refused[] = {
        "[Secrets]\nDefaultUserPIN = 12345\n",       "[Secrets]\nDefaultUserPIN = 12345a\n",
        "[Secrets]\nAuthorisationPIN = abc de\n",    "[Secrets]\nAuthorisationPIN = abcdefg\n",
        "[DeviceKey]\nC1 = 0011\n",                  "[DeviceKey]\nALG0 = zz\n",
        "[LineProtect]\nVerifyKeyExponent = 0102030405\n",
    };
    // The settings are compared with a fresh default configuration, so the test need not repeat
    // the built-in values.
    auto defaults = DefaultConfig();
    for (const char* text : refused) {
        auto c = Build(text);
        ASSERT_EQ(c->problems.size(), 1u) << text;
        // The message names the key, never the value.
        EXPECT_EQ(c->problems[0].message.find("12345"), std::string::npos);
        for (const char* key : {"DefaultUserPIN", "AuthorisationPIN", "C1", "ALG0"}) {
            const char* section = std::strcmp(key, "C1") == 0 || std::strcmp(key, "ALG0") == 0 ? "DeviceKey" : "Secrets";
            EXPECT_EQ(Setting(*c, section, key), Setting(*defaults, section, key)) << text;
        }
    }
}

// A directory of its own for each test, removed with everything in it afterwards; the error code
// keeps a failed removal from throwing.
class AuxConfigFile : public ::testing::Test {
protected:
    void SetUp() override {
        char tmpl[] = "/tmp/aux-config-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
    }
    void TearDown() override {
        std::error_code ec;
        std::filesystem::remove_all(dir_, ec);
    }
    std::string Write(const std::string& name, const std::string& text) {
        std::string path = dir_ + "/" + name;
        // The temporary stream is closed at the end of this statement, so the file is complete
        // before its path is returned.
        std::ofstream(path, std::ios::binary) << text;
        return path;
    }
    std::string dir_;
};

TEST_F(AuxConfigFile, ReadsTheFileAndRefusesUnusableOnes) {
    std::string error;
    // Windows line ends must not become part of the values; "8" followed by a carriage return
    // would not parse as a number.
    auto config = LoadConfigFile(Write("QuillVela.ini", "[PIN]\r\nMinLength=8\r\nMaxLength=16\r\n"), &error);
    ASSERT_NE(config, nullptr);
    EXPECT_EQ(config->record.dwMinPINLen, 8u);
    EXPECT_EQ(config->record.dwMaxPINLen, 16u);

    EXPECT_EQ(LoadConfigFile(dir_, &error), nullptr);  // a directory
    EXPECT_NE(error.find("not a regular file"), std::string::npos);

    // One byte over the limit and made of line breaks only, so the size is the only ground for
    // refusing it.
    std::string big(1024 * 1024 + 1, '\n');
    EXPECT_EQ(LoadConfigFile(Write("big.ini", big), &error), nullptr);
    EXPECT_NE(error.find("1 MiB"), std::string::npos);

    if (geteuid() != 0) {  // root reads any file
        std::string locked = Write("locked.ini", "[PIN]\n");
        chmod(locked.c_str(), 0);
        EXPECT_EQ(LoadConfigFile(locked, &error), nullptr);
    }
}

// The variable takes precedence over the module's directory. It is cleared first so that a value
// from the surrounding environment cannot decide the result, and again at the end so that later
// tests do not inherit it.
TEST_F(AuxConfigFile, PathComesFromTheModuleDirectoryOrTheTestVariable) {
    unsetenv(kIniPathVariable);
    std::string dir = ModuleDirectory();
    ASSERT_FALSE(dir.empty());
    // The file name is appended directly, so the directory must carry its own final slash.
    EXPECT_EQ(dir.back(), '/');
    EXPECT_EQ(ConfigFilePath(), dir + "QuillVela.ini");
    setenv(kIniPathVariable, "/somewhere/test.ini", 1);
    EXPECT_EQ(ConfigFilePath(), "/somewhere/test.ini");
    unsetenv(kIniPathVariable);
}

}  // namespace
}  // namespace qxaux
