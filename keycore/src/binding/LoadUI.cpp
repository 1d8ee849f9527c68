// LoadUI.cpp - LoadLib_UI / FreeLib_UI: binds the names of libqxuiapi.so into this module's pointers.
#include <dlfcn.h>

#include "LibraryLoader.h"
#include "qx_binding.h"

#define QXBIND_DEFINE_POINTER(name) FN_##name* name = nullptr;
extern "C" {
QXUI_FUNCTION_LIST(QXBIND_DEFINE_POINTER)
}

namespace {
void* g_module = nullptr;

bool BindAll(void* module)
{
    QXUI_FUNCTION_LIST(QXBIND_LOOKUP)
    return true;
}
}  // namespace

extern "C" short LoadLib_UI(long, char* szDir)
{
    void* module = qxbind::OpenLibrary(szDir, QXUI_LIBRARY_FILE, RTLD_LAZY);
    if (!module) return 0;
    g_module = module;
    return BindAll(module) ? 1 : 0;
}

extern "C" int FreeLib_UI(void)
{
    return qxbind::CloseLibrary(g_module);
}
