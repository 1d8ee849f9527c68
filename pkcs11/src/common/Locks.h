// Locks.h - the provider's process-wide recursive mutexes and their scoped
// guards (the object registry locks itself, log/include/HandleRegistry.h).
// Order: the session lock or the slot lock may be held while the object
// registry and then the attribute lock are taken, never the other way; the
// slot lock is never taken inside the session lock. A slot's token step
// (objects/TokenStep.h) is taken before any of them.
#ifndef P11_LOCKS_H
#define P11_LOCKS_H

#include "CriticalSection.h"

namespace p11 {

CCriticalSection& SlotListLock();    // cs_SlotList
CCriticalSection& SessionMapLock();  // cs_Session_Map
CCriticalSection& AttrMapLock();     // cs_Attr_Map

// Locks in its constructor, unlocks in its destructor.
template <CCriticalSection& (*Mutex)()>
class ScopedLock {
public:
    ScopedLock() { Mutex().Lock(); }
    ~ScopedLock() { Mutex().Unlock(); }
    ScopedLock(const ScopedLock&) = delete;
    ScopedLock& operator=(const ScopedLock&) = delete;
};

using CLock_SlotList = ScopedLock<SlotListLock>;
using CLock_SessionMap = ScopedLock<SessionMapLock>;
using CLock_AttrMap = ScopedLock<AttrMapLock>;

}  // namespace p11

#endif  // P11_LOCKS_H
