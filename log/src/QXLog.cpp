// QXLog.cpp - the entry points LogA and LogW: one line per call appended to
// the day file, under the library's one lock, with errno left untouched.
#include "QXLog.h"

#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstring>
#include <cwchar>
#include <pthread.h>
#include <unistd.h>

#include "CriticalSection.h"
#include "LogFolder.h"
#include "LogFormat.h"
#include "LogLine.h"

CCriticalSection g_CS_Log;

namespace qxlog {

namespace {

const char kDroppedTag[] = "APDULOG";
const wchar_t kDroppedWideTag[] = L"APDULOG";

class LogLockGuard {
public:
    explicit LogLockGuard(CCriticalSection& lock) : m_lock(lock) { m_lock.Lock(); }
    ~LogLockGuard() { m_lock.Unlock(); }
    LogLockGuard(const LogLockGuard&) = delete;
    LogLockGuard& operator=(const LogLockGuard&) = delete;

private:
    CCriticalSection& m_lock;
};

class ErrnoKeeper {
public:
    ErrnoKeeper() : m_saved(errno) {}
    ~ErrnoKeeper() { errno = m_saved; }
    ErrnoKeeper(const ErrnoKeeper&) = delete;
    ErrnoKeeper& operator=(const ErrnoKeeper&) = delete;

private:
    int m_saved;
};

unsigned CurrentThreadId()
{
    return static_cast<unsigned>(pthread_self()); // low 32 bits
}

// The process ID, asked of the kernel once per process rather than once per
// line: a child made by fork forgets the parent's value.
std::atomic<long> g_processId{0};

void ForgetProcessId()
{
    g_processId.store(0, std::memory_order_relaxed);
}

[[maybe_unused]] const int g_forgetOnFork = pthread_atfork(nullptr, nullptr, ForgetProcessId);

long CurrentProcessId()
{
    long id = g_processId.load(std::memory_order_relaxed);
    if (id == 0) {
        id = static_cast<long>(getpid());
        g_processId.store(id, std::memory_order_relaxed);
    }
    return id;
}

// One log call: folders, purge, day file, line. LogA splits the time in
// local time, LogW in UTC. With both folders in place and one day file in
// the folder this is eight system calls: open the folder, read its listing
// (and its end), stat the day file, open it, write, close both.
template <typename CharT>
void WriteLogLine(const CharT* tag, const CharT* format, va_list args, bool utc, MechanismStyle style)
{
    LogLockGuard lock(g_CS_Log);
    ErrnoKeeper errnoKeeper;

    UniqueFd folder = OpenLogFolder();
    if (!folder)
        return;
    const CallTime now = CurrentCallTime();
    struct tm parts {};
    if (!SplitTime(now.seconds, utc, &parts))
        return;
    WatchedEntry dayFileEntry;
    dayFileEntry.name = DayFileName(parts);
    PurgeOldDayFiles(folder.get(), now.seconds, &dayFileEntry);

    UniqueFd dayFile =
        OpenDayFile(folder.get(), dayFileEntry.name, dayFileEntry.seen ? &dayFileEntry.status : nullptr);
    if (!dayFile)
        return;
    std::string line;
    AppendLineHeader(line, parts, now.microseconds, CurrentProcessId(), CurrentThreadId());
    AppendTagField(line, tag);
    AppendMessage(line, format, args, style);
    line += '\n';
    WriteAll(dayFile.get(), line);
}

} // namespace

} // namespace qxlog

extern "C" {

void LogA(const char* szTag, unsigned long, unsigned long, const char* szFormat, ...)
{
    if (szTag != nullptr && std::strcmp(szTag, qxlog::kDroppedTag) == 0)
        return;
    va_list args;
    va_start(args, szFormat);
    try {
        qxlog::WriteLogLine(szTag, szFormat, args, false, qxlog::MechanismStyle::Name);
    } catch (...) {
        // A log call never fails its caller.
    }
    va_end(args);
}

void LogW(const wchar_t* szTag, unsigned long, unsigned long, const wchar_t* szFormat, ...)
{
    if (szTag != nullptr && std::wcscmp(szTag, qxlog::kDroppedWideTag) == 0)
        return;
    va_list args;
    va_start(args, szFormat);
    try {
        qxlog::WriteLogLine(szTag, szFormat, args, true, qxlog::MechanismStyle::Number);
    } catch (...) {
        // A log call never fails its caller.
    }
    va_end(args);
}

} // extern "C"
