// RSA on the key: key generation, the raw private and public operations,
// PKCS#1 v1.5 encryption, unwrapping and signing, over OpenSSL. Private keys
// travel as PKCS#1 DER in wiped buffers.
#pragma once

#include <optional>
#include <string>

#include "SecureBuffer.h"
#include "vkey/engine/bytes.h"

namespace vkey::rsa {

struct PublicKey {
  Bytes n;  // modulus, big-endian, its full byte length
  Bytes e;  // public exponent, big-endian
};

struct KeyPair {
  qx::SecureBytes der;  // RSAPrivateKey
  PublicKey pub;
};

std::optional<KeyPair> generate(unsigned bits);
std::optional<PublicKey> publicOf(const qx::SecureBytes& der);

// Key-file form: EE, modulus length (low 8 bits), modulus, 65 03, 3-byte exponent
// (an exponent given with leading zero bytes is taken by its value).
std::optional<Bytes> keyFileForm(const PublicKey& pub);
// Its modulus length comes from the form's size (135 or 263 bytes).
std::optional<PublicKey> parseKeyFileForm(const Bytes& form, std::size_t formLength);

// x^d mod n and x^e mod n on a block of the modulus' length; nothing for a
// block of another length or one not below the modulus.
std::optional<Bytes> privateRaw(const qx::SecureBytes& der, const Bytes& block);
std::optional<Bytes> publicRaw(const PublicKey& pub, const Bytes& block);

std::optional<Bytes> encryptPkcs1(const PublicKey& pub, const qx::SecureBytes& plain);
std::optional<qx::SecureBytes> decryptPkcs1(const qx::SecureBytes& der, const Bytes& cipher);
// PKCS#1 v1.5 signature with the DigestInfo of `mdName` over the message.
std::optional<Bytes> signMessage(const qx::SecureBytes& der, const std::string& mdName, const Bytes& message);

struct Components {  // big-endian integers
  Bytes n, e, d, p, q, dp, dq, qinv;
};
// A checked key pair from its components; nothing when they do not form one.
std::optional<KeyPair> fromComponents(const Components& c);

}  // namespace vkey::rsa
