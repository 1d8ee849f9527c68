/*
 * Interface of the software algorithm library libqxalg: the 35 QXA_
 * functions as function types (FN_), function-pointer types (PFN_) and, in
 * QXALG_FUNCTION_LIST, the names in the order in which the loaders bind them.
 *
 * Loaders declare their own pointers named after the functions, so the
 * prototypes themselves are only declared when QXALG_DECLARE_PROTOTYPES is
 * defined (the library itself and code that links it directly).
 *
 * Conventions:
 *  - Results are 16-bit: non-zero is success. The four QXA_SM2_ functions and
 *    QXA_Base64_Decode return exactly 1 on success. The size queries return the
 *    size, 0 for an identifier they do not know.
 *  - Lengths are int; callers own every buffer.
 *  - "room in, length out" (int* marked in/out below): on entry the capacity of
 *    the buffer, on return the length written; a null buffer with a non-null
 *    length pointer asks for the length only (stored, success returned). A
 *    capacity below the length needed fails without writing the buffer.
 */
#ifndef QXALG_API_H
#define QXALG_API_H

#include "qxa_ids.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Base64 (RFC 4648, no line breaks). textLen in/out: room for the text and
 * its terminating NUL; on success the number of characters written (without
 * the NUL); a length query stores the room needed (characters + 1). */
typedef short FN_QXA_Base64_Encode(const unsigned char* data, int dataLen, char* text, int* textLen);
/* Decodes NUL-terminated text (white space ignored). outLen in/out. 1 = decoded. */
typedef short FN_QXA_Base64_Decode(const char* text, unsigned char* out, int* outLen);

/* One-shot digest; digest receives QXA_GetHashValueSize(id) bytes. */
typedef short FN_QXA_Hash(QXA_HashAID id, const unsigned char* data, int dataLen, unsigned char* digest);
/* Incremental digest: the handle is released by QXA_Hash_Final (also when it fails). */
typedef short FN_QXA_Hash_Init(QXA_HashAID id, long* handle);
typedef short FN_QXA_Hash_Update(long handle, const unsigned char* data, int dataLen);
typedef short FN_QXA_Hash_Final(long handle, unsigned char* digest);

/* The GM/T 0003 signer's Z value for the default user ID "1234567812345678":
 * x and y 32 bytes each; z receives 32 bytes, zLen (out) 32. */
typedef short FN_QXA_SM3ZA(const unsigned char* x, int xLen, const unsigned char* y, int yLen,
                           unsigned char* z, int* zLen);

/* Raw ECB/CBC over whole blocks, no padding; the output is as long as the
 * input and may be the input buffer. iv (one block) is read in CBC and is not
 * changed. reserved is 0. A key longer than the algorithm's key uses its first
 * bytes. Algorithm 100 (masking stream) takes a 64-byte key, any length and
 * either mode, and is its own inverse. */
typedef short FN_QXA_Encrypt(QXA_SymmAID alg, QXA_SymmMode mode, const unsigned char* key, int keyLen,
                             int reserved, const unsigned char* iv, const unsigned char* in, int inLen,
                             unsigned char* out);
typedef short FN_QXA_Decrypt(QXA_SymmAID alg, QXA_SymmMode mode, const unsigned char* key, int keyLen,
                             int reserved, const unsigned char* iv, const unsigned char* in, int inLen,
                             unsigned char* out);

/* Multi-part encryption with the algorithms of QXA_Encrypt (no padding: the
 * total length must be whole blocks, except for algorithm 100). outLen in/out.
 * The handle is released by QXA_StreamEncrypt_Final (also when it fails). */
typedef short FN_QXA_StreamEncrypt_Init(QXA_SymmAID alg, QXA_SymmMode mode, const unsigned char* key,
                                        int keyLen, const unsigned char* iv, long* handle);
typedef short FN_QXA_StreamEncrypt_Update(long handle, const unsigned char* in, int inLen,
                                          unsigned char* out, int* outLen);
typedef short FN_QXA_StreamEncrypt_Final(long handle, unsigned char* out, int* outLen);

/* CMAC (NIST SP 800-38B) with DES, triple DES, AES or SM4; macLen in/out (one block). */
typedef short FN_QXA_CMAC(QXA_SymmAID alg, const unsigned char* key, int keyLen, const unsigned char* data,
                          int dataLen, unsigned char* mac, int* macLen);

/* RSA public-key operation with a key-file public key (modulus bytes + 7).
 * pad 1: PKCS#1 v1.5 type-2 encryption of inLen bytes (at most k - 11);
 * pad 0: raw operation on a big-endian number of at most k bytes.
 * out receives k (modulus length) bytes, left-padded with zeros. */
typedef short FN_QXA_RSA_PubKey_Encrypt_QXKey(const unsigned char* key, int keyLen, const unsigned char* in,
                                              int inLen, unsigned char* out, short pad);
/* The same with an R_RSA_PUBLIC_KEY record. */
typedef short FN_QXA_RSA_PubKey_Encrypt_RSAEuro(const R_RSA_PUBLIC_KEY* key, const unsigned char* in, int inLen,
                                                unsigned char* out, short pad);
/* RSA private-key operation with an R_RSA_PRIVATE_KEY record on inLen == k bytes.
 * pad 0: raw, out receives k bytes, result 1. pad 1: the PKCS#1 v1.5 type-2
 * padding is removed, out receives the message (room for k - 11 bytes) and
 * the result is the message length (an empty message fails). */
typedef short FN_QXA_RSA_PriKey_Decrypt_RSAEuro(const R_RSA_PRIVATE_KEY* key, const unsigned char* in, int inLen,
                                                unsigned char* out, short pad);
/* PKCS#1 v1.5 verification; non-zero = valid.
 * mode 1: data is the message, hashed with id (ids 1-8);
 * mode 0: data is the digest (ids 1-8), the bare payload of a type-1 block
 * (id 9) or the whole expected block of k bytes (id 10). */
typedef short FN_QXA_RSA_Verify_QXKey(const unsigned char* key, int keyLen, QXA_HashAID id,
                                      const unsigned char* data, int dataLen, short mode,
                                      const unsigned char* sig, int sigLen);
typedef short FN_QXA_RSA_Verify_RSAEuro(const R_RSA_PUBLIC_KEY* key, QXA_HashAID id, const unsigned char* data,
                                        int dataLen, short mode, const unsigned char* sig, int sigLen);
/* PKCS#1 v1.5 type-1 block of modLen bytes: with the DigestInfo of id for ids
 * 1-8, without one for ids 9 and 10. */
typedef short FN_QXA_RSA_Sign_PKCS1Padding(QXA_HashAID id, const unsigned char* hash, int hashLen, int modLen,
                                           unsigned char* block);
/* RSA key pair of 1024 or 2048 bits, public exponent 65537; keyLen (out) = sizeof(R_RSA_PRIVATE_KEY). */
typedef short FN_QXA_RSA_GenKey(int bits, R_RSA_PRIVATE_KEY* key, int* keyLen);

/* SM2 (GM/T 0003, recommended curve). Public key X || Y (64 bytes), private
 * key 32 bytes, signature r || s (64), digest e (32). 1 = success / valid. */
typedef short FN_QXA_SM2_VerifySignature(const unsigned char* pub, const unsigned char* digest, int digestLen,
                                         const unsigned char* sig, int sigLen);
typedef short FN_QXA_SM2_Sign(const unsigned char* pri, const unsigned char* digest, int digestLen,
                              unsigned char* sig, int sigLen);
/* Ciphertext C1 x || C1 y || C3 || C2 (inLen + 96 bytes). outLen (out) is set;
 * a null output is a length query. The plaintext is at least one byte. */
typedef short FN_QXA_SM2_Encrypt(const unsigned char* pub, const unsigned char* in, int inLen,
                                 unsigned char* out, int* outLen);
/* out receives inLen - 96 bytes; outLen (out) is set; a null output is a length query. */
typedef short FN_QXA_SM2_Decrypt(const unsigned char* pri, const unsigned char* in, int inLen,
                                 unsigned char* out, int* outLen);

/* Byte order reversal: into dst (regions may overlap), or in place. */
typedef short FN_QXA_ReverseMemCopy(unsigned char* dst, const unsigned char* src, int len);
typedef short FN_QXA_ReverseData(unsigned char* buf, int len);

/* CBC-MACs with ISO/IEC 7816-4 padding (0x80, then zeros; a whole padding
 * block when the data is whole blocks); the MAC is the last chaining block.
 * QXA_DesMAC: two-key triple DES, 16-byte key, 8-byte IV, 8-byte MAC.
 * QXA_SM4MAC: SM4, IV of ivLen (<= 16) bytes (a shorter IV is extended with
 * 0x80 and zeros), 16-byte MAC, 16-byte key. */
typedef short FN_QXA_DesMAC(const unsigned char* key, const unsigned char* iv, const unsigned char* data,
                            int dataLen, unsigned char* mac);
typedef short FN_QXA_SM4MAC(const unsigned char* iv, int ivLen, const unsigned char* data, int dataLen,
                            unsigned char* mac, const unsigned char* key);

/* Random bytes from the operating system; 0 when it cannot supply them. */
typedef short FN_QXA_Random(unsigned char* buf, int len);

/* Sizes: digest bytes, block bytes, key bytes, key bits. */
typedef int FN_QXA_GetHashValueSize(QXA_HashAID id);
typedef int FN_QXA_GetSymmBlockSize(QXA_SymmAID id);
typedef int FN_QXA_GetSymmKeySize(QXA_SymmAID id);
typedef int FN_QXA_GetAsymKeyBits(QXA_AsymAID id);

/* Decodes a DER X.509 certificate (trailing bytes after it are ignored).
 * Each (buffer, length) pair is in/out and may be null: label (the subject's
 * common name, UTF-8, no NUL), serial number (DER INTEGER), identifier (the
 * subject key identifier, else SHA-1 of the public key bits), subject Name
 * (DER), issuer Name (DER). Every length given is set: 0 for a missing field
 * and for a field that does not fit its buffer (the result is then 0).
 * keyAlg (may be null) receives the QXA_AsymAID of the certificate's key
 * (2, 3, 4 for RSA of 1024, 2048, 4096 bits, 10 for SM2), else 0. */
typedef short FN_QXA_DecodeX509Cert(const unsigned char* der, int derLen,
                                    unsigned char* label, int* labelLen,
                                    unsigned char* serial, int* serialLen,
                                    unsigned char* id, int* idLen,
                                    unsigned char* subject, int* subjectLen,
                                    unsigned char* issuer, int* issuerLen,
                                    unsigned long* keyAlg);
/* Verifies sig over data with the certificate's key: RSA PKCS#1 v1.5 with
 * hash id; SM2: r || s over SM3(Z || data), Z with the default user ID. */
typedef short FN_QXA_VerifyUseX509Cert(const unsigned char* der, int derLen, const unsigned char* data,
                                       int dataLen, const unsigned char* sig, int sigLen, QXA_HashAID id);

/* Function-pointer types. */
#define QXALG_DECLARE_PFN(name) typedef FN_##name* PFN_##name;

/* The 35 names in the order in which the loaders bind them. */
#define QXALG_FUNCTION_LIST(X) \
    X(QXA_Base64_Encode) X(QXA_Base64_Decode) X(QXA_Hash) X(QXA_Hash_Init) X(QXA_Hash_Update) \
    X(QXA_Hash_Final) X(QXA_SM3ZA) X(QXA_Encrypt) X(QXA_Decrypt) X(QXA_StreamEncrypt_Init) \
    X(QXA_StreamEncrypt_Update) X(QXA_StreamEncrypt_Final) X(QXA_CMAC) X(QXA_RSA_PubKey_Encrypt_QXKey) \
    X(QXA_RSA_PubKey_Encrypt_RSAEuro) X(QXA_RSA_PriKey_Decrypt_RSAEuro) X(QXA_RSA_Verify_QXKey) \
    X(QXA_RSA_Verify_RSAEuro) X(QXA_RSA_Sign_PKCS1Padding) X(QXA_RSA_GenKey) X(QXA_SM2_VerifySignature) \
    X(QXA_SM2_Sign) X(QXA_SM2_Encrypt) X(QXA_SM2_Decrypt) X(QXA_ReverseMemCopy) X(QXA_ReverseData) \
    X(QXA_DesMAC) X(QXA_SM4MAC) X(QXA_Random) X(QXA_GetHashValueSize) X(QXA_GetSymmBlockSize) \
    X(QXA_GetSymmKeySize) X(QXA_GetAsymKeyBits) X(QXA_DecodeX509Cert) X(QXA_VerifyUseX509Cert)

QXALG_FUNCTION_LIST(QXALG_DECLARE_PFN)

#define QXALG_FUNCTION_COUNT 35

#ifdef QXALG_DECLARE_PROTOTYPES
#if defined(QXALG_BUILDING_LIBRARY)
#define QXALG_EXPORT __attribute__((visibility("default")))
#else
#define QXALG_EXPORT
#endif
#define QXALG_DECLARE_PROTOTYPE(name) QXALG_EXPORT FN_##name name;
QXALG_FUNCTION_LIST(QXALG_DECLARE_PROTOTYPE)
#endif

#ifdef __cplusplus
}
#endif

#endif /* QXALG_API_H */
