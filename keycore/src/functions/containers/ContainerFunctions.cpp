// ContainerFunctions.cpp - the exported container functions: the frame,
// the argument checks, the change flag for changes other processes must
// notice, and one slot of the plug-in's container row each. Container file
// contents never reach the log: only their lengths.
#include "functions/containers/ContainerFunctions.h"

#include <string.h>

#include <string>

#include "commands/files/FileCommands.h"
#include "functions/frame/TokenFrame.h"
#include "keymodel_interface.h"

using namespace keycore;

namespace {

// Carries each exported container call to one slot of the key model bound to the device. A call
// runs inside Guarded, holds a CLock_KeyCoreAPI for its handle, logs its arguments, and lets Door
// check them and fetch the slot, which then does the real work. Results pass through TransSCardSW,
// except in the two file-identifier lookups at the end, which return the slot's value unchanged.
// Deleting a container, and writing or deleting a certificate file, must renew the change flag
// before the slot runs. No state is kept here: the slot is looked up again on each call.
constexpr std::size_t kNameLen = 44;

// Steps 2 to 4 of every container function: the handle (7 for 0 or
// all-ones, 0x32 when not live), the required pointers (7) and the slot
// (0x54 when the plug-in lacks it). 0 and the slot when all is well.
template <KeyModelContainerSlot S>
unsigned long Door(long hDev, bool argumentsOk, typename KeyModelContainerSlotType<S>::type* slot)
{
    // Pointers are judged before the handle is looked up, so a null pointer together with a dead
    // handle gives CKR_ARGUMENTS_BAD, not the handle's error.
    if (IsNullDeviceHandle(hDev) || !argumentsOk) return CKR_ARGUMENTS_BAD;
    // This test has to come before SlotFromHandle, whose result is dereferenced on the next line
    // without a null check.
    if (KeyCoreResult r = CheckTokenHandle(hDev)) return r;
    *slot = ContainerSlot<S>(SlotFromHandle(hDev)->pContainer);
    // A nonzero return can leave the caller's slot pointer null, so callers must return at once
    // and not call through it.
    return *slot ? CKR_OK : CKR_FUNCTION_NOT_SUPPORTED;
}

// Decides whether QXWriteFileToContainer and QXDeleteFileInContainer renew the change flag. The
// signing and exchange certificates count, each in its plain and its _OBJ form. For other file
// types both functions go straight to the slot, so a new kind that other processes must notice has
// to be added here.
bool IsCertificateKind(unsigned int type)
{
    return type == FILE_SIGN_CERT || type == FILE_SIGN_CERT_OBJ || type == FILE_EXCH_CERT || type == FILE_EXCH_CERT_OBJ;
}

// A 44-byte name as a log text.
std::string NameText(const char* name)
{
    // The strnlen bound matters because a name may fill its field with no terminator: 44
    // characters without a zero byte give a 44-character text, and "abc" with its zero gives
    // three. Null gives an empty text, which lets the enter lines log a name before Door has
    // checked it.
    return name ? std::string(name, strnlen(name, kNameLen)) : std::string();
}

}  // namespace

extern "C" {

// Passes the type filter and bFirstFlag to the slot as given; no enumeration position is kept in
// this function. Both output pointers are required, since the exit line reads the index and, on
// success, the name.
unsigned long QXEnumContainer(long hDev, unsigned long dwContainerType, short bFirstFlag,
                              unsigned long* pdwContainerIndex, char* szContainerName)
{
    return Guarded([&]() -> unsigned long {
        // The guard lives until the lambda returns, so the handle check, the slot call and the
        // exit line all fall within its scope. Taking it after Door would leave a gap between
        // checking the handle and using it.
        CLock_KeyCoreAPI guard(hDev);
        LogA(KC_TAG, 0, 0, "Enter QXEnumContainer hDev=0x%x,dwContainerType=0x%x,bFirstFlag=0x%x", X32(hDev),
             X32(dwContainerType), static_cast<unsigned>(bFirstFlag));
        PFN___EnumContainer slot = nullptr;
        // A refusal by Door leaves here without an exit line and before an output pointer is
        // dereferenced.
        if (unsigned long r = Door<KM_CON___EnumContainer>(hDev, pdwContainerIndex && szContainerName, &slot))
            return r;
        // The slot's fourth argument is fixed at null; callers of the exported function have no
        // way to supply it.
        const unsigned long r =
            TransSCardSW(slot(hDev, dwContainerType, bFirstFlag, nullptr, pdwContainerIndex, szContainerName));
        // The name is logged only on success, because after a failure the buffer may not hold a
        // name. The temporary string behind c_str() lives until the LogA call ends, so the pointer
        // stays valid for the whole call.
        LogA(KC_TAG, 0, 0, "Exit  QXEnumContainer hDev=0x%x,*pdwContainerIndex=0x%x,szContainerName=%s,dwRet=0x%x",
             X32(hDev), X32(*pdwContainerIndex), r == CKR_OK ? NameText(szContainerName).c_str() : "", X32(r));
        return r;
    });
}

// Only the index pointer is required. A null name is logged as empty text and handed to the slot,
// which decides what it means.
unsigned long QXOpenContainer(long hDev, const char* pcszContainerName, unsigned long* pdwContainerIndex)
{
    return Guarded([&]() -> unsigned long {
        CLock_KeyCoreAPI guard(hDev);
        LogA(KC_TAG, 0, 0, "Enter QXOpenContainer hDev=0x%x,pcszContainerName=%s", X32(hDev),
             NameText(pcszContainerName).c_str());
        PFN___OpenContainer slot = nullptr;
        if (unsigned long r = Door<KM_CON___OpenContainer>(hDev, pdwContainerIndex != nullptr, &slot)) return r;
        const unsigned long r = TransSCardSW(slot(hDev, pcszContainerName, pdwContainerIndex));
        LogA(KC_TAG, 0, 0, "Exit  QXOpenContainer hDev=0x%x,*pdwContainerIndex=0x%x,dwRet=0x%x", X32(hDev),
             X32(*pdwContainerIndex), X32(r));
        return r;
    });
}

// Unlike QXOpenContainer, this refuses a null name with CKR_ARGUMENTS_BAD. The content of the name
// and bSilent are not checked here; both reach the slot unchanged.
unsigned long QXNewContainer(long hDev, const char* pcszContainerName, short bSilent,
                             unsigned long* pdwContainerIndex)
{
    return Guarded([&]() -> unsigned long {
        CLock_KeyCoreAPI guard(hDev);
        LogA(KC_TAG, 0, 0, "Enter QXNewContainer hDev=0x%x,pcszContainerName=%s,bSilent=0x%x", X32(hDev),
             NameText(pcszContainerName).c_str(), static_cast<unsigned>(bSilent));
        PFN___NewContainer slot = nullptr;
        if (unsigned long r = Door<KM_CON___NewContainer>(hDev, pcszContainerName && pdwContainerIndex, &slot))
            return r;
        const unsigned long r = TransSCardSW(slot(hDev, pcszContainerName, bSilent, pdwContainerIndex));
        LogA(KC_TAG, 0, 0, "Exit  QXNewContainer hDev=0x%x,*pdwContainerIndex=0x%x,dwRet=0x%x", X32(hDev),
             X32(*pdwContainerIndex), X32(r));
        return r;
    });
}

unsigned long QXDelContainer(long hDev, unsigned long dwContainerIndex)
{
    return Guarded([&]() -> unsigned long {
        CLock_KeyCoreAPI guard(hDev);
        LogA(KC_TAG, 0, 0, "Enter QXDelContainer hDev=0x%x,dwContainerIndex=0x%x", X32(hDev), X32(dwContainerIndex));
        PFN___DelContainer slot = nullptr;
        // With no pointer arguments to check, true leaves Door just the handle and the slot to
        // test. The index goes to the slot unchecked. Because Door runs before the flag is
        // touched, a plug-in without this slot causes no flag update.
        if (unsigned long r = Door<KM_CON___DelContainer>(hDev, true, &slot)) return r;
        // The flag is renewed before the deletion so that a container cannot disappear while the
        // flag stays old. If the renewal fails, the container is left alone. If the deletion
        // itself fails afterwards, the flag has still been renewed.
        const unsigned long flag = SCardUpdateFileChangeFlag(hDev);
        // The value is still a raw status word here, so success is SW_SUCCESS and not CKR_OK. It
        // is translated before it is returned.
        if (flag != SW_SUCCESS) {
            const unsigned long r = TransSCardSW(flag);
            LogA(KC_TAG, 0, 0, "Exit  QXDelContainer (dwRet != SW_SUCCESS) hDev=0x%x,dwRet=0x%x", X32(hDev), X32(r));
            return r;
        }
        const unsigned long r = TransSCardSW(slot(hDev, dwContainerIndex));
        LogA(KC_TAG, 0, 0, "Exit  QXDelContainer hDev=0x%x,dwRet=0x%x", X32(hDev), X32(r));
        return r;
    });
}

// AsymAID is passed on unchecked. This function does not renew the change flag itself, unlike
// QXDelContainer.
unsigned long QXDelIncompleteContainers(long hDev, QXA_AsymAID AsymAID)
{
    return Guarded([&]() -> unsigned long {
        CLock_KeyCoreAPI guard(hDev);
        LogA(KC_TAG, 0, 0, "Enter QXDelIncompleteContainers hDev=0x%x,AsymAID=0x%x", X32(hDev),
             static_cast<unsigned>(AsymAID));
        PFN___DelIncompleteContainers slot = nullptr;
        if (unsigned long r = Door<KM_CON___DelIncompleteContainers>(hDev, true, &slot)) return r;
        const unsigned long r = TransSCardSW(slot(hDev, AsymAID));
        LogA(KC_TAG, 0, 0, "Exit  QXDelIncompleteContainers hDev=0x%x,dwRet=0x%x", X32(hDev), X32(r));
        return r;
    });
}

// The length pointer is required because the exit line dereferences it, but a null pbData is let
// through to the slot. FileType is not checked here either.
unsigned long QXReadFileFromContainer(long hDev, unsigned long dwContainerIndex, unsigned int FileType,
                                      unsigned char* pbData, unsigned long* pdwData)
{
    return Guarded([&]() -> unsigned long {
        CLock_KeyCoreAPI guard(hDev);
        LogA(KC_TAG, 0, 0, "Enter QXReadFileFromContainer hDev=0x%x,dwContainerIndex=0x%x,FileType=0x%x", X32(hDev),
             X32(dwContainerIndex), FileType);
        PFN___ReadFileFromContainer slot = nullptr;
        if (unsigned long r = Door<KM_CON___ReadFileFromContainer>(hDev, pdwData != nullptr, &slot)) return r;
        const unsigned long r = TransSCardSW(slot(hDev, dwContainerIndex, FileType, pbData, pdwData));
        LogA(KC_TAG, 0, 0, "Exit  QXReadFileFromContainer hDev=0x%x,*pdwData=0x%x,dwRet=0x%x", X32(hDev),
             X32(*pdwData), X32(r));
        return r;
    });
}

unsigned long QXWriteFileToContainer(long hDev, unsigned long dwContainerIndex, unsigned int FileType,
                                     unsigned char* pbData, unsigned long dwDataLen)
{
    return Guarded([&]() -> unsigned long {
        CLock_KeyCoreAPI guard(hDev);
        LogA(KC_TAG, 0, 0, "Enter QXWriteFileToContainer hDev=0x%x,dwContainerIndex=0x%x,FileType=0x%x,dwDataLen=0x%x",
             X32(hDev), X32(dwContainerIndex), FileType, X32(dwDataLen));
        PFN___WriteFileToContainer slot = nullptr;
        // An empty write is refused with CKR_ARGUMENTS_BAD: pbData must be non-null and dwDataLen
        // nonzero. This happens before the flag or the slot is touched.
        if (unsigned long r = Door<KM_CON___WriteFileToContainer>(hDev, pbData && dwDataLen, &slot)) return r;
        // Certificate files renew the flag first, in the same order as QXDelContainer: if the
        // renewal fails, nothing is written. With FILE_SIGN_CERT there are two steps, flag then
        // write; with a type outside the four certificate kinds there is just the write.
        if (IsCertificateKind(FileType)) {
            const unsigned long flag = SCardUpdateFileChangeFlag(hDev);
            if (flag != SW_SUCCESS) {
                const unsigned long r = TransSCardSW(flag);
                LogA(KC_TAG, 0, 0, "Exit  QXWriteFileToContainer (dwRet != SW_SUCCESS) hDev=0x%x,dwRet=0x%x",
                     X32(hDev), X32(r));
                return r;
            }
        }
        const unsigned long r = TransSCardSW(slot(hDev, dwContainerIndex, FileType, pbData, dwDataLen));
        LogA(KC_TAG, 0, 0, "Exit  QXWriteFileToContainer hDev=0x%x,dwRet=0x%x", X32(hDev), X32(r));
        return r;
    });
}

unsigned long QXDeleteFileInContainer(long hDev, unsigned long dwContainerIndex, unsigned int FileType)
{
    return Guarded([&]() -> unsigned long {
        CLock_KeyCoreAPI guard(hDev);
        LogA(KC_TAG, 0, 0, "Enter QXDeleteFileInContainer hDev=0x%x,dwContainerIndex=0x%x,FileType=0x%x", X32(hDev),
             X32(dwContainerIndex), FileType);
        PFN___DeleteFileInContainer slot = nullptr;
        if (unsigned long r = Door<KM_CON___DeleteFileInContainer>(hDev, true, &slot)) return r;
        // Follows the same rule as the write: for a certificate the flag must be renewed before
        // the file goes, and a failed renewal keeps the file in place. Other types are deleted
        // without touching the flag.
        if (IsCertificateKind(FileType)) {
            const unsigned long flag = SCardUpdateFileChangeFlag(hDev);
            if (flag != SW_SUCCESS) {
                const unsigned long r = TransSCardSW(flag);
                LogA(KC_TAG, 0, 0, "Exit  QXDeleteFileInContainer (dwRet != SW_SUCCESS) hDev=0x%x,dwRet=0x%x",
                     X32(hDev), X32(r));
                return r;
            }
        }
        const unsigned long r = TransSCardSW(slot(hDev, dwContainerIndex, FileType));
        LogA(KC_TAG, 0, 0, "Exit  QXDeleteFileInContainer hDev=0x%x,dwRet=0x%x", X32(hDev), X32(r));
        return r;
    });
}

// Hands the index, the key file identifier, the usage and the type to the slot without a range
// check, so their validity rests on the slot's answer. The change flag is not renewed here.
unsigned long QXBindPriKeyToContainer(long hDev, unsigned long dwContainerIndex, unsigned long dwPriKeyFID,
                                      unsigned int Usage, QXA_AsymAID Type)
{
    return Guarded([&]() -> unsigned long {
        CLock_KeyCoreAPI guard(hDev);
        LogA(KC_TAG, 0, 0,
             "Enter QXBindPriKeyToContainer hDev=0x%x,dwContainerIndex=0x%x,dwPriKeyFID=0x%x,Usage=0x%x,Type=0x%x",
             X32(hDev), X32(dwContainerIndex), X32(dwPriKeyFID), Usage, static_cast<unsigned>(Type));
        PFN___BindPriKeyToContainer slot = nullptr;
        if (unsigned long r = Door<KM_CON___BindPriKeyToContainer>(hDev, true, &slot)) return r;
        const unsigned long r =
            TransSCardSW(slot(hDev, dwContainerIndex, dwPriKeyFID, Usage, Type));
        LogA(KC_TAG, 0, 0, "Exit  QXBindPriKeyToContainer hDev=0x%x,dwRet=0x%x", X32(hDev), X32(r));
        return r;
    });
}

// The function takes no buffer length, so the caller must provide room for a whole name. The log
// helper reads at most 44 bytes of it.
unsigned long QXGetContainerName(long hDev, unsigned long dwContainerIndex, char* szContainerName)
{
    return Guarded([&]() -> unsigned long {
        CLock_KeyCoreAPI guard(hDev);
        LogA(KC_TAG, 0, 0, "Enter QXGetContainerName hDev=0x%x,dwContainerIndex=0x%x", X32(hDev),
             X32(dwContainerIndex));
        PFN___GetContainerName slot = nullptr;
        if (unsigned long r = Door<KM_CON___GetContainerName>(hDev, szContainerName != nullptr, &slot)) return r;
        const unsigned long r = TransSCardSW(slot(hDev, dwContainerIndex, szContainerName));
        // As in QXEnumContainer, the buffer is read for the log only after success; a failed call
        // logs an empty name.
        LogA(KC_TAG, 0, 0, "Exit  QXGetContainerName hDev=0x%x,szContainerName=%s,dwRet=0x%x", X32(hDev),
             r == CKR_OK ? NameText(szContainerName).c_str() : "", X32(r));
        return r;
    });
}

unsigned long QXGetContainerInfo(long hDev, unsigned long dwContainerIndex, _QXContainerInfo* pContainerInfo)
{
    return Guarded([&]() -> unsigned long {
        CLock_KeyCoreAPI guard(hDev);
        LogA(KC_TAG, 0, 0, "Enter QXGetContainerInfo hDev=0x%x,dwContainerIndex=0x%x", X32(hDev),
             X32(dwContainerIndex));
        PFN___GetContainerInfo slot = nullptr;
        if (unsigned long r = Door<KM_CON___GetContainerInfo>(hDev, pContainerInfo != nullptr, &slot)) return r;
        const unsigned long r = TransSCardSW(slot(hDev, dwContainerIndex, pContainerInfo));
        // The log gets the address of the structure and none of its fields.
        LogA(KC_TAG, 0, 0, "Exit  QXGetContainerInfo hDev=0x%x,pContainerInfo:%p,dwRet=0x%x", X32(hDev),
             pContainerInfo, X32(r));
        return r;
    });
}

unsigned long QXGetContainersCount(long hDev, unsigned long* pdwContainerCount)
{
    return Guarded([&]() -> unsigned long {
        CLock_KeyCoreAPI guard(hDev);
        LogA(KC_TAG, 0, 0, "Enter QXGetContainersCount hDev=0x%x", X32(hDev));
        PFN___GetContainersCount slot = nullptr;
        // Door must succeed before the configuration is read below, because SlotFromHandle is
        // dereferenced there without a test of its own.
        if (unsigned long r = Door<KM_CON___GetContainersCount>(hDev, pdwContainerCount != nullptr, &slot)) return r;
        // The device record's copy of the configuration gives N.
        const unsigned long n = SlotFromHandle(hDev)->Config.dwContainerCount;
        // The slot receives the configured number of containers, n, and writes its count through
        // pdwContainerCount. Its second argument is fixed at null.
        const unsigned long r = TransSCardSW(slot(hDev, nullptr, n, pdwContainerCount));
        LogA(KC_TAG, 0, 0, "Exit  QXGetContainersCount hDev=0x%x,*pdwContainerCount=0x%x,dwRet=0x%x", X32(hDev),
             X32(*pdwContainerCount), X32(r));
        return r;
    });
}

unsigned long QXGetRelativeFIDInContainer(long hDev, unsigned int SourceType, unsigned long dwSourceFID,
                                          unsigned int DestinationType, unsigned long* pdwDestinationFID,
                                          unsigned long* pdwContainerIndex)
{
    return Guarded([&]() -> unsigned long {
        CLock_KeyCoreAPI guard(hDev);
        LogA(KC_TAG, 0, 0,
             "Enter QXGetRelativeFIDInContainer hDev=0x%x,SourceType=0x%x,dwSourceFID=0x%x,DestinationType=0x%x",
             X32(hDev), SourceType, X32(dwSourceFID), DestinationType);
        PFN___GetRelativeFIDInContainer slot = nullptr;
        // Passing true makes both output pointers optional as far as this function is concerned; a
        // null one goes on to the slot.
        if (unsigned long r = Door<KM_CON___GetRelativeFIDInContainer>(hDev, true, &slot)) return r;
        // The plug-in's result as it is.
        const unsigned long r =
            slot(hDev, SourceType, dwSourceFID, DestinationType, pdwDestinationFID, pdwContainerIndex);
        // Since the outputs may be null, the exit line tests each before reading it. A logged 0
        // can therefore mean a null pointer as well as a stored zero.
        LogA(KC_TAG, 0, 0,
             "Exit  QXGetRelativeFIDInContainer hDev=0x%x,*pdwDestinationFID=0x%x,*pdwContainerIndex=0x%x,dwRet=0x%x",
             X32(hDev), pdwDestinationFID ? X32(*pdwDestinationFID) : 0u,
             pdwContainerIndex ? X32(*pdwContainerIndex) : 0u, X32(r));
        return r;
    });
}

unsigned long QXGetFreePriKeyFID(long hDev, unsigned char* pFindKeyID)
{
    return Guarded([&]() -> unsigned long {
        CLock_KeyCoreAPI guard(hDev);
        LogA(KC_TAG, 0, 0, "Enter QXGetFreePriKeyFID hDev=0x%x", X32(hDev));
        PFN___GetFreePriKeyFID slot = nullptr;
        if (unsigned long r = Door<KM_CON___GetFreePriKeyFID>(hDev, pFindKeyID != nullptr, &slot)) return r;
        // The slot's value is returned without TransSCardSW, so callers see the plug-in's own
        // code, while refusals from Door are CKR values.
        const unsigned long r = slot(hDev, pFindKeyID);
        // The identifier is a single byte here, widened to unsigned to match the log format.
        LogA(KC_TAG, 0, 0, "Exit  QXGetFreePriKeyFID hDev=0x%x,*pFindKeyID=0x%x,dwRet=0x%x", X32(hDev),
             static_cast<unsigned>(*pFindKeyID), X32(r));
        return r;
    });
}

}  // extern "C"
