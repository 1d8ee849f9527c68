// The real daemon on the PC/SC test stack (two virtual keys): token IDs and
// reader names, a vanished client's transaction, and a line closed on the key.
#include <gtest/gtest.h>

#include <algorithm>

#include <openssl/evp.h>
#include <openssl/sha.h>

#include "DaemonHarness.h"
#include "ServerLimits.h"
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


// ---- one user's key state and limits against another's -------------------------------

const char kPin[] = "246810";
const uint16_t kApp = 0x4D0C;
const unsigned char kSignKey = 0x13;

uint16_t SwOf(const std::vector<unsigned char>& response)
{
    return response.size() < 2 ? 0 : static_cast<uint16_t>((response[response.size() - 2] << 8) | response.back());
}

// 90 00, or 61 XX with the answer waiting: the command was carried out.
bool Done(uint16_t sw)
{
    return sw == 0x9000 || (sw & 0xFF00) == 0x6100;
}

std::vector<unsigned char> Sm4Ecb(const std::vector<unsigned char>& key, const std::vector<unsigned char>& block)
{
    std::vector<unsigned char> out(block.size() + 16);
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    int len = 0, tail = 0;
    EVP_EncryptInit_ex(ctx, EVP_sm4_ecb(), nullptr, key.data(), nullptr);
    EVP_CIPHER_CTX_set_padding(ctx, 0);
    EVP_EncryptUpdate(ctx, out.data(), &len, block.data(), static_cast<int>(block.size()));
    EVP_EncryptFinal_ex(ctx, out.data() + len, &tail);
    EVP_CIPHER_CTX_free(ctx);
    out.resize(static_cast<size_t>(len + tail));
    return out;
}

// A program on the key through the token server, in raw frames.
class KeyUser {
public:
    KeyUser(RawClient& client, uint32_t token) : m_client(client), m_token(token) {}

    // The status word, 0 when the server answered with an error (in *result).
    uint16_t Send(const std::vector<unsigned char>& command, uint32_t* result = nullptr,
                  std::vector<unsigned char>* response = nullptr)
    {
        std::vector<unsigned char> scratch;
        std::vector<unsigned char>& out = response ? *response : scratch;
        const uint32_t rv = m_client.Request(QXKMSG_TRANSMIT_APDU, m_token, command, &out);
        if (result)
            *result = rv;
        return rv == TSR_OK ? SwOf(out) : 0;
    }
    uint16_t SelectApp() { return Send({0x00, 0xA4, 0x00, 0x00, 0x02, kApp >> 8, kApp & 0xFF}); }
    // VERIFY of the user PIN with its challenge response.
    uint16_t VerifyPin()
    {
        std::vector<unsigned char> challenge;
        if (Send({0x00, 0x84, 0x00, 0x00, 0x10}, nullptr, &challenge) != 0x9000 || challenge.size() != 18)
            return 0;
        challenge.resize(16);
        unsigned char digest[32];
        SHA256(reinterpret_cast<const unsigned char*>(kPin), strlen(kPin), digest);
        std::vector<unsigned char> padded(kPin, kPin + strlen(kPin));
        padded.resize(16, 0);
        std::vector<unsigned char> proof = Sm4Ecb(std::vector<unsigned char>(digest, digest + 16), challenge);
        const std::vector<unsigned char> enciphered = Sm4Ecb(challenge, padded);
        proof.insert(proof.end(), enciphered.begin(), enciphered.end());
        std::vector<unsigned char> command = {0x00, 0x20, 0x01, 0x02, 0x20};
        command.insert(command.end(), proof.begin(), proof.end());
        return Send(command);
    }
    uint16_t GenerateSignKey() { return Send({0x80, 0x4E, 0x00, kSignKey, 0x00}); }
    // The key's SM2 signature with its private key: needs the verified user PIN.
    uint16_t Sign(uint32_t* result = nullptr)
    {
        std::vector<unsigned char> command = {0x80, 0x42, 0x00, kSignKey, 0x20};
        command.insert(command.end(), 32, 0x5A);
        return Send(command, result);
    }

private:
    RawClient& m_client;
    uint32_t m_token;
};

class TSStackUsers : public TSStackDaemon {
protected:
    void SetUp() override
    {
        TSStackDaemon::SetUp();
        // A key without the protected line, with an application of our own and a key pair.
        while (plain + 1 < stack->keyCount() && stack->key(plain).model != "plain")
            ++plain;
        ASSERT_EQ("plain", stack->key(plain).model);
        token = static_cast<uint32_t>(0x20000010 + 0x10 * plain);
        std::unique_ptr<vkey::ControlClient> key = stack->control(plain);
        key->clearFaults();
        key->factoryReset();
        key->request(std::string("mkapp 4D0C ") + kPin + " 12345678 10 1");
    }
    void TearDown() override
    {
        // Leave a factory-new key for the other tests.
        if (stack)
            stack->control(plain)->factoryReset();
    }
    size_t plain = 0;
    uint32_t token = 0;
};

// Once root's program has verified the PIN, a program of another local user
// that takes the key finds it reset: it gets the key's "security status not
// satisfied" for a private-key command, root's programs are told of the
// reset once and verify again, and two programs of one user share the
// verified state.
TEST_F(TSStackUsers, AnotherUserNeverSignsOnRootsPin)
{
    KeyUser root(client, token);
    ASSERT_EQ(0x9000, root.SelectApp());
    ASSERT_EQ(0x9000, root.VerifyPin());
    ASSERT_TRUE(Done(root.GenerateSignKey()));
    ASSERT_TRUE(Done(root.Sign()));

    // A program that signs without a PIN of its own: 0 when the key signed,
    // 1 when it answered "security status not satisfied".
    const std::string socketName = copy->SocketName();
    const uint32_t tokenId = token;
    auto signWithoutPin = [socketName, tokenId](ChildProgram&) {
        RawClient c;
        if (!c.Connect(socketName))
            return 10;
        KeyUser user(c, tokenId);
        if (user.SelectApp() != 0x9000)
            return 11;
        const uint16_t sw = user.Sign();
        return Done(sw) ? 0 : sw == 0x6982 ? 1 : 12;
    };
    EXPECT_EQ(0, ChildProgram(ChildProgram::User::Same, signWithoutPin).ExitStatus())
        << "programs of one user share the verified state";
    EXPECT_EQ(1, ChildProgram(ChildProgram::User::Other, signWithoutPin).ExitStatus())
        << "0: nobody signed with root's key without a PIN\n" << process->Output();

    uint32_t result = 0;
    EXPECT_EQ(0, root.Sign(&result));
    EXPECT_EQ(TSR_DEVICE_FAILED, result) << "root's program hears of the reset once";
    ASSERT_EQ(0x9000, root.SelectApp());
    EXPECT_EQ(0x6982, root.Sign()) << "nothing of the earlier verification is left";
    ASSERT_EQ(0x9000, root.VerifyPin());
    EXPECT_TRUE(Done(root.Sign())) << "root verifies again and signs";
    EXPECT_EQ(0, ChildProgram(ChildProgram::User::Same, signWithoutPin).ExitStatus())
        << "root's verification is shared again";
}

// A local user holding a thousand half-sent connections locks nobody else
// out: root's client connects, lists the keys and exchanges an APDU, and
// the server's threads stay within the connections one user may hold.
TEST_F(TSStackDaemon, AFloodOfAnotherUsersConnectionsLeavesOthersServed)
{
    const std::string socketName = copy->SocketName();
    ChildProgram flood(ChildProgram::User::Other, [&](ChildProgram& self) {
        sockaddr_un addr;
        memset(&addr, 0, sizeof addr);
        addr.sun_family = AF_UNIX;
        memcpy(addr.sun_path + 1, socketName.data(), socketName.size());
        const socklen_t len = static_cast<socklen_t>(3 + socketName.size());
        // A header that announces 100 bytes and 10 of them: a frame never finished.
        std::vector<unsigned char> half = RawClient::Frame(QXKMSG_GET_DEV_LIST, 0, std::vector<unsigned char>(10, 'x'), 100);
        std::vector<int> held;
        // Without blocking: a server that no longer accepts must not stop the
        // flood, so a full listen queue is tried again for a while (about 1 s).
        auto connectOne = [&]() -> int {
            for (int attempt = 0; attempt < 1000; ++attempt) {
                const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
                if (fd < 0)
                    return -1;
                if (connect(fd, reinterpret_cast<sockaddr*>(&addr), len) == 0)
                    return fd;
                const int error = errno;
                close(fd);
                if (error != EAGAIN)
                    return -1;
                usleep(1000);
            }
            return -1;
        };
        for (int i = 0; i < 1000; ++i) {
            const int fd = connectOne();
            if (fd < 0)
                break;
            (void)!send(fd, half.data(), half.size(), MSG_NOSIGNAL);
            held.push_back(fd);
        }
        self.Signal();
        self.Await();
        for (int fd : held)
            close(fd);
        return held.size() == 1000 ? 0 : 1;
    });
    ASSERT_TRUE(flood.Started());
    ASSERT_TRUE(flood.AwaitReady());

    RawClient root;
    ASSERT_TRUE(Connect(root));
    std::vector<unsigned char> ids;
    ASSERT_EQ(TSR_OK, root.Request(QXKMSG_GET_DEV_LIST, 0, {}, &ids));
    ASSERT_GE(ids.size(), 4u);
    std::vector<unsigned char> response;
    ASSERT_EQ(TSR_OK, root.Request(QXKMSG_TRANSMIT_APDU, CommGetU32(ids.data()), kGetChallenge, &response));
    EXPECT_EQ(10u, response.size());
    const int threads = ThreadsOf(process->Pid());
    EXPECT_GT(threads, 0);
    EXPECT_LE(threads, QXKS_MAX_CONNECTIONS_PER_USER + 24) << "threads of the token server during the flood";
    EXPECT_EQ(0, flood.ExitStatus()) << "the flood made fewer than 1000 connections";
}

}  // namespace
