// DeviceTable.h - the process-wide set of live device handles
// (g_TokenHandleSet under g_CS_TokenHandleSet) and the lock of each handle.
//
// Every call that reads a device record holds that record's lock
// (CDeviceLock) for its whole length: guarded token functions, NDTransmit,
// the device commands. NDClose takes the same lock, so a record is never
// freed under a running call, and two threads on one handle never
// interleave an exchange (a challenge and the command that answers it).
#ifndef KEYCORE_DEVICE_TABLE_H
#define KEYCORE_DEVICE_TABLE_H

#include <map>
#include <memory>

#include "CriticalSection.h"
#include "device/ApplicationSelection.h"
#include "keycore_result.h"
#include "slot_info.h"

namespace keycore {

struct CDeviceEntry {
    explicit CDeviceEntry(_SlotInfo* r) : record(r) {}
    CCriticalSection lock;
    _SlotInfo* record;
    CSelectionState selection;  // under `lock`
};

class CDeviceTable {
public:
    static CDeviceTable& Instance();

    void Register(long hDev, std::shared_ptr<CDeviceEntry> entry);
    std::shared_ptr<CDeviceEntry> Unregister(long hDev);
    std::shared_ptr<CDeviceEntry> Find(long hDev) const;
    bool IsRegistered(long hDev) const;

private:
    CDeviceTable();
    // In a forked child: the table starts free and empty (see the .cpp).
    static void ForgetAfterFork();
    mutable CCriticalSection m_cs;                          // g_CS_TokenHandleSet
    std::map<long, std::shared_ptr<CDeviceEntry>> m_live;   // g_TokenHandleSet
};

// Holds the lock of a live handle for a scope. live() is false for a null,
// all-ones or unknown value, and for a handle closed while this waited.
class CDeviceLock {
public:
    explicit CDeviceLock(long hDev);
    ~CDeviceLock();
    CDeviceLock(const CDeviceLock&) = delete;
    CDeviceLock& operator=(const CDeviceLock&) = delete;

    bool live() const { return m_record != nullptr; }
    _SlotInfo* record() const { return m_record; }
    // The handle's selection state (ApplicationSelection.h); null when not live.
    CSelectionState* selection() const { return m_record ? &m_entry->selection : nullptr; }
    // 0 for a live record with its tag; else 7 for null/all-ones/bad tag,
    // notLive for a value that is not live.
    KeyCoreResult Check(KeyCoreResult notLive) const;

private:
    long m_hDev;
    std::shared_ptr<CDeviceEntry> m_entry;
    _SlotInfo* m_record = nullptr;
};

}  // namespace keycore

// The internal operations other parts of the token manager use.
void RegisterHandle(long hDev);
void UnregisterHandle(long hDev);
short IsNDHandleRegistered(long hDev);

#endif  // KEYCORE_DEVICE_TABLE_H
