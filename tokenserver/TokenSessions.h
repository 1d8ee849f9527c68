// What the connections do with one token: how often each has connected
// (and since when the token has had no connection), and the transaction that
// gives one connection exclusive use of the key. Not thread-safe: the token
// calls both under its own lock.
#pragma once

#include <functional>
#include <map>

// Milliseconds of a monotonic clock; injectable for tests.
using TickSource = std::function<unsigned long()>;

class CConnectionCounts {
public:
    explicit CConnectionCounts(TickSource clock);

    void Connect(unsigned long connID);
    // Drops one count (all of them with `all`). The idle clock starts only
    // when this connection's own counts were the last ones on the token:
    // a connection that never connected to it leaves the clock alone.
    void Disconnect(unsigned long connID, bool all);
    int Total() const;
    // 0 while a connection exists; else when the last one went.
    unsigned long IdleSince() const { return m_idleSince; }
    unsigned long Now() const { return m_clock(); }

private:
    TickSource m_clock;
    std::map<unsigned long, int> m_counts;  // connection -> connect count
    unsigned long m_idleSince;
};

class CTokenTransaction {
public:
    bool CanBeOperate(unsigned long connID) const { return m_holder == 0 || m_holder == connID; }
    bool Begin(unsigned long connID);               // false: another connection holds it
    bool End(unsigned long connID, bool whole);     // false: another connection holds it
    unsigned long Holder() const { return m_holder; }

private:
    unsigned long m_holder = 0;  // 0 = free
    int m_depth = 0;
};
