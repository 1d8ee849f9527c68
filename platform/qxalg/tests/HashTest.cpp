// Digests through the exported functions: the published vectors of each
// algorithm, incremental hashing, sizes and the refusals.
#include "TestSupport.h"

#include <gtest/gtest.h>

using namespace qxtest;

namespace {

// One published example. The digest is lower-case hex because the tests compare it as text with
// toHex's result.
struct HashVector {
    QXA_HashAID id;
    const char* message;
    const char* digest;
};

// These two strings must stay above kVectors. The table stores their c_str() pointers, and objects
// in one source file are initialized in order of definition, so moving them below it would have
// the table read strings not yet constructed. They must also stay unmodified, or the pointers
// could dangle.
const std::string kAlnum = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
const std::string kDigits80 = "12345678901234567890123456789012345678901234567890123456789012345678901234567890";

// Each row is run through both the one-shot and the incremental test. The empty messages check
// that padding alone is hashed correctly, and the 56- and 64-byte ones make SHA-1 and SM3 spill
// their padding into a further 64-byte block.
const HashVector kVectors[] = {
    // RFC 1319, appendix A.5
    {QXA_HASH_MD2, "", "8350e5a3e24c153df2275c9f80692773"},
    {QXA_HASH_MD2, "a", "32ec01ec4a6dac72c0ab96fb34c0b5d1"},
    {QXA_HASH_MD2, "abc", "da853b0d3f88d99b30283a69e6ded6bb"},
    {QXA_HASH_MD2, "message digest", "ab4f496bfb2a530b219ff33031fe06b0"},
    {QXA_HASH_MD2, "abcdefghijklmnopqrstuvwxyz", "4e8ddff3650292ab5a4108c3aa47940b"},
    {QXA_HASH_MD2, kAlnum.c_str(), "da33def2a42df13975352846c30338cd"},
    {QXA_HASH_MD2, kDigits80.c_str(), "d5976f79d83d3a0dc9806c3c66f3efd8"},
    // RFC 1320, appendix A.5
    {QXA_HASH_MD4, "", "31d6cfe0d16ae931b73c59d7e0c089c0"},
    {QXA_HASH_MD4, "a", "bde52cb31de33e46245e05fbdbd6fb24"},
    {QXA_HASH_MD4, "abc", "a448017aaf21d8525fc10ae87aa6729d"},
    {QXA_HASH_MD4, "message digest", "d9130a8164549fe818874806e1c7014b"},
    {QXA_HASH_MD4, "abcdefghijklmnopqrstuvwxyz", "d79e1c308aa5bbcdeea8ed63df412da9"},
    {QXA_HASH_MD4, kAlnum.c_str(), "043f8582f241db351ce627e153e7f0e4"},
    {QXA_HASH_MD4, kDigits80.c_str(), "e33b4ddc9c38f2199c3e7b164fcc0536"},
    // RFC 1321, appendix A.5
    {QXA_HASH_MD5, "", "d41d8cd98f00b204e9800998ecf8427e"},
    {QXA_HASH_MD5, "abc", "900150983cd24fb0d6963f7d28e17f72"},
    {QXA_HASH_MD5, "message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
    // FIPS 180-2, appendices A to D
    {QXA_HASH_SHA1, "abc", "a9993e364706816aba3e25717850c26c9cd0d89d"},
    {QXA_HASH_SHA1, "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
     "84983e441c3bd26ebaae4aa1f95129e5e54670f1"},
    {QXA_HASH_SHA256, "abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
    {QXA_HASH_SHA384, "abc",
     "cb00753f45a35e8bb5a03d699ac65007272c32ab0eded1631a8b605a43ff5bed8086072ba1e7cc2358baeca134c825a7"},
    {QXA_HASH_SHA512, "abc",
     "ddaf35a193617abacc417349ae20413112e6fa4e89a97ea20a9eeee64b55d39a2192992a274fc1a836ba3c23a3feebbd454d4423643ce80e2a9ac94fa54ca49f"},
    // GM/T 0004-2012 (GB/T 32905-2016), examples 1 and 2
    {QXA_HASH_SM3, "abc", "66c7f0f462eeedd9d1f2d46bdc10e4e24167c4875cf2f7a2297da02b8f4ba8e0"},
    {QXA_HASH_SM3, "abcdabcdabcdabcdabcdabcdabcdabcdabcdabcdabcdabcdabcdabcdabcdabcd",
     "debe9ff92275b8a138604889c18e5a4d6fdb70e5387e5765293dcba39c0c5732"},
};

// Carries no state of its own; it only hands a HashVector to the parameterized tests.
class HashVectors : public ::testing::TestWithParam<HashVector> {};

}  // namespace

TEST_P(HashVectors, OneShotMatchesPublishedDigest) {
    const HashVector& v = GetParam();
    Bytes message = bytesOf(v.message);
    // 64 bytes hold the longest digest, SHA-512's. The 0xAA fill makes bytes the library failed to
    // write show up as a mismatch, and cutting the buffer to the reported size makes a wrong
    // QXA_GetHashValueSize fail here too.
    Bytes digest(64, 0xAA);
    ASSERT_NE(qxa().QXA_Hash(v.id, message.data(), static_cast<int>(message.size()), digest.data()), 0);
    digest.resize(static_cast<std::size_t>(qxa().QXA_GetHashValueSize(v.id)));
    EXPECT_EQ(toHex(digest), v.digest);
}

TEST_P(HashVectors, IncrementalInPiecesMatchesPublishedDigest) {
    // Odd piece sizes cross the block boundaries of every algorithm; a length
    // of 0 in between is allowed.
    const HashVector& v = GetParam();
    // For the empty message data() may be null, so the zero-length update below also covers a null
    // pointer with length 0.
    Bytes message = bytesOf(v.message);
    long handle = 0;
    ASSERT_NE(qxa().QXA_Hash_Init(v.id, &handle), 0);
    ASSERT_NE(qxa().QXA_Hash_Update(handle, message.data(), 0), 0);
    // The piece size follows 1, 4, 13, 6, 2, 7, 5, 16 and so on, staying between 1 and 17, and
    // min() trims the last piece. "abc" is therefore fed as 1 byte and then 2.
    std::size_t pos = 0, piece = 1;
    while (pos < message.size()) {
        std::size_t n = std::min(piece, message.size() - pos);
        ASSERT_NE(qxa().QXA_Hash_Update(handle, message.data() + pos, static_cast<int>(n)), 0);
        pos += n;
        piece = piece * 3 % 17 + 1;
    }
    Bytes digest(static_cast<std::size_t>(qxa().QXA_GetHashValueSize(v.id)));
    ASSERT_NE(qxa().QXA_Hash_Final(handle, digest.data()), 0);
    EXPECT_EQ(toHex(digest), v.digest);
}

// Runs both TEST_P bodies for each row, so a vector added to the table needs no further code.
INSTANTIATE_TEST_SUITE_P(Published, HashVectors, ::testing::ValuesIn(kVectors));

// Checks agreement only, as there is no published digest for this message: an error shared by both
// paths would have to be caught by the vectors above.
TEST(Hash, LongMessagesAgreeBetweenOneShotAndIncremental) {
    Bytes message(100000);
    // Multiplying by the odd number 31 makes the bytes run through all 256 values before
    // repeating: 7, 38, 69 and so on.
    for (std::size_t i = 0; i < message.size(); ++i) message[i] = static_cast<unsigned char>(i * 31 + 7);
    for (QXA_HashAID id : {QXA_HASH_MD2, QXA_HASH_MD4, QXA_HASH_MD5, QXA_HASH_SHA1, QXA_HASH_SHA256, QXA_HASH_SHA384,
                           QXA_HASH_SHA512, QXA_HASH_SM3}) {
        Bytes once(64), pieces(64);
        ASSERT_NE(qxa().QXA_Hash(id, message.data(), static_cast<int>(message.size()), once.data()), 0) << id;
        long handle = 0;
        ASSERT_NE(qxa().QXA_Hash_Init(id, &handle), 0);
        // The message length must stay a multiple of 1000, since each update reads a full 1000
        // bytes; here that makes 100 updates. As 1000 is no multiple of 16, 64 or 128, updates
        // also end inside a block.
        for (std::size_t pos = 0; pos < message.size(); pos += 1000) {
            ASSERT_NE(qxa().QXA_Hash_Update(handle, message.data() + pos, 1000), 0);
        }
        ASSERT_NE(qxa().QXA_Hash_Final(handle, pieces.data()), 0);
        // Compares all 64 bytes. Both buffers start as zeros, so for shorter digests the tail
        // matches unless one path writes beyond its digest.
        EXPECT_EQ(once, pieces) << id;
    }
}

TEST(Hash, DigestSizes) {
    const std::pair<QXA_HashAID, int> sizes[] = {{QXA_HASH_MD2, 16},    {QXA_HASH_MD4, 16},    {QXA_HASH_MD5, 16},
                                                 {QXA_HASH_SHA1, 20},   {QXA_HASH_SHA256, 32}, {QXA_HASH_SHA384, 48},
                                                 {QXA_HASH_SHA512, 64}, {QXA_HASH_SM3, 32},    {QXA_HASH_PKCS1_RAW, 0},
                                                 {QXA_HASH_NONE, 0},    {static_cast<QXA_HashAID>(0), 0}};
    // The last three rows of the table name no digest and must give 0, which callers can tell
    // apart from any real size.
    for (const auto& s : sizes) EXPECT_EQ(qxa().QXA_GetHashValueSize(s.first), s.second) << s.first;
}

TEST(Hash, RefusesWhatNamesNoDigest) {
    unsigned char digest[64];
    const unsigned char data[] = {1, 2, 3};
    long handle = 0;
    // One-shot and incremental hashing must refuse the same ids, so that no handle is opened for
    // an id that cannot be finished.
    for (int id : {0, 9, 10, 11, -1}) {
        EXPECT_EQ(qxa().QXA_Hash(static_cast<QXA_HashAID>(id), data, 3, digest), 0) << id;
        EXPECT_EQ(qxa().QXA_Hash_Init(static_cast<QXA_HashAID>(id), &handle), 0) << id;
    }
    // From here the id is valid and one argument at a time is bad: a negative length, null data
    // with a nonzero length, no room for the digest, no place for the handle.
    EXPECT_EQ(qxa().QXA_Hash(QXA_HASH_SHA1, data, -1, digest), 0);
    EXPECT_EQ(qxa().QXA_Hash(QXA_HASH_SHA1, nullptr, 3, digest), 0);
    EXPECT_EQ(qxa().QXA_Hash(QXA_HASH_SHA1, data, 3, nullptr), 0);
    EXPECT_EQ(qxa().QXA_Hash_Init(QXA_HASH_SHA1, nullptr), 0);
}

TEST(Hash, HandleIsGoneAfterFinalAndUnknownHandlesAreRefused) {
    long handle = 0;
    unsigned char digest[32];
    const unsigned char data[] = {'a'};
    ASSERT_NE(qxa().QXA_Hash_Init(QXA_HASH_SHA256, &handle), 0);
    ASSERT_NE(qxa().QXA_Hash_Final(handle, digest), 0);
    // Final takes the handle by value, so the variable still holds the old number; the library
    // itself must have forgotten it.
    EXPECT_EQ(qxa().QXA_Hash_Update(handle, data, 1), 0);
    EXPECT_EQ(qxa().QXA_Hash_Final(handle, digest), 0);
    EXPECT_EQ(qxa().QXA_Hash_Update(12345, data, 1), 0);
    EXPECT_EQ(qxa().QXA_Hash_Final(0, digest), 0);
    // A failing final still releases the handle.
    ASSERT_NE(qxa().QXA_Hash_Init(QXA_HASH_SHA256, &handle), 0);
    EXPECT_EQ(qxa().QXA_Hash_Final(handle, nullptr), 0);
    EXPECT_EQ(qxa().QXA_Hash_Update(handle, data, 1), 0);
}

// Init followed directly by Final must match hashing an empty message, so Final cannot depend on
// an earlier update having prepared anything.
TEST(Hash, FinalWithoutUpdateIsTheDigestOfNothing) {
    long handle = 0;
    unsigned char digest[32];
    ASSERT_NE(qxa().QXA_Hash_Init(QXA_HASH_SM3, &handle), 0);
    ASSERT_NE(qxa().QXA_Hash_Final(handle, digest), 0);
    EXPECT_EQ(toHex(digest, 32), "1ab21d8355cfa17f8e61194831e81a8f22bec8c728fefb747ed035eb5082aa2b");
}
