// Button presses and display text of the virtual key.
#include "vkey/engine/button_panel.h"

namespace vkey {

void ButtonPanel::press(Button b) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    presses_.push_back(b);
  }
  pressed_.notify_all();
}

std::optional<Button> ButtonPanel::take() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (presses_.empty()) return std::nullopt;
  Button b = presses_.front();
  presses_.pop_front();
  return b;
}

std::optional<Button> ButtonPanel::waitFor(std::chrono::milliseconds timeout) {
  std::unique_lock<std::mutex> lock(mutex_);
  if (!pressed_.wait_for(lock, timeout, [&] { return !presses_.empty(); })) return std::nullopt;
  Button b = presses_.front();
  presses_.pop_front();
  return b;
}

void ButtonPanel::clear() {
  std::lock_guard<std::mutex> lock(mutex_);
  presses_.clear();
  display_.clear();
}

std::size_t ButtonPanel::pending() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return presses_.size();
}

void ButtonPanel::setDisplay(std::string text) {
  std::lock_guard<std::mutex> lock(mutex_);
  display_ = std::move(text);
}

std::string ButtonPanel::display() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return display_;
}

}  // namespace vkey
