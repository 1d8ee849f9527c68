// SkfCryptoInputFuzz.cpp - the caller's bytes that the SKF provider's
// cryptographic functions parse before they use them: a certificate's DER
// header (its length must never exceed the bytes given) and the PKCS#5
// padding of a decrypted message (the plaintext never longer than the data,
// whole blocks only).
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "CertificateDer.h"
#include "SymmAlgorithms.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const size_t der = skf::DerLength(data, size);
    if (der > size) std::abort();
    const long plain = skf::CheckedUnpaddedLength(data, size);
    if (plain >= 0 && (size % skf::kSymmBlock != 0 || static_cast<size_t>(plain) >= size ||
                       size - static_cast<size_t>(plain) > skf::kSymmBlock))
        std::abort();
    return 0;
}
