// ContainerFiles.h - the files of a container (certificates with their
// length headers, PKCS#11 object files, key files), kept in step with the
// container index; the binary-file preparation the token manager uses too.
#ifndef KEYMODEL_CONTAINER_FILES_H
#define KEYMODEL_CONTAINER_FILES_H

#include "ContainerRecord.h"

namespace keymodel {

unsigned long WriteFileToContainer(long hDev, unsigned long index, unsigned type, const unsigned char* data,
                                   unsigned long length);
// *length: in the room of data (when data is given), out the file's length.
unsigned long ReadFileFromContainer(long hDev, unsigned long index, unsigned type, unsigned char* data,
                                    unsigned long* length);
unsigned long DeleteFileInContainer(long hDev, unsigned long index, unsigned type);
unsigned long GetRelativeFIDInContainer(long hDev, unsigned long sourceFID, unsigned destinationType,
                                        unsigned long* destinationFID, unsigned long* index);
unsigned long PrepareBinFile(long hDev, unsigned long fid, unsigned long size);
unsigned long DelIncompleteContainersOnKey(long hDev);

// The 10-byte creation data of a binary file of at least size bytes (rounded
// up to a multiple of 512); false when that does not fit 16 bits.
bool BinaryFileTemplate(unsigned long size, unsigned char out[10]);

}  // namespace keymodel

#endif
