// ObjectStackTest.cpp - session objects through the provider's interface:
// the rules of each session state, templates of every class and key type,
// searches with paging, attribute reads with length queries and short
// buffers, changes, copies, object sizes, objects of another slot, and the
// services of object handle 0 (PIN tries, token label).
#include <string.h>

#include <string>
#include <vector>

#include "P11StackFixture.h"
#include "TemplateBuilder.h"

namespace p11_test {
namespace {

// Drives the provider through its C_ functions and compares return codes, lengths and handles with
// fixed expectations. The tests share one path: a template is built here or in the test, Create
// hands it to C_CreateObject, and Find runs a whole search and collects the handles. Where the
// single steps of an operation matter, a test calls the interface directly. Sessions are opened by
// slot number, and a login or logout through one session also changes what the slot's other
// sessions may do, so the order of steps within a test carries meaning.
Template Data(bool isPrivate = false, bool token = false)
{
    Template t;
    t.Ulong(CKA_CLASS, CKO_DATA).Bool(CKA_PRIVATE, isPrivate).Bool(CKA_TOKEN, token).Bytes(CKA_LABEL, "data");
    return t;
}

class ObjectStackTest : public P11StackTest {
protected:
    // Takes the template by value, so a caller can reuse or extend its own afterwards. The out
    // parameter is written on failure too: it then holds CK_INVALID_HANDLE unless the call itself
    // stored something.
    CK_RV Create(CK_SESSION_HANDLE session, Template t, CK_OBJECT_HANDLE* object = nullptr)
    {
        CK_OBJECT_HANDLE h = CK_INVALID_HANDLE;
        const CK_RV rv = p11()->C_CreateObject(session, t.data(), t.size(), &h);
        if (object) *object = h;
        return rv;
    }
    // Runs init, pages and final as one unit, so the session has no search open afterwards and the
    // next Find can start. A page shorter than asked for ends the loop: 7 matches with a page of 3
    // arrive as 3, 3 and 1. When the matches divide evenly, one further call returns 0 and ends
    // it. An empty template matches whatever the session can see.
    std::vector<CK_OBJECT_HANDLE> Find(CK_SESSION_HANDLE session, Template t = {}, CK_ULONG page = 100)
    {
        std::vector<CK_OBJECT_HANDLE> all;
        EXPECT_EQ(CKR_OK, p11()->C_FindObjectsInit(session, t.data(), t.size()));
        // One element more than the page keeps the vector non-empty, and so its data pointer
        // usable, even for a page of 0.
        std::vector<CK_OBJECT_HANDLE> chunk(page + 1);
        for (;;) {
            CK_ULONG n = 0;
            EXPECT_EQ(CKR_OK, p11()->C_FindObjects(session, chunk.data(), page, &n));
            EXPECT_LE(n, page);
            all.insert(all.end(), chunk.begin(), chunk.begin() + static_cast<long>(n));
            // With a page of 0, n < page can never hold, so the second test is what ends the loop.
            if (n < page || page == 0) break;
        }
        EXPECT_EQ(CKR_OK, p11()->C_FindObjectsFinal(session));
        return all;
    }
};

TEST_F(ObjectStackTest, RulesOfTheSessionStates)
{
    // Both sessions are on slot 1 and stay open through the login, so the same handles serve the
    // public and the user cases.
    const CK_SESSION_HANDLE ro = Open(1, CKF_SERIAL_SESSION), rw = Open(1);
    struct Case {
        const char* name;
        CK_SESSION_HANDLE session;
        bool isPrivate, token;
        CK_RV rv;
    } const publicCases[] = {
        {"public session object, read-only", ro, false, false, CKR_OK},
        {"private session object, read-only public", ro, true, false, CKR_USER_NOT_LOGGED_IN},
        {"token object, read-only public", ro, false, true, CKR_SESSION_READ_ONLY},
        {"private session object, read/write public", rw, true, false, CKR_USER_NOT_LOGGED_IN},
        {"token object, read/write public", rw, false, true, CKR_OK},
    };
    // These have to run before the login below, which changes the state of both sessions.
    for (const Case& c : publicCases) EXPECT_EQ(c.rv, Create(c.session, Data(c.isPrivate, c.token))) << c.name;

    // The login goes through rw but counts for the whole slot: ro can now create a private session
    // object, while token objects stay refused to it because it is still read-only.
    ASSERT_EQ(CKR_OK, Login(rw, CKU_USER, kUserPIN));
    const Case userCases[] = {
        {"private session object, read-only user", ro, true, false, CKR_OK},
        {"token object, read-only user", ro, false, true, CKR_SESSION_READ_ONLY},
        {"private session object, read/write user", rw, true, false, CKR_OK},
    };
    for (const Case& c : userCases) EXPECT_EQ(c.rv, Create(c.session, Data(c.isPrivate, c.token))) << c.name;
    CK_OBJECT_HANDLE secret = 0;
    ASSERT_EQ(CKR_OK, Create(rw, Data(true), &secret));

    // Logout removes the slot's private objects.
    ASSERT_EQ(CKR_OK, p11()->C_Logout(rw));
    CK_ULONG size = 0;
    EXPECT_EQ(CKR_OBJECT_HANDLE_INVALID, p11()->C_GetObjectSize(rw, secret, &size));
    // PKCS#11 refuses an SO login while a read-only session is open on the token, so ro has to go
    // before the next part.
    ASSERT_EQ(CKR_OK, p11()->C_CloseAllSessions(1));

    const CK_SESSION_HANDLE so = Open(1);
    ASSERT_EQ(CKR_OK, Login(so, CKU_SO, kSOPIN));
    EXPECT_EQ(CKR_USER_NOT_LOGGED_IN, Create(so, Data(true))) << "an SO makes no private objects";
    EXPECT_EQ(CKR_OK, Create(so, Data(false)));
}

TEST_F(ObjectStackTest, PrivateObjectsAreHiddenUntilLogin)
{
    const CK_SESSION_HANDLE rw = Open(1), ro = Open(1, CKF_SERIAL_SESSION);
    CK_OBJECT_HANDLE pub = 0, priv = 0;
    ASSERT_EQ(CKR_OK, Create(rw, Data(false), &pub));
    ASSERT_EQ(CKR_OK, Login(rw, CKU_USER, kUserPIN));
    ASSERT_EQ(CKR_OK, Create(rw, Data(true), &priv));
    // The comparison is exact, so it also fails if the slot shows an object that this test did not
    // create.
    EXPECT_EQ((std::vector<CK_OBJECT_HANDLE>{pub, priv}), Find(ro)) << "a user session sees both, in handle order";
    CK_BYTE value[64];
    CK_ATTRIBUTE label = {CKA_LABEL, value, sizeof value};
    EXPECT_EQ(CKR_OK, p11()->C_GetAttributeValue(ro, priv, &label, 1));

    // A logout removes every private object of the slot; a public one stays.
    ASSERT_EQ(CKR_OK, p11()->C_Logout(rw));
    // The logout went through rw, yet the result is read through ro: the removal concerns the slot
    // and not one session.
    EXPECT_EQ((std::vector<CK_OBJECT_HANDLE>{pub}), Find(ro));
    CK_ULONG size = 0;
    EXPECT_EQ(CKR_OK, p11()->C_GetObjectSize(ro, pub, &size));
    // The template supplies four attributes: a 4-byte label, an 8-byte class and two booleans. The
    // expected sum counts seven, so the provider adds three more, which hold 1 byte between them.
    // With a 24-byte CK_ATTRIBUTE this makes 15 + 168 = 183. A new default attribute in the
    // provider changes this number.
    EXPECT_EQ(4 + sizeof(CK_ATTRIBUTE) * 7 + 8 + 1 + 1 + 1, size) << "value lengths plus one CK_ATTRIBUTE each";
}

TEST_F(ObjectStackTest, SearchesPageThroughASnapshot)
{
    const CK_SESSION_HANDLE session = Open(1);
    std::vector<CK_OBJECT_HANDLE> made;
    for (int i = 0; i < 7; ++i) {
        CK_OBJECT_HANDLE h = 0;
        Template t = Data();
        // Indexes 1, 3 and 5 get "odd" and the other four get "even", which gives the filtered
        // search below a known answer.
        t.Bytes(CKA_APPLICATION, i % 2 ? "odd" : "even");
        ASSERT_EQ(CKR_OK, Create(session, t, &h));
        made.push_back(h);
    }
    // Pages of 3, 3 and 1 must join without a gap or a repeat, in the order of creation.
    EXPECT_EQ(made, Find(session, {}, 3));
    Template odd;
    odd.Bytes(CKA_APPLICATION, "odd");
    EXPECT_EQ((std::vector<CK_OBJECT_HANDLE>{made[1], made[3], made[5]}), Find(session, odd, 2));
    Template none;
    // "od" is a prefix of "odd", so a comparison that ignored the length of the stored value would
    // wrongly match here.
    none.Bytes(CKA_APPLICATION, "od");
    EXPECT_TRUE(Find(session, none).empty());

    ASSERT_EQ(CKR_OK, p11()->C_FindObjectsInit(session, nullptr, 0));
    // The refused second init must leave the first search intact, because the calls below go on
    // with it.
    EXPECT_EQ(CKR_OPERATION_ACTIVE, p11()->C_FindObjectsInit(session, nullptr, 0));
    CK_OBJECT_HANDLE out[8];
    // Starts at a value that no call here returns, so the 0 below shows that the call wrote the
    // count.
    CK_ULONG n = 99;
    EXPECT_EQ(CKR_OK, p11()->C_FindObjects(session, out, 0, &n));
    EXPECT_EQ(0u, n) << "a page of none hands nothing out";
    // Destroys an object between init and the first real page. The count of 7 below also shows
    // that the empty page before it consumed nothing.
    ASSERT_EQ(CKR_OK, p11()->C_DestroyObject(session, made[0]));
    ASSERT_EQ(CKR_OK, p11()->C_FindObjects(session, out, 8, &n));
    EXPECT_EQ(7u, n) << "objects destroyed after the search began do not change it";
    // An exhausted search still answers CKR_OK with a count of 0. The not-initialized error comes
    // after the final call.
    ASSERT_EQ(CKR_OK, p11()->C_FindObjects(session, out, 8, &n));
    EXPECT_EQ(0u, n);
    ASSERT_EQ(CKR_OK, p11()->C_FindObjectsFinal(session));
    EXPECT_EQ(CKR_OPERATION_NOT_INITIALIZED, p11()->C_FindObjects(session, out, 8, &n));
    EXPECT_EQ(CKR_OPERATION_NOT_INITIALIZED, p11()->C_FindObjectsFinal(session));
    // Seven were made and one was destroyed. The new session finds the rest although it did not
    // create them.
    EXPECT_EQ(6u, Find(Open(1)).size()) << "another session of the slot sees them";
    EXPECT_TRUE(Find(Open(2)).empty()) << "another slot's session does not";
}

TEST_F(ObjectStackTest, TemplatesOfEveryClassAndKeyType)
{
    const CK_SESSION_HANDLE session = Open(1);
    // The key templates below are private unless their class is CKO_PUBLIC_KEY, and without a
    // login they would fail with CKR_USER_NOT_LOGGED_IN before showing anything about their
    // contents.
    ASSERT_EQ(CKR_OK, Login(session, CKU_USER, kUserPIN));
    // Privacy follows from the class alone. CKO_SM2_PUBLIC_KEY differs from CKO_PUBLIC_KEY, so a
    // template built here for that class is marked private as well.
    auto key = [](CK_OBJECT_CLASS cls, CK_KEY_TYPE type) {
        Template t;
        t.Ulong(CKA_CLASS, cls).Ulong(CKA_KEY_TYPE, type).Bool(CKA_PRIVATE, cls != CKO_PUBLIC_KEY);
        return t;
    };
    // Adds the attribute to a copy, so a base such as rsaPrivate can appear in the table both
    // unchanged and extended.
    auto with = [](Template t, CK_ATTRIBUTE_TYPE type, size_t n) { return t.Sized(type, n); };
    Template rsaPublic = key(CKO_PUBLIC_KEY, CKK_RSA);
    rsaPublic.Sized(CKA_MODULUS, 128).Bytes(CKA_PUBLIC_EXPONENT, "\x01\x00\x01");
    Template rsaPrivate = key(CKO_PRIVATE_KEY, CKK_RSA);
    // All eight components get the same length, the primes as long as the modulus. The accepted
    // case therefore asks that the parts be present, not that they form a working key.
    for (CK_ATTRIBUTE_TYPE t : {CKA_MODULUS, CKA_PUBLIC_EXPONENT, CKA_PRIVATE_EXPONENT, CKA_PRIME_1, CKA_PRIME_2,
                                CKA_EXPONENT_1, CKA_EXPONENT_2, CKA_COEFFICIENT})
        rsaPrivate.Sized(t, 64);
    // The encoded value is built with an explicit length of 27 because it contains zero bytes, at
    // which a plain C string would end.
    Template certificate;
    // The shape of a certificate: its fields empty, its signature one empty BIT STRING.
    const std::string wellFormed("\x30\x19\x30\x12\x02\x01\x01\x30\x00\x30\x00\x30\x00\x30\x00\x30\x05\x30\x00"
                                 "\x03\x01\x00\x30\x00\x03\x01\x00", 27);
    certificate.Ulong(CKA_CLASS, CKO_CERTIFICATE).Ulong(CKA_CERTIFICATE_TYPE, CKC_X_509).Sized(CKA_SUBJECT, 20)
        .Bytes(CKA_VALUE, wellFormed);
    Template sm2;
    sm2.Ulong(CKA_CLASS, CKO_SM2_PUBLIC_KEY).Ulong(CKA_KEY_TYPE, CKK_SM2).Sized(CKA_SM2_X, 32).Sized(CKA_SM2_Y, 32);
    Template hwFeature;
    hwFeature.Ulong(CKA_CLASS, CKO_HW_FEATURE).Ulong(CKA_HW_FEATURE_TYPE, 1);
    Template noClass;
    noClass.Bytes(CKA_LABEL, "x");
    Template noKeyType;
    noKeyType.Ulong(CKA_CLASS, CKO_SECRET_KEY).Sized(CKA_VALUE, 8);
    // The stated length agrees with the 16 bytes supplied, so the expected refusal is about
    // CKA_VALUE_LEN being given at all, not about a mismatch.
    Template secretWithLength = key(CKO_SECRET_KEY, CKK_AES);
    secretWithLength.Sized(CKA_VALUE, 16).Ulong(CKA_VALUE_LEN, 16);
    // Matches the accepted "des" case except for CKA_LOCAL, an attribute that the provider sets
    // and a caller may not.
    Template local = key(CKO_SECRET_KEY, CKK_DES);
    local.Sized(CKA_VALUE, 8).Bool(CKA_LOCAL, true);
    Template unknownType = Data();
    unknownType.Bytes(CKA_URL, "u");

    // Many refused rows differ from an accepted one in a single point, which ties the code to that
    // point: a missing attribute gives CKR_TEMPLATE_INCOMPLETE, a wrong length such as 7 bytes for
    // DES gives CKR_ATTRIBUTE_VALUE_INVALID, and an attribute the provider does not take gives
    // CKR_ATTRIBUTE_TYPE_INVALID.
    struct Case {
        const char* name;
        Template t;
        CK_RV rv;
    } cases[] = {
        {"data", Data(), CKR_OK},
        {"x.509 certificate", certificate, CKR_OK},
        {"rsa public", rsaPublic, CKR_OK},
        {"rsa public without exponent", with(key(CKO_PUBLIC_KEY, CKK_RSA), CKA_MODULUS, 128), CKR_TEMPLATE_INCOMPLETE},
        {"rsa private", rsaPrivate, CKR_OK},
        {"rsa private with bits", with(rsaPrivate, CKA_MODULUS_BITS, 8), CKR_TEMPLATE_INCONSISTENT},
        {"sm2 public", sm2, CKR_OK},
        {"sm2 x of 31 bytes", with(key(CKO_SM2_PUBLIC_KEY, CKK_SM2), CKA_SM2_X, 31), CKR_ATTRIBUTE_VALUE_INVALID},
        {"des", with(key(CKO_SECRET_KEY, CKK_DES), CKA_VALUE, 8), CKR_OK},
        {"des of 7 bytes", with(key(CKO_SECRET_KEY, CKK_DES), CKA_VALUE, 7), CKR_ATTRIBUTE_VALUE_INVALID},
        {"des3", with(key(CKO_SECRET_KEY, CKK_DES3), CKA_VALUE, 24), CKR_OK},
        {"aes of 24 bytes", with(key(CKO_SECRET_KEY, CKK_AES), CKA_VALUE, 24), CKR_OK},
        {"sms4", with(key(CKO_SECRET_KEY, CKK_SMS4), CKA_VALUE, 16), CKR_OK},
        {"generic secret", with(key(CKO_SECRET_KEY, CKK_GENERIC_SECRET), CKA_VALUE, 40), CKR_OK},
        {"dsa public", with(with(with(with(key(CKO_PUBLIC_KEY, CKK_DSA), CKA_PRIME, 64), CKA_SUBPRIME, 20), CKA_BASE, 64),
                            CKA_VALUE, 64),
         CKR_OK},
        {"ec private", with(with(key(CKO_PRIVATE_KEY, CKK_EC), CKA_EC_PARAMS, 10), CKA_VALUE, 32), CKR_OK},
        {"hardware feature", hwFeature, CKR_ATTRIBUTE_TYPE_INVALID},
        {"no class", noClass, CKR_TEMPLATE_INCOMPLETE},
        {"secret without key type", noKeyType, CKR_TEMPLATE_INCOMPLETE},
        {"secret with its length", secretWithLength, CKR_FUNCTION_FAILED},
        {"local key", local, CKR_ATTRIBUTE_READ_ONLY},
        {"unknown attribute type", unknownType, CKR_ATTRIBUTE_TYPE_INVALID},
        {"unsupported key type", with(key(CKO_SECRET_KEY, 0x4242), CKA_VALUE, 8), CKR_ATTRIBUTE_VALUE_INVALID},
    };
    for (Case& c : cases) EXPECT_EQ(c.rv, Create(session, c.t)) << c.name;
}

TEST_F(ObjectStackTest, ReadingAttributes)
{
    const CK_SESSION_HANDLE session = Open(1);
    ASSERT_EQ(CKR_OK, Login(session, CKU_USER, kUserPIN));
    Template t;
    t.Ulong(CKA_CLASS, CKO_SECRET_KEY).Ulong(CKA_KEY_TYPE, CKK_AES).Bool(CKA_PRIVATE, true).Bool(CKA_SENSITIVE, true)
        .Sized(CKA_VALUE, 16).Bytes(CKA_LABEL, "aes key");
    CK_OBJECT_HANDLE key = 0;
    ASSERT_EQ(CKR_OK, Create(session, t, &key));

    char label[32];
    CK_ATTRIBUTE one = {CKA_LABEL, nullptr, 0};
    ASSERT_EQ(CKR_OK, p11()->C_GetAttributeValue(session, key, &one, 1));
    EXPECT_EQ(7u, one.ulValueLen) << "a length query";
    one.pValue = label;
    // One byte less than the 7 of "aes key", the largest buffer that still has to be refused.
    one.ulValueLen = 6;
    EXPECT_EQ(CKR_BUFFER_TOO_SMALL, p11()->C_GetAttributeValue(session, key, &one, 1));
    EXPECT_EQ(CK_UNAVAILABLE_INFORMATION, one.ulValueLen);
    // The failed read replaced the length with CK_UNAVAILABLE_INFORMATION, so it must be set again
    // before the structure is reused.
    one.ulValueLen = sizeof label;
    ASSERT_EQ(CKR_OK, p11()->C_GetAttributeValue(session, key, &one, 1));
    EXPECT_EQ("aes key", std::string(label, one.ulValueLen));

    CK_BYTE value[16];
    CK_ATTRIBUTE sensitiveThenAbsent[] = {{CKA_VALUE, value, sizeof value}, {CKA_MODULUS, value, sizeof value}};
    // A failure does not stop the call: both entries are processed and the code of the later
    // failure is returned. The swapped array below gives the other code, which proves that the
    // order decides and not a ranking of the errors.
    EXPECT_EQ(CKR_ATTRIBUTE_TYPE_INVALID, p11()->C_GetAttributeValue(session, key, sensitiveThenAbsent, 2))
        << "the last failure";
    EXPECT_EQ(CK_UNAVAILABLE_INFORMATION, sensitiveThenAbsent[0].ulValueLen);
    EXPECT_EQ(CK_UNAVAILABLE_INFORMATION, sensitiveThenAbsent[1].ulValueLen);
    CK_ATTRIBUTE absentThenSensitive[] = {{CKA_MODULUS, value, sizeof value}, {CKA_VALUE, value, sizeof value}};
    EXPECT_EQ(CKR_ATTRIBUTE_SENSITIVE, p11()->C_GetAttributeValue(session, key, absentThenSensitive, 2));
    // Starts as CK_TRUE so that the CK_FALSE expected below can come only from the call. The key
    // was created with CKA_SENSITIVE set, yet its value came in from outside.
    CK_BBOOL alwaysSensitive = CK_TRUE;
    CK_ATTRIBUTE history = {CKA_ALWAYS_SENSITIVE, &alwaysSensitive, 1};
    ASSERT_EQ(CKR_OK, p11()->C_GetAttributeValue(session, key, &history, 1));
    EXPECT_EQ(CK_FALSE, alwaysSensitive) << "a created key has no history of being sensitive";

    const CK_SESSION_HANDLE publicSession = Open(2);
    EXPECT_EQ(CKR_OBJECT_HANDLE_INVALID, p11()->C_GetAttributeValue(publicSession, key, &one, 1))
        << "an object of another slot";
    CK_ULONG size = 0;
    EXPECT_EQ(CKR_OBJECT_HANDLE_INVALID, p11()->C_GetObjectSize(publicSession, key, &size));
}

TEST_F(ObjectStackTest, ChangingCopyingAndDestroying)
{
    const CK_SESSION_HANDLE session = Open(1);
    CK_OBJECT_HANDLE data = 0;
    ASSERT_EQ(CKR_OK, Create(session, Data(), &data));
    Template rename;
    rename.Bytes(CKA_LABEL, "renamed");
    EXPECT_EQ(CKR_OK, p11()->C_SetAttributeValue(session, data, rename.data(), rename.size()));
    Template sameModifiable, otherModifiable, token;
    // The object was created without CKA_MODIFIABLE. Setting true is accepted as no change and
    // false is refused, so true is the value it got by default.
    sameModifiable.Bool(CKA_MODIFIABLE, true);
    otherModifiable.Bool(CKA_MODIFIABLE, false);
    token.Bool(CKA_TOKEN, true);
    EXPECT_EQ(CKR_OK, p11()->C_SetAttributeValue(session, data, sameModifiable.data(), sameModifiable.size()));
    EXPECT_EQ(CKR_ATTRIBUTE_VALUE_INVALID,
              p11()->C_SetAttributeValue(session, data, otherModifiable.data(), otherModifiable.size()));
    EXPECT_EQ(CKR_ATTRIBUTE_READ_ONLY, p11()->C_SetAttributeValue(session, data, token.data(), token.size()));
    // Unlike C_FindObjectsInit and C_CopyObject, which accept a null template of length 0, a
    // change with nothing to change is an argument error.
    EXPECT_EQ(CKR_ARGUMENTS_BAD, p11()->C_SetAttributeValue(session, data, nullptr, 0));

    CK_OBJECT_HANDLE copy = 0;
    Template relabel;
    relabel.Bytes(CKA_LABEL, "copy");
    ASSERT_EQ(CKR_OK, p11()->C_CopyObject(session, data, relabel.data(), relabel.size(), &copy));
    // Handles grow as objects are made; the searches that expect results in handle order rely on
    // the same numbering.
    EXPECT_GT(copy, data);
    CK_OBJECT_HANDLE plain = 0;
    ASSERT_EQ(CKR_OK, p11()->C_CopyObject(session, data, nullptr, 0, &plain)) << "an empty template copies as it is";
    char label[16];
    CK_ATTRIBUTE read = {CKA_LABEL, label, sizeof label};
    ASSERT_EQ(CKR_OK, p11()->C_GetAttributeValue(session, copy, &read, 1));
    EXPECT_EQ("copy", std::string(label, read.ulValueLen));
    EXPECT_EQ(CKR_OBJECT_HANDLE_INVALID, p11()->C_CopyObject(session, 0x7FFFFFF0, nullptr, 0, &copy));

    ASSERT_EQ(CKR_OK, p11()->C_DestroyObject(session, data));
    EXPECT_EQ(CKR_OBJECT_HANDLE_INVALID, p11()->C_DestroyObject(session, data));
    // The object behind plain still exists in slot 1 at this point, so the refusal comes from the
    // slot of the calling session.
    EXPECT_EQ(CKR_OBJECT_HANDLE_INVALID, p11()->C_DestroyObject(Open(2), plain)) << "an object of another slot";

    // Session objects end with their session.
    ASSERT_EQ(CKR_OK, p11()->C_CloseSession(session));
    // The handle needs a live session to be tried with, and the one that owned the object is gone.
    const CK_SESSION_HANDLE next = Open(1);
    EXPECT_EQ(CKR_OBJECT_HANDLE_INVALID, p11()->C_GetAttributeValue(next, plain, &read, 1));
}

TEST_F(ObjectStackTest, HandleZeroServesPinTriesAndTheTokenLabel)
{
    const CK_SESSION_HANDLE ro = Open(1, CKF_SERIAL_SESSION);
    CK_ATTRIBUTE tries = {CKA_USER_PIN_REMAIN_TRIES, nullptr, 0};
    ASSERT_EQ(CKR_OK, p11()->C_GetAttributeValue(ro, CK_INVALID_HANDLE, &tries, 1));
    EXPECT_EQ(1u, tries.ulValueLen);
    CK_BYTE count = 0;
    tries.pValue = &count;
    // A buffer with room for 0 bytes. For these counters the answer is
    // CKR_ATTRIBUTE_VALUE_INVALID, not the CKR_BUFFER_TOO_SMALL that an ordinary object gives.
    tries.ulValueLen = 0;
    EXPECT_EQ(CKR_ATTRIBUTE_VALUE_INVALID, p11()->C_GetAttributeValue(ro, CK_INVALID_HANDLE, &tries, 1));
    EXPECT_EQ(static_cast<int>(kPinTries), TriesLeft(ro));
    EXPECT_EQ(static_cast<int>(kPinTries), TriesLeft(ro, CKA_SO_PIN_REMAIN_TRIES));
    // The buffer is irrelevant here: for an attribute type it does not serve, handle 0 is treated
    // as the invalid handle it is.
    CK_ATTRIBUTE label = {CKA_LABEL, &count, 1};
    EXPECT_EQ(CKR_OBJECT_HANDLE_INVALID, p11()->C_GetAttributeValue(ro, CK_INVALID_HANDLE, &label, 1));

    Template name;
    name.Bytes(CKA_TOKEN_LABEL, "Work");
    // The same template is tried read-only, then read/write without a login, then as the user, so
    // each refusal is tied to the one condition still unmet.
    EXPECT_EQ(CKR_SESSION_READ_ONLY, p11()->C_SetAttributeValue(ro, CK_INVALID_HANDLE, name.data(), name.size()));
    const CK_SESSION_HANDLE rw = Open(1);
    EXPECT_EQ(CKR_USER_NOT_LOGGED_IN, p11()->C_SetAttributeValue(rw, CK_INVALID_HANDLE, name.data(), name.size()));
    ASSERT_EQ(CKR_OK, Login(rw, CKU_USER, kUserPIN));
    Template tooLong;
    // The token label field holds 32 bytes: 33 is the first length refused, and the 32 below is
    // the longest accepted.
    tooLong.Sized(CKA_TOKEN_LABEL, 33);
    EXPECT_EQ(CKR_ATTRIBUTE_VALUE_INVALID,
              p11()->C_SetAttributeValue(rw, CK_INVALID_HANDLE, tooLong.data(), tooLong.size()));
    Template full;
    full.Sized(CKA_TOKEN_LABEL, 32);
    EXPECT_EQ(CKR_OK, p11()->C_SetAttributeValue(rw, CK_INVALID_HANDLE, full.data(), full.size()));
    // Writing the short name after the full one shows that nothing of the longer label remains.
    ASSERT_EQ(CKR_OK, p11()->C_SetAttributeValue(rw, CK_INVALID_HANDLE, name.data(), name.size()));
    CK_TOKEN_INFO token{};
    ASSERT_EQ(CKR_OK, p11()->C_GetTokenInfo(1, &token));
    // The label in CK_TOKEN_INFO is padded with blanks and has no terminating zero, so all 32
    // bytes are compared: 4 for "Work" and 28 blanks.
    EXPECT_EQ("Work" + std::string(28, ' '), std::string(reinterpret_cast<char*>(token.label), 32));
    Template other;
    // CKA_LABEL is not CKA_TOKEN_LABEL. The session is read/write and logged in by now, which
    // leaves the attribute type as the reason for the refusal.
    other.Bytes(CKA_LABEL, "x");
    EXPECT_EQ(CKR_OBJECT_HANDLE_INVALID, p11()->C_SetAttributeValue(rw, CK_INVALID_HANDLE, other.data(), other.size()));
}

}  // namespace
}  // namespace p11_test
