// LineProtect.cpp - set-up, encoding and release of the protected line.
#include "LineProtect.h"

#include <dlfcn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <map>

#include "LineCipher.h"
#include "ModelSettings.h"
#include "PluginState.h"
#include "SecureBuffer.h"
#include "qx_binding.h"

uint64_t g_LineProtect_ProcID = 0;
CCriticalSection cs_LineProtect;

namespace {

constexpr unsigned long kLinePubKeyLen = 135;
constexpr unsigned long kLineSignatureLen = 128;
constexpr unsigned long kLineDataVersion = 5;
constexpr unsigned long kPubKeyCacheID = 0x3F00FF01;
constexpr unsigned long kSignatureCacheID = 0x3F00FF02;
constexpr unsigned long kDeviceKeyLineType = 2;
constexpr unsigned long kCloseCommandLen = 10;
// The longest answer the token manager takes: its data and the status word.
constexpr unsigned long kMaxLineAnswer = KEYCORE_MAX_RESPONSE_DATA + 2;

// A line key as the table keeps it: enciphered under the key's device key.
struct SLineKey {
    unsigned char bEncKey[kLineKeyLen] = {};
    int32_t nUseCount = 0;
};

std::map<std::string, SLineKey>& LineKey_map()
{
    static std::map<std::string, SLineKey> table;
    return table;
}

void* TokenOf(const _SlotInfo& slot) { return reinterpret_cast<void*>(static_cast<uintptr_t>(slot.hToken)); }


void WriteProcID(unsigned char* out)
{
    for (int i = 0; i < 4; ++i) out[i] = static_cast<unsigned char>(g_LineProtect_ProcID >> (8 * i));
}

void DropLine(_SlotInfo& slot)
{
    slot.dwLineProtect = 0;
    slot.bLineID = 0;
}

// The key's device key of type 2 (16 bytes) into key; false when it cannot be derived.
bool DeviceKey(long hDev, unsigned char* key)
{
    if (!g_callbackFunction.QXGetKeyValue) return false;
    unsigned char buf[32] = {};
    qx::ScopedWipe wipe(buf, sizeof buf);
    unsigned long len = sizeof buf;
    if (g_callbackFunction.QXGetKeyValue(hDev, kDeviceKeyLineType, buf, &len) != 0 || len < kLineKeyLen)
        return false;
    memcpy(key, buf, kLineKeyLen);
    return true;
}

// The answers a key gives in clear to a command on a logical channel that
// it has no line for (class or instruction not supported, logical channel
// not supported): a status word alone.
bool IsClearLineRefusal(const unsigned char* answer, unsigned long length)
{
    if (length != 2) return false;
    const unsigned sw = static_cast<unsigned>(answer[0]) << 8 | answer[1];
    return sw == 0x6E00 || sw == 0x6D00 || sw == 0x6881 || sw == 0x6882;
}

// Whether a decrypted answer ends in a status word that the key gives:
// 61XX to 6FXX, 90XX to 9FXX, or its own 1XXX (more data) and 2XXX (fewer
// bytes than asked). Anything else was not wrapped with this line's key.
bool IsKeyStatusWord(const unsigned char* answer, unsigned long length)
{
    if (length < 2) return false;
    const unsigned char sw1 = answer[length - 2];
    return (sw1 >= 0x61 && sw1 <= 0x6F) || (sw1 >= 0x90 && sw1 <= 0x9F) || (sw1 >= 0x10 && sw1 <= 0x2F);
}

// Sends a command and copies at most cap response bytes; false for a status
// other than 9000 or a response longer than cap.
bool Exchange(long hDev, keycore::Command& cmd, unsigned char* out, unsigned long cap, unsigned long* outLen)
{
    keycore::Response resp;
    if (PluginTransmit(hDev, cmd, resp) != SW_SUCCESS) return false;
    if (resp.len > cap || resp.len > sizeof resp.data) return false;
    if (out && resp.len) memcpy(out, resp.data, resp.len);
    if (outLen) *outLen = resp.len;
    return true;
}

// A line object (public key or its signature): the server's data cache first,
// else the key; exactly len bytes.
bool ReadLineObject(long hDev, _SlotInfo& slot, unsigned char p2, unsigned long len, unsigned long cacheID,
                    unsigned char* out)
{
    const bool useCache = slot.Config.dwServerDataCache != 0 && QXK_GetDataCache && QXK_SetDataCache;
    if (useCache) {
        unsigned long got = 0;
        if (QXK_GetDataCache(TokenOf(slot), kLineDataVersion, cacheID, 0, len, out, &got) == 0 && got == len)
            return true;
    }
    keycore::Command cmd(0x80, 0xEF, 0x01, p2);
    cmd.Length(len);
    unsigned long got = 0;
    if (!Exchange(hDev, cmd, out, len, &got) || got != len) return false;
    if (useCache) QXK_SetDataCache(TokenOf(slot), kLineDataVersion, cacheID, 0, out, len);
    return true;
}

// The key maker's line verification key, from the auxiliary library's settings.
bool LineVerifyKey(R_RSA_PUBLIC_KEY* key)
{
    char dir[QX_MODULE_PATH_SIZE] = {};
    if (!get_module_path(dir)) return false;
    std::string path = std::string(dir) + "libaux.so";
    void* aux = dlopen(path.c_str(), RTLD_LAZY | RTLD_NOLOAD);
    if (!aux) return false;
    auto getSetting = reinterpret_cast<PFN_AuxGetSetting>(dlsym(aux, "AuxGetSetting"));
    bool ok = false;
    if (getSetting) {
        unsigned char modulus[MAX_RSA_MODULUS_LEN] = {}, exponent[8] = {};
        unsigned long modLen = sizeof modulus, expLen = sizeof exponent;
        if (getSetting(AUX_SECTION_LINE_PROTECT, AUX_KEY_VERIFY_MODULUS, modulus, &modLen) == 0 &&
            getSetting(AUX_SECTION_LINE_PROTECT, AUX_KEY_VERIFY_EXPONENT, exponent, &expLen) == 0 && modLen > 0 &&
            modLen <= MAX_RSA_MODULUS_LEN && expLen > 0 && expLen <= 4) {
            memset(key, 0, sizeof *key);
            key->bits = static_cast<unsigned short>(modLen * 8);
            memcpy(key->modulus + MAX_RSA_MODULUS_LEN - modLen, modulus, modLen);
            memcpy(key->exponent + MAX_RSA_MODULUS_LEN - expLen, exponent, expLen);
            ok = true;
        }
    }
    dlclose(aux);
    return ok;
}

// The line public key is genuine: its signature (least significant byte
// first) verifies under the maker's key, PKCS#1 v1.5 with SHA-1.
bool VerifyLinePubKey(const unsigned char* pubKey, const unsigned char* signature)
{
    R_RSA_PUBLIC_KEY key;
    if (!QXA_RSA_Verify_RSAEuro || !LineVerifyKey(&key)) return false;
    unsigned char sig[kLineSignatureLen];
    for (unsigned long i = 0; i < kLineSignatureLen; ++i) sig[i] = signature[kLineSignatureLen - 1 - i];
    return QXA_RSA_Verify_RSAEuro(&key, QXA_HASH_SHA1, pubKey, static_cast<int>(kLinePubKeyLen), 1, sig,
                                  static_cast<int>(kLineSignatureLen)) != 0;
}

// Encodes the line's close command and registers it with the token server.
void RegisterCloseCommand(long hDev, _SlotInfo& slot)
{
    keycore::Command close(0x80, 0xEF, 0x03, 0x00);
    close.Length(5);
    close.AppendByte(slot.bLineID);
    WriteProcID(close.Extend(4));
    static_assert(kCloseCommandLen == 10, "80 EF 03 00 05, the line ID and the process line ID");
    unsigned char encoded[kCloseCommandLen] = {};
    if (LineProtectEncAPDU(hDev, close.bytes, kCloseCommandLen, encoded, 1) != 0) return;
    if (QXK_LineProtectRegisterLineID)
        QXK_LineProtectRegisterLineID(TokenOf(slot), g_LineProtect_ProcID, slot.bLineID, encoded, kCloseCommandLen);
}

// Keys a new line: public key and signature, the set-line-key command, the
// table entry. 0 or 5.
unsigned long KeyNewLine(long hDev, _SlotInfo& slot, const unsigned char* lineKey)
{
    unsigned char pubKey[kLinePubKeyLen] = {}, signature[kLineSignatureLen] = {};
    if (!ReadLineObject(hDev, slot, 0x00, kLinePubKeyLen, kPubKeyCacheID, pubKey) ||
        !ReadLineObject(hDev, slot, 0x01, kLineSignatureLen, kSignatureCacheID, signature) ||
        !VerifyLinePubKey(pubKey, signature))
        return CKR_GENERAL_ERROR;

    keycore::Command cmd(0x80, 0xEF, 0x02, 0x01);
    cmd.Length(kLinePubKeyLen);
    unsigned char* data = cmd.Extend(kLinePubKeyLen);
    data[0] = slot.bLineID;
    WriteProcID(data + 1);
    memcpy(data + 5, lineKey, kLineKeyLen);
    const uint16_t crc = CalCheCodeCRC(data, 5 + kLineKeyLen);
    qx::SecureWipe(data + 5, kLineKeyLen);
    if (!QXA_RSA_PubKey_Encrypt_QXKey ||
        !QXA_RSA_PubKey_Encrypt_QXKey(pubKey, static_cast<int>(kLinePubKeyLen), lineKey,
                                      static_cast<int>(kLineKeyLen), data + 5, 1))
        return CKR_GENERAL_ERROR;
    data[133] = static_cast<unsigned char>(crc >> 8);
    data[134] = static_cast<unsigned char>(crc);
    if (!Exchange(hDev, cmd, nullptr, 0, nullptr)) return CKR_GENERAL_ERROR;

    unsigned char devKey[kLineKeyLen];
    qx::ScopedWipe wipeDevKey(devKey, sizeof devKey);
    if (!DeviceKey(hDev, devKey)) return CKR_GENERAL_ERROR;
    SLineKey entry;
    if (!QXA_Encrypt || !QXA_Encrypt(QXA_SYMM_DES2, QXA_MODE_ECB, devKey, kLineKeyLen, 0, nullptr, lineKey,
                                     kLineKeyLen, entry.bEncKey))
        return CKR_GENERAL_ERROR;
    entry.nUseCount = 1;
    slot.dwLineProtect = 1;
    LineKey_map()[LineTableKey(slot)] = entry;
    return 0;
}

}  // namespace

std::string LineTableKey(const _SlotInfo& slot)
{
    // Keys of one model share their ATR and each numbers its lines on its
    // own, so the token ID keeps two keys of one process apart.
    // snprintf rather than std::to_string, whose digit table is a unique
    // symbol that would keep the plug-in from ever being unloaded.
    char token[24];
    snprintf(token, sizeof token, "@%llu", static_cast<unsigned long long>(slot.dwSlotID));
    return getATRWithLineID(slot.bATR, slot.dwATRLen < SLOTINFO_ATR_SIZE ? slot.dwATRLen : SLOTINFO_ATR_SIZE,
                            slot.bLineID) +
           token;
}

std::string getATRWithLineID(const unsigned char* atr, std::size_t atrLen, unsigned char lineID)
{
    static const char kDigits[] = "0123456789abcdef";
    std::string text;
    for (std::size_t i = 0; i < atrLen; ++i) {
        text.push_back(kDigits[atr[i] >> 4]);
        text.push_back(kDigits[atr[i] & 0x0F]);
    }
    char id[8];
    snprintf(id, sizeof id, ":%u", static_cast<unsigned>(lineID));
    return text + id;
}

void LineProtectGenProcID()
{
    CLock_LineProtect lock;
    // A forked child inherits its parent's identifier, which names the
    // parent's lines (the token server refuses it for another process): it
    // takes one of its own.
    const uint64_t pid = static_cast<uint64_t>(getpid());
    if (g_LineProtect_ProcID != 0 && (g_LineProtect_ProcID >> 16) == pid) return;
    unsigned char random[2] = {};
    if (QXA_Random) QXA_Random(random, sizeof random);
    g_LineProtect_ProcID = (pid << 16) | (static_cast<uint64_t>(random[0]) << 8) | random[1];
}

unsigned long LineProtectInit(long hDev)
{
    _SlotInfo* slot = CheckedSlot(hDev);
    if (!slot) return CKR_ARGUMENTS_BAD;
    CLock_LineProtect lock;
    if (UpperDevInfo(*slot).find("H57") == std::string::npos) {
        slot->dwLineProtect = 0;
        return 0;
    }
    LineProtectGenProcID();

    bool knownToServer = false;
    unsigned long lineID = 0;
    if (QXK_LineProtectSearchLineID &&
        QXK_LineProtectSearchLineID(TokenOf(*slot), g_LineProtect_ProcID, &lineID) == 0) {
        slot->bLineID = static_cast<unsigned char>(lineID);
        knownToServer = true;
    }

    unsigned char lineKey[kLineKeyLen] = {};
    qx::ScopedWipe wipeLineKey(lineKey, sizeof lineKey);
    bool keyHoldsLineKey = false;
    if (!knownToServer) {
        keycore::Command cmd(0x80, 0xEF, 0x00, 0x00);
        cmd.Length(4);
        WriteProcID(cmd.Extend(4));
        unsigned char resp[16] = {};
        unsigned long respLen = 0;
        if (!Exchange(hDev, cmd, resp, sizeof resp, &respLen) || respLen < 2) {
            DropLine(*slot);
            return CKR_GENERAL_ERROR;
        }
        slot->bLineID = resp[1];
        keyHoldsLineKey = resp[0] != 0;
        if (!QXA_Random || !QXA_Random(lineKey, kLineKeyLen)) {
            DropLine(*slot);
            return CKR_GENERAL_ERROR;
        }
    }

    if (knownToServer || keyHoldsLineKey) {
        auto it = LineKey_map().find(LineTableKey(*slot));
        if (it == LineKey_map().end()) {
            DropLine(*slot);
            return CKR_GENERAL_ERROR;
        }
        it->second.nUseCount += 1;
        slot->dwLineProtect = 1;
        if (!knownToServer) RegisterCloseCommand(hDev, *slot);
        return 0;
    }

    if (KeyNewLine(hDev, *slot, lineKey) != 0) {
        DropLine(*slot);
        return CKR_GENERAL_ERROR;
    }
    if (slot->bDisplayKey) SCardSetLanguage(hDev, 0);
    RegisterCloseCommand(hDev, *slot);
    return 0;
}

unsigned long LineProtectEncAPDU(long hDev, const unsigned char* input, unsigned long length, unsigned char* output,
                                 short encrypt)
{
    _SlotInfo* slot = CheckedSlot(hDev);
    if (!slot) return CKR_ARGUMENTS_BAD;
    if (!input || !output) return CKR_ARGUMENTS_BAD;
    CLock_LineProtect lock;
    auto it = LineKey_map().find(LineTableKey(*slot));
    if (it == LineKey_map().end()) return CKR_GENERAL_ERROR;
    unsigned char devKey[kLineKeyLen], lineKey[kLineKeyLen];
    qx::ScopedWipe wipeDevKey(devKey, sizeof devKey);
    qx::ScopedWipe wipeLineKey(lineKey, sizeof lineKey);
    if (!DeviceKey(hDev, devKey) || !QXA_Decrypt ||
        !QXA_Decrypt(QXA_SYMM_DES2, QXA_MODE_ECB, devKey, kLineKeyLen, 0, nullptr, it->second.bEncKey, kLineKeyLen,
                     lineKey))
        return CKR_GENERAL_ERROR;
    if (encrypt) {
        if (output != input) memmove(output, input, length);
        EAL_Encode_APDU(lineKey, slot->bLineID, output, length);
        return 0;
    }
    // A key that has no line for the channel answers in clear; decrypting
    // that answer would make a random status word of it.
    if (IsClearLineRefusal(input, length)) return CKR_GENERAL_ERROR;
    if (length > kMaxLineAnswer) return CKR_GENERAL_ERROR;
    unsigned char answer[kMaxLineAnswer];
    qx::ScopedWipe wipeAnswer(answer, sizeof answer);
    memcpy(answer, input, length);
    EAL_Decode_APDU(lineKey, answer, length);
    if (!IsKeyStatusWord(answer, length)) return CKR_GENERAL_ERROR;
    memcpy(output, answer, length);
    return 0;
}

unsigned long LineProtectRelease(long hDev)
{
    _SlotInfo* slot = CheckedSlot(hDev);
    if (!slot) return CKR_ARGUMENTS_BAD;
    CLock_LineProtect lock;
    // Only a record that holds a line releases one: a plain key of the same
    // ATR must not take another record's line down.
    if (slot->dwLineProtect) {
        auto it = LineKey_map().find(LineTableKey(*slot));
        if (it != LineKey_map().end()) {
            it->second.nUseCount -= 1;
            if (it->second.nUseCount <= 0 && QXK_LineProtectReleaseLineID)
                QXK_LineProtectReleaseLineID(TokenOf(*slot), g_LineProtect_ProcID, slot->bLineID);
        }
    }
    DropLine(*slot);
    return 0;
}

unsigned long LineProtectNeedEncrypt(const unsigned char* apdu, unsigned long length)
{
    if (!apdu || length < 2) return 1;
    switch (apdu[1]) {
    case 0x19:
    case 0x12:
        return 1;
    case 0xEF:
        return (length > 2 && apdu[2] == 0x03) ? 0 : 1;
    default:
        return 0;
    }
}

unsigned long LineProtectAPDUOverTime(const unsigned char* apdu, unsigned long length, unsigned long* timeClass)
{
    unsigned long cls = 3;
    unsigned long noRetry = 0;
    if (apdu && length >= 2) {
        switch (apdu[1]) {
        case 0x4E: case 0xCE: case 0xE5: case 0x24: case 0x2C: case 0x20:
            cls = 300;
            break;
        case 0x82: case 0xC2: case 0x42:
            noRetry = 1;
            break;
        default:
            break;
        }
    }
    if (timeClass) *timeClass = cls;
    return noRetry;
}

unsigned long LanguageFromEnvironment()
{
    const char* lang = getenv("LANG");
    if (!lang) return 0;
    std::string upper(lang);
    for (char& c : upper) c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
    if (upper.find("ZH_") == std::string::npos) return 2;
    if (upper.find("ZH_CN") != std::string::npos || upper.find("ZH_HANS") != std::string::npos) return 1;
    return 3;
}

unsigned long SCardSetLanguage(long hDev, unsigned long language)
{
    if (language == 0) {
        language = LanguageFromEnvironment();
        if (language == 0) return CKR_FUNCTION_NOT_SUPPORTED;
    }
    keycore::Command cmd(0x80, 0x2A, 0x9E, 0xEE);
    cmd.Length(4);
    const unsigned char item[4] = {0x0A, 0x00, 0x01, static_cast<unsigned char>(language)};
    cmd.Append(item, sizeof item);
    keycore::Response resp;
    return PluginTransmit(hDev, cmd, resp);
}
