// KeyRulesStackTest.cpp - what keeps a key what it says it is: its value and
// the objects that may not change stay as they are, an unwrap with a
// padding mechanism answers every failure alike, whatever the wrapped bytes
// decrypt to, and a template that is not there makes nothing.
#include <functional>

#include "SecretKeyStackFixture.h"

namespace p11_test {
namespace {

// These tests check that a provider call which must fail leaves everything as it was. Each test
// builds its objects and templates, lists the forbidden calls in a table, runs the table in a loop
// with the row's text as failure message, and then looks at the state that had to survive. Two of
// them end with a call that must succeed, so a provider that simply refuses everything does not
// pass. The block encryption helper makes a key comparable even when its value cannot be read.
class KeyRulesStackTest : public SecretKeyStackTest {
protected:
    Bytes EncryptBlock(CK_OBJECT_HANDLE key, Bytes block)
    {
        // ECB takes no IV and adds no padding, so the same key and block give the same bytes each
        // time, and an output buffer of the input's size is enough.
        CK_MECHANISM ecb = {CKM_AES_ECB, nullptr, 0};
        EXPECT_EQ(CKR_OK, p11()->C_EncryptInit(m_session, &ecb, key));
        Bytes out(block.size());
        CK_ULONG len = out.size();
        EXPECT_EQ(CKR_OK, p11()->C_Encrypt(m_session, block.data(), block.size(), out.data(), &len));
        return out;
    }
};

TEST_F(KeyRulesStackTest, ValuesAndUnmodifiableObjectsStay)
{
    const Bytes value(16, 0x4b), block(16, 0x07);
    Template sensitive, fixed;
    // The value of this key cannot be read back, so the test can only judge it by what it
    // encrypts; the open key below is compared by its value.
    sensitive.Bool(CKA_SENSITIVE, true).Bool(CKA_EXTRACTABLE, false);
    const CK_OBJECT_HANDLE key = SecretKey(CKK_AES, value, sensitive);
    const CK_OBJECT_HANDLE open = SecretKey(CKK_AES, value);
    fixed.Ulong(CKA_CLASS, CKO_DATA).Bytes(CKA_LABEL, "fixed").Bytes(CKA_VALUE, "kept").Bool(CKA_MODIFIABLE, false);
    CK_OBJECT_HANDLE data = CK_INVALID_HANDLE;
    ASSERT_EQ(CKR_OK, p11()->C_CreateObject(m_session, fixed.data(), fixed.size(), &data));
    // Taken before the first attempt to change anything, as the reference for the comparison after
    // the loop.
    const Bytes before = EncryptBlock(key, block);

    Template newValue, newLength, newLabel, newData;
    newValue.Bytes(CKA_VALUE, Bytes(16, 0x99));
    // The key holds 16 bytes; a provider that accepted 32 here would describe a key that does not
    // match its value.
    newLength.Ulong(CKA_VALUE_LEN, 32);
    newLabel.Bytes(CKA_LABEL, "changed");
    newData.Bytes(CKA_VALUE, "other");
    // The rows hold pointers to the templates above, which must outlive the table; newValue serves
    // both the sensitive and the open key.
    const struct {
        const char* what;
        CK_OBJECT_HANDLE object;
        Template* change;
    } cases[] = {
        {"a sensitive key's value", key, &newValue},
        {"a sensitive key's value length", key, &newLength},
        {"an open key's value", open, &newValue},
        {"an unmodifiable object's label", data, &newLabel},
        {"an unmodifiable object's value", data, &newData},
    };
    // The same code is expected in all rows, whether the attribute itself is fixed (a key's value
    // or length) or the whole object is (CKA_MODIFIABLE false).
    for (const auto& c : cases)
        EXPECT_EQ(CKR_ATTRIBUTE_READ_ONLY,
                  p11()->C_SetAttributeValue(m_session, c.object, c.change->data(), c.change->size()))
            << c.what;
    EXPECT_EQ(Hex(before), Hex(EncryptBlock(key, block))) << "the key encrypts as before";
    EXPECT_EQ(Hex(value), Hex(Attr(m_session, open, CKA_VALUE)));
    EXPECT_EQ("fixed", std::string(reinterpret_cast<const char*>(Attr(m_session, data, CKA_LABEL).data()), 5));
    EXPECT_EQ(BytesOf("kept"), Attr(m_session, data, CKA_VALUE));
    // A modifiable object still changes.
    EXPECT_EQ(CKR_OK, p11()->C_SetAttributeValue(m_session, open, newLabel.data(), newLabel.size()));
}

TEST_F(KeyRulesStackTest, FailedPaddedUnwrapsAnswerAlike)
{
    // The unwrapping key may unwrap but not decrypt: it must tell nothing
    // about what the bytes decrypt to.
    const Bytes kek(16, 0x6e), iv(16, 0x0c);
    Template unwrapOnly;
    unwrapOnly.Bool(CKA_DECRYPT, false);
    const CK_OBJECT_HANDLE unwrapping = SecretKey(CKK_AES, kek, unwrapOnly);
    // Encrypts without adding padding, so the test picks the final bytes itself and can forge a
    // bad padding; the plaintext must be whole blocks, such as 31 + 1 = 32 bytes.
    auto sealed = [&](const Bytes& plain) { return CipherWith("AES-128-CBC", kek, iv, plain, true, false); };
    // Adds correct padding, so what fails in these rows is the content: 8 bytes fill one block and
    // unwrap to 8, too few for the 16 that aes16 asks for.
    auto padded = [&](const Bytes& plain) { return CipherWith("AES-128-CBC", kek, iv, plain, true, true); };
    Template aes16, rsa;
    aes16.Ulong(CKA_KEY_TYPE, CKK_AES).Ulong(CKA_VALUE_LEN, 16);
    rsa.Ulong(CKA_CLASS, CKO_PRIVATE_KEY).Ulong(CKA_KEY_TYPE, CKK_RSA);
    // The rows fail at different stages. 0x11 claims 17 padding bytes in a 16-byte block; 01020304
    // ends in 4, but the last four bytes are not all 4; a block of 0x10 leaves no key bytes at
    // all; forty bytes of 0x30 unpad properly but are no private key; 32 + 5 = 37 bytes are not
    // whole blocks.
    const struct {
        const char* what;
        Bytes wrapped;
        Template* t;
    } cases[] = {
        {"padding byte 0", sealed(Concat({Bytes(31, 1), Bytes{0}})), &aes16},
        {"padding byte above the block", sealed(Concat({Bytes(31, 1), Bytes{0x11}})), &aes16},
        {"padding bytes that differ", sealed(Concat({Bytes(28, 1), FromHex("01020304")})), &aes16},
        {"too little key material", padded(Bytes(8, 0x33)), &aes16},
        {"nothing but padding", sealed(Bytes(16, 0x10)), &aes16},
        {"no private key inside", padded(Bytes(40, 0x30)), &rsa},
        {"a length that is no whole block", Concat({padded(Bytes(16, 0x33)), Bytes(5, 0)}), &aes16},
        {"a block of zero bytes", Bytes(16, 0), &aes16},
    };
    // The mechanism takes a non-const pointer, and iv is const because the two lambdas use it as
    // well.
    Bytes ivCopy = iv;
    CK_MECHANISM pad = {CKM_AES_CBC_PAD, ivCopy.data(), 16};
    for (const auto& c : cases) {
        Bytes wrapped = c.wrapped;
        // Reset for each row, so the check below shows that this very call gave out no handle.
        CK_OBJECT_HANDLE h = CK_INVALID_HANDLE;
        EXPECT_EQ(CKR_WRAPPED_KEY_INVALID, p11()->C_UnwrapKey(m_session, &pad, unwrapping, wrapped.data(),
                                                              wrapped.size(), c.t->data(), c.t->size(), &h))
            << c.what;
        // The return code alone would not show a handle that was given out despite the error.
        EXPECT_EQ(CK_INVALID_HANDLE, h) << c.what;
    }
    // Whole padding and enough material: a key.
    Bytes good = padded(Bytes(16, 0x33));
    CK_OBJECT_HANDLE h = CK_INVALID_HANDLE;
    // Uses the same key, mechanism and template as the failing rows, which shows that those were
    // refused for their wrapped bytes and not for the setup. It must succeed before h can be read.
    ASSERT_EQ(CKR_OK, p11()->C_UnwrapKey(m_session, &pad, unwrapping, good.data(), good.size(), aes16.data(),
                                         aes16.size(), &h));
    EXPECT_EQ(Hex(Bytes(16, 0x33)), Hex(Attr(m_session, h, CKA_VALUE)));
}

// A count of attributes without the template (a null pointer) is no empty
// template: every call that takes a template refuses it and makes, copies,
// changes or finds nothing.
TEST_F(KeyRulesStackTest, ATemplateThatIsNotThereMakesNothing)
{
    const CK_OBJECT_HANDLE key = SecretKey(CKK_AES, Bytes(16, 0x2f));
    Template pub, priv;
    // Complete in itself, like priv below: in each key pair row one half is valid, so only the
    // absent half can be the reason for the refusal.
    pub.Ulong(CKA_CLASS, CKO_PUBLIC_KEY).Bool(CKA_TOKEN, true).Ulong(CKA_MODULUS_BITS, 1024)
        .Bytes(CKA_PUBLIC_EXPONENT, std::string("\x01\x00\x01", 3)).Bytes(CKA_LABEL, "none");
    priv.Ulong(CKA_CLASS, CKO_PRIVATE_KEY).Bool(CKA_TOKEN, true).Bool(CKA_PRIVATE, true).Bytes(CKA_LABEL, "none");
    CK_MECHANISM aesGen = {CKM_AES_KEY_GEN, nullptr, 0}, rsaGen = {CKM_RSA_PKCS_KEY_PAIR_GEN, nullptr, 0};
    CK_MECHANISM ecb = {CKM_AES_ECB, nullptr, 0};
    CK_BYTE clientRandom[32] = {1}, serverRandom[32] = {2};
    CK_VERSION version{};
    // The derivation gets complete parameters, two different randoms and a place for the version,
    // so that the null template is what is left to object to.
    CK_SSL3_MASTER_KEY_DERIVE_PARAMS master = {{clientRandom, sizeof clientRandom, serverRandom, sizeof serverRandom},
                                               &version};
    CK_MECHANISM derive = {CKM_SSL3_MASTER_KEY_DERIVE, &master, sizeof master};
    Bytes wrapped(16, 0x5c);
    CK_OBJECT_HANDLE out = CK_INVALID_HANDLE, outPrivate = CK_INVALID_HANDLE;
    const CK_SESSION_HANDLE s = m_session;
    // Each call is wrapped in a function so that it runs inside the loop, between two counts of
    // the objects, and not while the table is built.
    const struct {
        const char* call;
        std::function<CK_RV()> run;
    } calls[] = {
        {"C_CreateObject", [&] { return p11()->C_CreateObject(s, nullptr, 2, &out); }},
        {"C_CopyObject", [&] { return p11()->C_CopyObject(s, key, nullptr, 1, &out); }},
        {"C_SetAttributeValue", [&] { return p11()->C_SetAttributeValue(s, key, nullptr, 1); }},
        {"C_FindObjectsInit", [&] { return p11()->C_FindObjectsInit(s, nullptr, 1); }},
        {"C_GenerateKey", [&] { return p11()->C_GenerateKey(s, &aesGen, nullptr, 3, &out); }},
        {"C_GenerateKeyPair (public)",
         [&] { return p11()->C_GenerateKeyPair(s, &rsaGen, nullptr, 5, priv.data(), priv.size(), &out, &outPrivate); }},
        {"C_GenerateKeyPair (private)",
         [&] { return p11()->C_GenerateKeyPair(s, &rsaGen, pub.data(), pub.size(), nullptr, 4, &out, &outPrivate); }},
        {"C_UnwrapKey",
         [&] { return p11()->C_UnwrapKey(s, &ecb, key, wrapped.data(), wrapped.size(), nullptr, 2, &out); }},
        {"C_DeriveKey", [&] { return p11()->C_DeriveKey(s, &derive, key, nullptr, 2, &out); }},
    };
    // An empty template matches every object the session can see. Counting comes after the key is
    // made, so that the key belongs to the expected number.
    const size_t objects = Find(m_session, {}).size();
    for (const auto& c : calls) {
        EXPECT_EQ(CKR_ARGUMENTS_BAD, c.run()) << c.call;
        // Find starts a search of its own, so this also fails if the refused C_FindObjectsInit
        // left a search active in the session.
        EXPECT_EQ(objects, Find(m_session, {}).size()) << c.call << ": nothing made";
    }
    // Read from the key's own files and not through the provider, so a pair generated there would
    // be noticed even if no object showed it.
    EXPECT_EQ(0, UsedContainers()) << "no key pair on the key";
    // The refused C_SetAttributeValue and C_CopyObject both named this key.
    EXPECT_EQ(Bytes(16, 0x2f), Attr(m_session, key, CKA_VALUE));
}

}  // namespace
}  // namespace p11_test
