// ContainerRecord.cpp - encoding and decoding of the container index bytes.
#include "ContainerRecord.h"

#include <cctype>
#include <cstring>

namespace keymodel {

// Translates between the stored bytes of the container index and the values the rest of the
// plug-in works with, without touching the key or keeping any state. File IDs are derived in one
// place, ContainerFileID, partly from the container's position and partly from the key file IDs in
// its entry, and the decoded record is built on top of it. Names and certificate headers each have
// an encoder and a matching reader that must change together. Configured counts are capped, so 40
// becomes 32, which keeps fixed-size tables from overflowing.
unsigned UsableContainerCount(unsigned long configured)
{
    return configured > kMaxContainers ? kMaxContainers : static_cast<unsigned>(configured);
}

// An entry without a key, or with one of the unused 3-bit values 4 to 6, gives 11.
// KeyTypeOfAsymAID turns 11 back into kKeyNone, which BindPriKeyToContainer refuses.
unsigned AsymAIDOfKeyType(unsigned keyType)
{
    switch (keyType) {
    case kKeyRSA1024: return QXA_ASYM_RSA1024;
    case kKeyRSA2048: return QXA_ASYM_RSA2048;
    case kKeyRSA3: return QXA_ASYM_RSA4096;
    case kKeySM2: return QXA_ASYM_SM2;
    default: return 11;
    }
}

unsigned KeyTypeOfAsymAID(unsigned alg)
{
    switch (alg) {
    case QXA_ASYM_RSA1024: return kKeyRSA1024;
    case QXA_ASYM_RSA2048: return kKeyRSA2048;
    case QXA_ASYM_RSA4096: return kKeyRSA3;
    case QXA_ASYM_SM2: return kKeySM2;
    default: return kKeyNone;
    }
}

unsigned long ContainerFileID(unsigned type, unsigned long index, unsigned long n, const ContainerEntry& entry)
{
    if (index >= n) return 0;
    // The certificate object has no file of its own; it shares the certificate's file.
    if (type == FILE_SIGN_CERT_OBJ) type = FILE_SIGN_CERT;
    if (type == FILE_EXCH_CERT_OBJ) type = FILE_EXCH_CERT;
    switch (type) {
    case FILE_SIGN_PRI_OBJ:
    case FILE_SIGN_PUB_OBJ:
    case FILE_SIGN_CERT:
    case FILE_EXCH_PRI_OBJ:
    case FILE_EXCH_PUB_OBJ:
    // Each container owns a block of 16 file IDs, so these depend on the position alone and are
    // given whether or not the file exists. Type 3 in container 2 is the first container file ID
    // plus 35.
    case FILE_EXCH_CERT: return QX_EF_FIRST_CONTAINER_FILE + 16 * index + type;
    case FILE_SIGN_PRI_KEY: return entry.signPriKeyFID();
    // The public key lies in the file after the private key, 0x11 and 0x12 for example. Without a
    // private key the answer must stay 0 and not become file 1.
    case FILE_SIGN_PUB_KEY: return entry.signPriKeyFID() ? entry.signPriKeyFID() + 1u : 0;
    case FILE_EXCH_PRI_KEY: return entry.exchPriKeyFID();
    case FILE_EXCH_PUB_KEY: return entry.exchPriKeyFID() ? entry.exchPriKeyFID() + 1u : 0;
    default: return 0;
    }
}

// A key file and its PKCS#11 object file share one flag, so the flag cannot tell which of the two
// is there.
uint8_t PresentFlagOfType(unsigned type)
{
    switch (type) {
    case FILE_SIGN_PRI_OBJ:
    case FILE_SIGN_PRI_KEY: return kSignPriKey;
    case FILE_SIGN_PUB_OBJ:
    case FILE_SIGN_PUB_KEY: return kSignPubKey;
    case FILE_SIGN_CERT:
    case FILE_SIGN_CERT_OBJ: return kSignCert;
    case FILE_EXCH_PRI_OBJ:
    case FILE_EXCH_PRI_KEY: return kExchPriKey;
    case FILE_EXCH_PUB_OBJ:
    case FILE_EXCH_PUB_KEY: return kExchPubKey;
    case FILE_EXCH_CERT:
    case FILE_EXCH_CERT_OBJ: return kExchCert;
    default: return 0;
    }
}

_QXContainerInfo DecodeContainerEntry(unsigned long index, unsigned long n, const ContainerEntry& e)
{
    _QXContainerInfo info;
    // Clears the whole record first, so no field or padding byte carries stack contents to the
    // caller.
    memset(&info, 0, sizeof info);
    info.dwContainerIndex = index;
    info.ContainerStatus = e.status();
    info.SignCertType = AsymAIDOfKeyType(e.signKeyType());
    info.ExchCertType = AsymAIDOfKeyType(e.exchKeyType());
    info.bValid_SignPriKey = (e.flags() & kSignPriKey) ? 1 : 0;
    info.bValid_SignPubKey = (e.flags() & kSignPubKey) ? 1 : 0;
    info.bValid_SignCert = (e.flags() & kSignCert) ? 1 : 0;
    info.bValid_ExchPriKey = (e.flags() & kExchPriKey) ? 1 : 0;
    info.bValid_ExchPubKey = (e.flags() & kExchPubKey) ? 1 : 0;
    info.bValid_ExchCert = (e.flags() & kExchCert) ? 1 : 0;
    info.FID_SignPriKey = ContainerFileID(FILE_SIGN_PRI_KEY, index, n, e);
    info.FID_SignPubKey = ContainerFileID(FILE_SIGN_PUB_KEY, index, n, e);
    // The certificate and object IDs are filled in even when the container lacks these files; the
    // bValid fields tell what is present.
    info.FID_SignCert = ContainerFileID(FILE_SIGN_CERT, index, n, e);
    info.FID_SignP11PriKey = ContainerFileID(FILE_SIGN_PRI_OBJ, index, n, e);
    info.FID_SignP11PubKey = ContainerFileID(FILE_SIGN_PUB_OBJ, index, n, e);
    info.FID_SignP11Cert = info.FID_SignCert;
    info.FID_ExchPriKey = ContainerFileID(FILE_EXCH_PRI_KEY, index, n, e);
    info.FID_ExchPubKey = ContainerFileID(FILE_EXCH_PUB_KEY, index, n, e);
    info.FID_ExchCert = ContainerFileID(FILE_EXCH_CERT, index, n, e);
    info.FID_ExchP11PriKey = ContainerFileID(FILE_EXCH_PRI_OBJ, index, n, e);
    info.FID_ExchP11PubKey = ContainerFileID(FILE_EXCH_PUB_OBJ, index, n, e);
    info.FID_ExchP11Cert = info.FID_ExchCert;
    return info;
}

void EncodeContainerName(const char* name, uint8_t out[kContainerNameLen])
{
    memset(out, 0, kContainerNameLen);
    // A name of 44 characters or more fills the field with no NUL, so readers must bound the
    // length themselves.
    if (name) memcpy(out, name, strnlen(name, kContainerNameLen));
}

bool ContainerNameIs(const uint8_t stored[kContainerNameLen], const char* name)
{
    if (!name || !*name) return false;
    const std::size_t givenLen = strnlen(name, kContainerNameLen);
    const std::size_t storedLen = strnlen(reinterpret_cast<const char*>(stored), kContainerNameLen);
    // Equal lengths are what rule out a prefix: "key" matches "KEY" but not "KEY1". Both lengths
    // stop at 44, so a longer given name still matches the cut form that EncodeContainerName
    // stored.
    if (givenLen != storedLen) return false;
    for (std::size_t i = 0; i < givenLen; ++i)
        if (toupper(static_cast<unsigned char>(name[i])) != toupper(stored[i])) return false;
    return true;
}

// The first length is big-endian and counts everything after itself, the second is little-endian.
// A certificate of 1000 bytes gives 03 EC 11 00 E8 03, with 0x03EC = 1004 and 0x03E8 = 1000.
// certLen + 4 must fit 16 bits, which holds up to kMaxCertificate.
void EncodeCertificateHeader(std::size_t certLen, uint8_t out[kCertHeaderLen])
{
    const std::size_t fileLen = certLen + 4;
    out[0] = static_cast<uint8_t>(fileLen >> 8);
    out[1] = static_cast<uint8_t>(fileLen);
    out[2] = 0x11;
    out[3] = 0x00;
    out[4] = static_cast<uint8_t>(certLen);
    out[5] = static_cast<uint8_t>(certLen >> 8);
}

long DecodeCertificateHeader(const uint8_t header[kCertHeaderLen])
{
    const unsigned fileLen = static_cast<unsigned>(header[0]) << 8 | header[1];
    if (fileLen == 0 || fileLen == 0xFFFF) return kCertEmpty;
    const unsigned certLen = static_cast<unsigned>(header[5]) << 8 | header[4];
    // A length that the file cannot hold is a damaged file, not a certificate.
    if (certLen == 0 || certLen + 4 > fileLen || certLen > kMaxCertificate) return kCertDamaged;
    // At most 8186 here, so a length is never mistaken for the negative kCertEmpty or
    // kCertDamaged.
    return static_cast<long>(certLen);
}

}  // namespace keymodel
