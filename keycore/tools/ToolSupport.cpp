// ToolSupport.cpp - what the programs over libkeycore.so share.
#include "ToolSupport.h"

#include <dlfcn.h>
#include <limits.h>
#include <stdio.h>
#include <unistd.h>

#include "aux_api.h"

namespace keycore_tool {

// Locates the library folder from the running program's own path, fetches the default user PIN
// through libaux.so in that folder, and reads secrets from standard input. The two PIN readers
// fill a buffer the caller owns and return false when they have nothing to give.
std::string ProgramLibDir()
{
    char exe[PATH_MAX] = {};
    const ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
    if (n <= 0) return "";
    std::string path(exe, static_cast<size_t>(n));
    // Each cut drops the last path component: /opt/qx/bin/tool becomes /opt/qx/bin, then /opt/qx,
    // and the result is /opt/qx/lib.
    path = path.substr(0, path.rfind('/'));
    return path.substr(0, path.rfind('/')) + "/lib";
}

bool DefaultUserPIN(const std::string& libDir, qx::SecureBytes& pin)
{
    void* aux = dlopen((libDir + "/libaux.so").c_str(), RTLD_LAZY);
    if (!aux) return false;
    auto getSetting = reinterpret_cast<PFN_AuxGetSetting>(dlsym(aux, "AuxGetSetting"));
    unsigned char value[64] = {};
    qx::ScopedWipe wipe(value, sizeof value);
    unsigned long len = sizeof value;
    const bool ok = getSetting && getSetting(AUX_SECTION_SECRETS, AUX_KEY_DEFAULT_USER_PIN, value, &len) == 0 &&
                    len > 0 && len <= sizeof value;
    // The PIN is copied out before the library closes, and a reported length of 0 or above 64
    // leaves pin untouched.
    if (ok) pin.assign(value, value + len);
    dlclose(aux);
    return ok;
}

bool LineFromStdin(qx::SecureBytes& line)
{
    int c;
    while ((c = getchar()) != EOF && c != '\n' && line.size() < 64) line.push_back(static_cast<unsigned char>(c));
    if (!line.empty() && line.back() == '\r') line.pop_back();
    return !line.empty();
}

}  // namespace keycore_tool
