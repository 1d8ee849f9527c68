// RemovePaddingTest.cpp - PKCS#1 v1.5 unpadding of the key's decryption answers.
#include <gtest/gtest.h>

#include <vector>

#include "KeyCommands.h"

namespace {

using Bytes = std::vector<unsigned char>;

Bytes Block(std::initializer_list<unsigned char> head, std::size_t total, unsigned char fill)
{
    Bytes b(head);
    b.resize(total, fill);
    return b;
}

TEST(RemovePadding, BlockTypes)
{
    struct Case {
        const char* name;
        Bytes block;
        bool ok;
        Bytes data;
    };
    Bytes type2 = {0x00, 0x02, 1, 2, 3, 4, 5, 6, 7, 8, 0x00};
    Bytes type2Data = type2;
    type2Data.insert(type2Data.end(), {0xAA, 0xBB});
    Bytes type1 = {0x00, 0x01, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0x42};
    Bytes type1Bad = {0x00, 0x01, 0xFF, 0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0x42};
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
    for (const Case& c : cases) {
        Bytes out(c.block.size() + 1, 0xEE);
        std::size_t outLen = 999;
        ASSERT_EQ(c.ok, RemovePadding(c.block.data(), c.block.size(), out.data(), &outLen)) << c.name;
        if (c.ok) {
            EXPECT_EQ(c.data, Bytes(out.begin(), out.begin() + static_cast<long>(outLen))) << c.name;
        }
    }
}

}  // namespace
