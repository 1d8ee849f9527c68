/* qx_container_info.h - _QXContainerInfo, the decoded record of one key
 * container's index entry, as the key-model plug-in hands it to the token
 * manager and on to the providers and the desktop tool. Passed by value and
 * copied whole; natural alignment, 128 bytes on 64-bit Linux. */
#ifndef QX_CONTAINER_INFO_H
#define QX_CONTAINER_INFO_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct _QXContainerInfo {
    unsigned long dwContainerIndex;
    unsigned int ContainerStatus; /* StatusOfContainer: 0 free, 1 incomplete, 2 with certificate */
    unsigned int SignCertType;    /* QXA_AsymAID of the signature pair, 11 when there is none */
    unsigned int ExchCertType;    /* QXA_AsymAID of the exchange pair, 11 when there is none */
    short bValid_SignPriKey;
    short bValid_SignPubKey;
    short bValid_SignCert;
    short bValid_ExchPriKey;
    short bValid_ExchPubKey;
    short bValid_ExchCert;
    unsigned long FID_SignPriKey;
    unsigned long FID_SignPubKey;
    unsigned long FID_SignCert;
    unsigned long FID_SignP11PriKey;
    unsigned long FID_SignP11PubKey;
    unsigned long FID_SignP11Cert;
    unsigned long FID_ExchPriKey;
    unsigned long FID_ExchPubKey;
    unsigned long FID_ExchCert;
    unsigned long FID_ExchP11PriKey;
    unsigned long FID_ExchP11PubKey;
    unsigned long FID_ExchP11Cert;
} _QXContainerInfo;

#ifdef __cplusplus
} /* extern "C" */
#define QX_CONTAINER_INFO_STATIC_ASSERT static_assert
#else
#define QX_CONTAINER_INFO_STATIC_ASSERT _Static_assert
#endif
QX_CONTAINER_INFO_STATIC_ASSERT(sizeof(unsigned long) == 8, "64-bit unsigned long expected");
QX_CONTAINER_INFO_STATIC_ASSERT(offsetof(_QXContainerInfo, bValid_SignPriKey) == 20, "_QXContainerInfo layout");
QX_CONTAINER_INFO_STATIC_ASSERT(offsetof(_QXContainerInfo, FID_SignPriKey) == 32, "_QXContainerInfo layout");
QX_CONTAINER_INFO_STATIC_ASSERT(sizeof(_QXContainerInfo) == 128, "_QXContainerInfo layout");
#undef QX_CONTAINER_INFO_STATIC_ASSERT

#endif /* QX_CONTAINER_INFO_H */
