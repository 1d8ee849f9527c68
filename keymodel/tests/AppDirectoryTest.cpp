// AppDirectoryTest.cpp - the records the application's creation writes: PIN
// records of the key file, the version record (file 1) and the token
// information image (file 2).
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "AppDirectory.h"
#include "keycore_values.h"

using namespace keymodel;

namespace {

using Bytes = std::vector<unsigned char>;

// Checks the byte layout of records built in memory, with no key involved. The first test builds
// PIN records for two roles and several retry counts, then tries arguments that must yield length
// 0. The second builds the version record and the token information image and compares fixed
// offsets, so a field that moves in either layout shows up here.
TEST(AppDirectoryRecords, PINRecords)
{
    const std::string pin = "135790";
    unsigned char out[64];
    struct Case {
        unsigned role;
        unsigned char retry;
        Bytes header;
    } const cases[] = {
        {ROLE_USER, 10, {0xFA, 0xF0, 0xEF, 0x03, 0xAA, 0x00, 0xFF, 0xFF, 0xFF, 0xFF}},
        {ROLE_ADMIN, 6, {0xFA, 0xF0, 0xEF, 0x02, 0x66, 0x01, 0x02, 0xFF, 0xFF, 0xFF}},
        {ROLE_USER, 15, {0xFA, 0xF0, 0xEF, 0x03, 0xFF, 0x00, 0xFF, 0xFF, 0xFF, 0xFF}},
    };
    for (const Case& c : cases) {
        const std::size_t len = BuildPINRecord(c.role, c.retry, reinterpret_cast<const unsigned char*>(pin.data()),
                                               pin.size(), out, sizeof out);
        ASSERT_EQ(16u, len);
        // Byte 4 carries the retry count in both halves: 10 gives 0xAA, 6 gives 0x66 and 15 gives
        // 0xFF. The PIN follows the ten header bytes.
        EXPECT_EQ(c.header, Bytes(out, out + 10));
        EXPECT_EQ(pin, std::string(out + 10, out + 16));
    }
    const std::string longPIN(33, '1');
    // Three refusals with length 0: a retry count of 16, which does not fit in four bits, a PIN of
    // 33 bytes, and 15 bytes of room for a 16-byte record.
    EXPECT_EQ(0u, BuildPINRecord(ROLE_USER, 16, reinterpret_cast<const unsigned char*>(pin.data()), 6, out, sizeof out));
    EXPECT_EQ(0u, BuildPINRecord(ROLE_USER, 6, reinterpret_cast<const unsigned char*>(longPIN.data()), 33, out, sizeof out));
    EXPECT_EQ(0u, BuildPINRecord(ROLE_USER, 6, reinterpret_cast<const unsigned char*>(pin.data()), 6, out, 15));
}

TEST(AppDirectoryRecords, VersionRecordAndTokenInfo)
{
    unsigned char v[kVelaVerInfoLen];
    // The fill proves that the zeros checked below were written by the builder and not left over
    // in the buffer.
    memset(v, 0xEE, sizeof v);
    const std::string provider(80, 'P');
    BuildVelaVerInfo(provider.c_str(), 4, 20, v);
    EXPECT_EQ(Bytes(66, 0), Bytes(v, v + 66)) << "no PIN: anyone may read file 1";
    EXPECT_EQ(std::string(63, 'P'), std::string(v + 66, v + 129));
    EXPECT_EQ(0, v[129]) << "the provider name keeps its NUL";
    EXPECT_EQ(4, v[130]);
    EXPECT_EQ(20, v[131]);

    unsigned char t[kTokenInfoImageLen];
    BuildTokenInfoImage("Label", 8, 6, t);
    EXPECT_EQ("Label", std::string(reinterpret_cast<char*>(t)));
    EXPECT_EQ("Quillonix System Co.,Ltd", std::string(reinterpret_cast<char*>(t + 32)));
    EXPECT_EQ((Bytes{0x0D, 0x06, 0x88, 0x00}), Bytes(t + 96, t + 100));
    // Both counts are 32-bit little-endian values, so 8 and 6 take four bytes each.
    EXPECT_EQ((Bytes{8, 0, 0, 0, 6, 0, 0, 0}), Bytes(t + 116, t + 124));
    EXPECT_EQ((Bytes{1, 0, 1, 0}), Bytes(t + 140, t + 144));
    EXPECT_EQ(Bytes(16, 0), Bytes(t + 144, t + 160));
}

}  // namespace
