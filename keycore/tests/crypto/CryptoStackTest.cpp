// CryptoStackTest.cpp - the key-operation commands through pcscd, the
// virtual key and the token server: SM3 on the key and the symmetric engine
// (SM4 standing in for SM1 on the virtual key), checked against OpenSSL.
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <vector>

#include "StackFixture.h"
#include "crypto/DigestCommands.h"
#include "crypto/SymmCommands.h"

using namespace keycore_test;

namespace {

#define REQUIRE_STACK()                                                   \
    do {                                                                  \
        if (!StackReady()) GTEST_SKIP() << "no test stack or token manager"; \
    } while (0)

std::vector<unsigned char> Random(std::size_t n)
{
    std::vector<unsigned char> v(n);
    RAND_bytes(v.data(), static_cast<int>(n));
    return v;
}

std::vector<unsigned char> OpenSSLSM3(const std::vector<unsigned char>& m)
{
    std::vector<unsigned char> d(32);
    unsigned int len = 0;
    EVP_Digest(m.data(), m.size(), d.data(), &len, EVP_sm3(), nullptr);
    return d;
}

std::vector<unsigned char> OpenSSLSM4(const EVP_CIPHER* cipher, const unsigned char* key, const unsigned char* iv,
                                      const std::vector<unsigned char>& in, bool encrypt)
{
    std::vector<unsigned char> out(in.size() + 16);
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    int n = 0, tail = 0;
    EVP_CipherInit_ex(ctx, cipher, nullptr, key, iv, encrypt ? 1 : 0);
    EVP_CIPHER_CTX_set_padding(ctx, 0);
    EVP_CipherUpdate(ctx, out.data(), &n, in.data(), static_cast<int>(in.size()));
    EVP_CipherFinal_ex(ctx, out.data() + n, &tail);
    EVP_CIPHER_CTX_free(ctx);
    out.resize(static_cast<std::size_t>(n + tail));
    return out;
}

}  // namespace

TEST(CryptoStack, SM3OnTheKeyEqualsOpenSSL)
{
    REQUIRE_STACK();
    PrepareKey(0);
    OpenKey key(0);
    ASSERT_EQ(0u, key.openResult());
    // One command, the largest single command, the first block sizes, several blocks.
    for (std::size_t n : {1u, 2047u, 2048u, 3836u, 5000u}) {
        SCOPED_TRACE(n);
        const auto msg = Random(n);
        unsigned char digest[32] = {0};
        unsigned long len = 0;
        ASSERT_EQ(0u, SCardDigest(key.handle(), QXA_HASH_SM3, 1, const_cast<unsigned char*>(msg.data()), n, digest,
                                  &len));
        EXPECT_EQ(32u, len);
        EXPECT_EQ(OpenSSLSM3(msg), std::vector<unsigned char>(digest, digest + 32));
    }
    unsigned char data[4] = {1, 2, 3, 4}, digest[64];
    unsigned long len = 0;
    EXPECT_EQ(5u, SCardDigest(key.handle(), QXA_HASH_SHA256, 1, data, 4, digest, &len)) << "not on the key";
}

TEST(CryptoStack, SymmetricEngineEqualsOpenSSL)
{
    REQUIRE_STACK();
    PrepareKey(0);
    OpenKey key(0);
    ASSERT_EQ(0u, key.openResult());
    auto sessionKey = Random(16);
    ASSERT_EQ(0x9000u, SCardSM1InitKey(key.handle(), 1, sessionKey.data()));

    const auto plain = Random(4096 + 32);  // three chunks
    std::vector<unsigned char> out(plain.size());
    unsigned long outLen = out.size();
    ASSERT_EQ(0x9000u, SCardSM1EnDecrypt(key.handle(), 1, QXA_MODE_ECB, nullptr,
                                         const_cast<unsigned char*>(plain.data()), plain.size(), out.data(), &outLen,
                                         0));
    EXPECT_EQ(plain.size(), outLen);
    EXPECT_EQ(OpenSSLSM4(EVP_sm4_ecb(), sessionKey.data(), nullptr, plain, true), out);

    const auto iv0 = Random(16);
    std::vector<unsigned char> iv = iv0;
    outLen = out.size();
    ASSERT_EQ(0x9000u, SCardSM1EnDecrypt(key.handle(), 1, QXA_MODE_CBC, iv.data(),
                                         const_cast<unsigned char*>(plain.data()), plain.size(), out.data(), &outLen,
                                         0));
    const auto expected = OpenSSLSM4(EVP_sm4_cbc(), sessionKey.data(), iv0.data(), plain, true);
    EXPECT_EQ(expected, out);
    EXPECT_EQ(std::vector<unsigned char>(expected.end() - 16, expected.end()), iv) << "chaining value";

    // Decryption in place, back to the plaintext.
    std::vector<unsigned char> buffer = expected;
    iv = iv0;
    outLen = buffer.size();
    ASSERT_EQ(0x9000u, SCardSM1EnDecrypt(key.handle(), 1, QXA_MODE_CBC, iv.data(), buffer.data(), buffer.size(),
                                         buffer.data(), &outLen, 1));
    EXPECT_EQ(plain, buffer);
    EXPECT_EQ(std::vector<unsigned char>(expected.end() - 16, expected.end()), iv) << "last input block";
}
