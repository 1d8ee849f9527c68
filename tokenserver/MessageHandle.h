// Dispatch of one request to its handler (HF_*), with the data-length rule
// of each request code.
#pragma once

#include "QXKProtocol.h"
#include "Token.h"
#include "TokenManager.h"

// Fills reply->dwCode, dwDataLen and bData (the caller has zeroed the header
// and copied dwHandle). Never throws.
void DispatchMessage(CTokenManager& tokens, const QXKClient& client, const COMMMESSAGE* request,
                     COMMMESSAGE* reply);
