// SkfProvider.cpp - opening the provider and taking its functions by name.
#include "SkfProvider.h"

#include <dlfcn.h>

namespace skf_test {

SkfProvider::SkfProvider(const std::string& libDir)
{
    const std::string path = libDir + "/" SKF_LIBRARY_FILE;
    m_module = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!m_module) {
        m_missing = dlerror();
        return;
    }
#define SKF_TEST_LOOKUP(ret, name, params)                                                    \
    name = reinterpret_cast<SKF_PFN_SKF_##name>(dlsym(m_module, "SKF_" #name));               \
    if (!name) m_missing += std::string(m_missing.empty() ? "" : " ") + "SKF_" #name;
    SKF_FUNCTION_LIST(SKF_TEST_LOOKUP)
#undef SKF_TEST_LOOKUP
    WriteCert = reinterpret_cast<SKF_PFN_SKF_WriteCert>(dlsym(m_module, SKF_SYMBOL_WRITECERT));
    ReadCert = reinterpret_cast<SKF_PFN_SKF_ReadCert>(dlsym(m_module, SKF_SYMBOL_READCERT));
    CreateCert = reinterpret_cast<SKF_PFN_SKF_CreateCert>(dlsym(m_module, SKF_SYMBOL_CREATECERT));
    DelectCert = reinterpret_cast<SKF_PFN_SKF_DelectCert>(dlsym(m_module, SKF_SYMBOL_DELECTCERT));
}

SkfProvider::~SkfProvider()
{
    // The provider stays loaded for the life of the test program: its
    // libraries are process-wide, as they are in an application.
}

}  // namespace skf_test
