// The session key of the key's symmetric engine: loaded in clear, unwrapped
// by an on-key private key, or agreed by the SM2 key exchange; the symmetric
// commands and the key-pair import use it. One key at a time: the slot
// numbers that hosts pass never reach the key's commands.
#pragma once

#include <optional>

#include "SecureBuffer.h"
#include "vkey/engine/command_context.h"

namespace vkey {

void setSessionKey(CommandContext& ctx, const qx::SecureBytes& key);
std::optional<qx::SecureBytes> sessionKey(CommandContext& ctx);

}  // namespace vkey
