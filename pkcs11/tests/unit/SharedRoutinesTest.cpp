// SharedRoutinesTest.cpp - blank-padded fields, known attribute types, PKCS
// padding and leading zero bytes.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include <string.h>

#include <string>

#include "common/SharedRoutines.h"

namespace {

using namespace p11;

// Covers small helpers that work directly on caller-owned buffers: blank padding, attribute type
// lookup, PKCS padding, leading zeros and the hash behind a signing mechanism. Most cases sit
// right at a boundary, such as a full field, a full padding block or the type next to a known one.
// Field builds a fixed-size input filled with NUL bytes; strnlen cuts longer text at the size, so
// a full field has no terminator.
std::string Field(const char* text, size_t size)
{
    std::string field(size, '\0');
    memcpy(&field[0], text, strnlen(text, size));
    return field;
}

TEST(SharedRoutines, BlankPaddedFieldIsStableAndNeverNulTerminated)
{
    struct Case {
        std::string before;
        std::string after;
    } cases[] = {
        {Field("PKCS#11 cryptoki module", 32), "PKCS#11 cryptoki module" + std::string(9, ' ')},
        {"Name  " + std::string(26, '\0'), "Name" + std::string(28, ' ')},      // trailing blanks of the text
        {std::string("ab\0zz", 5), "ab   "},                                   // bytes after the NUL become blanks
        {std::string(32, 'x'), std::string(32, 'x')},                          // full field without NUL
        {std::string(8, '\0'), std::string(8, ' ')},
    };
    for (const Case& c : cases) {
        std::string field = c.before;
        blank_padded_str(&field[0], static_cast<int>(field.size()));
        EXPECT_EQ(field, c.after);
        // The second pass finds no NUL, only text and blanks, and must leave both alone.
        blank_padded_str(&field[0], static_cast<int>(field.size()));
        EXPECT_EQ(field, c.after) << "applied twice";
    }
}

TEST(SharedRoutines, KnownAttributeTypes)
{
    // Most of the unknown types below directly follow a known one, such as 0x3 and 0x4 or 0x132
    // and 0x133, so a range that is one too wide fails. Vendor types count as known from
    // 0x80000000 to the top.
    for (CK_ATTRIBUTE_TYPE known : {0x0UL, 0x3UL, 0x12UL, 0x85UL, 0x10CUL, 0x111UL, 0x128UL, 0x132UL, 0x165UL,
                                    0x170UL, 0x181UL, 0x201UL, CKA_ALWAYS_AUTHENTICATE, 0x302UL, 0x80000000UL, 0x80000014UL, ~0UL})
        EXPECT_EQ(is_attribute_defined(known), 1) << std::hex << known;
    for (CK_ATTRIBUTE_TYPE unknown : {0x4UL, 0x13UL, 0x86UL, 0x10DUL, 0x133UL, 0x166UL, 0x203UL, 0x303UL,
                                      CKA_URL, CKA_CHECK_VALUE, CKA_WRAP_WITH_TRUSTED})
        EXPECT_EQ(is_attribute_defined(unknown), 0) << std::hex << unknown;
}

TEST(SharedRoutines, PkcsPadding)
{
    CK_BYTE buffer[32];
    memset(buffer, 0xEE, sizeof buffer);
    // The arguments are where the padding goes, the block size, the data length and the total
    // room. 16 is already a multiple of 8, so a whole block of eight 8s is added.
    ASSERT_EQ(add_pkcs_padding(buffer + 16, 8, 16, 32), CKR_OK);
    for (int i = 16; i < 24; ++i) EXPECT_EQ(buffer[i], 8);
    EXPECT_EQ(buffer[24], 0xEE) << "nothing beyond the padding";
    // The same padding would end at 24, beyond the room of 20.
    EXPECT_EQ(add_pkcs_padding(buffer + 16, 8, 16, 20), CKR_FUNCTION_FAILED);
    // 13 bytes need 3 more to reach 16, which fits the room exactly.
    EXPECT_EQ(add_pkcs_padding(buffer + 13, 16, 13, 16), CKR_OK);
    EXPECT_EQ(buffer[15], 3);

    CK_BYTE padded[16] = {};
    // Only the last byte is set, and the length is still 16 - 4 = 12: stripping trusts the count
    // and does not compare the other padding bytes. check_pkcs_padding does compare them.
    padded[15] = 4;
    CK_ULONG len = 0;
    EXPECT_EQ(strip_pkcs_padding(padded, 16, &len), CKR_OK);
    EXPECT_EQ(len, 12u);
    // 16 - 17 wraps around in the unsigned length, so a caller must compare the result with the
    // input length before using it.
    padded[15] = 17;  // more padding than data: a length above the input, which callers refuse
    strip_pkcs_padding(padded, 16, &len);
    EXPECT_GT(len, 16u);
    strip_pkcs_padding(padded, 0, &len);
    EXPECT_EQ(len, 0u);
}

TEST(SharedRoutines, PaddingCheck)
{
    // The last block's padding, whole or not; a bad one leaves the whole length.
    struct Case {
        const char* what;
        // With tail 05 04 04 04 04 the last byte asks for 4 bytes and all four are 04. The 05 is
        // data, so the padding is whole and 32 - 4 = 28 bytes remain. With 04 03 04 04 the odd
        // byte lies inside the padding, so it is not whole and the length stays 32.
        std::vector<CK_BYTE> tail;  // the last bytes of a 32-byte buffer of 0xAA
        CK_ULONG block;
        unsigned whole;
        CK_ULONG plain;
    } cases[] = {
        {"one byte", {0x01}, 16, 1, 31},
        {"a whole block", std::vector<CK_BYTE>(16, 0x10), 16, 1, 16},
        {"eight of eight", std::vector<CK_BYTE>(8, 0x08), 8, 1, 24},
        {"zero", {0x00}, 16, 0, 32},
        {"above the block", {0x11}, 16, 0, 32},
        {"above a DES block", {0x09}, 8, 0, 32},
        {"one byte that differs", {0x04, 0x03, 0x04, 0x04}, 16, 0, 32},
        {"the first padding byte differs", {0x05, 0x04, 0x04, 0x04, 0x04}, 16, 1, 28},
        {"the farthest byte differs", {0x0F, 0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x10,
                                       0x10, 0x10, 0x10},
         16, 0, 32},
    };
    for (const Case& c : cases) {
        std::vector<CK_BYTE> buffer(32, 0xAA);
        std::copy(c.tail.begin(), c.tail.end(), buffer.end() - static_cast<long>(c.tail.size()));
        CK_ULONG plain = 0;
        EXPECT_EQ(c.whole, check_pkcs_padding(buffer.data(), buffer.size(), c.block, &plain)) << c.what;
        EXPECT_EQ(c.plain, plain) << c.what;
    }
    // Lengths that are no whole blocks, and no buffer, are not whole.
    const std::vector<CK_BYTE> ones(17, 0x01);
    CK_ULONG plain = 0;
    // The last byte, 0x01, would be valid padding by itself; it is the 17 bytes, not a multiple of
    // 16, that make this fail.
    EXPECT_EQ(0u, check_pkcs_padding(ones.data(), 17, 16, &plain));
    EXPECT_EQ(17u, plain);
    EXPECT_EQ(0u, check_pkcs_padding(ones.data(), 0, 16, &plain));
    EXPECT_EQ(0u, check_pkcs_padding(nullptr, 16, 16, &plain));
    // A block size of 0 is answered as not whole rather than used as a divisor.
    EXPECT_EQ(0u, check_pkcs_padding(ones.data(), 16, 0, &plain));
}

TEST(SharedRoutines, LeadingZeros)
{
    const CK_BYTE value[] = {0, 0, 1, 2};
    const CK_BYTE* start = nullptr;
    CK_ULONG len = 0;
    // The result points into the caller's array, two bytes in, so it is valid only as long as that
    // array.
    remove_leading_zeros(value, 4, &start, &len);
    EXPECT_EQ(start, value + 2);
    EXPECT_EQ(len, 2u);
    // The first two bytes are both zero, so nothing is left; an all-zero number becomes empty and
    // not a single zero byte.
    remove_leading_zeros(value, 2, &start, &len);
    EXPECT_EQ(len, 0u);

    CK_BYTE bytes[] = {0, 7, 0};
    CK_ATTRIBUTE attribute = {CKA_MODULUS, bytes, sizeof bytes};
    // This overload changes the attribute itself and moves no bytes. Its pointer then no longer
    // marks the start of the buffer and must not be used to free it. The zero after the 7 is not a
    // leading one and stays.
    remove_leading_zeros(&attribute);
    EXPECT_EQ(attribute.pValue, bytes + 1);
    EXPECT_EQ(attribute.ulValueLen, 2u);
}

TEST(SharedRoutines, HashOfHashThenSignMechanisms)
{
    EXPECT_EQ(P11Mechanism2QXHashAlg(CKM_MD2_RSA_PKCS), QXA_HASH_MD2);
    EXPECT_EQ(P11Mechanism2QXHashAlg(CKM_MD5_RSA_PKCS), QXA_HASH_MD5);
    EXPECT_EQ(P11Mechanism2QXHashAlg(CKM_SHA1_RSA_PKCS), QXA_HASH_SHA1);
    EXPECT_EQ(P11Mechanism2QXHashAlg(CKM_SHA256_RSA_PKCS), QXA_HASH_SHA256);
    EXPECT_EQ(P11Mechanism2QXHashAlg(CKM_SHA384_RSA_PKCS), QXA_HASH_SHA384);
    EXPECT_EQ(P11Mechanism2QXHashAlg(CKM_SHA512_RSA_PKCS), QXA_HASH_SHA512);
    // Plain RSA signing has no hash step of its own, so the answer is QXA_HASH_NONE.
    EXPECT_EQ(P11Mechanism2QXHashAlg(CKM_RSA_PKCS), QXA_HASH_NONE);
}

}  // namespace
