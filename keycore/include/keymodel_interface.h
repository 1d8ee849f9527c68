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
 * Slot signatures of the later command families are added here as they are
 * built; a slot is called only through its own PFN_ type.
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

/* A slot as stored; cast to its PFN_ type to call it. */
typedef void (*KeyModelSlot)(void);

struct ExternDevRefFunction {
    KeyModelSlot slot[KEYMODEL_DEV_SLOT_COUNT];
};
struct ExternContainerFunction {
    KeyModelSlot slot[KEYMODEL_CONTAINER_SLOT_COUNT];
};

/* Slot signatures (device row). */
typedef short (*PFN___ProbeDevRef)(long hDev);
typedef unsigned long (*PFN___LineProtect_Init)(long hDev);
/* mode 1: encrypt a command, 0: decrypt a response; output as long as input. */
typedef unsigned long (*PFN___LineProtect_EncAPDU)(long hDev, unsigned char* pbIn, unsigned long dwInLen,
                                                   unsigned char* pbOut, short mode);
typedef unsigned long (*PFN___LineProtect_Release)(long hDev);
/* 0 = the command travels encrypted. */
typedef unsigned long (*PFN___LineProtect_NeedEncrypt)(long hDev, unsigned char* pbComm, unsigned long dwCommLen);
typedef unsigned long (*PFN___LineProtect_APDUOverTime)(long hDev, unsigned char* pbComm, unsigned long dwCommLen,
                                                        unsigned long* pdwTimeClass);
/* External authentication with the 16-byte key; returns the status word. */
typedef unsigned long (*PFN___SCardExternAuth)(long hDev, unsigned char* pbKey);
/* Slot 11: non-zero when the key allows PIN caching. */
typedef short (*PFN___IsEnablePinCache)(long hDev);
typedef unsigned long (*PFN___SCardImportSessionKey)(long hDev, SymmKeyID id, QXA_AsymAID alg,
                                                     unsigned char bPriKeyFID, unsigned char* pbData,
                                                     unsigned long ulDataLen);

/* Slot signatures (container row). */
typedef short (*PFN___ProbeContainer)(long hDev);
/* Selects the file and gives its size (pdwSize may be null); status word. */
typedef unsigned long (*PFN___SCardSelectFile)(long hDev, unsigned long dwFID, unsigned long* pdwSize);
/* Creates the file from its 10-byte template; status word. */
typedef unsigned long (*PFN___SCardCreateFile)(long hDev, unsigned long dwFID, const unsigned char* pbTemplate,
                                               unsigned long dwLen);

/* Plug-in exports outside the rows. */
typedef void (*PFN___ProbeDevEnumFilter)(char* szOut);
typedef void (*PFN___SetCallBackFunction)(const void* pTable);

#ifdef __cplusplus
class CProtectedPIN;
#else
typedef struct CProtectedPIN CProtectedPIN;
#endif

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
/* The typed slot of a row, or null when the row or the slot is empty. */
template <class PFN>
inline PFN DevSlot(const ExternDevRefFunction* row, int slot)
{
    if (!row || IsEmptySlot(row->slot[slot])) return nullptr;
    return reinterpret_cast<PFN>(row->slot[slot]);
}
template <class PFN>
inline PFN ContainerSlot(const ExternContainerFunction* row, int slot)
{
    if (!row || IsEmptySlot(row->slot[slot])) return nullptr;
    return reinterpret_cast<PFN>(row->slot[slot]);
}
#endif

#endif /* KEYCORE_KEYMODEL_INTERFACE_H */
