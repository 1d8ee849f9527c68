// Token: transactions, connection counts, and the line-ID registry with its
// delayed release. Token manager: token IDs, reader names, device lists.
#include <gtest/gtest.h>

#include <dirent.h>
#include <unistd.h>

#include <chrono>
#include <thread>
#include <vector>

#include "FakeCardLink.h"
#include "QXKProtocol.h"
#include "TokenManager.h"

namespace {

const unsigned long kConnA = 0xA1, kConnB = 0xB2;

QXKClient Client(pid_t pid, uid_t uid = 1000)
{
    QXKClient c;
    c.connID = static_cast<unsigned long>(pid) + 1;
    c.pid = pid;
    c.uid = uid;
    c.user = UserNameOf(uid);
    return c;
}

unsigned long Transmit(CToken& token, unsigned long conn, uid_t uid = 0)
{
    const unsigned char cmd[] = {0x00, 0x84, 0x00, 0x00, 0x08};
    unsigned char resp[TS_MAX_APDU_LEN];
    int len = 0;
    return token.TransmitAPDU(conn, uid, cmd, sizeof cmd, resp, &len);
}

TEST(TSTransaction, HolderExcludesOthersUntilEndedAsOftenAsBegun)
{
    auto card = std::make_shared<FakeCardState>();
    auto token = MakeFakeToken(card);
    ASSERT_EQ(TSR_OK, token->BeginTransaction(kConnA));
    ASSERT_EQ(TSR_OK, token->BeginTransaction(kConnA));  // nested
    EXPECT_EQ(TSR_TOKEN_BUSY, Transmit(*token, kConnB));
    EXPECT_EQ(TSR_TOKEN_BUSY, token->BeginTransaction(kConnB));
    EXPECT_EQ(TSR_TOKEN_BUSY, token->EndTransaction(kConnB, false));
    EXPECT_EQ(TSR_OK, Transmit(*token, kConnA));
    EXPECT_EQ(TSR_OK, token->EndTransaction(kConnA, false));
    EXPECT_EQ(TSR_TOKEN_BUSY, Transmit(*token, kConnB)) << "still one level deep";
    EXPECT_EQ(TSR_OK, token->EndTransaction(kConnA, false));
    EXPECT_EQ(TSR_OK, Transmit(*token, kConnB));
    EXPECT_EQ(TSR_OK, token->EndTransaction(kConnB, false)) << "ending a free transaction succeeds";
}

TEST(TSTransaction, WholeEndFreesAtOnce)
{
    auto card = std::make_shared<FakeCardState>();
    auto token = MakeFakeToken(card);
    token->BeginTransaction(kConnA);
    token->BeginTransaction(kConnA);
    EXPECT_EQ(TSR_OK, token->EndTransaction(kConnA, true));
    EXPECT_EQ(TSR_OK, token->BeginTransaction(kConnB));
}

TEST(TSTokenCard, TransmitNeedsTheCardConnection)
{
    auto card = std::make_shared<FakeCardState>();
    card->connectResult = 0x8010000C;  // no smart card
    CToken token(0x20000010, "QXTokenServerV5 R", std::unique_ptr<ICardLink>(new FakeCardLink(card)));
    EXPECT_EQ(TSR_DEVICE_FAILED, token.Connect());
    EXPECT_EQ(TSR_INVALID_TOKEN_ID, Transmit(token, kConnA));
    EXPECT_EQ(TSR_INVALID_TOKEN_ID, token.Disconnect());
}

TEST(TSTokenConnections, IdleSinceFollowsTheCounts)
{
    auto card = std::make_shared<FakeCardState>();
    auto token = MakeFakeToken(card);
    EXPECT_NE(0ul, token->GetIdleSince());
    token->ClientConnect(kConnA);
    token->ClientConnect(kConnA);
    token->ClientConnect(kConnB);
    EXPECT_EQ(3, token->GetCurConnects());
    EXPECT_EQ(0ul, token->GetIdleSince());
    token->ClientDisconnect(kConnA, false);
    token->ClientDisconnect(kConnB, true);
    EXPECT_EQ(1, token->GetCurConnects());
    EXPECT_EQ(0ul, token->GetIdleSince());
    token->ClientDisconnect(kConnA, false);
    EXPECT_EQ(0, token->GetCurConnects());
    EXPECT_NE(0ul, token->GetIdleSince());
}

// ---- line registry ------------------------------------------------------------------

class TSLineRegistry : public ::testing::Test {
protected:
    void SetUp() override
    {
        CLineRegistry::s_dwReleaseDelayMs = 200;  // keep the tests short
        card = std::make_shared<FakeCardState>();
        token = MakeFakeToken(card);
    }
    void TearDown() override { CLineRegistry::s_dwReleaseDelayMs = 1000; }

    void WaitForReleases()
    {
        for (int i = 0; i < 300 && token->GetCurDelayReleaseThrdCount() > 0; ++i)
            usleep(10 * 1000);
        ASSERT_EQ(0, token->GetCurDelayReleaseThrdCount());
    }

    std::shared_ptr<FakeCardState> card;
    std::unique_ptr<CToken> token;
    const QXKClient a = Client(4000);
    const QXKClient b = Client(4001);
    const unsigned char close10[10] = {0x80, 0xEF, 0x03, 0, 0, 0, 0, 0, 0, 0};
};

TEST_F(TSLineRegistry, ReleaseSendsTheCloseCommandAfterTheDelay)
{
    ASSERT_EQ(TSR_OK, token->RegisterLineID(a, 0x11110001, 1, close10, sizeof close10));
    ASSERT_EQ(TSR_OK, token->ReleaseLineID(a, 0x11110001, 1));
    EXPECT_EQ(0u, card->CommandCount()) << "nothing before the delay";
    WaitForReleases();
    ASSERT_EQ(1u, card->CommandCount());
    EXPECT_EQ(std::vector<unsigned char>(close10, close10 + 10), card->commands[0]);
    unsigned long line = 7;
    EXPECT_EQ(TSR_NO_CHANNEL, token->SearchLineID(a, 0x11110001, &line)) << "erased on 90 00";
    EXPECT_EQ(0ul, line);
}

TEST_F(TSLineRegistry, SearchWithinTheDelayKeepsTheLine)
{
    ASSERT_EQ(TSR_OK, token->RegisterLineID(a, 0x11110001, 1, close10, sizeof close10));
    ASSERT_EQ(TSR_OK, token->ReleaseLineID(a, 0x11110001, 1));
    unsigned long line = 0;
    EXPECT_EQ(TSR_OK, token->SearchLineID(a, 0x11110001, &line));
    EXPECT_EQ(1ul, line);
    WaitForReleases();
    EXPECT_EQ(0u, card->CommandCount());
}

TEST_F(TSLineRegistry, FailedCloseKeepsTheRecord)
{
    card->sw1 = 0x69;
    card->sw2 = 0x85;
    token->RegisterLineID(a, 0x11110001, 1, close10, sizeof close10);
    token->ReleaseLineID(a, 0x11110001, 1);
    WaitForReleases();
    EXPECT_EQ(1u, card->CommandCount());
    EXPECT_TRUE(token->HasLineRecord(0x11110001));
}

TEST_F(TSLineRegistry, CloseIsRefusedWhileAnotherConnectionHoldsTheKey)
{
    token->RegisterLineID(a, 0x11110001, 1, close10, sizeof close10);
    ASSERT_EQ(TSR_OK, token->BeginTransaction(kConnB));
    token->ReleaseLineID(a, 0x11110001, 1);
    WaitForReleases();
    EXPECT_EQ(0u, card->CommandCount());
    EXPECT_TRUE(token->HasLineRecord(0x11110001));
}

TEST_F(TSLineRegistry, ALineBelongsToOneProcess)
{
    ASSERT_EQ(TSR_OK, token->RegisterLineID(a, 0x11110001, 1, close10, sizeof close10));
    ASSERT_EQ(TSR_OK, token->RegisterLineID(b, 0x22220001, 1, close10, sizeof close10));
    unsigned long line = 0;
    EXPECT_EQ(TSR_NO_CHANNEL, token->SearchLineID(a, 0x11110001, &line));
    EXPECT_EQ(TSR_OK, token->SearchLineID(b, 0x22220001, &line));
    // Registering again for the same process replaces the record.
    const unsigned char other[3] = {1, 2, 3};
    ASSERT_EQ(TSR_OK, token->RegisterLineID(b, 0x22220001, 2, other, sizeof other));
    EXPECT_EQ(TSR_OK, token->SearchLineID(b, 0x22220001, &line));
    EXPECT_EQ(2ul, line);
}

TEST_F(TSLineRegistry, CloseCommandBounds)
{
    std::vector<unsigned char> cmd(TS_MAX_CLOSE_CMD_LEN, 0x42);
    ASSERT_EQ(TSR_OK, token->RegisterLineID(a, 0x11110001, 3, cmd.data(), cmd.size()));
    token->ReleaseLineID(a, 0x11110001, 3);
    WaitForReleases();
    ASSERT_EQ(1u, card->CommandCount());
    EXPECT_EQ(cmd, card->commands[0]) << "128 bytes stored and sent whole";

    cmd.push_back(0x42);
    EXPECT_EQ(TSR_CHANNEL_REGISTER_FAILED, token->RegisterLineID(a, 0x11110002, 4, cmd.data(), cmd.size()));
    EXPECT_FALSE(token->HasLineRecord(0x11110002));
}

// Refused with each request's own error (the connection is not ended).
TEST_F(TSLineRegistry, AnotherProcessCannotTouchTheRecord)
{
    ASSERT_EQ(TSR_OK, token->RegisterLineID(a, 0x11110001, 1, close10, sizeof close10));
    unsigned long line = 7;
    EXPECT_EQ(TSR_NO_CHANNEL, token->SearchLineID(b, 0x11110001, &line));
    EXPECT_EQ(0ul, line);
    EXPECT_EQ(TSR_CHANNEL_RELEASE_FAILED, token->ReleaseLineID(b, 0x11110001, 1));
    EXPECT_EQ(TSR_CHANNEL_REGISTER_FAILED, token->RegisterLineID(b, 0x11110001, 5, close10, sizeof close10));
    EXPECT_EQ(0, token->GetCurDelayReleaseThrdCount());
    EXPECT_EQ(TSR_OK, token->SearchLineID(a, 0x11110001, &line));
    EXPECT_EQ(1ul, line);
}

TEST_F(TSLineRegistry, ReleaseWithoutRecordEndsQuietly)
{
    EXPECT_EQ(TSR_OK, token->ReleaseLineID(a, 0x33330001, 9));
    WaitForReleases();
    EXPECT_EQ(0u, card->CommandCount());
}

TEST_F(TSLineRegistry, DestroyingTheTokenWaitsForARunningRelease)
{
    token->RegisterLineID(a, 0x11110001, 1, close10, sizeof close10);
    token->ReleaseLineID(a, 0x11110001, 1);
    ASSERT_EQ(1, token->GetCurDelayReleaseThrdCount());
    token.reset();  // must not free the token under the thread
    EXPECT_EQ(1u, card->CommandCount());
    EXPECT_EQ(1, card->disconnects);
}

// ---- token manager --------------------------------------------------------------------

class TSTokenList : public ::testing::Test {
protected:
    void SetUp() override
    {
        manager.SetLinkFactory([this](const std::string& reader) {
            auto state = std::make_shared<FakeCardState>();
            if (reader.find("nocard") != std::string::npos)
                state->connectResult = 0x8010000C;
            return std::unique_ptr<ICardLink>(new FakeCardLink(state));
        });
    }
    std::vector<unsigned long> List(const std::string& match)
    {
        unsigned long ids[8] = {0};
        int n = manager.getTokenList(match, ids, sizeof ids);
        return std::vector<unsigned long>(ids, ids + n);
    }
    CTokenManager manager;
};

TEST_F(TSTokenList, IdsStartAt0x20000010AndAreNeverReused)
{
    EXPECT_TRUE(manager.AddToken("QXTokenServerV5 Key A"));
    EXPECT_TRUE(manager.AddToken("QXTokenServerV5 Key B"));
    EXPECT_EQ((std::vector<unsigned long>{0x20000010, 0x20000020}), List(""));
    EXPECT_FALSE(manager.AddToken("QXTokenServerV5 Key A")) << "already listed";
    EXPECT_FALSE(manager.AddToken("QXTokenServerV5 nocard")) << "failed connection";
    EXPECT_EQ(0x20000030ul, manager.LastTokenID()) << "the failed attempt used a number";
    EXPECT_TRUE(manager.RemoveToken("QXTokenServerV5 Key A"));
    EXPECT_TRUE(manager.AddToken("QXTokenServerV5 Key A"));
    EXPECT_EQ((std::vector<unsigned long>{0x20000020, 0x20000040}), List("")) << "re-added last, new ID";
    EXPECT_EQ("QXTokenServerV5 Key A", manager.getTokenByID(0x20000040)->getTokenDescription());
    EXPECT_EQ(nullptr, manager.getTokenByID(0x20000010));
}

TEST_F(TSTokenList, OnlyReadersWithTheExactPrefix)
{
    EXPECT_FALSE(manager.AddToken(""));
    EXPECT_FALSE(manager.AddToken("qxtokenserverv5 Key"));
    EXPECT_FALSE(manager.AddToken("Other Reader 00"));
    EXPECT_EQ(TOKEN_ID_BASE, manager.LastTokenID()) << "no number spent on ignored readers";
    EXPECT_TRUE(List("").empty());
}

TEST_F(TSTokenList, MatchingIgnoresCaseAndCapsTheCount)
{
    manager.AddToken("QXTokenServerV5 Alpha 00");
    manager.AddToken("QXTokenServerV5 Beta 01");
    EXPECT_EQ((std::vector<unsigned long>{0x20000020}), List("BETA"));
    EXPECT_EQ(2u, List("qxtokenserverv5").size());
    EXPECT_TRUE(List("gamma").empty());
    unsigned long one[1];
    EXPECT_EQ(1, manager.getTokenList("", one, sizeof one));
    EXPECT_EQ(0, manager.getTokenList("", one, 7));
    EXPECT_EQ(0, manager.getTokenList("", nullptr, 64));
    EXPECT_TRUE(manager.FindToken("qxtokenserverv5 alpha 00") != nullptr);
}

TEST_F(TSTokenList, LogoffEndsTransactionsAndConnections)
{
    manager.AddToken("QXTokenServerV5 Alpha 00");
    auto token = manager.getTokenByID(0x20000010);
    token->ClientConnect(kConnA);
    token->BeginTransaction(kConnA);
    token->ClientConnect(kConnB);
    manager.LogoffThread(kConnA);
    EXPECT_EQ(1, token->GetCurConnects());
    EXPECT_EQ(TSR_OK, token->BeginTransaction(kConnB));
}

}  // namespace

// ---- faults found in review ------------------------------------------------------------

namespace {

// A card reset under the token (another program reset it, or the reader
// re-powered it): the exchange that meets the reset fails, so the caller
// sets up again what the reset cleared, and the card is reconnected for the
// next one.
TEST(TSTokenCard, AResetCardIsReconnected)
{
    auto card = std::make_shared<FakeCardState>();
    auto token = MakeFakeToken(card);
    card->cardReset = true;
    EXPECT_EQ(TSR_DEVICE_FAILED, Transmit(*token, kConnA));
    EXPECT_EQ(1, card->reconnects);
    EXPECT_EQ(TSR_OK, Transmit(*token, kConnA));
    EXPECT_EQ(TSR_OK, Transmit(*token, kConnA));
    EXPECT_EQ(1, token->CardReconnects());
}

// A reset that happened while no program was connected is recovered when the
// next one connects: the newcomer has nothing to set up again, so its first
// exchange works. A program that was connected at the reset still meets it.
TEST(TSTokenCard, AResetSeenByNobodyIsRecoveredForTheNextProgram)
{
    auto card = std::make_shared<FakeCardState>();
    auto token = MakeFakeToken(card);
    card->cardReset = true;
    token->ClientConnect(kConnA);
    EXPECT_EQ(1, card->reconnects);
    EXPECT_EQ(TSR_OK, Transmit(*token, kConnA));

    card->cardReset = true;                  // reset while A is connected
    token->ClientConnect(kConnB);            // B joins: A must still learn of it
    EXPECT_EQ(1, card->reconnects);
    EXPECT_EQ(TSR_DEVICE_FAILED, Transmit(*token, kConnA));
    EXPECT_EQ(TSR_OK, Transmit(*token, kConnB));
    EXPECT_EQ(2, token->CardReconnects());
}

// The idle clock of a key restarts only when its own last connection goes:
// a program that ends without ever connecting to this key does not keep a
// cached PIN alive.
TEST(TSTokenConnections, OnlyTheKeysOwnLastConnectionRestartsItsIdleClock)
{
    unsigned long now = 1000;
    auto card = std::make_shared<FakeCardState>();
    auto token = MakeFakeToken(card, 0x20000010, "QXTokenServerV5 Reader 0", [&now] { return now; });
    const unsigned char blob[] = {7, 7, 7};
    ASSERT_EQ(TSR_OK, token->PINCacheOf(1000).Set(UserNameOf(1000), 0, blob, sizeof blob, 1000));

    now = 1900;
    token->ClientDisconnect(kConnB, true);  // a connection ends that never used this key
    EXPECT_EQ(1000ul, token->GetIdleSince());
    now = 2001;
    token->SweepPINCache(now);
    EXPECT_TRUE(token->PINCacheOf(1000).IsEmpty()) << "the lifetime passed since the key was last used";

    token->ClientConnect(kConnA);
    EXPECT_EQ(0ul, token->GetIdleSince());
    now = 3000;
    token->ClientDisconnect(kConnA, false);
    EXPECT_EQ(3000ul, token->GetIdleSince()) << "its own last connection starts the clock";
}

TEST_F(TSLineRegistry, LineRecordsAreBoundedPerUser)
{
    const QXKClient other = Client(5000, 2000);
    for (unsigned long i = 0; i < kMaxLinesPerUser; ++i)
        ASSERT_EQ(TSR_OK, token->RegisterLineID(a, 0x1000 + i, 0x100 + i, close10, sizeof close10));
    EXPECT_EQ(TSR_CHANNEL_REGISTER_FAILED, token->RegisterLineID(a, 0x2000, 0x200, close10, sizeof close10));
    EXPECT_EQ(TSR_OK, token->RegisterLineID(a, 0x1000, 0x300, close10, sizeof close10))
        << "replacing its own record is always allowed";
    EXPECT_EQ(TSR_OK, token->RegisterLineID(other, 0x3000, 0x400, close10, sizeof close10))
        << "another user has a share of its own";
}

size_t ThreadsOfProcess()
{
    size_t n = 0;
    if (DIR* dir = opendir("/proc/self/task")) {
        while (dirent* e = readdir(dir))
            n += e->d_name[0] != '.' ? 1 : 0;
        closedir(dir);
    }
    return n;
}

// Releases wait in one worker per key, not in a thread each.
TEST_F(TSLineRegistry, ReleasesShareOneWorkerPerKey)
{
    CLineRegistry::s_dwReleaseDelayMs = 60000;  // all of them still waiting when counted
    const size_t before = ThreadsOfProcess();
    for (unsigned long i = 0; i < 50; ++i) {
        ASSERT_EQ(TSR_OK, token->RegisterLineID(a, 0x1000 + i, 0x100 + i, close10, sizeof close10));
        ASSERT_EQ(TSR_OK, token->ReleaseLineID(a, 0x1000 + i, 0x100 + i));
    }
    EXPECT_EQ(50, token->GetCurDelayReleaseThrdCount());
    EXPECT_LE(ThreadsOfProcess(), before + 1);
    token.reset();  // waiting releases are handled at once when the key goes
    EXPECT_EQ(50u, card->CommandCount());
}

}  // namespace

namespace {

// The card's verified state never passes from one user to another: the card
// is reset before another user's first command, programs of one user share
// it, and a connection that used the card before such a reset learns of it
// once (like a PC/SC handle of a card that another handle reset).
TEST(TSCardOwner, AnotherUsersCommandFindsTheCardReset)
{
    const uid_t kRoot = 0, kNobody = 65534;
    const unsigned long kRootOther = 0xA3;
    struct Step {
        const char* what;
        unsigned long conn;
        uid_t uid;
        unsigned long result;
        int resetsAfter;
    };
    const Step steps[] = {
        {"root's first command", kConnA, kRoot, TSR_OK, 0},
        {"another program of root shares the state", kRootOther, kRoot, TSR_OK, 0},
        {"nobody: the card is reset first", kConnB, kNobody, TSR_OK, 1},
        {"nobody again: no second reset", kConnB, kNobody, TSR_OK, 1},
        {"root's program is told of the reset once", kConnA, kRoot, TSR_DEVICE_FAILED, 1},
        {"then root's command resets nobody's state", kConnA, kRoot, TSR_OK, 2},
        {"root's other program was told of neither yet", kRootOther, kRoot, TSR_DEVICE_FAILED, 2},
        {"and goes on without a reset", kRootOther, kRoot, TSR_OK, 2},
        {"nobody learns of root's reset", kConnB, kNobody, TSR_DEVICE_FAILED, 2},
    };
    auto card = std::make_shared<FakeCardState>();
    auto token = MakeFakeToken(card);
    size_t commands = 0;
    for (const Step& step : steps) {
        EXPECT_EQ(step.result, Transmit(*token, step.conn, step.uid)) << step.what;
        EXPECT_EQ(step.resetsAfter, card->resets) << step.what;
        EXPECT_EQ(static_cast<unsigned long>(step.resetsAfter), token->UserChangeResets()) << step.what;
        const size_t sent = step.result == TSR_OK ? 1 : 0;
        EXPECT_EQ(commands + sent, card->CommandCount()) << step.what << ": a refused command never reaches the card";
        commands = card->CommandCount();
    }
}

TEST(TSCardOwner, AFailedResetSendsNothing)
{
    auto card = std::make_shared<FakeCardState>();
    auto token = MakeFakeToken(card);
    ASSERT_EQ(TSR_OK, Transmit(*token, kConnA, 0));
    card->resetResult = 0x80100066L;  // SCARD_W_UNRESPONSIVE_CARD
    EXPECT_EQ(TSR_DEVICE_FAILED, Transmit(*token, kConnB, 65534));
    EXPECT_EQ(TSR_DEVICE_FAILED, Transmit(*token, kConnB, 65534)) << "still root's state on the card";
    EXPECT_EQ(1u, card->CommandCount());
    card->resetResult = 0;
    EXPECT_EQ(TSR_OK, Transmit(*token, kConnB, 65534));
    EXPECT_EQ(2u, card->CommandCount());
}

// A connection's ID comes back for a later connection: once the first has
// ended, the newcomer is not told of resets it never lived through.
TEST(TSCardOwner, AnEndedConnectionIsForgotten)
{
    auto card = std::make_shared<FakeCardState>();
    auto token = MakeFakeToken(card);
    ASSERT_EQ(TSR_OK, Transmit(*token, kConnA, 0));
    ASSERT_EQ(TSR_OK, Transmit(*token, kConnB, 65534));
    token->ForgetConnection(kConnA);
    EXPECT_EQ(TSR_OK, Transmit(*token, kConnA, 65534));
    EXPECT_EQ(1, card->resets);
}

// The server's own close command of a line is nobody's: it neither resets
// the card nor makes anyone's connection hear of a reset. A reset drops the
// lines: they are gone from the card.
TEST_F(TSLineRegistry, AResetForAnotherUserDropsTheLines)
{
    ASSERT_EQ(TSR_OK, Transmit(*token, kConnA, a.uid));
    ASSERT_EQ(TSR_OK, token->RegisterLineID(a, 0x11110001, 1, close10, sizeof close10));
    ASSERT_EQ(TSR_OK, token->ReleaseLineID(a, 0x11110001, 1));
    ASSERT_EQ(TSR_OK, Transmit(*token, kConnB, a.uid + 1));
    EXPECT_EQ(1, card->resets);
    EXPECT_FALSE(token->HasLineRecord(0x11110001));
    WaitForReleases();
    EXPECT_EQ(2u, card->CommandCount()) << "no close command for a line the reset ended";

    ASSERT_EQ(TSR_OK, token->RegisterLineID(b, 0x22220001, 2, close10, sizeof close10));
    ASSERT_EQ(TSR_OK, token->ReleaseLineID(b, 0x22220001, 2));
    WaitForReleases();
    EXPECT_EQ(3u, card->CommandCount()) << "the close command went out";
    EXPECT_EQ(1, card->resets) << "the server's own command resets nothing";
    EXPECT_EQ(TSR_OK, Transmit(*token, kConnB, a.uid + 1));
}

// A program whose line another user's reset ended lets it go and opens a
// new one, which the key may give the same line ID: the late release was for
// the old line and leaves the new one open.
TEST_F(TSLineRegistry, ALateReleaseNeverClosesTheLineOpenedAfterIt)
{
    const unsigned char newClose[10] = {0x80, 0xEF, 0x03, 0, 0, 0, 0, 0, 0, 1};
    ASSERT_EQ(TSR_OK, Transmit(*token, kConnA, a.uid));
    ASSERT_EQ(TSR_OK, token->RegisterLineID(a, 0x11110001, 1, close10, sizeof close10));
    ASSERT_EQ(TSR_OK, Transmit(*token, kConnB, a.uid + 1));  // another user: the card is reset
    ASSERT_EQ(1, card->resets);

    ASSERT_EQ(TSR_OK, token->ReleaseLineID(a, 0x11110001, 1));  // the finalize, after the reset
    ASSERT_EQ(TSR_OK, token->RegisterLineID(a, 0x11110001, 1, newClose, sizeof newClose));
    WaitForReleases();
    EXPECT_EQ(2u, card->CommandCount()) << "no close command went out";
    unsigned long line = 0;
    EXPECT_EQ(TSR_OK, token->SearchLineID(a, 0x11110001, &line));
    EXPECT_EQ(1ul, line);

    // Without a reset too: a line registered after its release is a new line.
    ASSERT_EQ(TSR_OK, token->ReleaseLineID(a, 0x11110001, 1));
    ASSERT_EQ(TSR_OK, token->RegisterLineID(a, 0x11110001, 1, close10, sizeof close10));
    WaitForReleases();
    EXPECT_EQ(2u, card->CommandCount());
    EXPECT_TRUE(token->HasLineRecord(0x11110001));

    // Its own release still closes it.
    ASSERT_EQ(TSR_OK, token->ReleaseLineID(a, 0x11110001, 1));
    WaitForReleases();
    ASSERT_EQ(3u, card->CommandCount());
    EXPECT_EQ(std::vector<unsigned char>(close10, close10 + 10), card->commands[2]);
    EXPECT_FALSE(token->HasLineRecord(0x11110001));
}

}  // namespace

namespace {

// Connections that found the key held get it in the order they asked: a
// free key goes only to the head waiter, whoever asks first once it is free,
// and the holder that lets it go joins the end of the line like anyone.
TEST(TSKeyQueue, WaitersGetTheKeyInTheOrderTheyAsked)
{
    const unsigned long kConnC = 0xC3, kConnD = 0xD4;
    auto card = std::make_shared<FakeCardState>();
    auto token = MakeFakeToken(card);
    ASSERT_EQ(TSR_OK, token->BeginTransaction(kConnA));
    EXPECT_EQ(TSR_TOKEN_BUSY, token->BeginTransaction(kConnB));
    EXPECT_EQ(TSR_TOKEN_BUSY, Transmit(*token, kConnC));
    EXPECT_EQ(TSR_TOKEN_BUSY, token->BeginTransaction(kConnD));
    ASSERT_EQ(TSR_OK, token->EndTransaction(kConnA, false));

    struct Ask {
        const char* what;
        unsigned long conn;
        bool transaction;  // BeginTransaction, else one APDU
        unsigned long result;
    };
    const Ask asks[] = {
        {"the former holder waits its turn", kConnA, true, TSR_TOKEN_BUSY},
        {"D asked after B", kConnD, true, TSR_TOKEN_BUSY},
        {"C asked after B", kConnC, false, TSR_TOKEN_BUSY},
        {"B asked first", kConnB, true, TSR_OK},
    };
    for (const Ask& ask : asks)
        EXPECT_EQ(ask.result, ask.transaction ? token->BeginTransaction(ask.conn) : Transmit(*token, ask.conn))
            << ask.what;
    EXPECT_EQ(TSR_OK, Transmit(*token, kConnB)) << "the holder is never queued";
    ASSERT_EQ(TSR_OK, token->EndTransaction(kConnB, false));
    EXPECT_EQ(TSR_TOKEN_BUSY, token->BeginTransaction(kConnD));
    EXPECT_EQ(TSR_OK, Transmit(*token, kConnC)) << "C's one APDU, without a transaction";
    EXPECT_EQ(TSR_OK, token->BeginTransaction(kConnD));
    ASSERT_EQ(TSR_OK, token->EndTransaction(kConnD, true));
    EXPECT_EQ(TSR_OK, token->BeginTransaction(kConnA)) << "A, who asked last";
    ASSERT_EQ(TSR_OK, token->EndTransaction(kConnA, false));
    EXPECT_EQ(0u, token->Queue().Length());
    EXPECT_EQ(TSR_OK, Transmit(*token, kConnB)) << "nobody waits: the key is anyone's";
}

// A waiter whose connection ends leaves the line at once; one that stops
// asking leaves it once its grace has passed.
TEST(TSKeyQueue, WaitersThatGoLeaveTheLine)
{
    const unsigned long kConnC = 0xC3;
    auto card = std::make_shared<FakeCardState>();
    auto token = MakeFakeToken(card);
    ASSERT_EQ(TSR_OK, token->BeginTransaction(kConnA));
    EXPECT_EQ(TSR_TOKEN_BUSY, token->BeginTransaction(kConnB));
    EXPECT_EQ(TSR_TOKEN_BUSY, token->BeginTransaction(kConnC));
    token->ForgetConnection(kConnB);
    ASSERT_EQ(TSR_OK, token->EndTransaction(kConnA, false));
    EXPECT_EQ(TSR_OK, token->BeginTransaction(kConnC)) << "B's connection ended";
    ASSERT_EQ(TSR_OK, token->EndTransaction(kConnC, false));

    ASSERT_EQ(TSR_OK, token->BeginTransaction(kConnA));
    EXPECT_EQ(TSR_TOKEN_BUSY, token->BeginTransaction(kConnB));
    token->Queue().StopAsking(kConnB);
    ASSERT_EQ(TSR_OK, token->EndTransaction(kConnA, false));
    EXPECT_EQ(TSR_TOKEN_BUSY, token->BeginTransaction(kConnC)) << "B keeps its place within its grace (1 s)";
    const unsigned long graceBefore = CKeyQueue::s_graceMillis;
    CKeyQueue::s_graceMillis = 20;
    const uint64_t seen = token->Queue().Version();
    token->Queue().StopAsking(kConnC);
    // Nothing changes while both only wait for their grace: the wait ends by its deadline.
    EXPECT_FALSE(token->Queue().WaitForChange(seen, CKeyQueue::Clock::now() + std::chrono::milliseconds(40)));
    EXPECT_EQ(TSR_OK, token->BeginTransaction(kConnC)) << "B stopped asking more than its grace ago";
    CKeyQueue::s_graceMillis = graceBefore;
}

}  // namespace
