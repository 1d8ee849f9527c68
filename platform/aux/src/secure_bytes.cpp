// secure_bytes.cpp - wiping of secrets held in memory.
#include "secure_bytes.h"

#include <string.h>

namespace qxaux {

void WipeMemory(void* p, std::size_t n) noexcept {
    if (p != nullptr && n != 0) explicit_bzero(p, n);
}

void WipeString(std::string& s) noexcept {
    WipeMemory(s.data(), s.capacity());
    s.clear();
}

}  // namespace qxaux
