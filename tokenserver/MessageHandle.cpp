// Request handlers of the token server.
#include "MessageHandle.h"

#include <cstring>
#include <mutex>
#include <new>
#include <string>

#include "QXKLog.h"

namespace {

// A request's reply is built in place; handlers return the result code.
struct Request {
    CTokenManager& tokens;
    const QXKClient& client;
    const COMMMESSAGE* msg;
    COMMMESSAGE* reply;

    const unsigned char* data() const { return msg->bData; }
    uint32_t len() const { return msg->dwDataLen; }
    uint32_t u32(uint32_t offset) const { return CommGetU32(msg->bData + offset); }
};

using Handler = unsigned long (*)(Request&);

// Data-length rule of a request code.
struct LengthRule {
    enum Kind { Unchecked, Range } kind;
    uint32_t min;
    uint32_t max;
    bool Allows(uint32_t len) const { return kind == Unchecked || (len >= min && len <= max); }
};

constexpr LengthRule Any() { return {LengthRule::Unchecked, 0, 0}; }
constexpr LengthRule Exactly(uint32_t n) { return {LengthRule::Range, n, n}; }
constexpr LengthRule Between(uint32_t lo, uint32_t hi) { return {LengthRule::Range, lo, hi}; }

// ---- helpers ------------------------------------------------------------------------

// The user name text that starts at offset: up to the first NUL inside the
// data. False when there is no NUL.
bool ReadUserName(const Request& r, uint32_t offset, std::string* name, uint32_t* afterNul)
{
    if (offset > r.len())
        return false;
    const unsigned char* start = r.data() + offset;
    const void* nul = memchr(start, 0, r.len() - offset);
    if (!nul)
        return false;
    const size_t n = static_cast<const unsigned char*>(nul) - start;
    name->assign(reinterpret_cast<const char*>(start), n);
    *afterNul = offset + static_cast<uint32_t>(n) + 1;
    return true;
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

void PutReplyU32(Request& r, uint32_t value)
{
    CommPutU32(r.reply->bData, value);
    r.reply->dwDataLen = 4;
}

// Runs fn on the addressed token under the token's own lock. The token is
// looked up and locked under the token list lock, which is then let go, so
// that one key's APDU exchange does not hold up requests for the other keys;
// a token is removed only after its lock is free again.
template <typename Fn>
unsigned long WithToken(Request& r, Fn fn)
{
    std::unique_lock<CCriticalSection> tokenLock;
    CToken* token = nullptr;
    {
        CAutoCriticalSection listGuard(r.tokens.TokenListLock());
        token = r.tokens.getTokenByID(r.msg->dwHandle);
        if (!token)
            return TSR_INVALID_TOKEN_ID;
        tokenLock = std::unique_lock<CCriticalSection>(token->TokenLock());
    }
    return fn(*token);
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
    unsigned long ids[TS_MAX_DEVLIST_IDS];
    int count = 0;
    if (r.len() == 0) {
        count = r.tokens.getTokenList(std::string(), ids, sizeof ids);
    } else {
        std::string filter(reinterpret_cast<const char*>(r.data()), r.len());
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
    if (count == 0)
        return TSR_NO_TOKEN;
    for (int i = 0; i < count; ++i)
        CommPutU32(r.reply->bData + 4 * i, static_cast<uint32_t>(ids[i]));
    r.reply->dwDataLen = static_cast<uint32_t>(4 * count);
    return TSR_OK;
}

unsigned long HF_Connect(Request& r)
{
    return WithToken(r, [&](CToken& t) {
        t.ClientConnect(r.client.connID);
        return TSR_OK;
    });
}

unsigned long HF_Disconnect(Request& r)
{
    return WithToken(r, [&](CToken& t) {
        t.EndTransaction(r.client.connID, true);  // a busy answer is of no concern here
        t.ClientDisconnect(r.client.connID, false);
        return TSR_OK;
    });
}

unsigned long HF_BeginTransaction(Request& r)
{
    return WithToken(r, [&](CToken& t) { return t.BeginTransaction(r.client.connID); });
}

unsigned long HF_EndTransaction(Request& r)
{
    return WithToken(r, [&](CToken& t) { return t.EndTransaction(r.client.connID, false); });
}

unsigned long HF_TransmitAPDU(Request& r)
{
    return WithToken(r, [&](CToken& t) {
        int respLen = 0;
        static_assert(TS_MAX_APDU_LEN <= COMM_MAX_DATA, "response must fit the reply");
        unsigned long rv = t.TransmitAPDU(r.client.connID, r.data(), static_cast<int>(r.len()),
                                          r.reply->bData, &respLen);
        if (rv == TSR_OK)
            r.reply->dwDataLen = static_cast<uint32_t>(respLen);
        return rv;
    });
}

unsigned long HF_IsDevPresent(Request& r)
{
    return WithToken(r, [](CToken&) { return TSR_OK; });
}

unsigned long HF_GetDevDescription(Request& r)
{
    return WithToken(r, [&](CToken& t) {
        const std::string& name = t.getTokenDescription();
        const size_t n = name.size() < COMM_MAX_DATA ? name.size() : COMM_MAX_DATA;
        memcpy(r.reply->bData, name.data(), n);
        r.reply->dwDataLen = static_cast<uint32_t>(n);
        return TSR_OK;
    });
}

unsigned long HF_GetPINCache(Request& r)
{
    const uint32_t procID = r.u32(0);
    std::string name;
    uint32_t rest = 0;
    if (!ReadUserName(r, 4, &name, &rest))
        return TSR_BAD_CLIENT_DATA;
    return WithToken(r, [&](CToken& t) {
        // Cached PINs go only to the process or the user they were stored for.
        if (!ClaimMatchesPeer(r.client, procID, name))
            return TSR_NOT_INITIALIZED;
        int outLen = 0;
        unsigned long rv =
            t.PINCacheOf(r.client.uid).Get(r.client.user, procID, r.reply->bData, &outLen);
        if (rv == TSR_OK)
            r.reply->dwDataLen = static_cast<uint32_t>(outLen);
        return rv;
    });
}

unsigned long HF_SetPINCache(Request& r)
{
    const uint32_t procID = r.u32(0);
    const uint32_t lifetime = r.u32(4);
    std::string name;
    uint32_t rest = 0;
    if (!ReadUserName(r, 8, &name, &rest) || !ClaimMatchesPeer(r.client, procID, name))
        return TSR_BAD_CLIENT_DATA;
    const int length = static_cast<int>(r.len() - rest);
    return WithToken(r, [&](CToken& t) {
        return t.PINCacheOf(r.client.uid)
            .Set(r.client.user, procID, length ? r.data() + rest : nullptr, length, lifetime);
    });
}

unsigned long HF_SetCurrentADF(Request& r)
{
    return WithToken(r, [&](CToken& t) { return t.SetCurrentADF(r.client.uid, r.u32(0)); });
}

unsigned long HF_ClearADFPinCache(Request& r)
{
    const uint32_t adf = r.u32(0);
    std::string name;
    uint32_t rest = 0;
    if (!ReadUserName(r, 8, &name, &rest) || !(name.empty() || name == r.client.user))
        return TSR_BAD_CLIENT_DATA;
    return WithToken(r, [&](CToken& t) {
        return t.PINCacheOf(r.client.uid).ClearADFPinCahce(adf, r.u32(4), r.client.user);
    });
}

unsigned long HF_GetCurrentADF(Request& r)
{
    return WithToken(r, [&](CToken& t) {
        PutReplyU32(r, static_cast<uint32_t>(t.GetCurrentADF(r.client.uid)));
        return TSR_OK;
    });
}

unsigned long HF_ClearAllDataCache(Request& r)
{
    return WithToken(r, [&](CToken& t) { return t.DataCacheOf(r.client.uid).ClearAllDataCahce(); });
}

unsigned long HF_ClearADFDataCache(Request& r)
{
    return WithToken(r, [&](CToken& t) {
        return t.DataCacheOf(r.client.uid).ClearADFDataCahce(r.u32(0));
    });
}

unsigned long HF_GetDataCache(Request& r)
{
    const uint32_t version = r.u32(0), dataID = r.u32(4), offset = r.u32(8), length = r.u32(12);
    return WithToken(r, [&](CToken& t) {
        int outLen = 0;
        // A cached file holds at most 10239 bytes, so anything longer fails
        // before a byte is copied.
        unsigned long rv = t.DataCacheOf(r.client.uid)
                               .Get(version, dataID, offset, length,
                                    length <= COMM_MAX_DATA ? r.reply->bData : nullptr, &outLen);
        if (rv == TSR_OK && length == 0) {
            memset(r.reply->bData, 0, static_cast<size_t>(outLen));  // size query
        } else if (rv == ERR_CACHE_LEN_TOO_LONG) {
            memset(r.reply->bData, 0, static_cast<size_t>(outLen));
        } else if (rv != TSR_OK) {
            outLen = 0;
        }
        r.reply->dwDataLen = static_cast<uint32_t>(outLen);
        return rv;
    });
}

unsigned long HF_SetDataCache(Request& r)
{
    const uint32_t version = r.u32(0), dataID = r.u32(4), offset = r.u32(8);
    return WithToken(r, [&](CToken& t) {
        return t.DataCacheOf(r.client.uid)
            .Set(version, dataID, offset, r.data() + 12, static_cast<int>(r.len() - 12));
    });
}

unsigned long HF_DelDataCache(Request& r)
{
    return WithToken(r, [&](CToken& t) { return t.DataCacheOf(r.client.uid).Del(r.u32(0)); });
}

unsigned long HF_SearchLineID(Request& r)
{
    return WithToken(r, [&](CToken& t) {
        unsigned long lineID = 0;
        unsigned long rv = t.SearchLineID(r.client, r.u32(0), &lineID);
        if (rv == TSR_OK || rv == TSR_NO_CHANNEL)
            PutReplyU32(r, static_cast<uint32_t>(lineID));
        return rv;
    });
}

unsigned long HF_RegisterLineID(Request& r)
{
    return WithToken(r, [&](CToken& t) {
        return t.RegisterLineID(r.client, r.u32(0), r.u32(4), r.data() + 8, r.len() - 8);
    });
}

unsigned long HF_ReleaseLineID(Request& r)
{
    return WithToken(r, [&](CToken& t) { return t.ReleaseLineID(r.client, r.u32(0), r.u32(4)); });
}

struct HandlerEntry {
    uint32_t code;
    LengthRule rule;
    Handler handler;
};

const HandlerEntry kHandlers[] = {
    {QXKMSG_ESTABLISH_CONTEXT, Any(), HF_EstablishContext},
    {QXKMSG_RELEASE_CONTEXT, Exactly(0), HF_ReleaseContext},
    {QXKMSG_GET_DEV_LIST, Between(0, TS_MAX_FILTER_LEN), HF_GetDevList},
    {QXKMSG_CONNECT, Exactly(0), HF_Connect},
    {QXKMSG_DISCONNECT, Exactly(0), HF_Disconnect},
    {QXKMSG_BEGIN_TRANSACTION, Exactly(0), HF_BeginTransaction},
    {QXKMSG_END_TRANSACTION, Exactly(0), HF_EndTransaction},
    {QXKMSG_TRANSMIT_APDU, Between(1, TS_MAX_APDU_LEN), HF_TransmitAPDU},
    {QXKMSG_IS_DEV_PRESENT, Exactly(0), HF_IsDevPresent},
    {QXKMSG_GET_DEV_DESCRIPTION, Exactly(0), HF_GetDevDescription},
    {QXKMSG_GET_PIN_CACHE, Between(5, TS_MAX_CACHE_BYTES), HF_GetPINCache},
    {QXKMSG_SET_PIN_CACHE, Between(9, TS_MAX_CACHE_BYTES), HF_SetPINCache},
    {QXKMSG_SET_CURRENT_ADF, Exactly(4), HF_SetCurrentADF},
    {QXKMSG_CLEAR_ADF_PIN_CACHE, Between(9, TS_MAX_CACHE_BYTES), HF_ClearADFPinCache},
    {QXKMSG_GET_CURRENT_ADF, Any(), HF_GetCurrentADF},
    {QXKMSG_CLEAR_ALL_DATA_CACHE, Any(), HF_ClearAllDataCache},
    {QXKMSG_CLEAR_ADF_DATA_CACHE, Exactly(4), HF_ClearADFDataCache},
    {QXKMSG_GET_DATA_CACHE, Exactly(16), HF_GetDataCache},
    {QXKMSG_SET_DATA_CACHE, Between(13, TS_MAX_CACHE_BYTES), HF_SetDataCache},
    {QXKMSG_DEL_DATA_CACHE, Exactly(4), HF_DelDataCache},
    {QXKMSG_SEARCH_LINE_ID, Exactly(4), HF_SearchLineID},
    {QXKMSG_REGISTER_LINE_ID, Between(8, TS_MAX_CACHE_BYTES), HF_RegisterLineID},
    {QXKMSG_RELEASE_LINE_ID, Exactly(8), HF_ReleaseLineID},
};
static_assert(sizeof kHandlers / sizeof kHandlers[0] == 23, "23 request codes");

}  // namespace

void DispatchMessage(CTokenManager& tokens, const QXKClient& client, const COMMMESSAGE* request,
                     COMMMESSAGE* reply)
{
    reply->dwDataLen = 0;
    const HandlerEntry* entry = nullptr;
    for (const HandlerEntry& e : kHandlers)
        if (e.code == request->dwCode)
            entry = &e;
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
