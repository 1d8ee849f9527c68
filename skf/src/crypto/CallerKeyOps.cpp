// CallerKeyOps.cpp - RSA and SM2 with keys that the application hands over
// in GM/T 0016 records, in software through the algorithm library. They
// never touch the key: no transaction, no token-manager call, no PIN. The
// private keys exist here only in working copies that are wiped on return.
#include <cstring>

#include "AcceptedInput.h"
#include "KeyBlobs.h"
#include "QxskfApi.h"
#include "SecureBuffer.h"
#include "SkfFrame.h"
#include "qx_binding.h"

using namespace skf;

namespace {

// Only looks the handle up among the connected devices. The functions below use the device for
// nothing else.
bool KnownDevice(DEVHANDLE hDev)
{
    return ConnectedDeviceOf(hDev) != nullptr;
}

// What the two raw RSA operations share: the input is one modulus (k
// bytes) long, and run(out) writes the k-byte result into a working copy
// that is wiped on return.
template <class Run>
ULONG RawRsaOperation(std::size_t k, const BYTE* pbInput, ULONG ulInputLen, BYTE* pbOutput, ULONG* pulOutputLen,
                      Run run)
{
    // The length check comes before run because the callers' lambdas pass k, not ulInputLen, to
    // the library. A shorter input would be read past its end.
    if (!pbInput || ulInputLen != k || !pulOutputLen) return SAR_INVALIDPARAMERR;
    ULONG rv = SAR_OK;
    // A true return ends the call with the code in rv, before any RSA work is done. Past this
    // line, pbOutput must have room for k bytes.
    if (skf::LengthAnswered(pbOutput, pulOutputLen, k, &rv)) return rv;
    std::uint8_t out[MAX_RSA_MODULUS_LEN];
    qx::ScopedWipe wipeOut(out, sizeof out);
    if (!run(out)) return SAR_FAIL;
    // The copy happens only after run has succeeded, so a failed operation leaves no partial
    // result with the caller. It also lets pbInput and pbOutput be the same buffer, since the
    // input has been consumed by now.
    std::memcpy(pbOutput, out, k);
    *pulOutputLen = static_cast<ULONG>(k);
    return SAR_OK;
}

}  // namespace

extern "C" {

// Generates the pair in a local library-format key and copies it field by field into the caller's
// blob, which then holds the private key in the clear. Wiping that blob is up to the caller.
ULONG QXSKF_GenExtRSAKey(DEVHANDLE hDev, ULONG ulBitsLen, RSAPRIVATEKEYBLOB* pBlob)
{
    return Guarded([&]() -> ULONG {
        if (!KnownDevice(hDev)) return SAR_INVALIDHANDLEERR;
        if (!pBlob) return SAR_INVALIDPARAMERR;
        if (ulBitsLen != 1024 && ulBitsLen != 2048) return SAR_NOTSUPPORTYETERR;
        R_RSA_PRIVATE_KEY key;
        // Set up before generation, so that each later return clears the key, including the one
        // after a generator that failed part way.
        qx::ScopedWipe wipeKey(&key, sizeof key);
        int keyLen = 0;
        if (!QXA_RSA_GenKey || !QXA_RSA_GenKey(static_cast<int>(ulBitsLen), &key, &keyLen)) return SAR_FAIL;
        std::memset(pBlob, 0, sizeof *pBlob);
        pBlob->AlgID = SGD_RSA;
        pBlob->BitLen = ulBitsLen;
        // The copy lengths come from the blob's fields, so the library's arrays must be at least
        // that large. Whole arrays are copied, which keeps a 1024-bit key's bytes at the positions
        // the library gave them.
        std::memcpy(pBlob->Modulus, key.modulus, sizeof pBlob->Modulus);
        // Big-endian 00 01 00 01 is 65537. The exponent is written as a constant and not read from
        // the generated key, so it has to match the one the generator uses.
        static const BYTE kF4[4] = {0x00, 0x01, 0x00, 0x01};
        std::memcpy(pBlob->PublicExponent, kF4, sizeof kF4);
        std::memcpy(pBlob->PrivateExponent, key.exponent, sizeof pBlob->PrivateExponent);
        std::memcpy(pBlob->Prime1, key.prime[0], sizeof pBlob->Prime1);
        std::memcpy(pBlob->Prime2, key.prime[1], sizeof pBlob->Prime2);
        std::memcpy(pBlob->Prime1Exponent, key.primeExponent[0], sizeof pBlob->Prime1Exponent);
        std::memcpy(pBlob->Prime2Exponent, key.primeExponent[1], sizeof pBlob->Prime2Exponent);
        std::memcpy(pBlob->Coefficient, key.coefficient, sizeof pBlob->Coefficient);
        return SAR_OK;
    });
}

// Rebuilds the padded block from the caller's data and lets the library check the signature
// against it. A wrong signature and a missing library function both give SAR_FAIL.
ULONG QXSKF_RSAVerify(DEVHANDLE hDev, RSAPUBLICKEYBLOB* pRSAPubKeyBlob, BYTE* pbData, ULONG ulDataLen,
                      BYTE* pbSignature, ULONG ulSigLen)
{
    return Guarded([&]() -> ULONG {
        if (!KnownDevice(hDev)) return SAR_INVALIDHANDLEERR;
        // The blob is dereferenced just below with no other null check, so this test has to reject
        // a null pointer as well as bad lengths.
        if (!RsaVerifyInputAccepted(pRSAPubKeyBlob, pbData, ulDataLen, pbSignature, ulSigLen))
            return SAR_INVALIDPARAMERR;
        R_RSA_PUBLIC_KEY key;
        std::size_t k = 0;
        if (!RsaBlobToPublicKey(*pRSAPubKeyBlob, &key, &k)) return SAR_INVALIDPARAMERR;
        // The block that the key's raw signing signs (no DigestInfo added).
        std::uint8_t block[MAX_RSA_MODULUS_LEN];
        // The data is padded to k bytes, the modulus length that RsaBlobToPublicKey returned. That
        // k must not exceed MAX_RSA_MODULUS_LEN, the size of block.
        BuildPkcs1Type1(block, k, pbData, ulDataLen);
        if (!QXA_RSA_Verify_RSAEuro || !QXA_RSA_Verify_RSAEuro(&key, QXA_HASH_NONE, block, static_cast<int>(k), 0,
                                                               pbSignature, static_cast<int>(ulSigLen)))
            return SAR_FAIL;
        return SAR_OK;
    });
}

ULONG QXSKF_ExtRSAPubKeyOperation(DEVHANDLE hDev, RSAPUBLICKEYBLOB* pRSAPubKeyBlob, BYTE* pbInput, ULONG ulInputLen,
                                  BYTE* pbOutput, ULONG* pulOutputLen)
{
    return Guarded([&]() -> ULONG {
        // An unknown device and a null blob share one code here, while the private-key counterpart
        // tells them apart.
        if (!KnownDevice(hDev) || !pRSAPubKeyBlob) return SAR_INVALIDPARAMERR;
        R_RSA_PUBLIC_KEY key;
        std::size_t k = 0;
        if (!RsaBlobToPublicKey(*pRSAPubKeyBlob, &key, &k)) return SAR_INVALIDPARAMERR;
        // The lambda captures key and k by reference. That holds because RawRsaOperation calls it
        // before returning and does not keep it.
        return RawRsaOperation(k, pbInput, ulInputLen, pbOutput, pulOutputLen, [&](std::uint8_t* out) {
            return QXA_RSA_PubKey_Encrypt_RSAEuro &&
                   QXA_RSA_PubKey_Encrypt_RSAEuro(&key, pbInput, static_cast<int>(k), out, 0);
        });
    });
}

ULONG QXSKF_ExtRSAPriKeyOperation(DEVHANDLE hDev, RSAPRIVATEKEYBLOB* pRSAPriKeyBlob, BYTE* pbInput, ULONG ulInputLen,
                                  BYTE* pbOutput, ULONG* pulOutputLen)
{
    return Guarded([&]() -> ULONG {
        if (!KnownDevice(hDev)) return SAR_INVALIDHANDLEERR;
        if (!pRSAPriKeyBlob) return SAR_INVALIDPARAMERR;
        R_RSA_PRIVATE_KEY key;
        // Registered before the blob is converted, so a conversion that fails half way still has
        // its key bytes wiped.
        qx::ScopedWipe wipeKey(&key, sizeof key);
        std::size_t k = 0;
        if (!RsaBlobToPrivateKey(*pRSAPriKeyBlob, &key, &k)) return SAR_INVALIDPARAMERR;
        return RawRsaOperation(k, pbInput, ulInputLen, pbOutput, pulOutputLen, [&](std::uint8_t* out) {
            return QXA_RSA_PriKey_Decrypt_RSAEuro &&
                   QXA_RSA_PriKey_Decrypt_RSAEuro(&key, pbInput, static_cast<int>(k), out, 0);
        });
    });
}

// Converts the public key to plain coordinates, encrypts into a local buffer and repacks the
// result as a cipher blob. The caller's blob is written only on success and must have room for as
// many cipher bytes as there are plaintext bytes.
ULONG QXSKF_ExtECCEncrypt(DEVHANDLE hDev, ECCPUBLICKEYBLOB* pECCPubKeyBlob, BYTE* pbPlainText, ULONG ulPlainTextLen,
                          PECCCIPHERBLOB pCipherText)
{
    return Guarded([&]() -> ULONG {
        if (!KnownDevice(hDev)) return SAR_INVALIDHANDLEERR;
        // The upper limit is what keeps out large enough, since it is sized for kMaxSm2CipherLen
        // plus the fixed overhead.
        if (!pECCPubKeyBlob || !pbPlainText || !pCipherText || ulPlainTextLen == 0 || ulPlainTextLen > kMaxSm2CipherLen)
            return SAR_INVALIDPARAMERR;
        std::uint8_t xy[2 * kSm2Coord];
        EccBlobToXY(*pECCPubKeyBlob, xy);
        std::uint8_t out[kMaxSm2CipherLen + kSm2CipherOverhead];
        int outLen = static_cast<int>(sizeof out);
        // SM2 ciphertext grows by a fixed amount: 16 bytes of plaintext must give exactly 16 +
        // kSm2CipherOverhead. Any other length would make the repacking below split the parts at
        // the wrong places.
        if (!QXA_SM2_Encrypt || QXA_SM2_Encrypt(xy, pbPlainText, static_cast<int>(ulPlainTextLen), out, &outLen) != 1 ||
            outLen != static_cast<int>(ulPlainTextLen + kSm2CipherOverhead))
            return SAR_FAIL;
        C1C3C2ToCipherBlob(out, static_cast<std::size_t>(outLen), pCipherText);
        return SAR_OK;
    });
}

ULONG QXSKF_ExtECCDecrypt(DEVHANDLE hDev, ECCPRIVATEKEYBLOB* pECCPriKeyBlob, PECCCIPHERBLOB pCipherText,
                          BYTE* pbPlainText, ULONG* pulPlainTextLen)
{
    return Guarded([&]() -> ULONG {
        if (!KnownDevice(hDev)) return SAR_INVALIDHANDLEERR;
        // CipherLen comes from the caller and sizes the copy into the fixed buffer in, so it is
        // bounded before anything uses it.
        if (!pCipherText || !pECCPriKeyBlob || !pulPlainTextLen || pCipherText->CipherLen > kMaxSm2CipherLen)
            return SAR_INVALIDPARAMERR;
        const std::size_t cipherLen = pCipherText->CipherLen;
        // SM2's encrypted part is as long as its plaintext, so CipherLen answers the length
        // question without decrypting.
        if (ULONG answer = SAR_OK; skf::LengthAnswered(pbPlainText, pulPlainTextLen, cipherLen, &answer)) return answer;
        std::uint8_t in[kMaxSm2CipherLen + kSm2CipherOverhead];
        CipherBlobToC1C3C2(*pCipherText, in);
        std::uint8_t plain[kMaxSm2CipherLen];
        qx::ScopedWipe wipePlain(plain, sizeof plain);
        int plainLen = static_cast<int>(sizeof plain);
        // The private scalar sits right-aligned in its blob field, hence the offset. The sign of
        // plainLen is tested before the cast, because a negative value would turn into a huge
        // size, and the upper bound keeps the copy within the length settled above.
        if (!QXA_SM2_Decrypt ||
            QXA_SM2_Decrypt(pECCPriKeyBlob->PrivateKey + kSm2Coord, in,
                            static_cast<int>(cipherLen + kSm2CipherOverhead), plain, &plainLen) != 1 ||
            plainLen < 0 || static_cast<std::size_t>(plainLen) > cipherLen)
            return SAR_FAIL;
        std::memcpy(pbPlainText, plain, static_cast<std::size_t>(plainLen));
        *pulPlainTextLen = static_cast<ULONG>(plainLen);
        return SAR_OK;
    });
}

// Signs a ready-made digest and does no hashing itself. A wrong digest length has its own code
// here, SAR_INDATALENERR, while QXSKF_ExtECCVerify answers the same mistake with
// SAR_INVALIDPARAMERR.
ULONG QXSKF_ExtECCSign(DEVHANDLE hDev, ECCPRIVATEKEYBLOB* pECCPriKeyBlob, BYTE* pbData, ULONG ulDataLen,
                       PECCSIGNATUREBLOB pSignature)
{
    return Guarded([&]() -> ULONG {
        if (!KnownDevice(hDev)) return SAR_INVALIDHANDLEERR;
        if (!pbData || !pSignature || !pECCPriKeyBlob) return SAR_INVALIDPARAMERR;
        if (ulDataLen != kSm2DigestLen) return SAR_INDATALENERR;
        std::uint8_t rs[64];
        if (!QXA_SM2_Sign || QXA_SM2_Sign(pECCPriKeyBlob->PrivateKey + kSm2Coord, pbData, 32, rs, 64) != 1)
            return SAR_FAIL;
        // The library's 64 bytes are r followed by s, 32 bytes each. The caller's blob is filled
        // only once signing has succeeded.
        RsToSignatureBlob(rs, pSignature);
        return SAR_OK;
    });
}

// Unpacks key and signature into the library's flat forms and verifies the 32-byte digest.
// SAR_FAIL covers a signature that does not match as well as a library function that is not
// loaded.
ULONG QXSKF_ExtECCVerify(DEVHANDLE hDev, ECCPUBLICKEYBLOB* pECCPubKeyBlob, BYTE* pbData, ULONG ulDataLen,
                         PECCSIGNATUREBLOB pSignature)
{
    return Guarded([&]() -> ULONG {
        if (!KnownDevice(hDev)) return SAR_INVALIDHANDLEERR;
        if (!pbData || ulDataLen != kSm2DigestLen || !pSignature || !pECCPubKeyBlob) return SAR_INVALIDPARAMERR;
        std::uint8_t xy[2 * kSm2Coord];
        EccBlobToXY(*pECCPubKeyBlob, xy);
        std::uint8_t rs[64];
        SignatureBlobToRs(*pSignature, rs);
        if (!QXA_SM2_VerifySignature || QXA_SM2_VerifySignature(xy, pbData, 32, rs, 64) != 1) return SAR_FAIL;
        return SAR_OK;
    });
}

}  // extern "C"
