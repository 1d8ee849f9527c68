// What a virtual key is made as: its model (the device information text that
// the host matches), serial number, personalisation settings and factory
// device-authentication key.
#pragma once

#include <optional>
#include <string>

#include "vkey/engine/bytes.h"
#include "vkey/engine/key_settings.h"

namespace vkey {

struct KeyModel {
  static constexpr const char* kPlain = "QuillVela V5 SM2 NK21";
  static constexpr const char* kLine = "QuillVela V5 SM2 H57";      // protected line
  static constexpr const char* kDisplay = "QuillVela V5 SM2 R83T83";  // display and buttons

  // "plain", "line" or "display" to its device information text; nothing otherwise.
  static std::optional<std::string> named(const std::string& name);
  // Model tests on a device information text, as the host makes them.
  static bool hasLine(const std::string& devInfo);
  static bool hasDisplay(const std::string& devInfo);
};

struct KeyProfile {
  std::string devInfo;  // empty: keep the state file's, or the plain model for a new key
  std::string serial;   // empty: keep the state file's, or one made from the ATR
  KeySettings settings = KeySettings::defaults();
  // The factory device-authentication key (GM/T 0016's customary default).
  Bytes devAuthKey{'1', '2', '3', '4', '5', '6', '7', '8', '1', '2', '3', '4', '5', '6', '7', '8'};
  // A key with a display waits this long for the person to confirm a PIN
  // change, unblock or set (and a verification with few tries left); 0: it
  // does not ask (kept as the MF record "dev.confirm", which the control
  // request "confirm MS" changes).
  unsigned confirmTimeoutMs = 30000;
};

}  // namespace vkey
