// ModulePath.cpp - module_path (and get_module_path): the folder of the
// module that holds this code. Each deliverable compiles its own copy, so
// that each finds its own folder.
#include <dlfcn.h>
#include <limits.h>
#include <stdlib.h>
#include <string.h>

#include "qx_binding.h"

extern "C" short module_path(char* szPath)
{
    if (!szPath) return 0;
    Dl_info info;
    memset(&info, 0, sizeof(info));
    if (!dladdr(reinterpret_cast<void*>(&module_path), &info) || !info.dli_fname) return 0;
    // The real file's folder: a module reached through a symbolic link in
    // another folder (a provider linked into an application's folder) finds
    // the libraries that lie beside its real file.
    const char* name = info.dli_fname;
    char resolved[PATH_MAX];
    if (strchr(name, '/') && realpath(name, resolved)) name = resolved;
    char path[QX_MODULE_PATH_SIZE];
    size_t n = strnlen(name, sizeof(path) - 1);
    memcpy(path, name, n);
    path[n] = '\0';
    char* slash = strrchr(path, '/');
    if (slash) slash[1] = '\0';
    else path[0] = '\0';
    memcpy(szPath, path, strlen(path) + 1);
    return 1;
}

extern "C" short get_module_path(char* szPath)
{
    return module_path(szPath);
}
