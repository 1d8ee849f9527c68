// DeviceModel.cpp - the list of present keys.
#include "DeviceModel.h"

#include <QReadLocker>
#include <QWriteLocker>

// Keeps the present keys in a list and maps each slot ID to its list position. The map has to
// match the list whenever the lock is free, so both change under one write lock, while lookups
// share the read lock. Records that leave the list are handed back to the caller. A record's slot
// ID must stay the same while it is listed, because the map is not told of a change.
DeviceModel::DeviceModel(QObject* parent) : QStandardItemModel(parent) {}

DevicePtr DeviceModel::AddDevice(DevicePtr device)
{
    if (!device) return DevicePtr();
    QWriteLocker lock(&m_lock);
    const auto it = m_slotMap.constFind(device->GetSlotID());
    if (it != m_slotMap.constEnd()) {
        // The new record takes over the old position, so the map stays valid without a rebuild.
        DevicePtr replaced = m_devices.at(it.value());
        m_devices[it.value()] = std::move(device);
        return replaced;
    }
    m_devices.append(std::move(device));
    RebuildSlotMap();
    return DevicePtr();
}

DevicePtr DeviceModel::RemoveDeviceBySlotID(int slotID)
{
    QWriteLocker lock(&m_lock);
    const auto it = m_slotMap.constFind(slotID);
    if (it == m_slotMap.constEnd()) return DevicePtr();
    DevicePtr removed = m_devices.takeAt(it.value());
    // Positions behind the gap shift: with slots 3, 5, 7 at 0, 1, 2, removing slot 5 moves slot 7
    // to position 1.
    RebuildSlotMap();
    return removed;
}

DevicePtr DeviceModel::GetDeviceByIndex(int index) const
{
    QReadLocker lock(&m_lock);
    return index >= 0 && index < m_devices.size() ? m_devices.at(index) : DevicePtr();
}

DevicePtr DeviceModel::GetDeviceBySlotID(int slotID) const
{
    QReadLocker lock(&m_lock);
    const auto it = m_slotMap.constFind(slotID);
    return it == m_slotMap.constEnd() ? DevicePtr() : m_devices.at(it.value());
}

int DeviceModel::GetDeviceListSize() const
{
    QReadLocker lock(&m_lock);
    return m_devices.size();
}

QList<DevicePtr> DeviceModel::TakeAllDevices()
{
    QWriteLocker lock(&m_lock);
    QList<DevicePtr> all;
    all.swap(m_devices);
    m_slotMap.clear();
    return all;
}

void DeviceModel::RebuildSlotMap()
{
    m_slotMap.clear();
    for (int i = 0; i < m_devices.size(); ++i) m_slotMap.insert(m_devices.at(i)->GetSlotID(), i);
}
