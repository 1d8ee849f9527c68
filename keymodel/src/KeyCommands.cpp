// KeyCommands.cpp - key generation, RSA and SM2 operations, key import.
#include "KeyCommands.h"

#include <string.h>

#include <algorithm>
#include <optional>

#include "PluginState.h"
#include "SecureBuffer.h"
#include "qx_binding.h"
#include "qx_key_sizes.h"

namespace {

// Runs the key's asymmetric operations: each checks the slot and arguments, builds a command,
// sends it through PluginTransmit and bounds whatever data it takes from the answer before copying
// it out. Key generation also holds a prompt session open while it works, and may read the new
// public key back from its file. Results are status words from the key mixed with CKR_ and KCR_
// codes from the host, so callers must expect both kinds. ImportKeyPair alone passes its result
// through TransSCardSW.
constexpr unsigned long kMaxBody = 2048;
constexpr unsigned long kSM2KeyFileLen = QXA_SM2_KEYFILE_LEN;
constexpr unsigned long kPublicKeyFileOverhead = QXA_RSA_KEYFILE_OVERHEAD;
constexpr unsigned long kSM2CipherOverhead = QXA_SM2_CIPHER_OVERHEAD;
constexpr unsigned long kSM2MaxPlain = 1951;
constexpr unsigned long kSM2MaxCipher = 2048;
constexpr unsigned long kSecurityStatusNotSatisfied = 0x6982;
// The one answer of an RSA decryption whose block is no PKCS#1 v1.5 type-2 block.
constexpr unsigned long kDecryptionFailed = 0x6B00;

using keycore::Command;
using Answer = keycore::Response;

// Copies an answer into a caller's buffer of *room bytes: KCR_BUFFER_TOO_SMALL
// and the length needed when it does not fit.
unsigned long CopyOut(const Answer& answer, unsigned char* out, unsigned long* room, unsigned long sw)
{
    // Nothing is copied when the answer does not fit, so the caller can retry with the length now
    // in *room. Both out and room must be non-null, which the callers check first.
    if (answer.len > *room) {
        *room = answer.len;
        return KCR_BUFFER_TOO_SMALL;
    }
    memcpy(out, answer.data, answer.len);
    *room = answer.len;
    return sw;
}

unsigned long Send(long hDev, Command& cmd, Answer& answer) { return PluginTransmit(hDev, cmd, answer); }


// The wait dialog of key generation inside its own prompt session.
class GenerationDialog {
public:
    // A prompt session must open even when no dialog is wanted, otherwise ok() stays false and
    // generation is refused. The slot's own wait text takes precedence over showWait. When a
    // dialog is wanted, a missing UI_Waiting_Show counts as a failure; when neither asks for one,
    // r stays 0 and ok() is true.
    GenerationDialog(const _SlotInfo& slot, short showWait)
    {
        if (!UI_BeginSession || UI_BeginSession(slot.dwSlotID, 0) != 0) return;
        m_session = true;
        unsigned long r = 0;
        if (slot.wWaitOnGenKey) {
            // The length is bounded by the field size, so a text that fills the field without a
            // terminator is still read within it.
            size_t n = strnlen(slot.szShowInfo, SLOTINFO_SHOWINFO_SIZE);
            r = UI_Waiting_Show ? UI_Waiting_Show(7, slot.szShowInfo, n) : 1;
            m_shown = r == 0;
        } else if (showWait) {
            r = UI_Waiting_Show ? UI_Waiting_Show(0, nullptr, 0) : 1;
            m_shown = r == 0;
        }
        m_ok = r == 0;
    }
    // Undoes only what the constructor achieved, in reverse order: the dialog closes before its
    // session ends. This also runs after a failed constructor step, since the object exists even
    // when ok() is false.
    ~GenerationDialog()
    {
        if (m_shown && UI_Waiting_Finish) UI_Waiting_Finish();
        if (m_session && UI_EndSession) UI_EndSession();
    }
    // A copy would close the same dialog and session a second time.
    GenerationDialog(const GenerationDialog&) = delete;
    GenerationDialog& operator=(const GenerationDialog&) = delete;
    bool ok() const { return m_ok; }

private:
    bool m_session = false;
    bool m_shown = false;
    bool m_ok = false;
};

// Reads the public-key file FID + 1 (len bytes) through callback 2.
bool ReadPublicKeyFile(long hDev, unsigned long fid, unsigned char* out, unsigned long len)
{
    if (!g_callbackFunction.SCardReadBin) return false;
    // The length goes in as the room and comes back as the bytes read; a short read counts as
    // failure, because callers report the full length.
    unsigned long got = len;
    return g_callbackFunction.SCardReadBin(hDev, fid + 1, 0, out, &got) == SW_SUCCESS && got == len;
}

unsigned long VerifyUserPIN(long hDev)
{
    if (!g_callbackFunction.SCardVerifyPIN_Proc) return CKR_FUNCTION_NOT_SUPPORTED;
    return g_callbackFunction.SCardVerifyPIN_Proc(hDev, ROLE_USER, nullptr, nullptr, 1);
}

}  // namespace

// Strips the padding of a block by its type byte and copies the rest. The message starts after the
// first zero at index 10 or later for types 1 and 2, and at the first non-zero byte from index 11
// for type 0. In a 128-byte type 2 block with its zero at index 10, start is 11 and 117 bytes are
// copied. Output must have room for length - 11 bytes.
bool RemovePadding(const unsigned char* block, std::size_t length, unsigned char* output, std::size_t* outputLength)
{
    if (!block || !output || !outputLength || length < 11 || block[0] != 0x00) return false;
    std::size_t start = 0;
    switch (block[1]) {
    case 0x01:
        for (std::size_t i = 2; i < 10; ++i)
            if (block[i] != 0xFF) return false;
        for (std::size_t i = 10; i < length && !start; ++i)
            if (block[i] == 0x00) start = i + 1;
        break;
    case 0x02:
        for (std::size_t i = 2; i < 10; ++i)
            if (block[i] == 0x00) return false;
        for (std::size_t i = 10; i < length && !start; ++i)
            if (block[i] == 0x00) start = i + 1;
        break;
    case 0x00:
        for (std::size_t i = 0; i < 11; ++i)
            if (block[i] != 0x00) return false;
        for (std::size_t i = 11; i < length && !start; ++i)
            if (block[i] != 0x00) start = i;
        break;
    default:
        return false;
    }
    // Zero means no message start was found, since a real start is at least 11. A separator in the
    // last byte gives start equal to length, which succeeds with an empty message.
    if (!start) return false;
    *outputLength = length - start;
    memcpy(output, block + start, *outputLength);
    return true;
}

// Takes type 2 blocks only and gathers its verdict in good, without leaving the loop early. Output
// must have room for length - 11 bytes, and neither output nor *outputLength is written on
// failure.
bool RemoveEncryptionPadding(const unsigned char* block, std::size_t length, unsigned char* output,
                             std::size_t* outputLength)
{
    if (!block || !output || !outputLength || length < 11) return false;
    // Every byte is looked at whatever the earlier ones held, so the time
    // taken does not tell where the block went wrong.
    unsigned good = (block[0] == 0x00) & (block[1] == 0x02);
    std::size_t separator = 0;
    unsigned found = 0;
    for (std::size_t i = 2; i < length; ++i) {
        const unsigned isZero = block[i] == 0x00;
        // first is 1 only at the first zero byte. Subtracting it from 0 gives an all-ones mask
        // there and an empty mask elsewhere, so separator receives exactly one index. Zeros inside
        // the message no longer change it.
        const unsigned first = isZero & (found ^ 1u);
        separator |= (static_cast<std::size_t>(0) - first) & i;
        found |= isZero;
    }
    // A separator at index 10 or later leaves at least eight non-zero padding bytes, at indexes 2
    // to 9.
    good &= found & (separator >= 10);
    if (!good) return false;
    *outputLength = length - separator - 1;
    memcpy(output, block + separator + 1, *outputLength);
    return true;
}

// Generates the pair on the key, then reads the public half from file fid + 1 if pub is given.
// *pubLen is output only, so pub must already have room for the modulus plus the key file
// overhead.
unsigned long GenerateRSAKey(long hDev, unsigned long fid, QXA_AsymAID alg, unsigned int use, unsigned char* pub,
                             unsigned long* pubLen, short showWait)
{
    _SlotInfo* slot = CheckedSlot(hDev);
    if (!slot) return CKR_ARGUMENTS_BAD;
    // Lives until the function returns, so the dialog covers both the generation and the reading
    // of the public key, and closes on every path.
    GenerationDialog dialog(*slot, showWait);
    if (!dialog.ok()) return KCR_PROMPT_FAILED;
    const unsigned long modulus = QX_RSAModulusBytes(alg);
    if (!modulus) return CKR_GENERAL_ERROR;
    // P1 combines use and size: an exchange key of 2048 bits gives 0x81, a key of that size for
    // another use 0x01.
    unsigned char p1 = use == KEY_USAGE_EXCHANGE ? 0x80 : 0x00;
    if (alg == QXA_ASYM_RSA2048) p1 |= 0x01;
    Command apdu(0x80, 0xCE, p1, static_cast<unsigned char>(fid));
    apdu.Length(0);
    Answer answer;
    const unsigned long sw = Send(hDev, apdu, answer);
    if (sw != SW_SUCCESS) return sw;
    const unsigned long keyLen = modulus + kPublicKeyFileOverhead;
    if (pubLen) *pubLen = keyLen;
    // By now the pair exists on the key, so this failure does not mean that generation failed.
    // *pubLen has already been set.
    if (pub && !ReadPublicKeyFile(hDev, fid, pub, keyLen)) return KCR_FILE_READ_FAILED;
    return sw;
}

unsigned long GenerateSM2Key(long hDev, unsigned long fid, QXA_AsymAID, unsigned int use, unsigned char* pub,
                             unsigned long* pubLen, short showWait)
{
    _SlotInfo* slot = CheckedSlot(hDev);
    if (!slot) return CKR_ARGUMENTS_BAD;
    GenerationDialog dialog(*slot, showWait);
    if (!dialog.ok()) return KCR_PROMPT_FAILED;
    // With fid 0 the use is ignored and P1 is 0; the public key then comes back in the answer
    // instead of a file.
    Command apdu(0x80, 0x4E, fid ? (use == KEY_USAGE_EXCHANGE ? 0x80 : 0x00) : 0x00, static_cast<unsigned char>(fid));
    apdu.Length(0);
    Answer answer;
    const unsigned long sw = Send(hDev, apdu, answer);
    if (sw != SW_SUCCESS) return sw;
    if (fid) {
        if (pubLen) *pubLen = kSM2KeyFileLen;
        if (pub && !ReadPublicKeyFile(hDev, fid, pub, kSM2KeyFileLen)) return KCR_FILE_READ_FAILED;
        return sw;
    }
    // A public key longer than the key file form is no public key.
    if (answer.len > kSM2KeyFileLen) return CKR_DEVICE_ERROR;
    // Without both pointers the public key from the answer is dropped, and the call still
    // succeeds.
    if (pub && pubLen) {
        memcpy(pub, answer.data, answer.len);
        *pubLen = answer.len;
    }
    return sw;
}

// Sends the block as given, so any padding must already be in place. *sigLen is output only: sig
// needs room for a whole modulus.
unsigned long RSASign(long hDev, unsigned long fid, QXA_AsymAID alg, const unsigned char* block, unsigned long len,
                      unsigned char* sig, unsigned long* sigLen)
{
    if (!CheckedSlot(hDev) || !block || !sig || !sigLen) return CKR_ARGUMENTS_BAD;
    const unsigned long modulus = QX_RSAModulusBytes(alg);
    if (!modulus) return CKR_GENERAL_ERROR;
    if (len > kMaxBody) return CKR_ARGUMENTS_BAD;
    Command apdu(0x80, 0xC2, 0x00, static_cast<unsigned char>(fid));
    apdu.Body(block, len);
    Answer answer;
    const unsigned long sw = Send(hDev, apdu, answer);
    if (sw != SW_SUCCESS) return sw;
    if (answer.len > modulus) return CKR_DEVICE_ERROR;
    memcpy(sig, answer.data, answer.len);
    *sigLen = answer.len;
    return sw;
}

// The key returns the block recovered from the signature and the comparison is made here. Exactly
// one modulus of bytes is read from sig, and expected must have the form the key answers with.
unsigned long RSAVerify(long hDev, unsigned long fid, QXA_AsymAID alg, const unsigned char* expected,
                        unsigned long expectedLen, const unsigned char* sig)
{
    if (!CheckedSlot(hDev) || !expected || !sig) return CKR_ARGUMENTS_BAD;
    const unsigned long modulus = QX_RSAModulusBytes(alg);
    if (!modulus) return CKR_GENERAL_ERROR;
    Command apdu(0x80, 0xC4, 0x00, static_cast<unsigned char>(fid));
    apdu.Body(sig, modulus);
    Answer answer;
    const unsigned long sw = Send(hDev, apdu, answer);
    if (sw != SW_SUCCESS) return sw;
    // Lengths are compared first, so memcmp never reads past either buffer.
    if (answer.len != expectedLen || memcmp(answer.data, expected, expectedLen) != 0) return CKR_GENERAL_ERROR;
    return sw;
}

unsigned long RSADecrypt(long hDev, unsigned long fid, QXA_AsymAID alg, const unsigned char* ct, unsigned long len,
                         unsigned char* pt, unsigned long* ptLen)
{
    if (!CheckedSlot(hDev) || !ct || !pt || !ptLen) return CKR_ARGUMENTS_BAD;
    const unsigned long modulus = QX_RSAModulusBytes(alg);
    if (!modulus) return CKR_GENERAL_ERROR;
    if (len > kMaxBody) return CKR_ARGUMENTS_BAD;
    Command apdu(0x80, 0xC8, 0x00, static_cast<unsigned char>(fid));
    apdu.Body(ct, len);
    Answer answer;
    const unsigned long sw = Send(hDev, apdu, answer);
    if (sw != SW_SUCCESS) return sw;
    if (answer.len > modulus) return kDecryptionFailed;
    // A key that removes the padding itself answers the message, shorter
    // than the modulus: it goes to the caller as it is.
    if (answer.len < modulus) return CopyOut(answer, pt, ptLen, sw);
    // A whole block is x^d mod n, to be unpadded. Whatever is wrong with it,
    // the caller learns only kDecryptionFailed.
    qx::SecureBytes message(modulus);
    std::size_t messageLen = 0;
    if (!RemoveEncryptionPadding(answer.data, modulus, message.data(), &messageLen)) return kDecryptionFailed;
    // The message is unpadded into its own buffer first, because its length, at most modulus - 11,
    // is unknown until then. With a 256-byte modulus that is 245 bytes.
    if (messageLen > *ptLen) {
        *ptLen = static_cast<unsigned long>(messageLen);
        return KCR_BUFFER_TOO_SMALL;
    }
    memcpy(pt, message.data(), messageLen);
    *ptLen = static_cast<unsigned long>(messageLen);
    return sw;
}

unsigned long SM2Encrypt(long hDev, unsigned char fid, const unsigned char* pt, unsigned long len, unsigned char* out,
                         unsigned long* outLen)
{
    if (!CheckedSlot(hDev) || !pt || !out || !outLen) return CKR_ARGUMENTS_BAD;
    if (len > kSM2MaxPlain) return 0x21;  // CKR_DATA_LEN_RANGE
    Command apdu(0x80, 0x56, 0x00, fid);
    apdu.Body(pt, len);
    Answer answer;
    const unsigned long sw = Send(hDev, apdu, answer);
    if (sw != SW_SUCCESS) return sw;
    // Checked before CopyOut, so an overlong answer is reported as a device error and not as a
    // caller buffer that is too small.
    if (answer.len > len + kSM2CipherOverhead) return CKR_DEVICE_ERROR;
    return CopyOut(answer, out, outLen, sw);
}

unsigned long SM2Decrypt(long hDev, unsigned char fid, const unsigned char* ct, unsigned long len, unsigned char* out,
                         unsigned long* outLen)
{
    if (!CheckedSlot(hDev) || !ct || !out || !outLen) return CKR_ARGUMENTS_BAD;
    // The lower bound also keeps len - kSM2CipherOverhead, used below as the longest plaintext,
    // from wrapping around.
    if (len <= kSM2CipherOverhead || len > kSM2MaxCipher) return KCR_DATA_LEN_RANGE;
    // Both variables are shared by the two decryption attempts, so the PIN is verified at most
    // once per call.
    bool pinVerified = false;
    unsigned long pinResult = SW_SUCCESS;
    // One decryption of the given bytes; a key that asks for the user PIN
    // (6982) has it verified once and gets the same bytes again.
    auto decrypt = [&](const unsigned char* cipher) -> unsigned long {
        auto send = [&]() -> unsigned long {
            // The command is built afresh for each sending, with the ciphertext of the current
            // attempt.
            Command apdu(0x80, 0x54, 0x00, fid);
            apdu.Body(cipher, len);
            Answer answer;
            const unsigned long sw = Send(hDev, apdu, answer);
            if (sw != SW_SUCCESS) return sw;
            if (answer.len > len - kSM2CipherOverhead) return CKR_DEVICE_ERROR;
            return CopyOut(answer, out, outLen, sw);
        };
        const unsigned long sw = send();
        // A second 6982 after the PIN has been verified goes back as it is, which prevents a loop
        // of prompts.
        if (sw != kSecurityStatusNotSatisfied || pinVerified) return sw;
        pinVerified = true;
        pinResult = VerifyUserPIN(hDev);
        return pinResult == SW_SUCCESS ? send() : pinResult;
    };
    const unsigned long sw = decrypt(ct);
    // A failed PIN verification ends here; its code must not be taken for a refused ciphertext and
    // start the second attempt.
    if (sw == SW_SUCCESS || pinResult != SW_SUCCESS) return sw;
    // The key refused the ciphertext (a status word of its own, not a failure
    // of the line or of the caller's room): it may be in the older order
    // C1 || C2 || C3. Once more as C1 || C3 || C2.
    if (sw < 0x200 || sw > 0xFFFF) return sw;
    // Moves the last 32 bytes to directly behind the first 64. For len 200 the order becomes bytes
    // 0-63, 168-199, then 64-167. The total must stay len, because decrypt sends that many bytes.
    qx::SecureBytes reordered(ct, ct + 64);
    reordered.insert(reordered.end(), ct + len - 32, ct + len);
    reordered.insert(reordered.end(), ct + 64, ct + len - 32);
    return decrypt(reordered.data());
}

unsigned long ImportKeyPair(long hDev, bool rsa, unsigned int wrapAlg, unsigned char fid, unsigned int form,
                            const unsigned char* data, unsigned long len, unsigned int dataType)
{
    if (!CheckedSlot(hDev) || !data) return CKR_ARGUMENTS_BAD;
    // For RSA, P1 is a base chosen by form plus an offset for the wrapping algorithm: form 3 with
    // SM4 gives 0x12 + 0x0C = 0x1E. For SM2 the algorithm alone decides, and form is only checked
    // for its range.
    unsigned char p1 = 0;
    if (rsa) {
        if (form == 1 || form == 2) p1 = 0x11;
        else if (form == 3 || form == 4) p1 = 0x12;
        else if (form == 5 || form == 6) p1 = 0x13;
        else return CKR_ARGUMENTS_BAD;
        if (dataType == 2) return CKR_CANCEL;
        switch (wrapAlg) {
        case QXA_SYMM_DES2: p1 += 0x08; break;
        case QXA_SYMM_SM4: p1 += 0x0C; break;
        case QXA_SYMM_SSF33: p1 += 0x04; break;
        case QXA_SYMM_SM1: break;
        case QXA_SYMM_UNSUPPORTED: return CKR_FUNCTION_NOT_SUPPORTED;
        default: return CKR_ARGUMENTS_BAD;
        }
    } else {
        if (form < 1 || form > 6) return CKR_ARGUMENTS_BAD;
        switch (wrapAlg) {
        case QXA_SYMM_DES2: p1 = 0x18; break;
        case QXA_SYMM_SM4: p1 = 0x1C; break;
        case QXA_SYMM_SSF33: p1 = 0x14; break;
        case QXA_SYMM_SM1: p1 = 0x10; break;
        case QXA_SYMM_UNSUPPORTED: return CKR_FUNCTION_NOT_SUPPORTED;
        default: return CKR_ARGUMENTS_BAD;
        }
    }
    // The two extra bytes are the 0x00 and fid placed before the data, so at most 2046 bytes of
    // key data fit.
    if (len + 2 > kMaxBody) return CKR_ARGUMENTS_BAD;
    Command apdu(0x80, 0x4A, p1, 0xFF);
    apdu.Length(len + 2);
    apdu.AppendByte(0x00);
    apdu.AppendByte(fid);
    apdu.Append(data, len);
    Answer answer;
    return TransSCardSW(Send(hDev, apdu, answer));
}

// Sends the key bytes as they stand in the caller's record, with no wrapping algorithm involved.
unsigned long ImportSM2KeyPlain(long hDev, unsigned char fid, const void* keyRecord)
{
    if (!CheckedSlot(hDev) || !keyRecord) return CKR_ARGUMENTS_BAD;
    // Two words not read, the key length in bits, the address of the key bytes.
    struct SM2KeyRecord {
        uint64_t reserved[2];
        uint64_t bits;
        const unsigned char* key;
    };
    const SM2KeyRecord* record = static_cast<const SM2KeyRecord*>(keyRecord);
    // Bits become whole bytes, so 256 gives 32, and fewer than 8 bits gives 0 and is refused
    // below.
    const unsigned long len = static_cast<unsigned long>(record->bits / 8);
    if (!record->key || len == 0 || len > kMaxBody) return CKR_ARGUMENTS_BAD;
    Command apdu(0x80, 0x4D, 0x00, fid);
    apdu.Body(record->key, len);
    Answer answer;
    return Send(hDev, apdu, answer);
}

// P1 tells the key how the session key was wrapped. Given 300 bytes and RSA-2048, only the first
// 256 are sent; shorter input is sent at its own length.
unsigned long ImportSessionKey(long hDev, QXA_AsymAID alg, unsigned char fid, const unsigned char* wrapped,
                               unsigned long len)
{
    if (!CheckedSlot(hDev) || !wrapped) return CKR_ARGUMENTS_BAD;
    unsigned char p1;
    // An RSA-wrapped key is one block of the modulus: never more than that
    // goes out, and never more than the caller gave.
    if (alg == QXA_ASYM_RSA1024) p1 = 0x81, len = std::min(len, QX_RSAModulusBytes(alg));
    else if (alg == QXA_ASYM_RSA2048) p1 = 0x82, len = std::min(len, QX_RSAModulusBytes(alg));
    else if (alg == QXA_ASYM_SM2) p1 = 0x80;
    else return CKR_ARGUMENTS_BAD;
    // The SM2 case is not cut to a modulus, so this is its only upper limit.
    if (len > kMaxBody) return CKR_ARGUMENTS_BAD;
    Command apdu(0x80, 0x98, p1, fid);
    apdu.Body(wrapped, len);
    Answer answer;
    return Send(hDev, apdu, answer);
}
