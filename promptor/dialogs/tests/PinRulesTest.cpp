// PinRulesTest.cpp - the PIN levels and the two built-in progression lists.
#include <gtest/gtest.h>

#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "PinRules.h"

namespace {

// These tests pin down three kinds of result: the contents of the two progression lists, the
// yes-or-no lookup by NotEquidistantSequence, and the levels that ValidLevel and StrengthLevel
// give. Split cuts a comma-joined list into entries, so that the first test can count them, look
// for repeats and probe for single ones. The levels run from a table of LevelCase rows, one test
// per row. No state is shared between the tests, so they can run in any order.
std::vector<std::string> Split(const std::string& list)
{
    std::vector<std::string> out;
    std::stringstream in(list);
    std::string entry;
    while (std::getline(in, entry, ',')) out.push_back(entry);
    return out;
}

TEST(PinBlacklist, ListsHoldTheirProgressionsOnceEach)
{
    const auto asc = Split(pinrules::AscendingProgressions());
    const auto desc = Split(pinrules::DescendingProgressions());
    // A set drops repeats, so equal sizes of set and vector below prove that no entry occurs twice
    // within one list. The sets also serve the lookups.
    const std::set<std::string> ascSet(asc.begin(), asc.end()), descSet(desc.begin(), desc.end());
    EXPECT_EQ(asc.size(), 2956u);
    EXPECT_EQ(desc.size(), 2484u);
    EXPECT_EQ(ascSet.size(), asc.size());
    EXPECT_EQ(descSet.size(), desc.size());
    size_t both = 0;
    for (const auto& e : ascSet) both += descSet.count(e);
    // The two lists are not disjoint: 39 entries stand in both, so an entry found in one says
    // nothing about the other.
    EXPECT_EQ(both, 39u);
    for (const auto* list : {&asc, &desc})
        for (const auto& e : *list) EXPECT_EQ(e.size(), 6u) << e;
    // The entries can be read as numbers written one after the other: 102030 is 10, 20, 30 and
    // 099198 is 0, 99, 198. Among the falling ones 201612 is 20, 16, 12 and 150750 is 150, 75, 0.
    // A step of zero counts as ascending, hence 000000.
    for (const char* e : {"000000", "012345", "024681", "099198", "102030", "112233", "135791"})
        EXPECT_TRUE(ascSet.count(e)) << e;
    for (const char* e : {"987654", "998979", "201612", "150750", "198990"}) EXPECT_TRUE(descSet.count(e)) << e;
}

TEST(PinBlacklist, NotEquidistantSequence)
{
    // Null gives 0, the same answer as a listed sequence, while the empty string below gives 1
    // like an unlisted one.
    EXPECT_EQ(NotEquidistantSequence(nullptr), 0);
    EXPECT_EQ(NotEquidistantSequence("135791"), 0);
    EXPECT_EQ(NotEquidistantSequence("150750"), 0);
    EXPECT_EQ(NotEquidistantSequence("123790"), 1);
    EXPECT_EQ(NotEquidistantSequence("13579"), 1);  // only six characters can match
    EXPECT_EQ(NotEquidistantSequence(""), 1);
}

struct LevelCase {
    const char* pin;
    int minLength;
    const char* defaultPin;
    int level;
};

class PinLevel : public ::testing::TestWithParam<LevelCase> {};

TEST_P(PinLevel, ValidLevel)
{
    const LevelCase& c = GetParam();
    EXPECT_EQ(pinrules::ValidLevel(QString::fromUtf8(c.pin), c.minLength, QString::fromUtf8(c.defaultPin)), c.level)
        << c.pin;
}

// The order of the checks shows in the rows: 12345 is too short before anything else, and 572613
// is Low until it is configured as the default. An empty PIN with minimum 0 passes the length
// check and is then too simple. 1357911 is Low because its seven characters match no six-character
// entry. The last literal is split before a1, since a hex escape would otherwise swallow those two
// characters. Test names come from the row index, so a row put in the middle renames the later
// ones.
INSTANTIATE_TEST_SUITE_P(
    Rules, PinLevel,
    ::testing::Values(
        LevelCase{"12345", 6, "572613", pinrules::TooShort}, LevelCase{"", 6, "", pinrules::TooShort},
        LevelCase{"572613", 6, "572613", pinrules::DefaultPin},
        LevelCase{"572613", 6, "", pinrules::Low},  // no default PIN configured
        LevelCase{"aaaaaa", 6, "572613", pinrules::TooSimple}, LevelCase{"", 0, "", pinrules::TooSimple},
        LevelCase{"x", 0, "", pinrules::TooSimple}, LevelCase{"fedcba", 6, "", pinrules::TooSimple},
        LevelCase{"abcdef", 6, "", pinrules::TooSimple}, LevelCase{"BCDEFG", 6, "", pinrules::TooSimple},
        LevelCase{"567890", 6, "", pinrules::TooSimple}, LevelCase{"098765", 6, "", pinrules::TooSimple},
        LevelCase{"123456", 6, "", pinrules::TooSimple}, LevelCase{"135791", 6, "", pinrules::TooSimple},
        LevelCase{"201612", 6, "", pinrules::TooSimple}, LevelCase{"102030", 6, "", pinrules::TooSimple},
        LevelCase{"123790", 6, "572613", pinrules::Low}, LevelCase{"1357911", 6, "", pinrules::Low},
        LevelCase{"abc123", 6, "", pinrules::Normal}, LevelCase{"abC123", 6, "", pinrules::High},
        LevelCase{"ab#C12", 6, "", pinrules::High}, LevelCase{"\xe5\xaf\x86\xe7\xa0\x81\xe5\xaf\x86\xe7\xa0\x81", 4, "", pinrules::Low},
        LevelCase{"\xe5\xaf\x86\xe5\xaf\x86\xe5\xaf\x86", 3, "", pinrules::TooSimple},
        LevelCase{"\xe5\xaf\x86\xe7\xa0\x81" "a1", 4, "", pinrules::High}),
    [](const ::testing::TestParamInfo<LevelCase>& info) { return "case" + std::to_string(info.index); });

// The level follows the number of character classes: one gives Low, two Normal, four High, and a
// null string is Low. Repetition does not lower it, as a1a1a1 shows.
TEST(PinStrength, ClassesCount)
{
    EXPECT_EQ(pinrules::StrengthLevel(QString()), pinrules::Low);
    EXPECT_EQ(pinrules::StrengthLevel("111111"), pinrules::Low);
    EXPECT_EQ(pinrules::StrengthLevel("a1a1a1"), pinrules::Normal);
    EXPECT_EQ(pinrules::StrengthLevel("aA1#"), pinrules::High);
}

}  // namespace
