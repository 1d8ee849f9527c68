// exp_match.h - the device-name patterns of AuxExpMatch.
//
// A pattern is one or more alternatives separated by '|'; the text matches
// when the whole text matches any alternative. In an alternative:
//   *        any run of characters, the empty one included
//   ?        any one character
//   [abc]    one of the characters listed; [a-z] a range; [!abc] or [^abc]
//            any character not listed; ']' first in the set stands for itself
//   \c       the character c itself (also \|, \*, \?, \[, \\)
//   other    itself
// Letters compare without regard to ASCII case. An empty alternative matches
// only the empty text. A '[' without its ']' stands for itself.
#pragma once

#include <string_view>

namespace qxaux {

bool ExpMatch(std::string_view text, std::string_view pattern);

}  // namespace qxaux
