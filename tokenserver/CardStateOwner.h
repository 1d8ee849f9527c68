// Whose security state the card holds. A PIN verified on the key stays
// verified until the card is reset, for whoever sends the next command: so
// the card is reset before a user other than the one whose commands it has
// answered since its last reset gets to it. Programs of one user share the
// verified state, as they share that user's PIN cache. Each connection that
// exchanged APDUs before such a reset is told of it once, as PC/SC tells the
// other handles of a card that was reset, so it sets up again what the reset
// cleared (current application, verified PINs, protected line). Not
// thread-safe: the token calls it under its own lock.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <map>

class CCardStateOwner {
public:
    // Whether the card must be reset before `uid` may send a command to it.
    bool NeedsReset(uid_t uid) const { return m_hasUser && m_user != uid; }
    // The card was reset: it holds no user's state.
    void NoteReset();
    // Whether `connID` exchanged APDUs before a reset that it has not been
    // told of yet; the next call answers false for it.
    bool TakeMissedReset(unsigned long connID);
    // `connID` of user `uid` exchanged an APDU with the card.
    void NoteExchange(unsigned long connID, uid_t uid);
    // The connection ended (its ID may come back for a later connection).
    void Forget(unsigned long connID) { m_seen.erase(connID); }
    uint64_t Resets() const { return m_resets; }

private:
    bool m_hasUser = false;
    uid_t m_user = 0;
    uint64_t m_resets = 0;                        // resets made for a change of user
    std::map<unsigned long, uint64_t> m_seen;     // connection -> resets it knows of
};
