// The device keys that key and host derive from the key's ATR: a chain of two
// diversification routines (Alg0, Alg1), each over a 256-byte expansion of its
// input, keyed by the personalisation tables ALG0/ALG1 and constants C0/C1.
#pragma once

#include <optional>

#include "vkey/engine/bytes.h"
#include "vkey/engine/key_settings.h"

namespace vkey {

class DeviceKeys {
 public:
  explicit DeviceKeys(const KeySettings& settings) : s_(settings) {}

  // 256-byte expansions; nothing for an empty input.
  std::optional<Bytes> expand0(const Bytes& in) const;
  std::optional<Bytes> expand1(const Bytes& in) const;
  // 16-byte results; nothing for an input shorter than 8 or longer than 64 bytes.
  std::optional<Bytes> alg0(const Bytes& in) const;
  std::optional<Bytes> alg1(const Bytes& in) const;

  // The key of a numbered key type over the ATR: 1 (Alg0), 2 (Alg1), 7, 11,
  // 12, 13 (Alg0 two to five times), 14 and 18 (Alg1 twice), 4 and 15 (Alg1
  // three times). Nothing for another type or an ATR the routines refuse.
  std::optional<Bytes> keyOfType(unsigned type, const Bytes& atr) const;

 private:
  const KeySettings s_;
};

}  // namespace vkey
