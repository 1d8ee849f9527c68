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
#include "Guarded.h"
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

// Forms the C boundary through which the token manager drives the plug-in. Binding comes first:
// the manager hands in its callback table, which the container code later uses to reach the key,
// and a probe then decides whether a device belongs to this plug-in. The other exports mostly pass
// their arguments on unchanged through qx::Guarded, whose last argument is the result reported
// when the work throws. Key generation spans several calls, since a prepare call leaves a note
// that the generating call completes. Signatures are checked against the FN_ types before the
// definitions and again at the end.
#define KEYMODEL_EXPORT extern "C" __attribute__((visibility("default")))

// Every export is declared through its slot's type from the token manager's
// interface: a definition below whose signature differs does not compile.
#define KEYMODEL_DECLARE_SLOT(slot, name) KEYMODEL_EXPORT FN_##name name;
// The binding list supplies only names, without a slot, so it needs a one-argument form of the
// same declaration.
#define KEYMODEL_DECLARE_BINDING(name) KEYMODEL_EXPORT FN_##name name;
// Each list calls the macro once per name, and FN_ types are function types, so every expansion is
// an ordinary declaration. A listed name that is never defined below still compiles, because a
// declaration alone satisfies both checks.
KEYMODEL_DEVREF_NAMES(KEYMODEL_DECLARE_SLOT)
KEYMODEL_CONTAINER_NAMES(KEYMODEL_DECLARE_SLOT)
KEYMODEL_BINDING_NAMES(KEYMODEL_DECLARE_BINDING)
#undef KEYMODEL_DECLARE_SLOT
#undef KEYMODEL_DECLARE_BINDING

namespace {

// Answers 1 when the device has a slot record that matches this plug-in, else 0. A device that
// does not match is left alone: neither the settings nor the process ID step runs for it.
short Probe(long hDev, bool writeSettings)
{
    _SlotInfo* slot = CheckedSlot(hDev);
    if (!slot || !ProbeMatches(*slot)) return 0;
    // Only __ProbeDevRef asks for the settings to be written; __ProbeContainer does the same test
    // without this step.
    if (writeSettings) SetConfigIni(*slot);
    LineProtectGenProcID();
    return 1;
}

}  // namespace

// ---- binding ---------------------------------------------------------------

KEYMODEL_EXPORT void __SetCallBackFunction(const void* pTable)
{
    // Copies the whole table, so the caller's need not outlive the call, but it must be at least
    // as large as g_callbackFunction. A null pointer keeps the table set before.
    if (pTable) memcpy(&g_callbackFunction, pTable, sizeof g_callbackFunction);
}

KEYMODEL_EXPORT void __ProbeDevEnumFilter(char* szFilter)
{
    if (!szFilter) return;
    // The result is an empty string from here on, so a missing configuration still leaves the
    // caller a terminated one.
    szFilter[0] = '\0';
    if (!g_pConfig) return;
    // The bound of one less than the field leaves room for the NUL below, even if the configured
    // text fills its field unterminated. szFilter must therefore have room for as many bytes as
    // szDevEnumFilter.
    const size_t n = strnlen(g_pConfig->szDevEnumFilter, sizeof g_pConfig->szDevEnumFilter - 1);
    memcpy(szFilter, g_pConfig->szDevEnumFilter, n);
    szFilter[n] = '\0';
}

KEYMODEL_EXPORT short __ProbeDevRef(long hDev)
{
    // A throw counts as 0, "not this plug-in's device", the same answer as a failed match.
    return qx::Guarded<short>([&] { return Probe(hDev, true); }, 0);
}

KEYMODEL_EXPORT short __ProbeContainer(long hDev)
{
    return qx::Guarded<short>([&] { return Probe(hDev, false); }, 0);
}

// ---- protected line --------------------------------------------------------

KEYMODEL_EXPORT unsigned long __LineProtect_Init(long hDev)
{
    // The modules used up to the key import exports are called without a namespace, unlike the
    // container functions further down, which live in keymodel and need the qualifier.
    return qx::Guarded<unsigned long>([&] { return LineProtectInit(hDev); }, CKR_GENERAL_ERROR);
}

KEYMODEL_EXPORT unsigned long __LineProtect_EncAPDU(long hDev, unsigned char* pbIn, unsigned long dwInLen,
                                                    unsigned char* pbOut, short mode)
{
    // pbOut comes without a length, so the caller must provide room for whatever the chosen mode
    // produces.
    return qx::Guarded<unsigned long>([&] { return LineProtectEncAPDU(hDev, pbIn, dwInLen, pbOut, mode); },
                                      CKR_GENERAL_ERROR);
}

KEYMODEL_EXPORT unsigned long __LineProtect_Release(long hDev)
{
    // A throw is reported as 0 here, not as CKR_GENERAL_ERROR as in the two exports before it.
    return qx::Guarded<unsigned long>([&] { return LineProtectRelease(hDev); }, 0);
}

KEYMODEL_EXPORT unsigned long __LineProtect_NeedEncrypt(long, unsigned char* pbComm, unsigned long dwCommLen)
{
    // The device handle is ignored: the answer depends on the command bytes, not on which key they
    // go to. The call is made without qx::Guarded, so LineProtectNeedEncrypt must not throw.
    return LineProtectNeedEncrypt(pbComm, dwCommLen);
}

KEYMODEL_EXPORT unsigned long __LineProtect_APDUOverTime(long, unsigned char* pbComm, unsigned long dwCommLen,
                                                         unsigned long* pdwTimeClass)
{
    // Also unguarded and independent of the device, so the same rule against throwing holds for
    // LineProtectAPDUOverTime.
    return LineProtectAPDUOverTime(pbComm, dwCommLen, pdwTimeClass);
}

// ---- PIN commands ----------------------------------------------------------

// Keys of this family need no external authentication.
KEYMODEL_EXPORT unsigned long __SCardExternAuth(long, unsigned char*) { return SW_SUCCESS; }

KEYMODEL_EXPORT unsigned long __SCardVerifyPIN(long hDev, unsigned char role, CProtectedPIN* pPIN)
{
    // The PIN arrives as a CProtectedPIN object and is passed on as a pointer; its content is not
    // looked at here.
    return qx::Guarded<unsigned long>([&] { return PinVerify(hDev, role, pPIN); }, CKR_GENERAL_ERROR);
}

KEYMODEL_EXPORT unsigned long __SCardChangePIN(long hDev, unsigned char role, CProtectedPIN* pOld,
                                               CProtectedPIN* pNew)
{
    return qx::Guarded<unsigned long>([&] { return PinChange(hDev, role, pOld, pNew); }, CKR_GENERAL_ERROR);
}

KEYMODEL_EXPORT unsigned long __SCardUnlockPIN(long hDev, unsigned char p1, unsigned char p2, CProtectedPIN* pSO,
                                               CProtectedPIN* pNewUser)
{
    // p1 and p2 go through unchecked, so PinUnlock has to judge their values.
    return qx::Guarded<unsigned long>([&] { return PinUnlock(hDev, p1, p2, pSO, pNewUser); }, CKR_GENERAL_ERROR);
}

KEYMODEL_EXPORT unsigned long __SCardGetPINStatus(long hDev, unsigned char role, unsigned char* pbStatus)
{
    return qx::Guarded<unsigned long>([&] { return PinStatus(hDev, role, pbStatus); }, CKR_GENERAL_ERROR);
}

// ---- application flags ----------------------------------------------------

KEYMODEL_EXPORT short __IsEnablePinCache(long hDev)
{
    // A throw gives 0, so the PIN cache is then reported as not enabled.
    return qx::Guarded<short>([&] { return IsEnablePinCache(hDev); }, 0);
}

// ---- file primitives (container row) ---------------------------------------

KEYMODEL_EXPORT unsigned long __SCardSelectFile(long hDev, unsigned long dwFID, unsigned long* pdwSize)
{
    return qx::Guarded<unsigned long>([&] { return SelectFile(hDev, dwFID, pdwSize); }, CKR_GENERAL_ERROR);
}

KEYMODEL_EXPORT unsigned long __SCardCreateFile(long hDev, unsigned long dwFID, const unsigned char* pbData,
                                                unsigned long dwLen)
{
    return qx::Guarded<unsigned long>([&] { return CreateFile(hDev, dwFID, pbData, dwLen); }, CKR_GENERAL_ERROR);
}

// ---- key operations --------------------------------------------------------

KEYMODEL_EXPORT unsigned long __SCardGenerateRSAKey(long hDev, unsigned long fid, QXA_AsymAID alg, unsigned int use,
                                                    unsigned char* pub, unsigned long* pubLen, short showWait)
{
    return qx::Guarded<unsigned long>([&] {
        const unsigned long r = GenerateRSAKey(hDev, fid, alg, use, pub, pubLen, showWait);
        // Runs after success and failure alike and is given r, so it can tell the two apart. The
        // caller still gets the generation's own result, whatever the clean-up does.
        keymodel::FinishKeyGeneration(hDev, alg, fid, r);
        return r;
    }, CKR_GENERAL_ERROR);
}

KEYMODEL_EXPORT unsigned long __SCardGenerateSM2Key(long hDev, unsigned long fid, QXA_AsymAID alg, unsigned int use,
                                                    unsigned char* pub, unsigned long* pubLen, short showWait)
{
    return qx::Guarded<unsigned long>([&] {
        const unsigned long r = GenerateSM2Key(hDev, fid, alg, use, pub, pubLen, showWait);
        // The same closing step as for RSA. Both generators need it, because
        // __SCardGenerateKeyPair_Prepare notes a generation without knowing which of the two will
        // follow.
        keymodel::FinishKeyGeneration(hDev, alg, fid, r);
        return r;
    }, CKR_GENERAL_ERROR);
}

KEYMODEL_EXPORT unsigned long __SCardRSASign(long hDev, unsigned long fid, QXA_AsymAID alg, const unsigned char* block,
                                             unsigned long len, unsigned char* sig, unsigned long* sigLen)
{
    return qx::Guarded<unsigned long>([&] { return RSASign(hDev, fid, alg, block, len, sig, sigLen); },
                                      CKR_GENERAL_ERROR);
}

KEYMODEL_EXPORT unsigned long __SCardRSAVerify(long hDev, unsigned long fid, QXA_AsymAID alg,
                                               const unsigned char* expected, unsigned long expectedLen,
                                               const unsigned char* sig)
{
    // expectedLen covers expected only. sig has no length of its own here, so its buffer must be
    // as long as RSAVerify expects.
    return qx::Guarded<unsigned long>([&] { return RSAVerify(hDev, fid, alg, expected, expectedLen, sig); },
                                      CKR_GENERAL_ERROR);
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
    return qx::Guarded<unsigned long>([&] { return RSADecrypt(hDev, fid, alg, ct, len, pt, ptLen); },
                                      CKR_GENERAL_ERROR);
}

KEYMODEL_EXPORT unsigned long __SCardSM2PubKeyEnc(long hDev, unsigned char fid, const unsigned char* pt,
                                                  unsigned long len, unsigned char* out, unsigned long* outLen)
{
    // fid is a single byte in the SM2 calls, which is enough for the key files the container index
    // hands out, 0x11 to 0x20.
    return qx::Guarded<unsigned long>([&] { return SM2Encrypt(hDev, fid, pt, len, out, outLen); }, CKR_GENERAL_ERROR);
}

KEYMODEL_EXPORT unsigned long __SCardSM2PriKeyDec(long hDev, unsigned char fid, const unsigned char* ct,
                                                  unsigned long len, unsigned char* out, unsigned long* outLen)
{
    return qx::Guarded<unsigned long>([&] { return SM2Decrypt(hDev, fid, ct, len, out, outLen); }, CKR_GENERAL_ERROR);
}

KEYMODEL_EXPORT unsigned long __SCardImportRSAKeys(long hDev, SymmKeyID, QXA_SymmAID wrapAlg, unsigned char fid,
                                                   AsymKeyImportType form, const unsigned char* data,
                                                   unsigned long len, unsigned int dataType)
{
    // The SymmKeyID argument is not used. The literal true selects RSA in ImportKeyPair, which
    // serves both RSA and SM2 imports.
    return qx::Guarded<unsigned long>(
        [&] { return ImportKeyPair(hDev, true, wrapAlg, fid, form, data, len, dataType); }, CKR_GENERAL_ERROR);
}

KEYMODEL_EXPORT unsigned long __SCardImportRSAKeysNoSymmParam(long hDev, unsigned char fid, AsymKeyImportType form,
                                                              const unsigned char* data, unsigned long len)
{
    // Takes no wrapping algorithm; form and len are still passed on, unlike in the SM2 counterpart
    // below.
    return qx::Guarded<unsigned long>([&] { return keymodel::ImportRSAKeysNoSymmParam(hDev, fid, form, data, len); },
                                      CKR_GENERAL_ERROR);
}

// Notes the generation that follows; its clean-up runs once it succeeded.
KEYMODEL_EXPORT unsigned long __SCardGenerateKeyPair_Prepare(long hDev, QXA_AsymAID alg, unsigned int use,
                                                             unsigned long fid)
{
    return qx::Guarded<unsigned long>([&] {
        keymodel::PrepareKeyGeneration(hDev, alg, use, fid);
        // The answer is CKR_OK whatever PrepareKeyGeneration found, so only a throw can make this
        // step fail.
        return CKR_OK;
    }, CKR_GENERAL_ERROR);
}

KEYMODEL_EXPORT unsigned long __SCardImportSM2Keys(long hDev, SymmKeyID, QXA_SymmAID wrapAlg, unsigned char fid,
                                                   AsymKeyImportType form, const unsigned char* data,
                                                   unsigned long len, unsigned int)
{
    // The SM2 counterpart of __SCardImportRSAKeys: false selects SM2, and the last argument is
    // ignored, with 0 passed as the data type.
    return qx::Guarded<unsigned long>([&] { return ImportKeyPair(hDev, false, wrapAlg, fid, form, data, len, 0); },
                                      CKR_GENERAL_ERROR);
}

KEYMODEL_EXPORT unsigned long __SCardImportSM2KeysNoSymmParam(long hDev, unsigned char fid, AsymKeyImportType,
                                                              const void* key, unsigned long)
{
    // Neither the form nor the length reaches ImportSM2KeyPlain, so key must point to a complete
    // structure of the size that function reads.
    return qx::Guarded<unsigned long>([&] { return ImportSM2KeyPlain(hDev, fid, key); }, CKR_GENERAL_ERROR);
}

KEYMODEL_EXPORT unsigned long __SCardImportSessionKey(long hDev, SymmKeyID, QXA_AsymAID alg, unsigned char fid,
                                                      unsigned char* wrapped, unsigned long len)
{
    // The SymmKeyID is dropped here as well; alg and fid choose the key that the wrapped data is
    // meant for.
    return qx::Guarded<unsigned long>([&] { return ImportSessionKey(hDev, alg, fid, wrapped, len); },
                                      CKR_GENERAL_ERROR);
}

// ---- container index and container files (container row) -------------------

KEYMODEL_EXPORT unsigned long __NewContainer(long hDev, const char* name, short silent, unsigned long* index)
{
    // When the name exists already, the caller gets an error and a valid index at once, so index
    // is worth reading after KCR_SW_WRONG_PARAMETERS.
    return qx::Guarded<unsigned long>([&] { return keymodel::NewContainer(hDev, name, silent, index); },
                                      CKR_GENERAL_ERROR);
}

KEYMODEL_EXPORT unsigned long __OpenContainer(long hDev, const char* name, unsigned long* index)
{
    // A null name is allowed and opens the default container.
    return qx::Guarded<unsigned long>([&] { return keymodel::OpenContainer(hDev, name, index); }, CKR_GENERAL_ERROR);
}

KEYMODEL_EXPORT unsigned long __EnumContainer(long hDev, unsigned long type, short first, const void* entries,
                                              unsigned long* index, char* name)
{
    return qx::Guarded<unsigned long>([&] {
        // entries is taken as raw index bytes, 4 per container and as many as the device has
        // containers. ContainerEntry holds nothing but those 4 bytes, which is what makes the cast
        // work. Null means that the index is read from the key.
        return keymodel::EnumContainer(hDev, type, first, static_cast<const keymodel::ContainerEntry*>(entries),
                                       index, name);
    }, CKR_GENERAL_ERROR);
}

KEYMODEL_EXPORT unsigned long __DelContainer(long hDev, unsigned long index)
{
    // Destroys the container's keys and files without asking for a PIN; only the covering path in
    // NewContainer verifies one itself.
    return qx::Guarded<unsigned long>([&] { return keymodel::DelContainer(hDev, index); }, CKR_GENERAL_ERROR);
}

KEYMODEL_EXPORT unsigned long __GetContainerInfo(long hDev, unsigned long index, _QXContainerInfo* info)
{
    return qx::Guarded<unsigned long>([&] { return keymodel::GetContainerInfo(hDev, index, info); }, CKR_GENERAL_ERROR);
}

KEYMODEL_EXPORT unsigned long __BindPriKeyToContainer(long hDev, unsigned long index, unsigned long fid,
                                                      unsigned int use, QXA_AsymAID alg)
{
    // The algorithm is passed as a number and mapped to a 3-bit key type; one without a mapping
    // gives CKR_ARGUMENTS_BAD.
    return qx::Guarded<unsigned long>([&] { return keymodel::BindPriKeyToContainer(hDev, index, fid, use, alg); },
                                      CKR_GENERAL_ERROR);
}

KEYMODEL_EXPORT unsigned long __GetContainersCount(long hDev, const void* entries, unsigned long n,
                                                   unsigned long* count)
{
    return qx::Guarded<unsigned long>([&] {
        // Counts used entries among the first n only, so n must not be less than the container
        // count if the whole index is meant. With null entries the index is read from the key, and
        // n still applies.
        return keymodel::GetContainersCount(hDev, static_cast<const keymodel::ContainerEntry*>(entries), n, count);
    }, CKR_GENERAL_ERROR);
}

KEYMODEL_EXPORT unsigned long __GetFreePriKeyFID(long hDev, unsigned char* fid)
{
    return qx::Guarded<unsigned long>([&] { return keymodel::GetFreePriKeyFID(hDev, fid); }, CKR_GENERAL_ERROR);
}

KEYMODEL_EXPORT unsigned long __GetContainerName(long hDev, unsigned long index, char* name)
{
    // Success is reported as 0x9000, not 0, since the read's status word is passed through. name
    // needs room for 44 bytes and may come back without a NUL.
    return qx::Guarded<unsigned long>([&] { return keymodel::GetContainerName(hDev, index, name); }, CKR_GENERAL_ERROR);
}

KEYMODEL_EXPORT unsigned long __DelIncompleteContainers(long hDev, QXA_AsymAID)
{
    // The algorithm is ignored, so it cannot be used to limit the clean-up to one kind of key.
    return qx::Guarded<unsigned long>([&] { return keymodel::DelIncompleteContainersOnKey(hDev); }, CKR_GENERAL_ERROR);
}

KEYMODEL_EXPORT unsigned long __WriteFileToContainer(long hDev, unsigned long index, unsigned int type,
                                                     const unsigned char* data, unsigned long len)
{
    return qx::Guarded<unsigned long>([&] { return keymodel::WriteFileToContainer(hDev, index, type, data, len); },
                                      CKR_GENERAL_ERROR);
}

KEYMODEL_EXPORT unsigned long __ReadFileFromContainer(long hDev, unsigned long index, unsigned int type,
                                                      unsigned char* data, unsigned long* len)
{
    // len works both ways: the room in data on entry, the file's length on return. With a null
    // data only the length is asked for.
    return qx::Guarded<unsigned long>([&] { return keymodel::ReadFileFromContainer(hDev, index, type, data, len); },
                                      CKR_GENERAL_ERROR);
}

KEYMODEL_EXPORT unsigned long __DeleteFileInContainer(long hDev, unsigned long index, unsigned int type)
{
    return qx::Guarded<unsigned long>([&] { return keymodel::DeleteFileInContainer(hDev, index, type); },
                                      CKR_GENERAL_ERROR);
}

KEYMODEL_EXPORT unsigned long __GetRelativeFIDInContainer(long hDev, unsigned int, unsigned long sourceFID,
                                                          unsigned int destinationType, unsigned long* destinationFID,
                                                          unsigned long* index)
{
    return qx::Guarded<unsigned long>([&] {
        // The unnamed second argument of the export is dropped, so the source is identified by its
        // file ID alone.
        return keymodel::GetRelativeFIDInContainer(hDev, sourceFID, destinationType, destinationFID, index);
    }, CKR_GENERAL_ERROR);
}

KEYMODEL_EXPORT unsigned long __PrepareBinFile(long hDev, unsigned long fid, unsigned long size)
{
    return qx::Guarded<unsigned long>([&] { return keymodel::PrepareBinFile(hDev, fid, size); }, CKR_GENERAL_ERROR);
}

// ---- signing and transactions on keys with a display ------------------------

KEYMODEL_EXPORT unsigned long __AsymSign_Prepare(long hDev, QXA_HashAID hash, QXA_AsymAID alg, unsigned int use,
                                                 unsigned long fid, CProtectedPIN* pin, unsigned int inputType,
                                                 const unsigned char* data, unsigned long len, unsigned char* out,
                                                 unsigned long* outLen, short* isTrade)
{
    return qx::Guarded<unsigned long>([&] {
        // isTrade and the output buffer are handed on together, so what the caller does next
        // depends on what AsymSignPrepare puts there.
        return AsymSignPrepare(hDev, hash, alg, use, fid, pin, inputType, data, len, out, outLen, isTrade);
    }, CKR_GENERAL_ERROR);
}

KEYMODEL_EXPORT unsigned long __AsymSign_ProcTrade(long hDev, QXA_AsymAID, unsigned long, const unsigned char* data,
                                                   unsigned long len)
{
    // The algorithm and the file ID are not passed on. Only the device and the data reach the
    // module, so the key cannot be chosen anew at this step.
    return qx::Guarded<unsigned long>([&] { return AsymSignProcTrade(hDev, data, len); }, CKR_GENERAL_ERROR);
}

KEYMODEL_EXPORT unsigned long __AsymSign_GetTradeSignature(long hDev, unsigned char* sig, unsigned long* sigLen)
{
    // Nothing but hDev ties this call to the transaction before it, so the calls of one signature
    // must use the same device handle.
    return qx::Guarded<unsigned long>([&] { return AsymSignGetTradeSignature(hDev, sig, sigLen); }, CKR_GENERAL_ERROR);
}

// ---- application directory (device slots 15, 16, 17) ------------------------

KEYMODEL_EXPORT unsigned long __SCardInitADF(long hDev, const char* szLabel, unsigned char, CProtectedPIN* pUserPIN,
                                             unsigned long, unsigned char, unsigned char*, unsigned long,
                                             unsigned char)
{
    // Of the long parameter list only the label and the user PIN are used; values given for the
    // unnamed parameters have no effect.
    return qx::Guarded<unsigned long>([&] { return keymodel::InitADF(hDev, szLabel, pUserPIN); }, CKR_GENERAL_ERROR);
}

KEYMODEL_EXPORT unsigned long __SCardCreateADF(long hDev, const char* szName, unsigned char* pbUserPIN,
                                               unsigned long dwUserPINLen, unsigned char bUserRetry,
                                               unsigned char* pbSOPIN, unsigned long dwSOPINLen,
                                               unsigned char bSORetry, const char* szLabel, char*,
                                               unsigned short wDFID, unsigned short wDFRights)
{
    // The PINs come as plain bytes with lengths here, unlike the CProtectedPIN objects of the PIN
    // commands. A throw is reported as KCR_CREATE_APP_FAILED, so the caller sees which operation
    // failed and not just a general error.
    return qx::Guarded<unsigned long>([&] {
        return keymodel::CreateADF(hDev, szName, pbUserPIN, dwUserPINLen, bUserRetry, pbSOPIN, dwSOPINLen, bSORetry,
                                   szLabel, wDFID, wDFRights);
    }, KCR_CREATE_APP_FAILED);
}

KEYMODEL_EXPORT unsigned long __SCardEraseEF(long hDev, unsigned short wFID)
{
    // A throw gives KCR_ERASE_FAILED, again a result specific to the operation.
    return qx::Guarded<unsigned long>([&] { return keymodel::EraseEF(hDev, wFID); }, KCR_ERASE_FAILED);
}

// The same check, spelled out: each export has exactly its slot's type.
#define KEYMODEL_SAME_TYPE(name) \
    static_assert(std::is_same<decltype(::name), FN_##name>::value, #name " differs from its slot type");
// Drops the slot so that the two-argument lists can share the one-argument check.
#define KEYMODEL_SAME_SLOT_TYPE(slot, name) KEYMODEL_SAME_TYPE(name)
// Expands to one static_assert per export, with the function's name in the message. The same three
// lists are used as for the declarations at the top, so a name added to a list is covered in both
// places.
KEYMODEL_DEVREF_NAMES(KEYMODEL_SAME_SLOT_TYPE)
KEYMODEL_CONTAINER_NAMES(KEYMODEL_SAME_SLOT_TYPE)
KEYMODEL_BINDING_NAMES(KEYMODEL_SAME_TYPE)
