// KeyCore.h - the provider's one way to the token manager (libkeycore.so,
// bound by name through the token manager's shared binding, LoadLib_KeyCore).
// Each function passes its arguments unchanged and returns the token
// manager's result unchanged; a function that was never bound answers
// CKR_DEVICE_ERROR (0x30). Only this file and KeyCore.cpp know the binding,
// so a change of its names costs a few lines here.
//
// Plain types only: the token manager's headers define result names of their
// own that clash with the PKCS#11 header. The two records it hands out (a
// container's index entry, one entry of the data-object list) come from its
// own plain headers.
#ifndef P11_KEY_CORE_H
#define P11_KEY_CORE_H

#include "qx_container_info.h"
#include "qx_file_info.h"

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
constexpr int kRoleSO = 1;
constexpr int kRoleUser = 2;
unsigned long QXVerifyPIN(long hDev, int role, unsigned char* pin, unsigned long pinLen, unsigned long* remaining,
                          short useCache);
unsigned long QXChangePIN(long hDev, int role, unsigned char* oldPin, unsigned long oldLen, unsigned char* newPin,
                          unsigned long newLen, unsigned long* remaining);
unsigned long QXUnlockUserPIN(long hDev, unsigned char* soPin, unsigned long soLen, unsigned char* newUserPin,
                              unsigned long newLen, unsigned long* remaining);
unsigned long QXInitADF(long hDev, const char* label);
unsigned long QXGetPINRemainTimes(long hDev, int role, unsigned long* remaining);
// *changed: 1 once the role's PIN is no longer the key's default PIN.
unsigned long QXIsDefaultPINChanged(long hDev, int role, short* changed);
unsigned long QXWriteLabel(long hDev, char* label, short masterFile);
unsigned long QXGetRandom(long hDev, unsigned long length, unsigned char* random);

// Files. *length: room in, bytes read out.
unsigned long QXReadFile(long hDev, unsigned long fileID, unsigned long offset, unsigned char* data,
                         unsigned long* length);
// fileID 0: the file QXPrepareBinFile selected last.
unsigned long QXWriteFile(long hDev, unsigned long fileID, unsigned long offset, unsigned char* data,
                          unsigned long length);
unsigned long QXPrepareBinFile(long hDev, unsigned long fileID, unsigned long size);
// A new file with the access bytes of `info`.
unsigned long QXCreateFile(long hDev, _QX_MEM_FILEINFO* info);
// *size: the file's size (0x90006A82 when there is no such file).
unsigned long QXGetFileSize(long hDev, unsigned long fileID, unsigned long* size);
unsigned long QXDeleteFile(long hDev, unsigned long fileID, short erase, short remove);
unsigned long QXGetFreeDataObjectFID(long hDev, unsigned long* fileID);
unsigned long QXRegisterDataObject(long hDev, short valid, unsigned long fileID, unsigned char type);
// list null: *count only.
unsigned long QXGetDataObjectsList(long hDev, _QXDataObjectInfo* list, unsigned long* count);

// Containers. kind: the token manager's TypeOfFile; usage: 1 exchange, 2 signature.
unsigned long QXNewContainer(long hDev, const char* name, short silent, unsigned long* index);
unsigned long QXDelContainer(long hDev, unsigned long index);
unsigned long QXGetContainerInfo(long hDev, unsigned long index, _QXContainerInfo* info);
// name: 256 bytes.
unsigned long QXGetContainerName(long hDev, unsigned long index, char* name);
unsigned long QXGetFreePriKeyFID(long hDev, unsigned char* fileID);
unsigned long QXBindPriKeyToContainer(long hDev, unsigned long index, unsigned long priKeyFID, unsigned usage,
                                      unsigned algorithm);
// data null: *length = the size.
unsigned long QXReadFileFromContainer(long hDev, unsigned long index, unsigned kind, unsigned char* data,
                                      unsigned long* length);
unsigned long QXWriteFileToContainer(long hDev, unsigned long index, unsigned kind, unsigned char* data,
                                     unsigned long length);
unsigned long QXDeleteFileInContainer(long hDev, unsigned long index, unsigned kind);
unsigned long QXGetRelativeFIDInContainer(long hDev, unsigned sourceKind, unsigned long sourceFID, unsigned destKind,
                                          unsigned long* destFID, unsigned long* index);

// Keys on the key. algorithm: QXA_AsymAID (2 RSA-1024, 3 RSA-2048); hash:
// QXA_HashAID; dataType: 0 a ready block, 1 data to pad, 2 the whole message.
unsigned long QXAsymGenerateKeyPair(long hDev, unsigned algorithm, unsigned usage, unsigned long priKeyFID,
                                    unsigned char* publicKey, unsigned long* publicKeyLen, short useUI);
// importType: 3 private key, 5 public key.
unsigned long QXAsymImportKeyNoSymmParam(long hDev, unsigned algorithm, unsigned long priKeyFID, unsigned importType,
                                         unsigned char* keyData, unsigned long keyDataLen);
unsigned long QXAsymSign(long hDev, unsigned hash, unsigned algorithm, unsigned certUsage, unsigned long priKeyFID,
                         unsigned dataType, unsigned char* data, unsigned long dataLen, unsigned char* signature,
                         unsigned long* signatureLen);
unsigned long QXAsymDecrypt(long hDev, unsigned algorithm, unsigned long priKeyFID, unsigned char* input,
                            unsigned long inputLen, unsigned char* output, unsigned long* outputLen);
// SM2 (algorithm 10): C1 || C3 || C2, 96 bytes longer than the input, with
// the public-key file; *outputLen is the room in and the length out.
unsigned long QXAsymEncrypt(long hDev, unsigned algorithm, unsigned long pubKeyFID, unsigned char* input,
                            unsigned long inputLen, unsigned char* output, unsigned long* outputLen);
// 0 when the signature is valid; no signature length is passed.
unsigned long QXAsymVerify(long hDev, unsigned hash, unsigned algorithm, unsigned long pubKeyFID, unsigned dataType,
                           unsigned char* data, unsigned long dataLen, unsigned char* signature);

}  // namespace keycore
}  // namespace p11

#endif  // P11_KEY_CORE_H
