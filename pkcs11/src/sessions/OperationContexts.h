// OperationContexts.h - the five operations a session may have running
// (encryption, decryption, digest, signing, verification) as the mechanism
// managers keep them. A context that is not active answers the calls of its
// operation with CKR_OPERATION_NOT_INITIALIZED; its cleanup makes it idle and
// wipes what it held (the parameter copy, the work record, a collected
// message). A context is used by the thread calling with its session.
#ifndef P11_OPERATION_CONTEXTS_H
#define P11_OPERATION_CONTEXTS_H

#include <memory>

#include "SecureBuffer.h"
#include "qx_pkcs11.h"

namespace p11 {

// A running digest of the algorithm library.
struct DigestContext {
    DigestContext() = default;
    ~DigestContext() { ReleaseHash(); }
    DigestContext(const DigestContext&) = delete;
    DigestContext& operator=(const DigestContext&) = delete;

    // Hands a hash that was started and not finalised back to the library.
    void ReleaseHash();

    CK_MECHANISM_TYPE mechanism = 0;
    long hHash = 0;
    bool hashOpen = false;  // hHash still belongs to this context
    bool bMulti = false;
    bool bActive = false;
    bool secretDigested = false;  // a secret key's value went in: the digest stays out of the log
    qx::SecureBytes message;  // the whole message of a hash-then-sign with on-key hashing
};

// The work record of a hash-then-sign operation.
struct HashSignContext {
    DigestContext digest;
    bool bDigestStarted = false;
};

// Encryption and decryption.
struct EncrDecrContext {
    CK_OBJECT_HANDLE hKey = 0;
    CK_MECHANISM_TYPE mechanism = 0;
    qx::SecureBytes parameter;  // the context's own copy of the caller's parameter
    qx::SecureBytes work;       // the work buffer of the block ciphers
    bool bMulti = false;
    bool bActive = false;
};

// Signing and verification (also with recovery).
struct SignVerifyContext {
    CK_OBJECT_HANDLE hKey = 0;
    CK_MECHANISM_TYPE mechanism = 0;
    qx::SecureBytes parameter;
    std::unique_ptr<HashSignContext> work;  // the mechanisms that hash in several steps
    bool bMulti = false;
    bool bRecover = false;
    bool bActive = false;
};

struct OperationContexts {
    EncrDecrContext encrypt;
    EncrDecrContext decrypt;
    DigestContext digest;
    SignVerifyContext sign;
    SignVerifyContext verify;
};

}  // namespace p11

#endif  // P11_OPERATION_CONTEXTS_H
