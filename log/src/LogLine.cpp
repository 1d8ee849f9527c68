// LogLine.cpp - line header, tag field and day-file name of a log line.
#include "LogLine.h"

#include <cstdio>
#include <cstring>
#include <cwchar>
#include <sys/time.h>

#include "LogFormat.h"

namespace qxlog {

namespace {

// A minimum, not a limit: "LOG" gets five spaces in front, while a tag of 8 or more characters is
// written whole.
const size_t kTagWidth = 8;

} // namespace

CallTime CurrentCallTime()
{
    struct timeval now {};
    gettimeofday(&now, nullptr);
    return CallTime{now.tv_sec, static_cast<long>(now.tv_usec)};
}

bool SplitTime(time_t seconds, bool utc, struct tm* parts)
{
    // Both calls fill the caller's struct instead of a shared static one; they give null when the
    // year does not fit tm_year.
    return (utc ? gmtime_r(&seconds, parts) : localtime_r(&seconds, parts)) != nullptr;
}

std::string DayFileName(const struct tm& parts)
{
    char name[64];
    // tm_year counts from 1900 and tm_mon from 0, so 124, 2 and 7 give "2024-03-07.txt".
    int length = std::snprintf(name, sizeof name, "%d-%02d-%02d.txt", parts.tm_year + 1900, parts.tm_mon + 1,
                               parts.tm_mday);
    return std::string(name, length > 0 ? static_cast<size_t>(length) : 0);
}

void AppendLineHeader(std::string& out, const struct tm& parts, long microseconds, long processId,
                      unsigned threadId)
{
    char header[96];
    int length = std::snprintf(header, sizeof header, "[%02d:%02d:%02d:%06d]-[%08d:%u]     ", parts.tm_hour,
                               parts.tm_min, parts.tm_sec, static_cast<int>(microseconds),
                               static_cast<int>(processId), threadId);
    // snprintf returns the length the full text would need, so it is capped at what the buffer
    // holds without its NUL.
    if (length > 0)
        out.append(header, static_cast<size_t>(length) < sizeof header ? length : sizeof header - 1);
}

void AppendTagField(std::string& out, const char* tag)
{
    out += '[';
    if (tag != nullptr) {
        size_t length = std::strlen(tag);
        if (length < kTagWidth)
            out.append(kTagWidth - length, ' ');
        out += tag;
    }
    out += "]>";
}

void AppendTagField(std::string& out, const wchar_t* tag)
{
    out += '[';
    if (tag != nullptr) {
        // The width counts wide characters, not encoded bytes: three characters get five spaces
        // even when each encodes to several bytes.
        size_t length = std::wcslen(tag);
        if (length < kTagWidth)
            out.append(kTagWidth - length, ' ');
        AppendWideText(out, tag);
    }
    out += "]>";
}

} // namespace qxlog
