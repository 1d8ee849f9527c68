// AsymCipherFunctions.cpp - public-key encryption and private-key decryption
// on the key, session-key import and export, and SM2 key exchange.
// Plaintexts, ciphertexts and key bytes never reach the log (whose folder
// every local user reads): only their lengths. Every output is copied into
// the caller's buffer only up to its room.
#include "SecureBuffer.h"
#include "commands/keys/AsymCommands.h"
#include "commands/keys/KeyCommands.h"
#include "commands/pin/PinProcedures.h"
#include "functions/keys/KeyFrame.h"

using namespace keycore;

namespace {

// Identifier 7 (a 256-bit curve other than SM2) has no encryption here; it
// used to answer success without touching the output.
bool IsUnsupportedCurve(QXA_AsymAID alg) { return alg == QXA_ASYM_EC256; }

// Chooses the key command by algorithm and turns its status word into a result through
// TransSCardSW. An algorithm without a command here is answered without asking the key: the curve
// named above as unsupported, the rest as bad arguments.
unsigned long Encrypt(long hDev, QXA_AsymAID alg, unsigned long fid, unsigned char* in, unsigned long inLen,
                      unsigned char* out, unsigned long* outLen)
{
    if (QX_IsKeyRSASize(alg))
        return TransSCardSW(SCardRSAEnc(hDev, fid, alg, in, inLen, out, outLen));
    if (alg == QXA_ASYM_SM2) {
        // The bound comes before the sum inLen + QXA_SM2_CIPHER_OVERHEAD: a length near the top of
        // unsigned long would wrap to a small sum and pass the room check.
        if (inLen > KEYCORE_MAX_COMMAND) return KCR_DATA_LEN_RANGE;
        // The key model writes C1 || C3 || C2 straight into the output: its room is checked first.
        if (unsigned long r = CheckRoom(out, outLen, inLen + QXA_SM2_CIPHER_OVERHEAD)) return r;
        // CheckRoom lets a room of 0 through, so 0 can still arrive here and is replaced by the
        // length just computed.
        if (*outLen == 0) *outLen = inLen + QXA_SM2_CIPHER_OVERHEAD;  // no room stated: the whole ciphertext fits
        return TransSCardSW(SCardSM2PubKeyEnc(hDev, static_cast<unsigned char>(fid), in, inLen, out, outLen));
    }
    return IsUnsupportedCurve(alg) ? CKR_FUNCTION_NOT_SUPPORTED : CKR_ARGUMENTS_BAD;
}

// Decrypts into a local buffer and leaves the hand-over to DeliverOutput, which copies the whole
// plaintext or nothing. By then the key has already decrypted, so a caller that retries with a
// larger buffer runs the private-key command again.
unsigned long Decrypt(long hDev, QXA_AsymAID alg, unsigned long fid, unsigned char* in, unsigned long inLen,
                      unsigned char* out, unsigned long* outLen)
{
    // The key model writes the plaintext without knowing the caller's room:
    // it lands in a wiped buffer of the longest possible plaintext first.
    unsigned long sw;
    qx::SecureBytes plain;
    unsigned long plainLen = 0;
    if (QX_IsKeyRSASize(alg)) {
        // An RSA plaintext cannot be longer than the modulus, so a 2048-bit key needs 256 bytes at
        // most.
        plain.resize(QX_RSAModulusBytes(alg));
        plainLen = plain.size();
        sw = SCardRSADec(hDev, fid, alg, in, inLen, plain.data(), &plainLen);
    } else if (alg == QXA_ASYM_SM2) {
        if (inLen > KEYCORE_MAX_COMMAND) return KCR_DATA_LEN_RANGE;
        // An SM2 plaintext is shorter than its ciphertext, so inLen bytes are enough. An empty
        // input still gets one byte, so that the command receives a real buffer and a room other
        // than 0.
        plain.resize(inLen ? inLen : 1);
        plainLen = plain.size();
        sw = SCardSM2PriKeyDec(hDev, static_cast<unsigned char>(fid), in, inLen, plain.data(), &plainLen);
    } else {
        return IsUnsupportedCurve(alg) ? CKR_FUNCTION_NOT_SUPPORTED : CKR_ARGUMENTS_BAD;
    }
    // A failed command leaves here, before the caller's buffer or *outLen has been touched.
    if (sw != SW_SUCCESS) return TransSCardSW(sw);
    // A length beyond the buffer cannot describe what was written, and DeliverOutput would read
    // past the end of plain with it.
    if (plainLen > plain.size()) return CKR_DEVICE_ERROR;
    return DeliverOutput(plain.data(), plainLen, out, outLen);
}

// The length of the wrapped key is known only after the export, so the command runs into a local
// buffer first and the caller's room is compared afterwards. With a null out the export still
// runs, and only the length is handed back.
unsigned long ExportSessionKey(long hDev, unsigned char pubFID, SymmKeyID id, unsigned char* out,
                               unsigned long* outLen)
{
    qx::SecureBytes wrapped(KEYCORE_MAX_RESPONSE_DATA);
    unsigned long wrappedLen = wrapped.size();
    const unsigned long sw = SCardExportSessionKey(hDev, pubFID, id, wrapped.data(), &wrappedLen);
    if (sw != SW_SUCCESS) return TransSCardSW(sw);
    if (wrappedLen == 0) return CKR_DEVICE_ERROR;  // an export that exported nothing is no export
    return DeliverOutput(wrapped.data(), wrappedLen, out, outLen);
}

}  // namespace

extern "C" {

unsigned long QXAsymEncrypt(long hDev, QXA_AsymAID AsymAlgId, unsigned long dwPubKeyFID, unsigned char* pbData,
                            unsigned long dwDataLen, unsigned char* pbEncryptedData,
                            unsigned long* pdwEncryptedDataLen)
{
    return Guarded([&]() -> unsigned long {
        // The guard is destroyed only when the lambda returns, so the lock and the transaction
        // cover the Exit line too. Declaring it later would leave the handle check outside them.
        CLock_KeyCoreAPI guard(hDev);
        LogA(KC_TAG, 0, 0, "Enter QXAsymEncrypt hDev=0x%x,AsymAlgId=0x%x,dwPubKeyFID=0x%x,dwDataLen=0x%x", X32(hDev),
             static_cast<unsigned>(AsymAlgId), X32(dwPubKeyFID), X32(dwDataLen));
        if (KeyCoreResult r = CheckTokenHandle(hDev)) return r;
        // Encrypt and the Exit line both read through the length pointer, so null must be refused
        // here. A null output is refused as well: this call has no length-only query.
        if (!pbData || !pbEncryptedData || !pdwEncryptedDataLen) return CKR_ARGUMENTS_BAD;
        const unsigned long r =
            Encrypt(hDev, AsymAlgId, dwPubKeyFID, pbData, dwDataLen, pbEncryptedData, pdwEncryptedDataLen);
        LogA(KC_TAG, 0, 0, "Exit  QXAsymEncrypt hDev=0x%x,*pdwEncryptedDataLen=0x%x,dwRet=0x%x", X32(hDev),
             X32(*pdwEncryptedDataLen), X32(r));
        return r;
    });
}

// On entry *pdwDecryptedDataLen is the caller's room, on success the plaintext length. With
// KCR_BUFFER_TOO_SMALL it holds the length needed and the buffer is unchanged: a room of 16 for 20
// bytes of plaintext comes back as 20.
unsigned long QXAsymDecrypt(long hDev, QXA_AsymAID AsymAlgId, unsigned long dwPriKeyFID,
                            unsigned char* pbEncryptedData, unsigned long dwEncryptedDataLen,
                            unsigned char* pbDecryptedData, unsigned long* pdwDecryptedDataLen)
{
    return Guarded([&]() -> unsigned long {
        CLock_KeyCoreAPI guard(hDev);
        LogA(KC_TAG, 0, 0, "Enter QXAsymDecrypt hDev=0x%x,AsymAlgId=0x%x,dwPriKeyFID=0x%x,dwEncryptedDataLen=0x%x",
             X32(hDev), static_cast<unsigned>(AsymAlgId), X32(dwPriKeyFID), X32(dwEncryptedDataLen));
        if (KeyCoreResult r = CheckTokenHandle(hDev)) return r;
        if (!pbEncryptedData || !pbDecryptedData || !pdwDecryptedDataLen) return CKR_ARGUMENTS_BAD;
        const unsigned long r = Decrypt(hDev, AsymAlgId, dwPriKeyFID, pbEncryptedData, dwEncryptedDataLen,
                                        pbDecryptedData, pdwDecryptedDataLen);
        LogA(KC_TAG, 0, 0, "Exit  QXAsymDecrypt hDev=0x%x,*pdwDecryptedDataLen=0x%x,dwRet=0x%x", X32(hDev),
             X32(*pdwDecryptedDataLen), X32(r));
        return r;
    });
}

unsigned long QXImportSessionKey(long hDev, SymmKeyID bSessionKeyID, QXA_AsymAID PriKeyAsymAlgId,
                                 unsigned long dwPriKeyFID, unsigned char* pbKeyData, unsigned long dwKeyDataLen)
{
    return Guarded([&]() -> unsigned long {
        CLock_KeyCoreAPI guard(hDev);
        LogA(KC_TAG, 0, 0,
             "Enter QXImportSessionKey hDev=0x%x,bSessionKeyID=0x%x,PriKeyAsymAlgId=0x%x,dwPriKeyFID=0x%x,"
             "dwKeyDataLen=0x%x",
             X32(hDev), bSessionKeyID, static_cast<unsigned>(PriKeyAsymAlgId), X32(dwPriKeyFID), X32(dwKeyDataLen));
        if (KeyCoreResult r = CheckTokenHandle(hDev)) return r;
        if (!pbKeyData) return CKR_ARGUMENTS_BAD;
        // The key refuses the import with its security status when no PIN
        // was verified; the verification's own result is not the answer.
        unsigned long remain = 0;
        // This runs under the same guard as the import, so no other thread can use the handle
        // between the verification and the command that relies on it.
        SCardVerifyPIN_Proc(hDev, ROLE_USER, nullptr, &remain, 1);
        const unsigned long r = TransSCardSW(SCardImportSessionKey(
            hDev, bSessionKeyID, PriKeyAsymAlgId, static_cast<unsigned char>(dwPriKeyFID), pbKeyData, dwKeyDataLen));
        LogA(KC_TAG, 0, 0, "Exit  QXImportSessionKey hDev=0x%x,dwRet=0x%x", X32(hDev), X32(r));
        return r;
    });
}

// Here pbKeyData may be null, unlike the buffers of QXAsymEncrypt and QXAsymDecrypt, and the
// caller then learns the length alone. The length pointer stays mandatory, because DeliverOutput
// writes it and the Exit line reads it.
unsigned long QXExportSessionKey(long hDev, unsigned char bPubKeyFID, SymmKeyID bSessionKeyID,
                                 unsigned char* pbKeyData, unsigned long* pdwKeyDataLen)
{
    return Guarded([&]() -> unsigned long {
        CLock_KeyCoreAPI guard(hDev);
        LogA(KC_TAG, 0, 0, "Enter QXExportSessionKey hDev=0x%x,bPubKeyFID=0x%x,bSessionKeyID=0x%x", X32(hDev),
             static_cast<unsigned>(bPubKeyFID), bSessionKeyID);
        if (KeyCoreResult r = CheckTokenHandle(hDev)) return r;
        if (!pdwKeyDataLen) return CKR_ARGUMENTS_BAD;
        const unsigned long r = ExportSessionKey(hDev, bPubKeyFID, bSessionKeyID, pbKeyData, pdwKeyDataLen);
        // When the export itself fails, *pdwKeyDataLen has not been written, so the length logged
        // is the one the caller passed in.
        LogA(KC_TAG, 0, 0, "Exit  QXExportSessionKey hDev=0x%x,*pdwKeyDataLen=0x%x,dwRet=0x%x", X32(hDev),
             X32(*pdwKeyDataLen), X32(r));
        return r;
    });
}

unsigned long QXAsymExchange(long hDev, QXA_AsymAID AsymAlgId, __ExchangeParam exchparam)
{
    return Guarded([&]() -> unsigned long {
        CLock_KeyCoreAPI guard(hDev);
        // The record's first word: the two one-byte fields.
        const unsigned firstWord = static_cast<unsigned>(exchparam.bKeyFID) |
                                   (static_cast<unsigned>(exchparam.bInitiator) << 8);
        // A bKeyFID of 0x12 with a bInitiator of 1 is logged as 0x112. The identities and public
        // keys of the record stay out of the line.
        LogA(KC_TAG, 0, 0, "Enter QXAsymExchange hDev=0x%x,AsymAlgId=0x%x,exchparam=0x%x", X32(hDev),
             static_cast<unsigned>(AsymAlgId), firstWord);
        if (KeyCoreResult r = CheckTokenHandle(hDev)) return r;
        // The refusal is set first and only the SM2 branch replaces it, so another algorithm still
        // reaches the Exit line, with CKR_ARGUMENTS_BAD and no command sent.
        unsigned long r = CKR_ARGUMENTS_BAD;
        if (AsymAlgId == QXA_ASYM_SM2) {
            r = TransSCardSW(SCardSM2KeyExchange(
                hDev, exchparam.bKeyFID, exchparam.bInitiator, exchparam.pbID, exchparam.dwIDLen, exchparam.pbPeerID,
                exchparam.dwPeerIDLen, exchparam.pbPeerPubKey, exchparam.dwPeerPubKeyLen, exchparam.pbPeerTempPubKey,
                exchparam.dwPeerTempPubKeyLen, exchparam.SessionKeyID));
        }
        LogA(KC_TAG, 0, 0, "Exit  QXAsymExchange hDev=0x%x,dwRet=0x%x", X32(hDev), X32(r));
        return r;
    });
}

}  // extern "C"
