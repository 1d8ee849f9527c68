// OpenSSLPeer.h - the outside party of the stack tests: OpenSSL reads the
// key's public keys, checks its signatures, encrypts to it, makes the
// certificates written to it and runs the symmetric ciphers it is compared
// with. None of the token manager's or the algorithm library's code.
#pragma once

#include <openssl/evp.h>

#include <memory>
#include <string>
#include <vector>

namespace keycore_test {

using Bytes = std::vector<unsigned char>;

struct PKeyFree {
    void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
using PKey = std::unique_ptr<EVP_PKEY, PKeyFree>;

Bytes Random(std::size_t n);

// A public key in the key's key-file form: SM2 (68 bytes, 'X' 20 x 'Y' 20 y)
// or RSA (EE len n 65 03 e). Null when the bytes are neither.
PKey PublicKeyFromKeyFile(const Bytes& file);
// An RSA public key from its modulus and exponent (big-endian bytes).
PKey RsaPublicKey(const Bytes& modulus, const Bytes& exponent);
// Key pairs made by OpenSSL (for a certificate of another key, and for import).
PKey NewSM2Key();
PKey NewRSAKey(int bits);
// The key's import layouts: RSA n(k) e(4) d(k) p q dp dq qinv (k/2 each);
// SM2 d (32 bytes) and x || y (64 bytes).
Bytes RSAImportPlaintext(EVP_PKEY* key);
Bytes SM2PrivateScalar(EVP_PKEY* key);
Bytes SM2PublicPoint(EVP_PKEY* key);

// SM2: r || s over SM3(Z || message), Z with the default ID; RSA: PKCS#1
// v1.5 with SHA-256.
bool VerifiesMessage(EVP_PKEY* key, const Bytes& message, const Bytes& signature);
// SM2: C1 || C3 || C2 (64 + 32 + n bytes); RSA: PKCS#1 v1.5 type 2.
Bytes EncryptTo(EVP_PKEY* key, const Bytes& plain);
// SM2 with OpenSSL's private key: r || s over a ready 32-byte digest, and
// the plaintext of a C1 || C3 || C2 ciphertext (empty when it does not decrypt).
Bytes SignDigestSM2(EVP_PKEY* key, const Bytes& digest);
Bytes DecryptSM2(EVP_PKEY* key, const Bytes& c1c3c2);
// The 68-byte key-file form of an SM2 public key.
Bytes SM2KeyFile(EVP_PKEY* key);
// A DER certificate for `key`, issued by a throwaway P-256 authority.
Bytes MakeCertificate(EVP_PKEY* key, const std::string& commonName);
// Raw block cipher (no padding).
Bytes Cipher(const EVP_CIPHER* cipher, const Bytes& key, const Bytes& iv, const Bytes& in, bool encrypt);

}  // namespace keycore_test
