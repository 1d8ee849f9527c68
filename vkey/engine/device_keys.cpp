// Device-key derivation from the ATR, computed with OpenSSL.
#include "vkey/engine/device_keys.h"

#include <utility>

#include "vkey/engine/key_crypto.h"

namespace vkey {
namespace {

// The 256-byte permutation of the input that both routines key from.
Bytes permuted(const Bytes& in) {
  Bytes p(256);
  for (std::size_t i = 0; i < 256; ++i) p[i] = in[i % in.size()];
  std::size_t j = 0;
  for (std::size_t i = 0; i < 256; ++i) {
    j = (j + i + p[i]) % 256;
    std::swap(p[i], p[j]);
  }
  return p;
}

Bytes slice(const Bytes& b, std::size_t from, std::size_t n) {
  return Bytes(b.begin() + static_cast<std::ptrdiff_t>(from), b.begin() + static_cast<std::ptrdiff_t>(from + n));
}

}  // namespace

std::optional<Bytes> DeviceKeys::expand0(const Bytes& in) const {
  if (in.empty()) return std::nullopt;
  const std::size_t n = in.size();
  Bytes x(256), k(16);
  for (std::size_t i = 0; i < 256; ++i) x[i] = in[((i + 1) * s_.c0[i % 16]) % n] ^ s_.alg0[i % 128];
  for (std::size_t i = 0; i < 16; ++i) k[i] = s_.c0[i] ^ s_.alg0[32 + i];
  x = crypto::tdes2Ecb(k, x);
  const Bytes h = crypto::digest(crypto::Hash::Md4, x);
  return crypto::tdes2Cbc(k, slice(h, 0, 8), x);
}

std::optional<Bytes> DeviceKeys::expand1(const Bytes& in) const {
  if (in.empty()) return std::nullopt;
  const std::size_t n = in.size();
  Bytes x(256), k(16);
  for (std::size_t i = 0; i < 256; ++i) x[i] = in[(s_.c1[i % 16] * i) % n] ^ s_.alg1[i % 128];
  for (std::size_t i = 0; i < 16; ++i) k[i] = s_.c1[i] ^ s_.alg1[32 + i];
  x = crypto::tdes2Ecb(k, x);
  const Bytes h = crypto::digest(crypto::Hash::Md5, x);
  return crypto::tdes2Cbc(k, slice(h, 0, 8), x);
}

std::optional<Bytes> DeviceKeys::alg0(const Bytes& in) const {
  if (in.size() < 8 || in.size() > 64) return std::nullopt;
  const Bytes p = permuted(in);
  Bytes k1(16);
  for (std::size_t i = 0; i < 16; ++i) k1[i] = s_.alg0[3 * i + 5];
  const Bytes e = crypto::tdes2Ecb(k1, slice(p, 16, 16));
  Bytes d = in;
  for (std::size_t i = 0; i < 16 && i < in.size(); ++i) d[i] ^= e[i];
  auto x = expand0(d);
  if (!x) return std::nullopt;
  const Bytes k2 = crypto::digest(crypto::Hash::Md5, p);
  const Bytes y = crypto::tdes2Cbc(k2, slice(s_.alg0, 32, 8), *x);
  return slice(y, 224, 16);
}

std::optional<Bytes> DeviceKeys::alg1(const Bytes& in) const {
  if (in.size() < 8 || in.size() > 64) return std::nullopt;
  auto x = expand1(in);
  if (!x) return std::nullopt;
  const Bytes p = permuted(in);
  const Bytes k2 = slice(crypto::digest(crypto::Hash::Sha1, p), 0, 16);
  const Bytes y = crypto::tdes2Cbc(k2, slice(s_.alg1, 46, 8), *x);
  return slice(y, 224, 16);
}

std::optional<Bytes> DeviceKeys::keyOfType(unsigned type, const Bytes& atr) const {
  int zeros = 0, ones = 0;
  switch (type) {
    case 1: zeros = 1; break;
    case 7: zeros = 2; break;
    case 11: zeros = 3; break;
    case 12: zeros = 4; break;
    case 13: zeros = 5; break;
    case 2: ones = 1; break;
    case 14: case 18: ones = 2; break;
    case 4: case 15: ones = 3; break;
    default: return std::nullopt;
  }
  std::optional<Bytes> k = atr;
  for (int i = 0; i < zeros && k; ++i) k = alg0(*k);
  for (int i = 0; i < ones && k; ++i) k = alg1(*k);
  return k;
}

}  // namespace vkey
