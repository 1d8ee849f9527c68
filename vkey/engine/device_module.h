// The key's device commands: device information, serial number, free space
// and erasing the master file (told apart by P3), life cycle, the
// capability record, reset, the master file's own read and update commands, and
// deleting and erasing files (a private key kept for a file goes with it).
#pragma once

#include "vkey/engine/dispatcher.h"

namespace vkey {

class DeviceModule : public CommandModule {
 public:
  static constexpr std::uint8_t kDeviceInfo = 0x19;   // 80 19 00 00 00
  static constexpr std::uint8_t kSerial = 0x7C;       // 80 7C 00 00 00 read, 80 7C 01 00 Lc write
  static constexpr std::uint8_t kSpaceOrErase = 0x0E; // 80 0E 00 00 04 free space, 80 0E 00 00 00 erase MF
  static constexpr std::uint8_t kLifeCycle = 0x85;    // 80 85 00 00 01 read, 80 85 00 0S 00 set S (1, 2)
  static constexpr std::uint8_t kCapabilities = 0x76; // 80 76 00 00 00
  static constexpr std::uint8_t kReset = 0x12;        // 00 12 00 00 00: the ATR
  static constexpr std::uint8_t kReadMfFile = 0x27;   // 00 27 off off 04 FID(2) wanted(2)
  static constexpr std::uint8_t kUpdateMfFile = 0x26; // 00 26 off off Lc FID(2) data
  static constexpr std::uint8_t kFipsState = 0x8A;   // 80 8A 00 00 05: mode, state, role, 0, 0
  static constexpr std::uint8_t kGotoFips = 0x8C;     // 80 8C 00 00 00: into FIPS mode (mode byte 2)
  static constexpr std::uint8_t kCosConfig = 0xCA;    // 80 CA 01 01 05 and five configuration bytes
  static constexpr std::uint8_t kDeleteFile = 0xE4;   // 00 E4 00 00 02 FID
  static constexpr std::uint8_t kEraseFile = 0x7A;    // 80 7A FID(P1 P2) 00

  // The capability record (80 76): algorithm flags in bytes 2 (hashes: 08
  // SM3, 04 SHA-256, 01 SHA-1), 3 (symmetric: 08 SM1, 04 SSF33) and 5
  // (asymmetric: 04 SM2, 02 RSA-2048, 01 RSA-1024), the others 0: what this
  // key computes.
  static constexpr std::uint8_t kCapabilityRecord[6] = {0x00, 0x00, 0x0D, 0x0C, 0x00, 0x07};
  static constexpr std::size_t kMaxSerial = 32;

  void install(Dispatcher& dispatcher) override;
};

}  // namespace vkey
