// The library as its clients see it: opened by path with lazy and deep
// binding, every documented name bound in order, nothing internal exported.
#include "TestSupport.h"

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

using namespace qxtest;

TEST(QxalgAbi, BindsEveryDocumentedNameInOrder) {
    QxalgLibrary lib;
    ASSERT_EQ(openLibrary(lib), "");
    EXPECT_EQ(lib.bound, QXALG_FUNCTION_COUNT);
    EXPECT_EQ(lib.bound, 35);
    dlclose(lib.handle);
}

TEST(QxalgAbi, ExportsNoInternalName) {
    const QxalgLibrary& lib = qxa();
    // Internal functions of the library (C++ names as the compiler mangles them)
    // and the OpenSSL names it uses must not be reachable through its handle's
    // own symbol table.
    const char* internal[] = {"_ZN5qxalg12systemRandomEPhm", "_ZN5qxalg8hashOnceEiPKhmPh",
                              "_ZN5qxalg13CryptoContext8instanceEv", "guarded", "hashHandles"};
    for (const char* name : internal) {
        EXPECT_EQ(dlsym(lib.handle, name), nullptr) << name;
    }
}

TEST(QxalgAbi, SurvivesReopening) {
    // A client that frees and loads the library again gets working functions.
    QxalgLibrary lib;
    ASSERT_EQ(openLibrary(lib), "");
    unsigned char digest[32];
    const unsigned char abc[] = {'a', 'b', 'c'};
    EXPECT_NE(lib.QXA_Hash(QXA_HASH_SM3, abc, 3, digest), 0);
    dlclose(lib.handle);
    ASSERT_EQ(openLibrary(lib), "");
    EXPECT_NE(lib.QXA_Hash(QXA_HASH_SM3, abc, 3, digest), 0);
    EXPECT_EQ(toHex(digest, 32), "66c7f0f462eeedd9d1f2d46bdc10e4e24167c4875cf2f7a2297da02b8f4ba8e0");
    dlclose(lib.handle);
}

TEST(QxalgAbi, CallersOnManyThreadsGetCorrectResults) {
    // The library runs on its callers' threads: running digests, SM2 and the
    // shared OpenSSL context must not interfere.
    const QxalgLibrary& lib = qxa();
    const Bytes priv = hex("3945208F7B2144B13F36E38AC6D39F95889393692860B51A42FB81EF4DF7C5B8");
    const Bytes pub = hex("09F9DF311E5421A150DD7D161E4BC5C672179FAD1833FC076BB08FF356F35020"
                          "CCEA490CE26775A52DC6EA718CC1AA600AED05FBF35E084A6632F6072DA9AD13");
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&] {
            for (int round = 0; round < 20; ++round) {
                long handle = 0;
                unsigned char digest[32];
                const unsigned char piece[] = {'a', 'b', 'c'};
                if (lib.QXA_Hash_Init(QXA_HASH_SM3, &handle) == 0) ++failures;
                for (int i = 0; i < 16 && handle != 0; ++i) lib.QXA_Hash_Update(handle, piece, 0);
                lib.QXA_Hash_Update(handle, piece, 3);
                if (lib.QXA_Hash_Final(handle, digest) == 0 ||
                    toHex(digest, 32) != "66c7f0f462eeedd9d1f2d46bdc10e4e24167c4875cf2f7a2297da02b8f4ba8e0") {
                    ++failures;
                }
                unsigned char sig[64];
                if (lib.QXA_SM2_Sign(priv.data(), digest, 32, sig, 64) != 1 ||
                    lib.QXA_SM2_VerifySignature(pub.data(), digest, 32, sig, 64) != 1) {
                    ++failures;
                }
            }
        });
    }
    for (std::thread& th : threads) th.join();
    EXPECT_EQ(failures.load(), 0);
}

// Callers pass identifiers as plain 32-bit numbers: one that no identifier
// type can hold (negative, far too large) is refused like an unknown one,
// and never read as the enum (the sanitized build stops on such a read).
TEST(QxalgAbi, IdentifiersNoTypeCanHoldAreRefused) {
    const QxalgLibrary& lib = qxa();
    unsigned char key[32] = {}, iv[16] = {}, block[64] = {}, out[64];
    long handle = 0;
    int length = sizeof out;
    for (int raw : {-1, 16, 256, 0x7FFFFFFF}) {
        const auto hash = static_cast<QXA_HashAID>(raw);
        const auto symm = static_cast<QXA_SymmAID>(raw);
        const auto mode = static_cast<QXA_SymmMode>(raw);
        EXPECT_EQ(lib.QXA_Hash(hash, block, 3, out), 0) << raw;
        EXPECT_EQ(lib.QXA_Hash_Init(hash, &handle), 0) << raw;
        EXPECT_EQ(lib.QXA_GetHashValueSize(hash), 0) << raw;
        EXPECT_EQ(lib.QXA_GetSymmBlockSize(symm), 0) << raw;
        EXPECT_EQ(lib.QXA_GetSymmKeySize(symm), 0) << raw;
        EXPECT_EQ(lib.QXA_GetAsymKeyBits(static_cast<QXA_AsymAID>(raw)), 0) << raw;
        EXPECT_EQ(lib.QXA_Encrypt(symm, QXA_MODE_ECB, key, 16, 0, iv, block, 16, out), 0) << raw;
        EXPECT_EQ(lib.QXA_Decrypt(QXA_SYMM_SM4, mode, key, 16, 0, iv, block, 16, out), 0) << raw;
        EXPECT_EQ(lib.QXA_StreamEncrypt_Init(QXA_SYMM_SM4, mode, key, 16, iv, &handle), 0) << raw;
        EXPECT_EQ(lib.QXA_CMAC(symm, key, 16, block, 16, out, &length), 0) << raw;
        EXPECT_EQ(lib.QXA_RSA_Sign_PKCS1Padding(hash, block, 32, 128, out), 0) << raw;
    }
}
