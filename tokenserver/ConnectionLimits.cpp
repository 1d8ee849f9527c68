// Connection counts per user and in all.
#include "ConnectionLimits.h"

bool CConnectionLimits::TryAdmit(uid_t uid)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_count >= m_total)
        return false;
    // Indexing creates an entry of 0 for a new user. With a per-user limit of 0 the refusal below
    // must erase it again, or refused users would fill the map.
    int& mine = m_byUser[uid];
    if (mine >= m_perUser) {
        if (mine == 0)
            m_byUser.erase(uid);
        return false;
    }
    ++mine;
    ++m_count;
    return true;
}

void CConnectionLimits::Release(uid_t uid)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // A user without an entry is ignored, so m_count stays the sum of the user counts.
    auto it = m_byUser.find(uid);
    if (it == m_byUser.end())
        return;
    --m_count;
    if (--it->second <= 0)
        m_byUser.erase(it);
}

bool CConnectionLimits::Full()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_count >= m_total;
}

int CConnectionLimits::Total()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_count;
}
