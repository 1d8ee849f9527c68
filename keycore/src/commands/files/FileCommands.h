// FileCommands.h - the token manager's file commands: create (through the
// bound plug-in), READ/UPDATE BINARY in chunks of 2048 bytes,
// their master-file variants, delete, erase, erase of the master file and
// the change flag, with the token server's data cache.
//
// All take the device handle first and return the key's status word or a
// device-layer failure (7, 0x30, 0x32). Offsets are 16-bit on the key: an
// offset plus length beyond 0x10000 gives 7. A key that answers more than was
// asked, or keeps announcing remaining bytes without fewer each time, gives
// 6 (CKR_FUNCTION_FAILED) with nothing delivered.
#ifndef KEYCORE_FILE_COMMANDS_H
#define KEYCORE_FILE_COMMANDS_H

// Cache classes of DoesFIDUseCache.
#define KC_CACHE_CLASS_ENTRY 0UL
#define KC_CACHE_CLASS_DIRECTORY 1UL
#define KC_CACHE_CLASS_MF 2UL

short DoesFIDUseCache(long hDev, unsigned long dwFID, unsigned long* pdwClass);
unsigned long SCardCreateFile(long hDev, unsigned long dwFID, const unsigned char* pbTemplate, unsigned long dwLen);
// *pdwLen: in the number of bytes wanted (at least 1), out the number delivered.
unsigned long SCardReadBin(long hDev, unsigned long dwFID, unsigned long dwOffset, unsigned char* pbData,
                           unsigned long* pdwLen);
unsigned long SCardReadMFBin(long hDev, unsigned long dwFID, unsigned long dwOffset, unsigned char* pbData,
                             unsigned long* pdwLen);
unsigned long SCardUpdateBin(long hDev, unsigned long dwFID, unsigned long dwOffset, const unsigned char* pbData,
                             unsigned long dwLen);
unsigned long SCardUpdateMFBin(long hDev, unsigned long dwFID, unsigned long dwOffset, const unsigned char* pbData,
                               unsigned long dwLen);
unsigned long SCardDeleteFile(long hDev, unsigned long dwFID);
unsigned long SCardEraseFile(long hDev, unsigned long dwFID);
unsigned long SCardEraseMF(long hDev);
unsigned long SCardUpdateFileChangeFlag(long hDev);

#endif  // KEYCORE_FILE_COMMANDS_H
