// Layout of the configuration record: every deliverable reads it by offset.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>

#include "quillvela_config.h"

namespace {

// Pins the binary layout of the configuration record. The assertions stop the build when a size
// changes, and the test writes marker values through the named fields and reads them back from raw
// bytes. The offsets are literal on purpose: taken from offsetof, they would follow a moved field
// and hide the change.
static_assert(sizeof(QuillVelaConfig) == 25560);
static_assert(sizeof(ModelConfigRow) == 624);
static_assert(offsetof(QuillVelaConfig, ModelRows) + 9 * sizeof(ModelConfigRow) == 16712 + 9 * 624);

uint64_t ReadLittleEndian(const QuillVelaConfig& record, std::size_t offset, std::size_t size) {
    const auto* bytes = reinterpret_cast<const unsigned char*>(&record);
    uint64_t value = 0;
    // The first byte becomes the lowest, whatever the byte order of the machine.
    for (std::size_t i = 0; i < size; ++i) value |= static_cast<uint64_t>(bytes[offset + i]) << (8 * i);
    return value;
}

TEST(AuxRecordLayout, FieldsLandAtTheirByteOffsetsLittleEndian) {
    QuillVelaConfig record;
    std::memset(&record, 0, sizeof record);
    record.dwMinPINLen = 0x11223344;
    record.dwAppFIDCount = 0x0A0B0C0D;
    record.dwServerDataCache = 0xCAFEF00D;
    record.ModelRows[3].wFIPS = 0xBEEF;
    record.ModelRows[9].dwFrequencyMs = 0x0102030405060708;
    record.ModelRows[0].dwWaitTime2 = -2;
    std::strcpy(record.szDevNamePattern, "PAT");
    std::strcpy(record.ModelRows[1].szLabel, "LBL");

    EXPECT_EQ(ReadLittleEndian(record, 260, 4), 0x11223344u);
    EXPECT_EQ(ReadLittleEndian(record, 588, 4), 0x0A0B0C0Du);
    EXPECT_EQ(ReadLittleEndian(record, 25552, 4), 0xCAFEF00Du);
    // Row 3 starts at 16712 + 1872 = 18584, and its field lies 268 bytes further, at 18852.
    EXPECT_EQ(ReadLittleEndian(record, 16712 + 624 * 3 + 268, 2), 0xBEEFu);
    EXPECT_EQ(ReadLittleEndian(record, 16712 + 624 * 9 + 616, 8), 0x0102030405060708u);
    // The signed -2 in two's complement, over all eight bytes.
    EXPECT_EQ(ReadLittleEndian(record, 16712 + 568, 8), 0xFFFFFFFFFFFFFFFEu);
    const auto* bytes = reinterpret_cast<const char*>(&record);
    EXPECT_STREQ(bytes + 852, "PAT");
    EXPECT_STREQ(bytes + 16712 + 624 + 530, "LBL");
}

}  // namespace
