// ContainerStackTest.cpp - the plug-in's container index and container files
// against pcscd, the virtual key and a token server of this process: the
// plug-in's container row is called as the token manager calls it, and the
// bytes the key holds are read back through the key's control channel.
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/x509.h>

#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "KeyCoreTestStack.h"
#include "ProtectedPIN.h"
#include "StackSupport.h"
#include "core/KeyCoreGlobals.h"
#include "keycore_api.h"
#include "keymodel_interface.h"
#include "qx_app_files.h"
#include "qx_binding.h"
#include "qx_container_info.h"
#include "registry/PluginRegistry.h"
#include "scripted_prompt_service.h"
#include "slot_info.h"
#include "vkey/testing/stack_env.h"

namespace {

using Bytes = std::vector<unsigned char>;

// Runs the plug-in's container and device functions against a virtual key and compares the results
// with the bytes the key really holds. One shared stack serves the tests; SetUp resets the key and
// opens it, and TearDown closes it and checks that the scripted dialog answers were used up. Calls
// go through the bound slots, while the control channel reads files, injects failures and removes
// files behind the plug-in's back. The derived fixture starts from a key without an application,
// so that creating and initialising one can be tested.
constexpr QXA_AsymAID kRSA2048 = QXA_ASYM_RSA2048, kSM2 = QXA_ASYM_SM2;

struct ContainerStack : keycore_test::KeyCoreTestStack {
    ContainerStack()
        : KeyCoreTestStack(std::string(QX_BINARY_DIR) + "/keymodel/tests/QuillVela-container-test.ini",
                           "[PIN]\nCacheMode=1\n[Device]\nServerDataCache=0\n")
    {
        ready = baseReady();
    }
    bool ready = false;
};

ContainerStack& Env()
{
    // Built on first use and then shared, so the slot settings, prompt history and key of one test
    // may reach the next. Tests reset or measure from a starting point instead of assuming a fresh
    // stack.
    static ContainerStack env;
    return env;
}

// A self-signed certificate of a fresh key pair (SM2 or RSA-2048).
Bytes MakeCertificate(const std::string& commonName, bool sm2)
{
    EVP_PKEY* key = sm2 ? EVP_PKEY_Q_keygen(nullptr, nullptr, "SM2")
                        : EVP_PKEY_Q_keygen(nullptr, nullptr, "RSA", static_cast<size_t>(2048));
    X509* cert = X509_new();
    // The version field counts from zero, so 2 means X.509 v3.
    X509_set_version(cert, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(cert), 7);
    X509_gmtime_adj(X509_getm_notBefore(cert), 0);
    X509_gmtime_adj(X509_getm_notAfter(cert), 86400);
    X509_NAME* name = X509_get_subject_name(cert);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(commonName.c_str()),
                               -1, -1, 0);
    // Issuer and subject are the same name, and the certificate is signed with its own key. The
    // subject is what the replacement tests rely on, so two calls with the same commonName give
    // different keys but the same holder.
    X509_set_issuer_name(cert, name);
    X509_set_pubkey(cert, key);
    X509_sign(cert, key, sm2 ? EVP_sm3() : EVP_sha256());
    unsigned char* der = nullptr;
    // With der null on entry, i2d_X509 allocates the buffer itself, which is why it is released
    // with OPENSSL_free.
    const int len = i2d_X509(cert, &der);
    // A negative length from a failed encoding is turned into an empty result.
    Bytes out(der, der + (len > 0 ? len : 0));
    OPENSSL_free(der);
    X509_free(cert);
    EVP_PKEY_free(key);
    return out;
}

class ContainerStackTest : public ::testing::Test {
protected:
    // The order matters: the key is reset before a context is established and the device opened,
    // and the container counts come from the slot that opening provides. Authentication is last
    // because it needs the application, which some tests create for themselves.
    void SetUp() override
    {
        if (!Env().ready) QX_STACK_MISSING("no test stack");
        m_ctl = Env().stack->control(0);
        // The second argument names the application to put on the key; an empty one leaves the key
        // without an application.
        keycore_test::ResetKey(*m_ctl, "", WithApplication() ? "4D01 - 12345678" : "");
        ASSERT_EQ(0u, NDEstablishContext(&m_context));
        const unsigned long token = Env().TokenOf(m_context, 0);
        ASSERT_NE(0u, token);
        ASSERT_EQ(0u, NDOpen(m_context, token, &m_dev));
        m_n = Slot()->Config.dwContainerCount;
        m_m = Slot()->Config.dwDataObjectCount;
        ASSERT_GE(m_n, 2u);
        // Filling the index costs several commands per container, and single-digit indexes also
        // let the tests patch one digit into a file ID.
        ASSERT_LE(m_n, 8u) << "the tests fill the index with keys";
        NDSetPINCache(m_dev, nullptr);
        if (!WithApplication()) return;
        ASSERT_EQ(0u, QXExternAuth(m_dev, QX_DEFAULT_APP_FID));
    }
    // Also runs when SetUp stopped early, so each handle is tested before it is released. The
    // device is closed before the context it was opened in. A test that closes the device itself
    // has to set m_dev to 0.
    void TearDown() override
    {
        if (m_dev) NDClose(m_dev);
        if (m_context) NDReleaseContext(m_context);
        if (Env().ready) {
            // A leftover step would mean that an expected dialog never appeared, and it would
            // answer a dialog of a later test.
            EXPECT_EQ(0u, Env().prompt.StepsLeft()) << "script steps not used";
        }
    }

    // SetUp calls this after construction, so an override in a derived fixture takes effect.
    virtual bool WithApplication() const { return true; }
    // Looked up from the handle on each call. The tests write settings such as the cover policy
    // through this pointer, which changes the live slot the plug-in works with.
    _SlotInfo* Slot() const { return SlotFromHandle(m_dev); }
    // Fetches a function from the plug-in's container row with the type that belongs to the slot
    // number. An unbound slot throws, so the test fails with a message rather than calling through
    // a null pointer.
    template <KeyModelContainerSlot S>
    typename KeyModelContainerSlotType<S>::type Fn() const
    {
        auto f = ContainerSlot<S>(Slot()->pContainer);
        if (!f) throw std::runtime_error("container slot not bound");
        return f;
    }

    // With silent set to 1 no choice dialog is shown when the index is full; 0 allows it.
    unsigned long New(const char* name, short silent, unsigned long* index)
    {
        return Fn<KM_CON___NewContainer>()(m_dev, name, silent, index);
    }
    // For setup steps that must succeed. A failure is recorded but does not stop the test, and 99
    // is then likely to show up as the index, since no test key has that many containers.
    unsigned long NewAt(const std::string& name)
    {
        unsigned long index = 99;
        EXPECT_EQ(0u, New(name.c_str(), 1, &index)) << name;
        return index;
    }
    unsigned long Open(const char* name, unsigned long* index)
    {
        return Fn<KM_CON___OpenContainer>()(m_dev, name, index);
    }
    // fid is the private key's file; the matching public key file is the next ID. The call records
    // the key in the index entry and does not need a key to have been generated.
    unsigned long Bind(unsigned long index, unsigned long fid, unsigned use, QXA_AsymAID alg)
    {
        return Fn<KM_CON___BindPriKeyToContainer>()(m_dev, index, fid, use, alg);
    }
    unsigned long Write(unsigned long index, unsigned type, const Bytes& data)
    {
        return Fn<KM_CON___WriteFileToContainer>()(m_dev, index, type, data.data(), data.size());
    }
    // Asks for the length with a null buffer first, then reads into a buffer of that size. The
    // final resize follows the length the second call reports, and a failed first call leaves out
    // untouched.
    unsigned long Read(unsigned long index, unsigned type, Bytes* out)
    {
        unsigned long len = 0;
        unsigned long r = Fn<KM_CON___ReadFileFromContainer>()(m_dev, index, type, nullptr, &len);
        if (r != 0) return r;
        out->assign(len, 0);
        r = Fn<KM_CON___ReadFileFromContainer>()(m_dev, index, type, out->data(), &len);
        out->resize(len);
        return r;
    }
    unsigned long Count()
    {
        unsigned long count = 99;
        EXPECT_EQ(0u, Fn<KM_CON___GetContainersCount>()(m_dev, nullptr, m_n, &count));
        return count;
    }
    // File 6 as the key holds it.
    Bytes Index() { return m_ctl->readEf("3F00/4D01/0006"); }
    Bytes Entry(unsigned long index)
    {
        Bytes all = Index();
        return Bytes(all.begin() + 4 * index, all.begin() + 4 * index + 4);
    }
    // File 6 holds 4 bytes per container, one byte per data object, then 44 name bytes per
    // container. With 4 containers and 20 data objects, name 1 starts at 16 + 20 + 44 = 80. The
    // result keeps its padding zeros.
    std::string StoredName(unsigned long index)
    {
        Bytes all = Index();
        auto at = all.begin() + 4 * m_n + m_m + 44 * index;
        return std::string(at, at + 44);
    }
    // Any failure to read through the control channel counts as absence, so the helper suits files
    // whose application is known to exist.
    bool FileExists(const std::string& fid)
    {
        try {
            m_ctl->readEf("3F00/4D01/" + fid);
            return true;
        } catch (const std::exception&) {
            return false;
        }
    }
    // Caches the user PIN for operations that need it verified without showing a dialog. A failed
    // assertion in here leaves only this helper, not the calling test.
    void CachePIN()
    {
        std::string pin = "572613";
        CProtectedPIN p(reinterpret_cast<unsigned char*>(&pin[0]), pin.size());
        ASSERT_EQ(0u, NDSetPINCache(m_dev, &p));
    }

    // A second way to the key beside the plug-in: it reads and changes files directly and can make
    // a chosen command fail.
    std::unique_ptr<vkey::ControlClient> m_ctl;
    long m_context = 0;
    long m_dev = 0;
    // The container count and data object count from the slot's configuration; the layout of file
    // 6 is computed from both.
    unsigned long m_n = 0, m_m = 0;
};

// The name may have at most 44 bytes, because the subtraction is unsigned.
std::string Padded(const std::string& name) { return name + std::string(44 - name.size(), '\0'); }

// Follows containers through their whole life. Names are matched without regard to case but in
// full length, and entries are handed out from the lowest free index, which is why a deleted entry
// 1 is the next one taken.
TEST_F(ContainerStackTest, CreatedOpenedListedAndDeletedByExactName)
{
    EXPECT_EQ(0u, NewAt("alpha"));
    EXPECT_EQ(1u, NewAt("Beta"));
    unsigned long index = 99;
    // Creating a name that differs only in case is refused, yet the index is still filled in, so a
    // caller can go on with the existing container.
    EXPECT_EQ(KCR_SW_WRONG_PARAMETERS, New("ALPHA", 1, &index));
    EXPECT_EQ(0u, index) << "the existing container is given back";
    EXPECT_EQ(2u, NewAt("alp")) << "a prefix of another name is a name of its own";
    EXPECT_EQ(7u, New("", 1, &index)) << "no empty name";

    // The 99 in the failing rows checks that a failed open leaves the caller's index untouched.
    struct Case {
        const char* name;
        unsigned long result, index;
    } const opens[] = {
        {"beta", 0, 1},
        {"alpha", 0, 0},
        {"alp", 0, 2},
        {"bet", KCR_SW_FILE_NOT_FOUND, 99},
        {"", KCR_SW_FILE_NOT_FOUND, 99},
        {nullptr, KCR_SW_FILE_NOT_FOUND, 99},  // no default container yet
        {"alphabet", KCR_SW_FILE_NOT_FOUND, 99},
    };
    for (const Case& c : opens) {
        unsigned long got = 99;
        EXPECT_EQ(c.result, Open(c.name, &got)) << (c.name ? c.name : "(null)");
        EXPECT_EQ(c.index, got) << (c.name ? c.name : "(null)");
    }

    // Golden bytes of the index: an entry in use, then its name.
    EXPECT_EQ((Bytes{0x01, 0x00, 0x00, 0x00}), Entry(1));
    EXPECT_EQ(Padded("Beta"), StoredName(1));
    const std::string longName(50, 'x');
    EXPECT_EQ(3u, NewAt(longName));
    EXPECT_EQ(std::string(44, 'x'), StoredName(3)) << "cut to 44 bytes, no NUL";
    // The first 44 characters are enough to open it, since nothing beyond them was stored.
    EXPECT_EQ(0u, Open(longName.substr(0, 44).c_str(), &index));

    // Enumeration: from the start, on, past the end, and from the start again.
    auto enumerate = [&](short first, unsigned long* idx, std::string* name) {
        // 44 name bytes and a terminating NUL, because a stored name may fill its field
        // completely.
        char buf[45] = {};
        // The position is remembered between calls: first set to 1 starts over, and 0 continues
        // after the last container returned.
        unsigned long r = Fn<KM_CON___EnumContainer>()(m_dev, 0, first, nullptr, idx, buf);
        *name = buf;
        return r;
    };
    std::string name;
    EXPECT_EQ(0u, enumerate(1, &index, &name));
    EXPECT_EQ("alpha", name);
    for (unsigned long expected : {1ul, 2ul, 3ul}) {
        EXPECT_EQ(0u, enumerate(0, &index, &name));
        EXPECT_EQ(expected, index);
    }
    EXPECT_EQ(KCR_NO_MORE_CONTAINERS, enumerate(0, &index, &name));
    EXPECT_EQ(0u, enumerate(1, &index, &name));
    EXPECT_EQ(0u, index);
    EXPECT_EQ(KCR_BUFFER_TOO_SMALL, Fn<KM_CON___EnumContainer>()(m_dev, 0, 1, nullptr, &index, nullptr));

    EXPECT_EQ(4u, Count());
    char stored[45] = {};
    // Success is the raw status word 0x9000 here, while the neighbouring container calls return 0.
    EXPECT_EQ(0x9000u, Fn<KM_CON___GetContainerName>()(m_dev, 1, stored));
    EXPECT_STREQ("Beta", stored);
    EXPECT_EQ(KCR_FILE_READ_FAILED, Fn<KM_CON___GetContainerName>()(m_dev, m_n, stored));

    // Deleting clears both the 4-byte entry and the 44-byte name, so no trace of the old name can
    // match a later open.
    EXPECT_EQ(0u, Fn<KM_CON___DelContainer>()(m_dev, 1));
    EXPECT_EQ((Bytes{0, 0, 0, 0}), Entry(1));
    EXPECT_EQ(std::string(44, '\0'), StoredName(1));
    EXPECT_EQ(KCR_SW_FILE_NOT_FOUND, Open("Beta", &index));
    EXPECT_EQ(3u, Count());
    EXPECT_EQ(1u, NewAt("gamma")) << "the freed entry is taken again";
}

// Walks one container from a bare key to a complete one and back, checking the index entry after
// the steps that change it. Later steps depend on earlier ones: c2 must hold its certificate
// before container 1 takes over the same subject.
TEST_F(ContainerStackTest, KeysCertificatesAndObjectFiles)
{
    NewAt("c0");
    NewAt("c1");
    const unsigned long c2 = NewAt("c2");
    unsigned char fid = 0;
    ASSERT_EQ(0u, Fn<KM_CON___GetFreePriKeyFID>()(m_dev, &fid));
    EXPECT_EQ(0x11, fid);
    EXPECT_EQ(0u, Bind(c2, 0x13, KEY_USAGE_EXCHANGE, kSM2));
    // The exchange key type sits in the top three bits: code 7 for SM2 gives 0xE0, and status 1
    // makes it 0xE1. Flags 0x18 mark both halves of the exchange pair.
    EXPECT_EQ((Bytes{0xE1, 0x18, 0x00, 0x13}), Entry(c2)) << "SM2 exchange key in 0x13, status 1";
    EXPECT_EQ(7u, Bind(c2, 0x15, KEY_USAGE_SIGNATURE, static_cast<QXA_AsymAID>(11))) << "no such algorithm";
    EXPECT_EQ(KCR_SW_FILE_NOT_FOUND, Bind(m_n - 1, 0x15, KEY_USAGE_SIGNATURE, kSM2)) << "a free container";

    _QXContainerInfo info;
    ASSERT_EQ(0u, Fn<KM_CON___GetContainerInfo>()(m_dev, c2, &info));
    EXPECT_EQ(1u, info.ContainerStatus);
    EXPECT_EQ(11u, info.SignCertType);
    EXPECT_EQ(10u, info.ExchCertType);
    EXPECT_EQ(1, info.bValid_ExchPriKey);
    EXPECT_EQ(0x13u, info.FID_ExchPriKey);
    EXPECT_EQ(0x14u, info.FID_ExchPubKey);
    EXPECT_EQ(0x1000u + 16 * c2 + 10, info.FID_ExchCert);
    EXPECT_EQ(0x1000u + 16 * c2 + 8, info.FID_ExchP11PriKey);
    EXPECT_EQ(0u, info.FID_SignPubKey);
    EXPECT_EQ(7u, Fn<KM_CON___GetContainerInfo>()(m_dev, m_n, &info));

    // Certificate file: length + 4, 11 00, the length little-endian, the DER.
    const Bytes cert = MakeCertificate("Container Test SM2", true);
    ASSERT_EQ(0u, Write(c2, FILE_EXCH_CERT, cert));
    // Puts the container index into the third digit of the file ID: index 2 gives 102A. This works
    // while the index is a single digit.
    const Bytes file = m_ctl->readEf("3F00/4D01/" + std::string("102A").replace(2, 1, std::to_string(c2)));
    const size_t n = cert.size();
    ASSERT_GE(file.size(), n + 6);
    EXPECT_EQ(0u, file.size() % 512) << "created in 512-byte steps";
    EXPECT_EQ((Bytes{static_cast<unsigned char>((n + 4) >> 8), static_cast<unsigned char>(n + 4), 0x11, 0x00,
                     static_cast<unsigned char>(n), static_cast<unsigned char>(n >> 8)}),
              Bytes(file.begin(), file.begin() + 6));
    EXPECT_EQ(cert, Bytes(file.begin() + 6, file.begin() + 6 + n));
    // Writing the certificate adds flag 0x20 to 0x18, giving 0x38, and raises the status from 1 to
    // 2, so 0xE1 becomes 0xE2.
    EXPECT_EQ((Bytes{0xE2, 0x38, 0x00, 0x13}), Entry(c2)) << "certificate present, status 2";

    Bytes got;
    EXPECT_EQ(0u, Read(c2, FILE_EXCH_CERT, &got));
    EXPECT_EQ(cert, got);
    EXPECT_EQ(0u, Read(c2, FILE_EXCH_CERT_OBJ, &got)) << "the PKCS#11 view of the same file";
    // This view drops just the leading 16-bit length, so it starts at 11 00 and has four bytes
    // more than the bare certificate.
    ASSERT_EQ(n + 4, got.size());
    EXPECT_EQ(0x11, got[0]);
    // A buffer that is too small is refused, but the length comes back as the size needed, so the
    // caller can try again.
    unsigned long small = 10;
    Bytes buf(10);
    EXPECT_EQ(KCR_BUFFER_TOO_SMALL,
              Fn<KM_CON___ReadFileFromContainer>()(m_dev, c2, FILE_EXCH_CERT, buf.data(), &small));
    EXPECT_EQ(n, small);
    EXPECT_EQ(KCR_SW_FILE_NOT_FOUND, Read(c2, FILE_SIGN_CERT, &got)) << "no signature certificate";
    EXPECT_EQ(KCR_SW_FILE_NOT_FOUND, Read(m_n - 1, FILE_EXCH_CERT, &got)) << "free container";

    // An object file: 16-bit length and the data; the entry does not change.
    const Bytes object = {1, 2, 3, 4, 5};
    ASSERT_EQ(0u, Write(c2, FILE_EXCH_PRI_OBJ, object));
    EXPECT_EQ(0u, Read(c2, FILE_EXCH_PRI_OBJ, &got));
    EXPECT_EQ(object, got);
    EXPECT_EQ((Bytes{0xE2, 0x38, 0x00, 0x13}), Entry(c2));
    EXPECT_EQ(7u, Write(c2, 5, object)) << "no such file type";
    EXPECT_EQ(KCR_DATA_LEN_RANGE, Write(c2, FILE_EXCH_PRI_OBJ, Bytes(8191, 1))) << "longer than a container file";

    // From a key file back to its container.
    struct Relative {
        unsigned long source;
        unsigned type;
        unsigned long result, fid, index;
    } const relatives[] = {
        {0x14, FILE_EXCH_CERT, 0, 0x1000 + 16 * c2 + 10, c2},
        {0x13, FILE_EXCH_PUB_KEY, 0, 0x14, c2},
        {0x1000 + 16 * c2 + 8, FILE_EXCH_PRI_KEY, 0, 0x13, c2},
        {0x11, FILE_EXCH_CERT, KCR_SW_FILE_NOT_FOUND, 0, 0},
        {0x2001, FILE_SIGN_CERT, KCR_SW_FILE_NOT_FOUND, 0, 0},
    };
    for (const Relative& r : relatives) {
        unsigned long dst = 0, index = 0;
        EXPECT_EQ(r.result, Fn<KM_CON___GetRelativeFIDInContainer>()(m_dev, 0, r.source, r.type, &dst,
                                                                              &index))
            << std::hex << r.source;
        EXPECT_EQ(r.fid, dst) << std::hex << r.source;
        EXPECT_EQ(r.index, index) << std::hex << r.source;
    }

    // A certificate of the same subject in another SM2 container replaces c2.
    ASSERT_EQ(0u, Bind(1, 0x11, KEY_USAGE_SIGNATURE, kSM2));
    ASSERT_EQ(0u, Write(1, FILE_SIGN_CERT, cert));
    // Container 1 now holds the subject's certificate, so c2 is cleared as a whole, although its
    // key was for exchange and the new one is for signatures.
    EXPECT_EQ((Bytes{0, 0, 0, 0}), Entry(c2)) << "the older container of that subject is gone";
    EXPECT_FALSE(FileExists(std::string("102A").replace(2, 1, std::to_string(c2))));
    // Signature type code 7 in bits 2-4 gives 0x1C, and status 2 makes it 0x1E. The flags 0x07
    // stand for public key, private key and certificate.
    EXPECT_EQ((Bytes{0x1E, 0x07, 0x11, 0x00}), Entry(1));
    // An RSA container with a certificate of that subject is of another family.
    ASSERT_EQ(0u, Bind(0, 0x15, KEY_USAGE_SIGNATURE, kRSA2048));
    ASSERT_EQ(0u, Write(0, FILE_SIGN_CERT, cert));
    EXPECT_EQ((Bytes{0x1E, 0x07, 0x11, 0x00}), Entry(1));

    // Deleting files keeps the status in step; the last one frees the entry.
    EXPECT_EQ(0u, Fn<KM_CON___DeleteFileInContainer>()(m_dev, 1, FILE_SIGN_CERT));
    // Without its certificate the container drops to status 1 (0x1E becomes 0x1D) and loses flag
    // 0x04, leaving 0x03.
    EXPECT_EQ((Bytes{0x1D, 0x03, 0x11, 0x00}), Entry(1));
    EXPECT_FALSE(FileExists("1013"));
    EXPECT_EQ(0u, Fn<KM_CON___DeleteFileInContainer>()(m_dev, 1, FILE_SIGN_PRI_KEY));
    // Removing the private key also clears the key type and the file ID, so just status 1 and the
    // public key flag 0x01 remain.
    EXPECT_EQ((Bytes{0x01, 0x01, 0x00, 0x00}), Entry(1));
    EXPECT_EQ(0u, Fn<KM_CON___DeleteFileInContainer>()(m_dev, 1, FILE_SIGN_PUB_KEY));
    EXPECT_EQ((Bytes{0, 0, 0, 0}), Entry(1));
    EXPECT_EQ(std::string(44, '\0'), StoredName(1));
}

// The other containers holding a certificate of the same subject go before
// the certificate is written: a refused erase leaves it unwritten, and a
// certificate that was written is reported as written.
TEST_F(ContainerStackTest, RefusedEraseLeavesTheCertificateUnwritten)
{
    const Bytes cert = MakeCertificate("Same Holder", true);
    const unsigned long older = NewAt("older"), newer = NewAt("newer");
    ASSERT_EQ(0u, Bind(older, 0x11, KEY_USAGE_SIGNATURE, kSM2));
    ASSERT_EQ(0u, Write(older, FILE_SIGN_CERT, cert));
    // Both containers hold SM2 signature keys; otherwise the second would be of another family and
    // the first would not have to go.
    ASSERT_EQ(0u, Bind(newer, 0x13, KEY_USAGE_SIGNATURE, kSM2));
    const Bytes olderEntry = Entry(older), newerEntry = Entry(newer);

    // Makes the next command with instruction 0x7A, the erase, fail with status 0x6985. The
    // failure is used up once, so the same write succeeds further down.
    m_ctl->failNext(0x6985, 0x7A);
    EXPECT_EQ(KCR_SW(0x6985), Write(newer, FILE_SIGN_CERT, cert));
    EXPECT_EQ(newerEntry, Entry(newer)) << "no certificate flag, status 1";
    Bytes got;
    EXPECT_EQ(KCR_SW_FILE_NOT_FOUND, Read(newer, FILE_SIGN_CERT, &got));
    EXPECT_EQ(olderEntry, Entry(older)) << "the older container keeps its certificate";

    ASSERT_EQ(0u, Write(newer, FILE_SIGN_CERT, cert));
    EXPECT_EQ(0u, Read(newer, FILE_SIGN_CERT, &got));
    EXPECT_EQ(cert, got);
    EXPECT_EQ((Bytes{0, 0, 0, 0}), Entry(older));
}

// With no free entry left, the cover policy decides whether a new container may take the place of
// an old one. The index is compared with its earlier state after each refusal, since a refused
// creation must not leave it half changed.
TEST_F(ContainerStackTest, FullIndexCoverPolicy)
{
    for (unsigned long i = 0; i < m_n; ++i) NewAt("full" + std::to_string(i));
    ASSERT_EQ(0u, Bind(0, 0x11, KEY_USAGE_SIGNATURE, kSM2));
    ASSERT_EQ(0u, Write(0, FILE_SIGN_CERT, MakeCertificate("Holder", true)));
    // Container 1 has a key but no certificate, which makes it the first candidate for
    // replacement. Container 0 is complete and must be passed over.
    ASSERT_EQ(0u, Bind(1, 0x13, KEY_USAGE_SIGNATURE, kSM2));
    const Bytes before = Index();
    unsigned long index = 99;

    Slot()->Config.dwCoverPolicy = 0;
    EXPECT_EQ(KCR_NO_MORE_CONTAINERS, New("newcomer", 1, &index)) << "silent: nothing is chosen";
    EXPECT_EQ(before, Index());

    // Policy 1 takes the first container without a certificate, but only
    // with the user PIN verified.
    Slot()->Config.dwCoverPolicy = 1;
    // Neither a cached PIN nor a dialog is available now, so the PIN check cannot succeed and the
    // call returns 0xA0.
    Slot()->wNoPINDialog = 1;
    EXPECT_EQ(0xA0u, New("newcomer", 1, &index));
    EXPECT_EQ(before, Index());

    // The key refuses to erase the key file: the container keeps its entry.
    CachePIN();
    // The key file is erased before the index is rewritten. If the order were reversed, a refused
    // erase would leave a key without the container it belongs to.
    m_ctl->failNext(0x6581, 0x7A);
    EXPECT_EQ(KCR_SW(0x6581), New("newcomer", 1, &index));
    EXPECT_EQ(before, Index());

    ASSERT_EQ(0u, New("newcomer", 1, &index));
    EXPECT_EQ(1u, index) << "container 0 holds a certificate";
    // Key type, flags and file IDs of the old container are gone; the entry is simply in use, as
    // for any new container.
    EXPECT_EQ((Bytes{0x01, 0x00, 0x00, 0x00}), Entry(1));
    EXPECT_EQ(Padded("newcomer"), StoredName(1));
    EXPECT_EQ(KCR_SW_FILE_NOT_FOUND, Open("full1", &index));
}

// A call that is not silent lets the user pick which incomplete container to give up, even under
// policy 0, which refuses a silent call.
TEST_F(ContainerStackTest, ChoiceListWhenTheKeyIsFull)
{
    for (unsigned long i = 0; i < m_n; ++i) NewAt("box" + std::to_string(i));
    ASSERT_EQ(0u, Bind(0, 0x11, KEY_USAGE_SIGNATURE, kSM2));
    ASSERT_EQ(0u, Write(0, FILE_SIGN_CERT, MakeCertificate("Listed", true)));
    Slot()->Config.dwCoverPolicy = 0;
    CachePIN();
    // The prompt service is shared by the tests, so requests made before this point are skipped in
    // the search below.
    const size_t base = Env().prompt.Requests().size();

    std::string error;
    ASSERT_TRUE(Env().prompt.AddScript("cancel", &error)) << error;
    unsigned long index = 99;
    const Bytes before = Index();
    // Cancelling the list returns 1 and leaves the index as it was.
    EXPECT_EQ(1u, New("chosen", 0, &index));
    EXPECT_EQ(before, Index());

    // The choice counts from zero over the listed containers only. Container 0 has a certificate
    // and is not listed, so choice 1 is container 2.
    ASSERT_TRUE(Env().prompt.AddScript("select 1", &error)) << error;
    ASSERT_EQ(0u, New("chosen", 0, &index));
    EXPECT_EQ(2u, index) << "the second container without a certificate";
    EXPECT_EQ(Padded("chosen"), StoredName(2));

    // The list shows the containers without a certificate, one a line.
    std::string expected;
    for (unsigned long i = 1; i < m_n; ++i) expected += "Incomplete Container box" + std::to_string(i) + "\n";
    bool shown = false;
    auto requests = Env().prompt.Requests();
    for (size_t i = base; i < requests.size(); ++i) {
        const std::string data(requests[i].data.begin(), requests[i].data.end());
        // Searches for the list inside the request data, which may hold other fields around it.
        if (data.find(expected) != std::string::npos) shown = true;
    }
    EXPECT_TRUE(shown) << "list text";
}

// Sets up four kinds of container: complete, without a certificate, with a certificate that cannot
// be read, and with one that has vanished. Just the second and the last may be removed, because
// losing a container on a passing read error would destroy a usable key.
TEST_F(ContainerStackTest, IncompleteContainersRemoved)
{
    NewAt("complete");
    ASSERT_EQ(0u, Bind(0, 0x11, KEY_USAGE_SIGNATURE, kRSA2048));
    ASSERT_EQ(0u, Write(0, FILE_SIGN_CERT, MakeCertificate("Complete", false)));
    NewAt("half");
    ASSERT_EQ(0u, Bind(1, 0x13, KEY_USAGE_SIGNATURE, kRSA2048));
    NewAt("unreadable");
    ASSERT_EQ(0u, Bind(2, 0x15, KEY_USAGE_EXCHANGE, kSM2));
    ASSERT_EQ(0u, Write(2, FILE_EXCH_CERT, MakeCertificate("Other", true)));
    NewAt("nocert");
    ASSERT_EQ(0u, Bind(3, 0x17, KEY_USAGE_EXCHANGE, kSM2));
    ASSERT_EQ(0u, Write(3, FILE_EXCH_CERT, MakeCertificate("Gone", true)));
    // A certificate file the key cannot read as asked (too short) and one
    // that is no longer there.
    m_ctl->remove("3F00/4D01/102A");
    m_ctl->makeEf("3F00/4D01/102A", 4);
    m_ctl->remove("3F00/4D01/103A");

    // The algorithm argument does not limit the clean-up to SM2 containers: the container named
    // half is bound to an RSA key and goes as well.
    ASSERT_EQ(0u, Fn<KM_CON___DelIncompleteContainers>()(m_dev, QXA_ASYM_SM2));
    unsigned long index = 99;
    EXPECT_EQ(0u, Open("complete", &index));
    EXPECT_EQ(KCR_SW_FILE_NOT_FOUND, Open("half", &index)) << "no certificate for its key";
    EXPECT_EQ(0u, Open("unreadable", &index)) << "a failed read is no proof the certificate is missing";
    EXPECT_EQ(KCR_SW_FILE_NOT_FOUND, Open("nocert", &index)) << "the certificate is missing";
    EXPECT_EQ(2u, Count());
}

// The subject the same-subject clean-up compares: every length preset to its
// 2048-byte buffer, as the plug-in calls the algorithm library.
TEST_F(ContainerStackTest, CertificateFieldsDecodeWithPresetLengths)
{
    ASSERT_NE(nullptr, QXA_DecodeX509Cert);
    const Bytes der = MakeCertificate("Decoded Holder", false);
    X509* cert = nullptr;
    // d2i_X509 moves the pointer it is given, so it works on a copy and der keeps its start.
    const unsigned char* p = der.data();
    ASSERT_NE(nullptr, cert = d2i_X509(nullptr, &p, static_cast<long>(der.size())));
    // OpenSSL's own encodings of subject and serial number serve as the reference for the
    // decoder's output.
    unsigned char* subjectDer = nullptr;
    const int subjectLen = i2d_X509_NAME(X509_get_subject_name(cert), &subjectDer);
    unsigned char* serialDer = nullptr;
    const int serialLen = i2d_ASN1_INTEGER(X509_get_serialNumber(cert), &serialDer);
    std::vector<Bytes> buffers(5, Bytes(2048));
    int lengths[5] = {2048, 2048, 2048, 2048, 2048};
    unsigned long keyAlg = 0;
    EXPECT_EQ(1, QXA_DecodeX509Cert(der.data(), static_cast<int>(der.size()), buffers[0].data(), &lengths[0],
                                    buffers[1].data(), &lengths[1], buffers[2].data(), &lengths[2],
                                    buffers[3].data(), &lengths[3], buffers[4].data(), &lengths[4], &keyAlg));
    // Output 3 is the subject and output 1 the serial number, both as complete DER; the lengths
    // now hold the written sizes instead of the preset 2048.
    EXPECT_EQ(Bytes(subjectDer, subjectDer + subjectLen), Bytes(buffers[3].begin(), buffers[3].begin() + lengths[3]));
    EXPECT_EQ(Bytes(serialDer, serialDer + serialLen), Bytes(buffers[1].begin(), buffers[1].begin() + lengths[1]));
    EXPECT_EQ(3u, keyAlg);
    OPENSSL_free(subjectDer);
    OPENSSL_free(serialDer);
    X509_free(cert);
}

// The size only ever grows: a file with enough room is kept, and one that is too small is made
// again in a multiple of 512 bytes.
TEST_F(ContainerStackTest, PrepareBinFile)
{
    auto prepare = Fn<KM_CON___PrepareBinFile>();
    // Both calls are refused with 7 before a file exists, the first for its file ID and the second
    // for its zero length.
    EXPECT_EQ(7u, prepare(m_dev, 0x0FFF, 10));
    EXPECT_EQ(7u, prepare(m_dev, 0x1100, 0));
    EXPECT_EQ(0u, prepare(m_dev, 0x1100, 513));
    EXPECT_EQ(1024u, m_ctl->readEf("3F00/4D01/1100").size());
    EXPECT_EQ(0u, prepare(m_dev, 0x1100, 1000));
    EXPECT_EQ(1024u, m_ctl->readEf("3F00/4D01/1100").size()) << "big enough: left as it is";
    EXPECT_EQ(0u, prepare(m_dev, 0x1100, 1025));
    EXPECT_EQ(1536u, m_ctl->readEf("3F00/4D01/1100").size()) << "too small: made again";
}

// ---- the application directory -------------------------------------------


class AppDirectoryStackTest : public ContainerStackTest {
protected:
    // The tests of this fixture create the application themselves, so SetUp must neither expect
    // one nor authenticate to it.
    bool WithApplication() const override { return false; }
    // The counterpart of Fn for the plug-in's device row, with the same exception for an unbound
    // slot.
    template <KeyModelDevSlot S>
    typename KeyModelDevSlotType<S>::type Dev() const
    {
        auto f = DevSlot<S>(Slot()->pDevRef);
        if (!f) throw std::runtime_error("device slot not bound");
        return f;
    }
    // Works on local copies because the PINs are passed as writable buffers. Both PINs get 6
    // tries, and the result is the key's status word, 0x9000 on success.
    unsigned long Create(const char* name, const std::string& user, const char* label = "Holder")
    {
        std::string u = user, so = "12345678";
        return Dev<KM_DEV___SCardCreateADF>()(m_dev, name, reinterpret_cast<unsigned char*>(&u[0]),
                                                          u.size(), 6, reinterpret_cast<unsigned char*>(&so[0]),
                                                          so.size(), 6, label, nullptr, QX_DEFAULT_APP_FID, 0xF0);
    }
    unsigned long Init(const char* label, const std::string& pin)
    {
        std::string p = pin;
        CProtectedPIN protectedPIN(reinterpret_cast<unsigned char*>(&p[0]), p.size());
        return Dev<KM_DEV___SCardInitADF>()(m_dev, label, 0, &protectedPIN, 0, 0, nullptr, 0, 0);
    }
    // Returns 0 for the right PIN and 0xA0 for a wrong one. A successful check also leaves the PIN
    // verified, which later steps that use keys or files build on.
    unsigned long Verify(const std::string& pin)
    {
        std::string p = pin;
        unsigned long remain = 0;
        return QXVerifyPIN(m_dev, ROLE_USER, reinterpret_cast<unsigned char*>(&p[0]), p.size(), &remain, 0);
    }
    // An SM2 signature by the private key in fid; the key's status word.
    unsigned long SignWith(unsigned char fid)
    {
        // The array is longer than its initialiser, so the 32 data bytes after the length 0x20 are
        // zero. Their value does not matter, as the tests look at the status alone.
        unsigned char cmd[5 + 32] = {0x80, 0x42, 0x00, fid, 0x20};
        unsigned char resp[KEYCORE_MAX_RESPONSE_DATA];
        unsigned long len = 0;
        return NDTransmit(m_dev, cmd, sizeof cmd, resp, &len);
    }
};

// Creates an application, checks its files, gives it a key and then initialises it for another
// holder. The order protects the old holder: until the erase has succeeded the old PIN must keep
// working, and afterwards neither the key nor the container index may survive.
TEST_F(AppDirectoryStackTest, CreatedWithEveryFileAndInitialisedForANewHolder)
{
    m_ctl->clearApduLog();
    // The name is tried with 1 and with 33 characters, then a good name with a label of 33. The
    // empty command log shows that the checks come before any traffic to the key.
    EXPECT_EQ(KCR_CREATE_APP_FAILED, Create("Q", "135790"));
    EXPECT_EQ(KCR_CREATE_APP_FAILED, Create(std::string(33, 'Q').c_str(), "135790"));
    EXPECT_EQ(KCR_CREATE_APP_FAILED, Create("QuillVELA", "135790", std::string(33, 'L').c_str()));
    EXPECT_TRUE(m_ctl->apduLog().empty()) << "refused before any command";

    ASSERT_EQ(0x9000u, Create("QuillVELA", "135790"));
    EXPECT_EQ(0u, Verify("135790"));
    // 48 per container is the 4-byte entry plus the 44-byte name, and the data objects add one
    // byte each.
    EXPECT_EQ(48 * m_n + m_m, Index().size());
    EXPECT_EQ(Bytes(48 * m_n + m_m, 0), Index());
    EXPECT_EQ(23 * m_m, m_ctl->readEf("3F00/4D01/0005").size());
    const Bytes version = m_ctl->readEf("3F00/4D01/0001");
    ASSERT_EQ(132u, version.size());
    EXPECT_EQ(Bytes(66, 0), Bytes(version.begin(), version.begin() + 66)) << "no PIN: anyone may read file 1";
    EXPECT_EQ(Slot()->Config.szProviderName, std::string(reinterpret_cast<const char*>(version.data() + 66)));
    EXPECT_EQ(m_n, version[130]);
    EXPECT_EQ(m_m, version[131]);
    const Bytes info = m_ctl->readEf("3F00/4D01/0002");
    ASSERT_GE(info.size(), 160u);
    EXPECT_EQ("Holder", std::string(reinterpret_cast<const char*>(info.data())));
    EXPECT_EQ((Bytes{0x0D, 0x06, 0x88, 0x00}), Bytes(info.begin() + 96, info.begin() + 100));
    EXPECT_EQ((Bytes{0x01, 0x00, 0x01, 0x00}), Bytes(info.begin() + 140, info.begin() + 144));
    // There is room for two key pairs per container. Pair k has its private key in 0x11 + 2k and
    // its public key in 0x12 + 2k, so k = 1 gives 0x13 and 0x14. Only the public files are read
    // back.
    for (unsigned k = 0; k < 2 * m_n; ++k) {
        char pri[16], pub[16];
        snprintf(pri, sizeof pri, "3F00/4D01/%04X", 0x11 + 2 * k);
        snprintf(pub, sizeof pub, "3F00/4D01/%04X", 0x12 + 2 * k);
        EXPECT_EQ(263u, m_ctl->readEf(pub).size()) << pub;
        (void)pri;
    }

    // A key pair of this holder, in a container.
    unsigned char pubKey[256];
    unsigned long pubLen = sizeof pubKey;
    ASSERT_EQ(0x9000u,
              Dev<KM_DEV___SCardGenerateSM2Key>()(m_dev, 0x11, QXA_ASYM_SM2, KEY_USAGE_SIGNATURE, pubKey, &pubLen, 0));
    NewAt("holder");
    ASSERT_EQ(0u, Bind(0, 0x11, KEY_USAGE_SIGNATURE, kSM2));
    // Proves that the key works now, so that the failure after the initialisation means it was
    // erased.
    ASSERT_EQ(0x9000u, SignWith(0x11));

    // A label too long changes nothing, not even the PIN.
    EXPECT_EQ(7u, Init(std::string(33, 'L').c_str(), "246810"));
    EXPECT_EQ(0u, Verify("135790"));

    // A refused erase stops the initialisation before the new PIN is set.
    m_ctl->clearApduLog();
    m_ctl->failNext(0x6985, 0x7A);
    EXPECT_EQ(KCR_SW(0x6985), Init("Next", "246810"));
    // Looks through the instruction bytes for 0xE5. Checking the old PIN alone would not reveal a
    // new PIN that was set and then undone.
    for (const vkey::LoggedApdu& a : m_ctl->apduLog()) {
        EXPECT_FALSE(a.command.size() > 1 && a.command[1] == 0xE5) << "the set-PIN command was sent";
    }
    EXPECT_EQ(0u, Verify("135790"));

    ASSERT_EQ(0u, Init("Next", "246810"));
    EXPECT_EQ(0xA0u, Verify("135790"));
    EXPECT_EQ(0u, Verify("246810"));
    // The holder's own PIN reads as changed: no program takes the default
    // PIN for its current one. The default PIN itself stays unchanged.
    EXPECT_NE(std::string::npos, m_ctl->pinState("3F00/4D01", 2).find("changed=1")) << m_ctl->pinState("3F00/4D01", 2);
    EXPECT_EQ(0x6A88u, SignWith(0x11)) << "the previous holder's key is gone";
    EXPECT_EQ(Bytes(48 * m_n + m_m, 0), Index());
    EXPECT_EQ(version, m_ctl->readEf("3F00/4D01/0001")) << "file 1 written back as it was read";
    EXPECT_EQ("Next", std::string(reinterpret_cast<const char*>(m_ctl->readEf("3F00/4D01/0002").data())));

    // Initialising with the default PIN must leave the changed mark at 0, in contrast to the
    // holder's own PIN above.
    ASSERT_EQ(0u, Init("Default", keycore_test::DefaultUserPIN().c_str()));
    EXPECT_NE(std::string::npos, m_ctl->pinState("3F00/4D01", 2).find("changed=0")) << m_ctl->pinState("3F00/4D01", 2);
    ASSERT_EQ(0u, Init("Next", "246810"));

    EXPECT_EQ(0x9000u, Dev<KM_DEV___SCardEraseEF>()(m_dev, 0x0008));
    EXPECT_FALSE(FileExists("0008"));
    // A second erase finds no file and reports a failure, so a caller can tell the two cases
    // apart.
    EXPECT_EQ(KCR_ERASE_FAILED, Dev<KM_DEV___SCardEraseEF>()(m_dev, 0x0008));
}

// An application made through the token manager has its flag file: every
// flag reads its default 0, and flags written without a PIN read back through
// the token manager and the plug-in.
TEST_F(AppDirectoryStackTest, CreatedApplicationHasItsFlags)
{
    // Name and label are writable arrays because QXCreateADF is called with plain, non-const
    // buffers.
    std::string user = "135790", so = "12345678";
    char name[] = "QuillVELA", label[] = "Holder";
    ASSERT_EQ(0u, QXCreateADF(m_dev, name, reinterpret_cast<unsigned char*>(&user[0]), user.size(), 6,
                              reinterpret_cast<unsigned char*>(&so[0]), so.size(), 6, label, nullptr, QX_DEFAULT_APP_FID, 0xF0));
    Bytes flags(KEYCORE_APPFLAGS_COUNT, 0);
    EXPECT_EQ(flags, m_ctl->readEf("3F00/4D01/000B"));
    for (unsigned type = 0; type < KEYCORE_APPFLAGS_COUNT; ++type) {
        // Starts as 0xEE so that the 0 checked below must come from the call.
        unsigned char value = 0xEE;
        ASSERT_EQ(0u, QXGetAppFlags(m_dev, static_cast<AppFLGType>(type), &value)) << "flag " << type;
        EXPECT_EQ(0, value) << "flag " << type;
    }
    EXPECT_EQ(0, QXIsEnablePinCache(m_dev));

    ASSERT_EQ(0u, QXSetAppFlags(m_dev, APPFLG_PIN_CACHE, 1));
    // The highest flag tests the end of the flag file, and 0x5A shows that a whole byte is kept
    // rather than just on or off.
    ASSERT_EQ(0u, QXSetAppFlags(m_dev, APPFLG_LAST, 0x5A));
    unsigned char value = 0;
    ASSERT_EQ(0u, QXGetAppFlags(m_dev, APPFLG_PIN_CACHE, &value));
    EXPECT_EQ(1, value);
    ASSERT_EQ(0u, QXGetAppFlags(m_dev, APPFLG_LAST, &value));
    EXPECT_EQ(0x5A, value);
    EXPECT_EQ(1, QXIsEnablePinCache(m_dev)) << "the plug-in reads the same byte";
    flags[APPFLG_PIN_CACHE] = 1;
    flags[APPFLG_LAST] = 0x5A;
    // Compares the complete file, so a write that spilled into a neighbouring flag would be
    // noticed.
    EXPECT_EQ(flags, m_ctl->readEf("3F00/4D01/000B"));

    NDClose(m_dev);
    // Keeps TearDown from closing the same handle a second time.
    m_dev = 0;
    m_ctl->factoryReset();
}

}  // namespace
