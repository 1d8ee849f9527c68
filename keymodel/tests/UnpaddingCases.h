// UnpaddingCases.h - what the unpadding tests share: blocks built from a
// head and a fill, a table row, and the check of each row against one
// unpadding function.
#pragma once

#include <gtest/gtest.h>

#include <cstddef>
#include <initializer_list>
#include <vector>

namespace keymodel_test {

using Bytes = std::vector<unsigned char>;

// `head`, then `fill` up to `total` bytes.
inline Bytes Block(std::initializer_list<unsigned char> head, std::size_t total, unsigned char fill)
{
    Bytes b(head);
    b.resize(total, fill);
    return b;
}

struct UnpadCase {
    const char* name;
    Bytes block;
    bool ok;
    Bytes data;
};

// Each case through `unpad(in, inLen, out, &outLen)` with an output of the
// block's length plus `extraRoom`: the outcome, and the data when it succeeds.
template <class Unpad, std::size_t N>
void CheckUnpadding(const UnpadCase (&cases)[N], Unpad unpad, std::size_t extraRoom)
{
    for (const UnpadCase& c : cases) {
        Bytes out(c.block.size() + extraRoom, 0xEE);
        std::size_t outLen = 999;
        ASSERT_EQ(c.ok, unpad(c.block.data(), c.block.size(), out.data(), &outLen)) << c.name;
        if (c.ok) {
            EXPECT_EQ(c.data, Bytes(out.begin(), out.begin() + static_cast<long>(outLen))) << c.name;
        }
    }
}

}  // namespace keymodel_test
