/*
 * aux_api.h - the functions of the auxiliary library libaux.so.
 *
 * Every user opens libaux.so at run time and binds its functions by name, so
 * this header gives function types (FN_) and pointer types (PFN_); the
 * prototypes are declared only when AUX_DECLARE_PROTOTYPES is defined, since
 * the binders keep process-wide pointers named exactly like the functions
 * (PFN_AuxExpMatch AuxExpMatch;). libaux declares its exports from the same
 * function types, so a signature change breaks the build on both sides.
 *
 * Result codes of the unsigned long functions (AUX_R_*):
 *   0           success
 *   5           a file or system call failed
 *   7           an argument is missing or out of range
 *   0x150       the caller's buffer is too small (the length needed is given back)
 *   0x90006A82  nothing of that name (setting, registered certificate)
 */
#ifndef AUX_API_H
#define AUX_API_H

#include "quillvela_config.h"

#ifdef __cplusplus
extern "C" {
#endif

#define AUX_LIBRARY_FILE "libaux.so"

#define AUX_R_OK 0x0UL
#define AUX_R_FAILED 0x5UL
#define AUX_R_ARGUMENTS_BAD 0x7UL
#define AUX_R_BUFFER_TOO_SMALL 0x150UL
#define AUX_R_NOT_FOUND 0x90006A82UL

/* AuxRegUserCert key specifications. */
#define AUX_KEYSPEC_EXCHANGE 1UL
#define AUX_KEYSPEC_SIGNATURE 2UL

/* Sizes the callers use for AuxRegUserCert's output and container names. */
#define AUX_REG_OUTPUT_SIZE 256u
#define AUX_CONTAINER_NAME_BUFFER 256u
#define AUX_CONTAINER_NAME_MAX 127u

/*
 * The package configuration record, loaded once per process from the INI
 * file beside libaux.so (see platform/aux/README.md). szDir, the caller's own
 * directory or null, is accepted and not used to find the file: every
 * deliverable of one process gets the same record. Null when the INI file
 * exists but cannot be read. The record belongs to the library and stays
 * valid and unchanged until libaux.so is unloaded (callers free it last).
 */
typedef const QuillVelaConfig* FN_AuxLoadQuillVelaIni(const char* szDir);

/*
 * printf-style line into the library's own log file (TMPDIR or /tmp,
 * "QXAux.log"). Result AUX_R_OK, or AUX_R_FAILED when the line could not be
 * written. Never pass PINs or key material.
 */
typedef unsigned long FN_AuxWriteLog(const char* szTag, const char* szFormat, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 2, 3)))
#endif
    ;

/*
 * Registers a DER certificate written into a key container in the user's
 * certificate store, with its provider name, container name and key
 * specification (1 exchange, 2 signature). szOut (256 bytes) receives the
 * store entry's name, the certificate's SHA-1 thumbprint in hexadecimal.
 */
typedef unsigned long FN_AuxRegUserCert(const unsigned char* pbCert, unsigned long ulCertLen,
                                        const char* szProvider, const char* szContainer,
                                        unsigned long dwKeySpec, char* szOut);

/* Removes the certificate's entry from the user's certificate store. */
typedef unsigned long FN_AuxUnRegUserCert(const unsigned char* pbCert, unsigned long ulCertLen);

/*
 * Writes a new, unique container name into szName (at least 39 bytes; the
 * callers pass 256): a braced GUID of 38 characters and a NUL.
 */
typedef unsigned long FN_AuxGenContainerName(char* szName);

/*
 * 1 when the whole text matches the pattern, else 0. Pattern syntax: '*' any
 * run of characters, '?' one character, [abc] [a-z] [!abc] one character of
 * (not of) a set, '\' takes the next character literally, '|' separates
 * alternatives. Letters match without regard to case.
 */
typedef short FN_AuxExpMatch(const char* szText, const char* szPattern);

/*
 * One built-in secret or constant (default PINs, device-key derivation
 * tables, the line verification key), in its binary form: the characters of
 * a text setting, the bytes of a hexadecimal one. pbValue null asks for the
 * length. A NUL is written after the value when the buffer has room for it;
 * it is not counted in *pulValueLen. Callers wipe secrets after use.
 */
typedef unsigned long FN_AuxGetSetting(const char* szSection, const char* szKey,
                                       unsigned char* pbValue, unsigned long* pulValueLen);

/*
 * The six functions that every user of libaux binds, in binding order:
 * AUX_FUNCTION_LIST(X) expands X(name) for each. AuxGetSetting is bound
 * only by the code that needs a secret setting.
 */
#define AUX_FUNCTION_LIST(X) \
    X(AuxLoadQuillVelaIni)   \
    X(AuxWriteLog)           \
    X(AuxRegUserCert)        \
    X(AuxUnRegUserCert)      \
    X(AuxGenContainerName)   \
    X(AuxExpMatch)

#define AUX_FUNCTION_COUNT 6

#define AUX_DECLARE_PFN(name) typedef FN_##name* PFN_##name;
AUX_FUNCTION_LIST(AUX_DECLARE_PFN)
AUX_DECLARE_PFN(AuxGetSetting)
#undef AUX_DECLARE_PFN

/* Prototypes, for the library itself and code that links it directly. */
#ifdef AUX_DECLARE_PROTOTYPES
#define AUX_DECLARE_PROTOTYPE(name) FN_##name name;
AUX_FUNCTION_LIST(AUX_DECLARE_PROTOTYPE)
AUX_DECLARE_PROTOTYPE(AuxGetSetting)
#undef AUX_DECLARE_PROTOTYPE
#endif

/* Sections and keys of the secrets and constants served by AuxGetSetting. */
#define AUX_SECTION_SECRETS "Secrets"
#define AUX_KEY_DEFAULT_USER_PIN "DefaultUserPIN"       /* 6 ASCII digits       */
#define AUX_KEY_AUTHORISATION_PIN "AuthorisationPIN"    /* 6 ASCII characters   */
#define AUX_SECTION_DEVICE_KEY "DeviceKey"
#define AUX_KEY_ALG0 "ALG0"                             /* 128 bytes            */
#define AUX_KEY_ALG1 "ALG1"                             /* 128 bytes            */
#define AUX_KEY_C0 "C0"                                 /* 16 bytes             */
#define AUX_KEY_C1 "C1"                                 /* 16 bytes             */
#define AUX_SECTION_LINE_PROTECT "LineProtect"
#define AUX_KEY_VERIFY_MODULUS "VerifyKeyModulus"       /* 128 bytes, big-endian */
#define AUX_KEY_VERIFY_EXPONENT "VerifyKeyExponent"     /* 1 to 4 bytes, big-endian */

#ifdef __cplusplus
} /* extern "C" */
#endif

#endif /* AUX_API_H */
