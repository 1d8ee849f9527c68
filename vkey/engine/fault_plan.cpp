// One-shot fault injection.
#include "vkey/engine/fault_plan.h"

namespace vkey {

void FaultPlan::add(const Fault& f) {
  std::lock_guard<std::mutex> lock(mutex_);
  faults_.push_back(f);
}

void FaultPlan::clear() {
  std::lock_guard<std::mutex> lock(mutex_);
  faults_.clear();
}

std::size_t FaultPlan::pending() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return faults_.size();
}

FaultEffect FaultPlan::takeFor(std::uint8_t ins) {
  std::lock_guard<std::mutex> lock(mutex_);
  FaultEffect effect;
  bool sawAnswer = false, sawDrop = false, sawDelay = false;
  for (auto it = faults_.begin(); it != faults_.end();) {
    const bool matches = !it->ins || *it->ins == ins;
    bool take = false;
    if (matches && it->after > 0) {
      --it->after;  // not due yet: this command runs as usual
      ++it;
      continue;
    }
    if (matches) {
      switch (it->kind) {
        case Fault::Kind::StatusWord:
          if (!sawAnswer) effect.statusWord = it->statusWord, sawAnswer = take = true;
          break;
        case Fault::Kind::Answer:
          if (!sawAnswer) effect.answer = it->answer, sawAnswer = take = true;
          break;
        case Fault::Kind::Drop:
          if (!sawDrop) effect.drop = sawDrop = take = true;
          break;
        case Fault::Kind::Delay:
          if (!sawDelay) effect.delayMs = it->delayMs, sawDelay = take = true;
          break;
      }
    }
    // A fault armed for several commands stays until its count is used up;
    // one with a count of 0 stays until the plan is cleared.
    if (take && it->times != 1) {
      if (it->times > 1) --it->times;
      take = false;
    }
    it = take ? faults_.erase(it) : it + 1;
  }
  return effect;
}

}  // namespace vkey
