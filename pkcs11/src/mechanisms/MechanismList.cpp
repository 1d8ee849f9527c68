// MechanismList.cpp - the mechanism list.
#include "MechanismList.h"

#include <vector>

#include "P11Log.h"

namespace p11 {

const MechanismRow* MechanismRows(CK_ULONG* count)
{
    static const std::vector<MechanismRow> rows;  // the mechanisms join with their bodies
    *count = rows.size();
    return rows.data();
}

CK_RV validate_mechanism(const CK_MECHANISM* pMechanism)
{
    CK_ULONG count = 0;
    const MechanismRow* rows = MechanismRows(&count);
    for (CK_ULONG i = 0; i < count; ++i)
        if (rows[i].type == pMechanism->mechanism) return CKR_OK;
    return CKR_MECHANISM_INVALID;
}

CK_RV GetMechanismList(CK_MECHANISM_TYPE_PTR pMechanismList, CK_ULONG_PTR pulCount)
{
    CK_ULONG count = 0;
    const MechanismRow* rows = MechanismRows(&count);
    if (pMechanismList) {
        if (*pulCount < count) {
            *pulCount = count;
            return CKR_BUFFER_TOO_SMALL;
        }
        for (CK_ULONG i = 0; i < count; ++i) {
            pMechanismList[i] = rows[i].type;
            Log("      pMechanismList[%d]=0x%x", static_cast<int>(i), X(rows[i].type));
        }
    }
    *pulCount = count;
    return CKR_OK;
}

CK_RV GetMechanismInfo(CK_MECHANISM_TYPE type, CK_MECHANISM_INFO_PTR pInfo)
{
    CK_ULONG count = 0;
    const MechanismRow* rows = MechanismRows(&count);
    for (CK_ULONG i = 0; i < count; ++i) {
        if (rows[i].type == type) {
            *pInfo = rows[i].info;
            return CKR_OK;
        }
    }
    return CKR_MECHANISM_INVALID;
}

}  // namespace p11
