// KeyCoreInit.cpp - the token manager's load-time start-up and unload:
// logging, the key-model plug-ins of its own folder, the device access,
// algorithm, auxiliary and prompt client libraries, the configuration record.
#include <stdio.h>

#include "core/KeyCoreGlobals.h"
#include "core/KeyCoreLog.h"
#include "qx_binding.h"
#include "registry/PluginRegistry.h"

const QuillVelaConfig* g_pConfig = nullptr;

namespace keycore {

BoundLibraries& Bound()
{
    static BoundLibraries bound;
    return bound;
}

bool ServerDataCacheOn()
{
    return g_pConfig && g_pConfig->dwServerDataCache != 0;
}

}  // namespace keycore

namespace {

void Fail(const char* line)
{
    LogA(KC_TAG, 0, 0, line);
}

}  // namespace

void KeyCoreStart(char* szFolder)
{
    using keycore::Bound;
    char folder[QX_MODULE_PATH_SIZE];
    if (szFolder) {
        LoadLib_Log(0, szFolder);
        snprintf(folder, sizeof(folder), "%s", szFolder);
    } else {
        LoadLib_Log(0, nullptr);
        if (!get_module_path(folder)) return Fail("KeyCoreInit get_module_path failed");
    }
    if (Reg_Load(0, szFolder) != 0) return Fail("Reg_Load failed");
    if (!(Bound().kapi = LoadLib_QXKAPI(0, folder))) return Fail("LoadLib_QXKAPI failed");
    if (!(Bound().alg = LoadLib_Alg(0, folder))) return Fail("LoadLib_Alg failed");
    if (!(Bound().aux = LoadLib_Aux(0, folder))) return Fail("LoadLib_Aux failed");
    g_pConfig = AuxLoadQuillVelaIni(nullptr);
    if (!g_pConfig) return;
    if (!(Bound().ui = LoadLib_UI(0, folder))) return Fail("LoadLib_UI failed");
}

void KeyCoreInit()
{
    KeyCoreStart(nullptr);
}

void KeyCoreFini()
{
    FreeLib_UI();
    FreeLib_Aux();
    FreeLib_QXKAPI();
    FreeLib_Alg();
    Reg_Unload();
    FreeLib_Log();
}
