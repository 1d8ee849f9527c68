// Parsing and encoding of APDUs.
#include "vkey/engine/apdu.h"

namespace vkey {

std::optional<CommandApdu> CommandApdu::parse(const Bytes& raw) {
  if (raw.size() < 4) return std::nullopt;
  CommandApdu c;
  c.cla = raw[0];
  c.ins = raw[1];
  c.p1 = raw[2];
  c.p2 = raw[3];
  const std::size_t n = raw.size();
  if (n == 4) return c;  // case 1
  const std::uint8_t b4 = raw[4];
  if (n == 5) {  // case 2, short
    c.hasLe = true;
    c.ne = b4 == 0 ? 256 : b4;
    return c;
  }
  if (b4 != 0) {  // short Lc
    const std::size_t lc = b4;
    if (n == 5 + lc || n == 6 + lc) {
      c.data.assign(raw.begin() + 5, raw.begin() + 5 + lc);
      if (n == 6 + lc) {
        c.hasLe = true;
        c.ne = raw[5 + lc] == 0 ? 256 : raw[5 + lc];
      }
      return c;
    }
    return std::nullopt;
  }
  // Extended length fields: a zero byte, then two bytes.
  if (n < 7) return std::nullopt;
  c.extended = true;
  const std::size_t first = getU16(&raw[5]);
  if (n == 7) {  // case 2, extended
    c.hasLe = true;
    c.ne = first == 0 ? 65536 : first;
    return c;
  }
  if (first == 0) return std::nullopt;
  const std::size_t lc = first;
  if (n == 7 + lc || n == 9 + lc) {
    c.data.assign(raw.begin() + 7, raw.begin() + 7 + lc);
    if (n == 9 + lc) {
      const std::size_t le = getU16(&raw[7 + lc]);
      c.hasLe = true;
      c.ne = le == 0 ? 65536 : le;
    }
    return c;
  }
  return std::nullopt;
}

Bytes CommandApdu::encode() const {
  Bytes out{cla, ins, p1, p2};
  const bool ext = extended || data.size() > 255 || ne > 256;
  if (!data.empty()) {
    if (ext) {
      out.push_back(0);
      putU16(out, static_cast<std::uint16_t>(data.size()));
    } else {
      out.push_back(static_cast<std::uint8_t>(data.size()));
    }
    out.insert(out.end(), data.begin(), data.end());
  }
  if (hasLe) {
    if (ext) {
      if (data.empty()) out.push_back(0);
      putU16(out, static_cast<std::uint16_t>(ne >= 65536 ? 0 : ne));
    } else {
      out.push_back(static_cast<std::uint8_t>(ne >= 256 ? 0 : ne));
    }
  }
  return out;
}

Bytes ResponseApdu::encode() const {
  Bytes out = data;
  putU16(out, sw);
  return out;
}

}  // namespace vkey
