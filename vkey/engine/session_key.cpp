// The engine's one session key among the session values.
#include "vkey/engine/session_key.h"

#include "vkey/engine/key_store.h"

namespace vkey {

namespace {
const char kSessionKey[] = "session.key";
}

void setSessionKey(CommandContext& ctx, const qx::SecureBytes& key) {
  keystore::wipeValue(ctx, kSessionKey);
  ctx.session().values[kSessionKey] = Bytes(key.begin(), key.end());
}

std::optional<qx::SecureBytes> sessionKey(CommandContext& ctx) {
  auto it = ctx.session().values.find(kSessionKey);
  if (it == ctx.session().values.end() || it->second.empty()) return std::nullopt;
  return qx::SecureBytes(it->second.begin(), it->second.end());
}

}  // namespace vkey
