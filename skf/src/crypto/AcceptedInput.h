// AcceptedInput.h - the input lengths the cryptographic functions accept:
// one rule for the implementation's check and for its SKF_ frame's log line.
// A line prints an input only over a length the call accepts, so it never
// reads a byte of the caller's memory that the call itself would not read.
#ifndef SKF_CRYPTO_ACCEPTED_INPUT_H
#define SKF_CRYPTO_ACCEPTED_INPUT_H

#include "KeyBlobs.h"

namespace skf {

// An SM2 signature is made and checked over a 32-byte digest.
constexpr ULONG kSm2DigestLen = 32;
// The longest certificate a container file gives back (its read buffer).
constexpr ULONG kMaxCertificateLen = 8192;

inline bool Sm2DigestAccepted(const BYTE* data, ULONG len)
{
    return data != nullptr && len == kSm2DigestLen;
}

inline bool CertificateAccepted(const BYTE* cert, ULONG len)
{
    return cert != nullptr && len > 0 && len <= kMaxCertificateLen;
}

// The raw RSA operations take one modulus (BitLen / 8 bytes) of input.
inline bool RsaRawInputAccepted(ULONG bitLen, const BYTE* input, ULONG len)
{
    std::size_t k = 0;
    return input != nullptr && RsaModulusLength(bitLen, &k) && len == k;
}

// RSA verification: at most k - 11 data bytes (a type-1 block) and a
// signature of k bytes, k the blob's modulus length.
inline bool RsaVerifyInputAccepted(const RSAPUBLICKEYBLOB* blob, const BYTE* data, ULONG dataLen,
                                   const BYTE* signature, ULONG sigLen)
{
    std::size_t k = 0;
    return blob != nullptr && data != nullptr && signature != nullptr && dataLen > 0 &&
           RsaModulusLength(blob->BitLen, &k) && k >= 11 && dataLen <= k - 11 && sigLen == k;
}

// The length a log line prints an input over (%B): its own when the call
// accepts it, else 0, which prints nothing.
inline unsigned ShownLength(bool accepted, ULONG len)
{
    return accepted ? static_cast<unsigned>(len) : 0u;
}

}  // namespace skf

#endif  // SKF_CRYPTO_ACCEPTED_INPUT_H
