// DeviceName.h - SKF device names: "QUILLONIX_USBKey_" and the token
// manager's slot ID in lower-case hexadecimal.
#ifndef SKF_DEVICE_NAME_H
#define SKF_DEVICE_NAME_H

#include <cstddef>
#include <string>

namespace skf {

constexpr size_t kDevicePrefixLen = 17;
// Longest name: the prefix and eight digits.
constexpr size_t kMaxDeviceNameLen = kDevicePrefixLen + 8;

std::string DeviceName(unsigned long slotID);

// The slot ID of a name; false for a name shorter than the prefix, without
// digits after it, with more than eight digits or with any other character
// after it. The prefix itself is not compared. Reads at most 64 bytes.
bool SlotOfDeviceName(const char* name, unsigned long& slotID);

}  // namespace skf

#endif  // SKF_DEVICE_NAME_H
