// SymmetricPeer.cpp - OpenSSL's block ciphers and HMAC for the tests.
#include "SymmetricPeer.h"

#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/provider.h>

namespace p11_test {

namespace {
// The ciphers come from a library context of the tests' own with the legacy
// provider (single DES) and the default one; it goes at exit.
class CipherContext {
public:
    // Loading a provider explicitly turns off OpenSSL's automatic fallback to the default one, so
    // both are loaded by name; with legacy alone, AES could not be fetched.
    CipherContext() : m_ctx(OSSL_LIB_CTX_new())
    {
        m_legacy = OSSL_PROVIDER_load(m_ctx, "legacy");
        m_default = OSSL_PROVIDER_load(m_ctx, "default");
    }
    // Providers belong to the library context and are unloaded before it is freed.
    ~CipherContext()
    {
        if (m_legacy) OSSL_PROVIDER_unload(m_legacy);
        if (m_default) OSSL_PROVIDER_unload(m_default);
        OSSL_LIB_CTX_free(m_ctx);
    }
    CipherContext(const CipherContext&) = delete;
    CipherContext& operator=(const CipherContext&) = delete;
    OSSL_LIB_CTX* get() const { return m_ctx; }

private:
    OSSL_LIB_CTX* m_ctx;
    OSSL_PROVIDER* m_legacy = nullptr;
    OSSL_PROVIDER* m_default = nullptr;
};

// Built on the first call and shared by later ones.
OSSL_LIB_CTX* Ciphers()
{
    static CipherContext context;
    return context.get();
}
}  // namespace

// Key and IV go in as bare pointers, so their lengths must fit the named cipher. The 32 spare
// bytes leave room for a padding block: 16 bytes of AES-CBC input with padding give 32. Without
// padding, input that is not whole blocks fails in the final step.
Bytes CipherWith(const std::string& name, const Bytes& key, const Bytes& iv, const Bytes& in, bool encrypt,
                 bool padding)
{
    EVP_CIPHER* cipher = EVP_CIPHER_fetch(Ciphers(), name.c_str(), nullptr);
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    Bytes out(in.size() + 32);
    int len = 0, tail = 0;
    // The chain stops at the first failure. An empty IV is passed as null, as suits ECB modes.
    bool ok = cipher && ctx &&
              EVP_CipherInit_ex2(ctx, cipher, key.data(), iv.empty() ? nullptr : iv.data(), encrypt ? 1 : 0,
                                 nullptr) == 1 &&
              EVP_CIPHER_CTX_set_padding(ctx, padding ? 1 : 0) == 1 &&
              EVP_CipherUpdate(ctx, out.data(), &len, in.data(), static_cast<int>(in.size())) == 1 &&
              EVP_CipherFinal_ex(ctx, out.data() + len, &tail) == 1;
    EVP_CIPHER_CTX_free(ctx);
    EVP_CIPHER_free(cipher);
    if (!ok) return {};
    out.resize(static_cast<size_t>(len + tail));
    return out;
}

// An unknown digest name gives an empty result, as does a failed computation.
Bytes HmacWith(const std::string& digest, const Bytes& key, const Bytes& data)
{
    unsigned char mac[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    const EVP_MD* md = EVP_get_digestbyname(digest.c_str());
    if (!md || !HMAC(md, key.data(), static_cast<int>(key.size()), data.data(), data.size(), mac, &len)) return {};
    return Bytes(mac, mac + len);
}

Bytes FromHex(const std::string& hex)
{
    Bytes out;
    // Reads two digits per byte and stops before an unpaired last one, so "0A1" gives the single
    // byte 0x0A.
    for (size_t i = 0; i + 1 < hex.size(); i += 2) out.push_back(static_cast<unsigned char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    return out;
}

Bytes Concat(std::initializer_list<Bytes> parts)
{
    Bytes out;
    for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

}  // namespace p11_test
