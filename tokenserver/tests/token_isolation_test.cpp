// One key must never hold up another: a key busy with a long APDU exchange,
// and a reader whose card is still being connected, leave the requests for
// every other key free to run.
#include <gtest/gtest.h>

#include <future>
#include <map>
#include <thread>

#include "FakeCardLink.h"
#include "MessageHandle.h"

namespace {

class TSTokenIsolation : public ::testing::Test {
protected:
    void SetUp() override
    {
        manager.SetLinkFactory([this](const std::string& reader) {
            std::lock_guard<std::mutex> lock(statesMutex);
            auto& state = states[reader];
            if (!state)
                state = std::make_shared<FakeCardState>();
            return std::unique_ptr<ICardLink>(new FakeCardLink(state));
        });
        ASSERT_TRUE(manager.AddToken(kSlow));
        ASSERT_TRUE(manager.AddToken(kOther));
        client.connID = 0x5151;
        client.pid = 1;
        client.uid = 1000;
        client.user = UserNameOf(1000);
    }
    void TearDown() override
    {
        for (auto& s : states) {
            s.second->transmitGate.Open();
            s.second->connectGate.Open();
        }
    }
    std::shared_ptr<FakeCardState> State(const std::string& reader)
    {
        std::lock_guard<std::mutex> lock(statesMutex);
        auto& state = states[reader];
        if (!state)
            state = std::make_shared<FakeCardState>();
        return state;
    }
    // An APDU exchange through the dispatch, as a request thread runs it.
    uint32_t Transmit(uint32_t tokenID, unsigned long connID)
    {
        std::unique_ptr<COMMMESSAGE> request(new COMMMESSAGE), reply(new COMMMESSAGE);
        request->dwCode = QXKMSG_TRANSMIT_APDU;
        request->dwHandle = tokenID;
        request->dwDataLen = 5;
        const unsigned char cmd[] = {0x00, 0x84, 0x00, 0x00, 0x08};
        memcpy(request->bData, cmd, sizeof cmd);
        reply->dwCode = 0;
        reply->dwHandle = tokenID;
        reply->dwDataLen = 0;
        QXKClient who = client;
        who.connID = connID;
        DispatchMessage(manager, who, request.get(), reply.get());
        return reply->dwCode;
    }
    // The request for the other key answers while the slow key is held.
    void ExpectOtherKeyServed()
    {
        auto other = std::async(std::launch::async, [this] { return Transmit(kOtherID, 0x6262); });
        ASSERT_EQ(std::future_status::ready, other.wait_for(std::chrono::seconds(10)))
            << "a request for another key waited for the busy one";
        EXPECT_EQ(TSR_OK, other.get());
    }

    const std::string kSlow = "QXTokenServerV5 Slow 00";
    const std::string kOther = "QXTokenServerV5 Other 01";
    const uint32_t kSlowID = 0x20000010, kOtherID = 0x20000020;
    std::mutex statesMutex;
    std::map<std::string, std::shared_ptr<FakeCardState>> states;
    CTokenManager manager;
    QXKClient client;
};

// A key in the middle of a long exchange holds its token lock. Ending a
// connection and the cache sweep once took the list lock and then waited for
// that token lock, and every request of every key waited behind them.
TEST_F(TSTokenIsolation, ALongExchangeHoldsUpNoRequestForAnotherKey)
{
    State(kSlow)->transmitGate.Close();
    auto slow = std::async(std::launch::async, [this] { return Transmit(kSlowID, 0x7171); });
    ASSERT_TRUE(State(kSlow)->transmitGate.WaitForSomeone());

    auto logoff = std::async(std::launch::async, [this] { manager.LogoffThread(0x8181); });
    auto sweep = std::async(std::launch::async, [this] { manager.SweepPINCache(); });
    // Give both time to reach the busy key (no assertion rests on this).
    std::this_thread::sleep_for(std::chrono::milliseconds(50));

    ExpectOtherKeyServed();
    unsigned long ids[4];
    EXPECT_EQ(2, manager.getTokenList("", ids, sizeof ids));

    State(kSlow)->transmitGate.Open();
    EXPECT_EQ(TSR_OK, slow.get());
    logoff.get();
    sweep.get();
}

// A reader whose card answers slowly (no card yet: about 2 s of retries) is
// connected without the list lock.
TEST_F(TSTokenIsolation, ConnectingANewReaderHoldsUpNoRequest)
{
    const std::string late = "QXTokenServerV5 Late 02";
    State(late)->connectGate.Close();
    auto add = std::async(std::launch::async, [&] { return manager.AddToken(late); });
    ASSERT_TRUE(State(late)->connectGate.WaitForSomeone());

    ExpectOtherKeyServed();
    EXPECT_FALSE(manager.AddToken(late)) << "one connection attempt per reader at a time";

    State(late)->connectGate.Open();
    EXPECT_TRUE(add.get());
    EXPECT_EQ(0x20000030ul, manager.FindToken(late)->getID());
}

// A token taken out of the list while a request works on it stays alive for
// that request; later requests answer that the token is unknown.
TEST_F(TSTokenIsolation, RemovalWaitsForNoOneAndRefusesLaterRequests)
{
    State(kSlow)->transmitGate.Close();
    auto slow = std::async(std::launch::async, [this] { return Transmit(kSlowID, 0x7171); });
    ASSERT_TRUE(State(kSlow)->transmitGate.WaitForSomeone());
    std::shared_ptr<CToken> kept = manager.getTokenByID(kSlowID);
    EXPECT_TRUE(manager.RemoveToken(kSlow));
    EXPECT_EQ(nullptr, manager.getTokenByID(kSlowID));
    State(kSlow)->transmitGate.Open();
    EXPECT_EQ(TSR_OK, slow.get());
    EXPECT_TRUE(kept->IsRemoved());
    EXPECT_EQ(TSR_INVALID_TOKEN_ID, Transmit(kSlowID, 0x7171));
}

}  // namespace
