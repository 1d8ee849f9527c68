// ContainerFunctions.h - the token manager's exported container functions.
// Each runs in the token function frame and hands over to one slot of the
// bound plug-in's container row; changes that other processes must notice
// renew the application's change flag first. TypeOfFile and UsageOfKeyPair
// are 32-bit enumerations.
#ifndef KEYCORE_CONTAINER_FUNCTIONS_H
#define KEYCORE_CONTAINER_FUNCTIONS_H

#include "keycore_container_api.h"
#include "qx_container_info.h"
#include "qxa_ids.h"

#ifndef KEYCORE_CONTAINER_EXPORT
#define KEYCORE_CONTAINER_EXPORT __attribute__((visibility("default")))
#endif

#ifdef __cplusplus
extern "C" {
#endif

// The signatures are those of the function types in keycore_container_api.h.
#define KEYCORE_CONTAINER_DECLARE(name) KEYCORE_CONTAINER_EXPORT FN_##name name;
KEYCORE_CONTAINER_DECLARE(QXEnumContainer)
KEYCORE_CONTAINER_DECLARE(QXOpenContainer)
KEYCORE_CONTAINER_DECLARE(QXNewContainer)
KEYCORE_CONTAINER_DECLARE(QXDelContainer)
KEYCORE_CONTAINER_DECLARE(QXDelIncompleteContainers)
KEYCORE_CONTAINER_DECLARE(QXReadFileFromContainer)
KEYCORE_CONTAINER_DECLARE(QXWriteFileToContainer)
KEYCORE_CONTAINER_DECLARE(QXDeleteFileInContainer)
KEYCORE_CONTAINER_DECLARE(QXBindPriKeyToContainer)
KEYCORE_CONTAINER_DECLARE(QXGetContainerName)
KEYCORE_CONTAINER_DECLARE(QXGetContainerInfo)
KEYCORE_CONTAINER_DECLARE(QXGetContainersCount)
KEYCORE_CONTAINER_DECLARE(QXGetRelativeFIDInContainer)
KEYCORE_CONTAINER_DECLARE(QXGetFreePriKeyFID)
#undef KEYCORE_CONTAINER_DECLARE

#ifdef __cplusplus
}
#endif

#endif
