// Finding the prompt service through the installation configuration, and
// starting it when nobody listens.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <future>
#include <sstream>
#include <string>
#include <thread>

#include "scripted_prompt_service.h"
#include "service_starter.h"
#include "ui_api_binding.h"

using qxui::ServiceLocator;
using qxui::ServiceStarter;

namespace {

std::string TempDir() {
    char tmpl[] = "/tmp/qxuiapi-test-XXXXXX";
    const char* dir = mkdtemp(tmpl);
    return dir ? dir : "";
}

std::string ReadAll(const std::string& path) {
    std::ifstream in(path);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

TEST(QxUiServiceLocator, ReadsVelaPathFromTheInstallationFile) {
    struct Case {
        const char* ini;
        const char* velapath;
    } cases[] = {
        {"VELAPATH=/opt/apps/x/files/lib/\n", "/opt/apps/x/files/lib/"},
        {"[General]\r\nVELAPATH = \"/opt/apps/x/files/lib/\"\r\n", "/opt/apps/x/files/lib/"},
        {"; comment\n[Other]\nVELAPATH=/wrong/\n[General]\nVELAPATH=/right/\n", "/right/"},
        {"OTHER=1\n", ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ServiceLocator::VelaPathFromIni(c.ini), c.velapath) << c.ini;
    }
}

TEST(QxUiServiceLocator, ServiceLiesInTheProgramsDirectoryBesideTheLibraries) {
    const std::string dir = TempDir();
    ASSERT_FALSE(dir.empty());
    const std::string conf = dir + "/QXUIConf.ini";
    std::ofstream(conf) << "VELAPATH=/opt/apps/com.example.key/files/lib\n";
    EXPECT_EQ(ServiceLocator::ProgramFromConfig(conf), "/opt/apps/com.example.key/files/lib/../bin/Promptor");
    std::ofstream(conf) << "VELAPATH=relative/lib/\n";
    EXPECT_EQ(ServiceLocator::ProgramFromConfig(conf), "");  // never resolved against the caller's directory
    EXPECT_EQ(ServiceLocator::ProgramFromConfig(dir + "/missing.ini"), "");
    unlink(conf.c_str());
    rmdir(dir.c_str());

    if (access("/QXUIConf.ini", F_OK) != 0) {
        EXPECT_EQ(ServiceLocator::ConfigPath("/opt/apps/x/files/lib/"), "/opt/apps/x/files/lib/../bin/QXUIConf.ini");
    }
}

TEST(QxUiServiceLocator, StartsOnlyTrustedExecutables) {
    const std::string dir = TempDir();
    const std::string prog = dir + "/prog";
    std::ofstream(prog) << "#!/bin/true\n";
    chmod(prog.c_str(), 0755);
    EXPECT_TRUE(ServiceStarter::IsTrustedProgram(prog));
    chmod(prog.c_str(), 0757);  // writable by others
    EXPECT_FALSE(ServiceStarter::IsTrustedProgram(prog));
    chmod(prog.c_str(), 0644);  // not executable
    EXPECT_FALSE(ServiceStarter::IsTrustedProgram(prog));
    EXPECT_FALSE(ServiceStarter::IsTrustedProgram("prog"));  // relative
    EXPECT_FALSE(ServiceStarter::IsTrustedProgram(dir));     // not a regular file
    EXPECT_FALSE(ServiceStarter::Launch(dir + "/missing"));
    unlink(prog.c_str());
    rmdir(dir.c_str());
}

// The client finds no service, starts the configured program (here the scripted
// service, named through QXUI_PROMPTOR) and then holds its session with it.
TEST(QxUiServiceStart, StartsTheServiceWhenNobodyListens) {
    UiApi api;
    std::string missing;
    ASSERT_TRUE(api.Load(&missing)) << missing;
    const std::string dir = TempDir();
    const std::string record = dir + "/record.txt";
    setenv("QXUI_SOCKET", qxprompt_test::ScriptedPromptService::UniqueSocketName().c_str(), 1);
    setenv("QXUI_PROMPTOR", QX_BIN_DIR "/qx_prompt_script", 1);
    setenv("QX_PROMPT_SCRIPT", "ok", 1);
    setenv("QX_PROMPT_RECORD", record.c_str(), 1);
    setenv("QX_PROMPT_IDLE", "5", 1);

    ASSERT_EQ(api.BeginSession(0x20000000ULL, 0), UIRV_OK);
    EXPECT_EQ(api.MessageBox(0, "Title_Warning", "PIN_InitPIN_To_Sign"), UIRV_OK);
    EXPECT_EQ(api.EndSession(), UIRV_OK);

    // The started service is not the caller's child; stop it by its PID.
    std::string text;
    for (int i = 0; i < 250 && text.find("request=2") == std::string::npos; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        text = ReadAll(record);
    }
    const size_t at = text.find("pid=");
    ASSERT_NE(at, std::string::npos) << text;
    const pid_t pid = static_cast<pid_t>(std::atol(text.c_str() + at + 4));
    ASSERT_GT(pid, 1);
    // Detached: neither our child nor in our session.
    const std::string stat = ReadAll("/proc/" + std::to_string(pid) + "/stat");
    const size_t paren = stat.rfind(')');
    ASSERT_NE(paren, std::string::npos);
    std::istringstream fields(stat.substr(paren + 2));
    char state = 0;
    long ppid = 0, pgrp = 0, session = 0;
    fields >> state >> ppid >> pgrp >> session;
    EXPECT_NE(ppid, static_cast<long>(getpid()));
    EXPECT_NE(session, static_cast<long>(getsid(0)));
    kill(pid, SIGTERM);
    EXPECT_NE(text.find("request=1 reply=0"), std::string::npos) << text;
    EXPECT_NE(text.find("request=14 reply=0"), std::string::npos) << text;
    EXPECT_NE(text.find("request=2 reply=0"), std::string::npos) << text;
    EXPECT_EQ(text.find("error="), std::string::npos) << text;
    unlink(record.c_str());
    rmdir(dir.c_str());
    for (const char* name : {"QXUI_SOCKET", "QXUI_PROMPTOR", "QX_PROMPT_SCRIPT", "QX_PROMPT_RECORD", "QX_PROMPT_IDLE"})
        unsetenv(name);
}

// A started service that ends at once (as Promptor does without a display)
// ends the wait for it: the caller hears at once, not after the connect bound.
TEST(QxUiServiceStart, GivesUpWhenTheStartedServiceEnds) {
    UiApi api;
    std::string missing;
    ASSERT_TRUE(api.Load(&missing)) << missing;
    setenv("QXUI_SOCKET", qxprompt_test::ScriptedPromptService::UniqueSocketName().c_str(), 1);
    setenv("QXUI_PROMPTOR", "/bin/true", 1);
    setenv("QXUI_CONNECT_TIMEOUT_MS", "600000", 1);  // ten minutes: only the service's end can stop it sooner

    auto begin = std::async(std::launch::async, [&] { return api.BeginSession(0x20000000ULL, 0); });
    // A guard against a hang, far above the few milliseconds this takes.
    ASSERT_EQ(begin.wait_for(std::chrono::seconds(60)), std::future_status::ready)
        << "the client is still trying to reach a service that has ended";
    EXPECT_EQ(begin.get(), static_cast<unsigned long>(UIRV_NO_SERVICE));
    for (const char* name : {"QXUI_SOCKET", "QXUI_PROMPTOR", "QXUI_CONNECT_TIMEOUT_MS"}) unsetenv(name);
}

}  // namespace
