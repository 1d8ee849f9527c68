// The user whose state the card holds, and who has heard of its resets.
#include "CardStateOwner.h"

void CCardStateOwner::NoteReset()
{
    m_hasUser = false;
    ++m_resets;
}

bool CCardStateOwner::TakeMissedReset(unsigned long connID)
{
    auto it = m_seen.find(connID);
    if (it == m_seen.end() || it->second == m_resets)
        return false;
    it->second = m_resets;
    return true;
}

void CCardStateOwner::NoteExchange(unsigned long connID, uid_t uid)
{
    m_hasUser = true;
    m_user = uid;
    m_seen[connID] = m_resets;
}
