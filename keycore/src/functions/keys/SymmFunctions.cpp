// SymmFunctions.cpp - the key's symmetric engine behind the frame: loading a
// session key and en/decrypting with it (AES, SM1, SSF33). Keys, plaintexts
// and ciphertexts never reach the log: only their lengths.
#include "commands/keys/SymmCommands.h"
#include "functions/keys/KeyFrame.h"

using namespace keycore;

namespace {

constexpr unsigned char kEncrypt = 0, kDecrypt = 1;

typedef unsigned long (*PFN_SymmRun)(long, SymmKeyID, QXA_SymmMode, unsigned char*, unsigned char*, unsigned long,
                                     unsigned char*, unsigned long*, unsigned char);

PFN_SymmRun RunnerOf(QXA_SymmAID alg)
{
    switch (alg) {
    case QXA_SYMM_SSF33: return SCardSSF33DeEncrypt;
    case QXA_SYMM_SM1: return SCardSM1EnDecrypt;
    case QXA_SYMM_AES128: return SCardAESDeEncrypt;
    default: return nullptr;
    }
}

unsigned long InitKey(long hDev, SymmKeyID id, QXA_SymmAID alg, unsigned char* key)
{
    switch (alg) {
    case QXA_SYMM_SSF33: return TransSCardSW(SCardSSF33InitKey(hDev, id, key));
    case QXA_SYMM_SM1: return TransSCardSW(SCardSM1InitKey(hDev, id, key));
    case QXA_SYMM_AES128: return TransSCardSW(SCardAESInitKey(hDev, id, key));
    default: return CKR_ARGUMENTS_BAD;
    }
}

unsigned long Run(long hDev, QXA_SymmAID alg, SymmKeyID id, QXA_SymmMode mode, unsigned char* iv,
                  unsigned char* in, unsigned long inLen, unsigned char* out, unsigned long* outLen,
                  unsigned char direction)
{
    PFN_SymmRun run = RunnerOf(alg);
    if (!run) return CKR_ARGUMENTS_BAD;
    // The output is as long as the input: a smaller buffer is refused before the key is asked.
    if (unsigned long r = CheckRoom(out, outLen, inLen)) return r;
    if (*outLen == 0) *outLen = inLen;  // no room stated: the buffer holds the input's length
    return TransSCardSW(run(hDev, id, mode, iv, in, inLen, out, outLen, direction));
}

// QXSymmEncrypt and QXSymmDecrypt differ only in the direction and their log lines.
unsigned long SymmCall(const char* name, unsigned char direction, long hDev, QXA_SymmAID alg, SymmKeyID id,
                       QXA_SymmMode mode, unsigned char* iv, unsigned char* in, unsigned long inLen,
                       unsigned char* out, unsigned long* outLen)
{
    CLock_KeyCoreAPI guard(hDev);
    // Neither the data nor the output reach the log: a ciphertext is as
    // secret as the session key that the key holds for it.
    LogA(KC_TAG, 0, 0, "Enter %s hDev=0x%x,SymmAlgId=0x%x,bSymmKeyID=0x%x,SymmModel=0x%x,dwDataLen=0x%x", name,
         X32(hDev), static_cast<unsigned>(alg), id, static_cast<unsigned>(mode), X32(inLen));
    if (KeyCoreResult r = CheckTokenHandle(hDev)) return r;
    if (!in || !out || !outLen) return CKR_ARGUMENTS_BAD;
    const unsigned long r = Run(hDev, alg, id, mode, iv, in, inLen, out, outLen, direction);
    LogA(KC_TAG, 0, 0, "Exit  %s hDev=0x%x,*pdwOutDataLen=0x%x,dwRet=0x%x", name, X32(hDev), X32(*outLen), X32(r));
    return r;
}

}  // namespace

extern "C" {

unsigned long QXSymmInitKey(long hDev, SymmKeyID bSymmKeyID, QXA_SymmAID SymmAlgId, unsigned char* pbKey)
{
    return Guarded([&]() -> unsigned long {
        CLock_KeyCoreAPI guard(hDev);
        LogA(KC_TAG, 0, 0, "Enter QXSymmInitKey hDev=0x%x,bSymmKeyID=0x%x,SymmAlgId=0x%x", X32(hDev), bSymmKeyID,
             static_cast<unsigned>(SymmAlgId));
        if (KeyCoreResult r = CheckTokenHandle(hDev)) return r;
        const unsigned long r = InitKey(hDev, bSymmKeyID, SymmAlgId, pbKey);
        LogA(KC_TAG, 0, 0, "Exit  QXSymmInitKey hDev=0x%x,dwRet=0x%x", X32(hDev), X32(r));
        return r;
    });
}

unsigned long QXSymmEncrypt(long hDev, QXA_SymmAID SymmAlgId, SymmKeyID bSymmKeyID, QXA_SymmMode SymmModel,
                            unsigned char* pbIV, unsigned char* pbData, unsigned long dwDataLen,
                            unsigned char* pbOutData, unsigned long* pdwOutDataLen)
{
    return Guarded([&] {
        return SymmCall("QXSymmEncrypt", kEncrypt, hDev, SymmAlgId, bSymmKeyID, SymmModel, pbIV, pbData, dwDataLen,
                        pbOutData, pdwOutDataLen);
    });
}

unsigned long QXSymmDecrypt(long hDev, QXA_SymmAID SymmAlgId, SymmKeyID bSymmKeyID, QXA_SymmMode SymmModel,
                            unsigned char* pbIV, unsigned char* pbData, unsigned long dwDataLen,
                            unsigned char* pbOutData, unsigned long* pdwOutDataLen)
{
    return Guarded([&] {
        return SymmCall("QXSymmDecrypt", kDecrypt, hDev, SymmAlgId, bSymmKeyID, SymmModel, pbIV, pbData, dwDataLen,
                        pbOutData, pdwOutDataLen);
    });
}

}  // extern "C"
