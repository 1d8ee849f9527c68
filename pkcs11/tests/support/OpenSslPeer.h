// OpenSslPeer.h - the other side of the provider's RSA work in the tests:
// keys, certificates, signatures and ciphertexts made and checked with
// OpenSSL directly (never the provider's or the key's own code).
#pragma once

#include <openssl/evp.h>

#include <memory>
#include <string>
#include <vector>

namespace p11_test {

using Bytes = std::vector<unsigned char>;

struct PkeyFree {
    void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
using Pkey = std::unique_ptr<EVP_PKEY, PkeyFree>;

// An RSA key pair made in software (public exponent 65537).
Pkey MakeRsaKey(int bits);
// The public key of a modulus and exponent (big-endian bytes).
Pkey RsaPublicKey(const Bytes& modulus, const Bytes& exponent);
// The key's big-endian values: n, e, d, p, q, dp, dq, qinv.
std::vector<Bytes> RsaValues(EVP_PKEY* key);

// A self-signed X.509 certificate (DER) of the key with the common name cn.
Bytes MakeCertificate(EVP_PKEY* key, const std::string& cn);
// A certificate of a public key, signed by another key.
Bytes MakeCertificate(EVP_PKEY* publicKey, EVP_PKEY* signer, const std::string& cn);
// DER of the certificate's subject Name.
Bytes SubjectOf(const Bytes& certificate);

// PKCS#1 v1.5 signatures over a message with a digest ("SHA256", ...), or
// over ready data (no DigestInfo added: what CKM_RSA_PKCS signs).
bool VerifyPkcs1(EVP_PKEY* key, const std::string& digest, const Bytes& message, const Bytes& signature);
bool VerifyPkcs1Raw(EVP_PKEY* key, const Bytes& data, const Bytes& signature);
// The raw public operation s^e mod n, k bytes.
Bytes RawPublic(EVP_PKEY* key, const Bytes& input);
// PKCS#1 v1.5 encryption / raw encryption with the public key.
Bytes EncryptPkcs1(EVP_PKEY* key, const Bytes& message);
// Decryption with the private key (PKCS#1 v1.5 / raw), empty on failure.
Bytes DecryptPkcs1(EVP_PKEY* key, const Bytes& ciphertext);
Bytes DecryptRaw(EVP_PKEY* key, const Bytes& ciphertext);
// A digest of the message ("SHA256", "MD5", ...).
Bytes Digest(const std::string& digest, const Bytes& message);

Bytes BytesOf(const std::string& text);
std::string Hex(const Bytes& bytes);

}  // namespace p11_test
