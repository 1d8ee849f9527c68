// PinProcedures.h - where a PIN comes from (the caller, the token server's
// PIN cache or the prompt service's dialogs), how its check on the key is
// shown to the user, and keeping the PIN cache in step with the outcome.
//
// Results are the key's status words (0x9000, 0x63Cx, 0x6983, 0x6982 ...) or
// KeyCoreResult values (1 cancelled, 5, 7, 0x30, 0x32, 0x54, 0xA4,
// 0x80000801); callers translate them with TransSCardSW.
#ifndef KEYCORE_PIN_PROCEDURES_H
#define KEYCORE_PIN_PROCEDURES_H

#include "keycore_result.h"

class CProtectedPIN;

// Verification; pPIN null or empty = take it from the cache (user PIN, with
// bUseCache) or the dialog. Callback 7 of the plug-in table.
unsigned long SCardVerifyPIN_Proc(long hDev, RoleofUser role, CProtectedPIN* pPIN, unsigned long* pdwRemain,
                                  short bUseCache);
// Change; both PINs empty = the change dialog; an empty old PIN with a new
// one = set (the current PIN is obtained: ObtainCurrentPIN). Callback 8.
unsigned long SCardChangePIN_Proc(long hDev, RoleofUser role, CProtectedPIN* pOld, CProtectedPIN* pNew,
                                  unsigned long* pdwRemain);
// The change a plug-in asks for (callback 8): SCardChangePIN_Proc, and after
// a change the PIN flags word on the key says so, as after QXChangePIN.
unsigned long SCardChangePIN_ProcForPlugin(long hDev, RoleofUser role, CProtectedPIN* pOld, CProtectedPIN* pNew,
                                           unsigned long* pdwRemain);

// The current PIN of role for a command that was given none, obtained as
// the procedures obtain PINs and never read from a file of the key: the PIN
// cache or, for a factory-new application, the default user PIN of the
// settings; otherwise the verification dialog (0x6982 in no-dialog mode).
// 0x9000 with the PIN in pin, or the result of the verification.
unsigned long ObtainCurrentPIN(long hDev, RoleofUser role, CProtectedPIN& pin, unsigned long* pdwRemain);

unsigned long __VerifyPINConfirm(long hDev, RoleofUser role, CProtectedPIN* pPIN, short bInSession);
// bSet: the caller gave no current PIN (the wait dialog says "set").
unsigned long __ChangePinConfirm(long hDev, RoleofUser role, CProtectedPIN* pOld, CProtectedPIN* pNew,
                                 short bInSession, short bSet);
unsigned long __UIVerifyPIN(long hDev, RoleofUser role, unsigned long* pdwRemain);
// __UIVerifyPIN that also hands back the PIN the key accepted (verified may be null).
unsigned long UIVerifyPINKeeping(long hDev, RoleofUser role, unsigned long* pdwRemain, CProtectedPIN* verified);
unsigned long __UIChangePIN(long hDev, RoleofUser role, unsigned long* pdwRemain);

#endif  // KEYCORE_PIN_PROCEDURES_H
