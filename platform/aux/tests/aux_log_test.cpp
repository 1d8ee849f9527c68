// The library's own log (AuxWriteLog).
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "aux_log.h"

namespace qxaux {
namespace {

// Points TMPDIR at a fresh directory for each test, so the log starts out absent and the user's
// real log is not touched.
class AuxLog : public ::testing::Test {
protected:
    void SetUp() override {
        char tmpl[] = "/tmp/aux-log-XXXXXX";
        // mkdtemp writes the final name into its argument, which is why tmpl is an array and not a
        // pointer to a literal.
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
        const char* old = getenv("TMPDIR");
        hadTmpdir_ = old != nullptr;
        // Copied before setenv, which may invalidate the pointer returned by getenv.
        if (hadTmpdir_) oldTmpdir_ = old;
        setenv("TMPDIR", dir_.c_str(), 1);
    }
    void TearDown() override {
        // A variable that was unset must be removed again, not set to an empty string.
        if (hadTmpdir_) setenv("TMPDIR", oldTmpdir_.c_str(), 1);
        else unsetenv("TMPDIR");
        std::error_code ec;
        std::filesystem::remove_all(dir_, ec);
    }
    // A missing log reads as empty text.
    std::string Contents() {
        std::ifstream in(dir_ + "/QXAux.log");
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    std::string dir_, oldTmpdir_;
    bool hadTmpdir_ = false;
};

TEST_F(AuxLog, AppendsOneFormattedLinePerCall) {
    EXPECT_EQ(LogFilePath(), dir_ + "/QXAux.log");
    ASSERT_TRUE(WriteLog("Config", "value %d of %s", 42, "test"));
    // Control characters in the tag and in the message have to come out as '?', or one call could
    // produce several lines.
    ASSERT_TRUE(WriteLog("Tag\n", "two\nlines\x7f"));
    std::string text = Contents();
    const auto line1 = testing::MatchesRegex(
        "[0-9]{4}-[0-9]{2}-[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2}\\.[0-9]{3} \\[[0-9]+:[0-9]+\\] \\[Config\\] value 42 of test\n");
    const auto line2 = testing::MatchesRegex("[^\n]* \\[Tag\\?\\] two\\?lines\\?\n");
    // The position just after the first line break, so each half keeps its own; the patterns must
    // match a whole line including its end.
    std::size_t split = text.find('\n') + 1;
    EXPECT_THAT(text.substr(0, split), line1);
    EXPECT_THAT(text.substr(split), line2);

    struct stat st;
    ASSERT_EQ(stat((dir_ + "/QXAux.log").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(AuxLog, LongMessagesAreCutAndStillEndTheLine) {
    std::string big(10000, 'x');
    ASSERT_TRUE(WriteLog("T", "%s", big.c_str()));
    std::string text = Contents();
    // The bound leaves room for the date, process and tag prefix beside the shortened message.
    EXPECT_LT(text.size(), 4300u);
    EXPECT_EQ(text.back(), '\n');
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 1);
}

TEST_F(AuxLog, NeverWritesThroughASymbolicLink) {
    std::string target = dir_ + "/target";
    std::ofstream(target) << "keep\n";
    ASSERT_EQ(symlink(target.c_str(), (dir_ + "/QXAux.log").c_str()), 0);
    // Both halves matter: the call must report failure, and the link's target must keep its
    // contents.
    EXPECT_FALSE(WriteLog("T", "redirected"));
    std::ifstream in(target);
    std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(content, "keep\n");
}

}  // namespace
}  // namespace qxaux
