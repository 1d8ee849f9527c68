// PinSlots.h - the token manager's calls into the bound key-model plug-in's
// PIN slots (device slots 7 to 11). Each answers 0x54 when the slot is empty
// and re-runs the application's external authentication where a PIN command
// changed the key's security state.
#ifndef KEYCORE_PIN_SLOTS_H
#define KEYCORE_PIN_SLOTS_H

#include "keymodel_interface.h"

class CProtectedPIN;

// Callers hold the handle's lock and have checked that the handle is live.
unsigned long SCardVerifyPIN(long hDev, unsigned char role, CProtectedPIN* pPIN);
unsigned long SCardChangePIN(long hDev, unsigned char role, CProtectedPIN* pOld, CProtectedPIN* pNew);
unsigned long SCardUnlockPIN(long hDev, unsigned char role, unsigned char authRole, CProtectedPIN* pAuth,
                             CProtectedPIN* pNew);
// The two-byte PIN status record; zeroed first, so an unreadable status shows no tries.
unsigned long SCardGetPINStatus(long hDev, unsigned char role, unsigned char* pbStatus);
// The slot's answer (non-zero: the key allows the PIN cache); 0 for a bad
// handle or an empty slot.
short SCardIsEnablePinCache(long hDev);

#endif  // KEYCORE_PIN_SLOTS_H
