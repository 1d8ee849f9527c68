// UserPin.cpp - the user PIN as the key and the token server's cache hold it.
#include "sessions/UserPin.h"

#include <mutex>
#include <set>

#include "binding/KeyCore.h"
#include "binding/Libraries.h"
#include "sessions/Session.h"
#include "slots/Slot.h"

namespace p11 {

namespace {

// The keys (token IDs) whose cached user PIN this process gave up with
// C_Logout, until a login obtains the PIN again; kept across C_Finalize.
class RevokedPinCache {
public:
    void Revoke(unsigned long tokenID)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_tokens.insert(tokenID);
    }
    void Restore(unsigned long tokenID)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_tokens.erase(tokenID);
    }
    bool IsRevoked(unsigned long tokenID) const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_tokens.count(tokenID) != 0;
    }

private:
    mutable std::mutex m_mutex;
    std::set<unsigned long> m_tokens;
};

RevokedPinCache& Revoked()
{
    static RevokedPinCache revoked;
    return revoked;
}

}  // namespace

short UsePinCache(const CSlot& slot)
{
    const QuillVelaConfig* config = Config();
    return config && config->dwPINCacheLogin != 0 && !Revoked().IsRevoked(slot.TokenID()) ? 1 : 0;
}

void RevokePinCache(unsigned long tokenID)
{
    Revoked().Revoke(tokenID);
}

void RestorePinCache(unsigned long tokenID)
{
    Revoked().Restore(tokenID);
}

CK_RV NonSignPINCache(const CSession& session)
{
    return keycore::QXVerifyPIN(session.Device(), ROLE_USER, nullptr, 0, nullptr, UsePinCache(*session.Slot()));
}

CK_RV ConfirmedPinLock(long hDev, RoleofUser role)
{
    unsigned long tries = 1;
    const CK_RV rv = keycore::QXGetPINRemainTimes(hDev, role, &tries);
    if (rv == CKR_OK) return tries == 0 ? CKR_PIN_LOCKED : CKR_DEVICE_ERROR;
    return rv == CKR_DEVICE_REMOVED ? rv : CKR_DEVICE_ERROR;
}

bool UserPinIsDefault(long hDev)
{
    short changed = 1;
    return keycore::QXIsDefaultPINChanged(hDev, ROLE_USER, &changed) == CKR_OK && changed == 0;
}

}  // namespace p11
