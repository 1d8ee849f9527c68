// FakeDevice.h - a device handle of the token manager for unit tests, over a
// plug-in row and a device access library of the test's own: the library's
// transaction functions do nothing and its transmit is the test's. The
// library's own functions go back and the handle is unregistered when the
// object goes.
//
//   FakeDevice device(FakeTransmit);
//   SetDevSlot<KM_DEV___LineProtect_Init>(device.row(), FakeLineInit);
//   device.slot().dwLineProtect = 1;
//   NDTransmit(device.handle(), ...);
#pragma once

#include <string.h>

#include "device/DeviceTable.h"
#include "keymodel_interface.h"
#include "qx_binding.h"
#include "slot_info.h"

class FakeDevice {
public:
    explicit FakeDevice(FN_QXK_TransmitAPDUwithRetryMech* transmit)
        : m_begin(QXK_BeginTransaction), m_end(QXK_EndTransaction), m_transmit(QXK_TransmitAPDUwithRetryMech)
    {
        QXK_BeginTransaction = [](void*) -> unsigned long { return 0; };
        QXK_EndTransaction = [](void*) -> unsigned long { return 0; };
        QXK_TransmitAPDUwithRetryMech = transmit;
        memset(&m_row, 0, sizeof m_row);
        memset(&m_slot, 0, sizeof m_slot);
        m_slot.dwTag = SLOTINFO_TAG;
        m_slot.pDevRef = &m_row;
        RegisterHandle(handle());
    }
    ~FakeDevice()
    {
        UnregisterHandle(handle());
        QXK_BeginTransaction = m_begin;
        QXK_EndTransaction = m_end;
        QXK_TransmitAPDUwithRetryMech = m_transmit;
    }
    FakeDevice(const FakeDevice&) = delete;
    FakeDevice& operator=(const FakeDevice&) = delete;

    long handle() { return reinterpret_cast<long>(&m_slot); }
    _SlotInfo& slot() { return m_slot; }
    ExternDevRefFunction& row() { return m_row; }

private:
    FN_QXK_BeginTransaction* m_begin;
    FN_QXK_EndTransaction* m_end;
    FN_QXK_TransmitAPDUwithRetryMech* m_transmit;
    ExternDevRefFunction m_row;
    _SlotInfo m_slot;
};
