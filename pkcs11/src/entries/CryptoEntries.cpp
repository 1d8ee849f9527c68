// CryptoEntries.cpp - encryption, decryption, digests, signatures and
// verification, the dual-function updates, and key generation, wrapping,
// unwrapping and derivation.
//
// Every start checks its mechanism against the mechanism table before the
// session is looked up; the calls of an operation find it in the session's
// context and decide when it ends:
//  - single-part, recover and final calls end it unless they answered
//    CKR_BUFFER_TOO_SMALL or succeeded as a length query (no output buffer);
//  - C_EncryptUpdate and C_DecryptUpdate end it on a failure other than
//    CKR_BUFFER_TOO_SMALL, the other updates and C_DigestKey on any failure;
//  - a digest call's bad argument ends the running digest too, though it is
//    answered before the session is looked up;
//  - C_Verify and C_VerifyFinal end it whatever they answer.
// Plaintext, decrypted output, the input of digests and signatures,
// recovered data, ciphertext (both ways), wrapped keys, the digest of a
// digested secret key and the output of a raw RSA private-key operation
// (CKM_RSA_X_509, which may be a plaintext) are logged as their length only:
// only the short fixed-size outputs, digests and signatures, are written as
// bytes.
#include "attr/AttributesMap.h"
#include "frame/EntryFrame.h"
#include "mechanisms/KeyManager.h"
#include "mechanisms/Managers.h"
#include "mechanisms/MechanismList.h"
#include "mechanisms/SecretKeyManager.h"

using namespace p11;

namespace {

// Stands in the log calls where a buffer would go when its bytes must stay out of the log. It has
// the byte pointer type, which a bare nullptr lacks, so it can take the place of a real buffer in
// those argument lists.
const CK_BYTE* const kNoBytes = nullptr;

// The check shared by the Init calls and C_DeriveKey. A null mechanism is answered with
// CKR_ARGUMENTS_BAD before validate_mechanism is given the pointer; otherwise that function's code
// is passed back unchanged.
CK_RV CheckMechanism(const CK_MECHANISM* pMechanism)
{
    if (!pMechanism) return CKR_ARGUMENTS_BAD;
    return validate_mechanism(pMechanism);
}

// The exit line's output buffer: only after success.
const CK_BYTE* OutputOf(CK_RV rv, const CK_BYTE* buffer)
{
    // After a failure such as CKR_BUFFER_TOO_SMALL the length may be set while the buffer holds
    // nothing from this call, so its bytes must not reach the log. A length query succeeds with a
    // null buffer, and that null is passed on.
    return rv == CKR_OK ? buffer : nullptr;
}

// When a call ends its operation.
enum class EndRule { Single, UpdateKeepsShortBuffer, Update, Always };
// Decides from the answer alone whether the operation is over; Finish does the cleanup. The
// lengthQuery flag matters to the Single rule and is ignored by the others.
bool Ends(EndRule rule, CK_RV rv, bool lengthQuery)
{
    switch (rule) {
    // CKR_OK with a buffer ends the operation, while CKR_OK on a length query keeps it so the
    // caller can come back with a buffer. Another failure ends it even during a query:
    // CKR_ARGUMENTS_BAD gives true whatever lengthQuery says.
    case EndRule::Single: return rv != CKR_BUFFER_TOO_SMALL && !(rv == CKR_OK && lengthQuery);
    // Success keeps the operation going for the next part, and a short buffer lets the caller
    // repeat the same part with a larger one.
    case EndRule::UpdateKeepsShortBuffer: return rv != CKR_OK && rv != CKR_BUFFER_TOO_SMALL;
    case EndRule::Update: return rv != CKR_OK;
    default: return true;
    }
}

// Callers pass the manager call itself as rv. Arguments are evaluated before the body runs, so the
// manager has finished with the context by the time cleanup may clear it. The answer is returned
// unchanged, which lets callers write "return Finish(...)". Being a template, it serves the
// cipher, digest and signature contexts with their own cleanup functions.
template <class Context, class Cleanup>
CK_RV Finish(Context& ctx, Cleanup cleanup, EndRule rule, CK_RV rv, bool lengthQuery = false)
{
    // Cleanup has no say in the result: the caller sees the operation's own code. The context must
    // not be relied on after this point, so values needed for the exit line are read before Finish
    // is called.
    if (Ends(rule, rv, lengthQuery)) cleanup(ctx);
    return rv;
}

// Whether a signature's bytes may be written to the log: the raw RSA
// private-key operation's output can be the plaintext of a ciphertext.
bool SignatureLoggable(const SignVerifyContext& ctx)
{
    // Depends on the mechanism in the context, so it must be asked before a cleanup can change
    // that field. The signing calls do so as soon as they have the context.
    return ctx.mechanism != CKM_RSA_X_509;
}

// A digest call's bad argument, answered before the session is looked up:
// like any failure, it ends the session's digest when one is running.
CK_RV RefuseDigestArgs(CK_SESSION_HANDLE hSession, bool bad)
{
    // CKR_OK lets the entry go on to its session part, where the digest is updated or finished.
    if (!bad) return CKR_OK;
    std::shared_ptr<CSession> session;
    // A session that cannot be found does not change the answer: the argument error is still what
    // the caller gets. The cleanup runs without looking at bActive, and the shared pointer holds
    // the session until it returns.
    if (CSessionsMap::GetSession(hSession, &session) == CKR_OK && session) digest_mgr_cleanup(session->ops.digest);
    return CKR_ARGUMENTS_BAD;
}

}  // namespace

// ---- starts ----

#define P11_CIPHER_START(Name, Context, Init, Operation)                                                        \
    P11_EXPORT CK_RV C_##Name(CK_SESSION_HANDLE hSession, CK_MECHANISM_PTR pMechanism, CK_OBJECT_HANDLE hKey) \
    {                                                                                                           \
        EntryCall call(Fn::Name);                                                                               \
        call.Enter(X(hSession), pMechanism, X(hKey));                                                           \
        const CK_RV rv = call.RunSession(hSession, [&] { return CheckMechanism(pMechanism); },                  \
                                         [&](CSession& session) -> CK_RV {                                      \
                                             if (session.ops.Context.bActive) return CKR_OPERATION_ACTIVE;      \
                                             return Init(session, session.ops.Context, Operation, pMechanism,   \
                                                         hKey);                                                 \
                                         });                                                                    \
        call.Exit(X(hSession), pMechanism, X(hKey), X(rv));                                                     \
        return rv;                                                                                              \
    }

// Each use expands to a whole exported function. The second argument names the member of
// session.ops, so encryption and decryption have separate contexts and can run side by side in one
// session, as the dual-function updates need. A start on an active context answers
// CKR_OPERATION_ACTIVE and leaves the running operation as it is.
P11_CIPHER_START(EncryptInit, encrypt, encr_mgr_init, kOperationEncrypt)
P11_CIPHER_START(DecryptInit, decrypt, decr_mgr_init, kOperationDecrypt)
#undef P11_CIPHER_START

#define P11_SIGN_START(Name, Context, Init, Recover)                                                            \
    P11_EXPORT CK_RV C_##Name(CK_SESSION_HANDLE hSession, CK_MECHANISM_PTR pMechanism, CK_OBJECT_HANDLE hKey) \
    {                                                                                                           \
        EntryCall call(Fn::Name);                                                                               \
        call.Enter(X(hSession), pMechanism, X(hKey));                                                           \
        const CK_RV rv = call.RunSession(hSession, [&] { return CheckMechanism(pMechanism); },                  \
                                         [&](CSession& session) -> CK_RV {                                      \
                                             if (session.ops.Context.bActive) return CKR_OPERATION_ACTIVE;      \
                                             return Init(session, session.ops.Context, pMechanism, Recover,     \
                                                         hKey);                                                 \
                                         });                                                                    \
        call.Exit(X(hSession), pMechanism, X(hKey), X(rv));                                                     \
        return rv;                                                                                              \
    }

P11_SIGN_START(SignInit, sign, sign_mgr_init, false)
P11_SIGN_START(SignRecoverInit, sign, sign_mgr_init, true)
P11_SIGN_START(VerifyInit, verify, verify_mgr_init, false)
P11_SIGN_START(VerifyRecoverInit, verify, verify_mgr_init, true)
#undef P11_SIGN_START

P11_EXPORT CK_RV C_DigestInit(CK_SESSION_HANDLE hSession, CK_MECHANISM_PTR pMechanism)
{
    EntryCall call(Fn::DigestInit);
    call.Enter(X(hSession), pMechanism);
    // The first lambda is the check made ahead of the session lookup, the second the work on the
    // session found. With a bad mechanism and a bad session handle together, the mechanism's error
    // is the one reported.
    const CK_RV rv = call.RunSession(hSession, [&] { return CheckMechanism(pMechanism); },
                                     [&](CSession& session) -> CK_RV {
                                         // The refusal does not go through Finish, so a second
                                         // C_DigestInit does not disturb the digest already
                                         // running.
                                         if (session.ops.digest.bActive) return CKR_OPERATION_ACTIVE;
                                         return digest_mgr_init(session, session.ops.digest, pMechanism);
                                     });
    call.Exit(X(hSession), pMechanism, X(rv));
    return rv;
}

// ---- encryption and decryption ----

P11_EXPORT CK_RV C_Encrypt(CK_SESSION_HANDLE hSession, CK_BYTE_PTR pData, CK_ULONG ulDataLen, CK_BYTE_PTR pEncryptedData,
                           CK_ULONG_PTR pulEncryptedDataLen)
{
    EntryCall call(Fn::Encrypt);
    call.Enter(X(hSession), kNoBytes, X(ulDataLen), X(ulDataLen));
    const CK_RV rv = call.RunSession(hSession, NoChecks, [&](CSession& session) -> CK_RV {
        EncrDecrContext& ctx = session.ops.encrypt;
        // Arguments are tested before bActive, so a bad call without a started encryption answers
        // CKR_ARGUMENTS_BAD, not CKR_OPERATION_NOT_INITIALIZED. Empty data is refused here, while
        // C_EncryptUpdate accepts an empty part.
        if (!pData || !ulDataLen || !pulEncryptedDataLen) return Finish(ctx, encr_mgr_cleanup, EndRule::Single, CKR_ARGUMENTS_BAD);
        // Returned without Finish: there is no operation to end.
        if (!ctx.bActive) return CKR_OPERATION_NOT_INITIALIZED;
        // A null output buffer asks for the length. The flag goes to the manager and to Finish,
        // and both need it: without it in Finish, a successful query would end the encryption
        // before the call that fetches the data.
        const bool query = !pEncryptedData;
        return Finish(ctx, encr_mgr_cleanup, EndRule::Single,
                      encr_mgr_encrypt(session, query, ctx, pData, ulDataLen, pEncryptedData, pulEncryptedDataLen), query);
    });
    call.Exit(X(hSession), kNoBytes, Deref(pulEncryptedDataLen), Deref(pulEncryptedDataLen), X(rv));
    return rv;
}

// Takes one part of a longer message. Success leaves the encryption active until C_EncryptFinal,
// and a short output buffer lets the same part be sent again.
P11_EXPORT CK_RV C_EncryptUpdate(CK_SESSION_HANDLE hSession, CK_BYTE_PTR pPart, CK_ULONG ulPartLen,
                                 CK_BYTE_PTR pEncryptedPart, CK_ULONG_PTR pulEncryptedPartLen)
{
    EntryCall call(Fn::EncryptUpdate);
    call.Enter(X(hSession), kNoBytes, X(ulPartLen), X(ulPartLen));
    const CK_RV rv = call.RunSession(hSession, NoChecks, [&](CSession& session) -> CK_RV {
        EncrDecrContext& ctx = session.ops.encrypt;
        // A missing pointer counts as a failure under the update rule, so it ends the encryption.
        // The output buffer is not tested, since null there means a length query.
        if (!pPart || !pulEncryptedPartLen)
            return Finish(ctx, encr_mgr_cleanup, EndRule::UpdateKeepsShortBuffer, CKR_ARGUMENTS_BAD);
        if (!ctx.bActive) return CKR_OPERATION_NOT_INITIALIZED;
        // An empty part succeeds with no output and does not reach the manager. It is handled
        // after the bActive test, so it still needs a started encryption.
        if (ulPartLen == 0) {
            *pulEncryptedPartLen = 0;
            return CKR_OK;
        }
        // The query flag is not given to Finish: under this rule success keeps the operation
        // whether or not output was written.
        return Finish(ctx, encr_mgr_cleanup, EndRule::UpdateKeepsShortBuffer,
                      encr_mgr_encrypt_update(session, !pEncryptedPart, ctx, pPart, ulPartLen, pEncryptedPart,
                                              pulEncryptedPartLen));
    });
    call.Exit(X(hSession), kNoBytes, Deref(pulEncryptedPartLen), Deref(pulEncryptedPartLen), X(rv));
    return rv;
}

// Closes an encryption fed by C_EncryptUpdate. It follows the single-part rule, so a length query
// or a short buffer leaves the context in place for another try, and a success that delivers
// output ends it.
P11_EXPORT CK_RV C_EncryptFinal(CK_SESSION_HANDLE hSession, CK_BYTE_PTR pLastEncryptedPart,
                                CK_ULONG_PTR pulLastEncryptedPartLen)
{
    EntryCall call(Fn::EncryptFinal);
    call.Enter(X(hSession));
    const CK_RV rv = call.RunSession(hSession, NoChecks, [&](CSession& session) -> CK_RV {
        EncrDecrContext& ctx = session.ops.encrypt;
        // The length pointer is the one required argument. A null output buffer is a valid query.
        if (!pulLastEncryptedPartLen) return Finish(ctx, encr_mgr_cleanup, EndRule::Single, CKR_ARGUMENTS_BAD);
        if (!ctx.bActive) return CKR_OPERATION_NOT_INITIALIZED;
        const bool query = !pLastEncryptedPart;
        return Finish(ctx, encr_mgr_cleanup, EndRule::Single,
                      encr_mgr_encrypt_final(session, query, ctx, pLastEncryptedPart, pulLastEncryptedPartLen), query);
    });
    call.Exit(X(hSession), kNoBytes, Deref(pulLastEncryptedPartLen),
              Deref(pulLastEncryptedPartLen), X(rv));
    return rv;
}

// Mirror of C_Encrypt on the session's decrypt context, so an encryption running in the same
// session is not touched.
P11_EXPORT CK_RV C_Decrypt(CK_SESSION_HANDLE hSession, CK_BYTE_PTR pEncryptedData, CK_ULONG ulEncryptedDataLen,
                           CK_BYTE_PTR pData, CK_ULONG_PTR pulDataLen)
{
    EntryCall call(Fn::Decrypt);
    call.Enter(X(hSession), kNoBytes, X(ulEncryptedDataLen), X(ulEncryptedDataLen));
    const CK_RV rv = call.RunSession(hSession, NoChecks, [&](CSession& session) -> CK_RV {
        EncrDecrContext& ctx = session.ops.decrypt;
        // Empty ciphertext is refused like a missing pointer, and the refusal ends the decryption.
        if (!pEncryptedData || !ulEncryptedDataLen || !pulDataLen)
            return Finish(ctx, decr_mgr_cleanup, EndRule::Single, CKR_ARGUMENTS_BAD);
        if (!ctx.bActive) return CKR_OPERATION_NOT_INITIALIZED;
        const bool query = !pData;
        // For example, a query answers CKR_OK and keeps the context, a call with too small a
        // buffer keeps it again, and the call that returns the plaintext ends it.
        return Finish(ctx, decr_mgr_cleanup, EndRule::Single,
                      decr_mgr_decrypt(session, query, ctx, pEncryptedData, ulEncryptedDataLen, pData, pulDataLen),
                      query);
    });
    call.Exit(X(hSession), kNoBytes, Deref(pulDataLen), Deref(pulDataLen), X(rv));
    return rv;
}

// Takes one part of a longer ciphertext. What comes out is measured by *pulPartLen, not by the
// input length, and C_DecryptDigestUpdate and C_DecryptVerifyUpdate rely on that value.
P11_EXPORT CK_RV C_DecryptUpdate(CK_SESSION_HANDLE hSession, CK_BYTE_PTR pEncryptedPart, CK_ULONG ulEncryptedPartLen,
                                 CK_BYTE_PTR pPart, CK_ULONG_PTR pulPartLen)
{
    EntryCall call(Fn::DecryptUpdate);
    call.Enter(X(hSession), kNoBytes, X(ulEncryptedPartLen), X(ulEncryptedPartLen));
    const CK_RV rv = call.RunSession(hSession, NoChecks, [&](CSession& session) -> CK_RV {
        EncrDecrContext& ctx = session.ops.decrypt;
        if (!pEncryptedPart || !pulPartLen)
            return Finish(ctx, decr_mgr_cleanup, EndRule::UpdateKeepsShortBuffer, CKR_ARGUMENTS_BAD);
        if (!ctx.bActive) return CKR_OPERATION_NOT_INITIALIZED;
        // Setting the length to zero matters to callers that read it after CKR_OK: the combined
        // calls pass it on as the size of the decrypted part.
        if (ulEncryptedPartLen == 0) {
            *pulPartLen = 0;
            return CKR_OK;
        }
        // Too small a buffer keeps the decryption alive; another failure ends it, and the caller
        // must then start again with C_DecryptInit.
        return Finish(ctx, decr_mgr_cleanup, EndRule::UpdateKeepsShortBuffer,
                      decr_mgr_decrypt_update(session, !pPart, ctx, pEncryptedPart, ulEncryptedPartLen, pPart,
                                              pulPartLen));
    });
    call.Exit(X(hSession), kNoBytes, Deref(pulPartLen), Deref(pulPartLen), X(rv));
    return rv;
}

// Ends a decryption fed in parts. When it fails with something other than CKR_BUFFER_TOO_SMALL,
// the context is cleaned up and a repeated call answers CKR_OPERATION_NOT_INITIALIZED.
P11_EXPORT CK_RV C_DecryptFinal(CK_SESSION_HANDLE hSession, CK_BYTE_PTR pLastPart, CK_ULONG_PTR pulLastPartLen)
{
    EntryCall call(Fn::DecryptFinal);
    call.Enter(X(hSession));
    const CK_RV rv = call.RunSession(hSession, NoChecks, [&](CSession& session) -> CK_RV {
        EncrDecrContext& ctx = session.ops.decrypt;
        if (!pulLastPartLen) return Finish(ctx, decr_mgr_cleanup, EndRule::Single, CKR_ARGUMENTS_BAD);
        if (!ctx.bActive) return CKR_OPERATION_NOT_INITIALIZED;
        const bool query = !pLastPart;
        return Finish(ctx, decr_mgr_cleanup, EndRule::Single,
                      decr_mgr_decrypt_final(session, query, ctx, pLastPart, pulLastPartLen), query);
    });
    call.Exit(X(hSession), kNoBytes, Deref(pulLastPartLen), Deref(pulLastPartLen), X(rv));
    return rv;
}

// ---- digests ----

P11_EXPORT CK_RV C_Digest(CK_SESSION_HANDLE hSession, CK_BYTE_PTR pData, CK_ULONG ulDataLen, CK_BYTE_PTR pDigest,
                          CK_ULONG_PTR pulDigestLen)
{
    EntryCall call(Fn::Digest);
    call.Enter(X(hSession), kNoBytes, X(ulDataLen), X(ulDataLen));
    const CK_RV rv = call.RunSession(hSession, NoChecks, [&](CSession& session) -> CK_RV {
        DigestContext& ctx = session.ops.digest;
        // The length is not tested, so zero bytes with a non-null pointer go to the manager as an
        // empty message. The test sits inside the session part, where the context is at hand for
        // the cleanup.
        if (!pData || !pulDigestLen) return Finish(ctx, digest_mgr_cleanup, EndRule::Single, CKR_ARGUMENTS_BAD);
        if (!ctx.bActive) return CKR_OPERATION_NOT_INITIALIZED;
        // Asking for the digest length first is allowed: the data is passed again in the second
        // call, and Finish keeps the context between the two.
        const bool query = !pDigest;
        return Finish(ctx, digest_mgr_cleanup, EndRule::Single,
                      digest_mgr_digest(session, query, ctx, pData, ulDataLen, pDigest, pulDigestLen), query);
    });
    // The digest bytes are logged when the call succeeded with a buffer. After a query or a
    // failure OutputOf yields null.
    call.Exit(X(hSession), OutputOf(rv, pDigest), Deref(pulDigestLen), Deref(pulDigestLen), X(rv));
    return rv;
}

// Adds a part to the running digest. There is no output buffer, so no failure can be mended by
// repeating the call, and the plain Update rule ends the digest on each one coming from the
// manager.
P11_EXPORT CK_RV C_DigestUpdate(CK_SESSION_HANDLE hSession, CK_BYTE_PTR pPart, CK_ULONG ulPartLen)
{
    EntryCall call(Fn::DigestUpdate);
    call.Enter(X(hSession), kNoBytes, X(ulPartLen), X(ulPartLen));
    // A null part is bad when a length comes with it: null with 5 is refused and ends the digest,
    // null with 0 goes on to the session part.
    const CK_RV rv = call.RunSession(hSession, [&] { return RefuseDigestArgs(hSession, !pPart && ulPartLen != 0); },
                                     [&](CSession& session) -> CK_RV {
                                         DigestContext& ctx = session.ops.digest;
                                         if (!ctx.bActive) return CKR_OPERATION_NOT_INITIALIZED;
                                         // Reached with a null part and length 0, since the check
                                         // above has refused other null parts. There is nothing to
                                         // add, and the digest stays active.
                                         if (!pPart) return CKR_OK;
                                         return Finish(ctx, digest_mgr_cleanup, EndRule::Update,
                                                       digest_mgr_digest_update(session, ctx, pPart, ulPartLen));
                                     });
    call.Exit(X(hSession), X(rv));
    return rv;
}

// Feeds a key object's value into the running digest, between C_DigestInit and C_DigestFinal, in
// place of data the caller would pass. A refused key ends the digest, as another failure would.
P11_EXPORT CK_RV C_DigestKey(CK_SESSION_HANDLE hSession, CK_OBJECT_HANDLE hKey)
{
    EntryCall call(Fn::DigestKey);
    call.Enter(X(hSession), X(hKey));
    const CK_RV rv = call.RunSession(hSession, NoChecks, [&](CSession& session) -> CK_RV {
        DigestContext& ctx = session.ops.digest;
        if (!ctx.bActive) return CKR_OPERATION_NOT_INITIALIZED;
        return Finish(ctx, digest_mgr_cleanup, EndRule::Update, digest_mgr_digest_key(session, ctx, hKey));
    });
    call.Exit(X(hSession), X(hKey), X(rv));
    return rv;
}

// Delivers the digest of the parts and keys fed so far. The exit line depends on what went in, so
// the function carries one fact about the context out of the session lambda.
P11_EXPORT CK_RV C_DigestFinal(CK_SESSION_HANDLE hSession, CK_BYTE_PTR pDigest, CK_ULONG_PTR pulDigestLen)
{
    EntryCall call(Fn::DigestFinal);
    call.Enter(X(hSession));
    // Set inside the lambda and read after it. On the paths that leave it false without looking at
    // the context, the answer is an error, and OutputOf then withholds the bytes anyway.
    bool secret = false;
    const CK_RV rv = call.RunSession(
        hSession, [&] { return RefuseDigestArgs(hSession, !pulDigestLen); }, [&](CSession& session) -> CK_RV {
            DigestContext& ctx = session.ops.digest;
            if (!ctx.bActive) return CKR_OPERATION_NOT_INITIALIZED;
            // Must be read before Finish, whose cleanup may reset the context. Read afterwards,
            // the flag could be lost and the digest of a secret key would be written to the log.
            secret = ctx.secretDigested;
            const bool query = !pDigest;
            return Finish(ctx, digest_mgr_cleanup, EndRule::Single,
                          digest_mgr_digest_final(session, query, ctx, pDigest, pulDigestLen), query);
        });
    // Two conditions must hold for bytes to be logged: no secret key went into the digest, and the
    // call succeeded.
    call.Exit(X(hSession), secret ? kNoBytes : OutputOf(rv, pDigest), Deref(pulDigestLen), Deref(pulDigestLen),
              X(rv));
    return rv;
}

// ---- signatures and verification ----

P11_EXPORT CK_RV C_Sign(CK_SESSION_HANDLE hSession, CK_BYTE_PTR pData, CK_ULONG ulDataLen, CK_BYTE_PTR pSignature,
                        CK_ULONG_PTR pulSignatureLen)
{
    EntryCall call(Fn::Sign);
    // Starts as false, so a call that fails before reaching the context logs no signature bytes.
    bool loggable = false;
    call.Enter(X(hSession), kNoBytes, X(ulDataLen), X(ulDataLen));
    const CK_RV rv = call.RunSession(hSession, NoChecks, [&](CSession& session) -> CK_RV {
        SignVerifyContext& ctx = session.ops.sign;
        // Taken ahead of the argument checks and of Finish, because the cleanup may clear the
        // mechanism. If no signature is active the value has no effect: the call then fails and
        // OutputOf gives null.
        loggable = SignatureLoggable(ctx);
        // Data of length zero is let through with a non-null pointer; a missing pointer ends the
        // signature operation.
        if (!pData || !pulSignatureLen) return Finish(ctx, sign_mgr_cleanup, EndRule::Single, CKR_ARGUMENTS_BAD);
        if (!ctx.bActive) return CKR_OPERATION_NOT_INITIALIZED;
        const bool query = !pSignature;
        // A length query keeps the signature operation, so the usual pair of calls works: first
        // for the size, then with a buffer of that size and the same data.
        return Finish(ctx, sign_mgr_cleanup, EndRule::Single,
                      sign_mgr_sign(session, query, ctx, pData, ulDataLen, pSignature, pulSignatureLen), query);
    });
    call.Exit(X(hSession), loggable ? OutputOf(rv, pSignature) : kNoBytes, Deref(pulSignatureLen),
              Deref(pulSignatureLen), X(rv));
    return rv;
}

// Adds a part to a signature that C_SignFinal will deliver. No output buffer is involved, so no
// answer asks for a retry, and a failure from the manager ends the operation.
P11_EXPORT CK_RV C_SignUpdate(CK_SESSION_HANDLE hSession, CK_BYTE_PTR pPart, CK_ULONG ulPartLen)
{
    EntryCall call(Fn::SignUpdate);
    call.Enter(X(hSession), kNoBytes, X(ulPartLen), X(ulPartLen));
    const CK_RV rv = call.RunSession(hSession, NoChecks, [&](CSession& session) -> CK_RV {
        SignVerifyContext& ctx = session.ops.sign;
        // A null part is refused even with length zero, unlike in C_DigestUpdate.
        if (!pPart) return Finish(ctx, sign_mgr_cleanup, EndRule::Update, CKR_ARGUMENTS_BAD);
        if (!ctx.bActive) return CKR_OPERATION_NOT_INITIALIZED;
        return Finish(ctx, sign_mgr_cleanup, EndRule::Update, sign_mgr_sign_update(session, ctx, pPart, ulPartLen));
    });
    call.Exit(X(hSession), X(rv));
    return rv;
}

// Produces the signature over the parts given to C_SignUpdate. The data is not passed again, so
// the context must survive a length query or a short buffer; the Single rule sees to that.
P11_EXPORT CK_RV C_SignFinal(CK_SESSION_HANDLE hSession, CK_BYTE_PTR pSignature, CK_ULONG_PTR pulSignatureLen)
{
    EntryCall call(Fn::SignFinal);
    bool loggable = false;
    call.Enter(X(hSession));
    const CK_RV rv = call.RunSession(hSession, NoChecks, [&](CSession& session) -> CK_RV {
        SignVerifyContext& ctx = session.ops.sign;
        // Read before Finish for the same reason as in C_Sign: the cleanup may wipe the mechanism
        // that decides about logging.
        loggable = SignatureLoggable(ctx);
        if (!pulSignatureLen) return Finish(ctx, sign_mgr_cleanup, EndRule::Single, CKR_ARGUMENTS_BAD);
        if (!ctx.bActive) return CKR_OPERATION_NOT_INITIALIZED;
        const bool query = !pSignature;
        return Finish(ctx, sign_mgr_cleanup, EndRule::Single,
                      sign_mgr_sign_final(session, query, ctx, pSignature, pulSignatureLen), query);
    });
    call.Exit(X(hSession), loggable ? OutputOf(rv, pSignature) : kNoBytes, Deref(pulSignatureLen),
              Deref(pulSignatureLen), X(rv));
    return rv;
}

// Signs in one call with a mechanism from which the data can be recovered. It shares the session's
// sign context with C_Sign, so C_SignInit and C_SignRecoverInit exclude each other while one of
// them is active.
P11_EXPORT CK_RV C_SignRecover(CK_SESSION_HANDLE hSession, CK_BYTE_PTR pData, CK_ULONG ulDataLen,
                               CK_BYTE_PTR pSignature, CK_ULONG_PTR pulSignatureLen)
{
    EntryCall call(Fn::SignRecover);
    bool loggable = false;
    call.Enter(X(hSession), kNoBytes, X(ulDataLen), X(ulDataLen));
    const CK_RV rv = call.RunSession(hSession, NoChecks, [&](CSession& session) -> CK_RV {
        SignVerifyContext& ctx = session.ops.sign;
        loggable = SignatureLoggable(ctx);
        if (!pData || !pulSignatureLen) return Finish(ctx, sign_mgr_cleanup, EndRule::Single, CKR_ARGUMENTS_BAD);
        // An active signature without the recover flag is treated as not started. This return
        // bypasses Finish, so that signature stays active and can still be completed.
        if (!ctx.bActive || !ctx.bRecover) return CKR_OPERATION_NOT_INITIALIZED;
        const bool query = !pSignature;
        return Finish(ctx, sign_mgr_cleanup, EndRule::Single,
                      sign_mgr_sign_recover(session, query, ctx, pData, ulDataLen, pSignature, pulSignatureLen), query);
    });
    call.Exit(X(hSession), loggable ? OutputOf(rv, pSignature) : kNoBytes, Deref(pulSignatureLen),
              Deref(pulSignatureLen), X(rv));
    return rv;
}

// Checks a signature in one call. There is no output whose size could be asked for, hence no query
// flag and no answer that leaves the operation open.
P11_EXPORT CK_RV C_Verify(CK_SESSION_HANDLE hSession, CK_BYTE_PTR pData, CK_ULONG ulDataLen, CK_BYTE_PTR pSignature,
                          CK_ULONG ulSignatureLen)
{
    EntryCall call(Fn::Verify);
    call.Enter(X(hSession), kNoBytes, X(ulDataLen), X(ulDataLen), pSignature, X(ulSignatureLen), X(ulSignatureLen));
    const CK_RV rv = call.RunSession(hSession, NoChecks, [&](CSession& session) -> CK_RV {
        SignVerifyContext& ctx = session.ops.verify;
        // The signature's length is not tested here; the manager receives it and judges it.
        if (!pData || !ulDataLen || !pSignature) return Finish(ctx, verify_mgr_cleanup, EndRule::Always, CKR_ARGUMENTS_BAD);
        if (!ctx.bActive) return CKR_OPERATION_NOT_INITIALIZED;
        // A wrong signature ends the operation just as a correct one does, so another attempt
        // needs a new C_VerifyInit.
        return Finish(ctx, verify_mgr_cleanup, EndRule::Always,
                      verify_mgr_verify(session, ctx, pData, ulDataLen, pSignature, ulSignatureLen));
    });
    call.Exit(X(hSession), X(rv));
    return rv;
}

// Adds a part to a verification that C_VerifyFinal will decide. Until then nothing is said about
// the signature.
P11_EXPORT CK_RV C_VerifyUpdate(CK_SESSION_HANDLE hSession, CK_BYTE_PTR pPart, CK_ULONG ulPartLen)
{
    EntryCall call(Fn::VerifyUpdate);
    call.Enter(X(hSession), kNoBytes, X(ulPartLen), X(ulPartLen));
    const CK_RV rv = call.RunSession(hSession, NoChecks, [&](CSession& session) -> CK_RV {
        SignVerifyContext& ctx = session.ops.verify;
        // An empty part counts as a bad argument here and ends the verification.
        if (!pPart || !ulPartLen) return Finish(ctx, verify_mgr_cleanup, EndRule::Update, CKR_ARGUMENTS_BAD);
        if (!ctx.bActive) return CKR_OPERATION_NOT_INITIALIZED;
        return Finish(ctx, verify_mgr_cleanup, EndRule::Update,
                      verify_mgr_verify_update(session, ctx, pPart, ulPartLen));
    });
    call.Exit(X(hSession), X(rv));
    return rv;
}

// Compares the signature with the parts collected by C_VerifyUpdate. The result is final: whatever
// the manager answers, the context is cleaned up.
P11_EXPORT CK_RV C_VerifyFinal(CK_SESSION_HANDLE hSession, CK_BYTE_PTR pSignature, CK_ULONG ulSignatureLen)
{
    EntryCall call(Fn::VerifyFinal);
    call.Enter(X(hSession), pSignature, X(ulSignatureLen), X(ulSignatureLen));
    const CK_RV rv = call.RunSession(hSession, NoChecks, [&](CSession& session) -> CK_RV {
        SignVerifyContext& ctx = session.ops.verify;
        // An empty signature is refused before the manager is asked, and that too ends the
        // verification.
        if (!pSignature || !ulSignatureLen) return Finish(ctx, verify_mgr_cleanup, EndRule::Always, CKR_ARGUMENTS_BAD);
        if (!ctx.bActive) return CKR_OPERATION_NOT_INITIALIZED;
        return Finish(ctx, verify_mgr_cleanup, EndRule::Always,
                      verify_mgr_verify_final(session, ctx, pSignature, ulSignatureLen));
    });
    call.Exit(X(hSession), X(rv));
    return rv;
}

// Returns the data held in the signature, so unlike C_Verify it has an output buffer and follows
// the Single rule: a query or a short buffer leaves the operation open.
P11_EXPORT CK_RV C_VerifyRecover(CK_SESSION_HANDLE hSession, CK_BYTE_PTR pSignature, CK_ULONG ulSignatureLen,
                                 CK_BYTE_PTR pData, CK_ULONG_PTR pulDataLen)
{
    EntryCall call(Fn::VerifyRecover);
    call.Enter(X(hSession), pSignature, X(ulSignatureLen), X(ulSignatureLen));
    const CK_RV rv = call.RunSession(hSession, NoChecks, [&](CSession& session) -> CK_RV {
        SignVerifyContext& ctx = session.ops.verify;
        if (!pSignature || !pulDataLen) return Finish(ctx, verify_mgr_cleanup, EndRule::Single, CKR_ARGUMENTS_BAD);
        // Needs a verification started for recovery. One started by C_VerifyInit shares this
        // context and is left active by the refusal.
        if (!ctx.bActive || !ctx.bRecover) return CKR_OPERATION_NOT_INITIALIZED;
        const bool query = !pData;
        return Finish(ctx, verify_mgr_cleanup, EndRule::Single,
                      verify_mgr_verify_recover(session, query, ctx, pSignature, ulSignatureLen, pData, pulDataLen),
                      query);
    });
    call.Exit(X(hSession), kNoBytes, Deref(pulDataLen), Deref(pulDataLen), X(rv));
    return rv;
}

// ---- dual-function updates: the single functions, each with its own log lines ----

P11_EXPORT CK_RV C_DigestEncryptUpdate(CK_SESSION_HANDLE hSession, CK_BYTE_PTR pPart, CK_ULONG ulPartLen,
                                       CK_BYTE_PTR pEncryptedPart, CK_ULONG_PTR pulEncryptedPartLen)
{
    EntryCall call(Fn::DigestEncryptUpdate);
    call.Enter(X(hSession), kNoBytes, X(ulPartLen), X(ulPartLen));
    // Run is used without a session, because the two functions called inside look it up themselves
    // and end their own operations by their own rules.
    const CK_RV rv = call.Run(NoChecks, [&] {
        CK_RV r = C_EncryptUpdate(hSession, pPart, ulPartLen, pEncryptedPart, pulEncryptedPartLen);
        // The part is digested after output was really produced. On a length query or a short
        // buffer the caller will send the same part again, and digesting it now would count it
        // twice. If the digest step fails, the ciphertext has already been written and the
        // encryption has moved on.
        if (r == CKR_OK && pEncryptedPart) r = C_DigestUpdate(hSession, pPart, ulPartLen);
        return r;
    });
    call.Exit(X(hSession), kNoBytes, Deref(pulEncryptedPartLen), Deref(pulEncryptedPartLen), X(rv));
    return rv;
}

// Works like C_DigestEncryptUpdate with the sign context in place of the digest. Both operations
// must have been started in this session; if no signature was started, the encryption has already
// advanced when the error comes back.
P11_EXPORT CK_RV C_SignEncryptUpdate(CK_SESSION_HANDLE hSession, CK_BYTE_PTR pPart, CK_ULONG ulPartLen,
                                     CK_BYTE_PTR pEncryptedPart, CK_ULONG_PTR pulEncryptedPartLen)
{
    EntryCall call(Fn::SignEncryptUpdate);
    call.Enter(X(hSession), kNoBytes, X(ulPartLen), X(ulPartLen));
    const CK_RV rv = call.Run(NoChecks, [&] {
        CK_RV r = C_EncryptUpdate(hSession, pPart, ulPartLen, pEncryptedPart, pulEncryptedPartLen);
        // It is the plaintext part that is signed, not the encrypted output, and a query signs
        // nothing.
        if (r == CKR_OK && pEncryptedPart) r = C_SignUpdate(hSession, pPart, ulPartLen);
        return r;
    });
    call.Exit(X(hSession), kNoBytes, Deref(pulEncryptedPartLen), Deref(pulEncryptedPartLen), X(rv));
    return rv;
}

// The order is the reverse of C_DigestEncryptUpdate: the plaintext must exist before it can be
// digested.
P11_EXPORT CK_RV C_DecryptDigestUpdate(CK_SESSION_HANDLE hSession, CK_BYTE_PTR pEncryptedPart,
                                       CK_ULONG ulEncryptedPartLen, CK_BYTE_PTR pPart, CK_ULONG_PTR pulPartLen)
{
    EntryCall call(Fn::DecryptDigestUpdate);
    call.Enter(X(hSession), kNoBytes, X(ulEncryptedPartLen), X(ulEncryptedPartLen));
    const CK_RV rv = call.Run(NoChecks, [&] {
        CK_RV r = C_DecryptUpdate(hSession, pEncryptedPart, ulEncryptedPartLen, pPart, pulPartLen);
        // Digests the bytes produced, not the bytes received: if 32 bytes go in and 16 come out,
        // 16 are digested. Reading *pulPartLen is sound because C_DecryptUpdate refuses a null
        // length pointer, so CKR_OK implies there is one.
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
    call.Enter(X(hSession), kNoBytes, X(ulEncryptedPartLen), X(ulEncryptedPartLen));
    const CK_RV rv = call.Run(NoChecks, [&] {
        CK_RV r = C_DecryptUpdate(hSession, pEncryptedPart, ulEncryptedPartLen, pPart, pulPartLen);
        // As with the digest, the plaintext just written is what gets verified, and a length query
        // leaves the verification untouched.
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
    // Declared outside the lambdas because the first fills it and the second reads it.
    CAttributesMap tmpl;
    const CK_RV rv = call.RunSession(
        hSession,
        [&] {
            // CKR_OK is zero, so the condition is true for an error code, which is returned at
            // once. The pointer check must come before validate_mechanism.
            if (CK_RV bad = Required(pMechanism, phKey)) return bad;
            if (CK_RV invalid = validate_mechanism(pMechanism)) return invalid;
            // Last of the checks, so a template is not imported for a mechanism that would be
            // refused. A failure here stops the call before a key is generated.
            return tmpl.ImportOptionalTemplate(pTemplate, ulCount);
        },
        [&](CSession& session) { return key_mgr_generate_key(session, pMechanism, tmpl, phKey); });
    call.Exit(X(hSession), pMechanism, Deref(phKey), X(rv));
    return rv;
}

// Makes two objects from two templates and gives back two handles. Both templates are imported
// before the session part starts, so a bad private key template is reported before generation
// begins.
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
            // The public template goes first: if both are bad, its error is the one the caller
            // sees.
            if (CK_RV failed = publicTmpl.ImportOptionalTemplate(pPublicKeyTemplate, ulPublicKeyAttributeCount)) return failed;
            return privateTmpl.ImportOptionalTemplate(pPrivateKeyTemplate, ulPrivateKeyAttributeCount);
        },
        [&](CSession& session) {
            return key_mgr_generate_key_pair(session, pMechanism, publicTmpl, privateTmpl, phPublicKey, phPrivateKey);
        });
    call.Exit(X(hSession), pMechanism, Deref(phPublicKey), Deref(phPrivateKey), X(rv));
    return rv;
}

// Wrapping is complete in one call and uses no operation context, so there is no bActive test and
// no Finish. A query can be followed by the real call without anything being kept in between.
P11_EXPORT CK_RV C_WrapKey(CK_SESSION_HANDLE hSession, CK_MECHANISM_PTR pMechanism, CK_OBJECT_HANDLE hWrappingKey,
                           CK_OBJECT_HANDLE hKey, CK_BYTE_PTR pWrappedKey, CK_ULONG_PTR pulWrappedKeyLen)
{
    EntryCall call(Fn::WrapKey);
    call.Enter(X(hSession), pMechanism, X(hWrappingKey), X(hKey));
    const CK_RV rv = call.RunSession(
        hSession,
        [&] {
            // The output buffer is left out of the required pointers, since null means a length
            // query.
            if (CK_RV bad = Required(pMechanism, pulWrappedKeyLen)) return bad;
            return validate_mechanism(pMechanism);
        },
        [&](CSession& session) {
            // The comparison supplies the query flag, true when the caller gave no buffer for the
            // wrapped key.
            return key_mgr_wrap_key(session, pWrappedKey == nullptr, pMechanism, hWrappingKey, hKey, pWrappedKey,
                                    pulWrappedKeyLen);
        });
    call.Exit(X(hSession), pMechanism, X(hWrappingKey), X(hKey), kNoBytes, Deref(pulWrappedKeyLen),
              Deref(pulWrappedKeyLen), X(rv));
    return rv;
}

// Turns wrapped bytes back into a key object described by the template. Its arguments, mechanism
// and template are settled before the session is looked up.
P11_EXPORT CK_RV C_UnwrapKey(CK_SESSION_HANDLE hSession, CK_MECHANISM_PTR pMechanism, CK_OBJECT_HANDLE hUnwrappingKey,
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
            // Required covers the pointers, so the length needs its own test: a non-null pointer
            // with length zero gets the same answer as a missing one.
            if (ulWrappedKeyLen == 0) return CKR_ARGUMENTS_BAD;
            if (CK_RV invalid = validate_mechanism(pMechanism)) return invalid;
            return tmpl.ImportOptionalTemplate(pTemplate, ulAttributeCount);
        },
        [&](CSession& session) {
            // The manager takes the unwrapping key's handle after the wrapped bytes, an order
            // different from this function's own parameters.
            return key_mgr_unwrap_key(session, pMechanism, tmpl, pWrappedKey, ulWrappedKeyLen, hUnwrappingKey, phKey);
        });
    call.Exit(X(hSession), pMechanism, X(rv));
    return rv;
}

// Derives a new key from a base key, a mechanism and a template. It keeps no operation context, so
// each call stands alone.
P11_EXPORT CK_RV C_DeriveKey(CK_SESSION_HANDLE hSession, CK_MECHANISM_PTR pMechanism, CK_OBJECT_HANDLE hBaseKey,
                             CK_ATTRIBUTE_PTR pTemplate, CK_ULONG ulAttributeCount, CK_OBJECT_HANDLE_PTR phKey)
{
    EntryCall call(Fn::DeriveKey);
    call.Enter(X(hSession), pMechanism, X(hBaseKey), pTemplate, ulAttributeCount, X(ulAttributeCount));
    CAttributesMap tmpl;
    const CK_RV rv = call.RunSession(
        hSession,
        [&] {
            // CheckMechanism covers both the null test and the mechanism table. The handle pointer
            // is not examined in these checks; it goes to key_mgr_derive_key as the caller gave
            // it.
            if (CK_RV bad = CheckMechanism(pMechanism)) return bad;
            return tmpl.ImportOptionalTemplate(pTemplate, ulAttributeCount);
        },
        [&](CSession& session) { return key_mgr_derive_key(session, pMechanism, hBaseKey, phKey, tmpl); });
    call.Exit(X(hSession), pMechanism, X(hBaseKey), Deref(phKey), X(rv));
    return rv;
}
