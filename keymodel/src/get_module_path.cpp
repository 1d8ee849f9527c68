// get_module_path.cpp - the calling module's folder through dladdr.
#include "get_module_path.h"

#include <dlfcn.h>
#include <string.h>

extern "C" short get_module_path(char* szPath)
{
    if (!szPath) return 0;
    Dl_info info;
    memset(&info, 0, sizeof info);
    if (!dladdr(reinterpret_cast<void*>(&get_module_path), &info) || !info.dli_fname) return 0;
    const size_t n = strnlen(info.dli_fname, QX_MODULE_DIR_SIZE - 1);
    const char* slash = nullptr;
    for (size_t i = 0; i < n; ++i)
        if (info.dli_fname[i] == '/') slash = info.dli_fname + i;
    const size_t keep = slash ? static_cast<size_t>(slash - info.dli_fname) + 1 : 0;
    memcpy(szPath, info.dli_fname, keep);
    szPath[keep] = '\0';
    return 1;
}
