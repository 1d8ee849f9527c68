// The key's cryptographic commands through the real PC/SC path (pcscd, the
// reader driver, the key's card link): extended lengths and chained answers
// of RSA-2048, SM2 signing and decryption, checked with OpenSSL.
#include <gtest/gtest.h>

#include <PCSC/winscard.h>
#include <PCSC/wintypes.h>

#include "vkey/testing/stack_env.h"
#include "vkey/testing/stack_gate.h"
#include "vkey/tests/key_fixture.h"

namespace vkey::testing {
namespace {

class Card {
 public:
  explicit Card(const std::string& reader) {
    if (SCardEstablishContext(SCARD_SCOPE_SYSTEM, nullptr, nullptr, &ctx_) != SCARD_S_SUCCESS)
      throw std::runtime_error("PC/SC not reachable");
    DWORD proto = 0;
    if (SCardConnect(ctx_, reader.c_str(), SCARD_SHARE_SHARED, SCARD_PROTOCOL_T1, &card_, &proto) != SCARD_S_SUCCESS)
      throw std::runtime_error("cannot connect to " + reader);
  }
  ~Card() {
    SCardDisconnect(card_, SCARD_LEAVE_CARD);
    SCardReleaseContext(ctx_);
  }

  // One exchange and the GET RESPONSE commands that its answer announces.
  Answer send(const Bytes& command) const {
    Answer a;
    Bytes rsp = raw(command);
    for (int guard = 0; guard < 64; ++guard) {
      a.data.insert(a.data.end(), rsp.begin(), rsp.end() - 2);
      a.sw = swOf(rsp);
      std::size_t waiting = 0;
      if ((a.sw & 0xF000) == 0x1000) waiting = a.sw & 0x0FFF;
      else if ((a.sw & 0xFF00) == 0x6100) waiting = (a.sw & 0xFF) ? (a.sw & 0xFF) : 256;
      else break;
      rsp = raw(apdu(0x00, 0xC0, 0x00, 0x00, {}, waiting));
    }
    return a;
  }

 private:
  Bytes raw(const Bytes& command) const {
    Bytes rsp(65538);
    DWORD len = static_cast<DWORD>(rsp.size());
    LONG rv = SCardTransmit(card_, SCARD_PCI_T1, command.data(), static_cast<DWORD>(command.size()), nullptr,
                            rsp.data(), &len);
    if (rv != SCARD_S_SUCCESS || len < 2) throw std::runtime_error(std::string("transmit: ") + pcsc_stringify_error(rv));
    rsp.resize(len);
    return rsp;
  }
  SCARDCONTEXT ctx_ = 0;
  SCARDHANDLE card_ = 0;
};

TEST(VkeyCryptoStack, SignsAndDecryptsThroughPcsc) {
  if (!StackEnv::available()) QX_STACK_MISSING("no test stack");
  StackEnv stack = StackEnv::fromEnvironment();
  std::size_t index = 0;  // a key without the protected line
  while (index + 1 < stack.keyCount() && stack.key(index).model != "plain") ++index;
  auto ctl = stack.control(index);
  const std::string pin = "246810";
  // Other stack tests leave their own application on the key: start from a
  // factory-new key, and leave one behind.
  ctl->clearFaults();
  ctl->factoryReset();
  ctl->request("mkapp 4D0C " + pin + " 12345678 10 1");
  Card card(stack.key(index).reader);
  ASSERT_EQ(card.send(apdu(0x00, 0xA4, 0x00, 0x00, H("4D0C"))).sw, 0x9000);

  Answer c = card.send(apdu(0x00, 0x84, 0x00, 0x00, {}, 16));
  ASSERT_EQ(c.sw, 0x9000);
  const Bytes pinBytes(pin.begin(), pin.end());
  Bytes k = host::sha256(pinBytes);
  k.resize(16);
  Bytes padded = pinBytes;
  padded.resize(16, 0x00);
  Bytes proof = host::sm4Ecb(k, c.data);
  const Bytes enc = host::sm4Ecb(c.data, padded);
  proof.insert(proof.end(), enc.begin(), enc.end());
  ASSERT_EQ(card.send(apdu(0x00, 0x20, 0x01, 0x02, proof)).sw, 0x9000);

  // RSA-2048: a 256-byte block goes out with an extended length, the
  // signature comes back through GET RESPONSE.
  ASSERT_EQ(card.send(apdu(0x80, 0xCE, 0x01, 0x11, {}, 256)).sw, 0x9000);
  ASSERT_EQ(card.send(apdu(0x00, 0xA4, 0x00, 0x00, H("0012"))).sw, 0x9000);
  Answer pub = card.send(apdu(0x00, 0xB0, 0x00, 0x00, {}, 263));
  ASSERT_EQ(pub.sw, 0x9000);
  ASSERT_EQ(pub.data.size(), 263u);
  const Bytes message = H("54657374206D6573736167652074687275205043534320");
  const Bytes info = H("3031300D060960864801650304020105000420");
  Bytes block{0x00, 0x01};
  block.insert(block.end(), 256 - 3 - info.size() - 32, 0xFF);
  block.push_back(0x00);
  block.insert(block.end(), info.begin(), info.end());
  const Bytes digest = host::sha256(message);
  block.insert(block.end(), digest.begin(), digest.end());
  Answer sig = card.send(apdu(0x80, 0xC2, 0x00, 0x11, block));
  ASSERT_EQ(sig.sw, 0x9000);
  EXPECT_TRUE(host::rsaVerify(pub.data, "SHA256", message, sig.data));

  // SM2: signature and the decryption of what OpenSSL encrypted.
  ASSERT_EQ(card.send(apdu(0x80, 0x4E, 0x00, 0x13, {}, 256)).sw, 0x9000);
  ASSERT_EQ(card.send(apdu(0x00, 0xA4, 0x00, 0x00, H("0014"))).sw, 0x9000);
  Answer sm2Pub = card.send(apdu(0x00, 0xB0, 0x00, 0x00, {}, 68));
  ASSERT_EQ(sm2Pub.data.size(), 68u);
  const Bytes e = host::sm3(message);
  Answer rs = card.send(apdu(0x80, 0x42, 0x00, 0x13, e));
  ASSERT_EQ(rs.sw, 0x9000);
  EXPECT_TRUE(host::sm2Verify(sm2Pub.data, e, rs.data));
  Bytes plain(1000);
  for (std::size_t i = 0; i < plain.size(); ++i) plain[i] = static_cast<std::uint8_t>(i * 7);
  Answer dec = card.send(apdu(0x80, 0x54, 0x00, 0x13, host::sm2EncryptC1C3C2(sm2Pub.data, plain)));
  EXPECT_EQ(dec.sw, 0x9000);
  EXPECT_EQ(dec.data, plain);

  ctl->factoryReset();
}

}  // namespace
}  // namespace vkey::testing
