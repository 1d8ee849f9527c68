// TokenDll.h - CTokenDll: the SKF provider's typed access to the token
// manager. Each <name>Ex passes its arguments unchanged to the bound
// function; a function that was never bound answers 0x30 (device error), so
// a provider without its token manager fails every call in order.
#ifndef SKF_TOKEN_DLL_H
#define SKF_TOKEN_DLL_H

#include "KeyCoreBinding.h"

class CTokenDll {
public:
    CTokenDll() = default;
    virtual ~CTokenDll();
    CTokenDll(const CTokenDll&) = delete;
    CTokenDll& operator=(const CTokenDll&) = delete;

    // Loads libkeycore.so from the provider's folder; 1 when every name was bound.
    short TokenLoad(long reserved);

    static constexpr unsigned long kUnbound = 0x30;  // CKR_DEVICE_ERROR

#define SKF_TOKEN_FORWARD(name)                                            \
    template <class... A>                                                  \
    unsigned long name##Ex(A... args) const                                \
    {                                                                      \
        return skfkc::p##name ? skfkc::p##name(args...) : kUnbound;        \
    }
    SKF_TOKEN_FORWARD(NDEstablishContext)
    SKF_TOKEN_FORWARD(NDReleaseContext)
    SKF_TOKEN_FORWARD(NDTransmit)
    SKF_TOKEN_FORWARD(NDOpen)
    SKF_TOKEN_FORWARD(NDClose)
    SKF_TOKEN_FORWARD(NDGetSlotList)
    SKF_TOKEN_FORWARD(NDGetSlotName)
    SKF_TOKEN_FORWARD(NDOpenByName)
    SKF_TOKEN_FORWARD(NDWaitForDevEvent)
    SKF_TOKEN_FORWARD(NDCancelWaitForDevEvent)
    SKF_TOKEN_FORWARD(NDBeginTransaction)
    SKF_TOKEN_FORWARD(QXVerifyPIN)
    SKF_TOKEN_FORWARD(QXVerifyPINSetMode)
    SKF_TOKEN_FORWARD(QXChangePIN)
    SKF_TOKEN_FORWARD(QXUnlockUserPIN)
    SKF_TOKEN_FORWARD(QXGetPINRemainTimes)
    SKF_TOKEN_FORWARD(QXIsDefaultPINChanged)
    SKF_TOKEN_FORWARD(QXSCardGetPINStatus)
    SKF_TOKEN_FORWARD(NDSetPINCache)
    SKF_TOKEN_FORWARD(QXExternAuth)
    SKF_TOKEN_FORWARD(QXVerifyDevAuthKey)
    SKF_TOKEN_FORWARD(QXChangeDevAuthKey)
    SKF_TOKEN_FORWARD(QXEnumContainer)
    SKF_TOKEN_FORWARD(QXOpenContainer)
    SKF_TOKEN_FORWARD(QXNewContainer)
    SKF_TOKEN_FORWARD(QXDelContainer)
    SKF_TOKEN_FORWARD(QXDelIncompleteContainers)
    SKF_TOKEN_FORWARD(QXDeleteFileInContainer)
    SKF_TOKEN_FORWARD(QXBindPriKeyToContainer)
    SKF_TOKEN_FORWARD(QXWriteFileToContainer)
    SKF_TOKEN_FORWARD(QXReadFileFromContainer)
    SKF_TOKEN_FORWARD(QXGetContainerName)
    SKF_TOKEN_FORWARD(QXGetContainerInfo)
    SKF_TOKEN_FORWARD(QXGetContainersCount)
    SKF_TOKEN_FORWARD(QXGetFreePriKeyFID)
    SKF_TOKEN_FORWARD(QXGetRelativeFIDInContainer)
    SKF_TOKEN_FORWARD(QXCreateFile)
    SKF_TOKEN_FORWARD(QXReadFile)
    SKF_TOKEN_FORWARD(QXWriteFile)
    SKF_TOKEN_FORWARD(QXGetFileSize)
    SKF_TOKEN_FORWARD(QXSelectFile)
    SKF_TOKEN_FORWARD(QXDeleteFile)
    SKF_TOKEN_FORWARD(QXInitADF)
    SKF_TOKEN_FORWARD(QXInitMF)
    SKF_TOKEN_FORWARD(QXCreateADF)
    SKF_TOKEN_FORWARD(QXSCardEraseEF)
    SKF_TOKEN_FORWARD(QXPrepareBinFile)
    SKF_TOKEN_FORWARD(QXGetFreeDataObjectFID)
    SKF_TOKEN_FORWARD(QXRegisterDataObject)
    SKF_TOKEN_FORWARD(QXGetDataObjectsList)
    SKF_TOKEN_FORWARD(QXAsymGenerateKeyPair)
    SKF_TOKEN_FORWARD(QXAsymSign)
    SKF_TOKEN_FORWARD(QXAsymVerify)
    SKF_TOKEN_FORWARD(QXAsymEncrypt)
    SKF_TOKEN_FORWARD(QXAsymDecrypt)
    SKF_TOKEN_FORWARD(QXAsymExportKey)
    SKF_TOKEN_FORWARD(QXSymmInitKey)
    SKF_TOKEN_FORWARD(QXSymmEncrypt)
    SKF_TOKEN_FORWARD(QXSymmDecrypt)
    SKF_TOKEN_FORWARD(QXReadSN)
    SKF_TOKEN_FORWARD(QXWriteSN)
    SKF_TOKEN_FORWARD(QXReadLabel)
    SKF_TOKEN_FORWARD(QXWriteLabel)
    SKF_TOKEN_FORWARD(QXReadTokenInfo)
    SKF_TOKEN_FORWARD(QXWriteTokenInfo)
    SKF_TOKEN_FORWARD(QXGetRandom)
    SKF_TOKEN_FORWARD(QXGetFreeSpace)
    SKF_TOKEN_FORWARD(QXGetLifeCycle)
    SKF_TOKEN_FORWARD(QXSetLifeCycle)
    SKF_TOKEN_FORWARD(QXGetATR)
    SKF_TOKEN_FORWARD(QXGetProviderName)
    SKF_TOKEN_FORWARD(QXSetAppFlags)
    SKF_TOKEN_FORWARD(QXGetAppFlags)
#undef SKF_TOKEN_FORWARD

    // A handle of 0 ends nothing and succeeds.
    unsigned long NDEndTransactionEx(long hDev) const;
    void QXClearPINCacheEx(long hDev, unsigned short wADF) const;
    // 1 when the key may keep its PIN in the token server's cache; 0 also
    // when the function is not bound.
    short QXIsEnablePinCacheEx(long hDev) const;
    // QXAsymImportKey with ImportDataType 1.
    unsigned long QXAsymImportKeyEx(long hDev, SymmKeyID bSessionKeyID, QXA_AsymAID AsymAlgId, QXA_SymmAID SymmAlgId,
                                    unsigned long dwPriKeyFID, AsymKeyImportType bType, unsigned char* pbKeyData,
                                    unsigned long dwKeyDataLen) const;
    // QXImportSessionKey into session-key slot 1.
    unsigned long QXImportSessionKeyEx(long hDev, QXA_AsymAID alg, unsigned long dwPriKeyFID,
                                       unsigned char* pbKeyData, unsigned long dwKeyDataLen) const;
    unsigned long QXAsymExchangeEx(long hDev, QXA_AsymAID alg, __ExchangeParam param) const;
    // SELECT of a DF by file ID (pwFID non-null and non-zero) or else by
    // name (at most 32 characters); 0 when the key answered 9000,
    // 0x80000104 otherwise, 0 with nothing sent when neither is given.
    // Within one transaction of the key, a selection the key accepted is
    // followed by a SELECT of the directory the token server records as
    // current, so that the key stays where the token manager believes it is.
    unsigned long QXSelectADFEx(long hDev, unsigned short* pwFID, char* szName) const;
};

extern CTokenDll QXTokenDll;

#endif  // SKF_TOKEN_DLL_H
