// RsaKeyValues.h - what the RSA bodies share: the key length of a key object,
// a value of the key as a block of that length, the raw public-key operation in software on the object's own modulus and
// exponent, PKCS#1 v1.5 blocks, and a comparison that takes the same time
// whatever the bytes.
#ifndef P11_RSA_KEY_VALUES_H
#define P11_RSA_KEY_VALUES_H

#include "mechanisms/OutputRoom.h"
#include "qx_pkcs11.h"
#include "qxa_ids.h"

namespace p11 {

class CP11Object;
class CSession;

// Keys are at most 2048 bits: a block is at most this long.
constexpr CK_ULONG kMaxRsaBlock = 256;
// PKCS#1 v1.5: at least 8 padding bytes and three fixed ones.
constexpr CK_ULONG kPkcs1Overhead = 11;

// k in bytes: CKA_MODULUS_BITS / 8 when it holds a value other than 0 and all
// ones, else the length of CKA_MODULUS, else 0.
CK_ULONG asym_get_key_len(const CP11Object& key);

// Where an RSA operation runs: in software on the object's own modulus and
// exponent (encryption, verification), or on the key (signing, decryption).
enum class RsaRunsOn { Software, Key };
// k of an RSA operation in bytes. In software it is the length of
// CKA_MODULUS (0 when absent), which is what the public-key operation writes;
// on the key it is asym_get_key_len.
CK_ULONG RsaModulusLength(const CP11Object& key, RsaRunsOn where);

// A value the key gave (a signature, a raw block) as the k-byte output:
// right-aligned after zero bytes, through the room's rule. CKR_DEVICE_ERROR
// for an empty value or one longer than k.
CK_RV PutRightAligned(const CK_BYTE* value, CK_ULONG len, CK_ULONG k, OutputRoom& room);
// The token manager's algorithm for k bytes: RSA-2048 for 256, else RSA-1024.
QXA_AsymAID RsaAlgorithmOf(CK_ULONG k);
// The key file of a private key object on its key (LookUpKeyFiles):
// CKR_OK with it; CKR_DEVICE_ERROR when the key cannot be read;
// CKR_FUNCTION_FAILED when the object has no key file there.
CK_RV PrivateKeyFileOf(const CSession& session, const CP11Object& key, unsigned long* fid);

// The raw public-key operation on `in` (at most the modulus length) with the
// object's CKA_MODULUS and CKA_PUBLIC_EXPONENT; `out` receives the modulus
// length. CKR_ARGUMENTS_BAD when either value is absent or the exponent is
// longer than the key-file form's 3 bytes; CKR_FUNCTION_FAILED when the
// algorithm library refuses.
CK_RV token_rsa_encrypt(const CK_BYTE* in, CK_ULONG inLen, CK_BYTE* out, const CP11Object& key);

// A PKCS#1 v1.5 block of k bytes around `len` bytes of data (len <= k - 11):
// type 1 (00 01 FF .. FF 00 data) or type 2 (00 02, non-zero random bytes,
// 00 data). Any other block type leaves `out` untouched.
CK_RV rsa_format_block(const CK_BYTE* data, CK_ULONG len, CK_BYTE* out, CK_ULONG k, int blockType);
// The data of a type-1 block; false for a block of any other form.
bool rsa_parse_block_type1(const CK_BYTE* block, CK_ULONG k, CK_ULONG* dataOffset);

// Whether what the key's private-key operation gave back (`result`, len
// bytes, right-aligned in k) opens with the object's public values: the
// public-key operation gives the block that went in (`input`, right-aligned
// in k) unpadded, or a PKCS#1 type-1 block (around exactly `input` when it
// is given). False when the key file holds another pair's key (another
// process put a pair of the same label in the object's place). Where the
// public-key operation cannot be made (no public values, no software RSA in
// the process) the key's public-key file is read again instead.
bool OpensWithObjectKey(const CSession& session, const CP11Object& key, const CK_BYTE* result, CK_ULONG len,
                        CK_ULONG k, const CK_BYTE* input, CK_ULONG inputLen, bool padded);

// Equal bytes, in a time that depends on the length only.
bool ConstantTimeEqual(const CK_BYTE* a, const CK_BYTE* b, CK_ULONG len);

}  // namespace p11

#endif  // P11_RSA_KEY_VALUES_H
