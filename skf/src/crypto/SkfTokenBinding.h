// SkfTokenBinding.h - where the provider keeps the token manager's bound
// function pointers (one per name, null until bound), and the libraries'
// pointers (QXA_, Aux) of the shared run-time binding.
#ifndef QXSKF_CRYPTO_SKF_TOKEN_BINDING_H
#define QXSKF_CRYPTO_SKF_TOKEN_BINDING_H

#include "keycore_api.h"
#include "qx_binding.h"
#include "qx_container_info.h"

// The provider's pointer for a token-manager function.
#define QXSKF_TM(name) name

extern "C" {
#define QXSKF_DECLARE_TM_POINTER(name) extern FN_##name* name;
QXSKF_DECLARE_TM_POINTER(NDBeginTransaction)
QXSKF_DECLARE_TM_POINTER(NDEndTransaction)
QXSKF_DECLARE_TM_POINTER(QXVerifyPIN)
QXSKF_DECLARE_TM_POINTER(QXExternAuth)
QXSKF_DECLARE_TM_POINTER(QXGetContainerInfo)
QXSKF_DECLARE_TM_POINTER(QXGetFreePriKeyFID)
QXSKF_DECLARE_TM_POINTER(QXBindPriKeyToContainer)
QXSKF_DECLARE_TM_POINTER(QXNewContainer)
QXSKF_DECLARE_TM_POINTER(QXOpenContainer)
QXSKF_DECLARE_TM_POINTER(QXEnumContainer)
QXSKF_DECLARE_TM_POINTER(QXDelContainer)
QXSKF_DECLARE_TM_POINTER(QXReadFileFromContainer)
QXSKF_DECLARE_TM_POINTER(QXWriteFileToContainer)
QXSKF_DECLARE_TM_POINTER(QXDeleteFileInContainer)
QXSKF_DECLARE_TM_POINTER(QXGetProviderName)
QXSKF_DECLARE_TM_POINTER(QXAsymGenerateKeyPair)
QXSKF_DECLARE_TM_POINTER(QXAsymSign)
QXSKF_DECLARE_TM_POINTER(QXAsymVerify)
QXSKF_DECLARE_TM_POINTER(QXAsymEncrypt)
QXSKF_DECLARE_TM_POINTER(QXAsymDecrypt)
QXSKF_DECLARE_TM_POINTER(QXAsymImportKey)
QXSKF_DECLARE_TM_POINTER(QXImportSessionKey)
QXSKF_DECLARE_TM_POINTER(QXAsymExchange)
QXSKF_DECLARE_TM_POINTER(QXReadFile)
QXSKF_DECLARE_TM_POINTER(QXGetRandom)
QXSKF_DECLARE_TM_POINTER(QXSymmInitKey)
QXSKF_DECLARE_TM_POINTER(QXSymmEncrypt)
QXSKF_DECLARE_TM_POINTER(QXSymmDecrypt)
#undef QXSKF_DECLARE_TM_POINTER
}

#endif  // QXSKF_CRYPTO_SKF_TOKEN_BINDING_H
