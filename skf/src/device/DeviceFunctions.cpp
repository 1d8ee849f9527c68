// DeviceFunctions.cpp - the device functions of the SKF provider.
#include "DeviceFunctions.h"

#include <algorithm>
#include <mutex>
#include <set>
#include <string>

#include "ApduCommand.h"
#include "DeviceName.h"
#include "SecureBuffer.h"
#include "qx_app_files.h"

namespace skf {
namespace device {

namespace {

constexpr unsigned long kMaxSlots = 32;

// A token-manager context for the length of one call.
class ScopedContext {
public:
    ScopedContext() : m_result(QXTokenDll.NDEstablishContextEx(&m_context)) {}
    ~ScopedContext() { Release(); }
    ScopedContext(const ScopedContext&) = delete;
    ScopedContext& operator=(const ScopedContext&) = delete;
    bool ok() const { return m_result == 0; }
    long get() const { return m_context; }
    // Releases it now; the token manager's result.
    unsigned long Release()
    {
        if (m_result != 0 || m_context == 0) return 0;
        const long context = m_context;
        m_context = 0;
        return QXTokenDll.NDReleaseContextEx(context);
    }
    // Hands the context over to a device record.
    long Take()
    {
        const long context = m_context;
        m_context = 0;
        return context;
    }

private:
    long m_context = 0;
    unsigned long m_result;
};

// The slot IDs of the keys present, in the token manager's order.
bool ListSlots(long context, unsigned long* ids, unsigned long& count)
{
    count = 0;
    if (QXTokenDll.NDGetSlotListEx(context, kMaxSlots, ids, &count) != 0) return false;
    count = std::min(count, kMaxSlots);
    return true;
}

// Device-event waits in progress: each has its own context, which a cancel
// reaches and which is released only by its own wait, never under it.
struct WaitContexts {
    std::mutex mutex;
    std::set<long> active;
};
WaitContexts& Waits()
{
    static WaitContexts waits;
    return waits;
}

// Copies a multi-string into the caller's buffer by the length convention;
// the needed length is stored in every case.
ULONG ReturnList(const std::string& list, LPSTR buffer, ULONG* pulSize)
{
    const ULONG needed = static_cast<ULONG>(list.size());
    if (ULONG answer = SAR_OK; skf::LengthAnswered(buffer, pulSize, needed, &answer)) return answer;
    memcpy(buffer, list.data(), needed);
    *pulSize = needed;
    return SAR_OK;
}

}  // namespace

ULONG EnumDev(BOOL, LPSTR szNameList, ULONG* pulSize)
{
    if (!pulSize) return SAR_INVALIDPARAMERR;
    ScopedContext context;
    if (!context.ok()) return SAR_FAIL;
    unsigned long ids[kMaxSlots] = {};
    unsigned long count = 0;
    if (!ListSlots(context.get(), ids, count)) return SAR_FAIL;
    std::string list;
    for (unsigned long i = 0; i < count; ++i) {
        list += DeviceName(ids[i]);
        list += '\0';
    }
    if (list.empty()) list += '\0';  // no key: two NULs
    list += '\0';
    const ULONG ulRet = ReturnList(list, szNameList, pulSize);
    if (context.Release() != 0) return SAR_FAIL;
    return ulRet;
}

ULONG GetDevState(LPSTR szDevName, ULONG* pulDevState)
{
    if (!szDevName || !pulDevState) return SAR_INVALIDPARAMERR;
    unsigned long slot = 0;
    if (!SlotOfDeviceName(szDevName, slot)) return SAR_INVALIDPARAMERR;
    ScopedContext context;
    if (!context.ok()) return SAR_FAIL;
    unsigned long ids[kMaxSlots] = {};
    unsigned long count = 0;
    if (!ListSlots(context.get(), ids, count)) return SAR_FAIL;
    *pulDevState = std::find(ids, ids + count, slot) != ids + count ? 1 : 0;
    return SAR_OK;
}

ULONG WaitForDevEvent(LPSTR szDevName, ULONG* pulDevNameLen, ULONG* pulEvent)
{
    if (!pulDevNameLen || !pulEvent) return SAR_INVALIDPARAMERR;
    // The room a name needs, with its NUL.
    if (!szDevName) {
        *pulDevNameLen = static_cast<ULONG>(kMaxDeviceNameLen + 1);
        return SAR_OK;
    }
    long context = 0;
    if (QXTokenDll.NDEstablishContextEx(&context) != 0) return SAR_FAIL;
    {
        std::lock_guard<std::mutex> lock(Waits().mutex);
        Waits().active.insert(context);
    }
    unsigned long slot = 0;
    const unsigned long event = QXTokenDll.NDWaitForDevEventEx(context, &slot, static_cast<short>(1));
    {
        // A cancel from another thread holds the same lock while it uses the context.
        std::lock_guard<std::mutex> lock(Waits().mutex);
        Waits().active.erase(context);
    }
    QXTokenDll.NDCancelWaitForDevEventEx(context);
    QXTokenDll.NDReleaseContextEx(context);

    if (event == KCE_INSERTED) *pulEvent = DEV_EVENT_INSERTED;
    else if (event == KCE_REMOVED) *pulEvent = DEV_EVENT_REMOVED;
    else return SAR_FAIL;
    const std::string name = DeviceName(slot);
    if (*pulDevNameLen < name.size() + 1) return SAR_INDATALENERR;
    memcpy(szDevName, name.c_str(), name.size() + 1);
    *pulDevNameLen = static_cast<ULONG>(name.size() + 1);
    return SAR_OK;
}

ULONG CancelWaitForDevEvent()
{
    std::lock_guard<std::mutex> lock(Waits().mutex);
    unsigned long result = 0;
    for (long context : Waits().active) {
        const unsigned long r = QXTokenDll.NDCancelWaitForDevEventEx(context);
        if (r != 0) result = r;
    }
    return static_cast<ULONG>(result);
}

ULONG ConnectDev(LPSTR szName, DEVHANDLE* phDev)
{
    if (!szName || !phDev) return SAR_INVALIDPARAMERR;
    unsigned long slot = 0;
    if (!SlotOfDeviceName(szName, slot)) return SAR_INVALIDPARAMERR;
    auto record = std::make_shared<SKFDev>();
    record->slotID = slot;
    ScopedContext context;
    if (!context.ok()) return SAR_FAIL;
    long hDev = 0;
    if (QXTokenDll.NDOpenEx(context.get(), slot, &hDev) != 0 || hDev == 0) {
        // A name of a key that is no longer listed (pulled, or named by a
        // token server that has ended: its numbers are never given again)
        // is a removed device, never another key.
        return SlotPresence(context.get(), slot) == KeyPresence::Gone ? SAR_DEVICE_REMOVED : SAR_FAIL;
    }
    record->hDev = hDev;
    record->hContext = context.Take();
    HANDLE handle = Devices().Add(record);
    if (!handle) {
        QXTokenDll.NDCloseEx(record->hDev);
        QXTokenDll.NDReleaseContextEx(record->hContext);
        return SAR_MEMORYERR;
    }
    *phDev = handle;
    return SAR_OK;
}

ULONG DisConnectDev(DEVHANDLE hDev)
{
    std::shared_ptr<SKFDev> dev = DeviceOf(hDev);
    if (!dev) return SAR_INVALIDHANDLEERR;
    if (dev->lockDepth.load() > 0) return SAR_FAIL;
    dev = Devices().Remove(hDev);
    if (!dev) return SAR_INVALIDHANDLEERR;  // another thread disconnected it first
    DropDependants(*dev);
    ForgetTurn(dev->hDev);
    const unsigned long closed = QXTokenDll.NDCloseEx(dev->hDev);
    const unsigned long released = QXTokenDll.NDReleaseContextEx(dev->hContext);
    return closed == 0 && released == 0 ? SAR_OK : SAR_FAIL;
}

ULONG LockDev(DEVHANDLE hDev, ULONG)
{
    std::shared_ptr<SKFDev> dev = DeviceOf(hDev);
    if (!dev) return SAR_INVALIDHANDLEERR;
    // The lock holds the thread's turn of the device until SKF_UnlockDev, so
    // that the process's other threads wait for it here, not at the key.
    std::shared_ptr<DeviceTurn> turn = TurnOf(dev->hDev);
    turn->Take();
    // A lock whose transaction was not granted is a failure, not a lock.
    if (QXTokenDll.NDBeginTransactionEx(dev->hDev) != 0) {
        turn->Release();
        return SAR_FAIL;
    }
    ++dev->lockDepth;
    return SAR_OK;
}

ULONG UnlockDev(DEVHANDLE hDev)
{
    std::shared_ptr<SKFDev> dev = DeviceOf(hDev);
    if (!dev) return SAR_INVALIDHANDLEERR;
    // Only a transaction that SKF_LockDev began is ended here.
    int depth = dev->lockDepth.load();
    while (depth > 0 && !dev->lockDepth.compare_exchange_weak(depth, depth - 1)) {
    }
    if (depth > 0) {
        QXTokenDll.NDEndTransactionEx(dev->hDev);
        TurnOf(dev->hDev)->Release();
    }
    return SAR_OK;
}

ULONG GetDevInfo(DEVHANDLE hDev, DEVINFO* pDevInfo)
{
    std::shared_ptr<SKFDev> dev = DeviceOf(hDev);
    if (!dev) return SAR_INVALIDHANDLEERR;
    if (!pDevInfo) return SAR_INVALIDPARAMERR;
    memset(pDevInfo, 0, sizeof *pDevInfo);
    DeviceTransaction transaction(dev->hDev);
    if (!transaction.ok()) return SAR_FAIL;

    // Every token-manager output goes to a buffer of the size it may write,
    // never straight into the record's fixed fields.
    char serial[64] = {};
    const unsigned long snResult = QXTokenDll.QXReadSNEx(dev->hDev, serial);
    if (snResult != 0 && Low16(snResult) != 0x6401) return SAR_FAIL;
    memcpy(pDevInfo->SerialNumber, serial, sizeof pDevInfo->SerialNumber);

    unsigned long freeSpace = 0;
    if (QXTokenDll.QXGetFreeSpaceEx(dev->hDev, static_cast<short>(1), &freeSpace) != 0) return SAR_FAIL;
    pDevInfo->FreeSpace = static_cast<ULONG>(freeSpace);

    char label[64] = {};
    if (QXTokenDll.QXReadLabelEx(dev->hDev, label, static_cast<short>(1)) != 0) return SAR_FAIL;
    memcpy(pDevInfo->Label, label, strnlen(label, sizeof pDevInfo->Label));

    static const char kMaker[] = "QUILLONIX";
    memcpy(pDevInfo->Manufacturer, kMaker, sizeof kMaker);
    memcpy(pDevInfo->Issuer, kMaker, sizeof kMaker);

    keycore::Command command(0x80, 0x76, 0x00, 0x00);  // COS information
    command.Length(0);
    keycore::Response answer;
    answer.len = sizeof answer.data;
    const unsigned long sw = QXTokenDll.NDTransmitEx(dev->hDev, command.bytes, command.len, answer.data, &answer.len);
    Capabilities caps;
    if (sw == 0x9000)
        caps = CapabilitiesFromAnswer(answer.data, std::min<unsigned long>(answer.len, sizeof answer.data));
    else if (sw == 0x6D00) caps = CapabilitiesOfOldKeys();
    else return SAR_FAIL;
    pDevInfo->AlgSymCap = caps.sym;
    pDevInfo->AlgAsymCap = caps.asym;
    pDevInfo->AlgHashCap = caps.hash;

    pDevInfo->Version = {1, 0};
    pDevInfo->HWVersion = {1, 0};
    pDevInfo->FirmwareVersion = {1, 0};
    pDevInfo->DevAuthAlgId = SGD_SM4_ECB;
    pDevInfo->TotalSpace = 0x18C00;
    pDevInfo->MaxECCBufferSize = 1952;
    pDevInfo->MaxBufferSize = 0;
    return SAR_OK;
}

ULONG GetUkeyInfo(LPSTR szName, UkeyInfo* pUkeyInfo)
{
    if (!szName || !pUkeyInfo) return SAR_INVALIDPARAMERR;
    unsigned long slot = 0;
    if (!SlotOfDeviceName(szName, slot)) return SAR_INVALIDPARAMERR;
    ScopedContext context;
    if (!context.ok()) return SAR_FAIL;
    long hDev = 0;
    if (QXTokenDll.NDOpenEx(context.get(), slot, &hDev) != 0 || hDev == 0) return SAR_FAIL;
    pUkeyInfo->version = 1;
    pUkeyInfo->UseSkf = 1;
    QXTokenDll.NDCloseEx(hDev);
    return SAR_OK;
}

ULONG Transmit(DEVHANDLE hDev, BYTE* pbCommand, ULONG ulCommandLen, BYTE* pbData, ULONG* pulDataLen)
{
    std::shared_ptr<SKFDev> dev = DeviceOf(hDev);
    if (!dev) return SAR_INVALIDHANDLEERR;
    if (!pbCommand || ulCommandLen == 0 || !pbData || !pulDataLen) return SAR_INVALIDPARAMERR;
    if (ulCommandLen > KEYCORE_MAX_COMMAND) return SAR_INDATALENERR;
    DeviceTransaction transaction(dev->hDev);
    if (!transaction.ok()) return SAR_FAIL;
    // The answer lands in a buffer of the token manager's bound; only what
    // fits the caller's stated room is copied.
    unsigned char answer[KEYCORE_MAX_RESPONSE_DATA];
    qx::ScopedWipe wipe(answer, sizeof answer);
    unsigned long answerLen = sizeof answer;
    const unsigned long r = QXTokenDll.NDTransmitEx(dev->hDev, pbCommand, static_cast<unsigned long>(ulCommandLen),
                                                    answer, &answerLen);
    // Only a status word (SW1 0x61 to 0x9F) is the key's answer; the token
    // manager's own failures (transport, removed key, bad handle) are not.
    const bool keyAnswered = r >= 0x6100 && r <= 0x9FFF;
    if (!keyAnswered) return SAR_FAIL;
    answerLen = std::min<unsigned long>(answerLen, sizeof answer);
    const unsigned long needed = answerLen + 2;
    if (*pulDataLen < needed) {
        *pulDataLen = static_cast<ULONG>(needed);
        return SAR_BUFFER_TOO_SMALL;
    }
    memcpy(pbData, answer, answerLen);
    pbData[answerLen] = static_cast<BYTE>(r >> 8);
    pbData[answerLen + 1] = static_cast<BYTE>(r & 0xFF);
    *pulDataLen = static_cast<ULONG>(needed);
    return SAR_OK;
}

ULONG SetLabel(DEVHANDLE hDev, LPSTR szLabel)
{
    std::shared_ptr<SKFDev> dev = DeviceOf(hDev);
    if (!dev) return SAR_INVALIDHANDLEERR;
    if (!szLabel) return SAR_INVALIDPARAMERR;
    const size_t len = strnlen(szLabel, 33);
    if (len > 32) return SAR_INDATALENERR;
    char label[33] = {};
    memcpy(label, szLabel, len);
    DeviceTransaction transaction(dev->hDev);
    if (!transaction.ok()) return SAR_FAIL;
    return SarFromResult(QXTokenDll.QXWriteLabelEx(dev->hDev, label, static_cast<short>(1)));
}

ULONG DevAuth(DEVHANDLE hDev, BYTE* pbAuthData, ULONG ulLen)
{
    std::shared_ptr<SKFDev> dev = DeviceOf(hDev);
    if (!dev) return SAR_INVALIDHANDLEERR;
    if (!pbAuthData || ulLen == 0) return SAR_INVALIDPARAMERR;
    dev->devAuthenticated = false;
    DeviceTransaction transaction(dev->hDev);
    if (!transaction.ok()) return SAR_FAIL;
    if (QXTokenDll.QXExternAuthEx(dev->hDev, static_cast<unsigned long>(QX_MF_FID)) != 0) return SAR_FAIL;
    if (QXTokenDll.QXVerifyDevAuthKeyEx(dev->hDev, pbAuthData, static_cast<unsigned long>(ulLen)) != 0)
        return SAR_PIN_INCORRECT;
    dev->devAuthenticated = true;
    return SAR_OK;
}

ULONG ChangeDevAuthKey(DEVHANDLE hDev, BYTE* pbKeyValue, ULONG ulKeyLen)
{
    std::shared_ptr<SKFDev> dev = DeviceOf(hDev);
    if (!dev) return SAR_INVALIDHANDLEERR;
    if (!pbKeyValue || ulKeyLen == 0 || ulKeyLen > 32) return SAR_INVALIDPARAMERR;
    if (!dev->devAuthenticated) return SAR_FAIL;
    DeviceTransaction transaction(dev->hDev);
    if (!transaction.ok()) return SAR_FAIL;
    if (QXTokenDll.QXExternAuthEx(dev->hDev, static_cast<unsigned long>(QX_MF_FID)) != 0) return SAR_FAIL;
    return SarFromResult(
        QXTokenDll.QXChangeDevAuthKeyEx(dev->hDev, pbKeyValue, static_cast<unsigned long>(ulKeyLen)));
}

bool SlotAuthenticated(unsigned long slotID)
{
    return Devices().AnyOf([&](const SKFDev& d) { return d.slotID == slotID && d.devAuthenticated.load(); });
}

}  // namespace device
}  // namespace skf
