// ResultTable.cpp - the token manager's answers as PKCS#11 results.
#include "frame/ResultTable.h"

#include "binding/KeyCore.h"

namespace p11 {

namespace {

using K = CallKind;
constexpr K kAny = K::Other;  // a row for every kind without a row of its own

struct ResultRow {
    CK_RV from;
    CallKind kind;
    CK_RV to;
};

// Rows of one value: those of a kind first, the one for any kind last.
// clang-format off
constexpr ResultRow kRows[] = {
    // the key refused its input
    {kSwWrongData,            K::Decryption,   CKR_ENCRYPTED_DATA_INVALID},
    {kSwWrongData,            K::Unwrapping,   CKR_WRAPPED_KEY_INVALID},
    {kSwWrongData,            K::Data,         CKR_DATA_INVALID},
    {kSwWrongData,            K::Signing,      CKR_DATA_INVALID},
    {kSwWrongData,            K::ObjectMaking, CKR_ATTRIBUTE_VALUE_INVALID},
    {kSwWrongData,            kAny,            CKR_FUNCTION_FAILED},
    {kSwWrongP1P2,            K::Decryption,   CKR_ENCRYPTED_DATA_INVALID},
    {kSwWrongP1P2,            K::Unwrapping,   CKR_WRAPPED_KEY_INVALID},
    {kSwWrongP1P2,            K::Data,         CKR_DATA_INVALID},
    {kSwWrongP1P2,            K::Signing,      CKR_DATA_INVALID},
    {kSwWrongP1P2,            kAny,            CKR_FUNCTION_FAILED},
    {kSwWrongLength,          K::Decryption,   CKR_ENCRYPTED_DATA_LEN_RANGE},
    {kSwWrongLength,          K::Unwrapping,   CKR_WRAPPED_KEY_LEN_RANGE},
    {kSwWrongLength,          K::Data,         CKR_DATA_LEN_RANGE},
    {kSwWrongLength,          K::Signing,      CKR_DATA_LEN_RANGE},
    {kSwWrongLength,          kAny,            CKR_FUNCTION_FAILED},
    {KCR_DATA_LEN_RANGE,      K::Decryption,   CKR_ENCRYPTED_DATA_LEN_RANGE},
    {KCR_DATA_LEN_RANGE,      K::Unwrapping,   CKR_WRAPPED_KEY_LEN_RANGE},
    {KCR_DATA_LEN_RANGE,      K::ObjectMaking, CKR_ATTRIBUTE_VALUE_INVALID},
    {KCR_DATA_LEN_RANGE,      kAny,            CKR_DATA_LEN_RANGE},
    // a file of an object or a key is not on the key (any more)
    {KCR_SW_FILE_NOT_FOUND,   K::ObjectUse,    CKR_OBJECT_HANDLE_INVALID},
    {KCR_SW_FILE_NOT_FOUND,   K::ObjectMaking, CKR_OBJECT_HANDLE_INVALID},
    {KCR_SW_FILE_NOT_FOUND,   K::Data,         CKR_KEY_HANDLE_INVALID},
    {KCR_SW_FILE_NOT_FOUND,   K::Signing,      CKR_KEY_HANDLE_INVALID},
    {KCR_SW_FILE_NOT_FOUND,   K::Decryption,   CKR_KEY_HANDLE_INVALID},
    {KCR_SW_FILE_NOT_FOUND,   K::Unwrapping,   CKR_UNWRAPPING_KEY_HANDLE_INVALID},
    {KCR_SW_FILE_NOT_FOUND,   kAny,            CKR_DEVICE_ERROR},
    {kSwRecordNotFound,       K::ObjectUse,    CKR_OBJECT_HANDLE_INVALID},
    {kSwRecordNotFound,       kAny,            CKR_DEVICE_ERROR},
    // the key's rights and PINs
    {KCR_SW_SECURITY_STATUS,  kAny,            CKR_USER_NOT_LOGGED_IN},
    {kSwAuthBlocked,          kAny,            CKR_PIN_LOCKED},
    {kSwPinFailed,            kAny,            CKR_PIN_LOCKED},
    {KCR_DEFAULT_PIN_REFUSED, kAny,            CKR_PIN_INVALID},     // the default PIN refused as new PIN
    {KCR_PROMPT_FAILED,       kAny,            CKR_FUNCTION_FAILED}, // no prompt service, or no retry wanted
    // the key's room and functions
    {kSwNoRoom,               kAny,            CKR_DEVICE_MEMORY},
    {kSwMemoryFailure,        kAny,            CKR_DEVICE_MEMORY},
    {kSwFunctionNotSupported, kAny,            CKR_FUNCTION_NOT_SUPPORTED},
    {kSwInsNotSupported,      kAny,            CKR_FUNCTION_NOT_SUPPORTED},
    {KCR_SW_WRONG_PARAMETERS, K::ObjectMaking, CKR_ATTRIBUTE_VALUE_INVALID},
    {KCR_SW_WRONG_PARAMETERS, kAny,            CKR_FUNCTION_FAILED},
    {kSwConditionsNotMet,     kAny,            CKR_FUNCTION_FAILED},
    {KCR_NO_MORE_CONTAINERS,  kAny,            CKR_FUNCTION_FAILED},
    {KCR_CREATE_APP_FAILED,   kAny,            CKR_DEVICE_ERROR},
    {KCR_ERASE_FAILED,        kAny,            CKR_DEVICE_ERROR},
    {KCR_FILE_READ_FAILED,    kAny,            CKR_DEVICE_ERROR},
    {KCR_FILE_WRITE_FAILED,   kAny,            CKR_DEVICE_ERROR},
    {KCR_KEY_STATUS_D103,     kAny,            CKR_DEVICE_ERROR},
    // named in qx_pkcs11.h: the application may tell the person
    {KCR_KEY_TIMEOUT,         kAny,            CKR_QX_KEY_CONFIRM_TIMEOUT},
};
// clang-format on

}  // namespace

CallKind KindOf(Fn fn)
{
    switch (fn) {
    case Fn::Encrypt: case Fn::EncryptUpdate: case Fn::EncryptFinal: case Fn::Digest: case Fn::DigestUpdate:
    case Fn::DigestKey: case Fn::DigestFinal: case Fn::Verify: case Fn::VerifyUpdate: case Fn::VerifyFinal:
    case Fn::GenerateRandom: case Fn::EncryptInit: case Fn::DigestInit: case Fn::VerifyInit:
        return K::Data;
    case Fn::SignInit: case Fn::Sign: case Fn::SignUpdate: case Fn::SignFinal: case Fn::SignRecoverInit:
    case Fn::SignRecover:
        return K::Signing;
    case Fn::DecryptInit: case Fn::Decrypt: case Fn::DecryptUpdate: case Fn::DecryptFinal:
    case Fn::VerifyRecoverInit: case Fn::VerifyRecover:
        return K::Decryption;
    case Fn::UnwrapKey:
        return K::Unwrapping;
    case Fn::CreateObject: case Fn::CopyObject: case Fn::SetAttributeValue: case Fn::GenerateKey:
    case Fn::GenerateKeyPair: case Fn::DeriveKey:
        return K::ObjectMaking;
    case Fn::DestroyObject: case Fn::GetObjectSize: case Fn::GetAttributeValue: case Fn::FindObjectsInit:
    case Fn::FindObjects: case Fn::FindObjectsFinal: case Fn::WrapKey:
        return K::ObjectUse;
    case Fn::Login: case Fn::Logout: case Fn::InitPIN: case Fn::SetPIN: case Fn::InitToken:
        return K::Pin;
    default:
        return K::Other;
    }
}

CK_RV ToPkcs11Result(CallKind kind, CK_RV rv)
{
    if (rv < CKR_VENDOR_DEFINED) return rv;  // PKCS#11's own values
    const ResultRow* forAny = nullptr;
    for (const ResultRow& row : kRows) {
        if (row.from != rv) continue;
        if (row.kind == kind) return row.to;
        if (row.kind == kAny && !forAny) forAny = &row;
    }
    if (forAny) return forAny->to;
    // 0x63Cx: a wrong PIN with x tries left.
    if ((rv & ~0xFUL) == kSwPinFailed) return CKR_PIN_INCORRECT;
    // Any other status word or vendor value: the key or its token manager failed.
    return rv >= KCR_SW_BASE ? CKR_DEVICE_ERROR : CKR_FUNCTION_FAILED;
}

}  // namespace p11
