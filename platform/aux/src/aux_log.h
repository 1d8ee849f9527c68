// aux_log.h - the auxiliary library's own log file.
//
// One line per call, appended to "QXAux.log" in TMPDIR (or /tmp):
//   2026-12-17 01:02:03.456 [pid:tid] [tag] message
// Control characters in tag and message become '?', so one call is one line.
// The file is created with mode 0600, never followed through a symbolic link
// and only written when it is a regular file of the calling user; past
// 4 MiB it is emptied before the next line.
#pragma once

#include <cstdarg>
#include <string>

namespace qxaux {

std::string LogFilePath();

// False when the line could not be written.
bool WriteLogLine(const char* tag, const char* format, va_list args);
bool WriteLog(const char* tag, const char* format, ...) __attribute__((format(printf, 2, 3)));

}  // namespace qxaux
