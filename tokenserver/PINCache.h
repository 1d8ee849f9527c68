// Per-application PIN cache of one token (one user's share of it): opaque
// byte strings (the token manager's masked PIN blobs), the processes that
// registered them, the owner, the current application and the lifetime.
#pragma once

#include <map>
#include <set>
#include <string>
#include <vector>

#include "util.h"

// A heap byte string that is wiped before its memory is released.
class CWipedBytes {
public:
    CWipedBytes() = default;
    CWipedBytes(const unsigned char* data, size_t len) : m_bytes(data, data + len) {}
    ~CWipedBytes() { Wipe(); }
    CWipedBytes(const CWipedBytes&) = delete;
    CWipedBytes& operator=(const CWipedBytes&) = delete;

    void Wipe()
    {
        SecureWipe(m_bytes.data(), m_bytes.size());
        m_bytes.clear();
    }
    // Replaces the contents; the old bytes are wiped first.
    void Assign(const unsigned char* data, size_t len)
    {
        Wipe();
        m_bytes.assign(data, data + len);
    }
    unsigned char* data() { return m_bytes.data(); }
    const unsigned char* data() const { return m_bytes.data(); }
    size_t size() const { return m_bytes.size(); }
    bool empty() const { return m_bytes.empty(); }

private:
    std::vector<unsigned char> m_bytes;
};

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

    std::map<unsigned long, CWipedBytes> m_entries;  // ADF -> cached bytes
    std::set<unsigned long> m_procIDs;               // 0 = every process of the owner
    unsigned long m_dwCurrentADF;
    std::string m_owner;
    CCriticalSection m_cs;
    unsigned long m_dwLifetime;                      // milliseconds, 0 = none
};
