// Slot.h - CSlot: the four fixed slots (IDs 1 to 4) and the keys the token
// manager reports, attached to the first free slot as they come and
// detached as they go. A slot keeps the device handle of its key and a cache
// of the key's token information.
//
// A key's sessions and objects belong to its attachment: detaching a key
// ends the attachment (a new number), drops the slot's objects and session
// counts, and the sessions opened on it answer CKR_DEVICE_REMOVED once and
// are closed; a key attached later to the same slot is a new attachment and
// is never reached through them.
//
// The table is guarded by the slot lock (cs_SlotList), never taken inside
// the session lock; the records are static and never freed.
#ifndef P11_SLOT_H
#define P11_SLOT_H

#include <atomic>
#include <cstdint>
#include <mutex>
#include <vector>

#include "qx_pkcs11.h"

namespace p11 {

class CSlot {
public:
    static constexpr CK_ULONG kSlotCount = 4;

    // IDs 1 to 4, else null (a slot without a key is returned too).
    static CSlot* GetSlot(CK_SLOT_ID slotID);
    // The first slot without a key / the slot holding that token ID; null when none.
    static CSlot* GetFreeSlot();
    static CSlot* GetSlotByNDTokenID(unsigned long tokenID);

    // C_Initialize and C_Finalize.
    static CK_RV InitializeSlotManager();
    static CK_RV FinalizeSlotManager();
    // In a child forked from a process that used the slots: forgets the
    // parent's devices and device context without closing them (their
    // locks and connections belong to the parent's threads, which this
    // process does not have); the slots start empty.
    static void ForgetParentDevices();
    // Attaches the key with that token ID to the first free slot (a key
    // already attached: its slot). The key is opened and authenticated
    // without the slot lock, so a key that another process holds keeps no
    // other thread from the table; the token manager waits for such a key
    // for a bounded time only.
    static CK_RV AddToken(unsigned long tokenID, CSlot** slot);
    // Detaches the slot's key (nothing when it has none); its device is
    // closed after the slot lock is released.
    static void RemoveToken(CSlot* slot);
    // Brings the table in line with the token manager's list of keys: a key
    // that left is detached (its sessions end), a key that came (or came
    // back through a new token server) is attached. Every slot call does
    // this first, so that they all see one state.
    static CK_RV UpdateSlotList();
    // The token IDs of the keys present (at most kMaxListedKeys).
    static constexpr unsigned long kMaxListedKeys = 128;
    static CK_RV ListTokens(unsigned long* list, unsigned long* count);

    // The answers of C_GetSlotList, C_GetSlotInfo and C_GetTokenInfo.
    static CK_RV GetSlotList(CK_BBOOL tokenPresent, CK_SLOT_ID_PTR pSlotList, CK_ULONG_PTR pulCount);
    CK_RV GetSlotInfo(CK_SLOT_INFO_PTR pInfo) const;
    CK_RV Get_PKCS11_TokenInfo(CK_TOKEN_INFO_PTR pInfo) const;
    // The cached token information from and to the key.
    CK_RV Update_TokenInfo_FromKey();
    // The PIN lengths of the cached token information (0: not known).
    void PinLengths(CK_ULONG* minLen, CK_ULONG* maxLen) const;
    CK_RV Flush_TokenInfo_ToKey();

    // Slot events (SlotEvents.cpp). `generation` is the library's
    // initialisation generation when the caller started: a C_Finalize since
    // then cancels the wait with CKR_CRYPTOKI_NOT_INITIALIZED.
    static CK_RV WaitForSlotEvent(bool block, CK_SLOT_ID* pSlot, uint64_t generation);
    // Sleeps `ms` unless the wait is cancelled first; false when cancelled.
    static bool PauseBeforeWait(unsigned ms, uint64_t generation);
    static void CancelWaitForSlotEvent();
    // In a child forked from a process that used slot events: forgets the
    // parent's wait (its thread is not in this process) and releases the
    // slot-event context without using the parent's connection.
    static void ForgetParentWait();
    // Raised by every C_Initialize and C_Finalize.
    static uint64_t Generation();
    static void NextGeneration();

    // Removes the slot's objects from the registry (session objects only,
    // private objects only); with sessionObjectsOnly 0 it clears the private
    // loaded flag, and with privateOnly 0 as well the public one.
    void ClearAllObjects(bool sessionObjectsOnly, bool privateOnly);

    CK_SLOT_ID ID() const { return m_slotID; }
    bool TokenPresent() const { return m_tokenPresent.load(); }
    // The current attachment (changes whenever a key is attached or detached).
    uint64_t Attachment() const { return m_attachment.load(); }
    // The key's device handle while `attachment` is still current, else 0.
    long Device(uint64_t attachment) const;
    long Device() const { return m_hDev.load(); }

    // Session counts of an attachment; a count for an attachment that has
    // ended is ignored. CountSession returns the slot's count afterwards (0
    // when the attachment has ended).
    CK_ULONG CountSession(uint64_t attachment, bool readWrite);
    void UncountSession(uint64_t attachment, bool readWrite);
    CK_ULONG SessionCount() const;

    // The token manager's number of the attached key (0: none).
    unsigned long TokenID() const;

    std::atomic<bool> bPrivateObjectsLoaded{false};
    std::atomic<bool> bPublicObjectsLoaded{false};

    // Detaches the slot's key under the slot lock and hands back its device
    // handle (0: none) for the caller to close once the lock is released.
    static long Detach(CSlot* slot);
    static void CloseDevices(const std::vector<long>& devices);

private:
    // Resets the record; with a non-zero ID also the ID, flags and counts.
    void ResetDefaultInfo(CK_SLOT_ID id);

    CK_SLOT_ID m_slotID = 0;
    CK_SLOT_INFO m_slotInfo{};
    mutable std::mutex m_infoMutex;  // guards m_tokenInfo
    CK_TOKEN_INFO m_tokenInfo{};
    std::atomic<bool> m_tokenPresent{false};
    unsigned long m_tokenID = 0;
    std::atomic<long> m_hDev{0};
    std::atomic<uint64_t> m_attachment{0};
    CK_ULONG m_sessionCount = 0;    // slot lock
    CK_ULONG m_rwSessionCount = 0;  // slot lock
};

// The device transaction guard on a slot's key: NDBeginTransaction when made,
// NDEndTransaction when it goes, only when the begin succeeded. It
// serialises the provider's work on the key against every other process;
// two threads of this process both proceed (the token server nests
// transactions).
class CLock_PKCS11_API {
public:
    explicit CLock_PKCS11_API(const CSlot* slot, uint64_t attachment);
    ~CLock_PKCS11_API();
    CLock_PKCS11_API(const CLock_PKCS11_API&) = delete;
    CLock_PKCS11_API& operator=(const CLock_PKCS11_API&) = delete;

    // CKR_OK while the transaction is held; CKR_DEVICE_REMOVED when the
    // attachment has no key any more, CKR_DEVICE_ERROR when the key's
    // transaction could not be had.
    CK_RV Status() const { return m_status; }

private:
    long m_hDev;
    CK_RV m_status;
};

}  // namespace p11

#endif  // P11_SLOT_H
