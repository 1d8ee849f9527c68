// LibraryLoader.cpp - path building, dlopen/dlsym/dlclose for the loaders.
#include "LibraryLoader.h"

#include <dlfcn.h>
#include <string.h>

#include "qx_binding.h"

namespace qxbind {

// Joins a folder and a file name in a fixed buffer and wraps the dynamic loader for the bind
// functions. The folder is joined as it stands, so szDir must end in '/'.
bool BuildLibraryPath(char* path, const char* szDir, const char* fileName)
{
    memset(path, 0, QX_LIBRARY_PATH_SIZE);
    size_t dirLen = szDir ? strnlen(szDir, QX_LIBRARY_PATH_SIZE) : 0;
    size_t nameLen = strlen(fileName);
    // With 264 bytes at most 263 characters fit; the memset has already supplied the final NUL.
    if (dirLen + nameLen >= QX_LIBRARY_PATH_SIZE) return false;
    if (dirLen) memcpy(path, szDir, dirLen);
    memcpy(path + dirLen, fileName, nameLen);
    return true;
}

void* OpenLibrary(const char* szDir, const char* fileName, int flags)
{
    char path[QX_LIBRARY_PATH_SIZE];
    if (!BuildLibraryPath(path, szDir, fileName)) return nullptr;
    return dlopen(path, flags);
}

void* FindSymbol(void* module, const char* name)
{
    return module ? dlsym(module, name) : nullptr;
}

int CloseLibrary(void*& module)
{
    if (!module) return 0;
    int rc = dlclose(module);
    // Cleared even when dlclose fails, so a second call returns 0.
    module = nullptr;
    return rc;
}

int AlgorithmLibraryFlags()
{
#if defined(QX_NO_DEEPBIND)
    return RTLD_LAZY;
#else
    return RTLD_LAZY | RTLD_DEEPBIND;
#endif
}

}  // namespace qxbind
