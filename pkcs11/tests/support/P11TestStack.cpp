// P11TestStack.cpp - start-up of the PKCS#11 provider's stack tests.
#include "P11TestStack.h"

#include <dlfcn.h>
#include <sys/stat.h>

#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <fstream>

namespace p11_test {

const char kUserPIN[] = "731956";
const char kSOPIN[] = "48273915";

namespace {

// A log line without its time and process header.
std::string MessageOf(const std::string& line)
{
    if (!line.empty() && line[0] == '[') {
        const size_t end = line.find("]>");
        if (end != std::string::npos) return line.substr(end + 2);
    }
    if (!line.empty() && isdigit(static_cast<unsigned char>(line[0]))) {
        const size_t blank = line.find(' ');
        return blank == std::string::npos ? std::string() : line.substr(blank + 1);
    }
    return line;
}

}  // namespace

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
    for (const std::string& path : LogFiles()) {
        struct stat st;
        if (stat(path.c_str(), &st) == 0) m_logSizesAtStart[path] = st.st_size;
    }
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

std::vector<std::string> P11TestStack::LogFiles() const
{
    std::vector<std::string> files;
    vkey::testing::FilesBelow("/tmp/~QXLOG", files);
    if (stack) vkey::testing::FilesBelow(stack->dir(), files);
    files.push_back("/tmp/QXTokenServer.log");
    files.push_back("/tmp/QXAux.log");
    files.push_back("/tmp/uilog.txt");
    return files;
}

std::string P11TestStack::NewLogText() const
{
    std::string text;
    for (const std::string& path : LogFiles()) {
        std::ifstream in(path);
        if (!in) continue;
        auto it = m_logSizesAtStart.find(path);
        if (it != m_logSizesAtStart.end()) in.seekg(it->second);
        std::string line;
        while (std::getline(in, line)) text += MessageOf(line) + "\n";
    }
    return text;
}

std::string P11TestStack::OwnLogText() const
{
    char mark[32];
    snprintf(mark, sizeof mark, "-[%08d:", static_cast<int>(getpid()));
    std::string text;
    for (const std::string& path : LogFiles()) {
        std::ifstream in(path);
        if (!in) continue;
        auto it = m_logSizesAtStart.find(path);
        if (it != m_logSizesAtStart.end()) in.seekg(it->second);
        std::string line;
        while (std::getline(in, line))
            if (line.find(mark) != std::string::npos) text += MessageOf(line) + "\n";
    }
    return text;
}

std::string P11TestStack::StandingAlone(const std::string& text, const std::string& secret)
{
    for (size_t at = text.find(secret); at != std::string::npos; at = text.find(secret, at + 1)) {
        const bool before = at > 0 && isxdigit(static_cast<unsigned char>(text[at - 1]));
        const size_t end = at + secret.size();
        const bool after = end < text.size() && isxdigit(static_cast<unsigned char>(text[end]));
        if (!before && !after) return text.substr(at > 60 ? at - 60 : 0, 120);
    }
    return "";
}

}  // namespace p11_test
