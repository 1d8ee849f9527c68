// The turns of the requests for one key: one at a time, in arrival order,
// run on the thread whose turn it is; and a request run on another
// connection's thread still acts for its own connection.
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "FakeCardLink.h"
#include "MessageHandle.h"
#include "RequestTurns.h"

namespace {

// Waits (without a deadline; ctest's time-out ends a hang) until n requests queue.
void UntilWaiting(CRequestTurns& turns, size_t n)
{
    while (turns.Waiting() != n)
        std::this_thread::yield();
}

// What ran, in which order, on which thread.
struct Trace {
    std::mutex mutex;
    std::vector<int> order;
    std::vector<std::thread::id> threads;
    void Add(int who)
    {
        std::lock_guard<std::mutex> lock(mutex);
        order.push_back(who);
        threads.push_back(std::this_thread::get_id());
    }
};

// The first request holds the key at a gate while `queued` more requests line
// up behind it one by one; then the gate opens. Returns what ran where.
void RunBehindAHeldRequest(CRequestTurns& turns, int queued, Trace& trace, std::thread::id* first)
{
    TestGate gate;
    gate.Close();
    std::thread holder([&] {
        *first = std::this_thread::get_id();
        auto work = [&] {
            trace.Add(0);
            gate.Pass();
        };
        turns.Run(work);
    });
    ASSERT_TRUE(gate.WaitForSomeone());
    std::vector<std::thread> others;
    for (int i = 1; i <= queued; ++i) {
        others.emplace_back([&turns, &trace, i] {
            auto work = [&trace, i] { trace.Add(i); };
            turns.Run(work);
        });
        UntilWaiting(turns, size_t(i));
    }
    gate.Open();
    holder.join();
    for (auto& t : others)
        t.join();
}

TEST(TSRequestTurns, QueuedRequestsRunInArrivalOrderOnTheThreadWhoseTurnItIs)
{
    CRequestTurns turns;
    Trace trace;
    std::thread::id first;
    RunBehindAHeldRequest(turns, 3, trace, &first);
    EXPECT_EQ((std::vector<int>{0, 1, 2, 3}), trace.order);
    for (const auto& id : trace.threads)
        EXPECT_EQ(first, id) << "the next exchange waited for its own thread to wake up";
    EXPECT_EQ(3ul, turns.RunForOthers());
    EXPECT_EQ(0ul, turns.HandOvers());
    EXPECT_EQ(0u, turns.Waiting());
}

// A thread whose own client waits does not serve others for ever: after a
// while the key goes to the oldest waiting thread, which goes on from there.
TEST(TSRequestTurns, TheKeyIsHandedOnAfterServingOthersForAWhile)
{
    CRequestTurns turns;
    Trace trace;
    std::thread::id first;
    const int queued = int(CRequestTurns::kMaxRunForOthers) + 2;
    RunBehindAHeldRequest(turns, queued, trace, &first);
    ASSERT_EQ(size_t(queued + 1), trace.order.size());
    for (int i = 0; i <= queued; ++i)
        EXPECT_EQ(i, trace.order[size_t(i)]);
    const size_t handed = CRequestTurns::kMaxRunForOthers + 1;
    for (size_t i = 0; i < handed; ++i)
        EXPECT_EQ(first, trace.threads[i]) << i;
    EXPECT_NE(first, trace.threads[handed]);
    EXPECT_EQ(trace.threads[handed], trace.threads[handed + 1]);
    EXPECT_EQ(1ul, turns.HandOvers());
}

// Run returns only after its own work ran, each work runs once, and never
// two at the same time.
TEST(TSRequestTurns, EachWorkRunsOnceAloneBeforeItsCallerGoesOn)
{
    CRequestTurns turns;
    constexpr int kThreads = 8, kEach = 3000;
    std::atomic<int> inside{0}, overlaps{0}, total{0};
    std::vector<std::thread> threads;
    std::atomic<int> late{0};
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < kEach; ++i) {
                bool ran = false;
                auto work = [&] {
                    if (inside.fetch_add(1) != 0)
                        ++overlaps;
                    ran = true;
                    ++total;
                    inside.fetch_sub(1);
                };
                turns.Run(work);
                if (!ran)
                    ++late;
            }
        });
    }
    for (auto& t : threads)
        t.join();
    EXPECT_EQ(0, overlaps.load());
    EXPECT_EQ(0, late.load());
    EXPECT_EQ(kThreads * kEach, total.load());
}

// What a work throws comes out of its own caller's Run, wherever it ran,
// and the requests after it still run.
TEST(TSRequestTurns, AnExceptionReachesTheCallerWhoseWorkThrewIt)
{
    CRequestTurns turns;
    TestGate gate;
    gate.Close();
    auto holder = std::async(std::launch::async, [&] {
        auto work = [&] {
            gate.Pass();
            throw std::runtime_error("holder");
        };
        turns.Run(work);
    });
    ASSERT_TRUE(gate.WaitForSomeone());
    auto thrower = std::async(std::launch::async, [&] {
        auto work = [] { throw std::runtime_error("queued"); };
        turns.Run(work);
    });
    UntilWaiting(turns, 1);
    bool lastRan = false;
    auto last = std::async(std::launch::async, [&] {
        auto work = [&] { lastRan = true; };
        turns.Run(work);
    });
    UntilWaiting(turns, 2);
    gate.Open();
    try {
        holder.get();
        ADD_FAILURE() << "no exception for the holder";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ("holder", e.what());
    }
    try {
        thrower.get();
        ADD_FAILURE() << "no exception for the queued request";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ("queued", e.what());
    }
    last.get();
    EXPECT_TRUE(lastRan);
}

// Through the dispatch: while one connection holds the key's transaction, an
// APDU of another connection that queued behind the holder's own APDU runs on
// the holder's thread and is still refused as busy, and vice versa the
// holder's APDU is not refused.
TEST(TSRequestTurns, ARequestRunOnAnotherThreadActsForItsOwnConnection)
{
    CTokenManager manager;
    auto card = std::make_shared<FakeCardState>();
    manager.SetLinkFactory([card](const std::string&) { return std::unique_ptr<ICardLink>(new FakeCardLink(card)); });
    ASSERT_TRUE(manager.AddToken("QXTokenServerV5 Turns 00"));
    const uint32_t tokenID = 0x20000010;
    std::shared_ptr<CToken> token = manager.getTokenByID(tokenID);
    ASSERT_TRUE(token);

    auto send = [&](unsigned long connID, uint32_t code) {
        std::unique_ptr<COMMMESSAGE> request(new COMMMESSAGE), reply(new COMMMESSAGE);
        request->dwCode = code;
        request->dwHandle = tokenID;
        request->dwDataLen = 0;
        if (code == QXKMSG_TRANSMIT_APDU) {
            const unsigned char cmd[] = {0x00, 0x84, 0x00, 0x00, 0x08};
            memcpy(request->bData, cmd, sizeof cmd);
            request->dwDataLen = sizeof cmd;
        }
        QXKClient who;
        who.connID = connID;
        who.pid = 1;
        who.uid = 1000;
        who.user = UserNameOf(1000);
        DispatchMessage(manager, who, request.get(), reply.get());
        return reply->dwCode;
    };
    const unsigned long holder = 0x1111, other = 0x2222;
    ASSERT_EQ(uint32_t(TSR_OK), send(holder, QXKMSG_BEGIN_TRANSACTION));

    card->transmitGate.Close();
    auto held = std::async(std::launch::async, [&] { return send(holder, QXKMSG_TRANSMIT_APDU); });
    ASSERT_TRUE(card->transmitGate.WaitForSomeone());
    auto refused = std::async(std::launch::async, [&] { return send(other, QXKMSG_TRANSMIT_APDU); });
    UntilWaiting(token->Turns(), 1);
    card->transmitGate.Open();
    EXPECT_EQ(uint32_t(TSR_OK), held.get());
    EXPECT_EQ(uint32_t(TSR_TOKEN_BUSY), refused.get());
    EXPECT_EQ(1ul, token->Turns().RunForOthers()) << "the queued request was run by the holder's thread";
    EXPECT_EQ(1u, card->CommandCount());
    EXPECT_EQ(uint32_t(TSR_OK), send(holder, QXKMSG_END_TRANSACTION));
    EXPECT_EQ(uint32_t(TSR_OK), send(other, QXKMSG_TRANSMIT_APDU));
}

}  // namespace
