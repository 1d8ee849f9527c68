// KeyStackFixture.cpp - the key tests' fixture.
#include "KeyStackFixture.h"

#include "Sm2KeyMaker.h"

#include <stdio.h>

#include <algorithm>
#include <memory>
#include <sstream>
#include <stdexcept>

namespace p11_test {

namespace {

// Helpers that let key tests set up and inspect token objects through the PKCS #11 calls, and
// cross-check them by ways that bypass the test's own library instance. Objects are made from
// attribute templates and read back with Attr and Find, on which the other lookups build. The
// cross-checks read the key's files directly or start another process. Where a helper returns a
// value, a failed step is recorded as a test failure and the helper still returns, so callers may
// get invalid handles or empty bytes.
constexpr int kConfiguredContainers = 4;

}  // namespace

// The login state belongs to the token and is shared by all sessions of the application, so a
// second session on the slot finds the user already logged in; that counts as success.
CK_SESSION_HANDLE KeyStackTest::UserSession(CK_SLOT_ID slot)
{
    const CK_SESSION_HANDLE session = Open(slot);
    const CK_RV rv = Login(session, CKU_USER, kUserPIN);
    EXPECT_TRUE(rv == CKR_OK || rv == CKR_USER_ALREADY_LOGGED_IN) << std::hex << rv;
    return session;
}

// Returns the provider's code unchecked, so that tests can also use it for generations that must
// fail. Both halves get the same label and ID, which is how they are matched later.
CK_RV KeyStackTest::Generate(CK_SESSION_HANDLE session, CK_ULONG bits, const std::string& label, const std::string& id,
                             KeyPair* pair, bool signOnly, Template privateExtra)
{
    Template pub;
    // The exponent is 65537, bytes 01 00 01. The explicit length 3 is needed because a plain C
    // string would end at the zero byte.
    pub.Ulong(CKA_CLASS, CKO_PUBLIC_KEY).Bool(CKA_TOKEN, true).Ulong(CKA_MODULUS_BITS, bits)
        .Bytes(CKA_PUBLIC_EXPONENT, std::string("\x01\x00\x01", 3)).Bytes(CKA_LABEL, label).Bytes(CKA_ID, id);
    Template priv = std::move(privateExtra);
    priv.Ulong(CKA_CLASS, CKO_PRIVATE_KEY).Bool(CKA_TOKEN, true).Bool(CKA_PRIVATE, true).Bytes(CKA_LABEL, label)
        .Bytes(CKA_ID, id).Bool(CKA_SIGN, true).Bool(CKA_DECRYPT, !signOnly);
    CK_MECHANISM mechanism = {CKM_RSA_PKCS_KEY_PAIR_GEN, nullptr, 0};
    return p11()->C_GenerateKeyPair(session, &mechanism, pub.data(), pub.size(), priv.data(), priv.size(),
                                    &pair->publicKey, &pair->privateKey);
}

// A failure is reported with the label but does not stop the caller, since a gtest ASSERT cannot
// be used in a function that returns a value.
KeyPair KeyStackTest::GenerateOrFail(CK_SESSION_HANDLE session, CK_ULONG bits, const std::string& label,
                                     const std::string& id, bool signOnly)
{
    KeyPair pair;
    EXPECT_EQ(CKR_OK, Generate(session, bits, label, id, &pair, signOnly)) << label;
    return pair;
}

CK_RV KeyStackTest::ImportPrivate(CK_SESSION_HANDLE session, EVP_PKEY* key, const std::string& label,
                                  const std::string& id, CK_OBJECT_HANDLE* handle, Template extra)
{
    const std::vector<Bytes> v = RsaValues(key);
    Template t = std::move(extra);
    t.Ulong(CKA_CLASS, CKO_PRIVATE_KEY).Ulong(CKA_KEY_TYPE, CKK_RSA).Bool(CKA_TOKEN, true).Bool(CKA_PRIVATE, true)
        .Bytes(CKA_LABEL, label).Bytes(CKA_ID, id);
    // The order must match the order in which RsaValues returns the numbers, because the loop
    // below pairs them by index alone.
    const CK_ATTRIBUTE_TYPE types[] = {CKA_MODULUS, CKA_PUBLIC_EXPONENT, CKA_PRIVATE_EXPONENT, CKA_PRIME_1,
                                       CKA_PRIME_2, CKA_EXPONENT_1,      CKA_EXPONENT_2,       CKA_COEFFICIENT};
    for (size_t i = 0; i < 8; ++i) t.Bytes(types[i], v[i]);
    return p11()->C_CreateObject(session, t.data(), t.size(), handle);
}

// Asks twice: first with a null pointer for the length, then with a buffer of that size. An empty
// result may be an empty value or a failure; pass rv to tell them apart.
Bytes KeyStackTest::Attr(CK_SESSION_HANDLE session, CK_OBJECT_HANDLE object, CK_ATTRIBUTE_TYPE type, CK_RV* rv)
{
    CK_ATTRIBUTE a = {type, nullptr, 0};
    CK_RV r = p11()->C_GetAttributeValue(session, object, &a, 1);
    Bytes value;
    // The length field can hold this marker instead of a size; resizing to it would ask for a huge
    // buffer.
    if (r == CKR_OK && a.ulValueLen != CK_UNAVAILABLE_INFORMATION) {
        value.resize(a.ulValueLen);
        a.pValue = value.empty() ? nullptr : value.data();
        r = p11()->C_GetAttributeValue(session, object, &a, 1);
    }
    if (rv) *rv = r;
    return value;
}

// Gives CK_UNAVAILABLE_INFORMATION when the attribute cannot be read or is not exactly as long as
// a CK_ULONG.
CK_ULONG KeyStackTest::Ulong(CK_SESSION_HANDLE session, CK_OBJECT_HANDLE object, CK_ATTRIBUTE_TYPE type)
{
    const Bytes value = Attr(session, object, type);
    CK_ULONG out = CK_UNAVAILABLE_INFORMATION;
    if (value.size() == sizeof out) memcpy(&out, value.data(), sizeof out);
    return out;
}

std::vector<CK_OBJECT_HANDLE> KeyStackTest::Find(CK_SESSION_HANDLE session, Template t)
{
    std::vector<CK_OBJECT_HANDLE> found;
    EXPECT_EQ(CKR_OK, p11()->C_FindObjectsInit(session, t.data(), t.size()));
    CK_OBJECT_HANDLE chunk[16];
    CK_ULONG n = 0;
    // A full chunk means there may be more: 35 objects come as 16, 16 and 3, and exactly 16 need a
    // second round that returns 0. With n starting at 0, a first call that fails without setting
    // it ends the loop.
    do {
        EXPECT_EQ(CKR_OK, p11()->C_FindObjects(session, chunk, 16, &n));
        found.insert(found.end(), chunk, chunk + n);
    } while (n == 16);
    // A session has one search at a time, so the next Find on it depends on this call.
    EXPECT_EQ(CKR_OK, p11()->C_FindObjectsFinal(session));
    return found;
}

CK_OBJECT_HANDLE KeyStackTest::FindOne(CK_SESSION_HANDLE session, CK_OBJECT_CLASS cls, const std::string& label)
{
    Template t;
    t.Ulong(CKA_CLASS, cls).Bytes(CKA_LABEL, label);
    const std::vector<CK_OBJECT_HANDLE> found = Find(session, t);
    EXPECT_EQ(1u, found.size()) << "objects of class " << cls << " labelled " << label;
    return found.empty() ? CK_INVALID_HANDLE : found[0];
}

Pkey KeyStackTest::PublicKeyOf(CK_SESSION_HANDLE session, CK_OBJECT_HANDLE publicKey)
{
    return RsaPublicKey(Attr(session, publicKey, CKA_MODULUS), Attr(session, publicKey, CKA_PUBLIC_EXPONENT));
}

// All sessions and object handles from before are invalid afterwards; callers must open a session
// and find their objects again.
void KeyStackTest::Reload()
{
    ASSERT_EQ(CKR_OK, p11()->C_Finalize(nullptr));
    // Cleared between the two calls so that the flag is right even if C_Initialize fails and the
    // function returns there.
    m_initialized = false;
    ASSERT_EQ(CKR_OK, p11()->C_Initialize(nullptr));
    m_initialized = true;
    ASSERT_TRUE(WaitForKeys(2));
}

std::vector<std::string> KeyStackTest::SecondProcess(CK_SLOT_ID slot)
{
    // Error output is merged into the listing, so a message from the other process appears among
    // the returned lines.
    const std::string command = std::string(P11_LIST_OBJECTS) + " " + QX_LIB_DIR + " " + std::to_string(slot) + " " +
                                kUserPIN + " 2>&1";
    std::vector<std::string> lines;
    // The deleter closes the pipe on every way out and waits for the other process to end.
    std::unique_ptr<FILE, int (*)(FILE*)> out(popen(command.c_str(), "r"), pclose);
    if (!out) return lines;
    char line[4096];
    while (fgets(line, sizeof line, out.get())) {
        std::string text(line);
        while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
        lines.push_back(text);
    }
    // Sorted so that listings can be compared without depending on the order in which objects are
    // found.
    std::sort(lines.begin(), lines.end());
    return lines;
}

Bytes KeyStackTest::KeyFile(const std::string& fid)
{
    try {
        return Env().stack->control(0)->readEf("3F00/4D01/" + fid);
    } catch (const std::exception&) {
        // Any failed read ends up here, not just an absent file, and looks the same to the caller.
        return {};
    }
}

// The index file has four bytes per container, and a container counts when either of the two
// lowest bits of its first byte is set. First bytes 01, 00, 02, 00 at offsets 0, 4, 8 and 12 give
// 2. A short or empty file ends the loop early.
int KeyStackTest::UsedContainers()
{
    const Bytes index = KeyFile("0006");
    int used = 0;
    for (int i = 0; i < kConfiguredContainers && static_cast<size_t>(4 * i) < index.size(); ++i)
        if (index[static_cast<size_t>(4 * i)] & 3) ++used;
    return used;
}

Bytes KeyStackTest::CertificateOf(CK_SESSION_HANDLE session, const KeyPair& pair, const std::string& cn)
{
    Pkey pub = PublicKeyOf(session, pair.publicKey);
    // Made once and kept for the whole test process, since generating an RSA key is slow. The
    // certificate is signed with it, so the pair's private key is not needed.
    static Pkey issuer = MakeRsaKey(2048);
    return MakeCertificate(pub.get(), issuer.get(), cn);
}

KeyPair KeyStackTest::Sm2OnKey(const std::string& name, bool signature, CK_SESSION_HANDLE* session, Pkey* publicKey)
{
    KeyPair pair;
    {
        // The block ends the maker's life before UserSession opens the first session on the slot.
        Sm2KeyMaker maker(Env().stack->key(0).reader, kUserPIN);
        std::string error;
        *publicKey = maker.Make(name, signature, &error);
        EXPECT_TRUE(*publicKey) << "SM2 key pair " << name << ": " << error;
    }
    *session = UserSession();
    // The session has already been handed over at this point, so the caller can use it even when
    // no pair was made; both handles stay invalid.
    if (!*publicKey) return pair;
    const Bytes point = Sm2Point(publicKey->get());
    // Label and ID are not used to find the pair: both objects are looked up by the X coordinate,
    // the first 32 bytes of the point. A handle is filled in only when exactly one object of the
    // class matches.
    for (CK_OBJECT_CLASS cls : {CKO_PUBLIC_KEY, CKO_PRIVATE_KEY}) {
        Template t;
        t.Ulong(CKA_CLASS, cls).Ulong(CKA_KEY_TYPE, CKK_SM2)
            .Bytes(CKA_SM2_X, Bytes(point.begin(), point.begin() + 32));
        const std::vector<CK_OBJECT_HANDLE> found = Find(*session, t);
        EXPECT_EQ(1u, found.size()) << "SM2 objects of class " << cls << " of " << name;
        if (found.size() == 1) (cls == CKO_PUBLIC_KEY ? pair.publicKey : pair.privateKey) = found[0];
    }
    return pair;
}

}  // namespace p11_test
