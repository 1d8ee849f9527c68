// DayLog.h - a line in the shared day log (libqxlog) for the few events a
// user must be told of even when nobody reads standard error.
#pragma once

namespace qxkapi {

// Appends `message` under the tag "QXKAPI" through libqxlog.so from this
// library's own folder; nothing when that library cannot be loaded.
void WriteDayLog(const char* message);

}  // namespace qxkapi
