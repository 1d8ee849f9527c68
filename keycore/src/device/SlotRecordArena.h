// SlotRecordArena.h - storage of device records. Each record gets pages of
// its own; when it is released the pages are wiped and handed back to the
// system but their addresses stay reserved, so the address (the device
// handle) is never given to another key while the library is loaded.
#ifndef KEYCORE_SLOT_RECORD_ARENA_H
#define KEYCORE_SLOT_RECORD_ARENA_H

#include "slot_info.h"

namespace keycore {

// A zero-filled record, or null when no memory could be had.
_SlotInfo* AllocateSlotRecord();
// Wipes the record and keeps its address reserved.
void ReleaseSlotRecord(_SlotInfo* record);

}  // namespace keycore

#endif  // KEYCORE_SLOT_RECORD_ARENA_H
