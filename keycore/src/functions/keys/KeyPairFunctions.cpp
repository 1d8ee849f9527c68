// KeyPairFunctions.cpp - key pairs on the key: generation, import with and
// without a wrapping key, and the export that the key never allows. Key
// bytes never reach the log: only their lengths.
#include "SecureBuffer.h"
#include "commands/keys/AsymCommands.h"
#include "commands/keys/KeyCommands.h"
#include "functions/keys/KeyFrame.h"

using namespace keycore;

namespace {

// The public key's length in key-file form; 0 when the key model decides.
unsigned long PublicKeyLength(QXA_AsymAID alg, unsigned long fid)
{
    // The temporary pair, fid 0, has no length fixed here. The 0 returned for it makes CheckRoom
    // pass, since no room is below 0.
    if (alg == QXA_ASYM_SM2) return fid ? QXA_SM2_KEYFILE_LEN : 0;
    const unsigned long modulus = QX_RSAModulusBytes(alg);
    // A modulus of 0 must stay 0: adding the overhead would invent a length for an algorithm that
    // has no RSA key file, and CheckRoom would refuse buffers by it.
    return modulus ? modulus + QXA_RSA_KEYFILE_OVERHEAD : 0;
}

// Sends the generation command that fits the algorithm and returns its untranslated status, which
// GenerateKeyPair converts. The certificate use matters to RSA and SM2 only; the other curves take
// neither it nor the dialog flag.
unsigned long GenerateOnKey(long hDev, QXA_AsymAID alg, unsigned int usage, unsigned long fid, unsigned char* pub,
                            unsigned long* pubLen, short bUseUI)
{
    if (QX_IsRSA(alg)) return SCardGenerateRSAKey(hDev, fid, alg, usage, pub, pubLen, bUseUI);
    if (IsOtherCurve(alg)) return SCardGenerateECCKey(hDev, static_cast<unsigned char>(fid), alg, pub, pubLen);
    if (alg == QXA_ASYM_SM2) {
        // The temporary pair of a key agreement never shows a wait dialog.
        return SCardGenerateSM2Key(hDev, static_cast<unsigned char>(fid), alg, usage, pub, pubLen,
                                   (fid & 0xFF) == 0 ? 0 : bUseUI);
    }
    return CKR_ARGUMENTS_BAD;
}

// The order is room check, prepare, generation, hand-over. The first step can still refuse without
// any change on the key, while after the generation the pair exists whatever this function
// returns.
unsigned long GenerateKeyPair(long hDev, QXA_AsymAID alg, unsigned int usage, unsigned long fid,
                              unsigned char* pbPubKey, unsigned long* pdwPubKeyLen, short bUseUI)
{
    // Room first: a key pair is never generated for a public key that cannot be handed over.
    const unsigned long expected = PublicKeyLength(alg, fid & 0xFF);
    // A null pbPubKey passes this check, and the pair is generated all the same; the caller then
    // gets only the length of its public key.
    if (unsigned long r = CheckRoom(pbPubKey, pdwPubKeyLen, expected)) return r;

    // The key model notes the incomplete containers of this family and use
    // to clear; it clears them only once the generation below succeeded.
    if (auto prepare = DeviceSlot<KM_DEV___SCardGenerateKeyPair_Prepare>(hDev))
        prepare(hDev, alg, usage, fid);

    // One buffer of the longest public key serves every algorithm, and the caller's own buffer is
    // written only by DeliverOutput, after the status and length checks.
    qx::SecureBytes pub(kMaxPublicKey);
    unsigned long pubLen = pub.size();  // the room, for a key model that reads it
    const unsigned long sw = GenerateOnKey(hDev, alg, usage, fid, pub.data(), &pubLen, bUseUI);
    if (sw != SW_SUCCESS) return TransSCardSW(sw);
    // pubLen now holds what the key model reported. A value above the buffer size would make
    // DeliverOutput read past the end of pub.
    if (pubLen > kMaxPublicKey) return CKR_DEVICE_ERROR;
    // When PublicKeyLength gave 0, this is the first comparison of the actual length with the
    // caller's room.
    return DeliverOutput(pub.data(), pubLen, pbPubKey, pdwPubKeyLen);
}

// Takes one of three routes: RSA through the key model's slot, the temporary SM2 key, or an SM2
// key file. The temporary route passes on only the import type and the data; id, wrapAlg and
// dataType play no part in it.
unsigned long ImportKey(long hDev, SymmKeyID id, QXA_AsymAID alg, QXA_SymmAID wrapAlg, unsigned long fid,
                        AsymKeyImportType type, unsigned char* data, unsigned long len, unsigned int dataType)
{
    const unsigned char fidByte = static_cast<unsigned char>(fid);
    if (QX_IsKeyRSASize(alg)) {
        auto slot = DeviceSlot<KM_DEV___SCardImportRSAKeys>(hDev);
        // The slot is null when the handle has no slot record or the key model leaves the entry
        // empty, and calling it then would go through a null pointer.
        if (!slot) return CKR_FUNCTION_NOT_SUPPORTED;
        return TransSCardSW(slot(hDev, id, wrapAlg, fidByte, type, data, len, dataType));
    }
    // This test must stand before the general SM2 branch, which would otherwise treat fid 0 as an
    // ordinary key file.
    if (alg == QXA_ASYM_SM2 && fid == 0) return TransSCardSW(SCardImportAysTempKey(hDev, type, data, len));
    if (alg == QXA_ASYM_SM2)
        return TransSCardSW(SCardImportSM2AysKey(hDev, id, wrapAlg, fidByte, type, data, len, dataType));
    // The curves of IsOtherCurve end here too: GenerateOnKey can create such pairs, but they have
    // no import.
    return CKR_ARGUMENTS_BAD;
}

// Makes the same choice by algorithm as ImportKey, for key data that comes without a session key,
// a wrapping algorithm or a data type. SM2 has a single route here, whatever the fid.
unsigned long ImportKeyNoSymmParam(long hDev, QXA_AsymAID alg, unsigned long fid, AsymKeyImportType type,
                                   unsigned char* data, unsigned long len)
{
    const unsigned char fidByte = static_cast<unsigned char>(fid);
    if (QX_IsKeyRSASize(alg)) {
        auto slot = DeviceSlot<KM_DEV___SCardImportRSAKeysNoSymmParam>(hDev);
        if (!slot) return CKR_FUNCTION_NOT_SUPPORTED;
        return TransSCardSW(slot(hDev, fidByte, type, data, len));
    }
    if (alg == QXA_ASYM_SM2)
        return TransSCardSW(SCardImportSM2AysKeyNoSymmParam(hDev, fidByte, type, data, len));
    return CKR_ARGUMENTS_BAD;
}

}  // namespace

extern "C" {

unsigned long QXAsymGenerateKeyPair(long hDev, QXA_AsymAID AsymAlgType, unsigned int CertUsageType,
                                    unsigned long dwPriKeyFID, unsigned char* pbPubKey, unsigned long* pdwPubKeyLen,
                                    short bUseUI)
{
    return Guarded([&]() -> unsigned long {
        CLock_KeyCoreAPI guard(hDev);
        LogA(KC_TAG, 0, 0,
             "Enter QXAsymGenerateKeyPair hDev=0x%x,AsymAlgType=0x%x,CertUsageType=0x%x,dwPriKeyFID=0x%x,bUseUI=0x%x",
             X32(hDev), static_cast<unsigned>(AsymAlgType), CertUsageType, X32(dwPriKeyFID),
             static_cast<unsigned>(bUseUI));
        if (KeyCoreResult r = CheckTokenHandle(hDev)) return r;
        // This is the only refused combination. With both pointers null the pair is generated and
        // nothing is handed back; with the length pointer alone the caller gets just the length.
        if (pbPubKey && !pdwPubKeyLen) return CKR_ARGUMENTS_BAD;
        unsigned long ignored = 0;
        // DeliverOutput writes *lenOut and the Exit line reads it, so a caller without a length
        // pointer still needs a valid target.
        unsigned long* lenOut = pdwPubKeyLen ? pdwPubKeyLen : &ignored;
        const unsigned long r =
            GenerateKeyPair(hDev, AsymAlgType, CertUsageType, dwPriKeyFID, pbPubKey, lenOut, bUseUI);
        // %B in the Exit line takes two arguments, the pointer and this count. The count is 0
        // after a failure or without a buffer, because there is then no public key to print.
        const unsigned long shown = r == CKR_OK && pbPubKey ? *lenOut : 0;
        LogA(KC_TAG, 0, 0, "Exit  QXAsymGenerateKeyPair hDev=0x%x,pbPubKey=%B,*pdwPubKeyLen=0x%x,dwRet=0x%x",
             X32(hDev), pbPubKey, X32(shown), X32(*lenOut), X32(r));
        return r;
    });
}

unsigned long QXAsymImportKey(long hDev, SymmKeyID bSessionKeyID, QXA_AsymAID AsymAlgId, QXA_SymmAID SymmAlgId,
                              unsigned long dwPriKeyFID, AsymKeyImportType bType, unsigned char* pbKeyData,
                              unsigned long dwKeyDataLen, unsigned int bDataType)
{
    return Guarded([&]() -> unsigned long {
        CLock_KeyCoreAPI guard(hDev);
        LogA(KC_TAG, 0, 0,
             "Enter QXAsymImportKey hDev=0x%x,bSessionKeyID=0x%x,AsymAlgId=0x%x,SymmAlgId=0x%x,dwPriKeyFID=0x%x,"
             "bType=0x%x,dwKeyDataLen=0x%x,bDataType=0x%x",
             X32(hDev), bSessionKeyID, static_cast<unsigned>(AsymAlgId), static_cast<unsigned>(SymmAlgId),
             X32(dwPriKeyFID), static_cast<unsigned>(bType), X32(dwKeyDataLen), bDataType);
        if (KeyCoreResult r = CheckTokenHandle(hDev)) return r;
        if (!pbKeyData) return CKR_ARGUMENTS_BAD;
        // A key model without the RSA import answers before the exit line.
        if (QX_IsKeyRSASize(AsymAlgId) &&
            !DeviceSlot<KM_DEV___SCardImportRSAKeys>(hDev))
            return CKR_FUNCTION_NOT_SUPPORTED;
        // ImportKey looks the RSA slot up again before calling it, so it does not depend on the
        // test made above.
        const unsigned long r = ImportKey(hDev, bSessionKeyID, AsymAlgId, SymmAlgId, dwPriKeyFID, bType, pbKeyData,
                                          dwKeyDataLen, bDataType);
        LogA(KC_TAG, 0, 0, "Exit  QXAsymImportKey hDev=0x%x,dwRet=0x%x", X32(hDev), X32(r));
        return r;
    });
}

unsigned long QXAsymImportKeyNoSymmParam(long hDev, QXA_AsymAID AsymAlgId, unsigned long dwPriKeyFID,
                                         AsymKeyImportType bType, unsigned char* pbKeyData, unsigned long dwKeyDataLen)
{
    return Guarded([&]() -> unsigned long {
        CLock_KeyCoreAPI guard(hDev);
        LogA(KC_TAG, 0, 0,
             "Enter QXAsymImportKeyNoSymmParam hDev=0x%x,AsymAlgId=0x%x,dwPriKeyFID=0x%x,bType=0x%x,dwKeyDataLen=0x%x",
             X32(hDev), static_cast<unsigned>(AsymAlgId), X32(dwPriKeyFID), static_cast<unsigned>(bType),
             X32(dwKeyDataLen));
        if (KeyCoreResult r = CheckTokenHandle(hDev)) return r;
        if (!pbKeyData) return CKR_ARGUMENTS_BAD;
        // As in QXAsymImportKey, an RSA size without its slot leaves an Enter line but no Exit
        // line in the log.
        if (QX_IsKeyRSASize(AsymAlgId) &&
            !DeviceSlot<KM_DEV___SCardImportRSAKeysNoSymmParam>(hDev))
            return CKR_FUNCTION_NOT_SUPPORTED;
        const unsigned long r = ImportKeyNoSymmParam(hDev, AsymAlgId, dwPriKeyFID, bType, pbKeyData, dwKeyDataLen);
        LogA(KC_TAG, 0, 0, "Exit  QXAsymImportKeyNoSymmParam hDev=0x%x,dwRet=0x%x", X32(hDev), X32(r));
        return r;
    });
}

// The key never lets a private key out. The call used to answer success for
// SM2 with nothing written; a caller must not take that for an export.
unsigned long QXAsymExportKey(long hDev, QXA_AsymAID AsymAlgId, unsigned long dwPriKeyFID, unsigned char*,
                              unsigned long dwPubKeyDataLen, unsigned char*, unsigned long dwPriKeyDataLen)
{
    return Guarded([&]() -> unsigned long {
        CLock_KeyCoreAPI guard(hDev);
        LogA(KC_TAG, 0, 0,
             "Enter QXAsymExportKey hDev=0x%x,AsymAlgId=0x%x,dwPriKeyFID=0x%x,dwPubKeyDataLen=0x%x,"
             "dwPriKeyDataLen=0x%x",
             X32(hDev), static_cast<unsigned>(AsymAlgId), X32(dwPriKeyFID), X32(dwPubKeyDataLen),
             X32(dwPriKeyDataLen));
        // The handle is checked even though no command follows, so a dead handle is reported as
        // such and not as an unsupported export.
        if (KeyCoreResult r = CheckTokenHandle(hDev)) return r;
        // The algorithm alone decides between two refusals. The data pointers have no names in the
        // signature, so neither buffer can be read or written here.
        const unsigned long r = AsymAlgId == QXA_ASYM_SM2 ? CKR_FUNCTION_NOT_SUPPORTED : CKR_ARGUMENTS_BAD;
        LogA(KC_TAG, 0, 0, "Exit  QXAsymExportKey hDev=0x%x,dwRet=0x%x", X32(hDev), X32(r));
        return r;
    });
}

}  // extern "C"
