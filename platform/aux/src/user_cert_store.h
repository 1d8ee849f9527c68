// user_cert_store.h - the user's certificate store: certificates that were
// written into key containers, with the provider and container that hold
// their keys, so that desktop programs can find them.
//
// Place: $XDG_DATA_HOME/quillvela/usercerts/, or
// ~/.local/share/quillvela/usercerts/ (directories created with mode 0700).
// One certificate is two files named after its SHA-1 thumbprint (40 lower-case
// hexadecimal digits, from the DER bytes): <thumbprint>.der, the certificate,
// and <thumbprint>.info, an INI file:
//   [Certificate]
//   Provider="..."       Container="..."       KeySpec=1 (exchange) or 2 (signature)
// (bytes below 0x20, 0x7F, '"' and '\' written as \xHH). Files are written to
// a temporary name and renamed, never through a symbolic link; file names
// come only from the thumbprint, never from the caller's texts.
#pragma once

#include <cstddef>
#include <string>

namespace qxaux {

class UserCertStore {
public:
    // The store of the calling user (see above); Dir() empty when neither
    // XDG_DATA_HOME nor a home directory is known.
    UserCertStore();
    // A store in the given directory (tests).
    explicit UserCertStore(std::string dir) : dir_(std::move(dir)) {}

    const std::string& Dir() const { return dir_; }

    // AUX_R_* results. *thumbprint receives the entry's name on success.
    unsigned long Register(const unsigned char* cert, std::size_t len, const char* provider,
                           const char* container, unsigned long keySpec, std::string* thumbprint);
    unsigned long Unregister(const unsigned char* cert, std::size_t len);

    static constexpr std::size_t kMaxCertLen = 64 * 1024;

private:
    std::string dir_;
};

// Thumbprint of the DER certificate at the start of cert (trailing bytes
// after it are ignored); empty when the bytes are no X.509 certificate.
std::string CertThumbprint(const unsigned char* cert, std::size_t len);

}  // namespace qxaux
