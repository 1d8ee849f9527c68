// What a command handler may use while it runs: the lasting state (file
// system), the volatile state of the current power cycle (selection, session
// values), randomness and the buttons and display.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "vkey/engine/button_panel.h"
#include "vkey/engine/file_system.h"
#include "vkey/engine/key_profile.h"

namespace vkey {

// State that lives until power-off or reset.
struct SessionState {
  std::vector<std::uint16_t> currentDf{kMasterFileId};  // path from the MF
  std::optional<std::uint16_t> currentEf;               // inside currentDf
  std::map<std::string, Bytes> values;  // per-module volatile values ("challenge", ...)
};

class CommandContext {
 public:
  CommandContext(FileSystem& fs, SessionState& session, ButtonPanel& buttons)
      : fs_(fs), session_(session), buttons_(buttons) {}

  // The key's model and personalisation settings, and its ATR (the engine
  // sets them; a context without them sees the defaults and an empty ATR).
  void setIdentity(const KeyProfile* profile, const Bytes* atr) {
    profile_ = profile;
    atr_ = atr;
  }
  const KeyProfile& profile() const;
  const Bytes& atr() const;

  // The protected line notes here the command and answer as they were after
  // unwrapping, for the APDU log.
  void noteInner(const Bytes& command, const Bytes& response) {
    innerCommand_ = command;
    innerResponse_ = response;
  }
  const Bytes& innerCommand() const { return innerCommand_; }
  const Bytes& innerResponse() const { return innerResponse_; }

  FileSystem& fs() { return fs_; }
  SessionState& session() { return session_; }
  ButtonPanel& buttons() { return buttons_; }

  // The current DF; the MF when the selected one has gone.
  FileNode& currentDf();
  // The current EF, or nullptr.
  FileNode* currentEf();
  // Makes `node` current: a DF becomes the current DF (no current EF); an EF
  // becomes the current EF and its parent the current DF.
  void select(FileNode& node);

  // Marks the lasting state changed: the engine writes the state file after the command.
  void changed() { changed_ = true; }
  bool hasChanged() const { return changed_; }

  static Bytes random(std::size_t n);

 private:
  FileSystem& fs_;
  SessionState& session_;
  ButtonPanel& buttons_;
  bool changed_ = false;
  const KeyProfile* profile_ = nullptr;
  const Bytes* atr_ = nullptr;
  Bytes innerCommand_;
  Bytes innerResponse_;
};

}  // namespace vkey
