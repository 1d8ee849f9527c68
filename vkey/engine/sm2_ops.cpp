// SM2 over OpenSSL: the curve's point arithmetic for key pairs, encryption and
// the key exchange, OpenSSL's SM2 signature for signing and verification.
#include "vkey/engine/sm2_ops.h"

#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/obj_mac.h>
#include <openssl/param_build.h>

#include "vkey/engine/block_cipher.h"
#include "vkey/engine/ossl.h"

namespace vkey::sm2 {

namespace {

struct Curve {
  ossl::EcGroup group{EC_GROUP_new_by_curve_name(NID_sm2)};
  ossl::BnCtx bn{BN_CTX_new()};
  bool ok() const { return group && bn; }
  const BIGNUM* order() const { return EC_GROUP_get0_order(group.get()); }
};

ossl::Bn bnOf(const std::uint8_t* p, std::size_t n) { return ossl::Bn(BN_bin2bn(p, static_cast<int>(n), nullptr)); }

bool toBytes(const BIGNUM* bn, std::uint8_t* out) { return BN_bn2binpad(bn, out, kCoordinate) == kCoordinate; }

ossl::EcPoint pointOf(const Curve& c, const PublicKey& pub) {
  if (pub.x.size() != kCoordinate || pub.y.size() != kCoordinate) return nullptr;
  ossl::EcPoint p(EC_POINT_new(c.group.get()));
  auto x = bnOf(pub.x.data(), kCoordinate);
  auto y = bnOf(pub.y.data(), kCoordinate);
  if (!p || !x || !y || EC_POINT_set_affine_coordinates(c.group.get(), p.get(), x.get(), y.get(), c.bn.get()) != 1 ||
      EC_POINT_is_on_curve(c.group.get(), p.get(), c.bn.get()) != 1)
    return nullptr;
  return p;
}

bool coordinatesOf(const Curve& c, const EC_POINT* p, std::uint8_t* x, std::uint8_t* y) {
  if (EC_POINT_is_at_infinity(c.group.get(), p)) return false;
  ossl::Bn bx(BN_new()), by(BN_new());
  return bx && by && EC_POINT_get_affine_coordinates(c.group.get(), p, bx.get(), by.get(), c.bn.get()) == 1 &&
         toBytes(bx.get(), x) && toBytes(by.get(), y);
}

std::optional<PublicKey> publicOfPoint(const Curve& c, const EC_POINT* p) {
  PublicKey pub{Bytes(kCoordinate), Bytes(kCoordinate)};
  if (!coordinatesOf(c, p, pub.x.data(), pub.y.data())) return std::nullopt;
  return pub;
}

// d must lie in [1, n - 2].
ossl::Bn privateScalar(const Curve& c, const qx::SecureBytes& d) {
  if (d.size() != kCoordinate) return nullptr;
  auto bn = bnOf(d.data(), d.size());
  ossl::Bn limit(BN_dup(c.order()));
  if (!bn || !limit || !BN_sub_word(limit.get(), 1)) return nullptr;
  if (BN_is_zero(bn.get()) || BN_cmp(bn.get(), limit.get()) >= 0) return nullptr;
  return bn;
}

// A random scalar in [1, n - 2].
ossl::Bn randomScalar(const Curve& c) {
  ossl::Bn limit(BN_dup(c.order()));
  ossl::Bn k(BN_new());
  if (!limit || !k || !BN_sub_word(limit.get(), 1)) return nullptr;
  do {
    if (!BN_priv_rand_range(k.get(), limit.get())) return nullptr;
  } while (BN_is_zero(k.get()));
  return k;
}

ossl::EcPoint multiplyGenerator(const Curve& c, const BIGNUM* k) {
  ossl::EcPoint p(EC_POINT_new(c.group.get()));
  if (!p || EC_POINT_mul(c.group.get(), p.get(), k, nullptr, nullptr, c.bn.get()) != 1) return nullptr;
  return p;
}

ossl::EcPoint multiply(const Curve& c, const EC_POINT* q, const BIGNUM* k) {
  ossl::EcPoint p(EC_POINT_new(c.group.get()));
  if (!p || EC_POINT_mul(c.group.get(), p.get(), nullptr, q, k, c.bn.get()) != 1) return nullptr;
  return p;
}

ossl::Pkey signingKey(const qx::SecureBytes* d, const PublicKey& pub) {
  Bytes point{0x04};
  point.insert(point.end(), pub.x.begin(), pub.x.end());
  point.insert(point.end(), pub.y.begin(), pub.y.end());
  std::unique_ptr<OSSL_PARAM_BLD, ossl::Deleter<OSSL_PARAM_BLD, OSSL_PARAM_BLD_free>> bld(OSSL_PARAM_BLD_new());
  ossl::Bn priv;
  if (d) priv = bnOf(d->data(), d->size());
  if (!bld || (d && !priv) ||
      !OSSL_PARAM_BLD_push_utf8_string(bld.get(), OSSL_PKEY_PARAM_GROUP_NAME, SN_sm2, 0) ||
      !OSSL_PARAM_BLD_push_octet_string(bld.get(), OSSL_PKEY_PARAM_PUB_KEY, point.data(), point.size()) ||
      (d && !OSSL_PARAM_BLD_push_BN(bld.get(), OSSL_PKEY_PARAM_PRIV_KEY, priv.get())))
    return nullptr;
  std::unique_ptr<OSSL_PARAM, ossl::Deleter<OSSL_PARAM, OSSL_PARAM_free>> params(OSSL_PARAM_BLD_to_param(bld.get()));
  ossl::PkeyCtx ctx(EVP_PKEY_CTX_new_from_name(nullptr, SN_sm2, nullptr));
  EVP_PKEY* key = nullptr;
  if (!params || !ctx || EVP_PKEY_fromdata_init(ctx.get()) != 1 ||
      EVP_PKEY_fromdata(ctx.get(), &key, d ? EVP_PKEY_KEYPAIR : EVP_PKEY_PUBLIC_KEY, params.get()) != 1)
    return nullptr;
  return ossl::Pkey(key);
}

Bytes sm3(const Bytes& data) {
  auto d = digestOf("SM3", data);
  return d ? *d : Bytes{};
}

void append(Bytes& out, const Bytes& more) { out.insert(out.end(), more.begin(), more.end()); }

// x̄ = 2^w + (x mod 2^w), w = 127 for the 256-bit order.
ossl::Bn reducedX(const Bytes& x) {
  auto bn = bnOf(x.data(), x.size());
  if (!bn || !BN_mask_bits(bn.get(), 127) || !BN_set_bit(bn.get(), 127)) return nullptr;
  return bn;
}

}  // namespace

std::optional<KeyPair> generate() {
  Curve c;
  if (!c.ok()) return std::nullopt;
  auto k = randomScalar(c);
  if (!k) return std::nullopt;
  auto p = multiplyGenerator(c, k.get());
  if (!p) return std::nullopt;
  auto pub = publicOfPoint(c, p.get());
  if (!pub) return std::nullopt;
  KeyPair pair;
  pair.d.resize(kCoordinate);
  if (!toBytes(k.get(), pair.d.data())) return std::nullopt;
  pair.pub = std::move(*pub);
  return pair;
}

std::optional<PublicKey> publicOf(const qx::SecureBytes& d) {
  Curve c;
  if (!c.ok()) return std::nullopt;
  auto k = privateScalar(c, d);
  if (!k) return std::nullopt;
  auto p = multiplyGenerator(c, k.get());
  if (!p) return std::nullopt;
  return publicOfPoint(c, p.get());
}

bool onCurve(const PublicKey& pub) {
  Curve c;
  return c.ok() && pointOf(c, pub) != nullptr;
}

Bytes keyFileForm(const PublicKey& pub) {
  Bytes out{'X', 0x20};
  append(out, pub.x);
  out.push_back('Y');
  out.push_back(0x20);
  append(out, pub.y);
  return out;
}

std::optional<PublicKey> parseKeyFileForm(const Bytes& form) {
  if (form.size() < kKeyFileForm || form[0] != 'X' || form[1] != 0x20 || form[34] != 'Y' || form[35] != 0x20)
    return std::nullopt;
  PublicKey pub{Bytes(form.begin() + 2, form.begin() + 34), Bytes(form.begin() + 36, form.begin() + 68)};
  if (!onCurve(pub)) return std::nullopt;
  return pub;
}

std::optional<Bytes> signDigest(const qx::SecureBytes& d, const Bytes& e) {
  if (e.size() != kCoordinate) return std::nullopt;
  auto pub = publicOf(d);
  if (!pub) return std::nullopt;
  auto key = signingKey(&d, *pub);
  if (!key) return std::nullopt;
  ossl::PkeyCtx ctx(EVP_PKEY_CTX_new_from_pkey(nullptr, key.get(), nullptr));
  std::size_t derLen = 0;
  if (!ctx || EVP_PKEY_sign_init(ctx.get()) != 1 || EVP_PKEY_sign(ctx.get(), nullptr, &derLen, e.data(), e.size()) != 1)
    return std::nullopt;
  Bytes der(derLen);
  if (EVP_PKEY_sign(ctx.get(), der.data(), &derLen, e.data(), e.size()) != 1) return std::nullopt;
  const unsigned char* p = der.data();
  std::unique_ptr<ECDSA_SIG, ossl::Deleter<ECDSA_SIG, ECDSA_SIG_free>> sig(
      d2i_ECDSA_SIG(nullptr, &p, static_cast<long>(derLen)));
  if (!sig) return std::nullopt;
  Bytes rs(2 * kCoordinate);
  if (!toBytes(ECDSA_SIG_get0_r(sig.get()), rs.data()) || !toBytes(ECDSA_SIG_get0_s(sig.get()), rs.data() + kCoordinate))
    return std::nullopt;
  return rs;
}

bool verifyDigest(const PublicKey& pub, const Bytes& e, const Bytes& rs) {
  if (e.size() != kCoordinate || rs.size() != 2 * kCoordinate || !onCurve(pub)) return false;
  auto key = signingKey(nullptr, pub);
  std::unique_ptr<ECDSA_SIG, ossl::Deleter<ECDSA_SIG, ECDSA_SIG_free>> sig(ECDSA_SIG_new());
  auto r = bnOf(rs.data(), kCoordinate);
  auto s = bnOf(rs.data() + kCoordinate, kCoordinate);
  if (!key || !sig || !r || !s || ECDSA_SIG_set0(sig.get(), r.get(), s.get()) != 1) return false;
  r.release();  // owned by sig now
  s.release();
  unsigned char* der = nullptr;
  const int derLen = i2d_ECDSA_SIG(sig.get(), &der);
  if (derLen <= 0) return false;
  std::unique_ptr<unsigned char, void (*)(unsigned char*)> derOwner(der, [](unsigned char* q) { OPENSSL_free(q); });
  ossl::PkeyCtx ctx(EVP_PKEY_CTX_new_from_pkey(nullptr, key.get(), nullptr));
  return ctx && EVP_PKEY_verify_init(ctx.get()) == 1 &&
         EVP_PKEY_verify(ctx.get(), der, static_cast<std::size_t>(derLen), e.data(), e.size()) == 1;
}

qx::SecureBytes kdf(const std::uint8_t* z, std::size_t zLen, std::size_t keyLength) {
  qx::SecureBytes out;
  out.reserve(keyLength + kCoordinate);
  qx::SecureBytes block(z, z + zLen);
  block.resize(zLen + 4);
  for (std::uint32_t counter = 1; out.size() < keyLength; ++counter) {
    block[zLen] = static_cast<std::uint8_t>(counter >> 24);
    block[zLen + 1] = static_cast<std::uint8_t>(counter >> 16);
    block[zLen + 2] = static_cast<std::uint8_t>(counter >> 8);
    block[zLen + 3] = static_cast<std::uint8_t>(counter);
    auto h = digestOf("SM3", block.data(), block.size());
    if (!h) return {};
    out.insert(out.end(), h->begin(), h->end());
    qx::SecureWipe(h->data(), h->size());
  }
  out.resize(keyLength);
  return out;
}

std::optional<Bytes> encrypt(const PublicKey& pub, const Bytes& plain) {
  Curve c;
  if (!c.ok() || plain.empty()) return std::nullopt;
  auto p = pointOf(c, pub);
  if (!p) return std::nullopt;
  for (int attempt = 0; attempt < 8; ++attempt) {
    auto k = randomScalar(c);
    if (!k) return std::nullopt;
    auto c1 = multiplyGenerator(c, k.get());
    auto shared = multiply(c, p.get(), k.get());
    if (!c1 || !shared) return std::nullopt;
    qx::SecureBytes xy(2 * kCoordinate);
    Bytes out(kCipherOverhead + plain.size());
    if (!coordinatesOf(c, c1.get(), out.data(), out.data() + kCoordinate) ||
        !coordinatesOf(c, shared.get(), xy.data(), xy.data() + kCoordinate))
      return std::nullopt;
    qx::SecureBytes t = kdf(xy.data(), xy.size(), plain.size());
    if (t.size() != plain.size()) return std::nullopt;
    bool allZero = true;
    for (auto v : t) allZero = allZero && v == 0;
    if (allZero) continue;
    for (std::size_t i = 0; i < plain.size(); ++i) out[kCipherOverhead + i] = plain[i] ^ t[i];
    Bytes hashed(xy.begin(), xy.begin() + kCoordinate);
    append(hashed, plain);
    hashed.insert(hashed.end(), xy.begin() + kCoordinate, xy.end());
    Bytes c3 = sm3(hashed);
    qx::SecureWipe(hashed.data(), hashed.size());
    if (c3.size() != kCoordinate) return std::nullopt;
    std::copy(c3.begin(), c3.end(), out.begin() + 2 * kCoordinate);
    return out;
  }
  return std::nullopt;
}

std::optional<qx::SecureBytes> decrypt(const qx::SecureBytes& d, const Bytes& cipher) {
  Curve c;
  if (!c.ok() || cipher.size() <= kCipherOverhead) return std::nullopt;
  auto k = privateScalar(c, d);
  PublicKey c1{Bytes(cipher.begin(), cipher.begin() + 32), Bytes(cipher.begin() + 32, cipher.begin() + 64)};
  auto c1Point = pointOf(c, c1);
  if (!k || !c1Point) return std::nullopt;
  auto shared = multiply(c, c1Point.get(), k.get());
  qx::SecureBytes xy(2 * kCoordinate);
  if (!shared || !coordinatesOf(c, shared.get(), xy.data(), xy.data() + kCoordinate)) return std::nullopt;
  const std::size_t n = cipher.size() - kCipherOverhead;
  qx::SecureBytes t = kdf(xy.data(), xy.size(), n);
  if (t.size() != n) return std::nullopt;
  bool allZero = true;
  for (auto v : t) allZero = allZero && v == 0;
  if (allZero) return std::nullopt;
  qx::SecureBytes plain(n);
  for (std::size_t i = 0; i < n; ++i) plain[i] = cipher[kCipherOverhead + i] ^ t[i];
  qx::SecureBytes hashed(xy.begin(), xy.begin() + kCoordinate);
  hashed.insert(hashed.end(), plain.begin(), plain.end());
  hashed.insert(hashed.end(), xy.begin() + kCoordinate, xy.end());
  auto u = digestOf("SM3", hashed.data(), hashed.size());
  if (!u || u->size() != kCoordinate || CRYPTO_memcmp(u->data(), cipher.data() + 2 * kCoordinate, kCoordinate) != 0)
    return std::nullopt;
  return plain;
}

Bytes signerZ(const Bytes& id, const PublicKey& pub) {
  Curve c;
  ossl::Bn p(BN_new()), a(BN_new()), b(BN_new()), gx(BN_new()), gy(BN_new());
  if (!c.ok() || !p || !a || !b || !gx || !gy || id.size() > 0x1FFF ||
      EC_GROUP_get_curve(c.group.get(), p.get(), a.get(), b.get(), c.bn.get()) != 1 ||
      EC_POINT_get_affine_coordinates(c.group.get(), EC_GROUP_get0_generator(c.group.get()), gx.get(), gy.get(),
                                      c.bn.get()) != 1)
    return {};
  Bytes in;
  putU16(in, static_cast<std::uint16_t>(id.size() * 8));
  append(in, id);
  for (const BIGNUM* v : {a.get(), b.get(), gx.get(), gy.get()}) {
    std::uint8_t buf[kCoordinate];
    if (!toBytes(v, buf)) return {};
    in.insert(in.end(), buf, buf + kCoordinate);
  }
  append(in, pub.x);
  append(in, pub.y);
  return sm3(in);
}

std::optional<qx::SecureBytes> exchange(const ExchangeSide& self, const ExchangePeer& peer, bool initiator,
                                         std::size_t keyLength) {
  Curve c;
  if (!c.ok() || !self.d || !self.pub || !self.tempD || !self.tempPub) return std::nullopt;
  auto d = privateScalar(c, *self.d);
  auto r = privateScalar(c, *self.tempD);
  auto peerPoint = pointOf(c, peer.pub);
  auto peerTemp = pointOf(c, peer.tempPub);
  auto ownX = reducedX(self.tempPub->x);
  auto peerX = reducedX(peer.tempPub.x);
  ossl::Bn t(BN_new());
  if (!d || !r || !peerPoint || !peerTemp || !ownX || !peerX || !t) return std::nullopt;
  // t = (d + x̄_own * r) mod n
  if (BN_mod_mul(t.get(), ownX.get(), r.get(), c.order(), c.bn.get()) != 1 ||
      BN_mod_add(t.get(), t.get(), d.get(), c.order(), c.bn.get()) != 1)
    return std::nullopt;
  // U = [t](P_peer + [x̄_peer] R_peer); the cofactor of the SM2 curve is 1.
  auto scaled = multiply(c, peerTemp.get(), peerX.get());
  ossl::EcPoint sum(EC_POINT_new(c.group.get()));
  if (!scaled || !sum || EC_POINT_add(c.group.get(), sum.get(), peerPoint.get(), scaled.get(), c.bn.get()) != 1)
    return std::nullopt;
  auto u = multiply(c, sum.get(), t.get());
  qx::SecureBytes material(2 * kCoordinate);
  if (!u || !coordinatesOf(c, u.get(), material.data(), material.data() + kCoordinate)) return std::nullopt;
  const Bytes zSelf = signerZ(self.id, *self.pub);
  const Bytes zPeer = signerZ(peer.id, peer.pub);
  if (zSelf.size() != kCoordinate || zPeer.size() != kCoordinate) return std::nullopt;
  const Bytes& zInitiator = initiator ? zSelf : zPeer;
  const Bytes& zResponder = initiator ? zPeer : zSelf;
  material.insert(material.end(), zInitiator.begin(), zInitiator.end());
  material.insert(material.end(), zResponder.begin(), zResponder.end());
  qx::SecureBytes key = kdf(material.data(), material.size(), keyLength);
  if (key.size() != keyLength) return std::nullopt;
  return key;
}

}  // namespace vkey::sm2
