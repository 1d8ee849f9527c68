// Dispatch of command APDUs to their handlers.
#include "vkey/engine/dispatcher.h"

#include <algorithm>

namespace vkey {

void Dispatcher::add(std::uint8_t ins, std::vector<std::uint8_t> classes, std::string name,
                     CommandHandler handler) {
  for (auto& e : entries_) {
    if (e.ins != ins) continue;
    e.classes.erase(std::remove_if(e.classes.begin(), e.classes.end(),
                                   [&](std::uint8_t c) {
                                     return std::find(classes.begin(), classes.end(), c) != classes.end();
                                   }),
                    e.classes.end());
  }
  entries_.push_back(Entry{ins, std::move(classes), std::move(name), std::move(handler)});
}

const Dispatcher::Entry* Dispatcher::find(std::uint8_t cla, std::uint8_t ins, bool& insKnown) const {
  insKnown = false;
  for (const auto& e : entries_) {
    if (e.ins != ins) continue;
    insKnown = true;
    if (std::find(e.classes.begin(), e.classes.end(), cla) != e.classes.end()) return &e;
  }
  return nullptr;
}

void Dispatcher::addFilter(std::shared_ptr<CommandFilter> filter) { filters_.push_back(std::move(filter)); }

ResponseApdu Dispatcher::dispatch(CommandContext& ctx, const CommandApdu& cmd) const {
  return runFrom(0, ctx, cmd, nullptr);
}

ResponseApdu Dispatcher::dispatch(CommandContext& ctx, const CommandApdu& cmd, const NextStep& core) const {
  return runFrom(0, ctx, cmd, &core);
}

ResponseApdu Dispatcher::runFrom(std::size_t i, CommandContext& ctx, const CommandApdu& cmd,
                                 const NextStep* core) const {
  if (i == filters_.size()) return core ? (*core)(cmd) : handle(ctx, cmd);
  return filters_[i]->filter(ctx, cmd, [&](const CommandApdu& inner) { return runFrom(i + 1, ctx, inner, core); });
}

ResponseApdu Dispatcher::handle(CommandContext& ctx, const CommandApdu& cmd) const {
  if (cmd.cla == 0xFF) return ResponseApdu::status(sw::kClaNotSupported);
  bool insKnown = false;
  const Entry* e = find(cmd.cla, cmd.ins, insKnown);
  if (!e) return ResponseApdu::status(insKnown ? sw::kClaNotSupported : sw::kInsNotSupported);
  return e->handler(ctx, cmd);
}

std::string Dispatcher::nameOf(std::uint8_t cla, std::uint8_t ins) const {
  bool insKnown = false;
  const Entry* e = find(cla, ins, insKnown);
  return e ? e->name : std::string();
}

}  // namespace vkey
