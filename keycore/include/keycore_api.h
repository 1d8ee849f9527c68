/*
 * keycore_api.h - the exported ND (device) and QX (token) functions of the
 * token manager libkeycore.so, as function types (FN_) for callers that bind
 * the library by name. Prototypes are declared only with
 * KEYCORE_DECLARE_PROTOTYPES (the library itself), since binders keep
 * pointers named like the functions.
 *
 * Device handles: see slot_info.h. Results: KeyCoreResult (keycore_result.h);
 * NDTransmit returns the key's status word.
 */
#ifndef KEYCORE_API_H
#define KEYCORE_API_H

#include "keycore_result.h"

#ifdef __cplusplus
class CProtectedPIN;
extern "C" {
#else
typedef struct CProtectedPIN CProtectedPIN;
#endif

#define KEYCORE_LIBRARY_FILE "libkeycore.so"
/* NDTransmit never writes more response data than this. */
#define KEYCORE_MAX_RESPONSE_DATA 2053u
/* Longest command NDTransmit takes (7-byte extended header, 2048 data bytes). */
#define KEYCORE_MAX_COMMAND 2055u

/* Device layer. */
typedef unsigned long FN_NDEstablishContext(long* phContext);
typedef unsigned long FN_NDReleaseContext(long hContext);
typedef unsigned long FN_NDGetSlotList(long hContext, unsigned long dwMaxSlotCount, unsigned long* pdwSlotList,
                                       unsigned long* pdwSlotCount);
/* szSlotName holds at least 264 bytes. */
typedef unsigned long FN_NDGetSlotName(long hContext, unsigned long dwSlotID, char* szSlotName);
typedef unsigned long FN_NDWaitForDevEvent(long hContext, unsigned long* pdwSlotID, short bBlock);
typedef unsigned long FN_NDCancelWaitForDevEvent(long hContext);
typedef unsigned long FN_NDOpen(long hContext, unsigned long dwSlotID, long* phDev);
typedef unsigned long FN_NDOpenByName(long hContext, const char* szSlotName, long* phDev);
typedef unsigned long FN_NDClose(long hDev);
typedef unsigned long FN_NDBeginTransaction(long hDev);
typedef unsigned long FN_NDEndTransaction(long hDev);
/* pbResp must hold the command's longest answer; at most
 * KEYCORE_MAX_RESPONSE_DATA bytes are ever written. */
typedef unsigned long FN_NDTransmit(long hDev, unsigned char* pbComm, unsigned long dwCommLen,
                                    unsigned char* pbResp, unsigned long* pdwRespLen);
typedef unsigned long FN_NDGetPINCache(long hDev, CProtectedPIN* pPIN);
typedef unsigned long FN_NDSetPINCache(long hDev, CProtectedPIN* pPIN);

/* Device keys, external authentication, device-authentication key. */
typedef unsigned long FN_QXGetKeyValue(long hDev, unsigned long dwKeyType, unsigned char* pbKey,
                                       unsigned long* pulKeyLen);
typedef unsigned long FN_QXExternAuth(long hDev, unsigned long dwFID);
/* pbAuthData: the 16-byte cryptogram (dwAuthDataLen must be 16). */
typedef unsigned long FN_QXVerifyDevAuthKey(long hDev, unsigned char* pbAuthData, unsigned long dwAuthDataLen);
/* pbKey: the new key, 1 to 32 bytes. */
typedef unsigned long FN_QXChangeDevAuthKey(long hDev, unsigned char* pbKey, unsigned long dwKeyLen);
typedef unsigned long FN_QXInitMF(long hDev, unsigned char, unsigned char*, unsigned long, unsigned char,
                                  unsigned char*, unsigned long, unsigned char);
typedef unsigned long FN_QXSetCurrentADF(long hDev, unsigned short wADF);
typedef unsigned long FN_QXGetCurrentADF(long hDev, unsigned short* pwADF);

/* PIN functions. */
typedef unsigned long FN_QXVerifyPIN(long hDev, RoleofUser Role, unsigned char* pbPIN, unsigned long dwPINLen,
                                     unsigned long* pdwRemainTimes, short bUseCache);
typedef unsigned long FN_QXVerifyPINSetMode(long hDev, unsigned short wMode);
typedef unsigned long FN_QXChangePIN(long hDev, RoleofUser Role, unsigned char* pbOldPIN,
                                     unsigned long dwOldPINLen, unsigned char* pbNewPIN, unsigned long dwNewPINLen,
                                     unsigned long* pdwRemainTimes);
typedef unsigned long FN_QXUnlockUserPIN(long hDev, unsigned char* pbUnlockPIN, unsigned long dwUnlockPINLen,
                                         unsigned char* pbNewUserPIN, unsigned long dwNewUserPINLen,
                                         unsigned long* pdwRemainTimes);
typedef unsigned long FN_QXIsDefaultPINChanged(long hDev, RoleofUser Role, short* pbChanged);
typedef unsigned long FN_QXSCardGetPINStatus(long hDev, RoleofUser Role, unsigned char* pbStatus);
typedef unsigned long FN_QXGetPINRemainTimes(long hDev, RoleofUser Role, unsigned long* pdwRemainTimes);
typedef void FN_QXClearPINCache(long hDev, unsigned short wADF);
typedef short FN_QXIsEnablePinCache(long hDev);

#ifdef KEYCORE_DECLARE_PROTOTYPES
#define KEYCORE_EXPORT __attribute__((visibility("default")))
#define KEYCORE_DECLARE(name) KEYCORE_EXPORT FN_##name name;
KEYCORE_DECLARE(NDEstablishContext)
KEYCORE_DECLARE(NDReleaseContext)
KEYCORE_DECLARE(NDGetSlotList)
KEYCORE_DECLARE(NDGetSlotName)
KEYCORE_DECLARE(NDWaitForDevEvent)
KEYCORE_DECLARE(NDCancelWaitForDevEvent)
KEYCORE_DECLARE(NDOpen)
KEYCORE_DECLARE(NDOpenByName)
KEYCORE_DECLARE(NDClose)
KEYCORE_DECLARE(NDBeginTransaction)
KEYCORE_DECLARE(NDEndTransaction)
KEYCORE_DECLARE(NDTransmit)
KEYCORE_DECLARE(NDGetPINCache)
KEYCORE_DECLARE(NDSetPINCache)
KEYCORE_DECLARE(QXGetKeyValue)
KEYCORE_DECLARE(QXExternAuth)
KEYCORE_DECLARE(QXVerifyDevAuthKey)
KEYCORE_DECLARE(QXChangeDevAuthKey)
KEYCORE_DECLARE(QXInitMF)
KEYCORE_DECLARE(QXSetCurrentADF)
KEYCORE_DECLARE(QXGetCurrentADF)
KEYCORE_DECLARE(QXVerifyPIN)
KEYCORE_DECLARE(QXVerifyPINSetMode)
KEYCORE_DECLARE(QXChangePIN)
KEYCORE_DECLARE(QXUnlockUserPIN)
KEYCORE_DECLARE(QXIsDefaultPINChanged)
KEYCORE_DECLARE(QXSCardGetPINStatus)
KEYCORE_DECLARE(QXGetPINRemainTimes)
KEYCORE_DECLARE(QXClearPINCache)
KEYCORE_DECLARE(QXIsEnablePinCache)
#undef KEYCORE_DECLARE
#endif

#ifdef __cplusplus
} /* extern "C" */
#endif

/* The other families of exported functions, one header each. */
#include "keycore_container_api.h"
#include "keycore_token_api.h"
#include "keycore_file_api.h"
#include "keycore_key_api.h"

#endif /* KEYCORE_API_H */
