// MechanismList.h - the mechanisms of the provider as one table of data.
// Each row names a mechanism with its key sizes, whether the key runs it,
// the checks that start its operations and the bodies that run them. The
// same rows answer C_GetMechanismList and C_GetMechanismInfo and dispatch the
// operations, and a row's flags are derived from the bodies it has: no
// mechanism is listed that does not run, none runs that is not listed, and
// each announces only the operations it performs.
#ifndef P11_MECHANISM_LIST_H
#define P11_MECHANISM_LIST_H

#include <cstddef>

#include "qx_pkcs11.h"
#include "sessions/OperationContexts.h"

namespace p11 {

class CAttributesMap;
class CSession;
struct GeneratedKeyPair;

// ---- bodies: the arguments of the manager call that reaches them ----
using CipherBody = CK_RV (*)(CSession&, bool lengthOnly, EncrDecrContext&, const CK_BYTE* in, CK_ULONG inLen,
                             CK_BYTE* out, CK_ULONG* outLen);
using CipherFinalBody = CK_RV (*)(CSession&, bool lengthOnly, EncrDecrContext&, CK_BYTE* out, CK_ULONG* outLen);
using SignBody = CK_RV (*)(CSession&, bool lengthOnly, SignVerifyContext&, const CK_BYTE* data, CK_ULONG dataLen,
                           CK_BYTE* signature, CK_ULONG* signatureLen);
using UpdateBody = CK_RV (*)(CSession&, SignVerifyContext&, const CK_BYTE* part, CK_ULONG partLen);
using SignFinalBody = CK_RV (*)(CSession&, bool lengthOnly, SignVerifyContext&, CK_BYTE* signature,
                                CK_ULONG* signatureLen);
using VerifyBody = CK_RV (*)(CSession&, SignVerifyContext&, const CK_BYTE* data, CK_ULONG dataLen,
                             const CK_BYTE* signature, CK_ULONG signatureLen);
using VerifyFinalBody = CK_RV (*)(CSession&, SignVerifyContext&, const CK_BYTE* signature, CK_ULONG signatureLen);
using VerifyRecoverBody = CK_RV (*)(CSession&, bool lengthOnly, SignVerifyContext&, const CK_BYTE* signature,
                                    CK_ULONG signatureLen, CK_BYTE* data, CK_ULONG* dataLen);
using KeyPairBody = CK_RV (*)(CSession&, CAttributesMap& publicMap, CAttributesMap& privateMap, GeneratedKeyPair*);
// Secret-key generation into the new object's attributes.
using KeyGenBody = CK_RV (*)(CSession&, CAttributesMap& map, const CK_MECHANISM* pMechanism);
// Derivation from a base key; the new key's handle (or handles, in the
// mechanism's parameter) come back from the body.
using DeriveBody = CK_RV (*)(CSession&, const CK_MECHANISM* pMechanism, CK_OBJECT_HANDLE hBaseKey,
                             CAttributesMap& tmpl, CK_OBJECT_HANDLE* phKey);

struct CipherBodies {
    CipherBody single = nullptr;
    CipherBody update = nullptr;
    CipherFinalBody final = nullptr;
};
struct SignBodies {
    SignBody single = nullptr;
    UpdateBody update = nullptr;
    SignFinalBody final = nullptr;
    SignBody recover = nullptr;
};
struct VerifyBodies {
    VerifyBody single = nullptr;
    UpdateBody update = nullptr;
    VerifyFinalBody final = nullptr;
    VerifyRecoverBody recover = nullptr;
};

// ---- starts: what an operation's start checks ----
// Encryption and decryption: the parameter's length, the key types, the
// size of the zeroed work buffer.
struct CipherStart {
    CK_ULONG parameterLen = 0;
    CK_KEY_TYPE keyTypes[2] = {~0UL, ~0UL};
    CK_ULONG workBuffer = 0;
};
// A key type or class that a start accepts whatever it is.
constexpr CK_ULONG kAnyValue = ~0UL - 1;

// The key classes a start accepts, and its answer for any other.
struct ClassRule {
    CK_OBJECT_CLASS classes[2] = {~0UL, ~0UL};
    CK_RV otherwise = CKR_KEY_TYPE_INCONSISTENT;
};
// A MAC length parameter (CK_MAC_GENERAL_PARAMS, one CK_ULONG) and the
// values each side accepts.
struct MacLengthRule {
    bool present = false;
    CK_ULONG signMin = 0, signMax = 0;
    CK_ULONG verifyMin = 0, verifyMax = 0;
};
// Signing and verification: the parameter (none, or a MAC length; a start
// that ignores its signing parameter takes any), the key type, the classes
// of each side, and whether the operation keeps a hash-then-sign work record.
struct SignStart {
    CK_KEY_TYPE keyType = ~0UL;
    ClassRule signing;
    ClassRule verifying;
    bool hashWork = false;
    MacLengthRule macLength;
    bool signingIgnoresParameter = false;
};

struct MechanismRow {
    CK_MECHANISM_TYPE type = 0;
    CK_ULONG minKeySize = 0;
    CK_ULONG maxKeySize = 0;
    bool hardware = false;  // the key performs it (or its private part)
    const CipherStart* cipher = nullptr;
    CipherBodies encrypt;
    CipherBodies decrypt;
    unsigned long digestHash = 0;  // the algorithm library's hash of a digest mechanism
    const SignStart* signStart = nullptr;
    SignBodies sign;
    VerifyBodies verify;
    KeyPairBody generateKeyPair = nullptr;
    CK_KEY_TYPE keyPairType = ~0UL;  // the key type a key-pair generation makes
    KeyGenBody generateKey = nullptr;
    CK_KEY_TYPE keyGenType = ~0UL;   // the key type a secret-key generation makes
    DeriveBody derive = nullptr;

    // The announced flags: the operations the row's bodies perform.
    CK_FLAGS Flags() const;
    CK_MECHANISM_INFO Info() const { return {minKeySize, maxKeySize, Flags()}; }
};

// The rows in the order C_GetMechanismList hands them out (the table,
// table/MechanismTable.cpp).
const MechanismRow* MechanismRows(size_t* count);
// The row of a mechanism; null when it is not listed.
const MechanismRow* FindMechanism(CK_MECHANISM_TYPE type);

// CKR_MECHANISM_INVALID unless the mechanism is listed (its parameter is not looked at).
CK_RV validate_mechanism(const CK_MECHANISM* pMechanism);
// With a list: CKR_BUFFER_TOO_SMALL (and the count) when it is short.
CK_RV GetMechanismList(CK_MECHANISM_TYPE_PTR pMechanismList, CK_ULONG_PTR pulCount);
CK_RV GetMechanismInfo(CK_MECHANISM_TYPE type, CK_MECHANISM_INFO_PTR pInfo);

}  // namespace p11

#endif  // P11_MECHANISM_LIST_H
