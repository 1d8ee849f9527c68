// CertificateDer.h - the length of a DER certificate from its header, as
// the caller's certificate bytes give it (outside input: bounded by what
// the caller handed over).
#ifndef SKF_CRYPTO_CERTIFICATE_DER_H
#define SKF_CRYPTO_CERTIFICATE_DER_H

#include <cstddef>
#include <cstdint>

namespace skf {

// The length of the certificate at cert (SEQUENCE, then a short or long-form
// length of up to three octets); 0 when the header is not one or claims more
// than the `given` bytes.
std::size_t DerLength(const std::uint8_t* cert, std::size_t given);

}  // namespace skf

#endif  // SKF_CRYPTO_CERTIFICATE_DER_H
