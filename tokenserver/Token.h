// One key as the token server sees it: a reader with its card connection,
// the client connection counts, the per-key transaction, the per-user PIN
// and data caches, and the registry of protected lines.
#pragma once

#include <sys/types.h>

#include <condition_variable>
#include <map>
#include <memory>
#include <string>

#include "DataCachc.h"
#include "PINCache.h"
#include "util.h"

// Who sent a request: the connection (its request thread) and the peer
// credentials read from the socket when the connection started.
struct QXKClient {
    unsigned long connID = 0;  // request thread ID; never 0 for a connection
    pid_t pid = 0;
    uid_t uid = 0;
    std::string user;          // UserNameOf(uid)
};

// The card behind a token. The PC/SC implementation lives with the token
// manager; tests use a fake.
class ICardLink {
public:
    virtual ~ICardLink() = default;
    // 0 or the PC/SC error of the card connection (retries included).
    virtual long Connect() = 0;
    virtual void Disconnect() = 0;
    // *respLen: buffer size in, response length out; 0 or a PC/SC error.
    virtual long Transmit(const unsigned char* cmd, size_t cmdLen, unsigned char* resp,
                          size_t* respLen) = 0;
};

class CToken {
public:
    CToken(unsigned long id, const std::string& reader, std::unique_ptr<ICardLink> link);
    // Waits for running delayed line releases, then closes the card connection;
    // the caches wipe themselves.
    ~CToken();
    CToken(const CToken&) = delete;
    CToken& operator=(const CToken&) = delete;

    // The token lock: held by a request for the whole of its work on the token.
    CCriticalSection& TokenLock() { return m_cs; }

    unsigned long getID() const { return m_dwTokenID; }
    const std::string& getTokenDescription() const { return m_strReader; }
    bool MatchDescription(const std::string& name) const;

    unsigned long Connect();     // 0 or TSR_DEVICE_FAILED
    unsigned long Disconnect();  // 0 or TSR_INVALID_TOKEN_ID
    // resp must hold TS_MAX_APDU_LEN bytes.
    unsigned long TransmitAPDU(unsigned long connID, const unsigned char* cmd, int len,
                               unsigned char* resp, int* respLen);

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

    // Protected lines. A record belongs to the process that registered it;
    // naming another process's record answers TSR_BAD_CLIENT_DATA.
    unsigned long SearchLineID(const QXKClient& client, unsigned long procID, unsigned long* lineID);
    unsigned long RegisterLineID(const QXKClient& client, unsigned long procID, unsigned long lineID,
                                 const unsigned char* command, unsigned long length);
    unsigned long ReleaseLineID(const QXKClient& client, unsigned long procID, unsigned long lineID);
    short GetQuitThrdFlagAndCmd(unsigned long procID, unsigned long lineID, unsigned char* command,
                                unsigned long* length);
    void DisableQuitThrdFlag(unsigned long procID, unsigned long lineID);
    void DelayReleaseThrdCount(bool up);
    int GetCurDelayReleaseThrdCount();
    bool HasLineRecord(unsigned long procID);

    // How long a released line waits for a new look-up before it is closed.
    static unsigned long s_dwLineReleaseDelayMs;

private:
    struct LineIDInfo {
        unsigned long dwLineID = 0;
        short wQuitThrdFlag = 0;
        unsigned long dwCmdLen = 0;
        unsigned char bCloseCmd[128] = {0};
        pid_t ownerPid = 0;
        uid_t ownerUid = 0;
    };
    struct UserCaches {
        CPINCachc pin;
        CDataCachc data;
    };

    UserCaches& CachesOf(uid_t uid);
    bool OwnedByOther(const QXKClient& client, unsigned long procID);
    bool FindLine(unsigned long procID, unsigned long lineID, unsigned char* command,
                  unsigned long* length, short* flag);
    void DelayReleaseLineID(unsigned long procID, unsigned long lineID);

    unsigned long m_dwIdleSince;
    unsigned long m_dwTokenID;
    std::unique_ptr<ICardLink> m_link;
    bool m_bCardConnected;
    std::string m_strReader;
    std::map<unsigned long, int> m_connects;   // connection -> connect count
    unsigned long m_dwTransHolder;             // 0 = free
    int m_nTransDepth;
    CCriticalSection m_cs;                     // token lock
    std::map<uid_t, std::unique_ptr<UserCaches>> m_caches;
    std::map<unsigned long, LineIDInfo> m_lines;  // line process ID -> record
    int m_nDelayReleaseThreads;
    std::condition_variable_any m_lineEvent;   // with m_cs: look-ups and thread ends
};
