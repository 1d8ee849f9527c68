// TemplatesTest.cpp - the template engine over every class and key type:
// defaults, required attributes per operation, value rules, read-only and
// inconsistent attributes, unsupported subclasses and exportability.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "attr/AttributesMap.h"
#include "templates/TemplateEngine.h"

namespace {

using namespace p11;

// An attribute of a test template, its value kept alive by the case.
struct A {
    CK_ATTRIBUTE_TYPE type;
    // The size of this string becomes the attribute length, so zero bytes inside a value count and
    // an empty string stands for a value of length 0.
    std::string value;
};
// The count-and-character constructor makes false one zero byte. A string built from the literal
// "\0" alone would come out empty, and the attribute would have length 0.
A Bool(CK_ATTRIBUTE_TYPE t, bool v) { return {t, std::string(1, v ? '\1' : '\0')}; }
// Copies the native bytes of the number, so the length is sizeof(CK_ULONG) and the byte order is
// the host's. With an 8-byte CK_ULONG, the rows that pass 4-byte strings for a type or a bit count
// have a wrong length and must be refused.
A Ulong(CK_ATTRIBUTE_TYPE t, CK_ULONG v) { return {t, std::string(reinterpret_cast<const char*>(&v), sizeof v)}; }
// The fill is not zero on purpose: big integers lose their leading zeros when stored, so a zero
// fill would change the length a case means to test.
A Bytes(CK_ATTRIBUTE_TYPE t, size_t n, char fill = '\x11') { return {t, std::string(n, fill)}; }

// What building an object from the template does to it: defaults, the
// rules of each given attribute, the required check, the join.
CK_RV Build(const std::vector<A>& attrs, CK_OBJECT_CLASS cls, CK_ULONG sub, CK_ULONG op, CAttributesMap* out = nullptr)
{
    // The caller's attributes stay in a map of their own until the join. The rules and the
    // required check then see what the caller gave and not the defaults, so a default cannot hide
    // a missing attribute.
    CAttributesMap tmpl;
    // An error from storing an attribute ends the build at once and becomes the result of the
    // case.
    for (const A& a : attrs)
        if (CK_RV rv = tmpl.SetAttr(a.type, a.value.data(), a.value.size())) return rv;
    CAttributesMap object;
    // Defaults come first, so a class or subclass refused here never reaches the rules for single
    // attributes. This decides which code a case with an unsupported type ends with.
    if (CK_RV rv = template_add_default_attributes(object, cls, sub, op)) return rv;
    // The rules for given attributes run before the required check, so a forbidden attribute is
    // reported ahead of a missing one. The row "rsa private with bits" lacks all the RSA private
    // parts, yet it expects CKR_TEMPLATE_INCONSISTENT and not CKR_TEMPLATE_INCOMPLETE.
    if (CK_RV rv = template_validate_attributes(tmpl, cls, sub, op)) return rv;
    if (CK_RV rv = template_check_required_attributes(tmpl, cls, sub, op)) return rv;
    // Joining the template into the defaults lets the caller's values replace them. The other
    // direction would put defaults over given values.
    if (CK_RV rv = object.Join(tmpl)) return rv;
    // The result is handed out only when each step has passed, so after an error the caller's map
    // is as it was before the call.
    if (out) out->Join(object);
    return CKR_OK;
}

// The bytes are filler and not a real key, since the rules tested here look at which attributes
// are present and how long they are. A modulus of 128 bytes has the size of a 1024-bit key.
const A kRsaPublicParts[] = {Bytes(CKA_MODULUS, 128), Bytes(CKA_PUBLIC_EXPONENT, 3)};

// The base is taken by value, so a shared list such as rsaPub can serve several rows without one
// row's additions showing up in another.
std::vector<A> With(std::vector<A> base, std::initializer_list<A> more)
{
    base.insert(base.end(), more.begin(), more.end());
    return base;
}

// Gives the eight RSA private key components without class and key type. A create template needs
// those two as well, and the case adds them through With.
std::vector<A> RsaPrivateParts()
{
    std::vector<A> parts;
    // Equal filler lengths are enough, as no arithmetic relation between the components is
    // expected by the case that uses them.
    for (CK_ATTRIBUTE_TYPE t : {CKA_MODULUS, CKA_PUBLIC_EXPONENT, CKA_PRIVATE_EXPONENT, CKA_PRIME_1, CKA_PRIME_2,
                                CKA_EXPONENT_1, CKA_EXPONENT_2, CKA_COEFFICIENT})
        parts.push_back(Bytes(t, 16));
    return parts;
}

// One row of the rules table. The class and subclass passed to the engine are separate from any
// CKA_CLASS or CKA_KEY_TYPE in the attributes, so a row can leave those out or make them disagree,
// as "certificate type 2" does.
struct Case {
    // Printed when the row fails, and the only thing that tells which row it was, so it should
    // stay unique.
    const char* name;
    std::vector<A> attrs;
    CK_OBJECT_CLASS cls;
    // The key type or certificate type that selects the rules. Data objects have no subclass and
    // pass ~0UL.
    CK_ULONG sub;
    // The same attribute can be allowed in one operation and refused in another: CKA_TOKEN passes
    // in a copy but is read-only in a modify.
    CK_ULONG op;
    // The first error that Build meets, or CKR_OK. A template with two faults shows only the one
    // found by the earlier step.
    CK_RV rv;
};

// Some flags may change in one direction only. In a modify of a private key, CKA_SENSITIVE may
// become true but not false, and CKA_EXTRACTABLE may become false but not true, so a key can be
// locked down later but not opened up. The opposite rows expect CKR_ATTRIBUTE_READ_ONLY.
TEST(Templates, RulesOfEveryClassAndKeyType)
{
    // One-letter names for the operations keep each row of the table short.
    const CK_ULONG C = TEMPLATE_CREATE, K = TEMPLATE_KEYGEN, M = TEMPLATE_MODIFY, P = TEMPLATE_COPY,
                   D = TEMPLATE_DERIVE, U = TEMPLATE_UNWRAP;
    // The array is turned into a vector because With takes and returns vectors.
    const std::vector<A> rsaPub(std::begin(kRsaPublicParts), std::end(kRsaPublicParts));
    // Rows mostly come in pairs on both sides of a rule, so a changed limit makes one of them
    // fail. RSA key generation takes 1024 bits but refuses 1028 and 4096. A DSA prime of 64 or 72
    // bytes passes and one of 68 does not, while a subprime of 20 bytes passes and one of 21 does
    // not. A length of 0 is refused for RC2 but accepted for RC5. An AES key length of 20 is
    // refused, and an AES value of 24 bytes is accepted.
    const Case cases[] = {
        // Common layer and data objects.
        {"data with its class only", {Ulong(CKA_CLASS, CKO_DATA)}, CKO_DATA, ~0UL, C, CKR_OK},
        {"create without class", {Bytes(CKA_LABEL, 2)}, CKO_DATA, ~0UL, C, CKR_TEMPLATE_INCOMPLETE},
        {"modulus in a data object", {Ulong(CKA_CLASS, CKO_DATA), Bytes(CKA_MODULUS, 8)}, CKO_DATA, ~0UL, C,
         CKR_TEMPLATE_INCONSISTENT},
        {"token changed", {Bool(CKA_TOKEN, true)}, CKO_DATA, ~0UL, M, CKR_ATTRIBUTE_READ_ONLY},
        {"private changed", {Bool(CKA_PRIVATE, true)}, CKO_DATA, ~0UL, M, CKR_ATTRIBUTE_READ_ONLY},
        {"class changed", {Ulong(CKA_CLASS, CKO_DATA)}, CKO_DATA, ~0UL, M, CKR_ATTRIBUTE_READ_ONLY},
        {"token in a copy", {Bool(CKA_TOKEN, true)}, CKO_DATA, ~0UL, P, CKR_OK},
        {"label changed", {Bytes(CKA_LABEL, 4)}, CKO_DATA, ~0UL, M, CKR_OK},
        {"data value changed", {Bytes(CKA_VALUE, 4), Bytes(CKA_OBJECT_ID, 3)}, CKO_DATA, ~0UL, M, CKR_OK},
        {"hardware feature", {Ulong(CKA_CLASS, CKO_HW_FEATURE)}, CKO_HW_FEATURE, ~0UL, C, CKR_ATTRIBUTE_VALUE_INVALID},
        // Certificates.
        {"x509 complete", {Ulong(CKA_CLASS, CKO_CERTIFICATE), Ulong(CKA_CERTIFICATE_TYPE, CKC_X_509),
                           Bytes(CKA_SUBJECT, 9), Bytes(CKA_VALUE, 30)}, CKO_CERTIFICATE, CKC_X_509, C, CKR_OK},
        {"x509 copy without subject", {Bytes(CKA_LABEL, 1)}, CKO_CERTIFICATE, CKC_X_509, P, CKR_TEMPLATE_INCOMPLETE},
        {"certificate type 2", {Ulong(CKA_CLASS, CKO_CERTIFICATE), Ulong(CKA_CERTIFICATE_TYPE, 2), Bytes(CKA_SUBJECT, 9),
                                Bytes(CKA_VALUE, 30)}, CKO_CERTIFICATE, CKC_X_509, C, CKR_ATTRIBUTE_VALUE_INVALID},
        {"certificate type of 4 bytes", {{CKA_CERTIFICATE_TYPE, std::string(4, '\0')}}, CKO_CERTIFICATE, CKC_X_509,
         C, CKR_ATTRIBUTE_VALUE_INVALID},
        {"vendor certificate type", {Ulong(CKA_CLASS, CKO_CERTIFICATE), Ulong(CKA_CERTIFICATE_TYPE, CKC_VENDOR_DEFINED)},
         CKO_CERTIFICATE, CKC_X_509, C, CKR_TEMPLATE_INCOMPLETE},
        {"vendor certificate attributes", {Bytes(CKA_LABEL, 1)}, CKO_CERTIFICATE, CKC_VENDOR_DEFINED, C,
         CKR_ATTRIBUTE_TYPE_INVALID},
        {"certificate subject changed", {Bytes(CKA_SUBJECT, 3)}, CKO_CERTIFICATE, CKC_X_509, M, CKR_ATTRIBUTE_READ_ONLY},
        // Key layers.
        {"key local", With(rsaPub, {Ulong(CKA_CLASS, CKO_PUBLIC_KEY), Ulong(CKA_KEY_TYPE, CKK_RSA), Bool(CKA_LOCAL, true)}),
         CKO_PUBLIC_KEY, CKK_RSA, C, CKR_ATTRIBUTE_READ_ONLY},
        {"key type missing", With(rsaPub, {Ulong(CKA_CLASS, CKO_PUBLIC_KEY)}), CKO_PUBLIC_KEY, CKK_RSA, C,
         CKR_TEMPLATE_INCOMPLETE},
        {"private sensitive set later", {Bool(CKA_SENSITIVE, true)}, CKO_PRIVATE_KEY, CKK_RSA, M, CKR_OK},
        {"private sensitive cleared later", {Bool(CKA_SENSITIVE, false)}, CKO_PRIVATE_KEY, CKK_RSA, M,
         CKR_ATTRIBUTE_READ_ONLY},
        {"private extractable cleared later", {Bool(CKA_EXTRACTABLE, false)}, CKO_PRIVATE_KEY, CKK_RSA, M, CKR_OK},
        {"private extractable set later", {Bool(CKA_EXTRACTABLE, true)}, CKO_PRIVATE_KEY, CKK_RSA, M,
         CKR_ATTRIBUTE_READ_ONLY},
        {"never extractable", {Bool(CKA_NEVER_EXTRACTABLE, false)}, CKO_PRIVATE_KEY, CKK_RSA, K, CKR_ATTRIBUTE_READ_ONLY},
        {"secret sensitive false in derive", {Bool(CKA_SENSITIVE, false)}, CKO_SECRET_KEY, CKK_DES, D, CKR_OK},
        {"secret always sensitive", {Bool(CKA_ALWAYS_SENSITIVE, true)}, CKO_SECRET_KEY, CKK_DES, C,
         CKR_ATTRIBUTE_READ_ONLY},
        // RSA.
        {"rsa keygen 1024 bits", {Ulong(CKA_MODULUS_BITS, 1024), Bytes(CKA_PUBLIC_EXPONENT, 3)}, CKO_PUBLIC_KEY, CKK_RSA,
         K, CKR_OK},
        {"rsa keygen 1028 bits", {Ulong(CKA_MODULUS_BITS, 1028), Bytes(CKA_PUBLIC_EXPONENT, 3)}, CKO_PUBLIC_KEY, CKK_RSA,
         K, CKR_ATTRIBUTE_VALUE_INVALID},
        {"rsa keygen 4096 bits", {Ulong(CKA_MODULUS_BITS, 4096), Bytes(CKA_PUBLIC_EXPONENT, 3)}, CKO_PUBLIC_KEY, CKK_RSA,
         K, CKR_ATTRIBUTE_VALUE_INVALID},
        {"rsa keygen bits of 4 bytes", {{CKA_MODULUS_BITS, std::string("\0\4\0\0", 4)}}, CKO_PUBLIC_KEY, CKK_RSA, K,
         CKR_ATTRIBUTE_VALUE_INVALID},
        {"rsa keygen without bits", {Bytes(CKA_PUBLIC_EXPONENT, 3)}, CKO_PUBLIC_KEY, CKK_RSA, K, CKR_TEMPLATE_INCOMPLETE},
        {"rsa create with bits", With(rsaPub, {Ulong(CKA_CLASS, CKO_PUBLIC_KEY), Ulong(CKA_KEY_TYPE, CKK_RSA),
                                               Ulong(CKA_MODULUS_BITS, 1024)}), CKO_PUBLIC_KEY, CKK_RSA, C,
         CKR_ATTRIBUTE_READ_ONLY},
        {"rsa create without exponent", {Ulong(CKA_CLASS, CKO_PUBLIC_KEY), Ulong(CKA_KEY_TYPE, CKK_RSA),
                                         Bytes(CKA_MODULUS, 128)}, CKO_PUBLIC_KEY, CKK_RSA, C, CKR_TEMPLATE_INCOMPLETE},
        {"rsa private complete", With(RsaPrivateParts(), {Ulong(CKA_CLASS, CKO_PRIVATE_KEY), Ulong(CKA_KEY_TYPE, CKK_RSA)}),
         CKO_PRIVATE_KEY, CKK_RSA, C, CKR_OK},
        {"rsa private without coefficient", {Ulong(CKA_CLASS, CKO_PRIVATE_KEY), Ulong(CKA_KEY_TYPE, CKK_RSA),
                                             Bytes(CKA_MODULUS, 8)}, CKO_PRIVATE_KEY, CKK_RSA, C, CKR_TEMPLATE_INCOMPLETE},
        {"rsa private with bits", {Ulong(CKA_MODULUS_BITS, 1024)}, CKO_PRIVATE_KEY, CKK_RSA, C, CKR_TEMPLATE_INCONSISTENT},
        {"rsa private modulus later", {Bytes(CKA_MODULUS, 8)}, CKO_PRIVATE_KEY, CKK_RSA, M, CKR_ATTRIBUTE_READ_ONLY},
        // DSA, DH, EC, KEA.
        {"dsa subprime 20", {Bytes(CKA_PRIME, 64), Bytes(CKA_SUBPRIME, 20), Bytes(CKA_BASE, 64)}, CKO_PUBLIC_KEY, CKK_DSA,
         K, CKR_OK},
        {"dsa subprime 21", {Bytes(CKA_SUBPRIME, 21)}, CKO_PUBLIC_KEY, CKK_DSA, K, CKR_ATTRIBUTE_VALUE_INVALID},
        {"dsa prime 72", {Bytes(CKA_PRIME, 72), Bytes(CKA_SUBPRIME, 20), Bytes(CKA_BASE, 64)}, CKO_PUBLIC_KEY, CKK_DSA, K,
         CKR_OK},
        {"dsa prime 68", {Bytes(CKA_PRIME, 68)}, CKO_PUBLIC_KEY, CKK_DSA, K, CKR_ATTRIBUTE_VALUE_INVALID},
        {"dsa private prime in keygen", {Bytes(CKA_PRIME, 64)}, CKO_PRIVATE_KEY, CKK_DSA, K, CKR_ATTRIBUTE_READ_ONLY},
        {"kea base 68", {Bytes(CKA_BASE, 68)}, CKO_PUBLIC_KEY, CKK_KEA, K, CKR_ATTRIBUTE_VALUE_INVALID},
        {"dh private value bits", {Ulong(CKA_CLASS, CKO_PRIVATE_KEY), Ulong(CKA_KEY_TYPE, CKK_DH), Bytes(CKA_PRIME, 8),
                                   Bytes(CKA_BASE, 8), Bytes(CKA_VALUE, 8), Ulong(CKA_VALUE_BITS, 8)},
         CKO_PRIVATE_KEY, CKK_DH, C, CKR_ATTRIBUTE_READ_ONLY},
        {"dh public keygen", {Bytes(CKA_PRIME, 8), Bytes(CKA_BASE, 8)}, CKO_PUBLIC_KEY, CKK_DH, K, CKR_OK},
        {"ec keygen 256 bits", {Bytes(CKA_EC_PARAMS, 10), Ulong(CKA_MODULUS_BITS, 256)}, CKO_PUBLIC_KEY, CKK_EC, K, CKR_OK},
        {"ec keygen 521 bits", {Bytes(CKA_EC_PARAMS, 10), Ulong(CKA_MODULUS_BITS, 521)}, CKO_PUBLIC_KEY, CKK_EC, K,
         CKR_ATTRIBUTE_VALUE_INVALID},
        {"ec private create", {Ulong(CKA_CLASS, CKO_PRIVATE_KEY), Ulong(CKA_KEY_TYPE, CKK_EC), Bytes(CKA_EC_PARAMS, 10),
                               Bytes(CKA_VALUE, 32)}, CKO_PRIVATE_KEY, CKK_EC, C, CKR_OK},
        // SM2.
        {"sm2 x of 31 bytes", {Bytes(CKA_SM2_X, 31)}, CKO_SM2_PUBLIC_KEY, CKK_SM2, C, CKR_ATTRIBUTE_VALUE_INVALID},
        {"sm2 192 bits", {Ulong(CKA_MODULUS_BITS, 192)}, CKO_PUBLIC_KEY, CKK_SM2, C, CKR_ATTRIBUTE_VALUE_INVALID},
        {"sm2 public", {Ulong(CKA_CLASS, CKO_PUBLIC_KEY), Ulong(CKA_KEY_TYPE, CKK_SM2), Bytes(CKA_SM2_X, 32),
                        Bytes(CKA_SM2_Y, 32), Ulong(CKA_MODULUS_BITS, 256)}, CKO_PUBLIC_KEY, CKK_SM2, C, CKR_OK},
        {"sm2 private point", {Bytes(CKA_SM2_X, 5)}, CKO_SM2_PRIVATE_KEY, CKK_SM2, M, CKR_OK},
        // Secret keys.
        {"des value 7", {Ulong(CKA_CLASS, CKO_SECRET_KEY), Ulong(CKA_KEY_TYPE, CKK_DES), Bytes(CKA_VALUE, 7)},
         CKO_SECRET_KEY, CKK_DES, C, CKR_ATTRIBUTE_VALUE_INVALID},
        {"des value len", {Ulong(CKA_VALUE_LEN, 8)}, CKO_SECRET_KEY, CKK_DES, K, CKR_TEMPLATE_INCONSISTENT},
        {"des3 create", {Ulong(CKA_CLASS, CKO_SECRET_KEY), Ulong(CKA_KEY_TYPE, CKK_DES3), Bytes(CKA_VALUE, 24)},
         CKO_SECRET_KEY, CKK_DES3, C, CKR_OK},
        {"des create without value", {Ulong(CKA_CLASS, CKO_SECRET_KEY), Ulong(CKA_KEY_TYPE, CKK_DES)}, CKO_SECRET_KEY,
         CKK_DES, C, CKR_TEMPLATE_INCOMPLETE},
        {"aes value 24", {Ulong(CKA_CLASS, CKO_SECRET_KEY), Ulong(CKA_KEY_TYPE, CKK_AES), Bytes(CKA_VALUE, 24)},
         CKO_SECRET_KEY, CKK_AES, C, CKR_OK},
        {"aes value len 20", {Ulong(CKA_VALUE_LEN, 20)}, CKO_SECRET_KEY, CKK_AES, K, CKR_ATTRIBUTE_VALUE_INVALID},
        {"aes value len 32 in modify", {Ulong(CKA_VALUE_LEN, 32)}, CKO_SECRET_KEY, CKK_AES, M, CKR_ATTRIBUTE_READ_ONLY},
        {"aes value 16 in modify", {Bytes(CKA_VALUE, 16)}, CKO_SECRET_KEY, CKK_AES, M, CKR_ATTRIBUTE_READ_ONLY},
        {"aes value 16 in copy", {Bytes(CKA_VALUE, 16)}, CKO_SECRET_KEY, CKK_AES, P, CKR_ATTRIBUTE_READ_ONLY},
        {"private key always authenticate false", {Bool(CKA_ALWAYS_AUTHENTICATE, false)}, CKO_PRIVATE_KEY, CKK_RSA,
         K, CKR_OK},
        {"private key always authenticate true", {Bool(CKA_ALWAYS_AUTHENTICATE, true)}, CKO_PRIVATE_KEY, CKK_RSA,
         C, CKR_ATTRIBUTE_READ_ONLY},
        {"rc2 keygen without length", {Bool(CKA_ENCRYPT, true)}, CKO_SECRET_KEY, CKK_RC2, K, CKR_TEMPLATE_INCOMPLETE},
        {"rc2 keygen length 0", {Ulong(CKA_VALUE_LEN, 0)}, CKO_SECRET_KEY, CKK_RC2, K, CKR_ATTRIBUTE_VALUE_INVALID},
        {"rc4 value in keygen", {Bytes(CKA_VALUE, 8), Ulong(CKA_VALUE_LEN, 8)}, CKO_SECRET_KEY, CKK_RC4, K,
         CKR_ATTRIBUTE_READ_ONLY},
        {"rc5 length 0", {Ulong(CKA_VALUE_LEN, 0)}, CKO_SECRET_KEY, CKK_RC5, K, CKR_OK},
        {"cast5 value 17", {Bytes(CKA_VALUE, 17)}, CKO_SECRET_KEY, CKK_CAST5, C, CKR_ATTRIBUTE_VALUE_INVALID},
        {"sms4 value 16", {Ulong(CKA_CLASS, CKO_SECRET_KEY), Ulong(CKA_KEY_TYPE, CKK_SMS4), Bytes(CKA_VALUE, 16)},
         CKO_SECRET_KEY, CKK_SMS4, C, CKR_OK},
        {"generic value and length", {Ulong(CKA_CLASS, CKO_SECRET_KEY), Ulong(CKA_KEY_TYPE, CKK_GENERIC_SECRET),
                                      Bytes(CKA_VALUE, 5), Ulong(CKA_VALUE_LEN, 5)}, CKO_SECRET_KEY, CKK_GENERIC_SECRET,
         C, CKR_ATTRIBUTE_READ_ONLY},
        {"generic value only", {Bytes(CKA_VALUE, 5)}, CKO_SECRET_KEY, CKK_GENERIC_SECRET, C, CKR_OK},
        {"generic without value", {Bool(CKA_SIGN, true)}, CKO_SECRET_KEY, CKK_GENERIC_SECRET, C, CKR_TEMPLATE_INCOMPLETE},
        {"generic keygen with length", {Ulong(CKA_VALUE_LEN, 40)}, CKO_SECRET_KEY, CKK_GENERIC_SECRET, K, CKR_OK},
        // Unsupported subclasses and classes.
        {"public key of type 0x42", {Bytes(CKA_LABEL, 1)}, CKO_PUBLIC_KEY, 0x42, C, CKR_ATTRIBUTE_VALUE_INVALID},
        {"secret key of type 0x42", {Bytes(CKA_LABEL, 1)}, CKO_SECRET_KEY, 0x42, C, CKR_ATTRIBUTE_VALUE_INVALID},
        {"class 0x42", {Bytes(CKA_LABEL, 1)}, 0x42, 0, C, CKR_ATTRIBUTE_VALUE_INVALID},
    };
    (void)U;
    // EXPECT and not ASSERT, so one failing row does not hide the rows after it. Each row builds
    // fresh maps and depends on no other row.
    for (const Case& c : cases) EXPECT_EQ(Build(c.attrs, c.cls, c.sub, c.op), c.rv) << c.name;
}

// Calls the validation directly, without the defaults step that Build runs first. The codes can
// therefore differ from the table: a secret key of type 0x42 gives CKR_ATTRIBUTE_TYPE_INVALID here
// but CKR_ATTRIBUTE_VALUE_INVALID through Build.
TEST(Templates, UnsupportedSubclassesWhenValidating)
{
    CK_BYTE one = 1;
    // A label is accepted for known classes, so a refusal below comes from the class or subclass
    // and not from the attribute itself.
    CK_ATTRIBUTE label = {CKA_LABEL, &one, 1};
    EXPECT_EQ(template_validate_attribute(&label, CKO_PRIVATE_KEY, 0x42, TEMPLATE_CREATE), CKR_ATTRIBUTE_TYPE_INVALID);
    EXPECT_EQ(template_validate_attribute(&label, CKO_SECRET_KEY, 0x42, TEMPLATE_CREATE), CKR_ATTRIBUTE_TYPE_INVALID);
    // Public keys answer an unknown key type with a different code than private and secret keys
    // do. Merging the three paths would break this line or the two above it.
    EXPECT_EQ(template_validate_attribute(&label, CKO_PUBLIC_KEY, 0x42, TEMPLATE_CREATE), CKR_ATTRIBUTE_VALUE_INVALID);
    // An unknown certificate type gets the same code as the vendor-defined type has in the table.
    EXPECT_EQ(template_validate_attribute(&label, CKO_CERTIFICATE, 7, TEMPLATE_CREATE), CKR_ATTRIBUTE_TYPE_INVALID);
    // Here the class itself is unknown, so the subclass plays no part.
    EXPECT_EQ(template_validate_attribute(&label, 0x42, 0, TEMPLATE_CREATE), CKR_ATTRIBUTE_VALUE_INVALID);
    // A null attribute is reported as CKR_FUNCTION_FAILED and is not dereferenced, even for a
    // known class.
    EXPECT_EQ(template_validate_attribute(nullptr, CKO_DATA, 0, TEMPLATE_CREATE), CKR_FUNCTION_FAILED);
    // The base layer takes no class or subclass, so it can be checked alone: a label may be
    // modified on any object as far as this layer is concerned.
    EXPECT_EQ(template_validate_base_attribute(&label, TEMPLATE_MODIFY), CKR_OK);
}

TEST(Templates, DefaultsOfEachFamily)
{
    CAttributesMap data;
    // ASSERT stops the test here, because after a failed build the map would be empty and the
    // checks below would say nothing useful.
    ASSERT_EQ(Build({Ulong(CKA_CLASS, CKO_DATA)}, CKO_DATA, ~0UL, TEMPLATE_CREATE, &data), CKR_OK);
    EXPECT_EQ(data.GetAttr_Val<CK_BYTE>(CKA_TOKEN), CK_FALSE);
    EXPECT_EQ(data.GetAttr_Val<CK_BYTE>(CKA_PRIVATE), CK_FALSE);
    EXPECT_EQ(data.GetAttr_Val<CK_BYTE>(CKA_MODIFIABLE), CK_TRUE);
    // These defaults must be present with length 0, which is not the same as absent: GetAttr has
    // to find them.
    for (CK_ATTRIBUTE_TYPE empty : {CKA_LABEL, CKA_APPLICATION, CKA_VALUE}) {
        // The next line dereferences the result, so a missing attribute must end the test here.
        ASSERT_TRUE(data.GetAttr(empty));
        EXPECT_EQ(data.GetAttr(empty)->ulValueLen, 0u);
    }

    // A class given by the caller wins over the set's default class.
    CAttributesMap sm2;
    // No point and no bit count are given, and the create still succeeds, so for SM2 public keys
    // those attributes are not required.
    ASSERT_EQ(Build({Ulong(CKA_CLASS, CKO_PUBLIC_KEY), Ulong(CKA_KEY_TYPE, CKK_SM2)}, CKO_PUBLIC_KEY, CKK_SM2,
                    TEMPLATE_CREATE, &sm2), CKR_OK);
    EXPECT_EQ(sm2.GetClass(), CKO_PUBLIC_KEY);
    // The default of 0 stays although a given value of 192 is refused in the table. Value rules
    // are applied to the caller's template only, never to the defaults.
    EXPECT_EQ(sm2.GetAttr_Val<CK_ULONG>(CKA_MODULUS_BITS), 0u);
    EXPECT_EQ(sm2.GetAttr_Val<CK_BYTE>(CKA_VERIFY), CK_TRUE);

    CAttributesMap priv;
    // With an empty template the result holds defaults alone, which shows what the set itself
    // supplies. A copy of this class requires no attribute from the caller.
    ASSERT_EQ(Build({}, CKO_SM2_PRIVATE_KEY, CKK_SM2, TEMPLATE_COPY, &priv), CKR_OK);
    // No class was given, so this one comes from the default set, the opposite of the SM2 public
    // key above.
    EXPECT_EQ(priv.GetClass(), CKO_SM2_PRIVATE_KEY);
    EXPECT_EQ(priv.GetAttr_Val<CK_BYTE>(CKA_SIGN), CK_TRUE);
    EXPECT_EQ(priv.GetAttr_Val<CK_BYTE>(CKA_LOCAL), CK_FALSE);

    CAttributesMap rc4;
    ASSERT_EQ(Build({Ulong(CKA_VALUE_LEN, 16)}, CKO_SECRET_KEY, CKK_RC4, TEMPLATE_KEYGEN, &rc4), CKR_OK);
    // The template named no key type, so the value must come from the defaults chosen by the
    // subclass argument.
    EXPECT_EQ(rc4.GetAttr_Val<CK_ULONG>(CKA_KEY_TYPE), CKK_RC4);
    // The caller's length of 16 has to survive the join with the defaults.
    EXPECT_EQ(rc4.GetAttr_Val<CK_ULONG>(CKA_VALUE_LEN), 16u);
    EXPECT_EQ(rc4.GetAttr_Val<CK_BYTE>(CKA_EXTRACTABLE), CK_TRUE);

    CAttributesMap cert;  // a vendor certificate type gets the common defaults only
    // The defaults function is called directly, since Build goes on to validation, where this
    // certificate type has even a label refused.
    ASSERT_EQ(template_add_default_attributes(cert, CKO_CERTIFICATE, CKC_VENDOR_DEFINED, TEMPLATE_CREATE), CKR_OK);
    // The count is tied to the common default set, so adding a default to that set means changing
    // this number too.
    EXPECT_EQ(cert.AttrCounts(), 4u);
}

TEST(Templates, BigIntegersLoseLeadingZeros)
{
    CAttributesMap key;
    // The strings need their explicit length of 4: they begin with a zero byte, and without it
    // they would be cut to nothing.
    ASSERT_EQ(Build({Ulong(CKA_CLASS, CKO_PUBLIC_KEY), Ulong(CKA_KEY_TYPE, CKK_RSA),
                     {CKA_MODULUS, std::string("\0\0\x81\x02", 4)}, {CKA_PUBLIC_EXPONENT, std::string("\0\x01\0\x01", 4)}},
                    CKO_PUBLIC_KEY, CKK_RSA, TEMPLATE_CREATE, &key),
              CKR_OK);
    // 00 00 81 02 is stored as 81 02, so two of the four bytes remain.
    EXPECT_EQ(key.GetAttr(CKA_MODULUS)->ulValueLen, 2u);
    // The first byte kept has its top bit set, and no zero is left before it as a sign byte,
    // because these values are unsigned.
    EXPECT_EQ(static_cast<const CK_BYTE*>(key.GetAttr(CKA_MODULUS)->pValue)[0], 0x81);
    // 00 01 00 01 becomes 01 00 01. Only leading zeros go; the zero in the middle belongs to the
    // number and must stay.
    EXPECT_EQ(key.GetAttr(CKA_PUBLIC_EXPONENT)->ulValueLen, 3u);
}

// A secret part can be read only if the key is not sensitive and is extractable. CKA_PRIME_1 is
// readable with false and true, but hidden with true and true, and CKA_COEFFICIENT is hidden with
// false and false.
TEST(Templates, Exportability)
{
    struct Case {
        CK_OBJECT_CLASS cls;
        CK_KEY_TYPE keyType;
        // These flags matter only for secret parts of private and secret keys. Public keys and
        // data objects stay readable even with sensitive true and extractable false.
        bool sensitive, extractable;
        CK_ATTRIBUTE_TYPE type;
        // The modulus and CKA_VALUE_LEN are expected to be readable on a sensitive key, since they
        // are not secret. For the unknown private key type 0x42, even CKA_VALUE counts as
        // readable.
        bool readable;
    } cases[] = {
        {CKO_PRIVATE_KEY, CKK_RSA, true, true, CKA_PRIME_1, false},
        {CKO_PRIVATE_KEY, CKK_RSA, true, true, CKA_MODULUS, true},
        {CKO_PRIVATE_KEY, CKK_RSA, false, true, CKA_PRIME_1, true},
        {CKO_PRIVATE_KEY, CKK_RSA, false, false, CKA_COEFFICIENT, false},
        {CKO_SECRET_KEY, CKK_AES, true, true, CKA_VALUE, false},
        {CKO_SECRET_KEY, CKK_AES, true, true, CKA_VALUE_LEN, true},
        {CKO_PRIVATE_KEY, CKK_EC, true, false, CKA_VALUE, false},
        {CKO_SM2_PRIVATE_KEY, CKK_SM2, true, true, CKA_VALUE, false},
        {CKO_PRIVATE_KEY, CKK_SM2, true, true, CKA_VALUE, false},
        {CKO_PRIVATE_KEY, 0x42, true, false, CKA_VALUE, true},
        {CKO_PUBLIC_KEY, CKK_RSA, true, false, CKA_MODULUS, true},
        {CKO_DATA, 0, true, false, CKA_VALUE, true},
    };
    for (const Case& c : cases) {
        // The map is filled by hand and not through Build, so flags can be put on classes such as
        // data objects that have no use for them.
        CAttributesMap map;
        map.SetAttr_Val(CKA_CLASS, c.cls);
        map.SetAttr_Val(CKA_KEY_TYPE, c.keyType);
        // The cast stores the flag as a CK_BYTE, the same type the tests above read flags back
        // with.
        map.SetAttr_Val(CKA_SENSITIVE, static_cast<CK_BYTE>(c.sensitive));
        map.SetAttr_Val(CKA_EXTRACTABLE, static_cast<CK_BYTE>(c.extractable));
        // The map is passed whole because the answer depends on class, key type and both flags
        // together. On failure the three numbers are printed in hex to identify the row.
        EXPECT_EQ(template_check_exportability(map, c.type), c.readable)
            << std::hex << c.cls << " " << c.keyType << " " << c.type;
    }
}

}  // namespace
