/*
 * quillvela_config.h - the package configuration record.
 *
 * The auxiliary library (libaux) fills one QuillVelaConfig per process and
 * hands out a pointer to it (AuxLoadQuillVelaIni). Every deliverable reads it
 * in place by fixed byte offsets, and the key-model plug-in copies it whole
 * into each device record, so this is a binary layout: little-endian,
 * 25560 bytes, natural alignment (no packing is needed: every field already
 * sits on a multiple of its own size). Reserved areas keep their place and
 * are never read. No deliverable writes the record.
 */
#ifndef QUILLVELA_CONFIG_H
#define QUILLVELA_CONFIG_H

#include <stddef.h>
#include <stdint.h>

#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ != __ORDER_LITTLE_ENDIAN__
#error "QuillVelaConfig is a little-endian layout read in place"
#endif

#ifdef __cplusplus
#define QV_STATIC_ASSERT(cond, msg) static_assert(cond, msg)
extern "C" {
#else
#define QV_STATIC_ASSERT(cond, msg) _Static_assert(cond, msg)
#endif

#define QV_CONFIG_SIZE 25560u
#define QV_TEXT_SIZE 260u          /* every 260-byte text field            */
#define QV_MODEL_ROW_COUNT 10u
#define QV_MODEL_ROW_SIZE 624u
#define QV_MODEL_LABEL_SIZE 38u

/* Per-model settings; row j lies at offset 16712 + 624 * j of the record. */
typedef struct ModelConfigRow {
    char     szModelPattern[260];    /*   0 AuxExpMatch pattern; "" = row unused  */
    uint16_t wWaitOnChangePIN;       /* 260 wait dialog while a PIN change is confirmed */
    uint16_t wWaitOnInitADF;         /* 262 wait dialog while the application is initialised */
    uint16_t wWaitOnGenKey;          /* 264 wait dialog during on-key key generation */
    uint16_t wWaitOnUnlockPIN;       /* 266 wait dialog while the user PIN is unblocked */
    uint16_t wFIPS;                  /* 268 the model has a FIPS mode          */
    char     szWaitImage[260];       /* 270 wait-dialog image, relative to the library directory */
    char     szLabel[38];            /* 530 default token label of the model   */
    int64_t  dwWaitTime2;            /* 568 seconds; also the trade confirmation time */
    int64_t  dwWaitTime1;            /* 576 seconds                            */
    int64_t  dwLowTriesThreshold;    /* 584 confirm-on-key wait at <= this many tries */
    int64_t  dwWaitTime4;            /* 592 seconds                            */
    int64_t  dwTradeAlgMask;         /* 600 bit (hash id - 1): hash confirmable on the key */
    int64_t  dwBlockMs;              /* 608 wait-dialog block time, ms         */
    int64_t  dwFrequencyMs;          /* 616 wait-dialog refresh period, ms     */
} ModelConfigRow;

typedef struct QuillVelaConfig {
    char     szProviderName[260];    /*     0 provider name of the key package  */
    uint32_t dwMinPINLen;            /*   260 shortest PIN accepted             */
    uint32_t dwMaxPINLen;            /*   264 longest PIN accepted              */
    uint32_t dwNoProtectedAuthPath;  /*   268 0 = PKCS#11 token reports a protected auth path */
    uint32_t dwPINCacheMode;         /*   272 0 off, 1 one entry per user, other: one per process */
    uint32_t dwPINCacheLogin;        /*   276 PKCS#11 login may use the PIN cache */
    uint32_t dwReserved280;          /*   280 */
    uint32_t dwContainerCount;       /*   284 N containers on the key           */
    uint32_t dwDataObjectCount;      /*   288 M data-object slots on the key    */
    uint32_t dwCoverPolicy;          /*   292 1 = reuse first container without certificate */
    uint32_t dwTradeHashMask;        /*   296 bit (hash id - 1): PKCS#11 sends whole message */
    uint32_t dwLabelFromContainer;   /*   300 PKCS#11 objects take the container name as label */
    uint8_t  bReserved304[280];      /*   304 */
    uint32_t dwUISessionFlag;        /*   584 flag of every prompt session      */
    uint32_t dwAppFIDCount;          /*   588 application DF IDs tried from 0x4D01 */
    char     szDevEnumFilter[260];   /*   592 device-name filter ("name,value;" items) */
    char     szDevNamePattern[260];  /*   852 pattern a device text must match  */
    uint8_t  bReserved1112[15600];   /*  1112 */
    ModelConfigRow ModelRows[10];    /* 16712 per-model rows 0 to 9             */
    uint8_t  bReserved22952[2600];   /* 22952 */
    uint32_t dwServerDataCache;      /* 25552 keep file contents in the server's data cache */
    uint32_t dwReserved25556;        /* 25556 */
} QuillVelaConfig;

QV_STATIC_ASSERT(sizeof(ModelConfigRow) == QV_MODEL_ROW_SIZE, "ModelConfigRow is 624 bytes");
QV_STATIC_ASSERT(offsetof(ModelConfigRow, szModelPattern) == 0, "row layout");
QV_STATIC_ASSERT(offsetof(ModelConfigRow, wWaitOnChangePIN) == 260, "row layout");
QV_STATIC_ASSERT(offsetof(ModelConfigRow, wWaitOnInitADF) == 262, "row layout");
QV_STATIC_ASSERT(offsetof(ModelConfigRow, wWaitOnGenKey) == 264, "row layout");
QV_STATIC_ASSERT(offsetof(ModelConfigRow, wWaitOnUnlockPIN) == 266, "row layout");
QV_STATIC_ASSERT(offsetof(ModelConfigRow, wFIPS) == 268, "row layout");
QV_STATIC_ASSERT(offsetof(ModelConfigRow, szWaitImage) == 270, "row layout");
QV_STATIC_ASSERT(offsetof(ModelConfigRow, szLabel) == 530, "row layout");
QV_STATIC_ASSERT(offsetof(ModelConfigRow, dwWaitTime2) == 568, "row layout");
QV_STATIC_ASSERT(offsetof(ModelConfigRow, dwWaitTime1) == 576, "row layout");
QV_STATIC_ASSERT(offsetof(ModelConfigRow, dwLowTriesThreshold) == 584, "row layout");
QV_STATIC_ASSERT(offsetof(ModelConfigRow, dwWaitTime4) == 592, "row layout");
QV_STATIC_ASSERT(offsetof(ModelConfigRow, dwTradeAlgMask) == 600, "row layout");
QV_STATIC_ASSERT(offsetof(ModelConfigRow, dwBlockMs) == 608, "row layout");
QV_STATIC_ASSERT(offsetof(ModelConfigRow, dwFrequencyMs) == 616, "row layout");

QV_STATIC_ASSERT(sizeof(QuillVelaConfig) == QV_CONFIG_SIZE, "QuillVelaConfig is 25560 bytes");
QV_STATIC_ASSERT(offsetof(QuillVelaConfig, szProviderName) == 0, "record layout");
QV_STATIC_ASSERT(offsetof(QuillVelaConfig, dwMinPINLen) == 260, "record layout");
QV_STATIC_ASSERT(offsetof(QuillVelaConfig, dwMaxPINLen) == 264, "record layout");
QV_STATIC_ASSERT(offsetof(QuillVelaConfig, dwNoProtectedAuthPath) == 268, "record layout");
QV_STATIC_ASSERT(offsetof(QuillVelaConfig, dwPINCacheMode) == 272, "record layout");
QV_STATIC_ASSERT(offsetof(QuillVelaConfig, dwPINCacheLogin) == 276, "record layout");
QV_STATIC_ASSERT(offsetof(QuillVelaConfig, dwContainerCount) == 284, "record layout");
QV_STATIC_ASSERT(offsetof(QuillVelaConfig, dwDataObjectCount) == 288, "record layout");
QV_STATIC_ASSERT(offsetof(QuillVelaConfig, dwCoverPolicy) == 292, "record layout");
QV_STATIC_ASSERT(offsetof(QuillVelaConfig, dwTradeHashMask) == 296, "record layout");
QV_STATIC_ASSERT(offsetof(QuillVelaConfig, dwLabelFromContainer) == 300, "record layout");
QV_STATIC_ASSERT(offsetof(QuillVelaConfig, dwUISessionFlag) == 584, "record layout");
QV_STATIC_ASSERT(offsetof(QuillVelaConfig, dwAppFIDCount) == 588, "record layout");
QV_STATIC_ASSERT(offsetof(QuillVelaConfig, szDevEnumFilter) == 592, "record layout");
QV_STATIC_ASSERT(offsetof(QuillVelaConfig, szDevNamePattern) == 852, "record layout");
QV_STATIC_ASSERT(offsetof(QuillVelaConfig, ModelRows) == 16712, "record layout");
QV_STATIC_ASSERT(offsetof(QuillVelaConfig, bReserved22952) == 22952, "record layout");
QV_STATIC_ASSERT(offsetof(QuillVelaConfig, dwServerDataCache) == 25552, "record layout");

#ifdef __cplusplus
} /* extern "C" */
#endif

#endif /* QUILLVELA_CONFIG_H */
