// KeyFiles.cpp - the file-ID rules of the key's containers.
#include "objects/KeyFiles.h"

#include <string.h>

#include <initializer_list>

#include "attr/AttributesMap.h"
#include "binding/KeyCore.h"
#include "binding/Libraries.h"
#include "objects/P11Object.h"

namespace p11 {

unsigned long GetP11ObjectFID(int64_t containerIndex, TypeOfFile kind)
{
    const QuillVelaConfig* config = Config();
    const int64_t count = config ? static_cast<int64_t>(config->dwContainerCount) : 0;
    if (containerIndex < 0 || containerIndex >= count) return 0;
    if (kind == FILE_SIGN_CERT_OBJ) kind = FILE_SIGN_CERT;
    if (kind == FILE_EXCH_CERT_OBJ) kind = FILE_EXCH_CERT;
    switch (kind) {
    case FILE_SIGN_PRI_OBJ:
    case FILE_SIGN_PUB_OBJ:
    case FILE_SIGN_CERT:
    case FILE_EXCH_PRI_OBJ:
    case FILE_EXCH_PUB_OBJ:
    case FILE_EXCH_CERT: return QX_EF_FIRST_CONTAINER_FILE + 16 * static_cast<unsigned long>(containerIndex) + kind;
    default: return 0;
    }
}

namespace {

constexpr CK_ULONG kLargestKeyFile = QX_RSA_MAX_MODULUS_BYTES + QXA_RSA_KEYFILE_OVERHEAD;

bool InContainer(const CP11Object& key)
{
    if (key.containerIndex < 0) return false;
    switch (key.fileType) {
    case FILE_SIGN_PRI_OBJ:
    case FILE_SIGN_PUB_OBJ:
    case FILE_EXCH_PRI_OBJ:
    case FILE_EXCH_PUB_OBJ: return true;
    default: return false;
    }
}

bool SameBytes(const CK_ATTRIBUTE* value, const CK_BYTE* bytes, CK_ULONG len)
{
    return value && value->ulValueLen == len && memcmp(value->pValue, bytes, len) == 0;
}

// The key file behind the object and whether it still holds the object's
// public values (the public-key file: 2 header bytes, then the modulus or
// the SM2 point).
CK_RV KeyFileHoldingObject(long hDev, const CP11Object& key, bool privateKey, unsigned long* fid)
{
    *fid = 0;
    _QXContainerInfo info{};
    if (CK_RV rv = keycore::QXGetContainerInfo(hDev, static_cast<unsigned long>(key.containerIndex), &info)) return rv;
    if (info.ContainerStatus == 0) return CKR_KEY_HANDLE_INVALID;
    const bool signature = key.fileID == info.FID_SignP11PriKey || key.fileID == info.FID_SignP11PubKey;
    const bool exchange = key.fileID == info.FID_ExchP11PriKey || key.fileID == info.FID_ExchP11PubKey;
    if (signature == exchange) return CKR_KEY_HANDLE_INVALID;
    const bool keyValid = signature ? (privateKey ? info.bValid_SignPriKey : info.bValid_SignPubKey)
                                    : (privateKey ? info.bValid_ExchPriKey : info.bValid_ExchPubKey);
    const unsigned long publicFile = signature ? info.FID_SignPubKey : info.FID_ExchPubKey;
    const unsigned long privateFile = signature ? info.FID_SignPriKey : info.FID_ExchPriKey;
    if (!keyValid || !publicFile || !privateFile) return CKR_KEY_HANDLE_INVALID;

    const CAttrCopy modulus = key.attributes.GetAttr(CKA_MODULUS);
    const CAttrCopy x = key.attributes.GetAttr(CKA_SM2_X);
    const CAttrCopy y = key.attributes.GetAttr(CKA_SM2_Y);
    CK_ULONG fileLen = 0;
    if (modulus && modulus->ulValueLen > 0)
        fileLen = modulus->ulValueLen + QXA_RSA_KEYFILE_OVERHEAD;
    else if (x && y)
        fileLen = QXA_SM2_KEYFILE_LEN;
    if (fileLen > kLargestKeyFile) return CKR_KEY_HANDLE_INVALID;
    if (fileLen) {
        CK_BYTE file[kLargestKeyFile];
        CK_ULONG len = fileLen;
        const CK_RV rv = keycore::QXReadFile(hDev, publicFile, 0, file, &len);
        if (rv == KCR_SW_FILE_NOT_FOUND) return CKR_KEY_HANDLE_INVALID;
        if (rv != CKR_OK) return rv;
        if (len != fileLen) return CKR_KEY_HANDLE_INVALID;
        const bool same = modulus && modulus->ulValueLen > 0
                              ? SameBytes(modulus.get(), file + QXA_KEYFILE_VALUE_OFFSET, modulus->ulValueLen)
                              : SameBytes(x.get(), file + QXA_KEYFILE_VALUE_OFFSET, QXA_SM2_COORD_LEN) &&
                                    SameBytes(y.get(), file + QXA_SM2_KEYFILE_Y_OFFSET, QXA_SM2_COORD_LEN);
        if (!same) return CKR_KEY_HANDLE_INVALID;
    }
    *fid = privateKey ? privateFile : publicFile;
    return CKR_OK;
}

unsigned long KeyFileOfObject(long hDev, const CP11Object& key, bool privateKey)
{
    if (!hDev || !InContainer(key)) return ~0UL;
    unsigned long fid = 0;
    return KeyFileHoldingObject(hDev, key, privateKey, &fid) == CKR_OK ? fid : 0;
}

}  // namespace

unsigned long P11KeyToPriKeyID(long hDev, const CP11Object& key)
{
    return KeyFileOfObject(hDev, key, true);
}

unsigned long P11KeyToPubKeyID(long hDev, const CP11Object& key)
{
    return KeyFileOfObject(hDev, key, false);
}

CK_RV CheckKeyStillOnToken(long hDev, const CP11Object& key)
{
    if (!InContainer(key)) return CKR_OK;
    if (!hDev) return CKR_KEY_HANDLE_INVALID;
    unsigned long fid = 0;
    return KeyFileHoldingObject(hDev, key, key.fileType == FILE_SIGN_PRI_OBJ || key.fileType == FILE_EXCH_PRI_OBJ,
                                &fid);
}

CK_ULONG KeyBitsOfAlgorithm(unsigned algorithm)
{
    if (algorithm == QXA_ASYM_SM2) return 8 * QXA_SM2_PRIKEY_LEN;
    const CK_ULONG modulusBytes = QX_RSAModulusBytes(static_cast<QXA_AsymAID>(algorithm));
    return modulusBytes ? 8 * modulusBytes : 8 * QX_RSAModulusBytes(QXA_ASYM_RSA1024);
}

CK_ULONG PublicKeyFileLength(unsigned algorithm)
{
    if (algorithm == QXA_ASYM_SM2) return QXA_SM2_KEYFILE_LEN;
    return KeyBitsOfAlgorithm(algorithm) / 8 + QXA_RSA_KEYFILE_OVERHEAD;
}

bool RsaAlgorithmOfLength(CK_ULONG modulusBytes, QXA_AsymAID* algorithm)
{
    for (QXA_AsymAID alg : {QXA_ASYM_RSA1024, QXA_ASYM_RSA2048}) {
        if (modulusBytes == QX_RSAModulusBytes(alg)) {
            *algorithm = alg;
            return true;
        }
    }
    return false;
}

const ContainerHalf& SignatureHalf()
{
    static const ContainerHalf half{true,
                                    FILE_SIGN_CERT_OBJ,
                                    FILE_SIGN_PUB_OBJ,
                                    FILE_SIGN_PRI_OBJ,
                                    FILE_SIGN_CERT,
                                    FILE_SIGN_PUB_KEY,
                                    FILE_SIGN_PRI_KEY,
                                    "#1"};
    return half;
}

const ContainerHalf& ExchangeHalf()
{
    static const ContainerHalf half{false,
                                    FILE_EXCH_CERT_OBJ,
                                    FILE_EXCH_PUB_OBJ,
                                    FILE_EXCH_PRI_OBJ,
                                    FILE_EXCH_CERT,
                                    FILE_EXCH_PUB_KEY,
                                    FILE_EXCH_PRI_KEY,
                                    "#2"};
    return half;
}

const ContainerHalf& HalfOfUsage(bool signature)
{
    return signature ? SignatureHalf() : ExchangeHalf();
}

}  // namespace p11
