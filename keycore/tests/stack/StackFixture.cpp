// StackFixture.cpp - start-up of the built-in token manager for the tests.
#include "StackFixture.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include "KeyCoreGlobals.h"
#include "StackSupport.h"
#include "../support/StackKeys.h"
#include "commands/CommandSupport.h"
#include "keycore_api.h"
#include "keymodel_interface.h"
#include "registry/PluginRegistry.h"

namespace keycore_test {
namespace {

// Starts the token manager at most once per process and gives tests a prepared, opened stack key.
// The first call of Stack() or StackReady() builds the static Started; when no test stack is
// available it stays empty, so Stack() throws and StackReady() returns false. Each OpenKey adds
// its own context and device handle on top of that shared start-up.
struct Started {
    Started()
    {
        if (!vkey::testing::StackEnv::available()) return;
        stack = std::make_unique<vkey::testing::StackEnv>(vkey::testing::StackEnv::fromEnvironment());
        server = std::make_unique<PrivateTokenServer>();
        char folder[] = QX_LIB_DIR "/";
        KeyCoreStart(folder);
        ready = server->ok() && keycore::Bound().kapi && g_nDevRefRegCount > 0;
    }
    std::unique_ptr<vkey::testing::StackEnv> stack;
    std::unique_ptr<PrivateTokenServer> server;
    bool ready = false;
};

Started& Instance()
{
    static Started started;
    return started;
}

}  // namespace

vkey::testing::StackEnv& Stack()
{
    if (!Instance().stack) throw std::runtime_error("no stack");
    return *Instance().stack;
}

bool StackReady() { return Instance().ready; }

unsigned long TokenOfKey(long hContext, int keyIndex) { return TokenOfReader(hContext, Stack().key(keyIndex).reader); }

// Check StackReady() first: the context is established here before TokenOfKey() reaches Stack(),
// which is what starts the token manager. If no context or token is found, m_openResult keeps ~0UL
// and cannot pass for success.
OpenKey::OpenKey(int keyIndex)
{
    if (NDEstablishContext(&m_hContext) != 0) return;
    m_tokenID = TokenOfKey(m_hContext, keyIndex);
    if (m_tokenID) m_openResult = NDOpen(m_hContext, m_tokenID, &m_hDev);
}

void OpenKey::Close()
{
    if (m_hDev) NDClose(m_hDev);
    // A zero handle makes a second call do nothing, so the destructor can follow an explicit
    // Close().
    m_hDev = 0;
}

OpenKey::~OpenKey()
{
    Close();
    if (m_hContext) NDReleaseContext(m_hContext);
}

void PrepareKey(int keyIndex)
{
    auto ctl = Stack().control(keyIndex);
    ctl->clearFaults();
    ctl->factoryReset();
    ctl->request("mkapp 4D01 - 12345678");
    ctl->makeEf("3F00/4D01/0A01", 6000);
    ctl->makeEf("3F00/4D01/1001", 5000);
    // Cleared last, so CommandHeaders() starts from an empty log.
    ctl->clearApduLog();
}

std::string Hex(const unsigned char* p, std::size_t n) { return LowerHex(p, n); }

std::vector<std::string> CommandHeaders(vkey::ControlClient& ctl, std::size_t headerBytes)
{
    std::vector<std::string> out;
    for (const vkey::LoggedApdu& a : ctl.apduLog())
        out.push_back(Hex(a.command.data(), std::min(headerBytes, a.command.size())));
    return out;
}

}  // namespace keycore_test
