// The device keys and the secure key writing against the known-answer
// vectors that an independent script computed for the virtual key
// (vkey/testdata/kat/vectors.txt): one mistake made on both sides cannot pass.
#include <gtest/gtest.h>

#include <string.h>

#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "commands/keys/KeyCommands.h"
#include "core/KeyCoreGlobals.h"
#include "device/DeviceTable.h"
#include "device/SlotRecordArena.h"
#include "keycore_api.h"
#include "qx_binding.h"

namespace {

using Bytes = std::vector<unsigned char>;

// Takes two digits at a time: "0A1F" gives 0A 1F. An odd last digit is dropped, and a pair that
// holds no number makes std::stoi throw, which fails the test.
Bytes FromHex(const std::string& hex)
{
    Bytes out;
    for (size_t i = 0; i + 1 < hex.size(); i += 2) out.push_back(static_cast<unsigned char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    return out;
}

using Vector = std::map<std::string, std::string>;

// A line is a kind followed by name=value words; "kind a=1 b=2" gives {a:1, b:2}. Lines of another
// kind and blank ones are skipped, as are words without '='. A file that cannot be opened gives an
// empty list, which is why the tests assert that the list is not empty.
std::vector<Vector> Vectors(const std::string& kind)
{
    std::vector<Vector> out;
    std::ifstream in(QX_SOURCE_DIR "/vkey/testdata/kat/vectors.txt");
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream words(line);
        std::string first;
        if (!(words >> first) || first != kind) continue;
        Vector v;
        for (std::string w; words >> w;) {
            size_t eq = w.find('=');
            if (eq != std::string::npos) v[w.substr(0, eq)] = w.substr(eq + 1);
        }
        out.push_back(v);
    }
    return out;
}

// A scripted key: GET CHALLENGE answers the vector's challenge (its first
// bytes for a shorter one); any other command is kept and answered 9000.
Bytes g_challenge;
// Holds only the last command that was not a GET CHALLENGE, since each one replaces the one
// before.
Bytes g_sent;
unsigned long Scripted(void*, unsigned char* cmd, int len, unsigned char* resp, int* respLen, unsigned long, short)
{
    int n = 0;
    // Five bytes with INS 84; the last byte is the number of bytes wanted, and g_challenge has to
    // hold at least that many.
    if (len == 5 && cmd[1] == 0x84) {
        n = cmd[4];
        memcpy(resp, g_challenge.data(), static_cast<size_t>(n));
    } else {
        g_sent.assign(cmd, cmd + len);
    }
    // The status word follows the data, and *respLen counts both: 8 challenge bytes make a
    // response of 10.
    resp[n] = 0x90;
    resp[n + 1] = 0x00;
    *respLen = n + 2;
    // Zero reports the exchange itself as successful; the key's own answer is the 9000 in the
    // response.
    return 0;
}
unsigned long NoTransaction(void*) { return 0; }

// A device record with the given ATR, registered as a live handle.
class FakeDevice {
public:
    // The record comes from the slot arena and belongs to this object. The ATR has to fit bATR, as
    // it is copied at its full length.
    explicit FakeDevice(const Bytes& atr) : m_slot(keycore::AllocateSlotRecord())
    {
        m_slot->dwTag = SLOTINFO_TAG;
        m_slot->hToken = 1;
        memcpy(m_slot->bATR, atr.data(), atr.size());
        m_slot->dwATRLen = atr.size();
        RegisterHandle(handle());
    }
    ~FakeDevice()
    {
        // Unregister first, so that no registered handle refers to a record already released.
        UnregisterHandle(handle());
        keycore::ReleaseSlotRecord(m_slot);
    }
    long handle() const { return reinterpret_cast<long>(m_slot); }

private:
    _SlotInfo* m_slot;
};

class KeyCoreKnownAnswers : public ::testing::Test {
protected:
    // Runs once for the suite. The real algorithm and auxiliary libraries are loaded, while the
    // transmit and transaction functions are replaced, so commands end in Scripted and no key is
    // needed.
    static void SetUpTestSuite()
    {
        char folder[] = QX_LIB_DIR "/";
        keycore::Bound().alg = LoadLib_Alg(0, folder) != 0;
        keycore::Bound().aux = LoadLib_Aux(0, folder) != 0;
        QXK_TransmitAPDUwithRetryMech = Scripted;
        QXK_BeginTransaction = NoTransaction;
        QXK_EndTransaction = NoTransaction;
    }
    void SetUp() override
    {
        // A skip in SetUp keeps the test body from running, so a build without these libraries
        // reports skipped tests, not failures.
        if (!keycore::Bound().alg || !keycore::Bound().aux) GTEST_SKIP() << "libqxalg or libaux not built";
    }
};

}  // namespace

TEST_F(KeyCoreKnownAnswers, DeviceKeys)
{
    auto vectors = Vectors("device_key");
    ASSERT_FALSE(vectors.empty());
    for (const Vector& v : vectors) {
        FakeDevice device(FromHex(v.at("atr")));
        Bytes key(16);
        unsigned long len = 16;
        ASSERT_EQ(QXGetKeyValue(device.handle(), std::stoul(v.at("type"), nullptr, 16), key.data(), &len), 0u);
        EXPECT_EQ(key, FromHex(v.at("key"))) << v.at("atr") << " type " << v.at("type");
    }
}

TEST_F(KeyCoreKnownAnswers, SecureKeyWriting)
{
    auto vectors = Vectors("write_key");
    ASSERT_FALSE(vectors.empty());
    for (const Vector& v : vectors) {
        FakeDevice device(FromHex(v.at("atr")));
        g_challenge = FromHex(v.at("challenge"));
        // Cleared for each vector, so a call that sends nothing cannot pass on the command left by
        // the previous one.
        g_sent.clear();
        Bytes record = FromHex(v.at("record")), macKey = FromHex(v.at("mac_key"));
        unsigned char p1 = static_cast<unsigned char>(std::stoul(v.at("p1"), nullptr, 16));
        unsigned char p2 = static_cast<unsigned char>(std::stoul(v.at("p2"), nullptr, 16));
        // P1 and P2 choose the function under test. This branch does not use the vector's mac_key.
        if (p1 == 0x39 && p2 == 0x02) {
            // The device-authentication key, under the MF's key.
            EXPECT_EQ(QXChangeDevAuthKey(device.handle(), record.data(), record.size()), 0u);
        } else {
            // Success is the raw status word 0x9000 here, but 0 from QXChangeDevAuthKey above. The
            // record length is passed as one byte, so a vector's record may have at most 255
            // bytes.
            EXPECT_EQ(SCardWriteKeyDESMAC(device.handle(), p1, p2, record.data(),
                                          static_cast<unsigned char>(record.size()), 2, macKey.data(), 0),
                      0x9000u);
        }
        // The whole command is compared, header and length included, not just the enciphered part.
        EXPECT_EQ(g_sent, FromHex(v.at("apdu"))) << v.at("record");
    }
}
