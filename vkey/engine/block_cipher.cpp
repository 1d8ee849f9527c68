// Block ciphers, CBC-MAC and digests over OpenSSL.
#include "vkey/engine/block_cipher.h"

#include <algorithm>

#include "vkey/engine/ossl.h"

namespace vkey {

namespace {
const EVP_CIPHER* cipherOf(BlockAlg alg, std::size_t keyLen, bool cbc) {
  switch (alg) {
    case BlockAlg::Sm4:
      return keyLen == 16 ? (cbc ? EVP_sm4_cbc() : EVP_sm4_ecb()) : nullptr;
    case BlockAlg::Aes128:
      return keyLen == 16 ? (cbc ? EVP_aes_128_cbc() : EVP_aes_128_ecb()) : nullptr;
    case BlockAlg::TripleDes:
      if (keyLen == 16) return cbc ? EVP_des_ede_cbc() : EVP_des_ede_ecb();
      if (keyLen == 24) return cbc ? EVP_des_ede3_cbc() : EVP_des_ede3_ecb();
      return nullptr;
  }
  return nullptr;
}
}  // namespace

std::size_t blockSizeOf(BlockAlg alg) { return alg == BlockAlg::TripleDes ? 8 : 16; }

std::optional<Bytes> blockCrypt(BlockAlg alg, const qx::SecureBytes& key, bool encrypt, const Bytes& data, Bytes* iv) {
  const std::size_t b = blockSizeOf(alg);
  const EVP_CIPHER* cipher = cipherOf(alg, key.size(), iv != nullptr);
  if (!cipher || data.size() % b != 0 || (iv && iv->size() != b)) return std::nullopt;
  if (data.empty()) return Bytes{};
  ossl::CipherCtx ctx(EVP_CIPHER_CTX_new());
  if (!ctx || EVP_CipherInit_ex(ctx.get(), cipher, nullptr, key.data(), iv ? iv->data() : nullptr, encrypt ? 1 : 0) != 1)
    return std::nullopt;
  EVP_CIPHER_CTX_set_padding(ctx.get(), 0);
  Bytes out(data.size() + b);
  int len = 0;
  int tail = 0;
  if (EVP_CipherUpdate(ctx.get(), out.data(), &len, data.data(), static_cast<int>(data.size())) != 1 ||
      EVP_CipherFinal_ex(ctx.get(), out.data() + len, &tail) != 1)
    return std::nullopt;
  out.resize(static_cast<std::size_t>(len + tail));
  if (out.size() != data.size()) return std::nullopt;
  if (iv) {
    const Bytes& chained = encrypt ? out : data;
    iv->assign(chained.end() - static_cast<std::ptrdiff_t>(b), chained.end());
  }
  return out;
}

std::optional<Bytes> isoCbcMac(BlockAlg alg, const qx::SecureBytes& key, const Bytes& iv, const Bytes& message) {
  const std::size_t b = blockSizeOf(alg);
  if (iv.size() > b) return std::nullopt;
  Bytes chain(iv);
  if (chain.size() < b) {
    chain.push_back(0x80);
    chain.resize(b, 0x00);
  }
  Bytes padded(message);
  padded.push_back(0x80);
  padded.resize((message.size() / b + 1) * b, 0x00);
  for (std::size_t off = 0; off < padded.size(); off += b) {
    for (std::size_t i = 0; i < b; ++i) chain[i] ^= padded[off + i];
    auto next = blockCrypt(alg, key, true, chain);
    if (!next) return std::nullopt;
    chain = std::move(*next);
  }
  return chain;
}

std::optional<Bytes> digestOf(const std::string& name, const std::uint8_t* data, std::size_t len) {
  EVP_MD* md = EVP_MD_fetch(nullptr, name.c_str(), nullptr);
  if (!md) return std::nullopt;
  Bytes out(static_cast<std::size_t>(EVP_MD_get_size(md)));
  unsigned int outLen = 0;
  const int ok = EVP_Digest(data, len, out.data(), &outLen, md, nullptr);
  EVP_MD_free(md);
  if (ok != 1) return std::nullopt;
  out.resize(outLen);
  return out;
}

}  // namespace vkey
