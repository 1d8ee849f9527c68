// AlgDll.cpp - CAlgDll's load and unload.
#include "AlgDll.h"

#include <string.h>

#include "qx_binding.h"

// Binds the algorithm library from the provider's own folder on request and releases it on
// destruction.
CAlgDll::~CAlgDll()
{
    FreeLib_Alg();
}

short CAlgDll::AlgLoad(long)
{
    char dir[QX_MODULE_PATH_SIZE];
    memset(dir, 0, sizeof dir);
    if (!get_module_path(dir)) return 0;
    return LoadLib_Alg(0, dir) ? 1 : 0;
}
