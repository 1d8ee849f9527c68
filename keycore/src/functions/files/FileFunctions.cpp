// FileFunctions.cpp - the exported file functions: the frame, the argument
// checks and one file command each. File contents never reach the log.
#include <string.h>

#include "commands/device/DirectoryAccess.h"
#include "commands/files/FileCommands.h"
#include "functions/files/FileRecords.h"
#include "functions/frame/TokenFrame.h"
#include "keycore_api.h"
#include "keymodel_interface.h"

using namespace keycore;

namespace {


// Checks the arguments of each exported file call and passes it to the file commands or, for
// preparing a binary file, to a slot of the key model. Calls run in Guarded under a
// CLock_KeyCoreAPI, with an enter line before the checks and an exit line after the work. Status
// words from the commands go through TransSCardSW. Deleting and sizing a file can take two
// commands in a fixed order, where a failure of the first stops the second.
constexpr unsigned long kStoredLengthBytes = 2;

// Steps 3 and 4 of the frame and the required pointers: 0 when all is well.
unsigned long CheckCall(long hDev, bool argumentsOk)
{
    // The pointers are judged last, so a dead handle together with a null pointer reports the
    // handle's error. Callers may dereference their required pointers and the device record only
    // after this returns 0.
    if (IsNullDeviceHandle(hDev)) return CKR_ARGUMENTS_BAD;
    if (KeyCoreResult r = CheckTokenHandle(hDev)) return r;
    return argumentsOk ? CKR_OK : CKR_ARGUMENTS_BAD;
}

}  // namespace

extern "C" {

unsigned long QXCreateFile(long hDev, _QX_MEM_FILEINFO* FileInfo)
{
    return Guarded([&]() -> unsigned long {
        CLock_KeyCoreAPI guard(hDev);
        LogA(KC_TAG, 0, 0, "Enter  QXCreateFile hDev=0x%x,*FileInfo:%r", X32(hDev), FileInfo);
        if (unsigned long r = CheckCall(hDev, FileInfo != nullptr)) return r;
        uint8_t tmpl[kCreationTemplateLen];
        // The template is built from *FileInfo, so CheckCall has to reject a null pointer first.
        // The file identifier is also passed to the command separately.
        BuildCreationTemplate(*FileInfo, tmpl);
        const unsigned long r = TransSCardSW(SCardCreateFile(hDev, FileInfo->dwFileID, tmpl, sizeof tmpl));
        LogA(KC_TAG, 0, 0, "Exit  QXCreateFile hDev=0x%x,dwRet=0x%x", X32(hDev), X32(r));
        return r;
    });
}

// The file commands check the handle themselves: their 7 or 0x32 comes back
// through the failing step's exit line.
unsigned long QXDeleteFile(long hDev, unsigned long dwFID, short bErase, short bDelete)
{
    return Guarded([&]() -> unsigned long {
        CLock_KeyCoreAPI guard(hDev);
        LogA(KC_TAG, 0, 0, "Enter QXDeleteFile hDev=0x%x,dwFID=0x%x,bErase=0x%x,bDelete=0x%x", X32(hDev), X32(dwFID),
             static_cast<unsigned>(bErase), static_cast<unsigned>(bDelete));
        // A call that asks for neither step is refused instead of reported as a success that did
        // nothing.
        if (!bErase && !bDelete) {
            LogA(KC_TAG, 0, 0, "Exit  QXDeleteFile (!bErase && !bDelete) hDev=0x%x,dwRet=0x%x", X32(hDev),
                 X32(CKR_ARGUMENTS_BAD));
            return CKR_ARGUMENTS_BAD;
        }
        // Erasing comes before deleting because it needs the file to exist. If it fails, the
        // deletion is not tried and the file remains. If it succeeds and the deletion then fails,
        // the file remains but has already been erased. The exit line names the step that failed.
        if (bErase) {
            const unsigned long sw = SCardEraseFile(hDev, dwFID);
            if (sw != SW_SUCCESS) {
                const unsigned long r = TransSCardSW(sw);
                LogA(KC_TAG, 0, 0, "Exit  QXDeleteFile (bErase) hDev=0x%x,dwRet=0x%x", X32(hDev), X32(r));
                return r;
            }
        }
        if (bDelete) {
            const unsigned long sw = SCardDeleteFile(hDev, dwFID);
            if (sw != SW_SUCCESS) {
                const unsigned long r = TransSCardSW(sw);
                LogA(KC_TAG, 0, 0, "Exit  QXDeleteFile (bDelete) hDev=0x%x,dwRet=0x%x", X32(hDev), X32(r));
                return r;
            }
        }
        LogA(KC_TAG, 0, 0, "Exit  QXDeleteFile hDev=0x%x,dwRet=0x%x", X32(hDev), X32(CKR_OK));
        return CKR_OK;
    });
}

unsigned long QXReadFile(long hDev, unsigned long dwFileID, unsigned long dwFileOffset, unsigned char* pbData,
                         unsigned long* pdwDataLen)
{
    return Guarded([&]() -> unsigned long {
        CLock_KeyCoreAPI guard(hDev);
        // This line runs before CheckCall, so the length pointer must be tested here; a null one
        // is logged as 0.
        LogA(KC_TAG, 0, 0, "Enter QXReadFile hDev=0x%x,dwFileID=0x%x,dwFileOffset=0x%x,*pdwDataLen=0x%x", X32(hDev),
             X32(dwFileID), X32(dwFileOffset), pdwDataLen ? X32(*pdwDataLen) : 0u);
        if (unsigned long r = CheckCall(hDev, pbData && pdwDataLen)) return r;
        // The length works both ways: it holds the caller's room on entry and the number of bytes
        // read afterwards, as the short-read test in QXGetFileSize also relies on.
        const unsigned long r = TransSCardSW(SCardReadBin(hDev, dwFileID, dwFileOffset, pbData, pdwDataLen));
        LogA(KC_TAG, 0, 0, "Exit  QXReadFile  hDev=0x%x,*pdwDataLen=0x%x,dwRet=0x%x", X32(hDev), X32(*pdwDataLen),
             X32(r));
        return r;
    });
}

unsigned long QXWriteFile(long hDev, unsigned long dwFileID, unsigned long dwFileOffset, unsigned char* pbData,
                          unsigned long dwDataLen)
{
    return Guarded([&]() -> unsigned long {
        CLock_KeyCoreAPI guard(hDev);
        LogA(KC_TAG, 0, 0, "Enter QXWriteFile hDev=0x%x,dwFileID=0x%x,dwFileOffset=0x%x,dwDataLen=0x%x", X32(hDev),
             X32(dwFileID), X32(dwFileOffset), X32(dwDataLen));
        // A zero length is refused with CKR_ARGUMENTS_BAD, so an empty write never becomes a
        // command. The offset is not checked here.
        if (unsigned long r = CheckCall(hDev, pbData && dwDataLen)) return r;
        const unsigned long r = TransSCardSW(SCardUpdateBin(hDev, dwFileID, dwFileOffset, pbData, dwDataLen));
        LogA(KC_TAG, 0, 0, "Exit  QXWriteFile  hDev=0x%x,dwRet=0x%x", X32(hDev), X32(r));
        return r;
    });
}

unsigned long QXSelectFile(long hDev, unsigned long dwFID, unsigned long* pdwFileSpace)
{
    return Guarded([&]() -> unsigned long {
        CLock_KeyCoreAPI guard(hDev);
        LogA(KC_TAG, 0, 0, "Enter QXSelectFile hDev=0x%x,dwFID=0x%x", X32(hDev), X32(dwFID));
        if (unsigned long r = CheckCall(hDev, true)) return r;
        // The space pointer is optional: null passes through to the select command, and the exit
        // line then logs 0.
        const unsigned long r = TransSCardSW(SCardSelectFile(hDev, dwFID, pdwFileSpace));
        LogA(KC_TAG, 0, 0, "Exit  QXSelectFile  hDev=0x%x,*pdwFileSpace=0x%x,dwRet=0x%x", X32(hDev),
             pdwFileSpace ? X32(*pdwFileSpace) : 0u, X32(r));
        return r;
    });
}

// Both outputs are optional, and each is written only when its own step succeeds. With both null
// the call still selects the file, so its result tells whether the selection worked.
unsigned long QXGetFileSize(long hDev, unsigned long dwFileID, unsigned long* pdwFileSize, unsigned long* pdwDataLen)
{
    return Guarded([&]() -> unsigned long {
        CLock_KeyCoreAPI guard(hDev);
        LogA(KC_TAG, 0, 0, "Enter QXGetFileSize hDev=0x%x,dwFileID=0x%x", X32(hDev), X32(dwFileID));
        if (unsigned long r = CheckCall(hDev, true)) return r;
        unsigned long size = 0;
        unsigned long sw = SCardSelectFile(hDev, dwFileID, &size);
        // The size is handed over before the data length is read, so a caller can receive a valid
        // *pdwFileSize even when the call as a whole fails.
        if (sw == SW_SUCCESS && pdwFileSize) *pdwFileSize = size;
        // The key's files keep their data length in their first two bytes.
        if (sw == SW_SUCCESS && pdwDataLen) {
            unsigned char stored[kStoredLengthBytes] = {};
            unsigned long got = sizeof stored;
            sw = SCardReadBin(hDev, dwFileID, 0, stored, &got);
            // A read that succeeds but returns fewer than two bytes counts as a failure; otherwise
            // the length would be computed from a byte that was never read.
            if (sw == SW_SUCCESS && got != sizeof stored) sw = CKR_FUNCTION_FAILED;
            // The high byte comes first: stored bytes 0x01 and 0x2C give 0x012C, which is 300. The
            // cast widens the first byte before the shift.
            if (sw == SW_SUCCESS) *pdwDataLen = (static_cast<unsigned long>(stored[0]) << 8) | stored[1];
        }
        const unsigned long r = TransSCardSW(sw);
        LogA(KC_TAG, 0, 0, "Exit  QXGetFileSize  hDev=0x%x,*pdwFileSize=0x%x,*pdwDataLen=0x%x,dwRet=0x%x", X32(hDev),
             pdwFileSize ? X32(*pdwFileSize) : 0u, pdwDataLen ? X32(*pdwDataLen) : 0u, X32(r));
        return r;
    });
}

unsigned long QXPrepareBinFile(long hDev, unsigned long dwFileID, unsigned long dwSize)
{
    return Guarded([&]() -> unsigned long {
        CLock_KeyCoreAPI guard(hDev);
        LogA(KC_TAG, 0, 0, "Enter QXPrepareBinFile hDev=0x%x,dwFileID=0x%x,dwSize=0x%x", X32(hDev), X32(dwFileID),
             X32(dwSize));
        // File identifier 0 and size 0 are both refused, before the slot is looked up.
        if (unsigned long r = CheckCall(hDev, dwFileID && dwSize)) return r;
        // The device record is dereferenced directly, which is allowed only because CheckCall has
        // accepted the handle. A key model without this slot gives CKR_FUNCTION_NOT_SUPPORTED, and
        // that refusal still reaches the exit line.
        PFN___PrepareBinFile slot =
            ContainerSlot<KM_CON___PrepareBinFile>(SlotFromHandle(hDev)->pContainer);
        // The key model's result as it is.
        const unsigned long r = slot ? slot(hDev, dwFileID, dwSize) : CKR_FUNCTION_NOT_SUPPORTED;
        LogA(KC_TAG, 0, 0, "Exit  QXPrepareBinFile  hDev=0x%x,dwRet=0x%x", X32(hDev), X32(r));
        return r;
    });
}

}  // extern "C"
