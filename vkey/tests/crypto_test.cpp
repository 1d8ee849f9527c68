// The key's cryptographic commands in-process: file creation by template,
// SM2, SM3 in blocks, RSA, the symmetric engine, key and session-key import,
// the SM2 key exchange and transaction signing with the buttons pressed
// through the control channel. Answers are checked with OpenSSL on the host
// side and with the independent vectors of vkey/testdata/kat.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <thread>
#include <unistd.h>

#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/rsa.h>

#include "vkey/control/control_client.h"
#include "vkey/control/control_commands.h"
#include "vkey/control/control_server.h"
#include "vkey/engine/sm2_ops.h"
#include "vkey/tests/key_fixture.h"

namespace vkey::testing {
namespace {

// Sends hand-built APDUs to an engine and judges the status words and data that come back. Helpers
// join byte strings, generate key pairs, read key files and build multi-command sequences for the
// tests. The key keeps state between commands, such as the selected file, the verified PIN, the
// session key and a finished digest, so the order of the commands matters, and reset() drops the
// PIN and the session key. For transactions a fixture adds a control server in a thread, so that a
// client can press buttons on the same engine that the test is polling.
Bytes cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// Byte i is i modulo mod, which must not be 0. The period of 251 does not divide the block sizes
// in use, so a swapped or repeated block changes the result: the second 1920-byte block starts
// with 163, not 0.
Bytes pattern(std::size_t n, unsigned mod = 251) {
  Bytes b(n);
  for (std::size_t i = 0; i < n; ++i) b[i] = static_cast<std::uint8_t>(i % mod);
  return b;
}

// Selects the file by its two-byte ID and reads n bytes from offset 0; the file stays selected
// afterwards. A failure is recorded but does not stop the caller, since a function that returns a
// value cannot use ASSERT, so callers check the size where it matters.
Bytes readFile(Engine& key, std::uint16_t fid, std::size_t n) {
  Bytes f;
  putU16(f, fid);
  EXPECT_EQ(send(key, apdu(0x00, 0xA4, 0x00, 0x00, f)).sw, 0x9000);
  Answer a = send(key, apdu(0x00, 0xB0, 0x00, 0x00, {}, n));
  EXPECT_EQ(a.sw, 0x9000);
  return a.data;
}

// fid names the private-key file; the public key lands in the file with the next ID, so 0x11 fills
// 0x12. A failed ASSERT leaves only this helper, not the test that called it.
void generateSm2(Engine& key, std::uint8_t fid) {
  ASSERT_EQ(send(key, apdu(0x80, 0x4E, 0x00, fid, {}, 256)).sw, 0x9000);
}

// ---- files --------------------------------------------------------------------------

TEST_F(VkeyApp, CreatesFilesByTemplateAndHoldsToTheirAccessBytes) {
  // data is the creation template: the file type, two bytes of size, then the remaining attribute
  // bytes. The new file's ID travels in P1 and P2 instead.
  struct Case {
    const char* what;
    std::uint16_t fid;
    const char* data;
    std::uint16_t sw;
  };
  const std::string name32(32, 'N');
  const Case cases[] = {
      {"binary file", 0x0130, "28013011F1FFDFFFFFFF", 0x9000},
      {"file ID taken", 0x0011, "28001000F1FFDFFFFFFF", 0x6A86},
      {"unknown file type", 0x0131, "55001000F1FFDFFFFFFF", 0x6A80},
      {"size 0", 0x0132, "28000000F1FFDFFFFFFF", 0x6A80},
      {"template of 9 bytes", 0x0133, "28001000F1FFDFFFFF", 0x6700},
      {"DF name of 1 byte", 0x4D02, "385200F0F0FFFFFF41", 0x6A80},
      {"DF name of 33 bytes", 0x4D02, "385200F0F0FFFFFF", 0x6A80},
      {"DF name of 32 bytes", 0x4D02, "385200F0F0FFFFFF", 0x9000},
  };
  // The name of 33 bytes is refused before the one of 32 is accepted under the same ID 4D02, which
  // also shows that a refused creation does not occupy the ID.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Bytes data = H(c.data);
    // The row's description decides the filling: a text with "33" or "32" in it gets that many
    // name bytes appended. Rewording such a row changes what is sent.
    if (std::string(c.what).find("33") != std::string::npos) data.insert(data.end(), 33, 'N');
    if (std::string(c.what).find("32") != std::string::npos) data.insert(data.end(), name32.begin(), name32.end());
    Bytes fid;
    putU16(fid, c.fid);
    EXPECT_EQ(send(key_, apdu(0x80, 0xE0, fid[0], fid[1], data)).sw, c.sw);
  }
  // The size bytes 01 30 of the template must give 0x130 bytes of content, and the template itself
  // is kept unchanged as the file's meta data.
  key_.readState([](const FileSystem& fs) {
    const FileNode* f = fs.resolve("3F00/4D01/0130");
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->content.size(), 0x130u);
    EXPECT_EQ(toHex(f->meta), "28013011F1FFDFFFFFFF");
  });

  // File 8 opens to the user PIN only; key files never to READ or UPDATE BINARY.
  EXPECT_EQ(send(key_, apdu(0x00, 0xA4, 0x00, 0x00, H("0008"))).sw, 0x9000);
  EXPECT_EQ(send(key_, apdu(0x00, 0xB0, 0x00, 0x00, {}, 1)).sw, 0x6982);
  EXPECT_EQ(send(key_, apdu(0x00, 0xD6, 0x00, 0x00, H("01"))).sw, 0x9000) << "write byte F1 is free";
  verifyUserPin(key_);
  EXPECT_EQ(send(key_, apdu(0x00, 0xA4, 0x00, 0x00, H("0008"))).sw, 0x9000);
  // The byte read is the one written before the PIN was verified, so that write really took
  // effect.
  EXPECT_EQ(send(key_, apdu(0x00, 0xB0, 0x00, 0x00, {}, 1)).data, H("01"));
  generateSm2(key_, 0x11);
  EXPECT_EQ(send(key_, apdu(0x00, 0xA4, 0x00, 0x00, H("0011"))).sw, 0x9000);
  EXPECT_EQ(send(key_, apdu(0x00, 0xB0, 0x00, 0x00, {}, 16)).sw, 0x6981) << "a private key is never read";
  // The PIN is verified by now, so 6981 is about the kind of file and not about missing rights.
  EXPECT_EQ(send(key_, apdu(0x00, 0xD6, 0x00, 0x00, H("00"))).sw, 0x6981);
}

// ---- SM2 ----------------------------------------------------------------------------

TEST_F(VkeyApp, Sm2KeyPairSignsVerifiesEncryptsAndDecrypts) {
  EXPECT_EQ(send(key_, apdu(0x80, 0x4E, 0x00, 0x11, {}, 256)).sw, 0x6982) << "generation needs the user PIN";
  verifyUserPin(key_);
  generateSm2(key_, 0x11);
  const Bytes pub = readFile(key_, 0x12, 68);
  ASSERT_EQ(pub.size(), 68u);
  // The public-key file is 58 20, 32 bytes of x, 59 20, 32 bytes of y: 68 bytes in all, with the
  // second length byte at offset 35.
  EXPECT_EQ(pub[0], 'X');
  EXPECT_EQ(pub[35], 0x20);

  // The command takes a finished 32-byte digest and signs it as it stands, so the host verifies
  // against the same e.
  const Bytes e = host::sm3(H("616263"));
  Answer sig = send(key_, apdu(0x80, 0x42, 0x00, 0x11, e));
  ASSERT_EQ(sig.sw, 0x9000);
  ASSERT_EQ(sig.data.size(), 64u);
  EXPECT_TRUE(host::sm2Verify(pub, e, sig.data)) << "OpenSSL accepts the key's signature";

  Bytes tampered = sig.data;
  // Flips one bit in the last byte, which leaves a well-formed signature of the right length that
  // is merely wrong.
  tampered[63] ^= 0x01;
  struct VerifyCase {
    const char* what;
    std::uint8_t fid;
    // Points at the signatures above, so sig and tampered must outlive the table.
    const Bytes* rs;
    std::uint16_t sw;
  };
  // Loads the temporary public key that the row with FID 0 refers to, so it has to come before the
  // loop.
  ASSERT_EQ(send(key_, apdu(0x80, 0x9E, 0x02, 0x00, pub)).sw, 0x9000);
  const VerifyCase verifies[] = {
      {"own public key", 0x12, &sig.data, 0x9000},
      {"by the private-key FID", 0x11, &sig.data, 0x9000},
      {"temporary public key", 0x00, &sig.data, 0x9000},
      {"changed signature", 0x12, &tampered, 0x6300},
  };
  for (const auto& v : verifies) {
    SCOPED_TRACE(v.what);
    // The digest and the signature each follow their length byte: 20 for 32 bytes, 40 for 64. A
    // wrong signature answers 6300, apart from the codes for malformed input.
    EXPECT_EQ(send(key_, apdu(0x80, 0x48, 0x00, v.fid, cat({H("20"), e, H("40"), *v.rs}))).sw, v.sw);
  }

  const Bytes plain = pattern(100);
  Answer dec = send(key_, apdu(0x80, 0x54, 0x00, 0x11, host::sm2EncryptC1C3C2(pub, plain)));
  EXPECT_EQ(dec.sw, 0x9000);
  EXPECT_EQ(dec.data, plain) << "what OpenSSL encrypted decrypts on the key";

  Answer enc = send(key_, apdu(0x80, 0x56, 0x00, 0x12, plain));
  ASSERT_EQ(enc.sw, 0x9000);
  // The ciphertext is a 64-byte point, a 32-byte hash and then as many bytes as the plaintext: 100
  // bytes become 196.
  ASSERT_EQ(enc.data.size(), plain.size() + 96);
  EXPECT_EQ(send(key_, apdu(0x80, 0x54, 0x00, 0x11, enc.data)).data, plain);
  Bytes badC3 = enc.data;
  // Offset 64 is the first byte of the hash, so decryption still runs but its result no longer
  // matches.
  badC3[64] ^= 0x01;
  EXPECT_EQ(send(key_, apdu(0x80, 0x54, 0x00, 0x11, badC3)).sw, 0x6A80);
  // 96 bytes are a point and a hash with no enciphered data behind them, which is refused by
  // length.
  EXPECT_EQ(send(key_, apdu(0x80, 0x54, 0x00, 0x11, Bytes(96, 0x01))).sw, 0x6700);

  key_.reset();  // a new power cycle forgets the PIN
  // The application is selected again first, so that the refusals below are about the PIN.
  EXPECT_EQ(send(key_, apdu(0x00, 0xA4, 0x00, 0x00, H("4D01"))).sw, 0x9000);
  EXPECT_EQ(send(key_, apdu(0x80, 0x42, 0x00, 0x11, e)).sw, 0x6982);
  EXPECT_EQ(send(key_, apdu(0x80, 0x54, 0x00, 0x11, enc.data)).sw, 0x6982);
}

// ---- SM3 on the key ----------------------------------------------------------------

// The host's blocks: one command up to 2047 bytes, else message || length in
// blocks of 1920 (P2 3F, BF..., 80).
std::vector<Bytes> sm3Commands(const Bytes& message) {
  std::vector<Bytes> out;
  // 2047 bytes is the longest message that goes out alone, without the length trailer.
  if (message.size() < 2048) {
    out.push_back(apdu(0x80, 0xAB, 0x01, 0x00, message));
    return out;
  }
  Bytes stream = message;
  const std::uint32_t n = static_cast<std::uint32_t>(message.size());
  // Appends the message length in bytes, high byte first: 3836 gives 00 00 0E FC.
  for (int shift = 24; shift >= 0; shift -= 8) stream.push_back(static_cast<std::uint8_t>(n >> shift));
  for (std::size_t off = 0; off < stream.size(); off += 1920) {
    const std::size_t len = std::min<std::size_t>(1920, stream.size() - off);
    // The stream is at least 2052 bytes here, so the first block is never also the last. 5000
    // bytes become 5004 and go out as 1920, 1920 and 1164 bytes with P2 3F, BF and 80.
    const std::uint8_t p2 = off == 0 ? 0x3F : off + len == stream.size() ? 0x80 : 0xBF;
    out.push_back(apdu(0x80, 0xAB, 0x01, p2,
                       Bytes(stream.begin() + static_cast<std::ptrdiff_t>(off),
                             stream.begin() + static_cast<std::ptrdiff_t>(off + len))));
  }
  return out;
}

TEST_F(VkeyApp, Sm3DigestsInOneCommandAndInBlocks) {
  verifyUserPin(key_);
  generateSm2(key_, 0x11);
  const Bytes pub = readFile(key_, 0x12, 68);
  // The sizes sit on the borders: 2047 is the longest single command, 2048 the shortest in blocks,
  // 3836 with its 4 length bytes fills exactly two blocks, and 5000 needs a middle block.
  for (std::size_t n : {3, 2047, 2048, 3836, 5000}) {
    SCOPED_TRACE(n);
    const Bytes message = pattern(n);
    auto commands = sm3Commands(message);
    // Rounds n plus the 4 length bytes up to whole blocks: for 3836, (3840 + 1919) / 1920 is 2,
    // and for 5000 it is 3.
    EXPECT_EQ(commands.size(), n < 2048 ? 1u : (n + 4 + 1919) / 1920);
    if (n == 2048) {  // P2 3F with 1920 bytes, P2 80 with 128 message bytes and 00 00 08 00
      EXPECT_EQ(toHex(Bytes(commands[0].begin(), commands[0].begin() + 7)), "80AB013F000780");
      // The second block is 2052 - 1920 = 132 bytes, which fits the short length byte 84, while
      // the first needs the extended form 00 07 80.
      EXPECT_EQ(toHex(Bytes(commands[1].begin(), commands[1].begin() + 5)), "80AB018084");
      EXPECT_EQ(toHex(Bytes(commands[1].end() - 4, commands[1].end())), "00000800");
    }
    Answer last;
    for (const auto& c : commands) {
      last = send(key_, c);
      ASSERT_EQ(last.sw, 0x9000);
    }
    // The digest is taken from the answer to the last block.
    EXPECT_EQ(toHex(last.data), toHex(kat().at("sm3_" + std::to_string(n))));
    // A signature without data signs the digest just computed.
    Answer sig = send(key_, apdu(0x80, 0x42, 0x00, 0x11, {}, 256));
    ASSERT_EQ(sig.sw, 0x9000);
    EXPECT_TRUE(host::sm2Verify(pub, last.data, sig.data));
    EXPECT_EQ(send(key_, apdu(0x80, 0x42, 0x00, 0x11, {}, 256)).sw, 0x6985) << "the digest signs once";
  }
  struct BadCase {
    const char* what;
    std::vector<Bytes> commands;
    std::uint16_t sw;
  };
  // In the second case 16 bytes are sent but the trailer says 0x11, that is 17.
  const BadCase bad[] = {
      {"last block without a first", {apdu(0x80, 0xAB, 0x01, 0x80, H("0000000000"))}, 0x6985},
      {"length trailer that does not match",
       {apdu(0x80, 0xAB, 0x01, 0x3F, pattern(16)), apdu(0x80, 0xAB, 0x01, 0x80, H("00000011"))}, 0x6A80},
      {"unknown P2", {apdu(0x80, 0xAB, 0x01, 0x01, pattern(16))}, 0x6A86},
  };
  for (const auto& b : bad) {
    SCOPED_TRACE(b.what);
    Answer a;
    // Only the status of the last command is judged; the ones before it just set the stage.
    for (const auto& c : b.commands) a = send(key_, c);
    EXPECT_EQ(a.sw, b.sw);
  }
}

// ---- RSA ----------------------------------------------------------------------------

Bytes pkcs1SignatureBlock(const Bytes& message, std::size_t k) {
  // The constant is the 19-byte DigestInfo prefix for SHA-256; with the 32-byte digest this makes
  // 51 bytes.
  const Bytes info = cat({H("3031300D060960864801650304020105000420"), host::sha256(message)});
  Bytes block{0x00, 0x01};
  // FF bytes fill the block to exactly k: 74 of them for k = 128, 202 for k = 256. k must exceed
  // the fixed parts, or the unsigned subtraction wraps.
  block.insert(block.end(), k - 3 - info.size(), 0xFF);
  block.push_back(0x00);
  block.insert(block.end(), info.begin(), info.end());
  return block;
}

TEST_F(VkeyApp, RsaKeyPairsSignDecryptAndUnwrapSessionKeys) {
  verifyUserPin(key_);
  // P1 chooses the modulus size, 0 for 1024 bits and 1 for 2048. The second round generates over
  // the first round's pair in the same files.
  for (std::uint8_t p1 : {0x00, 0x01}) {
    const std::size_t k = p1 ? 256 : 128;
    SCOPED_TRACE(k * 8);
    ASSERT_EQ(send(key_, apdu(0x80, 0xCE, p1, 0x13, {}, 256)).sw, 0x9000);
    // The file is EE, the low byte of the modulus size, the modulus, then 65 03 and the 3-byte
    // exponent: 2 + k + 5 bytes.
    const Bytes pub = readFile(key_, 0x14, k + 7);
    ASSERT_EQ(pub.size(), k + 7);
    EXPECT_EQ(pub[0], 0xEE);
    // Only the low byte of k fits here: 0x80 for 128 and 0x00 for 256.
    EXPECT_EQ(pub[1], k & 0xFF);
    EXPECT_EQ(toHex(Bytes(pub.end() - 5, pub.end())), "6503010001");

    const Bytes message = pattern(300);
    const Bytes block = pkcs1SignatureBlock(message, k);
    Answer sig = send(key_, apdu(0x80, 0xC2, 0x00, 0x13, block));
    ASSERT_EQ(sig.sw, 0x9000);
    EXPECT_TRUE(host::rsaVerify(pub, "SHA256", message, sig.data)) << "OpenSSL accepts the key's signature";
    EXPECT_EQ(send(key_, apdu(0x80, 0xC4, 0x00, 0x14, sig.data)).data, block) << "public operation";
    // Without its leading 00 the block is still the same number, but the command insists on
    // exactly k bytes.
    EXPECT_EQ(send(key_, apdu(0x80, 0xC2, 0x00, 0x13, Bytes(block.begin() + 1, block.end()))).sw, 0x6700);

    // Decryption answers the whole block; the host removes the padding.
    const Bytes sessionKey = kat().at("sm4_key");
    const Bytes cipher = host::rsaEncryptPkcs1(pub, sessionKey);
    Answer raw = send(key_, apdu(0x80, 0xC8, 0x00, 0x13, cipher));
    ASSERT_EQ(raw.sw, 0x9000);
    ASSERT_EQ(raw.data.size(), k);
    // PKCS#1 encryption padding is 00 02, random nonzero bytes, 00 and the message, so the last 17
    // bytes are the separator and the 16-byte key.
    EXPECT_EQ(raw.data[0], 0x00);
    EXPECT_EQ(raw.data[1], 0x02);
    EXPECT_EQ(Bytes(raw.data.end() - 17, raw.data.end()), cat({H("00"), sessionKey}));

    // Unwrapped into the symmetric engine: it enciphers as the host does with that key.
    ASSERT_EQ(send(key_, apdu(0x80, 0x98, p1 ? 0x82 : 0x81, 0x13, cipher)).sw, 0x9000);
    EXPECT_EQ(send(key_, apdu(0x80, 0x79, 0x10, 0xFF, kat().at("sm4_ecb_plain"))).data, kat().at("sm4_ecb_cipher"));
    Bytes wrong = cipher;
    // One changed ciphertext byte scrambles the whole decrypted block, so there is no padding left
    // to find the key behind.
    wrong[k / 2] ^= 0x01;
    EXPECT_EQ(send(key_, apdu(0x80, 0x98, p1 ? 0x82 : 0x81, 0x13, wrong)).sw, 0x6A80);
  }
}

// ---- symmetric engine ---------------------------------------------------------------

TEST_F(VkeyApp, SymmetricEngineAnswersKnownVectors) {
  struct Case {
    const char* what;
    // The first pair loads the key, the second enciphers with it; the same P1 with its lowest bit
    // set deciphers.
    std::uint8_t loadIns, loadP1, ins, p1;
    const char* key;
    const char* plain;
    const char* cipher;
  };
  // The two INS 66 rows show that this command works with the key loaded last, whichever
  // algorithm's own command loaded it.
  const Case cases[] = {
      {"AES", 0x86, 0x02, 0x86, 0x00, "aes_key", "aes_ecb_plain", "aes_ecb_cipher"},
      {"SM1 (SM4 in its place)", 0x79, 0x15, 0x79, 0x10, "sm4_key", "sm4_ecb_plain", "sm4_ecb_cipher"},
      {"SSF33 (SM4 in its place)", 0x78, 0x15, 0x78, 0x10, "sm4_key", "sm4_ecb_plain", "sm4_ecb_cipher"},
      {"INS 66 after an SM1 key", 0x79, 0x15, 0x66, 0x10, "sm4_key", "sm4_ecb_plain", "sm4_ecb_cipher"},
      {"INS 66 after an AES key", 0x86, 0x02, 0x66, 0x00, "aes_key", "aes_ecb_plain", "aes_ecb_cipher"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_EQ(send(key_, apdu(0x80, c.loadIns, c.loadP1, 0xFF, kat().at(c.key))).sw, 0x9000);
    EXPECT_EQ(toHex(send(key_, apdu(0x80, c.ins, c.p1, 0xFF, kat().at(c.plain))).data), toHex(kat().at(c.cipher)));
    EXPECT_EQ(toHex(send(key_, apdu(0x80, c.ins, c.p1 | 1, 0xFF, kat().at(c.cipher))).data), toHex(kat().at(c.plain)));
  }

  // CBC over the host's 2048-byte chunks chains on from chunk to chunk.
  const Bytes plain = pattern(4096, 253);
  const Bytes iv = kat().at("sm4_cbc_iv");
  ASSERT_EQ(send(key_, apdu(0x80, 0x79, 0x15, 0xFF, kat().at("sm4_key"))).sw, 0x9000);
  // The IV is set once, before the first chunk. No chunk carries one, so the second chunk comes
  // out right only if the key went on from the first chunk's last cipher block.
  ASSERT_EQ(send(key_, apdu(0x80, 0x79, 0x40, 0x00, iv)).sw, 0x9000);
  Bytes cipher;
  for (std::size_t off = 0; off < plain.size(); off += 2048) {
    Answer a = send(key_, apdu(0x80, 0x79, 0x90, 0xFF, Bytes(plain.begin() + off, plain.begin() + off + 2048)));
    ASSERT_EQ(a.sw, 0x9000);
    cipher.insert(cipher.end(), a.data.begin(), a.data.end());
  }
  // The vector holds just a SHA-256 of the 4096 cipher bytes; the last block is compared in full
  // below, and in CBC it depends on every block before it.
  EXPECT_EQ(toHex(host::sha256(cipher)), toHex(kat().at("sm4_cbc_cipher_4096_sha256")));
  EXPECT_EQ(toHex(Bytes(cipher.end() - 16, cipher.end())), toHex(kat().at("sm4_cbc_last_block")));
  // Enciphering moved the chaining value on, so the IV must be set again before deciphering from
  // the start.
  ASSERT_EQ(send(key_, apdu(0x80, 0x66, 0x40, 0x00, iv)).sw, 0x9000) << "IV through INS 66";
  Bytes back;
  for (std::size_t off = 0; off < cipher.size(); off += 2048) {
    Answer a = send(key_, apdu(0x80, 0x66, 0x91, 0xFF, Bytes(cipher.begin() + off, cipher.begin() + off + 2048)));
    back.insert(back.end(), a.data.begin(), a.data.end());
  }
  EXPECT_EQ(back, plain);

  // The engine adds no padding of its own: 15 bytes are not a whole block.
  EXPECT_EQ(send(key_, apdu(0x80, 0x79, 0x10, 0xFF, pattern(15))).sw, 0x6700);
  key_.reset();
  // 16 bytes are a valid length, so this refusal can only concern the key.
  EXPECT_EQ(send(key_, apdu(0x80, 0x79, 0x10, 0xFF, pattern(16))).sw, 0x6985) << "no key after a power cycle";
}

// ---- key and session-key import ------------------------------------------------------

struct HostKey {
  // Owned by this object and freed with it; freeing null is harmless, so a failed generation needs
  // no special path. Do not copy the object, as both copies would free the same key.
  EVP_PKEY* key = nullptr;
  ~HostKey() { EVP_PKEY_free(key); }
  Bytes param(const char* name, std::size_t width) const {
    // Must start as null: OpenSSL then allocates the number, and it is freed below.
    BIGNUM* bn = nullptr;
    EVP_PKEY_get_bn_param(key, name, &bn);
    Bytes out(width);
    // Pads with zeros on the left to the fixed width, as the import layouts expect; the exponent
    // 65537 in 4 bytes is 00 01 00 01.
    BN_bn2binpad(bn, out.data(), static_cast<int>(width));
    BN_free(bn);
    return out;
  }
};

TEST_F(VkeyApp, ImportsKeyPairsWrappedUnderTheSessionKey) {
  verifyUserPin(key_);
  const Bytes session = kat().at("sm4_key");
  // This key must be in the engine before any import, as the key pairs below arrive enciphered
  // under it.
  ASSERT_EQ(send(key_, apdu(0x80, 0x79, 0x15, 0xFF, session)).sw, 0x9000);

  // RSA-1024 key pair, SM4-wrapped (P1 10 + 0C + form 1).
  HostKey rsaKey;
  // The function is variadic and reads a size_t here, so a plain int literal would be the wrong
  // type.
  rsaKey.key = EVP_PKEY_Q_keygen(nullptr, nullptr, "RSA", static_cast<std::size_t>(1024));
  ASSERT_NE(rsaKey.key, nullptr);
  // 128 + 4 + 128 bytes for n, e and d and five CRT values of 64 bytes make 580.
  Bytes layout = cat({rsaKey.param(OSSL_PKEY_PARAM_RSA_N, 128), rsaKey.param(OSSL_PKEY_PARAM_RSA_E, 4),
                      rsaKey.param(OSSL_PKEY_PARAM_RSA_D, 128), rsaKey.param(OSSL_PKEY_PARAM_RSA_FACTOR1, 64),
                      rsaKey.param(OSSL_PKEY_PARAM_RSA_FACTOR2, 64), rsaKey.param(OSSL_PKEY_PARAM_RSA_EXPONENT1, 64),
                      rsaKey.param(OSSL_PKEY_PARAM_RSA_EXPONENT2, 64),
                      rsaKey.param(OSSL_PKEY_PARAM_RSA_COEFFICIENT1, 64)});
  ASSERT_EQ(layout.size(), 580u);
  // An 80 byte and zeros fill the layout to whole cipher blocks: 592 is 37 times 16.
  layout.push_back(0x80);
  layout.resize(592, 0x00);
  // The two leading bytes name the private-key file in the clear; the public half goes to the next
  // ID, read back below.
  ASSERT_EQ(send(key_, apdu(0x80, 0x4A, 0x1D, 0xFF, cat({H("0013"), host::sm4Ecb(session, layout)}))).sw, 0x9000);
  const Bytes rsaPub = readFile(key_, 0x14, 135);
  EXPECT_EQ(Bytes(rsaPub.begin() + 2, rsaPub.begin() + 130), rsaKey.param(OSSL_PKEY_PARAM_RSA_N, 128));
  const Bytes message = pattern(50);
  Answer sig = send(key_, apdu(0x80, 0xC2, 0x00, 0x13, pkcs1SignatureBlock(message, 128)));
  EXPECT_TRUE(host::rsaVerify(rsaPub, "SHA256", message, sig.data));

  // The session key leaves only wrapped by a public key.
  Answer exported = send(key_, apdu(0x80, 0x4C, 0x00, 0x14, H("01")));
  ASSERT_EQ(exported.sw, 0x9000);
  EVP_PKEY_CTX* dctx = EVP_PKEY_CTX_new_from_pkey(nullptr, rsaKey.key, nullptr);
  Bytes unwrapped(128);
  // Holds the buffer's capacity on the way in and the length without padding on the way out, which
  // then trims the buffer.
  std::size_t unwrappedLen = unwrapped.size();
  EVP_PKEY_decrypt_init(dctx);
  EVP_PKEY_CTX_set_rsa_padding(dctx, RSA_PKCS1_PADDING);
  EXPECT_EQ(EVP_PKEY_decrypt(dctx, unwrapped.data(), &unwrappedLen, exported.data.data(), exported.data.size()), 1);
  EVP_PKEY_CTX_free(dctx);
  unwrapped.resize(unwrappedLen);
  EXPECT_EQ(unwrapped, session);

  // SM2 key-import record, the private key SM4-wrapped (P1 10 + 0C).
  HostKey sm2Key;
  sm2Key.key = EVP_PKEY_Q_keygen(nullptr, nullptr, "SM2");
  ASSERT_NE(sm2Key.key, nullptr);
  const Bytes x = sm2Key.param(OSSL_PKEY_PARAM_EC_PUB_X, 32);
  const Bytes y = sm2Key.param(OSSL_PKEY_PARAM_EC_PUB_Y, 32);
  const Bytes d = sm2Key.param(OSSL_PKEY_PARAM_PRIV_KEY, 32);
  // Of the 208 bytes only the last 64 are enciphered: 32 zero bytes and the private key. The
  // coordinates are sent in the clear, each behind 32 zero bytes.
  auto record = [&](const Bytes& priv) {
    return cat({H("0008020000010000"), Bytes(32, 0), x, Bytes(32, 0), y, H("0008020000010000"),
                host::sm4Ecb(session, cat({Bytes(32, 0), priv}))});
  };
  ASSERT_EQ(record(d).size(), 208u);
  Bytes otherD = d;
  otherD[31] ^= 0x01;
  // Tried before the good record and into the same file, so the import that follows also shows
  // that a refusal does not block the file.
  EXPECT_EQ(send(key_, apdu(0x80, 0x4A, 0x1C, 0xFF, cat({H("0015"), record(otherD)}))).sw, 0x6A80)
      << "a private key that does not match the public key";
  ASSERT_EQ(send(key_, apdu(0x80, 0x4A, 0x1C, 0xFF, cat({H("0015"), record(d)}))).sw, 0x9000);
  const Bytes sm2Pub = readFile(key_, 0x16, 68);
  EXPECT_EQ(sm2Pub, cat({H("5820"), x, H("5920"), y}));
  const Bytes e = host::sm3(message);
  EXPECT_TRUE(host::sm2Verify(sm2Pub, e, send(key_, apdu(0x80, 0x42, 0x00, 0x15, e)).data));

  key_.reset();
  EXPECT_EQ(send(key_, apdu(0x00, 0xA4, 0x00, 0x00, H("4D01"))).sw, 0x9000);
  // The very record that was accepted before; only the session key is gone.
  EXPECT_EQ(send(key_, apdu(0x80, 0x4A, 0x1C, 0xFF, cat({H("0015"), record(d)}))).sw, 0x6985)
      << "no session key in a new power cycle";
}

// A public key alone, as the host sends it (exponent in a 4-byte field):
// the pair's own public key leaves its private key signing; another key's
// public key takes the pair's place, and no private key stays for it.
TEST_F(VkeyApp, ImportsAPublicKeyAloneBesideOrInPlaceOfAPair) {
  verifyUserPin(key_);
  const Bytes session = kat().at("sm4_key");
  const Bytes message = pattern(50);
  for (std::uint8_t p1 : {0x00, 0x01}) {
    const std::size_t k = p1 ? 256 : 128;
    SCOPED_TRACE(k * 8);
    ASSERT_EQ(send(key_, apdu(0x80, 0xCE, p1, 0x13, {}, 256)).sw, 0x9000);
    const Bytes own = readFile(key_, 0x14, k + 7);
    ASSERT_EQ(send(key_, apdu(0x80, 0x79, 0x15, 0xFF, session)).sw, 0x9000);
    // P1 10 + 0C (SM4) + form 3 (public key only).
    auto importPublic = [&](const Bytes& n, const Bytes& e) {
      // The 80 byte always goes in, then zeros up to a multiple of 16: 128 + 4 + 1 = 133 becomes
      // 144, and 256 + 4 + 1 = 261 becomes 272.
      Bytes layout = cat({n, e, H("80")});
      layout.resize((layout.size() + 15) / 16 * 16, 0x00);
      return send(key_, apdu(0x80, 0x4A, 0x1F, 0xFF, cat({H("0013"), host::sm4Ecb(session, layout)}))).sw;
    };
    auto sign = [&]() { return send(key_, apdu(0x80, 0xC2, 0x00, 0x13, pkcs1SignatureBlock(message, k))); };

    // The modulus starts at offset 2 of the key file. The exponent goes out in 4 bytes though the
    // file holds 3, so the key has to drop the leading zero.
    EXPECT_EQ(importPublic(Bytes(own.begin() + 2, own.begin() + 2 + static_cast<std::ptrdiff_t>(k)), H("00010001")),
              0x9000);
    // Importing the pair's own public key leaves the file byte for byte as it was.
    EXPECT_EQ(readFile(key_, 0x14, k + 7), own);
    Answer sig = sign();
    ASSERT_EQ(sig.sw, 0x9000) << "the pair's private key stays";
    EXPECT_TRUE(host::rsaVerify(own, "SHA256", message, sig.data));

    HostKey other;
    other.key = EVP_PKEY_Q_keygen(nullptr, nullptr, "RSA", k * 8);
    ASSERT_NE(other.key, nullptr);
    const Bytes n = other.param(OSSL_PKEY_PARAM_RSA_N, k);
    // 01000001 needs all 4 bytes, so it cannot be shortened to the file's 3.
    EXPECT_EQ(importPublic(n, H("01000001")), 0x6A80) << "an exponent wider than the key file's 3 bytes";
    EXPECT_EQ(sign().sw, 0x9000) << "a refused import changes nothing";
    EXPECT_EQ(importPublic(n, other.param(OSSL_PKEY_PARAM_RSA_E, 4)), 0x9000);
    const Bytes replaced = readFile(key_, 0x14, k + 7);
    // The modulus is now the other key's, in the same place and layout, which makes the old
    // private key a stranger to this file.
    EXPECT_EQ(Bytes(replaced.begin() + 2, replaced.begin() + 2 + static_cast<std::ptrdiff_t>(k)), n);
    EXPECT_EQ(toHex(Bytes(replaced.end() - 5, replaced.end())), "6503010001");
    EXPECT_EQ(sign().sw, 0x6A88) << "no private key stays beside another key's public key";
  }
}

TEST_F(VkeyApp, ErasedKeyFileHoldsNoUsableKey) {
  verifyUserPin(key_);
  generateSm2(key_, 0x11);
  const Bytes e = host::sm3(H("00"));
  // Signing works at this point, so the later 6A88 is the effect of erasing.
  ASSERT_EQ(send(key_, apdu(0x80, 0x42, 0x00, 0x11, e)).sw, 0x9000);
  ASSERT_EQ(send(key_, apdu(0x80, 0x7A, 0x00, 0x11, {}, 256)).sw, 0x9000);
  EXPECT_EQ(send(key_, apdu(0x80, 0x42, 0x00, 0x11, e)).sw, 0x6A88);
  key_.readState([](const FileSystem& fs) {
    // Key material lives in the records of the application DF, under a name built from the file
    // ID, and not in the key file itself. Erasing must therefore clear the record as well.
    EXPECT_EQ(fs.resolve("3F00/4D01")->records.count("prikey.0011"), 0u) << "the key material is wiped";
  });

  // Deleted and created again, the file holds no key either.
  generateSm2(key_, 0x11);
  // Because the record is keyed by file ID, a new file with the ID 0011 would pick up the old key
  // if deleting left it behind.
  ASSERT_EQ(send(key_, apdu(0x00, 0xE4, 0x00, 0x00, H("0011"))).sw, 0x9000);
  ASSERT_EQ(send(key_, apdu(0x80, 0xE0, 0x00, 0x11, H("3D028A3333EFDF0101EF"))).sw, 0x9000);
  EXPECT_EQ(send(key_, apdu(0x80, 0x42, 0x00, 0x11, e)).sw, 0x6A88);
}

// ---- SM2 key exchange ---------------------------------------------------------------

TEST(VkeyKeyExchange, MatchesTheIndependentVector) {
  const auto& v = kat();
  // Derives the public point from the stored private number. The result is dereferenced unchecked,
  // so the vectors must hold valid private keys.
  auto pair = [&](const char* d) {
    sm2::KeyPair p;
    p.d.assign(v.at(d).begin(), v.at(d).end());
    p.pub = *sm2::publicOf(p.d);
    return p;
  };
  const sm2::KeyPair a = pair("kx_d_a"), ra = pair("kx_r_a"), b = pair("kx_d_b"), rb = pair("kx_r_b");
  // Z hashes an ID together with its public key and enters the agreed key; checking it alone
  // separates a fault there from one in the exchange.
  EXPECT_EQ(toHex(sm2::signerZ(v.at("kx_id_a"), a.pub)), toHex(v.at("kx_z_a")));
  // Each side passes its own private keys by address and just the public points of the other. The
  // flag tells initiator from responder, whose IDs enter the derivation in a fixed order, and 16
  // is the length of the key in bytes.
  auto initiator = sm2::exchange({&a.d, &a.pub, &ra.d, &ra.pub, v.at("kx_id_a")},
                                 {b.pub, rb.pub, v.at("kx_id_b")}, true, 16);
  auto responder = sm2::exchange({&b.d, &b.pub, &rb.d, &rb.pub, v.at("kx_id_b")},
                                 {a.pub, ra.pub, v.at("kx_id_a")}, false, 16);
  ASSERT_TRUE(initiator && responder);
  EXPECT_EQ(toHex(Bytes(initiator->begin(), initiator->end())), toHex(v.at("kx_key")));
  EXPECT_EQ(toHex(Bytes(responder->begin(), responder->end())), toHex(v.at("kx_key")));
}

TEST_F(VkeyApp, TwoKeysAgreeOnOneSessionKey) {
  Engine other{EngineOptions{}};
  createApp(other);
  Engine* keys[] = {&key_, &other};
  Bytes pubs[2], temps[2];
  for (int i = 0; i < 2; ++i) {
    verifyUserPin(*keys[i]);
    generateSm2(*keys[i], 0x11);
    pubs[i] = readFile(*keys[i], 0x12, 68);
    // FID 0 makes a temporary pair: no file is written, and the 68-byte public key comes back in
    // the answer.
    Answer t = send(*keys[i], apdu(0x80, 0x4E, 0x00, 0x00, {}, 256));
    ASSERT_EQ(t.sw, 0x9000);
    ASSERT_EQ(t.data.size(), 68u);
    temps[i] = t.data;
  }
  const Bytes idA = H("414C494345"), idB = H("31323334353637383132333435363738");
  // Each ID is preceded by its length, the sender's own first: the 5-byte idA goes out as 05 and
  // its bytes, the 16-byte idB as 10 and its bytes.
  auto ids = [](const Bytes& own, const Bytes& peer) {
    return cat({Bytes{static_cast<std::uint8_t>(own.size())}, own, Bytes{static_cast<std::uint8_t>(peer.size())},
                peer, H("01")});
  };
  // Each key gets the other's temporary and fixed public keys. P1 80 and 81 give the two keys
  // opposite roles; with equal roles they would not agree.
  EXPECT_EQ(send(key_, apdu(0x80, 0x4B, 0x80, 0x12, cat({temps[1], pubs[1], ids(idA, idB)}))).sw, 0x9000);
  EXPECT_EQ(send(other, apdu(0x80, 0x4B, 0x81, 0x12, cat({temps[0], pubs[0], ids(idB, idA)}))).sw, 0x9000);
  const Bytes probe = kat().at("sm4_ecb_plain");
  // The agreed key is not answered, so the two are compared by what they make of the same block.
  const Bytes a = send(key_, apdu(0x80, 0x79, 0x10, 0xFF, probe)).data;
  const Bytes b = send(other, apdu(0x80, 0x79, 0x10, 0xFF, probe)).data;
  // Two refused commands would both give empty data and compare equal, so the size is checked as
  // well.
  EXPECT_EQ(a.size(), 16u);
  EXPECT_EQ(toHex(a), toHex(b)) << "both keys hold the same agreed session key";

  EXPECT_EQ(send(key_, apdu(0x80, 0x4B, 0x80, 0x12, cat({temps[1], pubs[1], ids(idA, idB), H("00")}))).sw, 0x6700);
  Bytes offCurve = temps[1];
  // Offset 10 lies within x, so x and y no longer satisfy the curve equation.
  offCurve[10] ^= 0x01;
  EXPECT_EQ(send(key_, apdu(0x80, 0x4B, 0x80, 0x12, cat({offCurve, pubs[1], ids(idA, idB)}))).sw, 0x6A80);
}

// ---- transaction signing -------------------------------------------------------------

Bytes sm4IsoMac(const Bytes& key, const Bytes& message) {
  Bytes padded = message;
  padded.push_back(0x80);
  // An 80 byte is always added, so a message of whole blocks grows by one: 32 bytes become 48,
  // while 15 become 16.
  padded.resize((message.size() / 16 + 1) * 16, 0x00);
  Bytes chain(16, 0x00);
  // CBC-MAC from a zero start: each block is mixed into the previous cipher block, and the last
  // cipher block is the MAC.
  for (std::size_t off = 0; off < padded.size(); off += 16) {
    for (std::size_t i = 0; i < 16; ++i) chain[i] ^= padded[off + i];
    chain = host::sm4Ecb(key, chain);
  }
  return chain;
}

// Wraps one item as tag, two-byte length and value. The fetch command below is such an item: tag
// 09, length 00 01, value 00.
Bytes tradeItem(std::uint8_t tag, const Bytes& value) {
  Bytes item{tag};
  putU16(item, static_cast<std::uint16_t>(value.size()));
  item.insert(item.end(), value.begin(), value.end());
  return apdu(0x80, 0x2A, 0x9E, 0xEE, item);
}

// Packs 20 bytes: file ID, algorithm code, timeout, block count, total length, the first 8 bytes
// of the MAC and two zero bytes. mac must hold at least 8 bytes. The block count rounds up, so
// 1920 bytes are one block and 1921 are two.
Bytes tradeHeader(std::uint8_t fid, std::uint8_t code, std::uint16_t timeout, const Bytes& data, const Bytes& mac) {
  Bytes h{fid, code};
  putU16(h, timeout);
  putU16(h, static_cast<std::uint16_t>((data.size() + 1919) / 1920));
  const std::uint32_t n = static_cast<std::uint32_t>(data.size());
  for (int shift = 24; shift >= 0; shift -= 8) h.push_back(static_cast<std::uint8_t>(n >> shift));
  h.insert(h.end(), mac.begin(), mac.begin() + 8);
  h.push_back(0x00);
  h.push_back(0x00);
  return tradeItem(0x06, h);
}

// Sends the header and the blocks; the status of the last one.
std::uint16_t sendTrade(Engine& key, std::uint8_t fid, std::uint8_t code, std::uint16_t timeout, const Bytes& data,
                        const Bytes& mac) {
  // A refused header ends the transfer here, and with empty data its status is also the result.
  std::uint16_t sw = send(key, tradeHeader(fid, code, timeout, data, mac)).sw;
  if (sw != 0x9000) return sw;
  // Blocks are numbered from 1, and the number travels ahead of the data in each one.
  for (std::size_t off = 0, n = 1; off < data.size(); off += 1920, ++n) {
    const std::size_t len = std::min<std::size_t>(1920, data.size() - off);
    Bytes value;
    putU16(value, static_cast<std::uint16_t>(n));
    value.insert(value.end(), data.begin() + static_cast<std::ptrdiff_t>(off),
                 data.begin() + static_cast<std::ptrdiff_t>(off + len));
    sw = send(key, tradeItem(0x08, value)).sw;
    if (sw != 0x9000) return sw;
  }
  return sw;
}

const Bytes kFetch = H("802A9EEE0409000100");

// Repeats the fetch while the answer is D100, still waiting for a button. After 200 tries it hands
// that status back, so a transaction that never ends fails the caller's check instead of hanging
// the test.
Answer fetchUntilDone(Engine& key) {
  Answer a;
  for (int i = 0; i < 200; ++i) {
    a = send(key, kFetch);
    if (a.sw != 0xD100) break;
  }
  return a;
}

// Puts a control server with one client on the fixture's key, so that button presses take the
// socket while the APDUs go to the engine directly. Each part refers to the one made before it:
// the interpreter to the key, the server to the interpreter, the thread to the server.
class VkeyTrade : public VkeyApp {
 protected:
  void SetUp() override {
    // Goes first, because the interpreter and the PIN check below need the prepared key.
    VkeyApp::SetUp();
    char tmpl[] = "/tmp/vkey-trade-XXXXXX";
    dir_ = ::mkdtemp(tmpl);
    commands_ = std::make_unique<ControlCommands>(key_);
    server_ = std::make_unique<ControlServer>(*commands_, dir_ + "/key.ctl");
    thread_ = std::thread([this] { server_->run(stop_); });
    client_ = std::make_unique<ControlClient>(dir_ + "/key.ctl");
    verifyUserPin(key_);
  }
  void TearDown() override {
    client_.reset();
    // Must precede the join, as the thread runs until it sees the flag; the server may go only
    // after the join, since the thread is still inside it.
    stop_ = true;
    thread_.join();
    server_.reset();
    std::filesystem::remove_all(dir_);
  }
  std::string dir_;
  std::unique_ptr<ControlCommands> commands_;
  std::unique_ptr<ControlServer> server_;
  std::unique_ptr<ControlClient> client_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

TEST_F(VkeyTrade, Sm2TransactionConfirmedCancelledOrTimedOut) {
  generateSm2(key_, 0x11);
  const Bytes pub = readFile(key_, 0x12, 68);
  const Bytes text = kat().at("trade_text");  // Z || message as far as the key knows
  struct Case {
    const char* what;
    // Null sends no press, so the transaction is left to run into its timeout.
    const char* press;  // "confirm", "cancel" or none
    std::uint16_t timeout;
    std::uint16_t sw;
  };
  const Case cases[] = {
      {"confirmed", "confirm", 30, 0x9000},
      {"cancelled", "cancel", 30, 0xD102},
      {"timed out", nullptr, 1, 0xD107},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_EQ(sendTrade(key_, 0x11, 7, c.timeout, text, kat().at("trade_mac_sm3")), 0x9000);
    // Fetched once before the press, to show that no signature comes out without a button.
    EXPECT_EQ(send(key_, kFetch).sw, 0xD100) << "nothing pressed yet";
    if (c.press) client_->request(std::string("press ") + c.press);
    Answer a = fetchUntilDone(key_);
    EXPECT_EQ(a.sw, c.sw);
    // Only a confirmed transaction returns a signature, made over the SM3 digest of the whole
    // text.
    if (c.sw == 0x9000) {
      EXPECT_TRUE(host::sm2Verify(pub, host::sm3(text), a.data));
    }
    // The result is handed out once, whether it was a signature, a cancellation or a timeout.
    EXPECT_EQ(send(key_, kFetch).sw, 0x6985) << "the transaction is over";
  }
}

TEST_F(VkeyTrade, RsaTransactionInBlocksAndRefusals) {
  ASSERT_EQ(send(key_, apdu(0x80, 0xCE, 0x01, 0x13, {}, 256)).sw, 0x9000);
  const Bytes pub = readFile(key_, 0x14, 263);
  const Bytes text = kat().at("trade_text");
  ASSERT_EQ(sendTrade(key_, 0x13, 4, 30, text, kat().at("trade_mac_sha256")), 0x9000);
  // Pressed before the first fetch here: the press waits on the key until the transaction asks for
  // it.
  client_->pressConfirm();
  Answer a = fetchUntilDone(key_);
  ASSERT_EQ(a.sw, 0x9000);
  EXPECT_TRUE(host::rsaVerify(pub, "SHA256", text, a.data));

  // 1921 bytes: two blocks, the MAC computed on the host side.
  Bytes longText = text;
  // One byte more than a block holds, so the second block carries a single byte.
  longText.resize(1921, 'x');
  // The MAC covers the digest of the text and not the text itself.
  const Bytes mac = sm4IsoMac(kat().at("trade_mac_key"), host::sha256(longText));
  ASSERT_EQ(sendTrade(key_, 0x13, 4, 30, longText, mac), 0x9000);
  client_->pressConfirm();
  a = fetchUntilDone(key_);
  ASSERT_EQ(a.sw, 0x9000);
  EXPECT_TRUE(host::rsaVerify(pub, "SHA256", longText, a.data));

  struct Refusal {
    const char* what;
    std::uint8_t fid, code;
    Bytes mac;
    std::uint16_t sw;
  };
  Bytes badMac = kat().at("trade_mac_sha256");
  // The changed byte must lie in the first 8, because the header leaves out the rest.
  badMac[0] ^= 0x01;
  const Refusal refusals[] = {
      {"MAC that does not match", 0x13, 4, badMac, 0x6988},
      {"algorithm code 0", 0x13, 0, kat().at("trade_mac_sha256"), 0x6A80},
      {"SM3 code for an RSA key", 0x13, 7, kat().at("trade_mac_sha256"), 0x6A80},
      {"RSA-1024 code for an RSA-2048 key", 0x13, 1, kat().at("trade_mac_sha256"), 0x6A80},
      {"no key in the file", 0x15, 7, kat().at("trade_mac_sha256"), 0x6A88},
  };
  for (const auto& r : refusals) {
    SCOPED_TRACE(r.what);
    // sendTrade stops at whichever command refuses, so a row holds whether the header or a block
    // finds the mistake.
    EXPECT_EQ(sendTrade(key_, r.fid, r.code, 30, text, r.mac), r.sw);
    // A refused transaction leaves nothing behind that a button could still confirm.
    EXPECT_EQ(send(key_, kFetch).sw, 0x6985);
  }
  // The fetch above found no transaction open, and a cancel still succeeds.
  EXPECT_EQ(send(key_, H("802A9EEE0407000100")).sw, 0x9000) << "cancel";
}

}  // namespace
}  // namespace vkey::testing
