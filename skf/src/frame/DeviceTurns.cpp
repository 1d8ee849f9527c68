// DeviceTurns.cpp - a ticket lock per token-manager device.
#include "DeviceTurns.h"

#include <map>

namespace skf {

void DeviceTurn::Take()
{
    std::unique_lock<std::mutex> lock(m_mutex);
    const std::thread::id self = std::this_thread::get_id();
    if (m_takes > 0 && m_holder == self) {
        ++m_takes;
        return;
    }
    // Tickets are drawn under m_mutex, so the order of arrival is the order of service: the first
    // caller draws 0 and passes at once, the next draws 1 and sleeps until Release raises
    // m_serving to 1.
    const std::uint64_t ticket = m_nextTicket++;
    m_served.wait(lock, [&] { return m_serving == ticket; });
    m_holder = self;
    m_takes = 1;
}

void DeviceTurn::Release()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_takes == 0) return;
    if (--m_takes > 0) return;
    m_holder = std::thread::id();
    ++m_serving;
    // Each waiter waits for its own number, so all are woken; waking just one could hit a later
    // ticket and leave the turn idle.
    m_served.notify_all();
}

namespace {

struct TurnTable {
    std::mutex mutex;
    std::map<long, std::shared_ptr<DeviceTurn>> turns;
};

TurnTable& Turns()
{
    static TurnTable* table = new TurnTable;  // outlives every caller's thread at exit
    return *table;
}

}  // namespace

std::shared_ptr<DeviceTurn> TurnOf(long hDev)
{
    TurnTable& table = Turns();
    std::lock_guard<std::mutex> lock(table.mutex);
    std::shared_ptr<DeviceTurn>& turn = table.turns[hDev];
    if (!turn) turn = std::make_shared<DeviceTurn>();
    return turn;
}

void ForgetTurn(long hDev)
{
    TurnTable& table = Turns();
    std::lock_guard<std::mutex> lock(table.mutex);
    // A holder's shared_ptr keeps the erased turn alive until it is released.
    table.turns.erase(hDev);
}

}  // namespace skf
