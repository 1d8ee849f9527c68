// container_name.cpp - random GUID container names.
#include "container_name.h"

#include <errno.h>
#include <sys/random.h>

#include <cstdio>

namespace qxaux {
namespace {

// Makes container names from 16 random bytes, which RandomBytes collects across short or
// interrupted getrandom calls and NewContainerName stamps and prints as hex. A return of 0 counts
// as failure, so the loop cannot spin.
bool RandomBytes(unsigned char* out, std::size_t len) {
    while (len > 0) {
        ssize_t n = getrandom(out, len, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        out += n;
        len -= static_cast<std::size_t>(n);
    }
    return true;
}

}  // namespace

std::string NewContainerName() {
    unsigned char b[16];
    if (!RandomBytes(b, sizeof b)) return {};
    // The masks keep the random low bits: 0xA7 becomes 0x47 here, and 0xFF becomes 0xBF in the
    // next line.
    b[6] = static_cast<unsigned char>((b[6] & 0x0F) | 0x40);  // version 4
    b[8] = static_cast<unsigned char>((b[8] & 0x3F) | 0x80);  // RFC 4122 variant
    char name[kContainerNameLength + 1];
    std::snprintf(name, sizeof name, "{%02X%02X%02X%02X-%02X%02X-%02X%02X-%02X%02X-%02X%02X%02X%02X%02X%02X}", b[0],
                  b[1], b[2], b[3], b[4], b[5], b[6], b[7], b[8], b[9], b[10], b[11], b[12], b[13], b[14], b[15]);
    return name;
}

}  // namespace qxaux
