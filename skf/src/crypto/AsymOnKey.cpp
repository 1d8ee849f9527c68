// AsymOnKey.cpp - random numbers, RSA and SM2 key pairs, signatures,
// verification, public-key export and SM2 decryption with the key pairs of
// a container on the key. Every operation checks its arguments first, then
// holds the key's transaction until it returns.
#include <cstring>

#include "AcceptedInput.h"
#include "KeyBlobs.h"
#include "QxskfApi.h"
#include "SecureBuffer.h"
#include "keycore_values.h"
#include "qx_binding.h"
#include "qx_container_info.h"
#include "qx_key_sizes.h"

using namespace skf;

namespace {

// Both the size of the certificate buffer and the capacity reported to the read call, so the two
// cannot drift apart.
constexpr std::size_t kCertRoom = 8192;

// A private key file and the algorithm of the pair in it. They are always set together from the
// same half of the container record, because the key is given both when it signs or decrypts.
struct KeyChoice {
    unsigned long fid;
    QXA_AsymAID aid;
};

// The signature pair when its private key is there, else the exchange pair.
bool ChooseSigningKey(const _QXContainerInfo& info, KeyChoice* choice)
{
    // The validity flag decides, not the file id: a record can hold a nonzero file id for a pair
    // that is not valid.
    if (info.bValid_SignPriKey) {
        *choice = {info.FID_SignPriKey, static_cast<QXA_AsymAID>(info.SignCertType)};
        return true;
    }
    if (info.bValid_ExchPriKey) {
        *choice = {info.FID_ExchPriKey, static_cast<QXA_AsymAID>(info.ExchCertType)};
        return true;
    }
    return false;
}

// A null handle and one that ViewContainer does not accept get the same answer. The view may be
// used only after SAR_OK.
std::uint32_t OpenContainer(HCONTAINER hContainer, ContainerView* view)
{
    if (!hContainer || !ViewContainer(hContainer, view)) return SAR_INVALIDHANDLEERR;
    return SAR_OK;
}

// The answer when the key's transaction could not be had: the key has gone,
// or the way to it failed.
std::uint32_t NoTransaction(const SKFDev& dev)
{
    return SarFromKeyFailure(dev, CKR_DEVICE_ERROR, SAR_FAIL);
}

// The user PIN step of an operation on the key: SAR_OK, or its failure as
// the caller should read it (`refusal` when the PIN was not verified; a key
// that has gone or cannot be reached is not a PIN to ask for again).
std::uint32_t UserPinStep(const ContainerView& view, std::uint32_t refusal = SAR_USER_NOT_LOGGED_IN)
{
    // The raw code from the key goes through SarFromKeyFailure together with the refusal, so
    // callers only compare with SAR_OK and return the rest unchanged.
    const unsigned long r = VerifyUserPin(view.hDev);
    return r == 0 ? SAR_OK : SarFromKeyFailure(*view.device, r, refusal);
}

// The file that receives a new signature key pair: the container's own, or a free one.
bool SignatureKeyFile(long hDev, const _QXContainerInfo& info, unsigned long* fid)
{
    // Reusing the file already named in the record means a new pair overwrites the old one instead
    // of taking another file. Only a zero id leads to the search for a free one.
    if (info.FID_SignPriKey != 0) {
        *fid = info.FID_SignPriKey;
        return true;
    }
    // The token manager hands out the free id as a single byte; it is widened to the type that the
    // generate and bind calls take.
    std::uint8_t free = 0;
    if (QXTokenDll.QXGetFreePriKeyFIDEx(hDev, &free) != 0) return false;
    *fid = free;
    return true;
}

// The signature certificate a new signature key pair makes obsolete, read
// before the key is generated so that it can be unregistered afterwards.
class ReplacedCertificate {
public:
    ReplacedCertificate(long hDev, const ContainerView& view, const _QXContainerInfo& info)
    {
        if (!info.bValid_SignCert) return;
        // The vector gets its full size first because the call writes straight into it, and is
        // then cut to the length reported. A failed read, or a reported length above the room
        // given, leaves it empty.
        m_cert.resize(kCertRoom);
        unsigned long len = kCertRoom;
        if (QXTokenDll.QXReadFileFromContainerEx(hDev, view.index, FILE_SIGN_CERT, m_cert.data(), &len) == 0 &&
            len <= kCertRoom)
            m_cert.resize(len);
        else
            m_cert.clear();
    }
    void Unregister() const
    {
        // An empty buffer means that there was no certificate or that it could not be read, and
        // then nothing is unregistered. Failing to read the old certificate therefore never stops
        // a key generation.
        if (!m_cert.empty()) QXAuxDll.AuxUnRegUserCertEx(m_cert.data(), static_cast<unsigned long>(m_cert.size()));
    }

private:
    qx::SecureBytes m_cert;
};

// What generating a container's signature key pair takes, in this order:
// the container, the caller's blob (hasBlob), the key's transaction, the
// user PIN, the container's record and the file for the private key; then
// the pair is generated (its public part in pub, *pubLen), bound to the
// container, and the certificate it replaces unregistered. With
// notLoggedInAnswered, a key that refuses the generation for want of the
// PIN answers SAR_USER_NOT_LOGGED_IN; with pubLenNeeded (not 0), a public
// part of another length fails after the binding.
std::uint32_t GenerateSignatureKeyPair(HCONTAINER hContainer, bool hasBlob, QXA_AsymAID aid, bool notLoggedInAnswered,
                                       unsigned long pubLenNeeded, std::uint8_t* pub, unsigned long* pubLen)
{
    ContainerView view;
    std::uint32_t rv = OpenContainer(hContainer, &view);
    if (rv != SAR_OK) return rv;
    // The blob itself is not passed down, only whether there is one. That keeps the order of
    // answers: a bad container handle is reported before a missing blob.
    if (!hasBlob) return SAR_INVALIDPARAMERR;
    ApplicationTransaction transaction(view.hDev, view.appFid);
    if (!transaction.ok()) return NoTransaction(*view.device);
    if ((rv = UserPinStep(view)) != SAR_OK) return rv;
    _QXContainerInfo info{};
    if (const unsigned long r = QXTokenDll.QXGetContainerInfoEx(view.hDev, view.index, &info))
        return SarFromKeyFailure(*view.device, r, SAR_FAIL);
    unsigned long fid = 0;
    if (!SignatureKeyFile(view.hDev, info, &fid)) return SAR_FAIL;
    ReplacedCertificate replaced(view.hDev, view, info);

    // On entry *pubLen is the room in pub, and afterwards the length of the public part, which is
    // checked below and by the RSA caller.
    const unsigned long gen = QXTokenDll.QXAsymGenerateKeyPairEx(view.hDev, aid, KEY_USAGE_SIGNATURE, fid, pub, pubLen,
                                                                 static_cast<short>(true ? 1 : 0));
    // This has to come before the general failure line, which would map the same code with
    // SAR_FAIL as its fallback. The SM2 caller asks for this answer, the RSA caller does not.
    if (gen == KCR_SW_SECURITY_STATUS && notLoggedInAnswered) return SAR_USER_NOT_LOGGED_IN;
    if (gen != 0) return SarFromKeyFailure(*view.device, gen, SAR_FAIL);
    // The length is looked at only when the binding succeeded. RSA passes 0 for pubLenNeeded and
    // checks the layout itself; SM2 passes the one length its key file can have.
    if (QXTokenDll.QXBindPriKeyToContainerEx(view.hDev, view.index, fid, KEY_USAGE_SIGNATURE, aid) != 0 ||
        (pubLenNeeded != 0 && *pubLen != pubLenNeeded))
        return SAR_FAIL;
    // Reached only once the new pair is bound, so a failure in any earlier step leaves the old
    // certificate registered.
    replaced.Unregister();
    return SAR_OK;
}

// Single path to the key for RSA and SM2 signatures. On entry *sigLen is the room in sig, on
// success the length written. The input type tells the key whether data is a finished block or a
// message that it must hash with the given algorithm.
std::uint32_t SignWithKey(const ContainerView& view, QXA_HashAID hash, const KeyChoice& key,
                          TypeOfSignInputData inputType, const std::uint8_t* data, unsigned long len, std::uint8_t* sig,
                          unsigned long* sigLen)
{
    const unsigned long rv = QXTokenDll.QXAsymSignEx(view.hDev, hash, key.aid, CERT_USAGE_ANY, key.fid, inputType,
                                                     TokenInput(data), len, sig, sigLen);
    if (rv == 0) return SAR_OK;
    // A refusal for want of the PIN becomes SAR_USER_NOT_LOGGED_IN here. The two Ex signing
    // functions rely on this, since they have no PIN step of their own.
    return SarFromKeyFailure(*view.device, rv, rv == KCR_SW_SECURITY_STATUS ? SAR_USER_NOT_LOGGED_IN : SAR_FAIL);
}

// The rest of the two RSA signing functions: a signature of k bytes (the
// modulus' length) into the caller's buffer, which PrepareRsaSignature found
// large enough.
std::uint32_t SignRsaInto(const ContainerView& view, QXA_HashAID hash, const KeyChoice& key,
                          TypeOfSignInputData inputType, const std::uint8_t* data, unsigned long len, std::size_t k,
                          BYTE* pbSignature, ULONG* pulSigLen)
{
    // The key writes to a local buffer and not to the caller's, so a failure or a signature of
    // unexpected length leaves the caller's buffer and length untouched.
    std::uint8_t sig[2048];
    unsigned long sigLen = sizeof sig;
    const std::uint32_t rv = SignWithKey(view, hash, key, inputType, data, len, sig, &sigLen);
    if (rv != SAR_OK) return rv;
    // An RSA signature is as long as the modulus, so any other length means the result does not
    // belong to the chosen key. It also bounds the copy to the k bytes the caller has room for.
    if (sigLen != k) return SAR_FAIL;
    std::memcpy(pbSignature, sig, k);
    *pulSigLen = static_cast<ULONG>(k);
    return SAR_OK;
}

// Shared part of the two RSA signing functions: key, signature length and
// the caller's buffer. SAR_OK with *proceed false means a length answer.
// blockData: the length of data that goes into a type-1 block (0: a whole
// message, hashed by the token manager).
std::uint32_t PrepareRsaSignature(const ContainerView& view, std::size_t blockData, BYTE* pbSignature,
                                  ULONG* pulSigLen, KeyChoice* key, std::size_t* k, bool* proceed)
{
    *proceed = false;
    _QXContainerInfo info{};
    if (const unsigned long r = QXTokenDll.QXGetContainerInfoEx(view.hDev, view.index, &info))
        return SarFromKeyFailure(*view.device, r, SAR_FAIL);
    if (!ChooseSigningKey(info, key)) return SAR_FAIL;
    *k = QX_RSAModulusBytes(key->aid);
    // An algorithm without an RSA modulus, such as an SM2 pair, ends here. The test must stay
    // ahead of the subtraction below, which would wrap around for k = 0.
    if (*k == 0) return SAR_FAIL;
    // A type-1 block needs 11 bytes besides the data: 00 01, at least eight FF bytes and a 00.
    // With a modulus of 128 bytes up to 117 bytes of data fit, with 256 bytes up to 245. A
    // blockData of 0 always passes.
    if (blockData > *k - 11) return SAR_INDATALENERR;
    // When the call is settled by the length alone, its answer is returned with *proceed still
    // false, and the callers stop before the PIN step and the signature.
    if (ULONG answer = SAR_OK; skf::LengthAnswered(pbSignature, pulSigLen, *k, &answer)) return answer;
    *proceed = true;
    return SAR_OK;
}

// Shared part of the two SM2 signing functions. They differ in the input type and hash, in whether
// the PIN is verified first, and in `unreadable`, the answer when the container's record cannot be
// read. The callers have checked the pointers and the data length.
std::uint32_t SignEcc(HCONTAINER hContainer, QXA_HashAID hash, TypeOfSignInputData inputType, bool verifyPin,
                      std::uint32_t unreadable, const BYTE* pbData, ULONG ulDataLen, PECCSIGNATUREBLOB pSignature)
{
    ContainerView view;
    std::uint32_t rv = OpenContainer(hContainer, &view);
    if (rv != SAR_OK) return rv;
    ApplicationTransaction transaction(view.hDev, view.appFid);
    if (!transaction.ok()) return NoTransaction(*view.device);
    _QXContainerInfo info{};
    // A record that cannot be read for want of the key is no lost key pair.
    if (const unsigned long r = QXTokenDll.QXGetContainerInfoEx(view.hDev, view.index, &info))
        return SarFromKeyFailure(*view.device, r, unreadable);
    KeyChoice key{};
    // The signature pair wins even when it is not SM2: a container with an RSA signature pair and
    // an SM2 exchange pair answers SAR_FAIL, as the exchange pair is not tried.
    if (!ChooseSigningKey(info, &key) || key.aid != QXA_ASYM_SM2) return SAR_FAIL;
    if (verifyPin && (rv = UserPinStep(view)) != SAR_OK) return rv;
    std::uint8_t rs[2048];
    unsigned long rsLen = sizeof rs;
    rv = SignWithKey(view, hash, key, inputType, pbData, ulDataLen, rs, &rsLen);
    if (rv != SAR_OK) return rv;
    // The raw signature is r followed by s, 32 bytes each. The conversion below reads exactly
    // these 64 bytes, so another length must not reach it.
    if (rsLen != 64) return SAR_FAIL;
    RsToSignatureBlob(rs, pSignature);
    return SAR_OK;
}

}  // namespace

extern "C" {

ULONG QXSKF_GenRandom(DEVHANDLE hDev, BYTE* pbRandom, ULONG ulRandomLen)
{
    return Guarded([&]() -> ULONG {
        std::shared_ptr<SKFDev> device = ConnectedDeviceOf(hDev);
        if (!device) return SAR_INVALIDHANDLEERR;
        const long tmDev = device->hDev;
        if (!pbRandom || ulRandomLen == 0) return SAR_INVALIDPARAMERR;
        // One transaction spans all chunks, so a long request is not interleaved with other users
        // of the key.
        skf::DeviceTransaction transaction(tmDev);
        if (!transaction.ok()) return NoTransaction(*device);
        std::uint8_t chunk[16];
        // The last chunk may hold random bytes the caller did not receive, so it is wiped on every
        // way out.
        qx::ScopedWipe wipeChunk(chunk, sizeof chunk);
        // The size of a request is fixed once from the total length: 8 bytes when that is enough,
        // else 16 each time, which is also the size of chunk.
        const unsigned long request = ulRandomLen <= 8 ? 8 : 16;
        for (ULONG done = 0; done < ulRandomLen;) {
            if (QXTokenDll.QXGetRandomEx(tmDev, request, chunk) != 0) return SAR_FAIL;
            // The last round copies only what is still missing. For 20 bytes the key is asked for
            // 16 twice: the first round copies 16, the second 4, and the rest of that chunk is
            // dropped.
            const ULONG n = ulRandomLen - done < request ? ulRandomLen - done : request;
            std::memcpy(pbRandom + done, chunk, n);
            done += n;
        }
        return SAR_OK;
    });
}

ULONG QXSKF_GenRSAKeyPair(HCONTAINER hContainer, ULONG ulBitsLen, RSAPUBLICKEYBLOB* pBlob)
{
    return Guarded([&]() -> ULONG {
        // The modulus length is checked before the container, so an unsupported length answers
        // SAR_INVALIDPARAMERR even with a bad handle.
        QXA_AsymAID aid;
        if (ulBitsLen == 1024)
            aid = QXA_ASYM_RSA1024;
        else if (ulBitsLen == 2048)
            aid = QXA_ASYM_RSA2048;
        else
            return SAR_INVALIDPARAMERR;
        std::uint8_t pub[2048];
        unsigned long pubLen = sizeof pub;
        const std::uint32_t rv = GenerateSignatureKeyPair(hContainer, pBlob != nullptr, aid, false, 0, pub, &pubLen);
        if (rv != SAR_OK) return rv;
        const std::size_t k = ulBitsLen / 8;
        // The public part is laid out as two bytes, the modulus of k bytes, a tag, a length and an
        // exponent of three bytes: k + 7 in all. For 1024 bits k is 128, the modulus starts at 2,
        // the tag is at 130, the length at 131 and the exponent at 132.
        if (pubLen < k + 7 || pub[2 + k] != QXA_RSA_KEYFILE_EXP_TAG || pub[3 + k] != QXA_RSA_KEYFILE_EXP_LEN)
            return SAR_FAIL;
        pBlob->AlgID = SGD_RSA;
        pBlob->BitLen = ulBitsLen;
        // The modulus is right-aligned in the blob's fixed array, so a 1024-bit one ends at the
        // same byte as a 2048-bit one.
        std::memcpy(pBlob->Modulus + MAX_RSA_MODULUS_LEN - k, pub + 2, k);
        // The blob holds a four-byte big-endian exponent and the key gives three, hence the
        // leading zero: 01 00 01 becomes 00 01 00 01, which is 65537.
        pBlob->PublicExponent[0] = 0x00;
        std::memcpy(pBlob->PublicExponent + 1, pub + 4 + k, 3);
        return SAR_OK;
    });
}

// Imports an exchange pair in two stages: the container's RSA signature key unwraps the session
// key inside the key, then that session key decrypts the pair. The container must therefore have
// an RSA signature pair already. The new pair is bound last, once its file has been written.
ULONG QXSKF_ImportRSAKeyPair(HCONTAINER hContainer, ULONG ulSymAlgId, BYTE* pbWrappedKey, ULONG ulWrappedKeyLen,
                             BYTE* pbEncryptedData, ULONG ulEncryptedDataLen)
{
    return Guarded([&]() -> ULONG {
        ContainerView view;
        std::uint32_t rv = OpenContainer(hContainer, &view);
        if (rv != SAR_OK) return rv;
        if (!pbWrappedKey || !pbEncryptedData || ulWrappedKeyLen == 0 || ulEncryptedDataLen == 0)
            return SAR_INVALIDPARAMERR;
        QXA_SymmAID symm;
        if (ulSymAlgId == SGD_SM1_ECB)
            symm = QXA_SYMM_SM1;
        else if (ulSymAlgId == SGD_SSF33_ECB)
            symm = QXA_SYMM_SSF33;
        else if (ulSymAlgId == SGD_SM4_ECB)
            symm = QXA_SYMM_SM4;
        else
            return SAR_INVALIDPARAMERR;
        ApplicationTransaction transaction(view.hDev, view.appFid);
        if (!transaction.ok()) return NoTransaction(*view.device);
        _QXContainerInfo info{};
        if (QXTokenDll.QXGetContainerInfoEx(view.hDev, view.index, &info) != 0) return SAR_FAIL;
        const QXA_AsymAID signAid = static_cast<QXA_AsymAID>(info.SignCertType);
        if (!QX_IsKeyRSASize(signAid) || info.FID_SignPriKey == 0) return SAR_FAIL;
        if (QXTokenDll.QXImportSessionKeyEx(view.hDev, signAid, info.FID_SignPriKey, TokenInput(pbWrappedKey),
                                            ulWrappedKeyLen) != 0)
            return SAR_FAIL;
        // No argument gives the modulus length, so it is inferred from the size of the encrypted
        // pair: 624 bytes or fewer are taken as RSA-1024, 625 or more as RSA-2048.
        const QXA_AsymAID pairAid = ulEncryptedDataLen > 624 ? QXA_ASYM_RSA2048 : QXA_ASYM_RSA1024;
        unsigned long fid = info.FID_ExchPriKey;
        // A valid exchange pair is overwritten in its own file; otherwise the file id in the
        // record is ignored and a free file is taken.
        if (!info.bValid_ExchPriKey) {
            std::uint8_t free = 0;
            if (QXTokenDll.QXGetFreePriKeyFIDEx(view.hDev, &free) != 0) return SAR_FAIL;
            fid = free;
        }
        if ((rv = UserPinStep(view)) != SAR_OK) return rv;
        // The pair stays encrypted on its way to the key. The slot names the session key imported
        // above, and symm must be the algorithm the caller encrypted with.
        if (QXTokenDll.QXAsymImportKeyEx(view.hDev, kSessionKeySlot, pairAid, symm, fid, ASYM_IMPORT_WRAPPED_PAIR,
                                         TokenInput(pbEncryptedData), ulEncryptedDataLen) != 0)
            return SAR_FAIL;
        if (QXTokenDll.QXBindPriKeyToContainerEx(view.hDev, view.index, fid, KEY_USAGE_EXCHANGE, pairAid) != 0)
            return SAR_FAIL;
        return SAR_OK;
    });
}

ULONG QXSKF_RSASignData(HCONTAINER hContainer, BYTE* pbData, ULONG ulDataLen, BYTE* pbSignature, ULONG* pulSigLen)
{
    return Guarded([&]() -> ULONG {
        ContainerView view;
        std::uint32_t rv = OpenContainer(hContainer, &view);
        if (rv != SAR_OK) return rv;
        if (!pbData) return SAR_INDATAERR;
        if (ulDataLen == 0) return SAR_INDATALENERR;
        if (!pulSigLen) return SAR_INVALIDPARAMERR;
        ApplicationTransaction transaction(view.hDev, view.appFid);
        if (!transaction.ok()) return NoTransaction(*view.device);
        KeyChoice key{};
        std::size_t k = 0;
        bool proceed = false;
        // Passing the real data length makes the helper refuse data too long for the padding. A
        // length answer also comes back here, before the PIN is needed.
        rv = PrepareRsaSignature(view, ulDataLen, pbSignature, pulSigLen, &key, &k, &proceed);
        if (rv != SAR_OK || !proceed) return rv;
        if ((rv = UserPinStep(view)) != SAR_OK) return rv;
        std::uint8_t block[MAX_RSA_MODULUS_LEN];
        // The padding is done here and the key is told not to hash, so the data is signed as
        // given; a caller that wants a digest signed must supply it ready-made. The block is
        // exactly k bytes long, as the raw RSA operation needs.
        BuildPkcs1Type1(block, k, pbData, ulDataLen);
        return SignRsaInto(view, QXA_HASH_NONE, key, SIGN_INPUT_BLOCK, block, k, k, pbSignature, pulSigLen);
    });
}

ULONG QXSKF_RSASignDataEx(HCONTAINER hContainer, ULONG ulAlgID, BYTE* pbData, ULONG ulDataLen, BYTE* pbSignature,
                          ULONG* pulSigLen)
{
    return Guarded([&]() -> ULONG {
        ContainerView view;
        std::uint32_t rv = OpenContainer(hContainer, &view);
        if (rv != SAR_OK) return rv;
        if (!pbData) return SAR_INDATAERR;
        if (ulDataLen == 0) return SAR_INDATALENERR;
        if ((ulAlgID != SGD_SHA1 && ulAlgID != SGD_SHA256) || !pulSigLen) return SAR_INVALIDPARAMERR;
        const QXA_HashAID hash = ulAlgID == SGD_SHA1 ? QXA_HASH_SHA1 : QXA_HASH_SHA256;
        ApplicationTransaction transaction(view.hDev, view.appFid);
        if (!transaction.ok()) return NoTransaction(*view.device);
        KeyChoice key{};
        std::size_t k = 0;
        bool proceed = false;
        // The 0 switches the padding limit off: the message is hashed first, so its length has no
        // bearing on the modulus.
        rv = PrepareRsaSignature(view, 0, pbSignature, pulSigLen, &key, &k, &proceed);
        if (rv != SAR_OK || !proceed) return rv;
        return SignRsaInto(view, hash, key, SIGN_INPUT_MESSAGE, pbData, ulDataLen, k, pbSignature, pulSigLen);
    });
}

ULONG QXSKF_GenECCKeyPair(HCONTAINER hContainer, ULONG ulAlgId, ECCPUBLICKEYBLOB* pBlob)
{
    return Guarded([&]() -> ULONG {
        if (ulAlgId != SGD_SM2 && ulAlgId != SGD_SM2_1) return SAR_INVALIDPARAMERR;
        std::uint8_t pub[2048];
        unsigned long pubLen = sizeof pub;
        const std::uint32_t rv =
            GenerateSignatureKeyPair(hContainer, pBlob != nullptr, QXA_ASYM_SM2, true, kSm2KeyFileLen, pub, &pubLen);
        if (rv != SAR_OK) return rv;
        pBlob->BitLen = 256;
        // In the key file X starts at 2 and Y at 36, with two bytes between them. In the blob each
        // coordinate goes into the second half of its array, right-aligned.
        std::memcpy(pBlob->XCoordinate + kSm2Coord, pub + 2, kSm2Coord);
        std::memcpy(pBlob->YCoordinate + kSm2Coord, pub + 36, kSm2Coord);
        return SAR_OK;
    });
}

// Takes the SM2 pair from an enveloped blob: the container's SM2 signature key unwraps the session
// key, and the session key decrypts the private key inside the key. The result becomes the
// container's exchange pair.
ULONG QXSKF_ImportECCKeyPair(HCONTAINER hContainer, PENVELOPEDKEYBLOB pEnvelopedKeyBlob)
{
    return Guarded([&]() -> ULONG {
        ContainerView view;
        std::uint32_t rv = OpenContainer(hContainer, &view);
        if (rv != SAR_OK) return rv;
        if (!pEnvelopedKeyBlob) return SAR_INVALIDPARAMERR;
        const ULONG symmId = pEnvelopedKeyBlob->ulSymmAlgID;
        // CipherLen comes from the caller and governs how much is copied into the fixed buffer
        // below, so it is bounded before anything is converted.
        if ((symmId != SGD_SM1_ECB && symmId != SGD_SSF33_ECB && symmId != SGD_SM4_ECB) ||
            pEnvelopedKeyBlob->ECCCipherBlob.CipherLen > kMaxSm2CipherLen)
            return SAR_INVALIDPARAMERR;
        const QXA_SymmAID symm = symmId == SGD_SSF33_ECB ? QXA_SYMM_SSF33
                                 : symmId == SGD_SM4_ECB ? QXA_SYMM_SM4
                                                         : QXA_SYMM_SM1;
        ApplicationTransaction transaction(view.hDev, view.appFid);
        if (!transaction.ok()) return NoTransaction(*view.device);
        _QXContainerInfo info{};
        if (QXTokenDll.QXGetContainerInfoEx(view.hDev, view.index, &info) != 0) return SAR_FAIL;
        if (info.SignCertType != QXA_ASYM_SM2 || info.FID_SignPriKey == 0) return SAR_KEYNOTFOUNTERR;

        const ECCCIPHERBLOB& wrapped = pEnvelopedKeyBlob->ECCCipherBlob;
        std::uint8_t cipher[kMaxSm2CipherLen + kSm2CipherOverhead];
        qx::ScopedWipe wipeCipher(cipher, sizeof cipher);
        // The blob keeps its parts in separate fields, while the key wants them in one run: point,
        // hash, then ciphertext. The length given to the key is therefore CipherLen plus the fixed
        // overhead of the first two.
        CipherBlobToC1C3C2(wrapped, cipher);
        if (QXTokenDll.QXImportSessionKeyEx(view.hDev, QXA_ASYM_SM2, info.FID_SignPriKey, TokenInput(cipher),
                                            wrapped.CipherLen + kSm2CipherOverhead) != 0)
            return SAR_FAIL;
        unsigned long fid = info.FID_ExchPriKey;
        if (!info.bValid_ExchPriKey || fid == 0) {
            std::uint8_t free = 0;
            if (QXTokenDll.QXGetFreePriKeyFIDEx(view.hDev, &free) != 0) return SAR_FAIL;
            fid = free;
        }
        // The key-import record: public key, then the wrapped private key.
        std::uint8_t record[208];
        qx::ScopedWipe wipeRecord(record, sizeof record);
        // The same two words head both halves of the record, copied in the host's byte order.
        // Public half: head at 0, X at 8, Y at 72. Private half: head at 136, wrapped key at 144,
        // ending at 208, the size of the record.
        const std::uint32_t head[2] = {0x00020800u, 256u};
        std::memcpy(record, head, sizeof head);
        std::memcpy(record + 8, pEnvelopedKeyBlob->PubKey.XCoordinate, 64);
        std::memcpy(record + 72, pEnvelopedKeyBlob->PubKey.YCoordinate, 64);
        std::memcpy(record + 136, head, sizeof head);
        std::memcpy(record + 144, pEnvelopedKeyBlob->cbEncryptedPriKey, 64);
        if ((rv = UserPinStep(view)) != SAR_OK) return rv;
        if (QXTokenDll.QXAsymImportKeyEx(view.hDev, kSessionKeySlot, QXA_ASYM_SM2, symm, fid, ASYM_IMPORT_WRAPPED_PAIR,
                                         TokenInput(record), sizeof record) != 0)
            return SAR_FAIL;
        if (QXTokenDll.QXBindPriKeyToContainerEx(view.hDev, view.index, fid, KEY_USAGE_EXCHANGE, QXA_ASYM_SM2) != 0)
            return SAR_FAIL;
        return SAR_OK;
    });
}

ULONG QXSKF_ECCSignData(HCONTAINER hContainer, BYTE* pbData, ULONG ulDataLen, PECCSIGNATUREBLOB pSignature)
{
    return Guarded([&]() -> ULONG {
        if (!hContainer) return SAR_INVALIDHANDLEERR;
        if (!pSignature || !pbData) return SAR_INVALIDPARAMERR;
        // The data is signed without hashing, so it has to be a finished digest of exactly this
        // length.
        if (ulDataLen != kSm2DigestLen) return SAR_INDATALENERR;
        return SignEcc(hContainer, QXA_HASH_NONE, SIGN_INPUT_BLOCK, true, SAR_KEYNOTFOUNTERR, pbData, ulDataLen,
                       pSignature);
    });
}

ULONG QXSKF_ECCSignDataEx(HCONTAINER hContainer, ULONG ulType, BYTE* pbData, ULONG ulDataLen,
                          PECCSIGNATUREBLOB pSignature)
{
    return Guarded([&]() -> ULONG {
        if (!hContainer) return SAR_INVALIDHANDLEERR;
        if (!pbData) return SAR_INDATAERR;
        if (ulDataLen == 0) return SAR_INDATALENERR;
        if (ulType != 1 || !pSignature) return SAR_INVALIDPARAMERR;
        // The message goes to the key whole and is hashed with SM3 there. With no PIN step, a user
        // who is not logged in is noticed only when the key refuses to sign.
        return SignEcc(hContainer, QXA_HASH_SM3, SIGN_INPUT_MESSAGE, false, SAR_FAIL, pbData, ulDataLen, pSignature);
    });
}

// Checks a signature with a public key supplied by the caller, so it needs neither a container nor
// the user PIN. A wrong signature and a failed call to the key both answer SAR_FAIL.
ULONG QXSKF_ECCVerify(DEVHANDLE hDev, ECCPUBLICKEYBLOB* pECCPubKeyBlob, BYTE* pbData, ULONG ulDataLen,
                      PECCSIGNATUREBLOB pSignature)
{
    return Guarded([&]() -> ULONG {
        std::shared_ptr<SKFDev> device = ConnectedDeviceOf(hDev);
        if (!device) return SAR_INVALIDHANDLEERR;
        const long tmDev = device->hDev;
        if (!pbData || ulDataLen == 0 || !pSignature || !pECCPubKeyBlob) return SAR_INVALIDPARAMERR;
        // The key checks a signature over a 32-byte digest only: any other
        // length is refused here, before the key is asked.
        if (ulDataLen != kSm2DigestLen) return SAR_INVALIDPARAMERR;
        std::uint8_t keyFile[kSm2KeyFileLen];
        EccBlobToKeyFile(*pECCPubKeyBlob, keyFile);
        std::uint8_t rs[64];
        SignatureBlobToRs(*pSignature, rs);
        // The import and the check must share one transaction: the check names no key of its own
        // and relies on the public key just loaded. The conversions are done before it, to hold
        // the key no longer than needed.
        skf::DeviceTransaction transaction(tmDev);
        if (!transaction.ok()) return NoTransaction(*device);
        if (QXTokenDll.QXAsymImportKeyEx(tmDev, kSessionKeySlot, QXA_ASYM_SM2, QXA_SYMM_SM1, 0, ASYM_IMPORT_PUBLIC,
                                         TokenInput(keyFile), sizeof keyFile) != 0)
            return SAR_FAIL;
        if (QXTokenDll.QXAsymVerifyEx(tmDev, QXA_HASH_NONE, QXA_ASYM_SM2, 0, SIGN_INPUT_BLOCK, TokenInput(pbData),
                                      ulDataLen, TokenInput(rs)) != 0)
            return SAR_FAIL;
        return SAR_OK;
    });
}

ULONG QXSKF_ExportPublicKey(HCONTAINER hContainer, BOOL bSignFlag, BYTE* pbBlob, ULONG* pulBlobLen)
{
    return Guarded([&]() -> ULONG {
        ContainerView view;
        std::uint32_t rv = OpenContainer(hContainer, &view);
        if (rv != SAR_OK) return rv;
        if (!pulBlobLen) return SAR_INVALIDPARAMERR;
        ApplicationTransaction transaction(view.hDev, view.appFid);
        if (!transaction.ok()) return NoTransaction(*view.device);
        _QXContainerInfo info{};
        if (const unsigned long r = QXTokenDll.QXGetContainerInfoEx(view.hDev, view.index, &info))
            return SarFromKeyFailure(*view.device, r, SAR_KEYNOTFOUNTERR);
        // The signature pair when it is asked for and there; else the
        // exchange pair (also for a signature pair asked of a container
        // without one, as signing falls back to it).
        KeyChoice key{};
        if (bSignFlag && info.bValid_SignPriKey)
            key = {info.FID_SignPriKey, static_cast<QXA_AsymAID>(info.SignCertType)};
        else if (info.bValid_ExchPriKey)
            key = {info.FID_ExchPriKey, static_cast<QXA_AsymAID>(info.ExchCertType)};
        else
            return SAR_KEYNOTFOUNTERR;

        const bool sm2 = key.aid == QXA_ASYM_SM2;
        const std::size_t k = QX_RSAModulusBytes(key.aid);
        // SM2 has no RSA modulus length, so k = 0 is an error only for the other algorithms.
        if (!sm2 && k == 0) return SAR_FAIL;
        const std::size_t blobLen = sm2 ? sizeof(ECCPUBLICKEYBLOB) : sizeof(RSAPUBLICKEYBLOB);
        // Settled before the file is read, so asking for the blob's size costs no read of the
        // public key.
        if (ULONG answer = SAR_OK; skf::LengthAnswered(pbBlob, pulBlobLen, blobLen, &answer)) return answer;
        std::uint8_t file[QX_RSA_MAX_MODULUS_BYTES + QXA_RSA_KEYFILE_OVERHEAD];
        unsigned long fileLen = sm2 ? kSm2KeyFileLen : k + QXA_RSA_KEYFILE_OVERHEAD;
        const unsigned long wanted = fileLen;
        // The public key lies in the file right after its private key: for a private key in file 6
        // it is read from file 7. A file of any length but the expected one is refused, since the
        // offsets below depend on it.
        if (QXTokenDll.QXReadFileEx(view.hDev, key.fid + 1, 0, file, &fileLen) != 0 || fileLen != wanted)
            return SAR_FAIL;
        if (sm2) {
            // The blob is built in a local variable and copied bytewise, because the caller's byte
            // buffer need not be aligned for the structure.
            ECCPUBLICKEYBLOB blob;
            KeyFileToEccBlob(file, &blob);
            std::memcpy(pbBlob, &blob, sizeof blob);
        } else {
            // The key's own public exponent, as its public-key file holds it.
            if (file[2 + k] != QXA_RSA_KEYFILE_EXP_TAG || file[3 + k] != QXA_RSA_KEYFILE_EXP_LEN) return SAR_FAIL;
            RSAPUBLICKEYBLOB blob;
            // Clearing first supplies the zeros ahead of a modulus shorter than the array and the
            // leading zero byte of the exponent, neither of which is written below.
            std::memset(&blob, 0, sizeof blob);
            blob.AlgID = SGD_RSA;
            blob.BitLen = static_cast<ULONG>(k * 8);
            std::memcpy(blob.Modulus + MAX_RSA_MODULUS_LEN - k, file + 2, k);
            std::memcpy(blob.PublicExponent + 1, file + 4 + k, 3);
            std::memcpy(pbBlob, &blob, sizeof blob);
        }
        *pulBlobLen = static_cast<ULONG>(blobLen);
        return SAR_OK;
    });
}

ULONG QXSKF_PrvKeyDecrypt(HCONTAINER hContainer, ULONG ulKeySpec, PECCCIPHERBLOB pCipherText, BYTE* pbData,
                          ULONG* pulDataLen)
{
    return Guarded([&]() -> ULONG {
        ContainerView view;
        std::uint32_t rv = OpenContainer(hContainer, &view);
        if (rv != SAR_OK) return rv;
        if (!pCipherText || !pulDataLen || pCipherText->CipherLen > kMaxSm2CipherLen) return SAR_INVALIDPARAMERR;
        const std::size_t cipherLen = pCipherText->CipherLen;
        // SM2 ciphertext is as long as its plaintext, so the length can be answered from the blob
        // alone, without the transaction, the key or the PIN.
        if (!pbData) {
            *pulDataLen = static_cast<ULONG>(cipherLen);
            return SAR_OK;
        }
        ApplicationTransaction transaction(view.hDev, view.appFid);
        if (!transaction.ok()) return NoTransaction(*view.device);
        _QXContainerInfo info{};
        if (QXTokenDll.QXGetContainerInfoEx(view.hDev, view.index, &info) != 0) return SAR_FAIL;
        KeyChoice key{};
        // 1 selects the exchange pair and 2 the signature pair. Unlike signing and export, there
        // is no fallback from one to the other: data encrypted for one key cannot be decrypted
        // with the other.
        if (ulKeySpec == 1 && info.bValid_ExchPriKey)
            key = {info.FID_ExchPriKey, static_cast<QXA_AsymAID>(info.ExchCertType)};
        else if (ulKeySpec == 2 && info.bValid_SignPriKey)
            key = {info.FID_SignPriKey, static_cast<QXA_AsymAID>(info.SignCertType)};
        else
            return SAR_FAIL;
        if (key.aid != QXA_ASYM_SM2) return SAR_FAIL;
        std::uint8_t cipher[kMaxSm2CipherLen + kSm2CipherOverhead];
        CipherBlobToC1C3C2(*pCipherText, cipher);
        // This function reports an unverified PIN as SAR_FAIL, not as the default
        // SAR_USER_NOT_LOGGED_IN.
        if ((rv = UserPinStep(view, SAR_FAIL)) != SAR_OK) return rv;
        std::uint8_t plain[kMaxSm2CipherLen + kSm2CipherOverhead];
        // The plaintext passes through this local buffer so that its length can be compared with
        // the caller's room; the wipe covers the early returns too.
        qx::ScopedWipe wipePlain(plain, sizeof plain);
        unsigned long plainLen = sizeof plain;
        if (QXTokenDll.QXAsymDecryptEx(view.hDev, QXA_ASYM_SM2, key.fid, TokenInput(cipher),
                                       cipherLen + kSm2CipherOverhead, plain, &plainLen) != 0 ||
            plainLen > sizeof plain)
            return SAR_FAIL;
        // Nothing is copied when the room is too small, only the needed length is reported. For 40
        // bytes of plaintext and a *pulDataLen of 32, the caller gets 40 back and can call again
        // with a larger buffer.
        if (*pulDataLen < plainLen) {
            *pulDataLen = static_cast<ULONG>(plainLen);
            return SAR_BUFFER_TOO_SMALL;
        }
        std::memcpy(pbData, plain, plainLen);
        *pulDataLen = static_cast<ULONG>(plainLen);
        return SAR_OK;
    });
}

}  // extern "C"
