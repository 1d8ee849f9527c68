// The protected-line registry of one token: per line process ID the line ID
// and the command that closes the line, and one delayed-release worker that
// closes a released line on the key about one second later unless it was
// looked up again meanwhile.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <thread>

#include "ClientIdentity.h"
#include "CriticalSection.h"
#include "SecureBuffer.h"

// Bounds, so that no local user can grow the daemon without limit.
constexpr size_t kMaxLinesPerUser = 64;          // line records a user may hold per key
constexpr size_t kMaxPendingReleases = 1024;     // releases waiting per key

class CLineRegistry {
public:
    // Sends a close command to the key; 0 and the first two response bytes,
    // or the token server's result. Called with the token lock held.
    using CloseSender = std::function<unsigned long(const unsigned char* cmd, size_t len,
                                                    unsigned char sw[2])>;

    // tokenLock: the token's lock, which every call below is made under and
    // which the worker takes for each step (never while it only waits).
    CLineRegistry(CCriticalSection& tokenLock, CloseSender sender);
    // Stop() must have run (the token does it before its members go).
    ~CLineRegistry();
    CLineRegistry(const CLineRegistry&) = delete;
    CLineRegistry& operator=(const CLineRegistry&) = delete;

    // Requests. A record belongs to the process that registered it: another
    // process naming it gets the request's own error, its connection stays.
    unsigned long Search(const QXKClient& client, unsigned long procID, unsigned long* lineID);
    unsigned long Register(const QXKClient& client, unsigned long procID, unsigned long lineID,
                           const unsigned char* command, unsigned long length);
    unsigned long Release(const QXKClient& client, unsigned long procID, unsigned long lineID);

    // Releases still waiting; records present.
    size_t PendingReleases() const { return m_pending.size(); }
    bool HasRecord(unsigned long procID) const { return m_lines.count(procID) != 0; }

    // The card was reset: every line on it is gone. Drops the records and the
    // waiting releases (a close command of a gone line could close a new
    // line that the key gives the same ID).
    void ForgetAll();

    // Handles every waiting release at once and ends the worker; must be
    // called without the token lock held.
    void Stop();

    // How long a released line waits for a new look-up before it is closed.
    static unsigned long s_dwReleaseDelayMs;

private:
    struct LineIDInfo {
        unsigned long dwLineID = 0;
        short wQuitThrdFlag = 0;  // 1: looked up since its last release
        qx::SecureBytes closeCmd;
        pid_t ownerPid = 0;
        uid_t ownerUid = 0;
        // Which registration made the record: a line opened again (after a
        // card reset the key may give the same line ID) is a new record.
        uint64_t registration = 0;
    };
    struct PendingRelease {
        unsigned long procID;
        unsigned long lineID;
        // The record the release was for (0: none held the line then); a
        // release never closes a line registered after it.
        uint64_t registration;
        std::chrono::steady_clock::time_point deadline;
    };

    bool OwnedByOther(const QXKClient& client, unsigned long procID) const;
    // procID's record when it is the one `release` was for, else null.
    LineIDInfo* RecordOf(const PendingRelease& release);
    size_t LinesOf(uid_t uid) const;
    bool StartWorker();
    void WorkerLoop();
    // Ends one waiting release: left open when looked up again, else closed.
    void Finish(const PendingRelease& release);

    CCriticalSection& m_tokenLock;
    CloseSender m_send;
    std::map<unsigned long, LineIDInfo> m_lines;  // line process ID -> record
    std::deque<PendingRelease> m_pending;         // in deadline order
    uint64_t m_registrations = 0;                 // registrations so far
    std::condition_variable_any m_event;          // with m_tokenLock
    std::thread m_worker;
    bool m_stop = false;
};
