// TradeSign.cpp - signing input, transaction text and the confirmation wait
// on keys with a display. Texts, messages and digests reach the log only as
// lengths.
#include "TradeSign.h"

#include <string.h>

#include <chrono>
#include <thread>

#include "ApduMac.h"
#include "AppFlags.h"
#include "LineProtect.h"
#include "PinCommands.h"
#include "PluginState.h"
#include "SecureBuffer.h"
#include "TradeText.h"
#include "qx_binding.h"
#include "qx_key_sizes.h"

namespace {

// Prepares the input of a signature and, on keys with a display, takes a transaction text through
// confirmation on the key. AsymSignPrepare picks the path: ordinary input is hashed or padded and
// the PIN verified, while a transaction is authenticated with a MAC and announced to the key by a
// header. For a transaction the caller then passes the prepared bytes to AsymSignProcTrade, which
// sends them in blocks, and calls AsymSignGetTradeSignature, which polls until the key signs,
// refuses or runs out of time. No transaction state is kept here between these calls, so their
// order is the caller's duty.
constexpr char kLogTag[] = "Keycore_Reg";
constexpr unsigned long kTradeMacKeyType = 14;
constexpr unsigned long kKeyLength = 16;
constexpr unsigned long kSM2KeyFileLen = 68;
// Bounds input that arrives already hashed or ready to sign, and sizes the local digest buffer of
// the RSA path.
constexpr unsigned long kMaxReadyBlock = 512;
constexpr unsigned long kMaxDigest = 64;
constexpr uint32_t kWaitDialogSending = 1;
constexpr uint32_t kWaitDialogConfirm = 5;
constexpr uint64_t kUIClosedByUser = 6;  // UI_Waiting_GetCmd's command: the user closed the dialog
// The fetch loop asks at most this often and gives up this long after the
// confirmation time the key was given (the key should have answered D107).
constexpr auto kPollInterval = std::chrono::milliseconds(200);
// With a confirmation time of 300 seconds the loop gives up after about 310.
constexpr auto kDeadlineSlack = std::chrono::seconds(10);

// These three statuses mean "keep polling" in the fetch loop and do not use up its tolerance for
// one unexpected status.
constexpr unsigned long SW_PENDING = 0xD100, SW_PENDING_1 = 0xD101, SW_PENDING_5 = 0xD105;
constexpr unsigned long SW_CANCELLED = 0xD102, SW_TIMED_OUT = 0xD107, SW_NO_CONFIRM = 0x6201;

using Answer = keycore::Response;

// The fetch or cancel command of a transaction.
unsigned long SendShort(long hDev, unsigned char tag, Answer& answer)
{
    keycore::Command cmd;
    trade::ShortCommand(cmd, tag);
    return PluginTransmit(hDev, cmd, answer);
}

// Language 0 means the one LANG asks for. This ends the display language that PrepareTrade set for
// the transaction.
unsigned long LanguageFromLang(long hDev) { return SCardSetLanguage(hDev, 0); }


// A prompt session (and optionally a wait dialog), closed at scope end.
class PromptWait {
public:
    bool Open(const _SlotInfo& slot, int flag)
    {
        // A UI entry point that was not loaded is null and counts as a failed open, so callers
        // need no separate check.
        m_session = UI_BeginSession && UI_BeginSession(slot.dwSlotID, flag) == 0;
        return m_session;
    }
    bool Show(uint32_t type, const char* text, size_t len)
    {
        m_shown = UI_Waiting_Show && UI_Waiting_Show(type, text, len) == 0;
        return m_shown;
    }
    // Closes the wait dialog and ends the session (once).
    void Close()
    {
        // The dialog goes before the session it was shown in. Clearing both flags makes the
        // destructor harmless after an explicit Close.
        if (m_shown && UI_Waiting_Finish) UI_Waiting_Finish();
        if (m_session && UI_EndSession) UI_EndSession();
        m_shown = m_session = false;
    }
    ~PromptWait() { Close(); }
    PromptWait() = default;
    PromptWait(const PromptWait&) = delete;
    PromptWait& operator=(const PromptWait&) = delete;

private:
    bool m_session = false;
    bool m_shown = false;
};

int SessionFlag(const _SlotInfo& slot) { return slot.Config.dwUISessionFlag != 0 ? 1 : 0; }

// x and y of an SM2 public-key file (private-key FID + 1).
unsigned long ReadSM2PublicKey(long hDev, unsigned long fid, unsigned char* x, unsigned char* y)
{
    if (!g_callbackFunction.SCardReadBin) return CKR_FUNCTION_NOT_SUPPORTED;
    unsigned char file[kSM2KeyFileLen] = {0};
    unsigned long len = sizeof file;
    const unsigned long sw = g_callbackFunction.SCardReadBin(hDev, fid + 1, 0, file, &len);
    if (sw != SW_SUCCESS) return sw;
    // The file is two 34-byte parts, each holding 2 leading bytes and a 32-byte coordinate: x at
    // offset 2, y at 2 + 32 + 2 = 36. Any other length would put the coordinates elsewhere, so it
    // is refused.
    if (len != kSM2KeyFileLen) return CKR_DEVICE_ERROR;
    memcpy(x, file + 2, QXA_SM2_COORD_LEN);
    memcpy(y, file + 36, QXA_SM2_COORD_LEN);
    return SW_SUCCESS;
}

// Z || message for SM2, the message for the other algorithms.
unsigned long SignedData(long hDev, QXA_AsymAID algorithm, unsigned long fid, const unsigned char* data,
                         unsigned long length, qx::SecureBytes& out)
{
    out.clear();
    // SM2 signs a digest over Z and the message, where Z binds the signer's public key. This is
    // why the public key has to be read from the key before hashing.
    if (algorithm == QXA_ASYM_SM2) {
        unsigned char x[QXA_SM2_COORD_LEN], y[QXA_SM2_COORD_LEN], z[QXA_SM3_DIGEST_LEN];
        const unsigned long sw = ReadSM2PublicKey(hDev, fid, x, y);
        if (sw != SW_SUCCESS) return TransSCardSW(sw);
        int zLen = sizeof z;
        if (!QXA_SM3ZA || !QXA_SM3ZA(x, sizeof x, y, sizeof y, z, &zLen) || zLen != static_cast<int>(sizeof z))
            return CKR_GENERAL_ERROR;
        out.insert(out.end(), z, z + sizeof z);
    }
    out.insert(out.end(), data, data + length);
    return CKR_OK;
}

unsigned long HashInto(QXA_HashAID hash, const unsigned char* data, unsigned long length, unsigned char* digest,
                       unsigned long* digestLen)
{
    const int size = QXA_GetHashValueSize ? QXA_GetHashValueSize(hash) : 0;
    // The digest size is checked before hashing, so at most 64 bytes are written to digest. The
    // length limit is there because QXA_Hash takes an int.
    if (size <= 0 || static_cast<unsigned long>(size) > kMaxDigest || length > 0x7FFFFFFFUL) return CKR_ARGUMENTS_BAD;
    if (!QXA_Hash || !QXA_Hash(hash, data, static_cast<int>(length), digest)) return CKR_GENERAL_ERROR;
    *digestLen = static_cast<unsigned long>(size);
    return CKR_OK;
}

unsigned long VerifyUserPIN(long hDev, CProtectedPIN* pin, short useCache)
{
    if (!g_callbackFunction.SCardVerifyPIN_Proc) return CKR_FUNCTION_NOT_SUPPORTED;
    unsigned long remain = 0;
    // The number of remaining tries is not passed on; callers see the status word alone.
    return g_callbackFunction.SCardVerifyPIN_Proc(hDev, ROLE_USER, pin, &remain, useCache);
}

// Places n bytes in the caller's output of the given room.
unsigned long Deliver(const unsigned char* bytes, unsigned long n, unsigned char* output, unsigned long room,
                      unsigned long* outputLength)
{
    // Too little room leaves the output untouched. PrepareOrdinary has by then stored the needed
    // length for the caller.
    if (n > room) return CKR_ARGUMENTS_BAD;
    if (n) memcpy(output, bytes, n);
    *outputLength = n;
    return CKR_OK;
}

// A null output is a length query: the needed size is stored and the function returns before any
// PIN is verified. Otherwise the output is filled first and the PIN verified last, so input that
// cannot be prepared never reaches the PIN step.
unsigned long PrepareOrdinary(long hDev, const _SlotInfo& slot, QXA_HashAID hash, QXA_AsymAID algorithm,
                              unsigned long fid, unsigned int inputType, const unsigned char* data,
                              unsigned long length, unsigned char* output, unsigned long* outputLength)
{
    // The caller's room is saved first because outputLength is overwritten with the needed size
    // below.
    const unsigned long room = *outputLength;
    unsigned long r = CKR_OK;
    if (inputType == SIGN_INPUT_BLOCK) {
        if (length > kMaxReadyBlock) return CKR_ARGUMENTS_BAD;
        *outputLength = length;
        if (!output) return CKR_OK;
        r = Deliver(data, length, output, room, outputLength);
    } else if (QX_IsRSA(algorithm)) {
        if (inputType != SIGN_INPUT_DIGEST && inputType != SIGN_INPUT_MESSAGE) return CKR_ARGUMENTS_BAD;
        // A given digest is copied into the local 512-byte buffer, so its length is limited here.
        // A message has no such limit, since only its hash is stored there.
        if (inputType == SIGN_INPUT_DIGEST && length > kMaxReadyBlock) return CKR_ARGUMENTS_BAD;
        const unsigned long modulus = QX_RSAModulusBytes(algorithm);
        // No key holds an RSA key of this size: its signing would answer 5.
        if (!modulus) return CKR_GENERAL_ERROR;
        *outputLength = modulus;
        if (!output) return CKR_OK;
        // The padded block is as long as the modulus, for example 256 bytes for a 2048-bit key,
        // whatever the digest length.
        if (room < modulus) return CKR_ARGUMENTS_BAD;
        unsigned char digest[kMaxReadyBlock];
        qx::ScopedWipe wipe(digest, sizeof digest);
        unsigned long digestLen = length;
        if (inputType == SIGN_INPUT_DIGEST) {
            memcpy(digest, data, length);
        } else if ((r = HashInto(hash, data, length, digest, &digestLen)) != CKR_OK) {
            return r;
        }
        if (!QXA_RSA_Sign_PKCS1Padding ||
            !QXA_RSA_Sign_PKCS1Padding(hash, digest, static_cast<int>(digestLen), static_cast<int>(modulus), output))
            return CKR_GENERAL_ERROR;
        *outputLength = modulus;
    } else if (algorithm == QXA_ASYM_EC192 || algorithm == QXA_ASYM_EC256 || algorithm == QXA_ASYM_EC384) {
        *outputLength = length;
        // Input for these curves is passed through unchanged and inputType is not looked at; the
        // caller supplies the digest.
        if (!output) return CKR_OK;
        r = Deliver(data, length, output, room, outputLength);
    } else if (algorithm == QXA_ASYM_SM2) {
        const int size = QXA_GetHashValueSize ? QXA_GetHashValueSize(hash) : 0;
        if (size <= 0 || size > static_cast<int>(kMaxDigest)) return CKR_ARGUMENTS_BAD;
        const unsigned long digestSize = static_cast<unsigned long>(size);
        if (inputType == SIGN_INPUT_DIGEST) {
            // A digest of another length cannot come from the stated hash and is refused even for
            // a length query.
            if (length != digestSize) return CKR_ARGUMENTS_BAD;
            *outputLength = digestSize;
            if (!output) return CKR_OK;
            r = Deliver(data, length, output, room, outputLength);
        } else if (inputType == SIGN_INPUT_MESSAGE) {
            *outputLength = digestSize;
            if (!output) return CKR_OK;
            if (room < digestSize) return CKR_ARGUMENTS_BAD;
            qx::SecureBytes signedData;
            if ((r = SignedData(hDev, algorithm, fid, data, length, signedData)) != CKR_OK) return r;
            if (slot.bDisplayKey) {
                // The key digests it itself and signs that digest next.
                if (!g_callbackFunction.SCardDigest) return CKR_FUNCTION_NOT_SUPPORTED;
                // The digest that comes back is dropped. An output length of 0 tells the caller
                // that there is nothing to hand over for signing.
                unsigned char onKey[QXA_SM3_DIGEST_LEN];
                unsigned long onKeyLen = sizeof onKey;
                r = g_callbackFunction.SCardDigest(hDev, QXA_HASH_SM3, 1, signedData.data(),
                                                   static_cast<unsigned long>(signedData.size()), onKey, &onKeyLen);
                if (r != CKR_OK) return r;
                *outputLength = 0;
            } else {
                unsigned long digestLen = 0;
                if ((r = HashInto(hash, signedData.data(), static_cast<unsigned long>(signedData.size()), output,
                                  &digestLen)) != CKR_OK)
                    return r;
                *outputLength = digestLen;
            }
        } else {
            return CKR_ARGUMENTS_BAD;
        }
    } else {
        return CKR_ARGUMENTS_BAD;
    }
    if (r != CKR_OK) return r;
    // No PIN is given and the cache is allowed, so the token manager supplies the PIN.
    const unsigned long sw = VerifyUserPIN(hDev, nullptr, 1);
    return sw == SW_SUCCESS ? CKR_OK : TransSCardSW(sw);
}

unsigned long PrepareTrade(long hDev, const _SlotInfo& slot, QXA_HashAID hash, QXA_AsymAID algorithm,
                           unsigned long fid, CProtectedPIN* pin, const unsigned char* data, unsigned long length,
                           unsigned char* output, unsigned long* outputLength)
{
    // A transaction the key cannot check is never sent.
    const unsigned char code = trade::GetTradeAlgID(hash, algorithm);
    if (code == 0) return CKR_ARGUMENTS_BAD;
    const unsigned long room = *outputLength;
    // SM2 puts the 32-byte Z in front of the text, so a text of 100 bytes needs 132 bytes of
    // output and is announced to the key as 132.
    const unsigned long size = length + (algorithm == QXA_ASYM_SM2 ? QXA_SM3_DIGEST_LEN : 0);
    // Block numbers are 16 bits wide, and the total must fit in 32 bits.
    if (trade::BlockCount(size) > 0xFFFF || size > 0xFFFFFFFFUL) return CKR_ARGUMENTS_BAD;
    *outputLength = size;
    if (!output) return CKR_OK;
    if (room < size) return CKR_ARGUMENTS_BAD;

    qx::SecureBytes signedData;
    unsigned long r = SignedData(hDev, algorithm, fid, data, length, signedData);
    if (r != CKR_OK) return r;
    unsigned char digest[kMaxDigest];
    unsigned long digestLen = 0;
    // The MAC below covers this digest and not the text itself, so its input stays at most 64
    // bytes long.
    if ((r = HashInto(hash, signedData.data(), size, digest, &digestLen)) != CKR_OK) return r;

    if (!g_callbackFunction.QXGetKeyValue) return CKR_FUNCTION_NOT_SUPPORTED;
    unsigned char key[kKeyLength] = {0};
    // The MAC key leaves the key device for this computation and is wiped on each way out of the
    // function.
    qx::ScopedWipe wipeKey(key, sizeof key);
    unsigned long keyLen = sizeof key;
    r = g_callbackFunction.QXGetKeyValue(hDev, kTradeMacKeyType, key, &keyLen);
    if (r != CKR_OK) return r;
    if (keyLen != kKeyLength) return CKR_GENERAL_ERROR;
    unsigned char mac[16];
    const unsigned char zeroIV[16] = {0};
    if (!GenAPDU_MAC(QXA_SYMM_SM4, zeroIV, sizeof zeroIV, key, sizeof key, digest, static_cast<int>(digestLen), mac))
        return CKR_GENERAL_ERROR;

    unsigned char encoding = 0;
    unsigned char flag = 0;
    // The flag holds the encoding plus one: 1 gives encoding 0 and 2 gives 1. Zero or a failed
    // read means nothing is set, and the encoding is then taken from the text itself.
    if (GetAppFlags(hDev, APPFLG_TRADE_ENCODING, &flag) == SW_SUCCESS && flag != 0)
        encoding = static_cast<unsigned char>(flag - 1);
    else
        encoding = static_cast<unsigned char>(trade::IsTextUTF8(data, length));
    const trade::HeaderFields fields = {static_cast<unsigned char>(fid & 0xFF), code, slot.dwTradeTimeout, size, mac,
                                        encoding};
    const std::vector<unsigned char> header = trade::BuildHeader(fields);

    unsigned char language = 0;
    // A failed read falls back to 0, which selects the language from LANG.
    if (GetAppFlags(hDev, APPFLG_LANGUAGE, &language) != SW_SUCCESS) language = 0;
    SCardSetLanguage(hDev, language);
    const short cacheAllowed = IsEnablePinCache(hDev);
    const unsigned long verify = VerifyUserPIN(hDev, pin, cacheAllowed);
    // This runs before the result of the verification is looked at, so it also happens after a
    // wrong PIN.
    if (!cacheAllowed && g_callbackFunction.NDSetPINCache) g_callbackFunction.NDSetPINCache(hDev, nullptr);
    if (verify != SW_SUCCESS) {
        SCardSetLanguage(hDev, language);
        return TransSCardSW(verify);
    }
    Answer answer;
    keycore::Command headerCommand;
    trade::HeaderCommand(headerCommand, header);
    // The header goes out only after the PIN was accepted. It carries the size and MAC of the
    // signed data, so the blocks that follow must be exactly those bytes.
    const unsigned long sw = PluginTransmit(hDev, headerCommand, answer);
    // The caller gets the signed data, including Z for SM2, and has to pass it on unchanged to
    // AsymSignProcTrade.
    memcpy(output, signedData.data(), size);
    *outputLength = size;
    if (sw != SW_SUCCESS) {
        SCardSetLanguage(hDev, language);
        return TransSCardSW(sw);
    }
    return CKR_OK;
}

// Looked at for the first fetch only: with one of these statuses the transaction is already over,
// so no wait dialog is opened. The polling loop makes its own tests.
bool IsFinalFetchStatus(unsigned long sw)
{
    switch (sw) {
    case 0xD104: case SW_CANCELLED: case SW_TIMED_OUT: case SW_NO_CONFIRM:
    case 0xD109: case 0xD10A: case 0xD10B: case 0xD10C:
        return true;
    default:
        return false;
    }
}

}  // namespace

// Tells whether the key could confirm this input as a transaction: the algorithm must fit, the
// model's mask must allow the hash, and the data must pass as a transaction text. It does not look
// at bDisplayKey; AsymSignPrepare does that.
short IsTradeSign(long hDev, QXA_HashAID hash, QXA_AsymAID algorithm, unsigned int, const unsigned char* data,
                  unsigned long length, unsigned long* language)
{
    if (language) *language = 0;
    _SlotInfo* slot = CheckedSlot(hDev);
    if (!slot || !data || length == 0) return 0;
    const bool keyFits = algorithm == 1 || QX_IsRSA(algorithm) || algorithm == QXA_ASYM_SM2;
    const unsigned int h = static_cast<unsigned int>(hash);
    // Hash identifier h uses bit h - 1, so a mask of 16 admits identifier 5, as 16 >> 4 is 1. The
    // range test keeps the shift between 0 and 63.
    const bool hashConfirmable = h >= 1 && h <= 64 && ((slot->dwTradeAlgMask >> (h - 1)) & 1) != 0;
    return keyFits && hashConfirmable && trade::DataCheck(data, length) ? 1 : 0;
}

short IsDefaultPin(long hDev)
{
    unsigned char record[PIN_STATUS_LEN] = {0, 0};
    // A status that cannot be read counts as "not default", so signing goes on and no PIN change
    // is forced.
    return PinStatus(hDev, ROLE_USER, record) == SW_SUCCESS && !PIN_STATUS_CHANGED(record) ? 1 : 0;
}

unsigned long ForceChangePin(long hDev)
{
    _SlotInfo* slot = CheckedSlot(hDev);
    if (!slot) return CKR_ARGUMENTS_BAD;
    {
        // The inner scope ends the prompt session before the PIN change starts. If the session
        // cannot be opened, the message is skipped and the change still runs.
        PromptWait prompt;
        if (prompt.Open(*slot, 0) && UI_MessageBox) UI_MessageBox(0, "Title_Warning", "PIN_InitPIN_To_Sign");
    }
    if (!g_callbackFunction.SCardChangePIN_Proc) return CKR_FUNCTION_NOT_SUPPORTED;
    unsigned long remain = 0;
    // Both PINs are null, which leaves it to the token manager's procedure to obtain them.
    return g_callbackFunction.SCardChangePIN_Proc(hDev, ROLE_USER, nullptr, nullptr, &remain);
}

// The checks run in a fixed order: transaction test, serial-number rule, display test, default
// PIN, then one of the two preparations. isTrade is set before the PIN step, and tells the caller
// whether the block and fetch calls must follow.
unsigned long AsymSignPrepare(long hDev, QXA_HashAID hash, QXA_AsymAID algorithm, unsigned int use,
                              unsigned long fid, CProtectedPIN* pin, unsigned int inputType,
                              const unsigned char* data, unsigned long length, unsigned char* output,
                              unsigned long* outputLength, short* isTrade)
{
    LogA(kLogTag, 0, 0, "__AsymSign_Prepare  entry: dwDataLen=0x%x", static_cast<unsigned int>(length));
    _SlotInfo* slot = CheckedSlot(hDev);
    if (!slot || !data || length == 0 || !outputLength) return CKR_ARGUMENTS_BAD;
    short trade = IsTradeSign(hDev, hash, algorithm, use, data, length, nullptr);
    LogA(kLogTag, 0, 0, "__AsymSign_Prepare: IsTradeData=%s", trade ? "true" : "false");

    // Keys of this serial-number series do not sign transaction texts with RSA.
    const size_t snLen = strnlen(slot->szSN, sizeof slot->szSN);
    // The length test comes first and guarantees that positions 6 and 8 hold characters of the
    // serial number.
    if (snLen > 15 && slot->szSN[6] == '8' && slot->szSN[8] == '1' && algorithm != QXA_ASYM_SM2 &&
        trade::DataCheck(data, length))
        return CKR_ARGUMENTS_BAD;
    // Without a display nobody could confirm the text on the key, so it is signed as ordinary
    // input.
    if (!slot->bDisplayKey) trade = 0;
    if (isTrade) *isTrade = trade;

    // A PIN still at its default has to be changed before either path; if the change fails,
    // nothing is prepared.
    if (IsDefaultPin(hDev)) {
        const unsigned long sw = ForceChangePin(hDev);
        if (sw != SW_SUCCESS) return sw;
    }
    if (!trade) return PrepareOrdinary(hDev, *slot, hash, algorithm, fid, inputType, data, length, output, outputLength);
    return PrepareTrade(hDev, *slot, hash, algorithm, fid, pin, data, length, output, outputLength);
}

unsigned long AsymSignProcTrade(long hDev, const unsigned char* data, unsigned long length)
{
    _SlotInfo* slot = CheckedSlot(hDev);
    if (!slot || !data || length == 0 || trade::BlockCount(length) > 0xFFFF) return CKR_ARGUMENTS_BAD;
    LogA(kLogTag, 0, 0, "__AsymSign_ProcTrade: dwDataLen=0x%x", static_cast<unsigned int>(length));
    PromptWait prompt;
    // Only a long text gets a dialog while it is sent. If that dialog cannot be shown, the call
    // ends before the first block goes out.
    if (length > trade::kWaitDialogAbove &&
        (!prompt.Open(*slot, SessionFlag(*slot)) || !prompt.Show(kWaitDialogSending, nullptr, 0))) {
        prompt.Close();
        LanguageFromLang(hDev);
        return KCR_PROMPT_FAILED;
    }
    Answer answer;
    unsigned long sw = SW_SUCCESS;
    unsigned short number = 1;
    // Blocks are numbered from 1, and the BlockCount check above keeps the 16-bit number from
    // wrapping. A text of two full blocks and 5 bytes goes out as blocks 1, 2 and 3, the last with
    // 5 bytes.
    for (unsigned long at = 0; at < length; at += trade::kBlockLength, ++number) {
        const unsigned long n = length - at < trade::kBlockLength ? length - at : trade::kBlockLength;
        keycore::Command block;
        trade::BlockCommand(block, number, data + at, n);
        sw = PluginTransmit(hDev, block, answer);
        // The first refused block ends the transfer. The language is reset only in this case,
        // because after a complete transfer AsymSignGetTradeSignature still needs it and resets it
        // itself.
        if (sw != SW_SUCCESS) {
            LanguageFromLang(hDev);
            break;
        }
    }
    prompt.Close();
    return TransSCardSW(sw);
}

unsigned long AsymSignGetTradeSignature(long hDev, unsigned char* signature, unsigned long* signatureLength)
{
    _SlotInfo* slot = CheckedSlot(hDev);
    if (!slot || !signatureLength) return CKR_ARGUMENTS_BAD;
    Answer answer;
    // The first fetch comes before any dialog, so a key that already has its signature ready
    // answers without one flashing up.
    unsigned long sw = SendShort(hDev, trade::kTagFetch, answer);
    PromptWait prompt;
    if (sw != SW_SUCCESS && !IsFinalFetchStatus(sw)) {
        // Not confirmed yet: the wait dialog shows while the key waits for its button.
        if (!prompt.Open(*slot, SessionFlag(*slot)) ||
            !prompt.Show(kWaitDialogConfirm, slot->szShowInfo, strnlen(slot->szShowInfo, sizeof slot->szShowInfo))) {
            prompt.Close();
            LanguageFromLang(hDev);
            return KCR_PROMPT_FAILED;
        }
        using Clock = std::chrono::steady_clock;
        // The cap at 0xFFFF seconds keeps the conversion and the deadline sum in range whatever
        // the record holds. A timeout of 0 still leaves the 10 seconds of slack.
        const uint64_t seconds = slot->dwTradeTimeout > 0xFFFF ? 0xFFFF : slot->dwTradeTimeout;
        const auto deadline = Clock::now() + std::chrono::seconds(static_cast<long>(seconds)) + kDeadlineSlack;
        bool unexpectedSeen = false;
        for (;;) {
            const auto pollStart = Clock::now();
            uint64_t command = 0;
            if (UI_Waiting_GetCmd && UI_Waiting_GetCmd(&command) == 0 && command == kUIClosedByUser) {
                Answer cancelled;
                // Closing the dialog ends the wait only when the key accepts the cancel command.
                // Otherwise polling goes on, since the key may still produce a signature.
                if (SendShort(hDev, trade::kTagCancel, cancelled) == SW_SUCCESS) {
                    sw = SW_CANCELLED;
                    break;
                }
            }
            sw = SendShort(hDev, trade::kTagFetch, answer);
            if (sw == SW_SUCCESS || sw == SW_NO_CONFIRM || sw == SW_CANCELLED || sw == SW_TIMED_OUT) break;
            if (sw != SW_PENDING && sw != SW_PENDING_1 && sw != SW_PENDING_5) {
                // One unexpected status is tolerated in the whole loop, and a pending answer in
                // between does not renew that. The second one ends the loop and becomes the
                // result.
                if (unexpectedSeen) break;
                unexpectedSeen = true;
            }
            // The deadline is checked after the fetch, so a signature that arrives in the last
            // round is still taken.
            if (Clock::now() >= deadline) {
                // The key outlived the time it was given: the transaction ends here.
                Answer cancelled;
                SendShort(hDev, trade::kTagCancel, cancelled);
                sw = SW_TIMED_OUT;
                break;
            }
            // The interval counts from the start of the round: a fetch of 150 ms is followed by a
            // pause of about 50 ms, and one longer than 200 ms by none.
            std::this_thread::sleep_until(pollStart + kPollInterval);
        }
    }
    unsigned long result = TransSCardSW(sw);
    if (sw == SW_SUCCESS) {
        // A buffer that is too small is refused with signatureLength unchanged. A null signature
        // returns the length alone.
        if (signature && answer.len > *signatureLength) {
            result = CKR_ARGUMENTS_BAD;
        } else {
            if (signature) memcpy(signature, answer.data, answer.len);
            *signatureLength = answer.len;
        }
    }
    prompt.Close();
    // The language is reset on success and failure alike, since the transaction ends here in both
    // cases.
    LanguageFromLang(hDev);
    return result;
}
