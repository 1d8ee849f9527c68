// PinCacheAccess.cpp - NDGetPINCache / NDSetPINCache: the token server's PIN
// cache holds a PIN only as a serialised protected PIN (ProtectedPINBlob).
#include <unistd.h>

#include "ProtectedPIN.h"
#include "SecureBuffer.h"
#include "core/KeyCoreLog.h"
#include "device/DeviceLayer.h"
#include "device/DeviceTable.h"
#include "keycore_api.h"
#include "qxk_results.h"

using namespace keycore;

namespace {

// Moves a protected PIN between a CProtectedPIN object and the token server's cache, in serialised
// form only. Both directions lock the handle, consult the record's dwPINCacheMode and use a wiping
// buffer; the entry is addressed by the connection and ProcessKey, so a get finds what a set
// stored only under the same key.
constexpr size_t kCacheBuffer = 10240;
constexpr unsigned long kMaxCachedPIN = 32;
constexpr unsigned long kBlobHeader = 65;        // count byte and masking key
constexpr unsigned long kNoEntry = TSR_NOT_INITIALIZED;   // no entry for this user and process
constexpr int kLifetimeMs = 300000;

// Mode 1 uses key 0 for every process, so they share an entry; other modes use the process ID,
// which keeps entries apart.
unsigned long ProcessKey(const _SlotInfo* slot)
{
    return slot->Config.dwPINCacheMode == 1 ? 0UL : static_cast<unsigned long>(getpid());
}

unsigned long GetPINCache(long hDev, CProtectedPIN* pPIN)
{
    if (IsNullDeviceHandle(hDev) || !pPIN) return CKR_ARGUMENTS_BAD;
    CDeviceLock lock(hDev);
    if (KeyCoreResult r = lock.Check(CKR_DEVICE_REMOVED)) return r;
    const _SlotInfo* slot = lock.record();
    if (slot->Config.dwPINCacheMode == 0) return KCR_SW_FILE_NOT_FOUND;
    qx::SecureBytes buffer(kCacheBuffer, 0);
    int len = 0;
    unsigned long r = QXK_GetPINCache(TokenOf(hDev), ProcessKey(slot), buffer.data(), &len);
    if (r == kNoEntry) return KCR_SW_FILE_NOT_FOUND;
    if (r != 0) return CKR_DEVICE_ERROR;
    // Only a whole blob is a cached PIN (plain bytes are never cached).
    if (len < static_cast<int>(kBlobHeader) || static_cast<size_t>(len) > buffer.size()) return CKR_GENERAL_ERROR;
    // The length was bounded above to 65 up to 10240 bytes, so the conversion to unsigned cannot
    // turn a negative length into a huge one.
    return pPIN->Unserialize(buffer.data(), static_cast<unsigned long>(len)) ? CKR_OK : CKR_GENERAL_ERROR;
}

unsigned long SetPINCache(long hDev, CProtectedPIN* pPIN)
{
    CDeviceLock lock(hDev);
    if (KeyCoreResult r = lock.Check(CKR_ARGUMENTS_BAD)) return r;
    const _SlotInfo* slot = lock.record();
    // With caching off a set succeeds without storing, while a get reports that nothing was found.
    if (slot->Config.dwPINCacheMode == 0) return CKR_OK;
    if (pPIN && pPIN->GetLength() > kMaxCachedPIN) return CKR_HOST_MEMORY;
    qx::SecureBytes buffer(kCacheBuffer, 0);
    // A null pPIN skips serialising and sends a null pointer with length 0; for a real PIN length
    // 0 means that serialising failed.
    unsigned long len = pPIN ? pPIN->Serialize(buffer.data()) : 0;
    if (pPIN && len == 0) return CKR_GENERAL_ERROR;
    unsigned long r = QXK_SetPINCache(TokenOf(hDev), ProcessKey(slot), pPIN ? buffer.data() : nullptr,
                                      static_cast<int>(len), kLifetimeMs);
    return r == 0 ? CKR_OK : CKR_GENERAL_ERROR;
}

}  // namespace

extern "C" unsigned long NDGetPINCache(long hDev, CProtectedPIN* pPIN)
{
    return Guarded([&] { return GetPINCache(hDev, pPIN); });
}

extern "C" unsigned long NDSetPINCache(long hDev, CProtectedPIN* pPIN)
{
    return Guarded([&] { return SetPINCache(hDev, pPIN); });
}
