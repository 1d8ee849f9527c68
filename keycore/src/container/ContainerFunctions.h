// ContainerFunctions.h - the token manager's exported container functions.
// Each runs in the token function frame and hands over to one slot of the
// bound plug-in's container row; changes that other processes must notice
// renew the application's change flag first. TypeOfFile and UsageOfKeyPair
// are 32-bit enumerations.
#ifndef KEYCORE_CONTAINER_FUNCTIONS_H
#define KEYCORE_CONTAINER_FUNCTIONS_H

#include "qx_container_info.h"
#include "qxa_ids.h"

#ifndef KEYCORE_CONTAINER_EXPORT
// Declares the C entry points for containers on a device handle: finding, creating and removing
// them, and working with the files and keys inside. Opening or creating by name yields an index,
// which the file, key-binding and information calls then take. C linkage leaves the exported names
// unmangled, so none of them can be overloaded. The attribute keeps them exported even from a
// library built with hidden visibility, and a build may define the macro beforehand to replace it.
#define KEYCORE_CONTAINER_EXPORT __attribute__((visibility("default")))
#endif

#ifdef __cplusplus
extern "C" {
#endif

// No size comes with the name buffer, so the callee cannot bound its write and the caller must
// provide room for the longest name.
KEYCORE_CONTAINER_EXPORT unsigned long QXEnumContainer(long hDev, unsigned long dwContainerType, short bFirstFlag,
                              unsigned long* pdwContainerIndex, char* szContainerName);
KEYCORE_CONTAINER_EXPORT unsigned long QXOpenContainer(long hDev, const char* pcszContainerName, unsigned long* pdwContainerIndex);
KEYCORE_CONTAINER_EXPORT unsigned long QXNewContainer(long hDev, const char* pcszContainerName, short bSilent,
                             unsigned long* pdwContainerIndex);
KEYCORE_CONTAINER_EXPORT unsigned long QXDelContainer(long hDev, unsigned long dwContainerIndex);
KEYCORE_CONTAINER_EXPORT unsigned long QXDelIncompleteContainers(long hDev, QXA_AsymAID AsymAID);
// The length goes by pointer here, so the call can change it, while the write call takes it by
// value.
KEYCORE_CONTAINER_EXPORT unsigned long QXReadFileFromContainer(long hDev, unsigned long dwContainerIndex, unsigned int FileType,
                                      unsigned char* pbData, unsigned long* pdwData);
KEYCORE_CONTAINER_EXPORT unsigned long QXWriteFileToContainer(long hDev, unsigned long dwContainerIndex, unsigned int FileType,
                                     unsigned char* pbData, unsigned long dwDataLen);
KEYCORE_CONTAINER_EXPORT unsigned long QXDeleteFileInContainer(long hDev, unsigned long dwContainerIndex, unsigned int FileType);
KEYCORE_CONTAINER_EXPORT unsigned long QXBindPriKeyToContainer(long hDev, unsigned long dwContainerIndex, unsigned long dwPriKeyFID,
                                      unsigned int Usage, QXA_AsymAID Type);
KEYCORE_CONTAINER_EXPORT unsigned long QXGetContainerName(long hDev, unsigned long dwContainerIndex, char* szContainerName);
KEYCORE_CONTAINER_EXPORT unsigned long QXGetContainerInfo(long hDev, unsigned long dwContainerIndex, _QXContainerInfo* pContainerInfo);
KEYCORE_CONTAINER_EXPORT unsigned long QXGetContainersCount(long hDev, unsigned long* pdwContainerCount);
// The source is given by type and FID instead of a container index, so the index has its own
// output pointer.
KEYCORE_CONTAINER_EXPORT unsigned long QXGetRelativeFIDInContainer(long hDev, unsigned int SourceType, unsigned long dwSourceFID,
                                          unsigned int DestinationType, unsigned long* pdwDestinationFID,
                                          unsigned long* pdwContainerIndex);
KEYCORE_CONTAINER_EXPORT unsigned long QXGetFreePriKeyFID(long hDev, unsigned char* pFindKeyID);

#ifdef __cplusplus
}
#endif

#endif
