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
#include "ClientIdentity.h"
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

    unsigned long getID() const { return m_dwTokenID; }
    const std::string& getTokenDescription() const { return m_strReader; }
    bool MatchDescription(const std::string& name) const;

    unsigned long Connect();     // 0 or TSR_DEVICE_FAILED
    unsigned long Disconnect();  // 0 or TSR_INVALID_TOKEN_ID
    // Taken out of the token list: every later request answers TSR_INVALID_TOKEN_ID.
    void MarkRemoved();
    bool IsRemoved();
    // resp must hold TS_MAX_APDU_LEN bytes.
    unsigned long TransmitAPDU(unsigned long connID, const unsigned char* cmd, int len,
                               unsigned char* resp, int* respLen);
    int CardReconnects();

    void ClientConnect(unsigned long connID);
    void ClientDisconnect(unsigned long connID, bool all);
    int GetCurConnects();
    unsigned long GetIdleSince();

    bool CanBeOperate(unsigned long connID);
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
    const unsigned long m_dwTokenID;
    const std::string m_strReader;
    CCriticalSection m_cs;  // token lock
    CRequestTurns m_turns;
    std::atomic<bool> m_removed{false};  // set without the lock: removal waits for no request
    CCardChannel m_card;
    CConnectionCounts m_connections;
    CTokenTransaction m_transaction;
    CUserCaches m_caches;
    CLineRegistry m_lines;  // last: its worker uses the members above
};
