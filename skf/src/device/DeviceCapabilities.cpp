// DeviceCapabilities.cpp - capability flags of the key's answer.
#include "DeviceCapabilities.h"

namespace skf {
namespace device {

// Translates single bits of three answer bytes into algorithm masks, with a fixed result for keys
// lacking the command.
Capabilities CapabilitiesFromAnswer(const unsigned char* data, size_t len)
{
    // A null or short answer reads as zero bits: with len 4, byte 5 gives no asymmetric
    // algorithms.
    auto byteAt = [&](size_t i) -> unsigned { return data && i < len ? data[i] : 0u; };
    Capabilities caps;
    const unsigned asym = byteAt(5), sym = byteAt(3), hash = byteAt(2);
    // Masks overlap, so they are ORed: asym 0x06 gives 0x20F00 | 0x10800 = 0x30F00.
    if (asym & 0x04) caps.asym |= 0x20F00;
    if (asym & 0x02) caps.asym |= 0x10800;
    if (asym & 0x01) caps.asym |= 0x10000;
    if (sym & 0x20) caps.sym |= 0x801;
    if (sym & 0x04) caps.sym |= 0x213;
    if (sym & 0x08) caps.sym |= 0x113;
    if (hash & 0x08) caps.hash |= 1;
    if (hash & 0x04) caps.hash |= 4;
    if (hash & 0x02) caps.hash |= 8;
    if (hash & 0x01) caps.hash |= 2;
    return caps;
}

Capabilities CapabilitiesOfOldKeys()
{
    Capabilities caps;
    caps.sym = 0x713;
    caps.asym = 0x30F00;
    caps.hash = 0xF;
    return caps;
}

}  // namespace device
}  // namespace skf
