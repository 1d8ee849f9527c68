// RsaKeyValues.cpp - key lengths, the public-key operation and PKCS#1 blocks.
#include "mechanisms/rsa/RsaKeyValues.h"

#include <string.h>

#include "SecureBuffer.h"
#include "binding/Algorithms.h"
#include "common/SharedRoutines.h"
#include "objects/KeyFiles.h"
#include "objects/P11Object.h"
#include "sessions/Session.h"

namespace p11 {

namespace {

// The width of the exponent field in the key-file form; shorter exponents are padded to it.
constexpr CK_ULONG kBlobExponent = QXA_RSA_KEYFILE_EXP_LEN;
constexpr CK_ULONG kRandomBatch = 32;

// The length of CKA_MODULUS (0 when absent).
CK_ULONG ModulusLength(const CP11Object& key)
{
    // The copy must stay alive while its value is read, so it is held in a local.
    const CAttrCopy modulus = key.attributes.GetAttr(CKA_MODULUS);
    return modulus ? modulus->ulValueLen : 0;
}

}  // namespace

CK_ULONG asym_get_key_len(const CP11Object& key)
{
    const CK_ULONG bits = key.attributes.GetAttr_Val<CK_ULONG>(CKA_MODULUS_BITS);
    // All ones is how PKCS#11 marks a value that is unavailable. With 2048 bits the result is 256.
    if (bits != 0 && bits != kAllOnes) return bits / 8;
    return ModulusLength(key);
}

CK_ULONG RsaModulusLength(const CP11Object& key, RsaRunsOn where)
{
    return where == RsaRunsOn::Software ? ModulusLength(key) : asym_get_key_len(key);
}

CK_RV PutRightAligned(const CK_BYTE* value, CK_ULONG len, CK_ULONG k, OutputRoom& room)
{
    // This check comes first because k - len is unsigned and would wrap for a longer value. With
    // len = 126 and k = 128, two zero bytes precede the value.
    if (len == 0 || len > k) return CKR_DEVICE_ERROR;
    if (const auto answer = room.Claim(k)) return *answer;
    CK_BYTE* out = room.Buffer();
    memset(out, 0, k - len);
    memcpy(out + (k - len), value, len);
    return room.Produced(k);
}

QXA_AsymAID RsaAlgorithmOf(CK_ULONG k)
{
    return k == QX_RSAModulusBytes(QXA_ASYM_RSA2048) ? QXA_ASYM_RSA2048 : QXA_ASYM_RSA1024;
}

CK_RV PrivateKeyFileOf(const CSession& session, const CP11Object& key, unsigned long* fid)
{
    *fid = 0;
    KeyFilePair files;
    // Only CKR_DEVICE_ERROR keeps its own code, so callers can tell an unreadable key from an
    // object without a key file; fid stays 0 in both cases.
    const CK_RV rv = LookUpKeyFiles(session.Device(), key, &files);
    if (rv == CKR_DEVICE_ERROR) return rv;
    if (rv != CKR_OK || !IsKeyFileID(files.privateFile)) return CKR_FUNCTION_FAILED;
    *fid = files.privateFile;
    return CKR_OK;
}

CK_RV token_rsa_encrypt(const CK_BYTE* in, CK_ULONG inLen, CK_BYTE* out, const CP11Object& key)
{
    const CAttrCopy modulus = key.attributes.GetAttr(CKA_MODULUS);
    const CAttrCopy exponent = key.attributes.GetAttr(CKA_PUBLIC_EXPONENT);
    if (!modulus || !exponent || modulus->ulValueLen == 0) return CKR_ARGUMENTS_BAD;
    const CK_BYTE* e = nullptr;
    CK_ULONG eLen = 0;
    // An exponent stored as 00 01 00 01 shrinks to 01 00 01 and fits the 3-byte field.
    remove_leading_zeros(static_cast<const CK_BYTE*>(exponent->pValue), exponent->ulValueLen, &e, &eLen);
    if (eLen == 0 || eLen > kBlobExponent) return CKR_ARGUMENTS_BAD;
    const CK_ULONG n = modulus->ulValueLen;
    // The blob form is built for 1024-bit and 2048-bit moduli only.
    if (n != 128 && n != 256) return CKR_FUNCTION_FAILED;
    // The key's public-key file layout: EE, length byte, n, 65 03, e (3 bytes).
    CK_BYTE blob[kMaxRsaBlock + QXA_RSA_KEYFILE_OVERHEAD];
    memset(blob, 0, sizeof blob);
    blob[0] = QXA_RSA_KEYFILE_TAG;
    // The length byte is the low byte of n: 128 gives 0x80, and 256 leaves 0x00.
    blob[1] = n == 128 ? 0x80 : 0x00;
    memcpy(blob + 2, modulus->pValue, n);
    blob[2 + n] = QXA_RSA_KEYFILE_EXP_TAG;
    blob[3 + n] = QXA_RSA_KEYFILE_EXP_LEN;
    // The exponent is right-aligned over the zeros from memset: an exponent of 3 is stored as 00
    // 00 03.
    memcpy(blob + 4 + n + (kBlobExponent - eLen), e, eLen);
    if (!alg::RsaPublicRaw(blob, n + QXA_RSA_KEYFILE_OVERHEAD, in, inLen, out)) return CKR_FUNCTION_FAILED;
    return CKR_OK;
}

CK_RV rsa_format_block(const CK_BYTE* data, CK_ULONG len, CK_BYTE* out, CK_ULONG k, int blockType)
{
    if ((!data && len) || !out) return CKR_FUNCTION_FAILED;
    if (blockType != 1 && blockType != 2) return CKR_OK;
    // k is tested first because the unsigned subtraction would wrap for a tiny k. For k = 128 at
    // most 117 data bytes fit.
    if (k < kPkcs1Overhead || len > k - kPkcs1Overhead) return CKR_DATA_LEN_RANGE;
    // With k = 128 and len = 35 this gives 90, and 3 + 90 + 35 fills the block; the check above
    // guarantees at least 8.
    const CK_ULONG padding = k - len - 3;
    out[0] = 0x00;
    out[1] = static_cast<CK_BYTE>(blockType);
    if (blockType == 1) {
        memset(out + 2, 0xFF, padding);
    } else {
        CK_ULONG placed = 0;
        CK_BYTE batch[kRandomBatch];
        qx::ScopedWipe wipe(batch, sizeof batch);
        // Zero bytes are skipped because the first zero after the type byte marks the end of the
        // padding, so further batches may be needed.
        while (placed < padding) {
            if (!alg::Random(batch, sizeof batch)) return CKR_FUNCTION_FAILED;
            for (CK_ULONG i = 0; i < sizeof batch && placed < padding; ++i)
                if (batch[i] != 0) out[2 + placed++] = batch[i];
        }
    }
    out[2 + padding] = 0x00;
    if (len) memcpy(out + 3 + padding, data, len);
    return CKR_OK;
}

bool rsa_parse_block_type1(const CK_BYTE* block, CK_ULONG k, CK_ULONG* dataOffset)
{
    if (!block || k < kPkcs1Overhead || block[0] != 0x00 || block[1] != 0x01) return false;
    CK_ULONG i = 2;
    while (i < k && block[i] == 0xFF) ++i;
    // The padding must end in a zero inside the block and be at least 8 bytes long. With exactly
    // 8, i is 10 and the data starts at offset 11; an offset equal to k means empty data.
    if (i >= k || block[i] != 0x00 || i - 2 < 8) return false;
    *dataOffset = i + 1;
    return true;
}

bool OpensWithObjectKey(const CSession& session, const CP11Object& key, const CK_BYTE* result, CK_ULONG len,
                        CK_ULONG k, const CK_BYTE* input, CK_ULONG inputLen, bool padded)
{
    // These limits protect both the stack buffers and the unsigned subtractions below.
    if (len == 0 || len > k || k > kMaxRsaBlock || inputLen > k) return false;
    CK_BYTE aligned[kMaxRsaBlock], opened[kMaxRsaBlock];
    qx::ScopedWipe wipeAligned(aligned, sizeof aligned);
    qx::ScopedWipe wipeOpened(opened, sizeof opened);
    memset(aligned, 0, k - len);
    memcpy(aligned + (k - len), result, len);
    if (token_rsa_encrypt(aligned, k, opened, key) != CKR_OK) {
        // No public values to hold it against, or no software RSA in this
        // process (an application may route OpenSSL's RSA elsewhere): the
        // key file itself is read again instead.
        KeyFilePair files;
        // The remembered key files are dropped first, so the lookup cannot answer from them.
        key.keyFiles.Forget();
        return LookUpKeyFiles(session.Device(), key, &files) == CKR_OK;
    }
    if (padded) {
        CK_ULONG offset = 0;
        if (!rsa_parse_block_type1(opened, k, &offset)) return false;
        // Without input only the block's form is checked; transSign relies on this, as the key
        // made the digest and there is nothing to compare.
        return !input || (k - offset == inputLen && memcmp(opened + offset, input, inputLen) == 0);
    }
    // Every byte ahead of the right-aligned input must be zero, or the opened value is a different
    // number.
    for (CK_ULONG i = 0; i < k - inputLen; ++i)
        if (opened[i] != 0) return false;
    return inputLen == 0 || memcmp(opened + (k - inputLen), input, inputLen) == 0;
}

bool ConstantTimeEqual(const CK_BYTE* a, const CK_BYTE* b, CK_ULONG len)
{
    // Differences are gathered over all bytes with no early exit, and volatile keeps the compiler
    // from shortening the loop.
    volatile CK_BYTE difference = 0;
    for (CK_ULONG i = 0; i < len; ++i) difference = static_cast<CK_BYTE>(difference | (a[i] ^ b[i]));
    return difference == 0;
}

}  // namespace p11
