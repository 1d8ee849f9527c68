// A token: its jobs held together under the token lock.
#include "Token.h"

#include <pthread.h>

#include "QXKLog.h"
#include "QXKProtocol.h"

// Runs the work on one card and leaves the bookkeeping to member objects: who holds the
// transaction, who waits, whose state the card carries, which caches a user has. A command goes
// through TransmitAPDU in a fixed order: card connected, turn granted, arguments usable, card
// state belonging to this user, the exchange, then a note of who made it. That path runs under
// m_cs, which must be re-entrant because methods holding it call others that lock it again. The
// removed flag is set and read without the lock.
CToken::CToken(unsigned long id, const std::string& reader, std::unique_ptr<ICardLink> link,
               TickSource clock)
    : m_dwTokenID(id),
      m_strReader(reader),
      m_card(std::move(link)),
      m_connections(std::move(clock)),
      m_lines(m_cs, [this](const unsigned char* cmd, size_t len, unsigned char sw[2]) {
          // The worker is a sender of its own: it is refused while a
          // connection holds the key's transaction.
          unsigned char response[TS_MAX_APDU_LEN];
          qx::ScopedWipe wipe(response, sizeof response);
          int respLen = 0;
          const unsigned long self = static_cast<unsigned long>(pthread_self());
          const unsigned long rv =
              TransmitAPDU(self, kServerCommand, cmd, static_cast<int>(len), response, &respLen);
          // On failure sw is left untouched, so the caller has to look at the return value before
          // it reads the status bytes.
          if (rv == TSR_OK && respLen >= 2) {
              sw[0] = response[0];
              sw[1] = response[1];
          }
          return rv;
      })
{
}

CToken::~CToken()
{
    // Must come before the lock is taken and while the card is still connected: waiting releases
    // go through TransmitAPDU on the worker's thread, which needs both. Stopping the worker under
    // m_cs could leave each waiting for the other.
    m_lines.Stop();
    CAutoCriticalSection guard(&m_cs);
    if (m_card.IsConnected())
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
    const long rv = m_card.Connect();
    if (rv != 0) {
        log.Printf("设备连接失败: %s, 0x%08X\n", m_strReader.c_str(), static_cast<unsigned>(rv));
        return TSR_DEVICE_FAILED;
    }
    log.Printf("设备已连接: %08lx, %s\n", m_dwTokenID, m_strReader.c_str());
    return TSR_OK;
}

unsigned long CToken::Disconnect()
{
    CAutoCriticalSection guard(&m_cs);
    if (!m_card.Disconnect())
        return TSR_INVALID_TOKEN_ID;
    ServerLog().Printf("设备已关闭: %08lx, %s\n", m_dwTokenID, m_strReader.c_str());
    return TSR_OK;
}

void CToken::MarkRemoved()
{
    // Set before the queue is notified, so that a request woken by Notify already finds IsRemoved
    // true and does not go back to waiting.
    m_removed = true;
    m_queue.Notify();  // held requests hear of it at once
}

bool CToken::IsRemoved()
{
    return m_removed;
}

unsigned long CToken::TransmitAPDU(unsigned long connID, uid_t uid, const unsigned char* cmd, int len,
                                   unsigned char* resp, int* respLen)
{
    CAutoCriticalSection guard(&m_cs);
    if (!m_card.IsConnected())
        return TSR_INVALID_TOKEN_ID;
    // A server command asks only whether the transaction lets it through; it neither queues nor
    // gives way to queued connections. A client command goes through TakeTurn, which respects the
    // queue as well.
    if (uid == kServerCommand ? !m_transaction.CanBeOperate(connID) : !TakeTurn(connID))
        return TSR_TOKEN_BUSY;
    // Checked ahead of the ownership steps, so a request that cannot be sent does not cost another
    // user the state on the card.
    if (!cmd || len < 1 || !resp || !respLen)
        return TSR_DEVICE_FAILED;
    if (uid != kServerCommand) {
        // Asked before NeedsReset, so the command that reports the missed reset causes none
        // itself. Example: connection 1 of user 501 has used the card, then user 502 has it reset;
        // connection 1's next command fails here, and the one after may reset the card for 501
        // again.
        if (m_cardOwner.TakeMissedReset(connID))
            return TSR_DEVICE_FAILED;
        if (m_cardOwner.NeedsReset(uid) && !ResetForNewUser(uid))
            return TSR_DEVICE_FAILED;
    }
    size_t got = 0;
    const long rv = m_card.Transmit(cmd, static_cast<size_t>(len), resp, TS_MAX_APDU_LEN, &got);
    // Only logged here. The code is not zero, so the next check returns the failure; this method
    // does not send the command a second time.
    if (rv == kPcscResetCard || rv == kPcscRemovedCard)
        ServerLog().Printf("设备已复位, 重新连接: %08lx, %s\n", m_dwTokenID, m_strReader.c_str());
    // Two bytes are the shortest valid response, a status word without data. The upper bound keeps
    // the reported length within the buffer the caller had to supply.
    if (rv != 0 || got < 2 || got > TS_MAX_APDU_LEN)
        return TSR_DEVICE_FAILED;
    // Server commands are left out, so the card still counts as belonging to the client user who
    // worked on it last.
    if (uid != kServerCommand)
        m_cardOwner.NoteExchange(connID, uid);
    *respLen = static_cast<int>(got);
    return TSR_OK;
}

// Under the token lock. Nothing of the previous user survives on the card:
// verified PINs, the current application and the protected lines go.
bool CToken::ResetForNewUser(uid_t uid)
{
    if (!m_card.Reset()) {
        ServerLog().Printf("设备复位失败: %08lx, %s\n", m_dwTokenID, m_strReader.c_str());
        return false;
    }
    // Reached only after a successful reset. When the reset fails, ownership and line records stay
    // as they were, and the caller does not send its command.
    m_cardOwner.NoteReset();
    m_lines.ForgetAll();
    ServerLog().Printf("用户 %u 使用设备, 已复位: %08lx, %s\n", static_cast<unsigned>(uid), m_dwTokenID,
                       m_strReader.c_str());
    return true;
}

unsigned long CToken::UserChangeResets()
{
    CAutoCriticalSection guard(&m_cs);
    return static_cast<unsigned long>(m_cardOwner.Resets());
}

void CToken::ForgetConnection(unsigned long connID)
{
    CAutoCriticalSection guard(&m_cs);
    m_cardOwner.Forget(connID);
    m_queue.Remove(connID);
}

int CToken::CardReconnects()
{
    CAutoCriticalSection guard(&m_cs);
    return m_card.Reconnects();
}

// ---- client connections -------------------------------------------------------

int CToken::GetCurConnects()
{
    CAutoCriticalSection guard(&m_cs);
    return m_connections.Total();
}

void CToken::ClientConnect(unsigned long connID)
{
    CAutoCriticalSection guard(&m_cs);
    // The total is read before Connect raises it, so this runs for the first client after an idle
    // spell and not for those who join it.
    if (m_connections.Total() == 0)
        m_card.RecoverUnseenReset();
    m_connections.Connect(connID);
    ServerLog().Printf("  当前 %u 个连接, %s\n", static_cast<unsigned>(m_connections.Total()),
                       m_strReader.c_str());
}

void CToken::ClientDisconnect(unsigned long connID, bool all)
{
    CAutoCriticalSection guard(&m_cs);
    m_connections.Disconnect(connID, all);
    ServerLog().Printf("  当前 %u 个连接, %s\n", static_cast<unsigned>(m_connections.Total()),
                       m_strReader.c_str());
}

unsigned long CToken::GetIdleSince()
{
    CAutoCriticalSection guard(&m_cs);
    return m_connections.IdleSince();
}

// ---- transaction ------------------------------------------------------------------

bool CToken::CanBeOperate(unsigned long connID)
{
    CAutoCriticalSection guard(&m_cs);
    return m_transaction.CanBeOperate(connID);
}

bool CToken::TakeTurn(unsigned long connID)
{
    // Call under the token lock. A holder of 0 means the key is free. With holder 7, connection 7
    // passes without touching the queue, while connection 9 is put to MayTake as a request for a
    // key in use.
    const unsigned long holder = m_transaction.Holder();
    return holder == connID || m_queue.MayTake(connID, holder == 0);
}

unsigned long CToken::BeginTransaction(unsigned long connID)
{
    CAutoCriticalSection guard(&m_cs);
    if (!TakeTurn(connID))
        return TSR_TOKEN_BUSY;
    return m_transaction.Begin(connID) ? TSR_OK : TSR_TOKEN_BUSY;
}

unsigned long CToken::EndTransaction(unsigned long connID, bool whole)
{
    CAutoCriticalSection guard(&m_cs);
    // Read before End so that a real release can be told from an End that leaves the transaction
    // held: waiters are woken only when the holder goes from a connection to 0.
    const unsigned long holder = m_transaction.Holder();
    if (!m_transaction.End(connID, whole))
        return TSR_TOKEN_BUSY;
    if (holder != 0 && m_transaction.Holder() == 0)
        m_queue.Notify();
    return TSR_OK;
}

// ---- caches -----------------------------------------------------------------------

CPINCachc& CToken::PINCacheOf(uid_t uid)
{
    // The lock covers just the lookup. The reference outlives this guard, so callers keep
    // TokenLock() while they work on the cache.
    CAutoCriticalSection guard(&m_cs);
    return m_caches.PinOf(uid);
}

CDataCachc& CToken::DataCacheOf(uid_t uid)
{
    CAutoCriticalSection guard(&m_cs);
    return m_caches.DataOf(uid);
}

unsigned long CToken::SetCurrentADF(uid_t uid, unsigned long adf)
{
    CAutoCriticalSection guard(&m_cs);
    m_caches.SetCurrentADF(uid, adf);
    return TSR_OK;
}

unsigned long CToken::GetCurrentADF(uid_t uid)
{
    CAutoCriticalSection guard(&m_cs);
    return m_caches.GetCurrentADF(uid);
}

void CToken::SweepPINCache(unsigned long now)
{
    CAutoCriticalSection guard(&m_cs);
    m_caches.SweepPIN(m_connections.Total(), m_connections.IdleSince(), now);
}

// ---- protected lines ----------------------------------------------------------------

unsigned long CToken::SearchLineID(const QXKClient& client, unsigned long procID,
                                   unsigned long* lineID)
{
    CAutoCriticalSection guard(&m_cs);
    return m_lines.Search(client, procID, lineID);
}

unsigned long CToken::RegisterLineID(const QXKClient& client, unsigned long procID,
                                     unsigned long lineID, const unsigned char* command,
                                     unsigned long length)
{
    CAutoCriticalSection guard(&m_cs);
    return m_lines.Register(client, procID, lineID, command, length);
}

unsigned long CToken::ReleaseLineID(const QXKClient& client, unsigned long procID,
                                    unsigned long lineID)
{
    CAutoCriticalSection guard(&m_cs);
    return m_lines.Release(client, procID, lineID);
}

int CToken::GetCurDelayReleaseThrdCount()
{
    CAutoCriticalSection guard(&m_cs);
    return static_cast<int>(m_lines.PendingReleases());
}

bool CToken::HasLineRecord(unsigned long procID)
{
    CAutoCriticalSection guard(&m_cs);
    return m_lines.HasRecord(procID);
}
