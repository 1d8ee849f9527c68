// WrapMaterialTest.cpp - the key material of wrapping and unwrapping: what
// the wrap side takes out of a key's attributes (a length query allocates
// nothing), what the unwrap side stores for each key type and length, the
// flags an unwrapped key ends with, and the key type of PKCS#8 material.
#include <gtest/gtest.h>

#include "OpenSslPeer.h"
#include "attr/AttributesMap.h"
#include "keys/WrapMaterial.h"

namespace {

using namespace p11;
using p11_test::Bytes;

// Reads an attribute back as plain bytes, so that it can be compared with the expected material in
// one step.
Bytes Value(const CAttributesMap& map, CK_ATTRIBUTE_TYPE type = CKA_VALUE)
{
    // Held in a named variable so that it lives until the bytes behind its pointer have been
    // copied.
    const CAttrCopy a = map.GetAttr(type);
    // An absent attribute gives the same empty result as one of length 0, so this helper cannot
    // tell the two apart.
    if (!a) return {};
    const CK_BYTE* p = static_cast<const CK_BYTE*>(a->pValue);
    return Bytes(p, p + a->ulValueLen);
}

Bytes Material(size_t n)
{
    Bytes b(n);
    // Counting up from 1 makes each byte show its position for the sizes used here. A test can
    // then tell whether bytes came from the start or the end of the material.
    for (size_t i = 0; i < n; ++i) b[i] = static_cast<unsigned char>(i + 1);
    return b;
}

TEST(WrapMaterialTest, SecretKeyValuesAndLengthQueries)
{
    CAttributesMap des3;
    const Bytes value = Material(24);
    ASSERT_EQ(CKR_OK, des3.SetAttr(CKA_VALUE, value.data(), value.size()));
    DerBytes material;
    CK_ULONG length = 0;
    // The flag true asks for the length only: it must be set to 24 while the output stays empty.
    ASSERT_EQ(CKR_OK, des3_wrap_get_data(des3, true, &material, &length));
    EXPECT_EQ(24u, length);
    EXPECT_TRUE(material.empty()) << "a length query allocates nothing";
    // Goes through the lookup by key type, so this also proves that the entry for DES3 leads to a
    // working function.
    ASSERT_EQ(CKR_OK, WrapFunctionOf(CKK_DES3)(des3, false, &material, &length));
    EXPECT_EQ(value, Bytes(material.begin(), material.end()));
    CAttributesMap empty;
    // The map has no CKA_VALUE, which makes the key not wrappable rather than the call failed.
    EXPECT_EQ(CKR_KEY_NOT_WRAPPABLE, aes_wrap_get_data(empty, false, &material, &length));
    // The map does hold a value here, so the null length pointer is the reason for the error.
    EXPECT_EQ(CKR_FUNCTION_FAILED, aes_wrap_get_data(des3, false, &material, nullptr));
    // A key type without a wrap function gives a null pointer, so callers must check the result
    // before calling it.
    EXPECT_EQ(nullptr, WrapFunctionOf(CKK_DES2)) << "DES2 keys are not wrapped";
    EXPECT_NE(nullptr, WrapFunctionOf(CKK_SMS4));
}

TEST(WrapMaterialTest, PrivateKeysBothWays)
{
    p11_test::Pkey key = p11_test::MakeRsaKey(1024);
    const std::vector<Bytes> v = p11_test::RsaValues(key.get());
    // The order must match that of RsaValues, because both lists are paired by index. The
    // coefficient comes last, which lets a loop to 7 leave out just that component.
    const CK_ATTRIBUTE_TYPE types[] = {CKA_MODULUS,  CKA_PUBLIC_EXPONENT, CKA_PRIVATE_EXPONENT, CKA_PRIME_1,
                                       CKA_PRIME_2,  CKA_EXPONENT_1,      CKA_EXPONENT_2,       CKA_COEFFICIENT};
    CAttributesMap rsa;
    for (size_t i = 0; i < 8; ++i) ASSERT_EQ(CKR_OK, rsa.SetAttr(types[i], v[i].data(), v[i].size()));
    DerBytes material;
    CK_ULONG length = 0;
    ASSERT_EQ(CKR_OK, rsa_priv_wrap_get_data(rsa, false, &material, &length));
    CK_KEY_TYPE type = 0;
    // The key type is read from the wrapped material itself, without help from the attributes.
    ASSERT_EQ(CKR_OK, get_private_key_type(material.data(), length, &type));
    EXPECT_EQ(CKK_RSA, type);
    CAttributesMap back;
    ASSERT_EQ(CKR_OK, ckm_priv_key_unwrap(back, CKK_RSA, material.data(), length));
    // Each component must come back byte for byte, which closes the round trip from attributes to
    // material and back.
    for (size_t i = 0; i < 8; ++i) EXPECT_EQ(v[i], Value(back, types[i])) << i;
    // An unwrapped key was not generated here, so CKA_LOCAL has to be false.
    EXPECT_EQ(Bytes{0}, Value(back, CKA_LOCAL));
    // The material is sound RSA, so only the mismatch with the requested type can cause this
    // refusal.
    EXPECT_EQ(CKR_WRAPPED_KEY_INVALID, ckm_priv_key_unwrap(back, CKK_EC, material.data(), length));

    // A missing component, and one longer than a 4096-bit key's.
    CAttributesMap noCoefficient;
    for (size_t i = 0; i < 7; ++i) noCoefficient.SetAttr(types[i], v[i].data(), v[i].size());
    // Even a length query looks at all components, so an incomplete key is refused before any data
    // is asked for.
    EXPECT_EQ(CKR_FUNCTION_FAILED, rsa_priv_wrap_get_data(noCoefficient, true, &material, &length));
    // One byte over the limit is the smallest length that must be refused.
    const Bytes huge(kMaxWrapComponent + 1, 0x7f);
    // Replaces the good modulus, so rsa cannot serve as a valid key after this line.
    rsa.SetAttr(CKA_MODULUS, huge.data(), huge.size());
    EXPECT_EQ(CKR_FUNCTION_FAILED, rsa_priv_wrap_get_data(rsa, true, &material, &length));
    // Material that is not PrivateKeyInfo of RSA or DSA.
    const Bytes ecOid = {0x30, 0x13, 0x02, 0x01, 0x00, 0x30, 0x09, 0x06, 0x07, 0x2a, 0x86, 0x48, 0xce, 0x3d, 0x02,
                         0x01, 0x04, 0x03, 0x02, 0x01, 0x01};
    EXPECT_EQ(CKR_TEMPLATE_INCOMPLETE, get_private_key_type(ecOid.data(), ecOid.size(), &type));
}

TEST(WrapMaterialTest, SecretKeyUnwrapLengths)
{
    // The table rows hold references to these two buffers, so they must outlive the table.
    const Bytes forty = Material(40), thirtyTwo = Material(32);
    struct Case {
        CK_KEY_TYPE type;
        const Bytes& material;
        CK_ULONG valueLen;  // kAllOnes: none
        // When true, the key is taken from the last bytes of the material and not the first.
        bool fromEnd;
        CK_RV rv;
        // For DES3 with 40 bytes of material, 24 are stored: values 1 to 24 from the start, or 17
        // to 40 from the end.
        size_t stored;
        // The CKA_VALUE_LEN read back afterwards, with kAllOnes for none. A generic secret with
        // length 0 takes all 32 bytes and then has its length set to 32. This is compared only in
        // rows that succeed.
        CK_ULONG lengthAfter;
    } cases[] = {
        {CKK_DES3, forty, kAllOnes, false, CKR_OK, 24, kAllOnes},
        {CKK_DES3, forty, kAllOnes, true, CKR_OK, 24, kAllOnes},
        {CKK_DES, forty, kAllOnes, false, CKR_OK, 8, kAllOnes},
        {CKK_SMS4, forty, kAllOnes, false, CKR_OK, 16, kAllOnes},
        {CKK_AES, forty, kAllOnes, false, CKR_OK, 16, kAllOnes},
        {CKK_AES, forty, 24, false, CKR_OK, 24, 24},
        {CKK_AES, thirtyTwo, 32, false, CKR_OK, 32, 32},
        {CKK_AES, thirtyTwo, 40, false, CKR_ATTRIBUTE_VALUE_INVALID, 0, 40},
        {CKK_GENERIC_SECRET, thirtyTwo, 20, false, CKR_OK, 20, 20},
        {CKK_GENERIC_SECRET, thirtyTwo, 0, false, CKR_OK, 32, 32},
        {CKK_GENERIC_SECRET, thirtyTwo, 40, false, CKR_ATTRIBUTE_VALUE_INVALID, 0, 40},
        {CKK_GENERIC_SECRET, thirtyTwo, kAllOnes, false, CKR_FUNCTION_FAILED, 0, kAllOnes},
        {CKK_DES2, thirtyTwo, kAllOnes, false, CKR_WRAPPED_KEY_INVALID, 0, kAllOnes},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.type) + " " + std::to_string(c.valueLen) + (c.fromEnd ? " from the end" : ""));
        CAttributesMap map;
        // The attribute is left out altogether for kAllOnes, since absent and 0 differ: a generic
        // secret fails without a length but accepts 0.
        if (c.valueLen != kAllOnes) map.SetAttr_Val(CKA_VALUE_LEN, c.valueLen);
        map.SetAttr_Val(CKA_SENSITIVE, static_cast<CK_BYTE>(CK_TRUE));
        map.SetAttr_Val(CKA_EXTRACTABLE, static_cast<CK_BYTE>(CK_FALSE));
        EXPECT_EQ(c.rv, ckm_secret_key_unwrap(map, c.type, c.material.data(), c.material.size(), c.fromEnd));
        // After a refusal there is no stored key to compare.
        if (c.rv != CKR_OK) continue;
        const Bytes expected = c.fromEnd ? Bytes(c.material.end() - static_cast<long>(c.stored), c.material.end())
                                         : Bytes(c.material.begin(), c.material.begin() + static_cast<long>(c.stored));
        EXPECT_EQ(expected, Value(map));
        EXPECT_EQ(c.lengthAfter, map.GetAttr_Val<CK_ULONG>(CKA_VALUE_LEN));
        // Not local, no history; sensitivity and extractability as the template had them.
        EXPECT_EQ(Bytes{0}, Value(map, CKA_LOCAL));
        // False although CKA_SENSITIVE is true, because the key's past outside the token is
        // unknown. The same holds for CKA_NEVER_EXTRACTABLE.
        EXPECT_EQ(Bytes{0}, Value(map, CKA_ALWAYS_SENSITIVE));
        EXPECT_EQ(Bytes{0}, Value(map, CKA_NEVER_EXTRACTABLE));
        EXPECT_EQ(Bytes{1}, Value(map, CKA_SENSITIVE));
        EXPECT_EQ(Bytes{0}, Value(map, CKA_EXTRACTABLE));
    }
    CAttributesMap map;
    const Bytes sixteen = Material(16);
    // DES3 needs 24 bytes, so 16 are refused and not padded.
    EXPECT_EQ(CKR_WRAPPED_KEY_INVALID, ckm_secret_key_unwrap(map, CKK_DES3, sixteen.data(), 16, false));
}

}  // namespace
