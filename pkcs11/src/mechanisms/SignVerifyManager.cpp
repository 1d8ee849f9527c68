// SignVerifyManager.cpp - the signing and verification managers: the start
// with its checks of key, usage, parameter, key type and class, the calls
// dispatched through the mechanism's row, and the cleanup.
#include <string.h>

#include <new>
#include <optional>

#include "mechanisms/Managers.h"
#include "mechanisms/MechanismList.h"
#include "objects/KeyFiles.h"
#include "objects/P11Object.h"
#include "sessions/Session.h"
#include "slots/Slot.h"
#include "token/ObjectManager.h"

namespace p11 {

namespace {

// The row runs the operation the start is for.
bool Performs(const MechanismRow& row, bool signing, bool recover)
{
    if (signing) return recover ? row.sign.recover != nullptr : (row.sign.single || row.sign.update);
    return recover ? row.verify.recover != nullptr : (row.verify.single || row.verify.update);
}

bool InRule(CK_OBJECT_CLASS cls, const ClassRule& rule)
{
    return rule.classes[0] == kAnyValue || cls == rule.classes[0] || cls == rule.classes[1];
}

// The parameter of a start: none, or a MAC length within the side's range;
// anything where the signing side ignores it.
bool IgnoresParameter(const SignStart& start, bool signing)
{
    return signing && start.signingIgnoresParameter;
}

CK_RV CheckParameter(const SignStart& start, const CK_MECHANISM& mechanism, bool signing)
{
    if (IgnoresParameter(start, signing)) return CKR_OK;
    if (!start.macLength.present) return mechanism.ulParameterLen == 0 ? CKR_OK : CKR_MECHANISM_PARAM_INVALID;
    if (mechanism.ulParameterLen != sizeof(CK_ULONG) || !mechanism.pParameter) return CKR_MECHANISM_PARAM_INVALID;
    CK_ULONG length = 0;
    memcpy(&length, mechanism.pParameter, sizeof length);
    const MacLengthRule& rule = start.macLength;
    const CK_ULONG min = signing ? rule.signMin : rule.verifyMin;
    const CK_ULONG max = signing ? rule.signMax : rule.verifyMax;
    return length >= min && length <= max ? CKR_OK : CKR_MECHANISM_PARAM_INVALID;
}

CK_RV Start(CSession& session, SignVerifyContext& ctx, const CK_MECHANISM* pMechanism, bool recover,
            CK_OBJECT_HANDLE hKey, bool signing)
{
    if (!pMechanism) return CKR_FUNCTION_FAILED;
    if (ctx.bActive) return CKR_OPERATION_ACTIVE;
    std::shared_ptr<CP11Object> key = SessionObject(session, hKey);
    if (!key) return CKR_OBJECT_HANDLE_INVALID;
    // A signature looks at its key on the key in the call that signs (in
    // that call's transaction, once); a verification here.
    if (!signing) {
        if (CK_RV rv = object_mgr_check_key(session, hKey, *key)) return rv;
    }
    if (signing && key->attributes.GetAttr_Val<CK_BYTE>(CKA_SIGN) != CK_TRUE) return CKR_KEY_FUNCTION_NOT_PERMITTED;
    if (!signing && key->attributes.GetAttr_Val<CK_BYTE>(CKA_VERIFY) != CK_TRUE) return CKR_KEY_TYPE_INCONSISTENT;
    const MechanismRow* row = FindMechanism(pMechanism->mechanism);
    if (!row || !row->signStart || !Performs(*row, signing, recover)) return CKR_MECHANISM_INVALID;
    const SignStart& start = *row->signStart;
    if (CK_RV rv = CheckParameter(start, *pMechanism, signing)) return rv;
    if (start.keyType != kAnyValue && key->attributes.GetAttr_Val<CK_ULONG>(CKA_KEY_TYPE) != start.keyType)
        return CKR_KEY_TYPE_INCONSISTENT;
    const ClassRule& classes = signing ? start.signing : start.verifying;
    if (!InRule(key->GetClass(), classes)) return classes.otherwise;
    try {
        ctx.work = start.hashWork ? std::make_unique<HashSignContext>() : nullptr;
        // An ignored parameter is not kept.
        const CK_BYTE* parameter = static_cast<const CK_BYTE*>(pMechanism->pParameter);
        if (parameter && !IgnoresParameter(start, signing))
            ctx.parameter.assign(parameter, parameter + pMechanism->ulParameterLen);
        else
            qx::Wipe(ctx.parameter);
    } catch (const std::bad_alloc&) {
        return CKR_HOST_MEMORY;
    }
    ctx.hKey = hKey;
    ctx.mechanism = pMechanism->mechanism;
    ctx.bMulti = false;
    ctx.bRecover = recover;
    ctx.bActive = true;
    return CKR_OK;
}

// The calls of a running operation: active, and started for recovery or not.
CK_RV CheckState(const SignVerifyContext& ctx, bool recover)
{
    return ctx.bActive && ctx.bRecover == recover ? CKR_OK : CKR_OPERATION_NOT_INITIALIZED;
}

// A call the operation's mechanism has no body for: that mechanism does not
// run this function (a mechanism that is not listed is invalid).
CK_RV NoBody(const MechanismRow* row)
{
    return row ? CKR_FUNCTION_NOT_SUPPORTED : CKR_MECHANISM_INVALID;
}

const MechanismRow* RowOf(const SignVerifyContext& ctx)
{
    return FindMechanism(ctx.mechanism);
}

// The call that signs holds the key's transaction for its whole run when the
// operation's key lives on the key, and looks there once whether the key
// still stands for it (object_mgr_check_key): the look and the signature go
// in one transaction, in which the token manager selects the application
// once, and no other process changes the key in between. A length query
// reads nothing.
class SigningStep {
public:
    SigningStep(CSession& session, const SignVerifyContext& ctx, bool lengthOnly)
    {
        if (lengthOnly) return;
        m_hKey = ctx.hKey;
        std::shared_ptr<CP11Object> key = SessionObject(session, ctx.hKey);
        if (!key || key->containerIndex < 0) return;
        m_transaction.emplace(session.Slot(), session.Attachment());
        // An RSA signature is held against the object's public values
        // before it leaves (OpensWithObjectKey): the key file is read only
        // when the container changed.
        const bool rsa = key->attributes.GetAttr_Val<CK_ULONG>(CKA_KEY_TYPE) == CKK_RSA && HasRsaPublicValues(*key);
        m_status = object_mgr_check_key(session, ctx.hKey, *key, rsa);
    }
    CK_RV Status() const { return m_status; }
    // The body's answer; a key that made what does not open with the
    // object's public values has left the object: its handle goes.
    CK_RV Done(CK_RV rv) const
    {
        if (rv == CKR_KEY_HANDLE_INVALID && m_hKey) CP11Object::RemoveObject(m_hKey);
        return rv;
    }

private:
    std::optional<CLock_PKCS11_API> m_transaction;
    KeyLookScope m_look;
    CK_RV m_status = CKR_OK;
    CK_OBJECT_HANDLE m_hKey = CK_INVALID_HANDLE;
};

CK_RV Cleanup(SignVerifyContext& ctx)
{
    ctx.hKey = 0;
    ctx.mechanism = 0;
    qx::Wipe(ctx.parameter);
    ctx.work.reset();
    ctx.bMulti = false;
    ctx.bRecover = false;
    ctx.bActive = false;
    return CKR_OK;
}

}  // namespace

CK_RV sign_mgr_init(CSession& session, SignVerifyContext& ctx, const CK_MECHANISM* pMechanism, bool recover,
                    CK_OBJECT_HANDLE hKey)
{
    return Start(session, ctx, pMechanism, recover, hKey, true);
}

CK_RV sign_mgr_sign(CSession& session, bool lengthOnly, SignVerifyContext& ctx, const CK_BYTE* data,
                    CK_ULONG dataLen, CK_BYTE* signature, CK_ULONG* signatureLen)
{
    if (!signatureLen) return CKR_FUNCTION_FAILED;
    if (CK_RV rv = CheckState(ctx, false)) return rv;
    if (!lengthOnly && (!data || !signature)) return CKR_FUNCTION_FAILED;
    if (ctx.bMulti) return CKR_OPERATION_ACTIVE;
    const MechanismRow* row = RowOf(ctx);
    if (!row || !row->sign.single) return NoBody(row);
    SigningStep step(session, ctx, lengthOnly);
    if (CK_RV rv = step.Status()) return rv;
    return step.Done(row->sign.single(session, lengthOnly, ctx, data, dataLen, signature, signatureLen));
}

CK_RV sign_mgr_sign_update(CSession& session, SignVerifyContext& ctx, const CK_BYTE* part, CK_ULONG partLen)
{
    if (CK_RV rv = CheckState(ctx, false)) return rv;
    if (!part) return CKR_FUNCTION_FAILED;
    ctx.bMulti = true;
    const MechanismRow* row = RowOf(ctx);
    if (!row || !row->sign.update) return NoBody(row);
    return row->sign.update(session, ctx, part, partLen);
}

CK_RV sign_mgr_sign_final(CSession& session, bool lengthOnly, SignVerifyContext& ctx, CK_BYTE* signature,
                          CK_ULONG* signatureLen)
{
    if (!signatureLen) return CKR_FUNCTION_FAILED;
    if (CK_RV rv = CheckState(ctx, false)) return rv;
    const MechanismRow* row = RowOf(ctx);
    if (!row || !row->sign.final) return NoBody(row);
    SigningStep step(session, ctx, lengthOnly);
    if (CK_RV rv = step.Status()) return rv;
    return step.Done(row->sign.final(session, lengthOnly, ctx, signature, signatureLen));
}

CK_RV sign_mgr_sign_recover(CSession& session, bool lengthOnly, SignVerifyContext& ctx, const CK_BYTE* data,
                            CK_ULONG dataLen, CK_BYTE* signature, CK_ULONG* signatureLen)
{
    if (!signatureLen) return CKR_FUNCTION_FAILED;
    if (CK_RV rv = CheckState(ctx, true)) return rv;
    if (!lengthOnly && (!data || !signature)) return CKR_FUNCTION_FAILED;
    if (ctx.bMulti) return CKR_OPERATION_ACTIVE;
    const MechanismRow* row = RowOf(ctx);
    if (!row || !row->sign.recover) return NoBody(row);
    SigningStep step(session, ctx, lengthOnly);
    if (CK_RV rv = step.Status()) return rv;
    return step.Done(row->sign.recover(session, lengthOnly, ctx, data, dataLen, signature, signatureLen));
}

CK_RV sign_mgr_cleanup(SignVerifyContext& ctx)
{
    return Cleanup(ctx);
}

CK_RV verify_mgr_init(CSession& session, SignVerifyContext& ctx, const CK_MECHANISM* pMechanism, bool recover,
                      CK_OBJECT_HANDLE hKey)
{
    return Start(session, ctx, pMechanism, recover, hKey, false);
}

CK_RV verify_mgr_verify(CSession& session, SignVerifyContext& ctx, const CK_BYTE* data, CK_ULONG dataLen,
                        const CK_BYTE* signature, CK_ULONG signatureLen)
{
    if (CK_RV rv = CheckState(ctx, false)) return rv;
    if (!data || !signature) return CKR_FUNCTION_FAILED;
    if (ctx.bMulti) return CKR_OPERATION_ACTIVE;
    const MechanismRow* row = RowOf(ctx);
    if (!row || !row->verify.single) return NoBody(row);
    return row->verify.single(session, ctx, data, dataLen, signature, signatureLen);
}

CK_RV verify_mgr_verify_update(CSession& session, SignVerifyContext& ctx, const CK_BYTE* part, CK_ULONG partLen)
{
    if (CK_RV rv = CheckState(ctx, false)) return rv;
    if (!part) return CKR_FUNCTION_FAILED;
    ctx.bMulti = true;
    const MechanismRow* row = RowOf(ctx);
    if (!row || !row->verify.update) return NoBody(row);
    return row->verify.update(session, ctx, part, partLen);
}

CK_RV verify_mgr_verify_final(CSession& session, SignVerifyContext& ctx, const CK_BYTE* signature,
                              CK_ULONG signatureLen)
{
    if (CK_RV rv = CheckState(ctx, false)) return rv;
    const MechanismRow* row = RowOf(ctx);
    if (!row || !row->verify.final) return NoBody(row);
    return row->verify.final(session, ctx, signature, signatureLen);
}

CK_RV verify_mgr_verify_recover(CSession& session, bool lengthOnly, SignVerifyContext& ctx, const CK_BYTE* signature,
                                CK_ULONG signatureLen, CK_BYTE* data, CK_ULONG* dataLen)
{
    if (CK_RV rv = CheckState(ctx, true)) return rv;
    if (!signature || !dataLen) return CKR_FUNCTION_FAILED;
    if (ctx.bMulti) return CKR_OPERATION_ACTIVE;
    const MechanismRow* row = RowOf(ctx);
    if (!row || !row->verify.recover) return NoBody(row);
    return row->verify.recover(session, lengthOnly, ctx, signature, signatureLen, data, dataLen);
}

CK_RV verify_mgr_cleanup(SignVerifyContext& ctx)
{
    return Cleanup(ctx);
}

}  // namespace p11
