// Sm2Bodies.cpp - SM2 encryption, decryption, signing and verification.
#include <string.h>

#include <new>
#include <vector>

#include "SecureBuffer.h"
#include "binding/Algorithms.h"
#include "binding/KeyCore.h"
#include "mechanisms/OutputRoom.h"
#include "mechanisms/rsa/RsaKeyValues.h"
#include "mechanisms/sm2/Sm2Mechanisms.h"
#include "objects/KeyFiles.h"
#include "objects/P11Object.h"
#include "sessions/Session.h"
#include "sessions/UserPin.h"
#include "token/ObjectManager.h"

namespace p11 {

namespace {

// The bodies that produce output look up the key by the operation's handle, let an OutputRoom
// settle length queries and buffer sizes, and only then do the cryptographic work. Encryption and
// decryption cut the input into blocks and collect the result in a local buffer, so a failing
// block leaves the caller no partial output. The two length functions size that buffer, so their
// arithmetic must stay in step with the block loops. Signing goes through a private key file,
// while verification needs only the public point held in the object.
constexpr CK_ULONG kDigestLen = 32;
constexpr CK_ULONG kSignatureLen = QXA_SM2_SIGNATURE_LEN;
constexpr CK_ULONG kSignatureWork = 512;  // the key writes its signature without a capacity

bool IsPublicClass(CK_OBJECT_CLASS cls) { return cls == CKO_PUBLIC_KEY || cls == CKO_SM2_PUBLIC_KEY; }
bool IsPrivateClass(CK_OBJECT_CLASS cls) { return cls == CKO_PRIVATE_KEY || cls == CKO_SM2_PRIVATE_KEY; }

// The mechanisms that sign and verify a whole message rather than a digest.
bool TakesMessage(CK_MECHANISM_TYPE mechanism)
{
    return mechanism == CKM_SM3_SM2 || mechanism == CKM_SM3_SM2_SIGN;
}

// The object's public point X || Y; false when either coordinate is not 32 bytes.
bool PublicPoint(const CP11Object& key, CK_BYTE point[64])
{
    const CAttrCopy x = key.attributes.GetAttr(CKA_SM2_X);
    const CAttrCopy y = key.attributes.GetAttr(CKA_SM2_Y);
    // The lengths are checked before the copies because point has room for exactly two
    // coordinates, X in its first half and Y in its second.
    if (!x || !y || x->ulValueLen != QXA_SM2_COORD_LEN || y->ulValueLen != QXA_SM2_COORD_LEN) return false;
    memcpy(point, x->pValue, QXA_SM2_COORD_LEN);
    memcpy(point + QXA_SM2_COORD_LEN, y->pValue, QXA_SM2_COORD_LEN);
    return true;
}

// e = SM3(Z || message), Z of the point with the default user identity.
bool MessageDigest(const CK_BYTE point[64], const CK_BYTE* message, CK_ULONG messageLen, CK_BYTE e[32])
{
    CK_BYTE z[kDigestLen];
    // Z depends on the signer's public point, so the same message gives a different e under
    // another key.
    if (!alg::Sm3Z(point, point + QXA_SM2_COORD_LEN, z)) return false;
    long hash = 0;
    if (!alg::HashInit(QXA_HASH_SM3, &hash)) return false;
    // Z has to go in before the message. If its update fails, the message update is skipped and
    // fed stays false.
    const bool fed = alg::HashUpdate(hash, z, sizeof z) && alg::HashUpdate(hash, message, messageLen);
    // The final also hands the handle back when an update failed.
    const bool done = alg::HashFinal(hash, e);
    return fed && done;
}

// One block encrypted: on the key with its public-key file, or in software.
CK_RV EncryptBlock(long hDev, unsigned long fid, const CK_BYTE* point, const CK_BYTE* in, CK_ULONG len, CK_BYTE* out)
{
    // Without a key file the block is encrypted in software and point must be filled; with one,
    // point is not read.
    if (!IsKeyFileID(fid)) return alg::Sm2Encrypt(point, in, len, out) ? CKR_OK : CKR_FUNCTION_FAILED;
    qx::SecureBytes input(in, in + len);
    CK_BYTE cipher[kSm2CipherBlock];
    // Holds the capacity going in and the number of bytes written coming back.
    unsigned long cipherLen = sizeof cipher;
    if (CK_RV rv = keycore::QXAsymEncrypt(hDev, QXA_ASYM_SM2, fid, input.data(), input.size(), cipher, &cipherLen))
        return rv;
    // The caller has set aside exactly len plus the overhead at out, 255 bytes for a full block of
    // 159, so any other length is refused before the copy.
    if (cipherLen != len + QXA_SM2_CIPHER_OVERHEAD) return CKR_DEVICE_ERROR;
    memcpy(out, cipher, cipherLen);
    return CKR_OK;
}

}  // namespace

CK_RV sm2_encrypted_length(CK_ULONG plainLen, CK_ULONG* cipherLen)
{
    // Empty input has no ciphertext form, so it is an error rather than a length of 0.
    if (plainLen == 0) return CKR_DATA_LEN_RANGE;
    const CK_ULONG blocks = plainLen / kSm2PlainBlock, rest = plainLen % kSm2PlainBlock;
    // Keeps the sum below from wrapping: the full blocks leave at least 255 spare, and a partial
    // block adds at most 158 + 96 = 254. For 200 bytes there is one full block and a rest of 41,
    // giving 255 + 137 = 392.
    if (blocks > (~0UL - kSm2CipherBlock) / kSm2CipherBlock) return CKR_DATA_LEN_RANGE;
    *cipherLen = blocks * kSm2CipherBlock + (rest ? rest + QXA_SM2_CIPHER_OVERHEAD : 0);
    return CKR_OK;
}

CK_RV sm2_decrypted_length(CK_ULONG cipherLen, CK_ULONG* plainLen)
{
    // Inverse of sm2_encrypted_length: 392 is one full block and a rest of 137, giving 159 + 41 =
    // 200. A rest of 96 would mean an empty last block and is refused.
    const CK_ULONG blocks = cipherLen / kSm2CipherBlock, rest = cipherLen % kSm2CipherBlock;
    // A last block holds C1, C3 and at least one byte of C2.
    if (cipherLen == 0 || (rest != 0 && rest <= QXA_SM2_CIPHER_OVERHEAD)) return CKR_ENCRYPTED_DATA_LEN_RANGE;
    *plainLen = blocks * kSm2PlainBlock + (rest ? rest - QXA_SM2_CIPHER_OVERHEAD : 0);
    return CKR_OK;
}

CK_RV ckm_sm2_pkcs_encrypt(CSession& session, bool lengthOnly, EncrDecrContext& ctx, const CK_BYTE* in,
                           CK_ULONG inLen, CK_BYTE* out, CK_ULONG* outLen)
{
    OutputRoom room(lengthOnly, out, outLen);
    std::shared_ptr<CP11Object> key = SessionObject(session, ctx.hKey);
    if (!key) return CKR_OBJECT_HANDLE_INVALID;
    CK_ULONG needed = 0;
    if (CK_RV rv = sm2_encrypted_length(inLen, &needed)) return rv;
    // An answer here ends the call before the key class is looked at or anything is encrypted, so
    // a length query needs only an existing key and a valid input length.
    if (const auto answer = room.Claim(needed)) return *answer;
    if (!IsPublicClass(key->GetClass())) return CKR_FUNCTION_FAILED;
    const unsigned long fid = P11KeyToPubKeyID(session.Device(), *key);
    CK_BYTE point[64] = {0};
    // The point is required only when there is no key file; otherwise it stays zero and unused.
    if (!IsKeyFileID(fid) && !PublicPoint(*key, point)) return CKR_FUNCTION_FAILED;
    // The whole ciphertext is made before any of it reaches the caller.
    std::vector<CK_BYTE> cipher;
    try {
        cipher.resize(needed);
    } catch (const std::bad_alloc&) {
        return CKR_HOST_MEMORY;
    }
    CK_ULONG written = 0;
    // The input advances by plaintext blocks and the output by ciphertext blocks. For 400 bytes
    // the pieces are 159, 159 and 82, written as 255, 255 and 178, which adds up to the 688 that
    // was claimed.
    for (CK_ULONG at = 0; at < inLen; at += kSm2PlainBlock) {
        const CK_ULONG len = inLen - at < kSm2PlainBlock ? inLen - at : kSm2PlainBlock;
        if (CK_RV rv = EncryptBlock(session.Device(), fid, point, in + at, len, cipher.data() + written)) return rv;
        written += len + QXA_SM2_CIPHER_OVERHEAD;
    }
    // Guards against the loop and sm2_encrypted_length drifting apart.
    if (written != needed) return CKR_GENERAL_ERROR;
    return room.Write(cipher.data(), needed);
}

CK_RV ckm_sm2_pkcs_decrypt(CSession& session, bool lengthOnly, EncrDecrContext& ctx, const CK_BYTE* in,
                           CK_ULONG inLen, CK_BYTE* out, CK_ULONG* outLen)
{
    OutputRoom room(lengthOnly, out, outLen);
    std::shared_ptr<CP11Object> key = SessionObject(session, ctx.hKey);
    if (!key) return CKR_OBJECT_HANDLE_INVALID;
    CK_ULONG needed = 0;
    if (CK_RV rv = sm2_decrypted_length(inLen, &needed)) return rv;
    if (const auto answer = room.Claim(needed)) return *answer;
    if (!IsPrivateClass(key->GetClass())) return CKR_FUNCTION_FAILED;
    unsigned long fid = 0;
    // Decryption has no software path: without a private key file the operation ends here.
    if (CK_RV rv = PrivateKeyFileOf(session, *key, &fid)) return rv;
    // Has to succeed before the first block is sent to the key.
    if (CK_RV rv = NonSignPINCache(session)) return rv;
    // The plaintext reaches the caller only when every block decrypted.
    qx::SecureBytes plain, block;
    try {
        plain.resize(needed);
        // No block is longer than this, so the assign in the loop does not allocate outside the
        // try.
        block.reserve(kSm2CipherBlock);
    } catch (const std::bad_alloc&) {
        return CKR_HOST_MEMORY;
    }
    CK_ULONG produced = 0;
    for (CK_ULONG at = 0; at < inLen; at += kSm2CipherBlock) {
        const CK_ULONG len = inLen - at < kSm2CipherBlock ? inLen - at : kSm2CipherBlock;
        block.assign(in + at, in + at + len);
        CK_BYTE part[kSm2CipherBlock];
        // Declared inside the loop, so the plaintext of each block is wiped before the next one
        // and on every early return.
        qx::ScopedWipe wipe(part, sizeof part);
        unsigned long partLen = sizeof part;
        CK_RV rv =
            keycore::QXAsymDecrypt(session.Device(), QXA_ASYM_SM2, fid, block.data(), block.size(), part, &partLen);
        // The key reports a bad input length in the terms of plain data; for decryption the caller
        // gets the code for encrypted data.
        if (rv == CKR_DATA_LEN_RANGE) rv = CKR_ENCRYPTED_DATA_LEN_RANGE;
        if (rv != CKR_OK) return rv;
        // The subtraction cannot wrap, since sm2_decrypted_length refused a last block of 96 bytes
        // or less. An exact match also keeps the copies within plain, which was sized from the
        // same arithmetic.
        if (partLen != len - QXA_SM2_CIPHER_OVERHEAD) return CKR_DEVICE_ERROR;
        memcpy(plain.data() + produced, part, partLen);
        produced += partLen;
    }
    return room.Write(plain.data(), needed);
}

CK_RV ckm_sm2_pkcs_sign(CSession& session, bool lengthOnly, SignVerifyContext& ctx, const CK_BYTE* in,
                        CK_ULONG inLen, CK_BYTE* out, CK_ULONG* outLen)
{
    if (!outLen) return CKR_FUNCTION_FAILED;
    OutputRoom room(lengthOnly, out, outLen);
    std::shared_ptr<CP11Object> key = SessionObject(session, ctx.hKey);
    if (!key) return CKR_OBJECT_HANDLE_INVALID;
    if (!IsPrivateClass(key->GetClass())) return CKR_FUNCTION_FAILED;
    // Unlike in encryption, the class and usage checks come before Claim, so even a length query
    // fails for a key that may not sign.
    if (key->attributes.GetAttr_Val<CK_BYTE>(CKA_SIGN) != CK_TRUE) return CKR_FUNCTION_FAILED;
    if (const auto answer = room.Claim(kSignatureLen)) return *answer;
    unsigned long fid = 0;
    if (CK_RV rv = PrivateKeyFileOf(session, *key, &fid)) return rv;
    // Tells the key whether it gets a message it still has to hash or a finished digest.
    const TypeOfSignInputData dataType = TakesMessage(ctx.mechanism) ? SIGN_INPUT_MESSAGE : SIGN_INPUT_DIGEST;
    qx::SecureBytes input(in, in + inLen);
    CK_BYTE signature[kSignatureWork];
    unsigned long len = sizeof signature;
    if (CK_RV rv = keycore::QXAsymSign(session.Device(), QXA_HASH_SM3, QXA_ASYM_SM2, CERT_USAGE_ANY, fid, dataType,
                                       input.data(), input.size(), signature, &len))
        return rv;
    // len started as the capacity of the work buffer; only a result of exactly r and s is passed
    // on.
    if (len != kSignatureLen) return CKR_DEVICE_ERROR;
    return room.Write(signature, kSignatureLen);
}

CK_RV ckm_sm2_pkcs_verify(CSession& session, SignVerifyContext& ctx, const CK_BYTE* data, CK_ULONG dataLen,
                          const CK_BYTE* signature, CK_ULONG signatureLen)
{
    std::shared_ptr<CP11Object> key = SessionObject(session, ctx.hKey);
    if (!key) return CKR_OBJECT_HANDLE_INVALID;
    if (key->GetClass() != CKO_PUBLIC_KEY) return CKR_FUNCTION_FAILED;
    CK_BYTE point[64];
    // The point serves twice: for Z when a message is hashed, and for the signature check itself.
    if (!PublicPoint(*key, point)) return CKR_FUNCTION_FAILED;
    // Checked before the copy into rs, which reads exactly that many bytes from the caller.
    if (signatureLen != kSignatureLen) return CKR_SIGNATURE_LEN_RANGE;
    CK_BYTE e[kDigestLen];
    if (TakesMessage(ctx.mechanism)) {
        if (!MessageDigest(point, data, dataLen, e)) return CKR_FUNCTION_FAILED;
    } else {
        // In the digest form the data is used as e unchanged, so it must be exactly 32 bytes.
        if (dataLen != kDigestLen) return CKR_DATA_LEN_RANGE;
        memcpy(e, data, kDigestLen);
    }
    CK_BYTE rs[kSignatureLen];
    memcpy(rs, signature, kSignatureLen);
    // A false result is reported as an invalid signature, whatever made the check fail.
    return alg::Sm2VerifyDigest(point, e, rs) ? CKR_OK : CKR_SIGNATURE_INVALID;
}

}  // namespace p11
