// TokenLoader.cpp - the token objects of a slot's key brought into the object
// registry: each container's two halves (certificate, public key, private
// key, from their object records or rebuilt from the half's certificate) and
// the application's data objects.
#include <string.h>

#include <new>
#include <string>
#include <vector>

#include "SecureBuffer.h"
#include "binding/Algorithms.h"
#include "binding/KeyCore.h"
#include "binding/Libraries.h"
#include "objects/KeyFiles.h"
#include "objects/P11Object.h"
#include "qx_session_container.h"
#include "sessions/Session.h"
#include "slots/Slot.h"
#include "templates/TemplateEngine.h"
#include "token/TokenStore.h"

namespace p11 {

namespace {

constexpr size_t kContainerNameRoom = 256;
constexpr CK_ULONG kRecordHeader = 2;  // a data-object file's big-endian record length
constexpr CK_ULONG kDataObjectListRoom = 128;
const CK_BYTE kExponent65537[] = {0x01, 0x00, 0x01};

// The data-object type bytes the loader takes: data objects, certificates
// and secret keys (the low byte of their class).
bool LoadsDataObjectType(unsigned char type)
{
    return type == (CKO_DATA & 0xFF) || type == (CKO_CERTIFICATE & 0xFF) || type == (CKO_SECRET_KEY & 0xFF);
}

// What one load works with: the session's slot and key, the container
// being walked.
struct LoadContext {
    LoadContext(CSession& s, long device) : session(s), hDev(device) {}
    CSession& session;
    long hDev;
    _QXContainerInfo info{};
    std::string containerName;
    bool labelFromContainer = false;
    bool wantPublic = false;   // the slot's public objects are to be loaded
    bool wantPrivate = false;  // its private objects are (a user login)

    // Private objects come into the registry only with the user's login,
    // and each kind of object only once.
    bool Wanted(const CP11Object& object) const { return object.IsPrivateObject() ? wantPrivate : wantPublic; }
};

void TakeLoad(CP11Object& object, const LoadContext& load, int64_t containerIndex, TypeOfFile kind, uint64_t fileID)
{
    object.slot = load.session.Slot();
    object.attachment = load.session.Attachment();
    object.session = load.session.Handle();
    object.containerIndex = containerIndex;
    object.fileType = kind;
    object.fileID = fileID;
}

unsigned AlgorithmOfHalf(const _QXContainerInfo& info, const ContainerHalf& half)
{
    return half.signature ? info.SignCertType : info.ExchCertType;
}

unsigned long PublicKeyFileOfHalf(const _QXContainerInfo& info, const ContainerHalf& half)
{
    return half.signature ? info.FID_SignPubKey : info.FID_ExchPubKey;
}

unsigned long ObjectFileOfKind(const _QXContainerInfo& info, TypeOfFile kind)
{
    switch (kind) {
    case FILE_SIGN_PRI_OBJ: return info.FID_SignP11PriKey;
    case FILE_SIGN_PUB_OBJ: return info.FID_SignP11PubKey;
    case FILE_SIGN_CERT_OBJ: return info.FID_SignP11Cert;
    case FILE_EXCH_PRI_OBJ: return info.FID_ExchP11PriKey;
    case FILE_EXCH_PUB_OBJ: return info.FID_ExchP11PubKey;
    case FILE_EXCH_CERT_OBJ: return info.FID_ExchP11Cert;
    default: return 0;
    }
}

// The half's public-key file: RSA modulus or SM2 point into the map.
CK_RV ReadPublicKeyValues(const LoadContext& load, const ContainerHalf& half, CAttributesMap& map)
{
    const unsigned alg = AlgorithmOfHalf(load.info, half);
    const CK_ULONG fileLen = PublicKeyFileLength(alg);
    CK_BYTE file[kPublicKeyFileRoom];
    if (fileLen > sizeof file) return KCR_SW_FILE_NOT_FOUND;
    CK_ULONG len = fileLen;
    if (keycore::QXReadFile(load.hDev, PublicKeyFileOfHalf(load.info, half), 0, file, &len) != CKR_OK || len < fileLen)
        return KCR_SW_FILE_NOT_FOUND;
    if (alg == QXA_ASYM_SM2) {
        if (CK_RV rv = map.SetAttr(CKA_SM2_X, file + QXA_KEYFILE_VALUE_OFFSET, QXA_SM2_COORD_LEN)) return rv;
        return map.SetAttr(CKA_SM2_Y, file + QXA_SM2_KEYFILE_Y_OFFSET, QXA_SM2_COORD_LEN);
    }
    if (CK_RV rv = map.SetAttr(CKA_MODULUS, file + QXA_KEYFILE_VALUE_OFFSET, KeyBitsOfAlgorithm(alg) / 8)) return rv;
    // Records stored without the count (an imported key) get it from the modulus.
    return SetRsaModulusBits(map);
}

CK_RV SetBool(CAttributesMap& map, CK_ATTRIBUTE_TYPE type, bool value)
{
    return map.SetAttr_Val(type, static_cast<CK_BYTE>(value ? CK_TRUE : CK_FALSE));
}

// A private-key object of a container stands for the key pair's private key
// in the key's own file, which never leaves the key; its record does not
// hold CKA_ALWAYS_AUTHENTICATE, which is false.
CK_RV MarkPrivateKeyOnKey(CAttributesMap& map)
{
    if (!map.IsAttrExist(CKA_ALWAYS_AUTHENTICATE))
        if (CK_RV rv = SetBool(map, CKA_ALWAYS_AUTHENTICATE, false)) return rv;
    return SetBool(map, CKA_EXTRACTABLE, false);
}

// One object of a container, from its record (kinds 1, 2, 4, 8, 9, 11).
CK_RV ReadContainerObject(const LoadContext& load, const ContainerHalf& half, TypeOfFile kind,
                          std::vector<CK_BYTE>& buffer, std::shared_ptr<CP11Object>* out)
{
    CK_ULONG len = kObjectFileRoom;
    if (CK_RV rv = keycore::QXReadFileFromContainer(load.hDev, load.info.dwContainerIndex, kind, buffer.data(), &len))
        return rv;
    if (len > kObjectFileRoom) return CKR_FUNCTION_FAILED;
    auto object = std::make_shared<CP11Object>();
    if (CK_RV rv = object->Unserialize(buffer.data(), len)) return rv;
    const bool keyObject = kind != half.certificateObject;
    if (keyObject) {
        if (ReadPublicKeyValues(load, half, object->attributes) != CKR_OK) return KCR_SW_FILE_NOT_FOUND;
    }
    if (kind == half.privateKeyObject) {
        if (CK_RV rv = MarkPrivateKeyOnKey(object->attributes)) return rv;
    }
    TakeLoad(*object, load, static_cast<int64_t>(load.info.dwContainerIndex), kind, ObjectFileOfKind(load.info, kind));
    *out = std::move(object);
    return CKR_OK;
}


CK_RV SetBytes(CAttributesMap& map, CK_ATTRIBUTE_TYPE type, const std::vector<CK_BYTE>& value)
{
    return map.SetAttr(type, value.empty() ? nullptr : value.data(), value.size());
}

// A certificate, public-key or private-key object rebuilt from the half's
// DER certificate. A certificate the algorithm library cannot decode builds
// nothing.
CK_RV BuildFromCertificate(const LoadContext& load, const ContainerHalf& half, CK_OBJECT_CLASS cls,
                           const std::vector<CK_BYTE>& der, std::shared_ptr<CP11Object>* out)
{
    CAttributesMap map;
    const unsigned alg = AlgorithmOfHalf(load.info, half);
    const bool key = cls != CKO_CERTIFICATE;
    const CK_KEY_TYPE keyType = alg == QXA_ASYM_SM2 ? CKK_SM2 : CKK_RSA;
    if (key) {
        if (CK_RV rv = ReadPublicKeyValues(load, half, map)) return rv;
    }
    alg::DecodedCertificate decoded;
    if (!alg::DecodeCertificate(der.data(), der.size(), &decoded)) return CKR_FUNCTION_FAILED;

    CK_RV rv = map.SetAttr_Val(CKA_CLASS, cls);
    auto chain = [&rv](CK_RV next) {
        if (rv == CKR_OK) rv = next;
    };
    chain(SetBool(map, CKA_TOKEN, true));
    chain(SetBool(map, CKA_MODIFIABLE, true));
    chain(SetBool(map, CKA_PRIVATE, cls == CKO_PRIVATE_KEY));
    if (load.labelFromContainer) {
        const std::string id = load.containerName + half.idSuffix;
        chain(map.SetAttr(CKA_LABEL, load.containerName.data(), load.containerName.size()));
        chain(map.SetAttr(CKA_ID, id.data(), id.size()));
    } else {
        chain(SetBytes(map, CKA_LABEL, decoded.label));
        chain(SetBytes(map, CKA_ID, decoded.id));
    }
    chain(SetBytes(map, CKA_SUBJECT, decoded.subject));
    chain(map.SetAttr(CKA_START_DATE));
    chain(map.SetAttr(CKA_END_DATE));
    CK_ULONG subClass = CKC_X_509;
    if (!key) {
        chain(map.SetAttr_Val(CKA_CERTIFICATE_TYPE, static_cast<CK_ULONG>(CKC_X_509)));
        chain(SetBytes(map, CKA_ISSUER, decoded.issuer));
        chain(SetBytes(map, CKA_SERIAL_NUMBER, decoded.serial));
        chain(SetBytes(map, CKA_VALUE, der));
    } else {
        subClass = keyType;
        chain(map.SetAttr_Val(CKA_KEY_TYPE, keyType));
        chain(SetBool(map, CKA_DERIVE, false));
        chain(map.SetAttr_Val(CKA_MODULUS_BITS, KeyBitsOfAlgorithm(alg)));
        if (keyType == CKK_RSA) chain(map.SetAttr(CKA_PUBLIC_EXPONENT, kExponent65537, sizeof kExponent65537));
        if (cls == CKO_PUBLIC_KEY) {
            chain(SetBool(map, CKA_ENCRYPT, !half.signature));
            chain(SetBool(map, CKA_VERIFY, true));
            chain(SetBool(map, CKA_VERIFY_RECOVER, true));
            chain(SetBool(map, CKA_WRAP, true));
        } else {
            chain(SetBool(map, CKA_SENSITIVE, true));
            chain(SetBool(map, CKA_DECRYPT, !half.signature));
            chain(SetBool(map, CKA_SIGN, true));
            chain(SetBool(map, CKA_SIGN_RECOVER, true));
            chain(SetBool(map, CKA_UNWRAP, true));
            // The key pair's private key lives in the key's own file and never leaves it.
            chain(SetBool(map, CKA_EXTRACTABLE, false));
            if (keyType == CKK_RSA) {
                for (CK_ATTRIBUTE_TYPE t : {CKA_PRIVATE_EXPONENT, CKA_PRIME_1, CKA_PRIME_2, CKA_EXPONENT_1,
                                            CKA_EXPONENT_2, CKA_COEFFICIENT})
                    chain(map.SetAttr(t));
            }
        }
    }
    if (rv != CKR_OK) return rv;
    auto object = std::make_shared<CP11Object>();
    if (object->BuildFromAttributes(map, TEMPLATE_COPY, cls, subClass, false) != CKR_OK) return CKR_FUNCTION_FAILED;
    const TypeOfFile kind = cls == CKO_CERTIFICATE    ? half.certificateObject
                          : cls == CKO_PUBLIC_KEY ? half.publicKeyObject
                                                  : half.privateKeyObject;
    TakeLoad(*object, load, static_cast<int64_t>(load.info.dwContainerIndex), kind, ObjectFileOfKind(load.info, kind));
    *out = std::move(object);
    return CKR_OK;
}

// The certificate's DER from a certificate object record.
CK_RV CertificateValue(const CP11Object& certificate, std::vector<CK_BYTE>* der)
{
    const CAttrCopy value = certificate.attributes.GetAttr(CKA_VALUE);
    if (!value) return CKR_ATTRIBUTE_VALUE_INVALID;
    const CK_BYTE* p = static_cast<const CK_BYTE*>(value->pValue);
    der->assign(p, p + value->ulValueLen);
    return CKR_OK;
}

// A record of a session object (a session key pair stored by an earlier
// version) is no token object: it is not shown.
void Register(const LoadContext& load, std::shared_ptr<CP11Object> object)
{
    const CAttrCopy token = object->attributes.GetAttr(CKA_TOKEN);
    if (token && token->ulValueLen == 1 && *static_cast<const CK_BYTE*>(token->pValue) == CK_FALSE) return;
    if (load.Wanted(*object)) CP11Object::AddObject(std::move(object));
}

// The certificate and the public key of a half (a certificate or public key
// may be private too: both loads look at them). Its result only ends the half.
CK_RV LoadPublicPart(const LoadContext& load, const ContainerHalf& half, std::vector<CK_BYTE>& buffer,
                     std::vector<CK_BYTE>* der, bool* certificateFound)
{
    const _QXContainerInfo& info = load.info;
    const bool certificateValid = half.signature ? info.bValid_SignCert : info.bValid_ExchCert;
    const bool publicValid = half.signature ? info.bValid_SignPubKey : info.bValid_ExchPubKey;
    if (certificateValid) {
        std::shared_ptr<CP11Object> certificate;
        const CK_RV rv = ReadContainerObject(load, half, half.certificateObject, buffer, &certificate);
        if (rv == CKR_OK) {
            if (CertificateValue(*certificate, der) != CKR_OK) return CKR_ATTRIBUTE_VALUE_INVALID;
            *certificateFound = true;
            if (certificate->attributes.AttrCounts() == 1) {
                // Only a certificate was stored (by another interface): build its object.
                if (CK_RV built = BuildFromCertificate(load, half, CKO_CERTIFICATE, *der, &certificate)) return built;
            }
            Register(load, std::move(certificate));
        } else if (rv != KCR_SW_FILE_NOT_FOUND) {
            return rv;
        }
    }
    if (publicValid) {
        std::shared_ptr<CP11Object> key;
        const CK_RV rv = ReadContainerObject(load, half, half.publicKeyObject, buffer, &key);
        if (rv == CKR_OK) {
            Register(load, std::move(key));
        } else if (rv == KCR_SW_FILE_NOT_FOUND) {
            if (!*certificateFound) return CKR_ATTRIBUTE_VALUE_INVALID;
            if (CK_RV built = BuildFromCertificate(load, half, CKO_PUBLIC_KEY, *der, &key)) return built;
            Register(load, std::move(key));
        } else {
            return rv;
        }
    }
    return CKR_OK;
}

// One half of a container. Its result only ends the half.
CK_RV LoadHalf(const LoadContext& load, const ContainerHalf& half, std::vector<CK_BYTE>& buffer)
{
    const bool privateValid = half.signature ? load.info.bValid_SignPriKey : load.info.bValid_ExchPriKey;
    std::vector<CK_BYTE> der;
    bool certificateFound = false;
    if (load.wantPublic || load.wantPrivate) {
        const CK_RV rv = LoadPublicPart(load, half, buffer, &der, &certificateFound);
        // At a login the half's private key comes whatever its public part holds.
        if (rv != CKR_OK && load.wantPublic) return rv;
    }
    if (load.wantPrivate && privateValid) {
        std::shared_ptr<CP11Object> key;
        const CK_RV rv = ReadContainerObject(load, half, half.privateKeyObject, buffer, &key);
        if (rv == CKR_OK) {
            CP11Object::AddObject(std::move(key));  // the user's, whatever CKA_PRIVATE says
        } else if (rv == KCR_SW_FILE_NOT_FOUND) {
            if (!certificateFound) {
                std::shared_ptr<CP11Object> certificate;
                if (CK_RV read = ReadContainerObject(load, half, half.certificateObject, buffer, &certificate))
                    return read;
                if (CertificateValue(*certificate, &der) != CKR_OK) return CKR_ATTRIBUTE_VALUE_INVALID;
            }
            if (CK_RV built = BuildFromCertificate(load, half, CKO_PRIVATE_KEY, der, &key)) return built;
            CP11Object::AddObject(std::move(key));  // the user's, whatever CKA_PRIVATE says
        } else {
            return rv;
        }
    }
    return CKR_OK;
}

// The application's data objects (data, certificates and secret keys that
// are not in a container) that the load wants. A file whose record does not
// fit its room, or that the key lets nobody read now, is skipped.
CK_RV LoadDataObjects(const LoadContext& load, std::vector<CK_BYTE>& buffer)
{
    unsigned long count = 0;
    if (CK_RV rv = keycore::QXGetDataObjectsList(load.hDev, nullptr, &count)) return rv;
    const QuillVelaConfig* config = Config();
    unsigned long room = std::max<unsigned long>(kDataObjectListRoom, config ? config->dwDataObjectCount : 0);
    room = std::max(room, count);
    std::vector<_QXDataObjectInfo> list(room);
    count = room;
    if (CK_RV rv = keycore::QXGetDataObjectsList(load.hDev, list.data(), &count)) return rv;
    count = std::min<unsigned long>(count, room);
    for (unsigned long i = 0; i < count; ++i) {
        const _QXDataObjectInfo& entry = list[i];
        if (!LoadsDataObjectType(entry.bType)) continue;
        CK_BYTE header[kRecordHeader] = {0, 0};
        CK_ULONG len = sizeof header;
        if (keycore::QXReadFile(load.hDev, entry.dwFID, 0, header, &len) != CKR_OK || len != sizeof header) continue;
        const CK_ULONG recordLen = static_cast<CK_ULONG>(header[0]) << 8 | header[1];
        if (recordLen == 0 || recordLen == 0xFFFF || recordLen > kObjectFileRoom - kRecordHeader) continue;
        len = recordLen;
        if (keycore::QXReadFile(load.hDev, entry.dwFID, kRecordHeader, buffer.data(), &len) != CKR_OK ||
            len != recordLen)
            continue;
        auto object = std::make_shared<CP11Object>();
        if (CK_RV rv = object->Unserialize(buffer.data(), recordLen)) return rv;
        TakeLoad(*object, load, -1, FILE_DATA_OBJ, entry.dwFID);
        Register(load, std::move(object));
    }
    return CKR_OK;
}

}  // namespace

CK_RV object_mgr_load_token_objects(CSession& session, bool loadPrivate)
{
    CSlot& slot = *session.Slot();
    CLock_PKCS11_API transaction(&slot, session.Attachment());
    const QuillVelaConfig* config = Config();
    LoadContext load(session, session.Device());
    load.labelFromContainer = config && config->dwLabelFromContainer != 0;
    load.wantPublic = !slot.bPublicObjectsLoaded;
    load.wantPrivate = loadPrivate && !slot.bPrivateObjectsLoaded;
    std::vector<CK_BYTE> buffer(kObjectFileRoom);
    qx::ScopedWipe wipe(buffer.data(), buffer.size());
    const unsigned long containers = config ? config->dwContainerCount : 0;
    for (unsigned long index = 0; index < containers; ++index) {
        if (CK_RV rv = keycore::QXGetContainerInfo(load.hDev, index, &load.info)) return rv;
        char name[kContainerNameRoom];
        memset(name, 0, sizeof name);
        if (CK_RV rv = keycore::QXGetContainerName(load.hDev, load.info.dwContainerIndex, name)) return rv;
        if (load.info.ContainerStatus == 0) continue;
        // A session key pair's container (this process's or another's) holds no token objects.
        qx::SessionContainerOwner owner;
        if (qx::ParseSessionContainerName(name, sizeof name, &owner)) continue;
        load.containerName.assign(name, strnlen(name, sizeof name - 1));
        LoadHalf(load, SignatureHalf(), buffer);
        LoadHalf(load, ExchangeHalf(), buffer);
    }
    if (load.wantPublic || load.wantPrivate) LoadDataObjects(load, buffer);
    slot.bPublicObjectsLoaded = true;
    if (loadPrivate) slot.bPrivateObjectsLoaded = true;
    return CKR_OK;
}

}  // namespace p11
