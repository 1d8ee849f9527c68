// FunctionList.cpp - C_GetFunctionList and the function list: version 2.20
// and the 68 entry points in the order of the standard's list.
#include "frame/EntryFrame.h"

using namespace p11;

namespace {

// Entries fill the structure by position, so each must stand where CK_FUNCTION_LIST declares it.
// Many signatures are identical: swapping C_EncryptUpdate and C_DecryptUpdate would still compile
// and send callers to the wrong function.
CK_FUNCTION_LIST g_functionList = {
    {2, 20},
    C_Initialize, C_Finalize, C_GetInfo, C_GetFunctionList, C_GetSlotList, C_GetSlotInfo, C_GetTokenInfo,
    C_GetMechanismList, C_GetMechanismInfo, C_InitToken, C_InitPIN, C_SetPIN, C_OpenSession, C_CloseSession,
    C_CloseAllSessions, C_GetSessionInfo, C_GetOperationState, C_SetOperationState, C_Login, C_Logout,
    C_CreateObject, C_CopyObject, C_DestroyObject, C_GetObjectSize, C_GetAttributeValue, C_SetAttributeValue,
    C_FindObjectsInit, C_FindObjects, C_FindObjectsFinal, C_EncryptInit, C_Encrypt, C_EncryptUpdate,
    C_EncryptFinal, C_DecryptInit, C_Decrypt, C_DecryptUpdate, C_DecryptFinal, C_DigestInit, C_Digest,
    C_DigestUpdate, C_DigestKey, C_DigestFinal, C_SignInit, C_Sign, C_SignUpdate, C_SignFinal,
    C_SignRecoverInit, C_SignRecover, C_VerifyInit, C_Verify, C_VerifyUpdate, C_VerifyFinal,
    C_VerifyRecoverInit, C_VerifyRecover, C_DigestEncryptUpdate, C_DecryptDigestUpdate, C_SignEncryptUpdate,
    C_DecryptVerifyUpdate, C_GenerateKey, C_GenerateKeyPair, C_WrapKey, C_UnwrapKey, C_DeriveKey,
    C_SeedRandom, C_GenerateRandom, C_GetFunctionStatus, C_CancelFunction, C_WaitForSlotEvent,
};

}  // namespace

// Works before C_Initialize and writes no log line.
P11_EXPORT CK_RV C_GetFunctionList(CK_FUNCTION_LIST_PTR_PTR ppFunctionList)
{
    EntryCall call(Fn::GetFunctionList);
    // Run takes the argument check first and the work second. The check covers the pointer that
    // the second lambda writes through.
    return call.Run([&] { return Required(ppFunctionList); }, [&] {
        *ppFunctionList = &g_functionList;
        // The caller receives the address of the static table itself, not a copy. It must not be
        // freed, and repeated calls hand out the same address.
        return CKR_OK;
    });
}
