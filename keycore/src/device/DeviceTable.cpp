// DeviceTable.cpp - live-handle set and per-handle locks.
#include "device/DeviceTable.h"

#include <pthread.h>

#include <new>

namespace keycore {

namespace {
struct ScopedCS {
    explicit ScopedCS(CCriticalSection& cs) : m_cs(cs) { m_cs.Lock(); }
    ~ScopedCS() { m_cs.Unlock(); }
    CCriticalSection& m_cs;
};
}  // namespace

CDeviceTable& CDeviceTable::Instance()
{
    static CDeviceTable table;
    return table;
}

CDeviceTable::CDeviceTable()
{
    pthread_atfork(nullptr, nullptr, ForgetAfterFork);
}

// A child has only the thread that forked: a lock that another thread of
// the parent held (the table's, or a handle's during an exchange) would
// never be released. The child starts with a free table and none of its
// parent's handles, whose records, locks and connections stay the
// parent's; it opens devices of its own. The old entries are kept aside,
// never freed (freeing them could touch a held lock).
void CDeviceTable::ForgetAfterFork()
{
    static auto* parents = new std::map<long, std::shared_ptr<CDeviceEntry>>();
    CDeviceTable& table = Instance();
    new (&table.m_cs) CCriticalSection();
    parents->merge(table.m_live);
    table.m_live.clear();
}

void CDeviceTable::Register(long hDev, std::shared_ptr<CDeviceEntry> entry)
{
    ScopedCS guard(m_cs);
    m_live[hDev] = std::move(entry);
}

std::shared_ptr<CDeviceEntry> CDeviceTable::Unregister(long hDev)
{
    ScopedCS guard(m_cs);
    auto it = m_live.find(hDev);
    if (it == m_live.end()) return nullptr;
    auto entry = std::move(it->second);
    m_live.erase(it);
    return entry;
}

std::shared_ptr<CDeviceEntry> CDeviceTable::Find(long hDev) const
{
    ScopedCS guard(m_cs);
    auto it = m_live.find(hDev);
    return it == m_live.end() ? nullptr : it->second;
}

bool CDeviceTable::IsRegistered(long hDev) const
{
    ScopedCS guard(m_cs);
    return m_live.count(hDev) != 0;
}

CDeviceLock::CDeviceLock(long hDev) : m_hDev(hDev)
{
    if (IsNullDeviceHandle(hDev)) return;
    m_entry = CDeviceTable::Instance().Find(hDev);
    if (!m_entry) return;
    m_entry->lock.Lock();
    // The handle may have been closed while this thread waited.
    if (CDeviceTable::Instance().Find(hDev) == m_entry) m_record = m_entry->record;
}

CDeviceLock::~CDeviceLock()
{
    if (m_entry) m_entry->lock.Unlock();
}

KeyCoreResult CDeviceLock::Check(KeyCoreResult notLive) const
{
    if (IsNullDeviceHandle(m_hDev)) return CKR_ARGUMENTS_BAD;
    if (!m_record) return notLive;
    if (m_record->dwTag != SLOTINFO_TAG) return CKR_ARGUMENTS_BAD;
    return CKR_OK;
}

}  // namespace keycore

void RegisterHandle(long hDev)
{
    keycore::CDeviceTable::Instance().Register(
        hDev, std::make_shared<keycore::CDeviceEntry>(SlotFromHandle(hDev)));
}

void UnregisterHandle(long hDev)
{
    keycore::CDeviceTable::Instance().Unregister(hDev);
}

short IsNDHandleRegistered(long hDev)
{
    return keycore::CDeviceTable::Instance().IsRegistered(hDev) ? 1 : 0;
}
