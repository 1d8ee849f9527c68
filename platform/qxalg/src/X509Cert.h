// X.509 certificates given as DER: the fields the libraries read and
// signature verification with the certificate's public key.
#pragma once

#include "Bytes.h"

#include <cstddef>

namespace qxalg {

struct CertificateFields {
    Bytes label;        // subject common name, UTF-8
    Bytes serial;       // DER INTEGER
    Bytes identifier;   // subject key identifier, else SHA-1 of the public key bits
    Bytes subject;      // DER Name
    Bytes issuer;       // DER Name
    unsigned long keyAlg = 0;  // QXA_AsymAID of the key, 0 for another kind
};

bool decodeCertificate(const unsigned char* der, std::size_t len, CertificateFields& out);

// RSA: PKCS#1 v1.5 with hash id over data; SM2: r || s over SM3(Z || data)
// with the default user ID (hash id 8).
bool verifyWithCertificate(const unsigned char* der, std::size_t len, const unsigned char* data, std::size_t dataLen,
                           const unsigned char* sig, std::size_t sigLen, int hashId);

}  // namespace qxalg
