/* QXLog.h - the exported functions of libqxlog.
 *
 * Other libraries load libqxlog at run time and bind LogA and LogW by name;
 * this header gives their prototypes and the record kinds of the %i
 * conversion. Messages use the library's own conversions (see log/README.md),
 * not printf's. */
#ifndef QX_LOG_H
#define QX_LOG_H

#include <stdio.h>
#include <wchar.h>
#include <dirent.h>
#include <sys/stat.h>

/* The library marks its exports; to its users the names are plain. */
#ifdef QXLOG_BUILDING
#define QXLOG_API __attribute__((visibility("default")))
#else
#define QXLOG_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Record kind read by %i before its record pointer. */
enum LogStructKind {
    LOG_STRUCT_NONE = 0,
    LOG_STRUCT_UKEYINFO = 8,
    LOG_STRUCT_DEVINFO = 9,
    LOG_STRUCT_FILEATTRIBUTE = 10,
    LOG_STRUCT_RSAPRIVATEKEYBLOB = 11,
    LOG_STRUCT_RSAPUBLICKEYBLOB = 12,
    LOG_STRUCT_ECCPUBLICKEYBLOB = 13,
    LOG_STRUCT_ECCCIPHERBLOB = 14,
    LOG_STRUCT_ECCSIGNATUREBLOB = 15,
    LOG_STRUCT_ECCPRIVATEKEYBLOB = 16,
    LOG_STRUCT_BLOCKCIPHERPARAM = 17
};

/* Appends one line to the day file; a line tagged "APDULOG" is dropped.
 * The two numbers are not read. errno is left as it was. */
QXLOG_API void LogA(const char* szTag, unsigned long, unsigned long, const char* szFormat, ...);
QXLOG_API void LogW(const wchar_t* szTag, unsigned long, unsigned long, const wchar_t* szFormat, ...);

typedef void (*PFN_LogA)(const char*, unsigned long, unsigned long, const char*, ...);
typedef void (*PFN_LogW)(const wchar_t*, unsigned long, unsigned long, const wchar_t*, ...);

/* Wide-path forms of the C library calls of the same narrow name. */
QXLOG_API FILE* wfopen(const wchar_t* path, const wchar_t* mode);
QXLOG_API int wchmod(const wchar_t* path, int mode);
QXLOG_API DIR* wopendir(const wchar_t* path);
QXLOG_API int wstat(const wchar_t* path, struct stat* st);
QXLOG_API int wremove(const wchar_t* path);
QXLOG_API int waccess(const wchar_t* path, int mode);
QXLOG_API int wmkdir(const wchar_t* path, int mode);

/* Names of PKCS#11 attribute types, mechanism types and object classes;
 * the empty text for a value without a name. */
QXLOG_API const char* getAtrDis(unsigned long type);
QXLOG_API const char* getMechDis(unsigned long type);
QXLOG_API const char* getObjDis(unsigned long cls);

/* Two hexadecimal digits per byte plus a NUL into szOut (2 * ulLen + 1). */
QXLOG_API int AscToHex(short bUpper, char* szOut, const unsigned char* pbIn, unsigned long ulLen);
/* The same into a new text that the caller frees with free(). */
QXLOG_API char* GetHexFromAsc(short bUpper, const unsigned char* pbIn, unsigned long ulLen);

#ifdef __cplusplus
} /* extern "C" */
#endif

#endif /* QX_LOG_H */
