// The device access functions for contexts, devices, connections,
// transactions and APDUs: argument checks, handle checks, one request per
// call (repeated while the key is busy), and the reply turned into outputs.
#include "DeviceAccess.h"

#include <chrono>
#include <cstring>
#include <memory>

#include "DeviceEvents.h"
#include "Pacing.h"
#include "ReaderServiceNotice.h"
#include "RequestSupport.h"
#include "TokenNumbers.h"

namespace qxkapi {

namespace {

constexpr unsigned long kMaxCommandLen = TS_MAX_APDU_LEN - 1;   // 8191
constexpr unsigned long kMaxResponseLen = TS_MAX_APDU_LEN;
constexpr auto kBusyRetryPeriod = std::chrono::milliseconds(100);

// Sends the request again every 100 ms while the key is busy, until the
// token handle's time-out (0 = none) has passed since the first attempt, or
// until the handle or its context is released meanwhile.
template <typename Attempt>
unsigned long RetryWhileBusy(void* hToken, const TokenRef& token, Attempt attempt)
{
    CPacer& pacer = Pacer();
    const auto start = pacer.Now();
    const auto limit = std::chrono::milliseconds(token->m_dwTimeout);
    for (;;) {
        if (!Handles().FindToken(hToken))
            return TSR_INVALID_CONTEXT;
        const unsigned long r = attempt();
        if (r != TSR_TOKEN_BUSY)
            return r;
        pacer.Sleep(kBusyRetryPeriod);
        if (token->m_dwTimeout != 0 && pacer.Now() - start >= limit)
            return TSR_TOKEN_BUSY;
    }
}

// The key a caller's token ID stands for. A number this process has not
// handed out yet may be one that another process listed (the prompt
// service connects by the number its client gives it): the current device
// list is read once to learn the present keys' numbers. A number that is
// still unknown is refused as the server refuses an ID it does not know.
unsigned long ResolveTokenID(CContext& context, unsigned long tokenID, WireToken* key)
{
    if (WireTokenOf(tokenID, key))
        return 0;
    std::vector<unsigned long> present;
    const unsigned long listed = GetDevListIDs(context, nullptr, &present);
    if (WireTokenOf(tokenID, key))
        return 0;
    // A server that cannot be asked is said as such.
    return listed == 0 || listed == TSR_NO_TOKEN ? static_cast<unsigned long>(TSR_INVALID_TOKEN_ID) : listed;
}

}  // namespace

// ---- contexts -----------------------------------------------------------------

unsigned long EstablishContext(void** phContext)
{
    if (IsBad(phContext))
        return TSR_BAD_ARGUMENT;
    InitProcessState();

    auto context = std::make_shared<CContext>();
    if (unsigned long r = context->EstablishContext())
        return r;
    void* handle = Handles().AddContext(std::move(context));
    if (handle == nullptr)
        return TSR_NO_MEMORY;
    *phContext = handle;
    return 0;
}

unsigned long ReleaseContext(void* hContext)
{
    if (IsBad(hContext))
        return TSR_BAD_ARGUMENT;
    ContextRef context;
    if (unsigned long r = LookupContext(hContext, &context))
        return r;
    CReply reply;
    const unsigned long r = context->ReleaseMessage(CRequest(QXKMSG_RELEASE_CONTEXT, 0), reply);
    // Token handles made through the context go with it: later calls on them
    // find them in no list and answer TSR_INVALID_CONTEXT, as they would if
    // they were kept. A call still running on the context keeps the object
    // (and its socket) until it returns; it sends nothing more.
    if (Handles().RemoveContext(hContext))
        context->MarkReleased();
    return r;
}

// ---- devices ------------------------------------------------------------------

unsigned long GetDevListIDs(CContext& context, const char* szFilter, std::vector<unsigned long>* ids)
{
    ids->clear();
    QXKGetDevListRequest codec;   // the filter text without its NUL
    codec.bytes = reinterpret_cast<const unsigned char*>(szFilter);
    codec.length = szFilter ? std::strlen(szFilter) : 0;
    const CRequest request = CRequest::Encoded(0, codec);
    CReply reply;
    CLinkInfo link;
    const unsigned long r = Exchange(context, request, reply, &link);
    if (r == TSR_NO_TOKEN) {
        QXKEmptyListField why{};
        NoteReaderService(reply.Get(&why) && why.dwReason == QXK_EMPTY_LIST_NO_READER_SERVICE);
    }
    if (r)
        return r;
    NoteReaderService(false);
    const uint32_t length = reply.DataLength();
    if (length % 4 != 0 || length / 4 > TS_MAX_DEVLIST_IDS)
        return TSR_BAD_SERVER_DATA;
    for (size_t i = 0; i < length / 4; ++i)
        ids->push_back(TokenNumberOf(link.serverLife, CommGetU32(reply.Data() + 4 * i)));
    return 0;
}

unsigned long GetDevList(void* hContext, const char* szFilter, unsigned long* pdwTokenIDs, int* pnCount)
{
    if (IsBad(hContext) || pnCount == nullptr)
        return TSR_BAD_ARGUMENT;
    if (szFilter && strnlen(szFilter, TS_MAX_FILTER_LEN + 1) > TS_MAX_FILTER_LEN)
        return TSR_BAD_ARGUMENT;
    ContextRef context;
    if (unsigned long r = LookupContext(hContext, &context))
        return r;
    *pnCount = 0;
    std::vector<unsigned long> ids;
    if (unsigned long r = GetDevListIDs(*context, szFilter, &ids))
        return r;
    if (pdwTokenIDs)
        std::copy(ids.begin(), ids.end(), pdwTokenIDs);
    *pnCount = static_cast<int>(ids.size());
    return 0;
}

unsigned long GetDevDescr(void* hContext, unsigned long dwTokenID, char* szName)
{
    if (IsBad(hContext) || dwTokenID == 0 || IsBad(szName))
        return TSR_BAD_ARGUMENT;
    ContextRef context;
    if (unsigned long r = LookupContext(hContext, &context))
        return r;
    WireToken key;
    CReply reply;
    unsigned long r = ResolveTokenID(*context, dwTokenID, &key);
    if (r == 0)
        r = context->KeyMessage(key.life, CRequest(QXKMSG_GET_DEV_DESCRIPTION, key.wireID), reply);
    if (r != 0) {
        szName[0] = '\0';
        return r;
    }
    std::memcpy(szName, reply.Data(), reply.DataLength());
    szName[reply.DataLength()] = '\0';
    return 0;
}

unsigned long WaitForDevEvent(void* hContext, const char* szFilter, unsigned long* pdwTokenID, short wWait)
{
    if (IsBad(hContext) || pdwTokenID == nullptr)
        return TSR_BAD_ARGUMENT;
    if (szFilter && strnlen(szFilter, TS_MAX_FILTER_LEN + 1) > TS_MAX_FILTER_LEN)
        return TSR_BAD_ARGUMENT;
    ContextRef context;
    if (unsigned long r = LookupContext(hContext, &context))
        return r;
    return qxkapi::WaitForDevEvent(*context, szFilter, pdwTokenID, wWait);
}

unsigned long CancelWaitForDevEvent(void* hContext)
{
    if (IsBad(hContext))
        return TSR_BAD_ARGUMENT;
    ContextRef context;
    if (unsigned long r = LookupContext(hContext, &context))
        return r;
    qxkapi::CancelWaitForDevEvent(*context);
    return 0;
}

// ---- connections and transactions -----------------------------------------------

unsigned long Connect(void* hContext, unsigned long dwTokenID, void** phToken, unsigned long dwTimeout)
{
    if (IsBad(hContext) || dwTokenID == 0 || IsBad(phToken))
        return TSR_BAD_ARGUMENT;
    ContextRef context;
    if (unsigned long r = LookupContext(hContext, &context))
        return r;
    WireToken key;
    CReply reply;
    CLinkInfo link;
    unsigned long r = ResolveTokenID(*context, dwTokenID, &key);
    if (r == 0)
        r = context->KeyMessage(key.life, CRequest(QXKMSG_CONNECT, key.wireID), reply, &link);
    if (r != 0) {
        *phToken = nullptr;
        return r;
    }
    const uint64_t hContextValue = CHandleManager::HandleValue(hContext);
    void* handle =
        Handles().AddToken(std::make_shared<CToken>(context, hContextValue, link.connection, dwTokenID, key.wireID,
                                                    dwTimeout));
    if (handle == nullptr)
        return TSR_NO_MEMORY;
    // The context may have been released while the request was out: a token
    // registered after that would never be found nor freed.
    if (!Handles().IsContextRegistered(hContextValue)) {
        Handles().RemoveToken(handle);
        return TSR_INVALID_CONTEXT;
    }
    *phToken = handle;
    return 0;
}

unsigned long Disconnect(void* hToken)
{
    if (IsBad(hToken))
        return TSR_BAD_ARGUMENT;
    TokenRef token;
    if (unsigned long r = LookupToken(hToken, &token))
        return r;
    CReply reply;
    unsigned long r = TokenExchange(token, TokenRequest(QXKMSG_DISCONNECT, token), reply);
    if (r == TSR_INVALID_TOKEN_ID)
        r = 0;
    if (r == 0)
        Handles().RemoveToken(hToken);
    return r;
}

unsigned long BeginTransaction(void* hToken)
{
    if (IsBad(hToken))
        return TSR_BAD_ARGUMENT;
    TokenRef token;
    if (unsigned long r = LookupToken(hToken, &token))
        return r;
    return RetryWhileBusy(hToken, token, [&token] {
        CReply reply;
        return TokenExchange(token, TokenRequest(QXKMSG_BEGIN_TRANSACTION, token), reply);
    });
}

unsigned long EndTransaction(void* hToken)
{
    if (IsBad(hToken))
        return TSR_BAD_ARGUMENT;
    TokenRef token;
    if (unsigned long r = LookupToken(hToken, &token))
        return r;
    CReply reply;
    const unsigned long r = TokenExchange(token, TokenRequest(QXKMSG_END_TRANSACTION, token), reply);
    return r == TSR_INVALID_TOKEN_ID ? 0 : r;
}

unsigned long TransmitAPDU(void* hToken, const unsigned char* pbCommand, int nCommandLen,
                           unsigned char* pbResponse, int* pnResponseLen)
{
    if (IsBad(hToken) || pbCommand == nullptr || nCommandLen < 1 ||
        static_cast<unsigned long>(nCommandLen) > kMaxCommandLen || pbResponse == nullptr ||
        pnResponseLen == nullptr)
        return TSR_BAD_ARGUMENT;
    TokenRef token;
    if (unsigned long r = LookupToken(hToken, &token))
        return r;

    QXKTransmitRequest codec;
    codec.bytes = pbCommand;
    codec.length = static_cast<size_t>(nCommandLen);
    const CRequest request = TokenRequest(codec, token);
    CReply reply;
    const unsigned long r = RetryWhileBusy(hToken, token, [&] { return TokenExchange(token, request, reply); });
    if (r != 0)
        return r;
    const uint32_t length = reply.DataLength();
    if (length < 2 || length > kMaxResponseLen)
        return TSR_BAD_SERVER_DATA;
    std::memcpy(pbResponse, reply.Data(), length);
    *pnResponseLen = static_cast<int>(length);
    return 0;
}

unsigned long IsDevPresent(void* hToken)
{
    if (IsBad(hToken))
        return TSR_BAD_ARGUMENT;
    TokenRef token;
    if (unsigned long r = LookupToken(hToken, &token))
        return r;
    return SimpleTokenRequest(token, TokenRequest(QXKMSG_IS_DEV_PRESENT, token));
}

}  // namespace qxkapi
