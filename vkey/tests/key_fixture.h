// A virtual key in memory with an application DF, its key files and a user
// PIN, for the tests of the key's cryptographic commands; and the host-side
// computations those tests check its answers with (OpenSSL, independent of
// the key's own code).
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <string>

#include "vkey/engine/engine.h"

namespace vkey::testing {

Bytes H(const std::string& hex);
std::uint16_t swOf(const Bytes& rsp);
Bytes dataOf(const Bytes& rsp);
Bytes apdu(std::uint8_t cla, std::uint8_t ins, std::uint8_t p1, std::uint8_t p2, const Bytes& data = {},
           std::optional<std::size_t> le = std::nullopt);

// Sends a command and follows the key's "more data" status words with
// GET RESPONSE; the whole answer and the last status word.
struct Answer {
  Bytes data;
  std::uint16_t sw = 0;
};
Answer send(Engine& key, const Bytes& command);

// The known-answer vectors of vkey/testdata/kat/kat_vectors.txt.
const std::map<std::string, Bytes>& kat();

class VkeyApp : public ::testing::Test {
 protected:
  static constexpr std::uint16_t kAppDf = 0x4D01;
  static const char kUserPin[];

  void SetUp() override;
  // The application DF with key files 0x11-0x16, file 8 readable only with the
  // user PIN, the user PIN object and the transaction MAC key.
  static void createApp(Engine& key);
  static void verifyUserPin(Engine& key);

  Engine key_{EngineOptions{}};
};

// Host side.
namespace host {
Bytes sm4Ecb(const Bytes& key, const Bytes& data);
Bytes sm3(const Bytes& data);
Bytes sha256(const Bytes& data);
bool sm2Verify(const Bytes& keyFileForm, const Bytes& digest, const Bytes& rs);
Bytes sm2EncryptC1C3C2(const Bytes& keyFileForm, const Bytes& plain);
bool rsaVerify(const Bytes& keyFileForm, const char* md, const Bytes& message, const Bytes& signature);
Bytes rsaEncryptPkcs1(const Bytes& keyFileForm, const Bytes& plain);
}  // namespace host

}  // namespace vkey::testing
