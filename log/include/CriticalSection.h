// CriticalSection.h - CCriticalSection, the recursive mutex that the libraries
// carry a build of (target qx_critsec). A thread that holds it may take it
// again; it is free once every Lock has had its Unlock.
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

private:
    pthread_mutex_t m_mutex;
};

#endif // QX_CRITICAL_SECTION_H
