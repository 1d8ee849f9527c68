// The device access functions for the current application, the PIN and
// data caches and the protected-line registry.
#include <cstring>

#include "DeviceAccess.h"
#include "RequestSupport.h"

namespace qxkapi {

// ---- PIN cache and current application ---------------------------------------------

unsigned long SetCurrentADF(void* hToken, unsigned long dwADF)
{
    if (IsBad(hToken))
        return TSR_BAD_ARGUMENT;
    TokenRef token;
    if (unsigned long r = LookupToken(hToken, &token))
        return r;
    CRequest request = TokenRequest(QXKMSG_SET_CURRENT_ADF, token);
    request.PutU32(dwADF);
    return SimpleTokenRequest(token, request);
}

unsigned long GetCurrentADF(void* hToken, unsigned long* pdwADF)
{
    if (IsBad(hToken) || IsBad(pdwADF))
        return TSR_BAD_ARGUMENT;
    TokenRef token;
    if (unsigned long r = LookupToken(hToken, &token))
        return r;
    CReply reply;
    if (unsigned long r = Exchange(token->m_pContext, TokenRequest(QXKMSG_GET_CURRENT_ADF, token), reply))
        return r;
    unsigned long adf = 0;
    if (!reply.U32At(0, &adf))
        return TSR_BAD_SERVER_DATA;
    *pdwADF = adf;
    return 0;
}

unsigned long ClearADFPinCache(void* hToken, unsigned long dwADF, unsigned long dwReserved)
{
    if (IsBad(hToken))
        return TSR_BAD_ARGUMENT;
    TokenRef token;
    if (unsigned long r = LookupToken(hToken, &token))
        return r;
    CRequest request = TokenRequest(QXKMSG_CLEAR_ADF_PIN_CACHE, token);
    request.PutU32(dwADF);
    request.PutU32(dwReserved);
    request.PutText(UserName());
    return SimpleTokenRequest(token, request);
}

unsigned long GetPINCache(void* hToken, unsigned long dwProcessID, unsigned char* pbData, int* pnLen)
{
    if (IsBad(hToken) || IsBad(pbData) || IsBad(pnLen))
        return TSR_BAD_ARGUMENT;
    TokenRef token;
    if (unsigned long r = LookupToken(hToken, &token))
        return r;
    CRequest request = TokenRequest(QXKMSG_GET_PIN_CACHE, token);
    request.PutU32(dwProcessID);
    request.PutText(dwProcessID == 0 ? UserName() : "");
    CReply reply;
    if (unsigned long r = Exchange(token->m_pContext, request, reply))
        return r;
    // The caller's buffer holds COMM_MAX_DATA bytes, the most a reply carries.
    std::memcpy(pbData, reply.Data(), reply.DataLength());
    *pnLen = static_cast<int>(reply.DataLength());
    return 0;
}

unsigned long SetPINCache(void* hToken, unsigned long dwProcessID, const unsigned char* pbData,
                          int nLen, int nLifeTime)
{
    if (IsBad(hToken) || nLen < 0 || static_cast<unsigned long>(nLen) > TS_MAX_CACHE_BYTES ||
        (pbData == nullptr && nLen != 0))
        return TSR_BAD_ARGUMENT;
    TokenRef token;
    if (unsigned long r = LookupToken(hToken, &token))
        return r;
    CRequest request = TokenRequest(QXKMSG_SET_PIN_CACHE, token);
    request.PutU32(dwProcessID);
    request.PutU32(static_cast<unsigned long>(static_cast<unsigned int>(nLifeTime)));
    request.PutText(dwProcessID == 0 ? UserName() : "");
    request.PutBytes(pbData, static_cast<size_t>(nLen));
    return SimpleTokenRequest(token, request);
}

// ---- data cache -------------------------------------------------------------------

unsigned long ClearAllDataCache(void* hToken)
{
    if (IsBad(hToken))
        return TSR_BAD_ARGUMENT;
    TokenRef token;
    if (unsigned long r = LookupToken(hToken, &token))
        return r;
    return SimpleTokenRequest(token, TokenRequest(QXKMSG_CLEAR_ALL_DATA_CACHE, token));
}

unsigned long ClearADFDataCache(void* hToken, unsigned long dwADF)
{
    if (IsBad(hToken))
        return TSR_BAD_ARGUMENT;
    TokenRef token;
    if (unsigned long r = LookupToken(hToken, &token))
        return r;
    CRequest request = TokenRequest(QXKMSG_CLEAR_ADF_DATA_CACHE, token);
    request.PutU32(dwADF);
    return SimpleTokenRequest(token, request);
}

unsigned long GetDataCache(void* hToken, unsigned long dwVersion, unsigned long dwDataID,
                           unsigned long dwOffset, unsigned long dwLength, void* pbData,
                           unsigned long* pdwDataLen)
{
    if (IsBad(hToken) || (dwLength != 0 && IsBad(pbData)) || IsBad(pdwDataLen))
        return TSR_BAD_ARGUMENT;
    TokenRef token;
    if (unsigned long r = LookupToken(hToken, &token))
        return r;
    CRequest request = TokenRequest(QXKMSG_GET_DATA_CACHE, token);
    request.PutU32(dwVersion);
    request.PutU32(dwDataID);
    request.PutU32(dwOffset);
    request.PutU32(dwLength);
    CReply reply;
    const unsigned long r = Exchange(token->m_pContext, request, reply);
    const uint32_t length = reply.DataLength();
    if (r == ERR_CACHE_LEN_TOO_LONG) {
        *pdwDataLen = length;   // the cached length; nothing to copy
        return r;
    }
    if (r != 0)
        return r;
    // A size query (dwLength 0) answers the cached length with zero bytes
    // that carry nothing: only the length is handed on. A read never copies
    // more than the caller asked for.
    if (dwLength != 0) {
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
    if (IsBad(hToken) || dwLen > TS_MAX_CACHE_BYTES || (pbData == nullptr && dwLen != 0))
        return TSR_BAD_ARGUMENT;
    TokenRef token;
    if (unsigned long r = LookupToken(hToken, &token))
        return r;
    CRequest request = TokenRequest(QXKMSG_SET_DATA_CACHE, token);
    request.PutU32(dwVersion);
    request.PutU32(dwDataID);
    request.PutU32(dwOffset);
    request.PutBytes(pbData, dwLen);
    return SimpleTokenRequest(token, request);
}

unsigned long DelDataCache(void* hToken, unsigned long dwDataID)
{
    if (IsBad(hToken))
        return TSR_BAD_ARGUMENT;
    TokenRef token;
    if (unsigned long r = LookupToken(hToken, &token))
        return r;
    CRequest request = TokenRequest(QXKMSG_DEL_DATA_CACHE, token);
    request.PutU32(dwDataID);
    return SimpleTokenRequest(token, request);
}

// ---- protected line registry ----------------------------------------------------------

unsigned long SearchLineID(void* hToken, unsigned long dwProcessID, unsigned long* pdwLineID)
{
    if (IsBad(hToken) || pdwLineID == nullptr)
        return TSR_BAD_ARGUMENT;
    TokenRef token;
    if (unsigned long r = LookupToken(hToken, &token))
        return r;
    CRequest request = TokenRequest(QXKMSG_SEARCH_LINE_ID, token);
    request.PutU32(dwProcessID);
    CReply reply;
    if (unsigned long r = Exchange(token->m_pContext, request, reply))
        return r;
    unsigned long line = 0;
    if (!reply.U32At(0, &line))
        return TSR_BAD_SERVER_DATA;
    *pdwLineID = line;
    return 0;
}

unsigned long RegisterLineID(void* hToken, unsigned long dwProcessID, unsigned long dwLineID,
                             const unsigned char* pbCloseCmd, unsigned long dwCloseCmdLen)
{
    if (IsBad(hToken) || dwCloseCmdLen > kMaxRequestData - 8 || (pbCloseCmd == nullptr && dwCloseCmdLen != 0))
        return TSR_BAD_ARGUMENT;
    TokenRef token;
    if (unsigned long r = LookupToken(hToken, &token))
        return r;
    CRequest request = TokenRequest(QXKMSG_REGISTER_LINE_ID, token);
    request.PutU32(dwProcessID);
    request.PutU32(dwLineID);
    request.PutBytes(pbCloseCmd, dwCloseCmdLen);
    return SimpleTokenRequest(token, request);
}

unsigned long ReleaseLineID(void* hToken, unsigned long dwProcessID, unsigned long dwLineID)
{
    if (IsBad(hToken))
        return TSR_BAD_ARGUMENT;
    TokenRef token;
    if (unsigned long r = LookupToken(hToken, &token))
        return r;
    CRequest request = TokenRequest(QXKMSG_RELEASE_LINE_ID, token);
    request.PutU32(dwProcessID);
    request.PutU32(dwLineID);
    return SimpleTokenRequest(token, request);
}

}  // namespace qxkapi
