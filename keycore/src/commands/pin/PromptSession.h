// PromptSession.h - one conversation with the prompt service through the
// prompt client library: the session opened for a key's token ID and closed
// on every path, and the dialog requests the PIN procedures send.
#ifndef KEYCORE_PROMPT_SESSION_H
#define KEYCORE_PROMPT_SESSION_H

#include <cstddef>
#include <cstdint>

#include "qxuiapi_values.h"  // the values the PIN procedures send
#include "slot_info.h"

class CProtectedPIN;

namespace keycore {

// Opens a session unless the caller already runs inside one; the session
// ends with the object. ok() is false when it could not be opened.
class CPromptSession {
public:
    CPromptSession(const _SlotInfo& slot, bool alreadyInSession);
    ~CPromptSession();
    CPromptSession(const CPromptSession&) = delete;
    CPromptSession& operator=(const CPromptSession&) = delete;
    bool ok() const { return m_ok; }

private:
    bool m_opened = false;
    bool m_ok = false;
};

// The wait dialog of a type, shown while an object lives (when show is true).
class CWaitDialog {
public:
    CWaitDialog(const _SlotInfo& slot, uint32_t waitType, bool show);
    ~CWaitDialog();
    CWaitDialog(const CWaitDialog&) = delete;
    CWaitDialog& operator=(const CWaitDialog&) = delete;

private:
    bool m_shown;
};

// Results of the prompt client, 0 when the library is not bound as a failure.
unsigned long UiPinShow(uint32_t dialogType);
unsigned long UiPinRetry(long triesLeft);
unsigned long UiPinFinish(uint32_t result);
// Waits for the PIN dialog's answer and wraps the fields asked for (either
// pointer may be null). The library's plain copies are wiped by its next call.
// Result: the prompt client's answer; wrapped is false when a returned field
// could not be turned into a protected PIN.
unsigned long UiGetPIN(CProtectedPIN* current, CProtectedPIN* fresh, bool* wrapped);

}  // namespace keycore

#endif  // KEYCORE_PROMPT_SESSION_H
