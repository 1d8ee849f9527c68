// Device-name patterns (AuxExpMatch).
#include <gtest/gtest.h>

#include <string>

#include "exp_match.h"

namespace qxaux {
namespace {

struct MatchCase {
    const char* text;
    const char* pattern;
    bool matches;
};

const MatchCase kCases[] = {
    // whole-text match
    {"QUILLVELA R83T83", "QUILLVELA R83T83", true},
    {"QUILLVELA R83T83", "QUILLVELA", false},
    {"QUILLVELA", "QUILLVELA R83T83", false},
    {"", "", true},
    {"X", "", false},
    // '*'
    {"ANY TEXT", "*", true},
    {"", "*", true},
    {"KEY R83T83 V5", "*R83T83*", true},
    {"KEY R83T8 V5", "*R83T83*", false},
    {"MODEL 736", "*736", true},
    {"MODEL 7361", "*736", false},
    {"736 MODEL", "*736", false},
    {"AXBXC", "A*B*C", true},
    {"AXBXD", "A*B*C", false},
    {"ABABABABABABABABABAB", "*A*A*A*A*A*B", true},
    {"ABABABABABABABABABAA", "*A*A*A*A*A*B", false},
    // '?'
    {"K1", "K?", true},
    {"K", "K?", false},
    {"K12", "K?", false},
    // sets
    {"K5", "K[0-9]", true},
    {"KA", "K[0-9]", false},
    {"KB", "K[ABC]", true},
    {"KD", "K[!ABC]", true},
    {"KA", "K[^ABC]", false},
    {"K]", "K[]]", true},
    {"K-", "K[A-]", true},
    {"K|", "K[|]", true},      // '|' inside a set is a member, no alternative
    {"K[", "K[", true},        // no closing ']': a plain '['
    {"K[1", "K[1", true},
    // escapes
    {"A*B", "A\\*B", true},
    {"AXB", "A\\*B", false},
    {"A|B", "A\\|B", true},
    {"A\\", "A\\", true},      // a trailing backslash stands for itself
    // alternatives
    {"KEY 736", "*R83T83*|*736", true},
    {"KEY R83T83", "*R83T83*|*736", true},
    {"KEY 737", "*R83T83*|*736", false},
    {"", "A||B", true},        // an empty alternative matches the empty text
    // letters ignore case; other bytes compare exactly
    {"QUILLVELA", "quill*", true},
    {"KEY_A", "key_[a-c]", true},
    {"\xC3\xA9", "\xC3\xA9", true},
    {"\xC3\xA9", "\xC3\x89", false},
};

TEST(AuxPatterns, PatternTable) {
    for (const MatchCase& c : kCases) {
        EXPECT_EQ(ExpMatch(c.text, c.pattern), c.matches) << "text '" << c.text << "' pattern '" << c.pattern << "'";
    }
}

TEST(AuxPatterns, LongStarPatternsStayFast) {
    // Backtracking that grows exponentially would not finish.
    std::string text(63, 'A');
    std::string pattern;
    for (int i = 0; i < 100; ++i) pattern += "*A";
    pattern += "*B";
    EXPECT_FALSE(ExpMatch(text, pattern));
}

}  // namespace
}  // namespace qxaux
