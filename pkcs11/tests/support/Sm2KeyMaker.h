// Sm2KeyMaker.h - SM2 key pairs put on a virtual key the way the key's other
// interfaces (the SKF interface, the certificate tool) put them there: through
// the token manager (libkeycore.so of the build, bound by name), generated on
// the key into a container of their own, with a certificate of the public key
// (signed by a key of the test) in the container. The PKCS#11 provider finds
// them as token objects built from that certificate.
//
//   Sm2KeyMaker maker(Env().stack->key(0).reader, kUserPIN);
//   Pkey pub = maker.Make("sm2-sign", true, &error);   // OpenSSL's copy of the public key
#pragma once

#include <string>

#include "OpenSslPeer.h"

namespace p11_test {

class Sm2KeyMaker {
public:
    // Opens the key behind the reader (an empty name: the first key the token
    // manager lists) and verifies the user PIN on it. libDir: where
    // libkeycore.so lies (empty: the build's library folder).
    Sm2KeyMaker(const std::string& reader, const std::string& userPin, const std::string& libDir = "");
    ~Sm2KeyMaker();
    Sm2KeyMaker(const Sm2KeyMaker&) = delete;
    Sm2KeyMaker& operator=(const Sm2KeyMaker&) = delete;

    // "" when the key is open, else what failed.
    const std::string& error() const { return m_error; }
    // A signature (or exchange) key pair in a new container of that name;
    // null (and *error) on failure.
    Pkey Make(const std::string& container, bool signature, std::string* error);

private:
    void* m_library = nullptr;
    long m_context = 0;
    long m_dev = 0;
    std::string m_error;
};

// OpenSSL's SM2 public key of a point X || Y (64 bytes); null when it is not on the curve.
Pkey Sm2PublicKey(const Bytes& point);
// The point X || Y of an SM2 key.
Bytes Sm2Point(EVP_PKEY* key);
// An SM2 key pair made in software.
Pkey MakeSm2Key();
// OpenSSL's SM2: a signature r || s (64 bytes) over the message with the
// default user identity, its check, encryption to C1 || C3 || C2 and decryption.
bool VerifySm2(EVP_PKEY* key, const Bytes& message, const Bytes& signature);
Bytes SignSm2(EVP_PKEY* key, const Bytes& message);
Bytes EncryptSm2(EVP_PKEY* key, const Bytes& plain);
Bytes DecryptSm2(EVP_PKEY* key, const Bytes& cipher);
// The SM2 private key of a 32-byte scalar (with its public point).
Pkey Sm2PrivateKey(const Bytes& scalar);
// SM3 of the bytes.
Bytes Sm3(const Bytes& data);

}  // namespace p11_test
