// DirectoryAccess.h - reaching a directory of the key: its selection
// (through the bound plug-in's container row), its external authentication,
// which makes it the current directory, and the authentication a key in its
// FIPS role asks for. The file, key and PIN commands build on these; these
// build only on the device commands.
//
// Each takes the device handle first and returns the key's status word or
// a device-layer failure (7, 0x30, 0x32), 5 or 0x54.
#ifndef KEYCORE_DIRECTORY_ACCESS_H
#define KEYCORE_DIRECTORY_ACCESS_H

// Selects the file and gives its size (pdwSize may be null).
unsigned long SCardSelectFile(long hDev, unsigned long dwFID, unsigned long* pdwSize);
// dwFID 0: the directory current now, with the application key (type 2).
unsigned long SCardExternAuth(long hDev, unsigned long dwFID);
// Only for a model with a FIPS mode: external authentication on the current
// directory when the key's FIPS state asks for it (role 8).
unsigned long SCardGotoFIPSRole(long hDev);

#endif  // KEYCORE_DIRECTORY_ACCESS_H
