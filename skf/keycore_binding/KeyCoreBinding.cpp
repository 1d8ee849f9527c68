// KeyCoreBinding.cpp - LoadLib_KeyCore, load_dll_fun and FreeLib_KeyCore.
#include "KeyCoreBinding.h"

#include <dlfcn.h>
#include <string.h>

#include <mutex>

namespace skfkc {
// Holds the process-wide function pointers of the token manager and keeps them in step with one
// loaded library. LoadLib_KeyCore builds the path, drops an earlier library, opens the new one and
// hands it to load_dll_fun, which fills the pointers by name; FreeLib_KeyCore undoes this. Both
// run under g_loadMutex, and both clear the pointers before dlclose, so none is left aimed at
// unmapped code.
#define SKFKC_DEFINE_POINTER(name) FN_##name* p##name = nullptr;
KEYCORE_BOUND_FUNCTION_LIST(SKFKC_DEFINE_POINTER)
#undef SKFKC_DEFINE_POINTER

namespace {
void* g_module = nullptr;
int g_boundCount = 0;
std::mutex g_loadMutex;
constexpr size_t kPathSize = 256;
constexpr char kFileName[] = KEYCORE_LIBRARY_FILE;

void ClearPointers()
{
#define SKFKC_CLEAR(name) p##name = nullptr;
    KEYCORE_BOUND_FUNCTION_LIST(SKFKC_CLEAR)
#undef SKFKC_CLEAR
    g_boundCount = 0;
}
}  // namespace

int BoundFunctionCount()
{
    return g_boundCount;
}
}  // namespace skfkc

// Takes no lock itself: LoadLib_KeyCore calls it with g_loadMutex held, and that mutex is not
// recursive.
short load_dll_fun(void* module)
{
    using namespace skfkc;
    if (!module) return 0;
    g_boundCount = 0;
#define SKFKC_LOOKUP(name)                                         \
    {                                                              \
        void* sym = dlsym(module, #name);                          \
        if (!sym) return 0;                                        \
        p##name = reinterpret_cast<FN_##name*>(sym);               \
        ++g_boundCount;                                            \
    }
    KEYCORE_BOUND_FUNCTION_LIST(SKFKC_LOOKUP)
#undef SKFKC_LOOKUP
    return 1;
}

short LoadLib_KeyCore(long, char* szDir)
{
    using namespace skfkc;
    std::lock_guard<std::mutex> lock(g_loadMutex);
    char path[kPathSize];
    memset(path, 0, sizeof path);
    const size_t dirLen = szDir ? strnlen(szDir, kPathSize) : 0;
    // sizeof kFileName counts the closing NUL. With the 14 bytes of "libkeycore.so", a directory
    // of 242 characters just fits, and one of 243 is refused.
    if (dirLen + sizeof kFileName > kPathSize) return 0;  // does not fit 255 characters
    if (dirLen) memcpy(path, szDir, dirLen);
    memcpy(path + dirLen, kFileName, sizeof kFileName);
    if (g_module) {  // a second load starts over
        ClearPointers();
        dlclose(g_module);
        g_module = nullptr;
    }
    void* module = dlopen(path, RTLD_LAZY);
    if (!module) return 0;
    g_module = module;
    return load_dll_fun(module);
}

void FreeLib_KeyCore(void)
{
    using namespace skfkc;
    std::lock_guard<std::mutex> lock(g_loadMutex);
    if (!g_module) return;
    ClearPointers();
    dlclose(g_module);
    g_module = nullptr;
}
