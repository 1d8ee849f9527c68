// AppDirectory.cpp - creation, initialisation and file deletion of the
// application directory.
#include "AppDirectory.h"

#include <cstring>
#include <string>

#include "ApduMac.h"
#include "AppFlags.h"
#include "ContainerIndex.h"
#include "FilePrimitives.h"
#include "PinCommands.h"
#include "PluginState.h"
#include "ProtectedPIN.h"
#include "SecretPIN.h"
#include "SecureBuffer.h"
#include "aux_api.h"
#include "qx_binding.h"

namespace keymodel {

namespace {

// Builds the application directory on a key, resets an existing one for a new holder, and erases
// single files. CreateADF checks its arguments, authenticates to the master file, lets
// CreateDirectory make the files and key records in order, and then writes the token information.
// InitADF keeps the files but clears the previous keys and the container index, and sets the user
// PIN as its last required step. Both reach the key through the g_callbackFunction table, whose
// entries are tested before most uses, and both turn status words into library error codes.
constexpr char kLogTag[] = "Keycore_Reg";
constexpr char kManufacturer[] = "Quillonix System Co.,Ltd";
constexpr uint32_t kTokenInfoFlags = 0x0088060D;
constexpr unsigned long kChallengeLen = kPinChallengeLen;

// The key types DeriveKey asks QXGetKeyValue for; CreateDirectory needs all three before it writes
// its first key record.
constexpr unsigned kKeyTypeMF = 1, kKeyTypeApp = 2, kKeyTypeTrade = 14;

// The ten-byte header that Create hands to CreateFile to describe a new file.
struct Template {
    unsigned char b[10];
};
constexpr Template kKeysFile = {{0x3F, 0x02, 0x00, 0xFF, 0xEF, 0xFF, 0xFF, 0xFF, 0xEF, 0xFF}};
constexpr Template kChangeFlagFile = {{0x28, 0x01, 0x02, 0xF0, 0xF1, 0xFF, 0xDF, 0xFF, 0xFF, 0xFF}};
constexpr Template kVersionFile = {{0x28, 0x00, 0x84, 0xF1, 0xF1, 0xFF, 0xDF, 0xFF, 0xFF, 0xFF}};
constexpr Template kTokenInfoFile = {{0x28, 0x00, 0xD0, 0xF1, 0xF1, 0xFF, 0xDF, 0xFF, 0xFF, 0xFF}};
constexpr Template kSecProbeFile = {{0x28, 0x00, 0x01, 0xF3, 0xF1, 0xFF, 0xDF, 0xFF, 0xFF, 0xFF}};
constexpr Template kPriKeyFile = {{0x3D, 0x02, 0x8A, 0x33, 0x33, 0xEF, 0xDF, 0x01, 0x01, 0xEF}};
constexpr Template kPubKeyFile = {{0x3E, 0x01, 0x07, 0xF1, 0xF1, 0xF1, 0xDF, 0xFF, 0x01, 0xFF}};

// The header of a binary file whose size depends on the configuration. The size goes in high byte
// first, so 832 (0x0340) becomes 0x03, 0x40; it must fit in 16 bits.
Template SizedBinary(unsigned long size)
{
    return {{0x28, static_cast<unsigned char>(size >> 8), static_cast<unsigned char>(size), 0xF1, 0xF1, 0xFF, 0xDF,
             0xFF, 0xFF, 0xFF}};
}

unsigned long Create(long hDev, unsigned long fid, const Template& t)
{
    return CreateFile(hDev, fid, t.b, sizeof t.b);
}

// Returns 0 only for a full 16-byte key. A call that succeeds with another length becomes
// CKR_GENERAL_ERROR, so callers need to test for nothing but a non-zero result.
unsigned long DeriveKey(long hDev, unsigned type, unsigned char key[16])
{
    if (!g_callbackFunction.QXGetKeyValue) return CKR_FUNCTION_NOT_SUPPORTED;
    unsigned long len = 16;
    const unsigned long r = g_callbackFunction.QXGetKeyValue(hDev, type, key, &len);
    return r == 0 && len == 16 ? 0 : (r ? r : CKR_GENERAL_ERROR);
}

// The record length travels as a single byte, hence the limit of 0xFF. macKey must be the key that
// the card expects for this record, and that changes after the first one.
unsigned long WriteKeyRecord(long hDev, unsigned char p2, unsigned char* record, std::size_t len,
                             unsigned char* macKey)
{
    if (!g_callbackFunction.SCardWriteKeyDESMAC || len > 0xFF) return CKR_FUNCTION_NOT_SUPPORTED;
    return g_callbackFunction.SCardWriteKeyDESMAC(hDev, 1, p2, record, static_cast<unsigned char>(len), 2, macKey,
                                                  0);
}

unsigned long ZeroFill(long hDev, unsigned long fid, unsigned long size)
{
    if (!g_callbackFunction.SCardUpdateBin) return CKR_FUNCTION_NOT_SUPPORTED;
    const std::string zeros(size, '\0');
    return g_callbackFunction.SCardUpdateBin(hDev, fid, 0, reinterpret_cast<const unsigned char*>(zeros.data()),
                                             size);
}

// The creation proper; the status word of the first step that fails.
unsigned long CreateDirectory(long hDev, const char* name, std::size_t nameLen, const unsigned char* userPIN,
                              std::size_t userLen, unsigned char userRetry, const unsigned char* soPIN,
                              std::size_t soLen, unsigned char soRetry, uint16_t dfID, uint16_t dfRights,
                              const char** step)
{
    // The slot is used without a null test because CreateADF, the caller, has already checked the
    // same handle.
    const _SlotInfo& slot = *CheckedSlot(hDev);
    const unsigned n = UsableContainerCount(slot.Config.dwContainerCount);
    const unsigned long m = slot.Config.dwDataObjectCount;

    *step = "directory";
    // Eight header bytes followed by the name without a NUL. CreateADF limits the name to 32
    // bytes, which is just what the array has room for. Only the low byte of dfRights is stored,
    // twice.
    unsigned char df[8 + 32] = {0x38, 0x52, 0x00, static_cast<unsigned char>(dfRights),
                                static_cast<unsigned char>(dfRights), 0xFF, 0xFF, 0xFF};
    memcpy(df + 8, name, nameLen);
    unsigned long sw = CreateFile(hDev, dfID, df, 8 + nameLen);
    if (sw != SW_SUCCESS) return sw;
    // The new directory must be the current one before the files below are created, so that they
    // land inside it.
    if ((sw = SelectFile(hDev, dfID, nullptr)) != SW_SUCCESS) return sw;
    *step = "key file";
    if ((sw = Create(hDev, QX_EF_KEYS, kKeysFile)) != SW_SUCCESS) return sw;

    *step = "key records";
    unsigned char mfKey[16], appKey[16], tradeKey[16];
    qx::ScopedWipe wipe1(mfKey, sizeof mfKey), wipe2(appKey, sizeof appKey), wipe3(tradeKey, sizeof tradeKey);
    // All three keys are fetched before the first record is written, so a missing key leaves the
    // key file empty rather than half filled.
    if (DeriveKey(hDev, kKeyTypeMF, mfKey) || DeriveKey(hDev, kKeyTypeApp, appKey) ||
        DeriveKey(hDev, kKeyTypeTrade, tradeKey))
        return KCR_CREATE_APP_FAILED;
    // One buffer serves all four records and is wiped on every way out. Its size is set by the
    // longest PIN record: 10 header bytes plus the PIN.
    unsigned char record[10 + kStoredPINMax];
    qx::ScopedWipe wipeRecord(record, sizeof record);
    const unsigned char authHeader[5] = {0xF9, 0xF0, 0xEF, 0x01, 0x77};
    memcpy(record, authHeader, 5);
    memcpy(record + 5, appKey, 16);
    // This first record is written under mfKey and carries appKey, 5 + 16 = 21 bytes. The records
    // after it are written under appKey, so it has to come first.
    if ((sw = WriteKeyRecord(hDev, 0, record, 21, mfKey)) != SW_SUCCESS) return sw;
    const unsigned char tradeHeader[5] = {0xF6, 0xF1, 0xEF, 0xFF, 0xFF};
    memcpy(record, tradeHeader, 5);
    memcpy(record + 5, tradeKey, 16);
    if ((sw = WriteKeyRecord(hDev, 0, record, 21, appKey)) != SW_SUCCESS) return sw;
    // BuildPINRecord returns 0 for values out of range, but CreateADF has tested the retry counts
    // and PIN lengths against the same limits. The administrator's PIN becomes record 1, the
    // user's record 2.
    std::size_t len = BuildPINRecord(1, soRetry, soPIN, soLen, record, sizeof record);
    if ((sw = WriteKeyRecord(hDev, 1, record, len, appKey)) != SW_SUCCESS) return sw;
    len = BuildPINRecord(2, userRetry, userPIN, userLen, record, sizeof record);
    if ((sw = WriteKeyRecord(hDev, 2, record, len, appKey)) != SW_SUCCESS) return sw;

    *step = "fixed files";
    if ((sw = Create(hDev, QX_EF_CHANGEFLAG, kChangeFlagFile)) != SW_SUCCESS) return sw;
    if ((sw = Create(hDev, QX_EF_VELAVERINFO, kVersionFile)) != SW_SUCCESS) return sw;
    unsigned char version[kVelaVerInfoLen];
    // Stores n, the usable container count, rather than the configured one, so the file agrees
    // with the index and the key-pair files made below.
    BuildVelaVerInfo(slot.Config.szProviderName, n, static_cast<unsigned>(m), version);
    if (!g_callbackFunction.SCardUpdateBin) return CKR_FUNCTION_NOT_SUPPORTED;
    if ((sw = g_callbackFunction.SCardUpdateBin(hDev, QX_EF_VELAVERINFO, 0, version, sizeof version)) != SW_SUCCESS)
        return sw;
    if ((sw = Create(hDev, QX_EF_TOKENINFO, kTokenInfoFile)) != SW_SUCCESS) return sw;
    if ((sw = Create(hDev, QX_EF_SECPROBE, kSecProbeFile)) != SW_SUCCESS) return sw;
    *step = "container index";
    // 48 bytes for each container and one for each data object: 16 containers and 64 data objects
    // take 48 * 16 + 64 = 832 bytes.
    const unsigned long indexSize = 48 * n + m;
    if ((sw = Create(hDev, QX_EF_DFINDEX, SizedBinary(indexSize))) != SW_SUCCESS) return sw;
    if ((sw = ZeroFill(hDev, QX_EF_DFINDEX, indexSize)) != SW_SUCCESS) return sw;
    *step = "file directory";
    if ((sw = Create(hDev, QX_EF_SKFDIR, SizedBinary(23 * m))) != SW_SUCCESS) return sw;
    *step = "key-pair files";
    // Two key pairs for each container, with private and public files taking alternate numbers. k
    // = 3 gives the first number plus 6 and plus 7, and 16 containers make 32 pairs in 64 files.
    for (unsigned k = 0; k < 2 * n; ++k) {
        if ((sw = Create(hDev, QX_EF_FIRST_PRIKEY + 2 * k, kPriKeyFile)) != SW_SUCCESS) return sw;
        if ((sw = Create(hDev, QX_EF_FIRST_PRIKEY + 1 + 2 * k, kPubKeyFile)) != SW_SUCCESS) return sw;
    }
    // The application's flags, every one at its default (0); free to read
    // and write like files 1, 2, 5 and 6.
    *step = "flag file";
    if ((sw = Create(hDev, QX_EF_APPFLAGS, SizedBinary(KEYCORE_APPFLAGS_COUNT))) != SW_SUCCESS) return sw;
    if ((sw = ZeroFill(hDev, QX_EF_APPFLAGS, KEYCORE_APPFLAGS_COUNT)) != SW_SUCCESS) return sw;
    return SW_SUCCESS;
}

// Writes the label to two places: within the whole image in the application's token information,
// and by itself in the master file's label file. The second write follows only when the first
// succeeded.
unsigned long InitTokenInfo(long hDev, const char* label)
{
    const _SlotInfo& slot = *CheckedSlot(hDev);
    unsigned char image[kTokenInfoImageLen];
    BuildTokenInfoImage(label, slot.Config.dwMaxPINLen, slot.Config.dwMinPINLen, image);
    // Both functions are tested before either is called, so a missing one cannot leave the two
    // copies of the label different.
    if (!g_callbackFunction.SCardUpdateBin || !g_callbackFunction.SCardUpdateMFBin) return CKR_FUNCTION_NOT_SUPPORTED;
    const unsigned long sw = g_callbackFunction.SCardUpdateBin(hDev, QX_EF_TOKENINFO, 0, image, sizeof image);
    if (sw != SW_SUCCESS) return sw;
    return g_callbackFunction.SCardUpdateMFBin(hDev, QX_MF_LABEL_FID, 0, image, kLabelLen);
}

// 84 E5 00 00: the set-PIN proof of the authorisation PIN carrying the new
// user PIN, closed by the APDU MAC under the authorisation PIN's digest.
unsigned long SetUserPIN(long hDev, CProtectedPIN& newPIN, CProtectedPIN& authPIN)
{
    if (!g_callbackFunction.SCardGetChallenge) return CKR_FUNCTION_NOT_SUPPORTED;
    unsigned char challenge[kChallengeLen] = {};
    qx::ScopedWipe wipeChallenge(challenge, sizeof challenge);
    // The same challenge enters the proof and the sealing of the command, so it is fetched once
    // and kept until SealPinProofCommand has used it.
    if (g_callbackFunction.SCardGetChallenge(hDev, kChallengeLen, challenge) != SW_SUCCESS) return CKR_GENERAL_ERROR;
    unsigned char proof[kPinProofRoom] = {};
    qx::ScopedWipe wipeProof(proof, sizeof proof);
    const unsigned long proofLen = authPIN.GetChallengeResponse_SetPIN(QXA_SYMM_SM4, QXA_HASH_SHA256, challenge,
                                                                       kChallengeLen, &newPIN, proof);
    keycore::Command cmd(0x84, 0xE5, 0x00, 0x00);
    if (!SealPinProofCommand(authPIN, challenge, proof, proofLen, cmd)) return CKR_GENERAL_ERROR;
    keycore::Response resp;
    return PluginTransmit(hDev, cmd, resp);
}

// The key marks its user PIN as changed only when the PIN is changed, not
// when initialisation sets it: a PIN the holder chose would read as the
// default PIN, and programs would set a new one with the default PIN as the
// current one, spending a try. The chosen PIN is therefore changed to
// itself; the default PIN itself stays unchanged (the key refuses it as a
// new PIN anyway). The PIN is set already: a failure here only leaves the
// flag as initialisation left it.
void MarkChosenPIN(long hDev, CProtectedPIN& chosenPIN)
{
    CProtectedPIN defaultPIN;
    // When the default PIN cannot be loaded there is nothing to compare with, and the chosen PIN
    // is changed to itself all the same.
    if (LoadSecretPIN(AUX_KEY_DEFAULT_USER_PIN, defaultPIN) && chosenPIN.Compare(&defaultPIN) == 0) return;
    const unsigned long sw = PinChange(hDev, ROLE_USER, &chosenPIN, &chosenPIN);
    if (sw != SW_SUCCESS && LogA)
        LogA(kLogTag, 0, 0, "__SCardInitADF: the new user PIN is set, its change flag not (sw=0x%x)",
             static_cast<unsigned int>(sw));
}

// Nothing of the previous holder's keys stays usable: every container is
// deleted with its files and every key-pair file is erased.
unsigned long ClearPreviousKeys(long hDev)
{
    // Returns 0 on success and stops at the first refusal. The containers go first, while the
    // index still describes them; InitADF zeroes the index afterwards.
    IndexTable table;
    if (unsigned long r = ReadAllEntries(hDev, table)) return r;
    for (unsigned i = 0; i < table.n; ++i)
        if (table.entry[i].used())
            if (unsigned long r = DelContainer(hDev, i)) return r;
    // Runs over every key-pair file, not just those named by the index: a pair that was generated
    // but not yet bound to a container has no entry there and would otherwise survive.
    for (unsigned k = 0; k < 2 * table.n; ++k) {
        if (unsigned long r = ClearFile(hDev, QX_EF_FIRST_PRIKEY + 2 * k, false)) return r;
        if (unsigned long r = ClearFile(hDev, QX_EF_FIRST_PRIKEY + 1 + 2 * k, false)) return r;
    }
    return CKR_OK;
}

// Some helpers return a status word shifted by KCR_SW_BASE. The base is taken off before
// translation, so KCR_SW_BASE + 0x6982 is translated as 0x6982; values outside that range go
// through as they are.
unsigned long Translated(unsigned long r)
{
    if (r >= KCR_SW_BASE && r <= KCR_SW_BASE + 0xFFFF) r -= KCR_SW_BASE;
    return TransSCardSW(r);
}

}  // namespace

void BuildVelaVerInfo(const char* provider, unsigned n, unsigned m, unsigned char out[kVelaVerInfoLen])
{
    // The PIN fields stay empty: the key lets anyone read this file, so no
    // PIN is ever written to it.
    _QXVELAVERINFO_ record;
    // Clearing the whole record first also zeroes padding and the fields not set below, so no
    // stray memory content reaches the key.
    memset(&record, 0, sizeof record);
    // The provider name keeps a NUL within its 64 bytes.
    if (provider)
        memcpy(record.szProviderName, provider, strnlen(provider, sizeof record.szProviderName - 1));
    // Both counts are stored in one byte each, so values up to 255 are kept whole.
    record.bContainerCount = static_cast<unsigned char>(n);
    record.bDataObjectCount = static_cast<unsigned char>(m);
    memcpy(out, &record, kVelaVerInfoLen);
}

void BuildTokenInfoImage(const char* label, uint32_t maxPIN, uint32_t minPIN, unsigned char out[kTokenInfoImageLen])
{
    memset(out, 0, kTokenInfoImageLen);
    // A label of the full kLabelLen bytes is stored without a terminating NUL; a shorter one is
    // followed by the zeros from the memset. Readers must therefore bound it by the field's
    // length.
    if (label) memcpy(out, label, strnlen(label, kLabelLen));
    memcpy(out + 32, kManufacturer, sizeof kManufacturer - 1);
    auto put32 = [&](std::size_t at, uint32_t v) {
        // Low byte first, whatever the host's byte order: 0x0088060D is stored as 0D 06 88 00.
        for (int i = 0; i < 4; ++i) out[at + i] = static_cast<unsigned char>(v >> (8 * i));
    };
    put32(96, kTokenInfoFlags);
    put32(116, maxPIN);
    put32(120, minPIN);
    out[140] = 1;  // hardware version 1.0
    out[142] = 1;  // firmware version 1.0
}

// Returns the length of the finished record, or 0 with out untouched when a value is out of range
// or the record would not fit.
std::size_t BuildPINRecord(unsigned role, unsigned char retry, const unsigned char* pin, std::size_t pinLen,
                           unsigned char* out, std::size_t room)
{
    if (retry > 15 || pinLen == 0 || pinLen > kStoredPINMax || room < 10 + pinLen) return 0;
    // The retry count fills both halves of one byte, which is why it may not exceed 15: 10 tries
    // give 10 * 16 + 10 = 170, or 0xAA.
    const unsigned char count = static_cast<unsigned char>(retry * 16 + retry);
    const unsigned char admin[10] = {0xFA, 0xF0, 0xEF, 0x02, count, 0x01, 0x02, 0xFF, 0xFF, 0xFF};
    const unsigned char user[10] = {0xFA, 0xF0, 0xEF, 0x03, count, 0x00, 0xFF, 0xFF, 0xFF, 0xFF};
    memcpy(out, role == ROLE_ADMIN ? admin : user, 10);
    memcpy(out + 10, pin, pinLen);
    return 10 + pinLen;
}

// A failure while the directory is being made is reported as KCR_CREATE_APP_FAILED, with the
// details left to the log. Once the directory stands, a failure to write the token information
// comes back as a translated status word instead.
unsigned long CreateADF(long hDev, const char* name, const unsigned char* userPIN, unsigned long userPINLen,
                        unsigned char userRetry, const unsigned char* soPIN, unsigned long soPINLen,
                        unsigned char soRetry, const char* label, uint16_t dfID, uint16_t dfRights)
{
    const _SlotInfo* slot = CheckedSlot(hDev);
    if (!slot) return KCR_CREATE_APP_FAILED;
    // Every argument is checked before the key changes.
    const std::size_t nameLen = name ? strnlen(name, 33) : 0;
    // strnlen stops at 33, so a name that is too long is recognised without reading further, and a
    // null name counts as length 0.
    if (nameLen < 2 || nameLen > 32) return KCR_CREATE_APP_FAILED;
    if (!userPIN || !soPIN || userPINLen == 0 || soPINLen == 0 || userPINLen > kStoredPINMax ||
        soPINLen > kStoredPINMax || userRetry > 15 || soRetry > 15)
        return KCR_CREATE_APP_FAILED;
    if (label && strnlen(label, kLabelLen + 1) > kLabelLen) return KCR_CREATE_APP_FAILED;
    if (slot->Config.dwContainerCount == 0 || slot->Config.dwDataObjectCount == 0) return KCR_CREATE_APP_FAILED;
    // Authentication to the master file has to succeed before the directory can be created, and it
    // is the last check before the key is changed.
    if (!g_callbackFunction.SCardExternAuth || g_callbackFunction.SCardExternAuth(hDev, QX_MF_FID) != SW_SUCCESS)
        return KCR_CREATE_APP_FAILED;

    // CreateDirectory points this at the part it is working on, so after a failure it names the
    // place for the log.
    const char* step = "";
    const unsigned long sw = CreateDirectory(hDev, name, nameLen, userPIN, userPINLen, userRetry, soPIN, soPINLen,
                                             soRetry, dfID, dfRights, &step);
    if (sw != SW_SUCCESS) {
        // Nothing is taken back: say what stays on the key.
        if (LogA)
            LogA(kLogTag, 0, 0, "__SCardCreateADF: stopped at the %s (sw=0x%x); the directory 0x%x and the files "
                 "made before stay on the key", step, static_cast<unsigned int>(sw), static_cast<unsigned int>(dfID));
        return KCR_CREATE_APP_FAILED;
    }
    // Authenticates to the new directory before its files are written. The result is not looked at
    // here; the writes in InitTokenInfo decide the outcome.
    g_callbackFunction.SCardExternAuth(hDev, dfID);
    const unsigned long info = InitTokenInfo(hDev, label ? label : slot->szLabel);
    return info == SW_SUCCESS ? SW_SUCCESS : TransSCardSW(info);
}

unsigned long InitADF(long hDev, const char* label, CProtectedPIN* userPIN)
{
    const _SlotInfo* slot = CheckedSlot(hDev);
    if (!slot) return CKR_ARGUMENTS_BAD;
    // Every argument is checked before the key changes.
    if (label && strnlen(label, kLabelLen + 1) > kLabelLen) return CKR_ARGUMENTS_BAD;
    CProtectedPIN defaultPIN, authPIN;
    // Without the authorisation PIN the final step could not be done, so it is loaded before
    // anything on the key is touched.
    if (!LoadSecretPIN(AUX_KEY_AUTHORISATION_PIN, authPIN)) return CKR_GENERAL_ERROR;
    // A null or empty userPIN selects the default PIN, which is loaded from the settings only in
    // that case.
    CProtectedPIN* newPIN = userPIN && !userPIN->IsEmpty() ? userPIN : &defaultPIN;
    if (newPIN == &defaultPIN && !LoadSecretPIN(AUX_KEY_DEFAULT_USER_PIN, defaultPIN)) return CKR_GENERAL_ERROR;
    if (newPIN->GetLength() > kStoredPINMax) return CKR_ARGUMENTS_BAD;
    const char* newLabel = label ? label : slot->szLabel;

    if (!g_callbackFunction.SCardReadBin || !g_callbackFunction.SCardUpdateBin) return CKR_FUNCTION_NOT_SUPPORTED;
    unsigned char version[kVelaVerInfoLen] = {};
    unsigned long len = sizeof version;
    unsigned long sw = g_callbackFunction.SCardReadBin(hDev, QX_EF_VELAVERINFO, 0, version, &len);
    if (sw != SW_SUCCESS) return TransSCardSW(sw);
    // The file is written back whole further down, so a short read must stop here; otherwise its
    // end would be overwritten with zeros.
    if (len != sizeof version) return KCR_FILE_READ_FAILED;

    // What the key may refuse (an erase above all) comes first, and the new
    // PIN last: a refusal stops the work before the PIN has changed, and
    // nothing can fail once it has.
    if (unsigned long r = ClearPreviousKeys(hDev)) return Translated(r);
    if ((sw = InitTokenInfo(hDev, newLabel)) != SW_SUCCESS) return TransSCardSW(sw);
    // The size comes from the key itself, not from the slot's configuration, so the whole index is
    // cleared even if the application was created with other counts.
    unsigned long indexSize = 0;
    if ((sw = SelectFile(hDev, QX_EF_DFINDEX, &indexSize)) != SW_SUCCESS) return TransSCardSW(sw);
    if ((sw = ZeroFill(hDev, QX_EF_DFINDEX, indexSize)) != SW_SUCCESS) return TransSCardSW(sw);
    // File 1 goes back as it was read: the new PIN is never written there.
    if ((sw = g_callbackFunction.SCardUpdateBin(hDev, QX_EF_VELAVERINFO, 0, version, sizeof version)) != SW_SUCCESS)
        return TransSCardSW(sw);
    if ((sw = SetUserPIN(hDev, *newPIN, authPIN)) != SW_SUCCESS) return TransSCardSW(sw);
    // Comparing pointers skips the case where the default PIN was selected above. A caller's PIN
    // that happens to equal the default is caught inside MarkChosenPIN.
    if (newPIN != &defaultPIN) MarkChosenPIN(hDev, *newPIN);
    return CKR_OK;
}

// Sends the file number as the command's two data bytes. Whatever the key answers other than
// success, the caller gets KCR_ERASE_FAILED, so the status word itself is not passed on.
unsigned long EraseEF(long hDev, uint16_t fid)
{
    if (!CheckedSlot(hDev)) return KCR_ERASE_FAILED;
    keycore::Command cmd(0x00, 0xE4, 0x00, 0x00);
    cmd.Length(2);
    cmd.AppendWord(fid);
    keycore::Response resp;
    return PluginTransmit(hDev, cmd, resp) == SW_SUCCESS ? SW_SUCCESS : KCR_ERASE_FAILED;
}

}  // namespace keymodel
