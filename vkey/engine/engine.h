// The virtual key: answers power, reset and ATR requests and command APDUs,
// keeps its lasting state in a state file, and offers the hooks through which
// a test acts as the person at the key (buttons), arms faults, reads back the
// APDUs it received and resets the key to factory state. Thread-safe: the
// card link and the control channel use one engine from different threads.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "vkey/engine/apdu.h"
#include "vkey/engine/button_panel.h"
#include "vkey/engine/command_context.h"
#include "vkey/engine/dispatcher.h"
#include "vkey/engine/fault_plan.h"
#include "vkey/engine/file_system.h"
#include "vkey/engine/key_profile.h"
#include "vkey/engine/state_file.h"

namespace vkey {

// How answers too long for one response are handed out: the key announces
// the waiting bytes in the status word, the host fetches them with
// GET RESPONSE (00 C0 00 00 Le).
struct ChainSettings {
  enum class Style {
    Key,  // 0x1XXX: XXX (12 bits) bytes wait (the key's own form)
    Iso,  // 0x61XX: XX bytes wait (00: 256 or more)
  };
  Style style = Style::Key;
  // Answers with more data bytes than this are chained even when Le allows
  // them; 0: only answers longer than Le (or than one message) are chained.
  std::size_t limit = 0;
};

struct ApduRecord {
  Bytes command;
  Bytes response;  // empty when the connection was dropped instead
  // On the protected line: the command after unwrapping and its answer
  // before wrapping (both empty for a command that was not wrapped).
  Bytes innerCommand;
  Bytes innerResponse;
};

// What the card link does with a command's outcome.
struct Exchange {
  Bytes response;        // response APDU (data and status word)
  bool drop = false;     // close the connection instead of answering
  unsigned delayMs = 0;  // wait this long before answering
};

struct EngineStatus {
  bool powered = false;
  std::uint64_t atrRequests = 0;
  std::uint64_t powerOns = 0;
  std::uint64_t commands = 0;
};

struct EngineOptions {
  std::string statePath;  // empty: the state lives in memory only
  Bytes atr;              // empty: Engine::makeAtr(0)
  KeyProfile profile;     // model and personalisation (a new key is personalised with it)
};

class Engine {
 public:
  // Largest data field of one response: a card-link message holds at most
  // 65535 bytes, two of them the status word.
  static constexpr std::size_t kMaxResponseData = 65533;
  static constexpr std::size_t kApduLogCapacity = 4096;
  static constexpr std::uint8_t kGetResponse = 0xC0;

  // A T=1 ATR whose last historical byte is `keyId`, so that keys differ.
  static Bytes makeAtr(std::uint8_t keyId);

  // Loads the state file; throws std::runtime_error when it is damaged.
  explicit Engine(EngineOptions options);
  Engine(const Engine&) = delete;
  Engine& operator=(const Engine&) = delete;

  // Adds a command module's handlers to those of the standard modules.
  void addModule(std::unique_ptr<CommandModule> module);

  // Card side.
  Bytes answerToReset();
  void powerOn();
  void powerOff();
  void reset();
  Exchange transmit(const Bytes& command);

  // Person at the key and test hooks.
  ButtonPanel& buttons() { return buttons_; }
  FaultPlan& faults() { return faults_; }
  std::vector<ApduRecord> apduLog() const;
  void clearApduLog();
  // Forgets everything: files, records, session, pending buttons and faults.
  void factoryReset();
  void setChaining(const ChainSettings& settings);
  ChainSettings chaining() const;
  // Runs `edit` on the lasting state and writes the state file.
  void editState(const std::function<void(FileSystem&)>& edit);
  void readState(const std::function<void(const FileSystem&)>& read) const;
  EngineStatus status() const;
  const std::string& statePath() const { return state_.path(); }
  const KeyProfile& profile() const { return profile_; }
  const Bytes& atr() const { return atr_; }

 private:
  ResponseApdu run(const CommandApdu& cmd, CommandContext& ctx);
  ResponseApdu getResponse(const CommandApdu& cmd);
  ResponseApdu chain(ResponseApdu rsp, const CommandApdu& cmd);
  std::uint16_t chainStatus(std::size_t waiting) const;
  void save();
  void record(const Bytes& command, const Bytes& response, const Bytes& innerCommand = {},
              const Bytes& innerResponse = {});

  const Bytes atr_;
  const KeyProfile profile_;
  StateFile state_;
  Dispatcher dispatcher_;
  std::vector<std::unique_ptr<CommandModule>> modules_;
  ButtonPanel buttons_;
  FaultPlan faults_;

  mutable std::mutex mutex_;  // guards the members below
  FileSystem fs_;
  SessionState session_;
  Bytes pendingResponse_;
  std::uint16_t pendingStatus_ = sw::kOk;
  bool hasPendingResponse_ = false;
  ChainSettings chaining_;
  std::atomic<bool> powered_{true};

  mutable std::mutex logMutex_;
  std::deque<ApduRecord> log_;

  std::atomic<std::uint64_t> atrRequests_{0};
  std::atomic<std::uint64_t> powerOns_{0};
  std::atomic<std::uint64_t> commands_{0};
};

// Installs the command modules every virtual key has (modules.cpp).
void installStandardModules(Dispatcher& dispatcher, std::vector<std::unique_ptr<CommandModule>>& owned);

}  // namespace vkey
