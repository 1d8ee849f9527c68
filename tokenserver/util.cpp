// Scoped guard, text and clock helpers.
#include "util.h"

#include <cctype>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <sys/time.h>

// Holds a lock for the length of a scope, and turns bytes, clock readings and user IDs into text
// or numbers. BytesToHex sizes a buffer and lets bytes2hexstr fill it; the other functions stand
// alone.
CAutoCriticalSection::CAutoCriticalSection(CCriticalSection* cs) : m_cs(cs)
{
    if (m_cs)
        m_cs->lock();
}

CAutoCriticalSection::~CAutoCriticalSection()
{
    if (m_cs)
        m_cs->unlock();
}

std::string strToLower(std::string text)
{
    // tolower is undefined for negative values other than EOF, so bytes above 0x7F go through
    // unsigned char first.
    for (char& c : text)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

void bytes2hexstr(const unsigned char* data, int len, char* out)
{
    if (!out)
        return;
    static const char digits[] = "0123456789ABCDEF";
    char* p = out;
    // Null data or len <= 0 skips the loop and leaves an empty string.
    for (int i = 0; data && i < len; ++i) {
        *p++ = digits[data[i] >> 4];
        *p++ = digits[data[i] & 0x0F];
        *p++ = ' ';
    }
    *p = '\0';
}

std::string BytesToHex(const unsigned char* data, int len)
{
    if (!data || len <= 0)
        return std::string();
    // One extra char takes the NUL; the resize drops it but keeps the trailing space: 2 bytes need
    // 7 chars, 6 remain.
    std::string out(static_cast<size_t>(len) * 3 + 1, '\0');
    bytes2hexstr(data, len, &out[0]);
    out.resize(static_cast<size_t>(len) * 3);
    return out;
}

unsigned long GetTickCount()
{
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<unsigned long>(ts.tv_sec) * 1000UL +
           static_cast<unsigned long>(ts.tv_nsec) / 1000000UL;
}

std::string getcurrenttime()
{
    timeval tv;
    gettimeofday(&tv, nullptr);
    struct tm local;
    time_t secs = tv.tv_sec;
    localtime_r(&secs, &local);
    char text[32];
    snprintf(text, sizeof text, "%02u:%02u:%02u:%03u",
             static_cast<unsigned>(local.tm_hour), static_cast<unsigned>(local.tm_min),
             static_cast<unsigned>(local.tm_sec), static_cast<unsigned>(tv.tv_usec / 1000));
    return text;
}

std::string UserNameOf(unsigned int uid)
{
    // Eight digits and the NUL fit; 1000 gives "000003E8".
    char text[16];
    snprintf(text, sizeof text, "%08X", uid);
    return text;
}
