// The security level from the PINs verified in the current DF.
#include "vkey/engine/security_state.h"

#include "vkey/engine/key_records.h"
#include "vkey/engine/pin_module.h"

namespace vkey {

std::uint8_t securityLevel(CommandContext& ctx) {
  const FileNode& df = ctx.currentDf();
  if (KeyRecords::pinVerified(ctx, df, PinModule::kUserRole)) return kUserPinLevel;
  if (KeyRecords::pinVerified(ctx, df, PinModule::kAdminRole)) return kAdminPinLevel;
  return kNoPinLevel;
}

bool accessAllowed(std::uint8_t right, std::uint8_t level) {
  const std::uint8_t highest = right >> 4;
  const std::uint8_t lowest = right & 0x0F;
  return lowest <= level && level <= highest;
}

}  // namespace vkey
