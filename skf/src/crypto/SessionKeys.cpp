// SessionKeys.cpp - session keys made for the caller and handed out wrapped
// (RSA in software, SM2 on the key), session keys unwrapped with the
// container's exchange key, and the SM2 key agreement of GM/T 0016 on the key.
#include <cstddef>
#include <cstring>
#include <memory>

#include "KeyBlobs.h"
#include "KeyObjects.h"
#include "QxskfApi.h"
#include "SecureBuffer.h"
#include "SymmAlgorithms.h"
#include "keycore_values.h"
#include "qx_binding.h"
#include "qx_container_info.h"

using namespace skf;

namespace {

// Equal to the size of AgreementContext::id, which the identifier is copied into; exactly 256
// bytes still fit.
constexpr ULONG kMaxAgreementIdLen = 256;

// The identifiers that wrapped and unwrapped session keys take.
bool ExportableCipher(ULONG algId)
{
    return IsCipherAlgorithm(algId);
}

// An agreed key lives only in the key's session-key slot, so it serves only
// the algorithms that run on the key (SM1, SSF33); SM4 runs in software and
// could do nothing with it.
bool AgreedKeyUsableFor(ULONG algId)
{
    const SymmAlgorithm* alg = FindSymmAlgorithm(algId);
    // An unknown identifier passes this test, so callers that need a known algorithm must also
    // call FindSymmAlgorithm.
    return !alg || RunsOnKey(alg->aid);
}

// Turns a null handle, a failed lookup and a zero device handle into the same error, so later
// steps can use view->hDev without testing it again.
std::uint32_t OpenContainer(HCONTAINER hContainer, ContainerView* view)
{
    if (!hContainer || !ViewContainer(hContainer, view) || view->hDev == 0) return SAR_INVALIDHANDLEERR;
    return SAR_OK;
}

// Registers the object and writes *out on success alone, so a failed call leaves the caller's
// handle variable unchanged.
std::uint32_t Publish(std::shared_ptr<KeyObject> object, std::shared_ptr<skf::SKFDev> device, HANDLE* out)
{
    HANDLE handle = RegisterKeyObject(std::move(object), std::move(device));
    if (!handle) return SAR_MEMORYERR;
    *out = handle;
    return SAR_OK;
}

// Fills the host-held key bytes. A non-empty key member marks a session key held in host memory,
// as opposed to one living in the key's slot.
bool RandomKey(SessionKey& key)
{
    key.key.assign(kSymmKeyLen, 0);
    // The library function is reached through a pointer that may be null, which counts as failure
    // like a false result.
    return QXA_Random && QXA_Random(key.key.data(), static_cast<int>(kSymmKeyLen));
}

// The key's temporary SM2 key pair, its public key in key-file form.
bool GenerateTempKeyPair(long hDev, std::uint8_t pub[kSm2KeyFileLen])
{
    std::uint8_t buf[256];
    unsigned long len = sizeof buf;
    // len goes in as the buffer's capacity and comes back as the length written. Anything but 68
    // bytes is refused, because the copy below and KeyFileToEccBlob rely on the fixed layout.
    if (QXTokenDll.QXAsymGenerateKeyPairEx(hDev, QXA_ASYM_SM2, 0, 0, buf, &len, static_cast<short>(false ? 1 : 0)) !=
            0 ||
        len != kSm2KeyFileLen)
        return false;
    std::memcpy(pub, buf, kSm2KeyFileLen);
    return true;
}

}  // namespace

extern "C" {

ULONG QXSKF_RSAExportSessionKey(HCONTAINER hContainer, ULONG ulAlgID, RSAPUBLICKEYBLOB* pPubKey, BYTE* pbData,
                                ULONG* pulDataLen, HANDLE* phSessionKey)
{
    return Guarded([&]() -> ULONG {
        ContainerView view;
        std::uint32_t rv = OpenContainer(hContainer, &view);
        if (rv != SAR_OK) return rv;
        if (!FindSymmAlgorithm(ulAlgID)) return SAR_NOTSUPPORTYETERR;
        // Pointers are tested here because BitLen is read from the blob in the same condition; the
        // order of the operands matters.
        if (!pPubKey || !pulDataLen || !phSessionKey || pPubKey->BitLen > 2048) return SAR_INVALIDPARAMERR;
        R_RSA_PUBLIC_KEY rsa;
        std::size_t k = 0;
        // PKCS#1 v1.5 encryption adds at least 11 bytes, so a 16-byte key needs a modulus of 27
        // bytes or more: BitLen 216 passes, 208 gives 26 and is refused.
        if (!RsaBlobToPublicKey(*pPubKey, &rsa, &k) || k < 11 + kSymmKeyLen) return SAR_INVALIDPARAMERR;
        // Comes before the key is made, so a call that is settled by the length check alone
        // neither draws random bytes nor registers a handle.
        if (ULONG answer = SAR_OK; skf::LengthAnswered(pbData, pulDataLen, k, &answer)) return answer;
        auto key = std::make_shared<SessionKey>(ulAlgID, view.hDev);
        if (!RandomKey(*key)) return SAR_FAIL;
        // The ciphertext goes to a local buffer first, so pbData stays untouched when encryption
        // or registration fails.
        std::uint8_t wrapped[MAX_RSA_MODULUS_LEN];
        if (!QXA_RSA_PubKey_Encrypt_RSAEuro ||
            !QXA_RSA_PubKey_Encrypt_RSAEuro(&rsa, key->key.data(), static_cast<int>(kSymmKeyLen), wrapped, 1))
            return SAR_FAIL;
        // Registration precedes the copy to the caller, so wrapped data is not handed out for a
        // key that has no handle.
        rv = Publish(key, view.device, phSessionKey);
        if (rv != SAR_OK) return rv;
        // Copies k bytes, the modulus length, not the whole 256-byte buffer; a 1024-bit key gives
        // 128.
        std::memcpy(pbData, wrapped, k);
        *pulDataLen = static_cast<ULONG>(k);
        return SAR_OK;
    });
}

ULONG QXSKF_ECCExportSessionKey(HCONTAINER hContainer, ULONG ulAlgID, ECCPUBLICKEYBLOB* pPubKey, PECCCIPHERBLOB pData,
                                HANDLE* phSessionKey)
{
    return Guarded([&]() -> ULONG {
        ContainerView view;
        std::uint32_t rv = OpenContainer(hContainer, &view);
        if (rv != SAR_OK) return rv;
        if (!pPubKey || !pData || !phSessionKey) return SAR_INVALIDPARAMERR;
        const SymmAlgorithm* alg = FindSymmAlgorithm(ulAlgID);
        // FindSymmAlgorithm supplies the aid needed for the import below, while ExportableCipher
        // narrows the identifiers to cipher algorithms.
        if (!alg || !ExportableCipher(ulAlgID)) return SAR_NOTSUPPORTYETERR;
        auto key = std::make_shared<SessionKey>(ulAlgID, view.hDev);
        if (!RandomKey(*key)) return SAR_FAIL;
        std::uint8_t keyFile[kSm2KeyFileLen];
        EccBlobToKeyFile(*pPubKey, keyFile);

        // Host-side work is finished before this point. The object lives to the end of the lambda,
        // so the import and the encryption both run within it.
        ApplicationTransaction transaction(view.hDev, view.appFid);
        if (!transaction.ok()) return SAR_FAIL;
        // Loads the recipient's public key into the key as a temporary one. The encryption that
        // follows passes no key file of its own, so this import has to come first.
        if (QXTokenDll.QXAsymImportKeyEx(view.hDev, kSessionKeySlot, QXA_ASYM_SM2, alg->aid, 0, ASYM_IMPORT_PUBLIC,
                                         TokenInput(keyFile), sizeof keyFile) != 0)
            return SAR_FAIL;
        std::uint8_t cipher[1024];
        unsigned long cipherLen = sizeof cipher;
        // Wraps the 16 key bytes under the imported public key. The answer must be 112 bytes, 96
        // for C1 and C3 plus 16 of C2; another length is treated as failure.
        if (QXTokenDll.QXAsymEncryptEx(view.hDev, QXA_ASYM_SM2, 0, TokenInput(key->key.data()), kSymmKeyLen, cipher,
                                       &cipherLen) != 0 ||
            cipherLen != kSymmKeyLen + kSm2CipherOverhead)
            return SAR_FAIL;
        rv = Publish(key, view.device, phSessionKey);
        if (rv != SAR_OK) return rv;
        // The call takes no length for pData, so the caller's record must have room for 16 bytes
        // from Cipher on, beyond its declared single byte.
        C1C3C2ToCipherBlob(cipher, cipherLen, pData);
        return SAR_OK;
    });
}

// Rebuilds a session key from wrapped data with the container's exchange key. The algorithm
// decides where the result lives: in host memory for software ciphers, otherwise in the key.
ULONG QXSKF_ImportSessionKey(HCONTAINER hContainer, ULONG ulAlgID, BYTE* pbWrapedData, ULONG ulWrapedLen, HANDLE* phKey)
{
    return Guarded([&]() -> ULONG {
        const SymmAlgorithm* alg = FindSymmAlgorithm(ulAlgID);
        if (!alg || !ExportableCipher(ulAlgID)) return SAR_NOTSUPPORTYETERR;
        ContainerView view;
        std::uint32_t rv = OpenContainer(hContainer, &view);
        if (rv != SAR_OK) return rv;
        if (!pbWrapedData || ulWrapedLen == 0 || !phKey) return SAR_INVALIDPARAMERR;

        ApplicationTransaction transaction(view.hDev, view.appFid);
        if (!transaction.ok()) return SAR_FAIL;
        _QXContainerInfo info{};
        // Without a valid exchange private key nothing can unwrap the data, so the call stops
        // before looking at its format.
        if (QXTokenDll.QXGetContainerInfoEx(view.hDev, view.index, &info) != 0 || !info.bValid_ExchPriKey)
            return SAR_FAIL;
        // The container's own exchange-key type, not the caller, determines how the wrapped data
        // is read.
        const QXA_AsymAID exchAid = static_cast<QXA_AsymAID>(info.ExchCertType);
        auto key = std::make_shared<SessionKey>(ulAlgID, view.hDev);

        // The wrapped key: an ECCCIPHERBLOB for an SM2 exchange key, raw
        // RSA ciphertext otherwise.
        const std::uint8_t* wrapped = pbWrapedData;
        unsigned long wrappedLen = ulWrapedLen;
        // Sized for the largest accepted blob: 1952 bytes of C2 plus 96 of overhead, 2048 in all.
        std::uint8_t cipher[kMaxSm2CipherLen + kSm2CipherOverhead];
        if (exchAid == QXA_ASYM_SM2) {
            const ECCCIPHERBLOB* blob = reinterpret_cast<const ECCCIPHERBLOB*>(pbWrapedData);
            // The order of the tests matters: the fixed part must be present before CipherLen can
            // be read, and CipherLen is bounded before it is added to the offset. The bound also
            // keeps the conversion within cipher.
            if (ulWrapedLen < offsetof(ECCCIPHERBLOB, Cipher) || blob->CipherLen > kMaxSm2CipherLen ||
                ulWrapedLen < offsetof(ECCCIPHERBLOB, Cipher) + blob->CipherLen)
                return SAR_INVALIDPARAMERR;
            CipherBlobToC1C3C2(*blob, cipher);
            wrapped = cipher;
            // The key receives the joined form, whose length differs from ulWrappedLen: a
            // CipherLen of 16 gives 112.
            wrappedLen = blob->CipherLen + kSm2CipherOverhead;
        }

        if (!RunsOnKey(alg->aid)) {
            // SM4 runs in software: the key is unwrapped into host memory.
            if (VerifyUserPin(view.hDev) != 0) return SAR_USER_NOT_LOGGED_IN;
            std::uint8_t plain[100];
            // Clears the unwrapped key bytes on every return from this branch, including the
            // failures below.
            qx::ScopedWipe wipePlain(plain, sizeof plain);
            unsigned long plainLen = sizeof plain;
            if (QXTokenDll.QXAsymDecryptEx(view.hDev, exchAid, info.FID_ExchPriKey, TokenInput(wrapped), wrappedLen,
                                           plain, &plainLen) != 0)
                return SAR_FAIL;
            // A session key without its 16 key bytes could encrypt nothing.
            if (plainLen != kSymmKeyLen) return SAR_FAIL;
            // Makes the key member non-empty, which marks this session key as host-held.
            key->key.assign(plain, plain + kSymmKeyLen);
        } else {
            // The key unwraps and keeps the session key itself. Its bytes do not reach the host,
            // and key->key stays empty to show that.
            const unsigned long imported = QXTokenDll.QXImportSessionKeyEx(view.hDev, exchAid, info.FID_ExchPriKey,
                                                                           TokenInput(wrapped), wrappedLen);
            // The key's refusal for want of the PIN, translated or passed on.
            if (imported != 0 && Low16(imported) == Low16(KCR_SW_SECURITY_STATUS)) return SAR_USER_NOT_LOGGED_IN;
            if (imported != 0) return SAR_FAIL;
        }
        return Publish(key, view.device, phKey);
    });
}

// First half of the initiator's agreement: it makes a temporary key pair and records what
// QXSKF_GenerateKeyWithECC needs to finish once the peer's keys are known.
ULONG QXSKF_GenerateAgreementDataWithECC(HCONTAINER hContainer, ULONG ulAlgId, ECCPUBLICKEYBLOB* pTempECCPubKeyBlob,
                                         BYTE* pbID, ULONG ulIDLen, HANDLE* phAgreementHandle)
{
    return Guarded([&]() -> ULONG {
        if (!pTempECCPubKeyBlob || !pbID) return SAR_INVALIDPARAMERR;
        ContainerView view;
        std::uint32_t rv = OpenContainer(hContainer, &view);
        if (rv != SAR_OK) return rv;
        if (!phAgreementHandle || ulIDLen > kMaxAgreementIdLen) return SAR_INVALIDPARAMERR;
        // An identifier unknown to FindSymmAlgorithm gets through here and is refused later, in
        // QXSKF_GenerateKeyWithECC; a known software cipher is refused now.
        if (!AgreedKeyUsableFor(ulAlgId)) return SAR_NOTSUPPORTYETERR;
        auto agreement = std::make_shared<AgreementContext>();
        agreement->hDev = view.hDev;
        agreement->appFid = view.appFid;
        agreement->containerIndex = view.index;
        agreement->algId = ulAlgId;
        // The identifier is copied because the second half runs in a later call, when the caller's
        // buffer may be gone. The length was bounded above.
        std::memcpy(agreement->id, pbID, ulIDLen);
        agreement->idLen = ulIDLen;

        ApplicationTransaction transaction(view.hDev, view.appFid);
        if (!transaction.ok()) return SAR_FAIL;
        _QXContainerInfo info{};
        if (QXTokenDll.QXGetContainerInfoEx(view.hDev, view.index, &info) != 0 || !info.bValid_ExchPriKey)
            return SAR_FAIL;
        // Kept so that the second half can name the exchange key without reading the container
        // information again.
        agreement->exchKeyFid = static_cast<std::uint8_t>(info.FID_ExchPriKey);
        std::uint8_t tempPub[kSm2KeyFileLen];
        // The agreement record keeps no copy of this pair, and the exchange is later given no
        // reference to it.
        if (!GenerateTempKeyPair(view.hDev, tempPub)) return SAR_FAIL;
        // The public key is written out after registration, so a failure leaves the caller's blob
        // unchanged.
        rv = Publish(agreement, view.device, phAgreementHandle);
        if (rv != SAR_OK) return rv;
        KeyFileToEccBlob(tempPub, pTempECCPubKeyBlob);
        return SAR_OK;
    });
}

// The responder's side, done in one call: both of the sponsor's public keys are already known, so
// the temporary pair is made and the exchange run together.
ULONG QXSKF_GenerateAgreementDataAndKeyWithECC(HCONTAINER hContainer, ULONG ulAlgId,
                                               ECCPUBLICKEYBLOB* pSponsorECCPubKeyBlob,
                                               ECCPUBLICKEYBLOB* pSponsorTempECCPubKeyBlob,
                                               ECCPUBLICKEYBLOB* pTempECCPubKeyBlob, BYTE* pbID, ULONG ulIDLen,
                                               BYTE* pbSponsorID, ULONG ulSponsorIDLen, HANDLE* phKeyHandle)
{
    return Guarded([&]() -> ULONG {
        if (!pSponsorECCPubKeyBlob || !pSponsorTempECCPubKeyBlob || !pTempECCPubKeyBlob || !pbID || !pbSponsorID ||
            ulIDLen == 0 || ulSponsorIDLen == 0 || !phKeyHandle)
            return SAR_INVALIDPARAMERR;
        ContainerView view;
        std::uint32_t rv = OpenContainer(hContainer, &view);
        if (rv != SAR_OK) return rv;
        // The agreed key must be a symmetric key: refused before the key works for nothing.
        if (!FindSymmAlgorithm(ulAlgId)) return SAR_INVALIDPARAMERR;
        // Reached for known algorithms only, so the two refusals differ: an unknown identifier is
        // a bad parameter, a software cipher such as SM4 is not supported.
        if (!AgreedKeyUsableFor(ulAlgId)) return SAR_NOTSUPPORTYETERR;
        std::uint8_t sponsorPub[kSm2KeyFileLen];
        std::uint8_t sponsorTemp[kSm2KeyFileLen];
        EccBlobToKeyFile(*pSponsorECCPubKeyBlob, sponsorPub);
        EccBlobToKeyFile(*pSponsorTempECCPubKeyBlob, sponsorTemp);

        ApplicationTransaction transaction(view.hDev, view.appFid);
        if (!transaction.ok()) return SAR_FAIL;
        _QXContainerInfo info{};
        if (QXTokenDll.QXGetContainerInfoEx(view.hDev, view.index, &info) != 0 || !info.bValid_ExchPriKey)
            return SAR_FAIL;
        std::uint8_t tempPub[kSm2KeyFileLen];
        // Must precede the exchange, whose parameters carry the peer's temporary public key but
        // not this side's.
        if (!GenerateTempKeyPair(view.hDev, tempPub)) return SAR_FAIL;
        if (VerifyUserPin(view.hDev) != 0) return SAR_FAIL;
        // Zeroed first, so fields not assigned below go to the key as zero.
        __ExchangeParam param{};
        param.bKeyFID = static_cast<std::uint8_t>(info.FID_ExchPriKey + 1);
        // Zero marks the responder; QXSKF_GenerateKeyWithECC passes 1 for the initiator. Both
        // sides must differ here, and each gives its own identifier as pbID and the other's as
        // pbPeerID.
        param.bInitiator = 0;
        param.pbID = pbID;
        param.dwIDLen = ulIDLen;
        param.pbPeerID = pbSponsorID;
        param.dwPeerIDLen = ulSponsorIDLen;
        // The structure holds pointers, not copies, so the converted keys must stay in scope until
        // the exchange returns.
        param.pbPeerPubKey = sponsorPub;
        param.dwPeerPubKeyLen = kSm2KeyFileLen;
        param.pbPeerTempPubKey = sponsorTemp;
        param.dwPeerTempPubKeyLen = kSm2KeyFileLen;
        param.SessionKeyID = kSessionKeySlot;
        if (QXTokenDll.QXAsymExchangeEx(view.hDev, QXA_ASYM_SM2, param) != 0) return SAR_FAIL;
        auto key = std::make_shared<SessionKey>(ulAlgId, view.hDev);  // the key lives in slot 1
        rv = Publish(key, view.device, phKeyHandle);
        if (rv != SAR_OK) return rv;
        // The temporary public key goes back to the caller for the sponsor, who needs it to finish
        // with QXSKF_GenerateKeyWithECC.
        KeyFileToEccBlob(tempPub, pTempECCPubKeyBlob);
        return SAR_OK;
    });
}

// Second half of the initiator's agreement: combines the recorded identifier and exchange key with
// the peer's public keys and leaves the agreed key in the key's slot.
ULONG QXSKF_GenerateKeyWithECC(HANDLE hAgreementHandle, ECCPUBLICKEYBLOB* pECCPubKeyBlob,
                               ECCPUBLICKEYBLOB* pTempECCPubKeyBlob, BYTE* pbID, ULONG ulIDLen, HANDLE* phKeyHandle)
{
    return Guarded([&]() -> ULONG {
        if (!pECCPubKeyBlob || !pTempECCPubKeyBlob || !pbID) return SAR_INVALIDPARAMERR;
        if (!hAgreementHandle) return SAR_INVALIDHANDLEERR;
        std::shared_ptr<AgreementContext> agreement =
            As<AgreementContext>(FindKeyObject(hAgreementHandle), KeyObjectKind::Agreement);
        if (!agreement || agreement->hDev == 0) return SAR_INVALIDHANDLEERR;
        if (!phKeyHandle) return SAR_INVALIDPARAMERR;
        // Catches an unknown identifier that the first half let through.
        if (!FindSymmAlgorithm(agreement->algId)) return SAR_INVALIDPARAMERR;
        if (!AgreedKeyUsableFor(agreement->algId)) return SAR_NOTSUPPORTYETERR;
        // Serialises calls on the same agreement, and is taken before the transaction. As
        // agreement is declared earlier, it outlives the lock and the mutex is not destroyed while
        // held.
        std::lock_guard<std::mutex> lock(agreement->Mutex());
        std::uint8_t peerPub[kSm2KeyFileLen];
        std::uint8_t peerTemp[kSm2KeyFileLen];
        EccBlobToKeyFile(*pECCPubKeyBlob, peerPub);
        EccBlobToKeyFile(*pTempECCPubKeyBlob, peerTemp);

        ApplicationTransaction transaction(agreement->hDev, agreement->appFid);
        if (!transaction.ok()) return SAR_FAIL;
        if (VerifyUserPin(agreement->hDev) != 0) return SAR_FAIL;
        __ExchangeParam param{};
        param.bKeyFID = static_cast<std::uint8_t>(agreement->exchKeyFid + 1);
        param.bInitiator = 1;
        // Points into the agreement record, which the local shared pointer keeps alive during the
        // exchange even if its handle is closed.
        param.pbID = agreement->id;
        param.dwIDLen = agreement->idLen;
        param.pbPeerID = pbID;
        param.dwPeerIDLen = ulIDLen;
        param.pbPeerPubKey = peerPub;
        param.dwPeerPubKeyLen = kSm2KeyFileLen;
        param.pbPeerTempPubKey = peerTemp;
        param.dwPeerTempPubKeyLen = kSm2KeyFileLen;
        param.SessionKeyID = kSessionKeySlot;
        if (QXTokenDll.QXAsymExchangeEx(agreement->hDev, QXA_ASYM_SM2, param) != 0) return SAR_FAIL;
        auto key = std::make_shared<SessionKey>(agreement->algId, agreement->hDev);
        // The new key is registered on the device record the agreement carries, since this call
        // receives no container to take one from. The agreement's own handle is not removed here.
        const std::uint32_t rv = Publish(key, agreement->pDev, phKeyHandle);
        // Reports a failed registration as SAR_FAIL, where the other functions pass on
        // SAR_MEMORYERR.
        return rv == SAR_OK ? SAR_OK : SAR_FAIL;
    });
}

}  // extern "C"
