// PrivateTmp.cpp - gives the test process a private, empty /tmp before any
// test runs, so that the log folder's real path can be used without touching
// the machine's log files. Without the privilege the tests that need an
// empty /tmp are skipped and the rest use the shared folder with care.
#include <fcntl.h>
#include <filesystem>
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

bool IsUnderTmp(const std::string& path)
{
    return path.rfind("/tmp/", 0) == 0;
}

// A build tree that lies below /tmp (a fresh clone in a temporary folder)
// must stay reachable once the private /tmp hides it: it is bound back in
// from a descriptor opened before the mount.
bool KeepReachable(const std::string& path, int fdBeforeMount)
{
    if (fdBeforeMount < 0)
        return true;
    std::error_code ignored;
    std::filesystem::create_directories(path, ignored);
    const std::string source = "/proc/self/fd/" + std::to_string(fdBeforeMount);
    const bool bound = mount(source.c_str(), path.c_str(), nullptr, MS_BIND, nullptr) == 0;
    close(fdBeforeMount);
    return bound;
}

bool EnterPrivateTmp()
{
    if (unshare(CLONE_NEWNS) != 0)
        return false;
    if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
        return false;
    // Opened inside the new namespace: a bind mount takes only a mount of its own namespace.
    const std::string binaryDir = QX_BINARY_DIR;
    const int binaryFd = IsUnderTmp(binaryDir) ? open(binaryDir.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC) : -1;
    if (mount("qxlog-test-tmp", "/tmp", "tmpfs", MS_NOSUID | MS_NODEV, "mode=1777") != 0)
        return false;
    return KeepReachable(binaryDir, binaryFd);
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
