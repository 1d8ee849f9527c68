// DerFuzz.cpp - the DER decoders on any bytes, as certificates and keys reach
// them from the key and from applications: PrivateKeyInfo with an RSA or a
// DSA key, and the walk to a certificate's modulus. A key that decodes must
// encode again and decode to the same values.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "attr/AttributesMap.h"
#include "der/BerCodec.h"
#include "der/CertificateWalk.h"

namespace {

// The value of a decoded attribute; the span points into `held`, its copy.
p11::ByteSpan Value(const p11::CAttributesMap& map, CK_ATTRIBUTE_TYPE type, p11::CAttrCopy* held)
{
    *held = map.GetAttr(type);
    if (!*held) abort();
    return {static_cast<const CK_BYTE*>((*held)->pValue), (*held)->ulValueLen};
}

void RoundTripRsa(const p11::CAttributesMap& map)
{
    p11::CAttrCopy held[8];
    const p11::RsaPrivateValues values{Value(map, CKA_MODULUS, &held[0]),      Value(map, CKA_PUBLIC_EXPONENT, &held[1]),
                                       Value(map, CKA_PRIVATE_EXPONENT, &held[2]), Value(map, CKA_PRIME_1, &held[3]),
                                       Value(map, CKA_PRIME_2, &held[4]),      Value(map, CKA_EXPONENT_1, &held[5]),
                                       Value(map, CKA_EXPONENT_2, &held[6]),   Value(map, CKA_COEFFICIENT, &held[7])};
    p11::DerBytes der;
    CK_ULONG len = 0, queried = 0;
    if (p11::ber_encode_RSAPrivateKey(true, nullptr, &queried, values) != CKR_OK) abort();
    if (p11::ber_encode_RSAPrivateKey(false, &der, &len, values) != CKR_OK || len != queried) abort();
    p11::CAttributesMap again;
    if (p11::ber_decode_RSAPrivateKey(der.data(), len, again) != CKR_OK) abort();
    if (!again.IsMatch(map) || !map.IsMatch(again)) abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    p11::ByteSpan algorithm, key;
    (void)p11::ber_decode_PrivateKeyInfo(data, size, &algorithm, &key);
    p11::CAttributesMap rsa;
    if (p11::ber_decode_RSAPrivateKey(data, size, rsa) == CKR_OK) RoundTripRsa(rsa);
    p11::CAttributesMap dsa;
    (void)p11::ber_decode_DSAPrivateKey(data, size, dsa);
    std::vector<CK_BYTE> modulus;
    if (p11::cert_x509_get_modulus(data, size, &modulus) && modulus.size() > size) abort();
    return 0;
}
