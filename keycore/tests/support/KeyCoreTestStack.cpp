// KeyCoreTestStack.cpp - start-up of the token manager's stack tests.
#include "KeyCoreTestStack.h"

#include <dlfcn.h>

#include <cstdlib>
#include <fstream>

#include "KeyCoreGlobals.h"
#include "aux_api.h"
#include "keycore_api.h"
#include "registry/PluginRegistry.h"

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

}  // namespace keycore_test
