// PinRules.cpp - PIN level and strength, and the two built-in lists of
// six-character arithmetic progressions, generated once from their rules.
#include "PinRules.h"

#include <QDebug>

#include "SecureBuffer.h"

#include <string>
#include <unordered_set>
#include <vector>

namespace pinrules {
namespace {

// Appends `entry` to the comma-separated list unless it is there already.
void AddOnce(std::string& list, std::unordered_set<std::string>& seen, const std::string& entry)
{
    if (!seen.insert(entry).second) return;
    if (!list.empty()) list += ',';
    list += entry;
}

// a, a+step, a+2*step, ... written one after another, cut to six characters;
// empty when a term written before the sixth character would be negative.
std::string Progression(int a, int step)
{
    std::string text;
    for (int k = 0; text.size() < 6; ++k) {
        const int term = a + k * step;
        if (term < 0) return std::string();
        text += std::to_string(term);
    }
    return text.substr(0, 6);
}

std::string BuildAscending()
{
    std::string list;
    std::unordered_set<std::string> seen;
    for (int a = 0; a <= 99; ++a) {
        // One-digit starts take every step whose second term has at most two
        // digits; two-digit starts keep all three terms at two digits.
        for (int d = 0; a < 10 ? a + d <= 99 : a + 2 * d <= 99; ++d) AddOnce(list, seen, Progression(a, d));
    }
    return list;
}

std::string BuildDescending()
{
    std::string list;
    std::unordered_set<std::string> seen;
    for (int a = 0; a <= 99; ++a) {
        for (int d = 1; d <= a; ++d) {
            const std::string entry = Progression(a, -d);
            if (!entry.empty()) AddOnce(list, seen, entry);
        }
    }
    // Three-digit starts: a, a-d (two digits), a-2d (one digit).
    for (int a = 100; a <= 198; ++a) {
        for (int d = 1; d <= a; ++d) {
            const int b = a - d, c = a - 2 * d;
            if (b >= 10 && b <= 99 && c >= 0 && c <= 9)
                AddOnce(list, seen, std::to_string(a) + std::to_string(b) + std::to_string(c));
        }
    }
    return list;
}

// Both lists split at "," into one set, built on first use.
const std::unordered_set<std::string>& Blacklist()
{
    static const std::unordered_set<std::string> set = [] {
        std::unordered_set<std::string> s;
        const std::pair<const std::string*, const char*> lists[] = {{&AscendingProgressions(), "error str1key "},
                                                                    {&DescendingProgressions(), "error str2key "}};
        for (const auto& [list, errorText] : lists) {
            size_t start = 0;
            while (start <= list->size()) {
                size_t comma = list->find(',', start);
                if (comma == std::string::npos) comma = list->size();
                const std::string entry = list->substr(start, comma - start);
                if (entry.size() != 6) qWarning() << errorText << entry.c_str();
                s.insert(entry);
                start = comma + 1;
            }
        }
        return s;
    }();
    return set;
}

// Latin-1 code of a character; characters outside Latin-1 count as 0.
int Latin1(QChar c) { return c.unicode() <= 0xFF ? c.unicode() : 0; }

bool AllSame(const QString& pin)
{
    for (int i = 1; i < pin.size(); ++i)
        if (pin[i] != pin[0]) return false;
    return true;
}

// Every character's code differs from the next one's by `delta`.
bool CodeRun(const QString& pin, int delta)
{
    for (int i = 0; i + 1 < pin.size(); ++i)
        if (Latin1(pin[i + 1]) - Latin1(pin[i]) != delta) return false;
    return true;
}

// Every character is followed by its successor in `ring` ("1234567890").
bool FollowsSequence(const QString& pin, const char* ring)
{
    const std::string seq(ring);
    for (int i = 0; i + 1 < pin.size(); ++i) {
        const int code = Latin1(pin[i]);
        const size_t pos = code ? seq.find(static_cast<char>(code)) : std::string::npos;
        if (pos == std::string::npos || pos + 1 >= seq.size()) return false;
        if (Latin1(pin[i + 1]) != static_cast<unsigned char>(seq[pos + 1])) return false;
    }
    return true;
}

}  // namespace

const std::string& AscendingProgressions()
{
    static const std::string list = BuildAscending();
    return list;
}

const std::string& DescendingProgressions()
{
    static const std::string list = BuildDescending();
    return list;
}

int StrengthLevel(const QString& pin)
{
    bool digit = false, lower = false, upper = false, other = false;
    for (const QChar c : pin) {
        const ushort u = c.unicode();
        if (u >= '0' && u <= '9') digit = true;
        else if (u >= 'a' && u <= 'z') lower = true;
        else if (u >= 'A' && u <= 'Z') upper = true;
        else other = true;
    }
    const int classes = int(digit) + int(lower) + int(upper) + int(other);
    const int level = classes <= 1 ? Low : classes == 2 ? Normal : High;
    qInfo() << "return level=" << level;
    return level;
}

int ValidLevel(const QString& pin, int minLength, const QString& defaultPin)
{
    int level;
    if (pin.size() < minLength) {
        level = TooShort;
    } else if (!defaultPin.isEmpty() && pin == defaultPin) {
        level = DefaultPin;
    } else if (AllSame(pin) || CodeRun(pin, -1) || CodeRun(pin, 1) || FollowsSequence(pin, "1234567890") ||
               FollowsSequence(pin, "0987654321")) {
        level = TooSimple;
    } else {
        std::string bytes;
        for (const QChar c : pin) bytes += static_cast<char>(Latin1(c));
        level = NotEquidistantSequence(bytes.c_str()) ? StrengthLevel(pin) : TooSimple;
        // The PIN's bytes leave no copy behind.
        qx::SecureWipe(bytes.data(), bytes.size());
    }
    qInfo() << "return level=" << level;
    return level;
}

}  // namespace pinrules

int NotEquidistantSequence(const char* pin)
{
    if (!pin) return 0;
    return pinrules::Blacklist().count(pin) ? 0 : 1;
}
