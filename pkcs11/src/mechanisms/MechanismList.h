// MechanismList.h - the mechanisms the provider announces (C_GetMechanismList,
// C_GetMechanismInfo) and the check every operation start makes against
// them. The list is kept as data, one row per mechanism with its key sizes
// and flags; a mechanism that is not in it is refused with
// CKR_MECHANISM_INVALID before the session is looked up.
//
// This build announces no mechanism yet: the list is empty, so every
// operation start answers CKR_MECHANISM_INVALID and the operation calls find
// no active operation.
#ifndef P11_MECHANISM_LIST_H
#define P11_MECHANISM_LIST_H

#include "qx_pkcs11.h"

namespace p11 {

struct MechanismRow {
    CK_MECHANISM_TYPE type;
    CK_MECHANISM_INFO info;
};

// The rows in the order C_GetMechanismList hands them out.
const MechanismRow* MechanismRows(CK_ULONG* count);
CK_RV validate_mechanism(const CK_MECHANISM* pMechanism);
// With a list: CKR_BUFFER_TOO_SMALL (and the count) when it is short.
CK_RV GetMechanismList(CK_MECHANISM_TYPE_PTR pMechanismList, CK_ULONG_PTR pulCount);
CK_RV GetMechanismInfo(CK_MECHANISM_TYPE type, CK_MECHANISM_INFO_PTR pInfo);

}  // namespace p11

#endif  // P11_MECHANISM_LIST_H
