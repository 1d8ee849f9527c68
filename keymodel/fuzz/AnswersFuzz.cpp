// AnswersFuzz.cpp - fuzz target of the plug-in's readers of outside input:
// the PIN-cache blob that comes back from the token server
// (CProtectedPIN::Unserialize), PKCS#1 unpadding of a decryption answer, and
// the key's answers to the plug-in's commands (PIN status, SELECT, key
// generation, RSA and SM2 operations) through a fake transmit. Input: one
// byte that picks the reader, then the bytes it reads (for a command: the
// answer data, then the status word in its last two bytes).
#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include <vector>

#include "FilePrimitives.h"
#include "KeyCommands.h"
#include "PinCommands.h"
#include "PluginState.h"
#include "ProtectedPIN.h"
#include "qx_app_files.h"

namespace {

const uint8_t* g_answer = nullptr;
size_t g_answerLen = 0;

unsigned long FakeTransmit(long, unsigned char*, unsigned long, unsigned char* resp, unsigned long* respLen)
{
    if (g_answerLen < 2) return 0x30;
    const size_t data = g_answerLen - 2;
    // The token manager never hands over more than this.
    const size_t bounded = data > 2053 ? 2053 : data;
    memcpy(resp, g_answer, bounded);
    *respLen = bounded;
    return static_cast<unsigned long>(g_answer[data]) << 8 | g_answer[data + 1];
}

unsigned long FakeReadBin(long, unsigned long, unsigned long, unsigned char* data, unsigned long* len)
{
    memset(data, 0, *len);
    return 0x9000;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1) return 0;
    const uint8_t op = data[0] % 8;
    std::vector<uint8_t> input(data + 1, data + size);
    g_answer = input.data();
    g_answerLen = input.size();

    static _SlotInfo slot;
    slot.dwTag = SLOTINFO_TAG;
    const long hDev = reinterpret_cast<long>(&slot);
    g_callbackFunction.NDTransmit = FakeTransmit;
    g_callbackFunction.SCardReadBin = FakeReadBin;

    std::vector<unsigned char> out(4096);
    unsigned long outLen = 0;
    switch (op) {
    case 0: {
        CProtectedPIN pin(input.data(), input.size());
        std::vector<unsigned char> blob(ProtectedPINBlobLength(kPinMaxChars));
        pin.Serialize(blob.data());
        for (unsigned long p = 0; p <= pin.GetLength(); ++p) (void)pin[p];
        break;
    }
    case 1: {
        size_t n = 0;
        RemovePadding(input.data(), input.size(), out.data(), &n);
        RemoveEncryptionPadding(input.data(), input.size(), out.data(), &n);
        break;
    }
    case 2: {
        unsigned char record[2];
        PinStatus(hDev, 2, record);
        break;
    }
    case 3: {
        unsigned long fileSize = 0;
        SelectFile(hDev, QX_DEFAULT_APP_FID, &fileSize);
        break;
    }
    case 4: {
        unsigned char block[256] = {};
        RSADecrypt(hDev, 0x11, QXA_ASYM_RSA2048, block, sizeof block, out.data(), &outLen);
        break;
    }
    case 5: {
        unsigned char cipher[200] = {};
        SM2Decrypt(hDev, 0x11, cipher, sizeof cipher, out.data(), &outLen);
        break;
    }
    case 6:
        GenerateSM2Key(hDev, 0, QXA_ASYM_SM2, KEY_USAGE_SIGNATURE, out.data(), &outLen, 0);
        break;
    default: {
        unsigned char block[128] = {};
        RSASign(hDev, 0x11, QXA_ASYM_RSA1024, block, sizeof block, out.data(), &outLen);
        break;
    }
    }
    return 0;
}
