// The key's command families through the engine, one table per family:
// device commands, key writing and device authentication, PINs, the
// protected line, and the faults a host must survive. The host side of each
// proof is computed here from the written rules (the known-answer vectors
// of testdata/kat pin the same computations to an independent script).
#include <gtest/gtest.h>

#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/param_build.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>

#include "vkey/control/app_fixture.h"
#include "vkey/engine/device_keys.h"
#include "vkey/engine/engine.h"
#include "vkey/engine/key_crypto.h"
#include "vkey/engine/key_records.h"
#include "vkey/engine/line_module.h"
#include "vkey/engine/personalisation.h"

namespace vkey {
namespace {

// Dereferences the parsed result unchecked, so the argument must be valid hexadecimal.
Bytes H(const std::string& hex) { return *fromHex(hex); }
Bytes text(const std::string& s) { return Bytes(s.begin(), s.end()); }
Bytes cat(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}
std::string hex(const Exchange& e) { return toHex(e.response); }
// Needs an answer of at least two bytes; the fault table sends shorter ones and therefore compares
// the whole answer with hex() instead.
std::uint16_t swOf(const Exchange& e) { return getU16(&e.response[e.response.size() - 2]); }

// The host's side of the proofs.
namespace host {
// SM4 takes a 16-byte key, so the SHA-256 of the PIN is cut to its first half.
Bytes proofKey(const Bytes& pin) {
  Bytes d = crypto::digest(crypto::Hash::Sha256, pin);
  d.resize(16);
  return d;
}
// Adds at least one byte, so input that already fills its blocks grows by another: 15 bytes become
// 16, but 16 become 32.
Bytes pad80(Bytes b) {
  b.push_back(0x80);
  while (b.size() % 16) b.push_back(0);
  return b;
}
// The MAC covers the header, the length byte and the encrypted data, so the length byte must
// already count the 4 MAC bytes appended here. Callers add them before the call.
Bytes withMac(Bytes apdu, const Bytes& key, const Bytes& challenge) {
  const Bytes mac = crypto::sm4Mac(key, challenge, apdu);
  return cat(apdu, Bytes(mac.begin(), mac.begin() + 4));
}
// Two 16-byte blocks make up the 0x20 data bytes: the challenge encrypted under the PIN's key,
// then the PIN encrypted with the challenge as the key. "246810" fills 6 bytes of its block and
// zeros the other 10; a PIN beyond 16 bytes is cut. The challenge must be 16 bytes long to serve
// as a key.
Bytes verify(std::uint8_t role, const Bytes& pin, const Bytes& c) {
  Bytes block(16, 0);
  std::copy_n(pin.begin(), std::min<std::size_t>(16, pin.size()), block.begin());
  return cat(cat(Bytes{0x00, 0x20, 0x01, role, 0x20}, crypto::sm4Ecb(proofKey(pin), c)), crypto::sm4Ecb(c, block));
}
// Proves knowledge of the PIN `auth` and carries the new PIN in one encrypted block. With a
// 16-byte challenge and a 6-digit PIN the length byte is 22, the 23 bytes are padded to 32, and
// the command's length byte becomes 32 + 4 = 36. `header` is the four bytes before that length.
Bytes proof(Bytes header, const Bytes& auth, const Bytes& newPin, const Bytes& c) {
  const Bytes k = proofKey(auth);
  const Bytes p = crypto::sm4Ecb(k, pad80(cat(cat(Bytes{static_cast<std::uint8_t>(c.size() + newPin.size())}, c), newPin)));
  header.push_back(static_cast<std::uint8_t>(p.size() + 4));
  return withMac(cat(header, p), k, c);
}
// The block of a key write; `dropPadding` sends it cut to n + 1 bytes when
// that is whole blocks, as a writer that loses its 0x80 byte would.
Bytes writeKey(std::uint8_t p1, std::uint8_t p2, const Bytes& record, const Bytes& key, const Bytes& c,
               bool dropPadding = false) {
  // The leading byte holds the record's length. A 21-byte record gives 22 bytes, padded to 32; a
  // 15-byte one fills 16 exactly, and the 0x80 then opens a second block.
  Bytes block = pad80(cat(Bytes{static_cast<std::uint8_t>(record.size())}, record));
  // The cut is made just where whole blocks remain, since ECB cannot encrypt a partial block. For
  // 15 bytes the 32-byte block shrinks to 16.
  if (dropPadding && (record.size() + 1) % 16 == 0) block.resize(record.size() + 1);
  const Bytes enc = crypto::sm4Ecb(key, block);
  return withMac(cat(Bytes{0x84, 0xD4, p1, p2, static_cast<std::uint8_t>(enc.size() + 4)}, enc), key, c);
}
}  // namespace host

// Each test talks to its own in-process engine by command, and sets up or inspects the file system
// behind it through editState and readState. Calling make() again replaces the engine, so files,
// PIN counters, challenges and queued faults or button presses start anew.
class KeyCommands : public ::testing::Test {
 protected:
  void SetUp() override { make(KeyModel::kPlain); }
  // The device information text decides which model the engine plays. The confirmation timeout
  // matters for the display model, where 0 turns the question off.
  void make(const std::string& devInfo, unsigned confirmTimeoutMs = 30000) {
    EngineOptions o;
    o.profile.devInfo = devInfo;
    o.profile.confirmTimeoutMs = confirmTimeoutMs;
    engine_ = std::make_unique<Engine>(o);
  }
  Exchange send(const Bytes& apdu) { return engine_->transmit(apdu); }
  Exchange send(const std::string& apdu) { return send(H(apdu)); }
  // Drops the status word without checking it. The key accepts a proof against its latest
  // challenge, so call this right before building the command that uses it.
  Bytes challenge(std::size_t n) {
    Exchange e = send(Bytes{0x00, 0x84, 0x00, 0x00, static_cast<std::uint8_t>(n)});
    return Bytes(e.response.begin(), e.response.end() - 2);
  }
  // Builds the application straight in the file system, then selects it by command so that the
  // following PIN commands act on it. A failed assertion here returns from this helper and not
  // from the calling test.
  void makeApp(const std::string& user = "246810", const std::string& so = "12345678", int tries = 3) {
    AppFixture app;
    app.userPin = user;
    app.soPin = so;
    app.tries = static_cast<std::uint8_t>(tries);
    engine_->editState([&](FileSystem& fs) { makeApplication(fs, engine_->atr(), engine_->profile().settings, app); });
    ASSERT_EQ(hex(send("00A40000024D01")), "3800009000");
  }
  // Reads the counters from the file system and not by command, so looking costs no try. A result
  // of "2/3 changed" means two of three tries left on a PIN that has been changed. The application
  // 4D01 must exist and hold a PIN for the role.
  std::string pinState(std::uint8_t role) {
    std::string out;
    engine_->readState([&](const FileSystem& fs) {
      auto p = KeyRecords::findPin(*const_cast<FileSystem&>(fs).resolve("3F00/4D01"), role, nullptr);
      out = std::to_string(p->tries) + "/" + std::to_string(p->limit) + (p->changed ? " changed" : "");
    });
    return out;
  }
  // Derives the key from the engine's ATR and the default settings, as the host must do to match
  // the key's own. Type 1 is used below for the MF and type 2 for the application.
  Bytes deviceKey(unsigned type) { return *DeviceKeys(KeySettings::defaults()).keyOfType(type, engine_->atr()); }
  std::unique_ptr<Engine> engine_;
};

// The rows run in order on one engine and build on each other: the life cycle is read, set to 2
// and read again, and the label is written before it is read. The read past the end starts at 0x1C
// (28) and asks for 16 bytes; the answer 2004 says that 4 are left.
TEST_F(KeyCommands, DeviceCommands) {
  const std::string info = toHex(text(KeyModel::kPlain));
  struct Case {
    const char* name;
    const char* apdu;
    std::string answer;  // hex; "*" only checks the status word below
    std::uint16_t sw;
  } cases[] = {
      {"device information", "8019000000", info + "9000", 0x9000},
      {"serial number", "807C000000", "*", 0x9000},
      {"free space, P3 04", "800E000004", "*", 0x9000},
      {"P3 02 is neither free space nor erase", "800E000002", "6700", 0x6700},
      {"life cycle", "8085000001", "019000", 0x9000},
      {"set life cycle 2", "8085000200", "9000", 0x9000},
      {"life cycle after", "8085000001", "029000", 0x9000},
      {"life cycle 3 refused", "8085000300", "6A86", 0x6A86},
      {"capability record", "8076000000", "00000D0C00079000", 0x9000},
      {"reset answers the ATR", "0012000000", toHex(engine_->atr()) + "9000", 0x9000},
      {"write the label (MF file 2)", "0026000006" "0002" "41424344", "9000", 0x9000},
      {"read it back", "0027000004" "0002" "0004", "414243449000", 0x9000},
      {"read past the end names what is left", "0027001C04" "0002" "0010", "2004", 0x2004},
      {"read an unknown MF file", "0027000004" "0009" "0004", "6A82", 0x6A82},
      {"FIPS state", "808A000005", "01000000009000", 0x9000},
      {"into FIPS mode", "808C000000", "9000", 0x9000},
      {"FIPS state after", "808A000005", "02000000009000", 0x9000},
      {"COS configuration", "80CA010105" "0102830201", "9000", 0x9000},
      {"COS configuration, unknown algorithm", "80CA010105" "0102830301", "6A80", 0x6A80},
      {"set the serial number", "807C010004" "534E3031", "9000", 0x9000},
      {"serial number after", "807C000000", "534E30319000", 0x9000},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Exchange e = send(c.apdu);
    EXPECT_EQ(swOf(e), c.sw);
    // Rows marked "*" have content the test does not fix, such as the initial serial number, so
    // their status word alone is compared.
    if (c.answer != "*") {
      EXPECT_EQ(hex(e), c.answer);
    }
  }
  // Free space falls when a file is made, and erasing the MF takes the
  // user's files but keeps the factory's.
  const auto freeSpace = [&] { return getU16(send("800E000004").response.data()) << 16 | getU16(send("800E000004").response.data() + 2); };
  // The key reports the figure as two 16-bit halves, high half first. The limit below, 0x18C00
  // (101376), would not fit into one of them.
  const long before = freeSpace();
  EXPECT_LE(before, 0x18C00) << "no more free than the total the key reports";
  makeApp();
  EXPECT_LT(freeSpace(), before);
  // The same instruction with P3 00 erases, where P3 04 asked for free space; the P3 02 row above
  // guards the line between the two.
  EXPECT_EQ(hex(send("800E000000")), "9000");
  EXPECT_EQ(hex(send("00A40000024D01")), "6A82");
  EXPECT_EQ(hex(send("8019000000")), info + "9000");
  // The table wrote "ABCD" into this file, so zeros prove that the erase restored its content and
  // did not merely spare the file.
  EXPECT_EQ(hex(send("0027000004" "0002" "0004")), "000000009000") << "label file back, empty";
}

TEST_F(KeyCommands, ModelsAnswerTheirDeviceInformation) {
  for (const char* name : {"plain", "line", "display"}) {
    // A new engine per model, so that no state carries over from the one before.
    make(*KeyModel::named(name));
    Exchange e = send("8019000000");
    const std::string devInfo(e.response.begin(), e.response.end() - 2);
    EXPECT_EQ(KeyModel::hasLine(devInfo), std::string(name) == "line") << name;
    EXPECT_EQ(KeyModel::hasDisplay(devInfo), std::string(name) == "display") << name;
    // The request for a protected line doubles as a probe: models without the line do not know the
    // instruction and answer 6D00.
    EXPECT_EQ(swOf(send("80EF00000401020304")), std::string(name) == "line" ? 0x9000 : 0x6D00) << name;
  }
}

TEST_F(KeyCommands, SecureKeyWritingAndDeviceAuthentication) {
  // A bare folder without keys or PINs, so that what the test finds there later came in through
  // the key-writing commands.
  engine_->editState([](FileSystem& fs) { fs.createDf(fs.mf(), 0x4D01); });
  ASSERT_EQ(swOf(send("00A40000024D01")), 0x9000);
  // The order of the rows follows from these two: the application key has to be written under the
  // MF's key before the later rows can write under the application key.
  const Bytes mfKey = deviceKey(1), appKey = deviceKey(2);
  // Five header bytes and the 16-byte key make a record of 21 bytes, which needs padding in any
  // case, unlike the 15-byte record below.
  const Bytes appKeyRecord = cat(H("F9F0EF0177"), appKey);
  const Bytes pin15 = cat(H("FAF0EF03AA00FFFFFFFF"), text("12345"));  // n = 15
  struct Case {
    const char* name;
    std::function<Bytes(const Bytes& c)> apdu;
    std::uint16_t sw;
  } cases[] = {
      {"the application key under the MF's", [&](const Bytes& c) { return host::writeKey(1, 0, appKeyRecord, mfKey, c); }, 0x9000},
      {"a wrong MAC", [&](const Bytes& c) { Bytes a = host::writeKey(1, 0, appKeyRecord, appKey, c); a.back() ^= 1; return a; }, 0x6988},
      {"15-byte record keeps its 0x80 (32 bytes)", [&](const Bytes& c) { return host::writeKey(1, 2, pin15, appKey, c); }, 0x9000},
      {"15-byte record without its 0x80 (16 bytes)", [&](const Bytes& c) { return host::writeKey(1, 2, pin15, appKey, c, true); }, 0x6A80},
      {"the device-authentication key under the MF's", [&](const Bytes& c) { return host::writeKey(0x39, 2, Bytes(16, 0x5A), mfKey, c); }, 0x9000},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    challenge(4);  // the host takes a 4-byte challenge first, then the 16-byte one
    // The command is built from the challenge just taken, which is why the table holds functions
    // and not finished bytes. The 16-byte challenge replaces the 4-byte one before it.
    EXPECT_EQ(swOf(send(c.apdu(challenge(16)))), c.sw);
  }
  // The last row's write used up its challenge, so the key refuses with 6985, whereas a bad MAC
  // gives 6988 above.
  EXPECT_EQ(swOf(send(host::writeKey(1, 0, appKeyRecord, appKey, Bytes(16, 0)))), 0x6985) << "no challenge";
  // The PIN came from the 15-byte record with its padding; the refused write after it left the
  // counters alone.
  EXPECT_EQ(pinState(2), "10/10");

  // Device authentication: the last challenge, zero-padded, under the new key.
  Bytes c = challenge(8);
  // SM4 needs a full block, so host and key both extend the 8 challenge bytes with 8 zeros.
  c.resize(16, 0);
  EXPECT_EQ(swOf(send(cat(H("0082010110"), crypto::sm4Ecb(Bytes(16, 0x5A), c)))), 0x9000);
  c = challenge(8);
  c.resize(16, 0);
  // A wrong key fails with 6300 and still uses up the challenge, so the right key comes too late
  // in the next line.
  EXPECT_EQ(swOf(send(cat(H("0082010110"), crypto::sm4Ecb(Bytes(16, 0x5B), c)))), 0x6300);
  EXPECT_EQ(swOf(send(cat(H("0082010110"), crypto::sm4Ecb(Bytes(16, 0x5A), c)))), 0x6985) << "challenge used up";
}

// One running story, where each step starts from the counters and PINs the previous one left. In a
// status answer the first byte holds the limit and the tries left, so 31 is one of three, and the
// second is 01 once the PIN was changed. In 63C2 the last digit is the tries left.
TEST_F(KeyCommands, PinsCountDownLockAndComeBack) {
  makeApp("246810", "12345678", 3);
  const Bytes user = text("246810"), so = text("12345678"), wrong = text("000000");
  struct Step {
    const char* name;
    std::function<Bytes()> apdu;
    std::string answer;
    std::string userState;
  } steps[] = {
      {"status", [&] { return H("0020800200"); }, "33009000", "3/3"},
      {"right PIN", [&] { return host::verify(2, user, challenge(16)); }, "9000", "3/3"},
      {"wrong PIN", [&] { return host::verify(2, wrong, challenge(16)); }, "63C2", "2/3"},
      {"wrong PIN", [&] { return host::verify(2, wrong, challenge(16)); }, "63C1", "1/3"},
      {"status shows one try", [&] { return H("0020800200"); }, "31009000", "1/3"},
      {"right PIN resets", [&] { return host::verify(2, user, challenge(16)); }, "9000", "3/3"},
      {"no challenge", [&] { return host::verify(2, user, Bytes(16, 1)); }, "6985", "3/3"},
      {"change to the default PIN is refused",
       [&] { Bytes c = challenge(16); return host::proof(H("84240002"), user, text("572613"), c); }, "6884", "3/3"},
      {"change with a wrong old PIN counts a try",
       [&] { Bytes c = challenge(16); return host::proof(H("84240002"), wrong, text("135790"), c); }, "63C2", "2/3"},
      {"change", [&] { Bytes c = challenge(16); return host::proof(H("84240002"), user, text("135790"), c); }, "9000",
       "3/3 changed"},
      {"status shows changed", [&] { return H("0020800200"); }, "33019000", "3/3 changed"},
      {"old PIN wrong now", [&] { return host::verify(2, user, challenge(16)); }, "63C2", "2/3 changed"},
      {"old PIN wrong now", [&] { return host::verify(2, user, challenge(16)); }, "63C1", "1/3 changed"},
      {"old PIN wrong now: locked", [&] { return host::verify(2, user, challenge(16)); }, "63C0", "0/3 changed"},
      {"locked even for the right PIN", [&] { return host::verify(2, text("135790"), challenge(16)); }, "6983",
       "0/3 changed"},
      {"unblock by the administrator PIN",
       [&] { Bytes c = challenge(16); return host::proof(H("842C0201"), so, text("112233"), c); }, "9000", "3/3"},
      {"the new user PIN works", [&] { return host::verify(2, text("112233"), challenge(16)); }, "9000", "3/3"},
      {"set by the authorisation PIN",
       [&] { Bytes c = challenge(16); return host::proof(H("84E50000"), text("Qv5#Ap"), text("572613"), c); }, "9000",
       "3/3"},
      {"the set PIN works", [&] { return host::verify(2, text("572613"), challenge(16)); }, "9000", "3/3"},
      {"clear the application's PIN state", [&] { return H("002B0000024D01"); }, "9000", "3/3"},
      {"administrator PIN status", [&] { return H("0020800100"); }, "33009000", "3/3"},
  };
  for (const auto& s : steps) {
    SCOPED_TRACE(s.name);
    // The command is built at this moment because building it takes a new challenge from the key;
    // built ahead, the proofs would refer to outdated ones.
    EXPECT_EQ(hex(send(s.apdu())), s.answer);
    // Checked after steps that do not touch the user PIN too. It shows that a missing challenge or
    // a refused new PIN costs no try, and that unblocking restores the counter and clears the
    // changed mark.
    EXPECT_EQ(pinState(2), s.userState);
  }
}

TEST_F(KeyCommands, ADisplayKeyWaitsForTheUserToConfirmPinOperations) {
  // Steps without a press wait out the full confirmation time, so it is cut to 50 ms.
  make(KeyModel::kDisplay, 50);
  makeApp("246810", "12345678", 3);
  const Bytes user = text("246810"), next = text("135790");
  // Asks for its challenge through the fixture on each call, so it also works on the second engine
  // made at the end of the test.
  auto change = [&] { Bytes c = challenge(16); return host::proof(H("84240002"), user, next, c); };
  struct Step {
    const char* name;
    std::optional<Button> press;
    std::function<Bytes()> apdu;
    const char* answer;
    std::string userState;
  } steps[] = {
      {"no press: timed out", std::nullopt, change, "6201", "3/3"},
      {"cancel on the key", Button::Cancel, change, "6202", "3/3"},
      {"confirm on the key", Button::Confirm, change, "9000", "3/3 changed"},
      {"three tries left: a verification is not confirmed", std::nullopt,
       [&] { return host::verify(2, user, challenge(16)); }, "63C2", "2/3 changed"},
      {"two tries left: it is", std::nullopt, [&] { return host::verify(2, next, challenge(16)); }, "6201",
       "2/3 changed"},
      {"confirmed", Button::Confirm, [&] { return host::verify(2, next, challenge(16)); }, "9000", "3/3 changed"},
  };
  for (const auto& s : steps) {
    SCOPED_TRACE(s.name);
    // The press is queued before the command, because send() does not return until the key has its
    // answer or the time has run out.
    if (s.press) engine_->buttons().press(*s.press);
    EXPECT_EQ(hex(send(s.apdu())), s.answer);
    // Neither a timeout nor a cancel costs a try. From the confirmed change on, `user` is the
    // wrong PIN, and that brings the counter to the two tries at which a verification starts to
    // ask.
    EXPECT_EQ(pinState(2), s.userState);
    // A press left in the queue would confirm the next step and hide a missing question.
    EXPECT_EQ(engine_->buttons().pending(), 0u);
  }
  // With the confirmation time 0 the key does not ask.
  make(KeyModel::kDisplay, 0);
  // A limit of two puts the PIN where the key above asked before verifying, so the success below
  // shows that time 0 switches that question off too.
  makeApp("246810", "12345678", 2);
  EXPECT_EQ(hex(send(change())), "9000");
  EXPECT_EQ(hex(send(host::verify(2, next, challenge(16)))), "9000");
}

// The host's side of the protected line, with OpenSSL.
struct LineHost {
  Bytes key = H("00112233445566778899AABBCCDDEEFF");
  Bytes proc = H("A1B2C3D4");
  // Assigned by the key in its answer to the line request; wrap() needs it in the class byte, so
  // set it first.
  std::uint8_t id = 0;
  // Class and length bytes stay readable, since the receiver needs them to find the line and the
  // data. Instruction, P1 and P2 are encrypted as one piece and the data as another, each from the
  // start of the RC4 stream. A bare four-byte header gets just its new class byte.
  Bytes wrap(const Bytes& apdu) const {
    Bytes out = apdu;
    out[0] = LineModule::channelClass(apdu[0], id);
    if (apdu.size() <= 4) return out;
    Bytes head = crypto::rc4(key, Bytes(apdu.begin() + 1, apdu.begin() + 4));
    std::copy(head.begin(), head.end(), out.begin() + 1);
    // A zero fifth byte with more behind it marks an extended length of three bytes, so data
    // starts at 7 and not 5. In 00A40000020005 the file number 0005 is encrypted; 00B0000000012C
    // ends with its length and has no data to encrypt.
    const std::size_t start = apdu.size() > 5 && apdu[4] == 0 ? 7 : 5;
    if (apdu.size() > start) {
      Bytes body = crypto::rc4(key, Bytes(apdu.begin() + static_cast<std::ptrdiff_t>(start), apdu.end()));
      std::copy(body.begin(), body.end(), out.begin() + static_cast<std::ptrdiff_t>(start));
    }
    return out;
  }
  // RC4 is its own inverse, so the same call decrypts. The status word is part of the encrypted
  // answer, so swOf() on a wrapped answer means nothing.
  Bytes unwrap(const Bytes& rsp) const { return crypto::rc4(key, rsp); }
};

TEST_F(KeyCommands, ProtectedLine) {
  make(KeyModel::kLine);
  LineHost line;
  // The answer holds a flag for a set line key, the line's number and the status word.
  Exchange req = send(cat(H("80EF000004"), line.proc));
  ASSERT_EQ(req.response.size(), 4u);
  EXPECT_EQ(req.response[0], 0) << "no line key yet";
  line.id = req.response[1];
  Exchange pub = send("80EF010087");
  Exchange sig = send("80EF010180");
  // 137 is the 135-byte key record plus the status word, and 130 is the 128-byte signature plus
  // its own.
  ASSERT_EQ(pub.response.size(), 137u);
  ASSERT_EQ(sig.response.size(), 130u);
  const Bytes publicKey(pub.response.begin(), pub.response.end() - 2);
  EXPECT_EQ(publicKey[0], 0xEE);
  // The exponent ends the record: tag 65, length 03 and the value 010001 at offsets 132 to 134.
  // The modulus fills 2 to 129, which the import below relies on.
  EXPECT_EQ(toHex(Bytes(publicKey.end() - 5, publicKey.end())), "6503010001");

  // The signature verifies with the maker's key (least significant byte first).
  std::FILE* f = std::fopen(KeySettings::defaults().lineSigningKeyPath.c_str(), "r");
  ASSERT_TRUE(f);
  EVP_PKEY* maker = PEM_read_PrivateKey(f, nullptr, nullptr, nullptr);
  std::fclose(f);
  ASSERT_TRUE(maker);
  // Starting two bytes into the reverse order skips the status word and turns the signature into
  // the most-significant-first form that OpenSSL expects.
  Bytes signature(sig.response.rbegin() + 2, sig.response.rend());
  EVP_MD_CTX* md = EVP_MD_CTX_new();
  EXPECT_EQ(EVP_DigestVerifyInit(md, nullptr, EVP_sha1(), nullptr, maker), 1);
  // The signature covers the whole record with its tags and lengths, not the modulus alone.
  EXPECT_EQ(EVP_DigestVerify(md, signature.data(), signature.size(), publicKey.data(), publicKey.size()), 1);
  EVP_MD_CTX_free(md);
  EVP_PKEY_free(maker);

  // Set the line key: RSA under the line public key, then the CRC.
  BIGNUM* n = BN_bin2bn(publicKey.data() + 2, 128, nullptr);
  BIGNUM* e = BN_bin2bn(publicKey.data() + 132, 3, nullptr);
  OSSL_PARAM_BLD* bld = OSSL_PARAM_BLD_new();
  OSSL_PARAM_BLD_push_BN(bld, OSSL_PKEY_PARAM_RSA_N, n);
  OSSL_PARAM_BLD_push_BN(bld, OSSL_PKEY_PARAM_RSA_E, e);
  OSSL_PARAM* params = OSSL_PARAM_BLD_to_param(bld);
  EVP_PKEY_CTX* from = EVP_PKEY_CTX_new_from_name(nullptr, "RSA", nullptr);
  EVP_PKEY* linePub = nullptr;
  ASSERT_EQ(EVP_PKEY_fromdata_init(from), 1);
  ASSERT_EQ(EVP_PKEY_fromdata(from, &linePub, EVP_PKEY_PUBLIC_KEY, params), 1);
  EVP_PKEY_CTX_free(from);
  OSSL_PARAM_free(params);
  OSSL_PARAM_BLD_free(bld);
  // Freed once the key object exists, since the parameters were built from these numbers.
  BN_free(n);
  BN_free(e);
  EVP_PKEY_CTX* enc = EVP_PKEY_CTX_new(linePub, nullptr);
  // RSA output is as long as the modulus, here 128 bytes.
  Bytes wrapped(128);
  std::size_t wl = wrapped.size();
  ASSERT_EQ(EVP_PKEY_encrypt_init(enc), 1);
  EVP_PKEY_CTX_set_rsa_padding(enc, RSA_PKCS1_PADDING);
  ASSERT_EQ(EVP_PKEY_encrypt(enc, wrapped.data(), &wl, line.key.data(), line.key.size()), 1);
  EVP_PKEY_CTX_free(enc);
  EVP_PKEY_free(linePub);
  // The CRC is taken over the line number, the four host bytes and the clear 16-byte key, 21 bytes
  // in all, so it also tells the key whether it decrypted the right value.
  const Bytes crcInput = cat(cat(Bytes{line.id}, line.proc), line.key);
  const std::uint16_t crc = crypto::crc16Xmodem(crcInput);
  // The length byte 0x87 (135) counts the line number, 4 host bytes, 128 encrypted bytes and the 2
  // CRC bytes added next.
  Bytes set = cat(cat(cat(H("80EF020187"), Bytes{line.id}), line.proc), wrapped);
  putU16(set, static_cast<std::uint16_t>(crc ^ 1));
  EXPECT_EQ(swOf(send(set)), 0x6A80) << "a wrong CRC";
  // Undoes the flipped bit, as the low CRC byte comes last. The same command is then accepted, so
  // the refusal did not spoil the line.
  set.back() ^= 1;
  EXPECT_EQ(hex(send(set)), "9000");
  EXPECT_EQ(hex(send(cat(H("80EF000004"), line.proc))), "01" + toHex(Bytes{line.id}) + "9000") << "keyed now";

  // Wrapped commands: the answer is wrapped whole, a chained answer part by
  // part (GET RESPONSE travels wrapped too); the log shows both forms.
  engine_->clearApduLog();
  engine_->editState([](FileSystem& fs) {
    FileNode* ef = fs.createEf(fs.mf(), 0x0005, 300);
    for (std::size_t i = 0; i < 300; ++i) ef->content[i] = static_cast<std::uint8_t>(i);
  });
  engine_->setChaining(ChainSettings{ChainSettings::Style::Key, 200});
  // The answer gives the file's length, 012C, which is 300.
  EXPECT_EQ(toHex(line.unwrap(send(line.wrap(H("00A40000020005"))).response)), "01012C9000");
  // No data yet: 112C announces 0x12C (300) bytes to be fetched with GET RESPONSE.
  EXPECT_EQ(toHex(line.unwrap(send(line.wrap(H("00B0000000012C"))).response)), "112C");
  const Bytes getResponse = H("00C0000000012C");
  const Bytes rest = line.unwrap(send(line.wrap(getResponse)).response);
  // 300 file bytes and the status word. Byte i holds i modulo 256, so the last two, 298 and 299,
  // read 2A and 2B.
  ASSERT_EQ(rest.size(), 302u);
  EXPECT_EQ(toHex(Bytes(rest.begin() + 298, rest.end())), "2A2B9000");
  auto log = engine_->apduLog();
  // SELECT, READ and GET RESPONSE since the log was cleared; index 2 is the last of them.
  ASSERT_EQ(log.size(), 3u);
  EXPECT_EQ(toHex(log[2].command), toHex(line.wrap(getResponse))) << "as it arrived";
  EXPECT_EQ(toHex(log[2].innerCommand), toHex(getResponse)) << "as the key unwrapped it";
  EXPECT_EQ(log[2].innerResponse, rest);
  EXPECT_NE(log[2].command, log[2].innerCommand);

  // A command in clear still works; the close command travels wrapped and
  // ends the line.
  EXPECT_EQ(swOf(send("8019000000")), 0x9000);
  // A command sent in clear has nothing to unwrap, which sets it apart from the wrapped entries in
  // the log.
  EXPECT_TRUE(engine_->apduLog().back().innerCommand.empty());
  const Bytes close = cat(cat(H("80EF030005"), Bytes{line.id}), line.proc);
  // The key still encrypts this answer with the line key it is about to drop.
  EXPECT_EQ(toHex(line.unwrap(send(line.wrap(close)).response)), "9000");
  // The flag is back to 00 and the line number is the same as before.
  EXPECT_EQ(hex(send(cat(H("80EF000004"), line.proc))), "00" + toHex(Bytes{line.id}) + "9000") << "a new line";
}

TEST_F(KeyCommands, FaultsForAMisbehavingKeyTable) {
  struct Case {
    const char* name;
    Fault fault;
    const char* apdu;
    std::string answer;
  };
  // Without an instruction a fault strikes whichever command comes next, with one it waits for
  // that instruction. `times` counts the answers it replaces; 0 keeps it until clear().
  auto answer = [](const char* raw, std::optional<std::uint8_t> ins, unsigned times) {
    Fault f;
    f.kind = Fault::Kind::Answer;
    f.answer = H(raw);
    f.ins = ins;
    f.times = times;
    return f;
  };
  // 6000 hex digits, so 3000 bytes of AA.
  const std::string overLong(2 * 3000, 'A');
  Case cases[] = {
      {"one byte", answer("90", std::nullopt, 1), "8019000000", "90"},
      {"no byte", answer("", std::nullopt, 1), "8019000000", ""},
      {"device text without its end", answer(("4142434445464748494A4B4C4D4E4F50" + std::string(2 * 64, '5') + "9000").c_str(), 0x19, 1), "8019000000",
       "4142434445464748494A4B4C4D4E4F50" + std::string(2 * 64, '5') + "9000"},
      {"over-long answer", answer((overLong + "9000").c_str(), std::nullopt, 1), "0084000008", overLong + "9000"},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    engine_->faults().add(c.fault);
    EXPECT_EQ(hex(send(c.apdu)), c.answer);
    // A fault with times 1 must be gone after its answer, or it would spoil the next row.
    EXPECT_EQ(engine_->faults().pending(), 0u);
  }
  // Endless chaining: every GET RESPONSE announces more, until cleared.
  engine_->faults().add(answer("1010", 0xC0, 0));
  for (int i = 0; i < 50; ++i) EXPECT_EQ(hex(send("00C0000010")), "1010");
  // Added while the GET RESPONSE fault is still active; the two stand side by side because each
  // names its own instruction.
  engine_->faults().add(answer("2010", 0xB0, 0));
  EXPECT_EQ(hex(send("00B0000010")), "2010");
  EXPECT_EQ(hex(send("00B0000010")), "2010");
  engine_->faults().clear();
  // With both faults cleared the engine answers for itself again, and as no chained answer is
  // waiting, GET RESPONSE is refused.
  EXPECT_EQ(hex(send("00C0000010")), "6985");
}

}  // namespace
}  // namespace vkey
