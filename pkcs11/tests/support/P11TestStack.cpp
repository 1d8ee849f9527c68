// P11TestStack.cpp - start-up of the PKCS#11 provider's stack tests.
#include "P11TestStack.h"

#include <dlfcn.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>

namespace p11_test {

const char kUserPIN[] = "731956";
const char kSOPIN[] = "48273915";

P11TestStack::P11TestStack(const std::string& iniPath, const std::string& iniText)
{
    if (!vkey::testing::StackEnv::available()) return;
    stack = std::make_unique<vkey::testing::StackEnv>(vkey::testing::StackEnv::fromEnvironment());
    server = std::make_unique<PrivateTokenServer>();
    std::ofstream(iniPath) << iniText;
    setenv("QX_AUX_INI", iniPath.c_str(), 1);
    // Certificates written into a container are registered with the user's
    // store: the run's own folder, not the user's.
    const std::string data = iniPath.substr(0, iniPath.rfind('/')) + "/user-data";
    setenv("XDG_DATA_HOME", data.c_str(), 1);
    if (!prompt.Start()) return;
    setenv("QXUI_SOCKET", prompt.SocketName().c_str(), 1);
    m_logs = RunLogs(stack->dir());
    p11 = std::make_unique<P11Provider>();
    // The token manager stays until the process is gone: unloading it with
    // the provider would leave LeakSanitizer what it keeps for its life.
    if (p11->ok()) dlopen(QX_LIB_DIR "/libkeycore.so", RTLD_LAZY | RTLD_NOLOAD | RTLD_NODELETE);
    m_ready = server->ok() && p11->ok();
}

void P11TestStack::ResetKey(size_t index)
{
    auto ctl = stack->control(index);
    ctl->clearFaults();
    ctl->factoryReset();
    ctl->makeApplication("4D01", kUserPIN, kSOPIN, static_cast<int>(kPinTries), true);
    ctl->clearApduLog();
}

void P11TestStack::RemoveKey(size_t index)
{
    server->InHostNetwork([&] { stack->removeKey(static_cast<int>(index)); });
}

void P11TestStack::InsertKey(size_t index)
{
    server->InHostNetwork([&] { stack->insertKey(static_cast<int>(index)); });
}

std::string P11TestStack::ProviderLogText() const
{
    const std::string own = OwnLogText();
    std::string lines;
    for (size_t at = 0; at < own.size();) {
        const size_t end = std::min(own.find('\n', at), own.size());
        const std::string line = own.substr(at, end - at);
        const size_t word = line.rfind("Enter ", 0) == 0 ? 6 : line.rfind("Exit", 0) == 0 ? 4 : std::string::npos;
        if (word != std::string::npos) {
            const size_t name = line.find_first_not_of(' ', word);
            if (name != std::string::npos && line.compare(name, 2, "C_") == 0) lines += line + "\n";
        }
        at = end + 1;
    }
    return lines;
}

}  // namespace p11_test
