// DeviceName.cpp - building and reading SKF device names.
#include "DeviceName.h"

#include <stdio.h>
#include <string.h>

#include "skf.h"

namespace skf {

// The mask keeps the low 32 bits, so at most eight digits follow the prefix; slot 26 ends in "1a".
std::string DeviceName(unsigned long slotID)
{
    char text[kMaxDeviceNameLen + 8];
    snprintf(text, sizeof text, "%s%lx", SKF_DEVICE_NAME_PREFIX, slotID & 0xFFFFFFFFUL);
    return text;
}

bool SlotOfDeviceName(const char* name, unsigned long& slotID)
{
    if (!name) return false;
    // The bound lies above the longest name, so an overlong one is still refused without scanning
    // on for its terminator.
    const size_t len = strnlen(name, 64);
    if (len <= kDevicePrefixLen || len > kMaxDeviceNameLen) return false;
    unsigned long value = 0;
    for (size_t i = kDevicePrefixLen; i < len; ++i) {
        const char c = name[i];
        unsigned digit;
        if (c >= '0' && c <= '9') digit = static_cast<unsigned>(c - '0');
        else if (c >= 'a' && c <= 'f') digit = static_cast<unsigned>(c - 'a' + 10);
        else if (c >= 'A' && c <= 'F') digit = static_cast<unsigned>(c - 'A' + 10);
        else return false;
        value = value * 16 + digit;
    }
    // Written only after the last digit passes, so a refused name leaves the caller's value alone.
    slotID = value;
    return true;
}

}  // namespace skf
