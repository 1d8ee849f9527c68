// CardStateRecoveryTest.cpp - what NDTransmit does when the key's state is
// no longer the token manager's, over a scripted key and a device access
// library of the test's own: another client that selects the MF between two
// commands of one step, the token server's one-time failure after a reset
// by another user, and a protected line lost with it.
#include <gtest/gtest.h>

#include <string.h>

#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "FakeDevice.h"
#include "device/ApplicationSelection.h"
#include "device/DeviceTable.h"
#include "keycore_api.h"
#include "keymodel_interface.h"
#include "qx_app_files.h"
#include "qx_binding.h"
#include "slot_info.h"

namespace {

using Bytes = std::vector<unsigned char>;

constexpr unsigned long kServerDeviceFailed = 0x80000102;
constexpr unsigned short kFile = 0x0A01, kMissingFile = 0x0A0F;

// A key with the MF, the application 4D01 and its file 0A01, shared with
// another PC/SC client; the token server in front of it.
struct ScriptedKey {
    unsigned short df = QX_MF_FID;
    unsigned short ef = 0;  // 0: no current file
    int commands = 0;
    int otherClientAfter = -1;  // after this many answers another client selects the MF
    bool failNext = false;      // the token server's one-time failure (the key was reset)
    std::vector<Bytes> sent;

    unsigned short Answer(const Bytes& c, Bytes* data)
    {
        if (c.size() == 7 && c[1] == 0xA4) {
            const unsigned short fid = static_cast<unsigned short>(c[5] << 8 | c[6]);
            if (fid == QX_MF_FID || fid == QX_DEFAULT_APP_FID) {
                df = fid;
                ef = 0;
                return 0x9000;
            }
            if (df != QX_DEFAULT_APP_FID || fid != kFile) return 0x6A82;
            ef = fid;
            return 0x9000;
        }
        if (c.size() >= 5 && c[1] == 0xB0) {
            if (!ef) return 0x6986;
            *data = {1, 2, 3, 4};
            return 0x9000;
        }
        return 0x6D00;
    }
} g_key;

unsigned long FakeTransmit(void*, unsigned char* cmd, int cmdLen, unsigned char* resp, int* respLen, unsigned long,
                           short)
{
    ScriptedKey& k = g_key;
    k.sent.emplace_back(cmd, cmd + cmdLen);
    if (k.failNext) {
        k.failNext = false;
        k.df = QX_MF_FID;  // reset: the MF is current again
        k.ef = 0;
        return kServerDeviceFailed;
    }
    Bytes data;
    const unsigned short sw = k.Answer(Bytes(cmd, cmd + cmdLen), &data);
    data.push_back(static_cast<unsigned char>(sw >> 8));
    data.push_back(static_cast<unsigned char>(sw));
    memcpy(resp, data.data(), data.size());
    *respLen = static_cast<int>(data.size());
    if (++k.commands == k.otherClientAfter) {
        k.df = QX_MF_FID;
        k.ef = 0;
    }
    return 0;
}

unsigned long Send(long hDev, Bytes command)
{
    unsigned char resp[KEYCORE_MAX_RESPONSE_DATA];
    unsigned long len = 0;
    return NDTransmit(hDev, command.data(), command.size(), resp, &len);
}

Bytes SelectCommand(unsigned short fid)
{
    return {0x00, 0xA4, 0x00, 0x00, 0x02, static_cast<unsigned char>(fid >> 8), static_cast<unsigned char>(fid)};
}
const Bytes kReadBinary = {0x00, 0xB0, 0x00, 0x00, 0x04};

unsigned long FakeSelectFile(long hDev, unsigned long fid, unsigned long*)
{
    return Send(hDev, SelectCommand(static_cast<unsigned short>(fid)));
}

// The protected line: set-ups and releases counted; a set-up may fail.
int g_lineInits = 0, g_lineReleases = 0;
bool g_lineInitFails = false;
unsigned long FakeLineInit(long hDev)
{
    ++g_lineInits;
    if (g_lineInitFails) return 5;
    SlotFromHandle(hDev)->dwLineProtect = 1;
    return 0;
}
unsigned long FakeLineRelease(long hDev)
{
    ++g_lineReleases;
    SlotFromHandle(hDev)->dwLineProtect = 0;
    return 0;
}
unsigned long FakeEncAPDU(long, unsigned char* in, unsigned long len, unsigned char* out, short)
{
    memmove(out, in, len);
    return 0;
}
unsigned long FakeNeedEncrypt(long, unsigned char*, unsigned long) { return 0; }

class CardStateRecovery : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_device = std::make_unique<FakeDevice>(FakeTransmit);
        ExternDevRefFunction& row = m_device->row();
        SetDevSlot<KM_DEV___LineProtect_Init>(row, FakeLineInit);
        SetDevSlot<KM_DEV___LineProtect_Release>(row, FakeLineRelease);
        SetDevSlot<KM_DEV___LineProtect_EncAPDU>(row, FakeEncAPDU);
        SetDevSlot<KM_DEV___LineProtect_NeedEncrypt>(row, FakeNeedEncrypt);
        memset(&m_con_row, 0, sizeof m_con_row);
        SetContainerSlot<KM_CON___SCardSelectFile>(m_con_row, FakeSelectFile);
        m_slot = &m_device->slot();
        m_slot->dwCurrentADF = QX_DEFAULT_APP_FID;
        m_slot->pContainer = &m_con_row;
        m_dev = m_device->handle();
        g_key = ScriptedKey();
        g_lineInits = g_lineReleases = 0;
        g_lineInitFails = false;
    }
    void TearDown() override { m_device.reset(); }

    // `step` inside one transaction, as a token function sends it.
    void InTokenFunction(const std::function<void()>& step)
    {
        ASSERT_EQ(0u, NDBeginTransaction(m_dev));
        {
            keycore::CDeviceLock lock(m_dev);
            keycore::CTokenFunctionScope scope(lock.selection());
            step();
        }
        EXPECT_EQ(0u, NDEndTransaction(m_dev));
    }

    std::unique_ptr<FakeDevice> m_device;
    ExternContainerFunction m_con_row;
    _SlotInfo* m_slot = nullptr;
    long m_dev = 0;
};

// What went to the key, as SELECTed file IDs and "read".
std::vector<std::string> Sent()
{
    std::vector<std::string> out;
    char text[8];
    for (const Bytes& c : g_key.sent) {
        if (c.size() == 7 && c[1] == 0xA4) {
            snprintf(text, sizeof text, "%02X%02X", c[5], c[6]);
            out.push_back(text);
        } else {
            out.push_back(c[1] == 0xB0 ? "read" : "?");
        }
    }
    return out;
}

TEST_F(CardStateRecovery, AnotherClientsSelectionBetweenTwoCommandsOfAStep)
{
    struct Case {
        const char* what;
        int otherClientAfter;
        std::vector<Bytes> commands;
        unsigned long lastResult;
        std::vector<std::string> sent;
    } const cases[] = {
        {"nobody else: no command more than the step's own and the one SELECT a transaction", -1,
         {SelectCommand(kFile), kReadBinary}, 0x9000, {"4D01", "0A01", "read"}},
        {"the MF selected between the application's SELECT and the file's", 1, {SelectCommand(kFile)}, 0x9000,
         {"4D01", "0A01", "4D01", "0A01"}},
        {"the MF selected between the file's SELECT and its READ BINARY", 2, {SelectCommand(kFile), kReadBinary},
         0x9000, {"4D01", "0A01", "read", "4D01", "0A01", "read"}},
        {"a file that is really missing still answers file not found", -1, {SelectCommand(kMissingFile)}, 0x6A82,
         {"4D01", "0A0F", "4D01", "0A0F"}},
    };
    for (const Case& c : cases) {
        g_key = ScriptedKey();
        g_key.otherClientAfter = c.otherClientAfter;
        unsigned long last = 0;
        InTokenFunction([&] {
            for (const Bytes& command : c.commands) last = Send(m_dev, command);
        });
        EXPECT_EQ(c.lastResult, last) << c.what;
        EXPECT_EQ(c.sent, Sent()) << c.what;
    }
}

// A caller's raw command chose its own directory: it is never sent again.
TEST_F(CardStateRecovery, ACallersRawCommandIsSentOnce)
{
    EXPECT_EQ(0x6A82u, Send(m_dev, SelectCommand(kFile)));
    EXPECT_EQ((std::vector<std::string>{"0A01"}), Sent());
}

// The token server answers a failure once to a connection that used the key
// before another user's program made it reset the key: that command fails
// as a device error (never as a missing file), and the application is
// selected before any other command.
TEST_F(CardStateRecovery, TheServersOneTimeFailureAfterAReset)
{
    // At the transaction's first command: the application's SELECT meets
    // the failure, and the command it was sent for is not sent.
    InTokenFunction([&] {
        g_key.failNext = true;
        EXPECT_EQ(static_cast<unsigned long>(CKR_DEVICE_ERROR), Send(m_dev, SelectCommand(kFile)));
        EXPECT_EQ((std::vector<std::string>{"4D01"}), Sent());
        EXPECT_EQ(0x9000u, Send(m_dev, SelectCommand(kFile)));
        EXPECT_EQ((std::vector<std::string>{"4D01", "4D01", "0A01"}), Sent());
    });
    // Inside a transaction whose application was already selected.
    g_key = ScriptedKey();
    InTokenFunction([&] {
        EXPECT_EQ(0x9000u, Send(m_dev, SelectCommand(kFile)));
        g_key.failNext = true;
        EXPECT_EQ(static_cast<unsigned long>(CKR_DEVICE_ERROR), Send(m_dev, kReadBinary));
        EXPECT_EQ(0x9000u, Send(m_dev, SelectCommand(kFile)));
        EXPECT_EQ((std::vector<std::string>{"4D01", "0A01", "read", "4D01", "0A01"}), Sent());
    });
}

// After a failed exchange the protected line is opened anew before the next
// command, a caller's raw one too; while it cannot be, nothing is sent.
TEST_F(CardStateRecovery, ALineLostWithAFailedExchangeIsOpenedAnew)
{
    m_slot->dwCurrentADF = 0;  // no application: only the line
    m_slot->dwLineProtect = 1;
    g_key.failNext = true;
    EXPECT_EQ(static_cast<unsigned long>(CKR_DEVICE_ERROR), Send(m_dev, SelectCommand(QX_MF_FID)));
    EXPECT_EQ(0, g_lineInits);

    g_lineInitFails = true;
    for (int attempt = 1; attempt <= 2; ++attempt) {
        EXPECT_EQ(static_cast<unsigned long>(CKR_DEVICE_ERROR), Send(m_dev, SelectCommand(QX_MF_FID)));
        EXPECT_EQ(attempt, g_lineInits);
        EXPECT_EQ(1u, g_key.sent.size()) << "nothing sent without the line";
    }

    g_lineInitFails = false;
    EXPECT_EQ(0x9000u, Send(m_dev, SelectCommand(QX_MF_FID)));
    EXPECT_EQ(3, g_lineInits);
    EXPECT_EQ(3, g_lineReleases);
    EXPECT_EQ(1u, m_slot->dwLineProtect);
    EXPECT_EQ(0x9000u, Send(m_dev, SelectCommand(QX_MF_FID)));
    EXPECT_EQ(3, g_lineInits) << "a line that works is left as it is";
    EXPECT_EQ(3u, g_key.sent.size());
}

}  // namespace
