// The virtual key's engine in-process: APDU parsing, the ISO core commands,
// chaining, errors, persistence and fault injection.
#include <gtest/gtest.h>

#include <cstdio>
#include <thread>
#include <filesystem>
#include <fstream>
#include <unistd.h>

#include "vkey/engine/engine.h"

namespace vkey {
namespace {

// Drives an in-process engine with hex-coded command APDUs and compares the hex answers and status
// words. The fixture gives each test its own engine over a state file in a temporary directory,
// and building a second engine on that path stands for a restart of the key. Most engine tests
// first create a small file tree through editState, then select a DF and an EF, because the binary
// commands work on the current selection. Selection, waiting answers, armed faults and button
// presses live inside the engine between commands, so the order of the sends within a test
// matters. Modules and filters are checked with small local classes.
Fault makeFault(Fault::Kind kind, std::uint16_t sw, unsigned delayMs, std::optional<std::uint8_t> ins) {
  Fault f;
  f.kind = kind;
  f.statusWord = sw;
  f.delayMs = delayMs;
  f.ins = ins;
  return f;
}


// Throws on bad hex, so a typing error in a test constant stops that test with the text in the
// message instead of reading an empty optional.
Bytes H(const std::string& hex) {
  auto b = fromHex(hex);
  if (!b) throw std::invalid_argument("bad hex in test: " + hex);
  return *b;
}

// The status word is the last two bytes. The response must hold at least two, since the index is
// an unsigned size minus 2; a dropped exchange should be checked through its Exchange fields
// instead.
std::uint16_t swOf(const Bytes& rsp) { return getU16(&rsp[rsp.size() - 2]); }
Bytes dataOf(const Bytes& rsp) { return Bytes(rsp.begin(), rsp.end() - 2); }

// Owns a unique directory for one test and deletes it with everything in it on destruction.
class TempDir {
 public:
  TempDir() {
    char tmpl[] = "/tmp/vkey-test-XXXXXX";
    // mkdtemp replaces the X characters inside tmpl itself, so tmpl has to be a writable array;
    // path_ keeps a copy after the array goes out of scope.
    path_ = ::mkdtemp(tmpl);
  }
  ~TempDir() { std::filesystem::remove_all(path_); }
  std::string file(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

// ---- APDU parsing ---------------------------------------------------------------

struct ParseCase {
  const char* name;
  const char* hex;
  bool valid;
  // Expected number of data bytes after parsing, which is 0 when the command carries none.
  std::size_t lc;
  bool hasLe;
  // Expected answer length as a count, not as the encoded Le: a short Le of 00 stands for 256 and
  // an extended 0000 for 65536.
  std::size_t ne;
};

TEST(VkeyApdu, ParsesEveryLengthCase) {
  const ParseCase cases[] = {
      {"case 1", "00A40000", true, 0, false, 0},
      {"case 2 short", "00B0000010", true, 0, true, 16},
      {"case 2 short Le 00 = 256", "00B0000000", true, 0, true, 256},
      {"case 3 short", "00A40000023F00", true, 2, false, 0},
      {"case 4 short", "00A40000023F0003", true, 2, true, 3},
      {"case 2 extended", "00B00000002000", true, 0, true, 8192},
      {"case 2 extended Le 0000 = 65536", "00B00000000000", true, 0, true, 65536},
      {"case 3 extended", "00D60000000003AABBCC", true, 3, false, 0},
      {"case 4 extended", "00D60000000003AABBCC0100", true, 3, true, 256},
      {"too short", "00A400", false, 0, false, 0},
      {"Lc larger than data", "00A40000053F00", false, 0, false, 0},
      {"extended Lc 0", "00D600000000000000", false, 0, false, 0},
      {"short Lc with 2 trailing bytes", "00A40000023F000000", false, 0, false, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto cmd = CommandApdu::parse(H(c.hex));
    ASSERT_EQ(cmd.has_value(), c.valid);
    // A refused command has no parsed fields, so the checks below would read an empty optional.
    if (!c.valid) continue;
    EXPECT_EQ(cmd->data.size(), c.lc);
    EXPECT_EQ(cmd->hasLe, c.hasLe);
    EXPECT_EQ(cmd->ne, c.ne);
    EXPECT_EQ(cmd->encode(), H(c.hex)) << "re-encoding gives the same bytes";
  }
}

// ---- engine fixture ----------------------------------------------------------------

class VkeyEngine : public ::testing::Test {
 protected:
  VkeyEngine() { engine_ = makeEngine(); }

  // Uses the same state path on each call. A test that assigns the result to engine_ therefore
  // gets a key that has only what was saved; powerOff and powerOn keep the engine object instead.
  std::unique_ptr<Engine> makeEngine() {
    EngineOptions o;
    o.statePath = dir_.file("key.state");
    return std::make_unique<Engine>(o);
  }

  // MF with DF 4D01 (EF 0006 of 300 bytes, EF 0010 of 8192 bytes) and DF 4D02 named "APP2".
  void makeFiles() {
    // The pointer to the new DF is used only inside the callback, where the engine hands out its
    // file system. The name 415050 is "APP" in ASCII.
    engine_->editState([](FileSystem& fs) {
      FileNode* app = fs.createDf(fs.mf(), 0x4D01, H("415050"));
      fs.createEf(*app, 0x0006, 300);
      fs.createEf(*app, 0x0010, 8192);
      fs.createDf(fs.mf(), 0x4D02, H("41505032"));
      fs.createEf(fs.mf(), 0x0001, 16);
    });
  }

  Bytes send(const std::string& hex) { return engine_->transmit(H(hex)).response; }
  std::uint16_t sw(const std::string& hex) { return swOf(send(hex)); }

  // Declared before engine_ so that it is destroyed after it: the engine is gone before its
  // directory is deleted.
  TempDir dir_;
  std::unique_ptr<Engine> engine_;
};

// ---- SELECT ------------------------------------------------------------------------

struct SelectCase {
  const char* name;
  std::vector<const char*> before;  // commands sent first
  const char* command;
  const char* response;  // data and SW
};

// In the expected answers 38 0000 stands for a directory, while 01 is followed by the EF's size in
// two bytes: 300 is 012C and 16 is 0010.
TEST_F(VkeyEngine, SelectFindsFilesFromTheCurrentDirectory) {
  makeFiles();
  const SelectCase cases[] = {
      {"MF", {}, "00A40000023F00", "3800009000"},
      {"no data selects MF", {"00A40000024D01"}, "00A40000", "3800009000"},
      {"DF under MF", {}, "00A40000024D01", "3800009000"},
      {"EF in current DF gives its size", {"00A40000024D01"}, "00A40000020006", "01012C9000"},
      {"EF of MF from MF", {}, "00A40000020001", "0100109000"},
      {"EF of another DF is not seen", {}, "00A40000020006", "6A82"},
      {"sibling DF", {"00A40000024D01"}, "00A40000024D02", "3800009000"},
      {"parent DF", {"00A40000024D01"}, "00A40000023F00", "3800009000"},
      {"by DF name", {}, "00A4040004" "41505032", "3800009000"},
      {"unknown name", {}, "00A4040003" "585858", "6A82"},
      {"unknown FID", {}, "00A40000021234", "6A82"},
      {"no answer wanted (P2 0C)", {}, "00A4000C024D01", "9000"},
      {"3-byte FID", {}, "00A40000033F0000", "6700"},
      {"unsupported P1", {}, "00A40800024D01", "6A86"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    engine_->powerOn();  // selection back at the MF
    // A failed preparation step ends the test here, since the command under test would otherwise
    // run from the wrong directory.
    for (const char* b : c.before) ASSERT_EQ(sw(b), 0x9000) << b;
    EXPECT_EQ(toHex(send(c.command)), c.response);
  }
}

// ---- READ BINARY / UPDATE BINARY ------------------------------------------------

TEST_F(VkeyEngine, UpdateThenReadAtOffsets) {
  makeFiles();
  ASSERT_EQ(sw("00A40000024D01"), 0x9000);
  ASSERT_EQ(sw("00A40000020006"), 0x9000);
  // P1 and P2 form the offset: 000A writes three bytes at offsets 10 to 12.
  EXPECT_EQ(sw("00D6000A03AABBCC"), 0x9000);
  // Reads five bytes from offset 9, one more on either side of the write. The 00 at both ends
  // shows that a new EF is filled with zeros and that the update touched nothing else.
  EXPECT_EQ(toHex(send("00B0000905")), "00AABBCC009000");
  // The last bytes of the file, then past them.
  EXPECT_EQ(sw("00D6012A02EEFF"), 0x9000);  // offset 298
  // Offset 298 plus 2 bytes ends exactly at the file size of 300, the last range that is accepted.
  EXPECT_EQ(toHex(send("00B0012A02")), "EEFF9000");
}

struct StatusCase {
  const char* name;
  const char* command;
  std::uint16_t sw;
};

TEST_F(VkeyEngine, BinaryAccessErrors) {
  makeFiles();
  ASSERT_EQ(sw("00A40000024D01"), 0x9000);
  EXPECT_EQ(sw("00B0000004"), 0x6986) << "no EF selected yet";
  ASSERT_EQ(sw("00A40000020006"), 0x9000);
  // EF 0006 stays selected for the whole table, so the limits follow from its 300 bytes: offset
  // 012C is 300, already outside, and two bytes at 012B (299) would end at 301. The P1 of 86 has
  // its top bit set and so is no plain offset.
  const StatusCase cases[] = {
      {"fewer bytes left than Le: 2XXX names them", "00B0012810", 0x2004},  // offset 296, 4 left
      {"offset at the end", "00B0012C01", 0x6B00},
      {"offset beyond the end", "00B0200001", 0x6B00},
      {"READ without Le", "00B00000", 0x6700},
      {"short file identifier", "00B0860004", 0x6A86},
      {"UPDATE past the end", "00D6012B02AABB", 0x6B00},
      {"UPDATE without data", "00D60000", 0x6700},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(sw(c.command), c.sw);
  }
}

TEST_F(VkeyEngine, ExtendedApdusCarryWholeFiles) {
  makeFiles();
  ASSERT_EQ(sw("00A40000024D01"), 0x9000);
  ASSERT_EQ(sw("00A40000020010"), 0x9000);
  // The class and both parameters keep their default values, and the read back from offset 0
  // relies on these being zero.
  CommandApdu update;
  update.ins = 0xD6;
  update.data.resize(8192);
  // The cast keeps the low byte, so index 37 gives 259 and stores 3. As 7 is odd, the values
  // repeat only after 256 bytes, which makes a shifted block show up in the comparison.
  for (std::size_t i = 0; i < update.data.size(); ++i) update.data[i] = static_cast<std::uint8_t>(i * 7);
  ASSERT_EQ(swOf(engine_->transmit(update.encode()).response), 0x9000);
  // The extended Le 2000 is 8192. No chaining has been set here, so the whole file has to come
  // back in one answer.
  Bytes rsp = send("00B00000002000");
  ASSERT_EQ(swOf(rsp), 0x9000);
  EXPECT_EQ(dataOf(rsp), update.data);
}

// ---- chaining ---------------------------------------------------------------------

TEST_F(VkeyEngine, LongAnswersAreChainedAndFetchedWithGetResponse) {
  makeFiles();
  ASSERT_EQ(sw("00A40000024D01"), 0x9000);
  ASSERT_EQ(sw("00A40000020006"), 0x9000);
  // Marks the start of the file, so that the first fetched part can be recognised as starting at
  // offset 0.
  ASSERT_EQ(sw("00D6000003010203"), 0x9000);

  engine_->setChaining({ChainSettings::Style::Key, 100});
  Bytes first = send("00B0000000012C");  // 300 bytes asked for, more than the limit
  EXPECT_EQ(toHex(first), "112C") << "key-style chaining: 0x1000 + bytes waiting, no data";
  Bytes part = send("00C0000064");  // 100 of them
  ASSERT_EQ(dataOf(part).size(), 100u);
  EXPECT_EQ(toHex(Bytes(part.begin(), part.begin() + 3)), "010203");
  EXPECT_EQ(swOf(part), 0x10C8) << "200 bytes still wait";
  // The limit of 100 does not cut GET RESPONSE itself: these 200 bytes arrive in one part.
  Bytes rest = send("00C000000000C8");  // extended Le 200
  EXPECT_EQ(dataOf(rest).size(), 200u);
  EXPECT_EQ(swOf(rest), 0x9000);
  EXPECT_EQ(sw("00C0000010"), 0x6985) << "nothing left to fetch";

  engine_->setChaining({ChainSettings::Style::Iso, 100});
  EXPECT_EQ(toHex(send("00B0000000012C")), "6100") << "ISO chaining: 61XX with XX = 00 for 256 or more";
  EXPECT_EQ(sw("00A40000020006"), 0x9000);
  EXPECT_EQ(sw("00C0000010"), 0x6985) << "another command drops the waiting answer";
  // 0096 asks for 150 bytes, over the limit of 100 but under 256, so the exact count fits into the
  // second status byte.
  EXPECT_EQ(toHex(send("00B0000096")).substr(0, 4), "6196") << "150 bytes wait";
  EXPECT_EQ(sw("00C0010010"), 0x6A86);

  // READ BINARY with more than 0xFFF bytes left hands them over with 6282;
  // chained, that status word comes with the last part.
  engine_->setChaining({ChainSettings::Style::Key, 100});
  ASSERT_EQ(sw("00A40000020010"), 0x9000);  // 8192 bytes
  // Offset 1000 is 4096, which leaves 4096 of the 8192 bytes, while the extended Le of 0000 asks
  // for 65536. The count 0x1000 is one more than three hex digits can name, so the status stops at
  // 1FFF.
  EXPECT_EQ(toHex(send("00B01000000000")), "1FFF") << "more than 0xFFF bytes wait: 1FFF";
  Bytes a = send("00C0000000" "1000");
  EXPECT_EQ(dataOf(a).size(), 4096u);
  EXPECT_EQ(swOf(a), 0x6282);
}

// ---- errors -------------------------------------------------------------------------

TEST_F(VkeyEngine, UnknownCommandsGetStatusWords) {
  const StatusCase cases[] = {
      {"unknown INS", "00F2000100", 0x6D00},
      {"known INS, wrong CLA", "80A40000023F00", 0x6E00},
      {"invalid CLA FF", "FFA40000023F00", 0x6E00},
      {"malformed length", "00A40000053F00", 0x6700},
      {"protected line close command", "80EF030000", 0x6D00},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(sw(c.command), c.sw);
  }
  // The count matches the table only because this engine has received nothing before the loop.
  // Even the APDU with the malformed length has its entry.
  auto log = engine_->apduLog();
  ASSERT_EQ(log.size(), std::size(cases)) << "every APDU is logged, answered or not";
  EXPECT_EQ(toHex(log.back().command), "80EF030000");
  EXPECT_EQ(toHex(log.back().response), "6D00");
  engine_->clearApduLog();
  EXPECT_TRUE(engine_->apduLog().empty());
}

// Two calls must differ. With eight random bytes, an equal pair by chance is about 1 in 2^64.
TEST_F(VkeyEngine, GetChallengeGivesFreshRandomBytes) {
  Bytes a = send("0084000008"), b = send("0084000008");
  ASSERT_EQ(swOf(a), 0x9000);
  EXPECT_EQ(dataOf(a).size(), 8u);
  EXPECT_NE(a, b);
  EXPECT_EQ(sw("00840000"), 0x6700);
  EXPECT_EQ(sw("0084010008"), 0x6A86);
}

TEST_F(VkeyEngine, PowerCycleForgetsTheSelection) {
  makeFiles();
  ASSERT_EQ(sw("00A40000024D01"), 0x9000);
  ASSERT_EQ(sw("00A40000020006"), 0x9000);
  engine_->powerOff();
  engine_->powerOn();
  // 6986 shows that the EF is no longer current. The next line checks the directory separately:
  // 0006 exists only under 4D01, so 6A82 means that the DF was forgotten as well.
  EXPECT_EQ(sw("00B0000001"), 0x6986);
  EXPECT_EQ(sw("00A40000020006"), 0x6A82) << "back at the MF";
}

// ---- persistence -------------------------------------------------------------------

TEST_F(VkeyEngine, StateSurvivesARestartOfTheKey) {
  makeFiles();
  ASSERT_EQ(sw("00A40000024D01"), 0x9000);
  ASSERT_EQ(sw("00A40000020006"), 0x9000);
  ASSERT_EQ(sw("00D6000404CAFEBABE"), 0x9000);
  // Records are stored beside the file contents in a DF's node, so they need their own check after
  // the restart.
  engine_->editState([](FileSystem& fs) { fs.resolve("3F00/4D01")->records["pin/1"] = H("0102"); });

  // The new engine is built before the assignment destroys the old one. It can load only what was
  // already on disk, so changes must be saved as they happen and not in the destructor.
  engine_ = makeEngine();
  ASSERT_EQ(sw("00A40000024D01"), 0x9000);
  ASSERT_EQ(sw("00A40000020006"), 0x9000);
  EXPECT_EQ(toHex(send("00B0000404")), "CAFEBABE9000");
  EXPECT_EQ(toHex(send("00A4040004" "41505032")), "3800009000") << "DF names kept";
  engine_->readState([](const FileSystem& fs) {
    EXPECT_EQ(toHex(fs.resolve("3F00/4D01")->records.at("pin/1")), "0102");
  });
  // Saving must not leave a temporary file next to the state file.
  EXPECT_FALSE(std::filesystem::exists(dir_.file("key.state.tmp")));
}

TEST_F(VkeyEngine, FactoryResetWipesTheKey) {
  makeFiles();
  // Armed for whatever command comes next. The SELECT after the reset answers 6A82 and not 6F00,
  // which shows that the reset also clears waiting faults.
  engine_->faults().add(makeFault(Fault::Kind::StatusWord, 0x6F00, 0, std::nullopt));
  engine_->factoryReset();
  EXPECT_EQ(sw("00A40000024D01"), 0x6A82);
  // A reset in memory alone would pass the check above, but the old files would come back here.
  engine_ = makeEngine();
  EXPECT_EQ(sw("00A40000024D01"), 0x6A82) << "the state file is factory-new too";
}

TEST(VkeyStateFile, RejectsDamagedFilesAndTakesMissingOnesAsNew) {
  TempDir dir;
  // A missing file is the normal first start and gives an MF without children, unlike a damaged
  // one, which throws.
  EXPECT_EQ(StateFile(dir.file("absent")).load().mf().children.size(), 0u);

  FileSystem fs;
  FileNode* df = fs.createDf(fs.mf(), 0x4D01);
  fs.createEf(*df, 0x0002, 4)->content = H("01020304");
  const std::string good = StateFile::serialize(fs);
  // The undamaged text has to parse, or the refusals below would prove nothing about the damage.
  ASSERT_TRUE(StateFile::parse(good).has_value());

  const std::string damaged[] = {
      good.substr(0, good.size() - 4),               // cut off before END
      "QXVKEY-STATE 9\nEND\n",                       // unknown version
      "QXVKEY-STATE 1\nEF 3F00/0002 5 - 01020304\nEND\n",  // size and content differ
      "QXVKEY-STATE 1\nEF 3F00/4D01/0002 1 - 01\nEND\n",   // parent missing
      "QXVKEY-STATE 1\nREC 3F00 bad name 01\nEND\n",
  };
  for (const auto& text : damaged) {
    SCOPED_TRACE(text);
    EXPECT_FALSE(StateFile::parse(text).has_value());
  }
  // The temporary stream is closed at the end of this statement, so the text is on disk before
  // load opens the file.
  std::ofstream(dir.file("bad")) << damaged[0];
  // parse reports damage as an empty result, while load turns it into an exception, so a damaged
  // key is not mistaken for a new one.
  EXPECT_THROW(StateFile(dir.file("bad")).load(), std::runtime_error);
}

// ---- fault injection -------------------------------------------------------------

TEST_F(VkeyEngine, FaultsApplyOnceToTheNextMatchingCommand) {
  makeFiles();
  engine_->faults().add(makeFault(Fault::Kind::StatusWord, 0x6A84, 0, std::nullopt));
  EXPECT_EQ(sw("00A40000024D01"), 0x6A84);
  EXPECT_EQ(sw("00A40000024D01"), 0x9000) << "one-shot";

  // Bound to one instruction. The SELECT that follows passes it by without using it up, and the
  // READ BINARY after that sets it off.
  engine_->faults().add(makeFault(Fault::Kind::StatusWord, 0x6581, 0, std::uint8_t{0xB0}));
  EXPECT_EQ(sw("00A40000020006"), 0x9000) << "SELECT does not match INS B0";
  EXPECT_EQ(sw("00B0000001"), 0x6581);

  engine_->faults().add(makeFault(Fault::Kind::Drop, 0, 0, std::nullopt));
  // Both waiting faults act on the same command: one exchange is dropped and also carries the
  // delay of 250 ms.
  engine_->faults().add(makeFault(Fault::Kind::Delay, 0, 250, std::nullopt));
  Exchange ex = engine_->transmit(H("0084000008"));
  EXPECT_TRUE(ex.drop);
  EXPECT_EQ(ex.delayMs, 250u);
  EXPECT_TRUE(engine_->apduLog().back().response.empty()) << "a dropped command is logged without answer";

  // Both faults were used up by the previous command, so the same APDU now goes through unchanged.
  Exchange normal = engine_->transmit(H("0084000008"));
  EXPECT_FALSE(normal.drop);
  EXPECT_EQ(normal.delayMs, 0u);
}

// ---- modules and buttons ---------------------------------------------------------

class EchoModule : public CommandModule {
 public:
  void install(Dispatcher& d) override {
    d.add(0xEF, {0x80, 0x84}, "LINE", [](CommandContext& ctx, const CommandApdu& cmd) {
      // take removes the press, so one press serves one command.
      auto press = ctx.buttons().take();
      if (!press) return ResponseApdu::status(0xD100);  // still waiting for the person
      ctx.buttons().setDisplay("done");
      // With P1 03 and Confirm the data is 03 01; with P1 07 and Cancel it is 07 00.
      return ResponseApdu::ok(Bytes{cmd.p1, static_cast<std::uint8_t>(*press == Button::Confirm)});
    });
  }
};

TEST_F(VkeyEngine, ModulesAddCommandsAndSeeButtonPresses) {
  engine_->addModule(std::make_unique<EchoModule>());
  EXPECT_EQ(toHex(send("80EF030000")), "D100");
  engine_->buttons().press(Button::Confirm);
  EXPECT_EQ(toHex(send("80EF030000")), "03019000");
  EXPECT_EQ(engine_->buttons().display(), "done");
  EXPECT_EQ(sw("00EF030000"), 0x6E00) << "CLA 00 is not registered for INS EF";
}

// Turns CLA 84 into 80 on the way in and appends 0xAA to every answer on the way out.
class WrapFilter : public CommandFilter {
 public:
  // Calling next runs the rest of the chain and the handler. Returning without it ends the command
  // here, so the 6982 answer carries no AA, whereas a 6D00 from further on does.
  ResponseApdu filter(CommandContext&, const CommandApdu& cmd, const NextStep& next) override {
    if (cmd.ins == 0x20) return ResponseApdu::status(0x6982);  // answers itself
    // The command comes in as const, so the class is changed on a copy and the rest of the chain
    // is given that copy.
    CommandApdu inner = cmd;
    if (inner.cla == 0x84) inner.cla = 0x80;
    ResponseApdu rsp = next(inner);
    rsp.data.push_back(0xAA);
    return rsp;
  }
};

TEST_F(VkeyEngine, FiltersSeeEveryCommandBeforeItsHandler) {
  engine_->addModule(std::make_unique<EchoModule>());
  // The struct has no name, so decltype supplies its type below, where a heap copy is made because
  // addModule takes ownership.
  struct : CommandModule {
    void install(Dispatcher& d) override { d.addFilter(std::make_shared<WrapFilter>()); }
  } filterModule;
  // Added after the echo module, yet the filter still sees that module's commands.
  engine_->addModule(std::make_unique<decltype(filterModule)>(filterModule));
  engine_->buttons().press(Button::Cancel);
  EXPECT_EQ(toHex(send("84EF070000")), "0700AA9000") << "CLA 84 reached the handler as 80";
  EXPECT_EQ(toHex(send("0020000100")), "6982");
  EXPECT_EQ(toHex(send("00F2000000")), "AA6D00");
}

TEST(VkeyButtonPanel, WaitsForAPress) {
  ButtonPanel panel;
  EXPECT_FALSE(panel.waitFor(std::chrono::milliseconds(1)).has_value());
  // The result does not depend on which thread runs first, since a press made before the wait
  // stays pending until it is taken.
  std::thread presser([&] { panel.press(Button::Cancel); });
  auto b = panel.waitFor(std::chrono::seconds(5));
  // Joined before the assertions: a failed ASSERT returns at once, and destroying a thread that is
  // still joinable ends the whole program.
  presser.join();
  ASSERT_TRUE(b.has_value());
  EXPECT_EQ(*b, Button::Cancel);
  // waitFor must remove the press it returns, or the next command would see it again.
  EXPECT_EQ(panel.pending(), 0u);
}

TEST(VkeyAtr, IsT1AndDiffersPerKey) {
  Bytes a = Engine::makeAtr(0), b = Engine::makeAtr(1);
  EXPECT_NE(a, b);
  // Index 2 is TD1 only while T0 announces no TA1, TB1 or TC1; its low four bits name the
  // protocol.
  EXPECT_EQ(a[2] & 0x0F, 1) << "TD1 offers T=1";
  std::uint8_t x = 0;
  // Starts at 1 because the check byte does not cover TS, the first byte.
  for (std::size_t i = 1; i < a.size(); ++i) x ^= a[i];
  EXPECT_EQ(x, 0) << "TCK makes the XOR of T0..TCK zero";
}

}  // namespace
}  // namespace vkey
