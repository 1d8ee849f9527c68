// AppFlags.cpp - reading the application flags.
#include "AppFlags.h"

#include "PluginState.h"
#include "qx_app_files.h"

// Reads single flag bytes from the key through the plug-in's read callback, and IsEnablePinCache
// turns any failure of that read into a plain 0.
unsigned long GetAppFlags(long hDev, AppFLGType flag, unsigned char* value)
{
    if (!CheckedSlot(hDev) || !value) return CKR_ARGUMENTS_BAD;
    if (!g_callbackFunction.SCardReadBin) return CKR_FUNCTION_NOT_SUPPORTED;
    unsigned char byte = 0;
    unsigned long len = 1;
    const unsigned long sw = g_callbackFunction.SCardReadBin(hDev, QX_EF_APPFLAGS, flag, &byte, &len);
    if (sw == SW_SUCCESS && len == 1) *value = byte;
    return sw;
}

short IsEnablePinCache(long hDev)
{
    // Starts at 0 because GetAppFlags leaves it untouched when the length is not 1.
    unsigned char value = 0;
    return GetAppFlags(hDev, APPFLG_PIN_CACHE, &value) == SW_SUCCESS && value == 1 ? 1 : 0;
}
