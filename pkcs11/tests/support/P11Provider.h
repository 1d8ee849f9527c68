// P11Provider.h - the PKCS#11 provider as an outside application sees it:
// libqxpkcs_nklb_51.so opened with dlopen, reached only through
// C_GetFunctionList and typed only by the public header qx_pkcs11.h.
#pragma once

#include <string>

#include "qx_pkcs11.h"

namespace p11_test {

class P11Provider {
public:
    // Opens the provider from `libDir` (the build's library folder by default).
    explicit P11Provider(const std::string& libDir = QX_LIB_DIR);
    P11Provider(const P11Provider&) = delete;
    P11Provider& operator=(const P11Provider&) = delete;

    bool ok() const { return m_list != nullptr; }
    const std::string& error() const { return m_error; }
    // The function list (null when the provider could not be opened).
    CK_FUNCTION_LIST* operator->() const { return m_list; }
    CK_FUNCTION_LIST* list() const { return m_list; }

private:
    void* m_module = nullptr;
    CK_FUNCTION_LIST* m_list = nullptr;
    std::string m_error;
};

}  // namespace p11_test
