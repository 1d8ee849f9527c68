// SymmEntries.cpp - the exported session-key, cipher, digest and MAC
// functions: the SKF_ frames with their log lines and handle checks. Keys,
// IVs (the BLOCKCIPHERPARAM records), plaintexts, decrypted output, digest
// input and output, MAC input and output and user IDs appear only as
// lengths or addresses; so are the ciphertexts of the bulk ciphers, which
// would otherwise copy every encrypted megabyte into the log as hex.
#include "EntryLog.h"
#include "QxskfApi.h"

using namespace skf;

// Registers a new session key object from 16 raw key bytes; there is no length argument, so pbKey
// must point to at least that many. The *_MAC identifiers are accepted too, but a key made with
// one gets SAR_NOTSUPPORTYETERR from the encrypt and decrypt steps after the Init. On success
// *phKey is the handle the cipher functions look up, until SKF_CloseHandle removes it.
SKF_API ULONG SKF_SetSymmKey(DEVHANDLE hDev, BYTE* pbKey, ULONG ulAlgID, HANDLE* phKey)
{
    // The pbKey slot carries the key length, not its address or bytes: 0x10 for a non-null
    // pointer, 0 for null.
    SKF_LOG("Enter SKF_SetSymmKey (DEVHANDLE hDev = 0x%x, BYTE *pbKey = 0x%x, ULONG ulAlgID = 0x%x)", HandleValue(hDev),
            pbKey ? 16u : 0u, ulAlgID);
    // The device is checked before the algorithm and the pointers, so an unregistered device with
    // an unknown ulAlgID still answers SAR_INVALIDHANDLEERR. This early return leaves an Enter
    // line in the log with no Exit line.
    if (!Devices().IsRegistered(hDev)) return SAR_INVALIDHANDLEERR;
    const ULONG ulRet = QXSKF_SetSymmKey(hDev, pbKey, ulAlgID, phKey);
    // *phKey is written only on SAR_OK, so on failure 0 is logged instead of whatever the caller's
    // variable held.
    SKF_LOG("Exit  SKF_SetSymmKey (DEVHANDLE hDev = 0x%x, ULONG ulAlgID = 0x%x, HANDLE *phKey = 0x%x),ulRet=0x%x",
            HandleValue(hDev), ulAlgID, ulRet == SAR_OK ? Deref(phKey) : 0u, ulRet);
    return ulRet;
}

// Starts, or restarts, the encrypting direction and drops any bytes carried from an earlier one.
// The IV and padding type are stored once per key, not per direction, so a later SKF_DecryptInit
// on the same handle replaces them.
SKF_API ULONG SKF_EncryptInit(HANDLE hKey, BLOCKCIPHERPARAM EncryptParam)
{
    SKF_LOG("Enter SKF_EncryptInit (HANDLE hKey = 0x%x, BLOCKCIPHERPARAM EncryptParam = 0x%x)", HandleValue(hKey),
            Addr(&EncryptParam));
    if (!KeyObjects().IsRegistered(hKey)) return SAR_INVALIDHANDLEERR;
    const ULONG ulRet = QXSKF_EncryptInit(hKey, EncryptParam);
    // Of the parameter record only PaddingType is logged by value, since it decides whether the
    // later steps pad.
    SKF_LOG("Exit  SKF_EncryptInit (HANDLE hKey = 0x%x, ULONG PaddingType = 0x%x),ulRet=0x%x", HandleValue(hKey),
            EncryptParam.PaddingType, ulRet);
    return ulRet;
}

// Encrypts a whole message in one call. With padding, 20 bytes give 32 and 16 bytes also give 32;
// without it, 20 bytes fail with SAR_INDATALENERR. Success ends the direction, so another message
// needs SKF_EncryptInit again, while a call answered with just the length leaves it begun.
SKF_API ULONG SKF_Encrypt(HANDLE hKey, BYTE* pbData, ULONG ulDataLen, BYTE* pbEncryptedData, ULONG* pulEncryptedLen)
{
    SKF_LOG(
        "Enter SKF_Encrypt (HANDLE hKey = 0x%x, BYTE *pbData = 0x%x, ULONG ulDataLen = 0x%x, ULONG "
        "*pulEncryptedLen = 0x%x)",
        HandleValue(hKey), ulDataLen, ulDataLen, Deref(pulEncryptedLen));
    if (!KeyObjects().IsRegistered(hKey)) return SAR_INVALIDHANDLEERR;
    const ULONG ulRet = QXSKF_Encrypt(hKey, pbData, ulDataLen, pbEncryptedData, pulEncryptedLen);
    // OutLen needs ulRet as well as the pointers, so this line has to come after the call.
    SKF_LOG(
        "Exit  SKF_Encrypt (HANDLE hKey = 0x%x, ULONG ulDataLen = 0x%x, BYTE *pbEncryptedData = 0x%x, ULONG "
        "*pulEncryptedLen = 0x%x),ulRet=0x%x",
        HandleValue(hKey), ulDataLen, OutLen(ulRet, pbEncryptedData, pulEncryptedLen), Deref(pulEncryptedLen), ulRet);
    return ulRet;
}

// Emits whole blocks but always holds back the last 1 to 16 bytes for SKF_EncryptFinal. From an
// empty carry, 40 bytes give 32 out and keep 8; 8 more make exactly 16, which gives 0 out and
// keeps all 16. When the total is 16 or less, a null output buffer reports 0 and consumes nothing.
SKF_API ULONG SKF_EncryptUpdate(HANDLE hKey, BYTE* pbData, ULONG ulDataLen, BYTE* pbEncryptedData,
                                ULONG* pulEncryptedLen)
{
    SKF_LOG(
        "Enter SKF_EncryptUpdate (HANDLE hKey = 0x%x, BYTE *pbData = 0x%x, ULONG ulDataLen = 0x%x, ULONG "
        "*pulEncryptedLen = 0x%x)",
        HandleValue(hKey), ulDataLen, ulDataLen, Deref(pulEncryptedLen));
    if (!KeyObjects().IsRegistered(hKey)) return SAR_INVALIDHANDLEERR;
    const ULONG ulRet = QXSKF_EncryptUpdate(hKey, pbData, ulDataLen, pbEncryptedData, pulEncryptedLen);
    SKF_LOG(
        "Exit  SKF_EncryptUpdate (HANDLE hKey = 0x%x, ULONG ulDataLen = 0x%x, BYTE *pbEncryptedData = 0x%x, ULONG "
        "*pulEncryptedLen = 0x%x),ulRet=0x%x",
        HandleValue(hKey), ulDataLen, OutLen(ulRet, pbEncryptedData, pulEncryptedLen), Deref(pulEncryptedLen), ulRet);
    return ulRet;
}

// Flushes the held-back bytes and ends the direction. With padding, 8 carried bytes give 16 and 16
// give 32; without it, 16 give 16 and 8 fail with SAR_INDATALENERR.
SKF_API ULONG SKF_EncryptFinal(HANDLE hKey, BYTE* pbEncryptedData, ULONG* pulEncryptedDataLen)
{
    SKF_LOG("Enter SKF_EncryptFinal (HANDLE hKey = 0x%x, ULONG *pulEncryptedDataLen = 0x%x)", HandleValue(hKey),
            Deref(pulEncryptedDataLen));
    if (!KeyObjects().IsRegistered(hKey)) return SAR_INVALIDHANDLEERR;
    const ULONG ulRet = QXSKF_EncryptFinal(hKey, pbEncryptedData, pulEncryptedDataLen);
    SKF_LOG(
        "Exit  SKF_EncryptFinal (HANDLE hKey = 0x%x, BYTE *pbEncryptedData = 0x%x, ULONG *pulEncryptedDataLen = "
        "0x%x),ulRet=0x%x",
        HandleValue(hKey), OutLen(ulRet, pbEncryptedData, pulEncryptedDataLen), Deref(pulEncryptedDataLen), ulRet);
    return ulRet;
}

// Starts the decrypting direction with its own carry, separate from the encrypting one. A
// registered handle that is not a session key answers SAR_KEYINFOTYPEERR here, but SAR_KEYUSAGEERR
// in SKF_EncryptInit.
SKF_API ULONG SKF_DecryptInit(HANDLE hKey, BLOCKCIPHERPARAM DecryptParam)
{
    SKF_LOG("Enter SKF_DecryptInit (HANDLE hKey = 0x%x, BLOCKCIPHERPARAM DecryptParam = 0x%x)", HandleValue(hKey),
            Addr(&DecryptParam));
    if (!KeyObjects().IsRegistered(hKey)) return SAR_INVALIDHANDLEERR;
    const ULONG ulRet = QXSKF_DecryptInit(hKey, DecryptParam);
    SKF_LOG("Exit  SKF_DecryptInit (HANDLE hKey = 0x%x, ULONG PaddingType = 0x%x),ulRet=0x%x", HandleValue(hKey),
            DecryptParam.PaddingType, ulRet);
    return ulRet;
}

// Decrypts a whole message whose length must be a multiple of 16. With padding, the last block is
// decrypted first, so even a length query runs the cipher and gets the exact size: 32 bytes whose
// last plain byte is 12 give 16 + 4 = 20. A bad padding returns SAR_DECRYPTPADERR and leaves the
// direction begun.
SKF_API ULONG SKF_Decrypt(HANDLE hKey, BYTE* pbEncryptedData, ULONG ulEncryptedLen, BYTE* pbData, ULONG* pulDataLen)
{
    SKF_LOG(
        "Enter SKF_Decrypt (HANDLE hKey = 0x%x, BYTE *pbEncryptedData = 0x%x, ULONG ulEncryptedLen = 0x%x, ULONG "
        "*pulDataLen = 0x%x)",
        HandleValue(hKey), ulEncryptedLen, ulEncryptedLen, Deref(pulDataLen));
    if (!KeyObjects().IsRegistered(hKey)) return SAR_INVALIDHANDLEERR;
    const ULONG ulRet = QXSKF_Decrypt(hKey, pbEncryptedData, ulEncryptedLen, pbData, pulDataLen);
    // The pbData slot repeats the length so that no plaintext reaches the log. It is read whatever
    // the result, so after a failure it may just be the caller's own value.
    SKF_LOG(
        "Exit  SKF_Decrypt (HANDLE hKey = 0x%x, ULONG ulEncryptedLen = 0x%x, BYTE *pbData = 0x%x, ULONG "
        "*pulDataLen = 0x%x),ulRet=0x%x",
        HandleValue(hKey), ulEncryptedLen, Deref(pulDataLen), Deref(pulDataLen), ulRet);
    return ulRet;
}

// Holds back the last block even when the input is whole blocks: 32 bytes from an empty carry give
// 16 out and keep 16. SKF_DecryptFinal depends on this, as it must see the padding before
// releasing that block.
SKF_API ULONG SKF_DecryptUpdate(HANDLE hKey, BYTE* pbEncryptedData, ULONG ulEncryptedLen, BYTE* pbData,
                                ULONG* pulDataLen)
{
    SKF_LOG(
        "Enter SKF_DecryptUpdate (HANDLE hKey = 0x%x, BYTE *pbEncryptedData = 0x%x, ULONG ulEncryptedLen = 0x%x, "
        "ULONG *pulDataLen = 0x%x)",
        HandleValue(hKey), ulEncryptedLen, ulEncryptedLen, Deref(pulDataLen));
    if (!KeyObjects().IsRegistered(hKey)) return SAR_INVALIDHANDLEERR;
    const ULONG ulRet = QXSKF_DecryptUpdate(hKey, pbEncryptedData, ulEncryptedLen, pbData, pulDataLen);
    SKF_LOG(
        "Exit  SKF_DecryptUpdate (HANDLE hKey = 0x%x, ULONG ulEncryptedLen = 0x%x, BYTE *pbData = 0x%x, ULONG "
        "*pulDataLen = 0x%x),ulRet=0x%x",
        HandleValue(hKey), ulEncryptedLen, Deref(pulDataLen), Deref(pulDataLen), ulRet);
    return ulRet;
}

// Needs exactly 16 carried bytes, otherwise it answers SAR_INVALIDPARAMERR. A null buffer reports
// 16 as an upper bound; the real call may give less, down to 0 when the whole block is padding. A
// short buffer gets SAR_BUFFER_TOO_SMALL with the needed length, and the call can be repeated
// because the direction is still begun.
SKF_API ULONG SKF_DecryptFinal(HANDLE hKey, BYTE* pbDecryptedData, ULONG* pulDecryptedDataLen)
{
    SKF_LOG("Enter SKF_DecryptFinal (HANDLE hKey = 0x%x, ULONG *pulDecryptedDataLen = 0x%x)", HandleValue(hKey),
            Deref(pulDecryptedDataLen));
    if (!KeyObjects().IsRegistered(hKey)) return SAR_INVALIDHANDLEERR;
    const ULONG ulRet = QXSKF_DecryptFinal(hKey, pbDecryptedData, pulDecryptedDataLen);
    SKF_LOG(
        "Exit  SKF_DecryptFinal (HANDLE hKey = 0x%x, BYTE *pbDecryptedData = 0x%x, ULONG *pulDecryptedDataLen = "
        "0x%x),ulRet=0x%x",
        HandleValue(hKey), Deref(pulDecryptedDataLen), Deref(pulDecryptedDataLen), ulRet);
    return ulRet;
}

// Checks the device registry because no hash object exists yet. The handle given back must be in
// the KeyObjects registry, or the digest calls below will refuse it.
SKF_API ULONG SKF_DigestInit(DEVHANDLE hDev, ULONG ulAlgID, ECCPUBLICKEYBLOB* pPubKey, unsigned char* pucID,
                             ULONG ulIDLen, HANDLE* phHash)
{
    // The %i conversion takes two arguments, the record tag and then the pointer. Dropping either
    // would shift the ID lengths that follow.
    SKF_LOG(
        "Enter SKF_DigestInit (DEVHANDLE hDev = 0x%x, ULONG ulAlgID = 0x%x, ECCPUBLICKEYBLOB *pPubKey = %i, "
        "unsigned char *pucID = 0x%x, ULONG ulIDLen = 0x%x)",
        HandleValue(hDev), ulAlgID, SKF_LOG_ECCPUBLICKEYBLOB, pPubKey, ulIDLen, ulIDLen);
    if (!Devices().IsRegistered(hDev)) return SAR_INVALIDHANDLEERR;
    const ULONG ulRet = QXSKF_DigestInit(hDev, ulAlgID, pPubKey, pucID, ulIDLen, phHash);
    SKF_LOG(
        "Exit  SKF_DigestInit (DEVHANDLE hDev = 0x%x, ULONG ulAlgID = 0x%x, ULONG ulIDLen = 0x%x, HANDLE *phHash = "
        "0x%x),ulRet=0x%x",
        HandleValue(hDev), ulAlgID, ulIDLen, ulRet == SAR_OK ? Deref(phHash) : 0u, ulRet);
    return ulRet;
}

SKF_API ULONG SKF_Digest(HANDLE hHash, BYTE* pbData, ULONG ulDataLen, BYTE* pbHashData, ULONG* pulHashLen)
{
    SKF_LOG(
        "Enter SKF_Digest (HANDLE hHash = 0x%x, BYTE *pbData = 0x%x, ULONG ulDataLen = 0x%x, ULONG *pulHashLen = "
        "0x%x)",
        HandleValue(hHash), ulDataLen, ulDataLen, Deref(pulHashLen));
    // Keys, hashes and MACs share one registry, so this proves only that the handle is live, not
    // that it is a hash.
    if (!KeyObjects().IsRegistered(hHash)) return SAR_INVALIDHANDLEERR;
    const ULONG ulRet = QXSKF_Digest(hHash, pbData, ulDataLen, pbHashData, pulHashLen);
    SKF_LOG(
        "Exit  SKF_Digest (HANDLE hHash = 0x%x, ULONG ulDataLen = 0x%x, BYTE *pbHashData = 0x%x, ULONG "
        "*pulHashLen = 0x%x),ulRet=0x%x",
        HandleValue(hHash), ulDataLen, Deref(pulHashLen), Deref(pulHashLen), ulRet);
    return ulRet;
}

SKF_API ULONG SKF_DigestUpdate(HANDLE hHash, BYTE* pbData, ULONG ulDataLen)
{
    SKF_LOG("Enter SKF_DigestUpdate (HANDLE hHash = 0x%x, BYTE *pbData = 0x%x, ULONG ulDataLen = 0x%x)",
            HandleValue(hHash), ulDataLen, ulDataLen);
    if (!KeyObjects().IsRegistered(hHash)) return SAR_INVALIDHANDLEERR;
    const ULONG ulRet = QXSKF_DigestUpdate(hHash, pbData, ulDataLen);
    SKF_LOG("Exit  SKF_DigestUpdate (HANDLE hHash = 0x%x, ULONG ulDataLen = 0x%x),ulRet=0x%x", HandleValue(hHash),
            ulDataLen, ulRet);
    return ulRet;
}

SKF_API ULONG SKF_DigestFinal(HANDLE hHash, BYTE* pHashData, ULONG* pulHashLen)
{
    SKF_LOG("Enter SKF_DigestFinal (HANDLE hHash = 0x%x, ULONG *pulHashLen = 0x%x)", HandleValue(hHash),
            Deref(pulHashLen));
    if (!KeyObjects().IsRegistered(hHash)) return SAR_INVALIDHANDLEERR;
    const ULONG ulRet = QXSKF_DigestFinal(hHash, pHashData, pulHashLen);
    SKF_LOG("Exit  SKF_DigestFinal (HANDLE hHash = 0x%x, BYTE *pHashData = 0x%x, ULONG *pulHashLen = 0x%x),ulRet=0x%x",
            HandleValue(hHash), Deref(pulHashLen), Deref(pulHashLen), ulRet);
    return ulRet;
}

// Takes a session key handle and gives back a separate MAC handle, which the MAC calls below
// expect in place of hKey.
SKF_API ULONG SKF_MacInit(HANDLE hKey, BLOCKCIPHERPARAM* pMacParam, HANDLE* phMac)
{
    SKF_LOG("Enter SKF_MacInit (HANDLE hKey = 0x%x, BLOCKCIPHERPARAM *pMacParam = 0x%x)", HandleValue(hKey),
            Addr(pMacParam));
    if (!KeyObjects().IsRegistered(hKey)) return SAR_INVALIDHANDLEERR;
    const ULONG ulRet = QXSKF_MacInit(hKey, pMacParam, phMac);
    // PaddingType is not logged here, unlike in SKF_EncryptInit: the parameters come by pointer,
    // and reading them would need a null check first.
    SKF_LOG("Exit  SKF_MacInit (HANDLE hKey = 0x%x, HANDLE *phMac = 0x%x),ulRet=0x%x", HandleValue(hKey),
            ulRet == SAR_OK ? Deref(phMac) : 0u, ulRet);
    return ulRet;
}

SKF_API ULONG SKF_Mac(HANDLE hMac, BYTE* pbData, ULONG ulDataLen, BYTE* pbMacData, ULONG* pulMacLen)
{
    SKF_LOG("Enter SKF_Mac (HANDLE hMac = 0x%x, BYTE *pbData = 0x%x, ULONG ulDataLen = 0x%x, ULONG *pulMacLen = 0x%x)",
            HandleValue(hMac), ulDataLen, ulDataLen, Deref(pulMacLen));
    // The check is on the MAC's own handle; the session key's handle is not seen again after
    // SKF_MacInit.
    if (!KeyObjects().IsRegistered(hMac)) return SAR_INVALIDHANDLEERR;
    const ULONG ulRet = QXSKF_Mac(hMac, pbData, ulDataLen, pbMacData, pulMacLen);
    SKF_LOG(
        "Exit  SKF_Mac (HANDLE hMac = 0x%x, ULONG ulDataLen = 0x%x, BYTE *pbMacData = 0x%x, ULONG *pulMacLen = "
        "0x%x),ulRet=0x%x",
        HandleValue(hMac), ulDataLen, Deref(pulMacLen), Deref(pulMacLen), ulRet);
    return ulRet;
}

SKF_API ULONG SKF_MacUpdate(HANDLE hMac, BYTE* pbData, ULONG ulDataLen)
{
    SKF_LOG("Enter SKF_MacUpdate (HANDLE hMac = 0x%x, BYTE *pbData = 0x%x, ULONG ulDataLen = 0x%x)", HandleValue(hMac),
            ulDataLen, ulDataLen);
    if (!KeyObjects().IsRegistered(hMac)) return SAR_INVALIDHANDLEERR;
    const ULONG ulRet = QXSKF_MacUpdate(hMac, pbData, ulDataLen);
    SKF_LOG("Exit  SKF_MacUpdate (HANDLE hMac = 0x%x, ULONG ulDataLen = 0x%x),ulRet=0x%x", HandleValue(hMac), ulDataLen,
            ulRet);
    return ulRet;
}

SKF_API ULONG SKF_MacFinal(HANDLE hMac, BYTE* pbMacData, ULONG* pulMacDataLen)
{
    SKF_LOG("Enter SKF_MacFinal (HANDLE hMac = 0x%x, ULONG *pulMacDataLen = 0x%x)", HandleValue(hMac),
            Deref(pulMacDataLen));
    if (!KeyObjects().IsRegistered(hMac)) return SAR_INVALIDHANDLEERR;
    const ULONG ulRet = QXSKF_MacFinal(hMac, pbMacData, pulMacDataLen);
    // The pbMacData slot holds the length, which keeps the MAC value itself out of the log.
    SKF_LOG("Exit  SKF_MacFinal (HANDLE hMac = 0x%x, BYTE *pbMacData = 0x%x, ULONG *pulMacDataLen = 0x%x),ulRet=0x%x",
            HandleValue(hMac), Deref(pulMacDataLen), Deref(pulMacDataLen), ulRet);
    return ulRet;
}

// Closes a handle of any kind held in the shared registry. A cipher call already running keeps its
// own shared reference to the key, so the object outlives the removal until that call returns.
SKF_API ULONG SKF_CloseHandle(HANDLE hHandle)
{
    SKF_LOG("Enter SKF_CloseHandle (HANDLE hHandle = 0x%x)", HandleValue(hHandle));
    if (!KeyObjects().IsRegistered(hHandle)) return SAR_INVALIDHANDLEERR;
    // Remove can still fail after the check above if another thread closes the handle in between;
    // that also answers SAR_INVALIDHANDLEERR.
    const ULONG ulRet = QXSKF_CloseHandle(hHandle);
    SKF_LOG("Exit  SKF_CloseHandle (HANDLE hHandle = 0x%x),ulRet=0x%x", HandleValue(hHandle), ulRet);
    return ulRet;
}
