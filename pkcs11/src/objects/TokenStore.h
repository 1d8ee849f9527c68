// TokenStore.h - the token objects kept on the key: loaded into the object
// registry when a slot's first session opens (public objects) and at login
// (private objects), written when created or changed, deleted when
// destroyed.
//
// This build keeps no token objects yet: the load finds none, and storing an
// object on the key answers CKR_FUNCTION_NOT_SUPPORTED, so C_CreateObject and
// C_CopyObject of a token object fail after their session-state checks.
#ifndef P11_TOKEN_STORE_H
#define P11_TOKEN_STORE_H

#include "qx_pkcs11.h"

namespace p11 {

class CSession;
class CP11Object;

CK_RV object_mgr_load_token_objects(CSession& session, bool loadPrivate);
CK_RV save_token_object(CSession& session, CP11Object& object);
CK_RV write_pkcs11_object_to_key(long hDev, CP11Object& object);
CK_RV delete_token_object(long hDev, CP11Object& object);

}  // namespace p11

#endif  // P11_TOKEN_STORE_H
