// KeyImport.h - RSA key-pair import without a wrapping key from the caller
// (device slot 19): the plug-in makes a wrapping key, hands it to the key
// under a temporary RSA-1024 key pair, and sends the key pair wrapped.
#ifndef KEYMODEL_KEY_IMPORT_H
#define KEYMODEL_KEY_IMPORT_H

#include <cstddef>

namespace keymodel {

// The key data padded for wrapping: 0x80 then zeros up to
// (length rounded down to 16) + 16 bytes. out holds length + 16 bytes.
std::size_t PadForWrapping(const unsigned char* data, std::size_t length, unsigned char* out);

// form (AsymKeyImportType) 1 to 6; data: the RSA key in the key's import
// layout. Answers a KeyCoreResult (status words through TransSCardSW).
unsigned long ImportRSAKeysNoSymmParam(long hDev, unsigned char fid, unsigned form, const unsigned char* data,
                                       unsigned long length);

}  // namespace keymodel

#endif
