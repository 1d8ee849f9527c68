// AlgDll.h - CAlgDll: the SKF provider's access to the algorithm library
// libqxalg.so (bound by LoadLib_Alg into the process-wide QXA_ pointers).
// Each QXA_<name>Ex passes its arguments unchanged; a function that was never
// bound answers 0, the library's failure.
#ifndef SKF_ALG_DLL_H
#define SKF_ALG_DLL_H

#include "qx_binding.h"

class CAlgDll {
public:
    CAlgDll() = default;
    virtual ~CAlgDll();
    CAlgDll(const CAlgDll&) = delete;
    CAlgDll& operator=(const CAlgDll&) = delete;

    // Loads libqxalg.so from the provider's folder; 1 when every name was bound.
    short AlgLoad(long reserved);

#define SKF_ALG_FORWARD(name)                                                      \
    template <class... A>                                                          \
    auto name##Ex(A... args) const -> decltype(::name(args...))                    \
    {                                                                              \
        return ::name ? ::name(args...) : decltype(::name(args...))(0);            \
    }
    SKF_ALG_FORWARD(QXA_ReverseMemCopy)
    SKF_ALG_FORWARD(QXA_ReverseData)
    SKF_ALG_FORWARD(QXA_DesMAC)
    SKF_ALG_FORWARD(QXA_Random)
    SKF_ALG_FORWARD(QXA_GetHashValueSize)
    SKF_ALG_FORWARD(QXA_GetSymmBlockSize)
    SKF_ALG_FORWARD(QXA_GetSymmKeySize)
    SKF_ALG_FORWARD(QXA_GetAsymKeyBits)
    SKF_ALG_FORWARD(QXA_Hash)
    SKF_ALG_FORWARD(QXA_Hash_Init)
    SKF_ALG_FORWARD(QXA_Hash_Update)
    SKF_ALG_FORWARD(QXA_Hash_Final)
    SKF_ALG_FORWARD(QXA_Base64_Encode)
    SKF_ALG_FORWARD(QXA_Base64_Decode)
    SKF_ALG_FORWARD(QXA_Encrypt)
    SKF_ALG_FORWARD(QXA_Decrypt)
    SKF_ALG_FORWARD(QXA_StreamEncrypt_Init)
    SKF_ALG_FORWARD(QXA_StreamEncrypt_Update)
    SKF_ALG_FORWARD(QXA_StreamEncrypt_Final)
    SKF_ALG_FORWARD(QXA_CMAC)
    SKF_ALG_FORWARD(QXA_RSA_PubKey_Encrypt_QXKey)
    SKF_ALG_FORWARD(QXA_RSA_PubKey_Encrypt_RSAEuro)
    SKF_ALG_FORWARD(QXA_RSA_PriKey_Decrypt_RSAEuro)
    SKF_ALG_FORWARD(QXA_RSA_Verify_QXKey)
    SKF_ALG_FORWARD(QXA_RSA_Verify_RSAEuro)
    SKF_ALG_FORWARD(QXA_RSA_Sign_PKCS1Padding)
    SKF_ALG_FORWARD(QXA_DecodeX509Cert)
    SKF_ALG_FORWARD(QXA_RSA_GenKey)
    SKF_ALG_FORWARD(QXA_SM2_Sign)
    SKF_ALG_FORWARD(QXA_SM2_VerifySignature)
    SKF_ALG_FORWARD(QXA_SM2_Encrypt)
    SKF_ALG_FORWARD(QXA_SM2_Decrypt)
    SKF_ALG_FORWARD(QXA_SM3ZA)
#undef SKF_ALG_FORWARD
};

extern CAlgDll QXAlgDll;

#endif  // SKF_ALG_DLL_H
