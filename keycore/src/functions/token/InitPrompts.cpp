// InitPrompts.cpp - warning, reset and wait dialogs of the initialisation.
#include "functions/token/InitPrompts.h"

#include <string.h>

#include "ProtectedPIN.h"
#include "commands/pin/PromptSession.h"
#include "keycore_result.h"
#include "qx_binding.h"

namespace keycore {

namespace {

constexpr uint32_t kMessageBoxInitWarning = 49;
constexpr uint32_t kResetPINDialog = 6;     // new user PIN only
constexpr uint32_t kFinishNoMessageInit = 6;
constexpr uint32_t kWaitRestoreKey = 6;
constexpr unsigned long kUIOk = 0, kUICancelled = 1, kUIKeyRemoved = 5;

// A prompt answer as the token functions report it.
unsigned long PromptResult(unsigned long answer)
{
    // Meant for answers other than kUIOk: a zero passed in would fall through to
    // KCR_PROMPT_FAILED, so callers test for success first.
    if (answer == kUICancelled) return CKR_CANCEL;
    if (answer == kUIKeyRemoved) return CKR_DEVICE_REMOVED;
    return KCR_PROMPT_FAILED;
}

bool BeginSession(const _SlotInfo& slot)
{
    // Both entry points must be bound before a session is opened, otherwise it could not be ended
    // again.
    return UI_BeginSession && UI_EndSession &&
           UI_BeginSession(slot.dwSlotID, slot.Config.dwUISessionFlag != 0 ? 1 : 0) == kUIOk;
}

}  // namespace

bool IsEnterpriseUSBKeySN(const char* szSN)
{
    // The length test comes first, so the seventh character is read only from a text of at least
    // 16.
    return szSN && strnlen(szSN, 16) > 15 && szSN[6] == '8';
}

unsigned long ConfirmInitialisation(const _SlotInfo& slot)
{
    if (!BeginSession(slot)) return KCR_PROMPT_FAILED;
    const unsigned long answer =
        UI_MessageBox ? UI_MessageBox(kMessageBoxInitWarning, "Title_Warning", "InitDev_Tip") : KCR_PROMPT_FAILED;
    // Ended before the answer is judged, so no outcome leaves the session open.
    UI_EndSession();
    return answer == kUIOk ? CKR_OK : PromptResult(answer);
}

InitPrompts::~InitPrompts() { End(); }

unsigned long InitPrompts::Begin()
{
    // An open session is kept, which lets ShowWait follow AskResetPIN in the same conversation.
    if (m_session) return CKR_OK;
    if (!BeginSession(m_slot)) return KCR_PROMPT_FAILED;
    m_session = true;
    return CKR_OK;
}

void InitPrompts::End()
{
    if (m_session) UI_EndSession();
    m_session = false;
}

unsigned long InitPrompts::AskResetPIN(CProtectedPIN& pin)
{
    if (unsigned long r = Begin()) return r;
    if (UiPinShow(kResetPINDialog) != kUIOk) {
        End();
        return KCR_PROMPT_FAILED;
    }
    // A later failure ends the session but leaves this flag set, which is why Finish also tests
    // m_session.
    m_resetDialogUsed = true;
    bool wrapped = true;
    const unsigned long answer = UiGetPIN(nullptr, &pin, &wrapped);
    if (answer != kUIOk) {
        End();
        return PromptResult(answer);
    }
    if (!wrapped) {
        End();
        return CKR_GENERAL_ERROR;
    }
    // Success leaves the dialog and session open until Finish or the destructor.
    return CKR_OK;
}

InitPrompts::WaitStep InitPrompts::ShowWait()
{
    if (Begin() != CKR_OK) return WaitNoSession;
    // Bounded by the array, so a text that fills it without a NUL is still measured correctly.
    const std::size_t len = strnlen(m_slot.szShowInfo, sizeof m_slot.szShowInfo);
    if (!UI_Waiting_Show || UI_Waiting_Show(kWaitRestoreKey, m_slot.szShowInfo, len) != kUIOk) {
        End();
        return WaitNotShown;
    }
    m_waitShown = true;
    return WaitShown;
}

void InitPrompts::Finish()
{
    // The dialogs are closed before the session they belong to. Clearing the flags makes a second
    // call harmless.
    if (m_waitShown && UI_Waiting_Finish) UI_Waiting_Finish();
    m_waitShown = false;
    if (m_resetDialogUsed && m_session) UiPinFinish(kFinishNoMessageInit);
    m_resetDialogUsed = false;
    End();
}

}  // namespace keycore
