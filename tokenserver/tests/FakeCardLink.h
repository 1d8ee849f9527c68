// A card link that records the commands it gets and answers 90 00 (or a
// chosen status word), for tests without PC/SC.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

#include "Token.h"

struct FakeCardState {
    std::mutex mutex;
    std::vector<std::vector<unsigned char>> commands;
    unsigned char sw1 = 0x90, sw2 = 0x00;
    long connectResult = 0;
    int connects = 0;
    int disconnects = 0;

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
        std::lock_guard<std::mutex> lock(m_state->mutex);
        ++m_state->connects;
        return m_state->connectResult;
    }
    void Disconnect() override
    {
        std::lock_guard<std::mutex> lock(m_state->mutex);
        ++m_state->disconnects;
    }
    long Transmit(const unsigned char* cmd, size_t cmdLen, unsigned char* resp,
                  size_t* respLen) override
    {
        std::lock_guard<std::mutex> lock(m_state->mutex);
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
                                             const char* reader = "QXTokenServerV5 Reader 0")
{
    std::unique_ptr<CToken> token(
        new CToken(id, reader, std::unique_ptr<ICardLink>(new FakeCardLink(state))));
    token->Connect();
    return token;
}
