// HmacBodies.cpp - HMAC signing and verification through the digest manager.
#include "mechanisms/hmac/HmacBodies.h"

#include <string.h>

#include "SecureBuffer.h"
#include "binding/Algorithms.h"
#include "common/SharedRoutines.h"
#include "mechanisms/Managers.h"
#include "mechanisms/OutputRoom.h"
#include "objects/P11Object.h"
#include "sessions/Session.h"
#include "token/ObjectManager.h"

namespace p11 {

namespace {

// Computes and checks HMACs over six hashes with one Sign and one Verify routine, each driven by a
// table row that names the digest, its lengths and its two mechanism types. The macro at the end
// binds each row to its named entry points. Sign builds the inner and the outer hash with
// DigestParts, which runs each in a digest context of its own. Verify starts a second signing
// operation with the same mechanism, parameter and key and compares the result. Full and general
// length differ only in L, the number of MAC bytes, chosen from the running mechanism.
struct HmacHash {
    CK_MECHANISM_TYPE digest;
    CK_ULONG digestLen;  // D
    CK_ULONG blockLen;   // B
    CK_MECHANISM_TYPE full, general;
};
// MD2's block is as short as its digest, so here a 17-byte key is already hashed, while the other
// rows take 64 or 128 bytes as they are.
constexpr HmacHash kMd2 = {CKM_MD2, 16, 16, CKM_MD2_HMAC, CKM_MD2_HMAC_GENERAL};
constexpr HmacHash kMd5 = {CKM_MD5, 16, 64, CKM_MD5_HMAC, CKM_MD5_HMAC_GENERAL};
constexpr HmacHash kSha1 = {CKM_SHA_1, 20, 64, CKM_SHA_1_HMAC, CKM_SHA_1_HMAC_GENERAL};
constexpr HmacHash kSha256 = {CKM_SHA256, 32, 64, CKM_SHA256_HMAC, CKM_SHA256_HMAC_GENERAL};
constexpr HmacHash kSha384 = {CKM_SHA384, 48, 128, CKM_SHA384_HMAC, CKM_SHA384_HMAC_GENERAL};
constexpr HmacHash kSha512 = {CKM_SHA512, 64, 128, CKM_SHA512_HMAC, CKM_SHA512_HMAC_GENERAL};
// Must be at least the largest blockLen in the table: Sign's k and pad buffers have this size and
// are filled up to blockLen.
constexpr CK_ULONG kMaxBlock = 128;

CK_ULONG MacLength(const HmacHash& hash, const SignVerifyContext& ctx)
{
    // CKM_SHA_1_HMAC gives 20; CKM_SHA_1_HMAC_GENERAL with a parameter of 10 gives 10, and without
    // a usable parameter 0.
    return ctx.mechanism == hash.general ? MacLengthOf(ctx) : hash.digestLen;
}

CK_RV Sign(const HmacHash& hash, CSession& session, bool lengthOnly, SignVerifyContext& ctx, const CK_BYTE* data,
           CK_ULONG dataLen, CK_BYTE* mac, CK_ULONG* macLen)
{
    if (!macLen) return CKR_FUNCTION_FAILED;
    OutputRoom room(lengthOnly, mac, macLen);
    const CK_ULONG L = MacLength(hash, ctx);
    // A general length may shorten the digest but not exceed it: for SHA-1, 20 passes and 21
    // fails.
    if (L > hash.digestLen) return CKR_FUNCTION_FAILED;
    // Signing accepts a MAC of no bytes and answers it without looking at the key; Verify refuses
    // the same length.
    if (L == 0) return room.Nothing();
    if (const auto answer = room.Claim(L)) return *answer;
    std::shared_ptr<CP11Object> key = SessionObject(session, ctx.hKey);
    if (!key) return CKR_OBJECT_HANDLE_INVALID;
    const CAttrCopy value = key->attributes.GetAttr(CKA_VALUE);
    // An empty key is accepted; a value that states a length but has no bytes is not.
    if (!value || (value->ulValueLen && !value->pValue)) return CKR_FUNCTION_FAILED;

    // The zero fill is part of HMAC: a key shorter than the block is extended with zeros. A
    // 20-byte key under SHA-256 leaves bytes 20 to 63 zero.
    CK_BYTE k[kMaxBlock] = {0};
    qx::ScopedWipe wipeKey(k, sizeof k);
    CK_ULONG kLen = value->ulValueLen;
    // Only a key longer than the block is replaced by its digest. Under SHA-256 a 64-byte key is
    // used as it is, and a 65-byte key becomes 32 digest bytes followed by zeros.
    if (kLen > hash.blockLen) {
        qx::SecureBytes copy(static_cast<const CK_BYTE*>(value->pValue),
                             static_cast<const CK_BYTE*>(value->pValue) + kLen);
        const HashPart whole = {copy.data(), kLen};
        // From here kLen is the room in k, no longer the key's length.
        kLen = sizeof k;
        if (CK_RV rv = DigestParts(session, hash.digest, &whole, 1, k, &kLen)) return rv;
    } else if (kLen) {
        memcpy(k, value->pValue, kLen);
    }
    CK_BYTE pad[kMaxBlock];
    qx::ScopedWipe wipePad(pad, sizeof pad);
    CK_BYTE inner[alg::kMaxDigest], outer[alg::kMaxDigest];
    qx::ScopedWipe wipeInner(inner, sizeof inner), wipeOuter(outer, sizeof outer);

    // The XOR runs over the whole block, including the zeros behind a short key. The inner hash is
    // taken over this pad followed by the data.
    for (CK_ULONG i = 0; i < hash.blockLen; ++i) pad[i] = static_cast<CK_BYTE>(k[i] ^ 0x36);
    const HashPart innerParts[] = {{pad, hash.blockLen}, {data, dataLen}};
    CK_ULONG innerLen = sizeof inner;
    if (CK_RV rv = DigestParts(session, hash.digest, innerParts, 2, inner, &innerLen)) return rv;
    // The inner digest is complete, so pad can be reused. It is rebuilt from k, not from the inner
    // pad.
    for (CK_ULONG i = 0; i < hash.blockLen; ++i) pad[i] = static_cast<CK_BYTE>(k[i] ^ 0x5C);
    const HashPart outerParts[] = {{pad, hash.blockLen}, {inner, innerLen}};
    CK_ULONG outerLen = sizeof outer;
    if (CK_RV rv = DigestParts(session, hash.digest, outerParts, 2, outer, &outerLen)) return rv;
    if (outerLen < L) return CKR_FUNCTION_FAILED;
    return room.Write(outer, L);
}

CK_RV Verify(const HmacHash& hash, CSession& session, SignVerifyContext& ctx, const CK_BYTE* data, CK_ULONG dataLen,
             const CK_BYTE* mac, CK_ULONG macLen)
{
    if (!data || !mac) return CKR_FUNCTION_FAILED;
    const CK_ULONG L = MacLength(hash, ctx);
    // A MAC of no bytes proves nothing.
    if (L == 0) return CKR_SIGNATURE_LEN_RANGE;
    SignVerifyContext second;
    // Rebuilt from the running operation, so that the second one arrives at the same L.
    CK_MECHANISM mechanism = {ctx.mechanism, ctx.parameter.empty() ? nullptr : ctx.parameter.data(),
                              static_cast<CK_ULONG>(ctx.parameter.size())};
    CK_BYTE computed[alg::kMaxDigest];
    qx::ScopedWipe wipe(computed, sizeof computed);
    CK_ULONG computedLen = hash.digestLen;
    CK_RV rv = sign_mgr_init(session, second, &mechanism, false, ctx.hKey);
    if (rv == CKR_OK) rv = sign_mgr_sign(session, false, second, data, dataLen, computed, &computedLen);
    // Runs before rv is examined, so a failed init or sign is cleaned up too.
    sign_mgr_cleanup(second);
    if (rv != CKR_OK) return rv;
    // The length must match exactly: with L = 10, both 9 bytes and the full 20-byte SHA-1 MAC are
    // refused. The comparison below reads L bytes from each side.
    if (computedLen != L || macLen != L) return CKR_SIGNATURE_LEN_RANGE;
    // Constant time, so the duration does not reveal how many leading bytes matched.
    return constant_time_equal(computed, mac, L) ? CKR_OK : CKR_SIGNATURE_INVALID;
}

}  // namespace

CK_ULONG MacLengthOf(const SignVerifyContext& ctx)
{
    CK_ULONG length = 0;
    // A parameter of any other size counts as none. memcpy avoids assuming that the stored bytes
    // are aligned for a CK_ULONG.
    if (ctx.parameter.size() == sizeof length) memcpy(&length, ctx.parameter.data(), sizeof length);
    return length;
}

CK_RV DigestParts(CSession& session, CK_MECHANISM_TYPE digest, const HashPart* parts, size_t count, CK_BYTE* out,
                  CK_ULONG* outLen)
{
    DigestContext ctx;
    CK_MECHANISM mechanism = {digest, nullptr, 0};
    CK_RV rv = digest_mgr_init(session, ctx, &mechanism);
    // The first failing part ends the loop, and its error is carried past the cleanup to the
    // caller.
    for (size_t i = 0; rv == CKR_OK && i < count; ++i) rv = digest_mgr_digest_update(session, ctx, parts[i].data, parts[i].len);
    if (rv == CKR_OK) rv = digest_mgr_digest_final(session, false, ctx, out, outLen);
    digest_mgr_cleanup(ctx);
    return rv;
}

// The name and row pairing decides which hash a function uses, and the compiler cannot detect a
// mismatched pair.
#define P11_DEFINE_HMAC(name, row)                                                                                 \
    CK_RV ckm_##name##_hmac_sign(CSession& session, bool lengthOnly, SignVerifyContext& ctx, const CK_BYTE* data,   \
                                 CK_ULONG dataLen, CK_BYTE* mac, CK_ULONG* macLen)                                  \
    {                                                                                                              \
        return Sign(row, session, lengthOnly, ctx, data, dataLen, mac, macLen);                                    \
    }                                                                                                              \
    CK_RV ckm_##name##_hmac_verify(CSession& session, SignVerifyContext& ctx, const CK_BYTE* data, CK_ULONG dataLen, \
                                   const CK_BYTE* mac, CK_ULONG macLen)                                            \
    {                                                                                                              \
        return Verify(row, session, ctx, data, dataLen, mac, macLen);                                             \
    }

P11_DEFINE_HMAC(md2, kMd2)
P11_DEFINE_HMAC(md5, kMd5)
P11_DEFINE_HMAC(sha1, kSha1)
P11_DEFINE_HMAC(sha256, kSha256)
P11_DEFINE_HMAC(sha384, kSha384)
P11_DEFINE_HMAC(sha512, kSha512)

}  // namespace p11
