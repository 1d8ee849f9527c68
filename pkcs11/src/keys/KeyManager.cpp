// KeyManager.cpp - key-pair generation.
#include "KeyManager.h"

#include "AttributesMap.h"
#include "KeyCore.h"
#include "KeyFiles.h"
#include "MechanismList.h"
#include "ObjectManager.h"
#include "P11Object.h"
#include "RsaKeys.h"
#include "Session.h"
#include "Slot.h"
#include "TemplateEngine.h"
#include "TokenStep.h"
#include "TokenStore.h"

namespace p11 {

namespace {

// Makes a key pair from two templates: it checks that templates and mechanism agree, builds both
// objects in memory, lets the mechanism's own generator make the pair on the key, then writes the
// object files and registers the handles. The generator works on the attribute maps of the new
// objects, so the public values it sets belong to the objects written afterwards. An error before
// the generation leaves no container to remove; once the generator has succeeded, a failure to
// complete or write the objects deletes the pair's container.
bool ClassAllowed(const CAttributesMap& tmpl, CK_OBJECT_CLASS standard, CK_OBJECT_CLASS vendor)
{
    if (!tmpl.IsAttrExist(CKA_CLASS)) return true;
    const CK_OBJECT_CLASS cls = tmpl.GetClass();
    return cls == standard || cls == vendor;
}

}  // namespace

CK_RV IsValidateKeyPairParam(const CK_MECHANISM* pMechanism, const CAttributesMap& publicTmpl,
                             const CAttributesMap& privateTmpl, CK_KEY_TYPE* keyType)
{
    if (!pMechanism || !keyType) return CKR_FUNCTION_FAILED;
    if (!ClassAllowed(publicTmpl, CKO_PUBLIC_KEY, CKO_SM2_PUBLIC_KEY)) return CKR_TEMPLATE_INCONSISTENT;
    if (!ClassAllowed(privateTmpl, CKO_PRIVATE_KEY, CKO_SM2_PRIVATE_KEY)) return CKR_TEMPLATE_INCONSISTENT;
    const bool publicType = publicTmpl.IsAttrExist(CKA_KEY_TYPE);
    const bool privateType = privateTmpl.IsAttrExist(CKA_KEY_TYPE);
    // Whichever template names a key type supplies it. With neither, this value goes unused, since
    // both later comparisons require publicType.
    const CK_KEY_TYPE given = publicType ? publicTmpl.GetAttr_Val<CK_ULONG>(CKA_KEY_TYPE)
                                         : privateTmpl.GetAttr_Val<CK_ULONG>(CKA_KEY_TYPE);
    if (publicType && privateType && given != privateTmpl.GetAttr_Val<CK_ULONG>(CKA_KEY_TYPE))
        return CKR_TEMPLATE_INCONSISTENT;
    // A type in only one of the templates is refused; with none in either, the mechanism alone
    // decides it.
    if (publicType != privateType) return CKR_TEMPLATE_INCOMPLETE;
    const MechanismRow* row = FindMechanism(pMechanism->mechanism);
    if (!row || !row->generateKeyPair) return CKR_MECHANISM_INVALID;
    if (publicType && given != row->keyPairType) return CKR_TEMPLATE_INCONSISTENT;
    *keyType = row->keyPairType;
    return CKR_OK;
}

CK_RV key_mgr_generate_key_pair(CSession& session, const CK_MECHANISM* pMechanism, CAttributesMap& publicTmpl,
                                CAttributesMap& privateTmpl, CK_OBJECT_HANDLE* phPublicKey,
                                CK_OBJECT_HANDLE* phPrivateKey)
{
    if (!pMechanism || !phPublicKey || !phPrivateKey) return CKR_FUNCTION_FAILED;
    *phPublicKey = CK_INVALID_HANDLE;
    *phPrivateKey = CK_INVALID_HANDLE;
    // The step lasts until the function returns, so the generation, the file writing and a
    // deletion of the container all fall within it.
    CTokenStep step(session);
    CK_KEY_TYPE keyType = 0;
    if (CK_RV rv = IsValidateKeyPairParam(pMechanism, publicTmpl, privateTmpl, &keyType)) return rv;
    std::shared_ptr<CP11Object> publicKey, privateKey;
    if (CK_RV rv = object_mgr_create(session, publicTmpl, TEMPLATE_KEYGEN, CKO_PUBLIC_KEY, keyType, &publicKey))
        return rv;
    if (CK_RV rv = object_mgr_create(session, privateTmpl, TEMPLATE_KEYGEN, CKO_PRIVATE_KEY, keyType, &privateKey))
        return rv;

    GeneratedKeyPair pair;
    // The row is not tested again: IsValidateKeyPairParam has already refused a mechanism without
    // a row or a generator.
    const MechanismRow* row = FindMechanism(pMechanism->mechanism);
    if (CK_RV rv = row->generateKeyPair(session, publicKey->attributes, privateKey->attributes, &pair)) return rv;
    const long hDev = session.Device();
    // The lambda gathers the failures of completing and writing the two objects into one rv, so
    // that a single place below removes the container.
    CK_RV rv = [&]() -> CK_RV {
        // The objects' files are those of the half the pair went into.
        const ContainerHalf& half = HalfOfUsage(pair.signature);
        for (auto& [object, kind] : {std::pair<CP11Object*, uint32_t>{publicKey.get(), half.publicKeyObject},
                                     std::pair<CP11Object*, uint32_t>{privateKey.get(), half.privateKeyObject}}) {
            object->fileType = kind;
            object->fileID = GetP11ObjectFID(pair.containerIndex, kind);
            object->containerIndex = pair.containerIndex;
        }
        CAttributesMap& attrs = privateKey->attributes;
        if (!attrs.IsAttrExist(CKA_SENSITIVE) || !attrs.IsAttrExist(CKA_EXTRACTABLE)) return CKR_FUNCTION_FAILED;
        const bool sensitive = attrs.GetAttr_Val<CK_BYTE>(CKA_SENSITIVE) == CK_TRUE;
        const bool extractable = attrs.GetAttr_Val<CK_BYTE>(CKA_EXTRACTABLE) == CK_TRUE;
        // A key just made has no past, so its history flags follow its present state: a sensitive
        // key that is not extractable gets true for both, while an extractable one gets false for
        // CKA_NEVER_EXTRACTABLE.
        if (CK_RV set = attrs.SetAttr_Val(CKA_ALWAYS_SENSITIVE, static_cast<CK_BYTE>(sensitive))) return set;
        if (CK_RV set = attrs.SetAttr_Val(CKA_NEVER_EXTRACTABLE, static_cast<CK_BYTE>(!extractable))) return set;
        if (CK_RV written = write_pkcs11_object_to_key(hDev, *publicKey)) return written;
        return write_pkcs11_object_to_key(hDev, *privateKey);
    }();
    if (rv != CKR_OK) {
        keycore::QXDelContainer(hDev, static_cast<unsigned long>(pair.containerIndex));
        return rv;
    }
    // The handles are passed on only when both objects are registered; until then the caller's two
    // stay CK_INVALID_HANDLE.
    const CK_OBJECT_HANDLE hPublic = CP11Object::AddObject(publicKey);
    const CK_OBJECT_HANDLE hPrivate = CP11Object::AddObject(privateKey);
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
