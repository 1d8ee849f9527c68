// SM2 of GM/T 0003 (GB/T 32918) over OpenSSL's EC arithmetic: the signer's
// Z value, signature, public-key encryption (C1 || C3 || C2) and the key
// exchange protocol. The curve is a parameter so that the published worked
// examples on the standard's example curve can be checked too.
#pragma once

#include "Ossl.h"
#include "Bytes.h"

#include <cstddef>
#include <functional>
#include <memory>

namespace qxalg {

constexpr std::size_t kSm2FieldLen = 32;
extern const unsigned char kSm2DefaultUserId[16];  // "1234567812345678"

class Sm2Curve {
public:
    // The recommended 256-bit curve of GM/T 0003.5.
    static const Sm2Curve& recommended();
    // A prime-field curve from hexadecimal parameters (cofactor 1); null when
    // they do not describe a 256-bit curve.
    static std::unique_ptr<Sm2Curve> fromHex(const char* p, const char* a, const char* b, const char* gx,
                                            const char* gy, const char* n);

    const EC_GROUP* group() const { return group_.get(); }
    const BIGNUM* order() const { return order_.get(); }

    // Z = SM3(ENTL || ID || a || b || xG || yG || x || y); x and y 32 bytes.
    bool userHash(const unsigned char* id, std::size_t idLen, const unsigned char* x, const unsigned char* y,
                  unsigned char z[32]) const;

    // The point (x, y) when it lies on the curve and is not the point at infinity.
    EcPointPtr point(const unsigned char* x, const unsigned char* y, BN_CTX* ctx) const;
    bool coordinates(const EC_POINT* point, unsigned char* x, unsigned char* y, BN_CTX* ctx) const;

private:
    explicit Sm2Curve(EcGroupPtr group);
    bool init();

    EcGroupPtr group_;
    BnPtr order_;
    unsigned char curveBytes_[4 * kSm2FieldLen];  // a || b || xG || yG
};

// Source of the per-operation secret scalar: fills k with a value in
// [1, order - 1]. The default draws it from the system's random source;
// tests put the published values in.
using ScalarSource = std::function<bool(BIGNUM* k, const BIGNUM* order)>;
bool randomScalar(BIGNUM* k, const BIGNUM* order);

bool sm2PublicKey(const Sm2Curve& curve, const unsigned char d[32], unsigned char pub[64]);

// Signature r || s over the digest e (32 bytes).
bool sm2Sign(const Sm2Curve& curve, const unsigned char d[32], const unsigned char e[32], unsigned char sig[64],
             const ScalarSource& scalar = randomScalar);
bool sm2Verify(const Sm2Curve& curve, const unsigned char pub[64], const unsigned char e[32],
               const unsigned char sig[64]);

// out: C1 x || C1 y || C3 || C2, len + 96 bytes; len >= 1.
bool sm2Encrypt(const Sm2Curve& curve, const unsigned char pub[64], const unsigned char* msg, std::size_t len,
                unsigned char* out, const ScalarSource& scalar = randomScalar);
// out: inLen - 96 bytes.
bool sm2Decrypt(const Sm2Curve& curve, const unsigned char d[32], const unsigned char* in, std::size_t inLen,
                unsigned char* out);

// Key derivation function of GM/T 0003 with SM3.
bool sm2Kdf(const unsigned char* z, std::size_t zLen, unsigned char* out, std::size_t outLen);

// One side of the key exchange protocol (GB/T 32918.3, section 6.1).
struct Sm2ExchangeSelf {
    const unsigned char* d;          // static private key (32)
    const unsigned char* pub;        // static public key X || Y (64)
    const unsigned char* id;
    std::size_t idLen;
    const unsigned char* r;          // ephemeral private key (32)
    const unsigned char* ephemeral;  // ephemeral public key R = [r]G, X || Y (64)
};
struct Sm2ExchangePeer {
    const unsigned char* pub;        // static public key X || Y (64)
    const unsigned char* id;
    std::size_t idLen;
    const unsigned char* ephemeral;  // ephemeral public key X || Y (64)
};
struct Sm2ExchangeResult {
    SecureBytes key;                 // the agreed key, klen bytes
    unsigned char confirmSent[32];   // responder: S_B; initiator: S_A
    unsigned char confirmPeer[32];   // what the peer's value must equal: initiator: S_1 (= S_B); responder: S_2 (= S_A)
};

bool sm2KeyExchange(const Sm2Curve& curve, bool initiator, const Sm2ExchangeSelf& self, const Sm2ExchangePeer& peer,
                    std::size_t klen, Sm2ExchangeResult& result);

}  // namespace qxalg
