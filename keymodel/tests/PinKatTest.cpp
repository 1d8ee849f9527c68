// PinKatTest.cpp - the plug-in's PIN commands against the known-answer
// vectors written by an independent script (vkey/testdata/kat/vectors.txt):
// the whole APDU of verify, change and unblock for a given challenge.
#include <gtest/gtest.h>

#include <string.h>

#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "PinCommands.h"
#include "PluginState.h"
#include "ProtectedPIN.h"
#include "qx_app_files.h"
#include "qx_binding.h"

namespace {

using Bytes = std::vector<unsigned char>;

// An empty string, such as a field the vector lacks, gives an empty array.
Bytes FromHex(const std::string& hex)
{
    Bytes out;
    for (size_t i = 0; i + 1 < hex.size(); i += 2)
        out.push_back(static_cast<unsigned char>(std::stoul(hex.substr(i, 2), nullptr, 16)));
    return out;
}

// What the fakes of the token manager's callbacks serve and record.
Bytes g_challenge;
// Holds the last command only, since each transmission replaces it. The callbacks take no context
// argument, hence the globals.
Bytes g_sent;

// Refuses any length but that of the prepared challenge, so a command that asks for the wrong
// number of bytes fails here instead of computing with a partly filled buffer.
unsigned long FakeChallenge(long, unsigned long len, unsigned char* out)
{
    if (len != g_challenge.size()) return 6;
    memcpy(out, g_challenge.data(), len);
    return 0x9000;
}

// Knows one file and insists on the exact record size. The record is all zeros, and anything else
// gets 6A82, the ISO 7816 status for a file not found.
unsigned long FakeReadBin(long, unsigned long fid, unsigned long, unsigned char* data, unsigned long* len)
{
    if (fid != QX_EF_VELAVERINFO || *len != sizeof(_QXVELAVERINFO_)) return 0x6A82;
    memset(data, 0, sizeof(_QXVELAVERINFO_));
    return 0x9000;
}

// Copies the command, because the buffer belongs to the caller, and reports success without answer
// data. The challenge comes through its own callback, so it does not show up here.
unsigned long FakeTransmit(long, unsigned char* cmd, unsigned long len, unsigned char*, unsigned long* respLen)
{
    g_sent.assign(cmd, cmd + len);
    *respLen = 0;
    return 0x9000;
}

struct Vector {
    std::string kind;
    std::map<std::string, std::string> fields;
};

// A line reads as a kind followed by name=value words. Other kinds and blank lines are skipped,
// and a word is split at its first equals sign. A file that cannot be opened yields an empty list,
// which the caller has to check.
std::vector<Vector> LoadVectors()
{
    std::ifstream in(QX_SOURCE_DIR "/vkey/testdata/kat/vectors.txt");
    std::vector<Vector> vectors;
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream words(line);
        Vector v;
        words >> v.kind;
        if (v.kind != "verify_pin" && v.kind != "change_pin" && v.kind != "unblock_pin") continue;
        std::string field;
        while (words >> field) {
            const size_t eq = field.find('=');
            if (eq != std::string::npos) v.fields[field.substr(0, eq)] = field.substr(eq + 1);
        }
        vectors.push_back(v);
    }
    return vectors;
}

TEST(PinKat, CommandsMatchTheIndependentVectors)
{
    ASSERT_EQ(1, LoadLib_Alg(0, const_cast<char*>(QX_LIB_DIR "/")));
    _SlotInfo slot;
    memset(&slot, 0, sizeof slot);
    slot.dwTag = SLOTINFO_TAG;
    // The handle is the address of the record cast to long, so slot must outlive every call that
    // uses hDev.
    const long hDev = reinterpret_cast<long>(&slot);
    // Cleared first, so that only the three fakes below are set in the table.
    memset(&g_callbackFunction, 0, sizeof g_callbackFunction);
    g_callbackFunction.SCardGetChallenge = FakeChallenge;
    g_callbackFunction.SCardReadBin = FakeReadBin;
    g_callbackFunction.NDTransmit = FakeTransmit;

    const std::vector<Vector> vectors = LoadVectors();
    ASSERT_GE(vectors.size(), 5u) << "vectors.txt not found or without PIN vectors";
    for (const Vector& v : vectors) {
        // A copy, because operator[] may insert. An absent name reads as empty text, and
        // std::stoul then throws for a role, p1 or p2, which fails the test.
        auto f = v.fields;
        g_challenge = FromHex(f["challenge"]);
        // Without this, a command that sent nothing would be compared with the APDU of the vector
        // before.
        g_sent.clear();
        unsigned long sw = 0;
        if (v.kind == "verify_pin") {
            Bytes pin = FromHex(f["pin"]);
            CProtectedPIN p(pin.data(), pin.size());
            sw = PinVerify(hDev, static_cast<unsigned char>(std::stoul(f["role"])), &p);
        } else if (v.kind == "change_pin") {
            Bytes oldBytes = FromHex(f["old"]), newBytes = FromHex(f["new"]);
            CProtectedPIN oldPIN(oldBytes.data(), oldBytes.size()), newPIN(newBytes.data(), newBytes.size());
            sw = PinChange(hDev, static_cast<unsigned char>(std::stoul(f["role"])), &oldPIN, &newPIN);
        } else {
            Bytes authBytes = FromHex(f["auth"]), newBytes = FromHex(f["new"]);
            CProtectedPIN auth(authBytes.data(), authBytes.size()), newPIN(newBytes.data(), newBytes.size());
            // P1 and P2 come from the vector in decimal, as the role does above.
            sw = PinUnlock(hDev, static_cast<unsigned char>(std::stoul(f["p1"])),
                           static_cast<unsigned char>(std::stoul(f["p2"])), &auth, &newPIN);
        }
        EXPECT_EQ(0x9000u, sw) << v.kind;
        // The whole APDU can be compared because the fixed challenge takes the place of the key's
        // random one.
        EXPECT_TRUE(g_sent == FromHex(f["apdu"])) << v.kind << " with challenge " << f["challenge"];
    }
    // The table is global to the test program, so the fakes are taken out again.
    memset(&g_callbackFunction, 0, sizeof g_callbackFunction);
}

FN_QXA_Encrypt* g_realEncrypt = nullptr;
// Stands in for the library's encryption: 0 reports failure for SM4, and other algorithms go on to
// the real function, so only the SM4 step breaks.
short RefuseSM4(QXA_SymmAID alg, QXA_SymmMode mode, const unsigned char* key, int keyLen, int reserved,
                const unsigned char* iv, const unsigned char* in, int inLen, unsigned char* out)
{
    if (alg == QXA_SYMM_SM4) return 0;
    return g_realEncrypt(alg, mode, key, keyLen, reserved, iv, in, inLen, out);
}

// A proof the algorithm library could not compute never reaches the key,
// where it would count as a wrong PIN.
TEST(PinKat, NoCommandWhenTheProofCannotBeComputed)
{
    ASSERT_EQ(1, LoadLib_Alg(0, const_cast<char*>(QX_LIB_DIR "/")));
    _SlotInfo slot;
    memset(&slot, 0, sizeof slot);
    slot.dwTag = SLOTINFO_TAG;
    const long hDev = reinterpret_cast<long>(&slot);
    memset(&g_callbackFunction, 0, sizeof g_callbackFunction);
    g_callbackFunction.SCardGetChallenge = FakeChallenge;
    g_callbackFunction.SCardReadBin = FakeReadBin;
    g_callbackFunction.NDTransmit = FakeTransmit;
    // FakeChallenge serves this only if the commands ask for 16 bytes; with another length they
    // would fail before reaching the encryption.
    g_challenge = Bytes(16, 0x42);
    const Bytes oldBytes = {'2', '4', '6', '8', '1', '0'}, newBytes = {'1', '3', '5', '7', '9', '0'};
    CProtectedPIN oldPIN(const_cast<unsigned char*>(oldBytes.data()), oldBytes.size());
    CProtectedPIN newPIN(const_cast<unsigned char*>(newBytes.data()), newBytes.size());

    // Saved after the library is loaded and before the swap. The other way round, RefuseSM4 would
    // call itself for any algorithm but SM4.
    g_realEncrypt = QXA_Encrypt;
    QXA_Encrypt = RefuseSM4;
    g_sent.clear();
    const unsigned long verify = PinVerify(hDev, ROLE_USER, &oldPIN);
    const unsigned long change = PinChange(hDev, ROLE_USER, &oldPIN, &newPIN);
    const unsigned long unblock = PinUnlock(hDev, 2, 1, &oldPIN, &newPIN);
    // Put back before the results are checked, so that later tests encrypt with the real function.
    QXA_Encrypt = g_realEncrypt;
    // Each command reports 5, which is not a card status such as 63Cx, so a caller can tell it
    // from a wrong PIN.
    EXPECT_EQ(5u, verify);
    EXPECT_EQ(5u, change);
    EXPECT_EQ(5u, unblock);
    EXPECT_TRUE(g_sent.empty()) << "nothing was sent to the key";
    memset(&g_callbackFunction, 0, sizeof g_callbackFunction);
}

}  // namespace
