// Hex helpers and the dlopen binding of the library under test.
#include "TestSupport.h"

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <stdexcept>

namespace qxtest {

// Converts between hex text and bytes, and loads the library under test into a table of function
// pointers. Tests reach the table through qxa(), whose first call runs openLibrary(): it opens the
// shared object and binds the listed names one after the other. Later calls return the same table,
// or throw again with the error text kept from that first attempt.
Bytes hex(const std::string& text) {
    Bytes out;
    int high = -1;
    for (char c : text) {
        if (std::isspace(static_cast<unsigned char>(c))) continue;
        // Letters count from 10, so 'g' gives 16 and '-' gives -42; the range check turns both
        // away.
        int v = std::isdigit(static_cast<unsigned char>(c)) ? c - '0' : std::tolower(static_cast<unsigned char>(c)) - 'a' + 10;
        if (v < 0 || v > 15) throw std::invalid_argument("bad hex");
        if (high < 0) {
            high = v;
        } else {
            out.push_back(static_cast<unsigned char>(high * 16 + v));
            high = -1;
        }
    }
    if (high >= 0) throw std::invalid_argument("odd hex");
    return out;
}

std::string toHex(const unsigned char* p, std::size_t n) {
    std::string s;
    char buf[3];
    for (std::size_t i = 0; i < n; ++i) {
        std::snprintf(buf, sizeof buf, "%02x", p[i]);
        s += buf;
    }
    return s;
}

std::string openLibrary(QxalgLibrary& lib) {
    const std::string path = std::string(QX_LIB_DIR) + "/libqxalg.so";
#ifdef QX_NO_DEEPBIND
    const int flags = RTLD_LAZY;
#else
    const int flags = RTLD_LAZY | RTLD_DEEPBIND;
#endif
    lib.handle = dlopen(path.c_str(), flags);
    if (lib.handle == nullptr) return dlerror();
    // Counted up by each successful bind, so after a missing name it tells how many came before
    // it.
    lib.bound = 0;
#define QXTEST_BIND(name)                                                          \
    lib.name = reinterpret_cast<PFN_##name>(dlsym(lib.handle, #name));             \
    if (lib.name == nullptr) return std::string("missing ") + #name;               \
    ++lib.bound;
    QXALG_FUNCTION_LIST(QXTEST_BIND)
#undef QXTEST_BIND
    return "";
}

const QxalgLibrary& qxa() {
    static QxalgLibrary lib;
    static std::string error = openLibrary(lib);
    if (!error.empty()) throw std::runtime_error("libqxalg: " + error);
    return lib;
}

}  // namespace qxtest
