// SM2 of GM/T 0003 over OpenSSL's EC_POINT / BIGNUM arithmetic.
#include "Sm2.h"

#include "CryptoContext.h"
#include "Digest.h"

#include <openssl/crypto.h>
#include <openssl/obj_mac.h>
#include <openssl/rand.h>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <stdexcept>
#include <utility>

namespace qxalg {

// Implements SM2 key derivation, signing, verification, encryption, decryption and key exchange on
// top of a curve object. Sm2Curve owns the group, its order and the serialized parameters; it
// decodes points, rejecting invalid ones, and turns results back into 32-byte coordinates. Secret
// scalars pass through privateScalar or a range check before any multiplication. Signing and
// encryption draw their one-time number from a ScalarSource and retry on the rare values the
// scheme forbids. Encryption, decryption and key exchange feed the coordinates of a shared point
// to sm2Kdf, and intermediate secrets mostly live in buffers that are wiped on exit.
const unsigned char kSm2DefaultUserId[16] = {'1', '2', '3', '4', '5', '6', '7', '8',
                                             '1', '2', '3', '4', '5', '6', '7', '8'};

namespace {

bool toBytes(const BIGNUM* v, unsigned char* out) {
    // Pads to exactly 32 bytes, so a coordinate with leading zeros keeps its place in hashes and
    // signatures. A number that needs more bytes returns -1 and fails.
    return BN_bn2binpad(v, out, static_cast<int>(kSm2FieldLen)) == static_cast<int>(kSm2FieldLen);
}

// A private key d must lie in [1, n - 2] (so that 1 + d is invertible).
BnPtr privateScalar(const unsigned char d[32], const BIGNUM* order) {
    BnPtr value = bnFromBytes(d, static_cast<int>(kSm2FieldLen));
    if (!value) return nullptr;
    BN_set_flags(value.get(), BN_FLG_CONSTTIME);
    BnPtr limit(BN_dup(order));
    if (!limit || BN_sub_word(limit.get(), 1) != 1) return nullptr;
    // limit is n - 1 and is itself refused, because 1 + d would then be n, which is 0 mod n and
    // has no inverse. For n = 7 the accepted keys are 1 to 5.
    if (BN_is_zero(value.get()) || BN_cmp(value.get(), limit.get()) >= 0) return nullptr;
    return value;
}

// x̄ = 2^w + (x mod 2^w), w = ceil(bits(n) / 2) - 1.
BnPtr reducedX(const unsigned char x[32], const BIGNUM* order) {
    // A 256-bit order gives 257 / 2 - 1 = 127, so the reduced value has 128 bits.
    const int w = (BN_num_bits(order) + 1) / 2 - 1;
    BnPtr value = bnFromBytes(x, static_cast<int>(kSm2FieldLen));
    if (!value) return nullptr;
    // BN_mask_bits refuses only a value that is already shorter than w bits.
    if (BN_num_bits(value.get()) > w) BN_mask_bits(value.get(), w);
    // After masking, bit w is clear, so setting it adds exactly 2^w. With w = 3 and x = 0xAD, the
    // low bits are 5 and the result is 13.
    if (BN_set_bit(value.get(), w) != 1) return nullptr;
    return value;
}

bool allZero(const unsigned char* p, std::size_t n) {
    unsigned char acc = 0;
    for (std::size_t i = 0; i < n; ++i) acc |= p[i];
    return acc == 0;
}

// Feeds the parts to one hash context in order, so the digest equals that of their concatenation
// without copying secrets into a joined buffer.
bool sm3(std::initializer_list<std::pair<const unsigned char*, std::size_t>> parts, unsigned char out[32]) {
    std::unique_ptr<HashContext> ctx = newHashContext(QXA_HASH_SM3);
    if (!ctx) return false;
    for (const auto& part : parts) {
        if (!ctx->update(part.first, part.second)) return false;
    }
    return ctx->final(out);
}

}  // namespace

// ---- curve ----

Sm2Curve::Sm2Curve(EcGroupPtr group) : group_(std::move(group)) { std::memset(curveBytes_, 0, sizeof curveBytes_); }

// Completes construction: it reads the parameters back from the group and caches the order. The
// constructor only stores the group, so both factories call this before handing a curve out, and
// drop the curve if it fails.
bool Sm2Curve::init() {
    BnCtxPtr ctx(BN_CTX_new_ex(CryptoContext::instance().libctx()));
    BnPtr p = newBn(), a = newBn(), b = newBn(), gx = newBn(), gy = newBn();
    order_ = newBn();
    if (!ctx || !p || !a || !b || !gx || !gy || !order_) return false;
    if (EC_GROUP_get_curve(group_.get(), p.get(), a.get(), b.get(), ctx.get()) != 1) return false;
    // The rest of the code uses fixed 32-byte coordinates, so a field of another size is refused.
    if (BN_num_bytes(p.get()) != static_cast<int>(kSm2FieldLen)) return false;
    const EC_POINT* g = EC_GROUP_get0_generator(group_.get());
    if (g == nullptr || EC_POINT_get_affine_coordinates(group_.get(), g, gx.get(), gy.get(), ctx.get()) != 1) {
        return false;
    }
    if (EC_GROUP_get_order(group_.get(), order_.get(), ctx.get()) != 1) return false;
    // The order a, b, Gx, Gy is what userHash hashes; changing it would change every Z value and
    // break agreement with other SM2 implementations.
    return toBytes(a.get(), curveBytes_) && toBytes(b.get(), curveBytes_ + 32) && toBytes(gx.get(), curveBytes_ + 64) &&
           toBytes(gy.get(), curveBytes_ + 96);
}

namespace {
std::atomic<Sm2Curve*> g_recommended{nullptr};
// The exchange takes the pointer out atomically, so a second call deletes null, which does
// nothing.
void releaseRecommended() { delete g_recommended.exchange(nullptr); }
}  // namespace

const Sm2Curve& Sm2Curve::recommended() {
    // The static initializer runs once, even with concurrent first callers. If it throws, the
    // static stays uninitialized and the next call tries again.
    static const bool created = [] {
        EcGroupPtr group(EC_GROUP_new_by_curve_name_ex(CryptoContext::instance().libctx(), nullptr, NID_sm2));
        if (!group) throw std::runtime_error("SM2 curve unavailable");
        std::unique_ptr<Sm2Curve> made(new Sm2Curve(std::move(group)));
        if (!made->init()) throw std::runtime_error("SM2 curve unavailable");
        // The pointer is published before the cleanup hook is registered, so the hook finds the
        // curve to delete whenever it runs.
        g_recommended.store(made.release());
        CryptoContext::atCleanup(&releaseRecommended);
        return true;
    }();
    (void)created;
    Sm2Curve* curve = g_recommended.load();
    // After releaseRecommended has run, the curve is not created again, since the static is
    // already set. References returned earlier must not be used past that point either.
    if (curve == nullptr) throw std::runtime_error("OpenSSL has been cleaned up");
    return *curve;
}

std::unique_ptr<Sm2Curve> Sm2Curve::fromHex(const char* p, const char* a, const char* b, const char* gx,
                                            const char* gy, const char* n) {
    // The pointers start null and BN_hex2bn leaves them null when it finds no number, so the
    // single null test below covers the parse results.
    BIGNUM *bp = nullptr, *ba = nullptr, *bb = nullptr, *bgx = nullptr, *bgy = nullptr, *bn = nullptr;
    BN_hex2bn(&bp, p);
    BN_hex2bn(&ba, a);
    BN_hex2bn(&bb, b);
    BN_hex2bn(&bgx, gx);
    BN_hex2bn(&bgy, gy);
    BN_hex2bn(&bn, n);
    BnPtr P(bp), A(ba), B(bb), GX(bgx), GY(bgy), N(bn);
    BnCtxPtr ctx(BN_CTX_new());
    if (!P || !A || !B || !GX || !GY || !N || !ctx) return nullptr;
    EcGroupPtr group(EC_GROUP_new_curve_GFp(P.get(), A.get(), B.get(), ctx.get()));
    if (!group) return nullptr;
    EcPointPtr g(EC_POINT_new(group.get()));
    BnPtr one = newBn();
    // The cofactor is fixed at 1, which matches the h = 1 that sm2KeyExchange assumes. Setting the
    // generator's coordinates fails if the point is not on the given curve.
    if (!g || !one || BN_one(one.get()) != 1 ||
        EC_POINT_set_affine_coordinates(group.get(), g.get(), GX.get(), GY.get(), ctx.get()) != 1 ||
        EC_GROUP_set_generator(group.get(), g.get(), N.get(), one.get()) != 1) {
        return nullptr;
    }
    std::unique_ptr<Sm2Curve> curve(new Sm2Curve(std::move(group)));
    if (!curve->init()) return nullptr;
    return curve;
}

bool Sm2Curve::userHash(const unsigned char* id, std::size_t idLen, const unsigned char* x, const unsigned char* y,
                        unsigned char z[32]) const {
    // The ID's bit length goes into a 16-bit field: 0x1FFF bytes are 65528 bits and still fit,
    // while one byte more would be 65536. A null id is accepted only with length zero.
    if ((id == nullptr && idLen > 0) || x == nullptr || y == nullptr || idLen > 0x1FFF) return false;
    const unsigned bits = static_cast<unsigned>(idLen * 8);
    // Big-endian length in bits: a 16-byte ID has 128 bits and is encoded as 00 80.
    const unsigned char entl[2] = {static_cast<unsigned char>(bits >> 8), static_cast<unsigned char>(bits)};
    return sm3({{entl, 2}, {id, idLen}, {curveBytes_, sizeof curveBytes_}, {x, kSm2FieldLen}, {y, kSm2FieldLen}}, z);
}

EcPointPtr Sm2Curve::point(const unsigned char* x, const unsigned char* y, BN_CTX* ctx) const {
    BnPtr bx = bnFromBytes(x, static_cast<int>(kSm2FieldLen));
    BnPtr by = bnFromBytes(y, static_cast<int>(kSm2FieldLen));
    EcPointPtr pt(EC_POINT_new(group_.get()));
    if (!bx || !by || !pt) return nullptr;
    // set_affine_coordinates refuses points off the curve.
    if (EC_POINT_set_affine_coordinates(group_.get(), pt.get(), bx.get(), by.get(), ctx) != 1) return nullptr;
    if (EC_POINT_is_at_infinity(group_.get(), pt.get()) || EC_POINT_is_on_curve(group_.get(), pt.get(), ctx) != 1) {
        return nullptr;
    }
    return pt;
}

bool Sm2Curve::coordinates(const EC_POINT* pt, unsigned char* x, unsigned char* y, BN_CTX* ctx) const {
    BnPtr bx = newBn(), by = newBn();
    // The point at infinity has no affine coordinates, so it is reported as a failure; callers
    // rely on this to reject a degenerate shared point.
    if (!bx || !by || EC_POINT_is_at_infinity(group_.get(), pt)) return false;
    if (EC_POINT_get_affine_coordinates(group_.get(), pt, bx.get(), by.get(), ctx) != 1) return false;
    return toBytes(bx.get(), x) && toBytes(by.get(), y);
}

// ---- scalars and keys ----

bool randomScalar(BIGNUM* k, const BIGNUM* order) {
    BnCtxPtr ctx(BN_CTX_new_ex(CryptoContext::instance().libctx()));
    if (!ctx) return false;
    for (int attempt = 0; attempt < 64; ++attempt) {
        // The draw covers 0 to order - 1, so only zero has to be drawn again. The loop bound turns
        // a source stuck at zero into an error instead of an endless loop.
        if (BN_priv_rand_range_ex(k, order, 0, ctx.get()) != 1) return false;
        if (!BN_is_zero(k)) return true;
    }
    return false;
}

// Computes [d]G and stores it as x || y, 32 bytes each, with no format byte in front.
bool sm2PublicKey(const Sm2Curve& curve, const unsigned char d[32], unsigned char pub[64]) {
    BnCtxPtr ctx(BN_CTX_new());
    BnPtr scalar = privateScalar(d, curve.order());
    EcPointPtr p(EC_POINT_new(curve.group()));
    if (!ctx || !scalar || !p) return false;
    // The third argument of EC_POINT_mul multiplies the generator, while the pair after it
    // multiplies another point, unused here.
    if (EC_POINT_mul(curve.group(), p.get(), scalar.get(), nullptr, nullptr, ctx.get()) != 1) return false;
    return curve.coordinates(p.get(), pub, pub + 32, ctx.get());
}

// ---- signature ----

bool sm2Sign(const Sm2Curve& curve, const unsigned char d[32], const unsigned char e[32], unsigned char sig[64],
             const ScalarSource& scalar) {
    const BIGNUM* n = curve.order();
    BnCtxPtr ctx(BN_CTX_new());
    BnPtr dA = privateScalar(d, n);
    BnPtr eN = bnFromBytes(e, 32);
    BnPtr k = newBn(), r = newBn(), s = newBn(), x1 = newBn(), tmp = newBn(), inv = newBn();
    EcPointPtr kG(EC_POINT_new(curve.group()));
    // One test covers the earlier allocations and also a private key outside its range, for which
    // privateScalar returns null.
    if (!ctx || !dA || !eN || !k || !r || !s || !x1 || !tmp || !inv || !kG) return false;
    BN_set_flags(k.get(), BN_FLG_CONSTTIME);

    // (1 + d)^-1 mod n
    if (BN_copy(tmp.get(), dA.get()) == nullptr || BN_add_word(tmp.get(), 1) != 1) return false;
    BN_set_flags(tmp.get(), BN_FLG_CONSTTIME);
    // The inverse depends only on d, so it is computed once, outside the retry loop.
    if (BN_mod_inverse(inv.get(), tmp.get(), n, ctx.get()) == nullptr) return false;

    for (int attempt = 0; attempt < 64; ++attempt) {
        // The scalar source is supplied by the caller, so its result is checked against 1 to n - 1
        // rather than assumed to be in range.
        if (!scalar(k.get(), n) || BN_is_zero(k.get()) || BN_cmp(k.get(), n) >= 0) return false;
        if (EC_POINT_mul(curve.group(), kG.get(), k.get(), nullptr, nullptr, ctx.get()) != 1) return false;
        if (EC_POINT_get_affine_coordinates(curve.group(), kG.get(), x1.get(), nullptr, ctx.get()) != 1) return false;
        // r = (e + x1) mod n; retry on r == 0 or r + k == n
        if (BN_mod_add(r.get(), eN.get(), x1.get(), n, ctx.get()) != 1) return false;
        if (BN_is_zero(r.get())) continue;
        if (BN_add(tmp.get(), r.get(), k.get()) != 1) return false;
        // If r + k = n, then k is -r mod n and s comes out as -r, so r + s is 0 mod n, which
        // sm2Verify refuses. The sum is deliberately not reduced: both terms are below n, so n is
        // the only multiple it can reach.
        if (BN_cmp(tmp.get(), n) == 0) continue;
        // s = (1 + d)^-1 (k - r d) mod n
        if (BN_mod_mul(tmp.get(), r.get(), dA.get(), n, ctx.get()) != 1) return false;
        // With n = 23, d = 4, k = 9 and r = 3, r d is 12 and 9 - 12 becomes 20. The inverse of 5
        // is 14, so s = 280 mod 23 = 4.
        if (BN_mod_sub(tmp.get(), k.get(), tmp.get(), n, ctx.get()) != 1) return false;
        if (BN_mod_mul(s.get(), inv.get(), tmp.get(), n, ctx.get()) != 1) return false;
        if (BN_is_zero(s.get())) continue;
        return toBytes(r.get(), sig) && toBytes(s.get(), sig + 32);
    }
    return false;
}

// Recovers the signer's point without knowing k: with t = r + s, [s]G + [t]PA equals [s + t d]G,
// which is [k]G for a genuine signature. Its x coordinate plus e must then give r again. For n =
// 23, d = 4, r = 3 and s = 4, t is 7 and 4 + 28 = 32 is 9, the k used in signing.
bool sm2Verify(const Sm2Curve& curve, const unsigned char pub[64], const unsigned char e[32],
               const unsigned char sig[64]) {
    const BIGNUM* n = curve.order();
    BnCtxPtr ctx(BN_CTX_new());
    if (!ctx) return false;
    EcPointPtr pA = curve.point(pub, pub + 32, ctx.get());
    BnPtr r = bnFromBytes(sig, 32), s = bnFromBytes(sig + 32, 32), eN = bnFromBytes(e, 32);
    BnPtr t = newBn(), x1 = newBn(), check = newBn();
    EcPointPtr sum(EC_POINT_new(curve.group()));
    if (!pA || !r || !s || !eN || !t || !x1 || !check || !sum) return false;
    // Both halves must lie in 1 to n - 1. Without the upper bound, s and s + n would act as two
    // encodings of one signature.
    if (BN_is_zero(r.get()) || BN_cmp(r.get(), n) >= 0 || BN_is_zero(s.get()) || BN_cmp(s.get(), n) >= 0) return false;
    if (BN_mod_add(t.get(), r.get(), s.get(), n, ctx.get()) != 1 || BN_is_zero(t.get())) return false;
    // (x1, y1) = [s]G + [t]PA
    if (EC_POINT_mul(curve.group(), sum.get(), s.get(), pA.get(), t.get(), ctx.get()) != 1) return false;
    if (EC_POINT_is_at_infinity(curve.group(), sum.get())) return false;
    if (EC_POINT_get_affine_coordinates(curve.group(), sum.get(), x1.get(), nullptr, ctx.get()) != 1) return false;
    if (BN_mod_add(check.get(), eN.get(), x1.get(), n, ctx.get()) != 1) return false;
    return BN_cmp(check.get(), r.get()) == 0;
}

// ---- encryption ----

bool sm2Kdf(const unsigned char* z, std::size_t zLen, unsigned char* out, std::size_t outLen) {
    unsigned char block[32];
    ScopedWipe wipe(block, sizeof block);
    std::uint32_t counter = 1;
    std::size_t done = 0;
    // Each round hashes z followed by a big-endian counter that starts at 1. An outLen of 70 takes
    // three rounds, contributing 32, 32 and 6 bytes; zero writes nothing and succeeds.
    while (done < outLen) {
        const unsigned char ct[4] = {static_cast<unsigned char>(counter >> 24), static_cast<unsigned char>(counter >> 16),
                                     static_cast<unsigned char>(counter >> 8), static_cast<unsigned char>(counter)};
        if (!sm3({{z, zLen}, {ct, 4}}, block)) return false;
        std::size_t take = outLen - done < 32 ? outLen - done : 32;
        std::memcpy(out + done, block, take);
        done += take;
        ++counter;
    }
    return true;
}

// Writes C1 || C3 || C2: the 64-byte point [k]G, the 32-byte digest, then len masked bytes. The
// out buffer must therefore hold len + 96 bytes.
bool sm2Encrypt(const Sm2Curve& curve, const unsigned char pub[64], const unsigned char* msg, std::size_t len,
                unsigned char* out, const ScalarSource& scalar) {
    if (msg == nullptr || out == nullptr || len == 0) return false;
    const BIGNUM* n = curve.order();
    BnCtxPtr ctx(BN_CTX_new());
    if (!ctx) return false;
    EcPointPtr pB = curve.point(pub, pub + 32, ctx.get());
    BnPtr k = newBn();
    EcPointPtr c1(EC_POINT_new(curve.group())), shared(EC_POINT_new(curve.group()));
    if (!pB || !k || !c1 || !shared) return false;
    BN_set_flags(k.get(), BN_FLG_CONSTTIME);

    unsigned char xy2[64];
    ScopedWipe wipeXy(xy2, sizeof xy2);
    SecureBytes t(len);
    // The retry matters for short messages: with len = 1, about one scalar in 256 gives a zero
    // mask, which would leave the message in the clear and which sm2Decrypt refuses.
    for (int attempt = 0; attempt < 64; ++attempt) {
        if (!scalar(k.get(), n) || BN_is_zero(k.get()) || BN_cmp(k.get(), n) >= 0) return false;
        if (EC_POINT_mul(curve.group(), c1.get(), k.get(), nullptr, nullptr, ctx.get()) != 1) return false;
        // [k]PB equals [k d]G, the same point the receiver obtains as [d]C1.
        if (EC_POINT_mul(curve.group(), shared.get(), nullptr, pB.get(), k.get(), ctx.get()) != 1) return false;
        if (!curve.coordinates(shared.get(), xy2, xy2 + 32, ctx.get())) return false;
        if (!sm2Kdf(xy2, 64, t.data(), len)) return false;
        if (allZero(t.data(), len)) continue;  // t = 0: draw another k
        // Output starts only once a usable mask exists. If a later step fails, out may already
        // hold C1, so its contents count only when the function returns true.
        if (!curve.coordinates(c1.get(), out, out + 32, ctx.get())) return false;
        // C3 = SM3(x2 || M || y2), then C2 = M xor t (msg may overlap nothing of out)
        if (!sm3({{xy2, 32}, {msg, len}, {xy2 + 32, 32}}, out + 64)) return false;
        for (std::size_t i = 0; i < len; ++i) out[96 + i] = static_cast<unsigned char>(msg[i] ^ t[i]);
        return true;
    }
    return false;
}

// Reverses sm2Encrypt: it rebuilds the shared point from C1 and the private key, derives the same
// mask, and recomputes C3 over the recovered text.
bool sm2Decrypt(const Sm2Curve& curve, const unsigned char d[32], const unsigned char* in, std::size_t inLen,
                unsigned char* out) {
    // The first 96 bytes are C1 and C3, so at least one message byte must follow; inLen 97 gives a
    // message of length 1.
    if (in == nullptr || out == nullptr || inLen <= 96) return false;
    const std::size_t len = inLen - 96;
    BnCtxPtr ctx(BN_CTX_new());
    if (!ctx) return false;
    BnPtr dB = privateScalar(d, curve.order());
    EcPointPtr c1 = curve.point(in, in + 32, ctx.get());
    EcPointPtr shared(EC_POINT_new(curve.group()));
    if (!dB || !c1 || !shared) return false;
    if (EC_POINT_mul(curve.group(), shared.get(), nullptr, c1.get(), dB.get(), ctx.get()) != 1) return false;
    unsigned char xy2[64];
    ScopedWipe wipeXy(xy2, sizeof xy2);
    if (!curve.coordinates(shared.get(), xy2, xy2 + 32, ctx.get())) return false;
    SecureBytes t(len);
    if (!sm2Kdf(xy2, 64, t.data(), len) || allZero(t.data(), len)) return false;
    // The text is recovered into a wiped buffer and reaches out only after the digest matches, so
    // a tampered ciphertext leaves out unchanged.
    SecureBytes plain(len);
    for (std::size_t i = 0; i < len; ++i) plain[i] = static_cast<unsigned char>(in[96 + i] ^ t[i]);
    unsigned char u[32];
    if (!sm3({{xy2, 32}, {plain.data(), len}, {xy2 + 32, 32}}, u)) return false;
    // Compares in constant time, so timing does not show how many leading digest bytes matched.
    if (CRYPTO_memcmp(u, in + 64, 32) != 0) return false;
    std::memcpy(out, plain.data(), len);
    return true;
}

// ---- key exchange ----

bool sm2KeyExchange(const Sm2Curve& curve, bool initiator, const Sm2ExchangeSelf& self, const Sm2ExchangePeer& peer,
                    std::size_t klen, Sm2ExchangeResult& result) {
    // Both sides reach the same point because each computes its own t times the peer's public
    // combination, which is [tA tB]G either way. The caller must supply self.ephemeral as
    // [self.r]G; the function does not check that pairing.
    if (self.d == nullptr || self.pub == nullptr || self.r == nullptr || self.ephemeral == nullptr ||
        peer.pub == nullptr || peer.ephemeral == nullptr || klen == 0) {
        return false;
    }
    const BIGNUM* n = curve.order();
    BnCtxPtr ctx(BN_CTX_new());
    if (!ctx) return false;
    BnPtr d = privateScalar(self.d, n);
    BnPtr r = bnFromBytes(self.r, 32);
    EcPointPtr peerPub = curve.point(peer.pub, peer.pub + 32, ctx.get());
    EcPointPtr peerR = curve.point(peer.ephemeral, peer.ephemeral + 32, ctx.get());
    BnPtr ownBar = reducedX(self.ephemeral, n);
    BnPtr peerBar = reducedX(peer.ephemeral, n);
    BnPtr t = newBn();
    EcPointPtr sum(EC_POINT_new(curve.group()));
    if (!d || !r || !peerPub || !peerR || !ownBar || !peerBar || !t || !sum) return false;
    BN_set_flags(r.get(), BN_FLG_CONSTTIME);
    if (BN_is_zero(r.get()) || BN_cmp(r.get(), n) >= 0) return false;

    // t = (d + x̄own * r) mod n
    if (BN_mod_mul(t.get(), ownBar.get(), r.get(), n, ctx.get()) != 1 ||
        BN_mod_add(t.get(), t.get(), d.get(), n, ctx.get()) != 1) {
        return false;
    }
    // t combines the long-term and the one-time secret, so it gets the constant-time flag like its
    // inputs.
    BN_set_flags(t.get(), BN_FLG_CONSTTIME);
    // U = [h t](Ppeer + [x̄peer] Rpeer), h = 1
    if (EC_POINT_mul(curve.group(), sum.get(), nullptr, peerR.get(), peerBar.get(), ctx.get()) != 1 ||
        EC_POINT_add(curve.group(), sum.get(), sum.get(), peerPub.get(), ctx.get()) != 1 ||
        EC_POINT_mul(curve.group(), sum.get(), nullptr, sum.get(), t.get(), ctx.get()) != 1) {
        return false;
    }
    unsigned char uv[64];
    ScopedWipe wipeUv(uv, sizeof uv);
    // This also refuses the point at infinity, which would carry no shared secret.
    if (!curve.coordinates(sum.get(), uv, uv + 32, ctx.get())) return false;

    // Z of the initiator comes first in every derivation, then the responder's.
    unsigned char zSelf[32], zPeer[32];
    if (!curve.userHash(self.id, self.idLen, self.pub, self.pub + 32, zSelf) ||
        !curve.userHash(peer.id, peer.idLen, peer.pub, peer.pub + 32, zPeer)) {
        return false;
    }
    // Each side knows the values as self and peer, but hashing needs one common order. For the
    // responder the roles are swapped, so both ends hash identical bytes.
    const unsigned char* zA = initiator ? zSelf : zPeer;
    const unsigned char* zB = initiator ? zPeer : zSelf;
    const unsigned char* rA = initiator ? self.ephemeral : peer.ephemeral;
    const unsigned char* rB = initiator ? peer.ephemeral : self.ephemeral;

    SecureBytes kdfInput;
    kdfInput.insert(kdfInput.end(), uv, uv + 64);
    kdfInput.insert(kdfInput.end(), zA, zA + 32);
    kdfInput.insert(kdfInput.end(), zB, zB + 32);
    // The key is written before the confirmation values are computed, so the caller must ignore
    // result when the function returns false.
    result.key.assign(klen, 0);
    if (!sm2Kdf(kdfInput.data(), kdfInput.size(), result.key.data(), klen)) return false;

    // Optional confirmation: inner = SM3(xU || ZA || ZB || x1 || y1 || x2 || y2),
    // S(tag) = SM3(tag || yU || inner); tag 0x02 for S_B / S_1, 0x03 for S_A / S_2.
    unsigned char inner[32];
    if (!sm3({{uv, 32}, {zA, 32}, {zB, 32}, {rA, 64}, {rB, 64}}, inner)) return false;
    const unsigned char tag2 = 0x02, tag3 = 0x03;
    unsigned char s2[32], s3[32];
    if (!sm3({{&tag2, 1}, {uv + 32, 32}, {inner, 32}}, s2) || !sm3({{&tag3, 1}, {uv + 32, 32}, {inner, 32}}, s3)) {
        return false;
    }
    // The initiator sends the 0x03 value and expects the 0x02 one, and the responder does the
    // reverse, so one side's confirmSent equals the other's confirmPeer. The comparison with the
    // received value is left to the caller.
    std::memcpy(result.confirmSent, initiator ? s3 : s2, 32);
    std::memcpy(result.confirmPeer, initiator ? s2 : s3, 32);
    return true;
}

}  // namespace qxalg
