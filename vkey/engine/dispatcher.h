// The table of command handlers: each command module registers its
// instructions (INS) with the class bytes (CLA) it accepts.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "vkey/engine/apdu.h"
#include "vkey/engine/command_context.h"

namespace vkey {

using CommandHandler = std::function<ResponseApdu(CommandContext&, const CommandApdu&)>;
using NextStep = std::function<ResponseApdu(const CommandApdu&)>;

// A step every command passes before it reaches its handler (e.g. a
// protected line that unwraps commands and wraps answers): it may answer
// itself, or hand a (changed) command on with `next` and change the answer.
class CommandFilter {
 public:
  virtual ~CommandFilter() = default;
  virtual ResponseApdu filter(CommandContext& ctx, const CommandApdu& cmd, const NextStep& next) = 0;
};

class Dispatcher {
 public:
  // Registers `handler` for INS `ins` sent with any of `classes`. A later
  // registration of the same CLA/INS pair replaces the earlier one.
  void add(std::uint8_t ins, std::vector<std::uint8_t> classes, std::string name, CommandHandler handler);

  // Filters run in the order added, outermost first.
  void addFilter(std::shared_ptr<CommandFilter> filter);

  // Runs the command through the filters to its handler: 6D00 when no
  // module knows the INS, 6E00 when the INS is known but not with this CLA.
  ResponseApdu dispatch(CommandContext& ctx, const CommandApdu& cmd) const;
  // The same with `core` in place of the handler lookup as the innermost
  // step (the engine's GET RESPONSE and chaining run there, inside the
  // filters, so that a filter wraps each part of a chained answer).
  ResponseApdu dispatch(CommandContext& ctx, const CommandApdu& cmd, const NextStep& core) const;
  // The handler lookup alone, without the filters.
  ResponseApdu handle(CommandContext& ctx, const CommandApdu& cmd) const;

  // The registered name of a CLA/INS pair, empty when none.
  std::string nameOf(std::uint8_t cla, std::uint8_t ins) const;

 private:
  struct Entry {
    std::uint8_t ins;
    std::vector<std::uint8_t> classes;
    std::string name;
    CommandHandler handler;
  };
  const Entry* find(std::uint8_t cla, std::uint8_t ins, bool& insKnown) const;
  ResponseApdu runFrom(std::size_t filter, CommandContext& ctx, const CommandApdu& cmd, const NextStep* core) const;
  std::vector<Entry> entries_;
  std::vector<std::shared_ptr<CommandFilter>> filters_;
};

// A family of commands (files, PINs, keys, ...): installs its handlers.
class CommandModule {
 public:
  virtual ~CommandModule() = default;
  virtual void install(Dispatcher& dispatcher) = 0;
};

}  // namespace vkey
