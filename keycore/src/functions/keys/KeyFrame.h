// KeyFrame.h - what the key and signing functions share: the plug-in slots
// they call directly (typed by keymodel_interface.h), the known output lengths used to check a caller's
// room before the key is asked, and the bounded hand-over of an output.
#ifndef KEYCORE_KEYS_KEY_FRAME_H
#define KEYCORE_KEYS_KEY_FRAME_H

#include <string.h>

#include "functions/frame/TokenFrame.h"
#include "keycore_api.h"
#include "keymodel_interface.h"
#include "qx_key_sizes.h"


namespace keycore {

// The typed device slot of a live handle (null when the row or slot is empty).
template <KeyModelDevSlot S>
typename KeyModelDevSlotType<S>::type DeviceSlot(long hDev)
{
    const _SlotInfo* slot = SlotFromHandle(hDev);
    return slot ? DevSlot<S>(slot->pDevRef) : nullptr;
}

inline bool IsOtherCurve(QXA_AsymAID a) { return a == QXA_ASYM_EC192 || a == QXA_ASYM_EC256 || a == QXA_ASYM_EC384; }

// Longest signature a key gives (RSA-2048; SM2 gives 64 bytes).
constexpr unsigned long kMaxSignature = QX_RSA_MAX_MODULUS_BYTES;
// Longest public key key generation returns (RSA-2048 in key-file form).
constexpr unsigned long kMaxPublicKey = QX_RSA_MAX_MODULUS_BYTES + QXA_RSA_KEYFILE_OVERHEAD;

// The caller's room is *outLen on entry. A room of 0 is no statement: such
// callers (the PKCS#11 provider among them) give a buffer for the longest
// output of the operation, as the interface has always asked of them.
inline bool RoomTooSmall(const unsigned char* out, const unsigned long* outLen, unsigned long needed)
{
    return out && *outLen != 0 && *outLen < needed;
}

// Copies n bytes into the caller's output of room *outLen. A null output
// asks for the length only. Too little room: KCR_BUFFER_TOO_SMALL with
// the length needed, nothing copied.
inline unsigned long DeliverOutput(const unsigned char* bytes, unsigned long n, unsigned char* out,
                                   unsigned long* outLen)
{
    if (RoomTooSmall(out, outLen, n)) {
        *outLen = n;
        return KCR_BUFFER_TOO_SMALL;
    }
    if (out && n) memcpy(out, bytes, n);
    *outLen = n;
    return CKR_OK;
}

// The room check before the key is asked: a caller's buffer below the
// length the operation gives is refused with that length.
inline unsigned long CheckRoom(const unsigned char* out, unsigned long* outLen, unsigned long needed)
{
    if (RoomTooSmall(out, outLen, needed)) {
        *outLen = needed;
        return KCR_BUFFER_TOO_SMALL;
    }
    return CKR_OK;
}

}  // namespace keycore

#endif  // KEYCORE_KEYS_KEY_FRAME_H
