/* qx_file_info.h - the token manager's file records: the file-creation record
 * given to QXCreateFile and one entry of the data-object list returned by
 * QXGetDataObjectsList. Natural alignment, 64-bit Linux. */
#ifndef QX_FILE_INFO_H
#define QX_FILE_INFO_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct _QX_MEM_FILEINFO {
    unsigned long dwFileID;      /* FID of the new file */
    unsigned long dwFileType;    /* file type byte of the creation template */
    unsigned long dwFileSize;    /* size in bytes (16 bits are used) */
    unsigned long dwReadRight;   /* access byte for reading */
    unsigned long dwWriteRight;  /* access byte for writing */
    unsigned long dwDeleteRight; /* access byte for deletion (not used by the creation) */
} _QX_MEM_FILEINFO;

typedef struct _QXDataObjectInfo {
    unsigned long dwFID; /* 0x2001 + position in the data-object area */
    unsigned char bType; /* type bits of the area byte */
} _QXDataObjectInfo;

#ifdef __cplusplus
} /* extern "C" */
#define QX_FILE_INFO_STATIC_ASSERT static_assert
#else
#define QX_FILE_INFO_STATIC_ASSERT _Static_assert
#endif
QX_FILE_INFO_STATIC_ASSERT(sizeof(unsigned long) == 8, "64-bit unsigned long expected");
QX_FILE_INFO_STATIC_ASSERT(sizeof(_QX_MEM_FILEINFO) == 48, "_QX_MEM_FILEINFO layout");
QX_FILE_INFO_STATIC_ASSERT(sizeof(_QXDataObjectInfo) == 16, "_QXDataObjectInfo layout");
QX_FILE_INFO_STATIC_ASSERT(offsetof(_QXDataObjectInfo, bType) == 8, "_QXDataObjectInfo layout");
#undef QX_FILE_INFO_STATIC_ASSERT

#endif /* QX_FILE_INFO_H */
