// KeyCoreTestStack.cpp - start-up of the token manager's stack tests.
#include "KeyCoreTestStack.h"

#include <dlfcn.h>

#include <cstdlib>
#include <fstream>

#include "KeyCoreGlobals.h"
#include "aux_api.h"
#include "keycore_api.h"
#include "registry/PluginRegistry.h"
#include "slot_info.h"
#include "vkey/control/control_client.h"

namespace keycore_test {

std::string DefaultUserPIN()
{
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
    unsigned char select[7] = {0x00, 0xA4, 0x00, 0x00, 0x02, static_cast<unsigned char>(fid >> 8),
                               static_cast<unsigned char>(fid & 0xFF)};
    unsigned char resp[KEYCORE_MAX_RESPONSE_DATA];
    unsigned long len = 0;
    return NDTransmit(dev, select, sizeof select, resp, &len);
}

KeyCoreTestStack::KeyCoreTestStack(const std::string& iniFile, const std::string& iniText)
{
    if (!vkey::testing::StackEnv::available()) return;
    stack = std::make_unique<vkey::testing::StackEnv>(vkey::testing::StackEnv::fromEnvironment());
    server = std::make_unique<PrivateTokenServer>();
    iniPath = iniFile;
    std::ofstream(iniPath) << iniText;
    setenv("QX_AUX_INI", iniPath.c_str(), 1);
    if (!prompt.Start()) return;
    setenv("QXUI_SOCKET", prompt.SocketName().c_str(), 1);
    char folder[] = QX_LIB_DIR "/";
    KeyCoreStart(folder);
    m_started = true;
}

bool KeyCoreTestStack::baseReady() const
{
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
    std::vector<std::string> files;
    vkey::testing::FilesBelow("/tmp/~QXLOG", files);
    vkey::testing::FilesBelow(stack->dir(), files);
    return files;
}

}  // namespace keycore_test
