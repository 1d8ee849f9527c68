// PromptSession.h - one conversation with the prompt service through the
// prompt client library: the session opened for a key's token ID and closed
// on every path, and the dialog requests the PIN procedures send.
#ifndef KEYCORE_PROMPT_SESSION_H
#define KEYCORE_PROMPT_SESSION_H

#include <cstddef>
#include <cstdint>

#include "slot_info.h"

class CProtectedPIN;

namespace keycore {

// Values of the prompt protocol the PIN procedures send (the client header
// declares the UI_ functions themselves, whose names the bound pointers take).
enum PinDialogType : uint32_t {
    UI_PIN_DLG_VERIFY_USER = 0,
    UI_PIN_DLG_VERIFY_SO = 1,
    UI_PIN_DLG_CHANGE_USER = 2,
    UI_PIN_DLG_CHANGE_SO = 3,
    UI_PIN_DLG_SET_USER = 5,
};
enum PinFinishResult : uint32_t {
    UI_PIN_FINISH_SUCCESS = 0,
    UI_PIN_FINISH_FAILED = 1,
    UI_PIN_FINISH_LOCKED = 2,
    UI_PIN_FINISH_NO_MESSAGE = 3,
    UI_PIN_FINISH_TIMEOUT = 4,
};
enum WaitDialogType : uint32_t {
    UI_WAIT_VERIFY_USER_PIN = 2,
    UI_WAIT_CHANGE_USER_PIN = 3,
    UI_WAIT_UNBLOCK_USER_PIN = 4,
    UI_WAIT_VERIFY_SO_PIN = 8,
    UI_WAIT_CHANGE_SO_PIN = 9,
    UI_WAIT_SET_USER_PIN = 10,
};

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
