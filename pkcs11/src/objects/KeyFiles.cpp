// KeyFiles.cpp - the file-ID rules of the key's containers.
#include "KeyFiles.h"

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
    case kExchCertificate: return 0x1000 + 16 * static_cast<unsigned long>(containerIndex) + kind;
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
    switch (algorithm) {
    case kAlgRsa2048: return 2048;
    case kAlgRsa4096: return 4096;
    case kAlgSm2: return 256;
    default: return 1024;
    }
}

CK_ULONG PublicKeyFileLength(unsigned algorithm)
{
    const CK_ULONG bits = KeyBitsOfAlgorithm(algorithm);
    return algorithm == kAlgSm2 ? bits / 4 + 4 : bits / 8 + 7;
}

unsigned RsaAlgorithmOfLength(CK_ULONG modulusBytes)
{
    if (modulusBytes == 128) return kAlgRsa1024;
    if (modulusBytes == 256) return kAlgRsa2048;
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
