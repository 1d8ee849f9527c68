// EccBodies.cpp - CKM_ECDSA and CKM_ECDSA_SHA1.
#include <string.h>

#include "SecureBuffer.h"
#include "binding/Algorithms.h"
#include "binding/KeyCore.h"
#include "common/AtExit.h"
#include "mechanisms/Managers.h"
#include "mechanisms/OutputRoom.h"
#include "mechanisms/ecc/EccMechanisms.h"
#include "mechanisms/rsa/RsaKeyValues.h"
#include "objects/KeyFiles.h"
#include "objects/P11Object.h"
#include "sessions/Session.h"
#include "token/ObjectManager.h"

namespace p11 {

namespace {

constexpr CK_ULONG kLargestKey = 48;  // 384 bits
constexpr CK_ULONG kSha1Len = 20;

// Nothing is released here, not even when the start fails: the context stays the caller's to clean
// up.
CK_RV StartSha1(CSession& session, DigestContext& digest)
{
    CK_MECHANISM m = {CKM_SHA_1, nullptr, 0};
    return digest_mgr_init(session, digest, &m);
}

// The 20-byte digest signed by a CKM_ECDSA operation of its own on the same key.
CK_RV SignDigest(CSession& session, bool lengthOnly, CK_OBJECT_HANDLE hKey, const CK_BYTE* digest, CK_BYTE* out,
                 CK_ULONG* outLen)
{
    // A context of its own leaves the outer operation's state alone while this one goes through
    // init, sign and cleanup.
    SignVerifyContext inner;
    // Registered before the init, so a failed init is cleaned up as well.
    AtExit cleanup([&] { sign_mgr_cleanup(inner); });
    CK_MECHANISM m = {CKM_ECDSA, nullptr, 0};
    if (CK_RV rv = sign_mgr_init(session, inner, &m, false, hKey)) return rv;
    // lengthOnly, out and outLen pass straight through, so the nested operation answers a length
    // query or a short buffer for the caller's own buffer.
    return sign_mgr_sign(session, lengthOnly, inner, digest, kSha1Len, out, outLen);
}

// Counterpart of SignDigest on the verify manager. The signature's length is not checked here;
// that is left to the nested CKM_ECDSA verification.
CK_RV VerifyDigest(CSession& session, CK_OBJECT_HANDLE hKey, const CK_BYTE* digest, const CK_BYTE* signature,
                   CK_ULONG signatureLen)
{
    SignVerifyContext inner;
    AtExit cleanup([&] { verify_mgr_cleanup(inner); });
    CK_MECHANISM m = {CKM_ECDSA, nullptr, 0};
    if (CK_RV rv = verify_mgr_init(session, inner, &m, false, hKey)) return rv;
    return verify_mgr_verify(session, inner, digest, kSha1Len, signature, signatureLen);
}

CK_RV HashUpdate(CSession& session, SignVerifyContext& ctx, const CK_BYTE* part, CK_ULONG partLen)
{
    // The digest survives between calls only in ctx.work, so without it no part can be taken. A
    // null part is refused even when partLen is 0.
    if (!ctx.work || !part) return CKR_FUNCTION_FAILED;
    HashSignContext& work = *ctx.work;
    // Only the first part starts the digest. Restarting it on a later one would lose what was
    // hashed: parts of 10 and 5 bytes must give the digest of all 15.
    if (!work.bDigestStarted) {
        if (CK_RV rv = StartSha1(session, work.digest)) {
            digest_mgr_cleanup(work.digest);
            return rv;
        }
        work.bDigestStarted = true;
    }
    if (CK_RV rv = digest_mgr_digest_update(session, work.digest, part, partLen)) {
        digest_mgr_cleanup(work.digest);
        return rv;
    }
    return CKR_OK;
}

// The key's size in bytes, from CKA_MODULUS_BITS or CKA_MODULUS.
CK_ULONG KeyBytes(const CP11Object& key)
{
    return asym_get_key_len(key);
}

}  // namespace

QXA_AsymAID EccAlgorithmOf(CK_ULONG bits)
{
    // Callers pass k * 8: a 24-byte key asks for 192, a 48-byte key for 384, and a 32-byte key
    // reaches the last line.
    if (bits == 192) return QXA_ASYM_EC192;
    if (bits == 384) return QXA_ASYM_EC384;
    return QXA_ASYM_EC256;
}

CK_RV ckm_ecc_sign(CSession& session, bool lengthOnly, SignVerifyContext& ctx, const CK_BYTE* in, CK_ULONG inLen,
                   CK_BYTE* out, CK_ULONG* outLen)
{
    if (!outLen) return CKR_FUNCTION_FAILED;
    OutputRoom room(lengthOnly, out, outLen);
    std::shared_ptr<CP11Object> key = SessionObject(session, ctx.hKey);
    if (!key) return CKR_OBJECT_HANDLE_INVALID;
    const CK_ULONG k = KeyBytes(*key);
    // k sizes the output and picks the algorithm, so an unknown size (0) or one above 48 bytes
    // ends here.
    if (k == 0 || k > kLargestKey) return CKR_FUNCTION_FAILED;
    // The input may be shorter than the key but not longer: a 24-byte key takes a 20-byte digest
    // and refuses a 32-byte one.
    if (inLen > k) return CKR_DATA_LEN_RANGE;
    // Claimed before the key is used, so a length query or a short buffer costs no signature. A
    // 256-bit key asks for 2 * 32 = 64 bytes.
    if (const auto answer = room.Claim(2 * k)) return *answer;
    if (key->GetClass() != CKO_PRIVATE_KEY || key->attributes.GetAttr_Val<CK_BYTE>(CKA_SIGN) != CK_TRUE)
        return CKR_FUNCTION_FAILED;
    unsigned long fid = 0;
    if (CK_RV rv = PrivateKeyFileOf(session, *key, &fid)) return rv;
    qx::SecureBytes input(in, in + inLen);
    CK_BYTE signature[512];
    unsigned long len = sizeof signature;
    if (CK_RV rv = keycore::QXAsymSign(session.Device(), QXA_HASH_PKCS1_RAW, EccAlgorithmOf(k * 8), CERT_USAGE_ANY,
                                       fid, SIGN_INPUT_DIGEST, input.data(), input.size(), signature, &len))
        return rv;
    // r and s must each have the key's full width. With any other length a verifier could not tell
    // where s begins.
    if (len != 2 * k) return CKR_DEVICE_ERROR;
    return room.Write(signature, len);
}

CK_RV ckm_ecc_verify(CSession& session, SignVerifyContext& ctx, const CK_BYTE* data, CK_ULONG dataLen,
                     const CK_BYTE* signature, CK_ULONG signatureLen)
{
    std::shared_ptr<CP11Object> key = SessionObject(session, ctx.hKey);
    if (!key) return CKR_OBJECT_HANDLE_INVALID;
    if (!key->attributes.IsAttrExist(CKA_MODULUS)) return CKR_FUNCTION_FAILED;
    if (key->GetClass() != CKO_PUBLIC_KEY) return CKR_FUNCTION_FAILED;
    const CK_ULONG k = KeyBytes(*key);
    if (k == 0 || k > kLargestKey) return CKR_FUNCTION_FAILED;
    // The token manager takes no signature length: it gets exactly r || s.
    if (signatureLen != 2 * k) return CKR_SIGNATURE_LEN_RANGE;
    const unsigned long fid = P11KeyToPubKeyID(session.Device(), *key);
    // The lookup returns an ID and no error code, so a failed lookup can only be recognised by the
    // ID itself.
    if (!IsKeyFileID(fid)) return CKR_FUNCTION_FAILED;
    // Room for the largest pair, 2 * 48 = 96 bytes. The checks on k and signatureLen above keep
    // the copy inside it.
    CK_BYTE rs[2 * kLargestKey];
    memcpy(rs, signature, signatureLen);
    qx::SecureBytes input(data, data + dataLen);
    return keycore::QXAsymVerify(session.Device(), QXA_HASH_NONE, EccAlgorithmOf(k * 8), fid, SIGN_INPUT_BLOCK,
                                 input.data(), input.size(), rs);
}

CK_RV ckm_ecc_hash_sign(CSession& session, bool lengthOnly, SignVerifyContext& ctx, const CK_BYTE* in,
                        CK_ULONG inLen, CK_BYTE* out, CK_ULONG* outLen)
{
    if (!in || !outLen) return CKR_FUNCTION_FAILED;
    DigestContext digest;
    AtExit cleanup([&] { digest_mgr_cleanup(digest); });
    if (CK_RV rv = StartSha1(session, digest)) return rv;
    // Zeroed so that it has defined contents on a length query, where the digest manager is also
    // called with lengthOnly and the buffer still goes on to SignDigest.
    CK_BYTE value[kSha1Len] = {0};
    CK_ULONG valueLen = sizeof value;
    if (CK_RV rv = digest_mgr_digest(session, lengthOnly, digest, in, inLen, value, &valueLen)) return rv;
    return SignDigest(session, lengthOnly, ctx.hKey, value, out, outLen);
}

CK_RV ckm_ecc_hash_sign_update(CSession& session, SignVerifyContext& ctx, const CK_BYTE* part, CK_ULONG partLen)
{
    return HashUpdate(session, ctx, part, partLen);
}

CK_RV ckm_ecc_hash_sign_final(CSession& session, bool lengthOnly, SignVerifyContext& ctx, CK_BYTE* out,
                              CK_ULONG* outLen)
{
    if (!outLen || !ctx.work) return CKR_FUNCTION_FAILED;
    OutputRoom room(lengthOnly, out, outLen);
    HashSignContext& work = *ctx.work;
    // No update came before, so the signature will cover the SHA-1 digest of an empty message.
    if (!work.bDigestStarted) {
        if (CK_RV rv = StartSha1(session, work.digest)) return rv;
        work.bDigestStarted = true;
    }
    // The room is known before the digest is finalised: a length query or a
    // short buffer leave the running digest for the call that follows.
    std::shared_ptr<CP11Object> key = SessionObject(session, ctx.hKey);
    if (!key) return CKR_OBJECT_HANDLE_INVALID;
    if (const auto answer = room.Claim(2 * KeyBytes(*key))) return *answer;
    CK_BYTE value[kSha1Len];
    CK_ULONG valueLen = sizeof value;
    const CK_RV rv = digest_mgr_digest_final(session, false, work.digest, value, &valueLen);
    // Cleaned up before rv is looked at, so that success and failure both release the finished
    // digest.
    digest_mgr_cleanup(work.digest);
    if (rv != CKR_OK) return rv;
    return SignDigest(session, false, ctx.hKey, value, out, outLen);
}

CK_RV ckm_ecc_hash_verify(CSession& session, SignVerifyContext& ctx, const CK_BYTE* data, CK_ULONG dataLen,
                          const CK_BYTE* signature, CK_ULONG signatureLen)
{
    if (!data || !signature) return CKR_FUNCTION_FAILED;
    DigestContext digest;
    AtExit cleanup([&] { digest_mgr_cleanup(digest); });
    if (CK_RV rv = StartSha1(session, digest)) return rv;
    CK_BYTE value[kSha1Len];
    CK_ULONG valueLen = sizeof value;
    // Verification has no length query, so the digest is computed in full here before it is handed
    // on.
    if (CK_RV rv = digest_mgr_digest(session, false, digest, data, dataLen, value, &valueLen)) return rv;
    return VerifyDigest(session, ctx.hKey, value, signature, signatureLen);
}

CK_RV ckm_ecc_hash_verify_update(CSession& session, SignVerifyContext& ctx, const CK_BYTE* part, CK_ULONG partLen)
{
    return HashUpdate(session, ctx, part, partLen);
}

CK_RV ckm_ecc_hash_verify_final(CSession& session, SignVerifyContext& ctx, const CK_BYTE* signature,
                                CK_ULONG signatureLen)
{
    if (!signature || !ctx.work) return CKR_FUNCTION_FAILED;
    HashSignContext& work = *ctx.work;
    // The signing final keeps its digest for a repeated call with a larger buffer; verification
    // has no such repeat, so every path from here on releases it, a failed start included.
    AtExit cleanup([&] { digest_mgr_cleanup(work.digest); });
    if (!work.bDigestStarted) {
        if (CK_RV rv = StartSha1(session, work.digest)) return rv;
        work.bDigestStarted = true;
    }
    CK_BYTE value[kSha1Len];
    CK_ULONG valueLen = sizeof value;
    if (CK_RV rv = digest_mgr_digest_final(session, false, work.digest, value, &valueLen)) return rv;
    return VerifyDigest(session, ctx.hKey, value, signature, signatureLen);
}

}  // namespace p11
