// Request handlers of the token server.
#include "MessageHandle.h"

#include <chrono>
#include <cstring>
#include <mutex>
#include <new>
#include <string>
#include <vector>

#include "QXKLog.h"

namespace {

// A request's reply is built in place; handlers return the result code.
struct Request {
    CTokenManager& tokens;
    const QXKClient& client;
    const COMMMESSAGE* msg;
    COMMMESSAGE* reply;

    WireReader Data() const { return WireReader(msg->bData, msg->dwDataLen); }
    WireWriter ReplyData() { return WireWriter(reply->bData, COMM_MAX_DATA); }
};

using Handler = unsigned long (*)(Request&);

constexpr LengthRule Any() { return {LengthRule::Unchecked, 0, 0}; }
constexpr LengthRule Exactly(uint32_t n) { return {LengthRule::Range, n, n}; }
constexpr LengthRule Between(uint32_t lo, uint32_t hi) { return {LengthRule::Range, lo, hi}; }

// Decodes the request's data with its codec; false for data the codec refuses.
template <class Codec>
bool Decode(const Request& r, Codec* out)
{
    WireReader in = r.Data();
    return out->Decode(in);
}

// Whether a claimed process ID and user name agree with the peer credentials:
// a non-zero process ID must be the peer's, the per-user entry (process ID 0)
// needs the peer's user name, and a name, when given, must be the peer's.
bool ClaimMatchesPeer(const QXKClient& client, uint32_t procID, const std::string& name)
{
    if (procID != 0 && procID != static_cast<uint32_t>(client.pid))
        return false;
    if (procID == 0 && name != client.user)
        return false;
    return name.empty() || name == client.user;
}

template <class Fixed>
void PutReply(Request& r, const Fixed& fixed)
{
    WireWriter out = r.ReplyData();
    out.Put(fixed);
    r.reply->dwDataLen = static_cast<uint32_t>(out.Size());
}

// Runs fn on the addressed token under the token's own lock, in the token's
// turn (CRequestTurns): fn may run on the thread of another connection while
// this one waits. The token is found under the token list lock, which is let
// go before the token lock is taken: one key's long APDU exchange holds up no
// request for another key. The token is owned jointly, so it stays alive
// while fn runs; a token taken out of the list meanwhile answers as unknown.
template <typename Fn>
unsigned long WithToken(Request& r, Fn fn)
{
    std::shared_ptr<CToken> token = r.tokens.getTokenByID(r.msg->dwHandle);
    if (!token)
        return TSR_INVALID_TOKEN_ID;
    unsigned long rv = TSR_INVALID_TOKEN_ID;
    auto work = [&] {
        std::lock_guard<CCriticalSection> tokenLock(token->TokenLock());
        if (!token->IsRemoved())
            rv = fn(*token);
    };
    token->Turns().Run(work);
    return rv;
}

// WithToken for a request that needs the key itself (a transaction or an
// APDU): while the key is held by another connection, or free but promised
// to a connection that asked earlier (CKeyQueue), the request is held here,
// outside the token's lock and turns, and tried again whenever the key may
// have become free, for at most CKeyQueue::s_holdMillis. Then the client
// hears busy and asks again, keeping its place in the queue.
template <typename Fn>
unsigned long WithKey(Request& r, Fn fn)
{
    std::shared_ptr<CToken> token = r.tokens.getTokenByID(r.msg->dwHandle);
    if (!token)
        return TSR_INVALID_TOKEN_ID;
    CKeyQueue& queue = token->Queue();
    const auto deadline = CKeyQueue::Clock::now() + std::chrono::milliseconds(CKeyQueue::s_holdMillis);
    for (;;) {
        const uint64_t seen = queue.Version();
        unsigned long rv = TSR_INVALID_TOKEN_ID;
        auto work = [&] {
            std::lock_guard<CCriticalSection> tokenLock(token->TokenLock());
            if (!token->IsRemoved())
                rv = fn(*token);
        };
        token->Turns().Run(work);
        if (rv != TSR_TOKEN_BUSY || !queue.WaitForChange(seen, deadline)) {
            queue.StopAsking(r.client.connID);
            return rv;
        }
    }
}

// ---- handlers ------------------------------------------------------------------------

unsigned long HF_EstablishContext(Request& r)
{
    return r.msg->dwHandle == QX_CONTEXT_OPEN_MAGIC ? TSR_OK : TSR_BAD_CLIENT_DATA;
}

unsigned long HF_ReleaseContext(Request&)
{
    return TSR_OK;
}

unsigned long HF_GetDevList(Request& r)
{
    QXKGetDevListRequest req;
    Decode(r, &req);
    unsigned long ids[TS_MAX_DEVLIST_IDS];
    int count = 0;
    if (req.length == 0) {
        count = r.tokens.getTokenList(std::string(), ids, sizeof ids);
    } else {
        std::string filter(reinterpret_cast<const char*>(req.bytes), req.length);
        filter += ',';
        std::vector<std::string> matches;
        size_t start = 0;
        for (size_t comma; (comma = filter.find(',', start)) != std::string::npos; start = comma + 1) {
            const std::string item = filter.substr(start, comma - start);
            const size_t colon = item.find(':');
            if (colon == std::string::npos)
                return TSR_BAD_CLIENT_DATA;
            matches.push_back(item.substr(colon + 1));
        }
        for (const std::string& match : matches) {
            if (count >= static_cast<int>(TS_MAX_DEVLIST_IDS))
                break;
            count += r.tokens.getTokenList(match, ids + count,
                                           static_cast<int>((TS_MAX_DEVLIST_IDS - count) * 8));
        }
    }
    if (count == 0) {
        // A list that is empty because PC/SC is away says so, for the
        // client's log; the user otherwise sees no key and no reason.
        if (!r.tokens.ReaderServiceAnswers()) {
            WireWriter out = r.ReplyData();
            out.Put(QXKEmptyListField{QXK_EMPTY_LIST_NO_READER_SERVICE});
            r.reply->dwDataLen = static_cast<uint32_t>(out.Size());
        }
        return TSR_NO_TOKEN;
    }
    WireWriter out = r.ReplyData();
    for (int i = 0; i < count; ++i)
        out.Put(static_cast<uint32_t>(ids[i]));
    r.reply->dwDataLen = static_cast<uint32_t>(out.Size());
    return TSR_OK;
}

unsigned long HF_Connect(Request& r)
{
    return WithToken(r, [&](CToken& t) -> unsigned long {
        t.ClientConnect(r.client.connID);
        return TSR_OK;
    });
}

unsigned long HF_Disconnect(Request& r)
{
    return WithToken(r, [&](CToken& t) -> unsigned long {
        t.EndTransaction(r.client.connID, true);  // a busy answer is of no concern here
        t.ClientDisconnect(r.client.connID, false);
        return TSR_OK;
    });
}

unsigned long HF_BeginTransaction(Request& r)
{
    return WithKey(r, [&](CToken& t) { return t.BeginTransaction(r.client.connID); });
}

unsigned long HF_EndTransaction(Request& r)
{
    return WithToken(r, [&](CToken& t) { return t.EndTransaction(r.client.connID, false); });
}

unsigned long HF_TransmitAPDU(Request& r)
{
    QXKTransmitRequest req;
    Decode(r, &req);
    return WithKey(r, [&](CToken& t) {
        int respLen = 0;
        static_assert(TS_MAX_APDU_LEN <= COMM_MAX_DATA, "response must fit the reply");
        unsigned long rv = t.TransmitAPDU(r.client.connID, r.client.uid, req.bytes, static_cast<int>(req.length),
                                          r.reply->bData, &respLen);
        if (rv == TSR_OK)
            r.reply->dwDataLen = static_cast<uint32_t>(respLen);
        return rv;
    });
}

unsigned long HF_IsDevPresent(Request& r)
{
    return WithToken(r, [](CToken&) -> unsigned long { return TSR_OK; });
}

unsigned long HF_GetDevDescription(Request& r)
{
    return WithToken(r, [&](CToken& t) -> unsigned long {
        const std::string& name = t.getTokenDescription();
        WireWriter out = r.ReplyData();
        out.Bytes(name.data(), name.size() < COMM_MAX_DATA ? name.size() : COMM_MAX_DATA);
        r.reply->dwDataLen = static_cast<uint32_t>(out.Size());
        return TSR_OK;
    });
}

// PIN-cache requests name a process or a user. A claim that is not the
// peer's own is refused with the PIN cache's "nothing for you" and the
// connection stays: a client in a PID namespace of its own, or a forked
// child that kept its parent's process ID, keeps its context.
unsigned long HF_GetPINCache(Request& r)
{
    QXKGetPINCacheRequest req;
    if (!Decode(r, &req))
        return TSR_BAD_CLIENT_DATA;
    return WithToken(r, [&](CToken& t) {
        if (!ClaimMatchesPeer(r.client, req.fixed.dwProcessID, req.user))
            return static_cast<unsigned long>(TSR_NOT_INITIALIZED);
        int outLen = 0;
        unsigned long rv = t.PINCacheOf(r.client.uid)
                               .Get(r.client.user, req.fixed.dwProcessID, r.reply->bData, &outLen);
        if (rv == TSR_OK)
            r.reply->dwDataLen = static_cast<uint32_t>(outLen);
        return rv;
    });
}

unsigned long HF_SetPINCache(Request& r)
{
    QXKSetPINCacheRequest req;
    if (!Decode(r, &req))
        return TSR_BAD_CLIENT_DATA;
    return WithToken(r, [&](CToken& t) {
        if (!ClaimMatchesPeer(r.client, req.fixed.dwProcessID, req.user))
            return static_cast<unsigned long>(TSR_NOT_INITIALIZED);
        return t.PINCacheOf(r.client.uid)
            .Set(r.client.user, req.fixed.dwProcessID, req.bytes, static_cast<int>(req.length),
                 req.fixed.dwLifeTime);
    });
}

unsigned long HF_SetCurrentADF(Request& r)
{
    QXKSetCurrentADFRequest req;
    if (!Decode(r, &req))
        return TSR_BAD_CLIENT_DATA;
    return WithToken(r, [&](CToken& t) { return t.SetCurrentADF(r.client.uid, req.fixed.dwADF); });
}

unsigned long HF_ClearADFPinCache(Request& r)
{
    QXKClearADFPinCacheRequest req;
    if (!Decode(r, &req))
        return TSR_BAD_CLIENT_DATA;
    return WithToken(r, [&](CToken& t) {
        if (!(req.user.empty() || req.user == r.client.user))
            return static_cast<unsigned long>(TSR_NOT_INITIALIZED);
        return t.PINCacheOf(r.client.uid)
            .ClearADFPinCahce(req.fixed.dwADF, req.fixed.dwReserved, r.client.user);
    });
}

unsigned long HF_GetCurrentADF(Request& r)
{
    return WithToken(r, [&](CToken& t) -> unsigned long {
        PutReply(r, QXKAdfField{static_cast<uint32_t>(t.GetCurrentADF(r.client.uid))});
        return TSR_OK;
    });
}

unsigned long HF_ClearAllDataCache(Request& r)
{
    return WithToken(r, [&](CToken& t) { return t.DataCacheOf(r.client.uid).ClearAllDataCahce(); });
}

unsigned long HF_ClearADFDataCache(Request& r)
{
    QXKClearADFDataRequest req;
    if (!Decode(r, &req))
        return TSR_BAD_CLIENT_DATA;
    return WithToken(r, [&](CToken& t) {
        return t.DataCacheOf(r.client.uid).ClearADFDataCahce(req.fixed.dwADF);
    });
}

unsigned long HF_GetDataCache(Request& r)
{
    QXKGetDataCacheRequest req;
    if (!Decode(r, &req))
        return TSR_BAD_CLIENT_DATA;
    const QXKGetDataFields& f = req.fixed;
    return WithToken(r, [&](CToken& t) {
        int outLen = 0;
        // A cached file holds at most 10239 bytes, so anything longer fails
        // before a byte is copied.
        unsigned long rv = t.DataCacheOf(r.client.uid)
                               .Get(f.dwVersion, f.dwDataID, f.dwOffset, f.dwLength,
                                    f.dwLength <= COMM_MAX_DATA ? r.reply->bData : nullptr, &outLen);
        if ((rv == TSR_OK && f.dwLength == 0) || rv == ERR_CACHE_LEN_TOO_LONG)
            memset(r.reply->bData, 0, static_cast<size_t>(outLen));  // the cached size, no bytes
        else if (rv != TSR_OK)
            outLen = 0;
        r.reply->dwDataLen = static_cast<uint32_t>(outLen);
        return rv;
    });
}

unsigned long HF_SetDataCache(Request& r)
{
    QXKSetDataCacheRequest req;
    if (!Decode(r, &req))
        return TSR_BAD_CLIENT_DATA;
    const QXKSetDataFields& f = req.fixed;
    return WithToken(r, [&](CToken& t) {
        return t.DataCacheOf(r.client.uid)
            .Set(f.dwVersion, f.dwDataID, f.dwOffset, req.bytes, static_cast<int>(req.length));
    });
}

unsigned long HF_DelDataCache(Request& r)
{
    QXKDelDataCacheRequest req;
    if (!Decode(r, &req))
        return TSR_BAD_CLIENT_DATA;
    return WithToken(r, [&](CToken& t) { return t.DataCacheOf(r.client.uid).Del(req.fixed.dwDataID); });
}

unsigned long HF_SearchLineID(Request& r)
{
    QXKSearchLineIDRequest req;
    if (!Decode(r, &req))
        return TSR_BAD_CLIENT_DATA;
    return WithToken(r, [&](CToken& t) {
        unsigned long lineID = 0;
        unsigned long rv = t.SearchLineID(r.client, req.fixed.dwProcessID, &lineID);
        if (rv == TSR_OK || rv == TSR_NO_CHANNEL)
            PutReply(r, QXKLineIDField{static_cast<uint32_t>(lineID)});
        return rv;
    });
}

unsigned long HF_RegisterLineID(Request& r)
{
    QXKRegisterLineIDRequest req;
    if (!Decode(r, &req))
        return TSR_BAD_CLIENT_DATA;
    return WithToken(r, [&](CToken& t) {
        return t.RegisterLineID(r.client, req.fixed.dwProcessID, req.fixed.dwLineID, req.bytes,
                                req.length);
    });
}

unsigned long HF_ReleaseLineID(Request& r)
{
    QXKReleaseLineIDRequest req;
    if (!Decode(r, &req))
        return TSR_BAD_CLIENT_DATA;
    return WithToken(r, [&](CToken& t) {
        return t.ReleaseLineID(r.client, req.fixed.dwProcessID, req.fixed.dwLineID);
    });
}

struct HandlerEntry {
    uint32_t code;
    const char* name;
    LengthRule rule;
    Handler handler;
};

const HandlerEntry kHandlers[] = {
    {QXKMSG_ESTABLISH_CONTEXT, "EstablishContext", Any(), HF_EstablishContext},
    {QXKMSG_RELEASE_CONTEXT, "ReleaseContext", Exactly(0), HF_ReleaseContext},
    {QXKMSG_GET_DEV_LIST, "GetDevList", Between(0, TS_MAX_FILTER_LEN), HF_GetDevList},
    {QXKMSG_CONNECT, "Connect", Exactly(0), HF_Connect},
    {QXKMSG_DISCONNECT, "Disconnect", Exactly(0), HF_Disconnect},
    {QXKMSG_BEGIN_TRANSACTION, "BeginTransaction", Exactly(0), HF_BeginTransaction},
    {QXKMSG_END_TRANSACTION, "EndTransaction", Exactly(0), HF_EndTransaction},
    {QXKMSG_TRANSMIT_APDU, "TransmitAPDU", Between(1, TS_MAX_APDU_LEN), HF_TransmitAPDU},
    {QXKMSG_IS_DEV_PRESENT, "IsDevPresent", Exactly(0), HF_IsDevPresent},
    {QXKMSG_GET_DEV_DESCRIPTION, "GetDevDescription", Exactly(0), HF_GetDevDescription},
    {QXKMSG_GET_PIN_CACHE, "GetPINCache", Between(sizeof(QXKProcessField) + 1, TS_MAX_CACHE_BYTES), HF_GetPINCache},
    {QXKMSG_SET_PIN_CACHE, "SetPINCache", Between(sizeof(QXKSetPINCacheFields) + 1, TS_MAX_CACHE_BYTES), HF_SetPINCache},
    {QXKMSG_SET_CURRENT_ADF, "SetCurrentADF", Exactly(sizeof(QXKAdfField)), HF_SetCurrentADF},
    {QXKMSG_CLEAR_ADF_PIN_CACHE, "ClearADFPinCache", Between(sizeof(QXKClearPinFields) + 1, TS_MAX_CACHE_BYTES), HF_ClearADFPinCache},
    {QXKMSG_GET_CURRENT_ADF, "GetCurrentADF", Any(), HF_GetCurrentADF},
    {QXKMSG_CLEAR_ALL_DATA_CACHE, "ClearAllDataCache", Any(), HF_ClearAllDataCache},
    {QXKMSG_CLEAR_ADF_DATA_CACHE, "ClearADFDataCache", Exactly(sizeof(QXKAdfField)), HF_ClearADFDataCache},
    {QXKMSG_GET_DATA_CACHE, "GetDataCache", Exactly(sizeof(QXKGetDataFields)), HF_GetDataCache},
    {QXKMSG_SET_DATA_CACHE, "SetDataCache", Between(sizeof(QXKSetDataFields) + 1, TS_MAX_CACHE_BYTES), HF_SetDataCache},
    {QXKMSG_DEL_DATA_CACHE, "DelDataCache", Exactly(sizeof(QXKDataIDField)), HF_DelDataCache},
    {QXKMSG_SEARCH_LINE_ID, "SearchLineID", Exactly(sizeof(QXKProcessField)), HF_SearchLineID},
    {QXKMSG_REGISTER_LINE_ID, "RegisterLineID", Between(sizeof(QXKLineFields), TS_MAX_CACHE_BYTES), HF_RegisterLineID},
    {QXKMSG_RELEASE_LINE_ID, "ReleaseLineID", Exactly(sizeof(QXKLineFields)), HF_ReleaseLineID},
};
static_assert(sizeof kHandlers / sizeof kHandlers[0] == 23, "23 request codes");

const HandlerEntry* FindEntry(uint32_t code)
{
    for (const HandlerEntry& e : kHandlers)
        if (e.code == code)
            return &e;
    return nullptr;
}

}  // namespace

const char* RequestNameOf(uint32_t code)
{
    const HandlerEntry* e = FindEntry(code);
    return e ? e->name : nullptr;
}

bool RequestLengthRule(uint32_t code, LengthRule* rule)
{
    const HandlerEntry* e = FindEntry(code);
    if (e)
        *rule = e->rule;
    return e != nullptr;
}

void DispatchMessage(CTokenManager& tokens, const QXKClient& client, const COMMMESSAGE* request,
                     COMMMESSAGE* reply)
{
    reply->dwDataLen = 0;
    const HandlerEntry* entry = FindEntry(request->dwCode);
    if (!entry) {
        reply->dwCode = TSR_UNKNOWN_MESSAGE;
        return;
    }
    if (request->dwDataLen > COMM_MAX_DATA || !entry->rule.Allows(request->dwDataLen)) {
        reply->dwCode = TSR_BAD_CLIENT_DATA;
        return;
    }
    Request r{tokens, client, request, reply};
    unsigned long rv;
    try {
        rv = entry->handler(r);
    } catch (const std::bad_alloc&) {
        rv = TSR_NO_MEMORY;
    } catch (...) {
        rv = TSR_DEVICE_FAILED;
    }
    reply->dwCode = static_cast<uint32_t>(rv);
    if (rv == TSR_BAD_CLIENT_DATA)
        reply->dwDataLen = 0;
}
