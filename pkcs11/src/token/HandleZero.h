// HandleZero.h - the two vendor services of object handle 0, which is never
// an object: reading the remaining tries of the user or SO PIN
// (CKA_USER_PIN_REMAIN_TRIES, CKA_SO_PIN_REMAIN_TRIES, one byte) and writing
// the token's label (CKA_TOKEN_LABEL, 1 to 32 bytes; a read/write session
// logged in as user or SO).
#ifndef P11_HANDLE_ZERO_H
#define P11_HANDLE_ZERO_H

#include "qx_pkcs11.h"

namespace p11 {

class CAttributesMap;
class CSession;

CK_RV HandleZeroRead(CSession& session, CK_ATTRIBUTE_PTR pTemplate, CK_ULONG ulCount);
CK_RV HandleZeroWrite(CSession& session, const CAttributesMap& tmpl);

}  // namespace p11

#endif  // P11_HANDLE_ZERO_H
