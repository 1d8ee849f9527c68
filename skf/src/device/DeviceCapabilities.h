// DeviceCapabilities.h - the algorithm capabilities of DEVINFO, read from
// the key's answer to the capability command 80 76 00 00 00.
#ifndef SKF_DEVICE_CAPABILITIES_H
#define SKF_DEVICE_CAPABILITIES_H

#include <cstddef>

#include "skf_types.h"

namespace skf {
namespace device {

struct Capabilities {
    ULONG sym = 0, asym = 0, hash = 0;
};
// From the answer's data (without the status word); bytes the answer lacks count as 0.
Capabilities CapabilitiesFromAnswer(const unsigned char* data, size_t len);
// The fixed set of keys that do not know the command (6D00).
Capabilities CapabilitiesOfOldKeys();

}  // namespace device
}  // namespace skf

#endif  // SKF_DEVICE_CAPABILITIES_H
