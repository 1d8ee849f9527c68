// ObjectManager.cpp - the object manager.
#include "token/ObjectManager.h"

#include <string.h>

#include <new>
#include <vector>

#include "attr/AttributesMap.h"
#include "der/CertificateWalk.h"
#include "objects/KeyFiles.h"
#include "objects/P11Object.h"
#include "sessions/Session.h"
#include "slots/Slot.h"
#include "templates/TemplateEngine.h"
#include "token/HandleZero.h"
#include "token/TokenStep.h"
#include "token/TokenStore.h"

namespace p11 {

namespace {

// The session-state table: what a state answers for a private and for a
// token object (0: allowed).
struct StateRule {
    CK_RV privateObject;
    CK_RV tokenObject;
};
const StateRule kStateRules[] = {
    /* CKS_RO_PUBLIC_SESSION */ {CKR_USER_NOT_LOGGED_IN, CKR_SESSION_READ_ONLY},
    /* CKS_RO_USER_FUNCTIONS */ {CKR_OK, CKR_SESSION_READ_ONLY},
    /* CKS_RW_PUBLIC_SESSION */ {CKR_USER_NOT_LOGGED_IN, CKR_OK},
    /* CKS_RW_USER_FUNCTIONS */ {CKR_OK, CKR_OK},
    /* CKS_RW_SO_FUNCTIONS   */ {CKR_USER_NOT_LOGGED_IN, CKR_OK},
};

// Private before token.
CK_RV CheckSessionState(const CSession& session, const CP11Object& object)
{
    const CK_STATE state = session.State();
    if (state >= sizeof kStateRules / sizeof kStateRules[0]) return CKR_FUNCTION_FAILED;
    if (object.IsPrivateObject() && kStateRules[state].privateObject) return kStateRules[state].privateObject;
    if (object.IsTokenObject() && kStateRules[state].tokenObject) return kStateRules[state].tokenObject;
    return CKR_OK;
}

// Private objects are the user's: an administrator session is not the user.
bool UserLoggedIn(CK_STATE state)
{
    return state == CKS_RO_USER_FUNCTIONS || state == CKS_RW_USER_FUNCTIONS;
}

// The object of this handle on the session's key, private or not.
std::shared_ptr<CP11Object> KeyObject(const CSession& session, CK_OBJECT_HANDLE hObject)
{
    std::shared_ptr<CP11Object> object = CP11Object::GetObject(hObject);
    if (!object || object->slot != session.Slot() || object->attachment != session.Attachment()) return nullptr;
    return object;
}

// An object the session may read or take as the source of a copy.
CK_RV CheckReadable(const CSession& session, const CP11Object& object)
{
    return object.IsPrivateObject() && !UserLoggedIn(session.State()) ? CKR_USER_NOT_LOGGED_IN : CKR_OK;
}

void TakeSession(CP11Object& object, const CSession& session)
{
    object.session = session.Handle();
    object.slot = session.Slot();
    object.attachment = session.Attachment();
}

}  // namespace

std::shared_ptr<CP11Object> SessionObject(const CSession& session, CK_OBJECT_HANDLE hObject)
{
    std::shared_ptr<CP11Object> object = KeyObject(session, hObject);
    if (!object || CheckReadable(session, *object) != CKR_OK) return nullptr;
    return object;
}

CK_RV IsValidateCreateObjectParam(const CAttributesMap& tmpl, CK_OBJECT_CLASS* cls, CK_ULONG* subClass)
{
    *cls = tmpl.GetClass();
    if (*cls == CKO_HW_FEATURE) return CKR_ATTRIBUTE_TYPE_INVALID;
    *subClass = tmpl.GetSubClass();
    if (*cls == kAllOnes) return CKR_TEMPLATE_INCOMPLETE;
    if (*cls != CKO_DATA && *subClass == kAllOnes) return CKR_TEMPLATE_INCOMPLETE;
    if (*cls == CKO_SECRET_KEY && tmpl.IsAttrExist(CKA_VALUE_LEN)) return CKR_FUNCTION_FAILED;
    // An X.509 certificate's value is read as DER (pairing, the key's
    // certificate files): bytes that are no certificate are refused.
    const CAttrCopy value = tmpl.GetAttr(CKA_VALUE);
    if ((*cls == CKO_CERTIFICATE || *cls == CKO_SM2_CERTIFICATE) && *subClass == CKC_X_509 && value &&
        !cert_x509_check(static_cast<const CK_BYTE*>(value->pValue), value->ulValueLen))
        return CKR_ATTRIBUTE_VALUE_INVALID;
    return CKR_OK;
}

CK_RV object_mgr_add(CSession& session, CAttributesMap& tmpl, CK_OBJECT_HANDLE* phObject)
{
    if (!phObject) return CKR_ARGUMENTS_BAD;
    *phObject = CK_INVALID_HANDLE;
    CK_OBJECT_CLASS cls = 0;
    CK_ULONG subClass = 0;
    if (CK_RV rv = IsValidateCreateObjectParam(tmpl, &cls, &subClass)) return rv;
    std::shared_ptr<CP11Object> object;
    if (CK_RV rv = object_mgr_create(session, tmpl, TEMPLATE_CREATE, cls, subClass, &object)) return rv;
    return object_mgr_create_final(session, std::move(object), phObject);
}

CK_RV object_mgr_create(CSession& session, CAttributesMap& tmpl, CK_ULONG operation, CK_OBJECT_CLASS cls,
                        CK_ULONG subClass, std::shared_ptr<CP11Object>* out)
{
    if (!out) return CKR_FUNCTION_FAILED;
    auto object = std::shared_ptr<CP11Object>(new (std::nothrow) CP11Object());
    if (!object) return CKR_HOST_MEMORY;
    if (CK_RV rv = object->BuildFromAttributes(tmpl, operation, cls, subClass, true)) return rv;
    TakeSession(*object, session);
    if (CK_RV rv = CheckSessionState(session, *object)) return rv;
    *out = std::move(object);
    return CKR_OK;
}

CK_RV object_mgr_create_final(CSession& session, std::shared_ptr<CP11Object> object, CK_OBJECT_HANDLE* phObject)
{
    if (!object || !phObject) return CKR_FUNCTION_FAILED;
    *phObject = CK_INVALID_HANDLE;
    if (object->IsSessionObject()) {
        object->fileID = 0;
        object->containerIndex = -1;
        const CK_OBJECT_HANDLE handle = CP11Object::AddObject(std::move(object));
        if (!handle) return CKR_HOST_MEMORY;
        *phObject = handle;
        return CKR_OK;
    }
    // The file the object takes is found, written and registered in one step.
    CTokenStep step(session);
    if (CK_RV rv = step.Status()) return rv;
    if (CK_RV rv = save_token_object(session, *object)) return rv;
    const CK_OBJECT_HANDLE handle = CP11Object::AddObject(std::move(object));
    if (!handle) return CKR_HOST_MEMORY;
    *phObject = handle;
    return CKR_OK;
}

CK_RV object_mgr_copy(CSession& session, CAttributesMap& tmpl, CK_OBJECT_HANDLE hObject, CK_OBJECT_HANDLE* phNew)
{
    if (!phNew) return CKR_FUNCTION_FAILED;
    *phNew = CK_INVALID_HANDLE;
    std::shared_ptr<CP11Object> source = KeyObject(session, hObject);
    if (!source) return CKR_OBJECT_HANDLE_INVALID;
    // The copy's template may say CKA_PRIVATE false: the source decides.
    if (CK_RV rv = CheckReadable(session, *source)) return rv;
    std::shared_ptr<CP11Object> copy;
    if (CK_RV rv = source->DuplicateAttributes(tmpl, &copy)) return rv;
    TakeSession(*copy, session);
    copy->containerIndex = source->containerIndex;
    copy->fileID = source->fileID;
    copy->fileType = source->fileType;
    if (CK_RV rv = CheckSessionState(session, *copy)) return rv;
    // A token copy is stored as a new object with files of its own; a
    // session copy keeps the source's key files for the key operations.
    if (copy->IsTokenObject() || copy->fileType == FILE_DATA_OBJ)
        return object_mgr_create_final(session, std::move(copy), phNew);
    // A session key pair's container stays while a copy still stands for it.
    copy->sessionContainer = source->sessionContainer;
    const CK_OBJECT_HANDLE handle = CP11Object::AddObject(std::move(copy));
    if (!handle) return CKR_HOST_MEMORY;
    *phNew = handle;
    return CKR_OK;
}

CK_RV object_mgr_check_key(CSession& session, CK_OBJECT_HANDLE hKey, const CP11Object& key, bool changesOnly)
{
    CLock_PKCS11_API transaction(session.Slot(), session.Attachment());
    KeyFilePair files;
    const CK_RV rv = LookUpKeyFiles(session.Device(), key, &files, changesOnly);
    if (rv == CKR_KEY_HANDLE_INVALID) CP11Object::RemoveObject(hKey);
    return rv;
}

CK_RV object_mgr_destroy_object(CSession& session, CK_OBJECT_HANDLE hObject)
{
    // Found, deleted from the key and unregistered in one step: a second
    // destroy of the handle finds nothing.
    CTokenStep step(session);
    std::shared_ptr<CP11Object> object = KeyObject(session, hObject);
    if (!object) return CKR_OBJECT_HANDLE_INVALID;
    if (CK_RV rv = CheckSessionState(session, *object)) return rv;
    if (object->IsTokenObject()) {
        if (CK_RV rv = step.Status()) return rv;
        if (CK_RV rv = delete_token_object(session, *object)) return rv;
    }
    CP11Object::RemoveObject(hObject);
    return CKR_OK;
}

CK_RV object_mgr_find_init(CSession& session, const CAttributesMap& tmpl)
{
    if (session.SearchActive()) return CKR_OPERATION_ACTIVE;
    const CK_STATE state = session.State();
    std::vector<CK_OBJECT_HANDLE> found;
    if (state <= CKS_RW_SO_FUNCTIONS) {
        const bool hidePrivate = !UserLoggedIn(state);
        if (CK_RV rv = CP11Object::FindObjects(session.Slot(), tmpl, &found, hidePrivate)) return rv;
    }
    return session.StartSearch(std::move(found));
}

CK_RV object_mgr_get_attribute_values(CSession& session, CK_OBJECT_HANDLE hObject, CK_ATTRIBUTE_PTR pTemplate,
                                      CK_ULONG ulCount)
{
    if (!pTemplate || ulCount == 0) return CKR_FUNCTION_FAILED;
    if (hObject == CK_INVALID_HANDLE) {
        // Only handle 0 reads the key; objects answer from memory.
        CLock_PKCS11_API transaction(session.Slot(), session.Attachment());
        return HandleZeroRead(session, pTemplate, ulCount);
    }
    std::shared_ptr<CP11Object> object = KeyObject(session, hObject);
    if (!object) return CKR_OBJECT_HANDLE_INVALID;
    if (CK_RV rv = CheckReadable(session, *object)) return rv;
    return object->GetAttributes(pTemplate, ulCount);
}

CK_RV object_mgr_set_attribute_values(CSession& session, CK_OBJECT_HANDLE hObject, CAttributesMap& tmpl)
{
    CTokenStep step(session);
    if (hObject == CK_INVALID_HANDLE) return step.Status() != CKR_OK ? step.Status() : HandleZeroWrite(session, tmpl);
    std::shared_ptr<CP11Object> object = KeyObject(session, hObject);
    if (!object) return CKR_OBJECT_HANDLE_INVALID;
    if (CK_RV rv = CheckReadable(session, *object)) return rv;
    if (object->attributes.IsAttrExist(CKA_MODIFIABLE) && !object->IsModifiable()) return CKR_ATTRIBUTE_READ_ONLY;
    if (const CAttrCopy modifiable = tmpl.GetAttr(CKA_MODIFIABLE)) {
        const CAttrCopy current = object->attributes.GetAttr(CKA_MODIFIABLE);
        const bool same = current && current->ulValueLen == modifiable->ulValueLen &&
                          (modifiable->ulValueLen == 0 ||
                           memcmp(current->pValue, modifiable->pValue, modifiable->ulValueLen) == 0);
        if (!same) return CKR_ATTRIBUTE_VALUE_INVALID;
    }
    if (CK_RV rv = CheckSessionState(session, *object)) return rv;
    if (!object->IsTokenObject()) return object->SetAttributes(tmpl);
    // A token object's change is made on a copy and written to its file;
    // the object takes it in one step once the key holds it, so that no
    // session ever reads a change the key refused, nor a half-made set.
    CP11Object changed;
    changed.containerIndex = object->containerIndex;
    changed.fileID = object->fileID;
    changed.fileType = object->fileType;
    if (CK_RV rv = changed.attributes.Join(object->attributes)) return rv;
    if (CK_RV rv = changed.SetAttributes(tmpl)) return rv;
    if (CK_RV rv = step.Status()) return rv;
    if (CK_RV rv = write_pkcs11_object_to_key(session.Device(), changed)) return rv;
    return object->attributes.Assign(changed.attributes);
}

CK_RV object_mgr_get_object_size(CSession& session, CK_OBJECT_HANDLE hObject, CK_ULONG* size, bool* found)
{
    std::shared_ptr<CP11Object> object = KeyObject(session, hObject);
    *found = object != nullptr;
    if (!object) return CKR_OBJECT_HANDLE_INVALID;
    if (CK_RV rv = CheckReadable(session, *object)) return rv;
    *size = object->attributes.SizeOfAllAttrs();
    return CKR_OK;
}

}  // namespace p11
