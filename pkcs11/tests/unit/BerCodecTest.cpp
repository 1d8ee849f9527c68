// BerCodecTest.cpp - the DER codec: header sizes, contents taken unchanged,
// PrivateKeyInfo with RSA and DSA keys both ways, the certificate walk to the
// modulus, and a table of malformed encodings that every decoder refuses
// without reading past its input.
#include <gtest/gtest.h>

#include <vector>

#include "OpenSslPeer.h"
#include "attr/AttributesMap.h"
#include "der/BerCodec.h"
#include "der/CertificateWalk.h"

namespace {

using namespace p11;
using p11_test::Bytes;

// Drives the DER encoders and decoders against fixed byte strings and against keys and
// certificates made by the p11_test helpers. Encoders run in two modes chosen by their first
// argument: true only reports the length, false also fills the buffer, and both must agree.
// Decoders return spans into the caller's input or put values into an attribute map. The failure
// tests feed the same decoders broken tables and each shorter prefix of valid input. ToBytes takes
// just the reported length from the encoder's buffer.
Bytes ToBytes(const DerBytes& der, CK_ULONG len)
{
    return Bytes(der.begin(), der.begin() + static_cast<long>(len));
}

// Takes any of the encoders that share this signature. A failed encode is recorded without ending
// the test, and the caller then compares whatever bytes were produced.
Bytes Encoded(CK_RV (*encode)(bool, DerBytes*, CK_ULONG*, const CK_BYTE*, CK_ULONG), const Bytes& content)
{
    DerBytes der;
    CK_ULONG len = 0;
    EXPECT_EQ(CKR_OK, encode(false, &der, &len, content.data(), content.size()));
    return ToBytes(der, len);
}

// An absent attribute and an empty one both come back as no bytes, so this helper cannot tell them
// apart.
Bytes Attr(const CAttributesMap& map, CK_ATTRIBUTE_TYPE type)
{
    const CAttrCopy a = map.GetAttr(type);
    if (!a) return {};
    const CK_BYTE* p = static_cast<const CK_BYTE*>(a->pValue);
    return Bytes(p, p + a->ulValueLen);
}

// The span borrows the vector's storage, so the vector must outlive it and must not be resized
// while the span is in use.
ByteSpan Span(const Bytes& b)
{
    return {b.data(), static_cast<CK_ULONG>(b.size())};
}

TEST(BerCodec, HeaderOfEachLengthForm)
{
    struct Case {
        CK_ULONG len;
        Bytes header;
    };
    // Lengths up to 127 fit in one byte. Above that, the first byte is 0x80 plus the number of
    // length bytes, which follow with the high byte first: 65536 is 0x010000, hence 83 01 00 00.
    // The cases sit on both sides of each change of form.
    const Case cases[] = {{0, {0x04, 0x00}},
                          {127, {0x04, 0x7F}},
                          {128, {0x04, 0x81, 0x80}},
                          {255, {0x04, 0x81, 0xFF}},
                          {256, {0x04, 0x82, 0x01, 0x00}},
                          {65535, {0x04, 0x82, 0xFF, 0xFF}},
                          {65536, {0x04, 0x83, 0x01, 0x00, 0x00}}};
    for (const Case& c : cases) {
        const Bytes content(c.len, 0x5A);
        const Bytes der = Encoded(ber_encode_OCTET_STRING, content);
        ASSERT_EQ(der.size(), c.header.size() + c.len) << c.len;
        EXPECT_EQ(Bytes(der.begin(), der.begin() + static_cast<long>(c.header.size())), c.header) << c.len;
        CK_ULONG queried = 0;
        // The length query accepts a null output buffer and must report header and content
        // together.
        EXPECT_EQ(CKR_OK, ber_encode_OCTET_STRING(true, nullptr, &queried, content.data(), content.size()));
        EXPECT_EQ(queried, der.size());
        ByteSpan back;
        CK_ULONG field = 0;
        // The span covers the content alone, while the field length includes the header: for 256
        // bytes of content they are 256 and 260. Callers add the field length to step to the next
        // element.
        ASSERT_EQ(CKR_OK, ber_decode_OCTET_STRING(der.data(), der.size(), &back, &field)) << c.len;
        EXPECT_EQ(field, der.size());
        EXPECT_EQ(Bytes(back.data, back.data + back.len), content);
    }
    CK_ULONG len = 0;
    // The content limit applies to a length query too, so an oversized request fails before there
    // is any buffer to fill.
    EXPECT_EQ(CKR_FUNCTION_FAILED, ber_encode_SEQUENCE(true, nullptr, &len, nullptr, kMaxDerContent + 1));
}

TEST(BerCodec, IntegerContentsStayAsGiven)
{
    // No 00 is put in front although the top bit is set, which in DER makes the number negative. A
    // caller with an unsigned value has to supply the leading zero itself.
    EXPECT_EQ(Encoded(ber_encode_INTEGER, {0x80}), (Bytes{0x02, 0x01, 0x80}));
    const Bytes der = {0x02, 0x02, 0x00, 0x80};
    ByteSpan value;
    CK_ULONG field = 0;
    ASSERT_EQ(CKR_OK, ber_decode_INTEGER(der.data(), der.size(), &value, &field));
    // The decoder keeps the leading zero as well; stripping happens only when a key is decoded
    // into attributes.
    EXPECT_EQ(Bytes(value.data, value.data + value.len), (Bytes{0x00, 0x80}));
    EXPECT_EQ(field, 4u);
}

TEST(BerCodec, RsaPrivateKeyInfoBothWays)
{
    auto key = p11_test::MakeRsaKey(1024);
    auto v = p11_test::RsaValues(key.get());
    v[0].insert(v[0].begin(), 0x00);  // a leading zero the decoder strips again
    // Built after the insert above, because inserting can move the vector's storage and leave an
    // earlier span dangling.
    const RsaPrivateValues values{Span(v[0]), Span(v[1]), Span(v[2]), Span(v[3]),
                                  Span(v[4]), Span(v[5]), Span(v[6]), Span(v[7])};
    CK_ULONG queried = 0, len = 0;
    DerBytes der;
    ASSERT_EQ(CKR_OK, ber_encode_RSAPrivateKey(true, nullptr, &queried, values));
    ASSERT_EQ(CKR_OK, ber_encode_RSAPrivateKey(false, &der, &len, values));
    EXPECT_EQ(queried, len);
    EXPECT_EQ(der[len - 2], 0x05);
    EXPECT_EQ(der[len - 1], 0x00) << "a NULL follows the private key";

    CAttributesMap map;
    ASSERT_EQ(CKR_OK, ber_decode_RSAPrivateKey(der.data(), len, map));
    // Takes the added zero off again for the comparison. The spans in values must not be used from
    // here on.
    v[0].erase(v[0].begin());
    // Listed in the order in which RsaValues returns the numbers, since the loop pairs the two by
    // index.
    const CK_ATTRIBUTE_TYPE types[] = {CKA_MODULUS, CKA_PUBLIC_EXPONENT, CKA_PRIVATE_EXPONENT, CKA_PRIME_1,
                                       CKA_PRIME_2, CKA_EXPONENT_1,      CKA_EXPONENT_2,       CKA_COEFFICIENT};
    for (int i = 0; i < 8; ++i) {
        // Any component can begin with a zero byte, so the expected value is stripped the same way
        // as the decoded one.
        Bytes expected = v[static_cast<size_t>(i)];
        while (!expected.empty() && expected[0] == 0) expected.erase(expected.begin());
        EXPECT_EQ(Attr(map, types[i]), expected) << i;
    }

    ByteSpan algorithm, privateKey;
    ASSERT_EQ(CKR_OK, ber_decode_PrivateKeyInfo(der.data(), len, &algorithm, &privateKey));
    // The returned algorithm span leaves out the SEQUENCE header, so the comparison skips the
    // first two bytes of the constant, its tag and its length.
    EXPECT_EQ(Bytes(algorithm.data, algorithm.data + algorithm.len),
              Bytes(ber_AlgIdRSAEncryption + 2, ber_AlgIdRSAEncryption + ber_AlgIdRSAEncryptionLen));
}

TEST(BerCodec, DsaPrivateKeyInfoBothWaysAndRefusedAsRsa)
{
    // Only x starts with zero bytes, so it alone comes back shorter, as 17 29; the others must
    // return at full length.
    const Bytes p(128, 0xC1), q(20, 0x9D), g(128, 0x42), x = {0x00, 0x00, 0x17, 0x29};
    CK_ULONG queried = 0, len = 0;
    DerBytes der;
    ASSERT_EQ(CKR_OK, ber_encode_DSAPrivateKey(true, nullptr, &queried, Span(p), Span(q), Span(g), Span(x)));
    ASSERT_EQ(CKR_OK, ber_encode_DSAPrivateKey(false, &der, &len, Span(p), Span(q), Span(g), Span(x)));
    EXPECT_EQ(queried, len) << "the length query gives exactly the encoding's length";
    CAttributesMap map;
    ASSERT_EQ(CKR_OK, ber_decode_DSAPrivateKey(der.data(), len, map));
    EXPECT_EQ(Attr(map, CKA_PRIME), p);
    EXPECT_EQ(Attr(map, CKA_SUBPRIME), q);
    EXPECT_EQ(Attr(map, CKA_BASE), g);
    EXPECT_EQ(Attr(map, CKA_VALUE), (Bytes{0x17, 0x29}));
    CAttributesMap rsa;
    // These bytes are well formed but hold a DSA key. The wrong key type gives the same result as
    // a malformed encoding, so callers cannot tell the two apart by the code.
    EXPECT_EQ(CKR_FUNCTION_FAILED, ber_decode_RSAPrivateKey(der.data(), len, rsa));
}

// Malformed encodings: each decoder answers CKR_FUNCTION_FAILED and never
// reads past the bytes it is given (the sanitizer build checks the latter).
TEST(BerCodec, MalformedEncodingsAreRefused)
{
    struct Case {
        const char* what;
        Bytes der;
        bool outerSequenceReads;  // the first header alone is sound
    };
    // Most rows break the outer header, such as 30 05 with only 3 bytes behind it. The "inner
    // field" row is different: its INTEGER claims 5 bytes that do exist in the buffer, but the
    // enclosing sequence ends after 3 bytes of content, so checking against the buffer's end alone
    // would accept it. Four length bytes are refused even though the value they spell, 1, would
    // fit.
    const Case cases[] = {
        {"empty", {}, false},
        {"tag only", {0x30}, false},
        {"wrong tag", {0x31, 0x00}, false},
        {"indefinite length", {0x30, 0x80, 0x00, 0x00}, false},
        {"four length bytes", {0x30, 0x84, 0x00, 0x00, 0x00, 0x01, 0x00}, false},
        {"length byte 0xFF", {0x30, 0xFF}, false},
        {"length bytes cut", {0x30, 0x82, 0x01}, false},
        {"content past the end", {0x30, 0x05, 0x02, 0x01, 0x00}, false},
        {"long form past the end", {0x30, 0x81, 0x90, 0x02, 0x01, 0x00}, false},
        {"three length bytes past the end", {0x30, 0x83, 0xFF, 0xFF, 0xFF, 0x00}, false},
        {"inner field past its sequence", {0x30, 0x03, 0x02, 0x05, 0x00, 0x00, 0x00, 0x00, 0x00}, true},
        {"version without algorithm", {0x30, 0x03, 0x02, 0x01, 0x00}, true},
    };
    for (const Case& c : cases) {
        const Bytes copy = c.der;  // exactly as long as the case
        ByteSpan content, algorithm, key;
        CK_ULONG field = 0;
        // Reading a sequence checks its own header only, so the last two rows pass here and fail
        // in the decoders that go into the content.
        EXPECT_EQ(c.outerSequenceReads ? CKR_OK : CKR_FUNCTION_FAILED,
                  ber_decode_SEQUENCE(copy.data(), copy.size(), &content, &field))
            << c.what;
        EXPECT_EQ(CKR_FUNCTION_FAILED, ber_decode_PrivateKeyInfo(copy.data(), copy.size(), &algorithm, &key)) << c.what;
        CAttributesMap map;
        EXPECT_EQ(CKR_FUNCTION_FAILED, ber_decode_RSAPrivateKey(copy.data(), copy.size(), map)) << c.what;
        EXPECT_EQ(CKR_FUNCTION_FAILED, ber_decode_DSAPrivateKey(copy.data(), copy.size(), map)) << c.what;
        std::vector<CK_BYTE> modulus;
        EXPECT_FALSE(cert_x509_get_modulus(copy.data(), copy.size(), &modulus)) << c.what;
    }
    // The first content byte of a BIT STRING counts its unused bits, so a content length of 0 is
    // malformed.
    const Bytes bits = {0x03, 0x00};
    ByteSpan content;
    CK_ULONG field = 0;
    EXPECT_EQ(CKR_FUNCTION_FAILED, pass_bit_string(bits.data(), bits.size(), &content, &field))
        << "a BIT STRING without its unused-bits byte";
}

// Every shortened copy of a valid key and certificate is refused.
TEST(BerCodec, EveryTruncationIsRefused)
{
    auto key = p11_test::MakeRsaKey(1024);
    const auto v = p11_test::RsaValues(key.get());
    const RsaPrivateValues values{Span(v[0]), Span(v[1]), Span(v[2]), Span(v[3]),
                                  Span(v[4]), Span(v[5]), Span(v[6]), Span(v[7])};
    DerBytes der;
    CK_ULONG len = 0;
    ASSERT_EQ(CKR_OK, ber_encode_RSAPrivateKey(false, &der, &len, values));
    const Bytes certificate = p11_test::MakeCertificate(key.get(), "truncated");
    // Runs from empty input to one byte short of the whole. A new map for each cut keeps values
    // from a partly decoded key out of the next round.
    for (CK_ULONG cut = 0; cut < len; ++cut) {
        const Bytes part(der.begin(), der.begin() + static_cast<long>(cut));
        CAttributesMap map;
        EXPECT_NE(CKR_OK, ber_decode_RSAPrivateKey(part.data(), part.size(), map)) << cut;
    }
    // The modulus lies well before the end of a certificate, so this also demands a refusal when
    // only the bytes after it are cut off.
    for (size_t cut = 0; cut < certificate.size(); ++cut) {
        const Bytes part(certificate.begin(), certificate.begin() + static_cast<long>(cut));
        std::vector<CK_BYTE> modulus;
        EXPECT_FALSE(cert_x509_get_modulus(part.data(), part.size(), &modulus)) << cut;
    }
}

TEST(BerCodec, CertificateModulus)
{
    // Two key sizes give moduli of 128 and 256 bytes, which need different length forms in the
    // certificate.
    for (int bits : {1024, 2048}) {
        auto key = p11_test::MakeRsaKey(bits);
        const Bytes certificate = p11_test::MakeCertificate(key.get(), "modulus");
        std::vector<CK_BYTE> modulus;
        ASSERT_TRUE(cert_x509_get_modulus(certificate.data(), certificate.size(), &modulus)) << bits;
        EXPECT_EQ(Bytes(modulus.begin(), modulus.end()), p11_test::RsaValues(key.get())[0]) << bits;
    }
}

}  // namespace
