// SlotEntries.cpp - slots, tokens, mechanisms, token initialisation and
// slot events.

#include "frame/EntryFrame.h"
#include "login/Login.h"
#include "mechanisms/MechanismList.h"

using namespace p11;

namespace {
// C_WaitForSlotEvent pauses this long before it looks for an event.
constexpr unsigned kPauseBeforeWaitMs = 1000;
}  // namespace

// Only pulCount is required. A null pSlotList is handed on, as PKCS#11 callers pass null to ask
// for the count alone.
P11_EXPORT CK_RV C_GetSlotList(CK_BBOOL tokenPresent, CK_SLOT_ID_PTR pSlotList, CK_ULONG_PTR pulCount)
{
    EntryCall call(Fn::GetSlotList);
    call.Enter(X(tokenPresent));
    const CK_RV rv = call.Run([&] { return Required(pulCount); },
                              [&] { return CSlot::GetSlotList(tokenPresent, pSlotList, pulCount); });
    call.Exit(X(tokenPresent), Deref(pulCount), X(rv));
    return rv;
}

P11_EXPORT CK_RV C_GetSlotInfo(CK_SLOT_ID slotID, CK_SLOT_INFO_PTR pInfo)
{
    EntryCall call(Fn::GetSlotInfo);
    call.Enter(X(slotID));
    const CK_RV rv = call.RunSlot(slotID, [&] { return Required(pInfo); },
                                  [&](CSlot& slot) {
                                      // The refresh comes before the read, so the answer is taken
                                      // from the updated list.
                                      CSlot::UpdateSlotList();
                                      return slot.GetSlotInfo(pInfo);
                                  });
    call.Exit(X(slotID), X(rv));
    return rv;
}

P11_EXPORT CK_RV C_GetTokenInfo(CK_SLOT_ID slotID, CK_TOKEN_INFO_PTR pInfo)
{
    EntryCall call(Fn::GetTokenInfo);
    call.Enter(X(slotID));
    const CK_RV rv = call.RunSlot(slotID, [&] { return Required(pInfo); }, [&](CSlot& slot) {
        CSlot::UpdateSlotList();
        // Whatever the failed refresh returned, it is reduced to CKR_DEVICE_ERROR. The frame then
        // handles that as a possible outage and can turn it into CKR_DEVICE_REMOVED when the key
        // is no longer listed.
        if (slot.Update_TokenInfo_FromKey() != CKR_OK) return CKR_DEVICE_ERROR;
        return slot.Get_PKCS11_TokenInfo(pInfo);
    });
    call.Exit(X(slotID), X(rv));
    return rv;
}

// The slot ID must be valid, but the slot is not used further: the list does not depend on it.
P11_EXPORT CK_RV C_GetMechanismList(CK_SLOT_ID slotID, CK_MECHANISM_TYPE_PTR pMechanismList, CK_ULONG_PTR pulCount)
{
    EntryCall call(Fn::GetMechanismList);
    call.Enter(X(slotID));
    const CK_RV rv = call.RunSlot(slotID, [&] { return Required(pulCount); },
                                  [&](CSlot&) { return GetMechanismList(pMechanismList, pulCount); });
    call.Exit(X(slotID), Deref(pulCount), X(rv));
    return rv;
}

P11_EXPORT CK_RV C_GetMechanismInfo(CK_SLOT_ID slotID, CK_MECHANISM_TYPE type, CK_MECHANISM_INFO_PTR pInfo)
{
    EntryCall call(Fn::GetMechanismInfo);
    call.Enter(X(slotID), X(type));
    const CK_RV rv = call.RunSlot(slotID, [&] { return Required(pInfo); },
                                  [&](CSlot&) { return GetMechanismInfo(type, pInfo); });
    // The long format reads three fields of pInfo, which may be null here because the exit line is
    // written after a refused argument too. The order is flags, maximum, minimum, as in the row's
    // format.
    if (pInfo)
        call.Exit(X(slotID), X(type), X(pInfo->flags), X(pInfo->ulMaxKeySize), X(pInfo->ulMinKeySize), X(rv));
    else
        call.ExitShort(X(slotID), X(type), X(rv));
    return rv;
}

P11_EXPORT CK_RV C_InitToken(CK_SLOT_ID slotID, CK_UTF8CHAR_PTR pPin, CK_ULONG ulPinLen, CK_UTF8CHAR_PTR pLabel)
{
    EntryCall call(Fn::InitToken);
    // 32 label bytes and the terminating zero.
    char label[33];
    // Runs before the argument checks because the entry line prints the label, so pLabel can still
    // be null at this point.
    LabelText(pLabel, label);  // at most the field's 32 bytes
    call.Enter(X(slotID), X(ulPinLen), label);
    const CK_RV rv = call.RunSlot(slotID, [&] { return Required(pPin, pLabel); },
                                  [&](CSlot& slot) { return InitToken(slot, pPin, ulPinLen, pLabel); });
    call.Exit(X(slotID), X(ulPinLen), label, X(rv));
    return rv;
}

// Writes no log line.
P11_EXPORT CK_RV C_WaitForSlotEvent(CK_FLAGS flags, CK_SLOT_ID_PTR pSlot, CK_VOID_PTR)
{
    EntryCall call(Fn::WaitForSlotEvent);
    // Taken before the pause and passed to both steps, so that they compare against the state at
    // entry. A generation read after the pause would hide a change made during it.
    const uint64_t generation = CSlot::Generation();
    return call.Run([&] { return Required(pSlot); }, [&]() -> CK_RV {
        if (!CSlot::PauseBeforeWait(kPauseBeforeWaitMs, generation)) return CKR_CRYPTOKI_NOT_INITIALIZED;
        // The flag is inverted into a "may block" argument: flags 0 gives true, CKF_DONT_BLOCK
        // gives false.
        return CSlot::WaitForSlotEvent((flags & CKF_DONT_BLOCK) == 0, pSlot, generation);
    });
}
