// CToken (client side): one connection of this process to one key through
// one context. It shares ownership of its context, so a call running on the
// token keeps the context alive even while another thread releases it.
#pragma once

#include <cstdint>
#include <memory>

class CContext;

class CToken {
public:
    CToken(std::shared_ptr<CContext> context, std::uint64_t hContext, std::uint64_t connection,
           unsigned long tokenID, std::uint32_t wireID, unsigned long timeout)
        : m_pContext(std::move(context)), m_hContext(hContext), m_connection(connection), m_dwTokenID(tokenID),
          m_wireID(wireID), m_dwTimeout(timeout)
    {
    }
    virtual ~CToken() = default;
    CToken(const CToken&) = delete;
    CToken& operator=(const CToken&) = delete;

    const std::shared_ptr<CContext> m_pContext;
    const std::uint64_t m_hContext;    // the context's handle: the token is usable while it is registered
    const std::uint64_t m_connection;  // the context's connection the server knows the token on
    const unsigned long m_dwTokenID;   // the token ID the caller connected with (TokenNumbers.h)
    const std::uint32_t m_wireID;      // the server's number of the key: the dwHandle of each request
    const unsigned long m_dwTimeout;   // busy-retry limit in milliseconds; 0 = no limit
};
