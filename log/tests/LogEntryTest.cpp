// LogEntryTest.cpp - LogA and LogW end to end in the real log folder
// /tmp/~QXLOG/Quillonix CSP v5.1 NKLB, and libqxlog.so's exported names.
//
// With a private /tmp (see PrivateTmp.cpp) the tests may create, break and
// remove the folders; otherwise only the tests that find their own marked
// line in the day file run, and they remove only files that they created.
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <dlfcn.h>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <sstream>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "LogLine.h"
#include "QXLog.h"
#include "TestSupport.h"
#include "qx_pkcs11.h"

namespace {

using qxlog_test::HavePrivateTmp;
using qxlog_test::ReadFile;
using qxlog_test::UniqueMarker;

const std::string kRoot = "/tmp/~QXLOG";
const std::string kFolder = "/tmp/~QXLOG/Quillonix CSP v5.1 NKLB";

// Uses lstat, so a link counts as present even when its target is missing. Any lstat failure, a
// missing parent folder included, reads as "absent".
bool Exists(const std::string& path)
{
    struct stat status {};
    return lstat(path.c_str(), &status) == 0;
}

// Keeps the sticky bit along with the permission bits, so a shared folder compares as 01777 and
// not 0777. If lstat fails, the expectation records it and the zeroed status yields 0, which
// matches no mode the tests look for.
mode_t ModeOf(const std::string& path)
{
    struct stat status {};
    EXPECT_EQ(lstat(path.c_str(), &status), 0) << path;
    return status.st_mode & 07777;
}

// Builds the path from the calendar day of `when` on the chosen clock. The local variant depends
// on the time zone in force at the moment of the call, so the same instant can give another path
// once TZ changes.
std::string DayFilePath(time_t when, bool utc)
{
    struct tm parts {};
    EXPECT_TRUE(qxlog::SplitTime(when, utc, &parts));
    return kFolder + "/" + qxlog::DayFileName(parts);
}

// The line of the file that contains `marker`, without its line feed.
std::string LineWith(const std::string& path, const std::string& marker)
{
    // Reads the whole file first and returns the first match. An empty result means that the
    // marker was not logged, and the tests compare with "" for that.
    std::istringstream lines(ReadFile(path));
    std::string line;
    while (std::getline(lines, line)) {
        if (line.find(marker) != std::string::npos)
            return line;
    }
    return std::string();
}

// Checks "[hh:mm:ss:uuuuuu]-[<pid>:<thread>]     " at the start of `line`
// and gives back what follows it.
bool SplitHeader(const std::string& line, const std::string& pid, std::string* rest)
{
    // In this pattern a '9' stands for any digit and every other character for itself, so
    // "[07:30:00:000123]-[" passes. Only the shape is checked, not the range of hours or minutes.
    // The size test below it lets the loop index all 19 characters.
    const std::string clock = "[99:99:99:999999]-[";
    if (line.size() < clock.size())
        return false;
    for (size_t i = 0; i < clock.size(); ++i) {
        // The cast matters because isdigit is undefined for negative values, which a plain char
        // above 127 can have.
        if (clock[i] == '9' ? !isdigit(static_cast<unsigned char>(line[i])) : line[i] != clock[i])
            return false;
    }
    size_t at = clock.size();
    // The colon is compared together with the ID, so an ID that merely begins with the expected
    // digits is refused. A line that ends here compares as unequal and does not throw, because
    // `at` is at most the line's size.
    if (line.compare(at, pid.size() + 1, pid + ":") != 0)
        return false;
    at += pid.size() + 1;
    const size_t digits = at;
    while (at < line.size() && isdigit(static_cast<unsigned char>(line[at])))
        ++at;
    // At least one digit of the thread number is required, then the closing bracket and exactly
    // these five blanks, six characters in all. `*rest` is written only after this last check, so
    // a false result leaves it as it was.
    if (at == digits || line.compare(at, 6, "]     ") != 0)
        return false;
    *rest = line.substr(at + 6);
    return true;
}

// Sets TZ for the test and restores it afterwards.
class ScopedTimeZone {
public:
    explicit ScopedTimeZone(const char* zone)
    {
        // The old value is copied into a string because the pointer from getenv may no longer hold
        // it after setenv. The flag keeps "TZ was not set" apart from "TZ was set to an empty
        // text", which the C library treats differently.
        const char* old = std::getenv("TZ");
        m_hadOld = old != nullptr;
        if (m_hadOld)
            m_old = old;
        setenv("TZ", zone, 1);
        // localtime_r is not required to look at TZ again by itself, so tzset must follow each
        // change of the variable.
        tzset();
    }
    // An object local to a test body is destroyed before TearDown runs, so TearDown already sees
    // the old zone. Paths that depend on the test's zone must therefore be recorded while the
    // object lives.
    ~ScopedTimeZone()
    {
        if (m_hadOld)
            setenv("TZ", m_old.c_str(), 1);
        else
            unsetenv("TZ");
        tzset();
    }

private:
    bool m_hadOld = false;
    std::string m_old;
};

// Cleans up after each test by one of two rules. With a private /tmp the whole log tree goes, so
// the next test starts without it. On the shared /tmp only paths that SetUp or the test itself
// found absent are removed.
class LogEntryTest : public testing::Test {
protected:
    // On the shared /tmp, remember what existed so that only our own files go.
    void SetUp() override
    {
        const time_t now = time(nullptr);
        // The folders come first because TearDown walks the list backwards. Both clocks' files for
        // today are listed, and the local files of the days next to it. When the local and UTC
        // dates agree, a path is listed twice, which only makes the second unlink fail unnoticed.
        for (const std::string& path : {kRoot, kFolder, DayFilePath(now, false), DayFilePath(now, true),
                                        DayFilePath(now + 86400, false), DayFilePath(now - 86400, false)}) {
            if (!Exists(path))
                m_createdByTest.push_back(path);
        }
    }

    void TearDown() override
    {
        if (HavePrivateTmp()) {
            // The overload with an error code does not throw when a test never created the tree.
            std::error_code ignored;
            std::filesystem::remove_all(kRoot, ignored);
            return;
        }
        // Files first, then the folders (only when they are empty).
        for (auto it = m_createdByTest.rbegin(); it != m_createdByTest.rend(); ++it) {
            // Folders are left to the loop below. A listed file that was never written makes
            // unlink fail, and that result is ignored on purpose.
            if (*it != kRoot && *it != kFolder)
                unlink(it->c_str());
        }
        // The inner folder has to go first, since rmdir refuses a folder that still has entries.
        // The same refusal keeps a folder into which another process has written in the meantime.
        for (const std::string& folder : {kFolder, kRoot}) {
            for (const std::string& created : m_createdByTest) {
                if (created == folder)
                    rmdir(folder.c_str());
            }
        }
    }

    // Paths that were absent when looked at, not proof that they were created later. A test that
    // logs to a day file outside SetUp's list has to add that path before it logs.
    std::vector<std::string> m_createdByTest;
};

TEST_F(LogEntryTest, FirstCallCreatesFoldersAndDayFileWhateverTheUmask)
{
    QXLOG_REQUIRE_PRIVATE_TMP();
    // This umask would cut 01777 to 0700 if the modes came from the creating calls alone, so the
    // expected modes below show that they are set explicitly.
    const mode_t savedUmask = umask(077);
    const std::string marker = UniqueMarker("first");
    const time_t before = time(nullptr);
    LogA("P11", 0, 0, "%s 0x%x", marker.c_str(), 31);
    // Put back before the first check, because a failing ASSERT leaves the test at once and would
    // carry the strict umask into later tests.
    umask(savedUmask);

    EXPECT_EQ(ModeOf(kRoot), 01777u);
    EXPECT_EQ(ModeOf(kFolder), 01777u);
    const std::string dayFile = DayFilePath(before, false);
    EXPECT_EQ(ModeOf(dayFile), 0777u);

    const std::string line = LineWith(dayFile, marker);
    char pid[16];
    // The header shows the process ID with at least eight digits, for example 1234 as 00001234.
    snprintf(pid, sizeof pid, "%08d", static_cast<int>(getpid()));
    std::string rest;
    ASSERT_TRUE(SplitHeader(line, pid, &rest)) << line;
    // The tag is right-aligned in eight places, five blanks and then "P11". The logger's %x always
    // gives eight digits here: 31 is written as 0000001f, and the "0x" comes from the format text.
    EXPECT_EQ(rest, "[     P11]>" + marker + " 0x0000001f");
}

TEST_F(LogEntryTest, ApdulogLinesAreDropped)
{
    const std::string marker = UniqueMarker("apdulog");
    const time_t now = time(nullptr);
    LogA("APDULOG", 0, 0, "%s", marker.c_str());
    LogW(L"APDULOG", 0, 0, L"%s", marker.c_str());
    // In a private /tmp nothing existed before, so a missing root shows that both calls left
    // before making any folder. On a shared /tmp the folders may be there already, and only the
    // marker can tell.
    if (HavePrivateTmp()) {
        EXPECT_FALSE(Exists(kRoot)) << "a dropped line creates no folder";
    } else {
        EXPECT_EQ(LineWith(DayFilePath(now, false), marker), "");
        EXPECT_EQ(LineWith(DayFilePath(now, true), marker), "");
    }
    // Only the exact tag is dropped.
    LogA("APDULOG2", 0, 0, "%s", marker.c_str());
    EXPECT_NE(LineWith(DayFilePath(now, false), marker), "");
}

TEST_F(LogEntryTest, TagField)
{
    // A null tag gives empty brackets without padding. Shorter tags are padded to eight places, a
    // tag of exactly eight fits, and one of ten is written whole, not cut.
    struct {
        const char* tag;
        const char* field;
    } const rows[] = {{nullptr, "[]>"}, {"P11", "[     P11]>"}, {"KEYCORE8", "[KEYCORE8]>"}, {"LONGER_TAG", "[LONGER_TAG]>"}};
    for (const auto& row : rows) {
        const std::string marker = UniqueMarker("tag");
        const time_t now = time(nullptr);
        // The lone percent sign at the end of the format is dropped: the expected text stops after
        // " end".
        LogA(row.tag, 0, 0, "%s end%", marker.c_str());
        const std::string line = LineWith(DayFilePath(now, false), marker);
        const std::string tail = std::string(row.field) + marker + " end";
        ASSERT_GE(line.size(), tail.size()) << line;
        EXPECT_EQ(line.substr(line.size() - tail.size()), tail);
        EXPECT_EQ(line.substr(line.size() - tail.size() - 5, 5), "     ") << "five blanks end the header";
    }
}

TEST_F(LogEntryTest, ErrnoIsTheSameAfterTheCall)
{
    errno = EDOM;
    LogA("P11", 0, 0, "%s", UniqueMarker("errno").c_str());
    EXPECT_EQ(errno, EDOM);
    // As with the standard wide printf, %s in the wide format takes narrow text, so the same
    // marker type serves LogA and LogW.
    LogW(L"P11", 0, 0, L"%s", UniqueMarker("errno").c_str());
    EXPECT_EQ(errno, EDOM);

    if (!HavePrivateTmp())
        return;
    // The root folder cannot be made: the call writes nothing, errno stays.
    std::filesystem::remove_all(kRoot);
    // The temporary stream closes at the end of this statement, so the text is on disk before the
    // next call. A regular file under the root's name keeps the folder from being made.
    std::ofstream(kRoot) << "not a folder";
    // A value other than the EDOM used above, so a leftover from the first half cannot satisfy
    // these checks.
    errno = ERANGE;
    LogA("P11", 0, 0, "unwritable");
    EXPECT_EQ(errno, ERANGE);
    LogW(L"P11", 0, 0, L"unwritable");
    EXPECT_EQ(errno, ERANGE);
    EXPECT_EQ(ReadFile(kRoot), "not a folder");
}

TEST_F(LogEntryTest, LogAUsesTheLocalDateAndLogWTheUtcDate)
{
    // The day-file names of one instant: 07:30 in a zone eight hours ahead
    // of UTC is still the day before in UTC.
    {
        // POSIX zone texts count hours west of UTC as positive, so "CST-8" lies eight hours east,
        // and 23:30 UTC becomes 07:30 on the next day.
        ScopedTimeZone zone("CST-8");
        const time_t instant = 1709767800; // 2024-03-06 23:30:00 UTC
        struct tm local {}, utc {};
        ASSERT_TRUE(qxlog::SplitTime(instant, false, &local));
        ASSERT_TRUE(qxlog::SplitTime(instant, true, &utc));
        EXPECT_EQ(qxlog::DayFileName(local), "2024-03-07.txt");
        EXPECT_EQ(local.tm_hour, 7);
        EXPECT_EQ(qxlog::DayFileName(utc), "2024-03-06.txt");
    }

    // And the calls themselves, in a zone whose date differs from UTC's now.
    struct tm utcNow {};
    const time_t now = time(nullptr);
    ASSERT_TRUE(qxlog::SplitTime(now, true, &utcNow));
    // The signs are reversed here too: "QXT-13" is 13 hours ahead and "QXT+12" 12 hours behind. At
    // 12:00 UTC the first gives 01:00 tomorrow, at 11:59 UTC the second gives 23:59 yesterday, so
    // the two dates differ at any hour. The zone must last to the end of the test, because the
    // local paths are worked out again for each check.
    ScopedTimeZone zone(utcNow.tm_hour >= 12 ? "QXT-13" : "QXT+12");
    ASSERT_NE(DayFilePath(now, false), DayFilePath(now, true));
    // This test's zone moves LogA's day file: let the clean-up know it too.
    for (const std::string& path : {DayFilePath(now, false), DayFilePath(now, true)}) {
        if (!Exists(path))
            m_createdByTest.push_back(path);
    }

    const std::string narrow = UniqueMarker("local");
    const std::string wide = UniqueMarker("utc");
    LogA("P11", 0, 0, "%s", narrow.c_str());
    LogW(L"P11", 0, 0, L"%s", wide.c_str());

    struct tm localParts {}, utcParts {};
    ASSERT_TRUE(qxlog::SplitTime(now, false, &localParts));
    ASSERT_TRUE(qxlog::SplitTime(now, true, &utcParts));
    const std::string localLine = LineWith(DayFilePath(now, false), narrow);
    const std::string utcLine = LineWith(DayFilePath(now, true), wide);
    EXPECT_NE(localLine, "");
    EXPECT_NE(utcLine, "");
    // Each marker must also be missing from the other clock's file; finding it in the right file
    // alone would not show that it was written once.
    EXPECT_EQ(LineWith(DayFilePath(now, true), narrow), "");
    EXPECT_EQ(LineWith(DayFilePath(now, false), wide), "");
    // Each header carries the hour of its own clock.
    char localHour[8], utcHour[8];
    // The text is four characters long, such as "[07:", the same length that is cut from the line
    // below.
    snprintf(localHour, sizeof localHour, "[%02d:", localParts.tm_hour);
    snprintf(utcHour, sizeof utcHour, "[%02d:", utcParts.tm_hour);
    EXPECT_EQ(localLine.substr(0, 4), localHour);
    EXPECT_EQ(utcLine.substr(0, 4), utcHour);
}

TEST_F(LogEntryTest, LogWWritesTheSameTextsAsBytes)
{
    const std::string marker = UniqueMarker("wide");
    CK_MECHANISM sha256 = {CKM_SHA256, nullptr, 0};
    const time_t now = time(nullptr);
    // Here %m takes a pointer to a mechanism and prints its fields, unlike the %m of glibc's
    // printf, which takes no argument. %x pads to eight digits without adding a prefix.
    LogW(L"SKF", 0, 0, L"%s %x %m", marker.c_str(), 31, &sha256);
    const std::string line = LineWith(DayFilePath(now, true), marker);
    const std::string tail = "[     SKF]>" + marker + " 0000001f <mechanism=0x250,ulParameterLen=0x0,pParameter= NULL>";
    ASSERT_GE(line.size(), tail.size()) << line;
    EXPECT_EQ(line.substr(line.size() - tail.size()), tail);
}

TEST_F(LogEntryTest, LinksPlantedInTmpAreNotFollowed)
{
    QXLOG_REQUIRE_PRIVATE_TMP();
    // The victims get modes 0700 and 0600, which differ from the 01777 and 0777 that the logger
    // gives its own folders and files. A link that was followed would show as a changed mode even
    // if nothing was written.
    const std::string victimFolder = "/tmp/victim-folder";
    const std::string victimFile = "/tmp/victim-file";
    ASSERT_EQ(mkdir(victimFolder.c_str(), 0700), 0);
    std::ofstream(victimFile) << "keep\n";
    ASSERT_EQ(chmod(victimFile.c_str(), 0600), 0);

    // The root folder as a link.
    ASSERT_EQ(symlink(victimFolder.c_str(), kRoot.c_str()), 0);
    LogA("P11", 0, 0, "through a planted root");
    EXPECT_EQ(ModeOf(victimFolder), 0700u);
    EXPECT_TRUE(std::filesystem::is_empty(victimFolder));
    ASSERT_EQ(unlink(kRoot.c_str()), 0);

    // The day-file folder as a link.
    ASSERT_EQ(mkdir(kRoot.c_str(), 01777), 0);
    ASSERT_EQ(symlink(victimFolder.c_str(), kFolder.c_str()), 0);
    LogA("P11", 0, 0, "through a planted folder");
    EXPECT_EQ(ModeOf(victimFolder), 0700u);
    EXPECT_TRUE(std::filesystem::is_empty(victimFolder));
    ASSERT_EQ(unlink(kFolder.c_str()), 0);

    // Today's day file as a link (for both clocks).
    ASSERT_EQ(mkdir(kFolder.c_str(), 01777), 0);
    const time_t now = time(nullptr);
    ASSERT_EQ(symlink(victimFile.c_str(), DayFilePath(now, false).c_str()), 0);
    // When both clocks give the same date the link is already in place, and a second symlink call
    // would fail with EEXIST.
    if (DayFilePath(now, true) != DayFilePath(now, false)) {
        ASSERT_EQ(symlink(victimFile.c_str(), DayFilePath(now, true).c_str()), 0);
    }
    LogA("P11", 0, 0, "through a planted day file");
    LogW(L"P11", 0, 0, L"through a planted day file");
    EXPECT_EQ(ModeOf(victimFile), 0600u);
    EXPECT_EQ(ReadFile(victimFile), "keep\n");
    EXPECT_TRUE(std::filesystem::is_symlink(DayFilePath(now, false)));
}

// The process ID of the line header is the writer's own, also in a child
// that a process forks after it has logged.
TEST_F(LogEntryTest, ForkedChildWritesItsOwnProcessId)
{
    const time_t now = time(nullptr);
    // The parent logs first so that any process ID remembered from that call would be inherited by
    // the child and show up in its line.
    LogA("P11", 0, 0, "%s", UniqueMarker("parent").c_str());
    const std::string childMarker = UniqueMarker("child");
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        LogA("P11", 0, 0, "%s", childMarker.c_str());
        // _exit skips exit handlers and the flushing of inherited stdio buffers, and it keeps the
        // child from running the remaining tests.
        _exit(0);
    }
    int status = 0;
    // Waiting for the child also ensures that its line is written before the file is read.
    ASSERT_EQ(waitpid(child, &status, 0), child);
    char pid[16];
    snprintf(pid, sizeof pid, "%08d", static_cast<int>(child));
    std::string rest;
    const std::string line = LineWith(DayFilePath(now, false), childMarker);
    ASSERT_TRUE(SplitHeader(line, pid, &rest)) << line;
}

// A call closes what it opened, whatever way it leaves.
TEST_F(LogEntryTest, CallsLeaveNoDescriptorOpen)
{
    // Listing /proc/self/fd needs a descriptor itself. It is included in each count alike, so it
    // cancels out in the comparison.
    auto openDescriptors = [] {
        size_t count = 0;
        for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd"))
            ++count;
        return count;
    };
    const size_t before = openDescriptors();
    for (int i = 0; i < 3; ++i) {
        LogA("P11", 0, 0, "%s", UniqueMarker("descriptors").c_str());
        LogW(L"P11", 0, 0, L"%s", UniqueMarker("descriptors").c_str());
    }
    EXPECT_EQ(openDescriptors(), before);
    if (!HavePrivateTmp())
        return;
    // The folder cannot be made.
    std::filesystem::remove_all(kRoot);
    // From here on the calls leave early, on the path where the root cannot be opened as a folder;
    // the count must still match the one taken at the start.
    std::ofstream(kRoot) << "not a folder";
    LogA("P11", 0, 0, "unwritable");
    EXPECT_EQ(openDescriptors(), before);
}

TEST_F(LogEntryTest, LibraryExportsItsEntryPointsAndHidesItsInternals)
{
    void* library = dlopen(QX_LIB_DIR "/libqxlog.so", RTLD_LAZY | RTLD_LOCAL);
    ASSERT_NE(library, nullptr) << dlerror();
    auto logA = reinterpret_cast<PFN_LogA>(dlsym(library, "LogA"));
    auto logW = reinterpret_cast<PFN_LogW>(dlsym(library, "LogW"));
    ASSERT_NE(logA, nullptr);
    ASSERT_NE(logW, nullptr);
    for (const char* name : {"wfopen", "wchmod", "wopendir", "wstat", "wremove", "waccess", "wmkdir", "getAtrDis",
                             "getMechDis", "getObjDis", "AscToHex", "GetHexFromAsc"})
        EXPECT_NE(dlsym(library, name), nullptr) << name;
    // The internal names are spelled in their mangled form, which contains the parameter types. If
    // such a function is renamed or its signature changes, the text here must change too, or the
    // lookup finds nothing whether or not the symbol is hidden.
    for (const char* name : {"g_CS_Log", "_ZN16CCriticalSection4LockEv", "_ZN5qxlog13OpenLogFolderEv",
                             "_ZN5qxlog16PurgeOldDayFilesEilPNS_12WatchedEntryERKSt8functionIFiiPKcP4statEE"})
        EXPECT_EQ(dlsym(library, name), nullptr) << name;

    const std::string narrow = UniqueMarker("dlopen-a");
    const std::string wide = UniqueMarker("dlopen-w");
    const time_t now = time(nullptr);
    logA("P11", 0, 0, "%s", narrow.c_str());
    logW(L"P11", 0, 0, L"%s", wide.c_str());
    EXPECT_NE(LineWith(DayFilePath(now, false), narrow), "");
    EXPECT_NE(LineWith(DayFilePath(now, true), wide), "");
    // Must stay last, since logA and logW point into the library and may not be called after it is
    // unloaded.
    dlclose(library);
}

} // namespace
