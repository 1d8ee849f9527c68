// The device-event wait over groups of readers.
#include "ReaderWatch.h"

#include <algorithm>
#include <cstring>

namespace {

const char kReaderListEntry[] = "\\\\?PnP?\\Notification";

// Keeps only the pointer to the name, so the reader's string must stay unchanged until the wait
// returns.
SCARD_READERSTATE Entry(const char* reader, DWORD known)
{
    SCARD_READERSTATE entry;
    memset(&entry, 0, sizeof entry);
    entry.szReader = reader;
    entry.dwCurrentState = known;
    return entry;
}

}  // namespace

LONG CReaderWatch::WaitForChange(const std::vector<std::string>& readers, const std::vector<DWORD>& states)
{
    // Rounds up: 15 readers make one group, 16 make (16 + 14) / 15 = 2. With no readers, one group
    // remains to watch the reader list alone.
    const size_t groups = std::max<size_t>(1, (readers.size() + kReadersPerWait - 1) / kReadersPerWait);
    // One group: one wait. More: each group in turn, every turn with the
    // reader-list entry, so a reader that comes or goes is seen at once.
    const DWORD turnMs = groups == 1 ? kQuietMs : kTurnMs;
    std::vector<SCARD_READERSTATE> watch;
    watch.reserve(kMaxEntries);
    // With two groups, 5000 / 250 gives 20 turns, which alternate between them.
    for (DWORD waited = 0; waited < kQuietMs; waited += turnMs) {
        const size_t group = (waited / turnMs) % groups;
        const size_t first = group * kReadersPerWait;
        const size_t last = std::min(readers.size(), first + kReadersPerWait);
        watch.clear();
        watch.push_back(Entry(kReaderListEntry, m_listState));
        // A reader without a known state goes in as unaware, which ends the wait at once with its
        // present state.
        for (size_t i = first; i < last; ++i)
            watch.push_back(Entry(readers[i].c_str(), i < states.size() ? states[i] : SCARD_STATE_UNAWARE));
        const LONG rv = m_wait(watch.data(), static_cast<DWORD>(watch.size()), turnMs);
        // Kept across turns and calls, so a reader that comes or goes between two waits still ends
        // the next one.
        if (rv == SCARD_S_SUCCESS || rv == SCARD_E_TIMEOUT)
            m_listState = watch[0].dwEventState & ~static_cast<DWORD>(SCARD_STATE_CHANGED);
        if (rv != SCARD_E_TIMEOUT)
            return rv;
    }
    return SCARD_E_TIMEOUT;
}

LONG CReaderWatch::ReadStates(const std::vector<std::string>& readers, std::vector<DWORD>& states)
{
    states.assign(readers.size(), SCARD_STATE_UNAWARE);
    LONG result = SCARD_S_SUCCESS;
    std::vector<SCARD_READERSTATE> query;
    query.reserve(kMaxEntries);
    // No reader-list entry is needed here, so a group holds 16 readers instead of 15.
    for (size_t first = 0; first < readers.size(); first += kMaxEntries) {
        const size_t last = std::min(readers.size(), first + kMaxEntries);
        query.clear();
        for (size_t i = first; i < last; ++i)
            query.push_back(Entry(readers[i].c_str(), SCARD_STATE_UNAWARE));
        const LONG rv = m_wait(query.data(), static_cast<DWORD>(query.size()), 0);
        if (rv != SCARD_S_SUCCESS) {
            // The first error is the one returned; later groups are still read.
            result = result == SCARD_S_SUCCESS ? rv : result;
            continue;
        }
        // Results go back by offset: in the second group, query[0] belongs to states[16].
        for (size_t i = first; i < last; ++i)
            states[i] = query[i - first].dwEventState & ~static_cast<DWORD>(SCARD_STATE_CHANGED);
    }
    return result;
}
