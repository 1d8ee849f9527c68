/*
 * keycore_token_api.h - the token and application functions (application set-up, serial number,
 * label, token information, life cycle, random, free space, flags).
 * Function types (FN_) for callers that bind libkeycore.so by name; the
 * library itself declares the prototypes (KEYCORE_DECLARE_PROTOTYPES).
 *
 * Results are KeyCoreResult values (keycore_result.h): 0, 7 for a null or
 * all-ones handle or a missing required pointer, 0x32 for a handle that is not
 * live, 0x54 when the key-model plug-in lacks the command, the key's refusals
 * translated by TransSCardSW. QXSetCurrentADF, QXGetCurrentADF (callback 17 of
 * the plug-in table) and QXInitMF are declared in keycore_api.h.
 */
#ifndef KEYCORE_TOKEN_API_H
#define KEYCORE_TOKEN_API_H

#include "keycore_result.h"
#include "qxa_ids.h"

#ifdef __cplusplus
extern "C" {
#endif

#define KEYCORE_APPFLAGS_COUNT 16u
#define KEYCORE_LABEL_LEN 32u           /* the key's label: 32 bytes, NUL-padded          */
#define KEYCORE_SN_BUFFER 64u           /* room of a serial-number text                   */
#define KEYCORE_ATR_BUFFER 71u          /* room of an ATR                                  */
#define KEYCORE_PROVIDER_BUFFER 264u    /* room of the provider name                       */

/*
 * Initialises the application for a new holder: sets the user PIN (none given:
 * the reset dialog asks for it), clears every container and key pair, the token
 * information, the application flags and the cached PIN. A key with an
 * enterprise serial number asks for confirmation first (1 when declined). The
 * label (at most 32 characters, null = the model's) and the PIN length are
 * checked before anything is shown or sent: 7. The SO PIN and the retry counts
 * are passed to the plug-in, which keeps the counts of the application's creation.
 */
typedef unsigned long FN_QXInitADF(long hDev, const char* szLabel, unsigned char bCosKeyID, unsigned char* lpUserPin,
                                   unsigned long dwUserPinLen, unsigned char cbUserPinRetryCount,
                                   unsigned char* lpSOPin, unsigned long dwSOPinLen,
                                   unsigned char cbSOPinRetryCount);
/* Creates the application directory: name, user PIN, its length and retry
 * count, SO PIN, its length and retry count, label, (unused), DF file ID, DF
 * access byte. 0x80000211 when the plug-in refused or stopped. */
typedef unsigned long FN_QXCreateADF(long hDev, char* szName, unsigned char* pbUserPIN, unsigned long dwUserPINLen,
                                     unsigned char bUserRetry, unsigned char* pbSOPIN, unsigned long dwSOPINLen,
                                     unsigned char bSORetry, char* szLabel, char* szReserved, unsigned short wDFID,
                                     unsigned short wDFRights);
/* Deletes file wFID of the current directory (0x80000213 when refused). */
typedef unsigned long FN_QXSCardEraseEF(long hDev, unsigned short wFID);
/* szSN holds at least KEYCORE_SN_BUFFER bytes; a NUL-terminated text. */
typedef unsigned long FN_QXReadSN(long hDev, char* szSN);
typedef unsigned long FN_QXWriteSN(long hDev, char* szSN);
typedef unsigned long FN_QXGetLifeCycle(long hDev, unsigned char* pbLifeCycle);
/* bLifeCycle 1 or 2 (else 7). */
typedef unsigned long FN_QXSetLifeCycle(long hDev, unsigned char bLifeCycle);
/* pbATR holds at least KEYCORE_ATR_BUFFER bytes; *pdwATRLen: length out. */
typedef unsigned long FN_QXGetATR(long hDev, unsigned char* pbATR, unsigned long* pdwATRLen);
/* dwRandomLen random bytes from the key (at least 1). */
typedef unsigned long FN_QXGetRandom(long hDev, unsigned long dwRandomLen, unsigned char* pbRandom);
typedef unsigned long FN_QXGetFreeSpace(long hDev, short bMF, unsigned long* pdwFreeSpace);
/* szLabel holds at least 33 bytes; bMF non-zero: the master file's label,
 * else the application's. 0x80000215 when it cannot be read. */
typedef unsigned long FN_QXReadLabel(long hDev, char* szLabel, short bMF);
/* At most 32 characters (else 7); 0x80000216 when the key refused the write. */
typedef unsigned long FN_QXWriteLabel(long hDev, char* szLabel, short bMF);
/* szProvName holds at least KEYCORE_PROVIDER_BUFFER bytes. */
typedef unsigned long FN_QXGetProviderName(long hDev, char* szProvName);
/* pTokenInfo: a PKCS#11 CK_TOKEN_INFO (unsigned long integers). Read: 2 when
 * the serial number is longer than 16 characters, 0x80000215 when a file
 * cannot be read; write: 0x80000216 when the key refused a write. */
typedef unsigned long FN_QXReadTokenInfo(long hDev, unsigned char* pTokenInfo);
typedef unsigned long FN_QXWriteTokenInfo(long hDev, unsigned char* pTokenInfo);
typedef unsigned long FN_QXSetAppFlags(long hDev, AppFLGType type, unsigned char bValue);
typedef unsigned long FN_QXGetAppFlags(long hDev, AppFLGType type, unsigned char* pbValue);

#ifdef KEYCORE_DECLARE_PROTOTYPES
#ifndef KEYCORE_EXPORT
#define KEYCORE_EXPORT __attribute__((visibility("default")))
#endif
#define KEYCORE_DECLARE(name) KEYCORE_EXPORT FN_##name name;
KEYCORE_DECLARE(QXInitADF)
KEYCORE_DECLARE(QXCreateADF)
KEYCORE_DECLARE(QXSCardEraseEF)
KEYCORE_DECLARE(QXReadSN)
KEYCORE_DECLARE(QXWriteSN)
KEYCORE_DECLARE(QXGetLifeCycle)
KEYCORE_DECLARE(QXSetLifeCycle)
KEYCORE_DECLARE(QXGetATR)
KEYCORE_DECLARE(QXGetRandom)
KEYCORE_DECLARE(QXGetFreeSpace)
KEYCORE_DECLARE(QXReadLabel)
KEYCORE_DECLARE(QXWriteLabel)
KEYCORE_DECLARE(QXGetProviderName)
KEYCORE_DECLARE(QXReadTokenInfo)
KEYCORE_DECLARE(QXWriteTokenInfo)
KEYCORE_DECLARE(QXSetAppFlags)
KEYCORE_DECLARE(QXGetAppFlags)
#undef KEYCORE_DECLARE
#endif

#ifdef __cplusplus
} /* extern "C" */
#endif

#endif /* KEYCORE_TOKEN_API_H */
