/*
 * keycore_file_api.h - the file and data-object functions of the application.
 * Function types (FN_) for callers that bind libkeycore.so by name; the
 * library itself declares the prototypes (KEYCORE_DECLARE_PROTOTYPES).
 *
 * Files are elementary files of the key's current application, named by
 * their file ID. Data objects are the application's files 0x2001 onward,
 * registered one byte each in the data-object area of the container index
 * (file 6, M = dwDataObjectCount bytes after the container entries): bit 0
 * valid, bits 1-7 the type. Records: qx_file_info.h. File contents never
 * reach the log.
 */
#ifndef KEYCORE_FILE_API_H
#define KEYCORE_FILE_API_H

#include "keycore_result.h"
#include "qx_file_info.h"
#include "qxa_ids.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Creates the file FileInfo->dwFileID from the 10-byte creation template
 * (type, size high/low, read and write rights, FF DF FF FF FF). */
typedef unsigned long FN_QXCreateFile(long hDev, _QX_MEM_FILEINFO* FileInfo);
/* Erases (bErase) and then deletes (bDelete) a file; neither flag: 7. A
 * failed erase skips the deletion. */
typedef unsigned long FN_QXDeleteFile(long hDev, unsigned long dwFID, short bErase, short bDelete);
/* *pdwDataLen: bytes wanted in (at least 1), bytes read out. */
typedef unsigned long FN_QXReadFile(long hDev, unsigned long dwFileID, unsigned long dwFileOffset,
                                    unsigned char* pbData, unsigned long* pdwDataLen);
/* dwDataLen 0: 7. */
typedef unsigned long FN_QXWriteFile(long hDev, unsigned long dwFileID, unsigned long dwFileOffset,
                                     unsigned char* pbData, unsigned long dwDataLen);
/* Selects the file; its size into *pdwFileSpace (may be null). */
typedef unsigned long FN_QXSelectFile(long hDev, unsigned long dwFID, unsigned long* pdwFileSpace);
/* The file's size, and the big-endian 16-bit length stored in its first two
 * bytes (each output may be null; with pdwDataLen null nothing is read). */
typedef unsigned long FN_QXGetFileSize(long hDev, unsigned long dwFileID, unsigned long* pdwFileSize,
                                       unsigned long* pdwDataLen);
/* Makes sure a binary file of at least dwSize bytes exists (the key model's
 * result as it is; 0x54 when the key model lacks the function). */
typedef unsigned long FN_QXPrepareBinFile(long hDev, unsigned long dwFileID, unsigned long dwSize);
/* The first free data-object file ID: 0; 0x31 when none is free; 0x80000215
 * when the area cannot be read. */
typedef unsigned long FN_QXGetFreeDataObjectFID(long hDev, unsigned long* pdwFID);
/* Marks dwFID valid with bType (below 128), or free (bValid 0). 7 for a file
 * ID outside the area; 0x80000216 when the write fails. */
typedef unsigned long FN_QXRegisterDataObject(long hDev, short bValid, unsigned long dwFID, unsigned char bType);
/* The valid data objects in area order. pObjectIndex null: the count only.
 * With a list, *pdwCount is its room in entries on entry; a list with fewer
 * entries than valid objects gets none, 0x150 and the count needed. */
typedef unsigned long FN_QXGetDataObjectsList(long hDev, _QXDataObjectInfo* pObjectIndex, unsigned long* pdwCount);

#ifdef KEYCORE_DECLARE_PROTOTYPES
#ifndef KEYCORE_EXPORT
#define KEYCORE_EXPORT __attribute__((visibility("default")))
#endif
#define KEYCORE_DECLARE(name) KEYCORE_EXPORT FN_##name name;
KEYCORE_DECLARE(QXCreateFile)
KEYCORE_DECLARE(QXDeleteFile)
KEYCORE_DECLARE(QXReadFile)
KEYCORE_DECLARE(QXWriteFile)
KEYCORE_DECLARE(QXSelectFile)
KEYCORE_DECLARE(QXGetFileSize)
KEYCORE_DECLARE(QXPrepareBinFile)
KEYCORE_DECLARE(QXGetFreeDataObjectFID)
KEYCORE_DECLARE(QXRegisterDataObject)
KEYCORE_DECLARE(QXGetDataObjectsList)
#undef KEYCORE_DECLARE
#endif

#ifdef __cplusplus
} /* extern "C" */
#endif

#endif /* KEYCORE_FILE_API_H */
