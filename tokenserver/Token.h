// One key as the token server sees it: a reader with its card connection,
// the connections' counts and transaction, the per-user PIN and data caches,
// and the registry of protected lines. Each job lives in its own class; the
// token holds them together under one lock.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <map>
#include <memory>
#include <string>

#include "CardChannel.h"
#include "CardStateOwner.h"
#include "ClientIdentity.h"
#include "KeyQueue.h"
#include "LineRegistry.h"
#include "RequestTurns.h"
#include "TokenSessions.h"
#include "UserCaches.h"
#include "util.h"

class CToken {
public:
    CToken(unsigned long id, const std::string& reader, std::unique_ptr<ICardLink> link,
           TickSource clock = GetTickCount);
    // Ends the delayed-release worker (waiting releases are handled at once),
    // then closes the card connection; the caches wipe themselves.
    ~CToken();
    CToken(const CToken&) = delete;
    CToken& operator=(const CToken&) = delete;

    // The token lock: held by a request for the whole of its work on the token.
    CCriticalSection& TokenLock() { return m_cs; }
    // The order in which clients' requests take the token lock.
    CRequestTurns& Turns() { return m_turns; }
    // The order in which connections waiting for the held key get it.
    CKeyQueue& Queue() { return m_queue; }

    unsigned long getID() const { return m_dwTokenID; }
    const std::string& getTokenDescription() const { return m_strReader; }
    bool MatchDescription(const std::string& name) const;

    unsigned long Connect();     // 0 or TSR_DEVICE_FAILED
    unsigned long Disconnect();  // 0 or TSR_INVALID_TOKEN_ID
    // Taken out of the token list: every later request answers TSR_INVALID_TOKEN_ID.
    void MarkRemoved();
    bool IsRemoved();
    // resp must hold TS_MAX_APDU_LEN bytes. `uid` is the user of the
    // connection: the card is reset first when it holds another user's
    // state, and a connection that used the card before such a reset gets
    // TSR_DEVICE_FAILED once (kServerCommand: the server's own command,
    // which neither resets the card nor counts as anyone's).
    unsigned long TransmitAPDU(unsigned long connID, uid_t uid, const unsigned char* cmd, int len,
                               unsigned char* resp, int* respLen);
    static constexpr uid_t kServerCommand = static_cast<uid_t>(-1);
    int CardReconnects();
    // Resets made because another user came to the key.
    unsigned long UserChangeResets();
    // The connection ended: forgets what it knew of the card, and its place
    // in the queue for the key.
    void ForgetConnection(unsigned long connID);

    void ClientConnect(unsigned long connID);
    void ClientDisconnect(unsigned long connID, bool all);
    int GetCurConnects();
    unsigned long GetIdleSince();

    bool CanBeOperate(unsigned long connID);
    // Busy also when the key is free but connections that asked earlier
    // wait for it (CKeyQueue): they get it first.
    unsigned long BeginTransaction(unsigned long connID);
    unsigned long EndTransaction(unsigned long connID, bool whole);

    // Caches of one user; created on first use, live as long as the token.
    CPINCachc& PINCacheOf(uid_t uid);
    CDataCachc& DataCacheOf(uid_t uid);
    // Current application of the user's PIN and data caches.
    unsigned long SetCurrentADF(uid_t uid, unsigned long adf);
    unsigned long GetCurrentADF(uid_t uid);
    // The timed and the process part of the PIN-cache sweep, for every user.
    void SweepPINCache(unsigned long now);

    // Protected lines (CLineRegistry).
    unsigned long SearchLineID(const QXKClient& client, unsigned long procID, unsigned long* lineID);
    unsigned long RegisterLineID(const QXKClient& client, unsigned long procID, unsigned long lineID,
                                 const unsigned char* command, unsigned long length);
    unsigned long ReleaseLineID(const QXKClient& client, unsigned long procID, unsigned long lineID);
    // Releases still waiting for their delay.
    int GetCurDelayReleaseThrdCount();
    bool HasLineRecord(unsigned long procID);

private:
    bool ResetForNewUser(uid_t uid);
    // Whether connID may use the key now: it holds the transaction, or
    // nobody does and no earlier waiter is before it.
    bool TakeTurn(unsigned long connID);

    const unsigned long m_dwTokenID;
    const std::string m_strReader;
    CCriticalSection m_cs;  // token lock
    CRequestTurns m_turns;
    CKeyQueue m_queue;
    std::atomic<bool> m_removed{false};  // set without the lock: removal waits for no request
    CCardChannel m_card;
    CCardStateOwner m_cardOwner;
    CConnectionCounts m_connections;
    CTokenTransaction m_transaction;
    CUserCaches m_caches;
    CLineRegistry m_lines;  // last: its worker uses the members above
};
