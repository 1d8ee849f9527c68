// DeviceModel.h - the present keys, in order of arrival, with a lookup by slot
// ID; its item side holds the certificate rows of the selected key, which
// the main window fills for the certificate table.
#ifndef CERTDESK_DEVICE_MODEL_H
#define CERTDESK_DEVICE_MODEL_H

#include <QList>
#include <QMap>
#include <QReadWriteLock>
#include <QStandardItemModel>

#include "DeviceInfo.h"

class DeviceModel : public QStandardItemModel {
    Q_OBJECT
public:
    explicit DeviceModel(QObject* parent = nullptr);

    // Appends the record, or puts it in the place of the record with the same
    // slot ID, which is returned (null when there was none) so that the
    // caller can close its device.
    DevicePtr AddDevice(DevicePtr device);
    // Takes the record of the slot ID out of the list (null when none).
    DevicePtr RemoveDeviceBySlotID(int slotID);
    // Null for an index out of range or a slot ID that is not present.
    DevicePtr GetDeviceByIndex(int index) const;
    DevicePtr GetDeviceBySlotID(int slotID) const;
    int GetDeviceListSize() const;
    // Empties the list, returning every record.
    QList<DevicePtr> TakeAllDevices();

private:
    void RebuildSlotMap();  // m_lock held for writing

    QList<DevicePtr> m_devices;
    QMap<int, int> m_slotMap;  // slot ID -> position in m_devices
    mutable QReadWriteLock m_lock;
};

#endif  // CERTDESK_DEVICE_MODEL_H
