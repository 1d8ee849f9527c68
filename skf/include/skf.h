/* skf.h - the smart-key interface (GM/T 0016) of libqxskf_NKLB: result
 * codes, algorithm identifiers and every exported SKF_ function.
 *
 * Records and basic types are in skf_types.h (BOOL is 16 bits wide). Every
 * function returns a 32-bit SAR code. Length convention: a null output
 * buffer asks for the length (stored, SAR_OK); a stated length below the
 * one needed gives SAR_BUFFER_TOO_SMALL with the needed length stored, unless
 * a function says otherwise. The four certificate-file extensions
 * SKF_WriteCert, SKF_ReadCert, SKF_CreateCert and SKF_DelectCert are C++
 * functions (exported under their mangled names only).
 *
 * Applications usually open the library with dlopen and take each function
 * by name; the SKF_PFN_ pointer types below serve that use. */
#ifndef QX_SKF_H
#define QX_SKF_H

#include "skf_types.h"

/* ---- Result codes ---- */
#define SAR_OK 0x00000000u
/* Failure codes are nonzero but have the top bit clear, so compare a result with SAR_OK. A test
   for a negative value would miss every failure: 0x0A000001 read as a signed 32-bit integer is
   167772161. */
#define SAR_FAIL 0x0A000001u
#define SAR_UNKNOWNERR 0x0A000002u
#define SAR_NOTSUPPORTYETERR 0x0A000003u
#define SAR_FILEERR 0x0A000004u
/* Device, application, container and key handles are all void pointers to the compiler, so passing
   one kind where another is expected still compiles. Such a mix-up can only come to light at run
   time. */
#define SAR_INVALIDHANDLEERR 0x0A000005u
#define SAR_INVALIDPARAMERR 0x0A000006u
#define SAR_READFILEERR 0x0A000007u
#define SAR_WRITEFILEERR 0x0A000008u
#define SAR_NAMELENERR 0x0A000009u
#define SAR_KEYUSAGEERR 0x0A00000Au
#define SAR_MODULUSLENERR 0x0A00000Bu
#define SAR_NOTINITIALIZEERR 0x0A00000Cu
#define SAR_OBJERR 0x0A00000Du
#define SAR_MEMORYERR 0x0A00000Eu
#define SAR_TIMEOUTERR 0x0A00000Fu
#define SAR_INDATALENERR 0x0A000010u
#define SAR_INDATAERR 0x0A000011u
#define SAR_GENRANDERR 0x0A000012u
#define SAR_HASHOBJERR 0x0A000013u
#define SAR_HASHERR 0x0A000014u
#define SAR_GENRSAKEYERR 0x0A000015u
#define SAR_RSAMODULUSLENERR 0x0A000016u
#define SAR_CSPIMPRTPUBKEYERR 0x0A000017u
#define SAR_RSAENCERR 0x0A000018u
#define SAR_RSADECERR 0x0A000019u
#define SAR_HASHNOTEQUALERR 0x0A00001Au
#define SAR_KEYNOTFOUNTERR 0x0A00001Bu
#define SAR_CERTNOTFOUNTERR 0x0A00001Cu
#define SAR_NOTEXPORTERR 0x0A00001Du
#define SAR_DECRYPTPADERR 0x0A00001Eu
#define SAR_MACLENERR 0x0A00001Fu
/* The length argument is both input and output. After this result it holds the needed length, not
   the size of the caller's buffer: with a 16-byte buffer and 32 bytes needed it now says 32.
   Enlarge the buffer before calling again, because repeating the call with the old buffer would
   claim room that it does not have. */
#define SAR_BUFFER_TOO_SMALL 0x0A000020u
#define SAR_KEYINFOTYPEERR 0x0A000021u
#define SAR_NOT_EVENTERR 0x0A000022u
#define SAR_DEVICE_REMOVED 0x0A000023u
/* This value is fixed and carries no count of the tries left. VerifyPIN, ChangePIN and UnblockPIN
   have a separate pulRetryCount parameter for that, so a caller that reports the count needs both
   the result and that variable. */
#define SAR_PIN_INCORRECT 0x0A000024u
/* A different value from SAR_PIN_INCORRECT, so a caller that loops on wrong PINs must test for
   both codes. Treating every failure as a wrong PIN would keep prompting when this one comes back. */
#define SAR_PIN_LOCKED 0x0A000025u
#define SAR_PIN_INVALID 0x0A000026u
#define SAR_PIN_LEN_RANGE 0x0A000027u
#define SAR_USER_ALREADY_LOGGED_IN 0x0A000028u
#define SAR_USER_PIN_NOT_INITIALIZED 0x0A000029u
#define SAR_USER_TYPE_INVALID 0x0A00002Au
#define SAR_APPLICATION_NAME_INVALID 0x0A00002Bu
#define SAR_APPLICATION_EXISTS 0x0A00002Cu
#define SAR_USER_NOT_LOGGED_IN 0x0A00002Du
#define SAR_APPLICATION_NOT_EXISTS 0x0A00002Eu
#define SAR_FILE_ALREADY_EXIST 0x0A00002Fu
#define SAR_NO_ROOM 0x0A000030u
#define SAR_FILE_NOT_EXIST 0x0A000031u
/* The codes from 0x0A000001 to this one run without a gap, so the low byte (1 to 0x32) can index a
   message table of 51 entries with entry 0 left for SAR_OK. */
#define SAR_REACH_MAX_CONTAINER_COUNT 0x0A000032u
/* This provider's own codes. */
#define SAR_NO_FREE_APPLICATION_DF 0x0A000033u
/* This value stands apart from the run above, which ends at 0x33 with the provider's codes
   included. A table indexed by the low byte needs a range check or a separate case here, since
   0x84 is 132. */
#define SAR_CONTAINER_NOT_FOUND 0x0A000084u

/* ---- Algorithm identifiers (GM/T 0006) ---- */
#define SGD_SM1_ECB 0x00000101u
/* In the symmetric identifiers the low byte gives the mode (0x01 ECB, 0x02 CBC, 0x10 MAC) and the
   byte above it the cipher (0x01 SM1, 0x02 SSF33, 0x04 SM4). The modes of one cipher therefore
   differ only in the low byte: 0x0101, 0x0102 and 0x0110. */
#define SGD_SM1_CBC 0x00000102u
#define SGD_SM1_MAC 0x00000110u
#define SGD_SSF33_ECB 0x00000201u
#define SGD_SSF33_CBC 0x00000202u
#define SGD_SSF33_MAC 0x00000210u
#define SGD_SM4_ECB 0x00000401u
/* Taken apart, 0x0402 & 0xFF00 is 0x0400, the SM4 part, and 0x0402 & 0xFF is 0x02, the CBC part. A
   mask joined from several identifiers loses the pairing: SM1_ECB | SM4_CBC is 0x0503, which also
   contains all the bits of SM4_ECB (0x0401). */
#define SGD_SM4_CBC 0x00000402u
#define SGD_SM4_MAC 0x00000410u
/* The public-key identifiers set bits above the low 16, which the symmetric ones leave clear. Test
   those upper bits first when sorting an identifier of unknown kind. */
#define SGD_RSA 0x00010000u
/* The four SM2 values share 0x00020000 and differ in one bit of the second byte: 0x01, 0x02, 0x04
   or 0x08. To recognise the whole family compare id & 0x00FF0000 with 0x00020000; equality with
   this constant matches just one of the four. */
#define SGD_SM2 0x00020100u
#define SGD_SM2_1 0x00020200u
/* The second byte here is 0x04, the same as in the SM4 identifiers. A test such as (id & 0xFF00)
   == 0x0400 would take this value for SM4, so the upper bits must be part of the comparison. */
#define SGD_SM2_2 0x00020400u
#define SGD_SM2_3 0x00020800u
/* The digest identifiers are single low bits and overlap the mode bits of the ciphers: SGD_SM4_ECB
   & SGD_SM3 is 1. Compare the whole value, or use bit tests only on a mask known to hold digests. */
#define SGD_SM3 0x00000001u
#define SGD_SHA1 0x00000002u
/* As the three digests have one bit each, a set of them can be held in one mask without loss: SM3
   | SHA256 is 5, and 5 & SGD_SHA1 is 0. */
#define SGD_SHA256 0x00000004u

/* ---- Rights, PIN types, events, device states ---- */
#define SECURE_NEVER_ACCOUNT 0x00000000u
/* The rights are bit masks. This one is zero and so shares no bit with any account, which means it
   has to be tested by equality; rights & SECURE_NEVER_ACCOUNT is always 0. */
#define SECURE_ADM_ACCOUNT 0x00000001u
/* Administrator and user occupy separate bits, so both can be granted at once: 0x01 | 0x10 is
   0x11. */
#define SECURE_USER_ACCOUNT 0x00000010u
/* All eight low bits are set, so a bit test for the administrator (0x01) or the user (0x10)
   succeeds on this value too. No special case is needed when rights are checked by masking. */
#define SECURE_ANYONE_ACCOUNT 0x000000FFu
#define ADMIN_TYPE 0u
/* PIN types are small numbers and not the account masks above. SECURE_ADM_ACCOUNT is 1, the same
   as USER_TYPE, so passing the administrator's mask as ulPINType would select the user's PIN
   without a compiler warning. */
#define USER_TYPE 1u
#define DEV_ABSENT_STATE 0u
#define DEV_PRESENT_STATE 1u
/* Events and states are separate sets of values. Here 1 matches DEV_PRESENT_STATE, but a removal
   is 2 while absence is 0, so a value from WaitForDevEvent must not be compared with the state
   constants. */
#define DEV_EVENT_INSERTED 1u
/* Neither event is zero, so a caller that clears its event variable before the wait can tell an
   untouched variable from both events. */
#define DEV_EVENT_REMOVED 2u

/* Device names: this prefix, then the slot number in hexadecimal. */
#define SKF_DEVICE_NAME_PREFIX "QUILLONIX_USBKey_"
/* The one application the key carries. */
#define SKF_APPLICATION_NAME "QuillVELA"

/* Record kinds of the shared log (LogStructKind) used for SKF records. */
#define SKF_LOG_UKEYINFO 8
/* These numbers select a record layout in a log shared with other record kinds. Changing one would
   make a record be taken for another kind, so new kinds need unused numbers. */
#define SKF_LOG_DEVINFO 9
#define SKF_LOG_FILEATTRIBUTE 10
/* The number 11 is skipped between the file attributes and this kind. Code that handles these
   kinds must not assume that the range from 8 to 15 is complete. */
#define SKF_LOG_RSAPUBLICKEYBLOB 12
#define SKF_LOG_ECCPUBLICKEYBLOB 13
#define SKF_LOG_ECCCIPHERBLOB 14
#define SKF_LOG_ECCSIGNATUREBLOB 15

/* The name contains no slash, so dlopen looks for it along the loader's search path and not in the
   current directory. A program that keeps the library elsewhere must put the directory in front
   itself. */
#define SKF_LIBRARY_FILE "libqxskf_NKLB.so"

/* X(return, name without its SKF_ prefix, parameter list) for every
 * function with a plain C name. */
#define SKF_FUNCTION_LIST(X)                                                                                   \
    /* devices */                                                                                              \
    X(ULONG, WaitForDevEvent, (LPSTR szDevName, ULONG* pulDevNameLen, ULONG* pulEvent))                    \
    X(ULONG, CancelWaitForDevEvent, (void))                                                                \
    X(ULONG, EnumDev, (BOOL bPresent, LPSTR szNameList, ULONG* pulSize))                                   \
    X(ULONG, ConnectDev, (LPSTR szName, DEVHANDLE* phDev))                                                 \
    X(ULONG, DisConnectDev, (DEVHANDLE hDev))                                                              \
    X(ULONG, GetDevState, (LPSTR szDevName, ULONG* pulDevState))                                           \
    X(ULONG, SetLabel, (DEVHANDLE hDev, LPSTR szLabel))                                                    \
    X(ULONG, GetDevInfo, (DEVHANDLE hDev, DEVINFO* pDevInfo))                                              \
    X(ULONG, LockDev, (DEVHANDLE hDev, ULONG ulTimeOut))                                                    \
    X(ULONG, UnlockDev, (DEVHANDLE hDev))                                                                  \
    X(ULONG, Transmit,                                                                                     \
      (DEVHANDLE hDev, BYTE* pbCommand, ULONG ulCommandLen, BYTE* pbData, ULONG* pulDataLen))                  \
    X(ULONG, GetUkeyInfo, (LPSTR szName, UkeyInfo* pUkeyInfo))                                             \
    /* access control */                                                                                       \
    X(ULONG, ChangeDevAuthKey, (DEVHANDLE hDev, BYTE* pbKeyValue, ULONG ulKeyLen))                         \
    X(ULONG, DevAuth, (DEVHANDLE hDev, BYTE* pbAuthData, ULONG ulLen))                                     \
    X(ULONG, ChangePIN,                                                                                    \
      (HAPPLICATION hApplication, ULONG ulPINType, LPSTR szOldPIN, LPSTR szNewPIN, ULONG* pulRetryCount))      \
    X(ULONG, GetPINInfo,                                                                                   \
      (HAPPLICATION hApplication, ULONG ulPINType, ULONG* pulMaxRetryCount, ULONG* pulRemainRetryCount,        \
       BOOL* pbDefaultPin))                                                                                    \
    X(ULONG, VerifyPIN, (HAPPLICATION hApplication, ULONG ulPINType, LPSTR szPIN, ULONG* pulRetryCount))   \
    X(ULONG, UnblockPIN,                                                                                   \
      (HAPPLICATION hApplication, LPSTR szAdminPIN, LPSTR szNewUserPIN, ULONG* pulRetryCount))                 \
    X(ULONG, ClearSecureState, (HAPPLICATION hApplication))                                                \
    /* applications */                                                                                         \
    X(ULONG, CreateApplication,                                                                            \
      (DEVHANDLE hDev, LPSTR szAppName, LPSTR szAdminPIN, DWORD dwAdminPinRetryCount, LPSTR szUserPIN,         \
       DWORD dwUserPinRetryCount, DWORD dwCreateFileRights, HAPPLICATION* phApplication))                      \
    X(ULONG, EnumApplication, (DEVHANDLE hDev, LPSTR szAppName, ULONG* pulSize))                           \
    X(ULONG, DeleteApplication, (DEVHANDLE hDev, LPSTR szAppName))                                         \
    X(ULONG, OpenApplication, (DEVHANDLE hDev, LPSTR szAppName, HAPPLICATION* phApplication))              \
    X(ULONG, CloseApplication, (HAPPLICATION hApplication))                                                \
    X(ULONG, Format,                                                                                       \
      (DEVHANDLE hDev, char* szSOPin, DWORD dwSOPinMaxRetryCount, char* szUserPin,                             \
       DWORD dwUserPinMaxRetryCount, char* szLable))                                                           \
    X(ULONG, InitToken, (LPSTR szName, LPSTR Pincode))                                                     \
    /* files */                                                                                                \
    X(ULONG, CreateFile,                                                                                   \
      (HAPPLICATION hApplication, LPSTR szFileName, ULONG ulFileSize, ULONG ulReadRights,                      \
       ULONG ulWriteRights))                                                                                   \
    X(ULONG, DeleteFile, (HAPPLICATION hApplication, LPSTR szFileName))                                    \
    X(ULONG, EnumFiles, (HAPPLICATION hApplication, LPSTR szFileList, ULONG* pulSize))                     \
    X(ULONG, GetFileInfo, (HAPPLICATION hApplication, LPSTR szFileName, FILEATTRIBUTE* pFileInfo))         \
    X(ULONG, ReadFile,                                                                                     \
      (HAPPLICATION hApplication, LPSTR szFileName, ULONG ulOffset, ULONG ulSize, BYTE* pbOutData,             \
       ULONG* pulOutLen))                                                                                      \
    X(ULONG, WriteFile,                                                                                    \
      (HAPPLICATION hApplication, LPSTR szFileName, ULONG ulOffset, BYTE* pbData, ULONG ulSize))               \
    /* containers and certificates */                                                                          \
    X(ULONG, CreateContainer, (HAPPLICATION hApplication, LPSTR szContainerName, HCONTAINER* phContainer)) \
    X(ULONG, DeleteContainer, (HAPPLICATION hApplication, LPSTR szContainerName))                          \
    X(ULONG, OpenContainer, (HAPPLICATION hApplication, LPSTR szContainerName, HCONTAINER* phContainer))   \
    X(ULONG, CloseContainer, (HCONTAINER hContainer))                                                      \
    X(ULONG, EnumContainer, (HAPPLICATION hApplication, LPSTR szContainerName, ULONG* pulSize))            \
    X(ULONG, GetContainerType, (HCONTAINER hContainer, ULONG* pulContainerType))                           \
    X(ULONG, ImportCertificate, (HCONTAINER hContainer, BOOL bSignFlag, BYTE* pbCert, ULONG ulCertLen))    \
    X(ULONG, ExportCertificate, (HCONTAINER hContainer, BOOL bSignFlag, BYTE* pbCert, ULONG* pulCertLen))  \
    /* keys on the key */                                                                                      \
    X(ULONG, GenRandom, (DEVHANDLE hDev, BYTE* pbRandom, ULONG ulRandomLen))                               \
    X(ULONG, GenExtRSAKey, (DEVHANDLE hDev, ULONG ulBitsLen, RSAPRIVATEKEYBLOB* pBlob))                    \
    X(ULONG, GenRSAKeyPair, (HCONTAINER hContainer, ULONG ulBitsLen, RSAPUBLICKEYBLOB* pBlob))             \
    X(ULONG, ImportRSAKeyPair,                                                                             \
      (HCONTAINER hContainer, ULONG ulSymAlgId, BYTE* pbWrappedKey, ULONG ulWrappedKeyLen,                     \
       BYTE* pbEncryptedData, ULONG ulEncryptedDataLen))                                                       \
    X(ULONG, RSASignData,                                                                                  \
      (HCONTAINER hContainer, BYTE* pbData, ULONG ulDataLen, BYTE* pbSignature, ULONG* pulSignLen))            \
    X(ULONG, RSASignDataEx,                                                                                \
      (HCONTAINER hContainer, ULONG ulAlgID, BYTE* pbData, ULONG ulDataLen, BYTE* pbSignature, ULONG* pulSignLen))            \
    X(ULONG, RSAVerify,                                                                                    \
      (DEVHANDLE hDev, RSAPUBLICKEYBLOB* pRSAPubKeyBlob, BYTE* pbData, ULONG ulDataLen, BYTE* pbSignature,     \
       ULONG ulSignLen))                                                                                       \
    X(ULONG, RSAExportSessionKey,                                                                          \
      (HCONTAINER hContainer, ULONG ulAlgId, RSAPUBLICKEYBLOB* pPubKey, BYTE* pbData, ULONG* pulDataLen,       \
       HANDLE* phSessionKey))                                                                                  \
    X(ULONG, ExtRSAPubKeyOperation,                                                                        \
      (DEVHANDLE hDev, RSAPUBLICKEYBLOB* pRSAPubKeyBlob, BYTE* pbInput, ULONG ulInputLen, BYTE* pbOutput,      \
       ULONG* pulOutputLen))                                                                                   \
    X(ULONG, ExtRSAPriKeyOperation,                                                                        \
      (DEVHANDLE hDev, RSAPRIVATEKEYBLOB* pRSAPriKeyBlob, BYTE* pbInput, ULONG ulInputLen, BYTE* pbOutput,     \
       ULONG* pulOutputLen))                                                                                   \
    X(ULONG, GenECCKeyPair, (HCONTAINER hContainer, ULONG ulAlgId, ECCPUBLICKEYBLOB* pBlob))               \
    X(ULONG, ImportECCKeyPair, (HCONTAINER hContainer, PENVELOPEDKEYBLOB pEnvelopedKeyBlob))               \
    X(ULONG, ECCSignData,                                                                                  \
      (HCONTAINER hContainer, BYTE* pbData, ULONG ulDataLen, PECCSIGNATUREBLOB pSignature))                    \
    X(ULONG, SM2SignDataEx,                                                                                \
      (HCONTAINER hContainer, BYTE* pbData, ULONG ulDataLen, PECCSIGNATUREBLOB pSignature))                    \
    X(ULONG, ECCVerify,                                                                                    \
      (DEVHANDLE hDev, ECCPUBLICKEYBLOB* pECCPubKeyBlob, BYTE* pbData, ULONG ulDataLen,                        \
       PECCSIGNATUREBLOB pSignature))                                                                          \
    X(ULONG, ECCExportSessionKey,                                                                          \
      (HCONTAINER hContainer, ULONG ulAlgId, ECCPUBLICKEYBLOB* pPubKey, PECCCIPHERBLOB pData,                  \
       HANDLE* phSessionKey))                                                                                  \
    X(ULONG, ExtECCEncrypt,                                                                                \
      (DEVHANDLE hDev, ECCPUBLICKEYBLOB* pECCPubKeyBlob, BYTE* pbPlainText, ULONG ulPlainTextLen,              \
       PECCCIPHERBLOB pCipherText))                                                                            \
    X(ULONG, ExtECCDecrypt,                                                                                \
      (DEVHANDLE hDev, ECCPRIVATEKEYBLOB* pECCPriKeyBlob, PECCCIPHERBLOB pCipherText, BYTE* pbPlainText,       \
       ULONG* pulPlainTextLen))                                                                                \
    X(ULONG, ExtECCSign,                                                                                   \
      (DEVHANDLE hDev, ECCPRIVATEKEYBLOB* pECCPriKeyBlob, BYTE* pbData, ULONG ulDataLen,                       \
       PECCSIGNATUREBLOB pSignature))                                                                          \
    X(ULONG, ExtECCVerify,                                                                                 \
      (DEVHANDLE hDev, ECCPUBLICKEYBLOB* pECCPubKeyBlob, BYTE* pbData, ULONG ulDataLen,                        \
       PECCSIGNATUREBLOB pSignature))                                                                          \
    X(ULONG, GenerateAgreementDataWithECC,                                                                 \
      (HCONTAINER hContainer, ULONG ulAlgId, ECCPUBLICKEYBLOB* pTempECCPubKeyBlob, BYTE* pbID, ULONG ulIDLen,  \
       HANDLE* phAgreementHandle))                                                                             \
    X(ULONG, GenerateAgreementDataAndKeyWithECC,                                                           \
      (HANDLE hContainer, ULONG ulAlgId, ECCPUBLICKEYBLOB* pSponsorECCPubKeyBlob,                              \
       ECCPUBLICKEYBLOB* pSponsorTempECCPubKeyBlob, ECCPUBLICKEYBLOB* pTempECCPubKeyBlob, BYTE* pbID,          \
       ULONG ulIDLen, BYTE* pbSponsorID, ULONG ulSponsorIDLen, HANDLE* phKeyHandle))                           \
    X(ULONG, GenerateKeyWithECC,                                                                           \
      (HANDLE hAgreementHandle, ECCPUBLICKEYBLOB* pECCPubKeyBlob, ECCPUBLICKEYBLOB* pTempECCPubKeyBlob,        \
       BYTE* pbID, ULONG ulIDLen, HANDLE* phKeyHandle))                                                        \
    X(ULONG, ExportPublicKey, (HCONTAINER hContainer, BOOL bSignFlag, BYTE* pbBlob, ULONG* pulBlobLen))    \
    X(ULONG, ImportSessionKey,                                                                             \
      (HCONTAINER hContainer, ULONG ulAlgId, BYTE* pbWrapedData, ULONG ulWrapedLen, HANDLE* phKey))            \
    X(ULONG, PrvKeyDecrypt,                                                                                \
      (HCONTAINER hContainer, ULONG ulKeySpec, PECCCIPHERBLOB pCipherText, BYTE* pbData, ULONG* pulDataLen))      \
    /* symmetric keys, digests, MACs */                                                                        \
    X(ULONG, SetSymmKey, (DEVHANDLE hDev, BYTE* pbKey, ULONG ulAlgID, HANDLE* phKey))                      \
    X(ULONG, EncryptInit, (HANDLE hKey, BLOCKCIPHERPARAM EncryptParam))                                    \
    X(ULONG, Encrypt,                                                                                      \
      (HANDLE hKey, BYTE* pbData, ULONG ulDataLen, BYTE* pbEncryptedData, ULONG* pulEncryptedLen))             \
    X(ULONG, EncryptUpdate,                                                                                \
      (HANDLE hKey, BYTE* pbData, ULONG ulDataLen, BYTE* pbEncryptedData, ULONG* pulEncryptedLen))             \
    X(ULONG, EncryptFinal, (HANDLE hKey, BYTE* pbEncryptedData, ULONG* pulEncryptedDataLen))               \
    X(ULONG, DecryptInit, (HANDLE hKey, BLOCKCIPHERPARAM DecryptParam))                                    \
    X(ULONG, Decrypt,                                                                                      \
      (HANDLE hKey, BYTE* pbEncryptedData, ULONG ulEncryptedLen, BYTE* pbData, ULONG* pulDataLen))             \
    X(ULONG, DecryptUpdate,                                                                                \
      (HANDLE hKey, BYTE* pbEncryptedData, ULONG ulEncryptedLen, BYTE* pbData, ULONG* pulDataLen))             \
    X(ULONG, DecryptFinal, (HANDLE hKey, BYTE* pbDecryptedData, ULONG* pulDecryptedDataLen))               \
    X(ULONG, DigestInit,                                                                                   \
      (DEVHANDLE hDev, ULONG ulAlgID, ECCPUBLICKEYBLOB* pPubKey, unsigned char* pucID, ULONG ulIDLen,          \
       HANDLE* phHash))                                                                                        \
    X(ULONG, Digest, (HANDLE hHash, BYTE* pbData, ULONG ulDataLen, BYTE* pbHashData, ULONG* pulHashLen))   \
    X(ULONG, DigestUpdate, (HANDLE hHash, BYTE* pbData, ULONG ulDataLen))                                  \
    X(ULONG, DigestFinal, (HANDLE hHash, BYTE* pHashData, ULONG* pulHashLen))                              \
    X(ULONG, MacInit, (HANDLE hKey, BLOCKCIPHERPARAM* pMacParam, HANDLE* phMac))                           \
    X(ULONG, Mac, (HANDLE hMac, BYTE* pbData, ULONG ulDataLen, BYTE* pbMacData, ULONG* pulMacLen))         \
    X(ULONG, MacUpdate, (HANDLE hMac, BYTE* pbData, ULONG ulDataLen))                                      \
    X(ULONG, MacFinal, (HANDLE hMac, BYTE* pbMacData, ULONG* pulMacDataLen))                               \
    X(ULONG, CloseHandle, (HANDLE hHandle))

#ifdef __cplusplus
extern "C" {
#endif

/* Turns one list entry into a function-pointer type: X(ULONG, CloseHandle, (HANDLE hHandle))
   becomes typedef ULONG(*SKF_PFN_SKF_CloseHandle)(HANDLE hHandle). The parameter list keeps its
   own parentheses in the list so that its commas do not split it into several macro arguments. */
#define SKF_DECLARE_PFN(ret, name, params) typedef ret(*SKF_PFN_SKF_##name) params;
/* The types are produced even when SKF_NO_PROTOTYPES is defined, which lets a program that loads
   by name drop the prototypes and still call with checked arguments. Types and prototypes come
   from the same list, so an edited entry changes both together. */
SKF_FUNCTION_LIST(SKF_DECLARE_PFN)
#undef SKF_DECLARE_PFN

#ifndef SKF_NO_PROTOTYPES
#define SKF_DECLARE_PROTOTYPE(ret, name, params) ret SKF_##name params;
SKF_FUNCTION_LIST(SKF_DECLARE_PROTOTYPE)
#undef SKF_DECLARE_PROTOTYPE
#endif

#ifdef __cplusplus
} /* extern "C" */

/* Certificate-file extensions by key specification (1 exchange, 2
 * signature); the handle is a container handle. C++ linkage. */
#ifndef SKF_NO_PROTOTYPES
ULONG SKF_WriteCert(long hContainer, unsigned int ulKeySpec, unsigned int ulLen, unsigned char* pCert);
/* The length is a pointer here and comes before the buffer, the reverse of SKF_ExportCertificate.
   The container handle is a long, so an HCONTAINER must be cast; that keeps the whole pointer only
   where long is as wide as a pointer, as on 64-bit Linux. */
ULONG SKF_ReadCert(long hContainer, unsigned int ulKeySpec, unsigned int* pulLen, unsigned char* pCert);
/* Takes a length but no certificate bytes; of these four functions SKF_WriteCert is the one that
   receives them. The key specification is not the bSignFlag of SKF_ImportCertificate: 1 means
   signature there as a true flag, but exchange here. */
ULONG SKF_CreateCert(long hContainer, unsigned int ulKeySpec, unsigned int ulCertLen);
/* The name and its parameter types are both part of the exported symbol. Renaming the function or
   changing a type gives a different symbol, and programs that look up the string below would no
   longer find it. */
ULONG SKF_DelectCert(long hContainer, unsigned int ulKeySpec);
#endif
#endif /* __cplusplus */

/* Their exported (mangled) names, for dlsym. */
#define SKF_SYMBOL_WRITECERT "_Z13SKF_WriteCertljjPh"
/* The digits give the length of the name, 12 characters, and the letters after it the parameters:
   l for long, j for unsigned int, Pj and Ph for pointers to unsigned int and unsigned char. It
   must agree with the prototype above, which the compiler does not check. */
#define SKF_SYMBOL_READCERT "_Z12SKF_ReadCertljPjPh"
/* The return type is not part of such a symbol. A changed return type would still be found by
   dlsym and then called wrongly, so the matching pointer type has to be updated by hand. */
#define SKF_SYMBOL_CREATECERT "_Z14SKF_CreateCertljj"
/* This symbol ends in lj, for the handle and the key specification. If the second parameter became
   unsigned long, the j would become m and a lookup of this string would return null. */
#define SKF_SYMBOL_DELECTCERT "_Z14SKF_DelectCertlj"
/* These four types are written by hand because the functions are not in SKF_FUNCTION_LIST. They
   stand outside the C++ guard, so a C program, which cannot declare a function under a mangled
   name, can still call it through a pointer from dlsym. */
typedef ULONG (*SKF_PFN_SKF_WriteCert)(long, unsigned int, unsigned int, unsigned char*);
/* The third parameter is a pointer, while the write and create types take the length by value. As
   dlsym returns an untyped address, a cast to the wrong one of these types compiles and fails only
   when called. */
typedef ULONG (*SKF_PFN_SKF_ReadCert)(long, unsigned int, unsigned int*, unsigned char*);
typedef ULONG (*SKF_PFN_SKF_CreateCert)(long, unsigned int, unsigned int);
/* A change to any of the four functions must be made in three places: the prototype, the symbol
   string and the type here. */
typedef ULONG (*SKF_PFN_SKF_DelectCert)(long, unsigned int);

#endif /* QX_SKF_H */
