// The library's own OpenSSL library context and its cache of fetched algorithms.
#include "CryptoContext.h"

#include <openssl/crypto.h>

#include <atomic>
#include <stdexcept>

namespace qxalg {

namespace {
std::atomic<CryptoContext*> g_context{nullptr};
}

CryptoContext& CryptoContext::instance() {
    // The initialiser runs once even when several threads arrive together, and runs again on the
    // next call if the constructor threw. After release() the flag stays set while the pointer is
    // null, so later calls throw instead of building a second context.
    static const bool created = [] {
        g_context.store(new CryptoContext());
        OPENSSL_atexit(&CryptoContext::release);
        return true;
    }();
    (void)created;
    CryptoContext* context = g_context.load();
    if (context == nullptr) throw std::runtime_error("OpenSSL has been cleaned up");
    return *context;
}

// The exchange leaves null behind, which is what instance() tests for.
void CryptoContext::release() { delete g_context.exchange(nullptr); }

void CryptoContext::atCleanup(void (*fn)()) {
    instance();  // registered first, so released last
    OPENSSL_atexit(fn);
}

CryptoContext::CryptoContext() {
    libctx_ = OSSL_LIB_CTX_new();
    if (libctx_ == nullptr) throw std::runtime_error("no OpenSSL library context");
    default_ = OSSL_PROVIDER_load(libctx_, "default");
    // The legacy provider is optional: without it single DES and nothing else
    // is unavailable.
    legacy_ = OSSL_PROVIDER_load(libctx_, "legacy");
}

CryptoContext::~CryptoContext() {
    // Fetched algorithms are freed first, then the providers, and last the library context they
    // belong to.
    for (auto& entry : digests_) EVP_MD_free(entry.second);
    for (auto& entry : ciphers_) EVP_CIPHER_free(entry.second);
    if (legacy_ != nullptr) OSSL_PROVIDER_unload(legacy_);
    if (default_ != nullptr) OSSL_PROVIDER_unload(default_);
    OSSL_LIB_CTX_free(libctx_);
}

const EVP_MD* CryptoContext::digest(const char* name) {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = digests_.find(name);
    if (it != digests_.end()) return it->second;
    EVP_MD* md = EVP_MD_fetch(libctx_, name, nullptr);
    // A failed fetch is not cached, so that name is tried again on the next call. The lock spans
    // search and insert, so two threads cannot both fetch one name.
    if (md != nullptr) digests_.emplace(name, md);
    return md;
}

const EVP_CIPHER* CryptoContext::cipher(const char* name) {
    // Same scheme as digest(), under the same mutex.
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = ciphers_.find(name);
    if (it != ciphers_.end()) return it->second;
    EVP_CIPHER* c = EVP_CIPHER_fetch(libctx_, name, nullptr);
    if (c != nullptr) ciphers_.emplace(name, c);
    return c;
}

}  // namespace qxalg
