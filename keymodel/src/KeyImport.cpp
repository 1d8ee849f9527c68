// KeyImport.cpp - RSA key-pair import with a wrapping key made here.
#include "KeyImport.h"

#include <string.h>

#include "ContainerIndex.h"
#include "KeyCommands.h"
#include "PluginState.h"
#include "SecureBuffer.h"
#include "qx_binding.h"
#include "qx_key_sizes.h"

namespace keymodel {

namespace {

constexpr std::size_t kWrapKeyLen = 32;      // drawn at random
constexpr int kDes3KeyLen = 24;              // its first 24 bytes key the triple DES
constexpr QXA_AsymAID kTempKeyAlg = QXA_ASYM_RSA1024;
constexpr unsigned kTempKeyUse = KEY_USAGE_EXCHANGE;
constexpr unsigned long kWrappedKeyLen = QX_RSAModulusBytes(kTempKeyAlg);
constexpr unsigned long kTempPublicKeyLen = kWrappedKeyLen + QXA_RSA_KEYFILE_OVERHEAD;
constexpr unsigned long kMaxKeyData = 2048 - 2 - 16;  // the command's body holds 00, FID and the padded data

unsigned long VerifyUserPIN(long hDev)
{
    if (!g_callbackFunction.SCardVerifyPIN_Proc) return CKR_FUNCTION_NOT_SUPPORTED;
    return g_callbackFunction.SCardVerifyPIN_Proc(hDev, ROLE_USER, nullptr, nullptr, 1);
}

}  // namespace

std::size_t PadForWrapping(const unsigned char* data, std::size_t length, unsigned char* out)
{
    const std::size_t padded = (length / 16) * 16 + 16;
    memcpy(out, data, length);
    out[length] = 0x80;
    memset(out + length + 1, 0, padded - length - 1);
    return padded;
}

unsigned long ImportRSAKeysNoSymmParam(long hDev, unsigned char fid, unsigned form, const unsigned char* data,
                                       unsigned long length)
{
    if (!CheckedSlot(hDev) || !data || length == 0) return CKR_ARGUMENTS_BAD;
    if (form < 1 || form > 6) return CKR_ARGUMENTS_BAD;
    if (length > kMaxKeyData) return CKR_ARGUMENTS_BAD;
    if (!QXA_Random || !QXA_RSA_PubKey_Encrypt_QXKey || !QXA_Encrypt) return CKR_GENERAL_ERROR;

    qx::SecureBytes wrapKey(kWrapKeyLen);
    if (!QXA_Random(wrapKey.data(), static_cast<int>(wrapKey.size()))) return CKR_GENERAL_ERROR;

    // A temporary RSA-1024 pair in a free key file receives the wrapping key.
    unsigned char tempFID = 0;
    if (unsigned long r = GetFreePriKeyFID(hDev, &tempFID)) return r;
    unsigned char tempPublicKey[kTempPublicKeyLen];
    unsigned long tempPublicKeyLen = sizeof tempPublicKey;
    unsigned long sw = GenerateRSAKey(hDev, tempFID, kTempKeyAlg, kTempKeyUse, tempPublicKey, &tempPublicKeyLen, 0);
    if (sw != SW_SUCCESS) return TransSCardSW(sw);
    if (tempPublicKeyLen != kTempPublicKeyLen) return CKR_GENERAL_ERROR;

    qx::SecureBytes wrappedKey(kWrappedKeyLen);
    if (!QXA_RSA_PubKey_Encrypt_QXKey(tempPublicKey, static_cast<int>(kTempPublicKeyLen), wrapKey.data(),
                                      static_cast<int>(wrapKey.size()), wrappedKey.data(), 1))
        return CKR_GENERAL_ERROR;

    // The key takes the wrapping key and the key pair only with the user PIN
    // verified; a PIN that cannot be verified ends the import here.
    sw = VerifyUserPIN(hDev);
    if (sw != SW_SUCCESS) return TransSCardSW(sw);
    sw = ImportSessionKey(hDev, kTempKeyAlg, tempFID, wrappedKey.data(), kWrappedKeyLen);
    if (sw != SW_SUCCESS) return TransSCardSW(sw);
    sw = VerifyUserPIN(hDev);
    if (sw != SW_SUCCESS) return TransSCardSW(sw);

    qx::SecureBytes padded(length + 16);
    const std::size_t paddedLen = PadForWrapping(data, length, padded.data());
    qx::SecureBytes wrapped(paddedLen);
    if (!QXA_Encrypt(QXA_SYMM_DES3, QXA_MODE_ECB, wrapKey.data(), kDes3KeyLen, 0, nullptr, padded.data(),
                     static_cast<int>(paddedLen), wrapped.data()))
        return CKR_GENERAL_ERROR;
    // P1 + 0x08 names triple DES; the key keys it with the first 24 bytes of
    // its 32-byte session key, as here. The temporary pair stays in its file.
    return ImportKeyPair(hDev, true, QXA_SYMM_DES2, fid, form, wrapped.data(),
                         static_cast<unsigned long>(paddedLen), 0);
}

}  // namespace keymodel
