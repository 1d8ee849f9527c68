// Exported UI_ functions: each hands over to the calling thread's PromptSession.
#define QXUIAPI_EXPORT __attribute__((visibility("default")))
#include "qxuiapi.h"

#include "prompt_session.h"

namespace {

// Runs one call on this thread's session; nothing unwinds into the caller.
template <typename Call>
unsigned long OnSession(Call call) {
    try {
        // Fetching the session sits inside the try block, so an exception thrown while it is
        // obtained also becomes a return code.
        qxui::PromptSession& session = qxui::PromptSession::ForThisThread();
        // This runs before the call looks at its arguments, so even a call that then fails leaves
        // no PIN from the previous answer. A pointer into that buffer is dead once the same thread
        // makes its next UI_ call.
        session.ForgetPins();
        return call(session);
    } catch (...) {
        // Every exception type ends in this one code, memory exhaustion included.
        return UIRV_INTERNAL;
    }
}

}  // namespace

extern "C" {

unsigned long UI_BeginSession(uint64_t tokenID, int flag) {
    // Capturing by reference is enough because OnSession runs the lambda before it returns, while
    // the parameters still exist.
    return OnSession([&](qxui::PromptSession& s) { return s.Begin(tokenID, flag); });
}

unsigned long UI_EndSession(void) {
    return OnSession([&](qxui::PromptSession& s) { return s.End(); });
}

unsigned long UI_PIN_Show(uint32_t dialogType) {
    return OnSession([&](qxui::PromptSession& s) { return s.ShowPin(dialogType); });
}

unsigned long UI_PIN_GetPIN(unsigned char** ppPIN1, size_t* pLen1, unsigned char** ppPIN2, size_t* pLen2) {
    // The four output pointers go through unchecked here; what a null pair means is left to
    // GetPin.
    return OnSession([&](qxui::PromptSession& s) { return s.GetPin(ppPIN1, pLen1, ppPIN2, pLen2); });
}

unsigned long UI_PIN_Retry(long triesLeft) {
    return OnSession([&](qxui::PromptSession& s) { return s.RetryPin(triesLeft); });
}

unsigned long UI_PIN_Finish(uint32_t finishResult) {
    return OnSession([&](qxui::PromptSession& s) { return s.FinishPin(finishResult); });
}

unsigned long UI_Waiting_Show(uint32_t waitType, const char* szShowInfo, size_t showInfoLen) {
    // The length travels beside the text because the text need not end in a NUL.
    return OnSession([&](qxui::PromptSession& s) { return s.ShowWait(waitType, szShowInfo, showInfoLen); });
}

unsigned long UI_Waiting_GetCmd(uint64_t* pCmd) {
    return OnSession([&](qxui::PromptSession& s) { return s.GetWaitCommand(pCmd); });
}

unsigned long UI_Waiting_Finish(void) {
    return OnSession([&](qxui::PromptSession& s) { return s.FinishWait(); });
}

unsigned long UI_List_Show(uint32_t mode, const char* szNames) {
    return OnSession([&](qxui::PromptSession& s) { return s.ShowList(mode, szNames); });
}

unsigned long UI_List_GetSel(uint64_t* pIndex) {
    return OnSession([&](qxui::PromptSession& s) { return s.GetListSelection(pIndex); });
}

unsigned long UI_MessageBox(uint32_t type, const char* szTitle, const char* szText) {
    return OnSession([&](qxui::PromptSession& s) { return s.MessageBox(type, szTitle, szText); });
}

}  // extern "C"
