// What a person does at a key with a display: presses on its confirm and
// cancel buttons, queued until a command module takes them, and the text the
// key shows.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <string>

namespace vkey {

enum class Button { Confirm, Cancel };

class ButtonPanel {
 public:
  void press(Button b);
  // The oldest pending press, without waiting.
  std::optional<Button> take();
  // Waits up to `timeout` for a press.
  std::optional<Button> waitFor(std::chrono::milliseconds timeout);
  void clear();
  std::size_t pending() const;

  void setDisplay(std::string text);
  std::string display() const;

 private:
  mutable std::mutex mutex_;
  std::condition_variable pressed_;
  std::deque<Button> presses_;
  std::string display_;
};

}  // namespace vkey
