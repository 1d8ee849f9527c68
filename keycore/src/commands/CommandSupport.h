// CommandSupport.h - what every command builder of the token manager uses:
// the handle check with the record's lock held, the command and response
// buffers (ApduCommand.h, shared with the key-model plug-in), and the one
// send through the device layer.
#ifndef KEYCORE_COMMAND_SUPPORT_H
#define KEYCORE_COMMAND_SUPPORT_H

#include <string.h>

#include "ApduCommand.h"
#include "SecureBuffer.h"
#include "device/DeviceLayer.h"
#include "device/DeviceTable.h"
#include "keycore_api.h"
#include "keycore_result.h"

namespace keycore {

// Holds the handle's lock; status is 0, 7 (null, all-ones, bad tag) or
// 0x32 (not live).
struct CommandGuard {
    explicit CommandGuard(long hDev) : lock(hDev), status(lock.Check(CKR_DEVICE_REMOVED)) {}
    bool ok() const { return status == CKR_OK; }
    _SlotInfo* slot() const { return lock.record(); }
    CDeviceLock lock;
    KeyCoreResult status;
};

inline unsigned long Send(long hDev, Command& cmd, Response& resp)
{
    if (!cmd.complete()) return CKR_ARGUMENTS_BAD;
    return TransmitLocked(hDev, cmd.bytes, cmd.len, resp.data, &resp.len);
}

}  // namespace keycore

#endif  // KEYCORE_COMMAND_SUPPORT_H
