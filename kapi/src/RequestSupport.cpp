// Handle checks, exchanges and the identity sent with requests.
#include "RequestSupport.h"

#include <cstdio>
#include <mutex>

#include <unistd.h>

#include "socket_ctrl.h"

namespace qxkapi {

namespace {
char g_szUserName[260];
std::once_flag g_initOnce;
}  // namespace

void InitProcessState()
{
    // A thread that arrives during the first call waits here, so both names are set when it
    // returns.
    std::call_once(g_initOnce, [] {
        // User ID 1000 gives "000003E8".
        std::snprintf(g_szUserName, sizeof g_szUserName, "%08X", static_cast<unsigned>(geteuid()));
        SetSocketName(TS_SOCKET_NAME);
    });
}

const char* UserName()
{
    // Empty until InitProcessState has run.
    return g_szUserName;
}

unsigned long LookupContext(void* handle, ContextRef* context)
{
    // The shared reference keeps the context alive if another thread removes the handle meanwhile;
    // on failure *context is left unchanged.
    ContextRef found = Handles().FindContext(handle);
    if (!found)
        return TSR_INVALID_CONTEXT;
    *context = std::move(found);
    return 0;
}

unsigned long LookupToken(void* handle, TokenRef* token)
{
    TokenRef found = Handles().FindToken(handle);
    if (!found)
        return TSR_INVALID_CONTEXT;
    *token = std::move(found);
    return 0;
}

unsigned long Exchange(CContext& context, const CRequest& request, CReply& reply, CLinkInfo* link)
{
    // The header does not count towards the limit, and a request of exactly kMaxRequestData bytes
    // still passes.
    if (request.DataLength() > kMaxRequestData)
        return TSR_BAD_ARGUMENT;
    return context.CommMessage(request, reply, link);
}

unsigned long TokenExchange(const TokenRef& token, const CRequest& request, CReply& reply)
{
    if (request.DataLength() > kMaxRequestData)
        return TSR_BAD_ARGUMENT;
    return token->m_pContext->TokenMessage(token->m_connection, request, reply);
}

unsigned long SimpleTokenRequest(const TokenRef& token, const CRequest& request)
{
    // The reply is local: its destructor wipes it, and the caller gets only the result code.
    CReply reply;
    return TokenExchange(token, request, reply);
}

}  // namespace qxkapi
