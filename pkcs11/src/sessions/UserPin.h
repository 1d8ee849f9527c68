// UserPin.h - the user PIN as the key and the token server's cache hold it:
// whether an empty PIN may come from the cache, the PIN verified again for a
// private-key operation, and what the key says of a PIN reported locked.
#ifndef P11_USER_PIN_H
#define P11_USER_PIN_H

#include "keycore_values.h"
#include "qx_pkcs11.h"

namespace p11 {

class CSession;
class CSlot;

// Whether an empty user PIN may come from the token server's cache: the
// configuration allows it and this process has not given up the key's cached
// PIN with C_Logout since a login last obtained it (1 or 0, as the token
// manager takes it).
short UsePinCache(const CSlot& slot);
// C_Logout gives up the key's cached PIN for this process; a login that
// obtains the PIN again restores it. Kept across C_Finalize.
void RevokePinCache(unsigned long tokenID);
void RestorePinCache(unsigned long tokenID);

// The user PIN verified again before a private-key operation that is not a
// signature, without the application: from the cache or the PIN dialog.
CK_RV NonSignPINCache(const CSession& session);

// What the key says of a PIN of `role` that the token manager reported
// locked: CKR_PIN_LOCKED only when the key counts no try left;
// CKR_DEVICE_REMOVED or CKR_DEVICE_ERROR when the key cannot be asked or
// counts tries left.
CK_RV ConfirmedPinLock(long hDev, RoleofUser role);
// The key's user PIN is still its default PIN (false when it cannot be read).
bool UserPinIsDefault(long hDev);

}  // namespace p11

#endif  // P11_USER_PIN_H
