// CertificateWalk.h - the RSA modulus of a DER X.509 certificate, found with
// the provider's DER decoders (every field checked against the end of the
// certificate).
#ifndef P11_CERTIFICATE_WALK_H
#define P11_CERTIFICATE_WALK_H

#include <vector>

#include "qx_pkcs11.h"

namespace p11 {

// The modulus of the certificate's RSA public key, without a leading zero
// byte. False for missing arguments or a certificate the walk cannot follow
// (also a key that is not an RSA key).
bool cert_x509_get_modulus(const CK_BYTE* der, CK_ULONG derLen, std::vector<CK_BYTE>* modulus);

// The DER of an X.509 Certificate: exactly one Certificate SEQUENCE whose
// TBSCertificate holds its fields in order (optional version, serial,
// signature, issuer, validity, subject, SubjectPublicKeyInfo), followed by
// the signature algorithm and the signature BIT STRING.
bool cert_x509_check(const CK_BYTE* der, CK_ULONG derLen);

}  // namespace p11

#endif  // P11_CERTIFICATE_WALK_H
