// InitPrompts.h - the prompt conversations of the application's
// initialisation: the warning before an enterprise key is initialised, the
// reset dialog that asks for the new user PIN, and the wait dialog while the
// key works. The session and dialogs opened are closed on every path.
#ifndef KEYCORE_INIT_PROMPTS_H
#define KEYCORE_INIT_PROMPTS_H

#include "slot_info.h"

class CProtectedPIN;

namespace keycore {

// A serial number of an enterprise key: more than 15 characters, '8' as the
// seventh.
bool IsEnterpriseUSBKeySN(const char* szSN);

// The warning before initialising: 0 when the user confirmed, 1 cancelled,
// 0x32 key removed, 0x80000801 the prompt service failed.
unsigned long ConfirmInitialisation(const _SlotInfo& slot);

class InitPrompts {
public:
    enum WaitStep { WaitShown, WaitNoSession, WaitNotShown };

    explicit InitPrompts(const _SlotInfo& slot) : m_slot(slot) {}
    // Ends an open session without the closing messages (failure paths).
    ~InitPrompts();
    InitPrompts(const InitPrompts&) = delete;
    InitPrompts& operator=(const InitPrompts&) = delete;

    // The reset dialog (PIN dialog type 6): the new user PIN into pin.
    // 0, 1 cancelled, 0x32 key removed, 5 the PIN could not be wrapped,
    // 0x80000801 the prompt service failed (the session is then ended).
    unsigned long AskResetPIN(CProtectedPIN& pin);
    // The wait dialog of the restore type, in the open session or a new one;
    // on failure the session is ended.
    WaitStep ShowWait();
    // After the key's work: the wait dialog closed, the reset dialog closed
    // without a message, the session ended.
    void Finish();

private:
    unsigned long Begin();
    void End();

    const _SlotInfo& m_slot;
    bool m_session = false;
    bool m_waitShown = false;
    bool m_resetDialogUsed = false;
};

}  // namespace keycore

#endif  // KEYCORE_INIT_PROMPTS_H
