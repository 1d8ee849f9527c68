// New container names (AuxGenContainerName).
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <set>

#include "container_name.h"

namespace qxaux {
namespace {

TEST(AuxContainerName, BracedVersion4GuidThatFitsTheKeysNameField) {
    const auto form = testing::MatchesRegex("\\{[0-9A-F]{8}-[0-9A-F]{4}-4[0-9A-F]{3}-[89AB][0-9A-F]{3}-[0-9A-F]{12}\\}");
    std::set<std::string> seen;
    for (int i = 0; i < 2000; ++i) {
        std::string name = NewContainerName();
        ASSERT_EQ(name.size(), kContainerNameLength);
        ASSERT_LT(name.size(), 44u);  // stored with its NUL in a 44-byte field
        ASSERT_THAT(name, form);
        ASSERT_TRUE(seen.insert(name).second) << "repeated " << name;
    }
}

}  // namespace
}  // namespace qxaux
