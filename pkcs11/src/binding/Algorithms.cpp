// Algorithms.cpp - the algorithm and auxiliary libraries through the shared
// binding (qx_binding.h), whose pointers carry the functions' own names.
#include "binding/Algorithms.h"

#include <limits.h>
#include <string.h>

#include "binding/Libraries.h"
#include "qx_binding.h"

namespace p11 {
namespace alg {

namespace {
constexpr int kCertificateField = 2048;

// The library takes lengths as int. A larger CK_ULONG would change value in the cast, so callers
// refuse it before casting.
bool FitsInt(CK_ULONG len)
{
    return len <= static_cast<CK_ULONG>(INT_MAX);
}
}  // namespace

CK_ULONG HashSize(unsigned hashId)
{
    if (!QXA_GetHashValueSize) return 0;
    const int size = QXA_GetHashValueSize(static_cast<QXA_HashAID>(hashId));
    // Negative, zero and over-long answers all become 0, so a nonzero result always fits a buffer
    // of kMaxDigest bytes.
    return size > 0 && static_cast<CK_ULONG>(size) <= kMaxDigest ? static_cast<CK_ULONG>(size) : 0;
}

bool HashInit(unsigned hashId, long* handle)
{
    return QXA_Hash_Init && QXA_Hash_Init(static_cast<QXA_HashAID>(hashId), handle) != 0;
}

bool HashUpdate(long handle, const CK_BYTE* data, CK_ULONG len)
{
    // One call of the library takes an int's worth; longer input goes in pieces.
    constexpr CK_ULONG kPiece = 1UL << 30;
    if (!QXA_Hash_Update) return false;
    // The loop below would make no call for empty input, so the library is called once with length
    // 0 and its answer still decides the result.
    if (len == 0) return QXA_Hash_Update(handle, data, 0) != 0;
    // An input of 2.5 GiB goes as pieces of 1 GiB, 1 GiB and 0.5 GiB, each of which fits an int.
    // If a piece fails, the earlier ones are already in the hash state, so the call cannot simply
    // be repeated on the same handle.
    for (CK_ULONG at = 0; at < len; at += kPiece) {
        const CK_ULONG n = len - at < kPiece ? len - at : kPiece;
        if (!QXA_Hash_Update(handle, data + at, static_cast<int>(n))) return false;
    }
    return true;
}

bool HashFinal(long handle, CK_BYTE* digest)
{
    return QXA_Hash_Final && QXA_Hash_Final(handle, digest) != 0;
}

bool Random(CK_BYTE* out, CK_ULONG len)
{
    return QXA_Random && FitsInt(len) && QXA_Random(out, static_cast<int>(len)) != 0;
}

bool SymmEncrypt(unsigned alg, unsigned mode, const CK_BYTE* key, CK_ULONG keyLen, const CK_BYTE* iv,
                 const CK_BYTE* in, CK_ULONG len, CK_BYTE* out)
{
    // Null data is accepted only with length 0. The iv is not checked here, so a caller using a
    // mode that reads it must supply one.
    if (!QXA_Encrypt || !key || !FitsInt(keyLen) || !FitsInt(len) || (len && (!in || !out))) return false;
    return QXA_Encrypt(static_cast<QXA_SymmAID>(alg), static_cast<QXA_SymmMode>(mode), key, static_cast<int>(keyLen),
                       0, iv, in, static_cast<int>(len), out) != 0;
}

bool SymmDecrypt(unsigned alg, unsigned mode, const CK_BYTE* key, CK_ULONG keyLen, const CK_BYTE* iv,
                 const CK_BYTE* in, CK_ULONG len, CK_BYTE* out)
{
    if (!QXA_Decrypt || !key || !FitsInt(keyLen) || !FitsInt(len) || (len && (!in || !out))) return false;
    return QXA_Decrypt(static_cast<QXA_SymmAID>(alg), static_cast<QXA_SymmMode>(mode), key, static_cast<int>(keyLen),
                       0, iv, in, static_cast<int>(len), out) != 0;
}

bool RsaPublicRaw(const CK_BYTE* keyBlob, CK_ULONG blobLen, const CK_BYTE* in, CK_ULONG inLen, CK_BYTE* out)
{
    if (!QXA_RSA_PubKey_Encrypt_QXKey || !FitsInt(blobLen) || !FitsInt(inLen)) return false;
    return QXA_RSA_PubKey_Encrypt_QXKey(keyBlob, static_cast<int>(blobLen), in, static_cast<int>(inLen), out, 0) != 0;
}

bool Sm3Z(const CK_BYTE x[32], const CK_BYTE y[32], CK_BYTE z[32])
{
    int zLen = 0;
    // Success also requires the library to report exactly one coordinate's length, so a short
    // answer is not taken for a full Z.
    return QXA_SM3ZA && QXA_SM3ZA(x, static_cast<int>(QXA_SM2_COORD_LEN), y, static_cast<int>(QXA_SM2_COORD_LEN), z, &zLen) &&
           zLen == static_cast<int>(QXA_SM2_COORD_LEN);
}

bool Sm2VerifyDigest(const CK_BYTE publicKey[64], const CK_BYTE e[32], const CK_BYTE signature[64])
{
    // Only the answer 1 counts as valid. Any other value, including a nonzero error code, is a
    // failed verification.
    return QXA_SM2_VerifySignature &&
           QXA_SM2_VerifySignature(publicKey, e, static_cast<int>(QXA_SM2_COORD_LEN), signature,
                                   static_cast<int>(QXA_SM2_SIGNATURE_LEN)) == 1;
}

bool Sm2Encrypt(const CK_BYTE publicKey[64], const CK_BYTE* in, CK_ULONG inLen, CK_BYTE* out)
{
    constexpr CK_ULONG kLargestBlock = 1024;
    if (!QXA_SM2_Encrypt || !in || inLen == 0 || inLen > kLargestBlock) return false;
    int outLen = 0;
    // The output length must match exactly: 16 bytes of plaintext have to give 112. The caller
    // provides that room, since out carries no size of its own.
    return QXA_SM2_Encrypt(publicKey, in, static_cast<int>(inLen), out, &outLen) != 0 &&
           outLen == static_cast<int>(inLen + 96);
}

bool DecodeCertificate(const CK_BYTE* der, CK_ULONG len, DecodedCertificate* out)
{
    if (!QXA_DecodeX509Cert || !der || !FitsInt(len) || !out) return false;
    std::vector<CK_BYTE>* fields[] = {&out->label, &out->serial, &out->id, &out->subject, &out->issuer};
    int lengths[5];
    // Every field starts as a full-size zeroed buffer, with its capacity passed in through
    // lengths. The order of fields must match the order of the arguments in the call below.
    for (int i = 0; i < 5; ++i) {
        fields[i]->assign(kCertificateField, 0);
        lengths[i] = kCertificateField;
    }
    unsigned long keyAlg = 0;
    const short ok = QXA_DecodeX509Cert(der, static_cast<int>(len), out->label.data(), &lengths[0], out->serial.data(),
                                        &lengths[1], out->id.data(), &lengths[2], out->subject.data(), &lengths[3],
                                        out->issuer.data(), &lengths[4], &keyAlg);
    // Runs whether or not decoding succeeded. A length below 0 or above the buffer size becomes 0,
    // so resize only ever shrinks a field. After a false return the contents are not to be used.
    for (int i = 0; i < 5; ++i) {
        const int n = lengths[i] < 0 || lengths[i] > kCertificateField ? 0 : lengths[i];
        fields[i]->resize(static_cast<size_t>(n));
    }
    return ok != 0;
}

}  // namespace alg

namespace aux {

std::string GenContainerName()
{
    char name[AUX_CONTAINER_NAME_BUFFER];
    memset(name, 0, sizeof name);
    if (!AuxGenContainerName) return std::string();
    AuxGenContainerName(name);
    // The bounded scan ends at the maximum name length even if no terminator was written. A buffer
    // left untouched by the library gives an empty string, because it was zeroed.
    return std::string(name, strnlen(name, AUX_CONTAINER_NAME_MAX));
}

void RegUserCert(const CK_BYTE* der, CK_ULONG len, const char* containerName, unsigned long keySpec)
{
    const QuillVelaConfig* config = Config();
    if (!AuxRegUserCert || !config) return;
    // One byte longer than the configured field and zeroed first, so the name stays terminated
    // even when it fills szProviderName completely.
    char provider[sizeof config->szProviderName + 1];
    memset(provider, 0, sizeof provider);
    memcpy(provider, config->szProviderName, sizeof config->szProviderName);
    char output[AUX_REG_OUTPUT_SIZE];
    memset(output, 0, sizeof output);
    (void)AuxRegUserCert(der, len, provider, containerName, keySpec, output);
}

}  // namespace aux
}  // namespace p11
