/* qx_pkcs11.h - PKCS#11 v2.20 types and values as the system uses them.
 *
 * The standard definitions come from p11-kit's pkcs11.h (compatibility
 * names: CK_ATTRIBUTE, pValue, ulValueLen, ...). Values that header lacks and
 * the vendor values of this system are added here, in one place. This is the
 * only header an application needs for libqxpkcs_nklb_51.so. */
#ifndef QX_PKCS11_H
#define QX_PKCS11_H

#include <p11-kit/pkcs11.h>

/* PKCS#11 v2.20 names the same attribute both ways; p11-kit keeps one. */
#ifndef CKA_SUBPRIME_BITS
#define CKA_SUBPRIME_BITS CKA_SUB_PRIME_BITS
#endif
#ifndef CKK_CAST5
#define CKK_CAST5 CKK_CAST128
#endif

/* Mechanism parameters of PKCS#11 v2.20 that p11-kit's header lacks: the
 * MAC length of the general-length MACs and the SSL 3.0 derivations. */
typedef CK_ULONG CK_MAC_GENERAL_PARAMS;
typedef struct CK_SSL3_RANDOM_DATA {
    CK_BYTE_PTR pClientRandom;
    CK_ULONG ulClientRandomLen;
    CK_BYTE_PTR pServerRandom;
    CK_ULONG ulServerRandomLen;
} CK_SSL3_RANDOM_DATA;
typedef struct CK_SSL3_MASTER_KEY_DERIVE_PARAMS {
    CK_SSL3_RANDOM_DATA RandomInfo;
    CK_VERSION_PTR pVersion;
} CK_SSL3_MASTER_KEY_DERIVE_PARAMS;
typedef struct CK_SSL3_KEY_MAT_OUT {
    CK_OBJECT_HANDLE hClientMacSecret;
    CK_OBJECT_HANDLE hServerMacSecret;
    CK_OBJECT_HANDLE hClientKey;
    CK_OBJECT_HANDLE hServerKey;
    CK_BYTE_PTR pIVClient;
    CK_BYTE_PTR pIVServer;
} CK_SSL3_KEY_MAT_OUT;
typedef struct CK_SSL3_KEY_MAT_PARAMS {
    CK_ULONG ulMacSizeInBits;
    CK_ULONG ulKeySizeInBits;
    CK_ULONG ulIVSizeInBits;
    CK_BBOOL bIsExport;
    CK_SSL3_RANDOM_DATA RandomInfo;
    CK_SSL3_KEY_MAT_OUT* pReturnedKeyMaterial;
} CK_SSL3_KEY_MAT_PARAMS;

/* The provider's file name, in the package's library folder. */
#define QX_PKCS11_LIBRARY_FILE "libqxpkcs_nklb_51.so"

/* Vendor object classes. */
#define CKO_SM2_PUBLIC_KEY 0x80000201UL
#define CKO_SM2_PRIVATE_KEY 0x80000202UL
#define CKO_SM2_CERTIFICATE 0x80000203UL

/* Vendor key types. */
#define CKK_SM2 0x80000201UL
#define CKK_SMS4 0x80000401UL

/* Vendor mechanisms: SM4 ("SMS4") key generation and block cipher modes. */
#define CKM_SMS4_KEY_GEN 0x80000401UL
#define CKM_SMS4_ECB 0x80000402UL
#define CKM_SMS4_CBC 0x80000403UL
#define CKM_SMS4_CBC_PAD 0x80000404UL

/* Vendor mechanisms: SM2. Signatures are r || s (64 bytes). CKM_SM2 and
 * CKM_SM2_VERIFY take a ready 32-byte digest; CKM_SM3_SM2 and
 * CKM_SM3_SM2_SIGN a whole message (SM3 over Z of the default user identity
 * "1234567812345678" and the message). CKM_SM2 and CKM_SM2_ENCRYPT encrypt to
 * C1 || C3 || C2 per block of at most 159 bytes. */
#define CKM_SM2_ENCRYPT 0x00010001UL
#define CKM_SM2_SIGN 0x00010002UL
#define CKM_SM2_VERIFY 0x00010003UL
#define CKM_SM3_SM2_SIGN 0x00010004UL
#define CKM_SM2 0x80000201UL
#define CKM_SM2_KEY_PAIR_GEN 0x80000202UL
#define CKM_SM3_SM2 0x80000203UL

/* Vendor attributes. The first three are served on object handle 0:
 * the remaining tries of the user and SO PINs (read, one byte each) and the
 * token's new label (write, 1 to 32 bytes). */
#define CKA_USER_PIN_REMAIN_TRIES 0x80000014UL
#define CKA_SO_PIN_REMAIN_TRIES 0x80000015UL
#define CKA_TOKEN_LABEL 0x8000001EUL
/* SM2 public point (x, y; 32 bytes each) and a third 32-byte SM2 value. */
#define CKA_SM2_X 0x80000201UL
#define CKA_SM2_Y 0x80000202UL
#define CKA_SM2_EXTRA 0x80000203UL

/* Vendor results. Every other failure is answered with a PKCS#11 value; this
 * is the only vendor value a call can answer: a key with a display waited in
 * vain for the person to confirm the operation on the key (a signature, a
 * PIN change). Nothing was done; the call may be repeated. */
#define CKR_QX_KEY_CONFIRM_TIMEOUT 0x80000A01UL

#endif /* QX_PKCS11_H */
