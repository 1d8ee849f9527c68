// KeyCoreTestStack.cpp - start-up of the token manager's stack tests, and
// the work they do with a key.
#include "KeyCoreTestStack.h"

#include <dlfcn.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <stdexcept>

#include "aux_api.h"
#include "core/KeyCoreGlobals.h"
#include "keycore_api.h"
#include "registry/PluginRegistry.h"
#include "slot_info.h"
#include "vkey/control/control_client.h"

namespace keycore_test {

// Brings up the stack, a token server, optionally the prompt service and then the token manager,
// and supplies the helpers that lay out, open and inspect a stack key. A KeyCoreTestStack does
// this in its constructor and stays empty when no stack is available, so baseReady() must hold
// before its pointers are used. Stack(), StackReady(), OpenKey and PrepareKey() share one
// instance, built on first use without a settings file or prompt service.
std::string DefaultUserPIN()
{
    // RTLD_NOLOAD yields a handle only when the library is already in the process, so nothing is
    // loaded just to answer this. The handle still counts as a reference, which dlclose() below
    // gives back.
    void* aux = dlopen(QX_LIB_DIR "/libaux.so", RTLD_LAZY | RTLD_NOLOAD);
    if (!aux) return "";
    auto get = reinterpret_cast<PFN_AuxGetSetting>(dlsym(aux, "AuxGetSetting"));
    char value[64] = {};
    unsigned long len = sizeof value - 1;
    std::string pin;
    if (get && get("Secrets", "DefaultUserPIN", reinterpret_cast<unsigned char*>(value), &len) == 0)
        pin.assign(value, len);
    dlclose(aux);
    return pin;
}

void ResetKey(vkey::ControlClient& ctl, const std::string& model, const std::string& mkapp)
{
    ctl.clearFaults();
    ctl.factoryReset();
    if (!model.empty()) ctl.setModel(model);
    if (!mkapp.empty()) ctl.request("mkapp " + mkapp);
}

unsigned long SelectDF(long dev, unsigned short fid)
{
    // The file ID goes in high byte first: 0x4D01 ends the command as 02 4D 01, the 02 being the
    // data length.
    unsigned char select[7] = {0x00, 0xA4, 0x00, 0x00, 0x02, static_cast<unsigned char>(fid >> 8),
                               static_cast<unsigned char>(fid & 0xFF)};
    unsigned char resp[KEYCORE_MAX_RESPONSE_DATA];
    unsigned long len = 0;
    return NDTransmit(dev, select, sizeof select, resp, &len);
}

KeyCoreTestStack::KeyCoreTestStack()
{
    if (!vkey::testing::StackEnv::available()) return;
    Start();
}

KeyCoreTestStack::KeyCoreTestStack(const std::string& iniFile, const std::string& iniText)
{
    if (!vkey::testing::StackEnv::available()) return;
    iniPath = iniFile;
    // The temporary stream is closed at the end of this statement, so the text is written out
    // before Start() runs.
    std::ofstream(iniPath) << iniText;
    setenv("QX_AUX_INI", iniPath.c_str(), 1);
    Start(true);
}

// The token server's network namespace first: the prompt service's socket
// must live in the namespace the token manager then reaches it from.
void KeyCoreTestStack::Start(bool withPrompt)
{
    stack = std::make_unique<vkey::testing::StackEnv>(vkey::testing::StackEnv::fromEnvironment());
    server = std::make_unique<PrivateTokenServer>();
    if (withPrompt) {
        // Returning here leaves m_started false, so baseReady() reports false although stack and
        // server exist.
        if (!prompt.Start()) return;
        setenv("QXUI_SOCKET", prompt.SocketName().c_str(), 1);
    }
    char folder[] = QX_LIB_DIR "/";
    KeyCoreStart(folder);
    m_started = true;
}

bool KeyCoreTestStack::baseReady() const
{
    // m_started comes first because server is null until Start() has run.
    return m_started && server->ok() && keycore::Bound().kapi && g_nDevRefRegCount > 0;
}

unsigned long KeyCoreTestStack::TokenOf(long context, std::size_t key) const
{
    return TokenOfReader(context, stack->key(key).reader);
}

std::vector<uint32_t> KeyCoreTestStack::RequestCodes(std::size_t from) const
{
    std::vector<uint32_t> codes;
    const auto all = prompt.Requests();
    // A `from` at or past the number of requests gives an empty list.
    for (std::size_t i = from; i < all.size(); ++i) codes.push_back(all[i].code);
    return codes;
}

bool KeyCoreTestStack::FirstRequestValue(uint32_t code, std::size_t from, uint32_t* value) const
{
    const auto all = prompt.Requests();
    for (std::size_t i = from; i < all.size(); ++i)
        if (all[i].code == code && all[i].data.size() >= 4) {
            *value = all[i].data[0] | all[i].data[1] << 8 | all[i].data[2] << 16 |
                     static_cast<uint32_t>(all[i].data[3]) << 24;
            return true;
        }
    return false;
}

std::vector<std::string> KeyCoreTestStack::RunLogFiles() const
{
    return RunLogs::Files(stack->dir());
}

namespace {

KeyCoreTestStack& PlainStack()
{
    static KeyCoreTestStack stack;
    return stack;
}

}  // namespace

vkey::testing::StackEnv& Stack()
{
    if (!PlainStack().stack) throw std::runtime_error("no stack");
    return *PlainStack().stack;
}

bool StackReady() { return PlainStack().baseReady(); }

unsigned long TokenOfKey(long hContext, int keyIndex) { return TokenOfReader(hContext, Stack().key(keyIndex).reader); }

// Needs StackReady() checked beforehand, since the context is established before TokenOfKey()
// reaches Stack(). A failure on the way leaves m_openResult at ~0UL.
OpenKey::OpenKey(int keyIndex)
{
    if (NDEstablishContext(&m_hContext) != 0) return;
    m_tokenID = TokenOfKey(m_hContext, keyIndex);
    if (m_tokenID) m_openResult = NDOpen(m_hContext, m_tokenID, &m_hDev);
}

void OpenKey::Close()
{
    if (m_hDev) NDClose(m_hDev);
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
