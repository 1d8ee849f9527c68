// device_mgt.cpp - the device layer's exported ND functions: contexts, the
// slot list and device names, device events, opening and closing a key,
// transactions.
#include <string.h>
#include <strings.h>

#include <vector>

#include "SecureBuffer.h"
#include "qxk_results.h"
#include "commands/device/DeviceCommands.h"
#include "core/KeyCoreGlobals.h"
#include "core/KeyCoreLog.h"
#include "core/TextCase.h"
#include "device/DeviceLayer.h"
#include "device/DeviceTable.h"
#include "device/LineProtect.h"
#include "device/SlotRecordArena.h"
#include "keycore_api.h"
#include "registry/PluginRegistry.h"

using namespace keycore;

namespace {

// Finds keys through the token server, opens them into device records and closes them again. A
// context from NDEstablishContext leads to the slot list, a slot ID or name leads to an open, and
// the address of the record becomes the handle for later calls. Opening runs from OpenDevice
// through BuildRecord to FillRecord, with scope objects undoing a partial open. Functions that
// take a handle hold its CDeviceLock, while those that take a context lock nothing here.
constexpr unsigned long kSlotListMax = 128;          // the token server lists at most 128 keys
constexpr unsigned long kErrNoTokenFound = TSR_NO_TOKEN;
constexpr size_t kServerTextMax = 10240 + 1;         // a reply's data and a NUL
// How long opening a key waits while another connection holds it: a key
// that stays busy longer is not opened now (the caller tries again later)
// instead of holding up its caller without limit.
constexpr unsigned long kOpenBusyLimitMs = 3000;

// While Bound().kapi is unset every context counts as bad, so callers that test this first never
// reach a QXK call without it.
bool BadContext(long hContext) { return hContext == 0 || hContext == -1L || !Bound().kapi; }
void* ContextOf(long hContext) { return reinterpret_cast<void*>(hContext); }

// The device name of a token ID, cut to the record's 263 characters.
unsigned long DeviceName(long hContext, unsigned long dwSlotID, char* szName)
{
    // The server call is given no buffer size, so the reply goes into a full-size buffer first and
    // only the cut name reaches szName. On failure szName stays untouched.
    std::vector<char> reply(kServerTextMax, '\0');
    unsigned long r = QXK_GetDevDescr(ContextOf(hContext), dwSlotID, reply.data());
    if (r != 0) return r;
    reply.back() = '\0';
    // szName must have room for SLOTINFO_NAME_SIZE bytes: a reply of 300 characters is cut to 263,
    // and the NUL goes to index 263.
    size_t n = strnlen(reply.data(), SLOTINFO_NAME_SIZE - 1);
    memcpy(szName, reply.data(), n);
    szName[n] = '\0';
    return 0;
}

// Copies a NUL-terminated or length-bounded key answer into a text field.
void CopyText(char* field, size_t fieldSize, const unsigned char* data, unsigned long len)
{
    // One byte stays free for the NUL, so fieldSize must be at least 1 or the subtraction wraps.
    // With fieldSize 8 and len 20, n is 7; a NUL at index 3 of the data then cuts it to 3.
    size_t n = len < fieldSize - 1 ? len : fieldSize - 1;
    n = strnlen(reinterpret_cast<const char*>(data), n);
    memcpy(field, data, n);
    field[n] = '\0';
}

// The server's transaction on a connection for a scope.
class ScopedTransaction {
public:
    explicit ScopedTransaction(void* hToken) : m_hToken(hToken), m_held(QXK_BeginTransaction(hToken) == 0) {}
    ~ScopedTransaction()
    {
        // A begin that the server refused must not be matched by an end, which could close a
        // transaction begun elsewhere on this connection.
        if (m_held) QXK_EndTransaction(m_hToken);
    }
    ScopedTransaction(const ScopedTransaction&) = delete;
    ScopedTransaction& operator=(const ScopedTransaction&) = delete;

private:
    void* m_hToken;
    bool m_held;
};

// The server's transaction on a key for the context's connection, taken
// through a second connection to the key whose busy retries stop after
// kOpenBusyLimitMs. The server gives the transaction to a client connection,
// so the record's own connection (which waits without limit, as every later
// call on the handle does) nests inside it while the record is built. Ended
// and disconnected when the scope ends, after the record's own transaction.
class BoundedOpenTransaction {
public:
    BoundedOpenTransaction(long hContext, unsigned long dwSlotID)
    {
        if (QXK_Connect(ContextOf(hContext), dwSlotID, &m_gate, kOpenBusyLimitMs) != 0) {
            // Cleared so that the destructor does not disconnect a connection that was never made.
            m_gate = nullptr;
            return;
        }
        m_held = QXK_BeginTransaction(m_gate) == 0;
    }
    ~BoundedOpenTransaction()
    {
        // The transaction is ended while the connection that began it still exists.
        if (m_held) QXK_EndTransaction(m_gate);
        if (m_gate) QXK_Disconnect(m_gate);
    }
    BoundedOpenTransaction(const BoundedOpenTransaction&) = delete;
    BoundedOpenTransaction& operator=(const BoundedOpenTransaction&) = delete;

    bool held() const { return m_held; }

private:
    void* m_gate = nullptr;
    bool m_held = false;
};

// A device record being built: until Keep(), leaving the scope disconnects,
// unregisters the handle and releases the record.
class RecordUnderConstruction {
public:
    // Takes over hToken at once: even when no record could be allocated, the destructor
    // disconnects it.
    RecordUnderConstruction(void* hToken) : m_hToken(hToken), m_slot(AllocateSlotRecord()) {}
    ~RecordUnderConstruction()
    {
        if (m_kept) return;
        QXK_Disconnect(m_hToken);
        // The handle leaves the live table before its record is released, so no lookup can return
        // an address whose pages are already inaccessible.
        if (m_registered) UnregisterHandle(handle());
        ReleaseSlotRecord(m_slot);
    }
    RecordUnderConstruction(const RecordUnderConstruction&) = delete;
    RecordUnderConstruction& operator=(const RecordUnderConstruction&) = delete;

    _SlotInfo* slot() const { return m_slot; }
    // The handle is simply the record's address, which is why the arena never gives that address
    // out twice.
    long handle() const { return reinterpret_cast<long>(m_slot); }
    void Register()
    {
        RegisterHandle(handle());
        m_registered = true;
    }
    // Hands the connection, the registration and the record over to the holder of the handle; from
    // then on NDClose undoes them.
    long Keep()
    {
        m_kept = true;
        return handle();
    }

private:
    void* m_hToken;
    _SlotInfo* m_slot;
    bool m_registered = false;
    bool m_kept = false;
};

// Reads the ATR, the device information and the serial number, binds the
// plug-in rows and sets up the protected line, inside the record's own
// transaction. True when the key can be used.
bool FillRecord(long hDev, void* hToken)
{
    _SlotInfo* slot = SlotFromHandle(hDev);
    // A lock is live only for a registered handle, so BuildRecord registers before calling this.
    // Being declared before the transaction, the lock is also released after it.
    CDeviceLock lock(hDev);
    ScopedTransaction transaction(hToken);
    unsigned char buffer[SLOTINFO_DEVINFO_SIZE];
    unsigned long len = sizeof(slot->bATR);
    if (SCardGetATR(hDev, slot->bATR, &len) != SW_SUCCESS) return false;
    slot->dwATRLen = len;
    // Cleared before each read, so that bytes of an earlier or shorter answer cannot end up in a
    // text field.
    memset(buffer, 0, sizeof(buffer));
    len = sizeof(buffer);
    if (SCardGetDevInfo(hDev, buffer, &len) != SW_SUCCESS) return false;
    CopyText(slot->szDevInfo, sizeof(slot->szDevInfo), buffer, len);
    // The order matters: LineProtect_Init looks its function up in the row that Reg_BindDev binds.
    // A row without that function answers with an error code, so such a key does not open.
    if (Reg_BindDev(hDev) != 1 || LineProtect_Init(hDev) != 0) return false;
    memset(buffer, 0, sizeof(buffer));
    len = sizeof(buffer);
    // The serial number is optional: when it cannot be read the key still opens, and szSN stays
    // empty because the record started zero-filled.
    if (SCardGetSN(hDev, buffer, &len) == SW_SUCCESS) CopyText(slot->szSN, sizeof(slot->szSN), buffer, len);
    return true;
}

// Builds the record of a connected key. Returns 0 with the handle, or 0x30
// after undoing what was done (the connection is closed).
unsigned long BuildRecord(long hContext, unsigned long dwSlotID, void* hToken, long* phDev)
{
    // From here each early return closes the connection and releases the record through this
    // object's destructor.
    RecordUnderConstruction record(hToken);
    _SlotInfo* slot = record.slot();
    if (!slot) return CKR_DEVICE_ERROR;
    // The tag and connection are set before Register, because CDeviceLock::Check demands the tag
    // and any thread can find the handle once it is registered.
    slot->dwTag = SLOTINFO_TAG;
    slot->hContext = static_cast<uint64_t>(hContext);
    slot->hToken = reinterpret_cast<uint64_t>(hToken);
    slot->dwSlotID = dwSlotID;
    slot->dwCurrentADF = 0;
    if (DeviceName(hContext, dwSlotID, slot->szSlotName) != 0) return CKR_DEVICE_ERROR;
    record.Register();
    // On failure *phDev is not written, so the caller keeps the 0 that OpenDevice stored.
    if (!FillRecord(record.handle(), hToken)) return CKR_DEVICE_ERROR;
    *phDev = record.Keep();
    return CKR_OK;
}

unsigned long OpenDevice(long hContext, unsigned long dwSlotID, long* phDev)
{
    if (BadContext(hContext) || !phDev) return CKR_ARGUMENTS_BAD;
    void* hToken = nullptr;
    // The last argument is the busy limit: 0 lets this connection wait without limit, which is why
    // the gate below, limited to 3000 ms, must get the key first.
    if (QXK_Connect(ContextOf(hContext), dwSlotID, &hToken, 0) != 0) {
        LogA(KC_TAG, 0, 0, "Exit  NDOpen hContext =0x%x,dwRet=0x%x", X32(hContext), X32(CKR_DEVICE_ERROR));
        return CKR_DEVICE_ERROR;
    }
    *phDev = 0;
    unsigned long r = CKR_DEVICE_ERROR;
    {
        // The block makes the gate outlive BuildRecord, so the key stays reserved until the record
        // is complete or fully undone.
        BoundedOpenTransaction gate(hContext, dwSlotID);
        // BuildRecord owns hToken as soon as it is called. When the gate was not obtained nobody
        // has taken it over, so it is disconnected here and r keeps CKR_DEVICE_ERROR.
        if (gate.held())
            r = BuildRecord(hContext, dwSlotID, hToken, phDev);
        else
            QXK_Disconnect(hToken);
    }
    LogA(KC_TAG, 0, 0, "Exit  NDOpen  hContext =0x%x,*phDev=0x%x,dwRet=0x%x", X32(hContext), X32(*phDev), X32(r));
    return r;
}

}  // namespace

extern "C" {

unsigned long NDEstablishContext(long* phContext)
{
    return Guarded([&]() -> unsigned long {
        LogA(KC_TAG, 0, 0, "Enter NDEstablishContext");
        void* context = nullptr;
        // The output pointer is tested before the server call, so no context is created that could
        // not be handed back.
        if (!phContext || !Bound().kapi || QXK_EstablishContext(&context) != 0) {
            LogA(KC_TAG, 0, 0, "Exit  NDEstablishContext dwRet=0x%x", X32(CKR_DEVICE_ERROR));
            return CKR_DEVICE_ERROR;
        }
        *phContext = reinterpret_cast<long>(context);
        LogA(KC_TAG, 0, 0, "Exit  NDEstablishContext *phContext=0x%x,dwRet=0x%x", X32(*phContext), 0u);
        return CKR_OK;
    }, CKR_DEVICE_ERROR);
}

unsigned long NDReleaseContext(long hContext)
{
    return Guarded([&]() -> unsigned long {
        LogA(KC_TAG, 0, 0, "Enter NDReleaseContext hContext=0x%x", X32(hContext));
        unsigned long r = CKR_DEVICE_ERROR;
        // A bad context is answered with CKR_DEVICE_ERROR like a server failure, unlike the slot
        // functions, which return CKR_ARGUMENTS_BAD.
        if (!BadContext(hContext) && QXK_ReleaseContext(ContextOf(hContext)) == 0) r = CKR_OK;
        LogA(KC_TAG, 0, 0, "Exit  NDReleaseContext hContext=0x%x,dwRet=0x%x", X32(hContext), X32(r));
        return r;
    }, CKR_DEVICE_ERROR);
}

unsigned long NDGetSlotList(long hContext, unsigned long dwMaxSlotCount, unsigned long* pdwSlotList,
                            unsigned long* pdwSlotCount)
{
    return Guarded([&]() -> unsigned long {
        LogA(KC_TAG, 0, 0, "Enter NDGetSlotList hContext=0x%x,dwMaxSlotCount=0x%x", X32(hContext),
             X32(dwMaxSlotCount));
        if (BadContext(hContext) || dwMaxSlotCount == 0 || !pdwSlotList || !pdwSlotCount) return CKR_ARGUMENTS_BAD;
        // The server call receives no capacity, so the array is sized for the longest list it
        // gives.
        unsigned long ids[kSlotListMax] = {};
        int count = 0;
        unsigned long r = QXK_GetDevList(ContextOf(hContext), g_szNDDevNameFilter, ids, &count);
        // Having no key plugged in is a success with count 0; the caller's list is left as it was.
        if (r == kErrNoTokenFound) {
            *pdwSlotCount = 0;
            LogA(KC_TAG, 0, 0, "Exit  NDGetSlotList (ERR_NO_TOKEN_FOUND == dwRet) hContext=0x%x,dwRet=0x%x",
                 X32(hContext), X32(r));
            return CKR_OK;
        }
        // Checked before the count is used as unsigned, which keeps the copy below inside ids.
        if (r != 0 || count < 0 || static_cast<unsigned long>(count) > kSlotListMax) {
            LogA(KC_TAG, 0, 0, "Exit  NDGetSlotList  hContext=0x%x,dwRet=0x%x", X32(hContext), X32(r));
            return CKR_DEVICE_ERROR;
        }
        unsigned long found = static_cast<unsigned long>(count);
        // With 5 keys found and dwMaxSlotCount 2, two IDs are copied but *pdwSlotCount becomes 5.
        // The caller sees that its list was too short, and must not read past its own capacity.
        unsigned long copied = found < dwMaxSlotCount ? found : dwMaxSlotCount;
        memcpy(pdwSlotList, ids, copied * sizeof(unsigned long));
        *pdwSlotCount = found;
        LogA(KC_TAG, 0, 0, "Exit  NDGetSlotList hContext=0x%x,*pdwSlotList:%v,*pdwSlotCount=0x%x,dwRet=0x%x",
             X32(hContext), pdwSlotList, copied, X32(found), 0u);
        return CKR_OK;
    }, CKR_DEVICE_ERROR);
}

// There is no size parameter: szSlotName must hold SLOTINFO_NAME_SIZE bytes.
unsigned long NDGetSlotName(long hContext, unsigned long dwSlotID, char* szSlotName)
{
    return Guarded([&]() -> unsigned long {
        LogA(KC_TAG, 0, 0, "Enter NDGetSlotName hContext=0x%x,dwSlotID=0x%x", X32(hContext), X32(dwSlotID));
        if (BadContext(hContext) || !szSlotName) return CKR_ARGUMENTS_BAD;
        if (DeviceName(hContext, dwSlotID, szSlotName) != 0) {
            LogA(KC_TAG, 0, 0, "Exit  NDGetSlotName hContext=0x%x,dwRet=0x%x", X32(hContext), X32(CKR_DEVICE_ERROR));
            return CKR_DEVICE_ERROR;
        }
        LogA(KC_TAG, 0, 0, "Exit  NDGetSlotName hContext=0x%x,szSlotName=%s,dwRet=0x%x", X32(hContext), szSlotName,
             0u);
        return CKR_OK;
    }, CKR_DEVICE_ERROR);
}

unsigned long NDWaitForDevEvent(long hContext, unsigned long* pdwSlotID, short bBlock)
{
    return Guarded([&]() -> unsigned long {
        LogA(KC_TAG, 0, 0, "Enter NDWaitForDevEvent hContext=0x%x,bBlock=0x%x", X32(hContext),
             static_cast<unsigned>(bBlock));
        // With a bad context or a null pdwSlotID the result stays KCE_FAILED and nothing is
        // written to the caller.
        unsigned long id = 0, r = KCE_FAILED;
        if (!BadContext(hContext) && pdwSlotID) {
            // No handle lock is held during this call, so a blocking wait does not stop other
            // threads from using open keys or cancelling the wait.
            switch (QXK_WaitForDevEvent(ContextOf(hContext), g_szNDDevNameFilter, &id, bBlock)) {
            case 0: r = KCE_NO_EVENT; break;
            case TSR_DEV_INSERTED: r = KCE_INSERTED; break;
            case TSR_DEV_REMOVED: r = KCE_REMOVED; break;
            case TSR_WAIT_CANCELLED: r = KCE_CANCELLED; break;
            default: r = KCE_FAILED; break;
            }
            *pdwSlotID = id;
        }
        LogA(KC_TAG, 0, 0, "Exit  NDWaitForDevEvent hContext=0x%x,*pdwSlotID=0x%x,dwRet=0x%x", X32(hContext),
             X32(id), X32(r));
        return r;
    }, KCE_FAILED);
}

unsigned long NDCancelWaitForDevEvent(long hContext)
{
    return Guarded([&]() -> unsigned long {
        LogA(KC_TAG, 0, 0, "Enter NDCancelWaitForDevEvent hContext =0x%x", X32(hContext));
        // Failure uses the event code KCE_FAILED, but success is CKR_OK.
        unsigned long r = KCE_FAILED;
        if (!BadContext(hContext) && QXK_CancelWaitForDevEvent(ContextOf(hContext)) == 0) r = CKR_OK;
        LogA(KC_TAG, 0, 0, "Exit  NDCancelWaitForDevEvent hContext =0x%x,dwRet=0x%x", X32(hContext), X32(r));
        return r;
    }, KCE_FAILED);
}

unsigned long NDOpen(long hContext, unsigned long dwSlotID, long* phDev)
{
    return Guarded([&]() -> unsigned long {
        LogA(KC_TAG, 0, 0, "Enter NDOpen hContext=0x%x,dwSlotID=0x%x", X32(hContext), X32(dwSlotID));
        return OpenDevice(hContext, dwSlotID, phDev);
    }, CKR_DEVICE_ERROR);
}

unsigned long NDOpenByName(long hContext, const char* szSlotName, long* phDev)
{
    return Guarded([&]() -> unsigned long {
        LogA(KC_TAG, 0, 0, "Enter NDOpenByName hContext=0x%x,szSlotName=%s", X32(hContext),
             szSlotName ? szSlotName : "");
        if (BadContext(hContext) || !szSlotName || !phDev) return CKR_ARGUMENTS_BAD;
        // The lower-casing works in place and szSlotName is const, hence the copy. It is cut to
        // the same 263 characters as DeviceName's result, so an overlong name can still match.
        char wanted[SLOTINFO_NAME_SIZE];
        size_t n = strnlen(szSlotName, sizeof(wanted) - 1);
        memcpy(wanted, szSlotName, n);
        wanted[n] = '\0';
        strlwr(wanted);

        unsigned long ids[kSlotListMax] = {};
        unsigned long count = 0;
        unsigned long r = NDGetSlotList(hContext, kSlotListMax, ids, &count);
        if (r != CKR_OK) return r;
        // NDGetSlotList reports the number found, not the number copied, so the loop bound is kept
        // within ids here as well.
        if (count > kSlotListMax) count = kSlotListMax;
        // Remains the answer when the list is empty or no name matches.
        r = CKR_TOKEN_NOT_PRESENT;
        for (unsigned long i = 0; i < count; ++i) {
            char name[SLOTINFO_NAME_SIZE] = {};
            // One unreadable name ends the search with an error, even if a later key would have
            // matched.
            if (DeviceName(hContext, ids[i], name) != 0) {
                r = CKR_DEVICE_ERROR;
                break;
            }
            // The comparison ignores case, and the first match wins: with two keys of the same
            // name the one listed first is opened.
            if (strcmp(strlwr(name), wanted) == 0) {
                r = NDOpen(hContext, ids[i], phDev);
                break;
            }
        }
        // *phDev is read only after success, since a failed open may return before writing it.
        LogA(KC_TAG, 0, 0, "Exit  NDOpenByName  hContext=0x%x,*phDev=0x%x,dwRet=0x%x", X32(hContext),
             X32(r == CKR_OK ? *phDev : 0L), X32(r));
        return r;
    }, CKR_DEVICE_ERROR);
}

unsigned long NDClose(long hDev)
{
    return Guarded([&]() -> unsigned long {
        LogA(KC_TAG, 0, 0, "Enter NDClose hDev=0x%x", X32(hDev));
        unsigned long r;
        {
            // The lock object shares ownership of the table entry, so the critical section still
            // exists when this block ends, although UnregisterHandle has dropped the table's
            // reference.
            CDeviceLock lock(hDev);
            r = lock.Check(CKR_ARGUMENTS_BAD);
            if (r == CKR_OK) {
                _SlotInfo* slot = lock.record();
                // Comes first because it needs both the connection and the row in the record. Its
                // result is ignored, so a key that no longer answers can still be closed.
                LineProtect_Release(hDev);
                QXK_Disconnect(reinterpret_cast<void*>(slot->hToken));
                // Must precede the release. A thread that was waiting for this lock then finds its
                // handle no longer live instead of touching the freed record.
                UnregisterHandle(hDev);
                ReleaseSlotRecord(slot);
            }
        }
        LogA(KC_TAG, 0, 0, "Exit  NDClose hDev=0x%x dwRet=0x%x", X32(hDev), X32(r));
        return r;
    }, CKR_DEVICE_ERROR);
}

unsigned long NDBeginTransaction(long hDev)
{
    return Guarded([&]() -> unsigned long {
        LogA(KC_APDU_TAG, 0, 0, "Enter NDBeginTransaction hDev=0x%x", X32(hDev));
        CDeviceLock lock(hDev);
        unsigned long r = lock.Check(CKR_ARGUMENTS_BAD);
        if (r == CKR_OK && QXK_BeginTransaction(TokenOf(hDev)) != 0) r = CKR_DEVICE_ERROR;
        // The selection state learns of the transaction only after the server granted it. The
        // pointer is not null here, because Check returned 0 and the record is therefore live.
        if (r == CKR_OK) TransactionBegun(*lock.selection());
        LogA(KC_APDU_TAG, 0, 0, "Exit  NDBeginTransaction hDev=0x%x,dwRet=0x%x", X32(hDev), X32(r));
        return r;
    }, CKR_DEVICE_ERROR);
}

unsigned long NDEndTransaction(long hDev)
{
    return Guarded([&]() -> unsigned long {
        LogA(KC_APDU_TAG, 0, 0, "Enter NDEndTransaction hDev=0x%x", X32(hDev));
        CDeviceLock lock(hDev);
        unsigned long r = lock.Check(CKR_ARGUMENTS_BAD);
        if (r == CKR_OK && QXK_EndTransaction(TokenOf(hDev)) != 0) r = CKR_DEVICE_ERROR;
        // If the server refuses the end, the selection state is left as it was, so it keeps
        // counting the transaction as open.
        if (r == CKR_OK) TransactionEnded(*lock.selection());
        LogA(KC_APDU_TAG, 0, 0, "Exit  NDEndTransaction hDev=0x%x,dwRet=0x%x", X32(hDev), X32(r));
        return r;
    }, CKR_DEVICE_ERROR);
}

}  // extern "C"
