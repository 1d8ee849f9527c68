// Ssl3Mac.cpp - the SSL 3.0 MAC: H(S, pad 2, H(S, pad 1, data)), its first
// L bytes, with H MD5 (48-byte pads) or SHA-1 (40-byte pads).
#include <string.h>

#include "SecureBuffer.h"
#include "binding/Algorithms.h"
#include "common/SharedRoutines.h"
#include "mechanisms/Managers.h"
#include "mechanisms/OutputRoom.h"
#include "mechanisms/hmac/HmacBodies.h"
#include "mechanisms/ssl3/Ssl3Mechanisms.h"
#include "objects/P11Object.h"
#include "sessions/Session.h"
#include "token/ObjectManager.h"

namespace p11 {

namespace {

// The MAC is computed in two layers, an inner hash over secret, first pad and data, and an outer
// hash over secret, second pad and the inner digest. One-shot signing does both in one call. The
// multi-part form starts the inner hash at the first update, keeps it in the context's work area
// and adds the outer layer in the final call. The secret is not kept between calls but read again
// from the key object, which must therefore still exist at the end. One-shot verification signs
// again in a second context and compares.
struct Ssl3Hash {
    CK_MECHANISM_TYPE digest;
    CK_ULONG digestLen;
    CK_ULONG padLen;
};
// SHA-1 is chosen for its own mechanism only; any other mechanism falls to MD5.
Ssl3Hash HashOf(const SignVerifyContext& ctx)
{
    return ctx.mechanism == CKM_SSL3_SHA1_MAC ? Ssl3Hash{CKM_SHA_1, 20, 40} : Ssl3Hash{CKM_MD5, 16, 48};
}

// Pad of the inner hash, long enough for MD5; SHA-1 reads only its first 40 bytes.
const CK_BYTE kPad1[48] = {0x36, 0x36, 0x36, 0x36, 0x36, 0x36, 0x36, 0x36, 0x36, 0x36, 0x36, 0x36,
                           0x36, 0x36, 0x36, 0x36, 0x36, 0x36, 0x36, 0x36, 0x36, 0x36, 0x36, 0x36,
                           0x36, 0x36, 0x36, 0x36, 0x36, 0x36, 0x36, 0x36, 0x36, 0x36, 0x36, 0x36,
                           0x36, 0x36, 0x36, 0x36, 0x36, 0x36, 0x36, 0x36, 0x36, 0x36, 0x36, 0x36};
// Pad of the outer hash, cut to the same length as the inner one.
const CK_BYTE kPad2[48] = {0x5C, 0x5C, 0x5C, 0x5C, 0x5C, 0x5C, 0x5C, 0x5C, 0x5C, 0x5C, 0x5C, 0x5C,
                           0x5C, 0x5C, 0x5C, 0x5C, 0x5C, 0x5C, 0x5C, 0x5C, 0x5C, 0x5C, 0x5C, 0x5C,
                           0x5C, 0x5C, 0x5C, 0x5C, 0x5C, 0x5C, 0x5C, 0x5C, 0x5C, 0x5C, 0x5C, 0x5C,
                           0x5C, 0x5C, 0x5C, 0x5C, 0x5C, 0x5C, 0x5C, 0x5C, 0x5C, 0x5C, 0x5C, 0x5C};

// The MAC secret S of the operation's key.
CK_RV ReadSecret(CSession& session, const SignVerifyContext& ctx, qx::SecureBytes* secret)
{
    std::shared_ptr<CP11Object> key = SessionObject(session, ctx.hKey);
    if (!key) return CKR_OBJECT_HANDLE_INVALID;
    const CAttrCopy value = key->attributes.GetAttr(CKA_VALUE);
    // An empty secret is accepted, but a length without bytes behind it is not.
    if (!value || (value->ulValueLen && !value->pValue)) return CKR_FUNCTION_FAILED;
    const CK_BYTE* bytes = static_cast<const CK_BYTE*>(value->pValue);
    secret->assign(bytes, bytes + value->ulValueLen);
    return CKR_OK;
}

// The outer hash over the inner digest, its first L bytes into mac.
CK_RV Outer(CSession& session, const Ssl3Hash& hash, const qx::SecureBytes& secret, const CK_BYTE* inner,
            CK_ULONG innerLen, CK_ULONG L, CK_BYTE* mac)
{
    CK_BYTE outer[alg::kMaxDigest];
    qx::ScopedWipe wipe(outer, sizeof outer);
    const HashPart parts[] = {{secret.data(), secret.size()}, {kPad2, hash.padLen}, {inner, innerLen}};
    CK_ULONG outerLen = sizeof outer;
    if (CK_RV rv = DigestParts(session, hash.digest, parts, 3, outer, &outerLen)) return rv;
    // A MAC may be shorter than the digest, never longer: L = 8 takes the first 8 bytes, while L =
    // 20 with MD5 fails here.
    if (L > outerLen) return CKR_FUNCTION_FAILED;
    memcpy(mac, outer, L);
    return CKR_OK;
}

// The MAC of a multi-part operation: finishes the running inner hash.
CK_RV FinishMac(CSession& session, SignVerifyContext& ctx, CK_ULONG L, CK_BYTE* mac)
{
    if (!ctx.work) return CKR_FUNCTION_FAILED;
    const Ssl3Hash hash = HashOf(ctx);
    qx::SecureBytes secret;
    CK_RV rv = ReadSecret(session, ctx, &secret);
    if (rv != CKR_OK) {
        // The running hash is released even though it cannot be finished, so the failure does not
        // leave it open.
        digest_mgr_cleanup(ctx.work->digest);
        return rv;
    }
    CK_BYTE inner[alg::kMaxDigest];
    qx::ScopedWipe wipe(inner, sizeof inner);
    CK_ULONG innerLen = sizeof inner;
    rv = digest_mgr_digest_final(session, false, ctx.work->digest, inner, &innerLen);
    digest_mgr_cleanup(ctx.work->digest);
    // With the flag cleared, a later update would begin a new inner hash instead of feeding the
    // finished one.
    ctx.work->bDigestStarted = false;
    if (rv != CKR_OK) return rv;
    return Outer(session, hash, secret, inner, innerLen, L, mac);
}

CK_RV Update(CSession& session, SignVerifyContext& ctx, const CK_BYTE* data, CK_ULONG dataLen)
{
    if (!ctx.work) return CKR_FUNCTION_FAILED;
    HashSignContext& work = *ctx.work;
    CK_RV rv = CKR_OK;
    // The first update puts the secret and pad 1 ahead of the data. Updates with "ab" and then "c"
    // thus hash S, pad 1 and "abc", the same input as one-shot signing of "abc".
    if (!work.bDigestStarted) {
        const Ssl3Hash hash = HashOf(ctx);
        qx::SecureBytes secret;
        rv = ReadSecret(session, ctx, &secret);
        if (rv != CKR_OK) return rv;
        CK_MECHANISM mechanism = {hash.digest, nullptr, 0};
        rv = digest_mgr_init(session, work.digest, &mechanism);
        if (rv == CKR_OK) rv = digest_mgr_digest_update(session, work.digest, secret.data(), secret.size());
        if (rv == CKR_OK) rv = digest_mgr_digest_update(session, work.digest, kPad1, hash.padLen);
        // Set only after secret and pad are in, so a half-started hash never counts as running.
        if (rv == CKR_OK) work.bDigestStarted = true;
    }
    if (rv == CKR_OK) rv = digest_mgr_digest_update(session, work.digest, data, dataLen);
    if (rv != CKR_OK) {
        // A failed update discards the whole inner hash, including data from earlier updates,
        // because its state no longer matches what the caller sent.
        digest_mgr_cleanup(work.digest);
        work.bDigestStarted = false;
    }
    return rv;
}

}  // namespace

CK_RV ckm_ssl3_mac_sign(CSession& session, bool lengthOnly, SignVerifyContext& ctx, const CK_BYTE* data,
                        CK_ULONG dataLen, CK_BYTE* mac, CK_ULONG* macLen)
{
    if (!macLen) return CKR_FUNCTION_FAILED;
    OutputRoom room(lengthOnly, mac, macLen);
    const CK_ULONG L = MacLengthOf(ctx);
    // Answered before the secret is read, so a length query does no hashing.
    if (const auto answer = room.Claim(L)) return *answer;
    const Ssl3Hash hash = HashOf(ctx);
    qx::SecureBytes secret;
    if (CK_RV rv = ReadSecret(session, ctx, &secret)) return rv;
    CK_BYTE inner[alg::kMaxDigest];
    qx::ScopedWipe wipe(inner, sizeof inner);
    const HashPart parts[] = {{secret.data(), secret.size()}, {kPad1, hash.padLen}, {data, dataLen}};
    CK_ULONG innerLen = sizeof inner;
    if (CK_RV rv = DigestParts(session, hash.digest, parts, 3, inner, &innerLen)) return rv;
    // The outer hash puts its L bytes straight into the output buffer, and Produced then reports
    // the length.
    if (CK_RV rv = Outer(session, hash, secret, inner, innerLen, L, room.Buffer())) return rv;
    return room.Produced(L);
}

CK_RV ckm_ssl3_mac_sign_update(CSession& session, SignVerifyContext& ctx, const CK_BYTE* data, CK_ULONG dataLen)
{
    return Update(session, ctx, data, dataLen);
}

CK_RV ckm_ssl3_mac_verify_update(CSession& session, SignVerifyContext& ctx, const CK_BYTE* data, CK_ULONG dataLen)
{
    return Update(session, ctx, data, dataLen);
}

CK_RV ckm_ssl3_mac_sign_final(CSession& session, bool lengthOnly, SignVerifyContext& ctx, CK_BYTE* mac,
                              CK_ULONG* macLen)
{
    if (!macLen) return CKR_FUNCTION_FAILED;
    OutputRoom room(lengthOnly, mac, macLen);
    const CK_ULONG L = MacLengthOf(ctx);
    // When Claim answers, FinishMac is not reached and the running hash stays intact, so the
    // caller can ask for the length first and finish afterwards.
    if (const auto answer = room.Claim(L)) return *answer;
    if (CK_RV rv = FinishMac(session, ctx, L, room.Buffer())) return rv;
    return room.Produced(L);
}

CK_RV ckm_ssl3_mac_verify_final(CSession& session, SignVerifyContext& ctx, const CK_BYTE* mac, CK_ULONG macLen)
{
    if (!mac) return CKR_FUNCTION_FAILED;
    const CK_ULONG L = MacLengthOf(ctx);
    const Ssl3Hash hash = HashOf(ctx);
    CK_BYTE computed[alg::kMaxDigest];
    qx::ScopedWipe wipe(computed, sizeof computed);
    // Keeps an impossible length away from FinishMac, which writes L bytes into computed.
    if (L > hash.digestLen) return CKR_SIGNATURE_INVALID;
    if (CK_RV rv = FinishMac(session, ctx, L, computed)) return rv;
    // A MAC length of 0 would match anything, so it is refused. The check comes after FinishMac,
    // so by then the running hash has been closed.
    if (L == 0 || macLen != L) return CKR_SIGNATURE_INVALID;
    // The time of the comparison does not show how many leading bytes matched.
    return constant_time_equal(computed, mac, L) ? CKR_OK : CKR_SIGNATURE_INVALID;
}

CK_RV ckm_ssl3_mac_verify(CSession& session, SignVerifyContext& ctx, const CK_BYTE* data, CK_ULONG dataLen,
                          const CK_BYTE* mac, CK_ULONG macLen)
{
    if (!data || !mac) return CKR_FUNCTION_FAILED;
    const CK_ULONG L = MacLengthOf(ctx);
    // Signing again runs in a context of its own, so the state of ctx is not touched.
    SignVerifyContext second;
    // The same mechanism and stored parameter are passed on, so the second context arrives at the
    // same hash and MAC length.
    CK_MECHANISM mechanism = {ctx.mechanism, ctx.parameter.empty() ? nullptr : ctx.parameter.data(),
                              static_cast<CK_ULONG>(ctx.parameter.size())};
    // Room for the longer of the two digests, that of SHA-1.
    CK_BYTE computed[20];
    qx::ScopedWipe wipe(computed, sizeof computed);
    CK_ULONG computedLen = sizeof computed;
    CK_RV rv = sign_mgr_init(session, second, &mechanism, false, ctx.hKey);
    if (rv == CKR_OK) rv = sign_mgr_sign(session, false, second, data, dataLen, computed, &computedLen);
    // Runs after success and failure alike, before the result is looked at.
    sign_mgr_cleanup(second);
    if (rv != CKR_OK) return rv;
    // The lengths must agree before the bytes are compared, since the comparison reads L bytes
    // from both buffers.
    if (L == 0 || computedLen != L || macLen != L) return CKR_SIGNATURE_LEN_RANGE;
    return constant_time_equal(computed, mac, L) ? CKR_OK : CKR_SIGNATURE_INVALID;
}

}  // namespace p11
