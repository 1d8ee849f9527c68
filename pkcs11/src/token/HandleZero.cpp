// HandleZero.cpp - the vendor services of object handle 0.
#include "token/HandleZero.h"

#include <string.h>

#include "attr/AttributesMap.h"
#include "binding/KeyCore.h"
#include "sessions/Session.h"
#include "slots/Slot.h"

namespace p11 {

namespace {
constexpr CK_ULONG kMaxLabel = 32;
}  // namespace

CK_RV HandleZeroRead(CSession& session, CK_ATTRIBUTE_PTR pTemplate, CK_ULONG ulCount)
{
    // Only the first entry is served; any further ones are left untouched.
    if (!pTemplate || ulCount == 0) return CKR_OBJECT_HANDLE_INVALID;
    CK_ATTRIBUTE& entry = pTemplate[0];
    if (entry.type != CKA_USER_PIN_REMAIN_TRIES && entry.type != CKA_SO_PIN_REMAIN_TRIES)
        return CKR_OBJECT_HANDLE_INVALID;
    // A null buffer asks for the length, which is answered without reading the key.
    if (!entry.pValue) {
        entry.ulValueLen = 1;
        return CKR_OK;
    }
    if (entry.ulValueLen == 0) return CKR_ATTRIBUTE_VALUE_INVALID;
    unsigned long tries = 0;
    const RoleofUser role = entry.type == CKA_USER_PIN_REMAIN_TRIES ? ROLE_USER : ROLE_ADMIN;
    const CK_RV rv = keycore::QXGetPINRemainTimes(session.Device(), role, &tries);
    // Written only on success, so a failed read leaves the caller's buffer as it was.
    if (rv == CKR_OK) *static_cast<CK_BYTE*>(entry.pValue) = static_cast<CK_BYTE>(tries & 0xFF);
    return rv;
}

CK_RV HandleZeroWrite(CSession& session, const CAttributesMap& tmpl)
{
    const CAttrCopy label = tmpl.GetAttr(CKA_TOKEN_LABEL);
    if (!label) return CKR_OBJECT_HANDLE_INVALID;
    // Renaming the key is a change of the token: a read/write session of a
    // logged-in user or SO.
    const CK_STATE state = session.State();
    // Tested before the login state, so a read-only session gets this answer whether or not anyone
    // is logged in.
    if (!session.IsReadWrite()) return CKR_SESSION_READ_ONLY;
    if (state != CKS_RW_USER_FUNCTIONS && state != CKS_RW_SO_FUNCTIONS) return CKR_USER_NOT_LOGGED_IN;
    // This bound protects the copy below: 32 label bytes at most leave the last of the 33 zeroed
    // bytes as terminator.
    if (label->ulValueLen < 1 || label->ulValueLen > kMaxLabel) return CKR_ATTRIBUTE_VALUE_INVALID;
    char text[kMaxLabel + 1];
    memset(text, 0, sizeof text);
    memcpy(text, label->pValue, label->ulValueLen);
    if (CK_RV rv = keycore::QXWriteLabel(session.Device(), text, 1)) return rv;
    // Refreshes the slot's token information after the write. An error here is returned although
    // the key has already accepted the new label.
    return session.Slot()->Update_TokenInfo_FromKey();
}

}  // namespace p11
