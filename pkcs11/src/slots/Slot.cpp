// Slot.cpp - the slot table: attaching and detaching keys, the slot list,
// slot and token information.
#include "slots/Slot.h"

#include <stdio.h>
#include <string.h>
#include <time.h>

#include <algorithm>
#include <vector>

#include "binding/KeyCore.h"
#include "binding/Libraries.h"
#include "common/Locks.h"
#include "common/SharedRoutines.h"
#include "objects/P11Object.h"
#include "qx_app_files.h"

namespace p11 {

namespace {

// The key's application directory, authenticated to when a key is attached.
constexpr unsigned long kApplicationDF = QX_DEFAULT_APP_FID;
constexpr CK_ULONG kTotalMemory = 0xF000;
// Labels of this length or more get no slot suffix: 28 characters plus "(2)" make 31, within the
// 32 bytes of the label.
constexpr size_t kLabelSuffixLimit = 29;

// Slot ID n is entry n - 1. The records live until the process ends, so a session may keep its
// slot pointer after the key has gone.
CSlot* Table()
{
    static CSlot slots[CSlot::kSlotCount];
    return slots;
}

long g_ndContext = 0;  // global_ND_Context (slot lock)

void CopyText(CK_UTF8CHAR* field, size_t size, const char* text)
{
    // Clears the tail first; text longer than the field is cut, and text that fills it leaves no
    // terminator.
    memset(field, 0, size);
    memcpy(field, text, std::min(size, strlen(text)));
}

}  // namespace

CSlot* CSlot::GetSlot(CK_SLOT_ID slotID)
{
    return slotID >= 1 && slotID <= kSlotCount ? &Table()[slotID - 1] : nullptr;
}

CSlot* CSlot::GetFreeSlot()
{
    // AddToken calls this with the slot lock already held, so that lock must let its own thread in
    // again. The slot found is sure to stay free only while the caller holds the lock.
    CLock_SlotList lock;
    for (CK_ULONG i = 0; i < kSlotCount; ++i)
        if (!Table()[i].TokenPresent()) return &Table()[i];
    return nullptr;
}

CSlot* CSlot::GetSlotByNDTokenID(unsigned long tokenID)
{
    CLock_SlotList lock;
    // An empty slot has token ID 0, so presence is tested first and a search for 0 cannot match
    // it.
    for (CK_ULONG i = 0; i < kSlotCount; ++i)
        if (Table()[i].TokenPresent() && Table()[i].m_tokenID == tokenID) return &Table()[i];
    return nullptr;
}

void CSlot::ResetDefaultInfo(CK_SLOT_ID id)
{
    // ID 0 comes from Detach: the slot keeps its number, and the counts and loaded flags are left
    // for Detach to clear.
    if (id) m_slotID = id;
    char description[64];
    snprintf(description, sizeof description, "Quillonix IC CARD Reader/Writer %lu", m_slotID);
    CopyText(m_slotInfo.slotDescription, sizeof m_slotInfo.slotDescription, description);
    blank_padded_str(m_slotInfo.slotDescription, sizeof m_slotInfo.slotDescription);
    CopyText(m_slotInfo.manufacturerID, sizeof m_slotInfo.manufacturerID, "Quillonix System Co.,Ltd");
    blank_padded_str(m_slotInfo.manufacturerID, sizeof m_slotInfo.manufacturerID);
    m_slotInfo.flags = CKF_REMOVABLE_DEVICE | CKF_HW_SLOT;
    m_slotInfo.hardwareVersion = {1, 0};
    m_slotInfo.firmwareVersion = {1, 0};
    {
        // Taken inside the slot lock here, so code holding m_infoMutex must not take the slot
        // lock.
        std::lock_guard<std::mutex> info(m_infoMutex);
        m_tokenInfo = CK_TOKEN_INFO{};
    }
    m_tokenPresent = false;
    m_tokenID = 0;
    m_hDev = 0;
    if (id) {
        bPrivateObjectsLoaded = false;
        bPublicObjectsLoaded = false;
        m_sessionCount = 0;
        m_rwSessionCount = 0;
    }
}

void CSlot::CloseDevices(const std::vector<long>& devices)
{
    for (long hDev : devices) keycore::NDClose(hDev);
}

CK_RV CSlot::InitializeSlotManager()
{
    std::vector<long> leftovers;
    {
        CLock_SlotList lock;
        for (CK_ULONG i = 0; i < kSlotCount; ++i) {
            // Devices left by a process this one was forked from: closed
            // here without reaching the parent's connection.
            if (const long hDev = Table()[i].m_hDev.exchange(0)) leftovers.push_back(hDev);
            Table()[i].ResetDefaultInfo(i + 1);
            ++Table()[i].m_attachment;
        }
    }
    CloseDevices(leftovers);
    {
        CLock_SlotList lock;
        if (g_ndContext) keycore::NDReleaseContext(g_ndContext);
        g_ndContext = 0;
        if (CK_RV rv = keycore::NDEstablishContext(&g_ndContext)) {
            g_ndContext = 0;
            return rv;
        }
    }
    return UpdateSlotList();
}

CK_RV CSlot::FinalizeSlotManager()
{
    std::vector<long> devices;
    long context = 0;
    {
        CLock_SlotList lock;
        for (CK_ULONG i = 0; i < kSlotCount; ++i)
            if (const long hDev = Detach(&Table()[i])) devices.push_back(hDev);
        context = g_ndContext;
        g_ndContext = 0;
    }
    // Devices first, then the context they were opened in, and both after the lock is released so
    // that no thread waits for the table meanwhile.
    CloseDevices(devices);
    if (context) keycore::NDReleaseContext(context);
    return CKR_OK;
}

void CSlot::ForgetParentDevices()
{
    CLock_SlotList lock;
    for (CK_ULONG i = 0; i < kSlotCount; ++i) {
        // Zeroed before Detach, so that Detach hands back no handle and nothing is closed; it
        // still ends the attachment and drops the objects.
        Table()[i].m_hDev = 0;
        Detach(&Table()[i]);
    }
    g_ndContext = 0;
}

CK_RV CSlot::AddToken(unsigned long tokenID, CSlot** slot)
{
    long context = 0;
    uint64_t generation = 0;
    {
        CLock_SlotList lock;
        if (CSlot* attached = GetSlotByNDTokenID(tokenID)) {
            if (slot) *slot = attached;
            return CKR_OK;
        }
        // Asked early so that no key is opened in vain when all slots are taken, and again below
        // because the table may change while the lock is released.
        if (!GetFreeSlot()) return CKR_FUNCTION_FAILED;
        context = g_ndContext;
        generation = Generation();
    }
    // Opening and authenticating may wait for a key that another process
    // holds: the table stays free for the other threads meanwhile.
    long hDev = 0;
    if (CK_RV rv = keycore::NDOpen(context, tokenID, &hDev)) return rv;
    if (CK_RV rv = keycore::QXExternAuth(hDev, kApplicationDF)) {
        keycore::NDClose(hDev);
        return rv;
    }
    CK_RV rv = CKR_OK;
    {
        CLock_SlotList lock;
        CSlot* attached = GetSlotByNDTokenID(tokenID);
        CSlot* free = attached ? nullptr : GetFreeSlot();
        // Tested first: the context the key was opened in may have been released, so the handle
        // must not enter the table.
        if (generation != Generation()) {
            rv = CKR_CRYPTOKI_NOT_INITIALIZED;  // C_Finalize or C_Initialize came meanwhile
        } else if (attached) {
            if (slot) *slot = attached;  // another thread attached it meanwhile
        } else if (!free) {
            rv = CKR_FUNCTION_FAILED;
        } else {
            free->m_hDev = hDev;
            free->m_tokenID = tokenID;
            free->m_tokenPresent = true;
            ++free->m_attachment;
            if (slot) *slot = free;
            return CKR_OK;
        }
    }
    // Reached by every path that opened the key but did not store its handle, including the one
    // where another thread attached it first, which still answers CKR_OK.
    keycore::NDClose(hDev);
    return rv;
}

long CSlot::Detach(CSlot* slot)
{
    CLock_SlotList lock;
    // Read before ResetDefaultInfo clears it. A slot that was empty is only reset, and its
    // attachment number stays.
    const bool attached = slot->TokenPresent();
    const long hDev = slot->m_hDev.exchange(0);
    slot->ResetDefaultInfo(0);
    if (attached) {
        // The key's sessions end with it: their counts and the objects of
        // the slot go now, and the sessions answer CKR_DEVICE_REMOVED when
        // next used.
        ++slot->m_attachment;
        slot->m_sessionCount = 0;
        slot->m_rwSessionCount = 0;
        slot->ClearAllObjects(false, false);
    }
    return hDev;
}

void CSlot::RemoveToken(CSlot* slot)
{
    if (!slot) return;
    if (const long hDev = Detach(slot)) keycore::NDClose(hDev);
}

CK_RV CSlot::ListTokens(unsigned long* list, unsigned long* count)
{
    long context = 0;
    {
        CLock_SlotList lock;
        context = g_ndContext;
    }
    *count = kMaxListedKeys;
    // The list must have room for kMaxListedKeys entries. On success the count is cut to that
    // size, so a caller walking the list stays inside it.
    if (CK_RV rv = keycore::NDGetSlotList(context, kMaxListedKeys, list, count)) return rv;
    *count = std::min(*count, kMaxListedKeys);
    return CKR_OK;
}

CK_RV CSlot::UpdateSlotList()
{
    unsigned long list[kMaxListedKeys] = {};
    unsigned long count = 0;
    // A failed look leaves the table alone; going on with an empty list would detach every key.
    if (CK_RV rv = ListTokens(list, &count)) return rv;
    std::vector<long> gone;
    std::vector<unsigned long> come;
    {
        CLock_SlotList lock;
        // Keys that left go first, so their slots are free for the keys that came.
        for (CK_ULONG i = 0; i < kSlotCount; ++i) {
            CSlot& slot = Table()[i];
            if (slot.TokenPresent() && std::find(list, list + count, slot.m_tokenID) == list + count)
                if (const long hDev = Detach(&slot)) gone.push_back(hDev);
        }
        for (unsigned long i = 0; i < count; ++i)
            if (!GetSlotByNDTokenID(list[i])) come.push_back(list[i]);
    }
    CloseDevices(gone);
    // With four slots filled, a fifth key gets CKR_FUNCTION_FAILED, which is dropped here, and is
    // tried again at the next update. An ID listed twice is attached once, because AddToken finds
    // it the second time.
    for (unsigned long tokenID : come) AddToken(tokenID, nullptr);  // a key that cannot be attached waits
    return CKR_OK;
}

CK_RV CSlot::GetSlotList(CK_BBOOL tokenPresent, CK_SLOT_ID_PTR pSlotList, CK_ULONG_PTR pulCount)
{
    // Every list follows the keys: a key that left (or a token server that
    // started anew) is met here. A size query answers a failed look; a list
    // with a buffer then reports the table as it is.
    const CK_RV followed = UpdateSlotList();
    if (!pSlotList && followed != CKR_OK) return followed;
    CLock_SlotList lock;
    // The first counts every matching slot, the second only those that fit. With three matches and
    // room for two, two IDs are written, *pulCount becomes 3 and the answer is
    // CKR_BUFFER_TOO_SMALL.
    CK_ULONG counted = 0, written = 0;
    bool tooSmall = false;
    for (CK_ULONG i = 0; i < kSlotCount; ++i) {
        const CSlot& slot = Table()[i];
        if (tokenPresent != CK_FALSE && !slot.TokenPresent()) continue;
        ++counted;
        if (!pSlotList) continue;
        if (written < *pulCount)
            pSlotList[written++] = slot.m_slotID;
        else
            tooSmall = true;
    }
    *pulCount = counted;
    return tooSmall ? CKR_BUFFER_TOO_SMALL : CKR_OK;
}

CK_RV CSlot::GetSlotInfo(CK_SLOT_INFO_PTR pInfo) const
{
    CLock_SlotList lock;
    *pInfo = m_slotInfo;
    if (TokenPresent()) pInfo->flags |= CKF_TOKEN_PRESENT;
    return CKR_OK;
}

CK_RV CSlot::Update_TokenInfo_FromKey()
{
    CK_TOKEN_INFO fresh{};
    const uint64_t attachment = Attachment();
    if (CK_RV rv = keycore::QXReadTokenInfo(Device(attachment), &fresh)) return rv;
    std::lock_guard<std::mutex> info(m_infoMutex);
    // A change of attachment seen here drops the result, since it was read from a key that has
    // left; the answer is still CKR_OK.
    if (attachment == Attachment()) m_tokenInfo = fresh;
    return CKR_OK;
}

void CSlot::PinLengths(CK_ULONG* minLen, CK_ULONG* maxLen) const
{
    std::lock_guard<std::mutex> info(m_infoMutex);
    *minLen = m_tokenInfo.ulMinPinLen;
    *maxLen = m_tokenInfo.ulMaxPinLen;
}

CK_RV CSlot::Flush_TokenInfo_ToKey()
{
    CK_TOKEN_INFO copy;
    {
        std::lock_guard<std::mutex> info(m_infoMutex);
        copy = m_tokenInfo;
    }
    return keycore::QXWriteTokenInfo(Device(), &copy);
}

CK_RV CSlot::Get_PKCS11_TokenInfo(CK_TOKEN_INFO_PTR pInfo) const
{
    {
        std::lock_guard<std::mutex> info(m_infoMutex);
        *pInfo = m_tokenInfo;
    }
    // Several keys of one label: Name, Name(2), Name(3) ...
    const size_t labelLen = strnlen(reinterpret_cast<const char*>(pInfo->label), sizeof pInfo->label);
    // Slot 1 keeps its label; in slot 2 a label "Name" gets "(2)" at offset 4 and reads "Name(2)".
    // This must come before the blank padding, which would hide where the label ends.
    if (m_slotID > 1 && labelLen < kLabelSuffixLimit) {
        char suffix[8];
        const int n = snprintf(suffix, sizeof suffix, "(%lu)", m_slotID);
        if (n > 0 && labelLen + static_cast<size_t>(n) <= sizeof pInfo->label)
            memcpy(pInfo->label + labelLen, suffix, static_cast<size_t>(n));
    }
    blank_padded_str(pInfo->manufacturerID, sizeof pInfo->manufacturerID);
    blank_padded_str(pInfo->model, sizeof pInfo->model);
    blank_padded_str(pInfo->serialNumber, sizeof pInfo->serialNumber);
    blank_padded_str(pInfo->label, sizeof pInfo->label);
    pInfo->ulMaxSessionCount = 0;
    pInfo->ulMaxRwSessionCount = 0;
    {
        CLock_SlotList lock;
        pInfo->ulSessionCount = m_sessionCount;
        pInfo->ulRwSessionCount = m_rwSessionCount;
    }
    unsigned long freeSpace = 0;
    // A key that does not answer costs only the two free-memory figures; the call still succeeds.
    if (keycore::QXGetFreeSpace(Device(), 0, &freeSpace) == CKR_OK) {
        pInfo->ulFreePublicMemory = freeSpace;
        pInfo->ulFreePrivateMemory = freeSpace;
    } else {
        pInfo->ulFreePublicMemory = CK_UNAVAILABLE_INFORMATION;
        pInfo->ulFreePrivateMemory = CK_UNAVAILABLE_INFORMATION;
    }
    pInfo->ulTotalPublicMemory = kTotalMemory;
    pInfo->ulTotalPrivateMemory = kTotalMemory;
    const time_t now = time(nullptr);
    struct tm local;
    memset(pInfo->utcTime, 0, sizeof pInfo->utcTime);
    if (localtime_r(&now, &local)) strftime(reinterpret_cast<char*>(pInfo->utcTime), sizeof pInfo->utcTime, "%X", &local);
    const QuillVelaConfig* config = Config();
    // Added by default: only a configuration with a non-zero dwNoProtectedAuthPath prevents it.
    if (!config || config->dwNoProtectedAuthPath == 0) pInfo->flags |= CKF_PROTECTED_AUTHENTICATION_PATH;
    return CKR_OK;
}

void CSlot::ClearAllObjects(bool sessionObjectsOnly, bool privateOnly)
{
    CP11Object::ClearObjects(this, 0, sessionObjectsOnly, privateOnly);
    // The loaded flags fall only when token objects go too: (false, false) from Detach clears
    // both, (false, true) only the private one, and (true, true) at logout neither.
    if (!sessionObjectsOnly) {
        bPrivateObjectsLoaded = false;
        if (!privateOnly) bPublicObjectsLoaded = false;
    }
}

unsigned long CSlot::TokenID() const
{
    CLock_SlotList lock;
    return m_tokenID;
}

long CSlot::Device(uint64_t attachment) const
{
    // The handle must be read before the number. Say a key is attachment 4, its removal makes 5
    // and the next key 6: a caller with 4 that loads the next key's handle then finds at least 5
    // and gets 0. In the other order, 4 could match first and the new key's handle be returned.
    const long hDev = m_hDev.load();
    return attachment == m_attachment.load() ? hDev : 0;
}

CK_ULONG CSlot::CountSession(uint64_t attachment, bool readWrite)
{
    CLock_SlotList lock;
    if (attachment != Attachment()) return 0;
    ++m_sessionCount;
    if (readWrite) ++m_rwSessionCount;
    return m_sessionCount;
}

void CSlot::UncountSession(uint64_t attachment, bool readWrite)
{
    CLock_SlotList lock;
    // Detach has already zeroed the counts of an ended attachment; a late close must not lower the
    // count of the key now in the slot.
    if (attachment != Attachment()) return;
    if (m_sessionCount) --m_sessionCount;
    if (readWrite && m_rwSessionCount) --m_rwSessionCount;
}

CK_ULONG CSlot::SessionCount() const
{
    CLock_SlotList lock;
    return m_sessionCount;
}

CLock_PKCS11_API::CLock_PKCS11_API(const CSlot* slot, uint64_t attachment)
    : m_hDev(slot ? slot->Device(attachment) : 0), m_status(CKR_DEVICE_REMOVED)
{
    // Without a slot, or with the attachment ended, the guard keeps CKR_DEVICE_REMOVED and begins
    // nothing.
    if (!m_hDev) return;
    m_status = keycore::NDBeginTransaction(m_hDev) == CKR_OK ? CKR_OK : CKR_DEVICE_ERROR;
    if (m_status != CKR_OK) m_hDev = 0;  // nothing to end
}

CLock_PKCS11_API::~CLock_PKCS11_API()
{
    // Uses the handle taken at construction, so begin and end name the same device even if the
    // slot has changed since.
    if (m_hDev) keycore::NDEndTransaction(m_hDev);
}

}  // namespace p11
