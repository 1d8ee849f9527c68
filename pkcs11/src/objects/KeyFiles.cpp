// KeyFiles.cpp - the file-ID rules of the key's containers.
#include "KeyFiles.h"

#include <initializer_list>

#include "KeyCore.h"
#include "Libraries.h"

namespace p11 {

unsigned long GetP11ObjectFID(int64_t containerIndex, uint32_t kind)
{
    const QuillVelaConfig* config = Config();
    const int64_t count = config ? static_cast<int64_t>(config->dwContainerCount) : 0;
    if (containerIndex < 0 || containerIndex >= count) return 0;
    if (kind == kSignCertificateObject) kind = kSignCertificate;
    if (kind == kExchCertificateObject) kind = kExchCertificate;
    switch (kind) {
    case kSignPriKeyObject:
    case kSignPubKeyObject:
    case kSignCertificate:
    case kExchPriKeyObject:
    case kExchPubKeyObject:
    case kExchCertificate: return QX_EF_FIRST_CONTAINER_FILE + 16 * static_cast<unsigned long>(containerIndex) + kind;
    default: return 0;
    }
}

namespace {

unsigned long KeyFileOf(long hDev, int64_t containerIndex, unsigned long objectFID, bool privateKey)
{
    if (!hDev || containerIndex < 0) return ~0UL;
    _QXContainerInfo info{};
    if (keycore::QXGetContainerInfo(hDev, static_cast<unsigned long>(containerIndex), &info) != 0) return 0;
    if (privateKey) {
        if (objectFID == info.FID_ExchP11PriKey) return info.FID_ExchPriKey;
        if (objectFID == info.FID_SignP11PriKey) return info.FID_SignPriKey;
    } else {
        if (objectFID == info.FID_ExchP11PubKey) return info.FID_ExchPubKey;
        if (objectFID == info.FID_SignP11PubKey) return info.FID_SignPubKey;
    }
    return ~0UL;
}

}  // namespace

unsigned long P11KeyToPriKeyID(long hDev, int64_t containerIndex, unsigned long objectFID)
{
    return KeyFileOf(hDev, containerIndex, objectFID, true);
}

unsigned long P11KeyToPubKeyID(long hDev, int64_t containerIndex, unsigned long objectFID)
{
    return KeyFileOf(hDev, containerIndex, objectFID, false);
}

CK_ULONG KeyBitsOfAlgorithm(unsigned algorithm)
{
    if (algorithm == kAlgSm2) return 8 * QXA_SM2_PRIKEY_LEN;
    const CK_ULONG modulusBytes = QX_RSAModulusBytes(static_cast<QXA_AsymAID>(algorithm));
    return modulusBytes ? 8 * modulusBytes : 8 * QX_RSAModulusBytes(QXA_ASYM_RSA1024);
}

CK_ULONG PublicKeyFileLength(unsigned algorithm)
{
    if (algorithm == kAlgSm2) return QXA_SM2_KEYFILE_LEN;
    return KeyBitsOfAlgorithm(algorithm) / 8 + QXA_RSA_KEYFILE_OVERHEAD;
}

unsigned RsaAlgorithmOfLength(CK_ULONG modulusBytes)
{
    for (QXA_AsymAID alg : {QXA_ASYM_RSA1024, QXA_ASYM_RSA2048})
        if (modulusBytes == QX_RSAModulusBytes(alg)) return alg;
    return 0;
}

const ContainerHalf& SignatureHalf()
{
    static const ContainerHalf half{true,
                                    kSignCertificateObject,
                                    kSignPubKeyObject,
                                    kSignPriKeyObject,
                                    kSignCertificate,
                                    kSignPubKeyFile,
                                    kSignPriKeyFile,
                                    "#1"};
    return half;
}

const ContainerHalf& ExchangeHalf()
{
    static const ContainerHalf half{false,
                                    kExchCertificateObject,
                                    kExchPubKeyObject,
                                    kExchPriKeyObject,
                                    kExchCertificate,
                                    kExchPubKeyFile,
                                    kExchPriKeyFile,
                                    "#2"};
    return half;
}

const ContainerHalf& HalfOfUsage(bool signature)
{
    return signature ? SignatureHalf() : ExchangeHalf();
}

}  // namespace p11
