// CertificateDer.cpp - a DER certificate's length from its header.
#include "CertificateDer.h"

namespace skf {

std::size_t DerLength(const std::uint8_t* cert, std::size_t given)
{
    if (!cert || given < 2 || cert[0] != 0x30) return 0;
    std::size_t len = cert[1];
    std::size_t header = 2;
    if (len & 0x80) {
        const std::size_t octets = len & 0x7F;
        // Zero octets would be the indefinite form, which DER forbids.
        if (octets == 0 || octets > 3 || given < 2 + octets) return 0;
        len = 0;
        for (std::size_t i = 0; i < octets; ++i) len = (len << 8) | cert[2 + i];
        header += octets;
    }
    // The header counts towards the total: 30 82 01 00 gives 4 + 256 = 260, and 0 if given is
    // below 260.
    return header + len <= given ? header + len : 0;
}

}  // namespace skf
