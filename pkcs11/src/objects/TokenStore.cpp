// TokenStore.cpp - the token-object store of this build (none kept yet).
#include "TokenStore.h"

#include "Session.h"
#include "Slot.h"

namespace p11 {

CK_RV object_mgr_load_token_objects(CSession& session, bool loadPrivate)
{
    CSlot* slot = session.Slot();
    slot->bPublicObjectsLoaded = true;
    if (loadPrivate) slot->bPrivateObjectsLoaded = true;
    return CKR_OK;
}

CK_RV save_token_object(CSession&, CP11Object&)
{
    return CKR_FUNCTION_NOT_SUPPORTED;
}

CK_RV write_pkcs11_object_to_key(long, CP11Object&)
{
    return CKR_FUNCTION_NOT_SUPPORTED;
}

CK_RV delete_token_object(long, CP11Object&)
{
    return CKR_FUNCTION_NOT_SUPPORTED;
}

}  // namespace p11
