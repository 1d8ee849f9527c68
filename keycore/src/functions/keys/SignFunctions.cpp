// SignFunctions.cpp - the road of every signature (the key model prepares
// the input and decides between ordinary and transaction signing; the key
// signs) and verification on the key. Messages to sign and verify reach the
// log only as lengths; signatures are public and are logged.
#include <limits.h>

#include "ProtectedPIN.h"
#include "SecureBuffer.h"
#include "commands/files/FileCommands.h"
#include "commands/keys/AsymCommands.h"
#include "functions/keys/KeyFrame.h"

using namespace keycore;

namespace {

// In bytes: a 4096-bit modulus, 4096 / 8 = 512. VerifyRSA holds a caller's ready block to this
// bound and sizes its padding buffer by it.
constexpr unsigned long kMaxRSABlock = 512;
// In bytes. VerifyRSA hashes into a buffer of this size, and HashLength turns down a hash whose
// output would not fit in it.
constexpr unsigned long kMaxDigest = 64;

// The signature's length for the algorithms that sign; 0 for the others.
unsigned long SignatureLength(QXA_AsymAID alg)
{
    // An RSA signature is as long as the modulus, so a 2048-bit key gives 256 bytes. QXAsymSign
    // uses this length to check the caller's room before the key is involved.
    if (QX_IsRSA(alg)) return QX_RSAModulusBytes(alg);
    return alg == QXA_ASYM_SM2 ? QXA_SM2_SIGNATURE_LEN : 0;
}

// ---- internal steps of signing: the frame's checks, 0x54 for an empty slot --

unsigned long AsymSign_Prepare(long hDev, QXA_HashAID hash, QXA_AsymAID alg, unsigned int use, unsigned long fid,
                               CProtectedPIN* pin, unsigned int inputType, const unsigned char* data,
                               unsigned long len, unsigned char* out, unsigned long* outLen, short* isTrade)
{
    if (KeyCoreResult r = CheckTokenHandle(hDev)) return r;
    // The slot is the key model's own function, looked up by handle, so the handle has to pass its
    // check first. A null out asks for the size of the prepared input; QXAsymSign calls this once
    // that way and once with a buffer.
    auto slot = DeviceSlot<KM_DEV___AsymSign_Prepare>(hDev);
    if (!slot) return CKR_FUNCTION_NOT_SUPPORTED;
    return slot(hDev, hash, alg, use, fid, pin, inputType, data, len, out, outLen, isTrade);
}

// Picks the signing command by algorithm family and hands back its raw result, which QXAsymSign
// translates. RSA commands take the whole file ID, the curve commands just its low byte: 0x1234
// goes out as 0x34.
unsigned long AsymSign_ProcNormal(long hDev, QXA_AsymAID alg, unsigned long fid, unsigned char* input,
                                  unsigned long inputLen, unsigned char* sig, unsigned long* sigLen)
{
    if (KeyCoreResult r = CheckTokenHandle(hDev)) return r;
    if (QX_IsRSA(alg)) return SCardRSASign(hDev, fid, alg, input, inputLen, sig, sigLen);
    if (IsOtherCurve(alg))
        return SCardECCSign(hDev, static_cast<unsigned char>(fid), alg, input, inputLen, sig, sigLen);
    if (alg == QXA_ASYM_SM2)
        return SCardSM2Sign(hDev, static_cast<unsigned char>(fid), alg, input, inputLen, sig, sigLen);
    return CKR_SIGNATURE_INVALID;
}

// First half of transaction signing: the key model takes the input, and the result tells only
// whether that worked. The signature itself is fetched by AsymSign_GetTradeSignature.
unsigned long AsymSign_ProcTrade(long hDev, QXA_AsymAID alg, unsigned long fid, const unsigned char* input,
                                 unsigned long inputLen)
{
    if (KeyCoreResult r = CheckTokenHandle(hDev)) return r;
    auto slot = DeviceSlot<KM_DEV___AsymSign_ProcTrade>(hDev);
    if (!slot) return CKR_FUNCTION_NOT_SUPPORTED;
    return slot(hDev, alg, fid, input, inputLen);
}

// Second half of transaction signing. No key or input is named here, so the call depends on an
// AsymSign_ProcTrade that has just succeeded on the same handle.
unsigned long AsymSign_GetTradeSignature(long hDev, unsigned char* sig, unsigned long* sigLen)
{
    if (KeyCoreResult r = CheckTokenHandle(hDev)) return r;
    auto slot = DeviceSlot<KM_DEV___AsymSign_GetTradeSignature>(hDev);
    if (!slot) return CKR_FUNCTION_NOT_SUPPORTED;
    return slot(hDev, sig, sigLen);
}

// Signs the prepared input; the signature lands in sig (room *sigLen).
unsigned long SignPrepared(long hDev, QXA_AsymAID alg, unsigned long fid, short trade, qx::SecureBytes& input,
                           unsigned long inputLen, unsigned char* sig, unsigned long* sigLen)
{
    // The trade flag comes from the key model's prepare step, not from the caller of the API. Zero
    // means ordinary signing, which yields the signature in one call.
    if (!trade) return AsymSign_ProcNormal(hDev, alg, fid, input.data(), inputLen, sig, sigLen);
    const unsigned long r = AsymSign_ProcTrade(hDev, alg, fid, input.data(), inputLen);
    // After a failed or declined transaction there is no signature to fetch, so the first error is
    // what the caller gets.
    if (r != CKR_OK) return r;
    return AsymSign_GetTradeSignature(hDev, sig, sigLen);
}

// ---- verification ------------------------------------------------------------

unsigned long HashLength(QXA_HashAID hash)
{
    // The hash library's functions are pointers that may be null, hence the test before the call.
    // An unknown hash, a missing function and a digest above 64 bytes all end as 0, which callers
    // treat as unusable.
    const int size = QXA_GetHashValueSize ? QXA_GetHashValueSize(hash) : 0;
    return size > 0 && static_cast<unsigned long>(size) <= kMaxDigest ? static_cast<unsigned long>(size) : 0;
}

// Brings three kinds of input to one verify command. A ready block goes to the key as it is; a
// digest, or a message hashed here, is first padded to k bytes, the length of the modulus. The
// signature comes without a length, so sig must hold as many bytes as the key's modulus.
unsigned long VerifyRSA(long hDev, QXA_HashAID hash, QXA_AsymAID alg, unsigned long fid, unsigned int dataType,
                        unsigned char* data, unsigned long len, unsigned char* sig, unsigned long k)
{
    if (dataType == SIGN_INPUT_BLOCK) {
        if (len > kMaxRSABlock) return CKR_ARGUMENTS_BAD;
        return TransSCardSW(SCardRSAVerify(hDev, fid, alg, data, len, sig));
    }
    // Any other input type used to be padded as an empty hash and checked.
    if (dataType != SIGN_INPUT_DIGEST && dataType != SIGN_INPUT_MESSAGE) return CKR_ARGUMENTS_BAD;
    unsigned char digest[kMaxDigest] = {0};
    // Declared right after the buffer so that the digest is wiped on every return below, the error
    // paths included.
    qx::ScopedWipe wipeDigest(digest, sizeof digest);
    unsigned long digestLen = len;
    if (dataType == SIGN_INPUT_DIGEST) {
        // Bounds the copy on the next line: 64 bytes fill the buffer exactly, 65 would run past
        // it.
        if (len > kMaxDigest) return CKR_ARGUMENTS_BAD;
        memcpy(digest, data, len);
    } else {
        digestLen = HashLength(hash);
        // QXA_Hash takes its length as an int, so a longer message would arrive there as a
        // negative or cut-off number.
        if (!digestLen || len > INT_MAX) return CKR_ARGUMENTS_BAD;
        if (!QXA_Hash || !QXA_Hash(hash, data, static_cast<int>(len), digest)) return CKR_GENERAL_ERROR;
    }
    // k is 0 when the key's bit count is not known. Above 512 the padding would write past block.
    if (k == 0 || k > kMaxRSABlock) return CKR_GENERAL_ERROR;
    unsigned char block[kMaxRSABlock] = {0};
    // The padding fills the block to the full modulus length: for a 2048-bit key a 32-byte digest
    // becomes 256 bytes. The hash ID goes in too, because PKCS #1 padding names the hash algorithm
    // next to the digest.
    if (!QXA_RSA_Sign_PKCS1Padding ||
        !QXA_RSA_Sign_PKCS1Padding(hash, digest, static_cast<int>(digestLen), static_cast<int>(k), block))
        return CKR_GENERAL_ERROR;
    return TransSCardSW(SCardRSAVerify(hDev, fid, alg, block, k, sig));
}

// e = hash(Z || message), Z from the public-key file's X and Y.
unsigned long SM2MessageDigest(long hDev, QXA_HashAID hash, unsigned long fid, const unsigned char* data,
                               unsigned long len, unsigned char* e)
{
    // Z is put in front of the message and the sum is passed as an int, so the limit is lowered by
    // Z's length. Without that, a message just under INT_MAX would overflow once joined.
    if (HashLength(hash) != QXA_SM3_DIGEST_LEN || len > INT_MAX - QXA_SM3_DIGEST_LEN) return CKR_ARGUMENTS_BAD;
    unsigned char file[QXA_SM2_KEYFILE_LEN] = {0};
    unsigned long fileLen = sizeof file;
    const unsigned long sw = SCardReadBin(hDev, fid, 0, file, &fileLen);
    if (sw != SW_SUCCESS) return TransSCardSW(sw);
    // A short read would leave zeros where coordinates belong, and Z would then be computed for a
    // different key.
    if (fileLen != sizeof file) return KCR_FILE_READ_FAILED;
    unsigned char z[QXA_SM3_DIGEST_LEN] = {0};
    int zLen = sizeof z;
    // X starts at offset 2 and takes 32 bytes, up to 34; two more bytes lie before Y at offset 36.
    // The length that comes back is checked as well, since a shorter Z would shift the message in
    // the hash input.
    if (!QXA_SM3ZA || !QXA_SM3ZA(file + 2, QXA_SM2_COORD_LEN, file + 36, QXA_SM2_COORD_LEN, z, &zLen) ||
        zLen != static_cast<int>(sizeof z))
        return CKR_GENERAL_ERROR;
    // Z must come first: the signer hashed in this order, and any other order gives a different
    // digest.
    qx::SecureBytes signedData(z, z + sizeof z);
    signedData.insert(signedData.end(), data, data + len);
    if (!QXA_Hash || !QXA_Hash(hash, signedData.data(), static_cast<int>(signedData.size()), e))
        return CKR_GENERAL_ERROR;
    return CKR_OK;
}

// A message can be verified only with a key file, because Z is made from the public key. With fid
// 0 there is no file to read, so data is taken as a finished digest whatever dataType says.
unsigned long VerifySM2(long hDev, QXA_HashAID hash, unsigned long fid, unsigned int dataType, unsigned char* data,
                        unsigned long len, unsigned char* sig)
{
    const unsigned char fidByte = static_cast<unsigned char>(fid);
    // A digest is exactly 32 bytes: a longer input is not checked by its first 32.
    if (fid == 0 || dataType == SIGN_INPUT_BLOCK) {
        if (len != QXA_SM3_DIGEST_LEN) return CKR_ARGUMENTS_BAD;
        return TransSCardSW(SCardSM2Verify(hDev, fid == 0 ? 0 : fidByte, data, sig));
    }
    // With a key file named, a finished digest has to come as SIGN_INPUT_BLOCK; SIGN_INPUT_DIGEST
    // is refused here.
    if (dataType != SIGN_INPUT_MESSAGE) return CKR_ARGUMENTS_BAD;
    unsigned char e[QXA_SM3_DIGEST_LEN] = {0};
    const unsigned long r = SM2MessageDigest(hDev, hash, fid, data, len, e);
    if (r != CKR_OK) return r;
    return TransSCardSW(SCardSM2Verify(hDev, fidByte, e, sig));
}

unsigned long LQXAsymVerify(long hDev, QXA_HashAID hash, QXA_AsymAID alg, unsigned long fid, unsigned int dataType,
                            unsigned char* data, unsigned long len, unsigned char* sig)
{
    // Needs no key, so it may run before the handle check. 2048 bits give k = 256; an unknown
    // algorithm gives 0, which VerifyRSA refuses where it has to pad.
    const int bits = QXA_GetAsymKeyBits ? QXA_GetAsymKeyBits(alg) : 0;
    const unsigned long k = bits > 0 ? static_cast<unsigned long>(bits) / 8 : 0;
    if (KeyCoreResult r = CheckTokenHandle(hDev)) return r;
    // A null data pointer is accepted together with length 0, so an empty message can be verified.
    if ((!data && len) || !sig) return CKR_ARGUMENTS_BAD;
    if (QX_IsRSA(alg)) return VerifyRSA(hDev, hash, alg, fid, dataType, data, len, sig, k);
    // For these curves data goes to the key as given: hash and dataType play no part, and the
    // caller does the hashing.
    if (IsOtherCurve(alg))
        return SCardECCVerify(hDev, static_cast<unsigned char>(fid), alg, data, len, sig, QXA_SM2_SIGNATURE_LEN);
    if (alg == QXA_ASYM_SM2) return VerifySM2(hDev, hash, fid, dataType, data, len, sig);
    return CKR_GENERAL_ERROR;
}

}  // namespace

extern "C" {

unsigned long QXAsymSign(long hDev, QXA_HashAID HashAlg, QXA_AsymAID AsymAlg, unsigned int CertUsage,
                         unsigned long dwPriKeyFID, unsigned int DataType, unsigned char* pbData,
                         unsigned long dwDataLen, unsigned char* pbSignature, unsigned long* pdwSignatureLen)
{
    return Guarded([&]() -> unsigned long {
        // Held until the function returns, so that another call through this lock cannot come
        // between the two prepare passes, or between a transaction and the fetching of its
        // signature.
        CLock_KeyCoreAPI guard(hDev);
        LogA(KC_TAG, 0, 0,
             "Enter QXAsymSign hDev=0x%x,HashAlg=0x%x,AsymAlg=0x%x,CertUsage=0x%x,dwPriKeyFID=0x%x,DataType=0x%x,"
             "dwDataLen=0x%x",
             X32(hDev), static_cast<unsigned>(HashAlg), static_cast<unsigned>(AsymAlg), CertUsage, X32(dwPriKeyFID),
             DataType, X32(dwDataLen));
        if (KeyCoreResult r = CheckTokenHandle(hDev)) return r;
        if (!pbSignature || !pdwSignatureLen || (!pbData && dwDataLen)) return CKR_ARGUMENTS_BAD;
        auto shortExit = [&](unsigned long r) {
            LogA(KC_TAG, 0, 0, "Exit  QXAsymSign hDev=0x%x,dwRet=0x%x", X32(hDev), X32(r));
            return r;
        };
        // No PIN is asked and nothing is confirmed on the key for a signature
        // that cannot be handed over.
        if (unsigned long r = CheckRoom(pbSignature, pdwSignatureLen, SignatureLength(AsymAlg))) return shortExit(r);

        CProtectedPIN pin;
        unsigned long size = 0;
        short trade = 0;
        // First pass: with no output buffer, just the size of the prepared input is learned. The
        // same pin object goes into both passes.
        unsigned long r = AsymSign_Prepare(hDev, HashAlg, AsymAlg, CertUsage, dwPriKeyFID, &pin, DataType, pbData,
                                           dwDataLen, nullptr, &size, &trade);
        if (r != CKR_OK) return shortExit(TransSCardSW(r));
        // At least one byte, so that data() is not null. A null buffer in the second pass would
        // read as another question for the size.
        qx::SecureBytes input(size ? size : 1);
        // Goes in as the room and comes back as the length in use, which may be smaller than the
        // first pass announced.
        unsigned long inputLen = size;
        // Cleared so that the second pass alone decides between ordinary and transaction signing.
        trade = 0;
        r = AsymSign_Prepare(hDev, HashAlg, AsymAlg, CertUsage, dwPriKeyFID, &pin, DataType, pbData, dwDataLen,
                             input.data(), &inputLen, &trade);
        if (r != CKR_OK) return shortExit(TransSCardSW(r));
        // A length above the buffer would make the signing step read past its end.
        if (inputLen > size) return shortExit(CKR_GENERAL_ERROR);

        // The key writes into a local buffer of the largest size, so the caller's buffer stays
        // untouched until signing has succeeded and the length has been checked.
        qx::SecureBytes signature(kMaxSignature);
        unsigned long signatureLen = signature.size();
        r = TransSCardSW(SignPrepared(hDev, AsymAlg, dwPriKeyFID, trade, input, inputLen, signature.data(),
                                      &signatureLen));
        // Success with no bytes, or with more than the buffer holds, cannot be a real signature
        // and is reported as a device error.
        if (r == CKR_OK && (signatureLen == 0 || signatureLen > signature.size())) r = CKR_DEVICE_ERROR;
        if (r == CKR_OK) r = DeliverOutput(signature.data(), signatureLen, pbSignature, pdwSignatureLen);
        // The length only: a raw block's "signature" is a decryption, whose
        // output holds the plaintext.
        LogA(KC_TAG, 0, 0, "Exit  QXAsymSign hDev=0x%x,*pdwSignatureLen=0x%x,dwRet=0x%x", X32(hDev),
             X32(*pdwSignatureLen), X32(r));
        return r;
    });
}

unsigned long QXAsymVerify(long hDev, QXA_HashAID HashAlg, QXA_AsymAID AsymAlg, unsigned long dwPubKeyFID,
                           unsigned int DataType, unsigned char* pbData, unsigned long dwDataLen,
                           unsigned char* pbSignature)
{
    return Guarded([&]() -> unsigned long {
        CLock_KeyCoreAPI guard(hDev);
        LogA(KC_TAG, 0, 0,
             "Enter QXAsymVerify hDev=0x%x,HashAlg=0x%x,AsymAlg=0x%x,dwPubKeyFID=0x%x,DataType=0x%x,dwDataLen=0x%x",
             X32(hDev), static_cast<unsigned>(HashAlg), static_cast<unsigned>(AsymAlg), X32(dwPubKeyFID), DataType,
             X32(dwDataLen));
        // The handle and pointers are checked inside, so a refused call still gets its Exit line.
        // CKR_OK is the one result that means the signature matched.
        const unsigned long r =
            LQXAsymVerify(hDev, HashAlg, AsymAlg, dwPubKeyFID, DataType, pbData, dwDataLen, pbSignature);
        LogA(KC_TAG, 0, 0, "Exit  QXAsymVerify hDev=0x%x,dwRet=0x%x", X32(hDev), X32(r));
        return r;
    });
}

}  // extern "C"
