// The device-event wait over any number of readers, against a stand-in for
// SCardGetStatusChange that behaves as pcsc-lite does on what matters here:
// more than 16 entries are refused at once, and a reader whose state differs
// from the known one ends the wait.
#include <gtest/gtest.h>

#include <map>
#include <set>

#include "ReaderWatch.h"

namespace {

struct FakePcsc {
    std::map<std::string, DWORD> now;  // each reader's present state
    std::vector<size_t> entriesPerCall;
    std::set<std::string> watched;
    LONG failWith = SCARD_S_SUCCESS;

    LONG Wait(SCARD_READERSTATE* states, DWORD count, DWORD timeoutMs)
    {
        entriesPerCall.push_back(count);
        if (count > CReaderWatch::kMaxEntries)
            return SCARD_E_INVALID_PARAMETER;
        if (failWith != SCARD_S_SUCCESS)
            return failWith;
        bool changed = false;
        for (DWORD i = 0; i < count; ++i) {
            const std::string name = states[i].szReader;
            auto it = now.find(name);
            if (it == now.end())
                continue;  // the reader-list entry
            watched.insert(name);
            states[i].dwEventState = it->second;
            if (states[i].dwCurrentState != it->second) {
                states[i].dwEventState |= SCARD_STATE_CHANGED;
                changed = true;
            }
        }
        return changed || timeoutMs == 0 ? SCARD_S_SUCCESS : SCARD_E_TIMEOUT;
    }
    CReaderWatch Watch()
    {
        return CReaderWatch([this](SCARD_READERSTATE* s, DWORD n, DWORD t) { return Wait(s, n, t); });
    }
};

std::vector<std::string> Readers(size_t n)
{
    std::vector<std::string> names;
    for (size_t i = 0; i < n; ++i)
        names.push_back("QXTokenServerV5 Key " + std::to_string(i));
    return names;
}

TEST(TSReaderWatch, AnyNumberOfReadersIsWatchedInWaitsPcscAccepts)
{
    for (size_t n : {0u, 1u, 15u, 16u, 17u, 31u, 40u}) {
        SCOPED_TRACE(n);
        FakePcsc pcsc;
        const std::vector<std::string> readers = Readers(n);
        for (const auto& r : readers)
            pcsc.now[r] = SCARD_STATE_PRESENT;
        CReaderWatch watch = pcsc.Watch();
        std::vector<DWORD> states;
        ASSERT_EQ(SCARD_S_SUCCESS, watch.ReadStates(readers, states));
        EXPECT_EQ(std::vector<DWORD>(n, SCARD_STATE_PRESENT), states);

        pcsc.entriesPerCall.clear();
        pcsc.watched.clear();
        EXPECT_EQ(SCARD_E_TIMEOUT, watch.WaitForChange(readers, states)) << "nothing changed";
        for (size_t entries : pcsc.entriesPerCall)
            EXPECT_LE(entries, CReaderWatch::kMaxEntries);
        EXPECT_EQ(n, pcsc.watched.size()) << "every reader is watched within one quiet period";
        const size_t waits = n <= CReaderWatch::kReadersPerWait ? 1u : CReaderWatch::kQuietMs / CReaderWatch::kTurnMs;
        EXPECT_EQ(waits, pcsc.entriesPerCall.size()) << "the quiet period is waited out, not spun";

        if (n == 0)
            continue;
        pcsc.now[readers.back()] = SCARD_STATE_EMPTY;  // the last reader's key is pulled
        EXPECT_EQ(SCARD_S_SUCCESS, watch.WaitForChange(readers, states));
    }
}

// An error ends the wait at once: the caller backs off instead of the watch
// trying again.
TEST(TSReaderWatch, AnErrorIsHandedBackAtOnce)
{
    FakePcsc pcsc;
    const std::vector<std::string> readers = Readers(20);
    for (const auto& r : readers)
        pcsc.now[r] = SCARD_STATE_PRESENT;
    CReaderWatch watch = pcsc.Watch();
    std::vector<DWORD> states;
    ASSERT_EQ(SCARD_S_SUCCESS, watch.ReadStates(readers, states));
    pcsc.failWith = SCARD_E_UNKNOWN_READER;
    pcsc.entriesPerCall.clear();
    EXPECT_EQ(SCARD_E_UNKNOWN_READER, watch.WaitForChange(readers, states));
    EXPECT_EQ(1u, pcsc.entriesPerCall.size());
    EXPECT_EQ(SCARD_E_UNKNOWN_READER, watch.ReadStates(readers, states));
    EXPECT_EQ(std::vector<DWORD>(20, SCARD_STATE_UNAWARE), states);
}

}  // namespace
