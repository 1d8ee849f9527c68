// A token: card connection, transaction, caches and line registry.
#include "Token.h"

#include <chrono>
#include <cstring>
#include <system_error>
#include <thread>

#include "QXKLog.h"
#include "QXKProtocol.h"

unsigned long CToken::s_dwLineReleaseDelayMs = 1000;

CToken::CToken(unsigned long id, const std::string& reader, std::unique_ptr<ICardLink> link)
    : m_dwIdleSince(GetTickCount()),
      m_dwTokenID(id),
      m_link(std::move(link)),
      m_bCardConnected(false),
      m_strReader(reader),
      m_dwTransHolder(0),
      m_nTransDepth(0),
      m_nDelayReleaseThreads(0)
{
}

CToken::~CToken()
{
    {
        CAutoCriticalSection guard(&m_cs);
        // A delayed release still uses this token; it ends within about one
        // second (plus its close command) and signals m_lineEvent.
        m_lineEvent.wait(m_cs, [this] { return m_nDelayReleaseThreads == 0; });
    }
    if (m_bCardConnected)
        Disconnect();
}

bool CToken::MatchDescription(const std::string& name) const
{
    return strToLower(name) == strToLower(m_strReader);
}

unsigned long CToken::Connect()
{
    CAutoCriticalSection guard(&m_cs);
    CQXKLog& log = ServerLog();
    log.Printf("准备连接: %s\n", m_strReader.c_str());
    long rv = m_link ? m_link->Connect() : -1;
    if (rv != 0) {
        log.Printf("设备连接失败: %s, 0x%08X\n", m_strReader.c_str(), static_cast<unsigned>(rv));
        m_bCardConnected = false;
        return TSR_DEVICE_FAILED;
    }
    m_bCardConnected = true;
    log.Printf("设备已连接: %08lx, %s\n", m_dwTokenID, m_strReader.c_str());
    return TSR_OK;
}

unsigned long CToken::Disconnect()
{
    CAutoCriticalSection guard(&m_cs);
    if (!m_bCardConnected)
        return TSR_INVALID_TOKEN_ID;
    m_link->Disconnect();
    m_bCardConnected = false;
    ServerLog().Printf("设备已关闭: %08lx, %s\n", m_dwTokenID, m_strReader.c_str());
    return TSR_OK;
}

unsigned long CToken::TransmitAPDU(unsigned long connID, const unsigned char* cmd, int len,
                                   unsigned char* resp, int* respLen)
{
    CAutoCriticalSection guard(&m_cs);
    if (!m_bCardConnected)
        return TSR_INVALID_TOKEN_ID;
    if (!CanBeOperate(connID))
        return TSR_TOKEN_BUSY;
    if (!cmd || len < 1 || !resp || !respLen)
        return TSR_DEVICE_FAILED;
    size_t got = TS_MAX_APDU_LEN;
    long rv = m_link->Transmit(cmd, static_cast<size_t>(len), resp, &got);
    if (rv != 0 || got < 2 || got > TS_MAX_APDU_LEN)
        return TSR_DEVICE_FAILED;
    *respLen = static_cast<int>(got);
    return TSR_OK;
}

// ---- client connections -------------------------------------------------------

int CToken::GetCurConnects()
{
    CAutoCriticalSection guard(&m_cs);
    int total = 0;
    for (const auto& c : m_connects)
        total += c.second;
    return total;
}

void CToken::ClientConnect(unsigned long connID)
{
    CAutoCriticalSection guard(&m_cs);
    ++m_connects[connID];
    m_dwIdleSince = 0;
    ServerLog().Printf("  当前 %u 个连接, %s\n", static_cast<unsigned>(GetCurConnects()),
                       m_strReader.c_str());
}

void CToken::ClientDisconnect(unsigned long connID, bool all)
{
    CAutoCriticalSection guard(&m_cs);
    auto it = m_connects.find(connID);
    if (it != m_connects.end()) {
        if (all || it->second <= 1)
            m_connects.erase(it);
        else
            --it->second;
    }
    const int total = GetCurConnects();
    if (total == 0)
        m_dwIdleSince = GetTickCount();
    ServerLog().Printf("  当前 %u 个连接, %s\n", static_cast<unsigned>(total), m_strReader.c_str());
}

unsigned long CToken::GetIdleSince()
{
    CAutoCriticalSection guard(&m_cs);
    return m_dwIdleSince;
}

// ---- transaction ------------------------------------------------------------------

bool CToken::CanBeOperate(unsigned long connID)
{
    CAutoCriticalSection guard(&m_cs);
    return m_dwTransHolder == 0 || m_dwTransHolder == connID;
}

unsigned long CToken::BeginTransaction(unsigned long connID)
{
    CAutoCriticalSection guard(&m_cs);
    if (!CanBeOperate(connID))
        return TSR_TOKEN_BUSY;
    m_dwTransHolder = connID;
    ++m_nTransDepth;
    return TSR_OK;
}

unsigned long CToken::EndTransaction(unsigned long connID, bool whole)
{
    CAutoCriticalSection guard(&m_cs);
    if (!CanBeOperate(connID))
        return TSR_TOKEN_BUSY;
    if (whole || m_dwTransHolder == 0)
        m_nTransDepth = 0;
    else if (m_nTransDepth > 0)
        --m_nTransDepth;
    if (m_nTransDepth == 0)
        m_dwTransHolder = 0;
    return TSR_OK;
}

// ---- caches -----------------------------------------------------------------------

CToken::UserCaches& CToken::CachesOf(uid_t uid)
{
    CAutoCriticalSection guard(&m_cs);
    std::unique_ptr<UserCaches>& slot = m_caches[uid];
    if (!slot)
        slot.reset(new UserCaches);
    return *slot;
}

CPINCachc& CToken::PINCacheOf(uid_t uid)
{
    return CachesOf(uid).pin;
}

CDataCachc& CToken::DataCacheOf(uid_t uid)
{
    return CachesOf(uid).data;
}

unsigned long CToken::SetCurrentADF(uid_t uid, unsigned long adf)
{
    CAutoCriticalSection guard(&m_cs);
    UserCaches& caches = CachesOf(uid);
    caches.pin.SetCurrentADF(adf);
    caches.data.SetCurrentADF(adf);
    return TSR_OK;
}

unsigned long CToken::GetCurrentADF(uid_t uid)
{
    CAutoCriticalSection guard(&m_cs);
    auto it = m_caches.find(uid);
    unsigned long adf = 0;
    if (it != m_caches.end())
        it->second->pin.GetCurrentADF(&adf);
    return adf;
}

void CToken::SweepPINCache(unsigned long now)
{
    CAutoCriticalSection guard(&m_cs);
    const int connections = GetCurConnects();
    for (auto& entry : m_caches) {
        CPINCachc& pin = entry.second->pin;
        if (!pin.SweepExpired(connections, m_dwIdleSince, now))
            pin.SweepInvalidProcID();
    }
}

// ---- protected lines ----------------------------------------------------------------

bool CToken::OwnedByOther(const QXKClient& client, unsigned long procID)
{
    auto it = m_lines.find(procID);
    return it != m_lines.end() && it->second.ownerPid != client.pid;
}

unsigned long CToken::SearchLineID(const QXKClient& client, unsigned long procID,
                                   unsigned long* lineID)
{
    CAutoCriticalSection guard(&m_cs);
    if (OwnedByOther(client, procID))
        return TSR_BAD_CLIENT_DATA;
    unsigned long result = TSR_NO_CHANNEL;
    *lineID = 0;
    auto it = m_lines.find(procID);
    if (it != m_lines.end()) {
        it->second.wQuitThrdFlag = 1;
        *lineID = it->second.dwLineID;
        result = TSR_OK;
        m_lineEvent.notify_all();  // a waiting delayed release leaves the line open
    }
    ServerLog().Printf("                    SearchLineID dwProcID=0x%08lx *pdwLineID=0x%08lx  dwRet=0x%lx\n",
                       procID, *lineID, result);
    return result;
}

unsigned long CToken::RegisterLineID(const QXKClient& client, unsigned long procID,
                                     unsigned long lineID, const unsigned char* command,
                                     unsigned long length)
{
    if (length > TS_MAX_CLOSE_CMD_LEN || (length && !command))
        return TSR_CHANNEL_REGISTER_FAILED;
    CAutoCriticalSection guard(&m_cs);
    if (OwnedByOther(client, procID))
        return TSR_BAD_CLIENT_DATA;
    // A line ID belongs to one process only: the key has given it anew.
    for (auto it = m_lines.begin(); it != m_lines.end(); ++it) {
        if (it->second.dwLineID == lineID) {
            m_lines.erase(it);
            break;
        }
    }
    const bool update = m_lines.count(procID) != 0;
    LineIDInfo& info = m_lines[procID];
    SecureWipe(info.bCloseCmd, sizeof info.bCloseCmd);
    info.dwLineID = lineID;
    info.wQuitThrdFlag = 0;
    info.dwCmdLen = length;
    if (length)
        memcpy(info.bCloseCmd, command, length);
    info.ownerPid = client.pid;
    info.ownerUid = client.uid;
    if (ServerLog().LogEnabled()) {
        const std::string hex = BytesToHex(command, static_cast<int>(length));
        ServerLog().Printf(update ? "                    RegisterLineID  update dwProcID=0x%08lx dwLineID=0x%08lx cmd=%s \n"
                                  : "                    RegisterLineID new dwProcID=0x%08lx dwLineID=0x%08lx cmd=%s \n",
                           procID, lineID, hex.c_str());
    }
    return TSR_OK;
}

unsigned long CToken::ReleaseLineID(const QXKClient& client, unsigned long procID,
                                    unsigned long lineID)
{
    CAutoCriticalSection guard(&m_cs);
    if (OwnedByOther(client, procID))
        return TSR_BAD_CLIENT_DATA;
    DisableQuitThrdFlag(procID, lineID);
    ServerLog().Printf("                    ReleaseLineID  dwProcID=0x%08lx dwLineID=0x%08lx \n", procID,
                       lineID);
    DelayReleaseThrdCount(true);
    try {
        std::thread([this, procID, lineID] { DelayReleaseLineID(procID, lineID); }).detach();
    } catch (const std::system_error&) {
        DelayReleaseThrdCount(false);  // the line stays open
    }
    return TSR_OK;
}

bool CToken::FindLine(unsigned long procID, unsigned long lineID, unsigned char* command,
                      unsigned long* length, short* flag)
{
    CAutoCriticalSection guard(&m_cs);
    auto it = m_lines.find(procID);
    if (it == m_lines.end() || it->second.dwLineID != lineID)
        return false;
    memcpy(command, it->second.bCloseCmd, it->second.dwCmdLen);
    *length = it->second.dwCmdLen;
    *flag = it->second.wQuitThrdFlag;
    return true;
}

short CToken::GetQuitThrdFlagAndCmd(unsigned long procID, unsigned long lineID,
                                    unsigned char* command, unsigned long* length)
{
    short flag = 0;
    return FindLine(procID, lineID, command, length, &flag) ? flag : 0;
}

void CToken::DisableQuitThrdFlag(unsigned long procID, unsigned long lineID)
{
    CAutoCriticalSection guard(&m_cs);
    auto it = m_lines.find(procID);
    if (it != m_lines.end() && it->second.dwLineID == lineID)
        it->second.wQuitThrdFlag = 0;
}

void CToken::DelayReleaseThrdCount(bool up)
{
    CAutoCriticalSection guard(&m_cs);
    if (up)
        ++m_nDelayReleaseThreads;
    else if (m_nDelayReleaseThreads > 0)
        --m_nDelayReleaseThreads;
    m_lineEvent.notify_all();
}

int CToken::GetCurDelayReleaseThrdCount()
{
    CAutoCriticalSection guard(&m_cs);
    return m_nDelayReleaseThreads;
}

bool CToken::HasLineRecord(unsigned long procID)
{
    CAutoCriticalSection guard(&m_cs);
    return m_lines.count(procID) != 0;
}

void CToken::DelayReleaseLineID(unsigned long procID, unsigned long lineID)
{
    CQXKLog& log = ServerLog();
    unsigned char command[TS_MAX_CLOSE_CMD_LEN];
    unsigned long cmdLen = 0;
    bool copied = false;
    bool lookedUpAgain = false;
    const auto deadline = std::chrono::steady_clock::now() +
                          std::chrono::milliseconds(s_dwLineReleaseDelayMs);

    CAutoCriticalSection guard(&m_cs);  // m_lineEvent releases it while waiting
    log.Printf("                    Entry thread DelayReleaseLineID  dwProcID=0x%08lx dwLineID=0x%08lx \n",
               procID, lineID);
    for (;;) {
        unsigned long len = 0;
        short flag = 0;
        if (FindLine(procID, lineID, command, &len, &flag)) {
            copied = true;
            cmdLen = len;
        }
        if (flag == 1) {
            lookedUpAgain = true;
            break;
        }
        if (std::chrono::steady_clock::now() >= deadline)
            break;
        m_lineEvent.wait_until(m_cs, deadline);  // woken by SearchLineID
    }

    if (lookedUpAgain) {
        // The process took the line up again: it stays open.
        if (log.LogEnabled())
            log.Printf("                    Exit thread DelayReleaseLineID Break dwProcID=0x%08lx dwLineID=0x%08lx apdu=%s\n",
                       procID, lineID, BytesToHex(command, static_cast<int>(cmdLen)).c_str());
    } else if (copied && cmdLen > 0) {
        unsigned char response[TS_MAX_APDU_LEN];
        int respLen = 0;
        const unsigned long self = static_cast<unsigned long>(pthread_self());
        const unsigned long rv =
            TransmitAPDU(self, command, static_cast<int>(cmdLen), response, &respLen);
        unsigned char sw1 = 0, sw2 = 0;
        if (rv == TSR_OK && respLen >= 2) {
            sw1 = response[0];
            sw2 = response[1];
            if (sw1 == 0x90 && sw2 == 0x00) {
                auto it = m_lines.find(procID);
                if (it != m_lines.end() && it->second.dwLineID == lineID)
                    m_lines.erase(it);
            }
        }
        SecureWipe(response, sizeof response);
        if (log.LogEnabled())
            log.Printf("                    Exit thread DelayReleaseLineID dwProcID=0x%08lx dwLineID=0x%08lx apdu=%s  res=0x%02x%02x\n",
                       procID, lineID, BytesToHex(command, static_cast<int>(cmdLen)).c_str(), sw1, sw2);
    } else {
        log.Printf("                    Exit thread DelayReleaseLineID dwProcID=0x%08lx dwLineID=0x%08lx no apdu\n",
                   procID, lineID);
    }
    SecureWipe(command, sizeof command);
    // Last step: the token may be destroyed as soon as the lock is released.
    --m_nDelayReleaseThreads;
    m_lineEvent.notify_all();
}
