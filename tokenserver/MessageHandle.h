// Dispatch of one request to its handler (HF_*), from one table that holds
// each request's code, name, data-length rule and handler.
#pragma once

#include <cstdint>

#include "QXKProtocol.h"
#include "Token.h"
#include "TokenManager.h"

// Fills reply->dwCode, dwDataLen and bData (the caller has zeroed the header
// and copied dwHandle). Never throws.
void DispatchMessage(CTokenManager& tokens, const QXKClient& client, const COMMMESSAGE* request,
                     COMMMESSAGE* reply);

// The request's name from the dispatch table ("Connect", "TransmitAPDU", ...),
// or null for a code the server does not know.
const char* RequestNameOf(uint32_t code);

// Data-length rule of a request code, as the dispatch checks it.
struct LengthRule {
    enum Kind { Unchecked, Range } kind;
    uint32_t min;
    uint32_t max;
    bool Allows(uint32_t len) const { return kind == Unchecked || (len >= min && len <= max); }
};
// The rule of a known code; false for an unknown one.
bool RequestLengthRule(uint32_t code, LengthRule* rule);
