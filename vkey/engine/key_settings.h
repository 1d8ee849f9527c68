// The constants a key is personalised with: the device-key derivation tables
// and constants, the PINs the key knows by setting (the default user PIN that
// it refuses as a new PIN, the authorisation PIN of application
// initialisation) and the maker's line signing key. Read from the same INI
// file as the host's auxiliary library (sections [DeviceKey] and [Secrets]);
// a value that is missing or malformed keeps its default, which is the
// auxiliary library's default.
#pragma once

#include <optional>
#include <string>

#include "vkey/engine/bytes.h"

namespace vkey {

struct KeySettings {
  Bytes alg0;  // 128 bytes
  Bytes alg1;  // 128 bytes
  Bytes c0;    // 16 bytes
  Bytes c1;    // 16 bytes
  Bytes defaultUserPin;
  Bytes authorisationPin;
  // PEM file of the RSA-1024 key that signs the key's line public key (the
  // private half of the host's [LineProtect] verification key).
  std::string lineSigningKeyPath;

  static KeySettings defaults();
  // Defaults overridden by the INI text's [DeviceKey] ALG0/ALG1/C0/C1 and
  // [Secrets] DefaultUserPIN/AuthorisationPIN.
  static KeySettings fromIni(const std::string& text);
  // Reads the INI file; throws std::runtime_error when it cannot be read.
  static KeySettings fromIniFile(const std::string& path);
};

}  // namespace vkey
