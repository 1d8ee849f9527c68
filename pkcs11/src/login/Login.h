// Login.h - opening and closing sessions, login and logout, and the PIN
// calls: C_InitToken, C_InitPIN, C_SetPIN. PINs go to the token manager
// unchanged; where an application gives none, the token manager takes the
// user PIN from the token server's cache (when the configuration allows it
// and this process has not logged out since) or asks the user through the
// prompt service (sessions/UserPin.h). A PIN is at most kMaxPinBytes long (a
// longer one is CKR_PIN_LEN_RANGE), never cut. Logging in loads the token's
// private objects, logging out drops them (token/).
#ifndef P11_LOGIN_H
#define P11_LOGIN_H

#include <memory>

#include "keycore_values.h"
#include "qx_pkcs11.h"

namespace p11 {

class CSession;
class CSlot;

// A session that fails to open leaves none behind (*phSession stays 0).
CK_RV OpenSession(CSlot& slot, CK_FLAGS flags, CK_SESSION_HANDLE_PTR phSession);
CK_RV CloseSession(CSession& session);
CK_RV CloseAllSessions(CSlot& slot);
CK_RV Login(CSession& session, CK_USER_TYPE userType, CK_UTF8CHAR_PTR pPin, CK_ULONG ulPinLen);
CK_RV Logout(CSession& session);
// pLabel: the 32-byte, blank-padded label field of PKCS#11.
CK_RV InitToken(CSlot& slot, CK_UTF8CHAR_PTR pPin, CK_ULONG ulPinLen, const CK_UTF8CHAR* pLabel);
CK_RV InitPIN(CSession& session, CK_UTF8CHAR_PTR pPin, CK_ULONG ulPinLen);
CK_RV SetPIN(CSession& session, CK_UTF8CHAR_PTR pOldPin, CK_ULONG ulOldLen, CK_UTF8CHAR_PTR pNewPin,
             CK_ULONG ulNewLen);

// The label text of a C_InitToken label field: at most 32 bytes, trailing
// blanks removed, NUL-terminated in `text` (33 bytes).
void LabelText(const CK_UTF8CHAR* pLabel, char* text);
// The configured PIN length range of C_InitPIN and C_SetPIN.
bool PinLengthInRange(CK_ULONG length);

// Ends a session whose key has gone.
void CloseRemovedSession(CSession& session);

}  // namespace p11

#endif  // P11_LOGIN_H
