// OperationContexts.h - the five operations a session may have running:
// encryption, decryption, digest, signing and verification. The mechanism
// managers keep their state here; a context that is not active answers the
// calls of its operation with CKR_OPERATION_NOT_INITIALIZED.
#ifndef P11_OPERATION_CONTEXTS_H
#define P11_OPERATION_CONTEXTS_H

#include <atomic>

namespace p11 {

struct OperationContext {
    std::atomic<bool> bActive{false};
    std::atomic<bool> bRecover{false};  // signing and verification: started for recovery
};

struct OperationContexts {
    OperationContext encrypt;
    OperationContext decrypt;
    OperationContext digest;
    OperationContext sign;
    OperationContext verify;
};

}  // namespace p11

#endif  // P11_OPERATION_CONTEXTS_H
