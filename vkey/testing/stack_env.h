// Test access to the running test stack (tools/stack.sh): the keys, their
// readers and control sockets as recorded in $QX_STACK_DIR/stack.env, and the
// stack's sub-commands (pull a key out of its reader and put it back, restart
// pcscd).
//
//   auto stack = vkey::testing::StackEnv::fromEnvironment();
//   std::string reader = stack.key(0).reader;     // "QXTokenServerV5 Key 0 00 00"
//   auto ctl = stack.control(0);                   // ControlClient of key 0
//   { vkey::testing::RemovedKey pulled(stack, 1); ... }  // key 1 out, back at scope end
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "vkey/control/control_client.h"

namespace vkey {
namespace testing {

struct StackKey {
  int index = 0;
  std::string reader;         // PC/SC reader name of the key
  std::string controlSocket;  // for ControlClient
  std::string statePath;
  std::string atr;            // hexadecimal
  std::string model;          // plain, line (protected line) or display
  int port = 0;               // vpcd port
  long pid = 0;
  bool present = true;        // false while the key is pulled or its reader is left out
};

class StackEnv {
 public:
  // Reads the stack named by $QX_STACK_DIR; throws std::runtime_error when the
  // variable is unset or no stack is recorded there.
  static StackEnv fromEnvironment();
  static StackEnv load(const std::string& dir);
  // True when $QX_STACK_DIR names a recorded stack (for GTEST_SKIP).
  static bool available();
  // True when the environment has CI=true: there a stack test that cannot
  // reach its stack fails instead of skipping (stack_gate.h).
  static bool requiredByCi();

  const std::string& dir() const { return dir_; }
  std::size_t keyCount() const { return keys_.size(); }
  const StackKey& key(std::size_t i) const { return keys_.at(i); }
  const std::vector<StackKey>& keys() const { return keys_; }
  // A raw stack.env value ("" when absent), e.g. "QX_PCSCD_PID".
  std::string value(const std::string& name) const;
  std::unique_ptr<ControlClient> control(std::size_t i) const;

  // Runs `stack.sh SUBCOMMAND --dir DIR ARGS...`, then re-reads stack.env.
  // Returns the exit status (non-zero also for a failure to run it).
  int run(const std::string& subcommand, const std::vector<std::string>& args = {});
  // Each throws std::runtime_error when the stack script fails.
  // Restarts pcscd (every key leaves and comes back), leaving out the readers listed.
  void restartPcscd(const std::vector<int>& readersOff = {});
  // Pulls key i out of its reader alone (pcscd and the other keys stay) and
  // returns once PC/SC shows its reader empty.
  void removeKey(int i);
  // Puts key i back and returns once pcscd has powered it up and shows it.
  void insertKey(int i);

  // Parses stack.env text (shell assignments with values as written by printf %q).
  static std::map<std::string, std::string> parseEnv(const std::string& text);

 private:
  void reload();
  void check(int status, const std::string& what);
  std::string dir_;
  std::map<std::string, std::string> values_;
  std::vector<StackKey> keys_;
};

// Regular files below `dir`, in every subfolder (links not followed),
// without the keys' state files (".state"), added to `files`: what a run
// wrote into a log folder or a stack folder.
void FilesBelow(const std::string& dir, std::vector<std::string>& files);

// Pulls a key out of its reader for the life of the object and puts it back
// afterwards, so a test leaves the stack as it was.
class RemovedKey {
 public:
  RemovedKey(StackEnv& stack, int index) : stack_(stack), index_(index) { stack_.removeKey(index_); }
  ~RemovedKey() { stack_.run("insert-key", {std::to_string(index_)}); }
  RemovedKey(const RemovedKey&) = delete;
  RemovedKey& operator=(const RemovedKey&) = delete;

 private:
  StackEnv& stack_;
  int index_;
};

}  // namespace testing
}  // namespace vkey
