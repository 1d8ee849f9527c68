// Command processing, chaining, persistence and test hooks of the virtual key.
#include "vkey/engine/engine.h"

#include <algorithm>
#include <cstdio>
#include <stdexcept>

#include "vkey/engine/personalisation.h"

namespace vkey {

Bytes Engine::makeAtr(std::uint8_t keyId) {
  // TS, T0 (TD1 present, 8 historical bytes), TD1 (T=1), historical bytes, TCK.
  Bytes atr{0x3B, 0x88, 0x01, 'Q', 'X', 'V', 'K', 'E', 'Y', '5', keyId};
  std::uint8_t tck = 0;
  for (std::size_t i = 1; i < atr.size(); ++i) tck ^= atr[i];
  atr.push_back(tck);
  return atr;
}

Engine::Engine(EngineOptions options)
    : atr_(options.atr.empty() ? makeAtr(0) : options.atr),
      profile_(std::move(options.profile)),
      state_(std::move(options.statePath)) {
  if (!state_.path().empty()) fs_ = state_.load();
  if (personalise(fs_, atr_, profile_)) save();
  installStandardModules(dispatcher_, modules_);
}

void Engine::addModule(std::unique_ptr<CommandModule> module) {
  std::lock_guard<std::mutex> lock(mutex_);
  module->install(dispatcher_);
  modules_.push_back(std::move(module));
}

Bytes Engine::answerToReset() {
  ++atrRequests_;
  return atr_;
}

void Engine::powerOn() {
  std::lock_guard<std::mutex> lock(mutex_);
  ++powerOns_;
  powered_ = true;
  session_ = SessionState{};
  hasPendingResponse_ = false;
}

void Engine::powerOff() {
  std::lock_guard<std::mutex> lock(mutex_);
  powered_ = false;
  session_ = SessionState{};
  hasPendingResponse_ = false;
}

void Engine::reset() { powerOn(); }

Exchange Engine::transmit(const Bytes& raw) {
  ++commands_;
  Exchange out;
  auto cmd = CommandApdu::parse(raw);
  const FaultEffect fault = faults_.takeFor(cmd ? cmd->ins : (raw.size() > 1 ? raw[1] : 0));
  out.delayMs = fault.delayMs;
  if (fault.drop) {
    out.drop = true;
    record(raw, {});
    return out;
  }
  if (fault.answer) {
    out.response = *fault.answer;
    record(raw, out.response);
    return out;
  }
  ResponseApdu rsp;
  Bytes innerCommand, innerResponse;
  if (fault.statusWord) {
    rsp = ResponseApdu::status(*fault.statusWord);
  } else if (!cmd) {
    rsp = ResponseApdu::status(sw::kWrongLength);
  } else {
    std::lock_guard<std::mutex> lock(mutex_);
    CommandContext ctx(fs_, session_, buttons_);
    ctx.setIdentity(&profile_, &atr_);
    rsp = run(*cmd, ctx);
    innerCommand = ctx.innerCommand();
    innerResponse = ctx.innerResponse();
    if (ctx.hasChanged()) {
      try {
        save();
      } catch (const std::exception& e) {
        std::fprintf(stderr, "qx_vkey: %s\n", e.what());
        rsp = ResponseApdu::status(sw::kMemoryFailure);
      }
    }
  }
  out.response = rsp.encode();
  record(raw, out.response, innerCommand, innerResponse);
  return out;
}

ResponseApdu Engine::run(const CommandApdu& cmd, CommandContext& ctx) {
  // GET RESPONSE and chaining run inside the filters: a protected line
  // unwraps a GET RESPONSE and wraps each part of a chained answer.
  return dispatcher_.dispatch(ctx, cmd, [&](const CommandApdu& c) {
    if (c.ins == kGetResponse && c.cla == 0x00) return getResponse(c);
    hasPendingResponse_ = false;  // any other command drops an unfetched answer
    pendingResponse_.clear();
    return chain(dispatcher_.handle(ctx, c), c);
  });
}

std::uint16_t Engine::chainStatus(std::size_t waiting) const {
  if (chaining_.style == ChainSettings::Style::Iso)
    return static_cast<std::uint16_t>(0x6100 | (waiting >= 256 ? 0 : waiting));
  return static_cast<std::uint16_t>(0x1000 | (waiting > 0xFFF ? 0xFFF : waiting));
}

ResponseApdu Engine::chain(ResponseApdu rsp, const CommandApdu& cmd) {
  std::size_t allowed = kMaxResponseData;
  if (cmd.hasLe && cmd.ne < allowed) allowed = cmd.ne;
  if (chaining_.limit && chaining_.limit < allowed) allowed = chaining_.limit;
  if (rsp.data.size() <= allowed) return rsp;
  // The command's own status word comes with the last part.
  pendingResponse_ = std::move(rsp.data);
  pendingStatus_ = rsp.sw;
  hasPendingResponse_ = true;
  return ResponseApdu::status(chainStatus(pendingResponse_.size()));
}

ResponseApdu Engine::getResponse(const CommandApdu& cmd) {
  if (cmd.p1 != 0 || cmd.p2 != 0) return ResponseApdu::status(sw::kWrongP1P2);
  if (!hasPendingResponse_) return ResponseApdu::status(sw::kConditionsNotSatisfied);
  std::size_t n = cmd.hasLe ? cmd.ne : pendingResponse_.size();
  n = std::min({n, pendingResponse_.size(), kMaxResponseData});
  ResponseApdu rsp;
  rsp.data.assign(pendingResponse_.begin(), pendingResponse_.begin() + static_cast<std::ptrdiff_t>(n));
  pendingResponse_.erase(pendingResponse_.begin(), pendingResponse_.begin() + static_cast<std::ptrdiff_t>(n));
  if (pendingResponse_.empty()) {
    hasPendingResponse_ = false;
    rsp.sw = pendingStatus_;
  } else {
    rsp.sw = chainStatus(pendingResponse_.size());
  }
  return rsp;
}

void Engine::save() {
  if (!state_.path().empty()) state_.save(fs_);
}

void Engine::record(const Bytes& command, const Bytes& response, const Bytes& innerCommand,
                    const Bytes& innerResponse) {
  std::lock_guard<std::mutex> lock(logMutex_);
  if (log_.size() >= kApduLogCapacity) log_.pop_front();
  log_.push_back(ApduRecord{command, response, innerCommand, innerResponse});
}

std::vector<ApduRecord> Engine::apduLog() const {
  std::lock_guard<std::mutex> lock(logMutex_);
  return {log_.begin(), log_.end()};
}

void Engine::clearApduLog() {
  std::lock_guard<std::mutex> lock(logMutex_);
  log_.clear();
}

void Engine::factoryReset() {
  faults_.clear();
  buttons_.clear();
  clearApduLog();
  std::lock_guard<std::mutex> lock(mutex_);
  fs_ = FileSystem{};
  session_ = SessionState{};
  hasPendingResponse_ = false;
  pendingResponse_.clear();
  chaining_ = ChainSettings{};
  personalise(fs_, atr_, profile_);
  save();
}

void Engine::setChaining(const ChainSettings& settings) {
  std::lock_guard<std::mutex> lock(mutex_);
  chaining_ = settings;
}

ChainSettings Engine::chaining() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return chaining_;
}

void Engine::editState(const std::function<void(FileSystem&)>& edit) {
  std::lock_guard<std::mutex> lock(mutex_);
  edit(fs_);
  save();
}

void Engine::readState(const std::function<void(const FileSystem&)>& read) const {
  std::lock_guard<std::mutex> lock(mutex_);
  read(fs_);
}

EngineStatus Engine::status() const {
  EngineStatus s;
  s.powered = powered_;
  s.atrRequests = atrRequests_;
  s.powerOns = powerOns_;
  s.commands = commands_;
  return s;
}

}  // namespace vkey
