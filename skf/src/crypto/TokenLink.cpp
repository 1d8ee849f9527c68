// TokenLink.cpp - the token manager's bound functions as the cryptographic
// functions use them: constant arguments added (user role, session-key
// slot 1, import data type 1), a function that was never bound answered
// without a call, and caller-owned input passed on without being changed.
#include "TokenLink.h"

#include <cstring>

#include "SkfTokenBinding.h"

namespace qxskf {
namespace token {

namespace {

// Each function forwards to one function pointer of the token manager and hands its result back
// untranslated, so callers compare against the token manager's codes plus kUnbound. Nothing is
// kept here between calls. What does carry over is the session-key slot: SymmInitKey and
// ImportSessionKey fill the same slot that SymmCrypt then reads, so a key must be loaded first and
// a later load replaces it. Transactions are not opened implicitly; a caller that needs several
// calls kept together brackets them with BeginTransaction and EndTransaction. The two certificate
// functions at the end use the auxiliary library instead and return nothing.
constexpr RoleofUser kUserRole = ROLE_USER;
constexpr unsigned int kImportDataType = 1;

// The token manager's prototypes take non-const pointers for input it only reads.
unsigned char* In(const std::uint8_t* p) { return const_cast<unsigned char*>(p); }

}  // namespace

// The arguments sit in the branch that is taken only when the pointer is set, so they are not
// evaluated for an unbound name. Output parameters therefore keep their old contents when kUnbound
// (0x30) comes back, and callers must test the result before reading them.
#define QXSKF_CALL(name, ...) (QXSKF_TM(name) ? QXSKF_TM(name)(__VA_ARGS__) : kUnbound)

// A successful begin needs its own EndTransaction on every path out of the caller, since no guard
// object here ends it.
unsigned long BeginTransaction(long hDev) { return QXSKF_CALL(NDBeginTransaction, hDev); }
unsigned long EndTransaction(long hDev) { return QXSKF_CALL(NDEndTransaction, hDev); }

unsigned long VerifyUserPin(long hDev)
{
    // The call needs somewhere to store the remaining tries, but the count is dropped here;
    // callers learn only the result code.
    unsigned long triesLeft = 0;
    // No PIN is passed: the pointer is null and the length 0, which leaves the token manager to
    // obtain it.
    return QXSKF_CALL(QXVerifyPIN, hDev, kUserRole, nullptr, 0, &triesLeft, 1);
}

unsigned long ExternAuth(long hDev, unsigned long appFid) { return QXSKF_CALL(QXExternAuth, hDev, appFid); }

unsigned long GetContainerInfo(long hDev, unsigned long index, _QXContainerInfo* info)
{
    return QXSKF_CALL(QXGetContainerInfo, hDev, index, info);
}

unsigned long GetFreePriKeyFID(long hDev, std::uint8_t* fid) { return QXSKF_CALL(QXGetFreePriKeyFID, hDev, fid); }

unsigned long BindPriKeyToContainer(long hDev, unsigned long index, unsigned long fid, unsigned int usage,
                                    QXA_AsymAID aid)
{
    return QXSKF_CALL(QXBindPriKeyToContainer, hDev, index, fid, usage, aid);
}

unsigned long NewContainer(long hDev, const char* name, unsigned long* index)
{
    // The third argument is the same 1 for every container; only the name and the returned index
    // vary.
    return QXSKF_CALL(QXNewContainer, hDev, name, 1, index);
}

unsigned long OpenContainer(long hDev, const char* name, unsigned long* index)
{
    return QXSKF_CALL(QXOpenContainer, hDev, name, index);
}

unsigned long EnumContainer(long hDev, bool first, unsigned long* index, char* name)
{
    // The flag becomes a short, 1 to start the enumeration and 0 to continue it, so a loop passes
    // first = true once and false afterwards.
    return QXSKF_CALL(QXEnumContainer, hDev, 0, static_cast<short>(first ? 1 : 0), index, name);
}

unsigned long DelContainer(long hDev, unsigned long index) { return QXSKF_CALL(QXDelContainer, hDev, index); }

unsigned long ReadFileFromContainer(long hDev, unsigned long index, unsigned int fileType, std::uint8_t* data,
                                    unsigned long* len)
{
    return QXSKF_CALL(QXReadFileFromContainer, hDev, index, fileType, data, len);
}

unsigned long WriteFileToContainer(long hDev, unsigned long index, unsigned int fileType, const std::uint8_t* data,
                                   unsigned long len)
{
    // In() only removes const for the prototype; the bytes are not copied, so data must stay valid
    // until the call returns.
    return QXSKF_CALL(QXWriteFileToContainer, hDev, index, fileType, In(data), len);
}

unsigned long DeleteFileInContainer(long hDev, unsigned long index, unsigned int fileType)
{
    return QXSKF_CALL(QXDeleteFileInContainer, hDev, index, fileType);
}

unsigned long GetProviderName(long hDev, char* name) { return QXSKF_CALL(QXGetProviderName, hDev, name); }

unsigned long AsymGenerateKeyPair(long hDev, QXA_AsymAID aid, unsigned int usage, unsigned long fid,
                                  std::uint8_t* pub, unsigned long* pubLen, bool useUI)
{
    // The bool is turned into an explicit short 1 or 0 to match the prototype's flag type.
    return QXSKF_CALL(QXAsymGenerateKeyPair, hDev, aid, usage, fid, pub, pubLen, static_cast<short>(useUI ? 1 : 0));
}

unsigned long AsymSign(long hDev, QXA_HashAID hash, QXA_AsymAID aid, unsigned long fid, unsigned int inputType,
                       const std::uint8_t* data, unsigned long len, std::uint8_t* sig, unsigned long* sigLen)
{
    // Signing has an extra argument, fixed at 0, between the algorithm and the key's file ID;
    // AsymVerify has none there, so the two argument lists cannot be copied from one another.
    return QXSKF_CALL(QXAsymSign, hDev, hash, aid, 0u, fid, inputType, In(data), len, sig, sigLen);
}

unsigned long AsymVerify(long hDev, QXA_HashAID hash, QXA_AsymAID aid, unsigned long fid, unsigned int inputType,
                         const std::uint8_t* data, unsigned long len, const std::uint8_t* sig)
{
    // The signature goes in without a length, so nothing here can check that sig is long enough
    // for the algorithm; the caller must ensure it.
    return QXSKF_CALL(QXAsymVerify, hDev, hash, aid, fid, inputType, In(data), len, In(sig));
}

unsigned long AsymEncrypt(long hDev, QXA_AsymAID aid, unsigned long fid, const std::uint8_t* data,
                          unsigned long len, std::uint8_t* out, unsigned long* outLen)
{
    return QXSKF_CALL(QXAsymEncrypt, hDev, aid, fid, In(data), len, out, outLen);
}

unsigned long AsymDecrypt(long hDev, QXA_AsymAID aid, unsigned long fid, const std::uint8_t* data,
                          unsigned long len, std::uint8_t* out, unsigned long* outLen)
{
    return QXSKF_CALL(QXAsymDecrypt, hDev, aid, fid, In(data), len, out, outLen);
}

unsigned long AsymImportKey(long hDev, QXA_AsymAID aid, QXA_SymmAID symm, unsigned long fid, unsigned int type,
                            const std::uint8_t* data, unsigned long len)
{
    // type is cast without a range check, so callers should pass one of the header's import
    // constants, such as kImportPublicKey (5). It says what kind of key is imported, while the
    // trailing kImportDataType is a separate, fixed argument.
    return QXSKF_CALL(QXAsymImportKey, hDev, kSessionKeySlot, aid, symm, fid, static_cast<AsymKeyImportType>(type),
                      In(data), len, kImportDataType);
}

unsigned long ImportSessionKey(long hDev, QXA_AsymAID aid, unsigned long fid, const std::uint8_t* data,
                               unsigned long len)
{
    // This overwrites whatever key SymmInitKey or an earlier import left in the slot.
    return QXSKF_CALL(QXImportSessionKey, hDev, kSessionKeySlot, aid, fid, In(data), len);
}

unsigned long AsymExchange(long hDev, const ExchangeParam& param)
{
    __ExchangeParam record;
    // Zeroing first gives padding, and any member not assigned below, a defined value before the
    // record is passed on.
    std::memset(&record, 0, sizeof record);
    record.bKeyFID = param.bKeyFID;
    record.bInitiator = param.bInitiator;
    // The pointers are copied, not the bytes behind them, so the IDs and public keys in param must
    // outlive the call.
    record.pbID = In(param.pbID);
    record.dwIDLen = param.dwIDLen;
    record.pbPeerID = In(param.pbPeerID);
    record.dwPeerIDLen = param.dwPeerIDLen;
    record.pbPeerPubKey = In(param.pbPeerPubKey);
    record.dwPeerPubKeyLen = param.dwPeerPubKeyLen;
    record.pbPeerTempPubKey = In(param.pbPeerTempPubKey);
    record.dwPeerTempPubKeyLen = param.dwPeerTempPubKeyLen;
    // Unlike the other session-key calls, the slot is the caller's choice here; pass
    // kSessionKeySlot if SymmCrypt is to use the result.
    record.SessionKeyID = param.SessionKeyID;
    return QXSKF_CALL(QXAsymExchange, hDev, QXA_ASYM_SM2, record);
}

unsigned long ReadFile(long hDev, unsigned long fid, unsigned long offset, std::uint8_t* data, unsigned long* len)
{
    return QXSKF_CALL(QXReadFile, hDev, fid, offset, data, len);
}

unsigned long GetRandom(long hDev, unsigned long len, std::uint8_t* data)
{
    return QXSKF_CALL(QXGetRandom, hDev, len, data);
}

unsigned long SymmInitKey(long hDev, QXA_SymmAID aid, const std::uint8_t* key16)
{
    // The key's length is not passed; key16 must point to 16 readable bytes.
    return QXSKF_CALL(QXSymmInitKey, hDev, kSessionKeySlot, aid, In(key16));
}

unsigned long SymmCrypt(long hDev, bool encrypt, QXA_SymmAID aid, QXA_SymmMode mode, std::uint8_t* iv,
                        const std::uint8_t* in, unsigned long len, std::uint8_t* out, unsigned long* outLen)
{
    // The slot follows the algorithm here but precedes it in SymmInitKey, so keep each call's own
    // order. Both directions take the same arguments, and iv is passed as writable memory.
    if (encrypt) return QXSKF_CALL(QXSymmEncrypt, hDev, aid, kSessionKeySlot, mode, iv, In(in), len, out, outLen);
    return QXSKF_CALL(QXSymmDecrypt, hDev, aid, kSessionKeySlot, mode, iv, In(in), len, out, outLen);
}

void RegisterUserCert(const std::uint8_t* cert, unsigned long len, const char* provider, const char* container,
                      unsigned long keySpec)
{
    // The auxiliary function takes an output buffer, whose contents are discarded on return.
    char out[256] = {};
    // Registration is best effort: if the function is not bound nothing happens, and the caller is
    // not told.
    if (AuxRegUserCert) AuxRegUserCert(cert, len, provider, container, keySpec, out);
}

void UnregisterUserCert(const std::uint8_t* cert, unsigned long len)
{
    if (AuxUnRegUserCert) AuxUnRegUserCert(cert, len);
}

#undef QXSKF_CALL

}  // namespace token
}  // namespace qxskf
