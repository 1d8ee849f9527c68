// CriticalSection.cpp - the recursive POSIX mutex behind CCriticalSection.
#include "CriticalSection.h"

CCriticalSection::CCriticalSection()
{
    pthread_mutexattr_t attr;
    pthread_mutexattr_init(&attr);
    // Set before the init, since a default mutex may deadlock when its owner locks again.
    pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_RECURSIVE);
    pthread_mutex_init(&m_mutex, &attr);
    // The initialised mutex no longer depends on the attributes.
    pthread_mutexattr_destroy(&attr);
}

CCriticalSection::~CCriticalSection()
{
    pthread_mutex_destroy(&m_mutex);
}

int CCriticalSection::Lock()
{
    return pthread_mutex_lock(&m_mutex);
}

int CCriticalSection::Unlock()
{
    // Gives EPERM when the calling thread does not hold the mutex.
    return pthread_mutex_unlock(&m_mutex);
}
