// KeyRulesStackTest.cpp - what keeps a key what it says it is: its value and
// the objects that may not change stay as they are, and an unwrap with a
// padding mechanism answers every failure alike, whatever the wrapped bytes
// decrypt to.
#include "SecretKeyStackFixture.h"

namespace p11_test {
namespace {

class KeyRulesStackTest : public SecretKeyStackTest {
protected:
    Bytes EncryptBlock(CK_OBJECT_HANDLE key, Bytes block)
    {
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
    sensitive.Bool(CKA_SENSITIVE, true).Bool(CKA_EXTRACTABLE, false);
    const CK_OBJECT_HANDLE key = SecretKey(CKK_AES, value, sensitive);
    const CK_OBJECT_HANDLE open = SecretKey(CKK_AES, value);
    fixed.Ulong(CKA_CLASS, CKO_DATA).Bytes(CKA_LABEL, "fixed").Bytes(CKA_VALUE, "kept").Bool(CKA_MODIFIABLE, false);
    CK_OBJECT_HANDLE data = CK_INVALID_HANDLE;
    ASSERT_EQ(CKR_OK, p11()->C_CreateObject(m_session, fixed.data(), fixed.size(), &data));
    const Bytes before = EncryptBlock(key, block);

    Template newValue, newLength, newLabel, newData;
    newValue.Bytes(CKA_VALUE, Bytes(16, 0x99));
    newLength.Ulong(CKA_VALUE_LEN, 32);
    newLabel.Bytes(CKA_LABEL, "changed");
    newData.Bytes(CKA_VALUE, "other");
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
    auto sealed = [&](const Bytes& plain) { return CipherWith("AES-128-CBC", kek, iv, plain, true, false); };
    auto padded = [&](const Bytes& plain) { return CipherWith("AES-128-CBC", kek, iv, plain, true, true); };
    Template aes16, rsa;
    aes16.Ulong(CKA_KEY_TYPE, CKK_AES).Ulong(CKA_VALUE_LEN, 16);
    rsa.Ulong(CKA_CLASS, CKO_PRIVATE_KEY).Ulong(CKA_KEY_TYPE, CKK_RSA);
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
    Bytes ivCopy = iv;
    CK_MECHANISM pad = {CKM_AES_CBC_PAD, ivCopy.data(), 16};
    for (const auto& c : cases) {
        Bytes wrapped = c.wrapped;
        CK_OBJECT_HANDLE h = CK_INVALID_HANDLE;
        EXPECT_EQ(CKR_WRAPPED_KEY_INVALID, p11()->C_UnwrapKey(m_session, &pad, unwrapping, wrapped.data(),
                                                              wrapped.size(), c.t->data(), c.t->size(), &h))
            << c.what;
        EXPECT_EQ(CK_INVALID_HANDLE, h) << c.what;
    }
    // Whole padding and enough material: a key.
    Bytes good = padded(Bytes(16, 0x33));
    CK_OBJECT_HANDLE h = CK_INVALID_HANDLE;
    ASSERT_EQ(CKR_OK, p11()->C_UnwrapKey(m_session, &pad, unwrapping, good.data(), good.size(), aes16.data(),
                                         aes16.size(), &h));
    EXPECT_EQ(Hex(Bytes(16, 0x33)), Hex(Attr(m_session, h, CKA_VALUE)));
}

}  // namespace
}  // namespace p11_test
