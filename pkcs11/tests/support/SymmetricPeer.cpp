// SymmetricPeer.cpp - OpenSSL's block ciphers and HMAC for the tests.
#include "SymmetricPeer.h"

#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/provider.h>

namespace p11_test {

namespace {
void LoadProviders()
{
    static const bool loaded = [] {
        OSSL_PROVIDER_load(nullptr, "legacy");
        OSSL_PROVIDER_load(nullptr, "default");
        return true;
    }();
    (void)loaded;
}
}  // namespace

Bytes CipherWith(const std::string& name, const Bytes& key, const Bytes& iv, const Bytes& in, bool encrypt,
                 bool padding)
{
    LoadProviders();
    EVP_CIPHER* cipher = EVP_CIPHER_fetch(nullptr, name.c_str(), nullptr);
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    Bytes out(in.size() + 32);
    int len = 0, tail = 0;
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
