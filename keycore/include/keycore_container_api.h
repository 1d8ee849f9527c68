/*
 * keycore_container_api.h - the container functions of the token manager
 * (the key's container index and the files of each container).
 * Function types (FN_) for callers that bind libkeycore.so by name; the
 * library declares its prototypes in src/container/ContainerFunctions.h.
 * FileType (TypeOfFile) and Usage (UsageOfKeyPair) are 32-bit enumerations;
 * the container record is qx_container_info.h.
 */
#ifndef KEYCORE_CONTAINER_API_H
#define KEYCORE_CONTAINER_API_H

#include "qxa_ids.h"

#ifdef __cplusplus
extern "C" {
#endif

struct _QXContainerInfo;

/* szContainerName holds at least 64 bytes. */
typedef unsigned long FN_QXEnumContainer(long hDev, unsigned long dwContainerType, short bFirstFlag,
                                         unsigned long* pdwContainerIndex, char* szContainerName);
typedef unsigned long FN_QXOpenContainer(long hDev, const char* pcszContainerName, unsigned long* pdwContainerIndex);
typedef unsigned long FN_QXNewContainer(long hDev, const char* pcszContainerName, short bSilent,
                                        unsigned long* pdwContainerIndex);
typedef unsigned long FN_QXDelContainer(long hDev, unsigned long dwContainerIndex);
typedef unsigned long FN_QXDelIncompleteContainers(long hDev, QXA_AsymAID AsymAID);
/* *pdwData: room of pbData in, length out. */
typedef unsigned long FN_QXReadFileFromContainer(long hDev, unsigned long dwContainerIndex, unsigned int FileType,
                                                 unsigned char* pbData, unsigned long* pdwData);
typedef unsigned long FN_QXWriteFileToContainer(long hDev, unsigned long dwContainerIndex, unsigned int FileType,
                                                unsigned char* pbData, unsigned long dwDataLen);
typedef unsigned long FN_QXDeleteFileInContainer(long hDev, unsigned long dwContainerIndex, unsigned int FileType);
typedef unsigned long FN_QXBindPriKeyToContainer(long hDev, unsigned long dwContainerIndex, unsigned long dwPriKeyFID,
                                                 unsigned int Usage, QXA_AsymAID Type);
typedef unsigned long FN_QXGetContainerName(long hDev, unsigned long dwContainerIndex, char* szContainerName);
typedef unsigned long FN_QXGetContainerInfo(long hDev, unsigned long dwContainerIndex,
                                            struct _QXContainerInfo* pContainerInfo);
typedef unsigned long FN_QXGetContainersCount(long hDev, unsigned long* pdwContainerCount);
typedef unsigned long FN_QXGetRelativeFIDInContainer(long hDev, unsigned int SourceType, unsigned long dwSourceFID,
                                                     unsigned int DestinationType, unsigned long* pdwDestinationFID,
                                                     unsigned long* pdwContainerIndex);
typedef unsigned long FN_QXGetFreePriKeyFID(long hDev, unsigned char* pFindKeyID);

#ifdef __cplusplus
} /* extern "C" */
#endif

#endif /* KEYCORE_CONTAINER_API_H */
