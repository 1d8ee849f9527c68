// TokenStore.cpp - storing, writing and deleting token objects on the key,
// and pairing a certificate with its private key.
#include "token/TokenStore.h"

#include <string.h>

#include <vector>

#include "SecureBuffer.h"
#include "binding/Algorithms.h"
#include "binding/KeyCore.h"
#include "der/CertificateWalk.h"
#include "objects/KeyFiles.h"
#include "objects/P11Object.h"
#include "objects/UserReadFile.h"
#include "sessions/Session.h"
#include "sessions/UserPin.h"
#include "slots/Slot.h"
#include "token/RsaKeyImport.h"

namespace p11 {

namespace {

constexpr CK_ULONG kRecordHeader = 2;
constexpr CK_ULONG kMaxPairingID = 128;
constexpr CK_ULONG kMaxModulus = 512;
constexpr size_t kContainerNameRoom = 256;

// The private values of an RSA key: the key file holds them, its object record never does.
const CK_ATTRIBUTE_TYPE kRsaPrivateValues[] = {CKA_PRIVATE_EXPONENT, CKA_PRIME_1,    CKA_PRIME_2,
                                               CKA_EXPONENT_1,       CKA_EXPONENT_2, CKA_COEFFICIENT};

bool IsRsaPrivateKey(const CP11Object& object)
{
    return object.GetClass() == CKO_PRIVATE_KEY && object.attributes.GetAttr_Val<CK_ULONG>(CKA_KEY_TYPE) == CKK_RSA;
}

// The data-object type bytes the loader reads back.
bool LoaderTakesClass(CK_OBJECT_CLASS cls)
{
    const CK_OBJECT_CLASS low = cls & 0xFF;
    return low == CKO_DATA || low == CKO_CERTIFICATE || low == CKO_SECRET_KEY;
}

// Whether an object of the session's key other than `object` meets `test`.
template <typename Test>
bool AnotherObject(const CSession& session, const CP11Object& object, Test test)
{
    CAttributesMap all;
    std::vector<CK_OBJECT_HANDLE> handles;
    CP11Object::FindObjects(session.Slot(), all, &handles, false);
    for (CK_OBJECT_HANDLE handle : handles) {
        std::shared_ptr<CP11Object> other = CP11Object::GetObject(handle);
        if (!other || other.get() == &object || other->attachment != session.Attachment()) continue;
        if (test(*other)) return true;
    }
    return false;
}

// Another object of the key already stands for this file.
bool FileInUse(const CSession& session, const CP11Object& object, uint64_t fileID, TypeOfFile kind)
{
    return AnotherObject(session, object, [&](const CP11Object& other) {
        return other.IsTokenObject() && other.fileID == fileID && other.fileType == kind;
    });
}

CK_RV PrepareDataObject(long hDev, CP11Object& object)
{
    if (!LoaderTakesClass(object.GetClass())) return CKR_TEMPLATE_INCONSISTENT;
    unsigned long fid = 0;
    if (CK_RV rv = keycore::QXGetFreeDataObjectFID(hDev, &fid)) return rv;
    object.fileType = FILE_DATA_OBJ;
    object.containerIndex = -1;
    object.fileID = fid;
    return CKR_OK;
}

// A certificate goes into the container of its private key, or, when no
// key is found or the key's certificate file is another object's, into a
// data-object file.
CK_RV PrepareCertificate(CSession& session, long hDev, CP11Object& certificate)
{
    std::shared_ptr<CP11Object> key;
    if (find_private_key_object_by_certificate(session, certificate, &key)) {
        const TypeOfFile kind = key->IsSignatureUsage() ? FILE_SIGN_CERT_OBJ : FILE_EXCH_CERT_OBJ;
        unsigned long fid = 0, index = 0;
        if (CK_RV rv = keycore::QXGetRelativeFIDInContainer(hDev, key->fileType, key->fileID, kind, &fid, &index))
            return rv;
        if (!FileInUse(session, certificate, fid, kind)) {
            certificate.fileType = kind;
            certificate.fileID = fid;
            certificate.containerIndex = static_cast<int64_t>(index);
            return CKR_OK;
        }
    }
    return PrepareDataObject(hDev, certificate);
}

CK_RV RegisterCertificate(long hDev, const CP11Object& certificate)
{
    unsigned long keySpec = 0;
    if (certificate.fileType == FILE_SIGN_CERT_OBJ)
        keySpec = 2;
    else if (certificate.fileType == FILE_EXCH_CERT_OBJ)
        keySpec = 1;
    else
        return CKR_FUNCTION_FAILED;
    char name[kContainerNameRoom];
    memset(name, 0, sizeof name);
    if (CK_RV rv = keycore::QXGetContainerName(hDev, static_cast<unsigned long>(certificate.containerIndex), name))
        return rv;
    const CAttrCopy value = certificate.attributes.GetAttr(CKA_VALUE);
    if (!value) return CKR_FUNCTION_FAILED;
    aux::RegUserCert(static_cast<const CK_BYTE*>(value->pValue), value->ulValueLen, name, keySpec);
    return CKR_OK;
}

// The token manager's delete: a file that holds nothing is gone already.
CK_RV Deleted(CK_RV rv)
{
    return rv == KCR_SW_FILE_NOT_FOUND ? CKR_OK : rv;
}

// Another object of the key (a session copy, the other key of a pair) still
// stands for something in the object's container.
bool ContainerStillUsed(const CSession& session, const CP11Object& object)
{
    return AnotherObject(session, object, [&](const CP11Object& other) {
        return other.fileType != FILE_DATA_OBJ && other.containerIndex == object.containerIndex;
    });
}

// After a public key's record went: the container holds nothing of the
// application's when no certificate, no object record and no key of the
// other half is left. (A public key imported alone leaves only its own key
// files behind, bound as a pair's.) Unreadable counts as held.
bool ContainerLeftEmpty(long hDev, unsigned long index, bool signature)
{
    _QXContainerInfo info{};
    if (keycore::QXGetContainerInfo(hDev, index, &info) != CKR_OK || info.ContainerStatus == 0) return false;
    if (info.bValid_SignCert || info.bValid_ExchCert) return false;
    if (signature ? (info.bValid_ExchPriKey || info.bValid_ExchPubKey)
                  : (info.bValid_SignPriKey || info.bValid_SignPubKey))
        return false;
    for (TypeOfFile kind : {FILE_SIGN_PRI_OBJ, FILE_SIGN_PUB_OBJ, FILE_EXCH_PRI_OBJ, FILE_EXCH_PUB_OBJ}) {
        unsigned long length = 0;
        if (keycore::QXReadFileFromContainer(hDev, index, kind, nullptr, &length) != KCR_SW_FILE_NOT_FOUND)
            return false;
    }
    return true;
}

void BlankRsaPrivateValues(CAttributesMap& map)
{
    for (CK_ATTRIBUTE_TYPE type : kRsaPrivateValues)
        if (map.IsAttrExist(type)) map.SetAttr(type);
}

}  // namespace

bool find_private_key_object_by_certificate(const CSession& session, const CP11Object& certificate,
                                            std::shared_ptr<CP11Object>* key)
{
    CAttributesMap tmpl;
    if (tmpl.SetAttr_Val(CKA_CLASS, static_cast<CK_ULONG>(CKO_PRIVATE_KEY)) != CKR_OK ||
        tmpl.SetAttr_Val(CKA_KEY_TYPE, static_cast<CK_ULONG>(CKK_RSA)) != CKR_OK ||
        tmpl.SetAttr_Val(CKA_TOKEN, static_cast<CK_BYTE>(CK_TRUE)) != CKR_OK)
        return false;
    const CAttrCopy value = certificate.attributes.GetAttr(CKA_VALUE);
    const CAttrCopy id = certificate.attributes.GetAttr(CKA_ID);
    if (value && value->ulValueLen <= kObjectFileRoom) {
        if (id && id->ulValueLen > 0 && id->ulValueLen <= kMaxPairingID) tmpl.SetAttr(*id);
        std::vector<CK_BYTE> modulus;
        if (cert_x509_get_modulus(static_cast<const CK_BYTE*>(value->pValue), value->ulValueLen, &modulus) &&
            !modulus.empty() && modulus.size() <= kMaxModulus)
            tmpl.SetAttr(CKA_MODULUS, modulus.data(), modulus.size());
    }
    // Private keys are seen by user sessions only.
    const CK_STATE state = session.State();
    const bool hidePrivate = state != CKS_RO_USER_FUNCTIONS && state != CKS_RW_USER_FUNCTIONS;
    for (CK_KEY_TYPE keyType : {CKK_RSA, CKK_SM2}) {
        tmpl.SetAttr_Val(CKA_KEY_TYPE, static_cast<CK_ULONG>(keyType));
        std::vector<CK_OBJECT_HANDLE> found;
        CP11Object::FindObjects(session.Slot(), tmpl, &found, hidePrivate);
        for (CK_OBJECT_HANDLE handle : found) {
            std::shared_ptr<CP11Object> match = CP11Object::GetObject(handle);
            if (match && match->attachment == session.Attachment() && match->containerIndex >= 0) {
                *key = std::move(match);
                return true;
            }
        }
    }
    return false;
}

CK_RV save_token_object(CSession& session, CP11Object& object)
{
    CSlot& slot = *session.Slot();
    const long hDev = session.Device();
    if (CK_RV rv = slot.Update_TokenInfo_FromKey()) return rv;
    object.fileID = 0;
    object.containerIndex = -1;
    object.fileType = CP11Object::kNoFileType;
    bool madeContainer = false;
    const CK_OBJECT_CLASS cls = object.GetClass();
    if (cls == CKO_PUBLIC_KEY || cls == CKO_PRIVATE_KEY) {
        const UsageOfKeyPair usage = object.IsSignatureUsage() ? KEY_USAGE_SIGNATURE : KEY_USAGE_EXCHANGE;
        const CAttrCopy modulus = object.attributes.GetAttr(CKA_MODULUS);
        QXA_AsymAID algorithm;
        if (modulus && RsaAlgorithmOfLength(modulus->ulValueLen, &algorithm)) {
            if (CK_RV rv = save_rsa_key_for_csp(session, hDev, object, usage, cls == CKO_PRIVATE_KEY, &madeContainer))
                return rv;
            if (cls == CKO_PRIVATE_KEY) BlankRsaPrivateValues(object.attributes);
        }
    } else if (cls == CKO_CERTIFICATE) {
        if (CK_RV rv = PrepareCertificate(session, hDev, object)) return rv;
    } else if (cls == kAllOnes) {
        return CKR_FUNCTION_FAILED;
    } else if (CK_RV rv = PrepareDataObject(hDev, object)) {
        return rv;
    }
    // The object's record is written last: it is what makes the object
    // exist on the key (the loader finds nothing without it, and a data
    // object counts once it is registered), so a failure reported, even
    // with the key pulled, leaves no object that a retry would duplicate.
    CK_RV rv = slot.Flush_TokenInfo_ToKey();
    if (rv == CKR_OK) rv = write_pkcs11_object_to_key(hDev, object, true);
    if (rv != CKR_OK) {
        // A key whose object cannot be stored does not stay on the key either.
        if (madeContainer) keycore::QXDelContainer(hDev, static_cast<unsigned long>(object.containerIndex));
        return rv;
    }
    if (object.fileType == FILE_SIGN_CERT_OBJ || object.fileType == FILE_EXCH_CERT_OBJ)
        return RegisterCertificate(hDev, object);
    return CKR_OK;
}

CK_RV write_pkcs11_object_to_key(long hDev, CP11Object& object, bool newFile)
{
    if (object.fileID == 0) return CKR_FUNCTION_FAILED;
    CAttributesMap stored;
    if (CK_RV rv = stored.Join(object.attributes)) return rv;
    if (IsRsaPrivateKey(object)) BlankRsaPrivateValues(stored);
    // Always false and given back at loading: records stay readable by earlier versions.
    stored.RemoveAttr(CKA_ALWAYS_AUTHENTICATE);
    CK_ULONG size = 0;
    if (CK_RV rv = stored.Serialize(nullptr, &size)) return rv;
    qx::SecureBytes buffer(size + kRecordHeader);
    CK_ULONG len = size;
    if (CK_RV rv = stored.Serialize(buffer.data() + kRecordHeader, &len)) return rv;
    if (object.fileType == FILE_DATA_OBJ) {
        // The loader reads a data-object file's length and record into its room.
        if (len + kRecordHeader > kObjectFileRoom) return CKR_DEVICE_MEMORY;
        // A private object's record is read only with the user's PIN.
        const CK_RV prepared = object.IsPrivateObject()
                                   ? PrepareUserReadFile(hDev, object.fileID, len + kRecordHeader, newFile)
                                   : keycore::QXPrepareBinFile(hDev, object.fileID, len + kRecordHeader);
        if (prepared != CKR_OK) return prepared;
        buffer[0] = static_cast<CK_BYTE>(len >> 8);
        buffer[1] = static_cast<CK_BYTE>(len);
        // Written by its own ID: the file selected last need not be the one just prepared.
        if (CK_RV rv = keycore::QXWriteFile(hDev, object.fileID, 0, buffer.data(), len + kRecordHeader)) return rv;
        return keycore::QXRegisterDataObject(hDev, 1, object.fileID,
                                             static_cast<unsigned char>(object.GetClass() & 0xFF));
    }
    if (len > kObjectFileRoom) return CKR_DEVICE_MEMORY;
    if (object.containerIndex < 0) return CKR_FUNCTION_FAILED;
    if (keycore::QXWriteFileToContainer(hDev, static_cast<unsigned long>(object.containerIndex), object.fileType,
                                        buffer.data() + kRecordHeader, len) != CKR_OK)
        return KCR_FILE_WRITE_FAILED;
    return CKR_OK;
}

CK_RV delete_data_object_in_key(long hDev, CP11Object& object)
{
    if (CK_RV rv = keycore::QXRegisterDataObject(hDev, 0, object.fileID, 0)) return rv;
    const CK_RV rv = keycore::QXDeleteFile(hDev, object.fileID, 0, 1);
    // A file that stays is registered again: the object stays on the key and in the registry.
    if (rv != CKR_OK)
        keycore::QXRegisterDataObject(hDev, 1, object.fileID, static_cast<unsigned char>(object.GetClass() & 0xFF));
    return rv;
}

CK_RV delete_token_object(CSession& session, CP11Object& object)
{
    const long hDev = session.Device();
    if (object.fileType == FILE_DATA_OBJ) return delete_data_object_in_key(hDev, object);
    if (object.containerIndex < 0) return CKR_FUNCTION_FAILED;
    const unsigned long index = static_cast<unsigned long>(object.containerIndex);
    if (IsRsaPrivateKey(object)) {
        if (CK_RV rv = NonSignPINCache(session)) return rv;
        const ContainerHalf& half = HalfOfUsage(object.fileType == FILE_SIGN_PRI_OBJ ||
                                                (object.fileType != FILE_EXCH_PRI_OBJ && object.IsSignatureUsage()));
        for (TypeOfFile kind : {half.certificate, half.publicKeyFile, half.privateKeyFile})
            if (CK_RV rv = Deleted(keycore::QXDeleteFileInContainer(hDev, index, kind))) return rv;
        return CKR_OK;
    }
    if (CK_RV rv = Deleted(keycore::QXDeleteFileInContainer(hDev, index, object.fileType))) return rv;
    // A public key's container that is left with nothing goes with it: else
    // every public key imported and destroyed would keep a container.
    const bool publicKeyObject = object.fileType == FILE_SIGN_PUB_OBJ || object.fileType == FILE_EXCH_PUB_OBJ;
    if (publicKeyObject && !ContainerStillUsed(session, object) &&
        ContainerLeftEmpty(hDev, index, object.fileType == FILE_SIGN_PUB_OBJ))
        keycore::QXDelContainer(hDev, index);
    return CKR_OK;
}

}  // namespace p11
