// The device access functions for the current application, the PIN and
// data caches and the protected-line registry. Each request's data is
// written by its codec from the protocol header, the one the token server
// decodes it with.
#include <cstring>

#include "DeviceAccess.h"
#include "RequestSupport.h"

namespace qxkapi {

// ---- PIN cache and current application ---------------------------------------------

unsigned long SetCurrentADF(void* hToken, unsigned long dwADF)
{
    // Arguments are checked before the handle is looked up, so TSR_BAD_ARGUMENT from here means
    // that nothing was sent.
    if (IsBad(hToken))
        return TSR_BAD_ARGUMENT;
    // Held until the function returns: the token shares ownership of its context, which therefore
    // outlives a release by another thread during the call.
    TokenRef token;
    if (unsigned long r = LookupToken(hToken, &token))
        return r;
    QXKSetCurrentADFRequest codec;
    // The protocol field has 32 bits while unsigned long has 64 on 64-bit Linux: only the low half
    // travels, so 0x100000001 would arrive as 1.
    codec.fixed.dwADF = static_cast<uint32_t>(dwADF);
    return SimpleTokenRequest(token, TokenRequest(codec, token));
}

// The caller's variable is written only after both the exchange and the decoding have succeeded;
// on any error it keeps its old value.
unsigned long GetCurrentADF(void* hToken, unsigned long* pdwADF)
{
    if (IsBad(hToken) || IsBad(pdwADF))
        return TSR_BAD_ARGUMENT;
    TokenRef token;
    if (unsigned long r = LookupToken(hToken, &token))
        return r;
    CReply reply;
    if (unsigned long r = TokenExchange(token, TokenRequest(QXKMSG_GET_CURRENT_ADF, token), reply))
        return r;
    QXKAdfField adf;
    // A result of 0 does not prove that the data has the expected form, so a reply that does not
    // decode gets the library's own error.
    if (!reply.Get(&adf))
        return TSR_BAD_SERVER_DATA;
    *pdwADF = adf.dwADF;
    return 0;
}

// The user name goes along whatever the arguments are, unlike in GetPINCache and SetPINCache,
// where it depends on the process ID. dwReserved is passed on to the server as given.
unsigned long ClearADFPinCache(void* hToken, unsigned long dwADF, unsigned long dwReserved)
{
    if (IsBad(hToken))
        return TSR_BAD_ARGUMENT;
    TokenRef token;
    if (unsigned long r = LookupToken(hToken, &token))
        return r;
    QXKClearADFPinCacheRequest codec;
    codec.fixed.dwADF = static_cast<uint32_t>(dwADF);
    codec.fixed.dwReserved = static_cast<uint32_t>(dwReserved);
    codec.user = UserName();
    return SimpleTokenRequest(token, TokenRequest(codec, token));
}

unsigned long GetPINCache(void* hToken, unsigned long dwProcessID, unsigned char* pbData, int* pnLen)
{
    if (IsBad(hToken) || IsBad(pbData) || IsBad(pnLen))
        return TSR_BAD_ARGUMENT;
    TokenRef token;
    if (unsigned long r = LookupToken(hToken, &token))
        return r;
    QXKGetPINCacheRequest codec;
    codec.fixed.dwProcessID = static_cast<uint32_t>(dwProcessID);
    // The user name is sent only for process ID 0. SetPINCache makes the same choice, and the two
    // must stay alike, or a PIN stored under one identity would be asked for under another.
    codec.user = dwProcessID == 0 ? UserName() : "";
    CReply reply;
    // Every failure, "nothing cached" included, returns here with pbData and pnLen untouched.
    if (unsigned long r = TokenExchange(token, TokenRequest(codec, token), reply))
        return r;
    // The caller's buffer holds COMM_MAX_DATA bytes, the most a reply carries.
    std::memcpy(pbData, reply.Data(), reply.DataLength());
    *pnLen = static_cast<int>(reply.DataLength());
    return 0;
}

unsigned long SetPINCache(void* hToken, unsigned long dwProcessID, const unsigned char* pbData,
                          int nLen, int nLifeTime)
{
    // The sign is tested before the cast, which would turn -1 into a huge unsigned length. A null
    // pointer with length 0 passes, and the server decides about it; its result for missing PIN
    // bytes is TSR_NO_MEMORY.
    if (IsBad(hToken) || nLen < 0 || static_cast<unsigned long>(nLen) > TS_MAX_CACHE_BYTES ||
        (pbData == nullptr && nLen != 0))
        return TSR_BAD_ARGUMENT;
    TokenRef token;
    if (unsigned long r = LookupToken(hToken, &token))
        return r;
    QXKSetPINCacheRequest codec;
    codec.fixed.dwProcessID = static_cast<uint32_t>(dwProcessID);
    // The cast keeps the bit pattern, so a lifetime of -1 travels as 0xFFFFFFFF.
    codec.fixed.dwLifeTime = static_cast<uint32_t>(nLifeTime);
    codec.user = dwProcessID == 0 ? UserName() : "";
    codec.bytes = pbData;
    codec.length = static_cast<size_t>(nLen);
    return SimpleTokenRequest(token, TokenRequest(codec, token));
}

// ---- data cache -------------------------------------------------------------------

unsigned long ClearAllDataCache(void* hToken)
{
    if (IsBad(hToken))
        return TSR_BAD_ARGUMENT;
    TokenRef token;
    if (unsigned long r = LookupToken(hToken, &token))
        return r;
    // This request has no fields of its own, so the message code takes the place of a codec.
    return SimpleTokenRequest(token, TokenRequest(QXKMSG_CLEAR_ALL_DATA_CACHE, token));
}

unsigned long ClearADFDataCache(void* hToken, unsigned long dwADF)
{
    if (IsBad(hToken))
        return TSR_BAD_ARGUMENT;
    TokenRef token;
    if (unsigned long r = LookupToken(hToken, &token))
        return r;
    QXKClearADFDataRequest codec;
    codec.fixed.dwADF = static_cast<uint32_t>(dwADF);
    return SimpleTokenRequest(token, TokenRequest(codec, token));
}

// The caller can ask for the size first with dwLength 0 and then read with a buffer of that size.
// The cached length may have changed between the two calls, so the second result and length still
// need checking.
unsigned long GetDataCache(void* hToken, unsigned long dwVersion, unsigned long dwDataID,
                           unsigned long dwOffset, unsigned long dwLength, void* pbData,
                           unsigned long* pdwDataLen)
{
    if (IsBad(hToken) || (dwLength != 0 && IsBad(pbData)) || IsBad(pdwDataLen))
        return TSR_BAD_ARGUMENT;
    TokenRef token;
    if (unsigned long r = LookupToken(hToken, &token))
        return r;
    QXKGetDataCacheRequest codec;
    // The values are matched to the fields by position: two swapped arguments would still compile
    // and would ask for the wrong data. The casts are required, since braces do not allow
    // narrowing from a 64-bit unsigned long.
    codec.fixed = {static_cast<uint32_t>(dwVersion), static_cast<uint32_t>(dwDataID),
                   static_cast<uint32_t>(dwOffset), static_cast<uint32_t>(dwLength)};
    CReply reply;
    // The result is kept instead of returned at once, because one of the errors also brings a
    // length that the caller needs.
    const unsigned long r = TokenExchange(token, TokenRequest(codec, token), reply);
    const uint32_t length = reply.DataLength();
    // For example, 20 bytes from offset 30 of a 40-byte entry reach past its end: the caller gets
    // this error together with 40 and can ask again with a range that fits.
    if (r == ERR_CACHE_LEN_TOO_LONG) {
        *pdwDataLen = length;   // the cached length; nothing to copy
        return r;
    }
    // Any other error leaves pdwDataLen as it was.
    if (r != 0)
        return r;
    // A size query (dwLength 0) answers the cached length with zero bytes
    // that carry nothing: only the length is handed on. A read never copies
    // more than the caller asked for.
    if (dwLength != 0) {
        // Checked before the copy, since dwLength is all the room the caller has promised: 20
        // bytes in answer to a request for 16 are refused whole. A shorter answer is accepted, so
        // the caller must go by pdwDataLen and not by dwLength.
        if (length > dwLength)
            return TSR_BAD_SERVER_DATA;
        if (pbData)
            std::memcpy(pbData, reply.Data(), length);
    }
    *pdwDataLen = length;
    return 0;
}

unsigned long SetDataCache(void* hToken, unsigned long dwVersion, unsigned long dwDataID,
                           unsigned long dwOffset, const void* pbData, unsigned long dwLen)
{
    // The limit applies to the length of this piece alone; the offset is not part of the check and
    // goes to the server as given.
    if (IsBad(hToken) || dwLen > TS_MAX_CACHE_BYTES || (pbData == nullptr && dwLen != 0))
        return TSR_BAD_ARGUMENT;
    TokenRef token;
    if (unsigned long r = LookupToken(hToken, &token))
        return r;
    QXKSetDataCacheRequest codec;
    codec.fixed = {static_cast<uint32_t>(dwVersion), static_cast<uint32_t>(dwDataID),
                   static_cast<uint32_t>(dwOffset)};
    codec.bytes = static_cast<const unsigned char*>(pbData);
    codec.length = dwLen;
    return SimpleTokenRequest(token, TokenRequest(codec, token));
}

// No version is sent, so the caller names the entry by its data ID alone.
unsigned long DelDataCache(void* hToken, unsigned long dwDataID)
{
    if (IsBad(hToken))
        return TSR_BAD_ARGUMENT;
    TokenRef token;
    if (unsigned long r = LookupToken(hToken, &token))
        return r;
    QXKDelDataCacheRequest codec;
    codec.fixed.dwDataID = static_cast<uint32_t>(dwDataID);
    return SimpleTokenRequest(token, TokenRequest(codec, token));
}

// ---- protected line registry ----------------------------------------------------------

unsigned long SearchLineID(void* hToken, unsigned long dwProcessID, unsigned long* pdwLineID)
{
    if (IsBad(hToken) || pdwLineID == nullptr)
        return TSR_BAD_ARGUMENT;
    TokenRef token;
    if (unsigned long r = LookupToken(hToken, &token))
        return r;
    QXKSearchLineIDRequest codec;
    codec.fixed.dwProcessID = static_cast<uint32_t>(dwProcessID);
    CReply reply;
    if (unsigned long r = TokenExchange(token, TokenRequest(codec, token), reply))
        return r;
    QXKLineIDField line;
    // As in GetCurrentADF, the output is set only from a reply that decodes.
    if (!reply.Get(&line))
        return TSR_BAD_SERVER_DATA;
    *pdwLineID = line.dwLineID;
    return 0;
}

unsigned long RegisterLineID(void* hToken, unsigned long dwProcessID, unsigned long dwLineID,
                             const unsigned char* pbCloseCmd, unsigned long dwCloseCmdLen)
{
    // The close command shares the request with the fixed line fields, so their size comes off the
    // limit. It is subtracted from the constant because adding it to the caller's length could
    // wrap: ULONG_MAX plus 8 is 7, which would pass.
    if (IsBad(hToken) || dwCloseCmdLen > kMaxRequestData - sizeof(QXKLineFields) || (pbCloseCmd == nullptr && dwCloseCmdLen != 0))
        return TSR_BAD_ARGUMENT;
    TokenRef token;
    if (unsigned long r = LookupToken(hToken, &token))
        return r;
    QXKRegisterLineIDRequest codec;
    codec.fixed = {static_cast<uint32_t>(dwProcessID), static_cast<uint32_t>(dwLineID)};
    codec.bytes = pbCloseCmd;
    codec.length = dwCloseCmdLen;
    return SimpleTokenRequest(token, TokenRequest(codec, token));
}

// The process ID and the line ID are both sent, the same pair that RegisterLineID sends, so a
// caller has to keep both for the release.
unsigned long ReleaseLineID(void* hToken, unsigned long dwProcessID, unsigned long dwLineID)
{
    if (IsBad(hToken))
        return TSR_BAD_ARGUMENT;
    TokenRef token;
    if (unsigned long r = LookupToken(hToken, &token))
        return r;
    QXKReleaseLineIDRequest codec;
    codec.fixed = {static_cast<uint32_t>(dwProcessID), static_cast<uint32_t>(dwLineID)};
    return SimpleTokenRequest(token, TokenRequest(codec, token));
}

}  // namespace qxkapi
