// user_cert_store.cpp - registering certificates in the user's store.
#include "user_cert_store.h"

#include <errno.h>
#include <fcntl.h>
#include <pwd.h>
#include <stdlib.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <openssl/evp.h>
#include <openssl/x509.h>

#include <cstdio>
#include <memory>
#include <vector>

#include "aux_api.h"

namespace qxaux {
namespace {

// Sole owner of one descriptor; a negative number means none is held. Copying is ruled out because
// two owners would close the same number twice, possibly after it had been reused for another
// file.
class Fd {
public:
    explicit Fd(int fd = -1) : fd_(fd) {}
    ~Fd() {
        if (fd_ >= 0) close(fd_);
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return fd_; }

private:
    int fd_;
};

// secure_getenv yields null when the process runs with raised privileges, and a relative HOME is
// ignored; both cases fall back to the password database entry of the effective user. Empty when
// that gives no absolute path either.
std::string HomeDirectory() {
    const char* home = secure_getenv("HOME");
    if (home != nullptr && home[0] == '/') return home;
    std::vector<char> buf(16384);
    struct passwd pw, *result = nullptr;
    if (getpwuid_r(geteuid(), &pw, buf.data(), buf.size(), &result) == 0 && result != nullptr &&
        result->pw_dir != nullptr && result->pw_dir[0] == '/') {
        // pw_dir points into buf, so the text has to be copied into the returned string before buf
        // is released.
        return result->pw_dir;
    }
    return {};
}

// A relative XDG_DATA_HOME is treated as unset. An empty result means no place is known, which
// Register and Unregister turn into AUX_R_FAILED.
std::string DefaultStoreDir() {
    const char* xdg = secure_getenv("XDG_DATA_HOME");
    std::string base;
    if (xdg != nullptr && xdg[0] == '/') {
        base = xdg;
    } else {
        std::string home = HomeDirectory();
        if (home.empty()) return {};
        base = home + "/.local/share";
    }
    return base + "/quillvela/usercerts";
}

// Creates each missing directory of the path with mode 0700, then opens the
// last one, refusing a symbolic link or a directory of another user there.
int OpenStoreDir(const std::string& path) {
    // Starting at 1 skips the leading slash, which would otherwise give an empty name. For "/a/b"
    // the loop makes "/a" and then "/a/b"; the end of the string counts as a separator so that the
    // last directory is made too.
    for (std::size_t i = 1; i <= path.size(); ++i) {
        if (i == path.size() || path[i] == '/') {
            std::string part = path.substr(0, i);
            // An existing directory is accepted and keeps its mode.
            if (mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) return -1;
        }
    }
    int fd = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return -1;
    struct stat st;
    // The owner is read from the open descriptor, not from the path, so the directory that was
    // checked is the one the caller goes on to use.
    if (fstat(fd, &st) != 0 || st.st_uid != geteuid()) {
        close(fd);
        return -1;
    }
    return fd;
}

// write may take only part of the data, so the loop moves on by what was accepted. An interrupted
// call is repeated; a result of 0 counts as failure, as repeating it could loop forever.
bool WriteAll(int fd, const void* data, std::size_t len) {
    const char* p = static_cast<const char*>(data);
    while (len > 0) {
        ssize_t n = write(fd, p, len);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        p += n;
        len -= static_cast<std::size_t>(n);
    }
    return true;
}

// Writes name inside dirFd by way of a fresh temporary file and a rename.
bool WriteFileAtomically(int dirFd, const std::string& name, const void* data, std::size_t len) {
    unsigned char random[8];
    if (getrandom(random, sizeof random, 0) != static_cast<ssize_t>(sizeof random)) return false;
    char suffix[2 * sizeof random + 1];
    for (std::size_t i = 0; i < sizeof random; ++i) std::snprintf(suffix + 2 * i, 3, "%02x", random[i]);
    // The temporary file lies in the target's own directory because a rename cannot cross file
    // systems. Eight random bytes give a suffix of 16 hexadecimal digits.
    std::string temp = "." + name + "." + suffix + ".tmp";

    bool ok;
    {
        // O_EXCL makes the open fail if the name already exists. The block closes the file before
        // the rename, and fsync comes first so that the final name does not point to data still
        // waiting to be written.
        Fd fd(openat(dirFd, temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
        ok = fd.get() >= 0 && WriteAll(fd.get(), data, len) && fsync(fd.get()) == 0;
    }
    // The rename replaces an existing file of that name in one step, so a reader sees either the
    // old contents or the new.
    ok = ok && renameat(dirFd, temp.c_str(), dirFd, name.c_str()) == 0;
    if (!ok) unlinkat(dirFd, temp.c_str(), 0);
    return ok;
}

// The backslash is escaped too, so that an escape can be told from literal text, and a line break
// cannot start a new line in the INI file. For example a"b becomes a\x22b. Bytes from 0x80 up pass
// unchanged, which keeps UTF-8 text readable.
std::string EscapeInfoValue(const char* text) {
    std::string out;
    for (const char* p = text; *p != '\0'; ++p) {
        // Without the cast a byte from 0x80 up could be negative and would be taken for a control
        // character.
        unsigned char c = static_cast<unsigned char>(*p);
        if (c < 0x20 || c == 0x7F || c == '"' || c == '\\') {
            char hex[5];
            std::snprintf(hex, sizeof hex, "\\x%02X", c);
            out += hex;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

// Length of the DER certificate at the start of cert, or 0.
std::size_t CertDerLength(const unsigned char* cert, std::size_t len) {
    const unsigned char* p = cert;
    // d2i_X509 moves p past the certificate it has read, so the distance from cert is the DER
    // length without trailing bytes.
    std::unique_ptr<X509, decltype(&X509_free)> x509(d2i_X509(nullptr, &p, static_cast<long>(len)), X509_free);
    return x509 ? static_cast<std::size_t>(p - cert) : 0;
}

}  // namespace

std::string CertThumbprint(const unsigned char* cert, std::size_t len) {
    if (cert == nullptr || len == 0 || len > UserCertStore::kMaxCertLen) return {};
    std::size_t derLen = CertDerLength(cert, len);
    if (derLen == 0) return {};
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int digestLen = 0;
    // Only the DER bytes are hashed, so the same certificate gets the same name with or without
    // padding after it. The 20 bytes of SHA-1 become 40 digits.
    if (EVP_Digest(cert, derLen, digest, &digestLen, EVP_sha1(), nullptr) != 1) return {};
    std::string hex;
    char byte[3];
    for (unsigned int i = 0; i < digestLen; ++i) {
        std::snprintf(byte, sizeof byte, "%02x", digest[i]);
        hex += byte;
    }
    return hex;
}

UserCertStore::UserCertStore() : dir_(DefaultStoreDir()) {}

// Arguments are checked before the disk is touched, so AUX_R_ARGUMENTS_BAD means that nothing was
// created.
unsigned long UserCertStore::Register(const unsigned char* cert, std::size_t len, const char* provider,
                                      const char* container, unsigned long keySpec, std::string* thumbprint) {
    if (provider == nullptr || container == nullptr) return AUX_R_ARGUMENTS_BAD;
    if (keySpec != AUX_KEYSPEC_EXCHANGE && keySpec != AUX_KEYSPEC_SIGNATURE) return AUX_R_ARGUMENTS_BAD;
    std::string name = CertThumbprint(cert, len);
    if (name.empty()) return AUX_R_ARGUMENTS_BAD;
    if (dir_.empty()) return AUX_R_FAILED;

    Fd dir(OpenStoreDir(dir_));
    if (dir.get() < 0) return AUX_R_FAILED;

    std::string info = "[Certificate]\nProvider=\"" + EscapeInfoValue(provider) + "\"\nContainer=\"" +
                       EscapeInfoValue(container) + "\"\nKeySpec=" + std::to_string(keySpec) + "\n";
    // Cannot be 0 here, as CertThumbprint has already parsed the same bytes.
    std::size_t derLen = CertDerLength(cert, len);
    // Each file is replaced atomically, but the pair is not: if the second write fails, the .der
    // file remains. Registering again replaces both files, and Unregister accepts an entry with
    // only one of them.
    if (!WriteFileAtomically(dir.get(), name + ".der", cert, derLen) ||
        !WriteFileAtomically(dir.get(), name + ".info", info.data(), info.size())) {
        return AUX_R_FAILED;
    }
    if (thumbprint != nullptr) *thumbprint = name;
    return AUX_R_OK;
}

unsigned long UserCertStore::Unregister(const unsigned char* cert, std::size_t len) {
    std::string name = CertThumbprint(cert, len);
    if (name.empty()) return AUX_R_ARGUMENTS_BAD;
    if (dir_.empty()) return AUX_R_FAILED;
    // Opened without creating anything: a store that does not exist yet simply has no such entry
    // and gives AUX_R_NOT_FOUND.
    Fd dir(open(dir_.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (dir.get() < 0) return errno == ENOENT ? AUX_R_NOT_FOUND : AUX_R_FAILED;

    bool removed = false, failed = false;
    // Both names are tried even if the first fails, so half an entry can be removed as well. A
    // real error outweighs a successful removal in the result.
    for (const char* ext : {".der", ".info"}) {
        if (unlinkat(dir.get(), (name + ext).c_str(), 0) == 0) removed = true;
        else if (errno != ENOENT) failed = true;
    }
    if (failed) return AUX_R_FAILED;
    return removed ? AUX_R_OK : AUX_R_NOT_FOUND;
}

}  // namespace qxaux
