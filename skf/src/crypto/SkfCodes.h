// SkfCodes.h - the SAR results and GM/T 0006 algorithm identifiers that the
// cryptographic functions of the SKF provider answer and take. Each name is
// defined only when the public header has not defined it already.
#ifndef QXSKF_CRYPTO_SKF_CODES_H
#define QXSKF_CRYPTO_SKF_CODES_H

#ifndef SAR_OK
#define SAR_OK 0x00000000u
#define SAR_FAIL 0x0A000001u
#define SAR_NOTSUPPORTYETERR 0x0A000003u
#define SAR_INVALIDHANDLEERR 0x0A000005u
#define SAR_INVALIDPARAMERR 0x0A000006u
#define SAR_NAMELENERR 0x0A000009u
#define SAR_KEYUSAGEERR 0x0A00000Au
#define SAR_NOTINITIALIZEERR 0x0A00000Cu
#define SAR_MEMORYERR 0x0A00000Eu
#define SAR_INDATALENERR 0x0A000010u
#define SAR_INDATAERR 0x0A000011u
#define SAR_HASHOBJERR 0x0A000013u
#define SAR_HASHERR 0x0A000014u
#define SAR_KEYNOTFOUNTERR 0x0A00001Bu
#define SAR_BUFFER_TOO_SMALL 0x0A000020u
#define SAR_KEYINFOTYPEERR 0x0A000021u
#define SAR_USER_NOT_LOGGED_IN 0x0A00002Du
#endif

#ifndef SGD_SM1_ECB
#define SGD_SM1_ECB 0x00000101u
#define SGD_SM1_CBC 0x00000102u
#define SGD_SM1_MAC 0x00000110u
#define SGD_SSF33_ECB 0x00000201u
#define SGD_SSF33_CBC 0x00000202u
#define SGD_SSF33_MAC 0x00000210u
#define SGD_SM4_ECB 0x00000401u
#define SGD_SM4_CBC 0x00000402u
#define SGD_SM4_MAC 0x00000410u
#define SGD_RSA 0x00010000u
#define SGD_SM2 0x00020100u
#define SGD_SM2_1 0x00020200u
#define SGD_SM3 0x00000001u
#define SGD_SHA1 0x00000002u
#define SGD_SHA256 0x00000004u
#endif

// The provider's own result for a container name that no container has.
#ifndef SAR_CONTAINER_NOT_FOUND
#define SAR_CONTAINER_NOT_FOUND 0x0A000084u
#endif

#endif  // QXSKF_CRYPTO_SKF_CODES_H
