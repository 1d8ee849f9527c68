/*
 * Algorithm vocabulary of the software algorithm library (libqxalg): the
 * hash, symmetric and asymmetric identifiers and the byte layouts of keys
 * and results that cross the library's and the token manager's interfaces.
 * Plain C so that every deliverable, C or C++, can include it.
 */
#ifndef QXA_IDS_H
#define QXA_IDS_H

/* Hash identifiers (32-bit). */
typedef enum QXA_HashAID {
    QXA_HASH_MD2 = 1,          /* 16-byte digest */
    QXA_HASH_MD4 = 2,          /* 16-byte digest; used only by the device-key derivation */
    QXA_HASH_MD5 = 3,          /* 16 */
    QXA_HASH_SHA1 = 4,         /* 20 */
    QXA_HASH_SHA256 = 5,       /* 32 */
    QXA_HASH_SHA384 = 6,       /* 48 */
    QXA_HASH_SHA512 = 7,       /* 64 */
    QXA_HASH_SM3 = 8,          /* 32 */
    QXA_HASH_PKCS1_RAW = 9,    /* PKCS#1 v1.5 type-1 block without a DigestInfo */
    QXA_HASH_NONE = 10         /* the data is used as it is */
} QXA_HashAID;

/* Symmetric algorithm identifiers (32-bit). */
typedef enum QXA_SymmAID {
    QXA_SYMM_MASK = 100,       /* masking stream, 64-byte key, its own inverse */
    QXA_SYMM_DES = 200,        /* 8-byte key, 8-byte block */
    QXA_SYMM_DES2 = 201,       /* two-key triple DES, 16-byte key */
    QXA_SYMM_DES3 = 202,       /* three-key triple DES, 24-byte key */
    QXA_SYMM_AES128 = 203,
    QXA_SYMM_AES192 = 204,
    QXA_SYMM_AES256 = 205,
    QXA_SYMM_SM4 = 208,        /* 16-byte key, 16-byte block */
    QXA_SYMM_SSF33 = 209,      /* on the key only */
    QXA_SYMM_SM1 = 210,        /* on the key only */
    QXA_SYMM_UNSUPPORTED = 211
} QXA_SymmAID;

/* Block cipher modes. */
typedef enum QXA_SymmMode {
    QXA_MODE_ECB = 1,
    QXA_MODE_CBC = 2
} QXA_SymmMode;

/* Asymmetric algorithm identifiers (32-bit). */
typedef enum QXA_AsymAID {
    QXA_ASYM_RSA1024 = 2,
    QXA_ASYM_RSA2048 = 3,
    QXA_ASYM_RSA4096 = 4,      /* the third RSA size */
    QXA_ASYM_EC192 = 6,
    QXA_ASYM_EC256 = 7,
    QXA_ASYM_EC384 = 8,
    QXA_ASYM_SM2 = 10
} QXA_AsymAID;

/* Key and result layouts (integers big-endian, right-aligned in their fields). */
#define QXA_RSA_KEYFILE_TAG          0xEE /* first byte of the key-file public key */
#define QXA_RSA_KEYFILE_EXP_TAG      0x65 /* tag before the 3-byte public exponent */
#define QXA_RSA_KEYFILE_EXP_LEN      0x03
#define QXA_RSA_KEYFILE_OVERHEAD     7    /* key-file length = modulus bytes + 7 */
#define QXA_SM2_KEYFILE_LEN          68   /* 'X' 0x20 X(32) 'Y' 0x20 Y(32) */
#define QXA_KEYFILE_VALUE_OFFSET     2    /* the modulus (RSA) or X (SM2) after the 2-byte header */
#define QXA_SM2_KEYFILE_Y_OFFSET     36   /* Y of the SM2 key file */
#define QXA_SM2_COORD_LEN            32
#define QXA_SM2_PUBKEY_LEN           64   /* X || Y */
#define QXA_SM2_PRIKEY_LEN           32
#define QXA_SM2_SIGNATURE_LEN        64   /* r || s */
#define QXA_SM2_CIPHER_OVERHEAD      96   /* C1 x (32) || C1 y (32) || C3 (32) || C2 */
#define QXA_SM3_DIGEST_LEN           32

#define MAX_RSA_MODULUS_LEN          256
#define MAX_RSA_PRIME_LEN            128

/* RSA public key record (514 bytes); bits in the machine's byte order. */
typedef struct R_RSA_PUBLIC_KEY {
    unsigned short bits;
    unsigned char modulus[MAX_RSA_MODULUS_LEN];
    unsigned char exponent[MAX_RSA_MODULUS_LEN];
} R_RSA_PUBLIC_KEY;

/* RSA private key record (1410 bytes); bits in the machine's byte order. */
typedef struct R_RSA_PRIVATE_KEY {
    unsigned short bits;
    unsigned char modulus[MAX_RSA_MODULUS_LEN];
    unsigned char publicExponent[MAX_RSA_MODULUS_LEN];
    unsigned char exponent[MAX_RSA_MODULUS_LEN];
    unsigned char prime[2][MAX_RSA_PRIME_LEN];
    unsigned char primeExponent[2][MAX_RSA_PRIME_LEN];
    unsigned char coefficient[MAX_RSA_PRIME_LEN];
} R_RSA_PRIVATE_KEY;

#ifdef __cplusplus
static_assert(sizeof(R_RSA_PUBLIC_KEY) == 514, "R_RSA_PUBLIC_KEY is 514 bytes");
static_assert(sizeof(R_RSA_PRIVATE_KEY) == 1410, "R_RSA_PRIVATE_KEY is 1410 bytes");
static_assert(sizeof(QXA_HashAID) == 4 && sizeof(QXA_SymmAID) == 4 && sizeof(QXA_AsymAID) == 4,
              "algorithm identifiers are 32-bit");
#else
_Static_assert(sizeof(R_RSA_PUBLIC_KEY) == 514, "R_RSA_PUBLIC_KEY is 514 bytes");
_Static_assert(sizeof(R_RSA_PRIVATE_KEY) == 1410, "R_RSA_PRIVATE_KEY is 1410 bytes");
#endif

#endif /* QXA_IDS_H */
