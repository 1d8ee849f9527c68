// On-key SM3 in one command or in blocks.
#include "vkey/engine/digest_module.h"

#include "vkey/engine/block_cipher.h"
#include "vkey/engine/key_store.h"

namespace vkey {

namespace {
constexpr std::uint8_t kKeyClass = 0x80;
const char kStream[] = "sm3.stream";
const char kLastDigest[] = "sm3.digest";

ResponseApdu finish(CommandContext& ctx, const std::uint8_t* message, std::size_t len) {
  auto d = digestOf("SM3", message, len);
  if (!d) return ResponseApdu::status(sw::kMemoryFailure);
  ctx.session().values[kLastDigest] = *d;
  return ResponseApdu::ok(std::move(*d));
}
}  // namespace

void DigestModule::install(Dispatcher& d) { d.add(kDigest, {kKeyClass}, "SM3 DIGEST", &DigestModule::digest); }

ResponseApdu DigestModule::digest(CommandContext& ctx, const CommandApdu& cmd) {
  if (cmd.p1 > 1) return ResponseApdu::status(sw::kWrongP1P2);
  auto& values = ctx.session().values;
  values.erase(kLastDigest);
  switch (cmd.p2) {
    case kWhole:
      keystore::wipeValue(ctx, kStream);
      if (cmd.data.empty()) return ResponseApdu::status(sw::kWrongLength);
      return finish(ctx, cmd.data.data(), cmd.data.size());
    case kFirst:
      keystore::wipeValue(ctx, kStream);
      values[kStream] = cmd.data;
      return ResponseApdu::status(sw::kOk);
    case kMiddle:
    case kLast: {
      auto it = values.find(kStream);
      if (it == values.end()) return ResponseApdu::status(sw::kConditionsNotSatisfied);
      if (it->second.size() + cmd.data.size() > kMaxStream + 4) {
        keystore::wipeValue(ctx, kStream);
        return ResponseApdu::status(sw::kNotEnoughMemory);
      }
      it->second.insert(it->second.end(), cmd.data.begin(), cmd.data.end());
      if (cmd.p2 == kMiddle) return ResponseApdu::status(sw::kOk);
      Bytes stream = std::move(it->second);
      values.erase(it);
      // The stream closes with the message length.
      if (stream.size() < 4) return ResponseApdu::status(sw::kWrongData);
      const std::size_t len = stream.size() - 4;
      const std::uint32_t stated = static_cast<std::uint32_t>(stream[len]) << 24 |
                                   static_cast<std::uint32_t>(stream[len + 1]) << 16 |
                                   static_cast<std::uint32_t>(stream[len + 2]) << 8 | stream[len + 3];
      if (stated != len) return ResponseApdu::status(sw::kWrongData);
      return finish(ctx, stream.data(), len);
    }
    default:
      return ResponseApdu::status(sw::kWrongP1P2);
  }
}

std::optional<Bytes> DigestModule::takeLastDigest(CommandContext& ctx) {
  auto& values = ctx.session().values;
  auto it = values.find(kLastDigest);
  if (it == values.end()) return std::nullopt;
  Bytes d = std::move(it->second);
  values.erase(it);
  return d;
}

}  // namespace vkey
