// SkfProvider.h - the SKF provider as an outside application sees it:
// libqxskf_NKLB.so opened with dlopen and every function taken by name,
// typed only by the public header skf.h.
#pragma once

#include <string>

#include "skf.h"

namespace skf_test {

struct SkfProvider {
    // Opens the provider from `libDir` (the build's library folder by default).
    explicit SkfProvider(const std::string& libDir = QX_LIB_DIR);
    ~SkfProvider();
    SkfProvider(const SkfProvider&) = delete;
    SkfProvider& operator=(const SkfProvider&) = delete;

    // Open, and every plain SKF_ name found.
    bool ok() const { return m_module != nullptr && m_missing.empty(); }
    // Names that could not be found (empty when all were).
    const std::string& missing() const { return m_missing; }
    void* module() const { return m_module; }

#define SKF_TEST_POINTER(ret, name, params) SKF_PFN_SKF_##name name = nullptr;
    SKF_FUNCTION_LIST(SKF_TEST_POINTER)
#undef SKF_TEST_POINTER
    // The four certificate extensions, by their C++ names (null when absent).
    SKF_PFN_SKF_WriteCert WriteCert = nullptr;
    SKF_PFN_SKF_ReadCert ReadCert = nullptr;
    SKF_PFN_SKF_CreateCert CreateCert = nullptr;
    SKF_PFN_SKF_DelectCert DelectCert = nullptr;

private:
    void* m_module = nullptr;
    std::string m_missing;
};

}  // namespace skf_test
