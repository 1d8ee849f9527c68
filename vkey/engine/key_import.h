// The plaintext layouts of imported key pairs, as the key reads them after
// unwrapping (outside input: every length is checked).
//
// RSA, key pair or private key (k = modulus bytes, 128 or 256):
//   n (k) || e (4) || d (k) || p (k/2) || q (k/2) || dp (k/2) || dq (k/2) || qinv (k/2)
//   = 580 or 1156 bytes, followed by nothing, or by 0x80 and zeros, or by zeros.
// RSA, public key only: n (k) || e (4), with the same tails.
// SM2 key-import record (208 bytes, clear except the private key):
//   u32 LE algorithm, u32 LE bits (256), X (64), Y (64), u32 LE algorithm,
//   u32 LE bits (256), the private-key field (64) enciphered under the session
//   key; the deciphered field holds d in its last 32 bytes.
#pragma once

#include <optional>

#include "vkey/engine/bytes.h"
#include "vkey/engine/rsa_ops.h"

namespace vkey::keyimport {

constexpr std::size_t kSm2RecordLength = 208;
constexpr std::size_t kSm2EncryptedFieldOffset = 144;
constexpr std::size_t kSm2EncryptedFieldLength = 64;

// Components of a deciphered RSA key pair; e, d and the CRT values empty for a public key only.
std::optional<rsa::Components> parseRsa(const std::uint8_t* data, std::size_t len, bool publicOnly);

struct Sm2Record {
  Bytes x, y;         // 32 bytes each, the last of their 64-byte fields
  Bytes encryptedD;   // 64 bytes
};
std::optional<Sm2Record> parseSm2Record(const Bytes& data);

}  // namespace vkey::keyimport
