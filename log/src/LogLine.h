// LogLine.h - the parts of a log line and the day file's name, from the
// call's time split in local time (LogA) or UTC (LogW).
#ifndef QXLOG_LOG_LINE_H
#define QXLOG_LOG_LINE_H

#include <ctime>
#include <string>

namespace qxlog {

struct CallTime {
    time_t seconds;
    long microseconds;
};

CallTime CurrentCallTime();

// Reentrant split of `seconds`; false when the time cannot be split.
bool SplitTime(time_t seconds, bool utc, struct tm* parts);

// "2024-03-07.txt"
std::string DayFileName(const struct tm& parts);

// "[hh:mm:ss:uuuuuu]-[pppppppp:tid]     "
void AppendLineHeader(std::string& out, const struct tm& parts, long microseconds, long processId,
                      unsigned threadId);

// "[%8s]>" with the tag right-aligned in 8 characters, "[]>" for a null tag.
void AppendTagField(std::string& out, const char* tag);
void AppendTagField(std::string& out, const wchar_t* tag);

} // namespace qxlog

#endif
