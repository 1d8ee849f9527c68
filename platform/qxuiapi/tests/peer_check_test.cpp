// A prompt socket held by another user's process is refused before anything
// is sent to it.
#include <gtest/gtest.h>

#include <grp.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "prompt_protocol.h"
#include "scripted_prompt_service.h"
#include "ui_api_binding.h"
#include "vkey/testing/ci_gate.h"

namespace {

// Another user, taken with setresuid in the child: peer credentials need no
// passwd entry, so no account is added to the machine.
constexpr uid_t kOtherUid = 65534;
constexpr gid_t kOtherGid = 65534;

std::string ReadAll(const std::string& path) {
    std::ifstream in(path);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// Runs the scripted service as uid/gid in a child process; returns its PID.
// An empty socket name leaves the service its default: that user's name.
pid_t StartServiceAs(uid_t uid, gid_t gid, const std::string& socketName, const std::string& record) {
    const std::string program = QX_BIN_DIR "/qx_prompt_script";
    const pid_t pid = fork();
    if (pid != 0) return pid;
    if (setgroups(0, nullptr) != 0 || setresgid(gid, gid, gid) != 0 || setresuid(uid, uid, uid) != 0)
        _exit(126);
    unsetenv("QXUI_SOCKET");
    if (socketName.empty())
        execl(program.c_str(), program.c_str(), "--record", record.c_str(), "--script", "ok", "--idle", "10",
              static_cast<char*>(nullptr));
    else
        execl(program.c_str(), program.c_str(), "--socket", socketName.c_str(), "--record", record.c_str(),
              "--script", "ok", "--idle", "10", static_cast<char*>(nullptr));
    _exit(127);
}

// True when an abstract socket of that name is listening (in this network namespace).
bool Listening(const std::string& name) {
    const std::string text = ReadAll("/proc/net/unix");
    const std::string wanted = " @" + name + "\n";
    return text.find(wanted) != std::string::npos;
}

// A temporary folder that the other user may write into.
std::string SharedTempDir() {
    char tmpl[] = "/tmp/qxuiapi-peer-XXXXXX";
    if (!mkdtemp(tmpl)) return "";
    chmod(tmpl, 0777);
    return tmpl;
}

TEST(QxUiPeerCheck, RefusesTheServiceOfAnotherUser) {
    if (geteuid() != 0) QX_NEEDS("needs root to run the service under another user");
    UiApi api;
    std::string missing;
    ASSERT_TRUE(api.Load(&missing)) << missing;

    char tmpl[] = "/tmp/qxuiapi-peer-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    const std::string dir = tmpl;
    chmod(dir.c_str(), 0777);
    const std::string record = dir + "/record.txt";
    const std::string socketName = qxprompt_test::ScriptedPromptService::UniqueSocketName();
    setenv("QXUI_SOCKET", socketName.c_str(), 1);
    setenv("QXUI_PROMPTOR", "/nonexistent/Promptor", 1);

    const pid_t child = StartServiceAs(kOtherUid, kOtherGid, socketName, record);
    ASSERT_GT(child, 0);
    // The record file's first line appears just before the service binds.
    unsigned long rv = UIRV_NO_SERVICE;
    for (int i = 0; i < 500 && rv == UIRV_NO_SERVICE; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        if (ReadAll(record).find("pid=") == std::string::npos) continue;
        rv = api.BeginSession(1, 0);
    }
    EXPECT_EQ(rv, static_cast<unsigned long>(UIRV_PEER_REFUSED));
    EXPECT_EQ(api.MessageBox(0, "t", "x"), UIRV_NO_SESSION);

    kill(child, SIGTERM);
    int status = 0;
    waitpid(child, &status, 0);
    const std::string text = ReadAll(record);
    EXPECT_NE(text.find("pid="), std::string::npos);
    EXPECT_EQ(text.find("request="), std::string::npos) << "the client sent to a foreign service:\n" << text;
    unlink(record.c_str());
    rmdir(dir.c_str());
    unsetenv("QXUI_SOCKET");
    unsetenv("QXUI_PROMPTOR");
}

// Each user's client reaches its own user's service: another user's service,
// listening under that user's name, neither blocks ours nor is asked.
TEST(QxUiPeerCheck, AnotherUsersServiceNeitherBlocksNorAnswersOurs) {
    if (geteuid() != 0) QX_NEEDS("needs root to run the service under another user");
    UiApi api;
    std::string missing;
    ASSERT_TRUE(api.Load(&missing)) << missing;
    const std::string dir = SharedTempDir();
    ASSERT_FALSE(dir.empty());
    const std::string otherRecord = dir + "/other.txt";
    const std::string ownRecord = dir + "/own.txt";

    const pid_t other = StartServiceAs(kOtherUid, kOtherGid, "", otherRecord);
    ASSERT_GT(other, 0);
    const std::string otherName = qxprompt::UserSocketName(qxprompt::kSocketName, kOtherUid);
    for (int i = 0; i < 500 && !Listening(otherName); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_TRUE(Listening(otherName));

    // Our own service is started on demand, under our own name.
    unsetenv("QXUI_SOCKET");
    setenv("QXUI_PROMPTOR", QX_BIN_DIR "/qx_prompt_script", 1);
    setenv("QX_PROMPT_SCRIPT", "ok", 1);
    setenv("QX_PROMPT_RECORD", ownRecord.c_str(), 1);
    setenv("QX_PROMPT_IDLE", "5", 1);
    EXPECT_EQ(api.BeginSession(1, 0), static_cast<unsigned long>(UIRV_OK));
    EXPECT_EQ(api.MessageBox(0, "Title_Warning", "InitDev_Tip"), static_cast<unsigned long>(UIRV_OK));
    EXPECT_EQ(api.EndSession(), static_cast<unsigned long>(UIRV_OK));
    EXPECT_TRUE(Listening(qxprompt::DefaultSocketName()));

    kill(other, SIGTERM);
    waitpid(other, nullptr, 0);
    const std::string own = ReadAll(ownRecord);
    const size_t at = own.find("pid=");
    if (at != std::string::npos) kill(static_cast<pid_t>(std::atol(own.c_str() + at + 4)), SIGTERM);
    EXPECT_NE(own.find("request=14 reply=0"), std::string::npos) << own;
    EXPECT_EQ(ReadAll(otherRecord).find("request="), std::string::npos) << "the other user's service was asked";
    for (const char* name : {"QXUI_PROMPTOR", "QX_PROMPT_SCRIPT", "QX_PROMPT_RECORD", "QX_PROMPT_IDLE"})
        unsetenv(name);
    std::system(("rm -rf '" + dir + "'").c_str());
}

}  // namespace
