// AsymCommands.cpp - SM2 commands on the key and the dispatchers to the
// plug-in's key-operation slots.
#include "commands/keys/AsymCommands.h"

#include "keymodel_interface.h"

namespace keycore {

// Builds the SM2 sign, verify and key-exchange commands and passes the other key operations to the
// bound plug-in. The functions inside the namespace work on an ApduLink; their SCard counterparts
// take a device handle, make a CommandGuard, open a DeviceLink while it lives and call them. The
// remaining operations go through Dispatch, which holds the same kind of guard and calls a slot of
// the plug-in's device row. Status words and plug-in results come back untranslated, so success of
// an SM2 command is SW_SUCCESS and not CKR_OK.
const unsigned char kDefaultSM2ID[16] = {'1', '2', '3', '4', '5', '6', '7', '8',
                                         '1', '2', '3', '4', '5', '6', '7', '8'};

namespace {

constexpr unsigned char kCla = 0x80;
constexpr unsigned char kInsSM2Sign = 0x42;
constexpr unsigned char kInsSM2Verify = 0x48;
constexpr unsigned char kInsKeyExchange = 0x4B;
constexpr unsigned char kTagDigest = 0x20;
constexpr unsigned char kTagSignature = 0x40;

}  // namespace

// Sends one sign command and copies out the answer. With a null pbSignature the command still runs
// on the key and only the length is reported. On an error *pdwSignatureLen keeps the caller's
// value.
unsigned long SM2SignOnKey(ApduLink& link, unsigned char bPriKeyFID, const unsigned char* pbIn,
                           unsigned long dwInLen, unsigned char* pbSignature, unsigned long* pdwSignatureLen)
{
    if (!pdwSignatureLen || (dwInLen && !pbIn)) return CKR_ARGUMENTS_BAD;
    if (dwInLen > kSM2SignMaxInput) return CKR_ARGUMENTS_BAD;
    Command cmd;
    // P2 selects the private key by its FID; P1 stays 0.
    cmd.Header(kCla, kInsSM2Sign, 0x00, bPriKeyFID);
    // Without data the key signs the digest it has just computed itself.
    if (dwInLen == 0) {
        // The fifth byte is written by hand and the length set to match, so the command is exactly
        // five bytes: the header and a zero.
        cmd.bytes[4] = 0x00;
        cmd.len = 5;
    } else {
        cmd.Length(dwInLen);
        if (!cmd.Append(pbIn, dwInLen)) return CKR_ARGUMENTS_BAD;
    }
    Response resp;
    const unsigned long sw = link.Exchange(cmd, resp);
    if (sw != SW_SUCCESS) return sw;
    if (pbSignature) {
        // The room is tested before anything is copied. An answer of 64 bytes into a room of 32
        // gives 6 and leaves both the buffer and the length as they were.
        if (resp.len > *pdwSignatureLen) return CKR_FUNCTION_FAILED;
        memcpy(pbSignature, resp.data, resp.len);
    }
    *pdwSignatureLen = resp.len;
    return sw;
}

// The verdict is the status word itself; no answer data is looked at. Neither buffer comes with a
// length, so the caller must supply a full digest and a full signature.
unsigned long SM2VerifyOnKey(ApduLink& link, unsigned char bPubKeyFID, const unsigned char* pbDigest,
                             const unsigned char* pbSignature)
{
    if (!pbDigest || !pbSignature) return CKR_ARGUMENTS_BAD;
    Command cmd;
    cmd.Header(kCla, kInsSM2Verify, 0x00, bPubKeyFID);
    // The 2 stands for the two tag bytes. Each tag is followed directly by its fixed-size field,
    // with no length byte between them.
    cmd.Length(2 + QXA_SM3_DIGEST_LEN + QXA_SM2_SIGNATURE_LEN);
    cmd.AppendByte(kTagDigest);
    cmd.Append(pbDigest, QXA_SM3_DIGEST_LEN);
    cmd.AppendByte(kTagSignature);
    cmd.Append(pbSignature, QXA_SM2_SIGNATURE_LEN);
    Response resp;
    return link.Exchange(cmd, resp);
}

// Data order on the wire: the peer's temporary public key, the peer's public key, own ID with a
// length byte before it, the peer's ID likewise, and the session key's ID as the last byte.
unsigned long SM2KeyExchangeOnKey(ApduLink& link, const KeyExchangeInput& in)
{
    if (!in.peerPubKey || !in.peerTempPubKey) return CKR_ARGUMENTS_BAD;
    // A null ID pointer selects the 16-byte default and the length passed with it is ignored. A
    // pointer that is not null with length 0 stays an empty ID.
    const unsigned char* ownID = in.ownID ? in.ownID : kDefaultSM2ID;
    const unsigned long ownLen = in.ownID ? in.ownIDLen : sizeof kDefaultSM2ID;
    const unsigned char* peerID = in.peerID ? in.peerID : kDefaultSM2ID;
    const unsigned long peerLen = in.peerID ? in.peerIDLen : sizeof kDefaultSM2ID;
    // The limit of 128 also keeps both ID lengths within the single byte that carries them below.
    if (ownLen > kKeyExchangeMaxID || peerLen > kKeyExchangeMaxID) return CKR_ARGUMENTS_BAD;
    // The three ones are the two ID length bytes and the key ID. With two 64-byte public keys and
    // both default IDs this is 64 + 64 + 1 + 16 + 1 + 16 + 1 = 163.
    const unsigned long dataLen = in.peerTempPubKeyLen + in.peerPubKeyLen + 1 + ownLen + 1 + peerLen + 1;
    // The two key lengths are bounded one by one as well as in the sum, because the unsigned sum
    // can wrap round: a huge length could otherwise yield a small dataLen that passes.
    if (in.peerTempPubKeyLen > kSM2SignMaxInput || in.peerPubKeyLen > kSM2SignMaxInput ||
        dataLen > kSM2SignMaxInput)
        return CKR_ARGUMENTS_BAD;
    Command cmd;
    // P1 carries the role, 0x80 for the initiator and 0x81 for the responder; P2 carries the FID
    // of the own key.
    cmd.Header(kCla, kInsKeyExchange, in.initiator ? 0x80 : 0x81, in.keyFID);
    cmd.Length(dataLen);
    // The && chain fixes the field order and stops at the first field that does not fit, so an
    // incomplete command is not sent. The key ID is cut to its low byte.
    const bool fits = cmd.Append(in.peerTempPubKey, in.peerTempPubKeyLen) &&
                      cmd.Append(in.peerPubKey, in.peerPubKeyLen) &&
                      cmd.AppendByte(static_cast<unsigned char>(ownLen)) && cmd.Append(ownID, ownLen) &&
                      cmd.AppendByte(static_cast<unsigned char>(peerLen)) && cmd.Append(peerID, peerLen) &&
                      cmd.AppendByte(static_cast<unsigned char>(in.keyID));
    if (!fits) return CKR_ARGUMENTS_BAD;
    Response resp;
    return link.Exchange(cmd, resp);
}

}  // namespace keycore

// ---- SM2 commands on a device handle ----------------------------------------

unsigned long SCardSM2Sign(long hDev, unsigned char bPriKeyFID, QXA_AsymAID, unsigned char* pbIn,
                           unsigned long dwInLen, unsigned char* pbSignature, unsigned long* pdwSignatureLen)
{
    // Tested before the guard is made, so bad arguments give 7 even when the handle is bad too.
    // The algorithm parameter is unnamed and has no effect.
    if (!pdwSignatureLen || (dwInLen && !pbIn)) return CKR_ARGUMENTS_BAD;
    // The guard must be declared before the link: locals are destroyed in reverse order, so it
    // outlasts the link and the whole exchange.
    keycore::CommandGuard guard(hDev);
    if (!guard.ok()) return guard.status;
    keycore::DeviceLink link(hDev);
    return keycore::SM2SignOnKey(link, bPriKeyFID, pbIn, dwInLen, pbSignature, pdwSignatureLen);
}

// Checks the pointers, then runs SM2VerifyOnKey under the guard; a signature that fails shows up
// as a status other than SW_SUCCESS.
unsigned long SCardSM2Verify(long hDev, unsigned char bPubKeyFID, unsigned char* pbDigest, unsigned char* pbSignature)
{
    if (!pbDigest || !pbSignature) return CKR_ARGUMENTS_BAD;
    keycore::CommandGuard guard(hDev);
    if (!guard.ok()) return guard.status;
    keycore::DeviceLink link(hDev);
    return keycore::SM2VerifyOnKey(link, bPubKeyFID, pbDigest, pbSignature);
}

unsigned long SCardSM2KeyExchange(long hDev, unsigned char bKeyFID, unsigned char bInitiator, unsigned char* pbOwnID,
                                  unsigned long dwOwnIDLen, unsigned char* pbPeerID, unsigned long dwPeerIDLen,
                                  unsigned char* pbPeerPubKey, unsigned long dwPeerPubKeyLen,
                                  unsigned char* pbPeerTempPubKey, unsigned long dwPeerTempPubKeyLen, SymmKeyID id)
{
    if (!pbPeerPubKey || !pbPeerTempPubKey) return CKR_ARGUMENTS_BAD;
    keycore::CommandGuard guard(hDev);
    if (!guard.ok()) return guard.status;
    keycore::DeviceLink link(hDev);
    // The initialiser goes by position and must follow the field order of KeyExchangeInput.
    // Several neighbours share a type, so swapped fields would still compile and send the wrong
    // data. Any nonzero bInitiator counts as initiator.
    const keycore::KeyExchangeInput in = {bKeyFID,         bInitiator != 0, pbOwnID,         dwOwnIDLen,
                                          pbPeerID,        dwPeerIDLen,     pbPeerPubKey,    dwPeerPubKeyLen,
                                          pbPeerTempPubKey, dwPeerTempPubKeyLen, id};
    return keycore::SM2KeyExchangeOnKey(link, in);
}

// The three ECC entry points answer without looking at the handle or making a guard, so a bad
// handle gets 0x54 as well.
unsigned long SCardGenerateECCKey(long, unsigned char, QXA_AsymAID, unsigned char*, unsigned long*)
{
    return CKR_FUNCTION_NOT_SUPPORTED;
}
unsigned long SCardECCSign(long, unsigned char, QXA_AsymAID, unsigned char*, unsigned long, unsigned char*,
                           unsigned long*)
{
    return CKR_FUNCTION_NOT_SUPPORTED;
}
unsigned long SCardECCVerify(long, unsigned char, QXA_AsymAID, unsigned char*, unsigned long, unsigned char*,
                             unsigned long)
{
    return CKR_FUNCTION_NOT_SUPPORTED;
}

// ---- dispatchers -------------------------------------------------------------

namespace {

// Calls the slot of the handle's bound device row with the lock held (the
// plug-in's commands come back through NDTransmit on the same lock).
template <KeyModelDevSlot S, class... Args>
unsigned long Dispatch(long hDev, Args... args)
{
    // The guard lives until fn has returned, because the return value is computed before locals
    // are destroyed.
    keycore::CommandGuard guard(hDev);
    if (!guard.ok()) return guard.status;
    // S picks both the slot and its function type, so the arguments are checked against that type
    // at compile time. A null entry means that the plug-in does not offer the operation.
    auto fn = DevSlot<S>(guard.slot()->pDevRef);
    if (!fn) return CKR_FUNCTION_NOT_SUPPORTED;
    return fn(hDev, args...);
}

}  // namespace

// No pointer is checked here; the plug-in receives the arguments as they are and decides what a
// null or a short buffer means. The other RSA dispatchers do the same.
unsigned long SCardGenerateRSAKey(long hDev, unsigned long dwPriKeyFID, QXA_AsymAID alg, unsigned int usage,
                                  unsigned char* pbPubKey, unsigned long* pdwPubKeyLen, short bUseUI)
{
    return Dispatch<KM_DEV___SCardGenerateRSAKey>(hDev, dwPriKeyFID, alg, usage, pbPubKey, pdwPubKeyLen, bUseUI);
}

unsigned long SCardGenerateSM2Key(long hDev, unsigned char bPriKeyFID, QXA_AsymAID alg, unsigned int usage,
                                  unsigned char* pbPubKey, unsigned long* pdwPubKeyLen, short bUseUI)
{
    // The one-byte FID is widened before Dispatch deduces its argument types; the value itself, 0
    // to 255, does not change.
    return Dispatch<KM_DEV___SCardGenerateSM2Key>(hDev, static_cast<unsigned long>(bPriKeyFID), alg, usage, pbPubKey,
                                                  pdwPubKeyLen, bUseUI);
}

unsigned long SCardRSADec(long hDev, unsigned long dwPriKeyFID, QXA_AsymAID alg, unsigned char* pbIn,
                          unsigned long dwInLen, unsigned char* pbOut, unsigned long* pdwOutLen)
{
    return Dispatch<KM_DEV___SCardRSADec>(hDev, dwPriKeyFID, alg, pbIn, dwInLen, pbOut, pdwOutLen);
}

unsigned long SCardRSAEnc(long hDev, unsigned long dwPubKeyFID, QXA_AsymAID alg, unsigned char* pbIn,
                          unsigned long dwInLen, unsigned char* pbOut, unsigned long* pdwOutLen)
{
    return Dispatch<KM_DEV___SCardRSAEnc>(hDev, dwPubKeyFID, alg, pbIn, dwInLen, pbOut, pdwOutLen);
}

// The signature travels without a length, so the caller's buffer must hold as many bytes as the
// plug-in reads for that key.
unsigned long SCardRSAVerify(long hDev, unsigned long dwPubKeyFID, QXA_AsymAID alg, unsigned char* pbBlock,
                             unsigned long dwBlockLen, unsigned char* pbSignature)
{
    return Dispatch<KM_DEV___SCardRSAVerify>(hDev, dwPubKeyFID, alg, pbBlock, dwBlockLen, pbSignature);
}

unsigned long SCardRSASign(long hDev, unsigned long dwPriKeyFID, QXA_AsymAID alg, unsigned char* pbBlock,
                           unsigned long dwBlockLen, unsigned char* pbSignature, unsigned long* pdwSignatureLen)
{
    return Dispatch<KM_DEV___SCardRSASign>(hDev, dwPriKeyFID, alg, pbBlock, dwBlockLen, pbSignature,
                                           pdwSignatureLen);
}

unsigned long SCardSM2PubKeyEnc(long hDev, unsigned char bPubKeyFID, unsigned char* pbIn, unsigned long dwInLen,
                                unsigned char* pbOut, unsigned long* pdwOutLen)
{
    // Unlike the RSA dispatchers, the SM2 encryption and decryption pair refuses null pointers
    // itself, before the guard. A dwInLen of 0 is still passed on.
    if (!pbIn || !pbOut || !pdwOutLen) return CKR_ARGUMENTS_BAD;
    return Dispatch<KM_DEV___SCardSM2PubKeyEnc>(hDev, bPubKeyFID, pbIn, dwInLen, pbOut, pdwOutLen);
}

unsigned long SCardSM2PriKeyDec(long hDev, unsigned char bPriKeyFID, unsigned char* pbIn, unsigned long dwInLen,
                                unsigned char* pbOut, unsigned long* pdwOutLen)
{
    if (!pbIn || !pbOut || !pdwOutLen) return CKR_ARGUMENTS_BAD;
    return Dispatch<KM_DEV___SCardSM2PriKeyDec>(hDev, bPriKeyFID, pbIn, dwInLen, pbOut, pdwOutLen);
}

// The import under a wrapping key: id and wrapAlg describe that symmetric key and go through to
// the slot unchecked.
unsigned long SCardImportSM2AysKey(long hDev, SymmKeyID id, QXA_SymmAID wrapAlg, unsigned char bPriKeyFID,
                                   AsymKeyImportType importType, unsigned char* pbData, unsigned long dwLen,
                                   unsigned int dataType)
{
    return Dispatch<KM_DEV___SCardImportSM2Keys>(hDev, id, wrapAlg, bPriKeyFID, importType, pbData, dwLen, dataType);
}

// Uses a slot of its own, without symmetric key, algorithm or data type. A plug-in may fill one
// import slot and not the other, so 0x54 from one says nothing about the other.
unsigned long SCardImportSM2AysKeyNoSymmParam(long hDev, unsigned char bPriKeyFID, AsymKeyImportType importType,
                                              unsigned char* pbData, unsigned long dwLen)
{
    return Dispatch<KM_DEV___SCardImportSM2KeysNoSymmParam>(hDev, bPriKeyFID, importType, pbData, dwLen);
}
