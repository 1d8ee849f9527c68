/*
 * keymodel_interface.h - the key-model plug-in interface.
 *
 * A plug-in is a shared library in the token manager's own folder whose file
 * name holds "libkeymodel_". The token manager binds, by plain name:
 *   - a row of 32 device functions (ExternDevRefFunction) and a row of 18
 *     container functions (ExternContainerFunction); a name the plug-in lacks
 *     leaves its slot empty (null) and callers of an empty slot answer 0x54;
 *   - __ProbeDevEnumFilter(char* szOut): the plug-in's device-name filter
 *     text ("name,value;" items) into a 264-byte zeroed buffer;
 *   - __SetCallBackFunction(const void* pTable): hands the plug-in the
 *     CallbackFunctionTable; the plug-in copies it (it lives for the call).
 * Every slot's type is written once below (FN_<name>); the plug-in's exports
 * are checked against them when it is compiled, and a slot is called only
 * through the type of its slot number.
 */
#ifndef KEYCORE_KEYMODEL_INTERFACE_H
#define KEYCORE_KEYMODEL_INTERFACE_H

#include "keycore_result.h"
#include "qxa_ids.h"
#include "slot_info.h"

#define KEYMODEL_FILE_MARK "libkeymodel_"
#define KEYMODEL_FILTER_SIZE 264u
#define KEYMODEL_DEV_SLOT_COUNT 32
#define KEYMODEL_CONTAINER_SLOT_COUNT 18
#define KEYMODEL_CALLBACK_COUNT 18

/* Device row: KEYMODEL_DEVREF_NAMES(X) expands X(slot, name) in slot order. */
#define KEYMODEL_DEVREF_NAMES(X)                 \
    X(0, __ProbeDevRef)                          \
    X(1, __LineProtect_Init)                     \
    X(2, __LineProtect_EncAPDU)                  \
    X(3, __LineProtect_Release)                  \
    X(4, __LineProtect_NeedEncrypt)              \
    X(5, __LineProtect_APDUOverTime)             \
    X(6, __SCardExternAuth)                      \
    X(7, __SCardVerifyPIN)                       \
    X(8, __SCardChangePIN)                       \
    X(9, __SCardUnlockPIN)                       \
    X(10, __SCardGetPINStatus)                   \
    X(11, __IsEnablePinCache)                    \
    X(12, __AsymSign_Prepare)                    \
    X(13, __AsymSign_ProcTrade)                  \
    X(14, __AsymSign_GetTradeSignature)          \
    X(15, __SCardInitADF)                        \
    X(16, __SCardCreateADF)                      \
    X(17, __SCardEraseEF)                        \
    X(18, __SCardImportRSAKeys)                  \
    X(19, __SCardImportRSAKeysNoSymmParam)       \
    X(20, __SCardImportSM2Keys)                  \
    X(21, __SCardImportSM2KeysNoSymmParam)       \
    X(22, __SCardImportSessionKey)               \
    X(23, __SCardGenerateRSAKey)                 \
    X(24, __SCardGenerateSM2Key)                 \
    X(25, __SCardRSADec)                         \
    X(26, __SCardRSAEnc)                         \
    X(27, __SCardRSAVerify)                      \
    X(28, __SCardRSASign)                        \
    X(29, __SCardSM2PubKeyEnc)                   \
    X(30, __SCardSM2PriKeyDec)                   \
    X(31, __SCardGenerateKeyPair_Prepare)

/* Container row, in slot order. */
#define KEYMODEL_CONTAINER_NAMES(X)              \
    X(0, __ProbeContainer)                       \
    X(1, __NewContainer)                         \
    X(2, __OpenContainer)                        \
    X(3, __EnumContainer)                        \
    X(4, __DelContainer)                         \
    X(5, __DeleteFileInContainer)                \
    X(6, __GetContainerInfo)                     \
    X(7, __BindPriKeyToContainer)                \
    X(8, __GetContainersCount)                   \
    X(9, __GetFreePriKeyFID)                     \
    X(10, __WriteFileToContainer)                \
    X(11, __ReadFileFromContainer)               \
    X(12, __GetContainerName)                    \
    X(13, __DelIncompleteContainers)             \
    X(14, __GetRelativeFIDInContainer)           \
    X(15, __SCardSelectFile)                     \
    X(16, __PrepareBinFile)                      \
    X(17, __SCardCreateFile)

/* Slot numbers: KM_DEV___ProbeDevRef == 0, KM_CON___SCardSelectFile == 15 ... */
#define KEYMODEL_DEV_ENUM(slot, name) KM_DEV_##name = slot,
#define KEYMODEL_CON_ENUM(slot, name) KM_CON_##name = slot,
enum KeyModelDevSlot { KEYMODEL_DEVREF_NAMES(KEYMODEL_DEV_ENUM) };
enum KeyModelContainerSlot { KEYMODEL_CONTAINER_NAMES(KEYMODEL_CON_ENUM) };
#undef KEYMODEL_DEV_ENUM
#undef KEYMODEL_CON_ENUM

/* A slot as stored; called only through the type of its slot (DevSlot,
 * ContainerSlot below). */
typedef void (*KeyModelSlot)(void);

struct ExternDevRefFunction {
    KeyModelSlot slot[KEYMODEL_DEV_SLOT_COUNT];
};
struct ExternContainerFunction {
    KeyModelSlot slot[KEYMODEL_CONTAINER_SLOT_COUNT];
};

#ifdef __cplusplus
class CProtectedPIN;
#else
typedef struct CProtectedPIN CProtectedPIN;
#endif
struct _QXContainerInfo;

/*
 * The plug-in's contract: the type of every slot, FN_<slot name>, each
 * written once here. The plug-in declares its exports through these types
 * (a definition that differs does not compile), and the token manager calls
 * a slot only through the type of its slot number.
 *
 * Arguments: the device handle first (the address of the device record);
 * algorithm identifiers are the 32-bit enumerations of qxa_ids.h, and the
 * other enumerations of the interface (UsageOfKeyPair, UsageOfCertificate,
 * TypeOfSignInputData, TypeOfFile, ImportDataType) 32-bit unsigned int.
 * Results are status words (CardStatusWord) or KeyCoreResult values; the
 * probes and __IsEnablePinCache answer 16-bit truth values.
 */

/* ---- device row ---- */
/* 0 */
typedef short FN___ProbeDevRef(long hDev);
/* 1 */
typedef unsigned long FN___LineProtect_Init(long hDev);
/* 2: mode 1 encrypts a command, 0 decrypts a response; output as long as input. */
typedef unsigned long FN___LineProtect_EncAPDU(long hDev, unsigned char* pbIn, unsigned long dwInLen,
                                               unsigned char* pbOut, short mode);
/* 3 */
typedef unsigned long FN___LineProtect_Release(long hDev);
/* 4: 0 = the command travels encrypted. */
typedef unsigned long FN___LineProtect_NeedEncrypt(long hDev, unsigned char* pbComm, unsigned long dwCommLen);
/* 5: the time-out class of a command; 1 = it must not be retried. */
typedef unsigned long FN___LineProtect_APDUOverTime(long hDev, unsigned char* pbComm, unsigned long dwCommLen,
                                                    unsigned long* pdwTimeClass);
/* 6: external authentication with the 16-byte key. */
typedef unsigned long FN___SCardExternAuth(long hDev, unsigned char* pbKey);
/* 7 to 10: the PIN commands; role 1 administrator, 2 user. */
typedef unsigned long FN___SCardVerifyPIN(long hDev, unsigned char role, CProtectedPIN* pPIN);
typedef unsigned long FN___SCardChangePIN(long hDev, unsigned char role, CProtectedPIN* pOldPIN,
                                          CProtectedPIN* pNewPIN);
typedef unsigned long FN___SCardUnlockPIN(long hDev, unsigned char p1, unsigned char p2, CProtectedPIN* pSOPIN,
                                          CProtectedPIN* pNewUserPIN);
/* The two-byte PIN status record into pbStatus. */
typedef unsigned long FN___SCardGetPINStatus(long hDev, unsigned char role, unsigned char* pbStatus);
/* 11: non-zero when the key allows PIN caching. */
typedef short FN___IsEnablePinCache(long hDev);
/* 12 to 14: signing, and transactions confirmed on a key with a display.
 * A null output asks for the length of the prepared input only. */
typedef unsigned long FN___AsymSign_Prepare(long hDev, QXA_HashAID hash, QXA_AsymAID alg, unsigned int certUsage,
                                            unsigned long dwPriKeyFID, CProtectedPIN* pPIN, unsigned int inputType,
                                            const unsigned char* pbData, unsigned long dwDataLen,
                                            unsigned char* pbOut, unsigned long* pdwOutLen, short* pbIsTrade);
typedef unsigned long FN___AsymSign_ProcTrade(long hDev, QXA_AsymAID alg, unsigned long dwPriKeyFID,
                                              const unsigned char* pbData, unsigned long dwDataLen);
typedef unsigned long FN___AsymSign_GetTradeSignature(long hDev, unsigned char* pbSignature,
                                                      unsigned long* pdwSignatureLen);
/* 15 to 17: the application directory (the arguments of QXInitADF and
 * QXCreateADF in their order). */
typedef unsigned long FN___SCardInitADF(long hDev, const char* szLabel, unsigned char bCosKeyID,
                                        CProtectedPIN* pUserPIN, unsigned long dwUserPINLen,
                                        unsigned char bUserRetry, unsigned char* pbSOPIN, unsigned long dwSOPINLen,
                                        unsigned char bSORetry);
typedef unsigned long FN___SCardCreateADF(long hDev, const char* szName, unsigned char* pbUserPIN,
                                          unsigned long dwUserPINLen, unsigned char bUserRetry,
                                          unsigned char* pbSOPIN, unsigned long dwSOPINLen, unsigned char bSORetry,
                                          const char* szLabel, char* szReserved, unsigned short wDFID,
                                          unsigned short wDFRights);
typedef unsigned long FN___SCardEraseEF(long hDev, unsigned short wFID);
/* 18 to 22: key-pair and session-key import. */
typedef unsigned long FN___SCardImportRSAKeys(long hDev, SymmKeyID sessionKeyID, QXA_SymmAID wrapAlg,
                                              unsigned char bPriKeyFID, AsymKeyImportType form,
                                              const unsigned char* pbData, unsigned long dwDataLen,
                                              unsigned int dataType);
typedef unsigned long FN___SCardImportRSAKeysNoSymmParam(long hDev, unsigned char bPriKeyFID, AsymKeyImportType form,
                                                         const unsigned char* pbData, unsigned long dwDataLen);
typedef unsigned long FN___SCardImportSM2Keys(long hDev, SymmKeyID sessionKeyID, QXA_SymmAID wrapAlg,
                                              unsigned char bPriKeyFID, AsymKeyImportType form,
                                              const unsigned char* pbData, unsigned long dwDataLen,
                                              unsigned int dataType);
/* pKey: the SM2 key record (two unused 64-bit words, the key length in bits
 * as a 64-bit word, the address of the key bytes). */
typedef unsigned long FN___SCardImportSM2KeysNoSymmParam(long hDev, unsigned char bPriKeyFID, AsymKeyImportType form,
                                                         const void* pKey, unsigned long dwKeyLen);
typedef unsigned long FN___SCardImportSessionKey(long hDev, SymmKeyID sessionKeyID, QXA_AsymAID alg,
                                                 unsigned char bPriKeyFID, unsigned char* pbData,
                                                 unsigned long dwDataLen);
/* 23, 24: key generation on the key; the public key in key-file form. */
typedef unsigned long FN___SCardGenerateRSAKey(long hDev, unsigned long dwPriKeyFID, QXA_AsymAID alg,
                                               unsigned int usage, unsigned char* pbPubKey,
                                               unsigned long* pdwPubKeyLen, short bShowWait);
typedef unsigned long FN___SCardGenerateSM2Key(long hDev, unsigned long dwPriKeyFID, QXA_AsymAID alg,
                                               unsigned int usage, unsigned char* pbPubKey,
                                               unsigned long* pdwPubKeyLen, short bShowWait);
/* 25 to 30: RSA and SM2 operations; *pdwOutLen is the room in, the length out. */
typedef unsigned long FN___SCardRSADec(long hDev, unsigned long dwPriKeyFID, QXA_AsymAID alg,
                                       const unsigned char* pbIn, unsigned long dwInLen, unsigned char* pbOut,
                                       unsigned long* pdwOutLen);
typedef unsigned long FN___SCardRSAEnc(long hDev, unsigned long dwPubKeyFID, QXA_AsymAID alg,
                                       const unsigned char* pbIn, unsigned long dwInLen, unsigned char* pbOut,
                                       unsigned long* pdwOutLen);
typedef unsigned long FN___SCardRSAVerify(long hDev, unsigned long dwPubKeyFID, QXA_AsymAID alg,
                                          const unsigned char* pbExpected, unsigned long dwExpectedLen,
                                          const unsigned char* pbSignature);
typedef unsigned long FN___SCardRSASign(long hDev, unsigned long dwPriKeyFID, QXA_AsymAID alg,
                                        const unsigned char* pbBlock, unsigned long dwBlockLen,
                                        unsigned char* pbSignature, unsigned long* pdwSignatureLen);
typedef unsigned long FN___SCardSM2PubKeyEnc(long hDev, unsigned char bPubKeyFID, const unsigned char* pbIn,
                                             unsigned long dwInLen, unsigned char* pbOut, unsigned long* pdwOutLen);
typedef unsigned long FN___SCardSM2PriKeyDec(long hDev, unsigned char bPriKeyFID, const unsigned char* pbIn,
                                             unsigned long dwInLen, unsigned char* pbOut, unsigned long* pdwOutLen);
/* 31: called before each key-pair generation (clears what it must once the
 * generation succeeded). */
typedef unsigned long FN___SCardGenerateKeyPair_Prepare(long hDev, QXA_AsymAID alg, unsigned int usage,
                                                        unsigned long dwPriKeyFID);

/* ---- container row ---- */
/* 0 */
typedef short FN___ProbeContainer(long hDev);
/* 1 to 4, 6 to 9, 12, 13: the container index. entries: the plug-in's own
 * index entries or null (read from the key). */
typedef unsigned long FN___NewContainer(long hDev, const char* szName, short bSilent, unsigned long* pdwIndex);
typedef unsigned long FN___OpenContainer(long hDev, const char* szName, unsigned long* pdwIndex);
typedef unsigned long FN___EnumContainer(long hDev, unsigned long dwContainerType, short bFirst, const void* entries,
                                         unsigned long* pdwIndex, char* szName);
typedef unsigned long FN___DelContainer(long hDev, unsigned long dwIndex);
typedef unsigned long FN___GetContainerInfo(long hDev, unsigned long dwIndex, struct _QXContainerInfo* pInfo);
typedef unsigned long FN___BindPriKeyToContainer(long hDev, unsigned long dwIndex, unsigned long dwPriKeyFID,
                                                 unsigned int usage, QXA_AsymAID alg);
typedef unsigned long FN___GetContainersCount(long hDev, const void* entries, unsigned long dwEntries,
                                              unsigned long* pdwCount);
typedef unsigned long FN___GetFreePriKeyFID(long hDev, unsigned char* pbFID);
typedef unsigned long FN___GetContainerName(long hDev, unsigned long dwIndex, char* szName);
typedef unsigned long FN___DelIncompleteContainers(long hDev, QXA_AsymAID alg);
/* 5, 10, 11, 14: the files of a container (fileType: TypeOfFile). */
typedef unsigned long FN___DeleteFileInContainer(long hDev, unsigned long dwIndex, unsigned int fileType);
typedef unsigned long FN___WriteFileToContainer(long hDev, unsigned long dwIndex, unsigned int fileType,
                                                const unsigned char* pbData, unsigned long dwDataLen);
typedef unsigned long FN___ReadFileFromContainer(long hDev, unsigned long dwIndex, unsigned int fileType,
                                                 unsigned char* pbData, unsigned long* pdwDataLen);
typedef unsigned long FN___GetRelativeFIDInContainer(long hDev, unsigned int sourceType, unsigned long dwSourceFID,
                                                     unsigned int destinationType,
                                                     unsigned long* pdwDestinationFID, unsigned long* pdwIndex);
/* 15: selects the file and gives its size (pdwSize may be null). */
typedef unsigned long FN___SCardSelectFile(long hDev, unsigned long dwFID, unsigned long* pdwSize);
/* 16: makes sure a binary file of dwSize bytes exists under dwFID. */
typedef unsigned long FN___PrepareBinFile(long hDev, unsigned long dwFID, unsigned long dwSize);
/* 17: creates the file from its 10-byte template. */
typedef unsigned long FN___SCardCreateFile(long hDev, unsigned long dwFID, const unsigned char* pbTemplate,
                                           unsigned long dwLen);

/* ---- plug-in exports outside the rows ---- */
typedef void FN___ProbeDevEnumFilter(char* szOut);
typedef void FN___SetCallBackFunction(const void* pTable);
#define KEYMODEL_BINDING_NAMES(X) X(__ProbeDevEnumFilter) X(__SetCallBackFunction)

/* PFN_<slot name>: a pointer to the slot's function. Made from the name
 * lists, so a slot without its type above does not compile. */
#define KEYMODEL_SLOT_POINTER(slot, name) typedef FN_##name* PFN_##name;
#define KEYMODEL_BINDING_POINTER(name) typedef FN_##name* PFN_##name;
KEYMODEL_DEVREF_NAMES(KEYMODEL_SLOT_POINTER)
KEYMODEL_CONTAINER_NAMES(KEYMODEL_SLOT_POINTER)
KEYMODEL_BINDING_NAMES(KEYMODEL_BINDING_POINTER)
#undef KEYMODEL_SLOT_POINTER
#undef KEYMODEL_BINDING_POINTER

/* The token manager's functions handed to each plug-in, in table order. */
typedef unsigned long (*PFN_CB_SCardEraseFile)(long hDev, unsigned long dwFID);
typedef unsigned long (*PFN_CB_SCardDeleteFile)(long hDev, unsigned long dwFID);
typedef unsigned long (*PFN_CB_SCardReadBin)(long hDev, unsigned long dwFID, unsigned long dwOffset,
                                             unsigned char* pbData, unsigned long* pdwLen);
typedef unsigned long (*PFN_CB_SCardUpdateBin)(long hDev, unsigned long dwFID, unsigned long dwOffset,
                                               const unsigned char* pbData, unsigned long dwLen);
typedef unsigned long (*PFN_CB_QXGetKeyValue)(long hDev, unsigned long dwKeyType, unsigned char* pbKey,
                                              unsigned long* pulKeyLen);
typedef unsigned long (*PFN_CB_SCardVerifyPIN_Proc)(long hDev, RoleofUser role, CProtectedPIN* pPIN,
                                                    unsigned long* pdwRemain, short bUseCache);
typedef unsigned long (*PFN_CB_SCardChangePIN_Proc)(long hDev, RoleofUser role, CProtectedPIN* pOld,
                                                    CProtectedPIN* pNew, unsigned long* pdwRemain);
typedef unsigned long (*PFN_CB_SCardExternAuth)(long hDev, unsigned long dwFID);
typedef unsigned long (*PFN_CB_SCardGotoFIPSMode)(long hDev);
typedef unsigned long (*PFN_CB_SCardGetChallenge)(long hDev, unsigned long dwLen, unsigned char* pbOut);
typedef unsigned long (*PFN_CB_NDTransmit)(long hDev, unsigned char* pbComm, unsigned long dwCommLen,
                                           unsigned char* pbResp, unsigned long* pdwRespLen);
typedef unsigned long (*PFN_CB_NDSetPINCache)(long hDev, CProtectedPIN* pPIN);
typedef unsigned long (*PFN_CB_SCardDigest)(long hDev, unsigned char bHashAlg, unsigned char bP1,
                                            unsigned char* pbData, unsigned long dwDataLen,
                                            unsigned char* pbDigest, unsigned long* pdwDigestLen);
typedef unsigned long (*PFN_CB_SCardWriteKeyDESMAC)(long hDev, unsigned char P1, unsigned char P2,
                                                    unsigned char* pbKeyData, unsigned char bKeyLen,
                                                    unsigned long mode, unsigned char* pbMACKey,
                                                    unsigned char bUnused);
typedef unsigned long (*PFN_CB_SCardReset)(long hDev, unsigned char* pbATR, unsigned long* pdwLen);
typedef unsigned long (*PFN_CB_QXGetCurrentADF)(long hDev, unsigned short* pwADF);

typedef struct CallbackFunctionTable {
    PFN_CB_SCardEraseFile SCardEraseFile;            /*  0 */
    PFN_CB_SCardDeleteFile SCardDeleteFile;          /*  1 */
    PFN_CB_SCardReadBin SCardReadBin;                /*  2 */
    PFN_CB_SCardUpdateBin SCardUpdateBin;            /*  3 */
    PFN_CB_SCardReadBin SCardReadMFBin;              /*  4 */
    PFN_CB_SCardUpdateBin SCardUpdateMFBin;          /*  5 */
    PFN_CB_QXGetKeyValue QXGetKeyValue;              /*  6 */
    PFN_CB_SCardVerifyPIN_Proc SCardVerifyPIN_Proc;  /*  7 */
    PFN_CB_SCardChangePIN_Proc SCardChangePIN_Proc;  /*  8 */
    PFN_CB_SCardExternAuth SCardExternAuth;          /*  9 */
    PFN_CB_SCardGotoFIPSMode SCardGotoFIPSMode;      /* 10 */
    PFN_CB_SCardGetChallenge SCardGetChallenge;      /* 11 */
    PFN_CB_NDTransmit NDTransmit;                    /* 12 */
    PFN_CB_NDSetPINCache NDSetPINCache;              /* 13 */
    PFN_CB_SCardDigest SCardDigest;                  /* 14 */
    PFN_CB_SCardWriteKeyDESMAC SCardWriteKeyDESMAC;  /* 15 */
    PFN_CB_SCardReset SCardReset;                    /* 16 */
    PFN_CB_QXGetCurrentADF QXGetCurrentADF;          /* 17 */
} CallbackFunctionTable;

#ifdef __cplusplus
static_assert(sizeof(CallbackFunctionTable) == KEYMODEL_CALLBACK_COUNT * sizeof(void*),
              "18 entries, no padding");

/* An empty slot is null or all-ones. */
inline bool IsEmptySlot(KeyModelSlot s)
{
    return s == nullptr || reinterpret_cast<long>(s) == -1L;
}

/* The type of each slot number: KeyModelDevSlotType<KM_DEV___SCardRSASign>::type
 * is PFN___SCardRSASign. */
template <KeyModelDevSlot S>
struct KeyModelDevSlotType;
template <KeyModelContainerSlot S>
struct KeyModelContainerSlotType;
#define KEYMODEL_DEV_TYPE(slot, name) \
    template <>                       \
    struct KeyModelDevSlotType<KM_DEV_##name> { typedef PFN_##name type; };
#define KEYMODEL_CON_TYPE(slot, name) \
    template <>                       \
    struct KeyModelContainerSlotType<KM_CON_##name> { typedef PFN_##name type; };
KEYMODEL_DEVREF_NAMES(KEYMODEL_DEV_TYPE)
KEYMODEL_CONTAINER_NAMES(KEYMODEL_CON_TYPE)
#undef KEYMODEL_DEV_TYPE
#undef KEYMODEL_CON_TYPE

/* Slot S of a row, typed by its slot number; null when the row or the slot
 * is empty. */
template <KeyModelDevSlot S>
inline typename KeyModelDevSlotType<S>::type DevSlot(const ExternDevRefFunction* row)
{
    if (!row || IsEmptySlot(row->slot[S])) return nullptr;
    return reinterpret_cast<typename KeyModelDevSlotType<S>::type>(row->slot[S]);
}
template <KeyModelContainerSlot S>
inline typename KeyModelContainerSlotType<S>::type ContainerSlot(const ExternContainerFunction* row)
{
    if (!row || IsEmptySlot(row->slot[S])) return nullptr;
    return reinterpret_cast<typename KeyModelContainerSlotType<S>::type>(row->slot[S]);
}
/* Fills slot S of a row (rows made by hand: tests, stand-in key models);
 * only a function of the slot's type fits. */
template <KeyModelDevSlot S>
inline void SetDevSlot(ExternDevRefFunction& row, typename KeyModelDevSlotType<S>::type fn)
{
    row.slot[S] = reinterpret_cast<KeyModelSlot>(fn);
}
template <KeyModelContainerSlot S>
inline void SetContainerSlot(ExternContainerFunction& row, typename KeyModelContainerSlotType<S>::type fn)
{
    row.slot[S] = reinterpret_cast<KeyModelSlot>(fn);
}
#endif

#endif /* KEYCORE_KEYMODEL_INTERFACE_H */
