// SM2 on the key (GM/T 0003): key pairs, signatures over a given digest,
// encryption in the C1 || C3 || C2 form, the signer's Z value and the key
// exchange, over OpenSSL's SM2 curve.
#pragma once

#include <optional>

#include "SecureBuffer.h"
#include "vkey/engine/bytes.h"

namespace vkey::sm2 {

constexpr std::size_t kCoordinate = 32;
constexpr std::size_t kKeyFileForm = 68;  // 'X' 20 x 'Y' 20 y
constexpr std::size_t kCipherOverhead = 96;

struct PublicKey {
  Bytes x, y;  // 32 bytes each
};

struct KeyPair {
  qx::SecureBytes d;  // 32 bytes
  PublicKey pub;
};

std::optional<KeyPair> generate();
// The public key of private key d; nothing when d is not a valid key.
std::optional<PublicKey> publicOf(const qx::SecureBytes& d);
bool onCurve(const PublicKey& pub);

Bytes keyFileForm(const PublicKey& pub);
std::optional<PublicKey> parseKeyFileForm(const Bytes& form);

// r || s (64 bytes) over the 32-byte digest e.
std::optional<Bytes> signDigest(const qx::SecureBytes& d, const Bytes& e);
bool verifyDigest(const PublicKey& pub, const Bytes& e, const Bytes& rs);

std::optional<Bytes> encrypt(const PublicKey& pub, const Bytes& plain);
// Nothing when C1 is not on the curve, the key stream is all zero or C3 does not match.
std::optional<qx::SecureBytes> decrypt(const qx::SecureBytes& d, const Bytes& c1c3c2);

// Z = SM3(ENTL || ID || a || b || xG || yG || xA || yA).
Bytes signerZ(const Bytes& id, const PublicKey& pub);

// One side of the key exchange. The initiator's values come first in the
// key derivation: K = KDF(x || y || Z_initiator || Z_responder, keyLength).
struct ExchangeSide {
  const qx::SecureBytes* d;        // own private key
  const PublicKey* pub;            // own public key
  const qx::SecureBytes* tempD;    // own temporary private key r
  const PublicKey* tempPub;        // own temporary public key R
  Bytes id;                        // own ID
};
struct ExchangePeer {
  PublicKey pub;
  PublicKey tempPub;
  Bytes id;
};
std::optional<qx::SecureBytes> exchange(const ExchangeSide& self, const ExchangePeer& peer, bool initiator,
                                         std::size_t keyLength);

// GM/T 0003.4 key derivation with SM3.
qx::SecureBytes kdf(const std::uint8_t* z, std::size_t zLen, std::size_t keyLength);

}  // namespace vkey::sm2
