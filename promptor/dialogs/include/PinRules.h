// PinRules.h - the rules a new PIN must pass: length, not the default PIN, not
// a run, not one of the built-in six-character progressions; and its strength.
#ifndef PROMPTOR_PIN_RULES_H
#define PROMPTOR_PIN_RULES_H

#include <QString>
#include <string>

namespace pinrules {

enum Level { TooShort = 0, DefaultPin = 1, TooSimple = 2, Low = 3, Normal = 4, High = 5 };

// 3 with one class of characters (digits, lower case, upper case, other),
// 4 with two, 5 with three or four.
int StrengthLevel(const QString& pin);

// The full check; `defaultPin` empty when the service has none.
int ValidLevel(const QString& pin, int minLength, const QString& defaultPin);

// The two built-in comma-separated lists of six-character progressions.
const std::string& AscendingProgressions();
const std::string& DescendingProgressions();

}  // namespace pinrules

// 1 when `pin` is in neither built-in list, 0 when it is in one or is null.
int NotEquidistantSequence(const char* pin);

#endif  // PROMPTOR_PIN_RULES_H
