// Per-user shares of a token's caches.
#include "UserCaches.h"

// Keeps the caches of each uid apart in a share that the first access through Of creates and
// nothing here removes, so returned references stay valid while the map grows.
CUserCaches::Share& CUserCaches::Of(uid_t uid)
{
    std::unique_ptr<Share>& slot = m_shares[uid];
    if (!slot)
        slot.reset(new Share);
    return *slot;
}

void CUserCaches::SetCurrentADF(uid_t uid, unsigned long adf)
{
    Share& share = Of(uid);
    share.pin.SetCurrentADF(adf);
    share.data.SetCurrentADF(adf);
}

unsigned long CUserCaches::GetCurrentADF(uid_t uid) const
{
    // A user without a share reads as 0, and asking creates none.
    unsigned long adf = 0;
    auto it = m_shares.find(uid);
    if (it != m_shares.end())
        it->second->pin.GetCurrentADF(&adf);
    return adf;
}

void CUserCaches::SweepPIN(int connections, unsigned long idleSince, unsigned long now)
{
    for (auto& entry : m_shares) {
        CPINCachc& pin = entry.second->pin;
        if (!pin.SweepExpired(connections, idleSince, now))
            pin.SweepInvalidProcID();
    }
}
