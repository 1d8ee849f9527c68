// FileRecordsTest.cpp - the creation template of QXCreateFile and the
// data-object area bytes, without a key.
#include <gtest/gtest.h>

#include <vector>

#include "functions/files/FileRecords.h"

namespace {

using Bytes = std::vector<uint8_t>;

TEST(FileRecords, CreationTemplate)
{
    const struct {
        _QX_MEM_FILEINFO info;
        Bytes bytes;
    } cases[] = {
        {{0x0B01, 0x28, 0x130, 0x11, 0x22, 0x33}, {0x28, 0x01, 0x30, 0x11, 0x22, 0xFF, 0xDF, 0xFF, 0xFF, 0xFF}},
        // Only the low bytes count; the size keeps 16 bits.
        {{0x2001, 0x128, 0x1FFFF, 0x1F1, 0xF3, 0}, {0x28, 0xFF, 0xFF, 0xF1, 0xF3, 0xFF, 0xDF, 0xFF, 0xFF, 0xFF}},
    };
    for (const auto& c : cases) {
        uint8_t out[keycore::kCreationTemplateLen];
        keycore::BuildCreationTemplate(c.info, out);
        EXPECT_EQ(c.bytes, Bytes(out, out + sizeof out));
    }
}

TEST(FileRecords, DataObjectArea)
{
    EXPECT_EQ(0x61, keycore::DataObjectAreaByte(true, 0x30));
    EXPECT_EQ(0x00, keycore::DataObjectAreaByte(false, 0x7F)) << "unregistered: 0 whatever the type";
    EXPECT_FALSE(keycore::IsDataObjectFID(0x2000, 10));
    EXPECT_TRUE(keycore::IsDataObjectFID(0x2001, 10));
    EXPECT_TRUE(keycore::IsDataObjectFID(0x200A, 10));
    EXPECT_FALSE(keycore::IsDataObjectFID(0x200B, 10));
    EXPECT_FALSE(keycore::IsDataObjectFID(0, 10));

    // M = 10, every byte valid: nothing free, ten entries 0x2001..0x200A.
    Bytes full(10);
    for (std::size_t j = 0; j < full.size(); ++j) full[j] = static_cast<uint8_t>((j << 1) | 1);
    EXPECT_EQ(10u, keycore::FirstFreeDataObject(full.data(), full.size()));
    std::vector<_QXDataObjectInfo> list(10);
    ASSERT_EQ(10u, keycore::ListDataObjects(full.data(), full.size(), list.data(), list.size()));
    for (std::size_t j = 0; j < 10; ++j) {
        EXPECT_EQ(0x2001u + j, list[j].dwFID);
        EXPECT_EQ(j, list[j].bType);
    }

    // Gaps: the first clear valid bit is free; entries in area order.
    const Bytes gaps = {0x61, 0x60, 0x00, 0x05};  // 0x60: a type without its valid bit
    EXPECT_EQ(1u, keycore::FirstFreeDataObject(gaps.data(), gaps.size()));
    _QXDataObjectInfo two[2] = {};
    ASSERT_EQ(2u, keycore::ListDataObjects(gaps.data(), gaps.size(), two, 2));
    EXPECT_EQ(0x2001u, two[0].dwFID);
    EXPECT_EQ(0x30, two[0].bType);
    EXPECT_EQ(0x2004u, two[1].dwFID);
    EXPECT_EQ(0x02, two[1].bType);

    // A list with too little room gets nothing; the count still comes back.
    _QXDataObjectInfo one[1] = {{0xAAAA, 0xBB}};
    EXPECT_EQ(2u, keycore::ListDataObjects(gaps.data(), gaps.size(), one, 1));
    EXPECT_EQ(0xAAAAu, one[0].dwFID);
    EXPECT_EQ(2u, keycore::ListDataObjects(gaps.data(), gaps.size(), nullptr, 0));
}

}  // namespace
