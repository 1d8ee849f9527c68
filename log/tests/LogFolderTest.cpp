// LogFolderTest.cpp - folders, day files, size cap and purge in a scratch
// folder: modes whatever the umask, links never followed, the purge rules.
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <gtest/gtest.h>
#include <map>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "LogFolder.h"
#include "TestSupport.h"

namespace {

using qxlog::UniqueFd;
using qxlog_test::ReadFile;

// Gives each test an empty scratch folder of its own, together with an open descriptor for it,
// because the functions under test take a folder descriptor and a name instead of a full path.
class LogFolderTest : public testing::Test {
protected:
    void SetUp() override
    {
        // mkdtemp replaces the X characters in place, so this has to be a writable array and not a
        // pointer to a literal.
        char pattern[] = "/tmp/qxlog-folder-test-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        m_path = pattern;
        m_fd.reset(open(m_path.c_str(), O_RDONLY | O_DIRECTORY));
        ASSERT_TRUE(m_fd);
        // With this umask a mode passed to mkdir or open loses all bits for group and others, 0777
        // becoming 0700. Any wider mode that a test finds must have been set by an explicit chmod.
        m_savedUmask = umask(077);
    }

    void TearDown() override
    {
        umask(m_savedUmask);
        m_fd.reset();
        std::error_code ignored;
        std::filesystem::remove_all(m_path, ignored);
    }

    std::string PathOf(const std::string& name) const { return m_path + "/" + name; }

    // Reports the entry itself, not what a link points to, and includes the sticky bit. A missing
    // entry fails the expectation and gives 0.
    mode_t ModeOf(const std::string& name) const
    {
        struct stat status {};
        EXPECT_EQ(lstat(PathOf(name).c_str(), &status), 0) << name;
        return status.st_mode & 07777;
    }

    // A dangling link counts as existing, which lets the tests tell a link that stayed from a
    // target that was never created.
    bool Exists(const std::string& name) const
    {
        struct stat status {};
        return lstat(PathOf(name).c_str(), &status) == 0;
    }

    // The purge reads the listing from the descriptor's position: each purge
    // gets a descriptor of its own, as each log call does.
    void Purge(time_t now, const qxlog::StatAtFunction& statAt = qxlog::StatEntryNoFollow,
               qxlog::WatchedEntry* watched = nullptr) const
    {
        // A failing ASSERT in this helper returns only from the helper; the calling test goes on,
        // with the failure recorded.
        UniqueFd folder(open(m_path.c_str(), O_RDONLY | O_DIRECTORY));
        ASSERT_TRUE(folder);
        qxlog::PurgeOldDayFiles(folder.get(), now, watched, statAt);
    }

    void MakeFile(const std::string& name, const std::string& content, mode_t mode = 0600) const
    {
        UniqueFd file(open(PathOf(name).c_str(), O_WRONLY | O_CREAT | O_TRUNC, mode));
        ASSERT_TRUE(file);
        ASSERT_TRUE(qxlog::WriteAll(file.get(), content));
        // The mode given to open was cut by the fixture's umask, so it is set again here. Without
        // this a file asked for with 0777 would have 0700.
        ASSERT_EQ(fchmod(file.get(), mode), 0);
    }

    std::string m_path;
    UniqueFd m_fd;
    mode_t m_savedUmask = 0;
};

TEST_F(LogFolderTest, CreatedFoldersAreWorldWritableAndSticky)
{
    UniqueFd created = qxlog::OpenSharedFolder(m_fd.get(), "root");
    ASSERT_TRUE(created);
    EXPECT_EQ(ModeOf("root"), 01777u);

    // A folder that already exists is opened as it is.
    ASSERT_EQ(mkdir(PathOf("existing").c_str(), 0700), 0);
    // The returned descriptor is a temporary and closes at once. Only success matters, and the
    // next line checks that the mode of a folder made by someone else is not widened.
    EXPECT_TRUE(qxlog::OpenSharedFolder(m_fd.get(), "existing"));
    EXPECT_EQ(ModeOf("existing"), 0700u);
}

TEST_F(LogFolderTest, LinkPlantedAsFolderIsNotFollowed)
{
    ASSERT_EQ(mkdir(PathOf("victim").c_str(), 0700), 0);
    ASSERT_EQ(symlink(PathOf("victim").c_str(), PathOf("root").c_str()), 0);
    // mkdir does not follow a link in the last component, but an open that creates does, so the
    // dangling case needs a check of its own.
    ASSERT_EQ(symlink(PathOf("absent").c_str(), PathOf("dangling").c_str()), 0);

    EXPECT_FALSE(qxlog::OpenSharedFolder(m_fd.get(), "root"));
    EXPECT_EQ(ModeOf("victim"), 0700u);
    EXPECT_FALSE(qxlog::OpenSharedFolder(m_fd.get(), "dangling"));
    EXPECT_FALSE(Exists("absent")) << "a dangling link must not create its target";
    EXPECT_TRUE(Exists("root") && Exists("dangling")) << "the links themselves stay";
}

TEST_F(LogFolderTest, DayFileGetsModeOfAllEachTimeItIsOpened)
{
    {
        UniqueFd file = qxlog::OpenDayFile(m_fd.get(), "2024-03-07.txt");
        ASSERT_TRUE(file);
    }
    EXPECT_EQ(ModeOf("2024-03-07.txt"), 0777u);

    // A file that already exists with a narrower mode is widened on opening, and its content
    // stays: the new text goes behind the old.
    MakeFile("2024-03-08.txt", "kept\n", 0600);
    UniqueFd file = qxlog::OpenDayFile(m_fd.get(), "2024-03-08.txt");
    ASSERT_TRUE(file);
    EXPECT_EQ(ModeOf("2024-03-08.txt"), 0777u);
    ASSERT_TRUE(qxlog::WriteAll(file.get(), "appended\n"));
    EXPECT_EQ(ReadFile(PathOf("2024-03-08.txt")), "kept\nappended\n");
}

TEST_F(LogFolderTest, LinkOrFifoPlantedAsDayFileIsNotUsed)
{
    MakeFile("victim", "secret\n", 0600);
    ASSERT_EQ(symlink(PathOf("victim").c_str(), PathOf("2024-03-07.txt").c_str()), 0);
    ASSERT_EQ(symlink(PathOf("absent").c_str(), PathOf("2024-03-08.txt").c_str()), 0);
    ASSERT_EQ(mkfifo(PathOf("2024-03-09.txt").c_str(), 0666), 0);

    EXPECT_FALSE(qxlog::OpenDayFile(m_fd.get(), "2024-03-07.txt"));
    // The mode is checked as well as the content, since a chmod through the link would leave the
    // text unchanged.
    EXPECT_EQ(ModeOf("victim"), 0600u);
    EXPECT_EQ(ReadFile(PathOf("victim")), "secret\n");
    EXPECT_FALSE(qxlog::OpenDayFile(m_fd.get(), "2024-03-08.txt"));
    EXPECT_FALSE(Exists("absent"));
    EXPECT_FALSE(qxlog::OpenDayFile(m_fd.get(), "2024-03-09.txt")) << "must neither block nor write into a FIFO";
}

TEST_F(LogFolderTest, DayFileAboveTheCapStartsAnew)
{
    // With and without the status that the purge read a moment before.
    struct {
        // The limit is inclusive: a file of exactly kDayFileSizeCap bytes is kept and appended to,
        // and one byte more makes it start empty.
        off_t size;
        bool kept;
        bool statusKnown;
    } const rows[] = {{qxlog::kDayFileSizeCap, true, false},
                      {qxlog::kDayFileSizeCap + 1, false, false},
                      {qxlog::kDayFileSizeCap, true, true},
                      {qxlog::kDayFileSizeCap + 1, false, true}};
    for (const auto& row : rows) {
        SCOPED_TRACE(testing::Message() << row.size << (row.statusKnown ? " known" : ""));
        MakeFile("2024-03-07.txt", "first line\n", 0777);
        // truncate lengthens the short file with a hole, so the size is reached without writing
        // that many bytes.
        ASSERT_EQ(truncate(PathOf("2024-03-07.txt").c_str(), row.size), 0); // sparse
        struct stat known {};
        ASSERT_EQ(lstat(PathOf("2024-03-07.txt").c_str(), &known), 0);

        UniqueFd file = qxlog::OpenDayFile(m_fd.get(), "2024-03-07.txt", row.statusKnown ? &known : nullptr);
        ASSERT_TRUE(file);
        ASSERT_TRUE(qxlog::WriteAll(file.get(), "next line\n"));
        file.reset();

        struct stat status {};
        ASSERT_EQ(stat(PathOf("2024-03-07.txt").c_str(), &status), 0);
        if (row.kept) {
            // "next line\n" is 10 bytes long, so this growth shows that nothing was cut and
            // nothing else was added.
            EXPECT_EQ(status.st_size, row.size + 10);
        } else {
            EXPECT_EQ(ReadFile(PathOf("2024-03-07.txt")), "next line\n");
            EXPECT_EQ(status.st_mode & 07777, 0777u);
        }
        ASSERT_EQ(unlink(PathOf("2024-03-07.txt").c_str()), 0);
    }
}

// The entry changed after the purge read its status: what is opened is
// judged by what it is, never by the stale status.
TEST_F(LogFolderTest, DayFileChangedSinceItsStatusWasRead)
{
    MakeFile("2024-03-07.txt", "x", 0777);
    struct stat known {};
    ASSERT_EQ(lstat(PathOf("2024-03-07.txt").c_str(), &known), 0);

    // Now a FIFO without a reader: no open, no block.
    ASSERT_EQ(unlink(PathOf("2024-03-07.txt").c_str()), 0);
    ASSERT_EQ(mkfifo(PathOf("2024-03-07.txt").c_str(), 0666), 0);
    // `known` still describes a small regular file, so a decision based on it alone would accept
    // the FIFO.
    EXPECT_FALSE(qxlog::OpenDayFile(m_fd.get(), "2024-03-07.txt", &known));
    ASSERT_EQ(unlink(PathOf("2024-03-07.txt").c_str()), 0);

    // Over the cap when read, replaced by a new small file since: the new
    // file is kept (only the file that was read is ever removed).
    MakeFile("2024-03-07.txt", "old", 0777);
    ASSERT_EQ(truncate(PathOf("2024-03-07.txt").c_str(), qxlog::kDayFileSizeCap + 1), 0);
    // Read again while the file is over the cap. The file is then replaced, so this status says
    // "too large" about a file that is no longer there.
    ASSERT_EQ(lstat(PathOf("2024-03-07.txt").c_str(), &known), 0);
    ASSERT_EQ(unlink(PathOf("2024-03-07.txt").c_str()), 0);
    MakeFile("2024-03-07.txt", "new\n", 0777);
    UniqueFd file = qxlog::OpenDayFile(m_fd.get(), "2024-03-07.txt", &known);
    ASSERT_TRUE(file);
    ASSERT_TRUE(qxlog::WriteAll(file.get(), "line\n"));
    EXPECT_EQ(ReadFile(PathOf("2024-03-07.txt")), "new\nline\n");
}

// Reads the real status but reports the status-change time that the test
// gives each name, so that ages around five days can be tried.
class AgedStat {
public:
    // Takes ages in seconds before `now`, by entry name. Names without an age keep their real
    // status-change time.
    AgedStat(time_t now, std::map<std::string, time_t> ages) : m_now(now), m_ages(std::move(ages)) {}

    // Stands in for the purge's status function. The name is recorded before the failure is
    // simulated, so m_examined includes the failing entry. Type, size and mode stay real, because
    // only st_ctime is overwritten, and only when the real call succeeded.
    int operator()(int folderFd, const char* name, struct stat* status)
    {
        m_examined.push_back(name);
        if (name == m_failing) {
            errno = EIO;
            return -1;
        }
        int result = qxlog::StatEntryNoFollow(folderFd, name, status);
        auto age = m_ages.find(name);
        if (result == 0 && age != m_ages.end())
            status->st_ctime = m_now - age->second;
        return result;
    }

    std::string m_failing;
    std::vector<std::string> m_examined;

private:
    time_t m_now;
    std::map<std::string, time_t> m_ages;
};

TEST_F(LogFolderTest, PurgeRemovesEntriesNamedTxtOlderThanFiveDays)
{
    const time_t now = time(nullptr);
    MakeFile("old.txt.bak", "x");
    MakeFile("old.log", "x");
    MakeFile("edge.txt", "x");
    MakeFile("recent.txt", "x");
    MakeFile("2020-01-01.txt", "x");
    MakeFile("victim", "x");
    ASSERT_EQ(symlink(PathOf("victim").c_str(), PathOf("link.txt").c_str()), 0);
    ASSERT_EQ(symlink(PathOf("absent").c_str(), PathOf("dangling.txt").c_str()), 0);

    // Five days are 5 * 86400 = 432000 seconds. The value 432001 is one second past the limit and
    // is purged, while 432000 stays. "old.log" and "victim" are far older, so only their names can
    // save them, and "old.txt.bak" shows that ".txt" counts anywhere in the name.
    AgedStat aged(now, {{"old.txt.bak", 432001},
                        {"old.log", 999999},
                        {"edge.txt", 432000},
                        {"recent.txt", 10},
                        {"2020-01-01.txt", 432001},
                        {"victim", 999999},
                        {"link.txt", 432001},
                        {"dangling.txt", 432001}});
    // std::ref keeps the purge working on this very object. A std::function made from the object
    // itself would hold a copy, and the list of examined names would be lost with it.
    Purge(now, std::ref(aged));

    EXPECT_FALSE(Exists("old.txt.bak"));
    EXPECT_FALSE(Exists("2020-01-01.txt"));
    EXPECT_TRUE(Exists("old.log")) << "no \".txt\" in its name";
    EXPECT_TRUE(Exists("edge.txt")) << "exactly five days is not more than five days";
    EXPECT_TRUE(Exists("recent.txt"));
    // A link is judged and removed as itself; what it points to is untouched.
    EXPECT_FALSE(Exists("link.txt"));
    EXPECT_TRUE(Exists("victim"));
    EXPECT_FALSE(Exists("dangling.txt"));
}

TEST_F(LogFolderTest, PurgeStopsAtTheFirstStatusThatCannotBeRead)
{
    const time_t now = time(nullptr);
    const std::vector<std::string> names = {"a.txt", "b.txt", "c.txt", "d.txt"};
    std::map<std::string, time_t> ages;
    for (const std::string& name : names) {
        MakeFile(name, "x");
        ages[name] = 432001;
    }

    // Learn the directory order, then fail on the second entry in it.
    AgedStat probe(now, {});
    // No ages are given, so every file counts as just made and none is removed. The run only
    // records the order in which the folder lists its entries, which is not sorted by name.
    Purge(now, std::ref(probe));
    ASSERT_EQ(probe.m_examined.size(), names.size());

    AgedStat aged(now, ages);
    // With the second entry failing, one old file is removed before the stop and two old ones come
    // after it, so the checks see both sides of the failure.
    aged.m_failing = probe.m_examined[1];
    Purge(now, std::ref(aged));

    // The count covers the entry that was removed and the one that failed.
    EXPECT_EQ(aged.m_examined.size(), 2u) << "no entry after the failing one is examined";
    EXPECT_FALSE(Exists(probe.m_examined[0]));
    // All of these are past the limit too; they remain only because the purge stopped.
    for (size_t i = 1; i < names.size(); ++i)
        EXPECT_TRUE(Exists(probe.m_examined[i])) << probe.m_examined[i];
}

TEST_F(LogFolderTest, PurgeGivesWhatItReadOfTheWatchedName)
{
    const time_t now = time(nullptr);
    MakeFile("kept.txt", "12345");
    MakeFile("old.txt", "x");
    AgedStat aged(now, {{"kept.txt", 10}, {"old.txt", 432001}});
    struct {
        const char* name;
        bool seen;
    } const rows[] = {{"kept.txt", true}, {"old.txt", false}, {"absent.txt", false}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // A fresh object for each row, so that `seen` cannot carry over from the row before. The
        // rows share one folder, and old.txt is already gone after the first purge.
        qxlog::WatchedEntry watched;
        watched.name = row.name;
        Purge(now, std::ref(aged), &watched);
        EXPECT_EQ(watched.seen, row.seen);
        if (row.seen) {
            EXPECT_TRUE(S_ISREG(watched.status.st_mode));
            // The size of "12345" as written above, which shows that the status handed back
            // belongs to the watched file.
            EXPECT_EQ(watched.status.st_size, 5);
        }
    }
    EXPECT_FALSE(Exists("old.txt"));
}

TEST_F(LogFolderTest, PurgeReadsAListingLongerThanOneRead)
{
    // Long names make the listing many kilobytes, more than one read takes.
    const std::string stem(120, 'd');
    std::map<std::string, time_t> ages;
    std::vector<std::string> names;
    for (int i = 0; i < 150; ++i) {
        // Odd numbers get ".txt" and even ones ".log", 75 of each. All share the same age, so the
        // name alone decides which go. With names of some 125 characters, 150 entries come to
        // about 19 kilobytes of names.
        names.push_back(stem + std::to_string(i) + (i % 2 ? ".txt" : ".log"));
        MakeFile(names.back(), "x");
        ages[names.back()] = 432001;
    }
    const time_t now = time(nullptr);
    AgedStat aged(now, ages);
    Purge(now, std::ref(aged));

    // Both an entry skipped between two reads and one examined twice would change this count of
    // 75. The .log names never reach the status function.
    EXPECT_EQ(aged.m_examined.size(), names.size() / 2) << "every entry named .txt is examined once";
    for (size_t i = 0; i < names.size(); ++i)
        EXPECT_EQ(Exists(names[i]), i % 2 == 0) << names[i];
}

TEST_F(LogFolderTest, PurgeWithTheRealStatusDoesNotFollowLinks)
{
    // Without the test's ages: everything made now is five days old in six days.
    MakeFile("victim.txt.keep", "x");
    MakeFile("victim", "x");
    ASSERT_EQ(symlink(PathOf("victim").c_str(), PathOf("planted.txt").c_str()), 0);
    // A file's status-change time cannot be set to a chosen past value, so the clock given to the
    // purge is moved instead. Six days are 518400 seconds, above the limit of 432000.
    const time_t sixDaysLater = time(nullptr) + 6 * 24 * 3600;

    // Uses the default status function, so the link is judged by its own status and removed while
    // its target stays.
    Purge(sixDaysLater);

    EXPECT_FALSE(Exists("planted.txt"));
    EXPECT_FALSE(Exists("victim.txt.keep"));
    EXPECT_TRUE(Exists("victim"));
}

} // namespace
