// A ready-made application directory on the virtual key, as the host's
// application creation leaves it (DF, key file with the two application keys
// and both PINs, version record, token information, change flag, probe,
// container index, SKF directory, key-pair files, flag file, MF label): lets a test
// start from a key that is in use without running the creation commands.
#pragma once

#include <cstdint>
#include <string>

#include "vkey/engine/file_system.h"
#include "vkey/engine/key_settings.h"

namespace vkey {

struct AppFixture {
  std::uint16_t dfId = 0x4D01;
  std::string name = "QuillVELA";
  std::string userPin;  // empty: the default user PIN of the settings
  std::string soPin = "12345678";
  std::uint8_t tries = 10;  // retry limit of both PINs (1 to 15)
  bool userPinChanged = false;
  unsigned containers = 4;    // N
  unsigned dataObjects = 20;  // M
  std::string label = "QuillVela Ultimate";
  std::string providerName = "Quillonix CSP v5.1 NKLB";
};

// Creates the application under the MF; throws std::runtime_error when the
// DF exists already or the arguments do not fit.
void makeApplication(FileSystem& fs, const Bytes& atr, const KeySettings& settings, const AppFixture& app);

}  // namespace vkey
