// CToken (client side): one connection of this process to one key through
// one context. It owns nothing; its context outlives it.
#pragma once

class CContext;

class CToken {
public:
    CToken(CContext* context, unsigned long tokenID, unsigned long timeout)
        : m_pContext(context), m_dwTokenID(tokenID), m_dwTimeout(timeout) {}
    virtual ~CToken() = default;
    CToken(const CToken&) = delete;
    CToken& operator=(const CToken&) = delete;

    CContext* m_pContext;
    unsigned long m_dwTokenID;   // sent as the 32-bit dwHandle of each request
    unsigned long m_dwTimeout;   // busy-retry limit in milliseconds; 0 = no limit
};
