// Faults a test arms on the key: each applies once, to the next command APDU
// (or the next one with a given INS).
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <vector>

#include "vkey/engine/bytes.h"

namespace vkey {

struct Fault {
  enum class Kind { StatusWord, Drop, Delay, Answer };
  Kind kind = Kind::StatusWord;
  std::uint16_t statusWord = 0;  // StatusWord: answer this instead of running the command
  unsigned delayMs = 0;          // Delay: hold the answer back this long
  std::optional<std::uint8_t> ins;  // only a command with this INS triggers it
  Bytes answer;                  // Answer: send these bytes (any length, even 0 or 1) as the response
  unsigned times = 1;            // commands it applies to; 0: every matching one until cleared
  unsigned after = 0;            // matching commands it lets pass before it applies
};

// What the faults due for one command do to it.
struct FaultEffect {
  std::optional<std::uint16_t> statusWord;
  std::optional<Bytes> answer;
  bool drop = false;  // close the connection instead of answering
  unsigned delayMs = 0;
};

class FaultPlan {
 public:
  void add(const Fault& f);
  void clear();
  std::size_t pending() const;
  // Takes the first armed fault of each kind that matches `ins`.
  FaultEffect takeFor(std::uint8_t ins);

 private:
  mutable std::mutex mutex_;
  std::vector<Fault> faults_;
};

}  // namespace vkey
