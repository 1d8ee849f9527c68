// SkfLibrary.h - the SKF provider loaded the way an outside application
// loads it: dlopen by path and every function taken by name into a pointer
// typed after the public header's prototype.
#pragma once

#include <dlfcn.h>

#include <string>

#include "skf.h"

namespace qxskf_tools {

class SkfLibrary {
public:
    explicit SkfLibrary(const std::string& path) : m_handle(dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL)) {}
    ~SkfLibrary()
    {
        if (m_handle) dlclose(m_handle);
    }
    SkfLibrary(const SkfLibrary&) = delete;
    SkfLibrary& operator=(const SkfLibrary&) = delete;

    bool Loaded() const { return m_handle != nullptr; }
    static std::string LastError()
    {
        const char* e = dlerror();
        return e ? e : "";
    }

    // The provider's function of that name as the pointer type Pfn, or null.
    template <class Pfn>
    Pfn Get(const char* name) const
    {
        return m_handle ? reinterpret_cast<Pfn>(dlsym(m_handle, name)) : nullptr;
    }

private:
    void* m_handle;
};

// SKF_FN(lib, SKF_ConnectDev) -> a pointer typed by the public header.
#define SKF_FN(lib, name) ((lib).Get<SKF_PFN_##name>(#name))

}  // namespace qxskf_tools
