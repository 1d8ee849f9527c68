// LogFormat.h - the log's own conversion language: a message text in which
// '%' and one letter print the next call arguments (see log/README.md).
#ifndef QXLOG_LOG_FORMAT_H
#define QXLOG_LOG_FORMAT_H

#include <cstdarg>
#include <string>

namespace qxlog {

// How %m names the mechanism: LogA writes its name, LogW its number.
enum class MechanismStyle { Name, Number };

// Appends the message to `out`, reading from `args` the arguments that its
// conversions take. A null format appends nothing. Wide literal characters
// are written in the multibyte encoding of the current locale.
void AppendMessage(std::string& out, const char* format, va_list args,
                   MechanismStyle style = MechanismStyle::Name);
void AppendMessage(std::string& out, const wchar_t* format, va_list args,
                   MechanismStyle style = MechanismStyle::Number);

// Appends a wide text in the multibyte encoding of the current locale; a
// character that cannot be encoded is written as '?'.
void AppendWideText(std::string& out, const wchar_t* text);

} // namespace qxlog

#endif
