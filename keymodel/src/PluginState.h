// PluginState.h - process-wide state of the plug-in: the configuration record
// and the token manager's callback table.
#ifndef KEYMODEL_PLUGIN_STATE_H
#define KEYMODEL_PLUGIN_STATE_H

#include "keymodel_interface.h"
#include "quillvela_config.h"

extern const QuillVelaConfig* g_pConfig;
extern CallbackFunctionTable g_callbackFunction;

// The record behind a device handle when it is not null/all-ones and carries
// its tag; null otherwise. The token manager only hands live handles over.
_SlotInfo* CheckedSlot(long hDev);

// Sends one APDU through the token manager (callback 12). Returns the status
// word, or 0x54 when the table has no NDTransmit yet.
unsigned long PluginTransmit(long hDev, unsigned char* cmd, unsigned long cmdLen, unsigned char* resp,
                             unsigned long* respLen);

#endif
