// PluginState.h - process-wide state of the plug-in: the configuration record
// and the token manager's callback table.
#ifndef KEYMODEL_PLUGIN_STATE_H
#define KEYMODEL_PLUGIN_STATE_H

#include "ApduCommand.h"
#include "keymodel_interface.h"
#include "quillvela_config.h"

extern const QuillVelaConfig* g_pConfig;
extern CallbackFunctionTable g_callbackFunction;

// The record behind a device handle when it is not null/all-ones and carries
// its tag; null otherwise. The token manager only hands live handles over.
_SlotInfo* CheckedSlot(long hDev);

// Sends one command through the token manager (callback 12). Returns the
// status word, 0x54 when the table has no NDTransmit yet, or 7 for a command
// that lost data in the building.
unsigned long PluginTransmit(long hDev, keycore::Command& cmd, keycore::Response& resp);

#endif
