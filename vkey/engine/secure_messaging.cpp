// Secure-messaging checks of the virtual key.
#include "vkey/engine/secure_messaging.h"

#include <openssl/crypto.h>

#include "vkey/engine/key_crypto.h"

namespace vkey {
namespace sm {

std::optional<Bytes> takeChallenge(CommandContext& ctx, std::size_t size) {
  auto& values = ctx.session().values;
  auto it = values.find("challenge");
  if (it == values.end()) return std::nullopt;
  Bytes c = std::move(it->second);
  values.erase(it);
  if (c.size() != size) return std::nullopt;
  return c;
}

bool macMatches(const Bytes& key, const Bytes& iv, const CommandApdu& cmd) {
  if (cmd.hasLe || cmd.data.size() < kMacSize) return false;
  Bytes raw = cmd.encode();
  const Bytes mac(raw.end() - kMacSize, raw.end());
  raw.resize(raw.size() - kMacSize);
  const Bytes expected = crypto::sm4Mac(key, iv, raw);
  return CRYPTO_memcmp(expected.data(), mac.data(), kMacSize) == 0;
}

std::optional<Bytes> unpad(const Bytes& block, std::size_t contentLength) {
  const std::size_t padded = contentLength + 16 - contentLength % 16;
  if (block.size() != padded || block[contentLength] != 0x80) return std::nullopt;
  for (std::size_t i = contentLength + 1; i < block.size(); ++i)
    if (block[i] != 0) return std::nullopt;
  return Bytes(block.begin(), block.begin() + static_cast<std::ptrdiff_t>(contentLength));
}

}  // namespace sm
}  // namespace vkey
