// Hash algorithms by identifier over OpenSSL's EVP digests and the library's
// own MD2 and MD4.
#include "Digest.h"

#include "CryptoContext.h"
#include "LegacyDigests.h"
#include "Ossl.h"

namespace qxalg {

namespace {

const unsigned char kMd2Info[] = {0x30, 0x20, 0x30, 0x0c, 0x06, 0x08, 0x2a, 0x86, 0x48,
                                  0x86, 0xf7, 0x0d, 0x02, 0x02, 0x05, 0x00, 0x04, 0x10};
const unsigned char kMd4Info[] = {0x30, 0x20, 0x30, 0x0c, 0x06, 0x08, 0x2a, 0x86, 0x48,
                                  0x86, 0xf7, 0x0d, 0x02, 0x04, 0x05, 0x00, 0x04, 0x10};
const unsigned char kMd5Info[] = {0x30, 0x20, 0x30, 0x0c, 0x06, 0x08, 0x2a, 0x86, 0x48,
                                  0x86, 0xf7, 0x0d, 0x02, 0x05, 0x05, 0x00, 0x04, 0x10};
const unsigned char kSha1Info[] = {0x30, 0x21, 0x30, 0x09, 0x06, 0x05, 0x2b, 0x0e,
                                   0x03, 0x02, 0x1a, 0x05, 0x00, 0x04, 0x14};
const unsigned char kSha256Info[] = {0x30, 0x31, 0x30, 0x0d, 0x06, 0x09, 0x60, 0x86, 0x48, 0x01,
                                     0x65, 0x03, 0x04, 0x02, 0x01, 0x05, 0x00, 0x04, 0x20};
const unsigned char kSha384Info[] = {0x30, 0x41, 0x30, 0x0d, 0x06, 0x09, 0x60, 0x86, 0x48, 0x01,
                                     0x65, 0x03, 0x04, 0x02, 0x02, 0x05, 0x00, 0x04, 0x30};
const unsigned char kSha512Info[] = {0x30, 0x51, 0x30, 0x0d, 0x06, 0x09, 0x60, 0x86, 0x48, 0x01,
                                     0x65, 0x03, 0x04, 0x02, 0x03, 0x05, 0x00, 0x04, 0x40};
// SM3: OID 1.2.156.10197.1.401
const unsigned char kSm3Info[] = {0x30, 0x30, 0x30, 0x0c, 0x06, 0x08, 0x2a, 0x81, 0x1c,
                                  0xcf, 0x55, 0x01, 0x83, 0x11, 0x05, 0x00, 0x04, 0x20};

// The info argument must be the array itself: sizeof on a pointer would give the pointer's size as
// the prefix length.
#define QXALG_HASH_ROW(id, size, name, info) {id, size, name, info, sizeof(info)}
// A null name marks a digest computed by this library. Such a row needs its own branch in
// newHashContext(), because CryptoContext::digest() builds a string key from the name and cannot
// take null.
const HashInfo kHashes[] = {
    QXALG_HASH_ROW(QXA_HASH_MD2, 16, nullptr, kMd2Info),
    QXALG_HASH_ROW(QXA_HASH_MD4, 16, nullptr, kMd4Info),
    QXALG_HASH_ROW(QXA_HASH_MD5, 16, "MD5", kMd5Info),
    QXALG_HASH_ROW(QXA_HASH_SHA1, 20, "SHA1", kSha1Info),
    QXALG_HASH_ROW(QXA_HASH_SHA256, 32, "SHA256", kSha256Info),
    QXALG_HASH_ROW(QXA_HASH_SHA384, 48, "SHA384", kSha384Info),
    QXALG_HASH_ROW(QXA_HASH_SHA512, 64, "SHA512", kSha512Info),
    QXALG_HASH_ROW(QXA_HASH_SM3, 32, "SM3", kSm3Info),
};
#undef QXALG_HASH_ROW

// Adapts a digest class of this library to HashContext. Impl has to offer update(), final() and
// kDigestSize.
template <class Impl>
class OwnHash final : public HashContext {
public:
    bool update(const unsigned char* data, std::size_t len) override {
        if (spent_) return false;
        impl_.update(data, len);
        return true;
    }
    bool final(unsigned char* out) override {
        // Impl::final() pads and changes the running state without restarting it, so a second call
        // would give a wrong digest; it is refused instead.
        if (spent_) return false;
        spent_ = true;
        impl_.final(out);
        return true;
    }
    int size() const override { return Impl::kDigestSize; }

private:
    Impl impl_;
    bool spent_ = false;
};

// Wraps an OpenSSL digest context that the caller has already initialised, and takes over its
// ownership.
class EvpHash final : public HashContext {
public:
    EvpHash(MdCtxPtr ctx, int size) : ctx_(std::move(ctx)), size_(size) {}
    bool update(const unsigned char* data, std::size_t len) override {
        if (spent_) return false;
        // Empty input succeeds without reaching OpenSSL, so null data with length 0 is accepted.
        return len == 0 || EVP_DigestUpdate(ctx_.get(), data, len) == 1;
    }
    bool final(unsigned char* out) override {
        if (spent_) return false;
        // Set before the call, so a failed finalisation spends the context too.
        spent_ = true;
        unsigned int n = 0;
        // The written length must match the size from kHashes, since callers size their buffers by
        // that table.
        return EVP_DigestFinal_ex(ctx_.get(), out, &n) == 1 && static_cast<int>(n) == size_;
    }
    int size() const override { return size_; }

private:
    MdCtxPtr ctx_;
    int size_;
    bool spent_ = false;
};

}  // namespace

// The result points into the static table: it stays valid for the whole run and must not be freed.
const HashInfo* findHash(int id) {
    for (const HashInfo& info : kHashes) {
        if (info.id == id) return &info;
    }
    return nullptr;
}

std::unique_ptr<HashContext> newHashContext(int id) {
    const HashInfo* info = findHash(id);
    if (info == nullptr) return nullptr;
    // These two branches must come before the fetch, as their rows have no evpName.
    if (id == QXA_HASH_MD2) return std::make_unique<OwnHash<Md2>>();
    if (id == QXA_HASH_MD4) return std::make_unique<OwnHash<Md4>>();
    const EVP_MD* md = CryptoContext::instance().digest(info->evpName);
    if (md == nullptr) return nullptr;
    MdCtxPtr ctx(EVP_MD_CTX_new());
    if (!ctx || EVP_DigestInit_ex2(ctx.get(), md, nullptr) != 1) return nullptr;
    return std::make_unique<EvpHash>(std::move(ctx), info->size);
}

// Stops at the first step that fails. The size of out is not passed, so it must already hold the
// full digest, for example 64 bytes for SHA-512.
bool hashOnce(int id, const unsigned char* data, std::size_t len, unsigned char* out) {
    std::unique_ptr<HashContext> ctx = newHashContext(id);
    return ctx && ctx->update(data, len) && ctx->final(out);
}

}  // namespace qxalg
