// ObjectManager.h - the object operations behind C_CreateObject,
// C_CopyObject, C_DestroyObject, C_GetObjectSize, C_GetAttributeValue,
// C_SetAttributeValue and C_FindObjectsInit, with the rules of the session
// state:
//
//   state                 private object   token object
//   0 read-only public    USER_NOT_LOGGED  SESSION_READ_ONLY
//   1 read-only user      allowed          SESSION_READ_ONLY
//   2 read-write public   USER_NOT_LOGGED  allowed
//   3 read-write user     allowed          allowed
//   4 read-write SO       USER_NOT_LOGGED  allowed
//
// Private objects are the user's alone: searches hide them and reads,
// copies and changes refuse them (CKR_USER_NOT_LOGGED_IN) in states 0, 2 and
// 4 (an administrator is not the user), and no operation uses one there. An
// object is reached only through a session of its own slot and key: any
// other handle answers CKR_OBJECT_HANDLE_INVALID. An object whose
// CKA_MODIFIABLE is false is not changed (CKR_ATTRIBUTE_READ_ONLY).
#ifndef P11_OBJECT_MANAGER_H
#define P11_OBJECT_MANAGER_H

#include <memory>

#include "qx_pkcs11.h"

namespace p11 {

class CAttributesMap;
class CP11Object;
class CSession;

CK_RV IsValidateCreateObjectParam(const CAttributesMap& tmpl, CK_OBJECT_CLASS* cls, CK_ULONG* subClass);
CK_RV object_mgr_add(CSession& session, CAttributesMap& tmpl, CK_OBJECT_HANDLE* phObject);
// Builds an object (not registered yet) and checks it against the session state.
CK_RV object_mgr_create(CSession& session, CAttributesMap& tmpl, CK_ULONG operation, CK_OBJECT_CLASS cls,
                        CK_ULONG subClass, std::shared_ptr<CP11Object>* object);
// Stores a token object on the key and registers the object.
CK_RV object_mgr_create_final(CSession& session, std::shared_ptr<CP11Object> object, CK_OBJECT_HANDLE* phObject);
// A key object about to be used, looked up on the key in a transaction of
// its own (LookUpKeyFiles): CKR_KEY_HANDLE_INVALID when the key says the key
// it stands for has left (destroyed or replaced by another process, or
// cleaned up); its handle is then dropped, so that every later call answers
// CKR_OBJECT_HANDLE_INVALID. CKR_DEVICE_ERROR when the key cannot be read:
// the object stays, and the next call looks again.
// With changesOnly the key file is read only when the container changed
// (LookUpKeyFiles), for a caller that holds what the key makes against the
// object's public values.
CK_RV object_mgr_check_key(CSession& session, CK_OBJECT_HANDLE hKey, const CP11Object& key,
                           bool changesOnly = false);
CK_RV object_mgr_copy(CSession& session, CAttributesMap& tmpl, CK_OBJECT_HANDLE hObject, CK_OBJECT_HANDLE* phNew);
CK_RV object_mgr_destroy_object(CSession& session, CK_OBJECT_HANDLE hObject);
// Takes the snapshot of a search into the session.
CK_RV object_mgr_find_init(CSession& session, const CAttributesMap& tmpl);
CK_RV object_mgr_get_attribute_values(CSession& session, CK_OBJECT_HANDLE hObject, CK_ATTRIBUTE_PTR pTemplate,
                                      CK_ULONG ulCount);
CK_RV object_mgr_set_attribute_values(CSession& session, CK_OBJECT_HANDLE hObject, CAttributesMap& tmpl);
// The object's size (value lengths + one CK_ATTRIBUTE each). *found is
// false when the handle names no object of the session's key.
CK_RV object_mgr_get_object_size(CSession& session, CK_OBJECT_HANDLE hObject, CK_ULONG* size, bool* found);

// The object of this handle when the session may use it (a private object
// only while the user is logged in), else null.
std::shared_ptr<CP11Object> SessionObject(const CSession& session, CK_OBJECT_HANDLE hObject);

}  // namespace p11

#endif  // P11_OBJECT_MANAGER_H
