// Interpreter of control requests.
#include "vkey/control/control_commands.h"

#include "vkey/control/app_fixture.h"
#include "vkey/engine/key_records.h"
#include "vkey/engine/personalisation.h"

#include <sstream>
#include <stdexcept>
#include <vector>

namespace vkey {

namespace {

struct ControlError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

unsigned long number(const std::string& s, int base, unsigned long max) {
  std::size_t used = 0;
  unsigned long v = 0;
  try {
    v = std::stoul(s, &used, base);
  } catch (const std::exception&) {
    throw ControlError("bad number " + s);
  }
  if (used != s.size() || v > max) throw ControlError("bad number " + s);
  return v;
}

// Reads the optional "ins HH", "times N" and "after N" tail of a fault starting at words[i].
void faultTail(const std::vector<std::string>& w, std::size_t i, Fault& f) {
  for (; i < w.size(); i += 2) {
    if (i + 1 >= w.size()) throw ControlError("expected: [ins HH] [times N] [after N]");
    if (w[i] == "ins") f.ins = static_cast<std::uint8_t>(number(w[i + 1], 16, 0xFF));
    else if (w[i] == "times") f.times = static_cast<unsigned>(number(w[i + 1], 10, 1000000));
    else if (w[i] == "after") f.after = static_cast<unsigned>(number(w[i + 1], 10, 1000000));
    else throw ControlError("expected: [ins HH] [times N] [after N]");
  }
}

FileNode* resolveOrThrow(FileSystem& fs, const std::string& path) {
  FileNode* n = fs.resolve(path);
  if (!n) throw ControlError("no such file " + path);
  return n;
}

// The parent DF of a new file and the new file's ID.
FileNode& parentFor(FileSystem& fs, const std::string& path, std::uint16_t& fid) {
  auto slash = path.rfind('/');
  if (slash == std::string::npos || path.size() - slash != 5) throw ControlError("bad path " + path);
  fid = static_cast<std::uint16_t>(number(path.substr(slash + 1), 16, 0xFFFF));
  FileNode* parent = resolveOrThrow(fs, path.substr(0, slash));
  if (!parent->isDf()) throw ControlError("not a DF: " + path.substr(0, slash));
  return *parent;
}

std::string escapeLine(const std::string& s) {
  std::string out;
  for (char c : s) {
    if (c == '\n') out += "\\n";
    else if (c == '\r') out += "\\r";
    else if (c == '\\') out += "\\\\";
    else out += c;
  }
  return out;
}

}  // namespace

std::string ControlCommands::handle(const std::string& line) {
  std::istringstream in(line);
  std::vector<std::string> words;
  for (std::string w; in >> w;) words.push_back(w);
  std::string reply;
  try {
    if (words.empty()) throw ControlError("empty request");
    reply = run(words);
  } catch (const ControlError& e) {
    reply = std::string("ERR ") + e.what() + "\n";
  } catch (const std::exception& e) {
    reply = std::string("ERR failed: ") + e.what() + "\n";
  }
  return reply + ".\n";
}

std::string ControlCommands::run(const std::vector<std::string>& w) {
  const std::string& cmd = w[0];
  auto expectArgs = [&](std::size_t lo, std::size_t hi) {
    if (w.size() < lo + 1 || w.size() > hi + 1) throw ControlError("wrong number of arguments for " + cmd);
  };
  if (cmd == "ping") {
    expectArgs(0, 0);
    return "OK\n";
  }
  if (cmd == "status") {
    expectArgs(0, 0);
    EngineStatus s = engine_.status();
    std::ostringstream out;
    out << "OK powered=" << (s.powered ? 1 : 0) << " atr_requests=" << s.atrRequests
        << " power_ons=" << s.powerOns << " commands=" << s.commands
        << " faults=" << engine_.faults().pending() << " buttons=" << engine_.buttons().pending();
    if (statusExtra_) out << ' ' << statusExtra_();
    out << '\n';
    return out.str();
  }
  if (cmd == "press") {
    expectArgs(1, 1);
    if (w[1] == "confirm") engine_.buttons().press(Button::Confirm);
    else if (w[1] == "cancel") engine_.buttons().press(Button::Cancel);
    else throw ControlError("press confirm|cancel");
    return "OK\n";
  }
  if (cmd == "pull" || cmd == "insert") {
    expectArgs(0, 0);
    if (!cardSlot_) throw ControlError("this key has no reader link");
    cardSlot_(cmd == "insert");
    return "OK\n";
  }
  if (cmd == "display") {
    expectArgs(0, 0);
    return "OK " + escapeLine(engine_.buttons().display()) + "\n";
  }
  if (cmd == "fault") {
    if (w.size() < 2) throw ControlError("fault sw|answer|drop|delay|clear");
    Fault f;
    if (w[1] == "clear") {
      expectArgs(1, 1);
      engine_.faults().clear();
      return "OK\n";
    } else if (w[1] == "sw") {
      if (w.size() < 3) throw ControlError("fault sw XXXX [ins HH] [times N]");
      f.kind = Fault::Kind::StatusWord;
      f.statusWord = static_cast<std::uint16_t>(number(w[2], 16, 0xFFFF));
      faultTail(w, 3, f);
    } else if (w[1] == "answer") {
      if (w.size() < 3) throw ControlError("fault answer HEX|- [ins HH] [times N]");
      auto b = w[2] == "-" ? std::optional<Bytes>(Bytes{}) : fromHex(w[2]);
      if (!b || b->size() > Engine::kMaxResponseData + 2) throw ControlError("bad answer " + w[2]);
      f.kind = Fault::Kind::Answer;
      f.answer = *b;
      faultTail(w, 3, f);
    } else if (w[1] == "drop") {
      f.kind = Fault::Kind::Drop;
      faultTail(w, 2, f);
    } else if (w[1] == "delay") {
      if (w.size() < 3) throw ControlError("fault delay MS [ins HH] [times N]");
      f.kind = Fault::Kind::Delay;
      f.delayMs = static_cast<unsigned>(number(w[2], 10, 600000));
      faultTail(w, 3, f);
    } else {
      throw ControlError("fault sw|answer|drop|delay|clear");
    }
    engine_.faults().add(f);
    return "OK\n";
  }
  if (cmd == "log") {
    expectArgs(0, 1);
    if (w.size() == 2) {
      if (w[1] != "clear") throw ControlError("log [clear]");
      engine_.clearApduLog();
      return "OK\n";
    }
    auto log = engine_.apduLog();
    std::ostringstream out;
    out << "OK " << log.size() << '\n';
    for (const auto& r : log) {
      out << toHex(r.command) << ' ' << (r.response.empty() ? "-" : toHex(r.response));
      if (!r.innerCommand.empty()) out << ' ' << toHex(r.innerCommand) << ' ' << toHex(r.innerResponse);
      out << '\n';
    }
    return out.str();
  }
  if (cmd == "factory-reset") {
    expectArgs(0, 0);
    engine_.factoryReset();
    return "OK\n";
  }
  if (cmd == "chain") {
    expectArgs(1, 2);
    ChainSettings c;
    if (w[1] == "key") c.style = ChainSettings::Style::Key;
    else if (w[1] == "iso") c.style = ChainSettings::Style::Iso;
    else throw ControlError("chain key|iso [LIMIT]");
    if (w.size() == 3) c.limit = number(w[2], 10, Engine::kMaxResponseData);
    engine_.setChaining(c);
    return "OK\n";
  }
  if (cmd == "mkdf" || cmd == "mkef") {
    expectArgs(cmd == "mkdf" ? 1 : 2, 2);
    std::string error;
    engine_.editState([&](FileSystem& fs) {
      try {
        std::uint16_t fid = 0;
        FileNode& parent = parentFor(fs, w[1], fid);
        FileNode* made = nullptr;
        if (cmd == "mkdf") {
          Bytes name;
          if (w.size() == 3) {
            auto b = fromHex(w[2]);
            if (!b) throw ControlError("bad name " + w[2]);
            name = *b;
          }
          made = fs.createDf(parent, fid, name);
        } else {
          made = fs.createEf(parent, fid, number(w[2], 10, FileSystem::kMaxEfSize));
        }
        if (!made) throw ControlError("cannot create " + w[1]);
      } catch (const ControlError& e) {
        error = e.what();
      }
    });
    if (!error.empty()) throw ControlError(error);
    return "OK\n";
  }
  if (cmd == "cat") {
    expectArgs(1, 1);
    std::string hex, error;
    engine_.readState([&](const FileSystem& fs) {
      const FileNode* n = fs.resolve(w[1]);
      if (!n || n->isDf()) error = "no such EF " + w[1];
      else hex = toHex(n->content);
    });
    if (!error.empty()) throw ControlError(error);
    return "OK " + hex + "\n";
  }
  if (cmd == "rm") {
    expectArgs(1, 1);
    std::string error;
    engine_.editState([&](FileSystem& fs) {
      FileNode* n = fs.resolve(w[1]);
      if (!n || !fs.remove(*n)) error = "cannot remove " + w[1];
    });
    if (!error.empty()) throw ControlError(error);
    return "OK\n";
  }
  if (cmd == "confirm") {
    expectArgs(1, 1);
    const auto ms = static_cast<std::uint32_t>(number(w[1], 10, 3600000));
    engine_.editState([&](FileSystem& fs) {
      fs.mf().records[mfrec::kConfirmMs] = Bytes{static_cast<std::uint8_t>(ms >> 24), static_cast<std::uint8_t>(ms >> 16),
                                                 static_cast<std::uint8_t>(ms >> 8), static_cast<std::uint8_t>(ms)};
    });
    return "OK\n";
  }
  if (cmd == "model" && w.size() >= 3 && w[1] == "set") {
    // model set plain|line|display|TEXT...: the device information from now on
    std::string text;
    if (w.size() == 3 && KeyModel::named(w[2])) {
      text = *KeyModel::named(w[2]);
    } else {
      for (std::size_t i = 2; i < w.size(); ++i) text += (i > 2 ? " " : "") + w[i];
    }
    if (text.size() > 63) throw ControlError("device information longer than 63 characters");
    engine_.editState([&](FileSystem& fs) { fs.mf().records[mfrec::kDevInfo] = Bytes(text.begin(), text.end()); });
    return "OK\n";
  }
  if (cmd == "model") {
    expectArgs(0, 0);
    std::string text;
    engine_.readState([&](const FileSystem& fs) {
      auto it = fs.mf().records.find(mfrec::kDevInfo);
      if (it != fs.mf().records.end()) text.assign(it->second.begin(), it->second.end());
    });
    return "OK " + escapeLine(text) + "\n";
  }
  if (cmd == "pin") {
    expectArgs(2, 2);
    const auto role = static_cast<std::uint8_t>(number(w[2], 16, 0xFF));
    std::string out, error;
    engine_.readState([&](const FileSystem& fs) {
      FileNode* df = const_cast<FileSystem&>(fs).resolve(w[1]);
      auto pin = df && df->isDf() ? KeyRecords::findPin(*df, role, nullptr) : std::nullopt;
      if (!pin) error = "no PIN " + w[2] + " in " + w[1];
      else out = "limit=" + std::to_string(pin->limit) + " tries=" + std::to_string(pin->tries) +
                 " changed=" + (pin->changed ? "1" : "0");
    });
    if (!error.empty()) throw ControlError(error);
    return "OK " + out + "\n";
  }
  if (cmd == "mkapp") {
    // mkapp DFID USER-PIN|- SO-PIN [TRIES [CHANGED]]
    expectArgs(3, 5);
    AppFixture app;
    app.dfId = static_cast<std::uint16_t>(number(w[1], 16, 0xFFFE));
    if (w[2] != "-") app.userPin = w[2];
    app.soPin = w[3];
    if (w.size() > 4) app.tries = static_cast<std::uint8_t>(number(w[4], 10, 15));
    if (w.size() > 5) app.userPinChanged = number(w[5], 10, 1) == 1;
    std::string error;
    engine_.editState([&](FileSystem& fs) {
      try {
        makeApplication(fs, engine_.atr(), engine_.profile().settings, app);
      } catch (const std::exception& e) {
        error = e.what();
      }
    });
    if (!error.empty()) throw ControlError(error);
    return "OK\n";
  }
  throw ControlError("unknown request " + cmd);
}

}  // namespace vkey
