// Request dispatch: data-length rules, device lists, and the identity
// checks of the cache requests against the peer credentials.
#include <gtest/gtest.h>

#include <unistd.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "FakeCardLink.h"
#include "MessageHandle.h"
#include "QXKLog.h"

namespace {

// Feeds requests straight into DispatchMessage, without a socket, and checks the result code and
// reply data. The fixture sets up a token manager with two keys on fake cards and two clients,
// alice and bob, whose pid and uid play the peer credentials that the claims inside a request are
// compared with. Most tests go through Send, which blocks until the answer is there. The tests of
// waiting for a held key also use HeldRequest, which dispatches on its own thread, and they
// shorten or lengthen the static times of CKeyQueue.
const uint32_t kToken = 0x20000010;

class TSDispatch : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Set before the first key is added, so that the keys get fake links. The card state is
        // made inside the factory and not kept, so these tests see a card only through its
        // replies.
        manager.SetLinkFactory([](const std::string&) {
            return std::unique_ptr<ICardLink>(new FakeCardLink(std::make_shared<FakeCardState>()));
        });
        // The order matters: Alpha gets 0x20000010, which is kToken, and Beta gets 0x20000020. The
        // tests below rely on both IDs.
        ASSERT_TRUE(manager.AddToken("QXTokenServerV5 Alpha 00"));
        ASSERT_TRUE(manager.AddToken("QXTokenServerV5 Beta 01"));
        alice = MakeClient(1001, 1000);
        bob = MakeClient(2002, 2000);
    }

    // The connection ID is derived from the pid, so clients with different pids count as different
    // connections: 1001 gives 16016 and 2002 gives 32032. Two clients made with the same pid would
    // share one.
    static QXKClient MakeClient(pid_t pid, uid_t uid)
    {
        QXKClient c;
        c.connID = static_cast<unsigned long>(pid) * 16;
        c.pid = pid;
        c.uid = uid;
        c.user = UserNameOf(uid);
        return c;
    }

    // Sends one request; returns the result, reply data in `data`.
    uint32_t Send(const QXKClient& who, uint32_t code, const std::vector<unsigned char>& payload,
                  uint32_t handle = kToken)
    {
        // The payload has to fit into bData, as the copy below does not check it. The longest one
        // sent here has 10240 bytes.
        request->dwCode = code;
        request->dwHandle = handle;
        request->dwDataLen = static_cast<uint32_t>(payload.size());
        if (!payload.empty())
            memcpy(request->bData, payload.data(), payload.size());
        // The reply buffer is used again for each request, so the code and length are cleared
        // first. Otherwise a handler that sets no data would seem to return that of the request
        // before.
        reply->dwCode = 0;
        reply->dwHandle = handle;
        reply->dwDataLen = 0;
        DispatchMessage(manager, who, request.get(), reply.get());
        // Copied out with the reply's own length. The next Send replaces both data and the reply,
        // so a test has to look at them before it.
        data.assign(reply->bData, reply->bData + reply->dwDataLen);
        return reply->dwCode;
    }

    CTokenManager manager;
    QXKClient alice, bob;
    std::unique_ptr<COMMMESSAGE> request{new COMMMESSAGE};
    std::unique_ptr<COMMMESSAGE> reply{new COMMMESSAGE};
    std::vector<unsigned char> data;
};

// Request data builders.
struct Data {
    std::vector<unsigned char> bytes;
    // Uses the protocol's own helper, so the byte order matches what CommGetU32 reads back in
    // these tests.
    Data& u32(uint32_t v)
    {
        unsigned char b[4];
        CommPutU32(b, v);
        bytes.insert(bytes.end(), b, b + 4);
        return *this;
    }
    // Pass nul = false for text that runs to the end of the data, such as a PIN or a device
    // filter, or to build a name that lacks its end.
    Data& text(const std::string& t, bool nul = true)
    {
        bytes.insert(bytes.end(), t.begin(), t.end());
        if (nul)
            bytes.push_back(0);
        return *this;
    }
    Data& raw(size_t n, unsigned char v = 0x33)
    {
        bytes.insert(bytes.end(), n, v);
        return *this;
    }
    // Lets a chain of calls be passed to Send directly. The reference points into the temporary
    // Data, which lives until the whole Send expression is done.
    operator const std::vector<unsigned char>&() const { return bytes; }
};

std::vector<unsigned char> Zeros(size_t n)
{
    return std::vector<unsigned char>(n, 0);
}

TEST_F(TSDispatch, LengthRulesRefuseBadData)
{
    struct Case {
        uint32_t code;
        size_t len;
    };
    // Many of these lengths miss a rule by one: 3 and 5 bytes around the 4 of SET_CURRENT_ADF, 15
    // where GET_DATA_CACHE takes four numbers (16 bytes), 261 for a filter of at most 260.
    // SET_DATA_CACHE with 12 bytes has its three numbers but nothing to store.
    const Case bad[] = {
        {QXKMSG_RELEASE_CONTEXT, 1},     {QXKMSG_GET_DEV_LIST, 261},     {QXKMSG_CONNECT, 1},
        {QXKMSG_DISCONNECT, 4},          {QXKMSG_BEGIN_TRANSACTION, 1},  {QXKMSG_END_TRANSACTION, 1},
        {QXKMSG_TRANSMIT_APDU, 0},       {QXKMSG_TRANSMIT_APDU, 8193},   {QXKMSG_IS_DEV_PRESENT, 2},
        {QXKMSG_GET_DEV_DESCRIPTION, 1}, {QXKMSG_GET_PIN_CACHE, 4},      {QXKMSG_GET_PIN_CACHE, 10240},
        {QXKMSG_SET_PIN_CACHE, 8},       {QXKMSG_SET_CURRENT_ADF, 3},    {QXKMSG_SET_CURRENT_ADF, 5},
        {QXKMSG_CLEAR_ADF_PIN_CACHE, 8}, {QXKMSG_CLEAR_ADF_DATA_CACHE, 0}, {QXKMSG_GET_DATA_CACHE, 15},
        {QXKMSG_SET_DATA_CACHE, 12},     {QXKMSG_SET_DATA_CACHE, 10240}, {QXKMSG_DEL_DATA_CACHE, 5},
        {QXKMSG_SEARCH_LINE_ID, 3},      {QXKMSG_REGISTER_LINE_ID, 7},   {QXKMSG_RELEASE_LINE_ID, 9},
    };
    for (const Case& c : bad) {
        // The key exists and the data is all zeros, so the refusal comes from the request data and
        // not from an unknown token.
        EXPECT_EQ(TSR_BAD_CLIENT_DATA, Send(alice, c.code, Zeros(c.len)))
            << std::hex << c.code << " len " << std::dec << c.len;
        EXPECT_TRUE(data.empty());
    }
}

TEST_F(TSDispatch, UncheckedAndUnknownCodes)
{
    EXPECT_EQ(TSR_UNKNOWN_MESSAGE, Send(alice, 0x80FF, Zeros(3)));
    EXPECT_EQ(TSR_UNKNOWN_MESSAGE, Send(alice, 0x1234, {}));
    // Send had already put the handle into the reply, so this shows that the path for unknown
    // codes leaves it as it was.
    EXPECT_EQ(kToken, reply->dwHandle);
    // Some codes have no length rule: the 9 surplus bytes here, and the 100 and 7 bytes sent
    // further down, are ignored. What counts for this request is the handle, and one above the
    // magic is refused.
    EXPECT_EQ(TSR_OK, Send(alice, QXKMSG_ESTABLISH_CONTEXT, Zeros(9), QX_CONTEXT_OPEN_MAGIC));
    EXPECT_EQ(TSR_BAD_CLIENT_DATA, Send(alice, QXKMSG_ESTABLISH_CONTEXT, {}, QX_CONTEXT_OPEN_MAGIC + 1));
    EXPECT_EQ(TSR_OK, Send(alice, QXKMSG_GET_CURRENT_ADF, Zeros(100)));
    EXPECT_EQ(4u, data.size());
    EXPECT_EQ(TSR_OK, Send(alice, QXKMSG_CLEAR_ALL_DATA_CACHE, Zeros(7)));
    EXPECT_EQ(TSR_OK, Send(alice, QXKMSG_RELEASE_CONTEXT, {}, 0));
    EXPECT_EQ(TSR_INVALID_TOKEN_ID, Send(alice, QXKMSG_IS_DEV_PRESENT, {}, 0x20000030));
    EXPECT_EQ(TSR_OK, Send(alice, QXKMSG_IS_DEV_PRESENT, {}));
    EXPECT_EQ(TSR_OK, Send(alice, QXKMSG_GET_DEV_DESCRIPTION, {}, 0x20000020));
    // The whole reply is compared, so a NUL sent after the name would make this fail.
    EXPECT_EQ("QXTokenServerV5 Beta 01", std::string(data.begin(), data.end()));
}

TEST_F(TSDispatch, DeviceListFilters)
{
    struct Case {
        const char* filter;
        uint32_t result;
        std::vector<uint32_t> ids;
    };
    // A filter is a list of key:text items divided by commas, and the text matches in either case.
    // The hits of the items are put one after another without removing doubles, so "n:Alpha,m:V5"
    // lists Alpha twice. One item that is empty or has no colon spoils the whole filter, even if
    // an earlier item matched. Empty text after the colon matches both keys.
    const Case cases[] = {
        {"", TSR_OK, {0x20000010, 0x20000020}},
        {"Name:", TSR_OK, {0x20000010, 0x20000020}},
        {"n:beta", TSR_OK, {0x20000020}},
        {"n:Alpha,m:V5", TSR_OK, {0x20000010, 0x20000010, 0x20000020}},
        {"n:gamma", TSR_NO_TOKEN, {}},
        {"n:alpha,bad", TSR_BAD_CLIENT_DATA, {}},
        {"n:alpha,,m:beta", TSR_BAD_CLIENT_DATA, {}},
        {"n:alpha,", TSR_BAD_CLIENT_DATA, {}},
        {"a:b:c", TSR_NO_TOKEN, {}},  // match text after the first ':' is "b:c"
    };
    for (const Case& c : cases) {
        const std::string f = c.filter;
        EXPECT_EQ(c.result, Send(alice, QXKMSG_GET_DEV_LIST, std::vector<unsigned char>(f.begin(), f.end()), 0))
            << f;
        std::vector<uint32_t> ids;
        // Takes the reply in steps of 4 bytes, one ID each. A refused filter gives no data and so
        // an empty list, as the table expects.
        for (size_t i = 0; i + 4 <= data.size(); i += 4)
            ids.push_back(CommGetU32(&data[i]));
        EXPECT_EQ(c.ids, ids) << f;
    }
    // 260 bytes is the longest filter taken.
    EXPECT_EQ(TSR_NO_TOKEN, Send(alice, QXKMSG_GET_DEV_LIST, Data().text("n:", false).raw(258, 'x'), 0));
}

// An empty list says why when PC/SC is away, and only then; the trace counts
// no reason as a key.
TEST_F(TSDispatch, AnEmptyListSaysWhenNoReaderServiceAnswers)
{
    const std::string none = "n:gamma";
    const std::vector<unsigned char> filter(none.begin(), none.end());
    const std::vector<unsigned char> noReason;
    const std::vector<unsigned char> noReaderService = Data().u32(QXK_EMPTY_LIST_NO_READER_SERVICE);
    char trace[256];

    EXPECT_EQ(TSR_NO_TOKEN, Send(alice, QXKMSG_GET_DEV_LIST, filter, 0));
    EXPECT_EQ(noReason, data);

    // From here an empty list carries a 4-byte reason in its data, while the result code stays the
    // same. A client that looks only at the code notices no change.
    manager.SetReaderServiceAnswers(false);
    EXPECT_EQ(TSR_NO_TOKEN, Send(alice, QXKMSG_GET_DEV_LIST, filter, 0));
    EXPECT_EQ(noReaderService, data);
    EXPECT_EQ(0u, reply->dwHandle);
    // The reason is as long as one device ID, so a trace that just divided the length by 4 would
    // print DevNum=1.
    TranslateServerResponse(QXKMSG_GET_DEV_LIST, reply.get(), trace, sizeof trace);
    EXPECT_EQ(std::string("res=") + TokenServerResultName(TSR_NO_TOKEN) + ",DevNum=0", trace);
    // Keys that are listed are listed as ever.
    EXPECT_EQ(TSR_OK, Send(alice, QXKMSG_GET_DEV_LIST, {}, 0));
    // Two IDs of 4 bytes and no reason added, although the reader service is still marked as not
    // answering.
    EXPECT_EQ(8u, data.size());
    TranslateServerResponse(QXKMSG_GET_DEV_LIST, reply.get(), trace, sizeof trace);
    EXPECT_STREQ("res=OK,DevNum=2, 20000010, 20000020", trace);

    manager.SetReaderServiceAnswers(true);
    EXPECT_EQ(TSR_NO_TOKEN, Send(alice, QXKMSG_GET_DEV_LIST, filter, 0));
    EXPECT_EQ(noReason, data);
}

TEST_F(TSDispatch, PinCacheAnswersOnlyTheProcessOrUserItWasStoredFor)
{
    // Per-process entry of alice's process.
    ASSERT_EQ(TSR_OK, Send(alice, QXKMSG_SET_PIN_CACHE, Data().u32(1001).u32(300000).text("").text("pin-p", false)));
    // A pid with an empty name asks for the entry of the process, while pid 0 with a user name
    // asks for that of the user. Alice stores one of each, and the different PINs show that they
    // do not mix.
    EXPECT_EQ(TSR_OK, Send(alice, QXKMSG_GET_PIN_CACHE, Data().u32(1001).text("")));
    EXPECT_EQ("pin-p", std::string(data.begin(), data.end()));
    // Per-user entry.
    ASSERT_EQ(TSR_OK, Send(alice, QXKMSG_SET_PIN_CACHE, Data().u32(0).u32(300000).text(alice.user).text("pin-u", false)));
    EXPECT_EQ(TSR_OK, Send(alice, QXKMSG_GET_PIN_CACHE, Data().u32(0).text(alice.user)));
    EXPECT_EQ("pin-u", std::string(data.begin(), data.end()));

    // Claims that disagree with the credentials.
    EXPECT_EQ(TSR_NOT_INITIALIZED, Send(alice, QXKMSG_GET_PIN_CACHE, Data().u32(1002).text("")));
    // A wrong claim gets the same answer as an empty cache, so the reply does not tell whether an
    // entry exists for the claimed process or user.
    EXPECT_EQ(TSR_NOT_INITIALIZED, Send(alice, QXKMSG_GET_PIN_CACHE, Data().u32(0).text(bob.user)));
    EXPECT_EQ(TSR_NOT_INITIALIZED, Send(bob, QXKMSG_GET_PIN_CACHE, Data().u32(0).text(alice.user)));
    EXPECT_EQ(TSR_NOT_INITIALIZED, Send(bob, QXKMSG_GET_PIN_CACHE, Data().u32(1001).text("")));
    // Refused with the cache's own answer; the connection is kept (a client in
    // a PID namespace of its own, or a forked child, keeps its context).
    EXPECT_EQ(TSR_NOT_INITIALIZED, Send(bob, QXKMSG_SET_PIN_CACHE, Data().u32(1001).u32(1).text("").text("x", false)));
    EXPECT_EQ(TSR_NOT_INITIALIZED, Send(bob, QXKMSG_SET_PIN_CACHE, Data().u32(0).u32(1).text(alice.user).text("x", false)));
    EXPECT_EQ(TSR_NOT_INITIALIZED, Send(bob, QXKMSG_CLEAR_ADF_PIN_CACHE, Data().u32(0).u32(0).text(alice.user)));
    EXPECT_EQ(TSR_BAD_CLIENT_DATA, Send(alice, QXKMSG_GET_PIN_CACHE, Data().u32(0).text(alice.user, false)))
        << "a user name without NUL";

    // Bob's own requests do not reach alice's cache: not by storing, not by
    // clearing, not by moving the current application.
    ASSERT_EQ(TSR_OK, Send(bob, QXKMSG_SET_PIN_CACHE, Data().u32(0).u32(1).text(bob.user).text("pin-b", false)));
    // These requests name bob correctly and succeed, so what follows checks the separation of the
    // caches and not the refusal of claims.
    ASSERT_EQ(TSR_OK, Send(bob, QXKMSG_CLEAR_ADF_PIN_CACHE, Data().u32(0).u32(0).text(bob.user)));
    ASSERT_EQ(TSR_OK, Send(bob, QXKMSG_SET_CURRENT_ADF, Data().u32(0x4D09)));
    EXPECT_EQ(TSR_OK, Send(alice, QXKMSG_GET_PIN_CACHE, Data().u32(0).text(alice.user)));
    EXPECT_EQ("pin-u", std::string(data.begin(), data.end()));
    EXPECT_EQ(TSR_OK, Send(alice, QXKMSG_GET_CURRENT_ADF, {}));
    // Still 0, as alice has selected no application. If the current application were shared, bob's
    // 0x4D09 would show here.
    EXPECT_EQ(0u, CommGetU32(data.data()));
}

TEST_F(TSDispatch, PinCacheSizesAndRemoval)
{
    // The most a request can carry: 10239 - 9 bytes with an empty user name.
    ASSERT_EQ(TSR_OK, Send(alice, QXKMSG_SET_PIN_CACHE, Data().u32(1001).u32(5).text("").raw(10230)));
    // The request just stored had 4 + 4 + 1 + 10230 = 10239 bytes: two numbers, the NUL of the
    // empty name and the PIN.
    EXPECT_EQ(TSR_OK, Send(alice, QXKMSG_GET_PIN_CACHE, Data().u32(1001).text("")));
    EXPECT_EQ(10230u, data.size());
    // Data ending right after the name's NUL removes the process.
    ASSERT_EQ(TSR_OK, Send(alice, QXKMSG_SET_PIN_CACHE, Data().u32(1001).u32(5).text("")));
    EXPECT_EQ(TSR_NOT_INITIALIZED, Send(alice, QXKMSG_GET_PIN_CACHE, Data().u32(1001).text("")));
}

TEST_F(TSDispatch, DataCacheRepliesAndSeparation)
{
    const uint32_t id = (0x3F00u << 16) | 0x0002;
    ASSERT_EQ(TSR_OK, Send(alice, QXKMSG_SET_DATA_CACHE, Data().u32(1).u32(id).u32(0).raw(100, 0x77)));
    // The numbers are version, file, offset and length, and length 0 asks for the size.
    EXPECT_EQ(TSR_OK, Send(alice, QXKMSG_GET_DATA_CACHE, Data().u32(1).u32(id).u32(0).u32(0)));
    EXPECT_EQ(Zeros(100), data) << "a size query answers the size in zero bytes";
    // 50 + 51 ends at 101, one past the file. Like the size query, this refusal answers with 100
    // zero bytes, so the client learns the size but gets none of the stored 0x77 bytes.
    EXPECT_EQ(ERR_CACHE_LEN_TOO_LONG, Send(alice, QXKMSG_GET_DATA_CACHE, Data().u32(1).u32(id).u32(50).u32(51)));
    EXPECT_EQ(Zeros(100), data);
    EXPECT_EQ(ERR_CACHE_LEN_TOO_LONG,
              Send(alice, QXKMSG_GET_DATA_CACHE, Data().u32(1).u32(id).u32(0).u32(0xFFFFFFFF)));
    // 90 + 10 ends exactly at the file's size and is the first read here that returns stored
    // bytes.
    EXPECT_EQ(TSR_OK, Send(alice, QXKMSG_GET_DATA_CACHE, Data().u32(1).u32(id).u32(90).u32(10)));
    EXPECT_EQ(std::vector<unsigned char>(10, 0x77), data);

    // Bob names the right file and version, but his own cache has no such application, so both his
    // read and his delete fail. Clearing his cache succeeds and leaves alice's file readable.
    EXPECT_EQ(ERR_CACHE_NOT_ADFID, Send(bob, QXKMSG_GET_DATA_CACHE, Data().u32(1).u32(id).u32(0).u32(10)));
    EXPECT_TRUE(data.empty());
    EXPECT_EQ(ERR_CACHE_NOT_ADFID, Send(bob, QXKMSG_DEL_DATA_CACHE, Data().u32(id)));
    EXPECT_EQ(TSR_OK, Send(bob, QXKMSG_CLEAR_ALL_DATA_CACHE, {}));
    EXPECT_EQ(TSR_OK, Send(alice, QXKMSG_GET_DATA_CACHE, Data().u32(1).u32(id).u32(0).u32(1)));
}

TEST_F(TSDispatch, LineRequestsCarryTheLineID)
{
    // A failed search still carries 4 bytes of data holding 0, so a client has to go by the result
    // code. After registering, the same search returns the second number of the registration, 5.
    EXPECT_EQ(TSR_NO_CHANNEL, Send(alice, QXKMSG_SEARCH_LINE_ID, Data().u32(0x03E90001)));
    ASSERT_EQ(4u, data.size());
    EXPECT_EQ(0u, CommGetU32(data.data()));
    ASSERT_EQ(TSR_OK, Send(alice, QXKMSG_REGISTER_LINE_ID, Data().u32(0x03E90001).u32(5).raw(10)));
    EXPECT_EQ(TSR_OK, Send(alice, QXKMSG_SEARCH_LINE_ID, Data().u32(0x03E90001)));
    EXPECT_EQ(5u, CommGetU32(data.data()));
    // Bob gives the right numbers but did not register the line. He can neither release it nor
    // find it by searching.
    EXPECT_EQ(TSR_CHANNEL_RELEASE_FAILED, Send(bob, QXKMSG_RELEASE_LINE_ID, Data().u32(0x03E90001).u32(5)));
    EXPECT_EQ(TSR_NO_CHANNEL, Send(bob, QXKMSG_SEARCH_LINE_ID, Data().u32(0x03E90001)));
    // With 129 bytes after the two numbers the request passes the length rule and is refused by
    // the registration itself, hence not TSR_BAD_CLIENT_DATA.
    EXPECT_EQ(TSR_CHANNEL_REGISTER_FAILED, Send(alice, QXKMSG_REGISTER_LINE_ID, Data().u32(0x03E90002).u32(6).raw(129)));
}

TEST_F(TSDispatch, TransmitReturnsTheResponse)
{
    // The longest command that is accepted. The fake card answers its default status word, which
    // is the whole response.
    EXPECT_EQ(TSR_OK, Send(alice, QXKMSG_TRANSMIT_APDU, Data().raw(TS_MAX_APDU_LEN)));
    EXPECT_EQ((std::vector<unsigned char>{0x90, 0x00}), data);
    ASSERT_EQ(TSR_OK, Send(alice, QXKMSG_BEGIN_TRANSACTION, {}));
    EXPECT_EQ(TSR_TOKEN_BUSY, Send(bob, QXKMSG_TRANSMIT_APDU, Data().raw(5)));
    EXPECT_TRUE(data.empty());
    // Alice never ends her transaction. Without the release on disconnect, bob's next command
    // would be answered busy again.
    ASSERT_EQ(TSR_OK, Send(alice, QXKMSG_DISCONNECT, {}));
    EXPECT_EQ(TSR_OK, Send(bob, QXKMSG_TRANSMIT_APDU, Data().raw(5))) << "disconnect ended the transaction";
}


// One request dispatched on a thread of its own, as a connection's request
// thread would; its result once it has come back.
class HeldRequest {
public:
    // The client and the code are copied into the thread, so the caller's client may move or go
    // away. The manager is only referenced and has to outlive this object.
    HeldRequest(CTokenManager& manager, const QXKClient& who, uint32_t code)
        : m_thread([this, &manager, who, code] {
              // The thread has its own buffers because the fixture's request and reply are in use
              // by the test thread at the same time.
              std::unique_ptr<COMMMESSAGE> request(new COMMMESSAGE), reply(new COMMMESSAGE);
              request->dwCode = code;
              request->dwHandle = kToken;
              request->dwDataLen = 0;
              reply->dwCode = 0;
              reply->dwHandle = kToken;
              reply->dwDataLen = 0;
              DispatchMessage(manager, who, request.get(), reply.get());
              m_result = reply->dwCode;
          })
    {
    }
    // A test that stops early may leave the thread unjoined, and destroying a joinable std::thread
    // ends the program. The join waits until the request is answered.
    ~HeldRequest()
    {
        if (m_thread.joinable())
            m_thread.join();
    }
    // Waits for the answer. The join also makes it valid to read m_result without a lock. Call it
    // only once, since joining a second time throws.
    uint32_t Result()
    {
        m_thread.join();
        return m_result;
    }

private:
    // Has to stay before m_thread: members are initialised in this order, and the thread writes
    // here as soon as it starts. The other way round, this initial value could overwrite the
    // result.
    uint32_t m_result = 0xFFFFFFFFu;
    std::thread m_thread;
};

// A request for a held key is held by the server until the key is its turn,
// instead of being answered busy for the client to ask again later: three
// connections that ask one after another get the key one after another, as
// soon as the one before lets it go.
TEST_F(TSDispatch, HeldRequestsGetTheKeyInTheOrderTheyCame)
{
    // The time is static and so shared with the tests that run later in this process, which is why
    // it is put back at the end.
    const unsigned long holdBefore = CKeyQueue::s_holdMillis;
    CKeyQueue::s_holdMillis = 120000;  // never the end of a wait here
    std::shared_ptr<CToken> token = manager.getTokenByID(kToken);
    ASSERT_EQ(TSR_OK, Send(alice, QXKMSG_BEGIN_TRANSACTION, {}));

    std::vector<QXKClient> waiters;
    std::vector<std::unique_ptr<HeldRequest>> requests;
    for (int i = 0; i < 3; ++i) {
        // Pids 3000 to 3002 give three separate connections. They share alice's uid, so it is the
        // connection and not the user that waits.
        waiters.push_back(MakeClient(3000 + i, 1000));
        requests.emplace_back(new HeldRequest(manager, waiters.back(), QXKMSG_BEGIN_TRANSACTION));
        // The next one asks only once this one waits in the line.
        for (int spin = 0; spin < 10000 && token->Queue().Length() < waiters.size(); ++spin)
            usleep(1000);
        // The line is polled every millisecond for about 10 seconds at most. Without this wait the
        // threads could join the line in any order and the test would prove nothing.
        ASSERT_EQ(waiters.size(), token->Queue().Length());
    }
    ASSERT_EQ(TSR_OK, Send(alice, QXKMSG_END_TRANSACTION, {}));
    for (size_t i = 0; i < waiters.size(); ++i) {
        EXPECT_EQ(TSR_OK, requests[i]->Result()) << "waiter " << i;
        EXPECT_TRUE(token->CanBeOperate(waiters[i].connID)) << "waiter " << i << " holds the key";
        // The waiter that got the key has left the line: after the first one, 3 - 0 - 1 = 2 are
        // still waiting.
        EXPECT_EQ(waiters.size() - i - 1, token->Queue().Length());
        // Alice no longer holds the key, so ending a transaction is refused at once. She does not
        // join the line either, or the next length check would be one too high.
        EXPECT_EQ(TSR_TOKEN_BUSY, Send(alice, QXKMSG_END_TRANSACTION, {}));
        // Hands the key to the next waiter, so it has to come before the next Result(), which
        // would otherwise block until the hold time is over.
        ASSERT_EQ(TSR_OK, Send(waiters[i], QXKMSG_END_TRANSACTION, {}));
    }
    CKeyQueue::s_holdMillis = holdBefore;
}

// A held request ends with a busy answer when its time is up; the client
// that asks again keeps its place ahead of a later one.
TEST_F(TSDispatch, AHeldRequestIsAnsweredBusyInTheEnd)
{
    const unsigned long holdBefore = CKeyQueue::s_holdMillis, graceBefore = CKeyQueue::s_graceMillis;
    // Short, because the busy answers below each come only after the request has waited this long.
    CKeyQueue::s_holdMillis = 50;
    CKeyQueue::s_graceMillis = 120000;  // bob keeps his place however slow the run
    ASSERT_EQ(TSR_OK, Send(alice, QXKMSG_BEGIN_TRANSACTION, {}));
    const QXKClient carol = MakeClient(3003, 1000);
    // Bob has to ask before carol. His request ends busy but his place in the line stays, and
    // carol's is behind it.
    EXPECT_EQ(TSR_TOKEN_BUSY, Send(bob, QXKMSG_TRANSMIT_APDU, {0x00, 0x84, 0x00, 0x08}));
    EXPECT_EQ(TSR_TOKEN_BUSY, Send(carol, QXKMSG_BEGIN_TRANSACTION, {}));
    ASSERT_EQ(TSR_OK, Send(alice, QXKMSG_END_TRANSACTION, {}));
    // The key is free by now, yet carol is answered busy because bob's place comes first.
    EXPECT_EQ(TSR_TOKEN_BUSY, Send(carol, QXKMSG_BEGIN_TRANSACTION, {})) << "bob asked first";
    // A single command opens no transaction, so the key is free again once it is answered and
    // carol's next request succeeds.
    EXPECT_EQ(TSR_OK, Send(bob, QXKMSG_TRANSMIT_APDU, {0x00, 0x84, 0x00, 0x08}));
    EXPECT_EQ(TSR_OK, Send(carol, QXKMSG_BEGIN_TRANSACTION, {}));
    CKeyQueue::s_holdMillis = holdBefore;
    CKeyQueue::s_graceMillis = graceBefore;
}

}  // namespace
