// PluginState.cpp - the plug-in's start-up and unload, its configuration
// record and callback table.
#include "PluginState.h"

#include <string.h>

#include "qx_binding.h"

const QuillVelaConfig* g_pConfig = nullptr;
CallbackFunctionTable g_callbackFunction = {};

_SlotInfo* CheckedSlot(long hDev)
{
    if (IsNullDeviceHandle(hDev)) return nullptr;
    _SlotInfo* slot = SlotFromHandle(hDev);
    return slot->dwTag == SLOTINFO_TAG ? slot : nullptr;
}

unsigned long PluginTransmit(long hDev, keycore::Command& cmd, keycore::Response& resp)
{
    if (!g_callbackFunction.NDTransmit) return CKR_FUNCTION_NOT_SUPPORTED;
    if (!cmd.complete()) return CKR_ARGUMENTS_BAD;
    resp.len = 0;
    return g_callbackFunction.NDTransmit(hDev, cmd.bytes, cmd.len, resp.data, &resp.len);
}

namespace {

// Loads the libraries the plug-in calls, in order, stopping silently at the
// first that fails; the plug-in stays loaded with what it got.
__attribute__((constructor)) void KeyModelInit()
{
    char dir[QX_MODULE_PATH_SIZE] = {};
    if (!get_module_path(dir)) return;
    LoadLib_Log(0, dir);
    if (!LoadLib_QXKAPI(0, dir)) return;
    if (!LoadLib_Alg(0, dir)) return;
    if (!LoadLib_Aux(0, dir)) return;
    g_pConfig = AuxLoadQuillVelaIni(dir);
    if (!g_pConfig) return;
    LoadLib_UI(0, dir);
}

__attribute__((destructor)) void KeyModelFinish()
{
    FreeLib_UI();
    FreeLib_Aux();
    FreeLib_Alg();
    FreeLib_QXKAPI();
}

}  // namespace
