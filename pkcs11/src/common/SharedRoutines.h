// SharedRoutines.h - small routines several parts of the provider call:
// blank-padded text fields, the known attribute types, PKCS padding for the
// block ciphers, leading zero bytes of big integers and the hash of the
// hash-then-sign RSA mechanisms.
#ifndef P11_SHARED_ROUTINES_H
#define P11_SHARED_ROUTINES_H

#include "qx_pkcs11.h"
#include "qxa_ids.h"

namespace p11 {

// Turns a NUL-terminated text in a field of n bytes into the field padded
// with blanks and without a NUL; a field already padded comes out unchanged.
void blank_padded_str(unsigned char* field, int n);
inline void blank_padded_str(char* field, int n) { blank_padded_str(reinterpret_cast<unsigned char*>(field), n); }

// 1 for the attribute types the provider knows (every vendor type included).
int is_attribute_defined(CK_ATTRIBUTE_TYPE type);

// Writes the padding of a block cipher (n bytes of value n, n = 1..B) from
// `pad` on; CKR_FUNCTION_FAILED when dataLen + n would pass totalLen.
CK_RV add_pkcs_padding(CK_BYTE* pad, CK_ULONG blockSize, CK_ULONG dataLen, CK_ULONG totalLen);
// The length without the padding that the last byte names. A padding byte
// larger than the length gives a result above the input length, which the
// callers refuse; an empty buffer gives 0 without reading it.
CK_RV strip_pkcs_padding(const CK_BYTE* buffer, CK_ULONG len, CK_ULONG* resultLen);

// Checks the padding of a block cipher at the end of a decrypted buffer
// (len a non-zero multiple of block, block at most 255) without a branch on
// its bytes: every byte of the last block is looked at whatever they hold.
// 1 when the padding is whole (n = 1..block bytes, each holding n), with
// *plainLen = len - n; 0 otherwise, with *plainLen = len.
unsigned check_pkcs_padding(const CK_BYTE* buffer, CK_ULONG len, CK_ULONG block, CK_ULONG* plainLen);

// Compares two byte strings of length n in time that does not depend on
// where they differ (MAC and padding checks).
bool constant_time_equal(const CK_BYTE* a, const CK_BYTE* b, CK_ULONG n);

// The big integer without its leading zero bytes (start and length within
// the same buffer).
CK_RV remove_leading_zeros(const CK_BYTE* bytes, CK_ULONG len, const CK_BYTE** start, CK_ULONG* newLen);
// The same in place on an attribute: pValue moves to the first non-zero
// byte of the same buffer and ulValueLen shrinks.
CK_RV remove_leading_zeros(CK_ATTRIBUTE* attribute);
// The number of bits of a big-endian integer (leading zero bytes and bits
// not counted): 2048 for a 2048-bit modulus, 0 for zero or no bytes.
CK_ULONG big_integer_bits(const CK_BYTE* bytes, CK_ULONG len);

// The algorithm library's hash of a hash-then-sign RSA mechanism;
// QXA_HASH_NONE for any other mechanism.
QXA_HashAID P11Mechanism2QXHashAlg(CK_MECHANISM_TYPE mechanism);

}  // namespace p11

#endif  // P11_SHARED_ROUTINES_H
