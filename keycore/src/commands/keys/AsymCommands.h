// AsymCommands.h - the key's SM2 commands (sign, verify, key exchange) and
// the dispatchers that hand RSA and SM2 key operations to the bound
// plug-in's device slots. Results are status words, plug-in results, or
// 7 / 0x32 (bad handle or arguments) and 0x54 (empty slot); none translated.
#ifndef KEYCORE_CRYPTO_ASYM_COMMANDS_H
#define KEYCORE_CRYPTO_ASYM_COMMANDS_H

#include "commands/ApduLink.h"
#include "qxa_ids.h"

namespace keycore {

// Declares two layers. The namespace functions build SM2 commands on an open ApduLink and can run
// on any link, while the SCard functions take a device handle and do the locking themselves. A
// caller of the inner layer must therefore hold the device already. The limit here bounds the data
// of a sign command as well as the whole data field of a key exchange.
constexpr unsigned long kSM2SignMaxInput = 2048;
// Applies to each of the two IDs separately. A higher limit must stay below 256, as the length is
// sent in one byte.
constexpr unsigned long kKeyExchangeMaxID = 128;
extern const unsigned char kDefaultSM2ID[16];  // "1234567812345678"

// pbSignature may be null (length only); otherwise *pdwSignatureLen is its room.
unsigned long SM2SignOnKey(ApduLink& link, unsigned char bPriKeyFID, const unsigned char* pbIn,
                           unsigned long dwInLen, unsigned char* pbSignature, unsigned long* pdwSignatureLen);
// pbDigest must hold a full SM3 digest and pbSignature a full SM2 signature, as no lengths are
// passed. A null pointer gives 7 with nothing sent.
unsigned long SM2VerifyOnKey(ApduLink& link, unsigned char bPubKeyFID, const unsigned char* pbDigest,
                             const unsigned char* pbSignature);

// Arguments of one key exchange. The struct only borrows its pointers, so the buffers must stay
// valid until SM2KeyExchangeOnKey returns. SCardSM2KeyExchange fills it by position: keep the
// field order and that list in step.
struct KeyExchangeInput {
    unsigned char keyFID;
    // Chooses P1: 0x80 when true, 0x81 when false.
    bool initiator;
    // Null means kDefaultSM2ID, and ownIDLen is then ignored.
    const unsigned char* ownID;
    unsigned long ownIDLen;
    // Null means the default here too, independently of ownID.
    const unsigned char* peerID;
    unsigned long peerIDLen;
    // Required, as is peerTempPubKey; null gives 7.
    const unsigned char* peerPubKey;
    unsigned long peerPubKeyLen;
    // Goes into the command ahead of peerPubKey, although it comes after it here.
    const unsigned char* peerTempPubKey;
    unsigned long peerTempPubKeyLen;
    // Sent as the last data byte; only the low eight bits reach the key.
    SymmKeyID keyID;
};
// Returns only a status word; an agreed key is not handed back, and the caller refers to it by
// keyID.
unsigned long SM2KeyExchangeOnKey(ApduLink& link, const KeyExchangeInput& in);

}  // namespace keycore

// alg is ignored. With dwInLen 0, pbIn may be null.
unsigned long SCardSM2Sign(long hDev, unsigned char bPriKeyFID, QXA_AsymAID alg, unsigned char* pbIn,
                           unsigned long dwInLen, unsigned char* pbSignature, unsigned long* pdwSignatureLen);
unsigned long SCardSM2Verify(long hDev, unsigned char bPubKeyFID, unsigned char* pbDigest, unsigned char* pbSignature);
// Null ID pointers select the default ID; the two public keys are required.
unsigned long SCardSM2KeyExchange(long hDev, unsigned char bKeyFID, unsigned char bInitiator, unsigned char* pbOwnID,
                                  unsigned long dwOwnIDLen, unsigned char* pbPeerID, unsigned long dwPeerIDLen,
                                  unsigned char* pbPeerPubKey, unsigned long dwPeerPubKeyLen,
                                  unsigned char* pbPeerTempPubKey, unsigned long dwPeerTempPubKeyLen, SymmKeyID id);

// Other elliptic curves: nothing is sent, 0x54.
unsigned long SCardGenerateECCKey(long hDev, unsigned char bPriKeyFID, QXA_AsymAID alg, unsigned char* pbPubKey,
                                  unsigned long* pdwPubKeyLen);
unsigned long SCardECCSign(long hDev, unsigned char bPriKeyFID, QXA_AsymAID alg, unsigned char* pbIn,
                           unsigned long dwInLen, unsigned char* pbSignature, unsigned long* pdwSignatureLen);
unsigned long SCardECCVerify(long hDev, unsigned char bPubKeyFID, QXA_AsymAID alg, unsigned char* pbIn,
                             unsigned long dwInLen, unsigned char* pbSignature, unsigned long dwSignatureLen);

// Dispatchers to the plug-in's device slots 20, 21, 23 to 30 (their types:
// keymodel_interface.h).
unsigned long SCardGenerateRSAKey(long hDev, unsigned long dwPriKeyFID, QXA_AsymAID alg, unsigned int usage,
                                  unsigned char* pbPubKey, unsigned long* pdwPubKeyLen, short bUseUI);
// The private key's FID is one byte here, while the RSA counterpart takes an unsigned long.
unsigned long SCardGenerateSM2Key(long hDev, unsigned char bPriKeyFID, QXA_AsymAID alg, unsigned int usage,
                                  unsigned char* pbPubKey, unsigned long* pdwPubKeyLen, short bUseUI);
unsigned long SCardRSADec(long hDev, unsigned long dwPriKeyFID, QXA_AsymAID alg, unsigned char* pbIn,
                          unsigned long dwInLen, unsigned char* pbOut, unsigned long* pdwOutLen);
unsigned long SCardRSAEnc(long hDev, unsigned long dwPubKeyFID, QXA_AsymAID alg, unsigned char* pbIn,
                          unsigned long dwInLen, unsigned char* pbOut, unsigned long* pdwOutLen);
// No signature length is passed, unlike SCardRSASign, which has one for its output.
unsigned long SCardRSAVerify(long hDev, unsigned long dwPubKeyFID, QXA_AsymAID alg, unsigned char* pbBlock,
                             unsigned long dwBlockLen, unsigned char* pbSignature);
unsigned long SCardRSASign(long hDev, unsigned long dwPriKeyFID, QXA_AsymAID alg, unsigned char* pbBlock,
                           unsigned long dwBlockLen, unsigned char* pbSignature, unsigned long* pdwSignatureLen);
// A null pbIn, pbOut or pdwOutLen gives 7 before the plug-in is called; the same holds for the
// decryption below.
unsigned long SCardSM2PubKeyEnc(long hDev, unsigned char bPubKeyFID, unsigned char* pbIn, unsigned long dwInLen,
                                unsigned char* pbOut, unsigned long* pdwOutLen);
unsigned long SCardSM2PriKeyDec(long hDev, unsigned char bPriKeyFID, unsigned char* pbIn, unsigned long dwInLen,
                                unsigned char* pbOut, unsigned long* pdwOutLen);
unsigned long SCardImportSM2AysKey(long hDev, SymmKeyID id, QXA_SymmAID wrapAlg, unsigned char bPriKeyFID,
                                   AsymKeyImportType importType, unsigned char* pbData, unsigned long dwLen,
                                   unsigned int dataType);
// For key material that needs no symmetric key ID, algorithm or data type.
unsigned long SCardImportSM2AysKeyNoSymmParam(long hDev, unsigned char bPriKeyFID, AsymKeyImportType importType,
                                              unsigned char* pbData, unsigned long dwLen);

#endif  // KEYCORE_CRYPTO_ASYM_COMMANDS_H
