// QxskfApi.h - prototypes of the exported QXSKF_ implementations: the
// namesake of every SKF_ function with a plain C name (none exists for
// SKF_SM2SignDataEx and SKF_InitToken), and the four that have no SKF_ twin.
#ifndef SKF_QXSKF_API_H
#define SKF_QXSKF_API_H

#include "SkfFrame.h"

#define SKF_DECLARE_QXSKF(ret, name, params) SKF_API ret QXSKF_##name params;
SKF_FUNCTION_LIST(SKF_DECLARE_QXSKF)
#undef SKF_DECLARE_QXSKF

SKF_API ULONG QXSKF_ECCSignDataEx(HCONTAINER hContainer, ULONG ulType, BYTE* pbData, ULONG ulDataLen,
                                  PECCSIGNATUREBLOB pSignature);
SKF_API ULONG QXSKF_Init(DEVHANDLE hDev, LPSTR szNewUserPIN);
SKF_API ULONG QXSKF_WriteCert(HCONTAINER hContainer, ULONG ulKeySpec, ULONG ulLen, BYTE* pCert);
SKF_API ULONG QXSKF_ReadCert(HCONTAINER hContainer, ULONG ulKeySpec, ULONG* pulLen, BYTE* pCert);
SKF_API ULONG QXSKF_CreateCert(HCONTAINER hContainer, ULONG ulKeySpec, ULONG ulCertLen);
SKF_API ULONG QXSKF_DelectCert(HCONTAINER hContainer, ULONG ulKeySpec);

#endif  // SKF_QXSKF_API_H
