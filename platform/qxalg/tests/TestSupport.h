// Shared helpers of the algorithm library's tests: hex conversion and the
// library under test, opened from the build's library folder and bound by
// name exactly as the loaders bind it.
#pragma once

#include "qxalg_api.h"

#include <string>
#include <vector>

namespace qxtest {

using Bytes = std::vector<unsigned char>;

Bytes hex(const std::string& text);  // white space ignored
std::string toHex(const unsigned char* p, std::size_t n);
inline std::string toHex(const Bytes& b) { return toHex(b.data(), b.size()); }
inline Bytes bytesOf(const std::string& s) { return Bytes(s.begin(), s.end()); }

struct QxalgLibrary {
    void* handle = nullptr;
    int bound = 0;  // names bound, in binding order
#define QXTEST_POINTER(name) PFN_##name name = nullptr;
    QXALG_FUNCTION_LIST(QXTEST_POINTER)
#undef QXTEST_POINTER
};

// Opens build/lib/libqxalg.so once (RTLD_LAZY | RTLD_DEEPBIND, as the loaders
// do) and binds every name; the test fails when the library cannot be opened.
const QxalgLibrary& qxa();

// Opens the library afresh and binds into lib; returns dlerror() text or "".
std::string openLibrary(QxalgLibrary& lib);

}  // namespace qxtest
