// RSA over OpenSSL 3.
#include "vkey/engine/rsa_ops.h"

#include <algorithm>

#include <openssl/core_names.h>
#include <openssl/param_build.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>

#include "vkey/engine/ossl.h"

namespace vkey::rsa {

namespace {

using ParamBld = std::unique_ptr<OSSL_PARAM_BLD, ossl::Deleter<OSSL_PARAM_BLD, OSSL_PARAM_BLD_free>>;
using Params = std::unique_ptr<OSSL_PARAM, ossl::Deleter<OSSL_PARAM, OSSL_PARAM_free>>;

ossl::Pkey loadPrivate(const qx::SecureBytes& der) {
  const unsigned char* p = der.data();
  return ossl::Pkey(d2i_PrivateKey(EVP_PKEY_RSA, nullptr, &p, static_cast<long>(der.size())));
}

Bytes bnBytes(const BIGNUM* bn) {
  Bytes out(static_cast<std::size_t>(BN_num_bytes(bn)));
  BN_bn2bin(bn, out.data());
  return out;
}

std::optional<PublicKey> publicOfKey(EVP_PKEY* key) {
  BIGNUM* n = nullptr;
  BIGNUM* e = nullptr;
  if (EVP_PKEY_get_bn_param(key, OSSL_PKEY_PARAM_RSA_N, &n) != 1 ||
      EVP_PKEY_get_bn_param(key, OSSL_PKEY_PARAM_RSA_E, &e) != 1) {
    BN_free(n);
    BN_free(e);
    return std::nullopt;
  }
  ossl::Bn nOwner(n), eOwner(e);
  PublicKey pub{Bytes(static_cast<std::size_t>(EVP_PKEY_get_size(key))), bnBytes(e)};
  BN_bn2binpad(n, pub.n.data(), static_cast<int>(pub.n.size()));
  return pub;
}

ossl::Pkey fromParams(const Params& params, int selection) {
  ossl::PkeyCtx ctx(EVP_PKEY_CTX_new_from_name(nullptr, "RSA", nullptr));
  EVP_PKEY* key = nullptr;
  if (!params || !ctx || EVP_PKEY_fromdata_init(ctx.get()) != 1 ||
      EVP_PKEY_fromdata(ctx.get(), &key, selection, params.get()) != 1)
    return nullptr;
  return ossl::Pkey(key);
}

ossl::Pkey loadPublic(const PublicKey& pub) {
  ParamBld bld(OSSL_PARAM_BLD_new());
  ossl::Bn n(BN_bin2bn(pub.n.data(), static_cast<int>(pub.n.size()), nullptr));
  ossl::Bn e(BN_bin2bn(pub.e.data(), static_cast<int>(pub.e.size()), nullptr));
  if (!bld || !n || !e || !OSSL_PARAM_BLD_push_BN(bld.get(), OSSL_PKEY_PARAM_RSA_N, n.get()) ||
      !OSSL_PARAM_BLD_push_BN(bld.get(), OSSL_PKEY_PARAM_RSA_E, e.get()))
    return nullptr;
  return fromParams(Params(OSSL_PARAM_BLD_to_param(bld.get())), EVP_PKEY_PUBLIC_KEY);
}

std::optional<qx::SecureBytes> derOf(EVP_PKEY* key) {
  const int len = i2d_PrivateKey(key, nullptr);
  if (len <= 0) return std::nullopt;
  qx::SecureBytes der(static_cast<std::size_t>(len));
  unsigned char* p = der.data();
  if (i2d_PrivateKey(key, &p) != len) return std::nullopt;
  return der;
}

template <class Out>
std::optional<Out> run(EVP_PKEY* key, bool decryptSide, int padding, const std::uint8_t* in, std::size_t inLen) {
  ossl::PkeyCtx ctx(EVP_PKEY_CTX_new_from_pkey(nullptr, key, nullptr));
  if (!ctx) return std::nullopt;
  const int init = decryptSide ? EVP_PKEY_decrypt_init(ctx.get()) : EVP_PKEY_encrypt_init(ctx.get());
  if (init != 1 || EVP_PKEY_CTX_set_rsa_padding(ctx.get(), padding) != 1) return std::nullopt;
  std::size_t outLen = 0;
  auto op = decryptSide ? EVP_PKEY_decrypt : EVP_PKEY_encrypt;
  if (op(ctx.get(), nullptr, &outLen, in, inLen) != 1) return std::nullopt;
  Out out(outLen);
  if (op(ctx.get(), out.data(), &outLen, in, inLen) != 1) return std::nullopt;
  out.resize(outLen);
  return out;
}

}  // namespace

std::optional<KeyPair> generate(unsigned bits) {
  ossl::Pkey key(EVP_PKEY_Q_keygen(nullptr, nullptr, "RSA", static_cast<std::size_t>(bits)));
  if (!key) return std::nullopt;
  auto der = derOf(key.get());
  auto pub = publicOfKey(key.get());
  if (!der || !pub) return std::nullopt;
  return KeyPair{std::move(*der), std::move(*pub)};
}

std::optional<PublicKey> publicOf(const qx::SecureBytes& der) {
  auto key = loadPrivate(der);
  if (!key) return std::nullopt;
  return publicOfKey(key.get());
}

std::optional<Bytes> keyFileForm(const PublicKey& pub) {
  // The exponent may come in a wider field (an import's is 4 bytes): its
  // value is what has to fit the form's 3 bytes.
  auto e = std::find_if(pub.e.begin(), pub.e.end(), [](std::uint8_t b) { return b != 0; });
  const auto eLen = static_cast<std::size_t>(pub.e.end() - e);
  if ((pub.n.size() != 128 && pub.n.size() != 256) || eLen == 0 || eLen > 3) return std::nullopt;
  Bytes out{0xEE, static_cast<std::uint8_t>(pub.n.size() & 0xFF)};
  out.insert(out.end(), pub.n.begin(), pub.n.end());
  out.push_back(0x65);
  out.push_back(0x03);
  out.insert(out.end(), 3 - eLen, 0x00);
  out.insert(out.end(), e, pub.e.end());
  return out;
}

std::optional<PublicKey> parseKeyFileForm(const Bytes& form, std::size_t formLength) {
  if (formLength != 135 && formLength != 263) return std::nullopt;
  const std::size_t k = formLength - 7;
  if (form.size() < formLength || form[0] != 0xEE || form[1] != static_cast<std::uint8_t>(k & 0xFF) ||
      form[2 + k] != 0x65 || form[3 + k] != 0x03)
    return std::nullopt;
  PublicKey pub{Bytes(form.begin() + 2, form.begin() + 2 + static_cast<std::ptrdiff_t>(k)),
                Bytes(form.begin() + 4 + static_cast<std::ptrdiff_t>(k), form.begin() + 7 + static_cast<std::ptrdiff_t>(k))};
  while (!pub.e.empty() && pub.e.front() == 0) pub.e.erase(pub.e.begin());
  if (pub.e.empty() || pub.n.front() == 0) return std::nullopt;
  return pub;
}

std::optional<Bytes> privateRaw(const qx::SecureBytes& der, const Bytes& block) {
  auto key = loadPrivate(der);
  if (!key || block.size() != static_cast<std::size_t>(EVP_PKEY_get_size(key.get()))) return std::nullopt;
  return run<Bytes>(key.get(), true, RSA_NO_PADDING, block.data(), block.size());
}

std::optional<Bytes> publicRaw(const PublicKey& pub, const Bytes& block) {
  auto key = loadPublic(pub);
  if (!key || block.size() != pub.n.size()) return std::nullopt;
  return run<Bytes>(key.get(), false, RSA_NO_PADDING, block.data(), block.size());
}

std::optional<Bytes> encryptPkcs1(const PublicKey& pub, const qx::SecureBytes& plain) {
  auto key = loadPublic(pub);
  if (!key) return std::nullopt;
  return run<Bytes>(key.get(), false, RSA_PKCS1_PADDING, plain.data(), plain.size());
}

std::optional<qx::SecureBytes> decryptPkcs1(const qx::SecureBytes& der, const Bytes& cipher) {
  auto key = loadPrivate(der);
  if (!key || cipher.size() != static_cast<std::size_t>(EVP_PKEY_get_size(key.get()))) return std::nullopt;
  return run<qx::SecureBytes>(key.get(), true, RSA_PKCS1_PADDING, cipher.data(), cipher.size());
}

std::optional<Bytes> signMessage(const qx::SecureBytes& der, const std::string& mdName, const Bytes& message) {
  auto key = loadPrivate(der);
  if (!key) return std::nullopt;
  ossl::MdCtx ctx(EVP_MD_CTX_new());
  std::size_t len = 0;
  if (!ctx || EVP_DigestSignInit_ex(ctx.get(), nullptr, mdName.c_str(), nullptr, nullptr, key.get(), nullptr) != 1 ||
      EVP_DigestSign(ctx.get(), nullptr, &len, message.data(), message.size()) != 1)
    return std::nullopt;
  Bytes sig(len);
  if (EVP_DigestSign(ctx.get(), sig.data(), &len, message.data(), message.size()) != 1) return std::nullopt;
  sig.resize(len);
  return sig;
}

std::optional<KeyPair> fromComponents(const Components& c) {
  ParamBld bld(OSSL_PARAM_BLD_new());
  if (!bld) return std::nullopt;
  std::vector<ossl::Bn> keep;
  const std::pair<const char*, const Bytes*> fields[] = {
      {OSSL_PKEY_PARAM_RSA_N, &c.n},           {OSSL_PKEY_PARAM_RSA_E, &c.e},
      {OSSL_PKEY_PARAM_RSA_D, &c.d},           {OSSL_PKEY_PARAM_RSA_FACTOR1, &c.p},
      {OSSL_PKEY_PARAM_RSA_FACTOR2, &c.q},     {OSSL_PKEY_PARAM_RSA_EXPONENT1, &c.dp},
      {OSSL_PKEY_PARAM_RSA_EXPONENT2, &c.dq},  {OSSL_PKEY_PARAM_RSA_COEFFICIENT1, &c.qinv}};
  for (const auto& [name, value] : fields) {
    keep.emplace_back(BN_bin2bn(value->data(), static_cast<int>(value->size()), nullptr));
    if (!keep.back() || !OSSL_PARAM_BLD_push_BN(bld.get(), name, keep.back().get())) return std::nullopt;
  }
  auto key = fromParams(Params(OSSL_PARAM_BLD_to_param(bld.get())), EVP_PKEY_KEYPAIR);
  if (!key) return std::nullopt;
  ossl::PkeyCtx check(EVP_PKEY_CTX_new_from_pkey(nullptr, key.get(), nullptr));
  if (!check || EVP_PKEY_check(check.get()) != 1) return std::nullopt;
  auto der = derOf(key.get());
  auto pub = publicOfKey(key.get());
  if (!der || !pub) return std::nullopt;
  return KeyPair{std::move(*der), std::move(*pub)};
}

}  // namespace vkey::rsa
