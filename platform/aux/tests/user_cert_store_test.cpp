// Registering certificates in the user's store (AuxRegUserCert, AuxUnRegUserCert).
#include <gtest/gtest.h>

#include <filesystem>

#include <sys/stat.h>
#include <unistd.h>

#include <openssl/evp.h>
#include <openssl/x509.h>

#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <vector>

#include "aux_api.h"
#include "ini_document.h"
#include "user_cert_store.h"

namespace qxaux {
namespace {

// A self-signed EC certificate, DER encoded.
std::vector<unsigned char> MakeCertificate(const char* commonName) {
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(EVP_EC_gen("P-256"), EVP_PKEY_free);
    std::unique_ptr<X509, decltype(&X509_free)> cert(X509_new(), X509_free);
    // The version field counts from zero, so 2 means X.509 v3.
    X509_set_version(cert.get(), 2);
    ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), 7);
    // Valid from now on for 3600 seconds, one hour.
    X509_gmtime_adj(X509_getm_notBefore(cert.get()), 0);
    X509_gmtime_adj(X509_getm_notAfter(cert.get()), 3600);
    X509_NAME* name = X509_get_subject_name(cert.get());
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(commonName), -1, -1, 0);
    // Issuer and subject are the same name, as a self-signed certificate needs.
    X509_set_issuer_name(cert.get(), name);
    X509_set_pubkey(cert.get(), key.get());
    // Signing comes last because the signature covers the fields set above; a later change would
    // make it invalid. The key is new in each call, so thumbprints differ from run to run and
    // cannot be written into a test as constants.
    X509_sign(cert.get(), key.get(), EVP_sha256());
    // With a null target i2d_X509 just returns the encoded length, which sizes the buffer for the
    // second call.
    int len = i2d_X509(cert.get(), nullptr);
    std::vector<unsigned char> der(static_cast<std::size_t>(len));
    // i2d_X509 moves the pointer past the bytes it writes, so it gets a copy.
    unsigned char* p = der.data();
    i2d_X509(cert.get(), &p);
    return der;
}

// Computes the expected thumbprint with OpenSSL, apart from the store's own code: SHA-1 over the
// DER certificate, in lower-case hex. It expects a valid certificate, as the result of d2i_X509 is
// not checked.
std::string Sha1Hex(const std::vector<unsigned char>& der) {
    const unsigned char* p = der.data();
    std::unique_ptr<X509, decltype(&X509_free)> cert(d2i_X509(nullptr, &p, static_cast<long>(der.size())), X509_free);
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int n = 0;
    X509_digest(cert.get(), EVP_sha1(), md, &n);
    std::string hex;
    // Two hex digits and the NUL.
    char b[3];
    for (unsigned i = 0; i < n; ++i) {
        std::snprintf(b, sizeof b, "%02x", md[i]);
        hex += b;
    }
    return hex;
}

// Reads in binary mode, since the DER bytes are compared one by one. A file that cannot be opened
// gives an empty string, so the comparison in the test fails instead of throwing.
std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// lstat looks at the entry itself and not at the target of a link, so a dangling symbolic link
// counts as existing too.
bool Exists(const std::string& path) {
    struct stat st;
    return lstat(path.c_str(), &st) == 0;
}

// Gives each test its own temporary root and a fresh certificate. The store directory is only
// named, not created: making it, with the directories above it, is part of what Register has to
// do.
class AuxUserCertStore : public ::testing::Test {
protected:
    void SetUp() override {
        char tmpl[] = "/tmp/aux-certs-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        root_ = tmpl;
        storeDir_ = root_ + "/data/quillvela/usercerts";
        cert_ = MakeCertificate("Alice");
    }
    void TearDown() override {
        // This also runs after a failed assertion, so the tests leave their files in place.
        std::error_code ec;
        std::filesystem::remove_all(root_, ec);
    }
    std::string root_, storeDir_;
    std::vector<unsigned char> cert_;
};

TEST_F(AuxUserCertStore, RegisterWritesCertificateAndInfoThenUnregisterRemovesThem) {
    UserCertStore store(storeDir_);
    std::string thumb;
    ASSERT_EQ(store.Register(cert_.data(), cert_.size(), "Quillonix CSP v5.1 NKLB", "{C1}", 2, &thumb), AUX_R_OK);
    // The returned name must depend on the certificate alone, because Unregister gets nothing else
    // to find the entry by.
    EXPECT_EQ(thumb, Sha1Hex(cert_));
    std::string base = storeDir_ + "/" + thumb;
    EXPECT_EQ(ReadFile(base + ".der"), std::string(cert_.begin(), cert_.end()));

    IniDocument info = IniDocument::Parse(ReadFile(base + ".info"));
    EXPECT_TRUE(info.Diagnostics().empty());
    EXPECT_EQ(*info.Find("Certificate", "Provider"), "Quillonix CSP v5.1 NKLB");
    EXPECT_EQ(*info.Find("Certificate", "Container"), "{C1}");
    EXPECT_EQ(*info.Find("Certificate", "KeySpec"), "2");

    struct stat st;
    ASSERT_EQ(stat(storeDir_.c_str(), &st), 0);
    // The mask drops the file type bits and keeps the permissions: the directory and its files are
    // open to their owner alone.
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    ASSERT_EQ(stat((base + ".der").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    // Registering again (the certificate moved to another container) replaces the entry.
    ASSERT_EQ(store.Register(cert_.data(), cert_.size(), "P", "{C2}", 1, nullptr), AUX_R_OK);
    // The old base path is still right, as the thumbprint does not change with the container. A
    // null thumb pointer is accepted by Register.
    IniDocument again = IniDocument::Parse(ReadFile(base + ".info"));
    EXPECT_EQ(*again.Find("Certificate", "Container"), "{C2}");
    EXPECT_EQ(*again.Find("Certificate", "KeySpec"), "1");

    EXPECT_EQ(store.Unregister(cert_.data(), cert_.size()), AUX_R_OK);
    EXPECT_FALSE(Exists(base + ".der"));
    EXPECT_FALSE(Exists(base + ".info"));
    EXPECT_EQ(store.Unregister(cert_.data(), cert_.size()), AUX_R_NOT_FOUND);
}

TEST_F(AuxUserCertStore, TrailingBytesAfterTheCertificateAreNotPartOfIt) {
    UserCertStore store(storeDir_);
    std::vector<unsigned char> padded = cert_;
    // DER states its own length, so the end of the certificate is known without the size passed
    // in. Thumbprint and stored file must leave the 100 extra bytes out.
    padded.resize(padded.size() + 100, 0xFF);  // a container file longer than its certificate
    std::string thumb;
    ASSERT_EQ(store.Register(padded.data(), padded.size(), "P", "C", 1, &thumb), AUX_R_OK);
    EXPECT_EQ(thumb, Sha1Hex(cert_));
    EXPECT_EQ(ReadFile(storeDir_ + "/" + thumb + ".der").size(), cert_.size());
    // The exact bytes find the entry made from the padded ones.
    EXPECT_EQ(store.Unregister(cert_.data(), cert_.size()), AUX_R_OK);
}

TEST_F(AuxUserCertStore, CallerTextsNeverShapeFileNamesOrLines) {
    UserCertStore store(storeDir_);
    std::string thumb;
    // Written as it is, the line end in the provider would start a line of its own, KeySpec=9. The
    // container tries to leave the directory and to break the quoting.
    ASSERT_EQ(store.Register(cert_.data(), cert_.size(), "P\nKeySpec=9", "../../evil\"x\\", 2, &thumb), AUX_R_OK);
    IniDocument info = IniDocument::Parse(ReadFile(storeDir_ + "/" + thumb + ".info"));
    EXPECT_EQ(*info.Find("Certificate", "Provider"), "P\\x0AKeySpec=9");
    // The quote becomes \x22 and the backslash \x5C. Escaping the backslash too keeps a text that
    // already contains "\x0A" apart from an escaped line end.
    EXPECT_EQ(*info.Find("Certificate", "Container"), "../../evil\\x22x\\x5C");
    EXPECT_EQ(*info.Find("Certificate", "KeySpec"), "2");
    // Two levels above the store directory is root_/data, where a path built from the container
    // text would end up.
    EXPECT_FALSE(Exists(root_ + "/data/evil"));
}

TEST_F(AuxUserCertStore, RefusesBadArgumentsAndForeignStoreDirectories) {
    UserCertStore store(storeDir_);
    // 0x30 is the DER tag of a sequence, so the bytes start like a certificate but do not hold
    // one.
    std::vector<unsigned char> garbage(200, 0x30);
    EXPECT_EQ(store.Register(garbage.data(), garbage.size(), "P", "C", 2, nullptr), AUX_R_ARGUMENTS_BAD);
    // One byte short: a cut certificate is refused, while one with extra bytes is accepted.
    EXPECT_EQ(store.Register(cert_.data(), cert_.size() - 1, "P", "C", 2, nullptr), AUX_R_ARGUMENTS_BAD);
    EXPECT_EQ(store.Register(nullptr, 10, "P", "C", 2, nullptr), AUX_R_ARGUMENTS_BAD);
    EXPECT_EQ(store.Register(cert_.data(), cert_.size(), nullptr, "C", 2, nullptr), AUX_R_ARGUMENTS_BAD);
    EXPECT_EQ(store.Register(cert_.data(), cert_.size(), "P", nullptr, 2, nullptr), AUX_R_ARGUMENTS_BAD);
    // Key specs 1 and 2 are accepted in the other tests; 3 is the first value above them.
    EXPECT_EQ(store.Register(cert_.data(), cert_.size(), "P", "C", 3, nullptr), AUX_R_ARGUMENTS_BAD);
    EXPECT_EQ(store.Unregister(garbage.data(), garbage.size()), AUX_R_ARGUMENTS_BAD);
    EXPECT_FALSE(Exists(storeDir_));  // nothing was created for refused calls

    // A symbolic link where the store directory belongs is not followed.
    std::string elsewhere = root_ + "/elsewhere";
    ASSERT_EQ(mkdir(elsewhere.c_str(), 0700), 0);
    // The result is true only if a directory was made, which confirms again that the refused calls
    // left nothing behind.
    ASSERT_TRUE(std::filesystem::create_directories(root_ + "/data/quillvela"));
    ASSERT_EQ(symlink(elsewhere.c_str(), storeDir_.c_str()), 0);
    // The arguments are good this time, so the result is a failure of the store and not
    // AUX_R_ARGUMENTS_BAD.
    EXPECT_EQ(store.Register(cert_.data(), cert_.size(), "P", "C", 2, nullptr), AUX_R_FAILED);
    EXPECT_TRUE(std::filesystem::is_empty(elsewhere));
}

TEST_F(AuxUserCertStore, StoreLocationFollowsXdgDataHome) {
    const char* oldHome = getenv("HOME");
    // The value is copied because setenv may invalidate the text that getenv returned. Later,
    // oldHome only tells whether HOME was set.
    std::string savedHome = oldHome != nullptr ? oldHome : "";
    setenv("XDG_DATA_HOME", (root_ + "/xdg").c_str(), 1);
    // A new store is built after each change of the environment, and only its path is asked for.
    EXPECT_EQ(UserCertStore().Dir(), root_ + "/xdg/quillvela/usercerts");
    setenv("XDG_DATA_HOME", "relative/path", 1);  // not absolute: ignored, as the XDG rules say
    setenv("HOME", root_.c_str(), 1);
    EXPECT_EQ(UserCertStore().Dir(), root_ + "/.local/share/quillvela/usercerts");
    unsetenv("XDG_DATA_HOME");
    // An unset HOME must be unset again, since an empty one is not the same to later tests.
    if (oldHome != nullptr) setenv("HOME", savedHome.c_str(), 1);
    else unsetenv("HOME");
}

}  // namespace
}  // namespace qxaux
