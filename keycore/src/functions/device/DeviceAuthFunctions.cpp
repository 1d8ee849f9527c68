// DeviceAuthFunctions.cpp - exported token functions for external
// authentication, the device-authentication key, the master file and the
// current directory kept by the token server.
#include <string.h>

#include "commands/CommandSupport.h"
#include "commands/device/DeviceCommands.h"
#include "commands/device/DirectoryAccess.h"
#include "commands/keys/KeyCommands.h"
#include "core/KeyCoreGlobals.h"
#include "functions/frame/TokenFrame.h"
#include "keycore_api.h"
#include "qx_binding.h"

using namespace keycore;

namespace {

// Sends the authentication commands for a device and passes its current directory to and from the
// token server. The exported functions run in Guarded, and those that build a command or reach the
// server first need a CommandGuard that reports ok. Status words are translated before they are
// returned. Changing the key is the one multi-step exchange: it fetches a key value and a
// challenge, then sends the enciphered new key with a MAC, all inside one transaction.
constexpr unsigned long kDevAuthCryptogram = 16;
constexpr unsigned long kMaxDevAuthKey = 255;  // its length travels in one byte

unsigned long ExternAuth(long hDev, unsigned long dwFID)
{
    CLock_KeyCoreAPI guard(hDev);
    LogA(KC_TAG, 0, 0, "Enter QXExternAuth hDev=0x%x,dwFID=0x%x", X32(hDev), X32(dwFID));
    if (KeyCoreResult r = CheckTokenHandle(hDev)) return r;
    unsigned long r = TransSCardSW(SCardExternAuth(hDev, dwFID));
    LogA(KC_TAG, 0, 0, "Exit  QXExternAuth hDev=0x%x,dwRet=0x%x", X32(hDev), X32(r));
    return r;
}

unsigned long VerifyDevAuthKey(long hDev, unsigned char* pbAuthData, unsigned long dwAuthDataLen)
{
    // Null arguments are refused before the guard is built, but the length is tested after it, so
    // a bad handle is reported ahead of a wrong length.
    if (IsNullDeviceHandle(hDev) || !pbAuthData) return CKR_ARGUMENTS_BAD;
    CommandGuard g(hDev);
    if (!g.ok()) return g.status;
    // The command's Lc says 16: exactly the cryptogram, never more bytes.
    if (dwAuthDataLen != kDevAuthCryptogram) return CKR_ARGUMENTS_BAD;
    Command cmd;
    cmd.Header(0x00, 0x82, 0x01, 0x01);
    cmd.Length(kDevAuthCryptogram);
    cmd.Append(pbAuthData, dwAuthDataLen);
    Response resp;
    return TransSCardSW(Send(hDev, cmd, resp));
}

unsigned long ChangeDevAuthKey(long hDev, unsigned char* pbKey, unsigned long dwKeyLen)
{
    if (IsNullDeviceHandle(hDev) || !pbKey) return CKR_ARGUMENTS_BAD;
    CommandGuard g(hDev);
    if (!g.ok()) return g.status;
    if (dwKeyLen == 0 || dwKeyLen > kMaxDevAuthKey) return CKR_ARGUMENTS_BAD;
    if (!Bound().alg) return CKR_GENERAL_ERROR;  // no algorithm library after a failed start-up
    // The challenge and the write it protects go to the key back to back.
    void* token = TokenOf(hDev);
    QXK_BeginTransaction(token);
    // The destructor ends the transaction on each return below, including the early failures. It
    // is declared after g, so it runs before g is destroyed.
    struct EndTransaction {
        void* token;
        ~EndTransaction() { QXK_EndTransaction(token); }
    } end{token};

    // Rounds up to whole 16-byte blocks with room for the length byte, the key, the 0x80 marker
    // and at least one zero. A 13-byte key gives 16, a 14-byte key 32 and a 16-byte key 32. The
    // longest, 255, gives 272, which still fits the 288-byte buffers.
    const unsigned long L = (dwKeyLen + 18) & ~0xFUL;
    // The zero fill of block is needed later: the bytes after the 0x80 marker are never written,
    // so they serve as the padding.
    unsigned char key[16] = {}, challenge[16] = {}, block[288] = {}, enciphered[288] = {}, mac[16] = {};
    qx::ScopedWipe w1(key, sizeof(key)), w2(challenge, sizeof(challenge)), w3(block, sizeof(block)),
        w4(enciphered, sizeof(enciphered)), w5(mac, sizeof(mac));
    unsigned long keyLen = sizeof(key);
    if (QXGetKeyValue(hDev, 1, key, &keyLen) != CKR_OK) return CKR_GENERAL_ERROR;
    unsigned long sw = SCardGetChallenge(hDev, sizeof(challenge), challenge);
    if (sw != SW_SUCCESS) return TransSCardSW(sw);
    block[0] = static_cast<unsigned char>(dwKeyLen);
    memcpy(block + 1, pbKey, dwKeyLen);
    block[dwKeyLen + 1] = 0x80;
    QXA_Encrypt(QXA_SYMM_SM4, QXA_MODE_ECB, key, 16, 0, nullptr, block, static_cast<int>(L), enciphered);
    Command cmd;
    cmd.Header(0x84, 0xD4, 0x39, 0x02);
    // The length must already count the 4 MAC bytes, because the MAC is computed over the header,
    // this length and the ciphertext. For a 16-byte key, L is 32 and the length is 36.
    cmd.Length(L + 4);
    cmd.Append(enciphered, L);
    QXA_SM4MAC(challenge, 16, cmd.bytes, static_cast<int>(cmd.len), mac, key);
    // Only the first 4 of the 16 MAC bytes are sent, and they are appended after the MAC has been
    // computed, so they are not part of its input.
    cmd.Append(mac, 4);
    Response resp;
    return TransSCardSW(Send(hDev, cmd, resp));
}

}  // namespace

extern "C" {

unsigned long QXExternAuth(long hDev, unsigned long dwFID)
{
    return Guarded([&] { return ExternAuth(hDev, dwFID); });
}

unsigned long QXVerifyDevAuthKey(long hDev, unsigned char* pbAuthData, unsigned long dwAuthDataLen)
{
    return Guarded([&] { return VerifyDevAuthKey(hDev, pbAuthData, dwAuthDataLen); });
}

unsigned long QXChangeDevAuthKey(long hDev, unsigned char* pbKey, unsigned long dwKeyLen)
{
    return Guarded([&] { return ChangeDevAuthKey(hDev, pbKey, dwKeyLen); });
}

unsigned long QXInitMF(long, unsigned char, unsigned char*, unsigned long, unsigned char, unsigned char*,
                       unsigned long, unsigned char)
{
    return CKR_FUNCTION_NOT_SUPPORTED;
}

unsigned long QXSetCurrentADF(long hDev, unsigned short wADF)
{
    return Guarded([&]() -> unsigned long {
        CommandGuard g(hDev);
        if (!g.ok()) return g.status;
        QXK_SetCurrentADF(TokenOf(hDev), wADF);
        return CKR_OK;
    });
}

unsigned long QXGetCurrentADF(long hDev, unsigned short* pwADF)
{
    return Guarded([&]() -> unsigned long {
        if (IsNullDeviceHandle(hDev) || !pwADF) return CKR_ARGUMENTS_BAD;
        CommandGuard g(hDev);
        if (!g.ok()) return g.status;
        unsigned long adf = 0;
        // The server call fills an unsigned long, while the caller's variable is 16 bits wide, so
        // a local takes the value and its low 16 bits are handed over.
        QXK_GetCurrentADF(TokenOf(hDev), &adf);
        *pwADF = static_cast<unsigned short>(adf & 0xFFFF);
        return CKR_OK;
    });
}

}  // extern "C"
