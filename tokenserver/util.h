// Small helpers shared by the token server and the device access library:
// the scoped guard of the recursive mutex, text helpers, clocks.
#pragma once

#include "CriticalSection.h"

#include <cstddef>
#include <string>

// Locks on construction, unlocks on destruction; a null pointer does nothing.
class CAutoCriticalSection {
public:
    explicit CAutoCriticalSection(CCriticalSection* cs);
    ~CAutoCriticalSection();
    CAutoCriticalSection(const CAutoCriticalSection&) = delete;
    CAutoCriticalSection& operator=(const CAutoCriticalSection&) = delete;

private:
    CCriticalSection* m_cs;
};

// Copy with every byte passed through tolower.
std::string strToLower(std::string text);

// Each byte as "%02X " and a terminating NUL; out needs 3*len+1 chars.
// Does nothing when out is null.
void bytes2hexstr(const unsigned char* data, int len, char* out);

// Same as a std::string (empty for len <= 0).
std::string BytesToHex(const unsigned char* data, int len);

// Milliseconds of a monotonic clock: every time-out and lifetime is
// measured with it, so changes of the wall clock do not shift them.
unsigned long GetTickCount();

// Local time of day as "%02u:%02u:%02u:%03u".
std::string getcurrenttime();

// The effective user ID as the protocol's user name: "%08X".
std::string UserNameOf(unsigned int uid);
