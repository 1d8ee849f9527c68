// ModelSettings.h - probing a key for this plug-in and writing the model's
// settings (display, wait dialogs, label, trade mask) into its device record.
#ifndef KEYMODEL_MODEL_SETTINGS_H
#define KEYMODEL_MODEL_SETTINGS_H

#include <string>

#include "slot_info.h"

// The device information text upper-cased (at most 63 characters).
std::string UpperDevInfo(const _SlotInfo& slot);
// True when the configuration's device-name pattern accepts the key.
bool ProbeMatches(const _SlotInfo& slot);
// True for a model with display and buttons ("R83T83" anywhere, or "736" at the end).
bool IsDisplayModel(const std::string& upperDevInfo);
// Appends "index=value|" to the record's WaitShowInfo text (bounded).
void PushShowInfomation(_SlotInfo& slot, int index, const std::string& value);
// Fills the model settings of a key this plug-in claims.
void SetConfigIni(_SlotInfo& slot);

#endif
