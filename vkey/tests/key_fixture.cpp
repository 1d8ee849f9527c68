// The in-memory key with an application, and OpenSSL on the host side.
#include "vkey/tests/key_fixture.h"

#include <fstream>
#include <memory>

#include <openssl/core_names.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/param_build.h>
#include <openssl/rsa.h>

namespace vkey::testing {

// The six digits are used without the closing zero: createApp and verifyUserPin both copy exactly
// 6 bytes, so a PIN of another length means changing both.
const char VkeyApp::kUserPin[] = "123456";

// Throws on malformed hex, so a typing error in a vector or command stops the test with the
// offending string instead of running it on wrong bytes.
Bytes H(const std::string& hex) {
  auto b = fromHex(hex);
  if (!b) throw std::invalid_argument("bad hex in test: " + hex);
  return *b;
}

// The status word is the last two bytes of a response, so the response must hold at least those
// two; dataOf returns what stands before them and is empty for a bare status.
std::uint16_t swOf(const Bytes& rsp) { return getU16(&rsp[rsp.size() - 2]); }
Bytes dataOf(const Bytes& rsp) { return Bytes(rsp.begin(), rsp.end() - 2); }

// Leaving le out sends a command without an expected length, which differs from passing 0: hasLe
// is set as soon as a value is given.
Bytes apdu(std::uint8_t cla, std::uint8_t ins, std::uint8_t p1, std::uint8_t p2, const Bytes& data,
           std::optional<std::size_t> le) {
  CommandApdu c;
  c.cla = cla;
  c.ins = ins;
  c.p1 = p1;
  c.p2 = p2;
  c.data = data;
  if (le) {
    c.hasLe = true;
    c.ne = *le;
  }
  return c.encode();
}

// Collects the data of each round and asks again as long as the status announces more. After 64
// rounds it gives up, and sw is then still a "more data" status, so a caller's check against
// 0x9000 fails instead of the test hanging.
Answer send(Engine& key, const Bytes& command) {
  Answer a;
  Bytes rsp = key.transmit(command).response;
  for (int guard = 0; guard < 64; ++guard) {
    Bytes part = dataOf(rsp);
    a.data.insert(a.data.end(), part.begin(), part.end());
    a.sw = swOf(rsp);
    std::size_t waiting = 0;
    // Two forms of "more data" are understood. 1xxx carries the count in its low 12 bits, so
    // 0x112C leaves 0x12C = 300 bytes; 61xx carries it in the low byte, where 0x6100 stands for
    // 256.
    if ((a.sw & 0xF000) == 0x1000) waiting = a.sw & 0x0FFF;
    else if ((a.sw & 0xFF00) == 0x6100) waiting = (a.sw & 0xFF) ? (a.sw & 0xFF) : 256;
    else break;
    rsp = key.transmit(apdu(0x00, 0xC0, 0x00, 0x00, {}, waiting)).response;
  }
  return a;
}

// The file is parsed once, on the first call, and the map is shared from then on. Lines are
// name=hex; comments, blank lines and lines without '=' are skipped, and a repeated name keeps its
// last value. If the file cannot be opened the map stays empty, so a later at() throws.
const std::map<std::string, Bytes>& kat() {
  static const std::map<std::string, Bytes> vectors = [] {
    std::map<std::string, Bytes> v;
    std::ifstream in(std::string(QX_SOURCE_DIR) + "/vkey/testdata/kat/kat_vectors.txt");
    std::string line;
    while (std::getline(in, line)) {
      auto eq = line.find('=');
      if (line.empty() || line[0] == '#' || eq == std::string::npos) continue;
      v[line.substr(0, eq)] = H(line.substr(eq + 1));
    }
    return v;
  }();
  return vectors;
}

void VkeyApp::SetUp() { createApp(key_); }

// The order matters: the DF is created, then selected, then filled, and only then are its records
// edited. A failed ASSERT leaves just this function, so a test that calls it directly goes on
// unless it checks for a fatal failure.
void VkeyApp::createApp(Engine& key) {
  Bytes df = H("385200F0F0FFFFFF");
  const std::string name = "QuillVELA";
  df.insert(df.end(), name.begin(), name.end());
  ASSERT_EQ(send(key, apdu(0x80, 0xE0, 0x4D, 0x01, df)).sw, 0x9000);
  // The create commands below carry only a two-byte file id and no parent, so the new DF has to be
  // the selected one first.
  ASSERT_EQ(send(key, apdu(0x00, 0xA4, 0x00, 0x00, H("4D01"))).sw, 0x9000);
  const char* files[][2] = {
      {"0011", "3D028A3333EFDF0101EF"}, {"0012", "3E0107F1F1F1DFFF01FF"}, {"0013", "3D028A3333EFDF0101EF"},
      {"0014", "3E0107F1F1F1DFFF01FF"}, {"0015", "3D028A3333EFDF0101EF"}, {"0016", "3E0107F1F1F1DFFF01FF"},
      {"0008", "280001F3F1FFDFFFFFFF"}};
  // The file id travels in P1 and P2: "0011" becomes 0x00 and 0x11. The streamed name tells which
  // file failed.
  for (const auto& f : files) {
    const Bytes fid = H(f[0]);
    ASSERT_EQ(send(key, apdu(0x80, 0xE0, fid[0], fid[1], H(f[1]))).sw, 0x9000) << f[0];
  }
  // The PIN object and the MAC key are written straight into the file system state, not through
  // commands. The path resolves because the DF was created above.
  key.editState([](FileSystem& fs) {
    FileNode* app = fs.resolve("3F00/4D01");
    app->records["pin.02"] = Bytes(kUserPin, kUserPin + 6);
    app->records["pin.02.hdr"] = H("FAF0EF03AA00FFFFFFFF");
    app->records["pin.02.state"] = Bytes{0x0A, 0x01};
    app->records["key.F6FF"] = kat().at("trade_mac_key");
  });
}

// Proves knowledge of the PIN by challenge and response. The command data is 32 bytes: the
// challenge encrypted under a key made from the PIN, then the PIN encrypted under the challenge.
// The PIN must be the one createApp stored, and 0x02 in P2 is the number in its record names.
void VkeyApp::verifyUserPin(Engine& key) {
  // 16 bytes are asked for because the challenge serves both as one SM4 block and as an SM4 key.
  Answer c = send(key, apdu(0x00, 0x84, 0x00, 0x00, {}, 16));
  ASSERT_EQ(c.sw, 0x9000);
  const Bytes pin(kUserPin, kUserPin + 6);
  Bytes k = host::sha256(pin);
  // SHA-256 gives 32 bytes and an SM4 key has 16, so the first half is kept.
  k.resize(16);
  Bytes padded = pin;
  // sm4Ecb adds no padding, so the 6 digits are filled up with ten zero bytes to one whole block.
  padded.resize(16, 0x00);
  Bytes proof = host::sm4Ecb(k, c.data);
  Bytes enc = host::sm4Ecb(c.data, padded);
  proof.insert(proof.end(), enc.begin(), enc.end());
  ASSERT_EQ(send(key, apdu(0x00, 0x20, 0x01, 0x02, proof)).sw, 0x9000);
}

namespace host {

namespace {
// Makes an OpenSSL free function part of the deleter's type, so the unique_ptr aliases below need
// no deleter argument and release their object on every path, exceptions included.
template <class T, void (*F)(T*)>
struct Free {
  void operator()(T* p) const { F(p); }
};
using Pkey = std::unique_ptr<EVP_PKEY, Free<EVP_PKEY, EVP_PKEY_free>>;
using PkeyCtx = std::unique_ptr<EVP_PKEY_CTX, Free<EVP_PKEY_CTX, EVP_PKEY_CTX_free>>;
using Bld = std::unique_ptr<OSSL_PARAM_BLD, Free<OSSL_PARAM_BLD, OSSL_PARAM_BLD_free>>;
using Params = std::unique_ptr<OSSL_PARAM, Free<OSSL_PARAM, OSSL_PARAM_free>>;
using Bn = std::unique_ptr<BIGNUM, Free<BIGNUM, BN_free>>;

// Turns the collected parameters into a public key owned by the returned pointer. The builder only
// refers to pushed big numbers and strings until OSSL_PARAM_BLD_to_param copies them, so callers
// must keep those alive until this returns.
Pkey fromData(const char* type, const Bld& bld) {
  Params params(OSSL_PARAM_BLD_to_param(bld.get()));
  PkeyCtx ctx(EVP_PKEY_CTX_new_from_name(nullptr, type, nullptr));
  EVP_PKEY* key = nullptr;
  if (!params || !ctx || EVP_PKEY_fromdata_init(ctx.get()) != 1 ||
      EVP_PKEY_fromdata(ctx.get(), &key, EVP_PKEY_PUBLIC_KEY, params.get()) != 1)
    throw std::runtime_error("host: cannot build a public key");
  return Pkey(key);
}

// The form holds X at bytes 2 to 33 and Y at 36 to 67, each after two bytes that are skipped,
// hence the minimum of 68. OpenSSL wants the uncompressed point, 0x04, X, Y, which is 65 bytes.
Pkey sm2Public(const Bytes& form) {
  if (form.size() < 68) throw std::runtime_error("host: short SM2 key");
  Bytes point{0x04};
  point.insert(point.end(), form.begin() + 2, form.begin() + 34);
  point.insert(point.end(), form.begin() + 36, form.begin() + 68);
  Bld bld(OSSL_PARAM_BLD_new());
  OSSL_PARAM_BLD_push_utf8_string(bld.get(), OSSL_PKEY_PARAM_GROUP_NAME, "SM2", 0);
  OSSL_PARAM_BLD_push_octet_string(bld.get(), OSSL_PKEY_PARAM_PUB_KEY, point.data(), point.size());
  return fromData("SM2", bld);
}

// The second byte selects the modulus length: 0x80 means 128 bytes, anything else 256. With 128,
// the modulus fills bytes 2 to 129, two bytes are skipped and the exponent is read from 132 to
// 134, so the form needs k + 7 bytes.
Pkey rsaPublic(const Bytes& form) {
  const std::size_t k = form[1] == 0x80 ? 128 : 256;
  Bn n(BN_bin2bn(form.data() + 2, static_cast<int>(k), nullptr));
  Bn e(BN_bin2bn(form.data() + 4 + k, 3, nullptr));
  Bld bld(OSSL_PARAM_BLD_new());
  OSSL_PARAM_BLD_push_BN(bld.get(), OSSL_PKEY_PARAM_RSA_N, n.get());
  OSSL_PARAM_BLD_push_BN(bld.get(), OSSL_PKEY_PARAM_RSA_E, e.get());
  return fromData("RSA", bld);
}

// One DER element: tag, length (short or long form up to 2 bytes), value.
Bytes derTake(const Bytes& der, std::size_t& off, std::uint8_t tag) {
  if (off + 2 > der.size() || der[off] != tag) throw std::runtime_error("host: bad DER");
  std::size_t len = der[off + 1];
  off += 2;
  // In the long form the low seven bits count the length bytes that follow: 81 80 gives n = 1 and
  // a length of 128, while a plain 20 is already the length 32.
  if (len & 0x80) {
    const std::size_t n = len & 0x7F;
    len = 0;
    for (std::size_t i = 0; i < n; ++i) len = (len << 8) | der[off++];
  }
  Bytes v(der.begin() + static_cast<std::ptrdiff_t>(off), der.begin() + static_cast<std::ptrdiff_t>(off + len));
  // Leaves off behind the value, so repeated calls walk through neighbouring elements.
  off += len;
  return v;
}

// A DER integer has no fixed width: it gains a leading zero byte when its top bit is set and loses
// leading zeros otherwise. Both cases are brought to 32 bytes, so 33 bytes lose the zero and 31
// gain one.
Bytes coordinate(Bytes v) {
  while (v.size() > 32 && v.front() == 0) v.erase(v.begin());
  v.insert(v.begin(), 32 - v.size(), 0x00);
  return v;
}

Bytes digest(const char* name, const Bytes& data) {
  Bytes out(EVP_MAX_MD_SIZE);
  unsigned int len = 0;
  EVP_MD* md = EVP_MD_fetch(nullptr, name, nullptr);
  EVP_Digest(data.data(), data.size(), out.data(), &len, md, nullptr);
  EVP_MD_free(md);
  out.resize(len);
  return out;
}
}  // namespace

// The key must be 16 bytes and the data whole blocks. With padding off the output is as long as
// the input, and the update call already delivers every whole block, so no final call follows.
Bytes sm4Ecb(const Bytes& key, const Bytes& data) {
  std::unique_ptr<EVP_CIPHER_CTX, Free<EVP_CIPHER_CTX, EVP_CIPHER_CTX_free>> ctx(EVP_CIPHER_CTX_new());
  Bytes out(data.size() + 16);
  int len = 0;
  EVP_EncryptInit_ex(ctx.get(), EVP_sm4_ecb(), nullptr, key.data(), nullptr);
  EVP_CIPHER_CTX_set_padding(ctx.get(), 0);
  EVP_EncryptUpdate(ctx.get(), out.data(), &len, data.data(), static_cast<int>(data.size()));
  out.resize(static_cast<std::size_t>(len));
  return out;
}

Bytes sm3(const Bytes& data) { return digest("SM3", data); }
Bytes sha256(const Bytes& data) { return digest("SHA256", data); }

// Takes e as the finished digest and does no hashing of its own. The signature arrives as raw r
// and s of 32 bytes each and is re-encoded as DER, the form EVP_PKEY_verify reads.
bool sm2Verify(const Bytes& form, const Bytes& e, const Bytes& rs) {
  Pkey key = sm2Public(form);
  ECDSA_SIG* sig = ECDSA_SIG_new();
  // The signature object takes over both numbers, so freeing it frees them too.
  ECDSA_SIG_set0(sig, BN_bin2bn(rs.data(), 32, nullptr), BN_bin2bn(rs.data() + 32, 32, nullptr));
  unsigned char* der = nullptr;
  const int derLen = i2d_ECDSA_SIG(sig, &der);
  ECDSA_SIG_free(sig);
  PkeyCtx ctx(EVP_PKEY_CTX_new_from_pkey(nullptr, key.get(), nullptr));
  const bool ok = EVP_PKEY_verify_init(ctx.get()) == 1 &&
                  EVP_PKEY_verify(ctx.get(), der, static_cast<std::size_t>(derLen), e.data(), e.size()) == 1;
  OPENSSL_free(der);
  return ok;
}

// OpenSSL returns a DER sequence of x, y, hash and ciphertext; the result here is the bare
// concatenation without a leading 0x04. A 16-byte plaintext gives 32 + 32 + 32 + 16 = 112 bytes.
Bytes sm2EncryptC1C3C2(const Bytes& form, const Bytes& plain) {
  Pkey key = sm2Public(form);
  PkeyCtx ctx(EVP_PKEY_CTX_new_from_pkey(nullptr, key.get(), nullptr));
  std::size_t len = 0;
  if (EVP_PKEY_encrypt_init(ctx.get()) != 1 ||
      EVP_PKEY_encrypt(ctx.get(), nullptr, &len, plain.data(), plain.size()) != 1)
    throw std::runtime_error("host: SM2 encryption");
  // The first call only reports an upper bound; the second sets the real length, to which the
  // buffer is cut.
  Bytes der(len);
  EVP_PKEY_encrypt(ctx.get(), der.data(), &len, plain.data(), plain.size());
  der.resize(len);
  std::size_t off = 0;
  Bytes seq = derTake(der, off, 0x30);
  // From here offsets count within the sequence's content, no longer within the whole encoding.
  off = 0;
  Bytes x = coordinate(derTake(seq, off, 0x02));
  Bytes y = coordinate(derTake(seq, off, 0x02));
  Bytes c3 = derTake(seq, off, 0x04);
  Bytes c2 = derTake(seq, off, 0x04);
  Bytes out = x;
  for (const Bytes* b : {&y, &c3, &c2}) out.insert(out.end(), b->begin(), b->end());
  return out;
}

// Unlike sm2Verify this takes the whole message and hashes it with md; the padding is OpenSSL's
// default for RSA keys, PKCS #1 v1.5.
bool rsaVerify(const Bytes& form, const char* md, const Bytes& message, const Bytes& signature) {
  Pkey key = rsaPublic(form);
  std::unique_ptr<EVP_MD_CTX, Free<EVP_MD_CTX, EVP_MD_CTX_free>> ctx(EVP_MD_CTX_new());
  return EVP_DigestVerifyInit_ex(ctx.get(), nullptr, md, nullptr, nullptr, key.get(), nullptr) == 1 &&
         EVP_DigestVerify(ctx.get(), signature.data(), signature.size(), message.data(), message.size()) == 1;
}

// The padding is random, so equal inputs give different outputs and a test has to compare after
// decryption. It takes at least 11 bytes: a 128-byte modulus leaves room for 117 bytes of
// plaintext.
Bytes rsaEncryptPkcs1(const Bytes& form, const Bytes& plain) {
  Pkey key = rsaPublic(form);
  PkeyCtx ctx(EVP_PKEY_CTX_new_from_pkey(nullptr, key.get(), nullptr));
  std::size_t len = 0;
  EVP_PKEY_encrypt_init(ctx.get());
  // The padding can be set only after the encrypt operation has been initialised.
  EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_PKCS1_PADDING);
  EVP_PKEY_encrypt(ctx.get(), nullptr, &len, plain.data(), plain.size());
  Bytes out(len);
  EVP_PKEY_encrypt(ctx.get(), out.data(), &len, plain.data(), plain.size());
  out.resize(len);
  return out;
}

}  // namespace host
}  // namespace vkey::testing
