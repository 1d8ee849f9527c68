// KeyManager.cpp - key-pair generation.
#include "mechanisms/KeyManager.h"

#include <new>

#include "attr/AttributesMap.h"
#include "binding/KeyCore.h"
#include "keys/RsaKeys.h"
#include "keys/SessionContainer.h"
#include "mechanisms/MechanismList.h"
#include "objects/KeyFiles.h"
#include "objects/P11Object.h"
#include "sessions/Session.h"
#include "slots/Slot.h"
#include "templates/TemplateEngine.h"
#include "token/ObjectManager.h"
#include "token/TokenStep.h"
#include "token/TokenStore.h"

namespace p11 {

namespace {

// A template without CKA_CLASS passes; one that has it may name either the standard class or the
// vendor's SM2 class.
bool ClassAllowed(const CAttributesMap& tmpl, CK_OBJECT_CLASS standard, CK_OBJECT_CLASS vendor)
{
    if (!tmpl.IsAttrExist(CKA_CLASS)) return true;
    const CK_OBJECT_CLASS cls = tmpl.GetClass();
    return cls == standard || cls == vendor;
}

// A private key made on the key never leaves it, whatever the template
// asked: it is sensitive and not extractable, and always was.
CK_RV MarkKeptOnKey(CAttributesMap& attrs)
{
    // Stops at the first attribute that cannot be set; the caller then gives up the whole pair
    // rather than keep a private key with only some of these marks.
    for (CK_ATTRIBUTE_TYPE type : {CKA_SENSITIVE, CKA_ALWAYS_SENSITIVE, CKA_NEVER_EXTRACTABLE})
        if (CK_RV rv = attrs.SetAttr_Val(type, static_cast<CK_BYTE>(CK_TRUE))) return rv;
    return attrs.SetAttr_Val(CKA_EXTRACTABLE, static_cast<CK_BYTE>(CK_FALSE));
}

}  // namespace

// Settles the key type from the templates and the mechanism. CKK_RSA in one template and CKK_DSA
// in the other is CKR_TEMPLATE_INCONSISTENT, a type in only one of them is
// CKR_TEMPLATE_INCOMPLETE, and with a type in neither the mechanism's own type is used.
CK_RV IsValidateKeyPairParam(const CK_MECHANISM* pMechanism, const CAttributesMap& publicTmpl,
                             const CAttributesMap& privateTmpl, CK_KEY_TYPE* keyType)
{
    if (!pMechanism || !keyType) return CKR_FUNCTION_FAILED;
    if (!ClassAllowed(publicTmpl, CKO_PUBLIC_KEY, CKO_SM2_PUBLIC_KEY)) return CKR_TEMPLATE_INCONSISTENT;
    if (!ClassAllowed(privateTmpl, CKO_PRIVATE_KEY, CKO_SM2_PRIVATE_KEY)) return CKR_TEMPLATE_INCONSISTENT;
    const bool publicType = publicTmpl.IsAttrExist(CKA_KEY_TYPE);
    const bool privateType = privateTmpl.IsAttrExist(CKA_KEY_TYPE);
    const CK_KEY_TYPE given = publicType ? publicTmpl.GetAttr_Val<CK_ULONG>(CKA_KEY_TYPE)
                                         : privateTmpl.GetAttr_Val<CK_ULONG>(CKA_KEY_TYPE);
    if (publicType && privateType && given != privateTmpl.GetAttr_Val<CK_ULONG>(CKA_KEY_TYPE))
        return CKR_TEMPLATE_INCONSISTENT;
    if (publicType != privateType) return CKR_TEMPLATE_INCOMPLETE;
    const MechanismRow* row = FindMechanism(pMechanism->mechanism);
    if (!row || !row->generateKeyPair) return CKR_MECHANISM_INVALID;
    // publicType alone is enough to test: by now either both templates gave this same type or
    // neither gave one.
    if (publicType && given != row->keyPairType) return CKR_TEMPLATE_INCONSISTENT;
    *keyType = row->keyPairType;
    return CKR_OK;
}

// Creates both objects from their templates, generates the pair in a container on the key, ties
// the objects to that container and registers them last. The caller's handles stay
// CK_INVALID_HANDLE unless everything succeeds.
CK_RV key_mgr_generate_key_pair(CSession& session, const CK_MECHANISM* pMechanism, CAttributesMap& publicTmpl,
                                CAttributesMap& privateTmpl, CK_OBJECT_HANDLE* phPublicKey,
                                CK_OBJECT_HANDLE* phPrivateKey)
{
    if (!pMechanism || !phPublicKey || !phPrivateKey) return CKR_FUNCTION_FAILED;
    *phPublicKey = CK_INVALID_HANDLE;
    *phPrivateKey = CK_INVALID_HANDLE;
    // Held until the function returns, so the checks, the generation and the storing of the
    // objects belong to one step.
    CTokenStep step(session);
    CK_KEY_TYPE keyType = 0;
    if (CK_RV rv = IsValidateKeyPairParam(pMechanism, publicTmpl, privateTmpl, &keyType)) return rv;
    std::shared_ptr<CP11Object> publicKey, privateKey;
    // Both objects come before the generation, so a template that is refused costs no key pair and
    // leaves no container to remove. They have no handles yet.
    if (CK_RV rv = object_mgr_create(session, publicTmpl, TEMPLATE_KEYGEN, CKO_PUBLIC_KEY, keyType, &publicKey))
        return rv;
    if (CK_RV rv = object_mgr_create(session, privateTmpl, TEMPLATE_KEYGEN, CKO_PRIVATE_KEY, keyType, &privateKey))
        return rv;

    // A pair (session or token) is made in a container on the key.
    if (CK_RV rv = step.Status()) return rv;
    GeneratedKeyPair pair;
    const MechanismRow* row = FindMechanism(pMechanism->mechanism);
    // The row and its function need no null check here: IsValidateKeyPairParam has already refused
    // a mechanism without them.
    if (CK_RV rv = row->generateKeyPair(session, publicKey->attributes, privateKey->attributes, &pair)) return rv;
    const long hDev = session.Device();
    // Gathers the steps that follow the generation, so that a failure in any of them reaches the
    // single place below that deletes the new container.
    CK_RV rv = [&]() -> CK_RV {
        // The objects' files are those of the half the pair went into.
        const ContainerHalf& half = HalfOfUsage(pair.signature);
        for (auto& [object, kind] : {std::pair<CP11Object*, TypeOfFile>{publicKey.get(), half.publicKeyObject},
                                     std::pair<CP11Object*, TypeOfFile>{privateKey.get(), half.privateKeyObject}}) {
            object->fileType = kind;
            // The file identifier is derived from the container index and the kind of object, so
            // the two halves of a pair share the index and differ by kind.
            object->fileID = GetP11ObjectFID(pair.containerIndex, kind);
            object->containerIndex = pair.containerIndex;
        }
        // Must come after the template's values are in place, to override them, and before the
        // objects are written, so that a stored record carries these marks.
        if (CK_RV set = MarkKeptOnKey(privateKey->attributes)) return set;
        // Only token objects are stored: their records mark the container as
        // an application's, and a session object never comes back in another
        // process.
        for (CP11Object* object : {publicKey.get(), privateKey.get()})
            if (object->IsTokenObject())
                if (CK_RV written = write_pkcs11_object_to_key(hDev, *object)) return written;
        return CKR_OK;
    }();
    if (rv != CKR_OK) {
        // Its result is not looked at: the caller gets the error that caused the deletion.
        keycore::QXDelContainer(hDev, static_cast<unsigned long>(pair.containerIndex));
        return rv;
    }
    if (pair.sessionPair) {
        // From here on the objects own the container: it goes with the last of them.
        std::shared_ptr<const SessionContainer> container;
        try {
            container = std::make_shared<const SessionContainer>(session.Slot(), session.Attachment(),
                                                                 pair.containerIndex, pair.containerName);
        } catch (const std::bad_alloc&) {
            // No SessionContainer exists yet to own the container, so it has to be deleted by hand
            // here.
            keycore::QXDelContainer(hDev, static_cast<unsigned long>(pair.containerIndex));
            return CKR_HOST_MEMORY;
        }
        // Both objects share one owner, so destroying the public key alone does not take the
        // container from the private key.
        publicKey->sessionContainer = container;
        privateKey->sessionContainer = container;
    }
    const CK_OBJECT_HANDLE hPublic = CP11Object::AddObject(publicKey);
    const CK_OBJECT_HANDLE hPrivate = CP11Object::AddObject(privateKey);
    // A zero handle means that the object was not registered. Both are then withdrawn, so that an
    // application never finds one half of a pair without the other.
    if (!hPublic || !hPrivate) {
        CP11Object::RemoveObject(hPublic);
        CP11Object::RemoveObject(hPrivate);
        return CKR_HOST_MEMORY;
    }
    *phPublicKey = hPublic;
    *phPrivateKey = hPrivate;
    return CKR_OK;
}

}  // namespace p11
