// State rules of the prompt protocol: which requests a connection may send
// next, by the last request and its reply. The service enforces them; clients
// keep to them.
#ifndef PROMPTOR_PROMPT_STATES_H
#define PROMPTOR_PROMPT_STATES_H

#include <cstdint>

#include "prompt_wire.h"

namespace qxprompt {

// Replies after which the service closes the connection.
inline bool ReplyEndsConnection(uint32_t code) {
    return code == UI_STATE_ERROR || code == UI_TOKEN_NOT_PRESENT;
}

// A set of request codes (bit n = code n) allowed as the next request.
using RequestSet = uint32_t;

constexpr RequestSet Allow(uint32_t code) { return code < 32 ? (RequestSet{1} << code) : 0; }
template <typename... Codes>
constexpr RequestSet Allow(uint32_t code, Codes... more) {
    return Allow(code) | Allow(more...);
}
constexpr bool IsAllowed(RequestSet set, uint32_t code) { return (set & Allow(code)) != 0; }

// A new connection, and the state after REQ_EndSession.
inline constexpr RequestSet kIdleRequests = Allow(REQ_BeginSession);

// One row per request: its name, and the requests allowed after it by reply.
// Request 12 is allowed after the session start and has no handler: the
// service closes the connection without a reply.
struct RequestRule {
    uint32_t code;
    const char* name;
    RequestSet afterOk;
    RequestSet afterCanceled;
    RequestSet afterNotReady;
};

inline constexpr RequestSet kSessionRequests =
    Allow(REQ_EndSession, REQ_PIN_Show, REQ_Waiting_Show, REQ_List_Show, REQ_Reserved12, REQ_MessageBox);
inline constexpr RequestSet kPinPolledRequests =
    Allow(REQ_EndSession, REQ_PIN_GetPIN, REQ_PIN_Retry, REQ_PIN_Finish, REQ_Waiting_Show);
inline constexpr RequestSet kWaitingRequests = Allow(REQ_Waiting_GetCmd, REQ_Waiting_Finish);
inline constexpr RequestSet kListPolledRequests = Allow(REQ_EndSession, REQ_List_GetSel);
inline constexpr RequestSet kMessageRequests = Allow(REQ_EndSession, REQ_MessageBox);
inline constexpr RequestSet kDoneRequests = Allow(REQ_EndSession);

inline constexpr RequestRule kRequestRules[] = {
    {REQ_BeginSession, "REQ_BeginSession", kSessionRequests, kSessionRequests, kSessionRequests},
    {REQ_EndSession, "REQ_EndSession", kIdleRequests, kIdleRequests, kIdleRequests},
    {REQ_PIN_Show, "REQ_PIN_Show", Allow(REQ_PIN_GetPIN, REQ_Waiting_Show), Allow(REQ_PIN_GetPIN, REQ_Waiting_Show),
     Allow(REQ_PIN_GetPIN, REQ_Waiting_Show)},
    {REQ_PIN_GetPIN, "REQ_PIN_GetPIN", kPinPolledRequests, kPinPolledRequests, kPinPolledRequests},
    // OK or Retry shows the PIN dialog again; Cancel leaves only the end.
    {REQ_PIN_Retry, "REQ_PIN_Retry", Allow(REQ_PIN_GetPIN), kDoneRequests, Allow(REQ_PIN_Retry)},
    {REQ_PIN_Finish, "REQ_PIN_Finish", kDoneRequests, kDoneRequests, kDoneRequests},
    {REQ_Waiting_Show, "REQ_Waiting_Show", kWaitingRequests, kWaitingRequests, kWaitingRequests},
    {REQ_Waiting_GetCmd, "REQ_Waiting_GetCmd", kWaitingRequests, kWaitingRequests, kWaitingRequests},
    {REQ_Waiting_Finish, "REQ_Waiting_Finish", Allow(REQ_EndSession, REQ_PIN_Retry, REQ_PIN_Finish),
     Allow(REQ_EndSession, REQ_PIN_Retry, REQ_PIN_Finish), Allow(REQ_EndSession, REQ_PIN_Retry, REQ_PIN_Finish)},
    {REQ_List_Show, "REQ_List_Show", Allow(REQ_List_GetSel), Allow(REQ_List_GetSel), Allow(REQ_List_GetSel)},
    {REQ_List_GetSel, "REQ_List_GetSel", kListPolledRequests, kListPolledRequests, kListPolledRequests},
    {REQ_MessageBox, "REQ_MessageBox", kMessageRequests, kMessageRequests, kMessageRequests},
};

// The row of a request code, or null (12 and unknown codes).
inline const RequestRule* FindRequestRule(uint32_t code) {
    for (const RequestRule& rule : kRequestRules)
        if (rule.code == code) return &rule;
    return nullptr;
}

// Requests allowed after `request` was answered with `reply`. Replies that end
// the connection (UI_STATE_ERROR, UI_TOKEN_NOT_PRESENT) leave nothing allowed.
inline RequestSet NextAllowed(uint32_t request, uint32_t reply) {
    if (ReplyEndsConnection(reply)) return 0;
    const RequestRule* rule = FindRequestRule(request);
    if (!rule) return 0;
    if (reply == UI_CANCELED) return rule->afterCanceled;
    if (reply == UI_NOT_READY) return rule->afterNotReady;
    return rule->afterOk;
}

}  // namespace qxprompt

#endif  // PROMPTOR_PROMPT_STATES_H
