// Reading stack.env and running the stack script for tests.
#include "vkey/testing/stack_env.h"

#include "vkey/testing/ci_gate.h"

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <sstream>
#include <stdexcept>
#include <dirent.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace vkey {
namespace testing {

namespace {

// Undoes the shell quoting of one value: backslash escapes, '...' and "...".
std::string unquote(const std::string& v) {
  std::string out;
  for (std::size_t i = 0; i < v.size(); ++i) {
    char c = v[i];
    if (c == '\\' && i + 1 < v.size()) {
      out += v[++i];
    } else if (c == '\'') {
      while (++i < v.size() && v[i] != '\'') out += v[i];
    } else if (c == '"') {
      // Stops on the closing quote, which the outer ++i then steps past, so text right after the
      // quotes is joined on: "a b"c gives a bc.
      while (++i < v.size() && v[i] != '"') {
        if (v[i] == '\\' && i + 1 < v.size()) ++i;
        out += v[i];
      }
    } else {
      out += c;
    }
  }
  return out;
}

}  // namespace

std::map<std::string, std::string> StackEnv::parseEnv(const std::string& text) {
  std::map<std::string, std::string> values;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    // Splits at the first '=', so further ones stay in the value. A name that occurs twice keeps
    // its last value.
    auto eq = line.find('=');
    if (line.empty() || line[0] == '#' || eq == std::string::npos) continue;
    std::string value = line.substr(eq + 1);
    values[line.substr(0, eq)] = value == "''" ? std::string() : unquote(value);
  }
  return values;
}

bool StackEnv::available() {
  const char* dir = std::getenv("QX_STACK_DIR");
  return dir && *dir && ::access((std::string(dir) + "/stack.env").c_str(), R_OK) == 0;
}

bool StackEnv::requiredByCi() { return CiRequiresEveryTest(); }

StackEnv StackEnv::fromEnvironment() {
  const char* dir = std::getenv("QX_STACK_DIR");
  if (!dir || !*dir) throw std::runtime_error("QX_STACK_DIR is not set (test needs the qx_stack fixture)");
  return load(dir);
}

StackEnv StackEnv::load(const std::string& dir) {
  StackEnv env;
  env.dir_ = dir;
  env.reload();
  return env;
}

void StackEnv::reload() {
  std::ifstream in(dir_ + "/stack.env");
  // Throws before values_ or keys_ change, so the last known stack stays readable once stack.env
  // is gone; run() relies on this.
  if (!in) throw std::runtime_error("no stack recorded in " + dir_);
  std::stringstream text;
  text << in.rdbuf();
  values_ = parseEnv(text.str());
  keys_.clear();
  // A missing or non-numeric count gives 0 and so no keys. Since keys_ is rebuilt, references
  // handed out by key() and keys() do not survive a reload, and so not a run() either.
  const int n = std::atoi(value("QX_STACK_KEYS").c_str());
  for (int i = 0; i < n; ++i) {
    const std::string p = "QX_KEY" + std::to_string(i) + "_";
    StackKey k;
    k.index = i;
    k.reader = value(p + "READER");
    k.controlSocket = value(p + "CTL");
    k.statePath = value(p + "STATE");
    k.atr = value(p + "ATR");
    k.model = value(p + "MODEL");
    if (k.model.empty()) k.model = "plain";
    k.port = std::atoi(value(p + "PORT").c_str());
    k.pid = std::atol(value(p + "PID").c_str());
    // An absent entry counts as present; it takes a recorded "0" to mark the key as out.
    k.present = value(p + "PRESENT") != "0";
    keys_.push_back(k);
  }
}

std::string StackEnv::value(const std::string& name) const {
  auto it = values_.find(name);
  return it == values_.end() ? std::string() : it->second;
}

// key() checks the index, so a number past the last key throws std::out_of_range.
std::unique_ptr<ControlClient> StackEnv::control(std::size_t i) const {
  return std::make_unique<ControlClient>(key(i).controlSocket);
}

int StackEnv::run(const std::string& subcommand, const std::vector<std::string>& args) {
  std::string script = value("QX_STACK_SCRIPT");
  std::vector<std::string> argv{"bash", script, subcommand, "--dir", dir_};
  argv.insert(argv.end(), args.begin(), args.end());
  std::vector<char*> cargv;
  // The pointers lead into the strings of argv, which must not change from here on. Building both
  // before the fork leaves the child nothing to do but exec.
  for (auto& a : argv) cargv.push_back(a.data());
  cargv.push_back(nullptr);
  pid_t pid = ::fork();
  if (pid < 0) return -1;
  // If the exec fails, _exit ends the child without running the parent's exit handlers or flushing
  // its copied stdio buffers; the parent then sees status 127.
  if (pid == 0) {
    ::execvp("bash", cargv.data());
    ::_exit(127);
  }
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  try {
    // Also done after a failing script, which may have changed the stack before it gave up.
    reload();
  } catch (const std::exception&) {
    // stopped stacks leave no stack.env; the status tells
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

void StackEnv::check(int status, const std::string& what) {
  if (status != 0) throw std::runtime_error("stack.sh " + what + " failed with status " + std::to_string(status));
}

// Readers 0 and 2 become the arguments "--readers-off 0,2"; an empty list passes no option at all.
void StackEnv::restartPcscd(const std::vector<int>& readersOff) {
  std::vector<std::string> args;
  if (!readersOff.empty()) {
    std::string list;
    for (int i : readersOff) list += (list.empty() ? "" : ",") + std::to_string(i);
    args = {"--readers-off", list};
  }
  check(run("restart-pcscd", args), "restart-pcscd");
}

void StackEnv::removeKey(int i) { check(run("remove-key", {std::to_string(i)}), "remove-key"); }
void StackEnv::insertKey(int i) { check(run("insert-key", {std::to_string(i)}), "insert-key"); }

void FilesBelow(const std::string& top, std::vector<std::string>& files) {
  std::function<void(const std::string&)> walk = [&](const std::string& dir) {
    DIR* d = opendir(dir.c_str());
    if (!d) return;
    while (dirent* e = readdir(d)) {
      const std::string name = e->d_name;
      if (name == "." || name == "..") continue;
      const std::string path = dir + "/" + name;
      struct stat st;
      // lstat reports a link as a link, so it is neither walked nor listed, and a link to a parent
      // folder cannot make the walk endless.
      if (lstat(path.c_str(), &st) != 0) continue;
      if (S_ISDIR(st.st_mode))
        walk(path);
      else if (S_ISREG(st.st_mode) && name.find(".state") == std::string::npos)
        files.push_back(path);
    }
    // Closed after the subfolders are walked, so one directory stays open for each level of depth.
    closedir(d);
  };
  walk(top);
}

}  // namespace testing
}  // namespace vkey
