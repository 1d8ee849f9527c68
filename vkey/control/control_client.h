// Client of a virtual key's control channel, for tests and qx_vkeyctl.
// Every method throws std::runtime_error when the key cannot be reached or
// refuses the request.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "vkey/engine/bytes.h"

namespace vkey {

struct LoggedApdu {
  Bytes command;
  Bytes response;  // empty: the key dropped the connection instead of answering
  // Protected line: the command as the key unwrapped it and its answer
  // before wrapping (empty for a command that came in clear).
  Bytes innerCommand;
  Bytes innerResponse;
};

class ControlClient {
 public:
  explicit ControlClient(std::string socketPath);
  ~ControlClient();
  ControlClient(const ControlClient&) = delete;
  ControlClient& operator=(const ControlClient&) = delete;

  // Sends one request line; returns the reply lines after the status line.
  // `value` receives the text after "OK " on the status line.
  std::vector<std::string> request(const std::string& line, std::string* value = nullptr);

  void ping() { request("ping"); }
  // The status fields as "name=value" text.
  std::string status();
  // One numeric status field, e.g. "atr_requests".
  std::uint64_t statusField(const std::string& name);
  void pressConfirm() { request("press confirm"); }
  void pressCancel() { request("press cancel"); }
  std::string display();
  // `times`: how many matching commands the fault takes (0: all until cleared).
  void failNext(std::uint16_t statusWord, std::optional<std::uint8_t> ins = std::nullopt, unsigned times = 1);
  // Answers exactly `raw` (data and status word, any length) instead of running the command.
  void answerNext(const Bytes& raw, std::optional<std::uint8_t> ins = std::nullopt, unsigned times = 1);
  // From the command after the next `after` ones on, every command answers
  // `statusWord` until the faults are cleared: a key that stops working in
  // the middle of an operation.
  void failAfter(unsigned after, std::uint16_t statusWord);
  void dropNext(std::optional<std::uint8_t> ins = std::nullopt);
  void delayNext(unsigned ms, std::optional<std::uint8_t> ins = std::nullopt);
  void clearFaults() { request("fault clear"); }
  std::vector<LoggedApdu> apduLog();
  void clearApduLog() { request("log clear"); }
  void factoryReset() { request("factory-reset"); }
  // style "key" (1XXX) or "iso" (61XX); limit 0 chains only beyond Le.
  void setChaining(const std::string& style, std::size_t limit = 0);
  void makeDf(const std::string& path, const Bytes& name = {});
  void makeEf(const std::string& path, std::size_t size);
  Bytes readEf(const std::string& path);
  void remove(const std::string& path);
  std::string model();
  // "plain", "line", "display" or a device information text.
  void setModel(const std::string& model) { request("model set " + model); }
  // "limit=N tries=N changed=0|1" of PIN `role` (1 administrator, 2 user) in DF `dfPath`.
  std::string pinState(const std::string& dfPath, int role);
  // An application as the host's creation leaves it (control/app_fixture.h);
  // an empty user PIN: the default user PIN.
  void makeApplication(const std::string& dfId, const std::string& userPin, const std::string& soPin,
                       int tries = 10, bool userPinChanged = false);

 private:
  void connect();
  std::string path_;
  int fd_ = -1;
  std::string input_;
};

}  // namespace vkey
