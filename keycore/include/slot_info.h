/*
 * slot_info.h - the device record _SlotInfo and the rules of device handles.
 *
 * A device handle is the address of a _SlotInfo, made by NDOpen/NDOpenByName
 * and freed by NDClose. The token manager keeps the set of live handles and
 * never reads through any other value:
 *   - 0 and all-ones are never handles: 7 (CKR_ARGUMENTS_BAD);
 *   - a value that is not live: 0x32 (CKR_DEVICE_REMOVED) from the token
 *     functions, NDTransmit and NDGetPINCache, 7 from the other ND functions;
 *   - a live record whose dwTag is not SLOTINFO_TAG: 7.
 * An address once handed out is never handed out again for another key
 * while the library is loaded (the record's pages stay reserved after
 * NDClose), so a stale handle is refused instead of reaching another key.
 *
 * The key-model plug-in reads the record through the handle and fills the
 * model fields (bDisplayKey up to, not including, pDevRef) when it claims a
 * key; both deliverables compile this one layout.
 */
#ifndef KEYCORE_SLOT_INFO_H
#define KEYCORE_SLOT_INFO_H

#include <stdint.h>

#include "quillvela_config.h"

#define SLOTINFO_TAG 0x534C4F54ULL
#define SLOTINFO_NAME_SIZE 264u
#define SLOTINFO_SN_SIZE 64u
#define SLOTINFO_DEVINFO_SIZE 64u
#define SLOTINFO_ATR_SIZE 71u
#define SLOTINFO_SHOWINFO_SIZE 2048u
#define SLOTINFO_COSVERSION_SIZE 32u
#define SLOTINFO_LABEL_SIZE 38u

#ifdef __cplusplus
extern "C" {
#endif

struct ExternDevRefFunction;
struct ExternContainerFunction;

typedef struct _SlotInfo {
    uint64_t dwTag;                           /* SLOTINFO_TAG                                */
    uint64_t hContext;                        /* device-access context NDOpen was given      */
    uint64_t hToken;                          /* device-access connection (QXK_Connect)      */
    uint64_t dwSlotID;                        /* token ID                                    */
    char szSlotName[SLOTINFO_NAME_SIZE];      /* reader name, NUL-terminated                 */
    uint64_t dwLineProtect;                   /* non-zero while the protected line is on     */
    uint8_t bLineID;                          /* line ID of the protected line               */
    char szSN[SLOTINFO_SN_SIZE];              /* serial number text; "" when none at open    */
    char szDevInfo[SLOTINFO_DEVINFO_SIZE];    /* device information text                     */
    uint8_t bATR[SLOTINFO_ATR_SIZE];          /* answer to reset                             */
    uint64_t dwATRLen;                        /* valid bytes in bATR                         */
    char szProviderName[SLOTINFO_NAME_SIZE];  /* provider name from the configuration        */
    uint64_t dwCurrentADF;                    /* directory made current last (0 = none)      */
    uint8_t bEnumIndex;                       /* next position of a container enumeration    */
    QuillVelaConfig Config;                   /* plug-in's copy of the configuration record  */
    /* Model settings: the plug-in clears bDisplayKey .. pDevRef (exclusive). */
    uint8_t bDisplayKey;                      /* 1 = model with display and buttons          */
    uint64_t dwLowTriesThreshold;             /* confirm-on-key wait at <= this many tries   */
    uint16_t wWaitOnChangePIN;
    uint16_t wWaitOnUnlockPIN;
    uint16_t wWaitOnInitADF;
    uint16_t wWaitOnGenKey;
    char szShowInfo[SLOTINFO_SHOWINFO_SIZE];  /* wait dialog's WaitShowInfo text             */
    uint16_t wFIPS;                           /* model has a FIPS mode                       */
    char szCOSVersion[SLOTINFO_COSVERSION_SIZE]; /* "V5" for this family                     */
    char szLabel[SLOTINFO_LABEL_SIZE];        /* default token label of the model            */
    uint64_t dwTradeAlgMask;                  /* bit (hash id - 1): confirmable on the key   */
    uint64_t dwTradeTimeout;                  /* confirmation time of transaction signing    */
    /* Bound plug-in rows (token manager). */
    const struct ExternDevRefFunction* pDevRef;
    const struct ExternContainerFunction* pContainer;
    uint16_t wNoPINDialog;                    /* 1 = no PIN dialog; 0x6982 instead           */
} _SlotInfo;

#ifdef __cplusplus
} /* extern "C" */

#include <cstddef>

static_assert(offsetof(_SlotInfo, dwTag) == 0, "the tag is the record's first 64-bit word");
static_assert(offsetof(_SlotInfo, bDisplayKey) < offsetof(_SlotInfo, pDevRef),
              "model settings lie before the bound rows");

/* The record behind a handle; only for values already checked as live. */
inline _SlotInfo* SlotFromHandle(long hDev) { return reinterpret_cast<_SlotInfo*>(hDev); }
/* 0 and all-ones are never handles. */
inline bool IsNullDeviceHandle(long hDev) { return hDev == 0 || hDev == -1L; }
#endif

#endif /* KEYCORE_SLOT_INFO_H */
