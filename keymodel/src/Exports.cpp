// Exports.cpp - the plug-in's exported entry points. Each hands over to the
// module that does the work inside try/catch, so nothing unwinds into the
// token manager.
#include <string.h>

#include <type_traits>

#include "AppDirectory.h"
#include "AppFlags.h"
#include "ContainerFiles.h"
#include "ContainerIndex.h"
#include "FilePrimitives.h"
#include "KeyCommands.h"
#include "KeyGenCleanup.h"
#include "KeyImport.h"
#include "LineProtect.h"
#include "ModelSettings.h"
#include "PinCommands.h"
#include "PluginState.h"
#include "ProtectedPIN.h"
#include "TradeSign.h"

#include "keymodel_interface.h"

#define KEYMODEL_EXPORT extern "C" __attribute__((visibility("default")))

// Every export is declared through its slot's type from the token manager's
// interface: a definition below whose signature differs does not compile.
#define KEYMODEL_DECLARE_SLOT(slot, name) KEYMODEL_EXPORT FN_##name name;
#define KEYMODEL_DECLARE_BINDING(name) KEYMODEL_EXPORT FN_##name name;
KEYMODEL_DEVREF_NAMES(KEYMODEL_DECLARE_SLOT)
KEYMODEL_CONTAINER_NAMES(KEYMODEL_DECLARE_SLOT)
KEYMODEL_BINDING_NAMES(KEYMODEL_DECLARE_BINDING)
#undef KEYMODEL_DECLARE_SLOT
#undef KEYMODEL_DECLARE_BINDING

namespace {

template <class R, class F>
R Guarded(R onException, F&& body)
{
    try {
        return body();
    } catch (...) {
        return onException;
    }
}

short Probe(long hDev, bool writeSettings)
{
    _SlotInfo* slot = CheckedSlot(hDev);
    if (!slot || !ProbeMatches(*slot)) return 0;
    if (writeSettings) SetConfigIni(*slot);
    LineProtectGenProcID();
    return 1;
}

}  // namespace

// ---- binding ---------------------------------------------------------------

KEYMODEL_EXPORT void __SetCallBackFunction(const void* pTable)
{
    if (pTable) memcpy(&g_callbackFunction, pTable, sizeof g_callbackFunction);
}

KEYMODEL_EXPORT void __ProbeDevEnumFilter(char* szFilter)
{
    if (!szFilter) return;
    szFilter[0] = '\0';
    if (!g_pConfig) return;
    const size_t n = strnlen(g_pConfig->szDevEnumFilter, sizeof g_pConfig->szDevEnumFilter - 1);
    memcpy(szFilter, g_pConfig->szDevEnumFilter, n);
    szFilter[n] = '\0';
}

KEYMODEL_EXPORT short __ProbeDevRef(long hDev)
{
    return Guarded<short>(0, [&] { return Probe(hDev, true); });
}

KEYMODEL_EXPORT short __ProbeContainer(long hDev)
{
    return Guarded<short>(0, [&] { return Probe(hDev, false); });
}

// ---- protected line --------------------------------------------------------

KEYMODEL_EXPORT unsigned long __LineProtect_Init(long hDev)
{
    return Guarded<unsigned long>(CKR_GENERAL_ERROR, [&] { return LineProtectInit(hDev); });
}

KEYMODEL_EXPORT unsigned long __LineProtect_EncAPDU(long hDev, unsigned char* pbIn, unsigned long dwInLen,
                                                    unsigned char* pbOut, short mode)
{
    return Guarded<unsigned long>(CKR_GENERAL_ERROR,
                                  [&] { return LineProtectEncAPDU(hDev, pbIn, dwInLen, pbOut, mode); });
}

KEYMODEL_EXPORT unsigned long __LineProtect_Release(long hDev)
{
    return Guarded<unsigned long>(0, [&] { return LineProtectRelease(hDev); });
}

KEYMODEL_EXPORT unsigned long __LineProtect_NeedEncrypt(long, unsigned char* pbComm, unsigned long dwCommLen)
{
    return LineProtectNeedEncrypt(pbComm, dwCommLen);
}

KEYMODEL_EXPORT unsigned long __LineProtect_APDUOverTime(long, unsigned char* pbComm, unsigned long dwCommLen,
                                                         unsigned long* pdwTimeClass)
{
    return LineProtectAPDUOverTime(pbComm, dwCommLen, pdwTimeClass);
}

// ---- PIN commands ----------------------------------------------------------

// Keys of this family need no external authentication.
KEYMODEL_EXPORT unsigned long __SCardExternAuth(long, unsigned char*) { return SW_SUCCESS; }

KEYMODEL_EXPORT unsigned long __SCardVerifyPIN(long hDev, unsigned char role, CProtectedPIN* pPIN)
{
    return Guarded<unsigned long>(CKR_GENERAL_ERROR, [&] { return PinVerify(hDev, role, pPIN); });
}

KEYMODEL_EXPORT unsigned long __SCardChangePIN(long hDev, unsigned char role, CProtectedPIN* pOld,
                                               CProtectedPIN* pNew)
{
    return Guarded<unsigned long>(CKR_GENERAL_ERROR, [&] { return PinChange(hDev, role, pOld, pNew); });
}

KEYMODEL_EXPORT unsigned long __SCardUnlockPIN(long hDev, unsigned char p1, unsigned char p2, CProtectedPIN* pSO,
                                               CProtectedPIN* pNewUser)
{
    return Guarded<unsigned long>(CKR_GENERAL_ERROR, [&] { return PinUnlock(hDev, p1, p2, pSO, pNewUser); });
}

KEYMODEL_EXPORT unsigned long __SCardGetPINStatus(long hDev, unsigned char role, unsigned char* pbStatus)
{
    return Guarded<unsigned long>(CKR_GENERAL_ERROR, [&] { return PinStatus(hDev, role, pbStatus); });
}

// ---- application flags ----------------------------------------------------

KEYMODEL_EXPORT short __IsEnablePinCache(long hDev)
{
    return Guarded<short>(0, [&] { return IsEnablePinCache(hDev); });
}

// ---- file primitives (container row) ---------------------------------------

KEYMODEL_EXPORT unsigned long __SCardSelectFile(long hDev, unsigned long dwFID, unsigned long* pdwSize)
{
    return Guarded<unsigned long>(CKR_GENERAL_ERROR, [&] { return SelectFile(hDev, dwFID, pdwSize); });
}

KEYMODEL_EXPORT unsigned long __SCardCreateFile(long hDev, unsigned long dwFID, const unsigned char* pbData,
                                                unsigned long dwLen)
{
    return Guarded<unsigned long>(CKR_GENERAL_ERROR, [&] { return CreateFile(hDev, dwFID, pbData, dwLen); });
}

// ---- key operations --------------------------------------------------------

KEYMODEL_EXPORT unsigned long __SCardGenerateRSAKey(long hDev, unsigned long fid, QXA_AsymAID alg, unsigned int use,
                                                    unsigned char* pub, unsigned long* pubLen, short showWait)
{
    return Guarded<unsigned long>(CKR_GENERAL_ERROR, [&] {
        const unsigned long r = GenerateRSAKey(hDev, fid, alg, use, pub, pubLen, showWait);
        keymodel::FinishKeyGeneration(hDev, alg, fid, r);
        return r;
    });
}

KEYMODEL_EXPORT unsigned long __SCardGenerateSM2Key(long hDev, unsigned long fid, QXA_AsymAID alg, unsigned int use,
                                                    unsigned char* pub, unsigned long* pubLen, short showWait)
{
    return Guarded<unsigned long>(CKR_GENERAL_ERROR, [&] {
        const unsigned long r = GenerateSM2Key(hDev, fid, alg, use, pub, pubLen, showWait);
        keymodel::FinishKeyGeneration(hDev, alg, fid, r);
        return r;
    });
}

KEYMODEL_EXPORT unsigned long __SCardRSASign(long hDev, unsigned long fid, QXA_AsymAID alg, const unsigned char* block,
                                             unsigned long len, unsigned char* sig, unsigned long* sigLen)
{
    return Guarded<unsigned long>(CKR_GENERAL_ERROR,
                                  [&] { return RSASign(hDev, fid, alg, block, len, sig, sigLen); });
}

KEYMODEL_EXPORT unsigned long __SCardRSAVerify(long hDev, unsigned long fid, QXA_AsymAID alg,
                                               const unsigned char* expected, unsigned long expectedLen,
                                               const unsigned char* sig)
{
    return Guarded<unsigned long>(CKR_GENERAL_ERROR,
                                  [&] { return RSAVerify(hDev, fid, alg, expected, expectedLen, sig); });
}

// RSA encryption on the key is not offered: the token manager encrypts in software.
KEYMODEL_EXPORT unsigned long __SCardRSAEnc(long, unsigned long, QXA_AsymAID, const unsigned char*, unsigned long,
                                            unsigned char*, unsigned long*)
{
    return CKR_FUNCTION_NOT_SUPPORTED;
}

KEYMODEL_EXPORT unsigned long __SCardRSADec(long hDev, unsigned long fid, QXA_AsymAID alg, const unsigned char* ct,
                                            unsigned long len, unsigned char* pt, unsigned long* ptLen)
{
    return Guarded<unsigned long>(CKR_GENERAL_ERROR,
                                  [&] { return RSADecrypt(hDev, fid, alg, ct, len, pt, ptLen); });
}

KEYMODEL_EXPORT unsigned long __SCardSM2PubKeyEnc(long hDev, unsigned char fid, const unsigned char* pt,
                                                  unsigned long len, unsigned char* out, unsigned long* outLen)
{
    return Guarded<unsigned long>(CKR_GENERAL_ERROR, [&] { return SM2Encrypt(hDev, fid, pt, len, out, outLen); });
}

KEYMODEL_EXPORT unsigned long __SCardSM2PriKeyDec(long hDev, unsigned char fid, const unsigned char* ct,
                                                  unsigned long len, unsigned char* out, unsigned long* outLen)
{
    return Guarded<unsigned long>(CKR_GENERAL_ERROR, [&] { return SM2Decrypt(hDev, fid, ct, len, out, outLen); });
}

KEYMODEL_EXPORT unsigned long __SCardImportRSAKeys(long hDev, SymmKeyID, QXA_SymmAID wrapAlg, unsigned char fid,
                                                   AsymKeyImportType form, const unsigned char* data,
                                                   unsigned long len, unsigned int dataType)
{
    return Guarded<unsigned long>(
        CKR_GENERAL_ERROR, [&] { return ImportKeyPair(hDev, true, wrapAlg, fid, form, data, len, dataType); });
}

KEYMODEL_EXPORT unsigned long __SCardImportRSAKeysNoSymmParam(long hDev, unsigned char fid, AsymKeyImportType form,
                                                              const unsigned char* data, unsigned long len)
{
    return Guarded<unsigned long>(CKR_GENERAL_ERROR,
                                  [&] { return keymodel::ImportRSAKeysNoSymmParam(hDev, fid, form, data, len); });
}

// Notes the generation that follows; its clean-up runs once it succeeded.
KEYMODEL_EXPORT unsigned long __SCardGenerateKeyPair_Prepare(long hDev, QXA_AsymAID alg, unsigned int use,
                                                             unsigned long fid)
{
    return Guarded<unsigned long>(CKR_GENERAL_ERROR, [&] {
        keymodel::PrepareKeyGeneration(hDev, alg, use, fid);
        return CKR_OK;
    });
}

KEYMODEL_EXPORT unsigned long __SCardImportSM2Keys(long hDev, SymmKeyID, QXA_SymmAID wrapAlg, unsigned char fid,
                                                   AsymKeyImportType form, const unsigned char* data,
                                                   unsigned long len, unsigned int)
{
    return Guarded<unsigned long>(CKR_GENERAL_ERROR,
                                  [&] { return ImportKeyPair(hDev, false, wrapAlg, fid, form, data, len, 0); });
}

KEYMODEL_EXPORT unsigned long __SCardImportSM2KeysNoSymmParam(long hDev, unsigned char fid, AsymKeyImportType,
                                                              const void* key, unsigned long)
{
    return Guarded<unsigned long>(CKR_GENERAL_ERROR, [&] { return ImportSM2KeyPlain(hDev, fid, key); });
}

KEYMODEL_EXPORT unsigned long __SCardImportSessionKey(long hDev, SymmKeyID, QXA_AsymAID alg, unsigned char fid,
                                                      unsigned char* wrapped, unsigned long len)
{
    return Guarded<unsigned long>(CKR_GENERAL_ERROR, [&] { return ImportSessionKey(hDev, alg, fid, wrapped, len); });
}

// ---- container index and container files (container row) -------------------

KEYMODEL_EXPORT unsigned long __NewContainer(long hDev, const char* name, short silent, unsigned long* index)
{
    return Guarded<unsigned long>(CKR_GENERAL_ERROR, [&] { return keymodel::NewContainer(hDev, name, silent, index); });
}

KEYMODEL_EXPORT unsigned long __OpenContainer(long hDev, const char* name, unsigned long* index)
{
    return Guarded<unsigned long>(CKR_GENERAL_ERROR, [&] { return keymodel::OpenContainer(hDev, name, index); });
}

KEYMODEL_EXPORT unsigned long __EnumContainer(long hDev, unsigned long type, short first, const void* entries,
                                              unsigned long* index, char* name)
{
    return Guarded<unsigned long>(CKR_GENERAL_ERROR, [&] {
        return keymodel::EnumContainer(hDev, type, first, static_cast<const keymodel::ContainerEntry*>(entries),
                                       index, name);
    });
}

KEYMODEL_EXPORT unsigned long __DelContainer(long hDev, unsigned long index)
{
    return Guarded<unsigned long>(CKR_GENERAL_ERROR, [&] { return keymodel::DelContainer(hDev, index); });
}

KEYMODEL_EXPORT unsigned long __GetContainerInfo(long hDev, unsigned long index, _QXContainerInfo* info)
{
    return Guarded<unsigned long>(CKR_GENERAL_ERROR, [&] { return keymodel::GetContainerInfo(hDev, index, info); });
}

KEYMODEL_EXPORT unsigned long __BindPriKeyToContainer(long hDev, unsigned long index, unsigned long fid,
                                                      unsigned int use, QXA_AsymAID alg)
{
    return Guarded<unsigned long>(CKR_GENERAL_ERROR,
                                  [&] { return keymodel::BindPriKeyToContainer(hDev, index, fid, use, alg); });
}

KEYMODEL_EXPORT unsigned long __GetContainersCount(long hDev, const void* entries, unsigned long n,
                                                   unsigned long* count)
{
    return Guarded<unsigned long>(CKR_GENERAL_ERROR, [&] {
        return keymodel::GetContainersCount(hDev, static_cast<const keymodel::ContainerEntry*>(entries), n, count);
    });
}

KEYMODEL_EXPORT unsigned long __GetFreePriKeyFID(long hDev, unsigned char* fid)
{
    return Guarded<unsigned long>(CKR_GENERAL_ERROR, [&] { return keymodel::GetFreePriKeyFID(hDev, fid); });
}

KEYMODEL_EXPORT unsigned long __GetContainerName(long hDev, unsigned long index, char* name)
{
    return Guarded<unsigned long>(CKR_GENERAL_ERROR, [&] { return keymodel::GetContainerName(hDev, index, name); });
}

KEYMODEL_EXPORT unsigned long __DelIncompleteContainers(long hDev, QXA_AsymAID)
{
    return Guarded<unsigned long>(CKR_GENERAL_ERROR, [&] { return keymodel::DelIncompleteContainersOnKey(hDev); });
}

KEYMODEL_EXPORT unsigned long __WriteFileToContainer(long hDev, unsigned long index, unsigned int type,
                                                     const unsigned char* data, unsigned long len)
{
    return Guarded<unsigned long>(CKR_GENERAL_ERROR,
                                  [&] { return keymodel::WriteFileToContainer(hDev, index, type, data, len); });
}

KEYMODEL_EXPORT unsigned long __ReadFileFromContainer(long hDev, unsigned long index, unsigned int type,
                                                      unsigned char* data, unsigned long* len)
{
    return Guarded<unsigned long>(CKR_GENERAL_ERROR,
                                  [&] { return keymodel::ReadFileFromContainer(hDev, index, type, data, len); });
}

KEYMODEL_EXPORT unsigned long __DeleteFileInContainer(long hDev, unsigned long index, unsigned int type)
{
    return Guarded<unsigned long>(CKR_GENERAL_ERROR,
                                  [&] { return keymodel::DeleteFileInContainer(hDev, index, type); });
}

KEYMODEL_EXPORT unsigned long __GetRelativeFIDInContainer(long hDev, unsigned int, unsigned long sourceFID,
                                                          unsigned int destinationType, unsigned long* destinationFID,
                                                          unsigned long* index)
{
    return Guarded<unsigned long>(CKR_GENERAL_ERROR, [&] {
        return keymodel::GetRelativeFIDInContainer(hDev, sourceFID, destinationType, destinationFID, index);
    });
}

KEYMODEL_EXPORT unsigned long __PrepareBinFile(long hDev, unsigned long fid, unsigned long size)
{
    return Guarded<unsigned long>(CKR_GENERAL_ERROR, [&] { return keymodel::PrepareBinFile(hDev, fid, size); });
}

// ---- signing and transactions on keys with a display ------------------------

KEYMODEL_EXPORT unsigned long __AsymSign_Prepare(long hDev, QXA_HashAID hash, QXA_AsymAID alg, unsigned int use,
                                                 unsigned long fid, CProtectedPIN* pin, unsigned int inputType,
                                                 const unsigned char* data, unsigned long len, unsigned char* out,
                                                 unsigned long* outLen, short* isTrade)
{
    return Guarded<unsigned long>(CKR_GENERAL_ERROR, [&] {
        return AsymSignPrepare(hDev, hash, alg, use, fid, pin, inputType, data, len, out, outLen, isTrade);
    });
}

KEYMODEL_EXPORT unsigned long __AsymSign_ProcTrade(long hDev, QXA_AsymAID, unsigned long, const unsigned char* data,
                                                   unsigned long len)
{
    return Guarded<unsigned long>(CKR_GENERAL_ERROR, [&] { return AsymSignProcTrade(hDev, data, len); });
}

KEYMODEL_EXPORT unsigned long __AsymSign_GetTradeSignature(long hDev, unsigned char* sig, unsigned long* sigLen)
{
    return Guarded<unsigned long>(CKR_GENERAL_ERROR, [&] { return AsymSignGetTradeSignature(hDev, sig, sigLen); });
}

// ---- application directory (device slots 15, 16, 17) ------------------------

KEYMODEL_EXPORT unsigned long __SCardInitADF(long hDev, const char* szLabel, unsigned char, CProtectedPIN* pUserPIN,
                                             unsigned long, unsigned char, unsigned char*, unsigned long,
                                             unsigned char)
{
    return Guarded<unsigned long>(CKR_GENERAL_ERROR, [&] { return keymodel::InitADF(hDev, szLabel, pUserPIN); });
}

KEYMODEL_EXPORT unsigned long __SCardCreateADF(long hDev, const char* szName, unsigned char* pbUserPIN,
                                               unsigned long dwUserPINLen, unsigned char bUserRetry,
                                               unsigned char* pbSOPIN, unsigned long dwSOPINLen,
                                               unsigned char bSORetry, const char* szLabel, char*,
                                               unsigned short wDFID, unsigned short wDFRights)
{
    return Guarded<unsigned long>(KCR_CREATE_APP_FAILED, [&] {
        return keymodel::CreateADF(hDev, szName, pbUserPIN, dwUserPINLen, bUserRetry, pbSOPIN, dwSOPINLen, bSORetry,
                                   szLabel, wDFID, wDFRights);
    });
}

KEYMODEL_EXPORT unsigned long __SCardEraseEF(long hDev, unsigned short wFID)
{
    return Guarded<unsigned long>(KCR_ERASE_FAILED, [&] { return keymodel::EraseEF(hDev, wFID); });
}

// The same check, spelled out: each export has exactly its slot's type.
#define KEYMODEL_SAME_TYPE(name) \
    static_assert(std::is_same<decltype(::name), FN_##name>::value, #name " differs from its slot type");
#define KEYMODEL_SAME_SLOT_TYPE(slot, name) KEYMODEL_SAME_TYPE(name)
KEYMODEL_DEVREF_NAMES(KEYMODEL_SAME_SLOT_TYPE)
KEYMODEL_CONTAINER_NAMES(KEYMODEL_SAME_SLOT_TYPE)
KEYMODEL_BINDING_NAMES(KEYMODEL_SAME_TYPE)
