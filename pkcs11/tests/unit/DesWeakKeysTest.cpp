// DesWeakKeysTest.cpp - the DES weak-key test: published weak, semi-weak and
// possibly weak keys are found, ordinary keys and near misses are not.
#include <gtest/gtest.h>

#include "SymmetricPeer.h"
#include "mechanisms/cipher/DesWeakKeys.h"

namespace {

TEST(DesWeakKeysTest, PublishedKeysAndNearMisses)
{
    for (const char* weak : {"0101010101010101", "fefefefefefefefe", "e0e0e0e0f1f1f1f1", "1f1f1f1f0e0e0e0e",
                             "01fe01fe01fe01fe", "e0fee0fef1fef1fe", "1f1f01010e0e0101", "e0e0fefef1f1fefe"}) {
        const p11_test::Bytes key = p11_test::FromHex(weak);
        EXPECT_TRUE(p11::des_check_weak_key(key.data())) << weak;
    }
    for (const char* ordinary : {"133457799bbcdff1", "0101010101010100", "0000000000000000", "fefefefefefefeff"}) {
        const p11_test::Bytes key = p11_test::FromHex(ordinary);
        EXPECT_FALSE(p11::des_check_weak_key(key.data())) << ordinary;
    }
}

}  // namespace
