// DigestManager.cpp - message digests in software through the algorithm
// library, for C_Digest and its kin and for the bodies that hash.
#include <vector>

#include "binding/Algorithms.h"
#include "mechanisms/Managers.h"
#include "mechanisms/MechanismList.h"
#include "mechanisms/OutputRoom.h"
#include "objects/P11Object.h"
#include "sessions/Session.h"
#include "token/ObjectManager.h"

namespace p11 {

// Does nothing when no hash is running, so digest_mgr_init and digest_mgr_cleanup can both call it
// whatever state the context is in.
void DigestContext::ReleaseHash()
{
    if (!hashOpen) return;
    // The library releases a running hash only at its final.
    CK_BYTE scratch[alg::kMaxDigest];
    alg::HashFinal(hHash, scratch);
    // The unwanted digest may come from a secret key's value, so it does not stay on the stack.
    qx::SecureWipe(scratch, sizeof scratch);
    hashOpen = false;
    hHash = 0;
}

// Answers QXA_HASH_NONE both for a mechanism without a row and for a row without a digest hash;
// the callers turn that into CKR_MECHANISM_INVALID.
unsigned long ckm_type_2_qx_aid(CK_MECHANISM_TYPE mechanism)
{
    const MechanismRow* row = FindMechanism(mechanism);
    if (row && row->digestHash) return row->digestHash;
    return QXA_HASH_NONE;
}

CK_RV digest_mgr_init(CSession&, DigestContext& ctx, const CK_MECHANISM* pMechanism)
{
    if (!pMechanism) return CKR_FUNCTION_FAILED;
    if (ctx.bActive) return CKR_OPERATION_ACTIVE;
    const unsigned long hash = ckm_type_2_qx_aid(pMechanism->mechanism);
    if (hash == QXA_HASH_NONE) return CKR_MECHANISM_INVALID;
    if (pMechanism->ulParameterLen != 0) return CKR_MECHANISM_PARAM_INVALID;
    // Overwriting hHash while a hash is still open would lose the only handle that can release it.
    ctx.ReleaseHash();
    long handle = 0;
    if (!alg::HashInit(hash, &handle)) return CKR_HOST_MEMORY;
    ctx.hHash = handle;
    ctx.hashOpen = true;
    ctx.mechanism = pMechanism->mechanism;
    ctx.bMulti = false;
    ctx.bActive = true;
    ctx.secretDigested = false;
    qx::Wipe(ctx.message);
    return CKR_OK;
}

// One-call digest. When Claim has an answer, the call ends before the hash is touched, so the
// operation can still be carried out by a later call. Null data is accepted only with a zero
// length.
CK_RV digest_mgr_digest(CSession&, bool lengthOnly, DigestContext& ctx, const CK_BYTE* data, CK_ULONG dataLen,
                        CK_BYTE* digest, CK_ULONG* digestLen)
{
    if (!digestLen) return CKR_FUNCTION_FAILED;
    OutputRoom room(lengthOnly, digest, digestLen);
    if (!ctx.bActive) return CKR_OPERATION_NOT_INITIALIZED;
    if (!lengthOnly && ((!data && dataLen) || !digest)) return CKR_FUNCTION_FAILED;
    // After an update the hash already holds data, and a one-call digest would cover more than its
    // own input.
    if (ctx.bMulti) return CKR_OPERATION_ACTIVE;
    const unsigned long hash = ckm_type_2_qx_aid(ctx.mechanism);
    if (hash == QXA_HASH_NONE) return CKR_MECHANISM_INVALID;
    const CK_ULONG size = alg::HashSize(hash);
    if (size == 0) return CKR_FUNCTION_FAILED;
    if (const auto answer = room.Claim(size)) return *answer;
    // The result is kept rather than returned at once: the final must run even after a failed
    // update, or the hash would stay open.
    const bool updated = alg::HashUpdate(ctx.hHash, data, dataLen);
    ctx.hashOpen = false;  // the final releases the hash whatever it answers
    if (!alg::HashFinal(ctx.hHash, room.Buffer()) || !updated) return CKR_FUNCTION_FAILED;
    return room.Produced(size);
}

CK_RV digest_mgr_digest_update(CSession&, DigestContext& ctx, const CK_BYTE* part, CK_ULONG partLen)
{
    if (!ctx.bActive) return CKR_OPERATION_NOT_INITIALIZED;
    if (!part && partLen) return CKR_FUNCTION_FAILED;
    // Set before the update is tried, so even a failed part rules out digest_mgr_digest for this
    // operation.
    ctx.bMulti = true;
    // bActive stays true after a final until the cleanup runs; hashOpen is what keeps a released
    // handle from being used here.
    if (!ctx.hashOpen || !alg::HashUpdate(ctx.hHash, part, partLen)) return CKR_FUNCTION_FAILED;
    return CKR_OK;
}

CK_RV digest_mgr_digest_key(CSession& session, DigestContext& ctx, CK_OBJECT_HANDLE hKey)
{
    std::shared_ptr<CP11Object> key = SessionObject(session, hKey);
    if (!key) return CKR_KEY_HANDLE_INVALID;
    if (key->GetClass() != CKO_SECRET_KEY) return CKR_KEY_INDIGESTIBLE;
    const CAttrCopy value = key->attributes.GetAttr(CKA_VALUE);
    if (!value) return CKR_KEY_INDIGESTIBLE;
    // The value is digested as it is held, whatever its length.
    qx::SecureBytes copy(static_cast<const CK_BYTE*>(value->pValue),
                         static_cast<const CK_BYTE*>(value->pValue) + value->ulValueLen);
    // Set ahead of the update, so it stands even if that fails; the next successful init or the
    // cleanup resets it.
    ctx.secretDigested = true;
    return digest_mgr_digest_update(session, ctx, copy.data(), copy.size());
}

// Needs no update before it: straight after the init it gives the digest of an empty message.
CK_RV digest_mgr_digest_final(CSession&, bool lengthOnly, DigestContext& ctx, CK_BYTE* digest, CK_ULONG* digestLen)
{
    if (!digestLen) return CKR_FUNCTION_FAILED;
    OutputRoom room(lengthOnly, digest, digestLen);
    if (!ctx.bActive) return CKR_OPERATION_NOT_INITIALIZED;
    const unsigned long hash = ckm_type_2_qx_aid(ctx.mechanism);
    if (hash == QXA_HASH_NONE) return CKR_MECHANISM_INVALID;
    const CK_ULONG size = alg::HashSize(hash);
    if (size == 0) return CKR_FUNCTION_FAILED;
    if (const auto answer = room.Claim(size)) return *answer;
    // A repeated final finds the hash already closed by the first and fails without calling the
    // library.
    if (!ctx.hashOpen) return CKR_FUNCTION_FAILED;
    ctx.hashOpen = false;
    if (!alg::HashFinal(ctx.hHash, room.Buffer())) return CKR_FUNCTION_FAILED;
    return room.Produced(size);
}

// Ends the operation. Neither digest_mgr_digest nor digest_mgr_digest_final clears bActive, so
// until this runs a new digest_mgr_init answers CKR_OPERATION_ACTIVE.
CK_RV digest_mgr_cleanup(DigestContext& ctx)
{
    ctx.ReleaseHash();
    ctx.mechanism = 0;
    ctx.hHash = 0;
    ctx.bMulti = false;
    ctx.bActive = false;
    ctx.secretDigested = false;
    qx::Wipe(ctx.message);
    return CKR_OK;
}

}  // namespace p11
