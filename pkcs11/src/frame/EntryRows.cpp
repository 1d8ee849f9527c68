// EntryRows.cpp - the table of the 68 entry points.
#include "frame/EntryRows.h"

namespace p11 {

namespace {

// Rows for calls that look up neither a slot nor a session. C_SeedRandom and the four combined
// calls such as C_DigestEncryptUpdate stand here although they take a session handle, so an
// invalid handle is not refused by a lookup in the frame. The lookup is chosen by the export when
// it calls Run, RunSlot or RunSession, so a row's target and that call have to be changed
// together. The same holds for the log formats: the values given to Enter and Exit must match the
// row's format in number and order, as the two values of C_InitPIN's exit line do.
constexpr Target N = Target::None;
// Rows for calls on a slot. C_OpenSession is among them because its session does not exist yet,
// and C_CloseAllSessions because it names a slot and no handle. An unknown ID ends the call with
// CKR_SLOT_ID_INVALID before the work starts, and that code is returned as it is. Once the work
// has run, its result goes through SlotCallOutcome, which uses the row's fn to choose the
// translation and to let a locked PIN from C_InitToken through unchanged.
constexpr Target SL = Target::Slot;
// Rows for calls on an open session. A lookup that fails returns its own code directly, since
// there is no session whose outcome could be judged. After a successful lookup the result of the
// work goes through SessionCallOutcome with the row's fn. That value matters there: InitPIN
// selects the administrator's PIN for the lock check, Login keeps a locked PIN as answered, and
// the kind derived from it decides whether a failed prompt can become CKR_PIN_EXPIRED. A result of
// CKR_DEVICE_REMOVED also closes the session.
constexpr Target SE = Target::Session;
// Bad arguments win over a bad target. For example, C_GetTokenInfo with a null pInfo and an
// unknown slot answers CKR_ARGUMENTS_BAD, and the slot is not looked up. Rows without a target all
// carry this value, which agrees with the fixed sequence in EntryCall::Run: initialisation,
// arguments, work. Changing the value in a slot or session row changes which error an application
// sees when two things are wrong at once.
constexpr Order A = Order::ArgsFirst;
// A bad target wins over bad arguments. For example, C_Sign with an invalid handle reports the
// handle, whatever its other arguments are. The choice is made per function and does not follow
// from its family: C_SignInit checks its arguments first and C_Sign its session, while
// C_DigestUpdate and C_DigestFinal differ from C_Digest. Keep each row's value when tidying the
// table. Where the export passes NoChecks, as C_Login does, there is no argument error to put in
// order.
constexpr Order T = Order::TargetFirst;

// clang-format off
constexpr EntryRow kRows[] = {
    {Fn::Initialize, "C_Initialize", "Enter C_Initialize ", "Exit  C_Initialize rc=0x%x", nullptr, N, A, kNoInitCheck},
    {Fn::Finalize, "C_Finalize", "Enter C_Finalize", "Exit  C_Finalize rc=0x%x", nullptr, N, A, 0},
    {Fn::GetInfo, "C_GetInfo", "Enter C_GetInfo", "Exit  C_GetInfo", nullptr, N, A, kQuietArgs},
    {Fn::GetFunctionList, "C_GetFunctionList", nullptr, nullptr, nullptr, N, A, kNoInitCheck},
    {Fn::GetSlotList, "C_GetSlotList", "Enter C_GetSlotList tokenPresent=0x%x",
     "Exit  C_GetSlotList tokenPresent=0x%x, *pulCount=0x%x,rc=0x%x", nullptr, N, A, 0},
    {Fn::GetSlotInfo, "C_GetSlotInfo", "Enter C_GetSlotInfo slotID=0x%x", "Exit  C_GetSlotInfo slotID=0x%x, rc=0x%x",
     nullptr, SL, A, 0},
    {Fn::GetTokenInfo, "C_GetTokenInfo", "Enter C_GetTokenInfo, SlotID =0x%x",
     "Exit  C_GetTokenInfo, SlotID =0x%x, rc=0x%x", nullptr, SL, A, 0},
    {Fn::GetMechanismList, "C_GetMechanismList", "Enter C_GetMechanismList slotID=0x%x",
     "Exit  C_GetMechanismList slotID=0x%x, *pulCount=0x%x, rc=0x%x", nullptr, SL, A, 0},
    {Fn::GetMechanismInfo, "C_GetMechanismInfo", "Enter C_GetMechanismInfo slotID=0x%x,type=0x%x",
     "Exit  C_GetMechanismInfo slotID=0x%x,type=0x%x, pInfo.flags=0x%x,pInfo.ulMaxKeySize=0x%x,"
     "pInfo.ulMinKeySize=0x%x,rc=0x%x",
     "Exit  C_GetMechanismInfo slotID=0x%x,type=0x%x, rc=0x%x", SL, A, 0},
    {Fn::InitToken, "C_InitToken", "Enter C_InitToken slotID=0x%x,ulPinLen=0x%x,pLabel=%s",
     "Exit  C_InitToken slotID=0x%x,ulPinLen=0x%x,pLabel=%s, rc=0x%x", nullptr, SL, A, 0},
    {Fn::InitPIN, "C_InitPIN", "Enter C_InitPIN hSession=0x%x,ulPinLen=0x%x", "Exit  C_InitPIN hSession=0x%x, rc=0x%x",
     nullptr, SE, A, 0},
    {Fn::SetPIN, "C_SetPIN", "Enter C_SetPIN hSession=0x%x", "Exit  C_SetPIN hSession=0x%x, rc=0x%x", nullptr, SE, T, 0},
    {Fn::OpenSession, "C_OpenSession", "Enter C_OpenSession slotID=0x%x,flags=0x%x",
     "Exit  C_OpenSession slotID=0x%x,flags=0x%x, *phSession=0x%x,rc=0x%x", nullptr, SL, A, 0},
    {Fn::CloseSession, "C_CloseSession", "Enter C_CloseSession hSession =0x%x",
     "Exit  C_CloseSession hSession =0x%x, rc =0x%x", nullptr, SE, T, 0},
    {Fn::CloseAllSessions, "C_CloseAllSessions", "Enter C_CloseAllSessions slotID =0x%x",
     "Exit  C_CloseAllSessions slotID =0x%x,rc =0x%x", nullptr, SL, T, 0},
    {Fn::GetSessionInfo, "C_GetSessionInfo", "Enter C_GetSessionInfo hSession=0x%x",
     "Exit  C_GetSessionInfo hSession=0x%x,  rc=0x%x", nullptr, SE, A, 0},
    {Fn::GetOperationState, "C_GetOperationState", "Enter C_GetOperationState hSession=0x%x",
     "Exit  C_GetOperationState hSession=0x%x, rc=0x%x", nullptr, SE, A, 0},
    {Fn::SetOperationState, "C_SetOperationState", "Enter C_SetOperationState hSession=0x%x",
     "Exit  C_SetOperationState hSession=0x%x, rc=0x%x", nullptr, SE, A, 0},
    {Fn::Login, "C_Login", "Enter C_Login hSession=0x%x,userType=0x%x,ulPinLen=0x%x",
     "Exit  C_Login hSession=0x%x,userType=0x%x,ulPinLen=0x%x, rc=0x%x", nullptr, SE, T, 0},
    {Fn::Logout, "C_Logout", "Enter C_Logout hSession=0x%x", "Exit  C_Logout hSession=0x%x, rc=0x%x", nullptr, SE, T, 0},
    {Fn::CreateObject, "C_CreateObject", "Enter C_CreateObject hSession=0x%x,pTemplate=%t,ulCount=0x%x",
     "Exit  C_CreateObject hSession=0x%x, *phObject=0x%x, rc=0x%x", nullptr, SE, A, 0},
    {Fn::CopyObject, "C_CopyObject", "Enter C_CopyObject hSession=0x%x,hObject=0x%x,pTemplate=%t,ulCount=0x%x",
     "Exit  C_CopyObject hSession=0x%x,hObject=0x%x, rc=%x", nullptr, SE, A, 0},
    {Fn::DestroyObject, "C_DestroyObject", "Enter C_DestroyObject hSession=0x%x,hObject=0x%x",
     "Exit   C_DestroyObject hSession=0x%x,hObject=0x%x, rc=0x%x", nullptr, SE, T, 0},
    {Fn::GetObjectSize, "C_GetObjectSize", "Enter C_GetObjectSize hSession=0x%x,hObject=0x%x",
     "Exit  C_GetObjectSize hSession=0x%x,hObject=0x%x, *pulSize=0x%x,rc=0x%x", nullptr, SE, A, 0},
    {Fn::GetAttributeValue, "C_GetAttributeValue",
     "Enter C_GetAttributeValue hSession=0x%x,hOject=0x%x,pTemplate=%t,ulCount=0x%x",
     "Exit  C_GetAttributeValue hSession=0x%x,hOject=0x%x, pTemplate=%t,rc =0x%x", nullptr, SE, A, 0},
    {Fn::SetAttributeValue, "C_SetAttributeValue",
     "Enter C_SetAttributeValue hSession=0x%x,hObject=0x%x,pTemplate=%t,ulCount=0x%x",
     "Exit  C_SetAttributeValue hSession=0x%x,hObject=0x%x, rc=0x%x", nullptr, SE, A, 0},
    {Fn::FindObjectsInit, "C_FindObjectsInit", "Enter C_FindObjectsInit hSession=0x%x,pTemplate=%t,ulCount=0x%x",
     "Exit  C_FindObjectsInit hSession=0x%x,  rc=0x%x", nullptr, SE, A, 0},
    {Fn::FindObjects, "C_FindObjects", "Enter C_FindObjects hSession=0x%x,ulMaxObjectCount=0x%x",
     "Exit  C_FindObjects hSession=0x%x,ulMaxObjectCount=0x%x, *pulObjectCount=0x%x,rc=0x%x", nullptr, SE, A, 0},
    {Fn::FindObjectsFinal, "C_FindObjectsFinal", "Enter C_FindObjectsfinal hSession=0x%x",
     "Exit   C_FindObjectsfinal hSession=0x%x, rc=0x%x", nullptr, SE, T, 0},
    {Fn::EncryptInit, "C_EncryptInit", "Enter C_EncryptInit hSession=0x%x,pMechanism=%m,hKey=0x%x",
     "Exit C_EncryptInit hSession=0x%x,pMechanism=%m,hKey=0x%x, rc=0x%x", nullptr, SE, A, 0},
    {Fn::Encrypt, "C_Encrypt", "Enter C_Encrypt hSession=0x%x,pData=%B,ulDataLen=0x%x",
     "Exit  C_Encrypt hSession=0x%x, pEncryptedData=%B,*pulEncryptedDataLen=%x, rc=%x", nullptr, SE, T, 0},
    {Fn::EncryptUpdate, "C_EncryptUpdate", "Enter C_EncryptUpdate hSession=0x%x,pPart=%B,ulPartLen=0x%x",
     "Exit  C_EncryptUpdate hSession=0x%x, pEncryptedPart=%B,*pulEncryptedPartLen=0x%x,rc=0x%x", nullptr, SE, T, 0},
    {Fn::EncryptFinal, "C_EncryptFinal", "Enter C_EncryptFinal hSession=0x%x",
     "Exit  C_EncryptFinal hSession=0x%x, pLastEncryptedPart=%B, *pulLastEncryptedPartLen=0x%x,rc=0x%x", nullptr, SE,
     T, 0},
    {Fn::DecryptInit, "C_DecryptInit", "Enter C_DecryptInit hSession=0x%x,pMechanism=%m,hKey=0x%x",
     "Exit  C_DecryptInit hSession=0x%x,pMechanism=%m,hKey=0x%x, rc=0x%x", nullptr, SE, A, 0},
    {Fn::Decrypt, "C_Decrypt", "Enter C_Decrypt hSession=0x%x,pEncryptedData=%B,ulEncryptedDataLen=0x%x",
     "Exit  C_Decrypt hSession=0x%x, pData=%B,*pulDataLen=0x%x rc=0x%x\n", nullptr, SE, T, 0},
    {Fn::DecryptUpdate, "C_DecryptUpdate", "Enter C_DecryptUpdate hSession=0x%x,pEncryptedPart=%B,ulEncryptedPartLen=0x%x",
     "Exit  C_DecryptUpdate hSession=0x%x, pPart=%B,*pulPartLen=0x%x,rc=0x%x", nullptr, SE, T, 0},
    {Fn::DecryptFinal, "C_DecryptFinal", "Enter C_DecryptFinal hSession=0x%x",
     "Exit  C_DecryptFinal hSession=0x%x, pLastPart=%B,*pulLastPartLen=0x%x,rc=0x%x", nullptr, SE, T, 0},
    {Fn::DigestInit, "C_DigestInit", "Enter C_DigestInit hSession=0x%x,pMechanism=%m",
     "Exit  C_DigestInit hSession=0x%x,pMechanism=%m, rc=0x%x", nullptr, SE, A, 0},
    {Fn::Digest, "C_Digest", "Enter C_Digest hSession=0x%x,pData=%B,ulDataLen=0x%x",
     "Exit   C_Digest hSession=0x%x, pDigest=%B,*pulDigestLen=0x%x,rc=0x%x", nullptr, SE, T, 0},
    {Fn::DigestUpdate, "C_DigestUpdate", "Enter C_DigestUpdate hSession=0x%x,pPart=%B,ulPartLen=0x%x",
     "Exit  C_DigestUpdate hSession=0x%x, rc=0x%x", nullptr, SE, A, 0},
    {Fn::DigestKey, "C_DigestKey", "Enter C_DigestKey hSession=0x%x,hKey=0x%x",
     "Exit  C_DigestKey hSession=0x%x,hKey=0x%x, rc=0x%x", nullptr, SE, T, 0},
    {Fn::DigestFinal, "C_DigestFinal", "Enter C_DigestFinal hSession=0x%x",
     "Exit  C_DigestFinal hSession=0x%x, pDigest=%B,*pulDigestLen=0x%x, rc=0x%x", nullptr, SE, A, 0},
    {Fn::SignInit, "C_SignInit", "Enter C_SignInit hSession=0x%x,pMechanism=%m,hKey=0x%x",
     "Exit  C_SignInit hSession=0x%x,pMechanism=%m,hKey=0x%x, rc=0x%x", nullptr, SE, A, 0},
    {Fn::Sign, "C_Sign", "Enter C_Sign hSession=0x%x,pData=%B,ulDataLen=0x%x",
     "Exit  C_Sign hSession=0x%x, pSignature=%B,*pulSignatureLen=0x%x,rc=0x%x", nullptr, SE, T, 0},
    {Fn::SignUpdate, "C_SignUpdate", "Enter C_SignUpdate hSession=0x%x,pPart=%B,ulPartLen=0x%x",
     "Exit  C_SignUpdate hSession=0x%x, rc=0x%x", nullptr, SE, T, 0},
    {Fn::SignFinal, "C_SignFinal", "Enter C_SignFinal hSession=0x%x",
     "Exit  C_SignFinal hSession=0x%x, pSignature=%B,*pulSignatureLen=0x%x,rc=0x%x", nullptr, SE, T, 0},
    {Fn::SignRecoverInit, "C_SignRecoverInit", "Enter C_SignRecoverInit hSession=0x%x,pMechanism=%m,hKey=0x%x",
     "Exit  C_SignRecoverInit hSession=0x%x,pMechanism=%m,hKey=0x%x, rc=0x%x", nullptr, SE, A, 0},
    {Fn::SignRecover, "C_SignRecover", "Enter C_SignRecover hSession=0x%x,pData=%B,ulDataLen=0x%x",
     "Exit  C_SignRecover hSession=0x%x, pSignature=%B,*pulSignatureLen=0x%x,rc=0x%x", nullptr, SE, T, 0},
    {Fn::VerifyInit, "C_VerifyInit", "Enter C_VerifyInit hSession=0x%x ,pMechanism=%m,hKey=0x%x",
     "Exit  C_VerifyInit hSession=0x%x ,pMechanism=%m,hKey=0x%x, rc=0x%x", nullptr, SE, A, 0},
    {Fn::Verify, "C_Verify", "Enter C_Verify hSession=0x%x,pData=%B,ulDataLen=0x%x,pSignature=%B,ulSignatureLen=0x%x",
     "Exit  C_Verify hSession=0x%x, rc=0x%x", nullptr, SE, T, 0},
    {Fn::VerifyUpdate, "C_VerifyUpdate", "Enter C_VerifyUpdate hSession=0x%x,pPart=%B,ulPartLen=0x%x",
     "Exit  C_VerifyUpdate hSession=0x%x, rc=0x%x", nullptr, SE, T, 0},
    {Fn::VerifyFinal, "C_VerifyFinal", "Enter C_VerifyFinal hSession=0x%x, pSignature=%B,ulSignatureLen=0x%x",
     "Exit  C_VerifyFinal hSession=0x%x, rc=0x%x", nullptr, SE, T, 0},
    {Fn::VerifyRecoverInit, "C_VerifyRecoverInit", "Enter C_VerifyRecoverInit hSession=0x%x,pMechanism=%m,hKey=0x%x",
     "Exit   C_VerifyRecoverInit hSession=0x%x,pMechanism=%m,hKey=0x%x, rc=0x%x", nullptr, SE, A, 0},
    {Fn::VerifyRecover, "C_VerifyRecover", "Enter C_VerifyRecover hSession=0x%x,pSignature=%B,ulSignatureLen=0x%x",
     "Exit  C_VerifyRecover hSession=0x%x, pData=%B,*pulDataLen=0x%x rc=0x%x", nullptr, SE, T, 0},
    {Fn::DigestEncryptUpdate, "C_DigestEncryptUpdate", "Enter C_DigestEncryptUpdate hSession=0x%x,pPart=%B,ulPartLen=0x%x",
     "Exit  C_DigestEncryptUpdate hSession=0x%x, pEncryptedPart=%B,*pulEncryptedPartLen=%x rv=0x%x", nullptr, N, A, 0},
    {Fn::DecryptDigestUpdate, "C_DecryptDigestUpdate",
     "Enter C_DecryptDigestUpdate hSession=0x%x,pEncryptedPart=%B,ulEncryptedPartLen=0x%x",
     "Exit  C_DecryptDigestUpdate hSession=0x%x, pPart=%B,*pulPartLen=0x%x, rv=0x%x", nullptr, N, A, 0},
    {Fn::SignEncryptUpdate, "C_SignEncryptUpdate", "Enter C_SignEncryptUpdate hSession=0x%x,pPart=%B,ulParLen=0x%x",
     "Exit  C_SignEncryptUpdate hSession=0x%x, pEncryptedPart=%B,*pulEncryptedPartLen=0x%x, rv=0x%x", nullptr, N, A, 0},
    {Fn::DecryptVerifyUpdate, "C_DecryptVerifyUpdate",
     "Enter C_DecryptVerifyUpdate hSession=0x%x,pEncryptedPart=%B,ulEncryptedPartLen=0x%x",
     "Exit  C_DecryptVerifyUpdate hSession=0x%x, pPart=%B,*pulPartLen=0x%x,rv=0x%x", nullptr, N, A, 0},
    {Fn::GenerateKey, "C_GenerateKey", "Enter C_GenerateKey hSession=0x%x,pMechanism=%m,pTemplate=%t,ulCount=%x",
     "Exit  C_GenerateKey hSession=0x%x,pMechanism=%m,  *phKey=0x%x,rc=0x%x", nullptr, SE, A, 0},
    {Fn::GenerateKeyPair, "C_GenerateKeyPair",
     "Enter C_GenerateKeyPair hSession=0x%x,pMechanism=%m,pPublicKeyTemplate=%t,ulPublicKeyAttributeCount=0x%x,"
     "pPrivateKeyTemplate=%t,ulPrivateKeyAttributeCount=0x%x",
     "Exit  C_GenerateKeyPair hSession=0x%x,pMechanism=%m, *phPublicKey=0x%x,*phPrivateKey=0x%x, rc=0x%x", nullptr,
     SE, A, 0},
    {Fn::WrapKey, "C_WrapKey", "Enter C_WrapKey hSession=0x%x,pMechanism=%m,hWrappingKey=0x%x,hKey=0x%x",
     "Exit  C_WrapKey hSession=0x%x,pMechanism=%m,hWrappingKey=0x%x,hKey=0x%x,pWrappedKey=%B,*pulWrappedKeyLen=0x%x "
     "rc=0x%x",
     nullptr, SE, A, 0},
    {Fn::UnwrapKey, "C_UnwrapKey", "Enter C_UnwrapKey hSession=0x%x,pMechanism=%m",
     "Exit  C_UnwrapKey hSession=0x%x,pMechanism=%m, rc=0x%x", nullptr, SE, A, 0},
    {Fn::DeriveKey, "C_DeriveKey",
     "Enter C_DeriveKey  hSession=0x%x,pMechanism=%m,hBaseKey=0x%x,pTemplate=%t,ulAttributeCount=0x%x",
     "Exit  C_DeriveKey  hSession=0x%x,pMechanism=%m,hBaseKey=0x%x, *phKey=0x%x ,rc=0x%x", nullptr, SE, A, 0},
    {Fn::SeedRandom, "C_SeedRandom", "Enter C_SeedRandom hSession=0x%x,pSeed=%B,ulSeedLen=0x%x",
     "Exit  C_SeedRandom hSession=0x%x", nullptr, N, A, kQuietInit | kQuietArgs},
    {Fn::GenerateRandom, "C_GenerateRandom", "Enter C_GenerateRandom hSession=0x%x,ulRandomLen=0x%x",
     "Exit  C_GenerateRandom hSession=0x%x, pRandomData=%B,rc=0x%x", nullptr, SE, A, 0},
    {Fn::GetFunctionStatus, "C_GetFunctionStatus", "Enter C_GetFunctionStatus hSession=0x%x",
     "Exit  C_GetFunctionStatus hSession=0x%x", nullptr, N, A, kQuietInit},
    {Fn::CancelFunction, "C_CancelFunction", "Enter C_CancelFunction hSession=0x%x",
     "Exit  C_CancelFunction hSession=0x%x", nullptr, N, A, kQuietInit},
    {Fn::WaitForSlotEvent, "C_WaitForSlotEvent", nullptr, nullptr, nullptr, N, A, 0},
};
// clang-format on

static_assert(sizeof kRows / sizeof kRows[0] == kEntryCount, "one row per entry point");

// Compares each row's fn with its index while the program is being built. The size check above
// cannot see two swapped rows, because the count stays 68. With the rows of InitPIN (10) and
// SetPIN (11) exchanged, the loop finds 11 at index 10 and returns false. A row entered twice in
// place of another fails in the same way.
constexpr bool RowsInOrder()
{
    // The bound comes from Fn::Count, so a new enumerator placed before Count lengthens the walk
    // by itself. The size check has already made sure that the table has that many rows. The cast
    // is needed because a scoped enum does not convert to a number implicitly.
    for (size_t i = 0; i < kEntryCount; ++i)
        if (static_cast<size_t>(kRows[i].fn) != i) return false;
    // Reached only when all places match, which also means that every function has exactly one
    // row.
    return true;
}
// A misplaced row stops the build here. Without this, RowOf would hand a call its neighbour's row,
// and with it the wrong log text, check order, flags and fn for the outcome. A new entry point
// therefore needs its enumerator and its row at the same position.
static_assert(RowsInOrder(), "each row stands at its function's place");

}  // namespace

// Finds a row by position, without a search, which is why the table must follow the order of Fn.
// The reference points into a constant table with static lifetime, so EntryCall can keep it as a
// member for the whole call without copying the row or owning it.
const EntryRow& RowOf(Fn fn)
{
    // Fn::Login has the value 18 and gets the nineteenth row. There is no range check: the
    // argument must be a real function, since Fn::Count is 68 and the last row, WaitForSlotEvent,
    // has index 67.
    return kRows[static_cast<size_t>(fn)];
}

}  // namespace p11
