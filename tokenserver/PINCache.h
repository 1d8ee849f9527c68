// Per-application PIN cache of one token (one user's share of it): opaque
// byte strings (the token manager's masked PIN blobs), the processes that
// registered them, the owner, the current application and the lifetime.
#pragma once

#include <map>
#include <set>
#include <string>
#include <vector>

#include "SecureBuffer.h"
#include "util.h"

// Bounds of one user's share of a token's PIN cache, so that no local user
// can grow the daemon without limit: applications with an entry, and
// registered processes. A Set beyond them answers TSR_NO_MEMORY.
constexpr size_t kMaxPinEntriesPerUser = 32;
constexpr size_t kMaxPinProcessesPerUser = 256;

class CPINCachc {
public:
    CPINCachc();
    ~CPINCachc();

    unsigned long SetCurrentADF(unsigned long adf);
    unsigned long GetCurrentADF(unsigned long* adf);
    // adf 0: everything (entries, processes, owner, lifetime); else one entry.
    void Clear(unsigned long adf);
    unsigned long ClearADFPinCahce(unsigned long adf, unsigned long value, const std::string& user);

    unsigned long Set(const std::string& user, unsigned long procID, const unsigned char* bytes,
                      int length, unsigned long lifetime);
    unsigned long Get(const std::string& user, unsigned long procID, unsigned char* out,
                      int* outLength);

    // Drops registered processes (other than 0) that no longer exist; an
    // empty process set wipes the cache.
    void SweepInvalidProcID();
    // The timed part of the sweep: wipes everything when the token has had
    // no connection for longer than the lifetime. True when it wiped.
    bool SweepExpired(int tokenConnections, unsigned long idleSince, unsigned long now);

    // Introspection for the sweep and for tests.
    unsigned long GetLifetime();
    bool HasProcess(unsigned long procID);
    bool IsEmpty();

private:
    void ClearLocked(unsigned long adf);

    std::map<unsigned long, qx::SecureBytes> m_entries;  // ADF -> cached bytes (wiped on release)
    std::set<unsigned long> m_procIDs;               // 0 = every process of the owner
    unsigned long m_dwCurrentADF;
    std::string m_owner;
    CCriticalSection m_cs;
    unsigned long m_dwLifetime;                      // milliseconds, 0 = none
};
