// A card link that records the commands it gets and answers 90 00 (or a
// chosen status word), for tests without PC/SC. It can answer chosen PC/SC
// errors, count reconnects, and hold an exchange or a connection until the
// test lets it go.
#pragma once

#include <atomic>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <vector>

#include "Token.h"

// A gate that holds whoever passes it until Open(); Wait* tell the test that
// someone is held there.
class TestGate {
public:
    void Close()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_closed = true;
    }
    void Open()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_closed = false;
        m_cond.notify_all();
    }
    void Pass()
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        ++m_waiting;
        m_cond.notify_all();
        m_cond.wait(lock, [this] { return !m_closed; });
        --m_waiting;
    }
    // True once someone waits at the gate (gives up after about 10 s).
    bool WaitForSomeone()
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_cond.wait_for(lock, std::chrono::seconds(10), [this] { return m_waiting > 0; });
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_cond;
    bool m_closed = false;
    int m_waiting = 0;
};

struct FakeCardState {
    std::mutex mutex;
    std::vector<std::vector<unsigned char>> commands;
    unsigned char sw1 = 0x90, sw2 = 0x00;
    long connectResult = 0;
    std::deque<long> transmitErrors;  // answered (and dropped) one per exchange before any data
    bool cardReset = false;           // like a reset card: every exchange fails until a reconnect
    int connects = 0;
    int reconnects = 0;
    int disconnects = 0;
    int resets = 0;
    long resetResult = 0;
    int statusCalls = 0;
    TestGate transmitGate;            // closed: exchanges wait
    TestGate connectGate;             // closed: connections wait

    size_t CommandCount()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return commands.size();
    }
};

class FakeCardLink : public ICardLink {
public:
    explicit FakeCardLink(std::shared_ptr<FakeCardState> state) : m_state(std::move(state)) {}

    long Connect() override
    {
        m_state->connectGate.Pass();
        std::lock_guard<std::mutex> lock(m_state->mutex);
        ++m_state->connects;
        return m_state->connectResult;
    }
    long Reconnect() override
    {
        std::lock_guard<std::mutex> lock(m_state->mutex);
        ++m_state->reconnects;
        m_state->cardReset = false;
        return 0;
    }
    long Reset() override
    {
        std::lock_guard<std::mutex> lock(m_state->mutex);
        ++m_state->resets;
        return m_state->resetResult;
    }
    void Disconnect() override
    {
        std::lock_guard<std::mutex> lock(m_state->mutex);
        ++m_state->disconnects;
    }
    long Status() override
    {
        std::lock_guard<std::mutex> lock(m_state->mutex);
        ++m_state->statusCalls;
        return m_state->cardReset ? kPcscResetCard : 0;
    }
    long Transmit(const unsigned char* cmd, size_t cmdLen, unsigned char* resp,
                  size_t* respLen) override
    {
        m_state->transmitGate.Pass();
        std::lock_guard<std::mutex> lock(m_state->mutex);
        if (m_state->cardReset)
            return kPcscResetCard;
        if (!m_state->transmitErrors.empty()) {
            const long rv = m_state->transmitErrors.front();
            m_state->transmitErrors.pop_front();
            return rv;
        }
        m_state->commands.emplace_back(cmd, cmd + cmdLen);
        resp[0] = m_state->sw1;
        resp[1] = m_state->sw2;
        *respLen = 2;
        return 0;
    }

private:
    std::shared_ptr<FakeCardState> m_state;
};

inline std::unique_ptr<CToken> MakeFakeToken(std::shared_ptr<FakeCardState> state,
                                             unsigned long id = 0x20000010,
                                             const char* reader = "QXTokenServerV5 Reader 0",
                                             TickSource clock = GetTickCount)
{
    std::unique_ptr<CToken> token(
        new CToken(id, reader, std::unique_ptr<ICardLink>(new FakeCardLink(state)), clock));
    token->Connect();
    return token;
}
