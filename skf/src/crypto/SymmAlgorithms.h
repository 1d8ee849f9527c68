// SymmAlgorithms.h - the GM/T 0006 symmetric identifiers the provider takes,
// what each becomes for the algorithm library and the key, and PKCS#5
// padding (added on encryption, checked and removed on decryption).
#ifndef SKF_CRYPTO_SYMM_ALGORITHMS_H
#define SKF_CRYPTO_SYMM_ALGORITHMS_H

#include <cstddef>
#include <cstdint>

#include "qxa_ids.h"

namespace skf {

constexpr std::size_t kSymmBlock = 16;  // SM1, SSF33 and SM4
constexpr std::size_t kSymmKeyLen = 16;
constexpr std::size_t kMaxIvLen = 32;  // BLOCKCIPHERPARAM.IV

struct SymmAlgorithm {
    std::uint32_t sgdId;
    QXA_SymmAID aid;
    QXA_SymmMode mode;
    bool macOnly;  // the *_MAC identifiers: MAC only, no encryption
};

// The row of one of the nine identifiers, or null for any other value.
const SymmAlgorithm* FindSymmAlgorithm(std::uint32_t sgdId);
// True for the identifiers that may encrypt and decrypt (ECB and CBC).
bool IsCipherAlgorithm(std::uint32_t sgdId);
// The algorithms that run on the key (SM1, SSF33); SM4 runs in software.
inline bool RunsOnKey(QXA_SymmAID aid)
{
    return aid == QXA_SYMM_SM1 || aid == QXA_SYMM_SSF33;
}

// PKCS#5: n data bytes become (n / 16 + 1) * 16.
inline std::size_t PaddedLength(std::size_t n)
{
    return (n / kSymmBlock + 1) * kSymmBlock;
}
// Writes the padding of a message of n bytes after its data: buf holds
// PaddedLength(n) bytes, the first n of them data.
void AddPadding(std::uint8_t* buf, std::size_t n);
// The plaintext length of a padded message of n bytes (a whole number of
// blocks), or -1 when the padding is not a well-formed PKCS#5 padding.
long CheckedUnpaddedLength(const std::uint8_t* buf, std::size_t n);

}  // namespace skf

#endif  // SKF_CRYPTO_SYMM_ALGORITHMS_H
