// LoadAux.cpp - LoadLib_Aux / FreeLib_Aux: binds the names of libaux.so into this module's pointers.
#include <dlfcn.h>

#include "LibraryLoader.h"
#include "qx_binding.h"

// Defines one pointer per listed name and fills them from the opened library, where one missing
// name fails the load. AuxGetSetting stands outside the list and is bound by a separate call after
// the load.
#define QXBIND_DEFINE_POINTER(name) FN_##name* name = nullptr;
extern "C" {
AUX_FUNCTION_LIST(QXBIND_DEFINE_POINTER)
FN_AuxGetSetting* AuxGetSetting = nullptr;
}

namespace {
void* g_module = nullptr;

bool BindAll(void* module)
{
    AUX_FUNCTION_LIST(QXBIND_LOOKUP)
    return true;
}
}  // namespace

extern "C" short LoadLib_Aux(long, char* szDir)
{
    void* module = qxbind::OpenLibrary(szDir, AUX_LIBRARY_FILE, RTLD_LAZY);
    if (!module) return 0;
    g_module = module;
    return BindAll(module) ? 1 : 0;
}

extern "C" short BindAuxGetSetting(void)
{
    // Before LoadLib_Aux g_module is null, so the lookup gives null and the result is 0.
    void* sym = qxbind::FindSymbol(g_module, "AuxGetSetting");
    AuxGetSetting = reinterpret_cast<FN_AuxGetSetting*>(sym);
    return sym ? 1 : 0;
}

extern "C" int FreeLib_Aux(void)
{
    return qxbind::CloseLibrary(g_module);
}
