// LoadAlg.cpp - LoadLib_Alg / FreeLib_Alg: binds the names of libqxalg.so into this module's pointers.
#include <dlfcn.h>

#include "LibraryLoader.h"
#include "qx_binding.h"

// Expands one name list twice: first into null function pointers, then into the lookups that fill
// them. Callers may use the pointers only after LoadLib_Alg returned 1.
#define QXBIND_DEFINE_POINTER(name) FN_##name* name = nullptr;
extern "C" {
QXALG_FUNCTION_LIST(QXBIND_DEFINE_POINTER)
}

namespace {
void* g_module = nullptr;

bool BindAll(void* module)
{
    QXALG_FUNCTION_LIST(QXBIND_LOOKUP)
    return true;
}
}  // namespace

extern "C" short LoadLib_Alg(long, char* szDir)
{
    void* module = qxbind::OpenLibrary(szDir, "libqxalg.so", qxbind::AlgorithmLibraryFlags());
    if (!module) return 0;
    g_module = module;
    // After a missing name the module stays in g_module, so FreeLib_Alg can still close it.
    return BindAll(module) ? 1 : 0;
}

extern "C" int FreeLib_Alg(void)
{
    return qxbind::CloseLibrary(g_module);
}
