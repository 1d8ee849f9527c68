// RsaHashSign.cpp - the hash-then-sign RSA mechanisms: the digest in software
// and its DigestInfo signed on the key through CKM_RSA_PKCS, or, for the
// hashes the configuration's TradeHashMask names, the whole message sent to
// the key (which hashes it; a transaction text may be confirmed on a key
// with a display). Verification always hashes in software.
#include <string.h>

#include <new>

#include "binding/Algorithms.h"
#include "binding/KeyCore.h"
#include "binding/Libraries.h"
#include "common/AtExit.h"
#include "common/SharedRoutines.h"
#include "der/BerCodec.h"
#include "mechanisms/Managers.h"
#include "mechanisms/rsa/RsaKeyValues.h"
#include "mechanisms/rsa/RsaMechanisms.h"
#include "objects/P11Object.h"
#include "sessions/Session.h"
#include "token/ObjectManager.h"

namespace p11 {

namespace {

// The digest mechanism of a hash-then-sign mechanism and its DigestInfo prefix.
struct DigestOf {
    // These fields hold the plain hash that digest_mgr_init understands and borrowed pointers to
    // the shared prefix constants, so nothing here is freed.
    CK_MECHANISM_TYPE mechanism;
    const CK_BYTE* prefix;
    CK_ULONG prefixLen;
};
DigestOf DigestOfMechanism(CK_MECHANISM_TYPE mechanism)
{
    // CKM_SHA1_RSA_PKCS has no case of its own: it takes the default, as would any mechanism not
    // listed. A new hash therefore needs its own case here, or its messages are digested and
    // labelled as SHA-1.
    switch (mechanism) {
    case CKM_MD2_RSA_PKCS: return {CKM_MD2, ber_md2WithRSAEncryption, ber_md2WithRSAEncryptionLen};
    case CKM_MD5_RSA_PKCS: return {CKM_MD5, ber_md5WithRSAEncryption, ber_md5WithRSAEncryptionLen};
    case CKM_SHA256_RSA_PKCS: return {CKM_SHA256, ber_sha256WithRSAEncryption, ber_sha256WithRSAEncryptionLen};
    case CKM_SHA384_RSA_PKCS: return {CKM_SHA384, ber_sha384WithRSAEncryption, ber_sha384WithRSAEncryptionLen};
    case CKM_SHA512_RSA_PKCS: return {CKM_SHA512, ber_sha512WithRSAEncryption, ber_sha512WithRSAEncryptionLen};
    default: return {CKM_SHA_1, ber_sha1WithRSAEncryption, ber_sha1WithRSAEncryptionLen};
    }
}

// The configuration has the key hash this mechanism's messages (read afresh each call).
bool HashesOnKey(CK_MECHANISM_TYPE mechanism)
{
    // A hash number h is tested at bit h - 1 of the mask, so number 1 reads bit 0 and number 32
    // reads bit 31. Zero would make the shift count wrap and anything above 32 has no bit, so both
    // mean software hashing, as does an absent configuration.
    const QuillVelaConfig* config = Config();
    const unsigned long hash = P11Mechanism2QXHashAlg(mechanism);
    if (!config || hash == 0 || hash > 32) return false;
    return (config->dwTradeHashMask >> (hash - 1)) & 1u;
}

// SEQUENCE { prefix, OCTET STRING digest }.
CK_RV BuildDigestInfo(CK_MECHANISM_TYPE mechanism, const CK_BYTE* digest, CK_ULONG digestLen, DerBytes* info,
                      CK_ULONG* infoLen)
{
    const DigestOf d = DigestOfMechanism(mechanism);
    DerBytes octets;
    CK_ULONG octetsLen = 0;
    // CKR_OK is zero, so this form of if returns on any error and falls through on success. A
    // 20-byte digest becomes 22 bytes here: 04, 14 and the digest.
    if (CK_RV rv = ber_encode_OCTET_STRING(false, &octets, &octetsLen, digest, digestLen)) return rv;
    DerBytes body;
    try {
        body.assign(d.prefix, d.prefix + d.prefixLen);
        // Only the octetsLen bytes the encoder reports are appended, after the prefix; the order
        // is part of what a verifier compares.
        body.insert(body.end(), octets.begin(), octets.begin() + static_cast<long>(octetsLen));
    } catch (const std::bad_alloc&) {
        // A failed allocation becomes a return code here, since the callers pass on CK_RV values
        // and catch nothing themselves.
        return CKR_HOST_MEMORY;
    }
    return ber_encode_SEQUENCE(false, info, infoLen, body.data(), body.size());
}

// The caller owns the digest and must clean it up even when this fails: the one-shot bodies
// register an AtExit first, HashUpdate does it by hand.
CK_RV StartDigest(CSession& session, DigestContext& digest, CK_MECHANISM_TYPE mechanism)
{
    CK_MECHANISM m = {DigestOfMechanism(mechanism).mechanism, nullptr, 0};
    return digest_mgr_init(session, digest, &m);
}

// Signs a DigestInfo with a signing operation of its own (CKM_RSA_PKCS on the same key).
CK_RV SignDigestInfo(CSession& session, bool lengthOnly, CK_OBJECT_HANDLE hKey, const DerBytes& info,
                     CK_ULONG infoLen, CK_BYTE* out, CK_ULONG* outLen)
{
    // The inner context is separate from the caller's, whose mechanism is the hash-then-sign one.
    // Its cleanup is registered before sign_mgr_init, so it also runs when the initialisation
    // fails.
    SignVerifyContext inner;
    AtExit cleanup([&] { sign_mgr_cleanup(inner); });
    CK_MECHANISM m = {CKM_RSA_PKCS, nullptr, 0};
    if (CK_RV rv = sign_mgr_init(session, inner, &m, false, hKey)) return rv;
    return sign_mgr_sign(session, lengthOnly, inner, info.data(), infoLen, out, outLen);
}

// The verifying twin of SignDigestInfo: the DigestInfo computed here is the data and the caller's
// signature is checked against it under CKM_RSA_PKCS.
CK_RV VerifyDigestInfo(CSession& session, CK_OBJECT_HANDLE hKey, const DerBytes& info, CK_ULONG infoLen,
                       const CK_BYTE* signature, CK_ULONG signatureLen)
{
    SignVerifyContext inner;
    AtExit cleanup([&] { verify_mgr_cleanup(inner); });
    CK_MECHANISM m = {CKM_RSA_PKCS, nullptr, 0};
    if (CK_RV rv = verify_mgr_init(session, inner, &m, false, hKey)) return rv;
    return verify_mgr_verify(session, inner, info.data(), infoLen, signature, signatureLen);
}

// The first update starts the inner digest; every update feeds it (and, with
// on-key hashing, the collected message).
CK_RV HashUpdate(CSession& session, SignVerifyContext& ctx, const CK_BYTE* part, CK_ULONG partLen, bool collect)
{
    // A null part is refused even when its length is zero.
    if (!ctx.work || !part) return CKR_FUNCTION_FAILED;
    HashSignContext& work = *ctx.work;
    // Starting is put off until the first part, so bDigestStarted also tells the final calls
    // whether any part has arrived.
    if (!work.bDigestStarted) {
        if (CK_RV rv = StartDigest(session, work.digest, ctx.mechanism)) {
            digest_mgr_cleanup(work.digest);
            return rv;
        }
        work.bDigestStarted = true;
    }
    // The parts are joined in call order because the key must receive the message in one piece;
    // memory use grows with the message.
    if (collect) {
        try {
            work.digest.message.insert(work.digest.message.end(), part, part + partLen);
        } catch (const std::bad_alloc&) {
            digest_mgr_cleanup(work.digest);
            return CKR_HOST_MEMORY;
        }
    }
    // The software digest is fed even when the message is being collected. On an error the digest
    // is cleaned up at once, which ends the running hash.
    if (CK_RV rv = digest_mgr_digest_update(session, work.digest, part, partLen)) {
        digest_mgr_cleanup(work.digest);
        return rv;
    }
    return CKR_OK;
}

// The digest of the inner operation finalised, as a DigestInfo.
CK_RV FinalDigestInfo(CSession& session, SignVerifyContext& ctx, DerBytes* info, CK_ULONG* infoLen)
{
    // Callers must have checked ctx.work and bDigestStarted. Finalising uses up the running
    // digest, so anything that could make the application call again has to be settled before this
    // point.
    CK_BYTE digest[alg::kMaxDigest];
    CK_ULONG digestLen = sizeof digest;
    if (CK_RV rv = digest_mgr_digest_final(session, false, ctx.work->digest, digest, &digestLen)) return rv;
    return BuildDigestInfo(ctx.mechanism, digest, digestLen, info, infoLen);
}

}  // namespace

// The key is looked up and checked, the output room claimed, the message signed on the key, and
// the result opened with the object's public values before it is copied out. A null out makes the
// call a length query.
CK_RV transSign(CSession& session, CK_OBJECT_HANDLE hKey, CK_MECHANISM_TYPE mechanism, const CK_BYTE* message,
                CK_ULONG messageLen, CK_BYTE* out, CK_ULONG* outLen)
{
    // An empty message is refused here, so with on-key hashing a final call that collected nothing
    // ends in CKR_ARGUMENTS_BAD.
    if (!message || messageLen == 0 || !outLen) return CKR_ARGUMENTS_BAD;
    OutputRoom room(out == nullptr, out, outLen);
    std::shared_ptr<CP11Object> key = SessionObject(session, hKey);
    if (!key) return CKR_OBJECT_HANDLE_INVALID;
    const CK_ULONG k = RsaModulusLength(*key, RsaRunsOn::Key);
    if (key->GetClass() != CKO_PRIVATE_KEY || key->attributes.GetAttr_Val<CK_BYTE>(CKA_SIGN) != CK_TRUE)
        return CKR_FUNCTION_FAILED;
    // The limit keeps k within the 256-byte signature buffer below.
    if (k == 0 || k > kMaxRsaBlock) return CKR_FUNCTION_FAILED;
    // An engaged answer is the final result of the call, for a length query or a short buffer;
    // otherwise the work goes on.
    if (const auto answer = room.Claim(k)) return *answer;
    unsigned long fid = 0;
    if (CK_RV rv = PrivateKeyFileOf(session, *key, &fid)) return rv;
    qx::SecureBytes input(message, message + messageLen);
    CK_BYTE signature[kMaxRsaBlock];
    // On entry len is the capacity of the buffer, afterwards the size of the signature.
    unsigned long len = sizeof signature;
    // SIGN_INPUT_MESSAGE goes with the hash number of the mechanism: the input is the message
    // itself, not a digest.
    if (CK_RV rv = keycore::QXAsymSign(session.Device(), P11Mechanism2QXHashAlg(mechanism), RsaAlgorithmOf(k),
                                       CERT_USAGE_ANY, fid, SIGN_INPUT_MESSAGE, input.data(), input.size(), signature,
                                       &len))
        return rv;
    // The key file may hold another pair's key now: nothing it made leaves.
    if (len <= k && !OpensWithObjectKey(session, *key, signature, len, k, nullptr, 0, true)) return CKR_KEY_HANDLE_INVALID;
    // A length above k skipped the check above and is turned into CKR_DEVICE_ERROR here. A
    // 127-byte signature for k = 128 leaves as one zero byte and the 127 bytes.
    return PutRightAligned(signature, len, k, room);
}

CK_RV ckm_rsa_hash_sign(CSession& session, bool lengthOnly, SignVerifyContext& ctx, const CK_BYTE* in,
                        CK_ULONG inLen, CK_BYTE* out, CK_ULONG* outLen)
{
    if (!in || !outLen) return CKR_FUNCTION_FAILED;
    // transSign has no lengthOnly parameter, so a length query is passed on as a null output.
    if (HashesOnKey(ctx.mechanism))
        return transSign(session, ctx.hKey, ctx.mechanism, in, inLen, lengthOnly ? nullptr : out, outLen);
    DigestContext digest;
    AtExit cleanup([&] { digest_mgr_cleanup(digest); });
    if (CK_RV rv = StartDigest(session, digest, ctx.mechanism)) return rv;
    // The zeros give BuildDigestInfo defined bytes when only the length was asked for; the
    // DigestInfo then matters for its size alone.
    CK_BYTE value[alg::kMaxDigest] = {0};
    CK_ULONG valueLen = sizeof value;
    if (CK_RV rv = digest_mgr_digest(session, lengthOnly, digest, in, inLen, value, &valueLen)) return rv;
    DerBytes info;
    CK_ULONG infoLen = 0;
    if (CK_RV rv = BuildDigestInfo(ctx.mechanism, value, valueLen, &info, &infoLen)) return rv;
    return SignDigestInfo(session, lengthOnly, ctx.hKey, info, infoLen, out, outLen);
}

CK_RV ckm_rsa_hash_sign_update(CSession& session, SignVerifyContext& ctx, const CK_BYTE* part, CK_ULONG partLen)
{
    // The mask decides for each part whether it is also collected for the key.
    return HashUpdate(session, ctx, part, partLen, HashesOnKey(ctx.mechanism));
}

CK_RV ckm_rsa_hash_sign_final(CSession& session, bool lengthOnly, SignVerifyContext& ctx, CK_BYTE* out,
                              CK_ULONG* outLen)
{
    if (!outLen || !ctx.work) return CKR_FUNCTION_FAILED;
    OutputRoom room(lengthOnly, out, outLen);
    HashSignContext& work = *ctx.work;
    if (HashesOnKey(ctx.mechanism)) {
        // transSign claims the room itself, so the one above serves only the software path.
        const CK_RV rv = transSign(session, ctx.hKey, ctx.mechanism, work.digest.message.data(),
                                   work.digest.message.size(), lengthOnly ? nullptr : out, outLen);
        // After a length query or a short buffer the collected message must survive for the
        // repeated call. Any other result, success or failure, ends the operation and releases it.
        if (!lengthOnly && rv != CKR_BUFFER_TOO_SMALL) digest_mgr_cleanup(work.digest);
        return rv;
    }
    if (!work.bDigestStarted) return CKR_OPERATION_NOT_INITIALIZED;
    // The room is known before the digest is finalised: a length query or a
    // short buffer leave the running digest for the call that follows.
    std::shared_ptr<CP11Object> key = SessionObject(session, ctx.hKey);
    if (!key) return CKR_OBJECT_HANDLE_INVALID;
    // The same k as the signature will have, for instance 256 bytes for a 2048-bit key.
    if (const auto answer = room.Claim(RsaModulusLength(*key, RsaRunsOn::Key))) return *answer;
    DerBytes info;
    CK_ULONG infoLen = 0;
    const CK_RV rv = FinalDigestInfo(session, ctx, &info, &infoLen);
    // The digest is spent whether or not finalising worked, so it is released before the result is
    // looked at.
    digest_mgr_cleanup(work.digest);
    if (rv != CKR_OK) return rv;
    // Length queries were answered by Claim above, hence the fixed false.
    return SignDigestInfo(session, false, ctx.hKey, info, infoLen, out, outLen);
}

CK_RV ckm_rsa_hash_verify(CSession& session, SignVerifyContext& ctx, const CK_BYTE* data, CK_ULONG dataLen,
                          const CK_BYTE* signature, CK_ULONG signatureLen)
{
    if (!data || !signature) return CKR_FUNCTION_FAILED;
    DigestContext digest;
    AtExit cleanup([&] { digest_mgr_cleanup(digest); });
    if (CK_RV rv = StartDigest(session, digest, ctx.mechanism)) return rv;
    CK_BYTE value[alg::kMaxDigest];
    CK_ULONG valueLen = sizeof value;
    // Verification has no length query, so the digest is computed in full.
    if (CK_RV rv = digest_mgr_digest(session, false, digest, data, dataLen, value, &valueLen)) return rv;
    DerBytes info;
    CK_ULONG infoLen = 0;
    if (CK_RV rv = BuildDigestInfo(ctx.mechanism, value, valueLen, &info, &infoLen)) return rv;
    return VerifyDigestInfo(session, ctx.hKey, info, infoLen, signature, signatureLen);
}

CK_RV ckm_rsa_hash_verify_update(CSession& session, SignVerifyContext& ctx, const CK_BYTE* part, CK_ULONG partLen)
{
    // Nothing is collected, whatever the mask says, because the message is never sent to the key
    // for verification.
    return HashUpdate(session, ctx, part, partLen, false);
}

CK_RV ckm_rsa_hash_verify_final(CSession& session, SignVerifyContext& ctx, const CK_BYTE* signature,
                                CK_ULONG signatureLen)
{
    if (!signature || !ctx.work) return CKR_FUNCTION_FAILED;
    HashSignContext& work = *ctx.work;
    // Registered before the check below, so every later way out releases the digest; a
    // verification gives no answer that would call for a second try.
    AtExit cleanup([&] { digest_mgr_cleanup(work.digest); });
    if (!work.bDigestStarted) return CKR_OPERATION_NOT_INITIALIZED;
    DerBytes info;
    CK_ULONG infoLen = 0;
    if (CK_RV rv = FinalDigestInfo(session, ctx, &info, &infoLen)) return rv;
    return VerifyDigestInfo(session, ctx.hKey, info, infoLen, signature, signatureLen);
}

}  // namespace p11
