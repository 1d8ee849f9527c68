// PIN cache of one token.
#include "PINCache.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <sys/types.h>

#include "QXKProtocol.h"

// Keeps PIN bytes per ADF and hands them back to a caller whose user name and process ID match
// what Set recorded. SetCurrentADF picks the slot that later Set and Get calls work on, so the
// order of these calls matters. The two sweeps wipe everything once no registered process is left
// or the token has been idle too long. Public methods take m_cs and share ClearLocked for the
// wiping.
CPINCachc::CPINCachc() : m_dwCurrentADF(0), m_dwLifetime(0) {}

CPINCachc::~CPINCachc()
{
    Clear(0);
}

unsigned long CPINCachc::SetCurrentADF(unsigned long adf)
{
    CAutoCriticalSection guard(&m_cs);
    m_dwCurrentADF = adf;
    return TSR_OK;
}

unsigned long CPINCachc::GetCurrentADF(unsigned long* adf)
{
    CAutoCriticalSection guard(&m_cs);
    if (adf)
        *adf = m_dwCurrentADF;
    return TSR_OK;
}

// The caller must hold m_cs. Erasing one ADF keeps processes, owner and lifetime; m_dwCurrentADF
// survives even a full wipe.
void CPINCachc::ClearLocked(unsigned long adf)
{
    if (adf == 0) {
        m_entries.clear();  // SecureBytes wipe their storage on release
        m_procIDs.clear();
        m_owner.clear();
        m_dwLifetime = 0;
        return;
    }
    m_entries.erase(adf);
}

void CPINCachc::Clear(unsigned long adf)
{
    CAutoCriticalSection guard(&m_cs);
    ClearLocked(adf);
}

unsigned long CPINCachc::ClearADFPinCahce(unsigned long adf, unsigned long, const std::string&)
{
    Clear(adf);
    return TSR_OK;
}

unsigned long CPINCachc::Set(const std::string& user, unsigned long procID,
                             const unsigned char* bytes, int length, unsigned long lifetime)
{
    CAutoCriticalSection guard(&m_cs);
    if (length == 0) {
        // No PIN bytes: the process lets its entry go.
        m_procIDs.erase(procID);
        // The last process to leave wipes everything. While others remain, the owner's call drops
        // the current ADF's entry, where ADF 0 again means everything.
        if (m_procIDs.empty())
            ClearLocked(0);
        else if (!m_owner.empty())
            ClearLocked(m_owner != user ? 0 : m_dwCurrentADF);
        return TSR_OK;
    }
    // Checked before the owner test below, so a refused length leaves the cache as it was: 10239
    // bytes pass, 10240 do not.
    if (!bytes || length < 1 || length > static_cast<int>(TS_MAX_CACHE_BYTES))
        return TSR_NO_MEMORY;
    if (!m_owner.empty() && m_owner != user)
        ClearLocked(0);  // a new user's PIN never joins another user's
    // Both limits count only new keys, so a full cache still accepts updates, and a refusal here
    // registers nothing.
    if (!m_procIDs.count(procID) && m_procIDs.size() >= kMaxPinProcessesPerUser)
        return TSR_NO_MEMORY;
    if (!m_entries.count(m_dwCurrentADF) && m_entries.size() >= kMaxPinEntriesPerUser)
        return TSR_NO_MEMORY;
    m_procIDs.insert(procID);
    m_dwLifetime = lifetime;
    m_owner = user;
    qx::SecureBytes& entry = m_entries[m_dwCurrentADF];
    // assign may reuse the storage, where the tail of a longer old PIN would otherwise remain.
    qx::Wipe(entry);
    entry.assign(bytes, bytes + length);
    return TSR_OK;
}

unsigned long CPINCachc::Get(const std::string& user, unsigned long procID, unsigned char* out,
                             int* outLength)
{
    CAutoCriticalSection guard(&m_cs);
    if (!m_owner.empty() && m_owner != user)
        return TSR_NOT_INITIALIZED;
    if (m_procIDs.find(procID) == m_procIDs.end())
        return TSR_NOT_INITIALIZED;
    auto it = m_entries.find(m_dwCurrentADF);
    if (it == m_entries.end() || it->second.empty() || !out || !outLength)
        return TSR_NOT_INITIALIZED;
    // No capacity is passed in, so out must have room for TS_MAX_CACHE_BYTES.
    memcpy(out, it->second.data(), it->second.size());
    *outLength = static_cast<int>(it->second.size());
    return TSR_OK;
}

void CPINCachc::SweepInvalidProcID()
{
    CAutoCriticalSection guard(&m_cs);
    for (auto it = m_procIDs.begin(); it != m_procIDs.end();) {
        // Signal 0 only probes for existence. Other errors, such as EPERM for another user's
        // process, mean it is alive; ID 0 is skipped because kill would address the daemon's own
        // process group.
        if (*it != 0 && kill(static_cast<pid_t>(*it), 0) != 0 && errno == ESRCH)
            it = m_procIDs.erase(it);
        else
            ++it;
    }
    if (m_procIDs.empty())
        ClearLocked(0);
}

bool CPINCachc::SweepExpired(int tokenConnections, unsigned long idleSince, unsigned long now)
{
    CAutoCriticalSection guard(&m_cs);
    // The lifetime must be exceeded: with 1000 and idleSince 5000, now 6000 keeps the cache and
    // 6001 wipes it. The wipe zeroes the lifetime, so the next sweep returns false until a Set
    // brings a new one.
    if (tokenConnections == 0 && m_dwLifetime != 0 && now - idleSince > m_dwLifetime) {
        ClearLocked(0);
        return true;
    }
    return false;
}

unsigned long CPINCachc::GetLifetime()
{
    CAutoCriticalSection guard(&m_cs);
    return m_dwLifetime;
}

bool CPINCachc::HasProcess(unsigned long procID)
{
    CAutoCriticalSection guard(&m_cs);
    return m_procIDs.count(procID) != 0;
}

bool CPINCachc::IsEmpty()
{
    CAutoCriticalSection guard(&m_cs);
    return m_entries.empty() && m_procIDs.empty() && m_owner.empty();
}
