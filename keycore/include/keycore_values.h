/*
 * keycore_values.h - the value sets of the token manager's interface, written
 * once for every caller: the kinds of a container's files (TypeOfFile), key
 * and certificate usages, the kinds of signing and import input, PIN roles,
 * application flags, device events (KCE_) and the token manager's own
 * results (KCR_). The algorithm identifiers are the algorithm library's
 * (qxa_ids.h, included here).
 *
 * Plain C with no other names: a client whose own headers define PKCS#11
 * result names (CKR_) includes this header rather than keycore_result.h,
 * which includes it. Enumerations cross the interface as 32-bit values.
 */
#ifndef KEYCORE_VALUES_H
#define KEYCORE_VALUES_H

#include "qxa_ids.h"

/* The kind of a file inside a key container. The signature pair's files are
 * 1 to 4, the exchange pair's the same plus 7; the object kinds (1, 2, 4, 8,
 * 9, 11) hold a PKCS#11 object record, 3 and 10 the DER certificate alone,
 * 21 to 24 the key-pair files. 20 is a data-object file (in no container). */
typedef enum TypeOfFile {
    FILE_SIGN_PRI_OBJ = 1,
    FILE_SIGN_PUB_OBJ = 2,
    FILE_SIGN_CERT = 3,
    FILE_SIGN_CERT_OBJ = 4,
    FILE_EXCH_PRI_OBJ = 8,
    FILE_EXCH_PUB_OBJ = 9,
    FILE_EXCH_CERT = 10,
    FILE_EXCH_CERT_OBJ = 11,
    FILE_DATA_OBJ = 20,
    FILE_SIGN_PRI_KEY = 21,
    FILE_SIGN_PUB_KEY = 22,
    FILE_EXCH_PRI_KEY = 23,
    FILE_EXCH_PUB_KEY = 24
} TypeOfFile;

/* A key pair's use: 2 the signature pair; any other value is taken as the
 * exchange pair. */
typedef enum UsageOfKeyPair { KEY_USAGE_EXCHANGE = 1, KEY_USAGE_SIGNATURE = 2 } UsageOfKeyPair;

/* Passed on to the key model unread; callers pass 0. */
typedef enum UsageOfCertificate { CERT_USAGE_ANY = 0 } UsageOfCertificate;

/* What the data of a signature or verification is: the ready block (RSA) or
 * digest (SM2), a digest to be padded (RSA), or the whole message, which the
 * token manager hashes. */
typedef enum TypeOfSignInputData {
    SIGN_INPUT_BLOCK = 0,
    SIGN_INPUT_DIGEST = 1,
    SIGN_INPUT_MESSAGE = 2
} TypeOfSignInputData;

/* The form of imported key data: a key pair wrapped under a session key, a
 * private key, a public key (with file ID 0 and SM2: the key's temporary
 * public key). */
typedef enum AsymKeyImportType {
    ASYM_IMPORT_PAIR = 1, /* a key pair; the key model builds the same command as for 2 */
    ASYM_IMPORT_WRAPPED_PAIR = 2,
    ASYM_IMPORT_PRIVATE = 3,
    ASYM_IMPORT_PUBLIC = 5
} AsymKeyImportType;

/* Passed on to the key model with a wrapped key import; callers pass 1. */
typedef enum ImportDataType { IMPORT_DATA_DEFAULT = 1 } ImportDataType;

/* Session-key number on the key. */
typedef unsigned int SymmKeyID;

/* PIN references: 1 the administrator (security officer) PIN, 2 the user PIN. */
typedef enum RoleofUser { ROLE_ADMIN = 1, ROLE_USER = 2 } RoleofUser;

/* Position of a flag byte in the application's flag file (16 bytes). */
typedef enum AppFLGType {
    APPFLG_LANGUAGE = 0,        /* display language of a key with a display        */
    APPFLG_TRADE_ENCODING = 1,  /* transaction-text encoding (stored value minus 1) */
    APPFLG_PIN_CACHE = 2,       /* 1 = the key allows the PIN cache                 */
    APPFLG_LAST = 15            /* the file's last byte: every position is a value  */
} AppFLGType;

/* Device events of NDWaitForDevEvent. */
#define KCE_NO_EVENT 0x8UL
#define KCE_INSERTED 0x65UL
#define KCE_REMOVED 0x32UL
#define KCE_CANCELLED 0x190UL
#define KCE_FAILED 0x5UL

/* The token manager's own results (KeyCoreResult). Beside them it answers 0,
 * PKCS#11 result values for the usual failures, and KCR_SW(sw) for a status
 * word of the key that has no row of its own. */
#define KCR_BUFFER_TOO_SMALL 0x150UL /* an output's room below its length (stored) */
/* Shares its value with TSR_NOT_INITIALIZED of the device access library
 * (qxk_results.h), which the token manager never passes on. */
#define KCR_DEFAULT_PIN_REFUSED 0x80000101UL
#define KCR_DATA_LEN_RANGE 0x80000209UL
#define KCR_CREATE_APP_FAILED 0x80000211UL
#define KCR_ERASE_FAILED 0x80000213UL
#define KCR_FILE_READ_FAILED 0x80000215UL
#define KCR_FILE_WRITE_FAILED 0x80000216UL
#define KCR_NO_MORE_CONTAINERS 0x80000304UL
#define KCR_PROMPT_FAILED 0x80000801UL
#define KCR_KEY_TIMEOUT 0x80000A01UL
#define KCR_KEY_STATUS_D103 0x80000A04UL
#define KCR_SW_BASE 0x90000000UL
#define KCR_SW(sw) (KCR_SW_BASE + (unsigned long)(sw))
/* The status words callers test for: the security state does not allow the
 * command (no PIN verified), no such file or nothing stored in it, and wrong
 * parameters (the file functions: the object exists already). */
#define KCR_SW_SECURITY_STATUS KCR_SW(0x6982)
#define KCR_SW_FILE_NOT_FOUND KCR_SW(0x6A82)
#define KCR_SW_WRONG_PARAMETERS KCR_SW(0x6A86)

#endif /* KEYCORE_VALUES_H */
