// LoadLog.cpp - LoadLib_Log / FreeLib_Log: LogA and LogW of libqxlog.so,
// with do-nothing fallbacks so that logging never fails a caller.
#include <dlfcn.h>

#include "LibraryLoader.h"
#include "qx_binding.h"

extern "C" {
void LogADoNothing(const char*, unsigned long, unsigned long, const char*, ...) {}
void LogWDoNothing(const wchar_t*, unsigned long, unsigned long, const wchar_t*, ...) {}

FN_LogA* LogA = LogADoNothing;
FN_LogW* LogW = LogWDoNothing;
}

namespace {
void* g_module = nullptr;
}

extern "C" short LoadLib_Log(long, char* szDir)
{
    char folder[QX_MODULE_PATH_SIZE];
    const char* dir = szDir;
    if (!dir) {
        if (!module_path(folder)) return 0;
        dir = folder;
    }
    void* module = qxbind::OpenLibrary(dir, QXLOG_LIBRARY_FILE, RTLD_LAZY);
    if (!module) return 0;
    g_module = module;
    void* w = qxbind::FindSymbol(module, "LogW");
    void* a = qxbind::FindSymbol(module, "LogA");
    LogW = w ? reinterpret_cast<FN_LogW*>(w) : LogWDoNothing;
    LogA = a ? reinterpret_cast<FN_LogA*>(a) : LogADoNothing;
    return 1;
}

extern "C" int FreeLib_Log(void)
{
    // Calls after the library is gone must not reach it.
    LogA = LogADoNothing;
    LogW = LogWDoNothing;
    return qxbind::CloseLibrary(g_module);
}
