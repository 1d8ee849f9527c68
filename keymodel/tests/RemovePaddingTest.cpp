// RemovePaddingTest.cpp - PKCS#1 v1.5 unpadding of the key's decryption answers.
#include <gtest/gtest.h>

#include <vector>

#include "KeyCommands.h"
#include "UnpaddingCases.h"

namespace {

using keymodel_test::Block;
using keymodel_test::Bytes;
using Case = keymodel_test::UnpadCase;

// Runs RemovePadding over a table of hand-built blocks through CheckUnpadding. The rows cover
// block types 0, 1 and 2 and the malformed shapes that must be refused.
TEST(RemovePadding, BlockTypes)
{
    // Shortest block accepted here: 00 02, eight nonzero padding bytes and the zero separator, 11
    // bytes in all, leaving no data.
    Bytes type2 = {0x00, 0x02, 1, 2, 3, 4, 5, 6, 7, 8, 0x00};
    Bytes type2Data = type2;
    type2Data.insert(type2Data.end(), {0xAA, 0xBB});
    Bytes type1 = {0x00, 0x01, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0x42};
    // The zero at index 3 comes after a single padding byte, so it must not pass as the separator.
    Bytes type1Bad = {0x00, 0x01, 0xFF, 0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0x42};
    // Type 0 pads with zeros, so the data starts at the first nonzero byte, here 07.
    Bytes type0 = Block({}, 11, 0x00);
    type0.insert(type0.end(), {0x00, 0x07, 0x08});
    const Case cases[] = {
        {"type 2, empty data", type2, true, {}},
        {"type 2 with data", type2Data, true, {0xAA, 0xBB}},
        {"type 2 with a zero among the first eight", {0x00, 0x02, 1, 0, 3, 4, 5, 6, 7, 8, 0x00, 0x55}, false, {}},
        {"type 1", type1, true, {0x42}},
        {"type 1 with a zero among bytes 2 to 9", type1Bad, false, {}},
        {"type 0", type0, true, {0x07, 0x08}},
        {"type 0 all zero", Block({}, 16, 0x00), false, {}},
        {"no separator", Block({0x00, 0x02}, 20, 0x11), false, {}},
        {"first byte not zero", Block({0x01, 0x02}, 20, 0x11), false, {}},
        {"unknown type", Block({0x00, 0x03}, 20, 0x11), false, {}},
        {"too short", {0x00, 0x02, 1, 2}, false, {}},
    };
    keymodel_test::CheckUnpadding(cases, RemovePadding, 1);
}

}  // namespace
