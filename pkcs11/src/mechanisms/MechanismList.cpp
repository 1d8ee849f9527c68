// MechanismList.cpp - what the mechanism table's rows answer: their flags,
// the lookup of a mechanism, C_GetMechanismList and C_GetMechanismInfo. The
// rows themselves are the table's (table/MechanismTable.cpp).
#include "mechanisms/MechanismList.h"

#include "binding/P11Log.h"
#include "mechanisms/SecretKeyManager.h"

namespace p11 {

// Answers queries about mechanisms from the array that MechanismRows returns. FindMechanism scans
// that array, and both validation and the info query go through it, while the listing walks the
// array directly and so keeps its order. Flags are worked out from a row's bodies on each call, so
// adding or removing a body changes what Info reports.
CK_FLAGS MechanismRow::Flags() const
{
    CK_FLAGS flags = hardware ? CKF_HW : 0;
    if (encrypt.single || encrypt.update || encrypt.final) flags |= CKF_ENCRYPT;
    if (decrypt.single || decrypt.update || decrypt.final) flags |= CKF_DECRYPT;
    if (digestHash) flags |= CKF_DIGEST;
    if (sign.single || sign.update) flags |= CKF_SIGN;
    if (sign.recover) flags |= CKF_SIGN_RECOVER;
    if (verify.single || verify.update) flags |= CKF_VERIFY;
    if (verify.recover) flags |= CKF_VERIFY_RECOVER;
    if (generateKeyPair) flags |= CKF_GENERATE_KEY_PAIR;
    if (generateKey) flags |= CKF_GENERATE;
    if (derive) flags |= CKF_DERIVE;
    // Wrapping encrypts the key material through the one-call body, so a wrap rule alone is not
    // enough. The two rule tables differ: CKM_SM2 has a wrap rule but no unwrap rule, so it can
    // never gain CKF_UNWRAP.
    if (encrypt.single && WrapsKeys(type)) flags |= CKF_WRAP;
    if (decrypt.single && UnwrapsKeys(type)) flags |= CKF_UNWRAP;
    return flags;
}

const MechanismRow* FindMechanism(CK_MECHANISM_TYPE type)
{
    size_t count = 0;
    const MechanismRow* rows = MechanismRows(&count);
    // The first match wins, so a duplicate row further down would be listed but never dispatched.
    for (size_t i = 0; i < count; ++i)
        if (rows[i].type == type) return &rows[i];
    return nullptr;
}

CK_RV validate_mechanism(const CK_MECHANISM* pMechanism)
{
    return pMechanism && FindMechanism(pMechanism->mechanism) ? CKR_OK : CKR_MECHANISM_INVALID;
}

CK_RV GetMechanismList(CK_MECHANISM_TYPE_PTR pMechanismList, CK_ULONG_PTR pulCount)
{
    size_t count = 0;
    const MechanismRow* rows = MechanismRows(&count);
    if (pMechanismList) {
        // The incoming count is read only when a list is given. A room of 2 for 3 rows stores 3
        // and leaves the list untouched.
        if (*pulCount < count) {
            *pulCount = count;
            return CKR_BUFFER_TOO_SMALL;
        }
        for (size_t i = 0; i < count; ++i) {
            pMechanismList[i] = rows[i].type;
            Log("      pMechanismList[%d]=0x%x", static_cast<int>(i), X(rows[i].type));
        }
    }
    *pulCount = count;
    return CKR_OK;
}

CK_RV GetMechanismInfo(CK_MECHANISM_TYPE type, CK_MECHANISM_INFO_PTR pInfo)
{
    const MechanismRow* row = FindMechanism(type);
    // An unlisted type leaves *pInfo unwritten.
    if (!row) return CKR_MECHANISM_INVALID;
    *pInfo = row->Info();
    return CKR_OK;
}

}  // namespace p11
