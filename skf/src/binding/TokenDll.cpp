// TokenDll.cpp - CTokenDll's load and the forwarders that differ.
#include "TokenDll.h"

#include <string.h>

#include "get_module_path.h"

CTokenDll::~CTokenDll()
{
    FreeLib_KeyCore();
}

short CTokenDll::TokenLoad(long)
{
    char dir[QX_MODULE_DIR_SIZE];
    memset(dir, 0, sizeof dir);
    if (!get_module_path(dir)) return 0;
    return LoadLib_KeyCore(0, dir) ? 1 : 0;
}

unsigned long CTokenDll::NDEndTransactionEx(long hDev) const
{
    if (hDev == 0) return 0;
    return skfkc::pNDEndTransaction ? skfkc::pNDEndTransaction(hDev) : kUnbound;
}

void CTokenDll::QXClearPINCacheEx(long hDev, unsigned short wADF) const
{
    if (skfkc::pQXClearPINCache) skfkc::pQXClearPINCache(hDev, wADF);
}

short CTokenDll::QXIsEnablePinCacheEx(long hDev) const
{
    return skfkc::pQXIsEnablePinCache ? skfkc::pQXIsEnablePinCache(hDev) : 0;
}

unsigned long CTokenDll::QXAsymImportKeyEx(long hDev, SymmKeyID bSessionKeyID, QXA_AsymAID AsymAlgId,
                                           QXA_SymmAID SymmAlgId, unsigned long dwPriKeyFID,
                                           AsymKeyImportType bType, unsigned char* pbKeyData,
                                           unsigned long dwKeyDataLen) const
{
    if (!skfkc::pQXAsymImportKey) return kUnbound;
    return skfkc::pQXAsymImportKey(hDev, bSessionKeyID, AsymAlgId, SymmAlgId, dwPriKeyFID, bType, pbKeyData,
                                   dwKeyDataLen, 1);
}

unsigned long CTokenDll::QXImportSessionKeyEx(long hDev, QXA_AsymAID alg, unsigned long dwPriKeyFID,
                                              unsigned char* pbKeyData, unsigned long dwKeyDataLen) const
{
    if (!skfkc::pQXImportSessionKey) return kUnbound;
    return skfkc::pQXImportSessionKey(hDev, 1, alg, dwPriKeyFID, pbKeyData, dwKeyDataLen);
}

unsigned long CTokenDll::QXAsymExchangeEx(long hDev, QXA_AsymAID alg, __ExchangeParam param) const
{
    return skfkc::pQXAsymExchange ? skfkc::pQXAsymExchange(hDev, alg, param) : kUnbound;
}

unsigned long CTokenDll::QXSelectADFEx(long hDev, unsigned short* pwFID, char* szName) const
{
    constexpr unsigned long kNotSelected = 0x80000104UL;
    constexpr size_t kMaxName = 32;
    unsigned char command[64] = {0x00, 0xA4, 0x00, 0x00};
    unsigned long commandLen = 0;
    if (pwFID && *pwFID) {
        command[4] = 2;
        command[5] = static_cast<unsigned char>(*pwFID >> 8);
        command[6] = static_cast<unsigned char>(*pwFID & 0xFF);
        commandLen = 7;
    } else if (szName) {
        const size_t n = strnlen(szName, kMaxName + 1);
        if (n > kMaxName) return kNotSelected;
        command[2] = 0x04;
        command[4] = static_cast<unsigned char>(n);
        memcpy(command + 5, szName, n);
        commandLen = 5 + n;
    } else {
        return 0;
    }
    unsigned char response[KEYCORE_MAX_RESPONSE_DATA];
    unsigned long responseLen = sizeof response;
    const unsigned long sw = NDTransmitEx(hDev, command, commandLen, response, &responseLen);
    return sw == 0x9000UL ? 0 : kNotSelected;
}
