// The test stack through the real PC/SC path: pcscd, the readers and the
// virtual keys started by the qx_stack fixture.
#include <gtest/gtest.h>

#include <PCSC/winscard.h>
#include <PCSC/wintypes.h>

#include <algorithm>
#include <stdexcept>
#include <string>
#include <vector>
#include <unistd.h>

#include "vkey/engine/bytes.h"
#include "vkey/testing/stack_env.h"
#include "vkey/testing/stack_gate.h"

namespace vkey {
namespace {

using testing::StackEnv;

Bytes H(const std::string& hex) { return *fromHex(hex); }

// Owns one PC/SC context. Cards connected through it should be declared after it, so that they are
// disconnected before the context is released.
class PcscContext {
 public:
  PcscContext() {
    if (SCardEstablishContext(SCARD_SCOPE_SYSTEM, nullptr, nullptr, &ctx_) != SCARD_S_SUCCESS)
      throw std::runtime_error("PC/SC not reachable");
  }
  ~PcscContext() { SCardReleaseContext(ctx_); }
  SCARDCONTEXT get() const { return ctx_; }

  // Asks first for the size and then for the names. Any failure, also having no reader at all,
  // gives an empty list, which the tests see as a missing reader.
  std::vector<std::string> readers() const {
    DWORD len = 0;
    if (SCardListReaders(ctx_, nullptr, nullptr, &len) != SCARD_S_SUCCESS) return {};
    std::vector<char> buf(len);
    if (SCardListReaders(ctx_, nullptr, buf.data(), &len) != SCARD_S_SUCCESS) return {};
    std::vector<std::string> out;
    // The names lie one after another, each with its closing zero, and an empty name ends the
    // list: "A", "B", "" yields two readers.
    for (const char* r = buf.data(); *r; r += std::string(r).size() + 1) out.emplace_back(r);
    return out;
  }

 private:
  SCARDCONTEXT ctx_ = 0;
};

// A shared T=1 connection to the card in one reader. The constructor throws when there is no card
// to connect to, which the tests use to tell an empty reader from an occupied one.
class PcscCard {
 public:
  PcscCard(const PcscContext& ctx, const std::string& reader) {
    DWORD proto = 0;
    LONG rv = SCardConnect(ctx.get(), reader.c_str(), SCARD_SHARE_SHARED, SCARD_PROTOCOL_T1, &card_, &proto);
    if (rv != SCARD_S_SUCCESS) throw std::runtime_error("connect " + reader + ": " + pcsc_stringify_error(rv));
  }
  // Leaves the card as it is, asking for neither a reset nor a power-off.
  ~PcscCard() { SCardDisconnect(card_, SCARD_LEAVE_CARD); }

  // An empty result stands for a failed status call, so a comparison with the expected ATR fails
  // instead of throwing.
  Bytes atr() const {
    unsigned char atr[MAX_ATR_SIZE];
    DWORD atrLen = sizeof atr, state = 0, proto = 0, nameLen = 0;
    if (SCardStatus(card_, nullptr, &nameLen, &state, &proto, atr, &atrLen) != SCARD_S_SUCCESS) return {};
    return Bytes(atr, atr + atrLen);
  }

  // Returns data and status word together, and throws only when the transport fails; an error
  // status from the key is an ordinary answer. This lets tests tell a refused command from a lost
  // key.
  Bytes transmit(const Bytes& command) const {
    // Room for the largest extended answer: 65536 data bytes and the two status bytes.
    Bytes rsp(65538);
    DWORD len = static_cast<DWORD>(rsp.size());
    LONG rv = SCardTransmit(card_, SCARD_PCI_T1, command.data(), static_cast<DWORD>(command.size()), nullptr,
                            rsp.data(), &len);
    if (rv != SCARD_S_SUCCESS) throw std::runtime_error(std::string("transmit: ") + pcsc_stringify_error(rv));
    rsp.resize(len);
    return rsp;
  }
  std::uint16_t sw(const Bytes& command) const {
    Bytes r = transmit(command);
    return getU16(&r[r.size() - 2]);
  }

 private:
  SCARDHANDLE card_ = 0;
};

std::uint16_t swOf(const Bytes& rsp) { return getU16(&rsp[rsp.size() - 2]); }
Bytes dataOf(const Bytes& rsp) { return Bytes(rsp.begin(), rsp.end() - 2); }

// Connects each test to the running stack and remembers what it created there. The stack outlives
// the single test, so whatever a test changes has to be undone in TearDown or by the test itself.
class VkeyStack : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!StackEnv::available()) QX_STACK_MISSING("needs the qx_stack fixture (QX_STACK_DIR)");
    stack_ = std::make_unique<StackEnv>(StackEnv::fromEnvironment());
    // The tests address keys 0 and 1 by index.
    ASSERT_GE(stack_->keyCount(), 2u);
  }
  // Files this test made on key 0 are removed again, so the stack stays as it was.
  void TearDown() override {
    // TearDown also runs when SetUp ended early, and then there may be no stack to clean up.
    if (!stack_) return;
    auto ctl = stack_->control(0);
    for (const auto& path : made_) {
      try {
        // One failed removal is ignored, so that the other paths are still removed and the fault
        // and chaining settings below are still reset.
        ctl->remove(path);
      } catch (const std::exception&) {
      }
    }
    ctl->clearFaults();
    ctl->setChaining("key", 0);
  }
  // Creates the DF and one EF of the given size in it. TearDown removes paths on key 0, so that is
  // the key to pass.
  void makeEf(std::size_t key, const std::string& df, const std::string& ef, std::size_t size) {
    auto ctl = stack_->control(key);
    ctl->makeDf(df);
    // Noted before the EF is made, so the DF is removed even if the next call throws.
    made_.push_back(df);
    ctl->makeEf(df + "/" + ef, size);
  }

  std::unique_ptr<StackEnv> stack_;
  std::vector<std::string> made_;
};

TEST_F(VkeyStack, EveryKeyHasAReaderWithItsAtr) {
  PcscContext pcsc;
  auto readers = pcsc.readers();
  for (const auto& key : stack_->keys()) {
    SCOPED_TRACE(key.reader);
    ASSERT_NE(std::find(readers.begin(), readers.end(), key.reader), readers.end());
    PcscCard card(pcsc, key.reader);
    EXPECT_EQ(toHex(card.atr()), key.atr);
    // Asks for 8 challenge bytes, which shows that the reader leads to a key that answers and not
    // just to a matching ATR.
    Bytes challenge = card.transmit(H("0084000008"));
    EXPECT_EQ(swOf(challenge), 0x9000);
    EXPECT_EQ(dataOf(challenge).size(), 8u);
  }
}

TEST_F(VkeyStack, ApdusReachTheKeyUnchangedIncludingChainingAndExtendedLengths) {
  makeEf(0, "3F00/7F01", "0010", 8192);
  auto ctl = stack_->control(0);
  // Cleared after the files are made, so that the log holds only this test's own commands and can
  // be counted below.
  ctl->clearApduLog();
  PcscContext pcsc;
  PcscCard card(pcsc, stack_->key(0).reader);
  ASSERT_EQ(toHex(card.transmit(H("00A40000027F01"))), "3800009000");
  ASSERT_EQ(toHex(card.transmit(H("00A40000020010"))), "0120009000");

  // 8192 bytes each way in one extended APDU.
  Bytes update = H("00D6000000" "2000");
  // A period of 251 does not line up with 256-byte blocks: byte 0 is 0 but byte 256 is 5, so a
  // repeated or shifted block shows up in the comparison.
  for (int i = 0; i < 8192; ++i) update.push_back(static_cast<std::uint8_t>(i % 251));
  ASSERT_EQ(card.sw(update), 0x9000);
  Bytes read = card.transmit(H("00B00000002000"));
  ASSERT_EQ(swOf(read), 0x9000);
  EXPECT_TRUE(std::equal(read.begin(), read.end() - 2, update.begin() + 7));

  // A chained answer, fetched with GET RESPONSE.
  ctl->setChaining("key", 256);
  // 012C asks for 300 bytes, more than the 256 set above. The key answers with the status alone,
  // 1000 hex plus the 300 bytes waiting, and the next command fetches them.
  EXPECT_EQ(toHex(card.transmit(H("00B0000000012C"))), "112C");
  Bytes rest = card.transmit(H("00C0000000012C"));
  ASSERT_EQ(swOf(rest), 0x9000);
  EXPECT_TRUE(std::equal(rest.begin(), rest.end() - 2, update.begin() + 7));

  // The key saw exactly what was sent.
  auto log = ctl->apduLog();
  // Two selects, the update, the read, the chained read and GET RESPONSE. The update is therefore
  // entry 2 and GET RESPONSE entry 5.
  ASSERT_EQ(log.size(), 6u);
  EXPECT_EQ(log[2].command, update);
  EXPECT_EQ(toHex(log[5].command), "00C0000000012C");
}

TEST_F(VkeyStack, FaultsAndUnknownCommandsShowThroughPcsc) {
  auto ctl = stack_->control(1);
  ctl->clearApduLog();
  PcscContext pcsc;
  PcscCard card(pcsc, stack_->key(1).reader);
  // The fault applies to one command only: the second one gets the key's own answer, 6D00.
  ctl->failNext(0x6A84);
  EXPECT_EQ(card.sw(H("0084000008")), 0x6A84);
  EXPECT_EQ(card.sw(H("80EF030000")), 0x6D00) << "a line close command the key does not know";
  auto log = ctl->apduLog();
  // The command answered with the injected status is logged too, so the unknown one is entry 1.
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(toHex(log[1].command), "80EF030000");
}

TEST_F(VkeyStack, ADroppedConnectionLooksLikeAKeyPulledAndPutBack) {
  auto ctl = stack_->control(1);
  const std::string reader = stack_->key(1).reader;
  // Taken before the drop, so that the last check can tell a real new power-up from a connection
  // that merely survived.
  const auto powerOns = ctl->statusField("power_ons");
  {
    PcscContext pcsc;
    PcscCard card(pcsc, reader);
    ctl->delayNext(50);
    EXPECT_EQ(card.sw(H("0084000008")), 0x9000) << "a slow answer still arrives";
    ctl->dropNext();
    // The drop has to surface as a transport error, which transmit turns into an exception, and
    // not as a status word.
    EXPECT_THROW(card.transmit(H("0084000008")), std::runtime_error);
  }
  // The key comes back by itself and is powered up again.
  bool back = false;
  // Up to 100 tries with 50 ms after each failed one, so about five seconds of waiting for the key
  // to return. Each try opens a new context and a new connection, since the old handle went with
  // the drop.
  for (int i = 0; i < 100 && !back; ++i) {
    try {
      PcscContext pcsc;
      back = PcscCard(pcsc, reader).sw(H("0084000008")) == 0x9000;
    } catch (const std::exception&) {
      usleep(50000);
    }
  }
  EXPECT_TRUE(back);
  EXPECT_GT(ctl->statusField("power_ons"), powerOns);
}

TEST_F(VkeyStack, ReaderLeavesWhenPcscdRestartsWithoutIt) {
  const std::string reader = stack_->key(1).reader;
  // Key 1 is left out of this start; the call without arguments further down brings it back.
  stack_->restartPcscd({1});
  {
    // A context does not survive a restart of pcscd, so each start gets its own, and this one is
    // closed before the next restart.
    PcscContext pcsc;
    auto readers = pcsc.readers();
    EXPECT_EQ(std::find(readers.begin(), readers.end(), reader), readers.end());
    EXPECT_NE(std::find(readers.begin(), readers.end(), stack_->key(0).reader), readers.end())
        << "the other key keeps its reader name";
    EXPECT_FALSE(stack_->key(1).present);
  }
  stack_->restartPcscd();
  PcscContext pcsc;
  auto readers = pcsc.readers();
  EXPECT_NE(std::find(readers.begin(), readers.end(), reader), readers.end());
  EXPECT_EQ(PcscCard(pcsc, reader).sw(H("0084000008")), 0x9000);
}

// A key pulled out of its reader leaves alone: pcscd keeps running, its
// reader stays (empty), the other key keeps its handle and its power; the
// pulled key comes back with its files.
TEST_F(VkeyStack, APulledKeyLeavesAloneAndComesBackWithItsData) {
  const Bytes challenge = H("0084000008");
  const std::string reader = stack_->key(0).reader;
  makeEf(0, "3F00/7F02", "0001", 4);
  PcscContext pcsc;
  {
    // Writes four known bytes before the key is pulled; the last line of the test reads them back.
    PcscCard card(pcsc, reader);
    ASSERT_EQ(card.sw(H("00A40000027F02")), 0x9000);
    ASSERT_EQ(card.sw(H("00A40000020001")), 0x9000);
    ASSERT_EQ(card.sw(H("00D6000004C0FFEE01")), 0x9000);
  }
  // Opened before the pull and used until the end: this one handle would stop working if pcscd
  // restarted or the other key were disturbed.
  PcscCard other(pcsc, stack_->key(1).reader);
  ASSERT_EQ(other.sw(challenge), 0x9000);
  const std::string pcscdPid = stack_->value("QX_PCSCD_PID");
  auto ctl0 = stack_->control(0);
  auto ctl1 = stack_->control(1);
  // Both counters are read after the keys have been connected, so that their first power-up is not
  // mistaken for a later one.
  const auto otherPowerOns = ctl1->statusField("power_ons");
  const auto powerOns = ctl0->statusField("power_ons");
  {
    PcscCard leaving(pcsc, reader);
    // Declared after the open handle, so the key is pulled while a connection exists. It is also
    // destroyed first at the end of the block, and the checks after the block expect the key to be
    // back.
    testing::RemovedKey pulled(*stack_, 0);
    EXPECT_FALSE(stack_->key(0).present);
    EXPECT_TRUE(stack_->key(1).present);
    EXPECT_EQ(ctl0->statusField("powered"), 0u) << "a pulled key has no power";
    EXPECT_THROW(leaving.transmit(challenge), std::runtime_error) << "its handle left with it";
    auto readers = pcsc.readers();
    EXPECT_NE(std::find(readers.begin(), readers.end(), reader), readers.end()) << "the reader stays";
    EXPECT_THROW(PcscCard(pcsc, reader), std::runtime_error) << "but holds no card";
    EXPECT_EQ(other.sw(challenge), 0x9000) << "the other key's handle lives on";
  }
  EXPECT_EQ(stack_->value("QX_PCSCD_PID"), pcscdPid) << "pcscd kept running";
  EXPECT_EQ(ctl1->statusField("power_ons"), otherPowerOns) << "the other key was not powered up anew";
  EXPECT_GT(ctl0->statusField("power_ons"), powerOns) << "the key that came back was";
  EXPECT_EQ(other.sw(challenge), 0x9000);
  PcscCard card(pcsc, reader);
  // The key was powered up anew, so the DF and the file are selected again before reading.
  ASSERT_EQ(card.sw(H("00A40000027F02")), 0x9000);
  ASSERT_EQ(card.sw(H("00A40000020001")), 0x9000);
  // The four bytes written before the pull, followed by the status 9000.
  EXPECT_EQ(toHex(card.transmit(H("00B0000004"))), "C0FFEE019000");
}

}  // namespace
}  // namespace vkey
