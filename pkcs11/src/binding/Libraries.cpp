// Libraries.cpp - P11Init and the configuration record.
#include "binding/Libraries.h"

#include <string.h>

#include "binding/KeyCore.h"
#include "binding/P11Log.h"
#include "qx_binding.h"

namespace p11 {

namespace {
// Set by P11Init once the record is loaded; a later failure there leaves it set, so a non-null
// value does not show that the token manager was bound.
const QuillVelaConfig* g_pConfig = nullptr;
}  // namespace

const QuillVelaConfig* Config()
{
    return g_pConfig;
}

short get_module_path(char* dir)
{
    // The leading :: reaches the global function; without it this call would recurse without end.
    if (!::get_module_path(dir)) return 0;
    return dir[0] != '\0';
}

void P11Init()
{
    // Comes first because each failure below is reported through Log.
    LoadLib_Log(0, nullptr);
    char dir[QX_MODULE_PATH_SIZE];
    memset(dir, 0, sizeof dir);
    if (!get_module_path(dir)) {
        Log("P11Init get_module_path failed");
        return;
    }
    if (!LoadLib_Aux(0, dir)) {
        Log("LoadLib_Aux failed");
        return;
    }
    g_pConfig = AuxLoadQuillVelaIni ? AuxLoadQuillVelaIni(dir) : nullptr;
    if (!g_pConfig) {
        Log("AuxLoadQuillVelaIni failed");
        return;
    }
    if (!keycore::Load(dir)) {
        Log("LoadLib_KeyCore failed");
        return;
    }
    if (!LoadLib_Alg(0, dir)) {
        Log("LoadLib_Alg failed");
        return;
    }
}

void P11Fini() {}

}  // namespace p11
