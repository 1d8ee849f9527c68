// DataObjectFunctions.cpp - the exported data-object functions: the
// registry of the application's data-object files in the data-object area
// of the container index (file 6).
#include <string.h>

#include "SecureBuffer.h"
#include "commands/files/FileCommands.h"
#include "functions/files/FileRecords.h"
#include "functions/frame/TokenFrame.h"
#include "keycore_api.h"

using namespace keycore;

namespace {

// The data-object area of one device: where it lies and how long it is (N
// and M of the device record's configuration copy).
struct DataObjectArea {
    unsigned long offset = 0;
    unsigned long count = 0;
    uint8_t bytes[kMaxDataObjects] = {};

    explicit DataObjectArea(long hDev)
    {
        const _SlotInfo* slot = SlotFromHandle(hDev);
        offset = DataObjectAreaOffset(slot->Config.dwContainerCount);
        count = slot->Config.dwDataObjectCount;
    }

    // Reads the whole area: 0, or 0x80000215 when it cannot be read.
    unsigned long Read(long hDev)
    {
        if (count > kMaxDataObjects) return KCR_FILE_READ_FAILED;
        if (count == 0) return CKR_OK;
        unsigned long got = count;
        const unsigned long sw = SCardReadBin(hDev, kDataObjectIndexFID, offset, bytes, &got);
        return sw == SW_SUCCESS && got == count ? CKR_OK : KCR_FILE_READ_FAILED;
    }
};

unsigned long CheckCall(long hDev, bool argumentsOk)
{
    if (IsNullDeviceHandle(hDev)) return CKR_ARGUMENTS_BAD;
    if (KeyCoreResult r = CheckTokenHandle(hDev)) return r;
    return argumentsOk ? CKR_OK : CKR_ARGUMENTS_BAD;
}

// The body of QXRegisterDataObject: its checks and the one-byte write.
unsigned long LQXRegisterDataObject(long hDev, short bValid, unsigned long dwFID, unsigned char bType)
{
    if (unsigned long r = CheckCall(hDev, true)) return r;
    DataObjectArea area(hDev);
    const unsigned long m = area.count < kMaxDataObjects ? area.count : kMaxDataObjects;
    if (!IsDataObjectFID(dwFID, m) || bType >= 128) return CKR_ARGUMENTS_BAD;
    const uint8_t value = DataObjectAreaByte(bValid != 0, bType);
    const unsigned long sw =
        SCardUpdateBin(hDev, kDataObjectIndexFID, area.offset + (dwFID - kFirstDataObjectFID), &value, 1);
    return sw == SW_SUCCESS ? CKR_OK : KCR_FILE_WRITE_FAILED;
}

}  // namespace

extern "C" {

unsigned long QXGetFreeDataObjectFID(long hDev, unsigned long* pdwFID)
{
    return Guarded([&]() -> unsigned long {
        CLock_KeyCoreAPI guard(hDev);
        LogA(KC_TAG, 0, 0, "Enter QXGetFreeDataObjectFID hDev=0x%x", X32(hDev));
        if (unsigned long r = CheckCall(hDev, pdwFID != nullptr)) return r;
        DataObjectArea area(hDev);
        if (unsigned long r = area.Read(hDev)) {
            LogA(KC_TAG, 0, 0, "Exit  QXGetFreeDataObjectFID  hDev=0x%x,dwRet=0x%x", X32(hDev), X32(r));
            return r;
        }
        const std::size_t j = FirstFreeDataObject(area.bytes, area.count);
        if (j == area.count) {
            LogA(KC_TAG, 0, 0, "Exit  QXGetFreeDataObjectFID  hDev=0x%x,*pdwFID=0x%x,dwRet=0x%x", X32(hDev),
                 X32(*pdwFID), X32(CKR_DEVICE_MEMORY));
            return CKR_DEVICE_MEMORY;
        }
        *pdwFID = kFirstDataObjectFID + j;
        LogA(KC_TAG, 0, 0, "Exit  QXGetFreeDataObjectFID  hDev=0x%x,dwRet=0x%x", X32(hDev), X32(CKR_OK));
        return CKR_OK;
    });
}

unsigned long QXRegisterDataObject(long hDev, short bValid, unsigned long dwFID, unsigned char bType)
{
    return Guarded([&]() -> unsigned long {
        CLock_KeyCoreAPI guard(hDev);
        LogA(KC_TAG, 0, 0, "Enter QXRegisterDataObject hDev=0x%x,bValid=0x%x,dwFID=0x%x,bType=0x%x", X32(hDev),
             static_cast<unsigned>(bValid), X32(dwFID), static_cast<unsigned>(bType));
        const unsigned long r = LQXRegisterDataObject(hDev, bValid, dwFID, bType);
        LogA(KC_TAG, 0, 0, "Exit  QXRegisterDataObject  hDev=0x%x,dwRet=0x%x", X32(hDev), X32(r));
        return r;
    });
}

unsigned long QXGetDataObjectsList(long hDev, _QXDataObjectInfo* pObjectIndex, unsigned long* pdwCount)
{
    return Guarded([&]() -> unsigned long {
        CLock_KeyCoreAPI guard(hDev);
        LogA(KC_TAG, 0, 0, "Enter QXGetDataObjectsList hDev=0x%x", X32(hDev));
        if (unsigned long r = CheckCall(hDev, pdwCount != nullptr)) return r;
        DataObjectArea area(hDev);
        if (unsigned long r = area.Read(hDev)) {
            LogA(KC_TAG, 0, 0, "Exit  QXGetDataObjectsList hDev=0x%x,dwRet=0x%x", X32(hDev), X32(r));
            return r;
        }
        // With a list, the count the caller gives is its room: the area may
        // have grown since the caller asked for the count.
        const std::size_t room = pObjectIndex ? *pdwCount : 0;
        const std::size_t valid = ListDataObjects(area.bytes, area.count, pObjectIndex, room);
        *pdwCount = valid;
        const unsigned long r = pObjectIndex && valid > room ? KCR_BUFFER_TOO_SMALL : CKR_OK;
        LogA(KC_TAG, 0, 0, "Exit  QXGetDataObjectsList hDev=0x%x,pObjectIndex:%q,*pdwCount=0x%x,dwRet=0x%x",
             X32(hDev), r == CKR_OK && valid ? pObjectIndex : nullptr, X32(valid), X32(r));
        return r;
    });
}

}  // extern "C"
