// PrivateTmp.cpp - gives the test process a private, empty /tmp before any
// test runs, so that the log folder's real path can be used without touching
// the machine's log files. Without the privilege the tests that need an
// empty /tmp are skipped and the rest use the shared folder with care.
#include <fstream>
#include <gtest/gtest.h>
#include <sched.h>
#include <sstream>
#include <sys/mount.h>
#include <unistd.h>

#include "TestSupport.h"

namespace qxlog_test {

namespace {

bool g_privateTmp = false;

bool EnterPrivateTmp()
{
    if (unshare(CLONE_NEWNS) != 0)
        return false;
    if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
        return false;
    return mount("qxlog-test-tmp", "/tmp", "tmpfs", MS_NOSUID | MS_NODEV, "mode=1777") == 0;
}

class PrivateTmpEnvironment : public testing::Environment {
public:
    void SetUp() override { g_privateTmp = EnterPrivateTmp(); }
};

testing::Environment* const g_environment = testing::AddGlobalTestEnvironment(new PrivateTmpEnvironment);

} // namespace

bool HavePrivateTmp()
{
    return g_privateTmp;
}

std::string ReadFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

std::string UniqueMarker(const char* what)
{
    static int counter = 0;
    return std::string("qxlog-test-") + what + "-" + std::to_string(getpid()) + "-" + std::to_string(++counter);
}

} // namespace qxlog_test
