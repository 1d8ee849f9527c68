// CryptoStackTest.cpp - the key-operation commands through pcscd, the
// virtual key and the token server: SM3 on the key and the symmetric engine
// (SM4 standing in for SM1 on the virtual key), checked against OpenSSL.
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <vector>

#include "KeyCoreTestStack.h"
#include "OpenSSLPeer.h"
#include "commands/keys/DigestCommands.h"
#include "commands/keys/SymmCommands.h"

using namespace keycore_test;

namespace {

// The do/while wrapper turns the inner if into a single statement, so an else after the macro
// cannot attach to it.
#define REQUIRE_STACK()                                                             \
    do {                                                                            \
        if (!StackReady()) QX_STACK_MISSING("no test stack or token manager"); \
    } while (0)

// The reference digest. SM3 gives 32 bytes, so the vector has its final size before EVP_Digest
// writes into it.
std::vector<unsigned char> OpenSSLSM3(const std::vector<unsigned char>& m)
{
    std::vector<unsigned char> d(32);
    unsigned int len = 0;
    EVP_Digest(m.data(), m.size(), d.data(), &len, EVP_sm3(), nullptr);
    return d;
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
        // SCardDigest reports success as 0, while the SM1 calls in the next test report 0x9000.
        // The cast is needed because the function takes a pointer to non-const data.
        ASSERT_EQ(0u, SCardDigest(key.handle(), QXA_HASH_SM3, 1, const_cast<unsigned char*>(msg.data()), n, digest,
                                  &len));
        EXPECT_EQ(32u, len);
        EXPECT_EQ(OpenSSLSM3(msg), std::vector<unsigned char>(digest, digest + 32));
    }
    unsigned char data[4] = {1, 2, 3, 4}, digest[64];
    unsigned long len = 0;
    EXPECT_EQ(5u, SCardDigest(key.handle(), QXA_HASH_SHA256, 1, data, 4, digest, &len)) << "not on the key";
}

// The session key is loaded once and must stay in force for all three operations. OpenSSL's SM4 is
// the reference, and since the sizes match too, no padding is added.
TEST(CryptoStack, SymmetricEngineEqualsOpenSSL)
{
    REQUIRE_STACK();
    PrepareKey(0);
    OpenKey key(0);
    ASSERT_EQ(0u, key.openResult());
    auto sessionKey = Random(16);
    ASSERT_EQ(0x9000u, SCardSM1InitKey(key.handle(), 1, sessionKey.data()));

    // 4128 bytes split into 2048, 2048 and 32, so CBC has to chain across two chunk borders.
    const auto plain = Random(4096 + 32);  // three chunks
    std::vector<unsigned char> out(plain.size());
    unsigned long outLen = out.size();
    ASSERT_EQ(0x9000u, SCardSM1EnDecrypt(key.handle(), 1, QXA_MODE_ECB, nullptr,
                                         const_cast<unsigned char*>(plain.data()), plain.size(), out.data(), &outLen,
                                         0));
    EXPECT_EQ(plain.size(), outLen);
    EXPECT_EQ(Cipher(EVP_sm4_ecb(), sessionKey, Bytes(), plain, true), out);

    const auto iv0 = Random(16);
    // A copy, because the call overwrites the IV it is given while iv0 is still needed for OpenSSL
    // and for the decryption.
    std::vector<unsigned char> iv = iv0;
    outLen = out.size();
    ASSERT_EQ(0x9000u, SCardSM1EnDecrypt(key.handle(), 1, QXA_MODE_CBC, iv.data(),
                                         const_cast<unsigned char*>(plain.data()), plain.size(), out.data(), &outLen,
                                         0));
    const auto expected = Cipher(EVP_sm4_cbc(), sessionKey, iv0, plain, true);
    EXPECT_EQ(expected, out);
    EXPECT_EQ(std::vector<unsigned char>(expected.end() - 16, expected.end()), iv) << "chaining value";

    // Decryption in place, back to the plaintext.
    std::vector<unsigned char> buffer = expected;
    // The encryption left the last ciphertext block here, so the starting IV must be put back
    // before decrypting.
    iv = iv0;
    outLen = buffer.size();
    // Input and output are the same buffer. The last ciphertext block has to be kept before the
    // plaintext overwrites it, or the chaining value checked below would be wrong.
    ASSERT_EQ(0x9000u, SCardSM1EnDecrypt(key.handle(), 1, QXA_MODE_CBC, iv.data(), buffer.data(), buffer.size(),
                                         buffer.data(), &outLen, 1));
    EXPECT_EQ(plain, buffer);
    EXPECT_EQ(std::vector<unsigned char>(expected.end() - 16, expected.end()), iv) << "last input block";
}
