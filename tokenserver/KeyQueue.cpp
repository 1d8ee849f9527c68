// Waiters for a held key, served in the order they asked.
#include "KeyQueue.h"

#include <algorithm>

// Decides which connection may take a held key next. MayTake either lets a connection have the key
// or gives it a place in m_waiters; a refused caller can sleep in WaitForChange and try again when
// m_version moves. m_mutex guards the queue and the version together.
unsigned long CKeyQueue::s_holdMillis = 500;
unsigned long CKeyQueue::s_graceMillis = 1000;

std::deque<CKeyQueue::Waiter>::iterator CKeyQueue::Find(unsigned long connID)
{
    return std::find_if(m_waiters.begin(), m_waiters.end(),
                        [connID](const Waiter& w) { return w.connID == connID; });
}

// Wakes all sleepers, since they share one condition variable and only MayTake can tell whose turn
// it is.
void CKeyQueue::Changed()
{
    ++m_version;
    m_changed.notify_all();
}

void CKeyQueue::DropGone(Clock::time_point now)
{
    const auto grace = std::chrono::milliseconds(s_graceMillis);
    const size_t before = m_waiters.size();
    // Read before the erase shifts the queue. Only a lost head can make another waiter eligible,
    // so other removals wake nobody.
    const bool headGone = !m_waiters.empty() && !m_waiters.front().asking &&
                          now - m_waiters.front().lastAsked > grace;
    m_waiters.erase(std::remove_if(m_waiters.begin(), m_waiters.end(),
                                   [&](const Waiter& w) { return !w.asking && now - w.lastAsked > grace; }),
                    m_waiters.end());
    if (headGone && m_waiters.size() != before)
        Changed();
}

bool CKeyQueue::MayTake(unsigned long connID, bool keyFree)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    const Clock::time_point now = Clock::now();
    DropGone(now);
    if (keyFree && m_waiters.empty())
        return true;
    if (keyFree && m_waiters.front().connID == connID) {
        m_waiters.pop_front();
        Changed();  // the next waiter is now at the head
        return true;
    }
    // A repeated request finds its old entry, so asking again neither loses the place nor adds a
    // second one.
    auto it = Find(connID);
    if (it == m_waiters.end()) {
        m_waiters.push_back({connID, true, now});
    } else {
        it->asking = true;
        it->lastAsked = now;
    }
    return false;
}

void CKeyQueue::Notify()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    Changed();
}

void CKeyQueue::Remove(unsigned long connID)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    auto it = Find(connID);
    if (it == m_waiters.end())
        return;
    m_waiters.erase(it);
    Changed();
}

uint64_t CKeyQueue::Version()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_version;
}

// The caller reads Version before it tries for the key: a change between the try and this wait
// makes the versions differ, and the wait ends at once.
bool CKeyQueue::WaitForChange(uint64_t seen, Clock::time_point deadline)
{
    std::unique_lock<std::mutex> lock(m_mutex);
    return m_changed.wait_until(lock, deadline, [&] { return m_version != seen; });
}

void CKeyQueue::StopAsking(unsigned long connID)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    auto it = Find(connID);
    if (it == m_waiters.end())
        return;
    it->asking = false;
    it->lastAsked = Clock::now();
}

size_t CKeyQueue::Length()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_waiters.size();
}
