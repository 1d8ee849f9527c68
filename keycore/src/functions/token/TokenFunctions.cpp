// TokenFunctions.cpp - exported token functions for the key as a whole and
// the application's records: serial number, life cycle, ATR, random bytes,
// free space, label, provider name, PKCS#11 token information and the
// application flag bytes. Each runs in the token function frame.
#include <string.h>

#include <string>

#include "SecureBuffer.h"
#include "commands/CommandSupport.h"
#include "commands/device/DeviceCommands.h"
#include "commands/files/FileCommands.h"
#include "device/DeviceTable.h"
#include "functions/frame/TokenFrame.h"
#include "functions/token/TokenInfoImage.h"
#include "keycore_api.h"
#include "qx_app_files.h"

using namespace keycore;

namespace {

constexpr unsigned long kChallengeLen = 8;
constexpr std::size_t kLabelLen = KEYCORE_LABEL_LEN;
constexpr std::size_t kSerialFieldLen = 16;
constexpr std::size_t kProviderScrubbed = 64;
// Longest serial number text scanned from a caller (the command's room).
constexpr std::size_t kSerialScanMax = KEYCORE_MAX_COMMAND;

// Steps 3 and 4 of the frame: 7 for 0, all-ones or a missing required
// pointer, 0x32 for a handle that is not live.
KeyCoreResult CheckCall(long hDev, bool pointersGiven)
{
    // Callers pass true for pointersGiven when they have no pointer to check or have checked it
    // already. The null tests come first, so a missing pointer is reported as a bad argument even
    // when the handle is also dead.
    if (IsNullDeviceHandle(hDev) || !pointersGiven) return CKR_ARGUMENTS_BAD;
    return CheckTokenHandle(hDev);
}

// The frame variant "checked before the guard": no log line, no transaction.
bool LiveBeforeGuard(long hDev) { return !IsNullDeviceHandle(hDev) && IsNDHandleRegistered(hDev); }

// Bounded copy for log lines: a null pointer gives an empty text, and a text without a NUL is cut
// at the given length.
std::string Text(const char* s, std::size_t most) { return s ? std::string(s, strnlen(s, most)) : std::string(); }

// __ReadSN: the record's serial number when it holds one, else the key's.
unsigned long ReadSerial(long hDev, char* szSN)
{
    // Callers must hold the guard and have checked the handle, because the slot pointer is
    // dereferenced untested. szSN needs room for KEYCORE_SN_BUFFER bytes.
    const _SlotInfo& slot = *SlotFromHandle(hDev);
    const std::size_t held = strnlen(slot.szSN, sizeof slot.szSN);
    if (held) {
        // The record's field may be full without a NUL, and its size need not match the caller's
        // buffer, so the copy is cut to leave one byte for the terminator.
        const std::size_t n = held < KEYCORE_SN_BUFFER - 1 ? held : KEYCORE_SN_BUFFER - 1;
        memcpy(szSN, slot.szSN, n);
        szSN[n] = 0;
        return CKR_OK;
    }
    unsigned char sn[KEYCORE_SN_BUFFER] = {};
    unsigned long len = sizeof sn - 1;  // room for the NUL
    const unsigned long sw = SCardGetSN(hDev, sn, &len);
    if (sw == SW_SUCCESS) {
        // The caller's buffer is written only on success. QXInitADF depends on this: its zeroed
        // buffer stays an empty text when the key cannot be read.
        memcpy(szSN, sn, len);
        szSN[len] = 0;
    }
    return TransSCardSW(sw);
}

unsigned long ReadSN(long hDev, char* szSN)
{
    CLock_KeyCoreAPI guard(hDev);
    LogA(KC_TAG, 0, 0, "Enter QXReadSN hDev=0x%x", X32(hDev));
    if (KeyCoreResult r = CheckCall(hDev, szSN != nullptr)) return r;
    const unsigned long r = ReadSerial(hDev, szSN);
    // After a failure szSN may hold whatever the caller left in it, so an empty text is logged
    // instead.
    LogA(KC_TAG, 0, 0, "Exit  QXReadSN hDev=0x%x,szSN=%s,dwRet=0x%x", X32(hDev),
         r == CKR_OK ? Text(szSN, KEYCORE_SN_BUFFER).c_str() : "", X32(r));
    return r;
}

unsigned long WriteSN(long hDev, char* szSN)
{
    // Refuses a dead handle without waiting for the lock or writing a log line. CheckCall repeats
    // the test under the guard, because the key may have been removed while this thread waited.
    if (!LiveBeforeGuard(hDev) || !szSN) return CKR_ARGUMENTS_BAD;
    CLock_KeyCoreAPI guard(hDev);
    // The scan stops at the command's room, so a longer text would be written cut at that length.
    // The NUL is not part of what is sent.
    const std::size_t len = strnlen(szSN, kSerialScanMax);
    LogA(KC_TAG, 0, 0, "Enter QXWriteSN hDev=0x%x,szSN=%s", X32(hDev), std::string(szSN, len).c_str());
    if (KeyCoreResult r = CheckCall(hDev, true)) return r;
    // The next read asks the key.
    _SlotInfo& slot = *SlotFromHandle(hDev);
    // Cleared before the write and whatever its outcome: after a refusal too, ReadSerial then
    // finds an empty field and fetches the number from the key rather than returning a stale one.
    memset(slot.szSN, 0, sizeof slot.szSN);
    const unsigned long r =
        TransSCardSW(SCardSetSN(hDev, reinterpret_cast<const unsigned char*>(szSN), static_cast<unsigned long>(len)));
    LogA(KC_TAG, 0, 0, "Exit  QXWriteSN hDev=0x%x,dwRet=0x%x", X32(hDev), X32(r));
    return r;
}

unsigned long GetLifeCycle(long hDev, unsigned char* pbLifeCycle)
{
    CLock_KeyCoreAPI guard(hDev);
    LogA(KC_TAG, 0, 0, "Enter QXGetLifeCycle hDev=0x%x", X32(hDev));
    if (KeyCoreResult r = CheckCall(hDev, pbLifeCycle != nullptr)) return r;
    const unsigned long r = TransSCardSW(SCardGetLifeCycle(hDev, pbLifeCycle));
    // The life cycle byte is read back for the log only on success, since the caller may not have
    // initialised it.
    LogA(KC_TAG, 0, 0, "Exit  QXGetLifeCycle hDev=0x%x,*pbLifeCycle=0x%x,dwRet=0x%x", X32(hDev),
         r == CKR_OK ? static_cast<unsigned>(*pbLifeCycle) : 0u, X32(r));
    return r;
}

unsigned long SetLifeCycle(long hDev, unsigned char bLifeCycle)
{
    CLock_KeyCoreAPI guard(hDev);
    LogA(KC_TAG, 0, 0, "Enter QXSetLifeCycle hDev=0x%x,bLifeCycle=0x%x", X32(hDev), static_cast<unsigned>(bLifeCycle));
    // There is no pointer to check. The value itself goes to the key unjudged, and a refusal comes
    // back through the translated status word.
    if (KeyCoreResult r = CheckCall(hDev, true)) return r;
    const unsigned long r = TransSCardSW(SCardSetLifeCycle(hDev, bLifeCycle));
    LogA(KC_TAG, 0, 0, "Exit  QXSetLifeCycle hDev=0x%x,dwRet=0x%x", X32(hDev), X32(r));
    return r;
}

unsigned long GetATR(long hDev, unsigned char* pbATR, unsigned long* pdwATRLen)
{
    // The incoming value of *pdwATRLen is not used as a capacity: pbATR must have room for
    // KEYCORE_ATR_BUFFER bytes, which is what the read from the key is allowed to fill.
    if (!LiveBeforeGuard(hDev) || !pbATR || !pdwATRLen) return CKR_ARGUMENTS_BAD;
    CLock_KeyCoreAPI guard(hDev);
    LogA(KC_TAG, 0, 0, "Enter QXGetATR hDev=0x%x", X32(hDev));
    if (KeyCoreResult r = CheckCall(hDev, true)) return r;
    const _SlotInfo& slot = *SlotFromHandle(hDev);
    // An ATR already held in the slot record is answered without a command to the key. The
    // recorded length is capped at the array's size so that the copy cannot run past bATR.
    if (slot.dwATRLen) {
        const unsigned long n = slot.dwATRLen < SLOTINFO_ATR_SIZE ? slot.dwATRLen : SLOTINFO_ATR_SIZE;
        memcpy(pbATR, slot.bATR, n);
        *pdwATRLen = n;
        // In the format, %B consumes two arguments, the bytes and their count, which is why the
        // length is passed twice. Dropping one would shift the arguments after it.
        LogA(KC_TAG, 0, 0, "Exit  SCardGetATR (pSI->dwATRLen) hDev=0x%x,pbATR=%B,*pdwATRLen=0x%x,dwRet=0x%x",
             X32(hDev), pbATR, X32(n), X32(n), 0u);
        return CKR_OK;
    }
    unsigned long len = KEYCORE_ATR_BUFFER;
    const unsigned long r = TransSCardSW(SCardGetATR(hDev, pbATR, &len));
    // On failure the caller's length stays untouched, and len is set to zero so that the log line
    // prints none of the buffer.
    if (r == CKR_OK) *pdwATRLen = len;
    else len = 0;
    LogA(KC_TAG, 0, 0, "Exit  SCardGetATR hDev=0x%x,pbATR=%B,*pdwATRLen=0x%x,dwRet=0x%x", X32(hDev), pbATR, X32(len),
         X32(len), X32(r));
    return r;
}

// Random bytes in challenges of 8: whole ones straight into the caller's
// buffer, the last part from one more challenge.
unsigned long GetRandom(long hDev, unsigned long dwRandomLen, unsigned char* pbRandom)
{
    CLock_KeyCoreAPI guard(hDev);
    LogA(KC_TAG, 0, 0, "Enter QXGetRandom hDev=0x%x,dwRandomLen=0x%x", X32(hDev), X32(dwRandomLen));
    // A length of zero is refused as a bad argument, so the loop below runs at least once and sw
    // comes from a real challenge.
    if (KeyCoreResult r = CheckCall(hDev, pbRandom && dwRandomLen)) return r;
    unsigned long sw = SW_SUCCESS;
    // For 20 bytes, two challenges fill offsets 0 to 7 and 8 to 15. Then 4 bytes are missing, so a
    // third challenge is fetched into the local buffer and its first 4 bytes are copied to offset
    // 16.
    for (unsigned long at = 0; at < dwRandomLen;) {
        const unsigned long missing = dwRandomLen - at;
        if (missing >= kChallengeLen) {
            sw = SCardGetChallenge(hDev, kChallengeLen, pbRandom + at);
            // Bytes fetched before a failure remain in the caller's buffer, so its content counts
            // only when the call returns CKR_OK.
            if (sw != SW_SUCCESS) break;
            at += kChallengeLen;
        } else {
            unsigned char last[kChallengeLen] = {};
            // Set up before the challenge is fetched, so the buffer is wiped on the break path
            // too, along with the bytes that are not handed out.
            qx::ScopedWipe wipe(last, sizeof last);
            sw = SCardGetChallenge(hDev, kChallengeLen, last);
            if (sw != SW_SUCCESS) break;
            memcpy(pbRandom + at, last, missing);
            // Ends the loop exactly at the requested length. Adding a full challenge length
            // instead would step past it and could wrap for lengths near the type's maximum.
            at = dwRandomLen;
        }
    }
    const unsigned long r = TransSCardSW(sw);
    // The bytes may become a caller's key: their length only.
    LogA(KC_TAG, 0, 0, "Exit  QXGetRandom hDev=0x%x,dwRandomLen=0x%x,dwRet=0x%x", X32(hDev), X32(dwRandomLen), X32(r));
    return r;
}

unsigned long GetFreeSpace(long hDev, short bMF, unsigned long* pdwFreeSpace)
{
    CLock_KeyCoreAPI guard(hDev);
    LogA(KC_TAG, 0, 0, "Enter QXGetFreeSpace hDev=0x%x,bMF=0x%x", X32(hDev), static_cast<unsigned>(bMF));
    if (KeyCoreResult r = CheckCall(hDev, pdwFreeSpace != nullptr)) return r;
    // bMF is handed on as given, so the command decides between master file and application; the
    // result goes straight into the caller's variable.
    const unsigned long r = TransSCardSW(SCardGetFreeSpace(hDev, bMF, pdwFreeSpace));
    LogA(KC_TAG, 0, 0, "Exit  QXGetFreeSpace hDev=0x%x,*pdwFreeSpace=0x%x,dwRet=0x%x", X32(hDev),
         r == CKR_OK ? X32(*pdwFreeSpace) : 0u, X32(r));
    return r;
}

// File 2 of the master file (bMF) or of the current application.
unsigned long ReadLabelFile(long hDev, bool mf, unsigned char* data, unsigned long* len)
{
    // The label is read from offset 0 in both files, because the token information image also
    // begins with its 32 label bytes.
    return mf ? SCardReadMFBin(hDev, QX_MF_LABEL_FID, 0, data, len) : SCardReadBin(hDev, QX_EF_TOKENINFO, 0, data, len);
}
unsigned long WriteLabelFile(long hDev, bool mf, const unsigned char* data, unsigned long len)
{
    // In the application's file the label is only the start of a larger image, so callers must
    // pass no more than the label length or they would overwrite the manufacturer field behind it.
    return mf ? SCardUpdateMFBin(hDev, QX_MF_LABEL_FID, 0, data, len)
              : SCardUpdateBin(hDev, QX_EF_TOKENINFO, 0, data, len);
}

// szLabel needs 33 bytes: the 32 label bytes are copied in full, whatever the label's length, and
// a NUL follows them.
unsigned long ReadLabel(long hDev, char* szLabel, short bMF)
{
    CLock_KeyCoreAPI guard(hDev);
    LogA(KC_TAG, 0, 0, "Enter QXReadLabel hDev=0x%x", X32(hDev));
    if (KeyCoreResult r = CheckCall(hDev, szLabel != nullptr)) return r;
    // Zeroed first, so a file shorter than the label leaves NULs behind the bytes that were read.
    unsigned char label[kLabelLen] = {};
    unsigned long len = sizeof label;
    // The status word is not passed on: whatever the reason, the caller gets KCR_FILE_READ_FAILED
    // and szLabel is unchanged.
    if (ReadLabelFile(hDev, bMF != 0, label, &len) != SW_SUCCESS) {
        LogA(KC_TAG, 0, 0, "Exit  QXReadLabel hDev=0x%x,dwRet=0x%x", X32(hDev), X32(KCR_FILE_READ_FAILED));
        return KCR_FILE_READ_FAILED;
    }
    // A label that fills its 32 bytes still ends as a text.
    memcpy(szLabel, label, kLabelLen);
    szLabel[kLabelLen] = 0;
    LogA(KC_TAG, 0, 0, "Exit  QXReadLabel hDev=0x%x,szLabel=%s,dwRet=0x%x", X32(hDev), szLabel, 0u);
    return CKR_OK;
}

unsigned long WriteLabel(long hDev, char* szLabel, short bMF)
{
    CLock_KeyCoreAPI guard(hDev);
    // Logged before the pointer check, which works because Text turns a null label into an empty
    // text.
    LogA(KC_TAG, 0, 0, "Enter QXWriteLabel hDev=0x%x,szLabel=%s", X32(hDev), Text(szLabel, kLabelLen + 1).c_str());
    if (KeyCoreResult r = CheckCall(hDev, szLabel != nullptr)) return r;
    unsigned long r = CKR_OK;
    // Looking one character past the limit tells a label of exactly 32 characters, which is
    // accepted, from a longer one, which is refused without touching the key.
    const std::size_t len = strnlen(szLabel, kLabelLen + 1);
    if (len > kLabelLen) {
        r = CKR_ARGUMENTS_BAD;
    } else {
        // The full 32 bytes are written, not just the text: the label ABC goes out as 3 letters
        // and 29 zeros, so nothing of a longer earlier label survives.
        unsigned char label[kLabelLen + 1] = {};
        memcpy(label, szLabel, len);
        if (WriteLabelFile(hDev, bMF != 0, label, kLabelLen) != SW_SUCCESS) r = KCR_FILE_WRITE_FAILED;
    }
    LogA(KC_TAG, 0, 0, "Exit  QXWriteLabel hDev=0x%x,dwRet=0x%x", X32(hDev), X32(r));
    return r;
}

unsigned long GetProviderName(long hDev, char* szProvName)
{
    LogA(KC_TAG, 0, 0, "Enter QXGetProviderName hDev=0x%x", X32(hDev));
    if (IsNullDeviceHandle(hDev) || !szProvName) return CKR_ARGUMENTS_BAD;
    CommandGuard g(hDev);  // the record's lock, no transaction
    // Apart from a bad argument, a guard that could not be set up is reported as a removed device,
    // so callers see just these two codes for it.
    if (!g.ok()) return g.status == CKR_ARGUMENTS_BAD ? CKR_ARGUMENTS_BAD : CKR_DEVICE_REMOVED;
    const _SlotInfo& slot = *g.slot();
    // The scan stops one short of the provider buffer's size, which leaves room for the NUL;
    // szProvName must hold KEYCORE_PROVIDER_BUFFER bytes.
    const std::size_t n = strnlen(slot.szProviderName, KEYCORE_PROVIDER_BUFFER - 1);
    memcpy(szProvName, slot.szProviderName, n);
    szProvName[n] = 0;
    // An erased configuration field reads as 0xFF bytes: they end the name.
    for (std::size_t i = 0; i < kProviderScrubbed && i <= n; ++i)
        if (static_cast<unsigned char>(szProvName[i]) == 0xFF) szProvName[i] = 0;
    LogA(KC_TAG, 0, 0, "Exit  QXGetProviderName hDev=0x%x,szProvName=%s,dwRet=0x%x", X32(hDev), szProvName, 0u);
    return CKR_OK;
}

// LQXReadTokenInfo: the application's image, the key's label from the master
// file and the serial number from the key, into the caller's record.
unsigned long ReadTokenInfoBody(long hDev, unsigned char* pTokenInfo)
{
    // Returns from several places without logging; the wrapper ReadTokenInfo writes the enter and
    // exit lines around it.
    CLock_KeyCoreAPI guard(hDev);
    if (KeyCoreResult r = CheckCall(hDev, pTokenInfo != nullptr)) return r;
    unsigned char image[kTokenInfoImageLen] = {};
    unsigned long len = sizeof image;
    // A short image is refused as well, since the conversion takes its fields from fixed offsets
    // and would turn missing bytes into zero values.
    if (SCardReadBin(hDev, QX_EF_TOKENINFO, 0, image, &len) != SW_SUCCESS || len != sizeof image)
        return KCR_FILE_READ_FAILED;
    unsigned char label[kLabelLen] = {};
    len = sizeof label;
    if (SCardReadMFBin(hDev, QX_MF_LABEL_FID, 0, label, &len) != SW_SUCCESS) return KCR_FILE_READ_FAILED;
    // The label from the master file replaces the one stored in the application's image, so the
    // caller sees the key's label.
    memcpy(image, label, kLabelLen);
    char serial[KEYCORE_SN_BUFFER] = {};
    if (unsigned long r = ReadSerial(hDev, serial)) return r;
    const std::size_t serialLen = strnlen(serial, sizeof serial);
    // A serial number longer than its 16-byte field is refused, not cut, because a shortened
    // number would identify a different key.
    if (serialLen > kSerialFieldLen) return CKR_HOST_MEMORY;
    // Clears the stored number first: a 12-character serial is then followed by 4 zeros instead of
    // the tail of the old one. One of 16 characters fills the field and has no NUL.
    memset(image + 80, 0, kSerialFieldLen);
    memcpy(image + 80, serial, serialLen);
    TokenInfoRecord record;
    TokenInfoRecordFromImage(image, record);
    // Copied as bytes, so pTokenInfo needs no particular alignment, but it must have room for
    // kTokenInfoRecordBytes.
    memcpy(pTokenInfo, &record, kTokenInfoRecordBytes);
    return CKR_OK;
}

unsigned long ReadTokenInfo(long hDev, unsigned char* pTokenInfo)
{
    LogA(KC_TAG, 0, 0, "Enter QXReadTokenInfo hDev=0x%x", X32(hDev));
    const unsigned long r = ReadTokenInfoBody(hDev, pTokenInfo);
    LogA(KC_TAG, 0, 0, "Exit  QXReadTokenInfo hDev=0x%x,dwRet=0x%x", X32(hDev), X32(r));
    return r;
}

// The counterpart of ReadTokenInfo. The record's serial number is stored in the application's
// image only; a later read replaces it with the result of ReadSerial.
unsigned long WriteTokenInfo(long hDev, unsigned char* pTokenInfo)
{
    CLock_KeyCoreAPI guard(hDev);
    LogA(KC_TAG, 0, 0, "Enter QXWriteTokenInfo hDev=0x%x", X32(hDev));
    if (KeyCoreResult r = CheckCall(hDev, pTokenInfo != nullptr)) return r;
    TokenInfoRecord record;
    // Zeroed first, so any part of the structure beyond the bytes taken from the caller has a
    // defined value.
    memset(&record, 0, sizeof record);
    memcpy(&record, pTokenInfo, kTokenInfoRecordBytes);
    unsigned char image[kTokenInfoImageLen];
    TokenInfoImageFromRecord(record, image);
    unsigned long r = CKR_OK;
    // The image starts with the label, so both files receive the same one. The master file is
    // written only after the application's file succeeded; if that second write fails, the first
    // is not undone.
    if (SCardUpdateBin(hDev, QX_EF_TOKENINFO, 0, image, sizeof image) != SW_SUCCESS ||
        SCardUpdateMFBin(hDev, QX_MF_LABEL_FID, 0, image, kLabelLen) != SW_SUCCESS)
        r = KCR_FILE_WRITE_FAILED;
    LogA(KC_TAG, 0, 0, "Exit  QXWriteTokenInfo hDev=0x%x,dwRet=0x%x", X32(hDev), X32(r));
    return r;
}

unsigned long SetAppFlags(long hDev, AppFLGType type, unsigned char bValue)
{
    CLock_KeyCoreAPI guard(hDev);
    LogA(KC_TAG, 0, 0, "Enter QXSetAppFlags hDev=0x%x ,type=%d, bValue=0x%x", X32(hDev), static_cast<int>(type),
         static_cast<unsigned>(bValue));
    if (KeyCoreResult r = CheckCall(hDev, true)) return r;
    // The flag type is itself the byte offset in the flag file, so renumbering the enumeration
    // would move flags already stored on keys. Only this one byte is written, and its neighbours
    // keep their values.
    const unsigned long sw = SCardUpdateBin(hDev, QX_EF_APPFLAGS, static_cast<unsigned long>(type), &bValue, 1);
    LogA(KC_TAG, 0, 0, "Exit  QXSetAppFlags hDev=0x%x,dwRet=0x%x", X32(hDev), X32(sw));
    return TransSCardSW(sw);
}

unsigned long GetAppFlags(long hDev, AppFLGType type, unsigned char* pbValue)
{
    CLock_KeyCoreAPI guard(hDev);
    LogA(KC_TAG, 0, 0, "Enter QXGetAppFlags hDev=0x%x", X32(hDev));
    if (KeyCoreResult r = CheckCall(hDev, pbValue != nullptr)) return r;
    unsigned char value = 0;
    unsigned long len = 1;
    const unsigned long sw = SCardReadBin(hDev, QX_EF_APPFLAGS, static_cast<unsigned long>(type), &value, &len);
    // Reading into a local first leaves the caller's byte alone unless exactly one byte came back.
    if (sw == SW_SUCCESS && len == 1) *pbValue = value;
    // The log shows the raw status word, while the caller receives its translation, so the two
    // values can differ.
    LogA(KC_TAG, 0, 0, "Exit  QXGetAppFlags hDev=0x%x,dwRet=0x%x", X32(hDev), X32(sw));
    return TransSCardSW(sw);
}

}  // namespace

extern "C" {

// The exported functions only forward their arguments into Guarded. The lambda captures them by
// reference, which holds because Guarded runs it before the wrapper returns.
unsigned long QXReadSN(long hDev, char* szSN) { return Guarded([&] { return ReadSN(hDev, szSN); }); }
unsigned long QXWriteSN(long hDev, char* szSN) { return Guarded([&] { return WriteSN(hDev, szSN); }); }
unsigned long QXGetLifeCycle(long hDev, unsigned char* pbLifeCycle)
{
    return Guarded([&] { return GetLifeCycle(hDev, pbLifeCycle); });
}
unsigned long QXSetLifeCycle(long hDev, unsigned char bLifeCycle)
{
    return Guarded([&] { return SetLifeCycle(hDev, bLifeCycle); });
}
unsigned long QXGetATR(long hDev, unsigned char* pbATR, unsigned long* pdwATRLen)
{
    return Guarded([&] { return GetATR(hDev, pbATR, pdwATRLen); });
}
unsigned long QXGetRandom(long hDev, unsigned long dwRandomLen, unsigned char* pbRandom)
{
    return Guarded([&] { return GetRandom(hDev, dwRandomLen, pbRandom); });
}
unsigned long QXGetFreeSpace(long hDev, short bMF, unsigned long* pdwFreeSpace)
{
    return Guarded([&] { return GetFreeSpace(hDev, bMF, pdwFreeSpace); });
}
unsigned long QXReadLabel(long hDev, char* szLabel, short bMF)
{
    return Guarded([&] { return ReadLabel(hDev, szLabel, bMF); });
}
unsigned long QXWriteLabel(long hDev, char* szLabel, short bMF)
{
    return Guarded([&] { return WriteLabel(hDev, szLabel, bMF); });
}
unsigned long QXGetProviderName(long hDev, char* szProvName)
{
    return Guarded([&] { return GetProviderName(hDev, szProvName); });
}
unsigned long QXReadTokenInfo(long hDev, unsigned char* pTokenInfo)
{
    return Guarded([&] { return ReadTokenInfo(hDev, pTokenInfo); });
}
unsigned long QXWriteTokenInfo(long hDev, unsigned char* pTokenInfo)
{
    return Guarded([&] { return WriteTokenInfo(hDev, pTokenInfo); });
}
unsigned long QXSetAppFlags(long hDev, AppFLGType type, unsigned char bValue)
{
    return Guarded([&] { return SetAppFlags(hDev, type, bValue); });
}
unsigned long QXGetAppFlags(long hDev, AppFLGType type, unsigned char* pbValue)
{
    return Guarded([&] { return GetAppFlags(hDev, type, pbValue); });
}

}  // extern "C"
