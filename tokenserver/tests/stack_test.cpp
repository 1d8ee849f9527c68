// The real daemon on the PC/SC test stack (two virtual keys): token IDs and
// reader names, a vanished client's transaction, and a line closed on the key.
#include <gtest/gtest.h>

#include <algorithm>

#include "DaemonHarness.h"
#include "vkey/testing/stack_env.h"

using namespace qxtest;

namespace {

const std::vector<unsigned char> kGetChallenge = {0x00, 0x84, 0x00, 0x00, 0x08};

std::vector<uint32_t> Ids(const std::vector<unsigned char>& data)
{
    std::vector<uint32_t> ids;
    for (size_t i = 0; i + 4 <= data.size(); i += 4)
        ids.push_back(CommGetU32(&data[i]));
    return ids;
}

class TSStackDaemon : public ::testing::Test {
protected:
    void SetUp() override
    {
        stack.reset(new vkey::testing::StackEnv(vkey::testing::StackEnv::fromEnvironment()));
        copy.reset(new DaemonCopy(UniqueName("k")));
        process.reset(new DaemonProcess(*copy));
        ASSERT_TRUE(Connect(client)) << process->Output();
        // The first listing happens before the server accepts; allow for a slow card connect.
        for (int i = 0; i < 100 && Ids(List("")).size() < stack->keyCount(); ++i)
            usleep(50 * 1000);
    }
    bool Connect(RawClient& c) { return c.Connect(copy->SocketName()); }
    std::vector<unsigned char> List(const std::string& filter)
    {
        std::vector<unsigned char> data;
        client.Request(QXKMSG_GET_DEV_LIST, 0, std::vector<unsigned char>(filter.begin(), filter.end()), &data);
        return data;
    }

    std::unique_ptr<vkey::testing::StackEnv> stack;
    std::unique_ptr<DaemonCopy> copy;
    std::unique_ptr<DaemonProcess> process;
    RawClient client;
};

TEST_F(TSStackDaemon, KeysGetIdsInListOrderWithTheirReaderNames)
{
    ASSERT_EQ(2u, stack->keyCount());
    const std::vector<uint32_t> ids = Ids(List(""));
    ASSERT_EQ((std::vector<uint32_t>{0x20000010, 0x20000020}), ids) << process->Output();
    for (size_t i = 0; i < ids.size(); ++i) {
        std::vector<unsigned char> name;
        EXPECT_EQ(TSR_OK, client.Request(QXKMSG_GET_DEV_DESCRIPTION, ids[i], {}, &name));
        EXPECT_EQ(stack->key(i).reader, std::string(name.begin(), name.end()));
        EXPECT_EQ(TSR_OK, client.Request(QXKMSG_IS_DEV_PRESENT, ids[i]));
    }
    std::string key1 = stack->key(1).reader;
    std::transform(key1.begin(), key1.end(), key1.begin(), ::toupper);
    EXPECT_EQ((std::vector<uint32_t>{0x20000020}), Ids(List("name:" + key1)));
    EXPECT_EQ(TSR_INVALID_TOKEN_ID, client.Request(QXKMSG_IS_DEV_PRESENT, 0x20000030));
}

TEST_F(TSStackDaemon, TransactionOfAVanishedClientIsFreedAtOnce)
{
    RawClient holder, other;
    ASSERT_TRUE(Connect(holder));
    ASSERT_TRUE(Connect(other));
    ASSERT_EQ(TSR_OK, holder.Request(QXKMSG_BEGIN_TRANSACTION, 0x20000010));
    std::vector<unsigned char> response;
    EXPECT_EQ(TSR_OK, holder.Request(QXKMSG_TRANSMIT_APDU, 0x20000010, kGetChallenge, &response));
    EXPECT_EQ(TSR_TOKEN_BUSY, other.Request(QXKMSG_TRANSMIT_APDU, 0x20000010, kGetChallenge));
    EXPECT_EQ(TSR_OK, other.Request(QXKMSG_TRANSMIT_APDU, 0x20000020, kGetChallenge)) << "other keys stay free";

    holder.Close();  // vanishes without ending anything
    uint32_t rv = TSR_TOKEN_BUSY;
    for (int i = 0; i < 50 && rv == TSR_TOKEN_BUSY; ++i) {
        rv = other.Request(QXKMSG_TRANSMIT_APDU, 0x20000010, kGetChallenge, &response);
        if (rv == TSR_TOKEN_BUSY)
            usleep(10 * 1000);
    }
    ASSERT_EQ(TSR_OK, rv);
    ASSERT_EQ(10u, response.size());
    EXPECT_EQ(0x90, response[8]);
    EXPECT_EQ(0x00, response[9]);
}

TEST_F(TSStackDaemon, ReleasedLineIsClosedOnTheKey)
{
    std::unique_ptr<vkey::ControlClient> key = stack->control(0);
    key->clearApduLog();
    key->failNext(0x9000, 0xEF);  // the key accepts the close command
    const uint32_t procID = ((static_cast<uint32_t>(getpid()) & 0xFFFF) << 16) | 0x1234;
    std::vector<unsigned char> reg = U32s({procID, 7});
    const std::vector<unsigned char> closeCmd = {0x84, 0xEF, 0x03, 0x00, 0x04, 0xDE, 0xAD, 0xBE, 0xEF, 0x00};
    reg.insert(reg.end(), closeCmd.begin(), closeCmd.end());
    ASSERT_EQ(TSR_OK, client.Request(QXKMSG_REGISTER_LINE_ID, 0x20000010, reg));
    ASSERT_EQ(TSR_OK, client.Request(QXKMSG_RELEASE_LINE_ID, 0x20000010, U32s({procID, 7})));

    uint32_t rv = TSR_OK;
    for (int i = 0; i < 40 && rv == TSR_OK; ++i) {
        usleep(100 * 1000);
        // Peek without a look-up: a search would keep the line open, so only
        // the key's log is read until the close command arrived.
        for (const vkey::LoggedApdu& apdu : key->apduLog())
            if (std::vector<unsigned char>(apdu.command.begin(), apdu.command.end()) == closeCmd)
                rv = TSR_NO_CHANNEL;
    }
    ASSERT_EQ(TSR_NO_CHANNEL, rv) << "the close command did not reach the key";
    usleep(50 * 1000);
    std::vector<unsigned char> data;
    EXPECT_EQ(TSR_NO_CHANNEL, client.Request(QXKMSG_SEARCH_LINE_ID, 0x20000010, U32s({procID}), &data))
        << "the record goes once the key answered 90 00";
    key->clearFaults();
}

// With "-d" the daemon traces every request and reply. A marker placed in
// APDU data, in cached bytes, in a PIN blob and in a line's close command
// must never show in the trace, raw or in hexadecimal: only headers, status
// words and lengths do.
TEST_F(TSStackDaemon, TraceNeverCarriesApduDataOrCachedBytes)
{
    const std::vector<unsigned char> marker = {0x51, 0x37, 0x4D, 0x41, 0x52, 0x4B};  // "Q7MARK"
    auto with = [&](std::vector<unsigned char> head) {
        head.insert(head.end(), marker.begin(), marker.end());
        return head;
    };
    const uint32_t token = 0x20000010;
    std::vector<unsigned char> reply;

    // A command APDU with the marker in its data field (SELECT by name).
    client.Request(QXKMSG_TRANSMIT_APDU, token, with({0x00, 0xA4, 0x04, 0x00, 0x06}), &reply);

    // Data cache: written and read back.
    const uint32_t dataID = (0x3F00u << 16) | 0x0E77;
    ASSERT_EQ(TSR_OK, client.Request(QXKMSG_SET_DATA_CACHE, token, with(U32s({1, dataID, 0}))));
    ASSERT_EQ(TSR_OK, client.Request(QXKMSG_GET_DATA_CACHE, token, U32s({1, dataID, 0, 6}), &reply));
    EXPECT_EQ(marker, reply);
    EXPECT_EQ(TSR_OK, client.Request(QXKMSG_DEL_DATA_CACHE, token, U32s({dataID})));

    // PIN cache of this process: stored, read back, removed.
    std::vector<unsigned char> pin = U32s({static_cast<uint32_t>(getpid()), 300000});
    pin.push_back(0);
    ASSERT_EQ(TSR_OK, client.Request(QXKMSG_SET_PIN_CACHE, token, with(pin)));
    std::vector<unsigned char> ask = U32s({static_cast<uint32_t>(getpid())});
    ask.push_back(0);
    ASSERT_EQ(TSR_OK, client.Request(QXKMSG_GET_PIN_CACHE, token, ask, &reply));
    EXPECT_EQ(marker, reply);
    EXPECT_EQ(TSR_OK, client.Request(QXKMSG_SET_PIN_CACHE, token, pin));

    // A line whose close command carries the marker: registered, released and
    // looked up again at once (the release then ends without closing it).
    const uint32_t procID = ((static_cast<uint32_t>(getpid()) & 0xFFFF) << 16) | 0x0E77;
    ASSERT_EQ(TSR_OK, client.Request(QXKMSG_REGISTER_LINE_ID, token,
                                     with(U32s({procID, 9, 0x0003EF84}))));
    ASSERT_EQ(TSR_OK, client.Request(QXKMSG_RELEASE_LINE_ID, token, U32s({procID, 9})));
    ASSERT_EQ(TSR_OK, client.Request(QXKMSG_SEARCH_LINE_ID, token, U32s({procID}), &reply));
    for (int i = 0; i < 100 && process->Output().find("DelayReleaseLineID Break") == std::string::npos; ++i)
        usleep(20 * 1000);

    EXPECT_EQ(TSR_OK, client.Request(QXKMSG_RELEASE_CONTEXT, 0));
    const std::string trace = process->Output();
    ASSERT_NE(std::string::npos, trace.find("TransmitAPDU(20000010,011)  -> 00 A4 04 00")) << trace;
    ASSERT_NE(std::string::npos, trace.find("DelayReleaseLineID Break")) << trace;
    EXPECT_EQ(std::string::npos, trace.find("Q7MARK")) << trace;
    EXPECT_EQ(std::string::npos, trace.find("51 37 4D 41 52 4B")) << trace;
    EXPECT_EQ(std::string::npos, trace.find("51374D41524B")) << trace;
    EXPECT_EQ(std::string::npos, trace.find("37 4D 41")) << trace;
}

}  // namespace
