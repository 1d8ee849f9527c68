// CommandSupport.h - what every command builder of the token manager uses:
// the handle check with the record's lock held, a wiped response buffer,
// and the one send through the device layer.
#ifndef KEYCORE_COMMAND_SUPPORT_H
#define KEYCORE_COMMAND_SUPPORT_H

#include <string.h>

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

// A key's answer, wiped when it goes out of scope.
struct Response {
    unsigned char data[KEYCORE_MAX_RESPONSE_DATA];
    unsigned long len = 0;
    Response() { memset(data, 0, sizeof(data)); }
    ~Response() { qx::SecureWipe(data, sizeof(data)); }
    Response(const Response&) = delete;
    Response& operator=(const Response&) = delete;
};

// A command being built, wiped when it goes out of scope.
struct Command {
    unsigned char bytes[KEYCORE_MAX_COMMAND];
    unsigned long len = 0;
    Command() { memset(bytes, 0, sizeof(bytes)); }
    ~Command() { qx::SecureWipe(bytes, sizeof(bytes)); }
    Command(const Command&) = delete;
    Command& operator=(const Command&) = delete;
    // Header and, when given, the Lc/Le field (SetApduLC).
    void Header(unsigned char cla, unsigned char ins, unsigned char p1, unsigned char p2)
    {
        bytes[0] = cla, bytes[1] = ins, bytes[2] = p1, bytes[3] = p2;
        len = 4;
    }
    void Length(unsigned long n) { len = SetApduLC(bytes + 4, n); }
    // False (nothing appended) when the data do not fit.
    bool Append(const unsigned char* p, unsigned long n)
    {
        if (n > sizeof(bytes) - len) return false;
        if (n) memcpy(bytes + len, p, n);
        len += n;
        return true;
    }
    bool AppendByte(unsigned char b) { return Append(&b, 1); }
};

inline unsigned long Send(long hDev, Command& cmd, Response& resp)
{
    return TransmitLocked(hDev, cmd.bytes, cmd.len, resp.data, &resp.len);
}

}  // namespace keycore

#endif  // KEYCORE_COMMAND_SUPPORT_H
