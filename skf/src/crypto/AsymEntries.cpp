// AsymEntries.cpp - the exported asymmetric functions (on the key and with
// the caller's keys) and the session-key and agreement functions: the SKF_
// frames with their log lines and handle checks. Private keys, wrapped and
// plain session keys, plaintexts, decrypted output and user IDs appear only
// as lengths or addresses.
#include "EntryLog.h"
#include "QxskfApi.h"

using namespace skf;

// Puts a trace and a handle check around the QXSKF_ functions for asymmetric keys, session keys
// and key agreement. Each entry writes an Enter line, looks its handle up in the device, container
// or key-object registry, passes its arguments on unchanged, writes an Exit line with the result
// and returns that result. An unregistered handle ends the call early, so the trace then shows an
// Enter line without an Exit line. In the log formats %B consumes a pointer and a length, and %i a
// record kind and a pointer, so format and arguments must be changed together.
SKF_API ULONG SKF_GenRandom(DEVHANDLE hDev, BYTE* pbRandom, ULONG ulRandomLen)
{
    SKF_LOG("Enter SKF_GenRandom (DEVHANDLE hDev = 0x%x, ULONG ulRandomLen = 0x%x)", HandleValue(hDev), ulRandomLen);
    // Stands after the Enter line, so that a refused call still leaves a trace, and before the
    // implementation, which is therefore reached only with a registered device.
    if (!Devices().IsRegistered(hDev)) return SAR_INVALIDHANDLEERR;
    const ULONG ulRet = QXSKF_GenRandom(hDev, pbRandom, ulRandomLen);
    // Random bytes may go on to serve as keys, so the line gives the buffer's address and the
    // requested length, whatever the result.
    SKF_LOG("Exit  SKF_GenRandom (DEVHANDLE hDev = 0x%x, BYTE *pbRandom = 0x%x, ULONG ulRandomLen = 0x%x),ulRet=0x%x",
            HandleValue(hDev), Addr(pbRandom), ulRandomLen, ulRet);
    return ulRet;
}

// Fills a private key blob owned by the caller. No container takes part, so the device handle is
// the one to check. The bit length is not tested here; which sizes are taken is up to
// QXSKF_GenExtRSAKey.
SKF_API ULONG SKF_GenExtRSAKey(DEVHANDLE hDev, ULONG ulBitsLen, RSAPRIVATEKEYBLOB* pBlob)
{
    SKF_LOG("Enter SKF_GenExtRSAKey (DEVHANDLE hDev = 0x%x, ULONG ulBitsLen = 0x%x)", HandleValue(hDev), ulBitsLen);
    if (!Devices().IsRegistered(hDev)) return SAR_INVALIDHANDLEERR;
    const ULONG ulRet = QXSKF_GenExtRSAKey(hDev, ulBitsLen, pBlob);
    // After a successful call pBlob holds the private key, so only its address is logged. Printing
    // it as a record, as the public-key entries do, would put the private key into the log.
    SKF_LOG(
        "Exit  SKF_GenExtRSAKey (DEVHANDLE hDev = 0x%x, ULONG ulBitsLen = 0x%x, RSAPRIVATEKEYBLOB *pBlob = 0x%x),"
        "ulRet=0x%x",
        HandleValue(hDev), ulBitsLen, Addr(pBlob), ulRet);
    return ulRet;
}

// Works on a container, so the handle is looked up among the containers. Only the public half
// comes back through pBlob, which is why the Exit line may print it as a record.
SKF_API ULONG SKF_GenRSAKeyPair(HCONTAINER hContainer, ULONG ulBitsLen, RSAPUBLICKEYBLOB* pBlob)
{
    SKF_LOG("Enter SKF_GenRSAKeyPair (HCONTAINER hContainer = 0x%x, ULONG ulBitsLen = 0x%x)", HandleValue(hContainer),
            ulBitsLen);
    if (!Containers().IsRegistered(hContainer)) return SAR_INVALIDHANDLEERR;
    const ULONG ulRet = QXSKF_GenRSAKeyPair(hContainer, ulBitsLen, pBlob);
    // RecordIf ties the printed blob to ulRet, because after a failure pBlob may hold nothing that
    // the call wrote.
    SKF_LOG(
        "Exit  SKF_GenRSAKeyPair (HCONTAINER hContainer = 0x%x, ULONG ulBitsLen = 0x%x, RSAPUBLICKEYBLOB *pBlob = "
        "%i),ulRet=0x%x",
        HandleValue(hContainer), ulBitsLen, SKF_LOG_RSAPUBLICKEYBLOB, RecordIf(ulRet, pBlob), ulRet);
    return ulRet;
}

// Hands over two buffers that belong together: the wrapped symmetric key and the key pair
// encrypted under it, with ulSymAlgId naming the cipher. Pointers and lengths are not tested here,
// so a null or empty input is left to QXSKF_ImportRSAKeyPair to judge.
SKF_API ULONG SKF_ImportRSAKeyPair(HCONTAINER hContainer, ULONG ulSymAlgId, BYTE* pbWrappedKey, ULONG ulWrappedKeyLen,
                                   BYTE* pbEncryptedData, ULONG ulEncryptedDataLen)
{
    // The two buffer fields carry the lengths in place of the pointers. With ulWrappedKeyLen 0x80
    // the line reads pbWrappedKey = 0x80 and ulWrappedKeyLen = 0x80, so the first value must not
    // be read as an address.
    SKF_LOG(
        "Enter SKF_ImportRSAKeyPair (HCONTAINER hContainer = 0x%x, ULONG ulSymAlgId = 0x%x, BYTE *pbWrappedKey = "
        "0x%x, ULONG ulWrappedKeyLen = 0x%x, BYTE *pbEncryptedData = 0x%x, ULONG ulEncryptedDataLen = 0x%x)",
        HandleValue(hContainer), ulSymAlgId, ulWrappedKeyLen, ulWrappedKeyLen, ulEncryptedDataLen, ulEncryptedDataLen);
    if (!Containers().IsRegistered(hContainer)) return SAR_INVALIDHANDLEERR;
    const ULONG ulRet = QXSKF_ImportRSAKeyPair(hContainer, ulSymAlgId, pbWrappedKey, ulWrappedKeyLen, pbEncryptedData,
                                               ulEncryptedDataLen);
    // Uses the same substitution as the Enter line, so the two lines of one import can be matched
    // field by field.
    SKF_LOG(
        "Exit  SKF_ImportRSAKeyPair (HCONTAINER hContainer = 0x%x, ULONG ulSymAlgId = 0x%x, BYTE *pbWrappedKey = "
        "0x%x, ULONG ulWrappedKeyLen = 0x%x, BYTE *pbEncryptedData = 0x%x, ULONG ulEncryptedDataLen = 0x%x),"
        "ulRet=0x%x",
        HandleValue(hContainer), ulSymAlgId, ulWrappedKeyLen, ulWrappedKeyLen, ulEncryptedDataLen, ulEncryptedDataLen,
        ulRet);
    return ulRet;
}

// pulSignLen serves both ways. Its value is logged before and after the call, so the Enter line
// shows what the caller put in and the Exit line what the call left there.
SKF_API ULONG SKF_RSASignData(HCONTAINER hContainer, BYTE* pbData, ULONG ulDataLen, BYTE* pbSignature,
                              ULONG* pulSignLen)
{
    SKF_LOG(
        "Enter SKF_RSASignData (HCONTAINER hContainer = 0x%x, BYTE *pbData = 0x%x, ULONG ulDataLen = 0x%x, ULONG "
        "*pulSignLen = 0x%x)",
        HandleValue(hContainer), Addr(pbData), ulDataLen, Deref(pulSignLen));
    if (!Containers().IsRegistered(hContainer)) return SAR_INVALIDHANDLEERR;
    const ULONG ulRet = QXSKF_RSASignData(hContainer, pbData, ulDataLen, pbSignature, pulSignLen);
    // The data is printed here and not on entry, because SignedLength needs the result and the
    // signature pointer to settle how much of it to show. OutLen likewise derives the signature's
    // printed length from the result, the buffer and the length pointer.
    SKF_LOG(
        "Exit  SKF_RSASignData (HCONTAINER hContainer = 0x%x, BYTE *pbData = %B, ULONG ulDataLen = 0x%x, BYTE "
        "*pbSignature = %B, ULONG *pulSignLen = 0x%x),ulRet=0x%x",
        HandleValue(hContainer), pbData, SignedLength(ulRet, pbSignature, ulDataLen), ulDataLen,
        OutIf(ulRet, pbSignature), OutLen(ulRet, pbSignature, pulSignLen), Deref(pulSignLen), ulRet);
    return ulRet;
}

// Differs from SKF_RSASignData in the algorithm ID it passes on. Its log lines are also more
// reserved: the data appears by address and length on entry and by length alone on exit, never as
// bytes.
SKF_API ULONG SKF_RSASignDataEx(HCONTAINER hContainer, ULONG ulAlgID, BYTE* pbData, ULONG ulDataLen, BYTE* pbSignature,
                                ULONG* pulSignLen)
{
    SKF_LOG(
        "Enter SKF_RSASignDataEx (HCONTAINER hContainer = 0x%x, ULONG ulAlgID = 0x%x, BYTE *pbData = 0x%x, ULONG "
        "ulDataLen = 0x%x, ULONG *pulSignLen = 0x%x)",
        HandleValue(hContainer), ulAlgID, Addr(pbData), ulDataLen, Deref(pulSignLen));
    if (!Containers().IsRegistered(hContainer)) return SAR_INVALIDHANDLEERR;
    const ULONG ulRet = QXSKF_RSASignDataEx(hContainer, ulAlgID, pbData, ulDataLen, pbSignature, pulSignLen);
    SKF_LOG(
        "Exit  SKF_RSASignDataEx (HCONTAINER hContainer = 0x%x, ULONG ulAlgID = 0x%x, ULONG ulDataLen = 0x%x, "
        "BYTE *pbSignature = %B, ULONG *pulSignLen = 0x%x),ulRet=0x%x",
        HandleValue(hContainer), ulAlgID, ulDataLen, OutIf(ulRet, pbSignature), OutLen(ulRet, pbSignature, pulSignLen),
        Deref(pulSignLen), ulRet);
    return ulRet;
}

// Checks a signature with a public key that the caller brings, so a device handle is enough. There
// is no separate output for the verdict: the return value carries it.
SKF_API ULONG SKF_RSAVerify(DEVHANDLE hDev, RSAPUBLICKEYBLOB* pRSAPubKeyBlob, BYTE* pbData, ULONG ulDataLen,
                            BYTE* pbSignature, ULONG ulSignLen)
{
    // One test over all the inputs decides both printed lengths, so data and signature are either
    // both shown or both left out. With a 1024-bit key the modulus is 128 bytes: 117 data bytes
    // and a 128-byte signature are printed in full. With 118 data bytes both shown lengths become
    // 0, while the ulDataLen field still reports 0x76.
    SKF_LOG(
        "Enter SKF_RSAVerify (DEVHANDLE hDev = 0x%x, RSAPUBLICKEYBLOB *pRSAPubKeyBlob = %i, BYTE *pbData = %B, "
        "ULONG ulDataLen = 0x%x, BYTE *pbSignature = %B, ULONG ulSignLen = 0x%x)",
        HandleValue(hDev), SKF_LOG_RSAPUBLICKEYBLOB, pRSAPubKeyBlob, pbData,
        ShownLength(RsaVerifyInputAccepted(pRSAPubKeyBlob, pbData, ulDataLen, pbSignature, ulSignLen), ulDataLen),
        ulDataLen, pbSignature,
        ShownLength(RsaVerifyInputAccepted(pRSAPubKeyBlob, pbData, ulDataLen, pbSignature, ulSignLen), ulSignLen),
        ulSignLen);
    if (!Devices().IsRegistered(hDev)) return SAR_INVALIDHANDLEERR;
    const ULONG ulRet = QXSKF_RSAVerify(hDev, pRSAPubKeyBlob, pbData, ulDataLen, pbSignature, ulSignLen);
    SKF_LOG("Exit  SKF_RSAVerify (DEVHANDLE hDev = 0x%x, ULONG ulDataLen = 0x%x, ULONG ulSignLen = 0x%x),ulRet=0x%x",
            HandleValue(hDev), ulDataLen, ulSignLen, ulRet);
    return ulRet;
}

// Produces two results: the session key wrapped under pPubKey, written to pbData, and a handle to
// that key in phSessionKey. A null pbData is passed on and not refused here.
SKF_API ULONG SKF_RSAExportSessionKey(HCONTAINER hContainer, ULONG ulAlgId, RSAPUBLICKEYBLOB* pPubKey, BYTE* pbData,
                                      ULONG* pulDataLen, HANDLE* phSessionKey)
{
    SKF_LOG(
        "Enter SKF_RSAExportSessionKey (HCONTAINER hContainer = 0x%x, ULONG ulAlgId = 0x%x, RSAPUBLICKEYBLOB "
        "*pPubKey = %i, ULONG *pulDataLen = 0x%x)",
        HandleValue(hContainer), ulAlgId, SKF_LOG_RSAPUBLICKEYBLOB, pPubKey, Deref(pulDataLen));
    if (!Containers().IsRegistered(hContainer)) return SAR_INVALIDHANDLEERR;
    const ULONG ulRet = QXSKF_RSAExportSessionKey(hContainer, ulAlgId, pPubKey, pbData, pulDataLen, phSessionKey);
    // The handle is read only when the call succeeded and pbData was given. A successful call with
    // a null pbData therefore logs 0 and leaves phSessionKey untouched. The pbData field shows the
    // value of *pulDataLen in place of the wrapped key.
    SKF_LOG(
        "Exit  SKF_RSAExportSessionKey (HCONTAINER hContainer = 0x%x, ULONG ulAlgId = 0x%x, BYTE *pbData = 0x%x, "
        "ULONG *pulDataLen = 0x%x, HANDLE *phSessionKey = 0x%x),ulRet=0x%x",
        HandleValue(hContainer), ulAlgId, Deref(pulDataLen), Deref(pulDataLen),
        ulRet == SAR_OK && pbData ? Deref(phSessionKey) : 0u, ulRet);
    return ulRet;
}

// Applies a public key from the caller to one raw block. The input has to be exactly one modulus
// long, 256 bytes for a 2048-bit key; padding is thus the caller's work before the call.
SKF_API ULONG SKF_ExtRSAPubKeyOperation(DEVHANDLE hDev, RSAPUBLICKEYBLOB* pRSAPubKeyBlob, BYTE* pbInput,
                                        ULONG ulInputLen, BYTE* pbOutput, ULONG* pulOutputLen)
{
    // The input may be a plaintext about to be encrypted, so its length fills the pbInput field as
    // well: 256 bytes show as 0x100 twice.
    SKF_LOG(
        "Enter SKF_ExtRSAPubKeyOperation (DEVHANDLE hDev = 0x%x, RSAPUBLICKEYBLOB *pRSAPubKeyBlob = %i, BYTE "
        "*pbInput = 0x%x, ULONG ulInputLen = 0x%x, ULONG *pulOutputLen = 0x%x)",
        HandleValue(hDev), SKF_LOG_RSAPUBLICKEYBLOB, pRSAPubKeyBlob, ulInputLen, ulInputLen, Deref(pulOutputLen));
    if (!Devices().IsRegistered(hDev)) return SAR_INVALIDHANDLEERR;
    const ULONG ulRet = QXSKF_ExtRSAPubKeyOperation(hDev, pRSAPubKeyBlob, pbInput, ulInputLen, pbOutput, pulOutputLen);
    // The output of the public-key operation is printed as bytes, in contrast to
    // SKF_ExtRSAPriKeyOperation, where it may be a decrypted text.
    SKF_LOG(
        "Exit  SKF_ExtRSAPubKeyOperation (DEVHANDLE hDev = 0x%x, ULONG ulInputLen = 0x%x, BYTE *pbOutput = %B, "
        "ULONG *pulOutputLen = 0x%x),ulRet=0x%x",
        HandleValue(hDev), ulInputLen, OutIf(ulRet, pbOutput), OutLen(ulRet, pbOutput, pulOutputLen),
        Deref(pulOutputLen), ulRet);
    return ulRet;
}

// The private-key counterpart of SKF_ExtRSAPubKeyOperation, with the logging turned round: here
// the input may be printed, while the key blob and the output must not be.
SKF_API ULONG SKF_ExtRSAPriKeyOperation(DEVHANDLE hDev, RSAPRIVATEKEYBLOB* pRSAPriKeyBlob, BYTE* pbInput,
                                        ULONG ulInputLen, BYTE* pbOutput, ULONG* pulOutputLen)
{
    // The null test on the blob has to come first, because BitLen is read from it to judge the
    // input. With a 2048-bit blob, 256 input bytes are printed; 255 bytes give a shown length of 0
    // and so print nothing.
    SKF_LOG(
        "Enter SKF_ExtRSAPriKeyOperation (DEVHANDLE hDev = 0x%x, RSAPRIVATEKEYBLOB *pRSAPriKeyBlob = 0x%x, BYTE "
        "*pbInput = %B, ULONG ulInputLen = 0x%x, ULONG *pulOutputLen = 0x%x)",
        HandleValue(hDev), Addr(pRSAPriKeyBlob), pbInput,
        ShownLength(pRSAPriKeyBlob && RsaRawInputAccepted(pRSAPriKeyBlob->BitLen, pbInput, ulInputLen), ulInputLen),
        ulInputLen, Deref(pulOutputLen));
    if (!Devices().IsRegistered(hDev)) return SAR_INVALIDHANDLEERR;
    const ULONG ulRet = QXSKF_ExtRSAPriKeyOperation(hDev, pRSAPriKeyBlob, pbInput, ulInputLen, pbOutput, pulOutputLen);
    // The pbOutput field takes the value of *pulOutputLen, which keeps the result bytes out of the
    // log.
    SKF_LOG(
        "Exit  SKF_ExtRSAPriKeyOperation (DEVHANDLE hDev = 0x%x, RSAPRIVATEKEYBLOB *pRSAPriKeyBlob = 0x%x, ULONG "
        "ulInputLen = 0x%x, BYTE *pbOutput = 0x%x, ULONG *pulOutputLen = 0x%x),ulRet=0x%x",
        HandleValue(hDev), Addr(pRSAPriKeyBlob), ulInputLen, Deref(pulOutputLen), Deref(pulOutputLen), ulRet);
    return ulRet;
}

// Follows the same course as SKF_GenRSAKeyPair, with an algorithm ID in place of a bit length. The
// ID is not tested here.
SKF_API ULONG SKF_GenECCKeyPair(HCONTAINER hContainer, ULONG ulAlgId, ECCPUBLICKEYBLOB* pBlob)
{
    SKF_LOG("Enter SKF_GenECCKeyPair (HCONTAINER hContainer = 0x%x, ULONG ulAlgId = 0x%x)", HandleValue(hContainer),
            ulAlgId);
    if (!Containers().IsRegistered(hContainer)) return SAR_INVALIDHANDLEERR;
    const ULONG ulRet = QXSKF_GenECCKeyPair(hContainer, ulAlgId, pBlob);
    SKF_LOG(
        "Exit  SKF_GenECCKeyPair (HCONTAINER hContainer = 0x%x, ULONG ulAlgId = 0x%x, ECCPUBLICKEYBLOB *pBlob = "
        "%i),ulRet=0x%x",
        HandleValue(hContainer), ulAlgId, SKF_LOG_ECCPUBLICKEYBLOB, RecordIf(ulRet, pBlob), ulRet);
    return ulRet;
}

// The envelope is the only argument besides the container, so there is no separate algorithm or
// length that this entry could log or check.
SKF_API ULONG SKF_ImportECCKeyPair(HCONTAINER hContainer, PENVELOPEDKEYBLOB pEnvelopedKeyBlob)
{
    SKF_LOG("Enter SKF_ImportECCKeyPair (HCONTAINER hContainer = 0x%x, PENVELOPEDKEYBLOB pEnvelopedKeyBlob = 0x%x)",
            HandleValue(hContainer), Addr(pEnvelopedKeyBlob));
    if (!Containers().IsRegistered(hContainer)) return SAR_INVALIDHANDLEERR;
    const ULONG ulRet = QXSKF_ImportECCKeyPair(hContainer, pEnvelopedKeyBlob);
    // PubKey is the only part of the envelope that is printed, and it appears after a failure too,
    // since it is the caller's input and not a result. The null test is needed because a member's
    // address taken through a null pointer is not valid and need not come out as null.
    SKF_LOG("Exit  SKF_ImportECCKeyPair (HCONTAINER hContainer = 0x%x, ECCPUBLICKEYBLOB PubKey = %i),ulRet=0x%x",
            HandleValue(hContainer), SKF_LOG_ECCPUBLICKEYBLOB,
            pEnvelopedKeyBlob ? static_cast<const void*>(&pEnvelopedKeyBlob->PubKey) : nullptr, ulRet);
    return ulRet;
}

// Signs a finished digest and not a message: the accepted input is exactly 32 bytes, so any
// hashing has to be done before the call.
SKF_API ULONG SKF_ECCSignData(HCONTAINER hContainer, BYTE* pbData, ULONG ulDataLen, PECCSIGNATUREBLOB pSignature)
{
    // A 32-byte digest is printed in full. A null pbData, or a length of 31 or 33, gives a shown
    // length of 0, while the ulDataLen field still reports the number the caller passed.
    SKF_LOG(
        "Enter SKF_ECCSignData (HCONTAINER hContainer = 0x%x, BYTE *pbData = %B, ULONG ulDataLen = 0x%x, "
        "PECCSIGNATUREBLOB pSignature = 0x%x)",
        HandleValue(hContainer), pbData, ShownLength(Sm2DigestAccepted(pbData, ulDataLen), ulDataLen), ulDataLen,
        Addr(pSignature));
    if (!Containers().IsRegistered(hContainer)) return SAR_INVALIDHANDLEERR;
    const ULONG ulRet = QXSKF_ECCSignData(hContainer, pbData, ulDataLen, pSignature);
    SKF_LOG(
        "Exit  SKF_ECCSignData (HCONTAINER hContainer = 0x%x, ULONG ulDataLen = 0x%x, PECCSIGNATUREBLOB "
        "pSignature = %i),ulRet=0x%x",
        HandleValue(hContainer), ulDataLen, SKF_LOG_ECCSIGNATUREBLOB, RecordIf(ulRet, pSignature), ulRet);
    return ulRet;
}

// Unlike SKF_ECCSignData, this entry does not apply the 32-byte digest test to its log line, and
// it shows the data by address and length only.
SKF_API ULONG SKF_SM2SignDataEx(HCONTAINER hContainer, BYTE* pbData, ULONG ulDataLen, PECCSIGNATUREBLOB pSignature)
{
    SKF_LOG(
        "Enter SKF_SM2SignDataEx (HCONTAINER hContainer = 0x%x, BYTE *pbData = 0x%x, ULONG ulDataLen = 0x%x, "
        "PECCSIGNATUREBLOB pSignature = 0x%x)",
        HandleValue(hContainer), Addr(pbData), ulDataLen, Addr(pSignature));
    if (!Containers().IsRegistered(hContainer)) return SAR_INVALIDHANDLEERR;
    // The fixed 1 is an argument that the exported function does not offer, so callers of this
    // entry cannot vary it.
    const ULONG ulRet = QXSKF_ECCSignDataEx(hContainer, 1, pbData, ulDataLen, pSignature);
    SKF_LOG(
        "Exit  SKF_SM2SignDataEx (HCONTAINER hContainer = 0x%x, ULONG ulDataLen = 0x%x, PECCSIGNATUREBLOB "
        "pSignature = %i),ulRet=0x%x",
        HandleValue(hContainer), ulDataLen, SKF_LOG_ECCSIGNATUREBLOB, RecordIf(ulRet, pSignature), ulRet);
    return ulRet;
}

// The public key comes from the caller, so no container is needed. As in SKF_RSAVerify, the return
// value is the verdict.
SKF_API ULONG SKF_ECCVerify(DEVHANDLE hDev, ECCPUBLICKEYBLOB* pECCPubKeyBlob, BYTE* pbData, ULONG ulDataLen,
                            PECCSIGNATUREBLOB pSignature)
{
    // Key and signature go to the log without RecordIf, because they are inputs and do not depend
    // on a result. The digest passes through the same 32-byte test as in SKF_ECCSignData.
    SKF_LOG(
        "Enter SKF_ECCVerify (DEVHANDLE hDev = 0x%x, ECCPUBLICKEYBLOB *pECCPubKeyBlob = %i, BYTE *pbData = %B, "
        "ULONG ulDataLen = 0x%x, PECCSIGNATUREBLOB pSignature = %i)",
        HandleValue(hDev), SKF_LOG_ECCPUBLICKEYBLOB, pECCPubKeyBlob, pbData,
        ShownLength(Sm2DigestAccepted(pbData, ulDataLen), ulDataLen), ulDataLen, SKF_LOG_ECCSIGNATUREBLOB, pSignature);
    if (!Devices().IsRegistered(hDev)) return SAR_INVALIDHANDLEERR;
    const ULONG ulRet = QXSKF_ECCVerify(hDev, pECCPubKeyBlob, pbData, ulDataLen, pSignature);
    SKF_LOG("Exit  SKF_ECCVerify (DEVHANDLE hDev = 0x%x, ULONG ulDataLen = 0x%x),ulRet=0x%x", HandleValue(hDev),
            ulDataLen, ulRet);
    return ulRet;
}

// Wraps a session key under pPubKey into pData and returns a handle to it. There is no size
// argument: the cipher blob carries its own length in CipherLen, so the caller has to provide room
// for the whole cipher beforehand.
SKF_API ULONG SKF_ECCExportSessionKey(HCONTAINER hContainer, ULONG ulAlgId, ECCPUBLICKEYBLOB* pPubKey,
                                      PECCCIPHERBLOB pData, HANDLE* phSessionKey)
{
    SKF_LOG(
        "Enter SKF_ECCExportSessionKey (HCONTAINER hContainer = 0x%x, ULONG ulAlgId = 0x%x, ECCPUBLICKEYBLOB "
        "*pPubKey = %i, PECCCIPHERBLOB pData = 0x%x)",
        HandleValue(hContainer), ulAlgId, SKF_LOG_ECCPUBLICKEYBLOB, pPubKey, Addr(pData));
    if (!Containers().IsRegistered(hContainer)) return SAR_INVALIDHANDLEERR;
    const ULONG ulRet = QXSKF_ECCExportSessionKey(hContainer, ulAlgId, pPubKey, pData, phSessionKey);
    // CipherLen is read only after success and through a non-null pData, because until then the
    // call may not have set it. The handle needs success alone, whereas SKF_RSAExportSessionKey
    // also asks for a data buffer.
    SKF_LOG(
        "Exit  SKF_ECCExportSessionKey (HCONTAINER hContainer = 0x%x, ULONG ulAlgId = 0x%x, PECCCIPHERBLOB pData "
        "= 0x%x, HANDLE *phSessionKey = 0x%x),ulRet=0x%x",
        HandleValue(hContainer), ulAlgId, ulRet == SAR_OK && pData ? pData->CipherLen : 0u,
        ulRet == SAR_OK ? Deref(phSessionKey) : 0u, ulRet);
    return ulRet;
}

// Needs only a public key from the caller and a registered device. The plaintext shows as its
// length in both fields of the Enter line, and the cipher is left for the Exit line, where it
// exists.
SKF_API ULONG SKF_ExtECCEncrypt(DEVHANDLE hDev, ECCPUBLICKEYBLOB* pECCPubKeyBlob, BYTE* pbPlainText,
                                ULONG ulPlainTextLen, PECCCIPHERBLOB pCipherText)
{
    SKF_LOG(
        "Enter SKF_ExtECCEncrypt (DEVHANDLE hDev = 0x%x, ECCPUBLICKEYBLOB *pECCPubKeyBlob = %i, BYTE *pbPlainText "
        "= 0x%x, ULONG ulPlainTextLen = 0x%x)",
        HandleValue(hDev), SKF_LOG_ECCPUBLICKEYBLOB, pECCPubKeyBlob, ulPlainTextLen, ulPlainTextLen);
    if (!Devices().IsRegistered(hDev)) return SAR_INVALIDHANDLEERR;
    const ULONG ulRet = QXSKF_ExtECCEncrypt(hDev, pECCPubKeyBlob, pbPlainText, ulPlainTextLen, pCipherText);
    // CipherIf gets the outcome as its condition, because the cipher record counts as filled only
    // after a successful call.
    SKF_LOG(
        "Exit  SKF_ExtECCEncrypt (DEVHANDLE hDev = 0x%x, ULONG ulPlainTextLen = 0x%x, PECCCIPHERBLOB pCipherText "
        "= %i),ulRet=0x%x",
        HandleValue(hDev), ulPlainTextLen, SKF_LOG_ECCCIPHERBLOB, CipherIf(ulRet == SAR_OK, pCipherText), ulRet);
    return ulRet;
}

// Reverses SKF_ExtECCEncrypt with a private key from the caller. That key appears as an address on
// entry and not at all on exit.
SKF_API ULONG SKF_ExtECCDecrypt(DEVHANDLE hDev, ECCPRIVATEKEYBLOB* pECCPriKeyBlob, PECCCIPHERBLOB pCipherText,
                                BYTE* pbPlainText, ULONG* pulPlainTextLen)
{
    // The condition is a constant true because the cipher is an input here, so there is no result
    // for it to wait for.
    SKF_LOG(
        "Enter SKF_ExtECCDecrypt (DEVHANDLE hDev = 0x%x, ECCPRIVATEKEYBLOB *pECCPriKeyBlob = 0x%x, PECCCIPHERBLOB "
        "pCipherText = %i, ULONG *pulPlainTextLen = 0x%x)",
        HandleValue(hDev), Addr(pECCPriKeyBlob), SKF_LOG_ECCCIPHERBLOB, CipherIf(true, pCipherText),
        Deref(pulPlainTextLen));
    if (!Devices().IsRegistered(hDev)) return SAR_INVALIDHANDLEERR;
    const ULONG ulRet = QXSKF_ExtECCDecrypt(hDev, pECCPriKeyBlob, pCipherText, pbPlainText, pulPlainTextLen);
    // The plaintext's length stands in for its address: 32 decrypted bytes show as pbPlainText =
    // 0x20 and *pulPlainTextLen = 0x20.
    SKF_LOG(
        "Exit  SKF_ExtECCDecrypt (DEVHANDLE hDev = 0x%x, BYTE *pbPlainText = 0x%x, ULONG *pulPlainTextLen = 0x%x),"
        "ulRet=0x%x",
        HandleValue(hDev), Deref(pulPlainTextLen), Deref(pulPlainTextLen), ulRet);
    return ulRet;
}

// Signs under the same 32-byte digest rule as SKF_ECCSignData, but with a private key that the
// caller passes in, so the device handle replaces the container.
SKF_API ULONG SKF_ExtECCSign(DEVHANDLE hDev, ECCPRIVATEKEYBLOB* pECCPriKeyBlob, BYTE* pbData, ULONG ulDataLen,
                             PECCSIGNATUREBLOB pSignature)
{
    SKF_LOG(
        "Enter SKF_ExtECCSign (DEVHANDLE hDev = 0x%x, ECCPRIVATEKEYBLOB *pECCPriKeyBlob = 0x%x, BYTE *pbData = %B, "
        "ULONG ulDataLen = 0x%x)",
        HandleValue(hDev), Addr(pECCPriKeyBlob), pbData, ShownLength(Sm2DigestAccepted(pbData, ulDataLen), ulDataLen),
        ulDataLen);
    if (!Devices().IsRegistered(hDev)) return SAR_INVALIDHANDLEERR;
    const ULONG ulRet = QXSKF_ExtECCSign(hDev, pECCPriKeyBlob, pbData, ulDataLen, pSignature);
    // The signature is printed only through RecordIf, and the private key blob is no longer
    // mentioned.
    SKF_LOG(
        "Exit  SKF_ExtECCSign (DEVHANDLE hDev = 0x%x, ULONG ulDataLen = 0x%x, PECCSIGNATUREBLOB pSignature = %i),"
        "ulRet=0x%x",
        HandleValue(hDev), ulDataLen, SKF_LOG_ECCSIGNATUREBLOB, RecordIf(ulRet, pSignature), ulRet);
    return ulRet;
}

// Takes the same arguments and logs the same fields as SKF_ECCVerify, but hands over to
// QXSKF_ExtECCVerify. The two bodies share no code, so a change to the check or the log line of
// one has to be repeated in the other.
SKF_API ULONG SKF_ExtECCVerify(DEVHANDLE hDev, ECCPUBLICKEYBLOB* pECCPubKeyBlob, BYTE* pbData, ULONG ulDataLen,
                               PECCSIGNATUREBLOB pSignature)
{
    SKF_LOG(
        "Enter SKF_ExtECCVerify (DEVHANDLE hDev = 0x%x, ECCPUBLICKEYBLOB *pECCPubKeyBlob = %i, BYTE *pbData = %B, "
        "ULONG ulDataLen = 0x%x, PECCSIGNATUREBLOB pSignature = %i)",
        HandleValue(hDev), SKF_LOG_ECCPUBLICKEYBLOB, pECCPubKeyBlob, pbData,
        ShownLength(Sm2DigestAccepted(pbData, ulDataLen), ulDataLen), ulDataLen, SKF_LOG_ECCSIGNATUREBLOB, pSignature);
    if (!Devices().IsRegistered(hDev)) return SAR_INVALIDHANDLEERR;
    const ULONG ulRet = QXSKF_ExtECCVerify(hDev, pECCPubKeyBlob, pbData, ulDataLen, pSignature);
    SKF_LOG("Exit  SKF_ExtECCVerify (DEVHANDLE hDev = 0x%x, ULONG ulDataLen = 0x%x),ulRet=0x%x", HandleValue(hDev),
            ulDataLen, ulRet);
    return ulRet;
}

// First step for the side that starts a key agreement. It returns a temporary public key for the
// other side and an agreement handle, which must be kept until the other side has answered and
// SKF_GenerateKeyWithECC can finish the work.
SKF_API ULONG SKF_GenerateAgreementDataWithECC(HCONTAINER hContainer, ULONG ulAlgId,
                                               ECCPUBLICKEYBLOB* pTempECCPubKeyBlob, BYTE* pbID, ULONG ulIDLen,
                                               HANDLE* phAgreementHandle)
{
    // The user ID is kept out of the log: a 16-byte ID shows as 0x10 in both the pbID and the
    // ulIDLen field.
    SKF_LOG(
        "Enter SKF_GenerateAgreementDataWithECC (HCONTAINER hContainer = 0x%x, ULONG ulAlgId = 0x%x, BYTE *pbID = "
        "0x%x, ULONG ulIDLen = 0x%x)",
        HandleValue(hContainer), ulAlgId, ulIDLen, ulIDLen);
    if (!Containers().IsRegistered(hContainer)) return SAR_INVALIDHANDLEERR;
    const ULONG ulRet =
        QXSKF_GenerateAgreementDataWithECC(hContainer, ulAlgId, pTempECCPubKeyBlob, pbID, ulIDLen, phAgreementHandle);
    // The temporary key and the handle are outputs, so both depend on ulRet; after a failure the
    // handle field shows 0 and phAgreementHandle is not read.
    SKF_LOG(
        "Exit  SKF_GenerateAgreementDataWithECC (HCONTAINER hContainer = 0x%x, ULONG ulAlgId = 0x%x, "
        "ECCPUBLICKEYBLOB *pTempECCPubKeyBlob = %i, ULONG ulIDLen = 0x%x, HANDLE *phAgreementHandle = 0x%x),"
        "ulRet=0x%x",
        HandleValue(hContainer), ulAlgId, SKF_LOG_ECCPUBLICKEYBLOB, RecordIf(ulRet, pTempECCPubKeyBlob), ulIDLen,
        ulRet == SAR_OK ? Deref(phAgreementHandle) : 0u, ulRet);
    return ulRet;
}

// The answering side's whole part in one call. It already has the sponsor's two public keys and
// ID, so it returns its own temporary public key and the key handle at once, with no agreement
// handle in between. hContainer is typed as a plain HANDLE but has to be a registered container.
SKF_API ULONG SKF_GenerateAgreementDataAndKeyWithECC(HANDLE hContainer, ULONG ulAlgId,
                                                     ECCPUBLICKEYBLOB* pSponsorECCPubKeyBlob,
                                                     ECCPUBLICKEYBLOB* pSponsorTempECCPubKeyBlob,
                                                     ECCPUBLICKEYBLOB* pTempECCPubKeyBlob, BYTE* pbID, ULONG ulIDLen,
                                                     BYTE* pbSponsorID, ULONG ulSponsorIDLen, HANDLE* phKeyHandle)
{
    // The sponsor's permanent and temporary public keys are inputs and are printed as records.
    // Each of the two IDs is shown by its length twice, as in SKF_GenerateAgreementDataWithECC.
    SKF_LOG(
        "Enter SKF_GenerateAgreementDataAndKeyWithECC (HANDLE hContainer = 0x%x, ULONG ulAlgId = 0x%x, "
        "ECCPUBLICKEYBLOB *pSponsorECCPubKeyBlob = %i, ECCPUBLICKEYBLOB *pSponsorTempECCPubKeyBlob = %i, BYTE "
        "*pbID = 0x%x, ULONG ulIDLen = 0x%x, BYTE *pbSponsorID = 0x%x, ULONG ulSponsorIDLen = 0x%x)",
        HandleValue(hContainer), ulAlgId, SKF_LOG_ECCPUBLICKEYBLOB, pSponsorECCPubKeyBlob, SKF_LOG_ECCPUBLICKEYBLOB,
        pSponsorTempECCPubKeyBlob, ulIDLen, ulIDLen, ulSponsorIDLen, ulSponsorIDLen);
    if (!Containers().IsRegistered(hContainer)) return SAR_INVALIDHANDLEERR;
    const ULONG ulRet = QXSKF_GenerateAgreementDataAndKeyWithECC(hContainer, ulAlgId, pSponsorECCPubKeyBlob,
                                                                 pSponsorTempECCPubKeyBlob, pTempECCPubKeyBlob, pbID,
                                                                 ulIDLen, pbSponsorID, ulSponsorIDLen, phKeyHandle);
    // pTempECCPubKeyBlob appears only on this line because the call creates it; the sponsor needs
    // it to derive the same key.
    SKF_LOG(
        "Exit  SKF_GenerateAgreementDataAndKeyWithECC (HANDLE hContainer = 0x%x, ULONG ulAlgId = 0x%x, "
        "ECCPUBLICKEYBLOB *pTempECCPubKeyBlob = %i, HANDLE *phKeyHandle = 0x%x),ulRet=0x%x",
        HandleValue(hContainer), ulAlgId, SKF_LOG_ECCPUBLICKEYBLOB, RecordIf(ulRet, pTempECCPubKeyBlob),
        ulRet == SAR_OK ? Deref(phKeyHandle) : 0u, ulRet);
    return ulRet;
}

// Second step for the starting side. It combines the agreement handle from
// SKF_GenerateAgreementDataWithECC with the other side's permanent and temporary public keys and
// ID, and returns a handle to the agreed key.
SKF_API ULONG SKF_GenerateKeyWithECC(HANDLE hAgreementHandle, ECCPUBLICKEYBLOB* pECCPubKeyBlob,
                                     ECCPUBLICKEYBLOB* pTempECCPubKeyBlob, BYTE* pbID, ULONG ulIDLen,
                                     HANDLE* phKeyHandle)
{
    SKF_LOG(
        "Enter SKF_GenerateKeyWithECC (HANDLE hAgreementHandle = 0x%x, ECCPUBLICKEYBLOB *pECCPubKeyBlob = %i, "
        "ECCPUBLICKEYBLOB *pTempECCPubKeyBlob = %i, BYTE *pbID = 0x%x, ULONG ulIDLen = 0x%x)",
        HandleValue(hAgreementHandle), SKF_LOG_ECCPUBLICKEYBLOB, pECCPubKeyBlob, SKF_LOG_ECCPUBLICKEYBLOB,
        pTempECCPubKeyBlob, ulIDLen, ulIDLen);
    // Looks in the key objects and not among the containers, since the container is no longer
    // passed at this step. Only registration is tested; whether the object suits this call is not
    // looked at here.
    if (!KeyObjects().IsRegistered(hAgreementHandle)) return SAR_INVALIDHANDLEERR;
    const ULONG ulRet =
        QXSKF_GenerateKeyWithECC(hAgreementHandle, pECCPubKeyBlob, pTempECCPubKeyBlob, pbID, ulIDLen, phKeyHandle);
    // Only handles are logged, so the agreed key itself leaves no trace beyond the value of its
    // handle.
    SKF_LOG("Exit  SKF_GenerateKeyWithECC (HANDLE hAgreementHandle = 0x%x, HANDLE *phKeyHandle = 0x%x),ulRet=0x%x",
            HandleValue(hAgreementHandle), ulRet == SAR_OK ? Deref(phKeyHandle) : 0u, ulRet);
    return ulRet;
}

// bSignFlag chooses which of the container's key pairs the public key comes from. The blob is
// returned as plain bytes, so the caller must know which key type to read it as.
SKF_API ULONG SKF_ExportPublicKey(HCONTAINER hContainer, BOOL bSignFlag, BYTE* pbBlob, ULONG* pulBlobLen)
{
    SKF_LOG(
        "Enter SKF_ExportPublicKey (HCONTAINER hContainer = 0x%x, BOOL bSignFlag = %d, BYTE *pbBlob = 0x%x, ULONG "
        "*pulBlobLen = 0x%x)",
        HandleValue(hContainer), static_cast<int>(bSignFlag), Addr(pbBlob), Deref(pulBlobLen));
    if (!Containers().IsRegistered(hContainer)) return SAR_INVALIDHANDLEERR;
    const ULONG ulRet = QXSKF_ExportPublicKey(hContainer, bSignFlag, pbBlob, pulBlobLen);
    // Printed with %B and not with %i, because pbBlob is untyped and this entry does not know
    // which record it holds. OutLen supplies the length from the result, the buffer and
    // pulBlobLen.
    SKF_LOG(
        "Exit  SKF_ExportPublicKey (HCONTAINER hContainer = 0x%x, BOOL bSignFlag = %d, BYTE *pbBlob = %B, ULONG "
        "*pulBlobLen = 0x%x),ulRet=0x%x",
        HandleValue(hContainer), static_cast<int>(bSignFlag), OutIf(ulRet, pbBlob), OutLen(ulRet, pbBlob, pulBlobLen),
        Deref(pulBlobLen), ulRet);
    return ulRet;
}

// The receiving counterpart of the two session-key exports: it takes the wrapped key and returns a
// handle to the unwrapped one in phKey. The algorithm ID is passed on without a test here.
SKF_API ULONG SKF_ImportSessionKey(HCONTAINER hContainer, ULONG ulAlgId, BYTE* pbWrapedData, ULONG ulWrapedLen,
                                   HANDLE* phKey)
{
    // The wrapped key is shown by its length in both fields, so the value after pbWrapedData is
    // not an address.
    SKF_LOG(
        "Enter SKF_ImportSessionKey (HCONTAINER hContainer = 0x%x, ULONG ulAlgId = 0x%x, BYTE *pbWrapedData = "
        "0x%x, ULONG ulWrapedLen = 0x%x)",
        HandleValue(hContainer), ulAlgId, ulWrapedLen, ulWrapedLen);
    if (!Containers().IsRegistered(hContainer)) return SAR_INVALIDHANDLEERR;
    const ULONG ulRet = QXSKF_ImportSessionKey(hContainer, ulAlgId, pbWrapedData, ulWrapedLen, phKey);
    // phKey is read only after success; otherwise the field shows 0.
    SKF_LOG(
        "Exit  SKF_ImportSessionKey (HCONTAINER hContainer = 0x%x, ULONG ulAlgId = 0x%x, ULONG ulWrapedLen = "
        "0x%x, HANDLE *phKey = 0x%x),ulRet=0x%x",
        HandleValue(hContainer), ulAlgId, ulWrapedLen, ulRet == SAR_OK ? Deref(phKey) : 0u, ulRet);
    return ulRet;
}

// Decrypts with a private key that stays in the container, in contrast to SKF_ExtECCDecrypt, where
// the caller passes the key itself. ulKeySpec goes on to the implementation without a test here.
SKF_API ULONG SKF_PrvKeyDecrypt(HCONTAINER hContainer, ULONG ulKeySpec, PECCCIPHERBLOB pCipherText, BYTE* pbData,
                                ULONG* pulDataLen)
{
    SKF_LOG(
        "Enter SKF_PrvKeyDecrypt (HCONTAINER hContainer = 0x%x, ULONG ulKeySpec = 0x%x, PECCCIPHERBLOB "
        "pCipherText = %i, ULONG *pulDataLen = 0x%x)",
        HandleValue(hContainer), ulKeySpec, SKF_LOG_ECCCIPHERBLOB, CipherIf(true, pCipherText), Deref(pulDataLen));
    if (!Containers().IsRegistered(hContainer)) return SAR_INVALIDHANDLEERR;
    const ULONG ulRet = QXSKF_PrvKeyDecrypt(hContainer, ulKeySpec, pCipherText, pbData, pulDataLen);
    // The length is read whatever the result, so the two fields tell the plaintext's length only
    // when ulRet is SAR_OK. After a failure they show whatever *pulDataLen holds at that moment.
    SKF_LOG(
        "Exit  SKF_PrvKeyDecrypt (HCONTAINER hContainer = 0x%x, ULONG ulKeySpec = 0x%x, BYTE *pbData = 0x%x, "
        "ULONG *pulDataLen = 0x%x),ulRet=0x%x",
        HandleValue(hContainer), ulKeySpec, Deref(pulDataLen), Deref(pulDataLen), ulRet);
    return ulRet;
}
