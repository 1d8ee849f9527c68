// DeviceLayer.h - internal entry points of the device layer for the rest of
// the token manager.
#ifndef KEYCORE_DEVICE_LAYER_H
#define KEYCORE_DEVICE_LAYER_H

#include "slot_info.h"

namespace keycore {

// NDTransmit's work on a handle whose lock the caller holds and whose
// record is live: trace, nested transaction, exchange, GET RESPONSE.
unsigned long TransmitLocked(long hDev, unsigned char* pbComm, unsigned long dwCommLen, unsigned char* pbResp,
                             unsigned long* pdwRespLen);

// The token server's connection of a live record.
inline void* TokenOf(long hDev) { return reinterpret_cast<void*>(SlotFromHandle(hDev)->hToken); }

}  // namespace keycore

#endif  // KEYCORE_DEVICE_LAYER_H
