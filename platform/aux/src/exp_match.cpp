// exp_match.cpp - glob matching with alternatives, without recursion.
#include "exp_match.h"

#include <vector>

namespace qxaux {
namespace {

char Fold(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

// Index of the ']' that closes the set opening at pattern[pos], or npos.
std::size_t SetEnd(std::string_view pattern, std::size_t pos) {
    std::size_t i = pos + 1;
    if (i < pattern.size() && (pattern[i] == '!' || pattern[i] == '^')) ++i;
    if (i < pattern.size() && pattern[i] == ']') ++i;  // a leading ']' is a member
    while (i < pattern.size()) {
        if (pattern[i] == '\\') i += 2;
        else if (pattern[i] == ']') return i;
        else ++i;
    }
    return std::string_view::npos;
}

// Whether c is a member of the set pattern[pos..end] ('[' to ']').
bool InSet(std::string_view pattern, std::size_t pos, std::size_t end, char c) {
    std::size_t i = pos + 1;
    bool negate = pattern[i] == '!' || pattern[i] == '^';
    if (negate) ++i;
    bool found = false;
    const char fc = Fold(c);
    while (i < end) {
        char low = pattern[i];
        if (low == '\\' && i + 1 < end) low = pattern[++i];
        char high = low;
        if (i + 2 < end && pattern[i + 1] == '-') {
            i += 2;
            high = pattern[i];
            if (high == '\\' && i + 1 < end) high = pattern[++i];
        }
        if ((c >= low && c <= high) || (fc >= Fold(low) && fc <= Fold(high))) found = true;
        ++i;
    }
    return found != negate;
}

// One alternative, with the usual single backtrack point for the last '*':
// linear in practice, O(text * pattern) at worst.
bool MatchOne(std::string_view text, std::string_view pattern) {
    std::size_t t = 0, p = 0;
    std::size_t starP = std::string_view::npos, starT = 0;
    while (t < text.size()) {
        bool advanced = false;
        if (p < pattern.size()) {
            char pc = pattern[p];
            if (pc == '*') {
                starP = ++p;
                starT = t;
                continue;
            }
            if (pc == '?') {
                ++t, ++p;
                advanced = true;
            } else if (pc == '[') {
                std::size_t end = SetEnd(pattern, p);
                if (end != std::string_view::npos) {
                    if (InSet(pattern, p, end, text[t])) {
                        ++t;
                        p = end + 1;
                        advanced = true;
                    }
                } else if (Fold(text[t]) == '[') {
                    ++t, ++p;
                    advanced = true;
                }
            } else {
                if (pc == '\\' && p + 1 < pattern.size()) pc = pattern[p + 1];
                if (Fold(pc) == Fold(text[t])) {
                    p += (pattern[p] == '\\' && p + 1 < pattern.size()) ? 2 : 1;
                    ++t;
                    advanced = true;
                }
            }
        }
        if (advanced) continue;
        if (starP == std::string_view::npos) return false;
        p = starP;
        t = ++starT;
    }
    while (p < pattern.size() && pattern[p] == '*') ++p;
    return p == pattern.size();
}

// Splits at every '|' that is not escaped and not inside a [set].
std::vector<std::string_view> Alternatives(std::string_view pattern) {
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    for (std::size_t i = 0; i < pattern.size(); ++i) {
        char c = pattern[i];
        if (c == '\\') {
            ++i;
        } else if (c == '[') {
            std::size_t close = SetEnd(pattern, i);
            if (close != std::string_view::npos) i = close;  // a '|' in a set is a member
        } else if (c == '|') {
            parts.push_back(pattern.substr(start, i - start));
            start = i + 1;
        }
    }
    parts.push_back(pattern.substr(start));
    return parts;
}

}  // namespace

bool ExpMatch(std::string_view text, std::string_view pattern) {
    for (std::string_view alternative : Alternatives(pattern)) {
        if (MatchOne(text, alternative)) return true;
    }
    return false;
}

}  // namespace qxaux
