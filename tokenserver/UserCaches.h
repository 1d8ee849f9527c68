// The caches of one token, one share per user: each user's PIN cache and
// data cache, created on first use and kept as long as the token. Not
// thread-safe on its own: the token calls it under its own lock (each cache
// also has a lock of its own).
#pragma once

#include <sys/types.h>

#include <map>
#include <memory>

#include "DataCachc.h"
#include "PINCache.h"

class CUserCaches {
public:
    CPINCachc& PinOf(uid_t uid) { return Of(uid).pin; }
    CDataCachc& DataOf(uid_t uid) { return Of(uid).data; }
    // The current application of the user's PIN and data caches.
    void SetCurrentADF(uid_t uid, unsigned long adf);
    unsigned long GetCurrentADF(uid_t uid) const;
    // The PIN-cache sweep for every user: wiped when the key has had no
    // connection for longer than the lifetime, else ended processes dropped.
    void SweepPIN(int connections, unsigned long idleSince, unsigned long now);

private:
    struct Share {
        CPINCachc pin;
        CDataCachc data;
    };
    Share& Of(uid_t uid);

    std::map<uid_t, std::unique_ptr<Share>> m_shares;
};
