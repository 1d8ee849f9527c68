// Tests of the safe log-file opener: planted links, FIFOs, folders and
// files with further hard links are never written through.
#include "SafeLogFile.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include "vkey/testing/ci_gate.h"

namespace {

// Runs qx::SafeLogFile against real files and judges it by what the file system shows afterwards.
// Each test gets a fresh folder with a target file holding "keep" and a log path where nothing
// exists yet. A test may first put something at that path, then opens the log and checks the
// opener's answers, the contents and the mode. The folder is removed after each test.
class SafeLogFileTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // mkdtemp replaces the X characters in place, so this must be a writable array and not a
        // pointer to a literal.
        char tmpl[] = "/tmp/qx-safelog-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        m_dir = tmpl;
        m_target = m_dir + "/target";
        m_log = m_dir + "/app.log";
        // The temporary stream closes at the end of the statement, so the contents are in the file
        // before the test body starts.
        std::ofstream(m_target) << "keep\n";
    }
    void TearDown() override
    {
        std::error_code ec;
        std::filesystem::remove_all(m_dir, ec);
    }
    std::string Read(const std::string& path)
    {
        std::ifstream in(path);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    std::string m_dir, m_target, m_log;
};

TEST_F(SafeLogFileTest, CreatesPrivateFileAndAppends)
{
    // Under this mask a file created with 0666 would end up as 0644, so finding 0600 shows that
    // the opener itself asks for the narrow mode.
    umask(022);
    {
        qx::SafeLogFile file(m_log.c_str());
        ASSERT_TRUE(file.IsOpen());
        ASSERT_TRUE(file.Append("one\n", 4));
    }
    qx::SafeLogFile again(m_log.c_str());
    ASSERT_TRUE(again.Append("two\n", 4));
    EXPECT_EQ(Read(m_log), "one\ntwo\n");
    struct stat st;
    ASSERT_EQ(stat(m_log.c_str(), &st), 0);
    // The mask drops the file type but keeps the set-ID and sticky bits, so those must be clear as
    // well.
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    // The descriptor is not inherited by programs the caller starts.
    EXPECT_TRUE(fcntl(again.Fd(), F_GETFD) & FD_CLOEXEC);
}

TEST_F(SafeLogFileTest, AWiderModeLeftByAnEarlierRunBecomesPrivate)
{
    std::ofstream(m_log) << "old\n";
    chmod(m_log.c_str(), 0666);
    qx::SafeLogFile file(m_log.c_str());
    ASSERT_TRUE(file.IsOpen());
    struct stat st;
    ASSERT_EQ(stat(m_log.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
}

// Every planted object is refused and the target keeps its contents.
TEST_F(SafeLogFileTest, RefusesPlantedObjects)
{
    const struct {
        const char* what;
        std::function<void(const std::string& log, const std::string& target)> plant;
    } cases[] = {
        {"symbolic link", [](const std::string& l, const std::string& t) { ASSERT_EQ(symlink(t.c_str(), l.c_str()), 0); }},
        {"dangling link", [](const std::string& l, const std::string& t) { ASSERT_EQ(symlink((t + ".none").c_str(), l.c_str()), 0); }},
        {"hard link", [](const std::string& l, const std::string& t) { ASSERT_EQ(link(t.c_str(), l.c_str()), 0); }},
        {"FIFO", [](const std::string& l, const std::string&) { ASSERT_EQ(mkfifo(l.c_str(), 0600), 0); }},
        {"folder", [](const std::string& l, const std::string&) { ASSERT_EQ(mkdir(l.c_str(), 0700), 0); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::error_code ec;
        // Frees the path for the next object. A symbolic link is removed itself and not followed,
        // so the target survives.
        std::filesystem::remove_all(m_log, ec);
        c.plant(m_log, m_target);
        qx::SafeLogFile file(m_log.c_str());
        EXPECT_FALSE(file.IsOpen());
        EXPECT_FALSE(file.Append("x\n", 2));
        EXPECT_EQ(Read(m_target), "keep\n");
        // Creating a file through the dangling link would make this one appear.
        EXPECT_FALSE(std::filesystem::exists(m_target + ".none"));
    }
}

TEST_F(SafeLogFileTest, RefusesAFileOfAnotherUser)
{
    if (geteuid() != 0)
        QX_NEEDS("needs root to give the file away");
    std::ofstream(m_log) << "theirs\n";
    ASSERT_EQ(chown(m_log.c_str(), 65534, 65534), 0);
    qx::SafeLogFile file(m_log.c_str());
    EXPECT_FALSE(file.IsOpen());
    // Root may write to any file, so permissions alone would not have stopped the append; the
    // refusal has to come from the owner check.
    EXPECT_EQ(Read(m_log), "theirs\n");
}

TEST_F(SafeLogFileTest, TruncatesAboveTheCap)
{
    qx::SafeLogFile file(m_log.c_str());
    ASSERT_TRUE(file.Append("0123456789", 10));
    // Ten bytes are not above a cap of 10 and stay. With a cap of 9 the file is emptied, and the
    // next append starts at its beginning, leaving just "a" and the newline.
    ASSERT_TRUE(file.TruncateAbove(10));
    EXPECT_EQ(Read(m_log).size(), 10u);
    ASSERT_TRUE(file.TruncateAbove(9));
    ASSERT_TRUE(file.Append("a\n", 2));
    EXPECT_EQ(Read(m_log), "a\n");
}

}  // namespace
