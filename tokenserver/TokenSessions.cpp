// Connection counts and the transaction of a token.
#include "TokenSessions.h"

// Counts connects per connection and nests one connection's transactions; the two classes share no
// state, so dropping a connection's counts does not release a transaction it holds.
CConnectionCounts::CConnectionCounts(TickSource clock) : m_clock(std::move(clock))
{
    m_idleSince = m_clock();
}

void CConnectionCounts::Connect(unsigned long connID)
{
    ++m_counts[connID];
    m_idleSince = 0;
}

void CConnectionCounts::Disconnect(unsigned long connID, bool all)
{
    auto it = m_counts.find(connID);
    if (it == m_counts.end())
        return;
    // From a count of 2, one plain disconnect leaves 1 and the next erases the entry, so an empty
    // map means no connection.
    if (all || it->second <= 1)
        m_counts.erase(it);
    else
        --it->second;
    if (m_counts.empty())
        m_idleSince = m_clock();
}

int CConnectionCounts::Total() const
{
    int total = 0;
    for (const auto& c : m_counts)
        total += c.second;
    return total;
}

bool CTokenTransaction::Begin(unsigned long connID)
{
    if (!CanBeOperate(connID))
        return false;
    m_holder = connID;
    ++m_depth;
    return true;
}

bool CTokenTransaction::End(unsigned long connID, bool whole)
{
    if (!CanBeOperate(connID))
        return false;
    if (whole || m_holder == 0)
        m_depth = 0;
    else if (m_depth > 0)
        --m_depth;
    // Two Begins need two Ends, or one with `whole`.
    if (m_depth == 0)
        m_holder = 0;
    return true;
}
