// Locks.cpp - the mutexes, made on first use (at load time, by the
// registries that are built before the start-up) and kept for the life of
// the library.
#include "common/Locks.h"

namespace p11 {

CCriticalSection& SlotListLock()
{
    static CCriticalSection lock;
    return lock;
}

CCriticalSection& SessionMapLock()
{
    static CCriticalSection lock;
    return lock;
}

CCriticalSection& AttrMapLock()
{
    static CCriticalSection lock;
    return lock;
}

}  // namespace p11
