// ResultTable.h - what the token manager answers, turned into PKCS#11
// results at one place: the frame of the entry points (EntryFrame.h).
//
// The token manager answers PKCS#11 values for the usual failures, its own
// values (KCR_) and KCR_SW(the key's status word) for the rest. None of the latter two reaches an application unless
// qx_pkcs11.h names it: one table (ResultTable.cpp) gives each of them the
// PKCS#11 result it means, with a few rows that depend on the kind of call
// (a refused input is bad ciphertext in a decryption, bad data in a
// signature). Standard PKCS#11 values pass unchanged.
#ifndef P11_RESULT_TABLE_H
#define P11_RESULT_TABLE_H

#include "frame/EntryRows.h"
#include "keycore_values.h"
#include "qx_pkcs11.h"

namespace p11 {

// The kinds of call whose answers differ.
enum class CallKind : unsigned char {
    Other,
    Data,         // encryption, signing, digests, verification, random bytes
    Signing,      // signing (a key's default PIN is changed first)
    Decryption,   // decryption and recovery of data
    Unwrapping,   // C_UnwrapKey
    ObjectMaking, // objects made or changed from an application's values
    ObjectUse,    // objects looked at, used or destroyed
    Pin,          // login and the PIN calls
};
CallKind KindOf(Fn fn);

// The PKCS#11 result of a token-manager answer in a call of that kind.
CK_RV ToPkcs11Result(CallKind kind, CK_RV rv);

}  // namespace p11

#endif  // P11_RESULT_TABLE_H
