// KeyCore.cpp - the token manager's functions through the shared binding.
#include "binding/KeyCore.h"

#include "KeyCoreBinding.h"

namespace p11 {
namespace keycore {

namespace {
// Returned in place of a library answer when a function is not bound. It is nonzero, so it cannot
// be mistaken for CKR_OK.
constexpr unsigned long kUnbound = CKR_DEVICE_ERROR;

// Shared by the wrappers below. Argument types are deduced from what the wrapper passes, and
// conversion to the library's parameter types happens only at the inner call. Pointers are copied,
// but the buffers behind them are the caller's own.
template <class Fn, class... A>
unsigned long Call(Fn* fn, A... args)
{
    // With a null pointer nothing is called and output parameters keep their old contents, so
    // callers must check the result before reading them.
    return fn ? fn(args...) : kUnbound;
}
}  // namespace

// Binds the functions that the wrappers below call, so it belongs before any of them. The loader's
// nonzero answer becomes true.
bool Load(char* directory)
{
    return LoadLib_KeyCore(0, directory) != 0;
}

unsigned long NDEstablishContext(long* phContext) { return Call(skfkc::pNDEstablishContext, phContext); }
unsigned long NDReleaseContext(long hContext) { return Call(skfkc::pNDReleaseContext, hContext); }
unsigned long NDGetSlotList(long hContext, unsigned long maxCount, unsigned long* slotList, unsigned long* count)
{
    // The room in slotList goes in by value as maxCount, apart from the count pointer.
    // QXGetDataObjectsList has only a count pointer.
    return Call(skfkc::pNDGetSlotList, hContext, maxCount, slotList, count);
}
unsigned long NDWaitForDevEvent(long hContext, unsigned long* tokenID, short block)
{
    // Runs on the caller's thread and takes no lock here, so if the library waits, that thread
    // waits with it.
    return Call(skfkc::pNDWaitForDevEvent, hContext, tokenID, block);
}
unsigned long NDCancelWaitForDevEvent(long hContext) { return Call(skfkc::pNDCancelWaitForDevEvent, hContext); }
unsigned long NDOpen(long hContext, unsigned long tokenID, long* phDev)
{
    return Call(skfkc::pNDOpen, hContext, tokenID, phDev);
}
unsigned long NDClose(long hDev) { return Call(skfkc::pNDClose, hDev); }
// Nothing here ties the begin to its end. A caller that begins a transaction has to end it on
// every path, including after an error in between.
unsigned long NDBeginTransaction(long hDev) { return Call(skfkc::pNDBeginTransaction, hDev); }
unsigned long NDEndTransaction(long hDev) { return Call(skfkc::pNDEndTransaction, hDev); }
unsigned long QXExternAuth(long hDev, unsigned long fileID) { return Call(skfkc::pQXExternAuth, hDev, fileID); }
unsigned long QXReadTokenInfo(long hDev, void* tokenInfo)
{
    // The library takes plain bytes, so the structure's type and size are not checked. The caller
    // must pass memory large enough for what the library writes.
    return Call(skfkc::pQXReadTokenInfo, hDev, static_cast<unsigned char*>(tokenInfo));
}
unsigned long QXWriteTokenInfo(long hDev, void* tokenInfo)
{
    return Call(skfkc::pQXWriteTokenInfo, hDev, static_cast<unsigned char*>(tokenInfo));
}
unsigned long QXGetFreeSpace(long hDev, short masterFile, unsigned long* freeSpace)
{
    return Call(skfkc::pQXGetFreeSpace, hDev, masterFile, freeSpace);
}
unsigned long QXVerifyPIN(long hDev, RoleofUser role, unsigned char* pin, unsigned long pinLen,
                          unsigned long* remaining, short useCache)
{
    // The PIN is passed by pointer and neither copied nor wiped here, so clearing it afterwards is
    // up to the caller.
    return Call(skfkc::pQXVerifyPIN, hDev, role, pin, pinLen, remaining, useCache);
}
unsigned long QXChangePIN(long hDev, RoleofUser role, unsigned char* oldPin, unsigned long oldLen,
                          unsigned char* newPin, unsigned long newLen, unsigned long* remaining)
{
    // Each PIN is followed by its own length, old before new. Both pairs have the same types, so
    // swapping them would still compile.
    return Call(skfkc::pQXChangePIN, hDev, role, oldPin, oldLen, newPin, newLen, remaining);
}
unsigned long QXUnlockUserPIN(long hDev, unsigned char* soPin, unsigned long soLen, unsigned char* newUserPin,
                              unsigned long newLen, unsigned long* remaining)
{
    // The SO PIN comes first and the new user PIN second, again with matching types that the
    // compiler cannot tell apart.
    return Call(skfkc::pQXUnlockUserPIN, hDev, soPin, soLen, newUserPin, newLen, remaining);
}
// The casts give the fixed arguments the library's parameter types. Because Call deduces types, a
// bare 0 for a pointer would arrive as an int and no longer convert.
unsigned long QXInitADF(long hDev, const char* label)
{
    // The label only: the token manager asks the user for the new user PIN.
    return Call(skfkc::pQXInitADF, hDev, label, static_cast<unsigned char>(0), static_cast<unsigned char*>(nullptr), 0UL,
                static_cast<unsigned char>(0), static_cast<unsigned char*>(nullptr), 0UL, static_cast<unsigned char>(0));
}
unsigned long QXGetPINRemainTimes(long hDev, RoleofUser role, unsigned long* remaining)
{
    return Call(skfkc::pQXGetPINRemainTimes, hDev, role, remaining);
}
unsigned long QXIsDefaultPINChanged(long hDev, RoleofUser role, short* changed)
{
    return Call(skfkc::pQXIsDefaultPINChanged, hDev, role, changed);
}
unsigned long QXWriteLabel(long hDev, char* label, short masterFile)
{
    // No length goes with the label, so this layer cannot check its size. The pointer is also
    // non-const, unlike the label of QXInitADF.
    return Call(skfkc::pQXWriteLabel, hDev, label, masterFile);
}
unsigned long QXGetRandom(long hDev, unsigned long length, unsigned char* random)
{
    // Length comes before the buffer here, the reverse of alg::Random, and it is passed as
    // unsigned long without an int limit.
    return Call(skfkc::pQXGetRandom, hDev, length, random);
}

unsigned long QXReadFile(long hDev, unsigned long fileID, unsigned long offset, unsigned char* data,
                         unsigned long* length)
{
    // The length is a pointer here but a plain value in QXWriteFile. It is handed on as it stands,
    // so the caller sets it before the call.
    return Call(skfkc::pQXReadFile, hDev, fileID, offset, data, length);
}
unsigned long QXWriteFile(long hDev, unsigned long fileID, unsigned long offset, unsigned char* data,
                          unsigned long length)
{
    return Call(skfkc::pQXWriteFile, hDev, fileID, offset, data, length);
}
unsigned long QXPrepareBinFile(long hDev, unsigned long fileID, unsigned long size)
{
    return Call(skfkc::pQXPrepareBinFile, hDev, fileID, size);
}
unsigned long QXCreateFile(long hDev, _QX_MEM_FILEINFO* info) { return Call(skfkc::pQXCreateFile, hDev, info); }
unsigned long QXGetFileSize(long hDev, unsigned long fileID, unsigned long* size)
{
    // The library's function has one more output pointer, which is passed as null, so callers get
    // only the one size.
    return Call(skfkc::pQXGetFileSize, hDev, fileID, size, static_cast<unsigned long*>(nullptr));
}
unsigned long QXDeleteFile(long hDev, unsigned long fileID, short erase, short remove)
{
    // The two flags are neighbours of the same type, so a swapped pair compiles without complaint.
    // Check the order at each call.
    return Call(skfkc::pQXDeleteFile, hDev, fileID, erase, remove);
}
unsigned long QXGetFreeDataObjectFID(long hDev, unsigned long* fileID)
{
    return Call(skfkc::pQXGetFreeDataObjectFID, hDev, fileID);
}
unsigned long QXRegisterDataObject(long hDev, short valid, unsigned long fileID, unsigned char type)
{
    // The flag comes before the file ID here, while QXDeleteFile puts the ID first. Integers
    // convert silently, so a wrong order would not be caught.
    return Call(skfkc::pQXRegisterDataObject, hDev, valid, fileID, type);
}
unsigned long QXGetDataObjectsList(long hDev, _QXDataObjectInfo* list, unsigned long* count)
{
    return Call(skfkc::pQXGetDataObjectsList, hDev, list, count);
}

unsigned long QXNewContainer(long hDev, const char* name, short silent, unsigned long* index)
{
    // The container functions below take this index rather than the name, so the caller has to
    // keep it.
    return Call(skfkc::pQXNewContainer, hDev, name, silent, index);
}
unsigned long QXDelContainer(long hDev, unsigned long index) { return Call(skfkc::pQXDelContainer, hDev, index); }
unsigned long QXGetContainerInfo(long hDev, unsigned long index, _QXContainerInfo* info)
{
    return Call(skfkc::pQXGetContainerInfo, hDev, index, info);
}
unsigned long QXGetContainerName(long hDev, unsigned long index, char* name)
{
    // No buffer size is passed, so name must have room for the longest name the library can
    // return.
    return Call(skfkc::pQXGetContainerName, hDev, index, name);
}
unsigned long QXGetFreePriKeyFID(long hDev, unsigned char* fileID)
{
    // The ID is a single byte here, while the binding and key functions take unsigned long.
    // Receive it in an unsigned char and widen it afterwards; a cast pointer to a wider variable
    // would leave the other bytes unset.
    return Call(skfkc::pQXGetFreePriKeyFID, hDev, fileID);
}
unsigned long QXBindPriKeyToContainer(long hDev, unsigned long index, unsigned long priKeyFID, UsageOfKeyPair usage,
                                      QXA_AsymAID algorithm)
{
    return Call(skfkc::pQXBindPriKeyToContainer, hDev, index, priKeyFID, usage, algorithm);
}
unsigned long QXReadFileFromContainer(long hDev, unsigned long index, TypeOfFile kind, unsigned char* data,
                                      unsigned long* length)
{
    return Call(skfkc::pQXReadFileFromContainer, hDev, index, kind, data, length);
}
unsigned long QXWriteFileToContainer(long hDev, unsigned long index, TypeOfFile kind, unsigned char* data,
                                     unsigned long length)
{
    return Call(skfkc::pQXWriteFileToContainer, hDev, index, kind, data, length);
}
unsigned long QXDeleteFileInContainer(long hDev, unsigned long index, TypeOfFile kind)
{
    return Call(skfkc::pQXDeleteFileInContainer, hDev, index, kind);
}
unsigned long QXGetRelativeFIDInContainer(long hDev, TypeOfFile sourceKind, unsigned long sourceFID,
                                          TypeOfFile destKind, unsigned long* destFID, unsigned long* index)
{
    // Two separate results come back through destFID and index, and neither pointer is checked
    // here.
    return Call(skfkc::pQXGetRelativeFIDInContainer, hDev, sourceKind, sourceFID, destKind, destFID, index);
}

unsigned long QXAsymGenerateKeyPair(long hDev, QXA_AsymAID algorithm, UsageOfKeyPair usage, unsigned long priKeyFID,
                                    unsigned char* publicKey, unsigned long* publicKeyLen, short useUI)
{
    return Call(skfkc::pQXAsymGenerateKeyPair, hDev, algorithm, usage, priKeyFID, publicKey, publicKeyLen, useUI);
}
unsigned long QXAsymImportKeyNoSymmParam(long hDev, QXA_AsymAID algorithm, unsigned long priKeyFID,
                                         AsymKeyImportType importType, unsigned char* keyData,
                                         unsigned long keyDataLen)
{
    return Call(skfkc::pQXAsymImportKeyNoSymmParam, hDev, algorithm, priKeyFID, importType, keyData, keyDataLen);
}
unsigned long QXAsymSign(long hDev, QXA_HashAID hash, QXA_AsymAID algorithm, UsageOfCertificate certUsage,
                         unsigned long priKeyFID, TypeOfSignInputData dataType, unsigned char* data,
                         unsigned long dataLen, unsigned char* signature, unsigned long* signatureLen)
{
    // No hashing or padding is done in this layer. The data goes on unchanged, with hash and
    // dataType to describe it, so those must agree with what the caller prepared.
    return Call(skfkc::pQXAsymSign, hDev, hash, algorithm, certUsage, priKeyFID, dataType, data, dataLen, signature,
                signatureLen);
}
unsigned long QXAsymDecrypt(long hDev, QXA_AsymAID algorithm, unsigned long priKeyFID, unsigned char* input,
                            unsigned long inputLen, unsigned char* output, unsigned long* outputLen)
{
    // This takes the private key's file ID and QXAsymEncrypt the public key's. Both are plain
    // unsigned long, so the compiler will not notice one used for the other.
    return Call(skfkc::pQXAsymDecrypt, hDev, algorithm, priKeyFID, input, inputLen, output, outputLen);
}

unsigned long QXAsymEncrypt(long hDev, QXA_AsymAID algorithm, unsigned long pubKeyFID, unsigned char* input,
                            unsigned long inputLen, unsigned char* output, unsigned long* outputLen)
{
    return Call(skfkc::pQXAsymEncrypt, hDev, algorithm, pubKeyFID, input, inputLen, output, outputLen);
}
unsigned long QXAsymVerify(long hDev, QXA_HashAID hash, QXA_AsymAID algorithm, unsigned long pubKeyFID,
                           TypeOfSignInputData dataType, unsigned char* data, unsigned long dataLen,
                           unsigned char* signature)
{
    // Unlike QXAsymSign, this passes no signature length. The caller must make sure the buffer
    // holds a full signature for the key before calling.
    return Call(skfkc::pQXAsymVerify, hDev, hash, algorithm, pubKeyFID, dataType, data, dataLen, signature);
}

}  // namespace keycore
}  // namespace p11
