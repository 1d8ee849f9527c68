// The key's own cryptography, computed with OpenSSL (a private library
// context with the default and legacy providers, for MD4 and RC4): the block
// ciphers, MACs, hashes and checksums that the key's commands use.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>

#include "vkey/engine/bytes.h"

namespace vkey {
namespace crypto {

// Two-key triple DES (16-byte key) on whole 8-byte blocks.
Bytes tdes2Ecb(const Bytes& key, const Bytes& in, bool encrypt = true);
Bytes tdes2Cbc(const Bytes& key, const Bytes& iv, const Bytes& in, bool encrypt = true);
// SM4 (16-byte key) in ECB mode on whole 16-byte blocks.
Bytes sm4Ecb(const Bytes& key, const Bytes& in, bool encrypt = true);
// CBC-MAC with SM4 and ISO/IEC 7816-4 padding (0x80, then zeros; a message of
// whole blocks gains a full block). The IV is taken as given when it is 16
// bytes, otherwise padded the same way.
Bytes sm4Mac(const Bytes& key, const Bytes& iv, const Bytes& message);

enum class Hash { Md4, Md5, Sha1, Sha256 };
Bytes digest(Hash h, const Bytes& data);

// RC4 keystream applied to `data` (a fresh key schedule each call).
Bytes rc4(const Bytes& key, const Bytes& data);

// CRC-16/XMODEM: polynomial 0x1021, initial value 0, no reflection.
std::uint16_t crc16Xmodem(const Bytes& data);

// Thrown when OpenSSL refuses an operation (a key of the wrong length, a
// length that is not whole blocks).
struct CryptoError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

}  // namespace crypto
}  // namespace vkey
