// TokenFrame.h - the frame every exported QX token function runs in:
//
//   CLock_KeyCoreAPI guard(hDev);                       // 1. before any check
//   LogA(KC_TAG, 0, 0, "Enter QXName hDev=0x%x,...", X32(hDev), ...);   // 2.
//   if (KeyCoreResult r = CheckTokenHandle(hDev)) return r;  // 3., 4. (no exit line)
//   ... body ...                                        // 5.
//   LogA(KC_TAG, 0, 0, "Exit  QXName ...,dwRet=0x%x", ..., X32(r));     // 6.
//   return r;                                           // 7. the guard ends the transaction
//
// The guard holds the handle's own lock and the token server's transaction
// for the whole call: no other process reaches the key, and no other thread
// of this process interleaves its APDUs on the same handle (a challenge and
// the command that answers it stay together). PINs and key material never
// reach a log line: pass their lengths.
#ifndef KEYCORE_TOKEN_FRAME_H
#define KEYCORE_TOKEN_FRAME_H

#include "core/KeyCoreLog.h"
#include "device/DeviceTable.h"
#include "keycore_result.h"

class CLock_KeyCoreAPI {
public:
    explicit CLock_KeyCoreAPI(long hDev);
    ~CLock_KeyCoreAPI();
    CLock_KeyCoreAPI(const CLock_KeyCoreAPI&) = delete;
    CLock_KeyCoreAPI& operator=(const CLock_KeyCoreAPI&) = delete;

private:
    unsigned long m_hDev;
    keycore::CDeviceLock m_lock;
    keycore::CTokenFunctionScope m_function;
};

// Steps 3 and 4 of the frame: 7 for 0 or all-ones (and a record without its
// tag), 0x32 for a value that is not live; 0 otherwise.
KeyCoreResult CheckTokenHandle(long hDev);

#endif  // KEYCORE_TOKEN_FRAME_H
