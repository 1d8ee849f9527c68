// P11Provider.cpp - opening the provider and taking its function list.
#include "P11Provider.h"

#include <dlfcn.h>

namespace p11_test {

P11Provider::P11Provider(const std::string& libDir)
{
    const std::string path = libDir + "/" QX_PKCS11_LIBRARY_FILE;
    m_module = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!m_module) {
        m_error = dlerror();
        return;
    }
    auto getList = reinterpret_cast<CK_C_GetFunctionList>(dlsym(m_module, "C_GetFunctionList"));
    if (!getList) {
        m_error = "no C_GetFunctionList";
        return;
    }
    CK_FUNCTION_LIST_PTR list = nullptr;
    if (getList(&list) != CKR_OK || !list) {
        m_error = "C_GetFunctionList failed";
        return;
    }
    // The provider stays loaded for the life of the test program, as it
    // does in an application: its libraries are process-wide.
    m_list = list;
}

}  // namespace p11_test
