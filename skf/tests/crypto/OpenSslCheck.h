// OpenSslCheck.h - the independent side of the SKF crypto tests: OpenSSL
// computes and verifies what the provider produced (digests, SM4, SM2 and
// RSA signatures, certificates, SM2 key pairs).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "skf.h"

namespace skf_crypto_test {

using Bytes = std::vector<unsigned char>;

Bytes RandomBytes(size_t n);
Bytes Digest(const char* name, const Bytes& data);  // "SM3", "SHA1", "SHA256"
// SM4 ECB or CBC ("SM4-ECB", "SM4-CBC") with or without PKCS#5 padding.
Bytes Sm4(const char* cipher, const Bytes& key, const Bytes& iv, const Bytes& in, bool encrypt, bool padding);

// SM2 signature r||s (record) over SM3(Z || message) with the default ID.
bool VerifySm2Message(const ECCPUBLICKEYBLOB& pub, const Bytes& message, const ECCSIGNATUREBLOB& sig);
// SM2 signature over a ready 32-byte digest e.
bool VerifySm2Digest(const ECCPUBLICKEYBLOB& pub, const Bytes& digest, const ECCSIGNATUREBLOB& sig);
// RSA PKCS#1 v1.5 with SHA-256 over the message, with the blob's own exponent.
bool VerifyRsaSha256(const RSAPUBLICKEYBLOB& pub, const Bytes& message, const Bytes& sig);

// A software SM2 key pair: d (32 bytes) and the public key as a blob.
struct Sm2Pair {
    Bytes d;
    ECCPUBLICKEYBLOB pub{};
};
Sm2Pair NewSm2Pair();

// A software RSA key pair in the key's import form: n(k) e(4) d(k) p q dp dq
// qinv (k/2 each); the modulus n out.
Bytes RsaImportPlaintext(int bits, Bytes* modulus);
// A PKCS#1 v1.5 type-2 (encryption) block of k bytes around the data.
Bytes Pkcs1Type2(size_t k, const Bytes& data);

// A DER certificate for a fresh P-256 key: issued by a test CA, or self-signed.
Bytes MakeCertificate(const std::string& subject, bool selfSigned);

std::string Hex(const Bytes& b, bool upper);

}  // namespace skf_crypto_test
