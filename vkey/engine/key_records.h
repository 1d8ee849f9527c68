// How the key keeps keys and PIN objects in the records of a DF (written by
// the key-writing commands): names, lookup from the current DF up to the MF,
// and the PIN object with its retry counter.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "SecureBuffer.h"
#include "vkey/engine/command_context.h"

namespace vkey {

struct PinObject {
  Bytes pin;
  Bytes header;         // the 10 header bytes as written
  std::uint8_t limit = 0;  // retry limit (high nibble of header byte 4)
  std::uint8_t tries = 0;  // tries left; 0 = locked
  bool changed = false;    // changed from its initial value
  ~PinObject() { qx::SecureWipe(pin.data(), pin.size()); }
};

class KeyRecords {
 public:
  static constexpr std::uint8_t kExternalAuthType = 0xF9;  // external-authentication / secure-messaging key
  static constexpr std::uint8_t kExternalAuthId = 0x01;
  static constexpr std::uint8_t kTradeMacType = 0xF6;
  static constexpr std::uint8_t kPinType = 0xFA;

  static std::string keyName(std::uint8_t type, std::uint8_t id);  // "key.F901"
  static std::string pinName(std::uint8_t role);                   // "pin.02"

  // The DF's own secure-messaging key, or the nearest one above it (the MF
  // holds its own from the factory).
  static std::optional<Bytes> secureMessagingKey(const FileNode& df);

  // The PIN object of `role` in `df` or the nearest DF above it that has one;
  // `owner` receives that DF.
  static std::optional<PinObject> findPin(FileNode& df, std::uint8_t role, FileNode** owner);
  static void storePin(FileNode& df, std::uint8_t role, const PinObject& pin);

  // Verified-PIN state of the current power cycle.
  static bool pinVerified(CommandContext& ctx, const FileNode& df, std::uint8_t role);
  static void setPinVerified(CommandContext& ctx, const FileNode& df, std::uint8_t role, bool verified);
  // Forgets every verified PIN of `df` (and of the DFs below it).
  static void clearVerified(CommandContext& ctx, const FileNode& df);
};

}  // namespace vkey
