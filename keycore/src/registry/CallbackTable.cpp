// CallbackTable.cpp - the token manager's functions handed to each plug-in.
#include "commands/device/DeviceCommands.h"
#include "commands/device/DeviceKeys.h"
#include "commands/device/DirectoryAccess.h"
#include "commands/files/FileCommands.h"
#include "commands/keys/DigestCommands.h"
#include "commands/keys/KeyCommands.h"
#include "commands/pin/PinProcedures.h"
#include "keycore_api.h"
#include "registry/PluginRegistry.h"

// Gathers the functions a plug-in may call back into one table, built on the first call and shared
// by later ones. Reg_SetCallback copies it for each plug-in.
const CallbackFunctionTable& KeyCoreCallbacks()
{
    // Entries are set by position, so the order is the contract with the plug-ins: swapping two
    // functions of the same type would still compile.
    static const CallbackFunctionTable table = {
        SCardEraseFile,       // 0
        SCardDeleteFile,      // 1
        SCardReadBin,         // 2
        SCardUpdateBin,       // 3
        SCardReadMFBin,       // 4
        SCardUpdateMFBin,     // 5
        QXGetKeyValue,        // 6
        SCardVerifyPIN_Proc,  // 7
        SCardChangePIN_ProcForPlugin,  // 8
        SCardExternAuth,      // 9
        SCardGotoFIPSMode,    // 10
        SCardGetChallenge,    // 11
        NDTransmit,           // 12
        NDSetPINCache,        // 13
        SCardDigest,          // 14
        SCardWriteKeyDESMAC,  // 15
        SCardReset,           // 16
        QXGetCurrentADF,      // 17
    };
    return table;
}
