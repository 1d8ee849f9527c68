// ContainerIndex.h - the container index on the key (file 6 of the
// application): reading and writing entries and names, creating, opening,
// enumerating, binding and deleting containers, the choice of a container to
// cover when the key is full. Results are KeyCoreResult values or a status
// word with 0x90000000 added (KCR_SW_FILE_NOT_FOUND not found,
// KCR_SW_WRONG_PARAMETERS exists).
#ifndef KEYMODEL_CONTAINER_INDEX_H
#define KEYMODEL_CONTAINER_INDEX_H

#include "ContainerRecord.h"

namespace keymodel {

// The whole index as read from the key: N entries (N at most 32).
struct IndexTable {
    ContainerEntry entry[kMaxContainers];
    unsigned n = 0;
};

// N of a device (the device record's configuration copy, at most 32).
unsigned ContainerCountOf(long hDev);

// Reads all N entries; on failure makes the application current again and
// reads once more, then answers 0x80000215.
unsigned long ReadAllEntries(long hDev, IndexTable& table);
// One entry; 7 for index >= N, 0x80000215 when it cannot be read.
unsigned long ReadEntry(long hDev, unsigned long index, ContainerEntry& entry);
// One entry; 0x80000216 when it cannot be written.
unsigned long WriteEntry(long hDev, unsigned long index, const ContainerEntry& entry);
// The 44 name bytes; the read's status word (0x9000 on success).
unsigned long ReadName(long hDev, unsigned long index, uint8_t name[kContainerNameLen]);
// Writes the name (null: 44 zero bytes); 0x80000216 on failure.
unsigned long WriteName(long hDev, unsigned long index, const char* name);
// The used container with exactly this name; 0x90006A82 when none.
unsigned long FindContainerByName(long hDev, const IndexTable& table, const char* name, unsigned long* index);

unsigned long NewContainer(long hDev, const char* name, short silent, unsigned long* index);
unsigned long OpenContainer(long hDev, const char* name, unsigned long* index);
unsigned long EnumContainer(long hDev, unsigned long containerType, short first, const ContainerEntry* entries,
                            unsigned long* index, char* name);
unsigned long DelContainer(long hDev, unsigned long index);
unsigned long GetContainerInfo(long hDev, unsigned long index, _QXContainerInfo* info);
unsigned long BindPriKeyToContainer(long hDev, unsigned long index, unsigned long fid, unsigned use, unsigned alg);
unsigned long GetContainersCount(long hDev, const ContainerEntry* entries, unsigned long n, unsigned long* count);
unsigned long GetFreePriKeyFID(long hDev, unsigned char* fid);
unsigned long GetContainerName(long hDev, unsigned long index, char* name);

// Erases a file and, when asked, deletes it; a file that does not exist
// counts as done. 0 or the failing status word with 0x90000000 added.
unsigned long ClearFile(long hDev, unsigned long fid, bool remove);

}  // namespace keymodel

#endif
