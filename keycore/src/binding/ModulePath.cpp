// ModulePath.cpp - module_path: the folder of the module that holds this code.
#include <dlfcn.h>
#include <string.h>

#include "qx_binding.h"

extern "C" short module_path(char* szPath)
{
    if (!szPath) return 0;
    Dl_info info;
    memset(&info, 0, sizeof(info));
    if (!dladdr(reinterpret_cast<void*>(&module_path), &info) || !info.dli_fname) return 0;
    char path[QX_MODULE_PATH_SIZE];
    size_t n = strnlen(info.dli_fname, sizeof(path) - 1);
    memcpy(path, info.dli_fname, n);
    path[n] = '\0';
    char* slash = strrchr(path, '/');
    if (slash) slash[1] = '\0';
    else path[0] = '\0';
    memcpy(szPath, path, strlen(path) + 1);
    return 1;
}
