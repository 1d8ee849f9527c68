// BerCodec.h - the provider's small ASN.1 DER codec: INTEGER, OCTET STRING
// and SEQUENCE encoders and header decoders, a step over a BIT STRING header,
// and PKCS#8 PrivateKeyInfo holding a PKCS#1 RSAPrivateKey or a DSA private
// key. It is not a general DER implementation:
//
//  - INTEGER contents are taken and written unchanged: no sign byte is added
//    or removed when encoding, and decoding hands back the contents with
//    their leading bytes (callers strip leading zeros themselves);
//  - lengths use at most three length bytes (contents below 16 MiB);
//  - the PrivateKeyInfo encoder appends a NULL (05 00) after the private key;
//  - decoders check the tag and the length form (0x00-0x7F, 0x81, 0x82,
//    0x83), and every field against the end of the bytes they are given:
//    certificates and keys come from the key and from applications.
//
// Encoders hand out a new buffer (wiped when it goes: it may hold a private
// key); decoders hand out positions inside the caller's buffer. Results are
// CK_RV: CKR_FUNCTION_FAILED for a wrong tag, length form, a field that runs
// past its end or a content too long to encode; CKR_HOST_MEMORY when no
// buffer can be had; the attribute map's code for a store that fails.
#ifndef P11_BER_CODEC_H
#define P11_BER_CODEC_H

#include "SecureBuffer.h"
#include "qx_pkcs11.h"

namespace p11 {

class CAttributesMap;

using DerBytes = qx::SecureBytes;

// A run of bytes inside someone else's buffer.
struct ByteSpan {
    const CK_BYTE* data = nullptr;
    CK_ULONG len = 0;
};

constexpr CK_BYTE kTagInteger = 0x02;
constexpr CK_BYTE kTagBitString = 0x03;
constexpr CK_BYTE kTagOctetString = 0x04;
constexpr CK_BYTE kTagNull = 0x05;
constexpr CK_BYTE kTagSequence = 0x30;
// The longest content the encoders take (three length bytes).
constexpr CK_ULONG kMaxDerContent = 0xFFFFFF;

// AlgorithmIdentifier rsaEncryption with NULL parameters, the OID alone, and
// the OID id-dsa alone.
extern const CK_BYTE ber_AlgIdRSAEncryption[];
extern const CK_ULONG ber_AlgIdRSAEncryptionLen;
extern const CK_BYTE ber_rsaEncryption[];
extern const CK_ULONG ber_rsaEncryptionLen;
extern const CK_BYTE ber_idDSA[];
extern const CK_ULONG ber_idDSALen;
// The DigestInfo prefixes of PKCS#1 v1.5: the AlgorithmIdentifier of each
// digest with NULL parameters.
extern const CK_BYTE ber_md2WithRSAEncryption[];
extern const CK_ULONG ber_md2WithRSAEncryptionLen;
extern const CK_BYTE ber_md4WithRSAEncryption[];
extern const CK_ULONG ber_md4WithRSAEncryptionLen;
extern const CK_BYTE ber_md5WithRSAEncryption[];
extern const CK_ULONG ber_md5WithRSAEncryptionLen;
extern const CK_BYTE ber_sha1WithRSAEncryption[];
extern const CK_ULONG ber_sha1WithRSAEncryptionLen;
extern const CK_BYTE ber_sha256WithRSAEncryption[];
extern const CK_ULONG ber_sha256WithRSAEncryptionLen;
extern const CK_BYTE ber_sha384WithRSAEncryption[];
extern const CK_ULONG ber_sha384WithRSAEncryptionLen;
extern const CK_BYTE ber_sha512WithRSAEncryption[];
extern const CK_ULONG ber_sha512WithRSAEncryptionLen;

// Header size (tag and length bytes) of a content of `len` bytes; 0 when it
// cannot be encoded.
CK_ULONG ber_header_size(CK_ULONG len);

// Tag, length, the content unchanged. lengthOnly: only *encodedLen is set.
CK_RV ber_encode_INTEGER(bool lengthOnly, DerBytes* encoding, CK_ULONG* encodedLen, const CK_BYTE* content,
                         CK_ULONG contentLen);
CK_RV ber_encode_OCTET_STRING(bool lengthOnly, DerBytes* encoding, CK_ULONG* encodedLen, const CK_BYTE* content,
                              CK_ULONG contentLen);
CK_RV ber_encode_SEQUENCE(bool lengthOnly, DerBytes* encoding, CK_ULONG* encodedLen, const CK_BYTE* content,
                          CK_ULONG contentLen);

// The field at `encoding` (at most `available` bytes): its content and the
// field's whole length (header and content), which lies within `available`.
CK_RV ber_decode_INTEGER(const CK_BYTE* encoding, CK_ULONG available, ByteSpan* content, CK_ULONG* fieldLen);
CK_RV ber_decode_OCTET_STRING(const CK_BYTE* encoding, CK_ULONG available, ByteSpan* content, CK_ULONG* fieldLen);
CK_RV ber_decode_SEQUENCE(const CK_BYTE* encoding, CK_ULONG available, ByteSpan* content, CK_ULONG* fieldLen);
// Any tag: the decoders above with the tag given.
CK_RV ber_decode_field(CK_BYTE tag, const CK_BYTE* encoding, CK_ULONG available, ByteSpan* content,
                       CK_ULONG* fieldLen);
// A BIT STRING: its content after the unused-bits byte.
CK_RV pass_bit_string(const CK_BYTE* encoding, CK_ULONG available, ByteSpan* content, CK_ULONG* fieldLen);

// SEQUENCE { INTEGER 0, algorithm (complete DER, taken unchanged), OCTET
// STRING privateKey, NULL }.
CK_RV ber_encode_PrivateKeyInfo(bool lengthOnly, DerBytes* encoding, CK_ULONG* encodedLen, const CK_BYTE* algorithm,
                                CK_ULONG algorithmLen, const CK_BYTE* privateKey, CK_ULONG privateKeyLen);
// The algorithm identifier's contents and the private key's contents.
CK_RV ber_decode_PrivateKeyInfo(const CK_BYTE* encoding, CK_ULONG length, ByteSpan* algorithm, ByteSpan* privateKey);

// The eight values of an RSA private key, in RSAPrivateKey order.
struct RsaPrivateValues {
    ByteSpan modulus, publicExponent, privateExponent, prime1, prime2, exponent1, exponent2, coefficient;
};
// The PrivateKeyInfo (rsaEncryption) of SEQUENCE { 0, the eight values }.
CK_RV ber_encode_RSAPrivateKey(bool lengthOnly, DerBytes* encoding, CK_ULONG* encodedLen,
                               const RsaPrivateValues& values);
// Stores CKA_MODULUS ... CKA_COEFFICIENT, leading zeros stripped. A PrivateKeyInfo
// of another algorithm: CKR_FUNCTION_FAILED.
CK_RV ber_decode_RSAPrivateKey(const CK_BYTE* encoding, CK_ULONG length, CAttributesMap& map);

// The PrivateKeyInfo (id-dsa with the parameters) of INTEGER x.
CK_RV ber_encode_DSAPrivateKey(bool lengthOnly, DerBytes* encoding, CK_ULONG* encodedLen, ByteSpan prime,
                               ByteSpan subprime, ByteSpan base, ByteSpan value);
// Stores CKA_PRIME, CKA_SUBPRIME, CKA_BASE and CKA_VALUE, leading zeros stripped.
CK_RV ber_decode_DSAPrivateKey(const CK_BYTE* encoding, CK_ULONG length, CAttributesMap& map);

}  // namespace p11

#endif  // P11_BER_CODEC_H
