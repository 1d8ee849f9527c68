// PromptSession.cpp - prompt sessions and dialog requests.
#include "commands/pin/PromptSession.h"

#include "ProtectedPIN.h"
#include "keycore_result.h"
#include "qx_binding.h"

namespace keycore {

namespace {
// Calls the prompt client through function pointers that are tested for null first, so an unbound
// library gives a failure result and not a crash. The session and wait dialog objects undo in
// their destructors only what their own constructors began.
constexpr unsigned long kNotBound = 0x11;  // as the client's "no service"
}

CPromptSession::CPromptSession(const _SlotInfo& slot, bool alreadyInSession)
{
    // The enclosing caller owns this session, so m_opened stays false and the destructor leaves it
    // open.
    if (alreadyInSession) {
        m_ok = true;
        return;
    }
    if (!UI_BeginSession || !UI_EndSession) return;
    m_ok = UI_BeginSession(slot.dwSlotID, slot.Config.dwUISessionFlag != 0 ? 1 : 0) == 0;
    m_opened = m_ok;
}

CPromptSession::~CPromptSession()
{
    if (m_opened) UI_EndSession();
}

CWaitDialog::CWaitDialog(const _SlotInfo& slot, uint32_t waitType, bool show) : m_shown(show && UI_Waiting_Show)
{
    if (!m_shown) return;
    // The text may fill the whole array without a terminator, so the scan also stops at the array
    // size.
    size_t len = 0;
    while (len < SLOTINFO_SHOWINFO_SIZE && slot.szShowInfo[len]) ++len;
    UI_Waiting_Show(waitType, slot.szShowInfo, len);
}

CWaitDialog::~CWaitDialog()
{
    if (m_shown && UI_Waiting_Finish) UI_Waiting_Finish();
}

unsigned long UiPinShow(uint32_t dialogType) { return UI_PIN_Show ? UI_PIN_Show(dialogType) : kNotBound; }
unsigned long UiPinRetry(long triesLeft) { return UI_PIN_Retry ? UI_PIN_Retry(triesLeft) : kNotBound; }
unsigned long UiPinFinish(uint32_t result) { return UI_PIN_Finish ? UI_PIN_Finish(result) : kNotBound; }

unsigned long UiGetPIN(CProtectedPIN* current, CProtectedPIN* fresh, bool* wrapped)
{
    *wrapped = true;
    if (!UI_PIN_GetPIN) return kNotBound;
    unsigned char* pin1 = nullptr;
    unsigned char* pin2 = nullptr;
    size_t len1 = 0, len2 = 0;
    const unsigned long r = UI_PIN_GetPIN(current ? &pin1 : nullptr, current ? &len1 : nullptr,
                                          fresh ? &pin2 : nullptr, fresh ? &len2 : nullptr);
    if (r != 0) return r;
    // A field that cannot be wrapped still leads to a return of 0, so callers must test wrapped as
    // well as the result.
    if (current && !current->Unserialize(pin1, len1)) *wrapped = false;
    if (fresh && !fresh->Unserialize(pin2, len2)) *wrapped = false;
    return 0;
}

}  // namespace keycore
