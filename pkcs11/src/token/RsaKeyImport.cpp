// RsaKeyImport.cpp - RSA key objects saved as token objects: their key goes
// into a container of the key, beside its counterpart's when there is one.
#include "token/RsaKeyImport.h"

#include <string.h>

#include <vector>

#include "attr/AttributesMap.h"
#include "binding/Algorithms.h"
#include "binding/KeyCore.h"
#include "common/SharedRoutines.h"
#include "objects/ContainerMaker.h"
#include "objects/KeyFiles.h"
#include "objects/P11Object.h"
#include "sessions/Session.h"
#include "sessions/UserPin.h"

namespace p11 {

namespace {

constexpr size_t kContainerNameRoom = 256;
constexpr CK_ULONG kExponentField = 4;

// A big-endian value without its leading zeros, in its own copy of the attribute.
struct Value {
    CAttrCopy held;
    const CK_BYTE* data = nullptr;
    CK_ULONG len = 0;
};

bool ReadValue(const CP11Object& object, CK_ATTRIBUTE_TYPE type, Value* value)
{
    value->held = object.attributes.GetAttr(type);
    const CAttrCopy& a = value->held;
    if (!a || a->ulValueLen == 0) return false;
    const CK_BYTE* start = nullptr;
    remove_leading_zeros(static_cast<const CK_BYTE*>(a->pValue), a->ulValueLen, &start, &value->len);
    value->data = start;
    return value->len != 0;
}

// Appends the value right-aligned in a field of `field` bytes.
CK_RV AppendField(qx::SecureBytes& out, const Value& value, CK_ULONG field)
{
    if (value.len > field) return CKR_ATTRIBUTE_VALUE_INVALID;
    out.insert(out.end(), field - value.len, 0x00);
    out.insert(out.end(), value.data, value.data + value.len);
    return CKR_OK;
}

// Modulus and exponent: the part both records begin with.
CK_RV PublicPart(const CP11Object& object, qx::SecureBytes* record, CK_ULONG* k)
{
    Value modulus, exponent;
    const CAttrCopy n = object.attributes.GetAttr(CKA_MODULUS);
    QXA_AsymAID algorithm;
    if (!n || !RsaAlgorithmOfLength(n->ulValueLen, &algorithm)) return CKR_ARGUMENTS_BAD;
    *k = n->ulValueLen;
    if (!ReadValue(object, CKA_MODULUS, &modulus) || modulus.len != *k) return CKR_ARGUMENTS_BAD;
    if (!ReadValue(object, CKA_PUBLIC_EXPONENT, &exponent)) return CKR_ARGUMENTS_BAD;
    if (exponent.len > QXA_RSA_KEYFILE_EXP_LEN) return CKR_ATTRIBUTE_VALUE_INVALID;
    record->clear();
    record->reserve(*k + kExponentField + *k + 5 * (*k / 2));
    if (CK_RV rv = AppendField(*record, modulus, *k)) return rv;
    return AppendField(*record, exponent, kExponentField);
}

// The other half of the pair among the session's objects: same modulus,
// the other key class.
std::shared_ptr<CP11Object> Counterpart(const CSession& session, const CP11Object& object, bool privateKey)
{
    const CAttrCopy modulus = object.attributes.GetAttr(CKA_MODULUS);
    if (!modulus) return nullptr;
    CAttributesMap tmpl;
    if (tmpl.SetAttr(*modulus) != CKR_OK ||
        tmpl.SetAttr_Val(CKA_CLASS, static_cast<CK_ULONG>(privateKey ? CKO_PUBLIC_KEY : CKO_PRIVATE_KEY)) != CKR_OK ||
        tmpl.SetAttr_Val(CKA_PRIVATE, static_cast<CK_BYTE>(privateKey ? CK_FALSE : CK_TRUE)) != CKR_OK)
        return nullptr;
    std::vector<CK_OBJECT_HANDLE> found;
    CP11Object::FindObjects(session.Slot(), tmpl, &found, false);
    for (CK_OBJECT_HANDLE handle : found) {
        std::shared_ptr<CP11Object> match = CP11Object::GetObject(handle);
        // A session pair's container leaves with its objects: no token key joins it.
        if (match && match->attachment == session.Attachment() && match->containerIndex >= 0 &&
            !match->sessionContainer)
            return match;
    }
    return nullptr;
}

std::string ContainerNameOf(long hDev, int64_t index)
{
    char name[kContainerNameRoom];
    memset(name, 0, sizeof name);
    if (keycore::QXGetContainerName(hDev, static_cast<unsigned long>(index), name) != CKR_OK) return std::string();
    return std::string(name, strnlen(name, sizeof name - 1));
}

// The object file of `kind` in the container holds a record: an object of
// its own (a generated pair's public key, an import before), which a new
// import must not replace. Unreadable counts as held.
bool ObjectFileHeld(long hDev, int64_t index, TypeOfFile kind)
{
    unsigned long length = 0;
    return keycore::QXReadFileFromContainer(hDev, static_cast<unsigned long>(index), kind, nullptr, &length) !=
           KCR_SW_FILE_NOT_FOUND;
}

// A half that holds a key pair other than the counterpart's.
bool HalfTaken(const _QXContainerInfo& info, UsageOfKeyPair usage, const CP11Object* counterpart)
{
    const bool signature = usage == KEY_USAGE_SIGNATURE;
    const bool holdsKey = signature ? (info.bValid_SignPriKey || info.bValid_SignPubKey)
                                    : (info.bValid_ExchPriKey || info.bValid_ExchPubKey);
    if (!holdsKey) return false;
    if (!counterpart) return true;
    const unsigned long objectFiles[] = {signature ? info.FID_SignP11PriKey : info.FID_ExchP11PriKey,
                                         signature ? info.FID_SignP11PubKey : info.FID_ExchP11PubKey};
    for (unsigned long fid : objectFiles)
        if (fid && counterpart->fileID == fid) return false;
    return true;
}

}  // namespace

CK_RV rsa_convert_public_key(const CP11Object& object, qx::SecureBytes* record)
{
    CK_ULONG k = 0;
    return PublicPart(object, record, &k);
}

CK_RV rsa_convert_private_key(const CP11Object& object, qx::SecureBytes* record)
{
    CK_ULONG k = 0;
    if (CK_RV rv = PublicPart(object, record, &k)) return rv;
    const struct {
        CK_ATTRIBUTE_TYPE type;
        CK_ULONG field;
    } fields[] = {{CKA_PRIVATE_EXPONENT, k}, {CKA_PRIME_1, k / 2},    {CKA_PRIME_2, k / 2},
                  {CKA_EXPONENT_1, k / 2},   {CKA_EXPONENT_2, k / 2}, {CKA_COEFFICIENT, k / 2}};
    for (const auto& f : fields) {
        Value value;
        if (!ReadValue(object, f.type, &value)) return CKR_ARGUMENTS_BAD;
        if (CK_RV rv = AppendField(*record, value, f.field)) return rv;
    }
    return CKR_OK;
}

CK_RV save_rsa_key_for_csp(CSession& session, long hDev, CP11Object& object, UsageOfKeyPair usage, bool privateKey,
                           bool* madeContainer)
{
    *madeContainer = false;
    const CK_OBJECT_CLASS cls = object.GetClass();
    if (privateKey ? cls != CKO_PRIVATE_KEY : cls != CKO_PUBLIC_KEY) return CKR_ARGUMENTS_BAD;
    const CAttrCopy modulus = object.attributes.GetAttr(CKA_MODULUS);
    if (!modulus || object.attributes.GetAttr_Val<CK_ULONG>(CKA_KEY_TYPE) != CKK_RSA) return CKR_ARGUMENTS_BAD;
    QXA_AsymAID alg;
    if (!RsaAlgorithmOfLength(modulus->ulValueLen, &alg)) return CKR_ARGUMENTS_BAD;

    // The record first: nothing is made on the key for a key that cannot go there.
    qx::SecureBytes record;
    const CK_RV converted =
        privateKey ? rsa_convert_private_key(object, &record) : rsa_convert_public_key(object, &record);
    if (converted == CKR_ARGUMENTS_BAD || converted == CKR_ATTRIBUTE_VALUE_INVALID) return converted;
    if (converted != CKR_OK) return CKR_FUNCTION_FAILED;

    const bool signature = usage == KEY_USAGE_SIGNATURE;
    const TypeOfFile kind = privateKey ? (signature ? FILE_SIGN_PRI_OBJ : FILE_EXCH_PRI_OBJ)
                                       : (signature ? FILE_SIGN_PUB_OBJ : FILE_EXCH_PUB_OBJ);
    std::shared_ptr<CP11Object> counterpart = Counterpart(session, object, privateKey);
    // The counterpart's half has this key's object already: the import is
    // an object of its own, in a container of its own.
    if (counterpart && ObjectFileHeld(hDev, counterpart->containerIndex, kind)) counterpart.reset();
    std::string name = counterpart ? ContainerNameOf(hDev, counterpart->containerIndex) : std::string();
    if (name.empty()) {
        counterpart.reset();
        name = aux::GenContainerName();
    }
    if (name.empty()) return CKR_GENERAL_ERROR;

    ContainerMaker container(hDev);
    if (CK_RV rv = container.Make(name, counterpart ? counterpart->containerIndex : -1)) return rv;
    _QXContainerInfo info{};
    if (CK_RV rv = container.Info(&info)) return rv;
    if (HalfTaken(info, usage, counterpart.get())) return CKR_DEVICE_MEMORY;
    unsigned long fid = 0;
    if (CK_RV rv = HalfPrivateKeyFile(hDev, info, usage, &fid)) return rv;
    const int64_t index = container.Index();
    if (privateKey) {
        if (CK_RV rv = NonSignPINCache(session)) return rv;
        if (CK_RV rv =
                keycore::QXAsymImportKeyNoSymmParam(hDev, alg, fid, ASYM_IMPORT_PRIVATE, record.data(), record.size()))
            return rv;
    } else {
        if (CK_RV rv =
                keycore::QXAsymImportKeyNoSymmParam(hDev, alg, fid, ASYM_IMPORT_PUBLIC, record.data(), record.size()))
            return rv;
    }
    if (CK_RV rv = keycore::QXBindPriKeyToContainer(hDev, static_cast<unsigned long>(index), fid, usage, alg))
        return rv;
    object.fileID = GetP11ObjectFID(index, kind);
    object.fileType = kind;
    object.containerIndex = index;
    *madeContainer = container.Made();
    container.Keep();
    return CKR_OK;
}

}  // namespace p11
