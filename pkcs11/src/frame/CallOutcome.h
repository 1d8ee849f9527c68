// CallOutcome.h - the last step of an entry point's frame: the result its
// work produced becomes the result the application gets.
//
//  - What the token manager answered becomes a PKCS#11 result (ResultTable.h).
//  - A PIN is reported locked only when the key says that its tries are 0;
//    a failure of the key or of the way to it is reported as such:
//    CKR_DEVICE_REMOVED when the session's key is no longer among the keys
//    present, CKR_DEVICE_ERROR when the keys cannot be listed (no token
//    server) or the key is there.
//  - A signature that could not have a default user PIN changed (no prompt
//    service to ask for the new PIN) answers CKR_PIN_EXPIRED.
//  - A session that answers CKR_DEVICE_REMOVED is closed: its handle serves
//    no further call.
#ifndef P11_CALL_OUTCOME_H
#define P11_CALL_OUTCOME_H

#include "frame/EntryRows.h"
#include "qx_pkcs11.h"

namespace p11 {

class CSession;
class CSlot;

CK_RV SessionCallOutcome(Fn fn, CSession& session, CK_RV rv);
CK_RV SlotCallOutcome(Fn fn, CSlot& slot, CK_RV rv);

}  // namespace p11

#endif  // P11_CALL_OUTCOME_H
