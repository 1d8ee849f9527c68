// CryptoEntries.cpp - encryption, decryption, digests, signatures and
// verification, the dual-function updates, and key generation, wrapping,
// unwrapping and derivation.
//
// Every start checks its mechanism against the provider's mechanism list
// before the session is looked up; the calls of an operation find it in the
// session's context. Plaintext, decrypted output and random material are
// logged as their length only.
#include "AttributesMap.h"
#include "EntryFrame.h"
#include "MechanismList.h"

using namespace p11;

namespace {

using ContextOf = OperationContext OperationContexts::*;
const CK_BYTE* const kNoBytes = nullptr;

// A listed mechanism whose manager has no body for it.
CK_RV NoMechanismBody()
{
    return CKR_MECHANISM_INVALID;
}

// A call of a running operation. An operation can only run once a listed
// mechanism started it; without a body for its mechanism it ends here.
CK_RV Continue(OperationContext& context, bool recover = false)
{
    if (!context.bActive.load() || context.bRecover.load() != recover) return CKR_OPERATION_NOT_INITIALIZED;
    context.bActive = false;
    return NoMechanismBody();
}

CK_RV CheckMechanism(const CK_MECHANISM* pMechanism)
{
    if (!pMechanism) return CKR_ARGUMENTS_BAD;
    return validate_mechanism(pMechanism);
}

// The starts of the five operations share their frame.
CK_RV Start(EntryCall& call, CK_SESSION_HANDLE hSession, CK_MECHANISM_PTR pMechanism, ContextOf context)
{
    return call.RunSession(hSession, [&] { return CheckMechanism(pMechanism); }, [&](CSession& session) -> CK_RV {
        if ((session.ops.*context).bActive.load()) return CKR_OPERATION_ACTIVE;
        return NoMechanismBody();
    });
}

// The exit line's output buffer: only after success.
const CK_BYTE* OutputOf(CK_RV rv, const CK_BYTE* buffer)
{
    return rv == CKR_OK ? buffer : nullptr;
}

}  // namespace

#define P11_OPERATION_START(Name, ContextMember)                                                     \
    P11_EXPORT CK_RV C_##Name(CK_SESSION_HANDLE hSession, CK_MECHANISM_PTR pMechanism, CK_OBJECT_HANDLE hKey) \
    {                                                                                                \
        EntryCall call(Fn::Name);                                                                    \
        call.Enter(X(hSession), pMechanism, X(hKey));                                                \
        const CK_RV rv = Start(call, hSession, pMechanism, &OperationContexts::ContextMember);       \
        call.Exit(X(hSession), pMechanism, X(hKey), X(rv));                                          \
        return rv;                                                                                   \
    }

P11_OPERATION_START(EncryptInit, encrypt)
P11_OPERATION_START(DecryptInit, decrypt)
P11_OPERATION_START(SignInit, sign)
P11_OPERATION_START(SignRecoverInit, sign)
P11_OPERATION_START(VerifyInit, verify)
P11_OPERATION_START(VerifyRecoverInit, verify)
#undef P11_OPERATION_START

P11_EXPORT CK_RV C_DigestInit(CK_SESSION_HANDLE hSession, CK_MECHANISM_PTR pMechanism)
{
    EntryCall call(Fn::DigestInit);
    call.Enter(X(hSession), pMechanism);
    const CK_RV rv = Start(call, hSession, pMechanism, &OperationContexts::digest);
    call.Exit(X(hSession), pMechanism, X(rv));
    return rv;
}

// ---- encryption and decryption ----

P11_EXPORT CK_RV C_Encrypt(CK_SESSION_HANDLE hSession, CK_BYTE_PTR pData, CK_ULONG ulDataLen, CK_BYTE_PTR pEncryptedData,
                           CK_ULONG_PTR pulEncryptedDataLen)
{
    EntryCall call(Fn::Encrypt);
    call.Enter(X(hSession), kNoBytes, X(ulDataLen), X(ulDataLen));
    const CK_RV rv = call.RunSession(hSession, [&] { return RefuseIf(!pData || !ulDataLen || !pulEncryptedDataLen); },
                                     [&](CSession& session) { return Continue(session.ops.encrypt); });
    call.Exit(X(hSession), OutputOf(rv, pEncryptedData), Deref(pulEncryptedDataLen), Deref(pulEncryptedDataLen), X(rv));
    return rv;
}

P11_EXPORT CK_RV C_EncryptUpdate(CK_SESSION_HANDLE hSession, CK_BYTE_PTR pPart, CK_ULONG ulPartLen,
                                 CK_BYTE_PTR pEncryptedPart, CK_ULONG_PTR pulEncryptedPartLen)
{
    EntryCall call(Fn::EncryptUpdate);
    call.Enter(X(hSession), kNoBytes, X(ulPartLen), X(ulPartLen));
    const CK_RV rv = call.RunSession(hSession, [&] { return Required(pPart, pulEncryptedPartLen); },
                                     [&](CSession& session) -> CK_RV {
                                         if (!session.ops.encrypt.bActive.load()) return CKR_OPERATION_NOT_INITIALIZED;
                                         if (ulPartLen == 0) {
                                             *pulEncryptedPartLen = 0;
                                             return CKR_OK;
                                         }
                                         return Continue(session.ops.encrypt);
                                     });
    call.Exit(X(hSession), OutputOf(rv, pEncryptedPart), Deref(pulEncryptedPartLen), Deref(pulEncryptedPartLen), X(rv));
    return rv;
}

P11_EXPORT CK_RV C_EncryptFinal(CK_SESSION_HANDLE hSession, CK_BYTE_PTR pLastEncryptedPart,
                                CK_ULONG_PTR pulLastEncryptedPartLen)
{
    EntryCall call(Fn::EncryptFinal);
    call.Enter(X(hSession));
    const CK_RV rv = call.RunSession(hSession, [&] { return Required(pulLastEncryptedPartLen); },
                                     [&](CSession& session) { return Continue(session.ops.encrypt); });
    call.Exit(X(hSession), OutputOf(rv, pLastEncryptedPart), Deref(pulLastEncryptedPartLen),
              Deref(pulLastEncryptedPartLen), X(rv));
    return rv;
}

P11_EXPORT CK_RV C_Decrypt(CK_SESSION_HANDLE hSession, CK_BYTE_PTR pEncryptedData, CK_ULONG ulEncryptedDataLen,
                           CK_BYTE_PTR, CK_ULONG_PTR pulDataLen)
{
    EntryCall call(Fn::Decrypt);
    call.Enter(X(hSession), pEncryptedData, X(ulEncryptedDataLen), X(ulEncryptedDataLen));
    const CK_RV rv = call.RunSession(hSession,
                                     [&] { return RefuseIf(!pEncryptedData || !ulEncryptedDataLen || !pulDataLen); },
                                     [&](CSession& session) { return Continue(session.ops.decrypt); });
    call.Exit(X(hSession), kNoBytes, Deref(pulDataLen), Deref(pulDataLen), X(rv));
    return rv;
}

P11_EXPORT CK_RV C_DecryptUpdate(CK_SESSION_HANDLE hSession, CK_BYTE_PTR pEncryptedPart, CK_ULONG ulEncryptedPartLen,
                                 CK_BYTE_PTR, CK_ULONG_PTR pulPartLen)
{
    EntryCall call(Fn::DecryptUpdate);
    call.Enter(X(hSession), pEncryptedPart, X(ulEncryptedPartLen), X(ulEncryptedPartLen));
    const CK_RV rv = call.RunSession(hSession, [&] { return Required(pEncryptedPart, pulPartLen); },
                                     [&](CSession& session) -> CK_RV {
                                         if (!session.ops.decrypt.bActive.load()) return CKR_OPERATION_NOT_INITIALIZED;
                                         if (ulEncryptedPartLen == 0) {
                                             *pulPartLen = 0;
                                             return CKR_OK;
                                         }
                                         return Continue(session.ops.decrypt);
                                     });
    call.Exit(X(hSession), kNoBytes, Deref(pulPartLen), Deref(pulPartLen), X(rv));
    return rv;
}

P11_EXPORT CK_RV C_DecryptFinal(CK_SESSION_HANDLE hSession, CK_BYTE_PTR, CK_ULONG_PTR pulLastPartLen)
{
    EntryCall call(Fn::DecryptFinal);
    call.Enter(X(hSession));
    const CK_RV rv = call.RunSession(hSession, [&] { return Required(pulLastPartLen); },
                                     [&](CSession& session) { return Continue(session.ops.decrypt); });
    call.Exit(X(hSession), kNoBytes, Deref(pulLastPartLen), Deref(pulLastPartLen), X(rv));
    return rv;
}

// ---- digests ----

P11_EXPORT CK_RV C_Digest(CK_SESSION_HANDLE hSession, CK_BYTE_PTR pData, CK_ULONG ulDataLen, CK_BYTE_PTR pDigest,
                          CK_ULONG_PTR pulDigestLen)
{
    EntryCall call(Fn::Digest);
    call.Enter(X(hSession), pData, X(ulDataLen), X(ulDataLen));
    const CK_RV rv = call.RunSession(hSession, [&] { return Required(pData, pulDigestLen); },
                                     [&](CSession& session) { return Continue(session.ops.digest); });
    call.Exit(X(hSession), OutputOf(rv, pDigest), Deref(pulDigestLen), Deref(pulDigestLen), X(rv));
    return rv;
}

P11_EXPORT CK_RV C_DigestUpdate(CK_SESSION_HANDLE hSession, CK_BYTE_PTR pPart, CK_ULONG ulPartLen)
{
    EntryCall call(Fn::DigestUpdate);
    call.Enter(X(hSession), pPart, X(ulPartLen), X(ulPartLen));
    const CK_RV rv = call.RunSession(hSession, [&] { return RefuseIf(!pPart && ulPartLen != 0); },
                                     [&](CSession& session) -> CK_RV {
                                         if (!session.ops.digest.bActive.load()) return CKR_OPERATION_NOT_INITIALIZED;
                                         if (!pPart) return CKR_OK;
                                         return Continue(session.ops.digest);
                                     });
    call.Exit(X(hSession), X(rv));
    return rv;
}

P11_EXPORT CK_RV C_DigestKey(CK_SESSION_HANDLE hSession, CK_OBJECT_HANDLE hKey)
{
    EntryCall call(Fn::DigestKey);
    call.Enter(X(hSession), X(hKey));
    const CK_RV rv = call.RunSession(hSession, NoChecks, [&](CSession& session) { return Continue(session.ops.digest); });
    call.Exit(X(hSession), X(hKey), X(rv));
    return rv;
}

P11_EXPORT CK_RV C_DigestFinal(CK_SESSION_HANDLE hSession, CK_BYTE_PTR pDigest, CK_ULONG_PTR pulDigestLen)
{
    EntryCall call(Fn::DigestFinal);
    call.Enter(X(hSession));
    const CK_RV rv = call.RunSession(hSession, [&] { return Required(pulDigestLen); },
                                     [&](CSession& session) { return Continue(session.ops.digest); });
    call.Exit(X(hSession), OutputOf(rv, pDigest), Deref(pulDigestLen), Deref(pulDigestLen), X(rv));
    return rv;
}

// ---- signatures and verification ----

P11_EXPORT CK_RV C_Sign(CK_SESSION_HANDLE hSession, CK_BYTE_PTR pData, CK_ULONG ulDataLen, CK_BYTE_PTR pSignature,
                        CK_ULONG_PTR pulSignatureLen)
{
    EntryCall call(Fn::Sign);
    call.Enter(X(hSession), pData, X(ulDataLen), X(ulDataLen));
    const CK_RV rv = call.RunSession(hSession, [&] { return Required(pData, pulSignatureLen); },
                                     [&](CSession& session) { return Continue(session.ops.sign); });
    call.Exit(X(hSession), OutputOf(rv, pSignature), Deref(pulSignatureLen), Deref(pulSignatureLen), X(rv));
    return rv;
}

P11_EXPORT CK_RV C_SignUpdate(CK_SESSION_HANDLE hSession, CK_BYTE_PTR pPart, CK_ULONG ulPartLen)
{
    EntryCall call(Fn::SignUpdate);
    call.Enter(X(hSession), pPart, X(ulPartLen), X(ulPartLen));
    const CK_RV rv = call.RunSession(hSession, [&] { return Required(pPart); },
                                     [&](CSession& session) { return Continue(session.ops.sign); });
    call.Exit(X(hSession), X(rv));
    return rv;
}

P11_EXPORT CK_RV C_SignFinal(CK_SESSION_HANDLE hSession, CK_BYTE_PTR pSignature, CK_ULONG_PTR pulSignatureLen)
{
    EntryCall call(Fn::SignFinal);
    call.Enter(X(hSession));
    const CK_RV rv = call.RunSession(hSession, [&] { return Required(pulSignatureLen); },
                                     [&](CSession& session) { return Continue(session.ops.sign); });
    call.Exit(X(hSession), OutputOf(rv, pSignature), Deref(pulSignatureLen), Deref(pulSignatureLen), X(rv));
    return rv;
}

P11_EXPORT CK_RV C_SignRecover(CK_SESSION_HANDLE hSession, CK_BYTE_PTR pData, CK_ULONG ulDataLen,
                               CK_BYTE_PTR pSignature, CK_ULONG_PTR pulSignatureLen)
{
    EntryCall call(Fn::SignRecover);
    call.Enter(X(hSession), pData, X(ulDataLen), X(ulDataLen));
    const CK_RV rv = call.RunSession(hSession, [&] { return Required(pData, pulSignatureLen); },
                                     [&](CSession& session) { return Continue(session.ops.sign, true); });
    call.Exit(X(hSession), OutputOf(rv, pSignature), Deref(pulSignatureLen), Deref(pulSignatureLen), X(rv));
    return rv;
}

P11_EXPORT CK_RV C_Verify(CK_SESSION_HANDLE hSession, CK_BYTE_PTR pData, CK_ULONG ulDataLen, CK_BYTE_PTR pSignature,
                          CK_ULONG ulSignatureLen)
{
    EntryCall call(Fn::Verify);
    call.Enter(X(hSession), pData, X(ulDataLen), X(ulDataLen), pSignature, X(ulSignatureLen), X(ulSignatureLen));
    const CK_RV rv = call.RunSession(hSession, [&] { return RefuseIf(!pData || !ulDataLen || !pSignature); },
                                     [&](CSession& session) { return Continue(session.ops.verify); });
    call.Exit(X(hSession), X(rv));
    return rv;
}

P11_EXPORT CK_RV C_VerifyUpdate(CK_SESSION_HANDLE hSession, CK_BYTE_PTR pPart, CK_ULONG ulPartLen)
{
    EntryCall call(Fn::VerifyUpdate);
    call.Enter(X(hSession), pPart, X(ulPartLen), X(ulPartLen));
    const CK_RV rv = call.RunSession(hSession, [&] { return RefuseIf(!pPart || !ulPartLen); },
                                     [&](CSession& session) { return Continue(session.ops.verify); });
    call.Exit(X(hSession), X(rv));
    return rv;
}

P11_EXPORT CK_RV C_VerifyFinal(CK_SESSION_HANDLE hSession, CK_BYTE_PTR pSignature, CK_ULONG ulSignatureLen)
{
    EntryCall call(Fn::VerifyFinal);
    call.Enter(X(hSession), pSignature, X(ulSignatureLen), X(ulSignatureLen));
    const CK_RV rv = call.RunSession(hSession, [&] { return RefuseIf(!pSignature || !ulSignatureLen); },
                                     [&](CSession& session) { return Continue(session.ops.verify); });
    call.Exit(X(hSession), X(rv));
    return rv;
}

P11_EXPORT CK_RV C_VerifyRecover(CK_SESSION_HANDLE hSession, CK_BYTE_PTR pSignature, CK_ULONG ulSignatureLen,
                                 CK_BYTE_PTR pData, CK_ULONG_PTR pulDataLen)
{
    EntryCall call(Fn::VerifyRecover);
    call.Enter(X(hSession), pSignature, X(ulSignatureLen), X(ulSignatureLen));
    const CK_RV rv = call.RunSession(hSession, [&] { return Required(pSignature, pulDataLen); },
                                     [&](CSession& session) { return Continue(session.ops.verify, true); });
    call.Exit(X(hSession), OutputOf(rv, pData), Deref(pulDataLen), Deref(pulDataLen), X(rv));
    return rv;
}

// ---- dual-function updates: the single functions, each with its own log lines ----

P11_EXPORT CK_RV C_DigestEncryptUpdate(CK_SESSION_HANDLE hSession, CK_BYTE_PTR pPart, CK_ULONG ulPartLen,
                                       CK_BYTE_PTR pEncryptedPart, CK_ULONG_PTR pulEncryptedPartLen)
{
    EntryCall call(Fn::DigestEncryptUpdate);
    call.Enter(X(hSession), kNoBytes, X(ulPartLen), X(ulPartLen));
    const CK_RV rv = call.Run(NoChecks, [&] {
        CK_RV r = C_EncryptUpdate(hSession, pPart, ulPartLen, pEncryptedPart, pulEncryptedPartLen);
        if (r == CKR_OK && pEncryptedPart) r = C_DigestUpdate(hSession, pPart, ulPartLen);
        return r;
    });
    call.Exit(X(hSession), OutputOf(rv, pEncryptedPart), Deref(pulEncryptedPartLen), Deref(pulEncryptedPartLen), X(rv));
    return rv;
}

P11_EXPORT CK_RV C_SignEncryptUpdate(CK_SESSION_HANDLE hSession, CK_BYTE_PTR pPart, CK_ULONG ulPartLen,
                                     CK_BYTE_PTR pEncryptedPart, CK_ULONG_PTR pulEncryptedPartLen)
{
    EntryCall call(Fn::SignEncryptUpdate);
    call.Enter(X(hSession), kNoBytes, X(ulPartLen), X(ulPartLen));
    const CK_RV rv = call.Run(NoChecks, [&] {
        CK_RV r = C_EncryptUpdate(hSession, pPart, ulPartLen, pEncryptedPart, pulEncryptedPartLen);
        if (r == CKR_OK && pEncryptedPart) r = C_SignUpdate(hSession, pPart, ulPartLen);
        return r;
    });
    call.Exit(X(hSession), OutputOf(rv, pEncryptedPart), Deref(pulEncryptedPartLen), Deref(pulEncryptedPartLen), X(rv));
    return rv;
}

P11_EXPORT CK_RV C_DecryptDigestUpdate(CK_SESSION_HANDLE hSession, CK_BYTE_PTR pEncryptedPart,
                                       CK_ULONG ulEncryptedPartLen, CK_BYTE_PTR pPart, CK_ULONG_PTR pulPartLen)
{
    EntryCall call(Fn::DecryptDigestUpdate);
    call.Enter(X(hSession), pEncryptedPart, X(ulEncryptedPartLen), X(ulEncryptedPartLen));
    const CK_RV rv = call.Run(NoChecks, [&] {
        CK_RV r = C_DecryptUpdate(hSession, pEncryptedPart, ulEncryptedPartLen, pPart, pulPartLen);
        if (r == CKR_OK && pPart) r = C_DigestUpdate(hSession, pPart, *pulPartLen);
        return r;
    });
    call.Exit(X(hSession), kNoBytes, Deref(pulPartLen), Deref(pulPartLen), X(rv));
    return rv;
}

P11_EXPORT CK_RV C_DecryptVerifyUpdate(CK_SESSION_HANDLE hSession, CK_BYTE_PTR pEncryptedPart,
                                       CK_ULONG ulEncryptedPartLen, CK_BYTE_PTR pPart, CK_ULONG_PTR pulPartLen)
{
    EntryCall call(Fn::DecryptVerifyUpdate);
    call.Enter(X(hSession), pEncryptedPart, X(ulEncryptedPartLen), X(ulEncryptedPartLen));
    const CK_RV rv = call.Run(NoChecks, [&] {
        CK_RV r = C_DecryptUpdate(hSession, pEncryptedPart, ulEncryptedPartLen, pPart, pulPartLen);
        if (r == CKR_OK && pPart) r = C_VerifyUpdate(hSession, pPart, *pulPartLen);
        return r;
    });
    call.Exit(X(hSession), kNoBytes, Deref(pulPartLen), Deref(pulPartLen), X(rv));
    return rv;
}

// ---- keys ----


P11_EXPORT CK_RV C_GenerateKey(CK_SESSION_HANDLE hSession, CK_MECHANISM_PTR pMechanism, CK_ATTRIBUTE_PTR pTemplate,
                               CK_ULONG ulCount, CK_OBJECT_HANDLE_PTR phKey)
{
    EntryCall call(Fn::GenerateKey);
    call.Enter(X(hSession), pMechanism, pTemplate, ulCount, X(ulCount));
    CAttributesMap tmpl;
    const CK_RV rv = call.RunSession(
        hSession,
        [&] {
            if (CK_RV bad = Required(pMechanism, phKey)) return bad;
            if (CK_RV invalid = validate_mechanism(pMechanism)) return invalid;
            return tmpl.ImportOptionalTemplate(pTemplate, ulCount);
        },
        [&](CSession&) { return NoMechanismBody(); });
    call.Exit(X(hSession), pMechanism, Deref(phKey), X(rv));
    return rv;
}

P11_EXPORT CK_RV C_GenerateKeyPair(CK_SESSION_HANDLE hSession, CK_MECHANISM_PTR pMechanism,
                                   CK_ATTRIBUTE_PTR pPublicKeyTemplate, CK_ULONG ulPublicKeyAttributeCount,
                                   CK_ATTRIBUTE_PTR pPrivateKeyTemplate, CK_ULONG ulPrivateKeyAttributeCount,
                                   CK_OBJECT_HANDLE_PTR phPublicKey, CK_OBJECT_HANDLE_PTR phPrivateKey)
{
    EntryCall call(Fn::GenerateKeyPair);
    call.Enter(X(hSession), pMechanism, pPublicKeyTemplate, ulPublicKeyAttributeCount, X(ulPublicKeyAttributeCount),
               pPrivateKeyTemplate, ulPrivateKeyAttributeCount, X(ulPrivateKeyAttributeCount));
    CAttributesMap publicTmpl, privateTmpl;
    const CK_RV rv = call.RunSession(
        hSession,
        [&] {
            if (CK_RV bad = Required(pMechanism, phPublicKey, phPrivateKey)) return bad;
            if (CK_RV invalid = validate_mechanism(pMechanism)) return invalid;
            if (CK_RV failed = publicTmpl.ImportOptionalTemplate(pPublicKeyTemplate, ulPublicKeyAttributeCount)) return failed;
            return privateTmpl.ImportOptionalTemplate(pPrivateKeyTemplate, ulPrivateKeyAttributeCount);
        },
        [&](CSession&) { return NoMechanismBody(); });
    call.Exit(X(hSession), pMechanism, Deref(phPublicKey), Deref(phPrivateKey), X(rv));
    return rv;
}

P11_EXPORT CK_RV C_WrapKey(CK_SESSION_HANDLE hSession, CK_MECHANISM_PTR pMechanism, CK_OBJECT_HANDLE hWrappingKey,
                           CK_OBJECT_HANDLE hKey, CK_BYTE_PTR pWrappedKey, CK_ULONG_PTR pulWrappedKeyLen)
{
    EntryCall call(Fn::WrapKey);
    call.Enter(X(hSession), pMechanism, X(hWrappingKey), X(hKey));
    const CK_RV rv = call.RunSession(
        hSession,
        [&] {
            if (CK_RV bad = Required(pMechanism, pulWrappedKeyLen)) return bad;
            return validate_mechanism(pMechanism);
        },
        [&](CSession&) { return NoMechanismBody(); });
    call.Exit(X(hSession), pMechanism, X(hWrappingKey), X(hKey), OutputOf(rv, pWrappedKey), Deref(pulWrappedKeyLen),
              Deref(pulWrappedKeyLen), X(rv));
    return rv;
}

P11_EXPORT CK_RV C_UnwrapKey(CK_SESSION_HANDLE hSession, CK_MECHANISM_PTR pMechanism, CK_OBJECT_HANDLE,
                             CK_BYTE_PTR pWrappedKey, CK_ULONG ulWrappedKeyLen, CK_ATTRIBUTE_PTR pTemplate,
                             CK_ULONG ulAttributeCount, CK_OBJECT_HANDLE_PTR phKey)
{
    EntryCall call(Fn::UnwrapKey);
    call.Enter(X(hSession), pMechanism);
    CAttributesMap tmpl;
    const CK_RV rv = call.RunSession(
        hSession,
        [&] {
            if (CK_RV bad = Required(pMechanism, pWrappedKey, phKey)) return bad;
            if (ulWrappedKeyLen == 0) return CKR_ARGUMENTS_BAD;
            if (CK_RV invalid = validate_mechanism(pMechanism)) return invalid;
            return tmpl.ImportOptionalTemplate(pTemplate, ulAttributeCount);
        },
        [&](CSession&) { return NoMechanismBody(); });
    call.Exit(X(hSession), pMechanism, X(rv));
    return rv;
}

P11_EXPORT CK_RV C_DeriveKey(CK_SESSION_HANDLE hSession, CK_MECHANISM_PTR pMechanism, CK_OBJECT_HANDLE hBaseKey,
                             CK_ATTRIBUTE_PTR pTemplate, CK_ULONG ulAttributeCount, CK_OBJECT_HANDLE_PTR phKey)
{
    EntryCall call(Fn::DeriveKey);
    call.Enter(X(hSession), pMechanism, X(hBaseKey), pTemplate, ulAttributeCount, X(ulAttributeCount));
    CAttributesMap tmpl;
    const CK_RV rv = call.RunSession(
        hSession,
        [&] {
            if (CK_RV bad = CheckMechanism(pMechanism)) return bad;
            return tmpl.ImportOptionalTemplate(pTemplate, ulAttributeCount);
        },
        [&](CSession&) { return NoMechanismBody(); });
    call.Exit(X(hSession), pMechanism, X(hBaseKey), Deref(phKey), X(rv));
    return rv;
}
