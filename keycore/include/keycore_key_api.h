/*
 * keycore_key_api.h - the key and signing functions (key pairs, sign, verify, encrypt,
 * decrypt, key exchange, session keys, symmetric operations on the key).
 * Function types (FN_) for callers that bind libkeycore.so by name; the
 * library itself declares the prototypes (KEYCORE_DECLARE_PROTOTYPES).
 *
 * Enumerated arguments are 32-bit (unsigned int here):
 *   UsageOfKeyPair      1 exchange, 2 signature
 *   UsageOfCertificate  passed on to the key model (callers pass 0)
 *   TypeOfSignInputData 0 a ready block, 1 a digest, 2 the whole message
 *   ImportDataType      passed on to the key model (callers pass 1)
 * Output lengths are room in, length out: *pdwXxxLen holds the size of the
 * caller's buffer on entry and the bytes written on return. An output that
 * does not fit gives 0x150 (buffer too small) with the length needed. A
 * room of 0 states nothing: the buffer must then hold the longest output
 * (signatures: modulus bytes or 64; SM2 ciphertext: plaintext + 96;
 * decryption: modulus bytes or ciphertext - 96; symmetric: the input length).
 * Plaintexts, messages to sign and key bytes never reach the log: only
 * their lengths do.
 */
#ifndef KEYCORE_KEY_API_H
#define KEYCORE_KEY_API_H

#include <stddef.h>

#include "keycore_result.h"
#include "qxa_ids.h"

#ifdef __cplusplus
extern "C" {
#endif

/* SM2 key exchange (QXAsymExchange), passed by value. The key uses the
 * temporary pair of its last QXAsymGenerateKeyPair(SM2, FID 0) and leaves
 * the agreed key in session-key slot SessionKeyID. */
typedef struct __ExchangeParam {
    unsigned char bKeyFID;            /* own key pair's one-byte FID (P2) */
    unsigned char bInitiator;         /* non-zero: this side started (P1 0x80), else 0x81 */
    unsigned char* pbID;              /* own user ID; null = "1234567812345678" */
    unsigned long dwIDLen;
    unsigned char* pbPeerID;          /* the other side's ID; null = the default ID */
    unsigned long dwPeerIDLen;
    unsigned char* pbPeerPubKey;      /* required: 68-byte key-file form */
    unsigned long dwPeerPubKeyLen;
    unsigned char* pbPeerTempPubKey;  /* required: 68-byte key-file form */
    unsigned long dwPeerTempPubKeyLen;
    SymmKeyID SessionKeyID;
} __ExchangeParam;

#ifdef __cplusplus
static_assert(sizeof(__ExchangeParam) == 80 && offsetof(__ExchangeParam, pbID) == 8 &&
                  offsetof(__ExchangeParam, SessionKeyID) == 72,
              "__ExchangeParam: two bytes in the first word, then one 64-bit word per field");
#else
_Static_assert(sizeof(__ExchangeParam) == 80 && offsetof(__ExchangeParam, SessionKeyID) == 72,
               "__ExchangeParam layout");
#endif

/* Key pairs. AsymAlgType 2, 3, 4 RSA, 10 SM2 (dwPriKeyFID 0: the temporary
 * pair, whose public key comes back; no wait dialog), 6 to 8: 0x54. The
 * public key in key-file form (RSA bits/8 + 7 bytes, SM2 68). */
typedef unsigned long FN_QXAsymGenerateKeyPair(long hDev, QXA_AsymAID AsymAlgType, unsigned int CertUsageType,
                                               unsigned long dwPriKeyFID, unsigned char* pbPubKey,
                                               unsigned long* pdwPubKeyLen, short bUseUI);
/* SM2 (10) only: RSA encryption is done in software (0x54 from the key
 * model); SM2 ciphertext is C1 || C3 || C2 (plaintext + 96 bytes). */
typedef unsigned long FN_QXAsymEncrypt(long hDev, QXA_AsymAID AsymAlgId, unsigned long dwPubKeyFID,
                                       unsigned char* pbData, unsigned long dwDataLen,
                                       unsigned char* pbEncryptedData, unsigned long* pdwEncryptedDataLen);
/* RSA (2, 3): PKCS#1 v1.5 type 2; SM2 (10): C1 || C3 || C2. */
typedef unsigned long FN_QXAsymDecrypt(long hDev, QXA_AsymAID AsymAlgId, unsigned long dwPriKeyFID,
                                       unsigned char* pbEncryptedData, unsigned long dwEncryptedDataLen,
                                       unsigned char* pbDecryptedData, unsigned long* pdwDecryptedDataLen);
/* Key pair wrapped by the session key; SM2 with dwPriKeyFID 0 loads a
 * temporary public key (bType 5, 68 bytes) for QXAsymVerify/QXAsymEncrypt. */
typedef unsigned long FN_QXAsymImportKey(long hDev, SymmKeyID bSessionKeyID, QXA_AsymAID AsymAlgId,
                                         QXA_SymmAID SymmAlgId, unsigned long dwPriKeyFID, AsymKeyImportType bType,
                                         unsigned char* pbKeyData, unsigned long dwKeyDataLen,
                                         unsigned int bDataType);
typedef unsigned long FN_QXAsymImportKeyNoSymmParam(long hDev, QXA_AsymAID AsymAlgId, unsigned long dwPriKeyFID,
                                                    AsymKeyImportType bType, unsigned char* pbKeyData,
                                                    unsigned long dwKeyDataLen);
/* Unwraps a session key with an on-key private key (asks for the user PIN). */
typedef unsigned long FN_QXImportSessionKey(long hDev, SymmKeyID bSessionKeyID, QXA_AsymAID PriKeyAsymAlgId,
                                            unsigned long dwPriKeyFID, unsigned char* pbKeyData,
                                            unsigned long dwKeyDataLen);
/* pbKeyData may be null (length only). */
typedef unsigned long FN_QXExportSessionKey(long hDev, unsigned char bPubKeyFID, SymmKeyID bSessionKeyID,
                                            unsigned char* pbKeyData, unsigned long* pdwKeyDataLen);
/* The key never lets a private key out: 0x54 for SM2 (10), 7 otherwise. */
typedef unsigned long FN_QXAsymExportKey(long hDev, QXA_AsymAID AsymAlgId, unsigned long dwPriKeyFID,
                                         unsigned char* pbPubKeyData, unsigned long dwPubKeyDataLen,
                                         unsigned char* pbPriKeyData, unsigned long dwPriKeyDataLen);
typedef unsigned long FN_QXAsymExchange(long hDev, QXA_AsymAID AsymAlgId, __ExchangeParam exchparam);

/* Signing: ordinary, or a transaction text confirmed on a key with a
 * display. Signature: RSA modulus bytes, SM2 r || s (64). */
typedef unsigned long FN_QXAsymSign(long hDev, QXA_HashAID HashAlg, QXA_AsymAID AsymAlg, unsigned int CertUsage,
                                    unsigned long dwPriKeyFID, unsigned int DataType, unsigned char* pbData,
                                    unsigned long dwDataLen, unsigned char* pbSignature,
                                    unsigned long* pdwSignatureLen);
/* 0 when valid. pbSignature: RSA modulus bytes, SM2 r || s. SM2 with
 * dwPubKeyFID 0 verifies a 32-byte digest with the temporary public key. */
typedef unsigned long FN_QXAsymVerify(long hDev, QXA_HashAID HashAlg, QXA_AsymAID AsymAlg, unsigned long dwPubKeyFID,
                                      unsigned int DataType, unsigned char* pbData, unsigned long dwDataLen,
                                      unsigned char* pbSignature);
/* Signs a sample transaction with a container's key pair and checks the
 * signature with that container's certificate; 0 only when one verifies. */
typedef unsigned long FN_QXCheckKeyPairWithCert(long hDev);

/* Symmetric engine on the key: SymmAlgId 203 (AES-128), 209 (SSF33), 210
 * (SM1); 16-byte key; data a multiple of 16 bytes; in CBC pbIV (16 bytes)
 * receives the chaining value. */
typedef unsigned long FN_QXSymmInitKey(long hDev, SymmKeyID bSymmKeyID, QXA_SymmAID SymmAlgId, unsigned char* pbKey);
typedef unsigned long FN_QXSymmEncrypt(long hDev, QXA_SymmAID SymmAlgId, SymmKeyID bSymmKeyID,
                                       QXA_SymmMode SymmModel, unsigned char* pbIV, unsigned char* pbData,
                                       unsigned long dwDataLen, unsigned char* pbOutData,
                                       unsigned long* pdwOutDataLen);
typedef unsigned long FN_QXSymmDecrypt(long hDev, QXA_SymmAID SymmAlgId, SymmKeyID bSymmKeyID,
                                       QXA_SymmMode SymmModel, unsigned char* pbIV, unsigned char* pbData,
                                       unsigned long dwDataLen, unsigned char* pbOutData,
                                       unsigned long* pdwOutDataLen);

#ifdef KEYCORE_DECLARE_PROTOTYPES
#ifndef KEYCORE_EXPORT
#define KEYCORE_EXPORT __attribute__((visibility("default")))
#endif
#define KEYCORE_DECLARE(name) KEYCORE_EXPORT FN_##name name;
KEYCORE_DECLARE(QXAsymGenerateKeyPair)
KEYCORE_DECLARE(QXAsymEncrypt)
KEYCORE_DECLARE(QXAsymDecrypt)
KEYCORE_DECLARE(QXAsymImportKey)
KEYCORE_DECLARE(QXAsymImportKeyNoSymmParam)
KEYCORE_DECLARE(QXImportSessionKey)
KEYCORE_DECLARE(QXExportSessionKey)
KEYCORE_DECLARE(QXAsymExportKey)
KEYCORE_DECLARE(QXAsymExchange)
KEYCORE_DECLARE(QXAsymSign)
KEYCORE_DECLARE(QXAsymVerify)
KEYCORE_DECLARE(QXCheckKeyPairWithCert)
KEYCORE_DECLARE(QXSymmInitKey)
KEYCORE_DECLARE(QXSymmEncrypt)
KEYCORE_DECLARE(QXSymmDecrypt)
#undef KEYCORE_DECLARE
#endif

#ifdef __cplusplus
} /* extern "C" */
#endif

#endif /* KEYCORE_KEY_API_H */
