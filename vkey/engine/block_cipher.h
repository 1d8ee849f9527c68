// Block ciphers of the key's engine (SM4, AES-128, triple DES) in ECB and
// CBC without padding, the ISO 7816-4 CBC-MAC, and message digests.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "SecureBuffer.h"
#include "vkey/engine/bytes.h"

namespace vkey {

enum class BlockAlg { Sm4, Aes128, TripleDes };  // triple DES: 16-byte (two-key) or 24-byte key

std::size_t blockSizeOf(BlockAlg alg);

// En- or deciphers whole blocks. With `iv` given the mode is CBC and *iv
// becomes the chaining value; without, ECB. Nothing for a wrong key or IV
// length or data that are not whole blocks.
std::optional<Bytes> blockCrypt(BlockAlg alg, const qx::SecureBytes& key, bool encrypt, const Bytes& data,
                                Bytes* iv = nullptr);

// CBC-MAC with ISO 7816-4 padding (0x80 and zeros, always at least one byte);
// an IV shorter than a block is padded the same way. The full last block.
std::optional<Bytes> isoCbcMac(BlockAlg alg, const qx::SecureBytes& key, const Bytes& iv, const Bytes& message);

// Digest by OpenSSL name ("SM3", "SHA256", ...); nothing for an unknown name.
std::optional<Bytes> digestOf(const std::string& name, const std::uint8_t* data, std::size_t len);
inline std::optional<Bytes> digestOf(const std::string& name, const Bytes& data) {
  return digestOf(name, data.data(), data.size());
}

}  // namespace vkey
