// TokenDll.cpp - CTokenDll's load and the forwarders that differ.
#include "TokenDll.h"

#include <string.h>

#include "qx_app_files.h"
#include "qx_binding.h"

CTokenDll::~CTokenDll()
{
    FreeLib_KeyCore();
}

short CTokenDll::TokenLoad(long)
{
    char dir[QX_MODULE_PATH_SIZE];
    memset(dir, 0, sizeof dir);
    if (!get_module_path(dir)) return 0;
    return LoadLib_KeyCore(0, dir) ? 1 : 0;
}

unsigned long CTokenDll::NDEndTransactionEx(long hDev) const
{
    if (hDev == 0) return 0;
    return KeyCoreForwarders::NDEndTransactionEx(hDev);
}

short CTokenDll::QXIsEnablePinCacheEx(long hDev) const
{
    return skfkc::pQXIsEnablePinCache ? skfkc::pQXIsEnablePinCache(hDev) : static_cast<short>(0);
}

unsigned long CTokenDll::QXAsymImportKeyEx(long hDev, SymmKeyID bSessionKeyID, QXA_AsymAID AsymAlgId,
                                           QXA_SymmAID SymmAlgId, unsigned long dwPriKeyFID, AsymKeyImportType bType,
                                           unsigned char* pbKeyData, unsigned long dwKeyDataLen) const
{
    constexpr unsigned int kImportDataType = 1;
    return KeyCoreForwarders::QXAsymImportKeyEx(hDev, bSessionKeyID, AsymAlgId, SymmAlgId, dwPriKeyFID, bType,
                                                pbKeyData, dwKeyDataLen, kImportDataType);
}

unsigned long CTokenDll::QXImportSessionKeyEx(long hDev, QXA_AsymAID alg, unsigned long dwPriKeyFID,
                                              unsigned char* pbKeyData, unsigned long dwKeyDataLen) const
{
    return KeyCoreForwarders::QXImportSessionKeyEx(hDev, kSessionKeySlot, alg, dwPriKeyFID, pbKeyData, dwKeyDataLen);
}

namespace {

constexpr unsigned long kStatusOk = 0x9000UL;
constexpr unsigned short kMasterFile = QX_MF_FID;

// The key's transaction, held from the probe to the directory's restoration
// so that no other command sees the key in the probed directory.
class ProbeTransaction {
public:
    ProbeTransaction(const CTokenDll& token, long hDev)
        : m_token(token), m_hDev(hDev), m_held(token.NDBeginTransactionEx(hDev) == 0)
    {
    }
    ~ProbeTransaction()
    {
        if (m_held) m_token.NDEndTransactionEx(m_hDev);
    }
    ProbeTransaction(const ProbeTransaction&) = delete;
    ProbeTransaction& operator=(const ProbeTransaction&) = delete;
    bool held() const { return m_held; }

private:
    const CTokenDll& m_token;
    long m_hDev;
    bool m_held;
};

// SELECT of a file ID; the key's status word, or the transport's failure.
unsigned long SelectByFID(const CTokenDll& token, long hDev, unsigned short fid)
{
    unsigned char command[7] = {
        0x00, 0xA4, 0x00, 0x00, 0x02, static_cast<unsigned char>(fid >> 8), static_cast<unsigned char>(fid & 0xFF)};
    unsigned char response[KEYCORE_MAX_RESPONSE_DATA];
    unsigned long responseLen = sizeof response;
    return token.NDTransmitEx(hDev, command, static_cast<unsigned long>(sizeof command), response, &responseLen);
}

// The directory the token server records as current for the key (0: none).
unsigned short RecordedDirectory(const CTokenDll& token, long hDev)
{
    unsigned short adf = 0;
    return token.QXGetCurrentADFEx(hDev, &adf) == 0 ? adf : 0;
}

// After a probe that the key accepted, the key's current directory is the
// probed one (`probed`, 0 when selected by name) while the token server still
// records `recorded`, so that an external authentication to `recorded` would
// send no SELECT. The key is put back into `recorded`; when that cannot be
// done, the token server is told where the key is (0 when unknown), so that
// the next authentication selects its directory again.
void RestoreDirectory(const CTokenDll& token, long hDev, unsigned short recorded, unsigned short probed)
{
    if (recorded == 0 || recorded == probed) return;
    if (SelectByFID(token, hDev, recorded) == kStatusOk) return;
    unsigned short where = probed;
    if (recorded != kMasterFile && SelectByFID(token, hDev, kMasterFile) == kStatusOk) {
        if (SelectByFID(token, hDev, recorded) == kStatusOk) return;
        where = kMasterFile;
    }
    token.QXSetCurrentADFEx(hDev, where);
}

}  // namespace

unsigned long CTokenDll::QXSelectADFEx(long hDev, unsigned short* pwFID, char* szName) const
{
    constexpr unsigned long kNotSelected = 0x80000104UL;
    constexpr size_t kMaxName = 32;
    unsigned char command[64] = {0x00, 0xA4, 0x00, 0x00};
    unsigned long commandLen = 0;
    unsigned short probed = 0;
    if (pwFID && *pwFID) {
        probed = *pwFID;
        command[4] = 2;
        command[5] = static_cast<unsigned char>(probed >> 8);
        command[6] = static_cast<unsigned char>(probed & 0xFF);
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
    ProbeTransaction transaction(*this, hDev);
    if (!transaction.held()) return kNotSelected;
    const unsigned short recorded = RecordedDirectory(*this, hDev);
    unsigned char response[KEYCORE_MAX_RESPONSE_DATA];
    unsigned long responseLen = sizeof response;
    const unsigned long sw = NDTransmitEx(hDev, command, commandLen, response, &responseLen);
    if (sw != kStatusOk) return kNotSelected;
    RestoreDirectory(*this, hDev, recorded, probed);
    return 0;
}
