// KeyCoreBinding.h - run-time binding of the token manager (libkeycore.so)
// for its three clients: the SKF provider, the PKCS#11 provider and the
// certificate tool compile this code (target skf_keycore_binding; this
// folder holds everything the target needs, nothing else of skf/).
//
// KEYCORE_BOUND_FUNCTION_LIST is the one list of the 83 bound names, in the
// order they are looked up; the first one missing ends the binding. From it
// come, for each name, the function type skfkc::FN_<name> (the token
// manager's own type from keycore/include, so a signature that drifts on
// either side stops the build) and the process-wide pointer skfkc::p<name>,
// null until bound. NDGetPINCache and QXExportSessionKey are exported by the
// token manager but bound by no client.
//
//   if (LoadLib_KeyCore(0, dir) && skfkc::pQXReadSN) skfkc::pQXReadSN(hDev, serial);
//   ...
//   FreeLib_KeyCore();
#ifndef SKF_KEYCORE_BINDING_H
#define SKF_KEYCORE_BINDING_H

#include "keycore_api.h"

#define KEYCORE_BOUND_FUNCTION_COUNT 83
#define KEYCORE_BOUND_FUNCTION_LIST(X)                                                                          \
    X(NDEstablishContext) X(NDReleaseContext) X(NDTransmit) X(NDOpen) X(NDClose) X(NDGetSlotList)              \
    X(NDGetSlotName) X(NDOpenByName) X(NDWaitForDevEvent) X(NDCancelWaitForDevEvent) X(NDBeginTransaction)     \
    X(NDEndTransaction) X(QXVerifyPIN) X(QXVerifyPINSetMode) X(QXChangePIN) X(QXUnlockUserPIN)                 \
    X(QXGetPINRemainTimes) X(QXIsDefaultPINChanged) X(QXSCardGetPINStatus) X(QXIsEnablePinCache)               \
    X(NDSetPINCache) X(QXExternAuth) X(QXVerifyDevAuthKey) X(QXChangeDevAuthKey) X(QXClearPINCache)            \
    X(QXEnumContainer) X(QXOpenContainer) X(QXNewContainer) X(QXDelContainer) X(QXDelIncompleteContainers)     \
    X(QXDeleteFileInContainer) X(QXBindPriKeyToContainer) X(QXWriteFileToContainer)                            \
    X(QXReadFileFromContainer) X(QXGetContainerName) X(QXGetContainerInfo) X(QXGetContainersCount)             \
    X(QXGetFreePriKeyFID) X(QXGetRelativeFIDInContainer) X(QXCheckKeyPairWithCert) X(QXCreateFile)            \
    X(QXReadFile) X(QXWriteFile) X(QXGetFileSize) X(QXSelectFile) X(QXDeleteFile) X(QXInitADF) X(QXInitMF)     \
    X(QXCreateADF) X(QXSCardEraseEF) X(QXSetCurrentADF) X(QXGetCurrentADF) X(QXPrepareBinFile)                 \
    X(QXGetFreeDataObjectFID) X(QXRegisterDataObject) X(QXGetDataObjectsList) X(QXAsymGenerateKeyPair)         \
    X(QXAsymSign) X(QXAsymVerify) X(QXAsymEncrypt) X(QXAsymDecrypt) X(QXAsymExchange) X(QXAsymImportKey)       \
    X(QXAsymImportKeyNoSymmParam) X(QXAsymExportKey) X(QXImportSessionKey) X(QXSymmInitKey) X(QXSymmEncrypt)   \
    X(QXSymmDecrypt) X(QXReadSN) X(QXWriteSN) X(QXReadLabel) X(QXWriteLabel) X(QXReadTokenInfo)                \
    X(QXWriteTokenInfo) X(QXGetRandom) X(QXGetFreeSpace) X(QXGetLifeCycle) X(QXSetLifeCycle) X(QXGetATR)       \
    X(QXGetProviderName) X(QXSetAppFlags) X(QXGetAppFlags)

namespace skfkc {
#define SKFKC_DECLARE(name)            \
    using FN_##name = ::FN_##name;     \
    extern FN_##name* p##name;
KEYCORE_BOUND_FUNCTION_LIST(SKFKC_DECLARE)
#undef SKFKC_DECLARE

// How many names the last load bound, in list order (83 when complete).
int BoundFunctionCount();
}  // namespace skfkc

// Opens szDir + "libkeycore.so" (szDir ends in '/'; null: the bare name; a
// path over 255 characters is refused) with lazy binding and binds the 83
// names. 1 when the library is open and every name bound, else 0; after a
// missing name the library stays open with the names before it bound.
short LoadLib_KeyCore(long reserved, char* szDir);
// Binds the names from an open module in list order; 1 when all were found.
short load_dll_fun(void* module);
// Closes the library when open and clears every pointer.
void FreeLib_KeyCore(void);

#endif  // SKF_KEYCORE_BINDING_H
