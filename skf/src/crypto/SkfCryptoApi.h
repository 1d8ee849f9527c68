// SkfCryptoApi.h - the QXSKF_ implementations of the container, certificate
// and cryptographic functions (exported under these names; the SKF_ frame
// calls them). Prototypes follow GM/T 0016; BOOL is 16 bits wide.
#ifndef QXSKF_CRYPTO_API_H
#define QXSKF_CRYPTO_API_H

#include "skf_types.h"

#define QXSKF_CRYPTO_EXPORT __attribute__((visibility("default")))

#ifdef __cplusplus
extern "C" {
#endif

/* Containers and certificates. */
QXSKF_CRYPTO_EXPORT ULONG QXSKF_CreateContainer(HAPPLICATION hApplication, LPSTR szContainerName,
                                                HCONTAINER* phContainer);
QXSKF_CRYPTO_EXPORT ULONG QXSKF_DeleteContainer(HAPPLICATION hApplication, LPSTR szContainerName);
QXSKF_CRYPTO_EXPORT ULONG QXSKF_EnumContainer(HAPPLICATION hApplication, LPSTR szContainerName, ULONG* pulSize);
QXSKF_CRYPTO_EXPORT ULONG QXSKF_OpenContainer(HAPPLICATION hApplication, LPSTR szContainerName,
                                              HCONTAINER* phContainer);
QXSKF_CRYPTO_EXPORT ULONG QXSKF_CloseContainer(HCONTAINER hContainer);
QXSKF_CRYPTO_EXPORT ULONG QXSKF_GetContainerType(HCONTAINER hContainer, ULONG* pulContainerType);
QXSKF_CRYPTO_EXPORT ULONG QXSKF_ImportCertificate(HCONTAINER hContainer, BOOL bSignFlag, BYTE* pbCert,
                                                  ULONG ulCertLen);
QXSKF_CRYPTO_EXPORT ULONG QXSKF_ExportCertificate(HCONTAINER hContainer, BOOL bSignFlag, BYTE* pbCert,
                                                  ULONG* pulCertLen);
QXSKF_CRYPTO_EXPORT ULONG QXSKF_WriteCert(HCONTAINER hContainer, ULONG ulKeySpec, ULONG ulLen, BYTE* pCert);
QXSKF_CRYPTO_EXPORT ULONG QXSKF_ReadCert(HCONTAINER hContainer, ULONG ulKeySpec, ULONG* pulLen, BYTE* pCert);
QXSKF_CRYPTO_EXPORT ULONG QXSKF_CreateCert(HCONTAINER hContainer, ULONG ulKeySpec, ULONG ulCertLen);
QXSKF_CRYPTO_EXPORT ULONG QXSKF_DelectCert(HCONTAINER hContainer, ULONG ulKeySpec);

/* Asymmetric operations on the key. */
QXSKF_CRYPTO_EXPORT ULONG QXSKF_GenRandom(DEVHANDLE hDev, BYTE* pbRandom, ULONG ulRandomLen);
QXSKF_CRYPTO_EXPORT ULONG QXSKF_GenRSAKeyPair(HCONTAINER hContainer, ULONG ulBitsLen, RSAPUBLICKEYBLOB* pBlob);
QXSKF_CRYPTO_EXPORT ULONG QXSKF_ImportRSAKeyPair(HCONTAINER hContainer, ULONG ulSymAlgId, BYTE* pbWrappedKey,
                                                 ULONG ulWrappedKeyLen, BYTE* pbEncryptedData,
                                                 ULONG ulEncryptedDataLen);
QXSKF_CRYPTO_EXPORT ULONG QXSKF_RSASignData(HCONTAINER hContainer, BYTE* pbData, ULONG ulDataLen, BYTE* pbSignature,
                                            ULONG* pulSigLen);
QXSKF_CRYPTO_EXPORT ULONG QXSKF_RSASignDataEx(HCONTAINER hContainer, ULONG ulAlgID, BYTE* pbData, ULONG ulDataLen,
                                              BYTE* pbSignature, ULONG* pulSigLen);
QXSKF_CRYPTO_EXPORT ULONG QXSKF_GenECCKeyPair(HCONTAINER hContainer, ULONG ulAlgId, ECCPUBLICKEYBLOB* pBlob);
QXSKF_CRYPTO_EXPORT ULONG QXSKF_ImportECCKeyPair(HCONTAINER hContainer, PENVELOPEDKEYBLOB pEnvelopedKeyBlob);
QXSKF_CRYPTO_EXPORT ULONG QXSKF_ECCSignData(HCONTAINER hContainer, BYTE* pbData, ULONG ulDataLen,
                                            PECCSIGNATUREBLOB pSignature);
QXSKF_CRYPTO_EXPORT ULONG QXSKF_ECCSignDataEx(HCONTAINER hContainer, ULONG ulType, BYTE* pbData, ULONG ulDataLen,
                                              PECCSIGNATUREBLOB pSignature);
QXSKF_CRYPTO_EXPORT ULONG QXSKF_ECCVerify(DEVHANDLE hDev, ECCPUBLICKEYBLOB* pECCPubKeyBlob, BYTE* pbData,
                                          ULONG ulDataLen, PECCSIGNATUREBLOB pSignature);
QXSKF_CRYPTO_EXPORT ULONG QXSKF_ExportPublicKey(HCONTAINER hContainer, BOOL bSignFlag, BYTE* pbBlob,
                                                ULONG* pulBlobLen);
QXSKF_CRYPTO_EXPORT ULONG QXSKF_PrvKeyDecrypt(HCONTAINER hContainer, ULONG ulKeySpec, PECCCIPHERBLOB pCipherText,
                                              BYTE* pbData, ULONG* pulDataLen);

/* Symmetric encryption, digest and MAC. */
QXSKF_CRYPTO_EXPORT ULONG QXSKF_SetSymmKey(DEVHANDLE hDev, BYTE* pbKey, ULONG ulAlgID, HANDLE* phKey);
QXSKF_CRYPTO_EXPORT ULONG QXSKF_EncryptInit(HANDLE hKey, BLOCKCIPHERPARAM EncryptParam);
QXSKF_CRYPTO_EXPORT ULONG QXSKF_Encrypt(HANDLE hKey, BYTE* pbData, ULONG ulDataLen, BYTE* pbEncryptedData,
                                        ULONG* pulEncryptedLen);
QXSKF_CRYPTO_EXPORT ULONG QXSKF_EncryptUpdate(HANDLE hKey, BYTE* pbData, ULONG ulDataLen, BYTE* pbEncryptedData,
                                              ULONG* pulEncryptedLen);
QXSKF_CRYPTO_EXPORT ULONG QXSKF_EncryptFinal(HANDLE hKey, BYTE* pbEncryptedData, ULONG* pulEncryptedDataLen);
QXSKF_CRYPTO_EXPORT ULONG QXSKF_DecryptInit(HANDLE hKey, BLOCKCIPHERPARAM DecryptParam);
QXSKF_CRYPTO_EXPORT ULONG QXSKF_Decrypt(HANDLE hKey, BYTE* pbEncryptedData, ULONG ulEncryptedLen, BYTE* pbData,
                                        ULONG* pulDataLen);
QXSKF_CRYPTO_EXPORT ULONG QXSKF_DecryptUpdate(HANDLE hKey, BYTE* pbEncryptedData, ULONG ulEncryptedLen,
                                              BYTE* pbData, ULONG* pulDataLen);
QXSKF_CRYPTO_EXPORT ULONG QXSKF_DecryptFinal(HANDLE hKey, BYTE* pbDecryptedData, ULONG* pulDecryptedDataLen);
QXSKF_CRYPTO_EXPORT ULONG QXSKF_DigestInit(DEVHANDLE hDev, ULONG ulAlgID, ECCPUBLICKEYBLOB* pPubKey,
                                           unsigned char* pucID, ULONG ulIDLen, HANDLE* phHash);
QXSKF_CRYPTO_EXPORT ULONG QXSKF_Digest(HANDLE hHash, BYTE* pbData, ULONG ulDataLen, BYTE* pbHashData,
                                       ULONG* pulHashLen);
QXSKF_CRYPTO_EXPORT ULONG QXSKF_DigestUpdate(HANDLE hHash, BYTE* pbData, ULONG ulDataLen);
QXSKF_CRYPTO_EXPORT ULONG QXSKF_DigestFinal(HANDLE hHash, BYTE* pHashData, ULONG* pulHashLen);
QXSKF_CRYPTO_EXPORT ULONG QXSKF_MacInit(HANDLE hKey, BLOCKCIPHERPARAM* pMacParam, HANDLE* phMac);
QXSKF_CRYPTO_EXPORT ULONG QXSKF_Mac(HANDLE hMac, BYTE* pbData, ULONG ulDataLen, BYTE* pbMacData, ULONG* pulMacLen);
QXSKF_CRYPTO_EXPORT ULONG QXSKF_MacUpdate(HANDLE hMac, BYTE* pbData, ULONG ulDataLen);
QXSKF_CRYPTO_EXPORT ULONG QXSKF_MacFinal(HANDLE hMac, BYTE* pbMacData, ULONG* pulMacDataLen);
QXSKF_CRYPTO_EXPORT ULONG QXSKF_CloseHandle(HANDLE hHandle);

/* Session keys and key agreement. */
QXSKF_CRYPTO_EXPORT ULONG QXSKF_RSAExportSessionKey(HCONTAINER hContainer, ULONG ulAlgID, RSAPUBLICKEYBLOB* pPubKey,
                                                    BYTE* pbData, ULONG* pulDataLen, HANDLE* phSessionKey);
QXSKF_CRYPTO_EXPORT ULONG QXSKF_ECCExportSessionKey(HCONTAINER hContainer, ULONG ulAlgID, ECCPUBLICKEYBLOB* pPubKey,
                                                    PECCCIPHERBLOB pData, HANDLE* phSessionKey);
QXSKF_CRYPTO_EXPORT ULONG QXSKF_ImportSessionKey(HCONTAINER hContainer, ULONG ulAlgID, BYTE* pbWrapedData,
                                                 ULONG ulWrapedLen, HANDLE* phKey);
QXSKF_CRYPTO_EXPORT ULONG QXSKF_GenerateAgreementDataWithECC(HCONTAINER hContainer, ULONG ulAlgId,
                                                             ECCPUBLICKEYBLOB* pTempECCPubKeyBlob, BYTE* pbID,
                                                             ULONG ulIDLen, HANDLE* phAgreementHandle);
QXSKF_CRYPTO_EXPORT ULONG QXSKF_GenerateAgreementDataAndKeyWithECC(
    HCONTAINER hContainer, ULONG ulAlgId, ECCPUBLICKEYBLOB* pSponsorECCPubKeyBlob,
    ECCPUBLICKEYBLOB* pSponsorTempECCPubKeyBlob, ECCPUBLICKEYBLOB* pTempECCPubKeyBlob, BYTE* pbID, ULONG ulIDLen,
    BYTE* pbSponsorID, ULONG ulSponsorIDLen, HANDLE* phKeyHandle);
QXSKF_CRYPTO_EXPORT ULONG QXSKF_GenerateKeyWithECC(HANDLE hAgreementHandle, ECCPUBLICKEYBLOB* pECCPubKeyBlob,
                                                   ECCPUBLICKEYBLOB* pTempECCPubKeyBlob, BYTE* pbID, ULONG ulIDLen,
                                                   HANDLE* phKeyHandle);

/* Operations with keys given by the caller (software). */
QXSKF_CRYPTO_EXPORT ULONG QXSKF_GenExtRSAKey(DEVHANDLE hDev, ULONG ulBitsLen, RSAPRIVATEKEYBLOB* pBlob);
QXSKF_CRYPTO_EXPORT ULONG QXSKF_RSAVerify(DEVHANDLE hDev, RSAPUBLICKEYBLOB* pRSAPubKeyBlob, BYTE* pbData,
                                          ULONG ulDataLen, BYTE* pbSignature, ULONG ulSigLen);
QXSKF_CRYPTO_EXPORT ULONG QXSKF_ExtRSAPubKeyOperation(DEVHANDLE hDev, RSAPUBLICKEYBLOB* pRSAPubKeyBlob,
                                                      BYTE* pbInput, ULONG ulInputLen, BYTE* pbOutput,
                                                      ULONG* pulOutputLen);
QXSKF_CRYPTO_EXPORT ULONG QXSKF_ExtRSAPriKeyOperation(DEVHANDLE hDev, RSAPRIVATEKEYBLOB* pRSAPriKeyBlob,
                                                      BYTE* pbInput, ULONG ulInputLen, BYTE* pbOutput,
                                                      ULONG* pulOutputLen);
QXSKF_CRYPTO_EXPORT ULONG QXSKF_ExtECCEncrypt(DEVHANDLE hDev, ECCPUBLICKEYBLOB* pECCPubKeyBlob, BYTE* pbPlainText,
                                              ULONG ulPlainTextLen, PECCCIPHERBLOB pCipherText);
QXSKF_CRYPTO_EXPORT ULONG QXSKF_ExtECCDecrypt(DEVHANDLE hDev, ECCPRIVATEKEYBLOB* pECCPriKeyBlob,
                                              PECCCIPHERBLOB pCipherText, BYTE* pbPlainText, ULONG* pulPlainTextLen);
QXSKF_CRYPTO_EXPORT ULONG QXSKF_ExtECCSign(DEVHANDLE hDev, ECCPRIVATEKEYBLOB* pECCPriKeyBlob, BYTE* pbData,
                                           ULONG ulDataLen, PECCSIGNATUREBLOB pSignature);
QXSKF_CRYPTO_EXPORT ULONG QXSKF_ExtECCVerify(DEVHANDLE hDev, ECCPUBLICKEYBLOB* pECCPubKeyBlob, BYTE* pbData,
                                             ULONG ulDataLen, PECCSIGNATUREBLOB pSignature);

#ifdef __cplusplus
} /* extern "C" */
#endif

#endif /* QXSKF_CRYPTO_API_H */
