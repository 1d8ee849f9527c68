// Device arrival and removal events, made from repeated device lists and a
// process-wide memory of the token IDs seen so far.
#pragma once

class CContext;

namespace qxkapi {

// One event per call (TSR_DEV_INSERTED / TSR_DEV_REMOVED with the ID in
// *pdwTokenID), 0 when wWait is 0 and nothing changed, TSR_WAIT_CANCELLED
// when a blocking wait was cancelled, or a device-list failure.
// The context is registered and the arguments are checked by the caller.
unsigned long WaitForDevEvent(CContext& context, const char* szFilter,
                              unsigned long* pdwTokenID, short wWait);

// Asks a running wait on the context to stop and returns once it has left.
void CancelWaitForDevEvent(CContext& context);

}  // namespace qxkapi
