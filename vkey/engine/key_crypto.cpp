// OpenSSL-backed primitives of the virtual key.
#include "vkey/engine/key_crypto.h"

#include <memory>
#include <mutex>
#include <stdexcept>

#include <openssl/evp.h>
#include <openssl/provider.h>

namespace vkey {
namespace crypto {
namespace {

// One library context for the process, with the legacy provider (MD4, RC4)
// beside the default one.
OSSL_LIB_CTX* libctx() {
  static OSSL_LIB_CTX* ctx = [] {
    OSSL_LIB_CTX* c = OSSL_LIB_CTX_new();
    if (!c || !OSSL_PROVIDER_load(c, "default")) throw CryptoError("OpenSSL default provider not available");
    OSSL_PROVIDER_load(c, "legacy");  // MD4 and RC4 fail later when it is missing
    return c;
  }();
  return ctx;
}

struct CipherDeleter {
  void operator()(EVP_CIPHER* c) const { EVP_CIPHER_free(c); }
  void operator()(EVP_CIPHER_CTX* c) const { EVP_CIPHER_CTX_free(c); }
  void operator()(EVP_MD* m) const { EVP_MD_free(m); }
};

Bytes runCipher(const char* name, const Bytes& key, const Bytes* iv, const Bytes& in, bool encrypt) {
  std::unique_ptr<EVP_CIPHER, CipherDeleter> cipher(EVP_CIPHER_fetch(libctx(), name, nullptr));
  if (!cipher) throw CryptoError(std::string("cipher not available: ") + name);
  if (static_cast<int>(key.size()) != EVP_CIPHER_get_key_length(cipher.get()))
    throw CryptoError(std::string("wrong key length for ") + name);
  const int block = EVP_CIPHER_get_block_size(cipher.get());
  if (block > 1 && in.size() % static_cast<std::size_t>(block) != 0)
    throw CryptoError(std::string("input is not whole blocks for ") + name);
  std::unique_ptr<EVP_CIPHER_CTX, CipherDeleter> ctx(EVP_CIPHER_CTX_new());
  if (!ctx || !EVP_CipherInit_ex2(ctx.get(), cipher.get(), key.data(), iv ? iv->data() : nullptr,
                                  encrypt ? 1 : 0, nullptr))
    throw CryptoError(std::string("cannot start ") + name);
  EVP_CIPHER_CTX_set_padding(ctx.get(), 0);
  Bytes out(in.size() + static_cast<std::size_t>(block > 0 ? block : 1));
  int n = 0, m = 0;
  if (!EVP_CipherUpdate(ctx.get(), out.data(), &n, in.data(), static_cast<int>(in.size())) ||
      !EVP_CipherFinal_ex(ctx.get(), out.data() + n, &m))
    throw CryptoError(std::string("cipher failed: ") + name);
  out.resize(static_cast<std::size_t>(n + m));
  return out;
}

}  // namespace

Bytes tdes2Ecb(const Bytes& key, const Bytes& in, bool encrypt) {
  return runCipher("DES-EDE-ECB", key, nullptr, in, encrypt);
}

Bytes tdes2Cbc(const Bytes& key, const Bytes& iv, const Bytes& in, bool encrypt) {
  if (iv.size() != 8) throw CryptoError("triple DES needs an 8-byte IV");
  return runCipher("DES-EDE-CBC", key, &iv, in, encrypt);
}

Bytes sm4Ecb(const Bytes& key, const Bytes& in, bool encrypt) {
  return runCipher("SM4-ECB", key, nullptr, in, encrypt);
}

Bytes sm4Mac(const Bytes& key, const Bytes& iv, const Bytes& message) {
  constexpr std::size_t b = 16;
  Bytes chain(b, 0);
  for (std::size_t i = 0; i < iv.size() && i < b; ++i) chain[i] = iv[i];
  if (iv.size() < b) chain[iv.size()] = 0x80;
  Bytes padded = message;
  padded.push_back(0x80);
  while (padded.size() % b) padded.push_back(0);
  for (std::size_t off = 0; off < padded.size(); off += b) {
    for (std::size_t i = 0; i < b; ++i) chain[i] ^= padded[off + i];
    chain = sm4Ecb(key, chain);
  }
  return chain;
}

Bytes digest(Hash h, const Bytes& data) {
  const char* name = h == Hash::Md4 ? "MD4" : h == Hash::Md5 ? "MD5" : h == Hash::Sha1 ? "SHA1" : "SHA256";
  std::unique_ptr<EVP_MD, CipherDeleter> md(EVP_MD_fetch(libctx(), name, nullptr));
  if (!md) throw CryptoError(std::string("digest not available: ") + name);
  Bytes out(static_cast<std::size_t>(EVP_MD_get_size(md.get())));
  unsigned int n = 0;
  if (!EVP_Digest(data.data(), data.size(), out.data(), &n, md.get(), nullptr))
    throw CryptoError(std::string("digest failed: ") + name);
  out.resize(n);
  return out;
}

Bytes rc4(const Bytes& key, const Bytes& data) {
  std::unique_ptr<EVP_CIPHER, CipherDeleter> cipher(EVP_CIPHER_fetch(libctx(), "RC4", nullptr));
  if (!cipher) throw CryptoError("cipher not available: RC4");
  std::unique_ptr<EVP_CIPHER_CTX, CipherDeleter> ctx(EVP_CIPHER_CTX_new());
  if (!ctx || !EVP_CipherInit_ex2(ctx.get(), cipher.get(), nullptr, nullptr, 1, nullptr) ||
      !EVP_CIPHER_CTX_set_key_length(ctx.get(), static_cast<int>(key.size())) ||
      !EVP_CipherInit_ex2(ctx.get(), nullptr, key.data(), nullptr, 1, nullptr))
    throw CryptoError("cannot start RC4");
  Bytes out(data.size());
  int n = 0;
  if (!data.empty() && !EVP_CipherUpdate(ctx.get(), out.data(), &n, data.data(), static_cast<int>(data.size())))
    throw CryptoError("RC4 failed");
  return out;
}

std::uint16_t crc16Xmodem(const Bytes& data) {
  std::uint16_t crc = 0;
  for (std::uint8_t byte : data) {
    crc ^= static_cast<std::uint16_t>(byte << 8);
    for (int i = 0; i < 8; ++i)
      crc = static_cast<std::uint16_t>((crc & 0x8000) ? ((crc << 1) ^ 0x1021) : (crc << 1));
  }
  return crc;
}

}  // namespace crypto
}  // namespace vkey
