// KeyCommands.cpp - key writing (secure messaging), session keys and the
// temporary asymmetric key.
#include "commands/keys/KeyCommands.h"

#include "commands/CommandSupport.h"
#include "commands/device/DeviceCommands.h"
#include "core/KeyCoreGlobals.h"
#include "keymodel_interface.h"
#include "qx_app_files.h"
#include "qx_binding.h"

using namespace keycore;

// Moves keys to and from the device, with a CommandGuard held over each operation. The session key
// import goes to the plug-in's slot and gives 0x54 when that is empty; the other functions build
// their command here and transmit it with Send. SCardWriteKeyDESMAC is the involved one: it
// fetches challenges first, enciphers the key block and then appends a MAC over the command built
// so far, so its steps depend on their order and must stay under one guard.
unsigned long SCardImportSessionKey(long hDev, SymmKeyID id, QXA_AsymAID alg, unsigned char bPriKeyFID,
                                    unsigned char* pbData, unsigned long ulDataLen)
{
    CommandGuard g(hDev);
    if (!g.ok()) return g.status;
    auto fn = DevSlot<KM_DEV___SCardImportSessionKey>(g.slot()->pDevRef);
    if (!fn) return CKR_FUNCTION_NOT_SUPPORTED;
    return fn(hDev, id, alg, bPriKeyFID, pbData, ulDataLen);
}

// Asks the key for the session key under the given public key. A null pbData still sends the
// command, but only the length comes back.
unsigned long SCardExportSessionKey(long hDev, unsigned char bPubKeyFID, SymmKeyID id, unsigned char* pbData,
                                    unsigned long* pulDataLen)
{
    if (IsNullDeviceHandle(hDev) || !pulDataLen) return CKR_ARGUMENTS_BAD;
    CommandGuard g(hDev);
    if (!g.ok()) return g.status;
    Command cmd;
    cmd.Header(0x80, 0x4C, 0x00, bPubKeyFID);
    cmd.Length(1);
    cmd.AppendByte(static_cast<unsigned char>(id));
    Response resp;
    unsigned long sw = Send(hDev, cmd, resp);
    if (sw != SW_SUCCESS) return sw;
    if (pbData) {
        // Too little room gives 6, with neither the buffer nor *pulDataLen written.
        if (resp.len > *pulDataLen) return CKR_FUNCTION_FAILED;
        memcpy(pbData, resp.data, resp.len);
    }
    *pulDataLen = resp.len;
    return sw;
}

unsigned long SCardImportAysTempKey(long hDev, AsymKeyImportType type, unsigned char* pbData,
                                    unsigned long ulDataLen)
{
    if (IsNullDeviceHandle(hDev) || !pbData) return CKR_ARGUMENTS_BAD;
    CommandGuard g(hDev);
    if (!g.ok()) return g.status;
    struct Form {
        AsymKeyImportType type;
        unsigned long length;
        unsigned char p1;
    };
    // Type and exact length together identify the form, and the row supplies P1. A public key of
    // 68 bytes gets P1 2; a private key of 33 bytes matches no row and gives 7 with nothing sent.
    static const Form kForms[] = {
        {ASYM_IMPORT_PUBLIC, 135, 0},  // RSA-1024 public key, key-file form
        {ASYM_IMPORT_PUBLIC, 263, 1},  // RSA-2048 public key
        {ASYM_IMPORT_PUBLIC, 68, 2},   // SM2 public key
        {ASYM_IMPORT_PRIVATE, 34, 3},  // private key
    };
    const Form* form = nullptr;
    for (const Form& f : kForms)
        if (f.type == type && f.length == ulDataLen) form = &f;
    if (!form) return CKR_ARGUMENTS_BAD;
    Command cmd;
    cmd.Header(0x80, 0x9E, form->p1, 0x00);
    cmd.Length(ulDataLen);
    cmd.Append(pbData, ulDataLen);
    Response resp;
    return Send(hDev, cmd, resp);
}

// Sends the data in clear under class 0x80. The length is one byte, so at most 255 bytes go out;
// P1 and P2 pass through unchanged.
unsigned long SCardWriteKey(long hDev, unsigned char P1, unsigned char P2, unsigned char* pbData,
                            unsigned char bDataLen)
{
    if (IsNullDeviceHandle(hDev) || !pbData) return CKR_ARGUMENTS_BAD;
    CommandGuard g(hDev);
    if (!g.ok()) return g.status;
    Command cmd;
    cmd.Header(0x80, 0xD4, P1, P2);
    cmd.Length(bDataLen);
    cmd.Append(pbData, bDataLen);
    Response resp;
    return Send(hDev, cmd, resp);
}

unsigned long SCardWriteKeyDESMAC(long hDev, unsigned char P1, unsigned char P2, unsigned char* pbKeyData,
                                  unsigned char bKeyLen, unsigned long mode, unsigned char* pbMACKey,
                                  unsigned char /*bUnused*/)
{
    // The MAC key is needed in each mode, even the unprotected one. Key data may be null only when
    // bKeyLen is 0.
    if (IsNullDeviceHandle(hDev) || !pbMACKey || (!pbKeyData && bKeyLen)) return CKR_ARGUMENTS_BAD;
    CommandGuard g(hDev);
    if (!g.ok()) return g.status;
    if (mode > 2) return CKR_ARGUMENTS_BAD;
    if (!Bound().alg) return CKR_GENERAL_ERROR;  // no algorithm library after a failed start-up

    unsigned char challenge[16] = {};
    qx::ScopedWipe wipeChallenge(challenge, sizeof(challenge));
    // Fetched in each mode, before the branches. Its four bytes serve the DES-MAC as the start of
    // the initial value.
    unsigned long sw = SCardGetChallenge(hDev, 4, challenge);
    if (sw != SW_SUCCESS) return sw;
    unsigned char iv[8] = {};
    memcpy(iv, challenge, 4);  // the 4-byte challenge and 4 zero bytes
    // The SM4-MAC starts from a full 16-byte challenge. This second request overwrites the first
    // answer, so iv keeps the older bytes and is not used in this mode.
    if (mode == 2) {
        sw = SCardGetChallenge(hDev, 16, challenge);
        if (sw != SW_SUCCESS) return sw;
    }

    const unsigned long n = bKeyLen;
    const unsigned long block = mode == 2 ? 16 : 8;
    // For a 16-byte key, 18 bytes round up to 24 in blocks of 8 and to 32 in blocks of 16. The
    // longest key, 255 bytes, gives 272 in blocks of 16, exactly the size of the buffers below.
    const unsigned long L = KeyBlockLength(n, block);
    unsigned char plain[272] = {}, enciphered[272] = {};
    qx::ScopedWipe wipePlain(plain, sizeof(plain)), wipeEnc(enciphered, sizeof(enciphered));
    // Block layout: length byte, key, 0x80, then zeros up to L. The zeros come from the
    // initialiser of plain.
    plain[0] = bKeyLen;
    if (n) memcpy(plain + 1, pbKeyData, n);
    plain[n + 1] = 0x80;

    Command cmd;
    cmd.Header(0x84, 0xD4, P1, P2);
    if (mode == 1) {
        // No protection: Lc 0 and L + 4 zero bytes.
        cmd.Length(0);
        unsigned char zeros[280] = {};
        cmd.Append(zeros, L + 4);
        Response resp;
        return Send(hDev, cmd, resp);
    }
    if (mode == 0)
        QXA_Encrypt(QXA_SYMM_DES2, QXA_MODE_ECB, pbMACKey, 16, 0, nullptr, plain, static_cast<int>(L), enciphered);
    else
        QXA_Encrypt(QXA_SYMM_SM4, QXA_MODE_ECB, pbMACKey, 16, 0, nullptr, plain, static_cast<int>(L), enciphered);
    // The length must be set before the MAC is computed, because the MAC covers header, length and
    // ciphertext. It already counts the four MAC bytes still to come: 32 + 4 = 36 for a 16-byte
    // key in mode 2.
    cmd.Length(L + 4);
    cmd.Append(enciphered, L);

    unsigned char mac[16] = {};
    qx::ScopedWipe wipeMac(mac, sizeof(mac));
    if (mode == 0)
        QXA_DesMAC(pbMACKey, iv, cmd.bytes, static_cast<int>(cmd.len), mac);
    else
        QXA_SM4MAC(challenge, 16, cmd.bytes, static_cast<int>(cmd.len), mac, pbMACKey);
    // Only the first four MAC bytes are sent, and they are appended last since the MAC does not
    // cover itself.
    cmd.Append(mac, 4);
    Response resp;
    return Send(hDev, cmd, resp);
}
