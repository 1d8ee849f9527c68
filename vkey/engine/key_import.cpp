// Parsing of imported key-pair plaintexts.
#include "vkey/engine/key_import.h"

namespace vkey::keyimport {

namespace {

bool tailIsPadding(const std::uint8_t* tail, std::size_t len) {
  for (std::size_t i = 0; i < len; ++i) {
    if (tail[i] == 0x00) continue;
    if (i == 0 && tail[i] == 0x80) continue;
    return false;
  }
  return true;
}

std::uint32_t getU32Le(const std::uint8_t* p) {
  return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
         static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

bool allZero(const std::uint8_t* p, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i)
    if (p[i]) return false;
  return true;
}

}  // namespace

std::optional<rsa::Components> parseRsa(const std::uint8_t* data, std::size_t len, bool publicOnly) {
  for (std::size_t k : {std::size_t{128}, std::size_t{256}}) {
    const std::size_t need = publicOnly ? k + 4 : k + 4 + k + 5 * (k / 2);
    // Padding adds at most one block of the widest cipher (16 bytes).
    if (len < need || len - need >= 16 + 1 || !tailIsPadding(data + need, len - need)) continue;
    rsa::Components c;
    std::size_t off = 0;
    auto take = [&](Bytes& out, std::size_t n) {
      out.assign(data + off, data + off + n);
      off += n;
    };
    take(c.n, k);
    take(c.e, 4);
    if (!publicOnly) {
      take(c.d, k);
      take(c.p, k / 2);
      take(c.q, k / 2);
      take(c.dp, k / 2);
      take(c.dq, k / 2);
      take(c.qinv, k / 2);
    }
    return c;
  }
  return std::nullopt;
}

std::optional<Sm2Record> parseSm2Record(const Bytes& data) {
  if (data.size() != kSm2RecordLength) return std::nullopt;
  const std::uint8_t* p = data.data();
  if (getU32Le(p + 4) != 256 || getU32Le(p + 140) != 256) return std::nullopt;
  // The coordinates are right-aligned in their 64-byte fields.
  if (!allZero(p + 8, 32) || !allZero(p + 72, 32)) return std::nullopt;
  Sm2Record r;
  r.x.assign(p + 40, p + 72);
  r.y.assign(p + 104, p + 136);
  r.encryptedD.assign(p + kSm2EncryptedFieldOffset, p + kSm2EncryptedFieldOffset + kSm2EncryptedFieldLength);
  return r;
}

}  // namespace vkey::keyimport
