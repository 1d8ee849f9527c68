// BerCodec.cpp - the DER encoders and decoders of the provider.
#include "der/BerCodec.h"

#include <string.h>

#include <new>

#include "attr/AttributesMap.h"
#include "common/SharedRoutines.h"

namespace p11 {

// clang-format off
const CK_BYTE ber_AlgIdRSAEncryption[] = {0x30, 0x0D, 0x06, 0x09, 0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x01, 0x01,
                                          0x05, 0x00};
const CK_ULONG ber_AlgIdRSAEncryptionLen = sizeof ber_AlgIdRSAEncryption;
// ber_decode_RSAPrivateKey compares this with the start of the algorithm's content, after the
// SEQUENCE header is gone. It therefore lacks the first two and the last two bytes of
// ber_AlgIdRSAEncryption.
const CK_BYTE ber_rsaEncryption[] = {0x06, 0x09, 0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x01, 0x01};
const CK_ULONG ber_rsaEncryptionLen = sizeof ber_rsaEncryption;
// Used in both directions: the DSA encoder puts it before the parameters, and the decoder checks
// for it and then skips its length to reach them.
const CK_BYTE ber_idDSA[] = {0x06, 0x07, 0x2A, 0x86, 0x48, 0xCE, 0x38, 0x04, 0x01};
const CK_ULONG ber_idDSALen = sizeof ber_idDSA;

// This table and those after it are whole SEQUENCEs whose second byte counts the bytes that follow
// it: 0x0C is 12 here, 14 with the header. An edit must keep that byte in step, since sizeof
// corrects only the outer length.
const CK_BYTE ber_md2WithRSAEncryption[] = {0x30, 0x0C, 0x06, 0x08, 0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x02, 0x02,
                                            0x05, 0x00};
const CK_ULONG ber_md2WithRSAEncryptionLen = sizeof ber_md2WithRSAEncryption;
const CK_BYTE ber_md4WithRSAEncryption[] = {0x30, 0x0C, 0x06, 0x08, 0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x02, 0x04,
                                            0x05, 0x00};
const CK_ULONG ber_md4WithRSAEncryptionLen = sizeof ber_md4WithRSAEncryption;
const CK_BYTE ber_md5WithRSAEncryption[] = {0x30, 0x0C, 0x06, 0x08, 0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x02, 0x05,
                                            0x05, 0x00};
const CK_ULONG ber_md5WithRSAEncryptionLen = sizeof ber_md5WithRSAEncryption;
const CK_BYTE ber_sha1WithRSAEncryption[] = {0x30, 0x09, 0x06, 0x05, 0x2B, 0x0E, 0x03, 0x02, 0x1A, 0x05, 0x00};
const CK_ULONG ber_sha1WithRSAEncryptionLen = sizeof ber_sha1WithRSAEncryption;
const CK_BYTE ber_sha256WithRSAEncryption[] = {0x30, 0x0D, 0x06, 0x09, 0x60, 0x86, 0x48, 0x01, 0x65, 0x03, 0x04, 0x02,
                                               0x01, 0x05, 0x00};
const CK_ULONG ber_sha256WithRSAEncryptionLen = sizeof ber_sha256WithRSAEncryption;
const CK_BYTE ber_sha384WithRSAEncryption[] = {0x30, 0x0D, 0x06, 0x09, 0x60, 0x86, 0x48, 0x01, 0x65, 0x03, 0x04, 0x02,
                                               0x02, 0x05, 0x00};
const CK_ULONG ber_sha384WithRSAEncryptionLen = sizeof ber_sha384WithRSAEncryption;
const CK_BYTE ber_sha512WithRSAEncryption[] = {0x30, 0x0D, 0x06, 0x09, 0x60, 0x86, 0x48, 0x01, 0x65, 0x03, 0x04, 0x02,
                                               0x03, 0x05, 0x00};
const CK_ULONG ber_sha512WithRSAEncryptionLen = sizeof ber_sha512WithRSAEncryption;
// clang-format on

namespace {

// Content only, because the RSA encoder passes it through ber_encode_INTEGER, which adds tag and
// length; kNull below is already a complete field.
const CK_BYTE kVersionZero[] = {0x00};
const CK_BYTE kNull[] = {kTagNull, 0x00};

// Common body of the INTEGER, OCTET STRING and SEQUENCE encoders. With lengthOnly it works from
// contentLen alone and content may be null, which lets the callers size nested structures before
// any of their bytes exist. The field is built in a local buffer and moved out at the end, so a
// failure leaves both outputs as they were.
CK_RV Encode(CK_BYTE tag, bool lengthOnly, DerBytes* encoding, CK_ULONG* encodedLen, const CK_BYTE* content,
             CK_ULONG contentLen)
{
    if (!encodedLen || (!lengthOnly && contentLen && !content)) return CKR_FUNCTION_FAILED;
    // The header size, 2 to 5, also picks the length form in the switch below; 0 means that the
    // content is too long to encode.
    const CK_ULONG header = ber_header_size(contentLen);
    if (header == 0) return CKR_FUNCTION_FAILED;
    if (lengthOnly) {
        *encodedLen = header + contentLen;
        return CKR_OK;
    }
    if (!encoding) return CKR_FUNCTION_FAILED;
    DerBytes out;
    try {
        out.resize(header + contentLen);
    } catch (const std::bad_alloc&) {
        return CKR_HOST_MEMORY;
    }
    out[0] = tag;
    // The length goes in big-endian, in the shortest form that holds it: 100 gives 64, 200 gives
    // 81 C8 and 300 gives 82 01 2C.
    switch (header) {
    case 2: out[1] = static_cast<CK_BYTE>(contentLen); break;
    case 3:
        out[1] = 0x81;
        out[2] = static_cast<CK_BYTE>(contentLen);
        break;
    case 4:
        out[1] = 0x82;
        out[2] = static_cast<CK_BYTE>(contentLen >> 8);
        out[3] = static_cast<CK_BYTE>(contentLen);
        break;
    // Only a header of 5 gets here, since 0 was refused above.
    default:
        out[1] = 0x83;
        out[2] = static_cast<CK_BYTE>(contentLen >> 16);
        out[3] = static_cast<CK_BYTE>(contentLen >> 8);
        out[4] = static_cast<CK_BYTE>(contentLen);
        break;
    }
    // Copied before the move into *encoding, so content may lie in the buffer that *encoding held
    // until now.
    if (contentLen) memcpy(out.data() + header, content, contentLen);
    *encoding = std::move(out);
    *encodedLen = header + contentLen;
    return CKR_OK;
}

// Turns a failed allocation into a result code, so that no exception leaves the encoders. bytes
// must not point into out, because growing the vector may move its storage.
CK_RV Append(DerBytes& out, const CK_BYTE* bytes, CK_ULONG len)
{
    try {
        out.insert(out.end(), bytes, bytes + len);
    } catch (const std::bad_alloc&) {
        return CKR_HOST_MEMORY;
    }
    return CKR_OK;
}

CK_RV AppendInteger(DerBytes& out, ByteSpan value)
{
    DerBytes integer;
    CK_ULONG len = 0;
    if (CK_RV rv = ber_encode_INTEGER(false, &integer, &len, value.data, value.len)) return rv;
    return Append(out, integer.data(), len);
}

// Encoded length of an INTEGER of this value; 0 when it cannot be encoded.
CK_ULONG IntegerLength(ByteSpan value)
{
    // 0 can stand for failure because even an INTEGER without content takes two header bytes.
    CK_ULONG len = 0;
    return ber_encode_INTEGER(true, nullptr, &len, value.data, value.len) == CKR_OK ? len : 0;
}

bool BeginsWith(ByteSpan span, const CK_BYTE* prefix, CK_ULONG prefixLen)
{
    // The length is tested first, so memcmp never reads past a short span.
    return span.len >= prefixLen && memcmp(span.data, prefix, prefixLen) == 0;
}

// Stores an INTEGER's value without its leading zero bytes.
CK_RV StoreInteger(CAttributesMap& map, CK_ATTRIBUTE_TYPE type, ByteSpan value)
{
    const CK_BYTE* start = nullptr;
    CK_ULONG len = 0;
    // A value of zero bytes only ends up with length 0, and is handed to the map that way.
    remove_leading_zeros(value.data, value.len, &start, &len);
    return map.SetAttr(type, start, len);
}

// Reads the INTEGERs of a SEQUENCE's content one after the other.
class IntegerWalk {
public:
    // Only the span is kept, so the encoded buffer must outlive the walk and the values read from
    // it.
    explicit IntegerWalk(ByteSpan content) : m_content(content) {}
    CK_RV Next(ByteSpan* value)
    {
        CK_ULONG field = 0;
        // Only the rest of the content is offered, so an INTEGER whose length runs past the end of
        // its SEQUENCE is refused. After a failure the position stays where it was.
        if (CK_RV rv = ber_decode_INTEGER(m_content.data + m_pos, m_content.len - m_pos, value, &field)) return rv;
        // field counts header and content: 02 01 05 moves the position on by 3.
        m_pos += field;
        return CKR_OK;
    }

private:
    ByteSpan m_content;
    CK_ULONG m_pos = 0;
};

}  // namespace

// One tag byte plus one to four bytes of length: content of 127 bytes needs 2, 128 needs 3, 256
// needs 4 and 65536 needs 5. Encode relies on these values for its choice of form, so the two must
// change together.
CK_ULONG ber_header_size(CK_ULONG len)
{
    if (len < 0x80) return 2;
    if (len <= 0xFF) return 3;
    if (len <= 0xFFFF) return 4;
    if (len <= kMaxDerContent) return 5;
    return 0;
}

CK_RV ber_encode_INTEGER(bool lengthOnly, DerBytes* encoding, CK_ULONG* encodedLen, const CK_BYTE* content,
                         CK_ULONG contentLen)
{
    return Encode(kTagInteger, lengthOnly, encoding, encodedLen, content, contentLen);
}

CK_RV ber_encode_OCTET_STRING(bool lengthOnly, DerBytes* encoding, CK_ULONG* encodedLen, const CK_BYTE* content,
                              CK_ULONG contentLen)
{
    return Encode(kTagOctetString, lengthOnly, encoding, encodedLen, content, contentLen);
}

CK_RV ber_encode_SEQUENCE(bool lengthOnly, DerBytes* encoding, CK_ULONG* encodedLen, const CK_BYTE* content,
                          CK_ULONG contentLen)
{
    return Encode(kTagSequence, lengthOnly, encoding, encodedLen, content, contentLen);
}

// All decoders end up here. Nothing is copied: content points into encoding and is valid only as
// long as that buffer. Bytes after the field are allowed, and *fieldLen tells the caller where the
// next field starts. The outputs are written only on success.
CK_RV ber_decode_field(CK_BYTE tag, const CK_BYTE* encoding, CK_ULONG available, ByteSpan* content,
                       CK_ULONG* fieldLen)
{
    // Two bytes must be present because the tag and the first length byte are read without a
    // further check.
    if (!encoding || !content || !fieldLen || available < 2 || encoding[0] != tag) return CKR_FUNCTION_FAILED;
    CK_ULONG len = 0, offset = 0;
    const CK_BYTE form = encoding[1];
    if (form < 0x80) {
        len = form;
        offset = 2;
    } else if (form >= 0x81 && form <= 0x83) {
        // The low bits of the form give the number of length bytes: 0x82 means two, so the content
        // starts at offset 4.
        offset = 2 + (form - 0x80);
        // The length bytes themselves must be there before the loop reads them.
        if (available < offset) return CKR_FUNCTION_FAILED;
        // Big-endian: 82 01 2C gives 1 and then 0x12C, which is 300. Three bytes at most cannot
        // overflow len. A form longer than needed is accepted, as BER allows: 81 05 gives 5.
        for (CK_ULONG i = 2; i < offset; ++i) len = len << 8 | encoding[i];
    } else {
        return CKR_FUNCTION_FAILED;  // indefinite length or more than three length bytes
    }
    // Written as a subtraction because offset is at most available here, so nothing can wrap
    // whatever length the input claims.
    if (len > available - offset) return CKR_FUNCTION_FAILED;
    content->data = encoding + offset;
    content->len = len;
    *fieldLen = offset + len;
    return CKR_OK;
}

CK_RV ber_decode_INTEGER(const CK_BYTE* encoding, CK_ULONG available, ByteSpan* content, CK_ULONG* fieldLen)
{
    return ber_decode_field(kTagInteger, encoding, available, content, fieldLen);
}

CK_RV ber_decode_OCTET_STRING(const CK_BYTE* encoding, CK_ULONG available, ByteSpan* content, CK_ULONG* fieldLen)
{
    return ber_decode_field(kTagOctetString, encoding, available, content, fieldLen);
}

CK_RV ber_decode_SEQUENCE(const CK_BYTE* encoding, CK_ULONG available, ByteSpan* content, CK_ULONG* fieldLen)
{
    return ber_decode_field(kTagSequence, encoding, available, content, fieldLen);
}

CK_RV pass_bit_string(const CK_BYTE* encoding, CK_ULONG available, ByteSpan* content, CK_ULONG* fieldLen)
{
    ByteSpan bits;
    CK_ULONG field = 0;
    if (CK_RV rv = ber_decode_field(kTagBitString, encoding, available, &bits, &field)) return rv;
    if (bits.len == 0) return CKR_FUNCTION_FAILED;  // no unused-bits byte
    // Steps over the unused-bits byte: 03 02 00 41 gives the single byte 41, while *fieldLen still
    // counts all 4.
    content->data = bits.data + 1;
    content->len = bits.len - 1;
    *fieldLen = field;
    return CKR_OK;
}

// Wraps a key in a SEQUENCE of the version, the algorithm, an OCTET STRING holding privateKey, and
// a NULL. algorithm must already be a complete encoded field, as it is copied in unchanged;
// privateKey is the bare encoding, which gets its OCTET STRING header here.
CK_RV ber_encode_PrivateKeyInfo(bool lengthOnly, DerBytes* encoding, CK_ULONG* encodedLen, const CK_BYTE* algorithm,
                                CK_ULONG algorithmLen, const CK_BYTE* privateKey, CK_ULONG privateKeyLen)
{
    if (!encodedLen || (!lengthOnly && algorithmLen && !algorithm)) return CKR_FUNCTION_FAILED;
    CK_ULONG octetLen = 0;
    // Done in both modes, so a private key that is too long is refused before anything is
    // allocated.
    if (CK_RV rv = ber_encode_OCTET_STRING(true, nullptr, &octetLen, privateKey, privateKeyLen)) return rv;
    // The 3 is the version field written below. This sum must match the Append calls, or the
    // length-only answer will differ from the real one: 15 bytes of algorithm and 5 of key give 3
    // + 15 + 7 + 2 = 27, and 29 with the outer header.
    const CK_ULONG bodyLen = 3 + algorithmLen + octetLen + sizeof kNull;
    if (lengthOnly) return ber_encode_SEQUENCE(true, nullptr, encodedLen, nullptr, bodyLen);

    DerBytes octets;
    if (CK_RV rv = ber_encode_OCTET_STRING(false, &octets, &octetLen, privateKey, privateKeyLen)) return rv;
    DerBytes body;
    const CK_BYTE version[] = {kTagInteger, 0x01, 0x00};
    CK_RV rv = Append(body, version, sizeof version);
    if (rv == CKR_OK) rv = Append(body, algorithm, algorithmLen);
    if (rv == CKR_OK) rv = Append(body, octets.data(), octetLen);
    if (rv == CKR_OK) rv = Append(body, kNull, sizeof kNull);
    if (rv != CKR_OK) return rv;
    return ber_encode_SEQUENCE(false, encoding, encodedLen, body.data(), body.size());
}

// Returns two spans into encoding: the content of the algorithm SEQUENCE without its header, and
// the content of the OCTET STRING. Whatever follows the OCTET STRING, such as the NULL that the
// encoder appends, is not read.
CK_RV ber_decode_PrivateKeyInfo(const CK_BYTE* encoding, CK_ULONG length, ByteSpan* algorithm, ByteSpan* privateKey)
{
    if (!encoding || length == 0 || !algorithm || !privateKey) return CKR_FUNCTION_FAILED;
    ByteSpan info, version;
    CK_ULONG field = 0, versionLen = 0, algorithmLen = 0;
    if (CK_RV rv = ber_decode_SEQUENCE(encoding, length, &info, &field)) return rv;
    if (CK_RV rv = ber_decode_INTEGER(info.data, info.len, &version, &versionLen)) return rv;
    if (CK_RV rv = ber_decode_SEQUENCE(info.data + versionLen, info.len - versionLen, algorithm, &algorithmLen))
        return rv;
    // Both fields were decoded within info, so their sum is at most info.len and the subtraction
    // below cannot wrap.
    const CK_ULONG at = versionLen + algorithmLen;
    return ber_decode_OCTET_STRING(info.data + at, info.len - at, privateKey, &field);
}

// Adds up the nine INTEGERs first, then either sizes the wrappers from that sum or builds them
// from the inside out: INTEGERs, SEQUENCE, PrivateKeyInfo. Both ways use the same encoders, so the
// lengths agree.
CK_RV ber_encode_RSAPrivateKey(bool lengthOnly, DerBytes* encoding, CK_ULONG* encodedLen,
                               const RsaPrivateValues& values)
{
    if (!encodedLen) return CKR_FUNCTION_FAILED;
    const ByteSpan version{kVersionZero, sizeof kVersionZero};
    // This order is the encoding's order. ber_decode_RSAPrivateKey lists its attribute types in
    // the same order after the version, so a change here needs one there.
    const ByteSpan all[] = {version,         values.modulus,   values.publicExponent, values.privateExponent,
                            values.prime1,   values.prime2,    values.exponent1,      values.exponent2,
                            values.coefficient};
    CK_ULONG sum = 0;
    for (const ByteSpan& value : all) {
        const CK_ULONG len = IntegerLength(value);
        // Testing the sum before each addition keeps it from overflowing. A last value that takes
        // it over the limit is refused by ber_encode_SEQUENCE.
        if (len == 0 || sum > kMaxDerContent) return CKR_FUNCTION_FAILED;
        sum += len;
    }
    if (lengthOnly) {
        CK_ULONG sequenceLen = 0;
        if (CK_RV rv = ber_encode_SEQUENCE(true, nullptr, &sequenceLen, nullptr, sum)) return rv;
        // The size of the inner SEQUENCE stands in for the key; its pointer may be null because
        // only lengths are used.
        return ber_encode_PrivateKeyInfo(true, nullptr, encodedLen, ber_AlgIdRSAEncryption, ber_AlgIdRSAEncryptionLen,
                                         nullptr, sequenceLen);
    }
    DerBytes integers;
    for (const ByteSpan& value : all)
        if (CK_RV rv = AppendInteger(integers, value)) return rv;
    DerBytes key;
    CK_ULONG keyLen = 0;
    if (CK_RV rv = ber_encode_SEQUENCE(false, &key, &keyLen, integers.data(), integers.size())) return rv;
    return ber_encode_PrivateKeyInfo(false, encoding, encodedLen, ber_AlgIdRSAEncryption, ber_AlgIdRSAEncryptionLen,
                                     key.data(), keyLen);
}

// Reads the version and all eight values before the map is touched, so a malformed encoding leaves
// the map unchanged. A failure while storing can still leave the earlier attributes in it.
CK_RV ber_decode_RSAPrivateKey(const CK_BYTE* encoding, CK_ULONG length, CAttributesMap& map)
{
    ByteSpan algorithm, privateKey;
    if (CK_RV rv = ber_decode_PrivateKeyInfo(encoding, length, &algorithm, &privateKey)) return rv;
    // Only the start of the algorithm is compared, so parameters after it play no part in the
    // decision.
    if (!BeginsWith(algorithm, ber_rsaEncryption, ber_rsaEncryptionLen)) return CKR_FUNCTION_FAILED;
    ByteSpan key;
    CK_ULONG field = 0;
    if (CK_RV rv = ber_decode_SEQUENCE(privateKey.data, privateKey.len, &key, &field)) return rv;
    IntegerWalk walk(key);
    ByteSpan version, values[8];
    if (CK_RV rv = walk.Next(&version)) return rv;
    for (ByteSpan& value : values)
        if (CK_RV rv = walk.Next(&value)) return rv;
    // types[i] belongs to values[i], the i-th INTEGER after the version; the two arrays must keep
    // the same order.
    const CK_ATTRIBUTE_TYPE types[8] = {CKA_MODULUS,  CKA_PUBLIC_EXPONENT, CKA_PRIVATE_EXPONENT, CKA_PRIME_1,
                                        CKA_PRIME_2,  CKA_EXPONENT_1,      CKA_EXPONENT_2,       CKA_COEFFICIENT};
    for (int i = 0; i < 8; ++i)
        if (CK_RV rv = StoreInteger(map, types[i], values[i])) return rv;
    return CKR_OK;
}

// Prime, subprime and base go into the algorithm field as its parameters, after ber_idDSA; only
// value becomes the private key, as a bare INTEGER. All four lengths are checked before the first
// allocation.
CK_RV ber_encode_DSAPrivateKey(bool lengthOnly, DerBytes* encoding, CK_ULONG* encodedLen, ByteSpan prime,
                               ByteSpan subprime, ByteSpan base, ByteSpan value)
{
    if (!encodedLen) return CKR_FUNCTION_FAILED;
    CK_ULONG parametersLen = 0;
    for (const ByteSpan& parameter : {prime, subprime, base}) {
        const CK_ULONG len = IntegerLength(parameter);
        if (len == 0 || parametersLen > kMaxDerContent) return CKR_FUNCTION_FAILED;
        parametersLen += len;
    }
    const CK_ULONG valueLen = IntegerLength(value);
    if (valueLen == 0) return CKR_FUNCTION_FAILED;
    if (lengthOnly) {
        CK_ULONG sequenceLen = 0, algorithmLen = 0;
        if (CK_RV rv = ber_encode_SEQUENCE(true, nullptr, &sequenceLen, nullptr, parametersLen)) return rv;
        // Mirrors the full path below: the parameters SEQUENCE sits inside the algorithm SEQUENCE
        // behind ber_idDSA, so its complete size, header included, is added to ber_idDSALen.
        if (CK_RV rv = ber_encode_SEQUENCE(true, nullptr, &algorithmLen, nullptr, ber_idDSALen + sequenceLen))
            return rv;
        return ber_encode_PrivateKeyInfo(true, nullptr, encodedLen, nullptr, algorithmLen, nullptr, valueLen);
    }
    DerBytes integers;
    for (const ByteSpan& parameter : {prime, subprime, base})
        if (CK_RV rv = AppendInteger(integers, parameter)) return rv;
    DerBytes parameters;
    CK_ULONG len = 0;
    if (CK_RV rv = ber_encode_SEQUENCE(false, &parameters, &len, integers.data(), integers.size())) return rv;
    DerBytes algorithmBody;
    // The identifier must come first, because the decoder looks for it at the start and takes what
    // follows as the parameters.
    if (CK_RV rv = Append(algorithmBody, ber_idDSA, ber_idDSALen)) return rv;
    if (CK_RV rv = Append(algorithmBody, parameters.data(), len)) return rv;
    DerBytes algorithm, integer;
    CK_ULONG algorithmLen = 0, integerLen = 0;
    if (CK_RV rv = ber_encode_SEQUENCE(false, &algorithm, &algorithmLen, algorithmBody.data(), algorithmBody.size()))
        return rv;
    if (CK_RV rv = ber_encode_INTEGER(false, &integer, &integerLen, value.data, value.len)) return rv;
    return ber_encode_PrivateKeyInfo(false, encoding, encodedLen, algorithm.data(), algorithmLen, integer.data(),
                                     integerLen);
}

// Takes the key apart from two places: three INTEGERs from the algorithm's parameters and the
// value from the private key. The parameters are stored before the value is decoded, so a bad
// value leaves those three attributes in the map.
CK_RV ber_decode_DSAPrivateKey(const CK_BYTE* encoding, CK_ULONG length, CAttributesMap& map)
{
    ByteSpan algorithm, privateKey;
    if (CK_RV rv = ber_decode_PrivateKeyInfo(encoding, length, &algorithm, &privateKey)) return rv;
    if (!BeginsWith(algorithm, ber_idDSA, ber_idDSALen)) return CKR_FUNCTION_FAILED;
    ByteSpan parameters;
    CK_ULONG field = 0;
    // BeginsWith has shown that the algorithm is at least ber_idDSALen long, so this subtraction
    // cannot wrap.
    if (CK_RV rv = ber_decode_SEQUENCE(algorithm.data + ber_idDSALen, algorithm.len - ber_idDSALen, &parameters,
                                       &field))
        return rv;
    IntegerWalk walk(parameters);
    ByteSpan prime, subprime, base, value;
    if (CK_RV rv = walk.Next(&prime)) return rv;
    if (CK_RV rv = walk.Next(&subprime)) return rv;
    if (CK_RV rv = walk.Next(&base)) return rv;
    if (CK_RV rv = StoreInteger(map, CKA_PRIME, prime)) return rv;
    if (CK_RV rv = StoreInteger(map, CKA_SUBPRIME, subprime)) return rv;
    if (CK_RV rv = StoreInteger(map, CKA_BASE, base)) return rv;
    // The value stands alone in the OCTET STRING, without a SEQUENCE around it, so it is read
    // directly and not through the walk.
    if (CK_RV rv = ber_decode_INTEGER(privateKey.data, privateKey.len, &value, &field)) return rv;
    return StoreInteger(map, CKA_VALUE, value);
}

}  // namespace p11
