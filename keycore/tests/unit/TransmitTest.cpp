// TransmitTest.cpp - NDTransmit on the protected line with a plug-in row and
// a device access library of the test's own: a command that must travel
// encrypted and cannot be is never sent, and an answer that cannot be
// decrypted gives no status word.
#include <gtest/gtest.h>

#include <string.h>

#include <memory>
#include <vector>

#include "FakeDevice.h"
#include "device/DeviceTable.h"
#include "keycore_api.h"
#include "keymodel_interface.h"
#include "qx_binding.h"
#include "slot_info.h"

namespace {

using Bytes = std::vector<unsigned char>;

constexpr unsigned char kLineMask = 0x5A;

bool g_encryptFails = false;
bool g_decryptFails = false;
std::vector<Bytes> g_sent;

// The line: every byte XOR kLineMask; a failure leaves the output as it was.
unsigned long FakeEncAPDU(long, unsigned char* in, unsigned long len, unsigned char* out, short mode)
{
    if (mode == 1 ? g_encryptFails : g_decryptFails) return 5;
    for (unsigned long i = 0; i < len; ++i) out[i] = static_cast<unsigned char>(in[i] ^ kLineMask);
    return 0;
}
unsigned long FakeNeedEncrypt(long, unsigned char*, unsigned long) { return 0; }
// A failed exchange has the line opened anew before the next command.
unsigned long FakeLineInit(long hDev)
{
    SlotFromHandle(hDev)->dwLineProtect = 1;
    return 0;
}
unsigned long FakeLineRelease(long hDev)
{
    SlotFromHandle(hDev)->dwLineProtect = 0;
    return 0;
}

// The key answers 01 02 90 00, encrypted on the line.
unsigned long FakeTransmit(void*, unsigned char* cmd, int cmdLen, unsigned char* resp, int* respLen,
                           unsigned long, short)
{
    g_sent.emplace_back(cmd, cmd + cmdLen);
    const unsigned char answer[4] = {0x01, 0x02, 0x90, 0x00};
    for (int i = 0; i < 4; ++i) resp[i] = static_cast<unsigned char>(answer[i] ^ kLineMask);
    *respLen = 4;
    return 0;
}

class ProtectedLineTransmit : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_device = std::make_unique<FakeDevice>(FakeTransmit);
        ExternDevRefFunction& row = m_device->row();
        SetDevSlot<KM_DEV___LineProtect_EncAPDU>(row, FakeEncAPDU);
        SetDevSlot<KM_DEV___LineProtect_NeedEncrypt>(row, FakeNeedEncrypt);
        SetDevSlot<KM_DEV___LineProtect_Init>(row, FakeLineInit);
        SetDevSlot<KM_DEV___LineProtect_Release>(row, FakeLineRelease);
        m_device->slot().dwLineProtect = 1;
        m_dev = m_device->handle();
        g_sent.clear();
        g_encryptFails = g_decryptFails = false;
    }
    void TearDown() override { m_device.reset(); }

    std::unique_ptr<FakeDevice> m_device;
    long m_dev = 0;
};

TEST_F(ProtectedLineTransmit, NothingInClearAndNoStatusWithoutTheLine)
{
    struct Case {
        const char* what;
        bool encryptFails, decryptFails;
        unsigned long result;
        size_t sent;
    } const cases[] = {
        {"the line works: sent encrypted, answer decrypted", false, false, 0x9000, 1},
        {"encryption fails: nothing is sent", true, false, CKR_DEVICE_ERROR, 0},
        {"decryption fails: no status word", false, true, CKR_DEVICE_ERROR, 1},
    };
    // A PIN verification: its data field must never leave in clear.
    unsigned char command[9] = {0x00, 0x20, 0x00, 0x02, 0x04, '1', '2', '3', '4'};
    for (const Case& c : cases) {
        g_sent.clear();
        g_encryptFails = c.encryptFails;
        g_decryptFails = c.decryptFails;
        unsigned char resp[KEYCORE_MAX_RESPONSE_DATA];
        memset(resp, 0xEE, sizeof resp);
        unsigned long respLen = 77;
        EXPECT_EQ(c.result, NDTransmit(m_dev, command, sizeof command, resp, &respLen)) << c.what;
        ASSERT_EQ(c.sent, g_sent.size()) << c.what;
        for (const Bytes& sent : g_sent)
            for (size_t i = 0; i < sent.size(); ++i)
                EXPECT_EQ(command[i] ^ kLineMask, sent[i]) << c.what << ", byte " << i;
        if (c.result == 0x9000) {
            EXPECT_EQ(2u, respLen);
            EXPECT_EQ((Bytes{0x01, 0x02}), Bytes(resp, resp + 2));
        } else {
            EXPECT_EQ(77u, respLen) << c.what << ": the caller's output is left alone";
            EXPECT_EQ(0xEE, resp[0]) << c.what;
        }
    }
}

}  // namespace
