// Personalisation of a key's lasting state: the master file's records that a
// key leaves the factory with (device information, serial number, life
// cycle, the MF's external-authentication key derived from the ATR, the
// device-authentication key) and the MF label file.
#pragma once

#include "vkey/engine/file_system.h"
#include "vkey/engine/key_profile.h"

namespace vkey {

namespace mfrec {
constexpr const char* kDevInfo = "dev.info";
constexpr const char* kSerial = "dev.sn";
constexpr const char* kLifeCycle = "dev.life";
constexpr const char* kLanguage = "dev.lang";
constexpr const char* kDevAuthKey = "dev.authkey";
constexpr const char* kConfirmMs = "dev.confirm";  // 4 bytes, big-endian; absent or 0: no confirmation
constexpr const char* kFips = "dev.fips";           // 5 bytes: mode (1 normal, 2 FIPS), state, role, 0, 0
constexpr const char* kCosConfig = "dev.cosconfig";  // the 5 bytes of the last 80 CA
constexpr const char* kLineRsa = "line.rsa";
constexpr const char* kLineSig = "line.sig";
}  // namespace mfrec

constexpr std::uint16_t kLabelFileId = 0x0002;  // 32-byte label of the MF
constexpr std::size_t kLabelSize = 32;
constexpr std::uint8_t kFactoryLifeCycle = 0x01;

// Fills what is missing; the profile's device information and serial number,
// when given, replace the stored ones. Returns true when anything changed.
bool personalise(FileSystem& fs, const Bytes& atr, const KeyProfile& profile);

}  // namespace vkey
