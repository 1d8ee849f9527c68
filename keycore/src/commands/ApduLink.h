// ApduLink.h - where the key-operation command builders send their APDUs:
// the key behind a locked device handle, or a recording link in tests.
#ifndef KEYCORE_CRYPTO_APDU_LINK_H
#define KEYCORE_CRYPTO_APDU_LINK_H

#include "commands/CommandSupport.h"

namespace keycore {

class ApduLink {
public:
    virtual ~ApduLink() = default;
    // One command and its answer; returns the status word or a device-layer
    // failure (7, 0x30, 0x32) as NDTransmit gives it.
    virtual unsigned long Exchange(Command& cmd, Response& resp) = 0;
};

// The key of a handle whose lock the caller holds (CommandGuard).
class DeviceLink : public ApduLink {
public:
    explicit DeviceLink(long hDev) : m_hDev(hDev) {}
    unsigned long Exchange(Command& cmd, Response& resp) override { return Send(m_hDev, cmd, resp); }

private:
    long m_hDev;
};

}  // namespace keycore

#endif  // KEYCORE_CRYPTO_APDU_LINK_H
