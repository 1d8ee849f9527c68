// Scripts of the scripted prompt service: the user's answers, in order.
#ifndef QXUIAPI_SCRIPTED_PROMPT_SCRIPT_H
#define QXUIAPI_SCRIPTED_PROMPT_SCRIPT_H

#include <cstdint>
#include <string>
#include <vector>

namespace qxprompt_test {

struct ScriptStep {
    enum class Kind {
        Pin,        // "pin P1 [P2]": the PIN dialog is confirmed with these fields
        Cancel,     // "cancel": the dialog, message or list is cancelled
        NotReady,   // "notready [N]": the next N polls of the pending answer get "not ready"
        Ok,         // "ok": the message is confirmed (retry accepted, OK pressed)
        Select,     // "select N": the list entry N is chosen
        WaitClose,  // "waitclose [N]": after N polls answered 0 the user closes the wait dialog
        // Events; with a request code they wait for the next request of that code,
        // and requests of other codes are served by the steps behind them.
        Removed,    // "removed [CODE]": the key is removed before the next request
        Hang,       // "hang [CODE]": the next request is never answered
        Drop,       // "drop [CODE]": the connection is closed at the next request, without reply
        Raw,        // "raw HEX [CODE]": the next request is answered with these bytes
    };
    Kind kind;
    std::string pin1;           // Pin
    std::string pin2;           // Pin
    uint32_t count = 0;         // NotReady, WaitClose
    int32_t index = 0;          // Select
    std::vector<uint8_t> raw;   // Raw
    uint32_t onRequest = 0;     // events: the request code they wait for, 0 = any

    // Steps that hit a request whatever it asks for.
    bool IsEvent() const {
        return kind == Kind::Removed || kind == Kind::Hang || kind == Kind::Drop || kind == Kind::Raw;
    }
};

// Parses a script: steps separated by ";" or new lines, "#" starts a comment, a
// PIN of "-" is empty. false with a message on the first bad step.
bool ParsePromptScript(const std::string& text, std::vector<ScriptStep>* steps, std::string* error);

std::string StepName(const ScriptStep& step);

}  // namespace qxprompt_test

#endif
