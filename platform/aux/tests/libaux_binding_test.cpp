// libaux.so as its users see it: opened at run time, every name bound.
#include <gtest/gtest.h>

#include <filesystem>

#include <dlfcn.h>
#include <stdlib.h>

#include <cstdio>
#include <cstring>
#include <set>
#include <string>

#include "aux_api.h"

namespace {

// Opens the shared library once for the whole suite, looks its functions up by name and calls them
// through the pointer types of aux_api.h, as a program without link-time ties to it would. The
// suite setup points the log at a private directory and the settings at a sample file before the
// library is opened. Since the configuration record is loaded once per process, the tests share it
// and the log, and none of them can ask for another INI file. SetUp stops a test early if the
// directory or the library is not there.
class LibAuxBinding : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // mkdtemp replaces the X characters in place, so the template has to be a writable array
        // and not a pointer to a literal.
        char tmpl[] = "/tmp/aux-bind-log-XXXXXX";
        if (mkdtemp(tmpl) != nullptr) logDir_ = tmpl;
        // Both variables must be set before the first call into the library: the record is not
        // read again later, so a late QX_AUX_INI would have no effect on it.
        setenv("TMPDIR", logDir_.c_str(), 1);
        setenv("QX_AUX_INI", AUX_TESTDATA_DIR "/sample.ini", 1);
        handle_ = dlopen(QX_LIB_DIR "/" AUX_LIBRARY_FILE, RTLD_LAZY);
    }
    static void TearDownTestSuite() {
        if (handle_ != nullptr) dlclose(handle_);
        unsetenv("QX_AUX_INI");
        unsetenv("TMPDIR");
        std::error_code ec;
        // The error_code overload keeps a failed cleanup from throwing out of the teardown. An
        // empty name means that no directory was made.
        if (!logDir_.empty()) std::filesystem::remove_all(logDir_, ec);
    }
    // Reads the log anew on each call, so a test sees lines written just before. A log that cannot
    // be opened gives an empty text, and the search in the test then fails in the normal way.
    static std::string LogText() {
        std::string text;
        if (FILE* f = std::fopen((logDir_ + "/QXAux.log").c_str(), "r")) {
            char buf[4096];
            std::size_t n;
            while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) text.append(buf, n);
            std::fclose(f);
        }
        return text;
    }
    // A fatal failure here makes the framework skip the test body, so the tests can use handle_
    // without a check of their own.
    void SetUp() override {
        ASSERT_FALSE(logDir_.empty());
        ASSERT_NE(handle_, nullptr) << dlerror();
    }
    template <typename T>
    static T Bind(const char* name) {
        // Nothing compares T with the real signature: it must be the PFN type that belongs to the
        // name. An unknown name gives a null pointer.
        return reinterpret_cast<T>(dlsym(handle_, name));
    }
    static void* handle_;
    static std::string logDir_;
};
void* LibAuxBinding::handle_ = nullptr;
std::string LibAuxBinding::logDir_;

TEST_F(LibAuxBinding, EveryBoundNameAndTheSettingAccessorResolve) {
// The list macro applies this check to each of its names, so a function added to the list is
// covered without a change here. The # operator turns the name into the string that dlsym needs.
#define AUX_CHECK_BOUND(name) EXPECT_NE(dlsym(handle_, #name), nullptr) << #name;
    AUX_FUNCTION_LIST(AUX_CHECK_BOUND)
#undef AUX_CHECK_BOUND
    EXPECT_NE(dlsym(handle_, "AuxGetSetting"), nullptr);
}

TEST_F(LibAuxBinding, ExportsNothingElse) {
    // -D reads the dynamic symbol table and --defined-only leaves out what the library imports.
    // The single quotes keep a path with blanks in one piece.
    std::string command = "nm -D --defined-only '" QX_LIB_DIR "/" AUX_LIBRARY_FILE "'";
    FILE* pipe = popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::set<std::string> exported;
    char line[512];
    while (std::fgets(line, sizeof line, pipe) != nullptr) {
        // A line such as "0000000000001139 T AuxExpMatch" gives 'T' and the name, while its
        // address is skipped. The width 399 leaves room for the NUL in name.
        char type = 0;
        char name[400];
        // Every kind of defined symbol counts (weak 'W'/'V' template instances
        // and unique 'u' objects included), not only plain code and data.
        if (std::sscanf(line, "%*s %c %399s", &type, name) == 2 && type != 'A') {
            exported.insert(name);
        }
    }
    // A non-zero status means that nm failed or could not be run, which keeps a broken listing
    // from being judged as the list of exports.
    ASSERT_EQ(pclose(pipe), 0);
    // This list is separate from the macro list, so a new export needs an entry here as well.
    const std::set<std::string> expected = {"AuxLoadQuillVelaIni", "AuxWriteLog",         "AuxRegUserCert",
                                            "AuxUnRegUserCert",    "AuxGenContainerName", "AuxExpMatch",
                                            "AuxGetSetting"};
    EXPECT_EQ(exported, expected);
}

TEST_F(LibAuxBinding, RecordComesFromTheIniFileOncePerProcess) {
    auto load = Bind<PFN_AuxLoadQuillVelaIni>("AuxLoadQuillVelaIni");
    ASSERT_NE(load, nullptr);
    const QuillVelaConfig* record = load(nullptr);
    ASSERT_NE(record, nullptr);
    EXPECT_STREQ(record->szProviderName, "Sample Provider");
    EXPECT_EQ(record->dwMinPINLen, 4u);
    EXPECT_EQ(record->dwMaxPINLen, 12u);
    EXPECT_EQ(record->dwContainerCount, 4u);  // a default
    EXPECT_STREQ(record->szDevNamePattern, "*R83T83*|*736");
    EXPECT_STREQ(record->ModelRows[1].szLabel, "Sample Model");
    // Row 0 keeps an empty pattern although row 1 holds a model, so a reader of the rows cannot
    // stop at the first empty one.
    EXPECT_EQ(record->ModelRows[0].szModelPattern[0], 0);
    // Every caller, with its directory or without, gets the same record.
    EXPECT_EQ(load("/some/caller/dir/"), record);
    EXPECT_EQ(load(nullptr), record);
    // The malformed line of the file went to the library's log.
    EXPECT_NE(LogText().find("sample.ini line 8: expected 'key = value'"), std::string::npos) << LogText();
}

TEST_F(LibAuxBinding, PatternsMatchThroughTheBoundFunction) {
    auto match = Bind<PFN_AuxExpMatch>("AuxExpMatch");
    auto load = Bind<PFN_AuxLoadQuillVelaIni>("AuxLoadQuillVelaIni");
    const QuillVelaConfig* record = load(nullptr);
    ASSERT_NE(record, nullptr);
    // This text ends in 736 and matches the second alternative of "*R83T83*|*736"; the next one
    // contains R83T83 and matches the first.
    EXPECT_EQ(match("QUILLVELA ULTIMATE 736", record->szDevNamePattern), 1);
    EXPECT_EQ(match("QUILLVELA R83T83 KEY", record->szDevNamePattern), 1);
    EXPECT_EQ(match("OTHER KEY", record->szDevNamePattern), 0);
    // Null is no match, even for the pattern that accepts the empty text.
    EXPECT_EQ(match(nullptr, "*"), 0);
    EXPECT_EQ(match("X", nullptr), 0);
}

TEST_F(LibAuxBinding, SettingsAccessorFollowsTheLengthConvention) {
    auto get = Bind<PFN_AuxGetSetting>("AuxGetSetting");
    unsigned long len = 0;
    // A null buffer asks for the length alone, which does not count a NUL.
    ASSERT_EQ(get(AUX_SECTION_SECRETS, AUX_KEY_DEFAULT_USER_PIN, nullptr, &len), AUX_R_OK);
    EXPECT_EQ(len, 6u);
    unsigned char small[4];
    len = sizeof small;
    // A refused call still reports the length needed, so the caller can retry with a larger
    // buffer.
    EXPECT_EQ(get(AUX_SECTION_SECRETS, AUX_KEY_DEFAULT_USER_PIN, small, &len), AUX_R_BUFFER_TOO_SMALL);
    EXPECT_EQ(len, 6u);
    unsigned char pin[7];
    // The filler makes sure that a NUL found at pin[6] was written by the call.
    std::memset(pin, 0xEE, sizeof pin);
    len = sizeof pin;
    ASSERT_EQ(get("secrets", "defaultuserpin", pin, &len), AUX_R_OK);
    EXPECT_EQ(len, 6u);
    EXPECT_STREQ(reinterpret_cast<char*>(pin), "111111");  // from the INI file, NUL added

    unsigned char c0[16];
    len = sizeof c0;  // exactly the value: no room, so no NUL
    ASSERT_EQ(get(AUX_SECTION_DEVICE_KEY, AUX_KEY_C0, c0, &len), AUX_R_OK);
    EXPECT_EQ(len, 16u);
    EXPECT_EQ(c0[0], 0xDF);

    // An unknown name and a bad argument have different results, so a caller can fall back to a
    // default for the first.
    EXPECT_EQ(get("Secrets", "Unknown", nullptr, &len), AUX_R_NOT_FOUND);
    EXPECT_EQ(get("PIN", "MinLength", nullptr, &len), AUX_R_NOT_FOUND);  // record keys are read from the record
    EXPECT_EQ(get(nullptr, "x", nullptr, &len), AUX_R_ARGUMENTS_BAD);
    EXPECT_EQ(get("Secrets", AUX_KEY_DEFAULT_USER_PIN, nullptr, nullptr), AUX_R_ARGUMENTS_BAD);
}

TEST_F(LibAuxBinding, ContainerNamesAndLogThroughTheBoundFunctions) {
    auto gen = Bind<PFN_AuxGenContainerName>("AuxGenContainerName");
    char name[AUX_CONTAINER_NAME_BUFFER] = {};
    ASSERT_EQ(gen(name), AUX_R_OK);
    // Two braces, 32 hex digits and four hyphens make 38.
    EXPECT_EQ(std::strlen(name), 38u);
    EXPECT_LE(std::strlen(name), AUX_CONTAINER_NAME_MAX);
    EXPECT_EQ(gen(nullptr), AUX_R_ARGUMENTS_BAD);

    auto log = Bind<PFN_AuxWriteLog>("AuxWriteLog");
    EXPECT_EQ(log("Test", nullptr), AUX_R_ARGUMENTS_BAD);
    EXPECT_EQ(log("Binding", "name %s", name), AUX_R_OK);
    // The library puts the tag in brackets and ends the line itself; the format passed in has no
    // line end.
    EXPECT_NE(LogText().find(std::string("[Binding] name ") + name + "\n"), std::string::npos);
}

TEST_F(LibAuxBinding, RegisterAndUnregisterRoundTrip) {
    char tmpl[] = "/tmp/aux-bind-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    std::string root = tmpl;
    // Sends the store into the temporary directory, so the test does not touch the real
    // certificates of the user. It has to happen before the first registration.
    setenv("XDG_DATA_HOME", root.c_str(), 1);

    // A certificate made once with: openssl req -x509 -newkey ec ... -outform DER
    FILE* f = std::fopen(AUX_TESTDATA_DIR "/user_cert.der", "rb");
    ASSERT_NE(f, nullptr);
    unsigned char cert[4096];
    std::size_t len = std::fread(cert, 1, sizeof cert, f);
    std::fclose(f);
    ASSERT_GT(len, 100u);

    auto reg = Bind<PFN_AuxRegUserCert>("AuxRegUserCert");
    auto unreg = Bind<PFN_AuxUnRegUserCert>("AuxUnRegUserCert");
    char out[AUX_REG_OUTPUT_SIZE] = {};
    ASSERT_EQ(reg(cert, len, "Quillonix CSP v5.1 NKLB", "{CONTAINER}", AUX_KEYSPEC_SIGNATURE, out), AUX_R_OK);
    // A SHA-1 digest has 20 bytes, hence 40 hex digits. The same text is the stem of the file name
    // checked below.
    EXPECT_EQ(std::strlen(out), 40u);
    std::string der = root + "/quillvela/usercerts/" + out + ".der";
    EXPECT_EQ(access(der.c_str(), R_OK), 0);
    EXPECT_EQ(unreg(cert, len), AUX_R_OK);
    EXPECT_NE(access(der.c_str(), F_OK), 0);
    EXPECT_EQ(unreg(cert, len), AUX_R_NOT_FOUND);
    EXPECT_EQ(reg(nullptr, 0, "P", "C", 2, out), AUX_R_ARGUMENTS_BAD);

    unsetenv("XDG_DATA_HOME");
    std::error_code ec;
    std::filesystem::remove_all(root, ec);
}

}  // namespace
