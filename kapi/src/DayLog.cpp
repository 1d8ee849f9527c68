// DayLog.cpp - libqxlog's LogA, loaded from this library's folder for the one
// line and released again.
#include "DayLog.h"

#include <dlfcn.h>

#include <string>

namespace qxkapi {

namespace {

using LogAFunction = void (*)(const char*, unsigned long, unsigned long, const char*, ...);

// The folder this library was loaded from, with its trailing '/'; "" when
// it cannot be told.
std::string OwnFolder()
{
    Dl_info info{};
    if (dladdr(reinterpret_cast<const void*>(&WriteDayLog), &info) == 0 || info.dli_fname == nullptr)
        return std::string();
    const std::string path = info.dli_fname;
    const size_t slash = path.rfind('/');
    return slash == std::string::npos || path[0] != '/' ? std::string() : path.substr(0, slash + 1);
}

}  // namespace

void WriteDayLog(const char* message)
{
    const std::string folder = OwnFolder();
    if (folder.empty())
        return;
    void* library = dlopen((folder + "libqxlog.so").c_str(), RTLD_LAZY | RTLD_LOCAL);
    if (library == nullptr)
        return;
    if (auto logA = reinterpret_cast<LogAFunction>(dlsym(library, "LogA")))
        logA("QXKAPI", 0, 0, "%s", message);
    dlclose(library);
}

}  // namespace qxkapi
