// The virtual key against the known-answer vectors of testdata/kat (made by
// make_kat.py from the written rules, independently of this code): device
// keys, PIN proofs, secure key writing and the protected line's wrapping.
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "vkey/engine/device_keys.h"
#include "vkey/engine/engine.h"
#include "vkey/engine/key_crypto.h"
#include "vkey/engine/key_records.h"
#include "vkey/engine/line_module.h"
#include "vkey/engine/personalisation.h"

namespace vkey {
namespace {

// Replays recorded vectors against a key built in memory and compares status words, stored records
// and wrapped bytes. Each line of the vector file becomes a kind and a map of named byte strings,
// and each test picks out its kinds. The commands go straight to the dispatcher, without the
// engine, because the recorded proofs hold only for a given challenge, which is put into the
// session before each send. The PIN tests build a new key per vector, while the key writing test
// plays all its vectors on one.
struct Vector {
  std::string kind;
  std::map<std::string, Bytes> f;
  // Reads the field as a big-endian number: the bytes 01 02 give 258. A missing field throws from
  // at, and bytes beyond the width of unsigned push the first ones out.
  unsigned num(const std::string& k) const {
    unsigned v = 0;
    for (auto b : f.at(k)) v = (v << 8) | b;
    return v;
  }
};

// Values are hexadecimal; an odd number of digits gets a leading 0.
std::vector<Vector> loadVectors() {
  // A file that does not open gives an empty list, not an error; the vector count asserted in the
  // device key test catches that.
  std::ifstream in(VKEY_KAT_FILE);
  std::vector<Vector> out;
  for (std::string line; std::getline(in, line);) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream words(line);
    Vector v;
    words >> v.kind;
    for (std::string w; words >> w;) {
      // Every word after the kind has to have the form name=hex.
      auto eq = w.find('=');
      std::string hex = w.substr(eq + 1);
      if (hex.size() % 2) hex = "0" + hex;
      v.f[w.substr(0, eq)] = *fromHex(hex);
    }
    out.push_back(std::move(v));
  }
  return out;
}

// Reads the file again on each call and returns copies in file order.
std::vector<Vector> of(const std::string& kind) {
  std::vector<Vector> out;
  for (auto& v : loadVectors())
    if (v.kind == kind) out.push_back(v);
  return out;
}

// A key's file system and session, commands dispatched with a given challenge.
struct KeyUnderTest {
  FileSystem fs;
  SessionState session;
  ButtonPanel buttons;
  Dispatcher dispatcher;
  std::vector<std::unique_ptr<CommandModule>> modules;
  KeyProfile profile;
  Bytes atr;

  // Goes through the same steps as a usable key: the commands are registered first, then the file
  // system and the profile are filled in for this ATR.
  explicit KeyUnderTest(Bytes a) : atr(std::move(a)) {
    installStandardModules(dispatcher, modules);
    personalise(fs, atr, profile);
  }
  std::uint16_t send(const Bytes& apdu, const Bytes& challenge) {
    // Takes the place of GET CHALLENGE. It is set anew on every call, so a challenge used by an
    // earlier command does not matter.
    session.values["challenge"] = challenge;
    // The context is new for each command; what has to last between commands is in fs, session and
    // buttons.
    CommandContext ctx(fs, session, buttons);
    ctx.setIdentity(&profile, &atr);
    auto cmd = CommandApdu::parse(apdu);
    EXPECT_TRUE(cmd);
    // A command that does not parse fails the test above and returns 0, which equals no expected
    // status word.
    return cmd ? dispatcher.dispatch(ctx, *cmd).sw : 0;
  }
  // Creates the DF on first use and also makes it the current directory, so calling this, directly
  // or through addPin, prepares the session for the commands that follow.
  FileNode& app() {
    FileNode* df = fs.mf().child(0x4D01);
    if (!df) df = fs.createDf(fs.mf(), 0x4D01);
    session.currentDf = {kMasterFileId, 0x4D01};
    return *df;
  }
  void addPin(std::uint8_t role, const Bytes& pin) {
    PinObject p{pin, *fromHex("FAF0EF03AA00FFFFFFFF"), 10, 10, false};
    KeyRecords::storePin(app(), role, p);
  }
  // The PIN must exist already, since the result of findPin is used without a check.
  Bytes pin(std::uint8_t role) { return KeyRecords::findPin(app(), role, nullptr)->pin; }
};

TEST(VkeyKnownAnswers, DeviceKeysFromTheAtr) {
  const auto vectors = of("device_key");
  ASSERT_GE(vectors.size(), 8u) << VKEY_KAT_FILE;
  DeviceKeys keys(KeySettings::defaults());
  for (const auto& v : vectors) {
    SCOPED_TRACE(toHex(v.f.at("atr")) + " type " + std::to_string(v.num("type")));
    auto k = keys.keyOfType(v.num("type"), v.f.at("atr"));
    ASSERT_TRUE(k);
    EXPECT_EQ(toHex(*k), toHex(v.f.at("key")));
  }
}

TEST(VkeyKnownAnswers, PinProofsAreAcceptedAndATamperedOneCountsATry) {
  for (const auto& v : of("verify_pin")) {
    const auto role = static_cast<std::uint8_t>(v.num("role"));
    KeyUnderTest key(Engine::makeAtr(0));
    key.addPin(role, v.f.at("pin"));
    Bytes bad = v.f.at("apdu");
    // Flips a single bit behind the command header, so the command still parses and only its data
    // is wrong.
    bad[10] ^= 0x01;
    // The tampered proof goes first: 63C9 says nine tries are left of the ten given by addPin. The
    // correct one must still be accepted afterwards with the same challenge.
    EXPECT_EQ(key.send(bad, v.f.at("challenge")), 0x63C9);
    EXPECT_EQ(key.send(v.f.at("apdu"), v.f.at("challenge")), 0x9000);
  }
  for (const auto& v : of("change_pin")) {
    const auto role = static_cast<std::uint8_t>(v.num("role"));
    KeyUnderTest key(Engine::makeAtr(0));
    key.addPin(role, v.f.at("old"));
    EXPECT_EQ(key.send(v.f.at("apdu"), v.f.at("challenge")), 0x9000);
    EXPECT_EQ(key.pin(role), v.f.at("new"));
  }
  for (const auto& v : of("unblock_pin")) {
    KeyUnderTest key(Engine::makeAtr(0));
    // P2 names the PIN that authorises the command and P1 the one that gets the new value. The
    // latter starts as a single 00 byte, so the replacement is visible.
    key.addPin(static_cast<std::uint8_t>(v.num("p2")), v.f.at("auth"));
    key.addPin(static_cast<std::uint8_t>(v.num("p1")), *fromHex("00"));
    EXPECT_EQ(key.send(v.f.at("apdu"), v.f.at("challenge")), 0x9000);
    EXPECT_EQ(key.pin(static_cast<std::uint8_t>(v.num("p1"))), v.f.at("new"));
  }
  for (const auto& v : of("set_pin")) {
    KeyUnderTest key(Engine::makeAtr(0));
    // The proof in the vector was made with this PIN. If the profile held another one, the command
    // would fail for a reason the status word does not show.
    ASSERT_EQ(key.profile.settings.authorisationPin, v.f.at("auth"));
    key.addPin(2, *fromHex("313131313131"));
    EXPECT_EQ(key.send(v.f.at("apdu"), v.f.at("challenge")), 0x9000);
    EXPECT_EQ(key.pin(2), v.f.at("new"));
  }
}

TEST(VkeyKnownAnswers, SecureKeyWritingStoresTheRecords) {
  const auto vectors = of("write_key");
  ASSERT_FALSE(vectors.empty());
  // One key takes all the vectors, built from the ATR of the first, so the later ones have to
  // belong to the same ATR.
  KeyUnderTest key(vectors.front().f.at("atr"));
  FileNode& app = key.app();
  for (const auto& v : vectors) {
    const Bytes& record = v.f.at("record");
    SCOPED_TRACE(toHex(record));
    EXPECT_EQ(key.send(v.f.at("apdu"), v.f.at("challenge")), 0x9000);
    // P1 and P2 decide where the record ends up: P1 39 stores it whole in the MF, P2 00 stores a
    // key in the DF, and any other P2 is the role of a PIN.
    if (v.num("p1") == 0x39) {
      EXPECT_EQ(key.fs.mf().records[mfrec::kDevAuthKey], record);
    } else if (v.num("p2") == 0) {
      // Bytes 0 and 3 form the record's name and the first five bytes are not stored, so a record
      // of 21 bytes leaves 16.
      EXPECT_EQ(app.records[KeyRecords::keyName(record[0], record[3])], Bytes(record.begin() + 5, record.end()));
    } else {
      EXPECT_EQ(key.pin(static_cast<std::uint8_t>(v.num("p2"))), Bytes(record.begin() + 10, record.end()));
    }
  }
}

TEST(VkeyKnownAnswers, ProtectedLineWrapping) {
  for (const auto& v : of("line_command")) {
    const Bytes& wrapped = v.f.at("wrapped");
    const auto channel = static_cast<std::uint8_t>(v.num("channel"));
    SCOPED_TRACE(toHex(v.f.at("plain")));
    EXPECT_EQ(LineModule::channelOf(wrapped[0]), channel);
    Bytes plain = LineModule::unwrapCommand(v.f.at("key"), wrapped);
    // Unwrapping leaves the channel's marks in the class byte; they are taken out here before the
    // comparison with the plain command.
    plain[0] = LineModule::plainClass(plain[0], channel);
    EXPECT_EQ(toHex(plain), toHex(v.f.at("plain")));
  }
  // RC4 combines the data with a key stream by XOR, so the same call wraps and unwraps, and
  // checking one direction is enough.
  for (const auto& v : of("line_response"))
    EXPECT_EQ(toHex(crypto::rc4(v.f.at("key"), v.f.at("plain"))), toHex(v.f.at("wrapped")));
}

}  // namespace
}  // namespace vkey
