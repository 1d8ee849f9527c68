// The library's own OpenSSL library context: the default provider and, when
// it can be loaded, the legacy provider (single DES). The host application's
// default context is never touched.
//
// Lifetime: made on first use and released from OpenSSL's own clean-up
// (OPENSSL_atexit), so that it goes before OpenSSL tears itself down, whether
// the host calls OPENSSL_cleanup itself or OpenSSL does at exit. The library
// is linked "nodelete" so that the clean-up handler can never outlive it.
#pragma once

#include <openssl/evp.h>
#include <openssl/provider.h>

#include <map>
#include <mutex>
#include <string>

namespace qxalg {

class CryptoContext {
public:
    // Throws once OpenSSL's clean-up has released the context.
    static CryptoContext& instance();

    // Runs fn from OpenSSL's clean-up, before the context itself is released
    // (handlers registered later run earlier).
    static void atCleanup(void (*fn)());

    OSSL_LIB_CTX* libctx() const { return libctx_; }
    bool hasLegacy() const { return legacy_ != nullptr; }

    // Fetched algorithms are cached for the life of the library; null when
    // no provider of this context offers the name.
    const EVP_MD* digest(const char* name);
    const EVP_CIPHER* cipher(const char* name);

    CryptoContext(const CryptoContext&) = delete;
    CryptoContext& operator=(const CryptoContext&) = delete;

private:
    CryptoContext();
    ~CryptoContext();
    static void release();

    OSSL_LIB_CTX* libctx_ = nullptr;
    OSSL_PROVIDER* default_ = nullptr;
    OSSL_PROVIDER* legacy_ = nullptr;
    std::mutex mutex_;
    std::map<std::string, EVP_MD*> digests_;
    std::map<std::string, EVP_CIPHER*> ciphers_;
};

}  // namespace qxalg
