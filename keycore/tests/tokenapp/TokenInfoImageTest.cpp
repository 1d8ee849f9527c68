// TokenInfoImageTest.cpp - the token-information image on the key against
// the PKCS#11 record callers pass (p11-kit's CK_TOKEN_INFO).
#include <gtest/gtest.h>
#include <p11-kit/pkcs11.h>

#include <cstddef>
#include <cstring>

#include "functions/token/TokenInfoImage.h"

using keycore::TokenInfoRecord;

// The tests copy a CK_TOKEN_INFO into a TokenInfoRecord with memcpy, so equal size and offsets are
// a precondition of all they check; a field that moves stops the build here.
static_assert(sizeof(TokenInfoRecord) == sizeof(CK_TOKEN_INFO), "same size as the PKCS#11 record");
static_assert(offsetof(TokenInfoRecord, flags) == offsetof(CK_TOKEN_INFO, flags), "flags");
static_assert(offsetof(TokenInfoRecord, ulFreePrivateMemory) == offsetof(CK_TOKEN_INFO, ulFreePrivateMemory),
              "last integer");
static_assert(offsetof(TokenInfoRecord, hardwareVersion) == offsetof(CK_TOKEN_INFO, hardwareVersion), "versions");
static_assert(offsetof(TokenInfoRecord, utcTime) == offsetof(CK_TOKEN_INFO, utcTime), "time");

namespace {

CK_TOKEN_INFO Sample()
{
    CK_TOKEN_INFO info;
    // Zeroing first gives every field not set below a known value and makes the memcmp of whole
    // records meaningful. It also leaves zeros, not blanks, after a short text such as "maker".
    memset(&info, 0, sizeof info);
    memset(info.label, 'L', sizeof info.label);
    memcpy(info.manufacturerID, "maker", 5);
    memcpy(info.model, "model-7", 7);
    memcpy(info.serialNumber, "0123456789ABCDEF", 16);
    // Its bytes differ from each other, so a wrong byte order in the image shows: 0x0088060D must
    // be stored as 0D 06 88 00.
    info.flags = 0x0088060D;
    info.ulMaxSessionCount = 0x1122334455667788UL;  // keeps its low 32 bits
    info.ulMaxPinLen = 8;
    info.ulMinPinLen = 6;
    // Bit 31 is set, so widening through a signed 32-bit type would give 0xFFFFFFFFFFFFFFFF
    // instead of this value.
    info.ulFreePrivateMemory = 0xFFFFFFFFUL;
    info.hardwareVersion = {1, 2};
    info.firmwareVersion = {3, 4};
    memcpy(info.utcTime, "2026121707000000", 16);
    return info;
}

}  // namespace

TEST(TokenInfoImage, FieldsLieWhereTheKeyKeepsThem)
{
    CK_TOKEN_INFO info = Sample();
    TokenInfoRecord record;
    memcpy(&record, &info, sizeof record);
    unsigned char image[keycore::kTokenInfoImageLen];
    keycore::TokenInfoImageFromRecord(record, image);

    // The texts take 32, 32, 16 and 16 bytes, so the integers begin at 96, four bytes each
    // whatever the width of CK_ULONG.
    EXPECT_EQ(0, memcmp(image, info.label, 32));
    EXPECT_EQ(0, memcmp(image + 32, "maker\0", 6));
    EXPECT_EQ(0, memcmp(image + 64, "model-7", 7));
    EXPECT_EQ(0, memcmp(image + 80, "0123456789ABCDEF", 16));
    const unsigned char flags[4] = {0x0D, 0x06, 0x88, 0x00};
    EXPECT_EQ(0, memcmp(image + 96, flags, 4)) << "little-endian";
    const unsigned char low32[4] = {0x88, 0x77, 0x66, 0x55};
    EXPECT_EQ(0, memcmp(image + 100, low32, 4)) << "an integer keeps its low 32 bits";
    // Four integers lie from 100 to 115, which puts ulMaxPinLen at 116 and ulMinPinLen at 120.
    EXPECT_EQ(8, image[116]);
    EXPECT_EQ(6, image[120]);
    const unsigned char versions[4] = {1, 2, 3, 4};
    EXPECT_EQ(0, memcmp(image + 140, versions, 4));
    EXPECT_EQ(0, memcmp(image + 144, "2026121707000000", 16));
}

TEST(TokenInfoImage, RoundTripKeepsEverythingThatFits)
{
    CK_TOKEN_INFO info = Sample();
    TokenInfoRecord record;
    memcpy(&record, &info, sizeof record);
    unsigned char image[keycore::kTokenInfoImageLen];
    keycore::TokenInfoImageFromRecord(record, image);
    TokenInfoRecord back;
    keycore::TokenInfoRecordFromImage(image, back);
    CK_TOKEN_INFO out;
    memset(&out, 0xA5, sizeof out);
    // Copy and comparison both stop at kTokenInfoRecordBytes; anything beyond it in the structure
    // keeps 0xA5 and does not count.
    memcpy(&out, &back, keycore::kTokenInfoRecordBytes);

    CK_TOKEN_INFO expected = info;
    // The one value of the sample wider than 32 bits: its upper half, 0x11223344, is lost on the
    // way through the image.
    expected.ulMaxSessionCount = 0x55667788UL;
    EXPECT_EQ(0, memcmp(&expected, &out, keycore::kTokenInfoRecordBytes));
    EXPECT_EQ(0xFFFFFFFFUL, out.ulFreePrivateMemory) << "widened without a sign";
}
