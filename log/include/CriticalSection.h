// CriticalSection.h - CCriticalSection, the recursive mutex that the libraries
// carry a build of (target qx_critsec). A thread that holds it may take it
// again; it is free once every Lock has had its Unlock. The token server and
// the device access library use the lower-case lock/unlock form, which also
// lets std::condition_variable_any wait on it (only while locked once).
#ifndef QX_CRITICAL_SECTION_H
#define QX_CRITICAL_SECTION_H

#include <pthread.h>

class CCriticalSection {
public:
    CCriticalSection();
    ~CCriticalSection();
    CCriticalSection(const CCriticalSection&) = delete;
    CCriticalSection& operator=(const CCriticalSection&) = delete;

    // Both return the POSIX result of the mutex call.
    int Lock();
    int Unlock();
    void lock() { Lock(); }
    void unlock() { Unlock(); }

private:
    pthread_mutex_t m_mutex;
};

#endif // QX_CRITICAL_SECTION_H
