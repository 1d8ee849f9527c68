// Symmetric algorithms over OpenSSL's EVP ciphers in the library's own context.
#include "SymmetricCipher.h"

#include "CryptoContext.h"
#include "Ossl.h"

#include <openssl/core_names.h>

#include <cstring>

namespace qxalg {

namespace {

// Turns an algorithm identifier into OpenSSL work: one-shot encryption and decryption, multi-part
// encryption, CBC-MAC and CMAC. Block algorithms go through the table below to an EVP name, which
// the library's own context resolves to a cipher; the masking algorithm skips EVP ciphers and XORs
// with SHA-512 blocks. A row with null names is a known identifier with no cipher behind it, so
// requests for it fail. A block length of 0 marks the masking row, which must be branched off or
// refused before anything divides by that length.
const SymmInfo kSymms[] = {
    {QXA_SYMM_MASK, 64, 0, nullptr, nullptr},
    {QXA_SYMM_DES, 8, 8, "DES-ECB", "DES-CBC"},
    {QXA_SYMM_DES2, 16, 8, "DES-EDE-ECB", "DES-EDE-CBC"},
    {QXA_SYMM_DES3, 24, 8, "DES-EDE3-ECB", "DES-EDE3-CBC"},
    {QXA_SYMM_AES128, 16, 16, "AES-128-ECB", "AES-128-CBC"},
    {QXA_SYMM_AES192, 24, 16, "AES-192-ECB", "AES-192-CBC"},
    {QXA_SYMM_AES256, 32, 16, "AES-256-ECB", "AES-256-CBC"},
    {QXA_SYMM_SM4, 16, 16, "SM4-ECB", "SM4-CBC"},
    {QXA_SYMM_SSF33, 16, 16, nullptr, nullptr},
    {QXA_SYMM_SM1, 16, 16, nullptr, nullptr},
};

// Identical pointers do not count, since in-place work is allowed. With a at 100 and b at 108, a
// len of 16 overlaps (108 < 116), while a len of 8 only touches (108 < 108 is false).
bool overlapsPartially(const unsigned char* a, const unsigned char* b, std::size_t len) {
    return a != b && a < b + len && b < a + len;
}

// Cipher of a block algorithm in the given mode, checked against the key.
const EVP_CIPHER* blockCipherFor(const SymmInfo* info, int mode, int keyLen) {
    // A longer key is accepted and its extra bytes go unused, because the cipher reads only its
    // own key length.
    if (info == nullptr || info->blockLen == 0 || keyLen < info->keyLen) return nullptr;
    const char* name = nullptr;
    if (mode == QXA_MODE_ECB) name = info->ecb;
    if (mode == QXA_MODE_CBC) name = info->cbc;
    if (name == nullptr) return nullptr;
    return CryptoContext::instance().cipher(name);
}

// Needs len to be a multiple of the block size; the callers here check or pad beforehand.
bool runCipher(const EVP_CIPHER* cipher, const unsigned char* key, const unsigned char* iv, const unsigned char* in,
               int len, unsigned char* out, bool encrypt) {
    CipherCtxPtr ctx(EVP_CIPHER_CTX_new());
    if (!ctx) return false;
    if (EVP_CipherInit_ex2(ctx.get(), cipher, key, iv, encrypt ? 1 : 0, nullptr) != 1) return false;
    // OpenSSL pads by default, which would add a block when encrypting and strip bytes when
    // decrypting. With padding off, output length equals input length.
    if (EVP_CIPHER_CTX_set_padding(ctx.get(), 0) != 1) return false;
    int written = 0;
    if (len > 0 && EVP_CipherUpdate(ctx.get(), out, &written, in, len) != 1) return false;
    int tail = 0;
    if (EVP_CipherFinal_ex(ctx.get(), out + written, &tail) != 1) return false;
    return written + tail == len;
}

class MaskingEncryptor final : public StreamEncryptor {
public:
    explicit MaskingEncryptor(const unsigned char* key) : stream_(key) {}
    bool update(const unsigned char* in, int len, unsigned char* out, int* outLen) override {
        if (len < 0 || outLen == nullptr || (len > 0 && in == nullptr)) return false;
        // A null output is a size query: nothing is encrypted and the keystream stays where it is.
        if (out == nullptr) {
            *outLen = len;
            return true;
        }
        // A short buffer fails before any keystream is used, so the caller can repeat the call
        // with the reported size.
        if (*outLen < len) {
            *outLen = len;
            return false;
        }
        if (!stream_.apply(in, static_cast<std::size_t>(len), out)) return false;
        *outLen = len;
        return true;
    }
    // Every byte was already written by update, so there is no remainder to reject.
    bool final(int* outLen) override {
        if (outLen != nullptr) *outLen = 0;
        return true;
    }

private:
    MaskingStream stream_;
};

class BlockEncryptor final : public StreamEncryptor {
public:
    BlockEncryptor(CipherCtxPtr ctx, int blockLen) : ctx_(std::move(ctx)), blockLen_(blockLen) {}
    bool update(const unsigned char* in, int len, unsigned char* out, int* outLen) override {
        if (len < 0 || outLen == nullptr || (len > 0 && in == nullptr)) return false;
        // Whole blocks available once the bytes held back earlier are counted. With 5 pending, 30
        // new and a 16-byte block, 35 gives 32 bytes now and leaves 3 pending.
        int produced = ((pending_ + len) / blockLen_) * blockLen_;
        if (out == nullptr) {
            *outLen = produced;
            return true;
        }
        if (*outLen < produced) {
            *outLen = produced;
            return false;
        }
        // No temporary copy is made here, unlike in symmetricCrypt, so shifted buffers are
        // refused.
        if (overlapsPartially(in, out, static_cast<std::size_t>(len))) return false;
        int written = 0;
        if (len > 0 && EVP_EncryptUpdate(ctx_.get(), out, &written, in, len) != 1) return false;
        // Mirrors the count of bytes OpenSSL buffers inside the context; the size calculation and
        // final both depend on the two staying in step.
        pending_ = (pending_ + len) % blockLen_;
        *outLen = written;
        return written == produced;
    }
    bool final(int* outLen) override {
        if (outLen != nullptr) *outLen = 0;
        unsigned char tail[32];
        int n = 0;
        // With padding off there is nothing to emit, so the local buffer only satisfies the call
        // and n must be 0.
        return pending_ == 0 && EVP_EncryptFinal_ex(ctx_.get(), tail, &n) == 1 && n == 0;
    }

private:
    CipherCtxPtr ctx_;
    int blockLen_;
    int pending_ = 0;
};

}  // namespace

// The pointer refers to the static table, so it stays valid and must not be freed.
const SymmInfo* findSymm(int id) {
    for (const SymmInfo& info : kSymms) {
        if (info.id == id) return &info;
    }
    return nullptr;
}

// Copies the key, so the caller's buffer may go away. No block is hashed yet; a digest failure
// therefore shows up in apply, not here.
MaskingStream::MaskingStream(const unsigned char* key) : key_(key, key + kKeyLen), block_(64) {}

bool MaskingStream::refill() {
    const EVP_MD* sha512 = CryptoContext::instance().digest("SHA512");
    if (sha512 == nullptr) return false;
    MdCtxPtr ctx(EVP_MD_CTX_new());
    unsigned char index[4] = {static_cast<unsigned char>(counter_ >> 24), static_cast<unsigned char>(counter_ >> 16),
                              static_cast<unsigned char>(counter_ >> 8), static_cast<unsigned char>(counter_)};
    unsigned int n = 0;
    if (!ctx || EVP_DigestInit_ex2(ctx.get(), sha512, nullptr) != 1 ||
        EVP_DigestUpdate(ctx.get(), key_.data(), key_.size()) != 1 || EVP_DigestUpdate(ctx.get(), index, 4) != 1 ||
        EVP_DigestFinal_ex(ctx.get(), block_.data(), &n) != 1 || n != 64) {
        return false;
    }
    // Advances only after the hash succeeded, so a failed refill does not skip a block index.
    ++counter_;
    used_ = 0;
    return true;
}

bool MaskingStream::apply(const unsigned char* in, std::size_t len, unsigned char* out) {
    for (std::size_t i = 0; i < len; ++i) {
        // Zero means no block has been made yet, since used_ is at least 1 after any byte. For a
        // first call of 70 bytes, block 0 covers 64, block 1 is made at i = 64, and used_ ends at
        // 6, where the next call carries on.
        if (used_ == 0 || used_ == block_.size()) {
            if (!refill()) return false;
        }
        out[i] = static_cast<unsigned char>(in[i] ^ block_[used_++]);
    }
    return true;
}

bool symmetricCrypt(int id, int mode, const unsigned char* key, int keyLen, const unsigned char* iv,
                    const unsigned char* in, int len, unsigned char* out, bool encrypt) {
    const SymmInfo* info = findSymm(id);
    if (info == nullptr || key == nullptr || len < 0 || (len > 0 && (in == nullptr || out == nullptr))) return false;
    if (mode != QXA_MODE_ECB && mode != QXA_MODE_CBC) return false;
    // The mode must still be a valid one but has no effect here, and neither do iv and encrypt.
    // Each call starts again at block 0, so input split over several calls needs
    // newStreamEncryptor instead.
    if (id == QXA_SYMM_MASK) {
        if (keyLen < MaskingStream::kKeyLen) return false;
        if (overlapsPartially(in, out, static_cast<std::size_t>(len))) return false;
        MaskingStream stream(key);
        return stream.apply(in, static_cast<std::size_t>(len), out);
    }
    const EVP_CIPHER* cipher = blockCipherFor(info, mode, keyLen);
    if (cipher == nullptr || len % info->blockLen != 0) return false;
    if (mode == QXA_MODE_CBC && iv == nullptr) return false;
    // Empty input succeeds only after identifier, mode, key length and IV have passed their
    // checks.
    if (len == 0) return true;
    // Writing output would overwrite input not yet read, so the input is copied first.
    if (overlapsPartially(in, out, static_cast<std::size_t>(len))) {
        SecureBytes copy(in, in + len);
        return runCipher(cipher, key, mode == QXA_MODE_CBC ? iv : nullptr, copy.data(), len, out, encrypt);
    }
    return runCipher(cipher, key, mode == QXA_MODE_CBC ? iv : nullptr, in, len, out, encrypt);
}

std::unique_ptr<StreamEncryptor> newStreamEncryptor(int id, int mode, const unsigned char* key, int keyLen,
                                                    const unsigned char* iv) {
    const SymmInfo* info = findSymm(id);
    if (info == nullptr || key == nullptr) return nullptr;
    if (mode != QXA_MODE_ECB && mode != QXA_MODE_CBC) return nullptr;
    if (id == QXA_SYMM_MASK) {
        if (keyLen < MaskingStream::kKeyLen) return nullptr;
        return std::make_unique<MaskingEncryptor>(key);
    }
    const EVP_CIPHER* cipher = blockCipherFor(info, mode, keyLen);
    if (cipher == nullptr || (mode == QXA_MODE_CBC && iv == nullptr)) return nullptr;
    CipherCtxPtr ctx(EVP_CIPHER_CTX_new());
    // The context takes in key and IV here, so the encryptor keeps no pointer to the caller's
    // buffers.
    if (!ctx || EVP_EncryptInit_ex2(ctx.get(), cipher, key, mode == QXA_MODE_CBC ? iv : nullptr, nullptr) != 1 ||
        EVP_CIPHER_CTX_set_padding(ctx.get(), 0) != 1) {
        return nullptr;
    }
    return std::make_unique<BlockEncryptor>(std::move(ctx), info->blockLen);
}

bool cbcMac(int id, const unsigned char* key, int keyLen, const unsigned char* iv, int ivLen,
            const unsigned char* data, std::size_t len, unsigned char* mac) {
    const SymmInfo* info = findSymm(id);
    if (info == nullptr || info->blockLen == 0 || mac == nullptr || (len > 0 && data == nullptr)) return false;
    const int b = info->blockLen;
    if (ivLen < 0 || ivLen > b || (ivLen > 0 && iv == nullptr)) return false;
    const EVP_CIPHER* cipher = blockCipherFor(info, QXA_MODE_CBC, keyLen);
    if (cipher == nullptr) return false;
    // Padding adds at most one block, so this bound keeps the padded length within the int that
    // runCipher takes.
    if (len > static_cast<std::size_t>(0x7FFFFFFF - 2 * b)) return false;

    unsigned char chaining[16] = {0};
    ScopedWipe wipeChaining(chaining, sizeof chaining);
    if (ivLen > 0) std::memcpy(chaining, iv, static_cast<std::size_t>(ivLen));
    // For an 8-byte block and a 5-byte IV the chaining block is the IV, 0x80, 00, 00. An empty IV
    // gives 0x80 and zeros, not an all-zero block.
    if (ivLen < b) chaining[ivLen] = 0x80;

    // ISO/IEC 7816-4 padding: 0x80 then zeros up to the next whole block.
    const std::size_t padded = (len / b + 1) * b;
    SecureBytes message(padded, 0);
    if (len > 0) std::memcpy(message.data(), data, len);
    message[len] = 0x80;
    SecureBytes cipherText(padded);
    if (!runCipher(cipher, key, chaining, message.data(), static_cast<int>(padded), cipherText.data(), true)) {
        return false;
    }
    // Each CBC block depends on those before it, so the last one covers the whole message and is
    // the MAC.
    std::memcpy(mac, cipherText.data() + padded - b, static_cast<std::size_t>(b));
    return true;
}

bool cmac(int id, const unsigned char* key, int keyLen, const unsigned char* data, std::size_t len,
          unsigned char* mac) {
    const SymmInfo* info = findSymm(id);
    if (info == nullptr || info->blockLen == 0 || info->cbc == nullptr || key == nullptr || mac == nullptr ||
        keyLen < info->keyLen || (len > 0 && data == nullptr)) {
        return false;
    }
    // Make sure the cipher is there (single DES needs the legacy provider).
    if (CryptoContext::instance().cipher(info->cbc) == nullptr) return false;
    MacPtr algorithm(EVP_MAC_fetch(CryptoContext::instance().libctx(), "CMAC", nullptr));
    if (!algorithm) return false;
    MacCtxPtr ctx(EVP_MAC_CTX_new(algorithm.get()));
    if (!ctx) return false;
    // CMAC takes its block cipher from the CBC name; a length of 0 lets OpenSSL measure the string
    // itself.
    OSSL_PARAM params[] = {
        OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_CIPHER, const_cast<char*>(info->cbc), 0),
        OSSL_PARAM_construct_end()};
    // Passes the table's key length, not keyLen, so surplus key bytes are ignored as in the other
    // functions.
    if (EVP_MAC_init(ctx.get(), key, static_cast<std::size_t>(info->keyLen), params) != 1) return false;
    if (len > 0 && EVP_MAC_update(ctx.get(), data, len) != 1) return false;
    std::size_t outLen = 0;
    if (EVP_MAC_final(ctx.get(), mac, &outLen, static_cast<std::size_t>(info->blockLen)) != 1) return false;
    return outLen == static_cast<std::size_t>(info->blockLen);
}

}  // namespace qxalg
