// What every device access function shares: the handle checks, one
// exchange on a context, and the process-wide identity sent with requests.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <type_traits>

#include "ClientToken.h"
#include "Context.h"
#include "HandleManager.h"
#include "Message.h"
#include "QXKProtocol.h"

namespace qxkapi {

// The token server takes at most 10239 data bytes in any request that
// carries a variable part; larger requests are refused before sending,
// so that the connection is not closed under the caller.
constexpr size_t kMaxRequestData = TS_MAX_CACHE_BYTES;

// Fills the user name and the socket name once per process.
void InitProcessState();
// The user name of PIN-cache requests: the effective user ID as "%08X".
const char* UserName();

inline bool IsBad(const void* p)
{
    return IsInvalidHandleValue(p);
}

// A found handle's object, held for the length of the call.
using ContextRef = std::shared_ptr<CContext>;
using TokenRef = std::shared_ptr<CToken>;

// 0 with the object, or TSR_INVALID_CONTEXT for a handle that is not
// registered (for a token: or whose context is not).
unsigned long LookupContext(void* handle, ContextRef* context);
unsigned long LookupToken(void* handle, TokenRef* token);

// One exchange of a request that needs no key connection; TSR_BAD_ARGUMENT
// for a request too large to send.
unsigned long Exchange(CContext& context, const CRequest& request, CReply& reply, CLinkInfo* link = nullptr);
inline unsigned long Exchange(const ContextRef& context, const CRequest& request, CReply& reply)
{
    return Exchange(*context, request, reply);
}

// One exchange on a token connection (TSR_INVALID_TOKEN_ID when the
// connection it was made on is gone); TSR_BAD_ARGUMENT as above.
unsigned long TokenExchange(const TokenRef& token, const CRequest& request, CReply& reply);

// A token request whose reply carries nothing but its result.
unsigned long SimpleTokenRequest(const TokenRef& token, const CRequest& request);

inline CRequest TokenRequest(uint32_t code, const TokenRef& token)
{
    return CRequest(code, token->m_wireID);
}

// A token request whose data its codec writes.
template <class Codec, class = std::enable_if_t<std::is_class<Codec>::value>>
inline CRequest TokenRequest(const Codec& codec, const TokenRef& token)
{
    return CRequest::Encoded(token->m_wireID, codec);
}

}  // namespace qxkapi
