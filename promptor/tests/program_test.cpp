// The Promptor program itself (a build with a 2-second keep-alive): idle exit,
// one instance per name, and where it takes its installation file and
// libraries from.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>

#include "program_runner.h"
#include "vkey/testing/ci_gate.h"

using namespace qxprompt;

namespace {

const std::string kProgramDir = PROMPTOR_TEST_PROGRAM_DIR;
const std::string kProgram = kProgramDir + "/promptor_test_service";
const std::string kLibDir = QX_LIB_DIR;
constexpr char kServiceLog[] = "/tmp/uilog.txt";

TEST(PromptorProgram, EndsWhenIdleButNotDuringASession) {
    Program idle(kProgram);
    EXPECT_EQ(idle.WaitExit(std::chrono::seconds(60)), 0);

    Program busy(kProgram);
    auto c = ConnectTo(ServiceSocket("promptor_test_service"));
    ASSERT_TRUE(c);
    EXPECT_EQ(c->Call(REQ_BeginSession, EncodeBeginSession(0, 0x20000010)), UI_OK);
    std::this_thread::sleep_for(std::chrono::seconds(4));  // twice the keep-alive
    EXPECT_TRUE(busy.Running());
    EXPECT_EQ(c->Call(REQ_EndSession), UI_OK);
    c->Close();
    EXPECT_EQ(busy.WaitExit(std::chrono::seconds(60)), 0);
}

// The first instance is kept from its idle exit by a client: however long the
// second takes to start and quit, the first is still there to serve.
TEST(PromptorProgram, ASecondInstanceQuitsAndTheFirstServesOn) {
    Program first(kProgram);
    auto c = ConnectTo(ServiceSocket("promptor_test_service"));
    ASSERT_TRUE(c);
    Program second(kProgram);
    EXPECT_EQ(second.WaitExit(std::chrono::seconds(60)), 0);
    EXPECT_EQ(c->Call(REQ_BeginSession, EncodeBeginSession(0, 1)), UI_OK);
    EXPECT_EQ(c->Call(REQ_EndSession), UI_OK);
    EXPECT_TRUE(first.Running());
}

// Each user's service listens under a name of its own: a second user's
// service neither fails to start nor takes the first one's clients.
TEST(PromptorProgram, EachUserHasAServiceOfTheirOwn) {
    if (geteuid() != 0) QX_NEEDS("needs root to run the program as another user");
    constexpr uid_t kOther = 65534;
    // The log file exists before the other user's service starts, so that it
    // cannot become that user's file (which the service then leaves alone).
    const int log = open(kServiceLog, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (log >= 0) close(log);

    // Our service, held by a client (so that its idle exit cannot end it
    // while the other starts), then the other user's, both at once.
    Program own(kProgram);
    auto toOwn = ConnectTo(ServiceSocket("promptor_test_service"));
    ASSERT_TRUE(toOwn);
    EXPECT_EQ(toOwn->PeerUid(), static_cast<long>(geteuid()));
    RunOptions asOther;
    asOther.uid = kOther;
    Program other(kProgram, asOther);
    auto toOther = ConnectTo(ServiceSocket("promptor_test_service", kOther));
    ASSERT_TRUE(toOther) << "the other user's service did not listen";
    EXPECT_EQ(toOther->PeerUid(), static_cast<long>(kOther));
    EXPECT_EQ(toOwn->Call(REQ_BeginSession, EncodeBeginSession(0, 1)), UI_OK);
    EXPECT_TRUE(own.Running());
}

// Without a display the program ends at once and says why in one log line
// and on standard error, instead of aborting inside the toolkit.
TEST(PromptorProgram, WithoutADisplayItExitsWithOneLogLine) {
    struct stat before {};
    const bool ownLog = stat(kServiceLog, &before) == 0 && before.st_uid == geteuid();
    char errors[] = "/tmp/promptor-stderr-XXXXXX";
    const int fd = mkstemp(errors);
    ASSERT_GE(fd, 0);
    close(fd);
    RunOptions noDisplay;
    noDisplay.env = {{"QT_QPA_PLATFORM", ""}, {"DISPLAY", ""}, {"WAYLAND_DISPLAY", ""}};
    noDisplay.stderrFile = errors;
    Program p(kProgram, noDisplay);
    EXPECT_EQ(p.WaitExit(std::chrono::seconds(60)), 1);
    EXPECT_FALSE(ConnectTo(ServiceSocket("promptor_test_service"), 10));
    {
        std::ifstream err(errors);
        std::vector<std::string> lines;
        for (std::string line; std::getline(err, line);) lines.push_back(line);
        ASSERT_EQ(lines.size(), 1u) << "one reason on standard error";
        EXPECT_NE(lines[0].find("no display to show dialogs on: no X display: DISPLAY is not set"), std::string::npos)
            << lines[0];
    }
    unlink(errors);
    if (!ownLog) return;  // another user's log file is not written
    std::ifstream in(kServiceLog);
    in.seekg(before.st_size);
    std::string line;
    int said = 0;
    while (std::getline(in, line))
        if (line.find("no display") != std::string::npos) ++said;
    EXPECT_EQ(said, 1);
}

// A copy of the program in a folder of its own, with or without an
// installation file, and a library folder holding some of the libraries.
class InstallationTest : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/promptor-install-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        root_ = pattern;
        ASSERT_EQ(mkdir((root_ + "/bin").c_str(), 0755), 0);
        ASSERT_EQ(mkdir((root_ + "/lib").c_str(), 0755), 0);
        ASSERT_EQ(mkdir((root_ + "/cwd").c_str(), 0755), 0);
        std::ifstream in(kProgram, std::ios::binary);
        std::ofstream out(Program(), std::ios::binary);
        out << in.rdbuf();
        out.close();
        chmod(Program().c_str(), 0755);
    }
    void TearDown() override { std::system(("rm -rf '" + root_ + "'").c_str()); }
    std::string Program() const { return root_ + "/bin/promptor_copy"; }
    void WriteConf(const std::string& dir, const std::string& velapath) {
        std::ofstream(dir + "/QXUIConf.ini") << "VELAPATH=" << velapath << "\n";
    }
    void LinkLibraries(std::initializer_list<const char*> names) {
        for (const char* n : names)
            ASSERT_EQ(symlink((kLibDir + "/" + n).c_str(), (root_ + "/lib/" + n).c_str()), 0);
    }
    std::string root_;
};

TEST_F(InstallationTest, TakesTheFileBesideTheProgramNeverTheCurrentDirectory) {
    LinkLibraries({"libqxkapi.so", "libqxalg.so", "libaux.so"});
    // Only the current directory has a file: the program does not start.
    WriteConf(root_ + "/cwd", root_ + "/lib/");
    {
        ::Program p(Program(), root_ + "/cwd");
        EXPECT_EQ(p.WaitExit(std::chrono::seconds(60)), 0);
    }
    // Beside the program (a relative VELAPATH counts from there); the current
    // directory's file, pointing nowhere, plays no part.
    WriteConf(root_ + "/bin", "../lib");
    WriteConf(root_ + "/cwd", "/nonexistent/");
    ::Program p(Program(), root_ + "/cwd");
    auto c = ConnectTo(ServiceSocket("promptor_copy"));
    ASSERT_TRUE(c);
    EXPECT_EQ(c->Call(REQ_BeginSession, EncodeBeginSession(0, 1)), UI_OK);
}

TEST_F(InstallationTest, AMissingLibraryEndsTheProgramAtOnce) {
    LinkLibraries({"libqxkapi.so", "libqxalg.so"});
    WriteConf(root_ + "/bin", root_ + "/lib/");
    ::Program p(Program());
    EXPECT_EQ(p.WaitExit(std::chrono::seconds(60)), 0);
    RawPromptClient c(ServiceSocket("promptor_copy"), 100);
    EXPECT_FALSE(c.ok());
}

}  // namespace
