// Running outside programs for tests with posix_spawnp.
#include "vkey/testing/programs.h"

#include <cerrno>
#include <cstdio>
#include <memory>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace vkey {
namespace testing {

namespace {

// The spawn's file actions, destroyed at scope end.
class FileActions {
 public:
  FileActions() : ready_(::posix_spawn_file_actions_init(&actions_) == 0) {}
  ~FileActions() {
    if (ready_) ::posix_spawn_file_actions_destroy(&actions_);
  }
  FileActions(const FileActions&) = delete;
  FileActions& operator=(const FileActions&) = delete;
  bool ready() const { return ready_; }
  posix_spawn_file_actions_t* get() { return &actions_; }

 private:
  posix_spawn_file_actions_t actions_;
  bool ready_;
};

// The program's output file: unnamed (nothing stays behind), closed at
// scope end and not inherited on exec (the program gets its own copies as
// standard output and error).
using OutputFile = std::unique_ptr<std::FILE, int (*)(std::FILE*)>;

OutputFile OpenOutputFile() {
  OutputFile file(std::tmpfile(), std::fclose);
  if (file && ::fcntl(::fileno(file.get()), F_SETFD, FD_CLOEXEC) != 0) file.reset();
  return file;
}

// Everything written to `file`, from its start.
std::string ReadFromStart(std::FILE* file) {
  std::string text;
  std::rewind(file);
  char chunk[4096];
  for (size_t n; (n = std::fread(chunk, 1, sizeof chunk, file)) > 0;) text.append(chunk, n);
  return text;
}

// The program's end: its exit status, -1 when waiting failed or a signal ended it.
int WaitForExit(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) != pid) {
    if (errno != EINTR) return -1;
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace

int RunProgram(const std::vector<std::string>& argv, std::string* output) {
  if (output) output->clear();
  if (argv.empty()) return -1;
  OutputFile kept(nullptr, std::fclose);
  if (output && !(kept = OpenOutputFile())) return -1;
  FileActions actions;
  if (!actions.ready()) return -1;
  if (output) {
    if (::posix_spawn_file_actions_adddup2(actions.get(), ::fileno(kept.get()), STDOUT_FILENO) != 0) return -1;
  } else if (::posix_spawn_file_actions_addopen(actions.get(), STDOUT_FILENO, "/dev/null", O_WRONLY, 0) != 0) {
    return -1;
  }
  if (::posix_spawn_file_actions_adddup2(actions.get(), STDOUT_FILENO, STDERR_FILENO) != 0) return -1;

  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = -1;
  if (::posix_spawnp(&pid, args[0], actions.get(), nullptr, args.data(), environ) != 0) return -1;
  const int status = WaitForExit(pid);
  if (output) *output = ReadFromStart(kept.get());
  return status;
}

}  // namespace testing
}  // namespace vkey
