// KeyCore.h - the provider's one way to the token manager (libkeycore.so,
// bound by name through the token manager's shared binding, LoadLib_KeyCore).
// Each function passes its arguments unchanged and returns the token
// manager's result unchanged; a function that was never bound answers
// CKR_DEVICE_ERROR (0x30). Only this file and KeyCore.cpp know the binding,
// so a change of its names costs a few lines here.
//
// Plain types only: the token manager's headers define result names of their
// own that clash with the PKCS#11 header.
#ifndef P11_KEY_CORE_H
#define P11_KEY_CORE_H

namespace p11 {
namespace keycore {

// Binds libkeycore.so from `directory` (ending in '/'); true when every name was bound.
bool Load(char* directory);

unsigned long NDEstablishContext(long* phContext);
unsigned long NDReleaseContext(long hContext);
unsigned long NDGetSlotList(long hContext, unsigned long maxCount, unsigned long* slotList, unsigned long* count);
unsigned long NDWaitForDevEvent(long hContext, unsigned long* tokenID, short block);
unsigned long NDCancelWaitForDevEvent(long hContext);
unsigned long NDOpen(long hContext, unsigned long tokenID, long* phDev);
unsigned long NDClose(long hDev);
unsigned long NDBeginTransaction(long hDev);
unsigned long NDEndTransaction(long hDev);
unsigned long QXExternAuth(long hDev, unsigned long fileID);
// tokenInfo: a CK_TOKEN_INFO.
unsigned long QXReadTokenInfo(long hDev, void* tokenInfo);
unsigned long QXWriteTokenInfo(long hDev, void* tokenInfo);
unsigned long QXGetFreeSpace(long hDev, short masterFile, unsigned long* freeSpace);
// role: 1 administrator (SO), 2 user.
unsigned long QXVerifyPIN(long hDev, int role, unsigned char* pin, unsigned long pinLen, unsigned long* remaining,
                          short useCache);
unsigned long QXChangePIN(long hDev, int role, unsigned char* oldPin, unsigned long oldLen, unsigned char* newPin,
                          unsigned long newLen, unsigned long* remaining);
unsigned long QXUnlockUserPIN(long hDev, unsigned char* soPin, unsigned long soLen, unsigned char* newUserPin,
                              unsigned long newLen, unsigned long* remaining);
unsigned long QXInitADF(long hDev, const char* label);
unsigned long QXGetPINRemainTimes(long hDev, int role, unsigned long* remaining);
unsigned long QXWriteLabel(long hDev, char* label, short masterFile);
unsigned long QXGetRandom(long hDev, unsigned long length, unsigned char* random);

}  // namespace keycore
}  // namespace p11

#endif  // P11_KEY_CORE_H
