// KeyCore.cpp - the token manager's functions through the shared binding.
#include "KeyCore.h"

#include "KeyCoreBinding.h"

namespace p11 {
namespace keycore {

namespace {
constexpr unsigned long kUnbound = 0x30;  // CKR_DEVICE_ERROR

template <class Fn, class... A>
unsigned long Call(Fn* fn, A... args)
{
    return fn ? fn(args...) : kUnbound;
}
}  // namespace

bool Load(char* directory)
{
    return LoadLib_KeyCore(0, directory) != 0;
}

unsigned long NDEstablishContext(long* phContext) { return Call(skfkc::pNDEstablishContext, phContext); }
unsigned long NDReleaseContext(long hContext) { return Call(skfkc::pNDReleaseContext, hContext); }
unsigned long NDGetSlotList(long hContext, unsigned long maxCount, unsigned long* slotList, unsigned long* count)
{
    return Call(skfkc::pNDGetSlotList, hContext, maxCount, slotList, count);
}
unsigned long NDWaitForDevEvent(long hContext, unsigned long* tokenID, short block)
{
    return Call(skfkc::pNDWaitForDevEvent, hContext, tokenID, block);
}
unsigned long NDCancelWaitForDevEvent(long hContext) { return Call(skfkc::pNDCancelWaitForDevEvent, hContext); }
unsigned long NDOpen(long hContext, unsigned long tokenID, long* phDev)
{
    return Call(skfkc::pNDOpen, hContext, tokenID, phDev);
}
unsigned long NDClose(long hDev) { return Call(skfkc::pNDClose, hDev); }
unsigned long NDBeginTransaction(long hDev) { return Call(skfkc::pNDBeginTransaction, hDev); }
unsigned long NDEndTransaction(long hDev) { return Call(skfkc::pNDEndTransaction, hDev); }
unsigned long QXExternAuth(long hDev, unsigned long fileID) { return Call(skfkc::pQXExternAuth, hDev, fileID); }
unsigned long QXReadTokenInfo(long hDev, void* tokenInfo)
{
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
unsigned long QXVerifyPIN(long hDev, int role, unsigned char* pin, unsigned long pinLen, unsigned long* remaining,
                          short useCache)
{
    return Call(skfkc::pQXVerifyPIN, hDev, static_cast<RoleofUser>(role), pin, pinLen, remaining, useCache);
}
unsigned long QXChangePIN(long hDev, int role, unsigned char* oldPin, unsigned long oldLen, unsigned char* newPin,
                          unsigned long newLen, unsigned long* remaining)
{
    return Call(skfkc::pQXChangePIN, hDev, static_cast<RoleofUser>(role), oldPin, oldLen, newPin, newLen, remaining);
}
unsigned long QXUnlockUserPIN(long hDev, unsigned char* soPin, unsigned long soLen, unsigned char* newUserPin,
                              unsigned long newLen, unsigned long* remaining)
{
    return Call(skfkc::pQXUnlockUserPIN, hDev, soPin, soLen, newUserPin, newLen, remaining);
}
unsigned long QXInitADF(long hDev, const char* label)
{
    // The label only: the token manager asks the user for the new user PIN.
    return Call(skfkc::pQXInitADF, hDev, label, static_cast<unsigned char>(0), static_cast<unsigned char*>(nullptr), 0UL,
                static_cast<unsigned char>(0), static_cast<unsigned char*>(nullptr), 0UL, static_cast<unsigned char>(0));
}
unsigned long QXGetPINRemainTimes(long hDev, int role, unsigned long* remaining)
{
    return Call(skfkc::pQXGetPINRemainTimes, hDev, static_cast<RoleofUser>(role), remaining);
}
unsigned long QXWriteLabel(long hDev, char* label, short masterFile)
{
    return Call(skfkc::pQXWriteLabel, hDev, label, masterFile);
}
unsigned long QXGetRandom(long hDev, unsigned long length, unsigned char* random)
{
    return Call(skfkc::pQXGetRandom, hDev, length, random);
}

}  // namespace keycore
}  // namespace p11
