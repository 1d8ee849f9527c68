// KeyCoreTypes.h - the function types of the 83 token-manager functions that
// the providers and the certificate tool bind, in namespace skfkc. They are
// the token manager's own types (keycore/include), so that a change on
// either side breaks the build; a family whose types the token manager's
// headers do not carry yet is typed here after its documented signatures.
#ifndef SKF_KEYCORE_TYPES_H
#define SKF_KEYCORE_TYPES_H

#include "keycore_api.h"
#include "qx_file_info.h"

// Gives the binding code one set of function types by aliasing the token manager's global types
// into namespace skfkc. Nothing here runs: an alias is the same type as its source, so a pointer
// declared through skfkc has exactly the token manager's signature and needs no cast. The struct
// is only declared, which is enough to pass pointers to it; code that reads its fields needs the
// full definition. It stands outside the namespace on purpose, since a declaration inside would
// create a separate type, skfkc::_QXContainerInfo, that does not match the global one.
struct _QXContainerInfo;

namespace skfkc {

using FN_NDEstablishContext = ::FN_NDEstablishContext;
using FN_NDReleaseContext = ::FN_NDReleaseContext;
using FN_NDTransmit = ::FN_NDTransmit;
using FN_NDOpen = ::FN_NDOpen;
using FN_NDClose = ::FN_NDClose;
using FN_NDGetSlotList = ::FN_NDGetSlotList;
using FN_NDGetSlotName = ::FN_NDGetSlotName;
using FN_NDOpenByName = ::FN_NDOpenByName;
using FN_NDWaitForDevEvent = ::FN_NDWaitForDevEvent;
using FN_NDCancelWaitForDevEvent = ::FN_NDCancelWaitForDevEvent;
using FN_NDBeginTransaction = ::FN_NDBeginTransaction;
using FN_NDEndTransaction = ::FN_NDEndTransaction;
using FN_QXVerifyPIN = ::FN_QXVerifyPIN;
using FN_QXVerifyPINSetMode = ::FN_QXVerifyPINSetMode;
using FN_QXChangePIN = ::FN_QXChangePIN;
using FN_QXUnlockUserPIN = ::FN_QXUnlockUserPIN;
using FN_QXGetPINRemainTimes = ::FN_QXGetPINRemainTimes;
using FN_QXIsDefaultPINChanged = ::FN_QXIsDefaultPINChanged;
using FN_QXSCardGetPINStatus = ::FN_QXSCardGetPINStatus;
using FN_QXIsEnablePinCache = ::FN_QXIsEnablePinCache;
using FN_NDSetPINCache = ::FN_NDSetPINCache;
using FN_QXExternAuth = ::FN_QXExternAuth;
using FN_QXVerifyDevAuthKey = ::FN_QXVerifyDevAuthKey;
using FN_QXChangeDevAuthKey = ::FN_QXChangeDevAuthKey;
using FN_QXClearPINCache = ::FN_QXClearPINCache;
using FN_QXEnumContainer = ::FN_QXEnumContainer;
using FN_QXOpenContainer = ::FN_QXOpenContainer;
using FN_QXNewContainer = ::FN_QXNewContainer;
using FN_QXDelContainer = ::FN_QXDelContainer;
using FN_QXDelIncompleteContainers = ::FN_QXDelIncompleteContainers;
using FN_QXDeleteFileInContainer = ::FN_QXDeleteFileInContainer;
using FN_QXBindPriKeyToContainer = ::FN_QXBindPriKeyToContainer;
using FN_QXWriteFileToContainer = ::FN_QXWriteFileToContainer;
using FN_QXReadFileFromContainer = ::FN_QXReadFileFromContainer;
using FN_QXGetContainerName = ::FN_QXGetContainerName;
using FN_QXGetContainerInfo = ::FN_QXGetContainerInfo;
using FN_QXGetContainersCount = ::FN_QXGetContainersCount;
using FN_QXGetFreePriKeyFID = ::FN_QXGetFreePriKeyFID;
using FN_QXGetRelativeFIDInContainer = ::FN_QXGetRelativeFIDInContainer;
using FN_QXCheckKeyPairWithCert = ::FN_QXCheckKeyPairWithCert;
using FN_QXCreateFile = ::FN_QXCreateFile;
using FN_QXReadFile = ::FN_QXReadFile;
using FN_QXWriteFile = ::FN_QXWriteFile;
using FN_QXGetFileSize = ::FN_QXGetFileSize;
using FN_QXSelectFile = ::FN_QXSelectFile;
using FN_QXDeleteFile = ::FN_QXDeleteFile;
using FN_QXInitADF = ::FN_QXInitADF;
using FN_QXInitMF = ::FN_QXInitMF;
using FN_QXCreateADF = ::FN_QXCreateADF;
using FN_QXSCardEraseEF = ::FN_QXSCardEraseEF;
using FN_QXSetCurrentADF = ::FN_QXSetCurrentADF;
using FN_QXGetCurrentADF = ::FN_QXGetCurrentADF;
using FN_QXPrepareBinFile = ::FN_QXPrepareBinFile;
using FN_QXGetFreeDataObjectFID = ::FN_QXGetFreeDataObjectFID;
using FN_QXRegisterDataObject = ::FN_QXRegisterDataObject;
using FN_QXGetDataObjectsList = ::FN_QXGetDataObjectsList;
using FN_QXAsymGenerateKeyPair = ::FN_QXAsymGenerateKeyPair;
using FN_QXAsymSign = ::FN_QXAsymSign;
using FN_QXAsymVerify = ::FN_QXAsymVerify;
using FN_QXAsymEncrypt = ::FN_QXAsymEncrypt;
using FN_QXAsymDecrypt = ::FN_QXAsymDecrypt;
using FN_QXAsymExchange = ::FN_QXAsymExchange;
using FN_QXAsymImportKey = ::FN_QXAsymImportKey;
using FN_QXAsymImportKeyNoSymmParam = ::FN_QXAsymImportKeyNoSymmParam;
using FN_QXAsymExportKey = ::FN_QXAsymExportKey;
using FN_QXImportSessionKey = ::FN_QXImportSessionKey;
using FN_QXSymmInitKey = ::FN_QXSymmInitKey;
using FN_QXSymmEncrypt = ::FN_QXSymmEncrypt;
using FN_QXSymmDecrypt = ::FN_QXSymmDecrypt;
using FN_QXReadSN = ::FN_QXReadSN;
using FN_QXWriteSN = ::FN_QXWriteSN;
using FN_QXReadLabel = ::FN_QXReadLabel;
using FN_QXWriteLabel = ::FN_QXWriteLabel;
using FN_QXReadTokenInfo = ::FN_QXReadTokenInfo;
using FN_QXWriteTokenInfo = ::FN_QXWriteTokenInfo;
using FN_QXGetRandom = ::FN_QXGetRandom;
using FN_QXGetFreeSpace = ::FN_QXGetFreeSpace;
using FN_QXGetLifeCycle = ::FN_QXGetLifeCycle;
using FN_QXSetLifeCycle = ::FN_QXSetLifeCycle;
using FN_QXGetATR = ::FN_QXGetATR;
using FN_QXGetProviderName = ::FN_QXGetProviderName;
using FN_QXSetAppFlags = ::FN_QXSetAppFlags;
using FN_QXGetAppFlags = ::FN_QXGetAppFlags;

}  // namespace skfkc

#endif  // SKF_KEYCORE_TYPES_H
