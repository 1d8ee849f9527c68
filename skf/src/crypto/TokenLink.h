// TokenLink.h - the one doorway from the SKF provider's cryptographic
// functions to the token manager (bound at run time by the provider's
// binding). Every call takes the token manager's device handle first and
// returns its KeyCoreResult; a function that was never bound answers
// kUnbound instead of being called.
#ifndef QXSKF_CRYPTO_TOKEN_LINK_H
#define QXSKF_CRYPTO_TOKEN_LINK_H

#include <cstddef>
#include <cstdint>

#include "SkfFrame.h"
#include "qx_container_info.h"
#include "qxa_ids.h"

namespace qxskf {
namespace token {

constexpr unsigned long kUnbound = 0x30;  // as the provider's binding answers for an unbound name
constexpr unsigned int kSessionKeySlot = 1;

// Key-pair usages (UsageOfKeyPair) and certificate files (TypeOfFile).
constexpr unsigned int kUsageExchange = 1;
constexpr unsigned int kUsageSignature = 2;
constexpr unsigned int kFileSignCert = 3;
constexpr unsigned int kFileExchCert = 10;
// Signing input (TypeOfSignInputData): a ready block or digest, a whole message.
constexpr unsigned int kSignInputReady = 0;
constexpr unsigned int kSignInputMessage = 2;
// Temporary public key (AsymKeyImportType 5) and a wrapped key pair (2).
constexpr unsigned int kImportPublicKey = 5;
constexpr unsigned int kImportWrappedPair = 2;

// The SM2 key-exchange record the token manager takes by value.
struct ExchangeParam {
    std::uint8_t bKeyFID;
    std::uint8_t bInitiator;
    const std::uint8_t* pbID;
    unsigned long dwIDLen;
    const std::uint8_t* pbPeerID;
    unsigned long dwPeerIDLen;
    const std::uint8_t* pbPeerPubKey;
    unsigned long dwPeerPubKeyLen;
    const std::uint8_t* pbPeerTempPubKey;
    unsigned long dwPeerTempPubKeyLen;
    unsigned int SessionKeyID;
};

unsigned long BeginTransaction(long hDev);
unsigned long EndTransaction(long hDev);
// The user PIN from the token server's cache or the prompt service.
unsigned long VerifyUserPin(long hDev);
unsigned long ExternAuth(long hDev, unsigned long appFid);

unsigned long GetContainerInfo(long hDev, unsigned long index, _QXContainerInfo* info);
unsigned long GetFreePriKeyFID(long hDev, std::uint8_t* fid);
unsigned long BindPriKeyToContainer(long hDev, unsigned long index, unsigned long fid, unsigned int usage,
                                    QXA_AsymAID aid);
unsigned long NewContainer(long hDev, const char* name, unsigned long* index);
unsigned long OpenContainer(long hDev, const char* name, unsigned long* index);
// name holds at least 128 bytes.
unsigned long EnumContainer(long hDev, bool first, unsigned long* index, char* name);
unsigned long DelContainer(long hDev, unsigned long index);
// *len: room in, length out.
unsigned long ReadFileFromContainer(long hDev, unsigned long index, unsigned int fileType, std::uint8_t* data,
                                    unsigned long* len);
unsigned long WriteFileToContainer(long hDev, unsigned long index, unsigned int fileType, const std::uint8_t* data,
                                   unsigned long len);
unsigned long DeleteFileInContainer(long hDev, unsigned long index, unsigned int fileType);
// name holds at least 264 bytes.
unsigned long GetProviderName(long hDev, char* name);

unsigned long AsymGenerateKeyPair(long hDev, QXA_AsymAID aid, unsigned int usage, unsigned long fid,
                                  std::uint8_t* pub, unsigned long* pubLen, bool useUI);
unsigned long AsymSign(long hDev, QXA_HashAID hash, QXA_AsymAID aid, unsigned long fid, unsigned int inputType,
                       const std::uint8_t* data, unsigned long len, std::uint8_t* sig, unsigned long* sigLen);
unsigned long AsymVerify(long hDev, QXA_HashAID hash, QXA_AsymAID aid, unsigned long fid, unsigned int inputType,
                         const std::uint8_t* data, unsigned long len, const std::uint8_t* sig);
unsigned long AsymEncrypt(long hDev, QXA_AsymAID aid, unsigned long fid, const std::uint8_t* data,
                          unsigned long len, std::uint8_t* out, unsigned long* outLen);
unsigned long AsymDecrypt(long hDev, QXA_AsymAID aid, unsigned long fid, const std::uint8_t* data,
                          unsigned long len, std::uint8_t* out, unsigned long* outLen);
// Session-key slot 1 and ImportDataType 1 are added here.
unsigned long AsymImportKey(long hDev, QXA_AsymAID aid, QXA_SymmAID symm, unsigned long fid, unsigned int type,
                            const std::uint8_t* data, unsigned long len);
// Unwraps into session-key slot 1.
unsigned long ImportSessionKey(long hDev, QXA_AsymAID aid, unsigned long fid, const std::uint8_t* data,
                               unsigned long len);
unsigned long AsymExchange(long hDev, const ExchangeParam& param);
unsigned long ReadFile(long hDev, unsigned long fid, unsigned long offset, std::uint8_t* data, unsigned long* len);
unsigned long GetRandom(long hDev, unsigned long len, std::uint8_t* data);

// Symmetric engine of the key, session-key slot 1; *outLen room in, length out.
unsigned long SymmInitKey(long hDev, QXA_SymmAID aid, const std::uint8_t* key16);
unsigned long SymmCrypt(long hDev, bool encrypt, QXA_SymmAID aid, QXA_SymmMode mode, std::uint8_t* iv,
                        const std::uint8_t* in, unsigned long len, std::uint8_t* out, unsigned long* outLen);

// The auxiliary library's desktop registration of a certificate.
void RegisterUserCert(const std::uint8_t* cert, unsigned long len, const char* provider, const char* container,
                      unsigned long keySpec);
void UnregisterUserCert(const std::uint8_t* cert, unsigned long len);

}  // namespace token
}  // namespace qxskf

#endif  // QXSKF_CRYPTO_TOKEN_LINK_H
