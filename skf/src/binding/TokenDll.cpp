// TokenDll.cpp - CTokenDll's load and the forwarders that differ.
#include "TokenDll.h"

#include <string.h>

#include "ApduCommand.h"
#include "qx_app_files.h"
#include "qx_binding.h"
#include "qxk_results.h"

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
    return KeyCoreForwarders::QXAsymImportKeyEx(hDev, bSessionKeyID, AsymAlgId, SymmAlgId, dwPriKeyFID, bType,
                                                pbKeyData, dwKeyDataLen, IMPORT_DATA_DEFAULT);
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
    keycore::Command command(0x00, 0xA4, 0x00, 0x00);
    command.Length(2);
    command.AppendWord(fid);
    keycore::Response response;
    response.len = sizeof response.data;
    return token.NDTransmitEx(hDev, command.bytes, command.len, response.data, &response.len);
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
    constexpr unsigned long kNotSelected = TSR_TOKEN_BUSY;   // the value this function has always answered
    constexpr size_t kMaxName = 32;
    keycore::Command command;
    unsigned short probed = 0;
    if (pwFID && *pwFID) {
        probed = *pwFID;
        command.Header(0x00, 0xA4, 0x00, 0x00);
        command.Length(2);
        command.AppendWord(probed);
    } else if (szName) {
        const size_t n = strnlen(szName, kMaxName + 1);
        if (n > kMaxName) return kNotSelected;
        command.Header(0x00, 0xA4, 0x04, 0x00);
        command.Body(reinterpret_cast<const unsigned char*>(szName), n);
    } else {
        return 0;
    }
    ProbeTransaction transaction(*this, hDev);
    if (!transaction.held()) return kNotSelected;
    const unsigned short recorded = RecordedDirectory(*this, hDev);
    keycore::Response response;
    response.len = sizeof response.data;
    const unsigned long sw = NDTransmitEx(hDev, command.bytes, command.len, response.data, &response.len);
    if (sw != kStatusOk) return kNotSelected;
    RestoreDirectory(*this, hDev, recorded, probed);
    return 0;
}
