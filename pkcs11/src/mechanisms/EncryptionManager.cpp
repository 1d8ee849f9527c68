// EncryptionManager.cpp - the encryption and decryption managers: the start
// with its checks of key, usage, parameter and key type, the single-part,
// update and final calls dispatched through the mechanism's row, and the
// cleanup.
#include <new>

#include "mechanisms/Managers.h"
#include "mechanisms/MechanismList.h"
#include "objects/P11Object.h"
#include "sessions/Session.h"
#include "token/ObjectManager.h"

namespace p11 {

namespace {

// The usage attribute an operation needs, and the answer when it is not true.
struct UsageRule {
    CK_ATTRIBUTE_TYPE attribute;
    CK_RV refused;
};
// Fills the rule for one of the four operations; any other code gives false and leaves the rule as
// it was. The refusal differs by operation: a key without CKA_WRAP is CKR_KEY_NOT_WRAPPABLE, one
// without CKA_ENCRYPT is CKR_KEY_FUNCTION_NOT_PERMITTED.
bool UsageOf(CK_ULONG operation, UsageRule* rule)
{
    switch (operation) {
    case kOperationEncrypt: *rule = {CKA_ENCRYPT, CKR_KEY_FUNCTION_NOT_PERMITTED}; return true;
    case kOperationDecrypt: *rule = {CKA_DECRYPT, CKR_KEY_FUNCTION_NOT_PERMITTED}; return true;
    case kOperationWrap: *rule = {CKA_WRAP, CKR_KEY_NOT_WRAPPABLE}; return true;
    case kOperationUnwrap: *rule = {CKA_UNWRAP, CKR_FUNCTION_FAILED}; return true;
    default: return false;
    }
}

// Common start of both managers. The validation also sizes ctx.work; the parameter is copied next
// and bActive is set last, so a start that fails leaves the context inactive and can be tried
// again.
CK_RV Start(CSession& session, EncrDecrContext& ctx, CK_ULONG operation, const CK_MECHANISM* pMechanism,
            CK_OBJECT_HANDLE hKey)
{
    if (CK_RV rv = IsValidateEncryptDecryptInitParam(session, ctx, operation, pMechanism, hKey)) return rv;
    try {
        // The validation lets a null pointer through only with a length of 0, which makes this an
        // empty range.
        const CK_BYTE* parameter = static_cast<const CK_BYTE*>(pMechanism->pParameter);
        // Later calls work from this copy, so the caller's mechanism need not outlive the init
        // call.
        ctx.parameter.assign(parameter, parameter + pMechanism->ulParameterLen);
    } catch (const std::bad_alloc&) {
        // The work buffer was already allocated by the validation and has no operation to belong
        // to now.
        qx::Wipe(ctx.work);
        return CKR_HOST_MEMORY;
    }
    ctx.hKey = hKey;
    ctx.mechanism = pMechanism->mechanism;
    ctx.bMulti = false;
    ctx.bActive = true;
    return CKR_OK;
}

// A call the operation's mechanism has no body for: that mechanism does not
// run this function.
constexpr CK_RV kNoBody = CKR_FUNCTION_NOT_SUPPORTED;

// Looks the row up again from ctx.mechanism on each call, as the context keeps no pointer to it.
// Null means that the mechanism has no row.
const CipherBodies* BodiesOf(const EncrDecrContext& ctx, bool encrypt)
{
    const MechanismRow* row = FindMechanism(ctx.mechanism);
    if (!row) return nullptr;
    return encrypt ? &row->encrypt : &row->decrypt;
}

// Dispatches a single-part call. A length query may leave both in and out null; a real call needs
// both, even when inLen is 0.
CK_RV Single(CSession& session, bool encrypt, bool lengthOnly, EncrDecrContext& ctx, const CK_BYTE* in,
             CK_ULONG inLen, CK_BYTE* out, CK_ULONG* outLen)
{
    if (!outLen) return CKR_FUNCTION_FAILED;
    if (!ctx.bActive) return CKR_OPERATION_NOT_INITIALIZED;
    if (!lengthOnly && (!in || !out)) return CKR_FUNCTION_FAILED;
    // Once an update has been made, the data can no longer be handled as a single part.
    if (ctx.bMulti) return CKR_OPERATION_ACTIVE;
    const CipherBodies* bodies = BodiesOf(ctx, encrypt);
    if (!bodies) return CKR_MECHANISM_INVALID;
    // The start accepts a mechanism that has either a single or an update body, so the one needed
    // here can still be absent.
    if (!bodies->single) return kNoBody;
    return bodies->single(session, lengthOnly, ctx, in, inLen, out, outLen);
}

// Dispatches one part of a multi-part operation. Unlike Single, it wants a non-null input for a
// length query too.
CK_RV Update(CSession& session, bool encrypt, bool lengthOnly, EncrDecrContext& ctx, const CK_BYTE* in,
             CK_ULONG inLen, CK_BYTE* out, CK_ULONG* outLen)
{
    if (!in || !outLen) return CKR_FUNCTION_FAILED;
    if (!lengthOnly && !out) return CKR_FUNCTION_FAILED;
    if (!ctx.bActive) return CKR_OPERATION_NOT_INITIALIZED;
    // Set before the body is looked up and for length queries as well, so from the first update
    // on, Single answers CKR_OPERATION_ACTIVE.
    ctx.bMulti = true;
    const CipherBodies* bodies = BodiesOf(ctx, encrypt);
    if (!bodies) return CKR_MECHANISM_INVALID;
    if (!bodies->update) return kNoBody;
    return bodies->update(session, lengthOnly, ctx, in, inLen, out, outLen);
}

// Does not look at bMulti: a final with no update before it is passed on to the mechanism's body
// like any other.
CK_RV Final(CSession& session, bool encrypt, bool lengthOnly, EncrDecrContext& ctx, CK_BYTE* out, CK_ULONG* outLen)
{
    if (!outLen) return CKR_FUNCTION_FAILED;
    if (!ctx.bActive) return CKR_OPERATION_NOT_INITIALIZED;
    const CipherBodies* bodies = BodiesOf(ctx, encrypt);
    if (!bodies) return CKR_MECHANISM_INVALID;
    if (!bodies->final) return kNoBody;
    return bodies->final(session, lengthOnly, ctx, out, outLen);
}

// Returns the context to its idle state. The parameter and the work buffer are wiped because they
// can hold an IV or data of the operation, and bActive must become false before another start is
// accepted.
CK_RV Cleanup(EncrDecrContext& ctx)
{
    ctx.hKey = 0;
    ctx.mechanism = 0;
    qx::Wipe(ctx.parameter);
    qx::Wipe(ctx.work);
    ctx.bMulti = false;
    ctx.bActive = false;
    return CKR_OK;
}

}  // namespace

// Checks in a fixed order, which decides the error a caller sees when several things are wrong:
// key handle, usage, mechanism, parameter, then key type. The context changes only at the end,
// where the work buffer is sized.
CK_RV IsValidateEncryptDecryptInitParam(CSession& session, EncrDecrContext& ctx, CK_ULONG operation,
                                        const CK_MECHANISM* pMechanism, CK_OBJECT_HANDLE hKey)
{
    if (!pMechanism) return CKR_FUNCTION_FAILED;
    if (ctx.bActive) return CKR_OPERATION_ACTIVE;
    std::shared_ptr<CP11Object> key = SessionObject(session, hKey);
    if (!key) return CKR_OBJECT_HANDLE_INVALID;
    if (CK_RV rv = object_mgr_check_key(session, hKey, *key)) return rv;
    UsageRule usage{};
    if (!UsageOf(operation, &usage)) return CKR_FUNCTION_FAILED;
    // Anything other than CK_TRUE refuses the key, with the code that belongs to the operation.
    if (key->attributes.GetAttr_Val<CK_BYTE>(usage.attribute) != CK_TRUE) return usage.refused;
    const CK_KEY_TYPE keyType = key->attributes.GetAttr_Val<CK_ULONG>(CKA_KEY_TYPE);
    const MechanismRow* row = FindMechanism(pMechanism->mechanism);
    if (!row || !row->cipher) return CKR_MECHANISM_INVALID;
    // Wrapping runs through the encrypt bodies and unwrapping through the decrypt bodies, so a
    // mechanism may be accepted in one direction and refused in the other.
    const CipherBodies& bodies = operation == kOperationEncrypt || operation == kOperationWrap ? row->encrypt : row->decrypt;
    if (!bodies.single && !bodies.update) return CKR_MECHANISM_INVALID;
    const CipherStart& start = *row->cipher;
    // The length must match exactly: where the row says 16, lengths of 0, 8 and 17 are all
    // refused, and where it says 0, any parameter is.
    if (pMechanism->ulParameterLen != start.parameterLen) return CKR_MECHANISM_PARAM_INVALID;
    if (start.parameterLen && !pMechanism->pParameter) return CKR_MECHANISM_PARAM_INVALID;
    // A row names two key types, and a match with either one is enough.
    if (keyType != start.keyTypes[0] && keyType != start.keyTypes[1]) return CKR_KEY_TYPE_INCONSISTENT;
    try {
        // Also replaces whatever an earlier operation left: the buffer starts at the row's size
        // with every byte zero.
        ctx.work.assign(start.workBuffer, 0);
    } catch (const std::bad_alloc&) {
        return CKR_HOST_MEMORY;
    }
    return CKR_OK;
}

// The direction is not stored in the context. A context started for kOperationEncrypt or
// kOperationWrap must therefore be continued with the encr_mgr calls, which use the encrypt bodies
// its start was checked against.
CK_RV encr_mgr_init(CSession& session, EncrDecrContext& ctx, CK_ULONG operation, const CK_MECHANISM* pMechanism,
                    CK_OBJECT_HANDLE hKey)
{
    return Start(session, ctx, operation, pMechanism, hKey);
}

// Differs from encr_mgr_init only in the operation its callers pass: kOperationDecrypt or
// kOperationUnwrap makes the start check the decrypt bodies, which the decr_mgr calls then use.
CK_RV decr_mgr_init(CSession& session, EncrDecrContext& ctx, CK_ULONG operation, const CK_MECHANISM* pMechanism,
                    CK_OBJECT_HANDLE hKey)
{
    return Start(session, ctx, operation, pMechanism, hKey);
}

CK_RV encr_mgr_encrypt(CSession& session, bool lengthOnly, EncrDecrContext& ctx, const CK_BYTE* in, CK_ULONG inLen,
                       CK_BYTE* out, CK_ULONG* outLen)
{
    // The true picks the row's encrypt bodies; the decr_mgr calls pass false for the decrypt
    // bodies.
    return Single(session, true, lengthOnly, ctx, in, inLen, out, outLen);
}

CK_RV encr_mgr_encrypt_update(CSession& session, bool lengthOnly, EncrDecrContext& ctx, const CK_BYTE* in,
                              CK_ULONG inLen, CK_BYTE* out, CK_ULONG* outLen)
{
    return Update(session, true, lengthOnly, ctx, in, inLen, out, outLen);
}

CK_RV encr_mgr_encrypt_final(CSession& session, bool lengthOnly, EncrDecrContext& ctx, CK_BYTE* out,
                             CK_ULONG* outLen)
{
    return Final(session, true, lengthOnly, ctx, out, outLen);
}

CK_RV decr_mgr_decrypt(CSession& session, bool lengthOnly, EncrDecrContext& ctx, const CK_BYTE* in, CK_ULONG inLen,
                       CK_BYTE* out, CK_ULONG* outLen)
{
    return Single(session, false, lengthOnly, ctx, in, inLen, out, outLen);
}

CK_RV decr_mgr_decrypt_update(CSession& session, bool lengthOnly, EncrDecrContext& ctx, const CK_BYTE* in,
                              CK_ULONG inLen, CK_BYTE* out, CK_ULONG* outLen)
{
    return Update(session, false, lengthOnly, ctx, in, inLen, out, outLen);
}

CK_RV decr_mgr_decrypt_final(CSession& session, bool lengthOnly, EncrDecrContext& ctx, CK_BYTE* out,
                             CK_ULONG* outLen)
{
    return Final(session, false, lengthOnly, ctx, out, outLen);
}

CK_RV encr_mgr_cleanup(EncrDecrContext& ctx)
{
    return Cleanup(ctx);
}

CK_RV decr_mgr_cleanup(EncrDecrContext& ctx)
{
    return Cleanup(ctx);
}

}  // namespace p11
