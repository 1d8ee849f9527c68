// DirectoryAccess.cpp - making a directory of the key current and opening
// it: SELECT through the plug-in, external authentication with the derived
// device key, and the FIPS role's authentication.
#include "commands/device/DirectoryAccess.h"

#include "commands/CommandSupport.h"
#include "commands/device/DeviceCommands.h"
#include "core/KeyCoreGlobals.h"
#include "keymodel_interface.h"
#include "qx_app_files.h"
#include "qx_binding.h"

using namespace keycore;

namespace {
// Makes a directory of the key current and authenticates to it. SCardExternAuth selects the
// directory if needed, records it in the token server and the slot, derives the device key and
// passes it to the plug-in. SCardGotoFIPSRole reaches the same path when the key reports role 8.
// The functions call one another while holding a CommandGuard, so the guard has to allow nesting.
constexpr unsigned long kDevKeyMF = 1;
constexpr unsigned long kDevKeyApp = 2;
}  // namespace

unsigned long SCardSelectFile(long hDev, unsigned long dwFID, unsigned long* pdwSize)
{
    CommandGuard g(hDev);
    if (!g.ok()) return g.status;
    auto fn = ContainerSlot<KM_CON___SCardSelectFile>(g.slot()->pContainer);
    return fn ? fn(hDev, dwFID, pdwSize) : CKR_FUNCTION_NOT_SUPPORTED;
}

unsigned long SCardExternAuth(long hDev, unsigned long dwFID)
{
    CommandGuard g(hDev);
    if (!g.ok()) return g.status;
    _SlotInfo* slot = g.slot();
    if (dwFID != 0) {
        unsigned long current = 0;
        QXK_GetCurrentADF(TokenOf(hDev), &current);
        // SELECT is sent only when the token server reports another directory; a failed one
        // returns before either record changes.
        if (current != dwFID) {
            unsigned long sw = SCardSelectFile(hDev, dwFID, nullptr);
            if (sw != SW_SUCCESS) return sw;
            QXK_SetCurrentADF(TokenOf(hDev), dwFID);
        }
        // Recorded only once the directory really is current.
        slot->dwCurrentADF = dwFID;
    }
    unsigned char key[16] = {};
    qx::ScopedWipe wipe(key, sizeof(key));
    unsigned long keyLen = sizeof(key);
    // A dwFID of 0 also lands on the application key, whichever directory is current.
    if (QXGetKeyValue(hDev, dwFID == QX_MF_FID ? kDevKeyMF : kDevKeyApp, key, &keyLen) != CKR_OK)
        return CKR_GENERAL_ERROR;
    auto fn = DevSlot<KM_DEV___SCardExternAuth>(slot->pDevRef);
    if (!fn) return CKR_FUNCTION_NOT_SUPPORTED;
    return fn(hDev, key);
}

unsigned long SCardGotoFIPSRole(long hDev)
{
    CommandGuard g(hDev);
    if (!g.ok()) return g.status;
    if (!g.slot()->wFIPS) return SW_SUCCESS;
    unsigned char role = 0;
    unsigned long sw = SCardGetFIPSMode(hDev, nullptr, nullptr, &role);
    if (sw != SW_SUCCESS) return sw;
    if (role == 8) return SCardExternAuth(hDev, 0);
    return SW_SUCCESS;
}
