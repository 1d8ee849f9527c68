// UserReadFile.h - the file on the key of a private token object: a binary
// file that the key lets be read only while the user PIN is verified, so that
// no process reads a private object's record without the user's PIN.
#ifndef P11_USER_READ_FILE_H
#define P11_USER_READ_FILE_H

#include "qx_pkcs11.h"

namespace p11 {

// Access bytes of the key's file templates: free, and the user PIN verified.
constexpr unsigned long kAccessFree = 0xF1;
constexpr unsigned long kAccessUserPin = 0xF3;

// Makes sure the binary file `fileID` of at least `size` bytes exists with
// the user-PIN read condition: a file that is too small, or any file when
// `fresh` is set (a file ID just handed out may hold a stale file of other
// rights), is deleted and created again. The token manager's result.
CK_RV PrepareUserReadFile(long hDev, unsigned long fileID, unsigned long size, bool fresh);

}  // namespace p11

#endif  // P11_USER_READ_FILE_H
