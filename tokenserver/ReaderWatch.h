// The device-event wait: until the reader list or the card of a listed reader
// changes, for any number of readers. One SCardGetStatusChange of pcsc-lite
// takes at most 16 entries (more are refused at once with
// SCARD_E_INVALID_PARAMETER), so more readers are watched in groups, in turns.
#pragma once

#include <winscard.h>

#include <functional>
#include <string>
#include <vector>

class CReaderWatch {
public:
    // SCardGetStatusChange on the caller's context.
    using WaitFunction = std::function<LONG(SCARD_READERSTATE* states, DWORD count, DWORD timeoutMs)>;

    // Entries of one wait: the reader-list entry and up to 15 readers.
    static constexpr size_t kMaxEntries = PCSCLITE_MAX_READERS_CONTEXTS;
    static constexpr size_t kReadersPerWait = kMaxEntries - 1;
    // The longest wait without a change; the caller then lists the readers again.
    static constexpr DWORD kQuietMs = 5000;
    // One group's turn when the readers need more than one wait: a change
    // in another group is seen within this time.
    static constexpr DWORD kTurnMs = 250;

    explicit CReaderWatch(WaitFunction wait) : m_wait(std::move(wait)) {}

    // Waits until the reader list changes or a reader's state differs from
    // `states` (as ReadStates gave them), at most kQuietMs. Returns
    // SCARD_S_SUCCESS on a change, SCARD_E_TIMEOUT when nothing changed, or
    // the wait's error (the caller backs off before it tries again).
    LONG WaitForChange(const std::vector<std::string>& readers, const std::vector<DWORD>& states);

    // The state of each reader as pcsc-lite has it now (without
    // SCARD_STATE_CHANGED), asked in groups of kMaxEntries. SCARD_S_SUCCESS,
    // or the error of a group that could not be read (its readers stay
    // SCARD_STATE_UNAWARE).
    LONG ReadStates(const std::vector<std::string>& readers, std::vector<DWORD>& states);

private:
    WaitFunction m_wait;
    // What the reader-list entry last reported (pcsc-lite keeps the number of
    // readers in its upper half), given back as the known state.
    DWORD m_listState = 0;
};
