// KeyCore.h - the provider's one way to the token manager (libkeycore.so,
// bound by name through the token manager's shared binding, LoadLib_KeyCore).
// Each function passes its arguments unchanged and returns the token
// manager's result unchanged; a function that was never bound answers
// CKR_DEVICE_ERROR (0x30). Only this file and KeyCore.cpp know the binding,
// so a change of its names costs a few lines here.
//
// The token manager's value sets (file kinds, usages, PIN roles, input
// kinds, algorithm identifiers) type the arguments, so that a value of the
// wrong set does not compile; they come from its plain header of values,
// which defines no PKCS#11 result names. The two records it hands out (a
// container's index entry, one entry of the data-object list) come from its
// own plain headers.
#ifndef P11_KEY_CORE_H
#define P11_KEY_CORE_H

#include "keycore_values.h"
#include "qx_container_info.h"
#include "qx_file_info.h"

namespace p11 {

// The key's status words (ISO 7816) that the provider tells apart, as the
// token manager answers them (KCR_SW); keycore_values.h names the others.
constexpr unsigned long kSwPinFailed = KCR_SW(0x63C0);       // a wrong PIN, 0x63Cx: x tries left
constexpr unsigned long kSwMemoryFailure = KCR_SW(0x6581);     // writing the key's memory failed
constexpr unsigned long kSwWrongLength = KCR_SW(0x6700);       // the input's length is wrong
constexpr unsigned long kSwAuthBlocked = KCR_SW(0x6983);       // the PIN is blocked
constexpr unsigned long kSwConditionsNotMet = KCR_SW(0x6985);  // conditions of use not satisfied
constexpr unsigned long kSwWrongData = KCR_SW(0x6A80);         // the input's data are wrong
constexpr unsigned long kSwFunctionNotSupported = KCR_SW(0x6A81);
constexpr unsigned long kSwRecordNotFound = KCR_SW(0x6A83);
constexpr unsigned long kSwNoRoom = KCR_SW(0x6A84);            // not enough memory on the key
constexpr unsigned long kSwWrongP1P2 = KCR_SW(0x6B00);         // also: a decrypted block that is no PKCS#1 block
constexpr unsigned long kSwInsNotSupported = KCR_SW(0x6D00);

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
unsigned long QXVerifyPIN(long hDev, RoleofUser role, unsigned char* pin, unsigned long pinLen,
                          unsigned long* remaining, short useCache);
unsigned long QXChangePIN(long hDev, RoleofUser role, unsigned char* oldPin, unsigned long oldLen,
                          unsigned char* newPin, unsigned long newLen, unsigned long* remaining);
unsigned long QXUnlockUserPIN(long hDev, unsigned char* soPin, unsigned long soLen, unsigned char* newUserPin,
                              unsigned long newLen, unsigned long* remaining);
unsigned long QXInitADF(long hDev, const char* label);
unsigned long QXGetPINRemainTimes(long hDev, RoleofUser role, unsigned long* remaining);
// *changed: 1 once the role's PIN is no longer the key's default PIN.
unsigned long QXIsDefaultPINChanged(long hDev, RoleofUser role, short* changed);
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
// *size: the file's size (KCR_SW_FILE_NOT_FOUND when there is no such file).
unsigned long QXGetFileSize(long hDev, unsigned long fileID, unsigned long* size);
unsigned long QXDeleteFile(long hDev, unsigned long fileID, short erase, short remove);
unsigned long QXGetFreeDataObjectFID(long hDev, unsigned long* fileID);
unsigned long QXRegisterDataObject(long hDev, short valid, unsigned long fileID, unsigned char type);
// list null: *count only.
unsigned long QXGetDataObjectsList(long hDev, _QXDataObjectInfo* list, unsigned long* count);

// Containers.
unsigned long QXNewContainer(long hDev, const char* name, short silent, unsigned long* index);
unsigned long QXDelContainer(long hDev, unsigned long index);
unsigned long QXGetContainerInfo(long hDev, unsigned long index, _QXContainerInfo* info);
// name: 256 bytes.
unsigned long QXGetContainerName(long hDev, unsigned long index, char* name);
unsigned long QXGetFreePriKeyFID(long hDev, unsigned char* fileID);
unsigned long QXBindPriKeyToContainer(long hDev, unsigned long index, unsigned long priKeyFID, UsageOfKeyPair usage,
                                      QXA_AsymAID algorithm);
// data null: *length = the size.
unsigned long QXReadFileFromContainer(long hDev, unsigned long index, TypeOfFile kind, unsigned char* data,
                                      unsigned long* length);
unsigned long QXWriteFileToContainer(long hDev, unsigned long index, TypeOfFile kind, unsigned char* data,
                                     unsigned long length);
unsigned long QXDeleteFileInContainer(long hDev, unsigned long index, TypeOfFile kind);
unsigned long QXGetRelativeFIDInContainer(long hDev, TypeOfFile sourceKind, unsigned long sourceFID,
                                          TypeOfFile destKind, unsigned long* destFID, unsigned long* index);

// Keys on the key.
unsigned long QXAsymGenerateKeyPair(long hDev, QXA_AsymAID algorithm, UsageOfKeyPair usage, unsigned long priKeyFID,
                                    unsigned char* publicKey, unsigned long* publicKeyLen, short useUI);
unsigned long QXAsymImportKeyNoSymmParam(long hDev, QXA_AsymAID algorithm, unsigned long priKeyFID,
                                         AsymKeyImportType importType, unsigned char* keyData,
                                         unsigned long keyDataLen);
unsigned long QXAsymSign(long hDev, QXA_HashAID hash, QXA_AsymAID algorithm, UsageOfCertificate certUsage,
                         unsigned long priKeyFID, TypeOfSignInputData dataType, unsigned char* data,
                         unsigned long dataLen, unsigned char* signature, unsigned long* signatureLen);
unsigned long QXAsymDecrypt(long hDev, QXA_AsymAID algorithm, unsigned long priKeyFID, unsigned char* input,
                            unsigned long inputLen, unsigned char* output, unsigned long* outputLen);
// SM2 (QXA_ASYM_SM2): C1 || C3 || C2, QXA_SM2_CIPHER_OVERHEAD bytes longer
// than the input, with the public-key file; *outputLen is the room in and
// the length out.
unsigned long QXAsymEncrypt(long hDev, QXA_AsymAID algorithm, unsigned long pubKeyFID, unsigned char* input,
                            unsigned long inputLen, unsigned char* output, unsigned long* outputLen);
// 0 when the signature is valid; no signature length is passed.
unsigned long QXAsymVerify(long hDev, QXA_HashAID hash, QXA_AsymAID algorithm, unsigned long pubKeyFID,
                           TypeOfSignInputData dataType, unsigned char* data, unsigned long dataLen,
                           unsigned char* signature);

}  // namespace keycore
}  // namespace p11

#endif  // P11_KEY_CORE_H
