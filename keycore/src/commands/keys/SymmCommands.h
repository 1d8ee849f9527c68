// SymmCommands.h - the key's symmetric engine: key loading, IV and
// en/decryption in chunks of 2048 bytes for AES, SM1 and SSF33, with the
// general instruction 0x66 for keys that do not know an algorithm's own.
#ifndef KEYCORE_CRYPTO_SYMM_COMMANDS_H
#define KEYCORE_CRYPTO_SYMM_COMMANDS_H

#include "commands/ApduLink.h"
#include "qxa_ids.h"

namespace keycore {

constexpr unsigned long kSymmChunkLength = 2048;
constexpr unsigned char kInsSymmGeneral = 0x66;
constexpr unsigned long kSymmMaxIV = 16;
constexpr unsigned long kSymmBlockLength = 16;  // AES, SM1 and SSF33

// Key loading: header (5 bytes, its P3 = the key bytes it carries), an
// optional second header for the rest of the key. Status word.
unsigned long SymmInitKey(ApduLink& link, const unsigned char* header, const unsigned char* header2,
                          const unsigned char* pbKey, int keyLen);
// header: CLA INS P1 P2; P3 = ivLen. Re-sent once with INS 0x66 on 0x6D00.
unsigned long SymmSetIV(ApduLink& link, const unsigned char* header, const unsigned char* pbIV, int ivLen);
// cmdHeader and ivHeader: CLA INS P1 P2. *pdwOutLen: room of pbOut in,
// bytes written out. direction 0 encrypt, 1 decrypt. Status word; 7 for bad
// arguments; 6 when the key answers more than the output holds.
unsigned long SymmEnDecrypt(ApduLink& link, const unsigned char* cmdHeader, const unsigned char* ivHeader,
                            QXA_SymmMode mode, unsigned char* pbIV, int blockLen, const unsigned char* pbIn,
                            unsigned long dwInLen, unsigned char* pbOut, unsigned long* pdwOutLen,
                            unsigned char direction);

}  // namespace keycore

// The same on a device handle (7 / 0x32 for a bad handle). SymmKeyID is not
// sent: the key holds one session key.
unsigned long SCardSymmInitKey(long hDev, SymmKeyID id, const unsigned char* header, const unsigned char* header2,
                               const unsigned char* pbKey, int keyLen);
unsigned long SetIV(long hDev, const unsigned char* header, const unsigned char* pbIV, int ivLen);
unsigned long SCardSymmEnDecrypt(long hDev, SymmKeyID id, const unsigned char* cmdHeader,
                                 const unsigned char* ivHeader, QXA_SymmMode mode, unsigned char* pbIV, int blockLen,
                                 const unsigned char* pbIn, unsigned long dwInLen, unsigned char* pbOut,
                                 unsigned long* pdwOutLen, unsigned char direction);

// Per algorithm: 16-byte key; IV of one block (CBC).
unsigned long SCardAESInitKey(long hDev, SymmKeyID id, unsigned char* pbKey);
unsigned long SCardSM1InitKey(long hDev, SymmKeyID id, unsigned char* pbKey);
unsigned long SCardSSF33InitKey(long hDev, SymmKeyID id, unsigned char* pbKey);
unsigned long SCardAESDeEncrypt(long hDev, SymmKeyID id, QXA_SymmMode mode, unsigned char* pbIV, unsigned char* pbIn,
                                unsigned long dwInLen, unsigned char* pbOut, unsigned long* pdwOutLen,
                                unsigned char direction);
unsigned long SCardSM1EnDecrypt(long hDev, SymmKeyID id, QXA_SymmMode mode, unsigned char* pbIV, unsigned char* pbIn,
                                unsigned long dwInLen, unsigned char* pbOut, unsigned long* pdwOutLen,
                                unsigned char direction);
unsigned long SCardSSF33DeEncrypt(long hDev, SymmKeyID id, QXA_SymmMode mode, unsigned char* pbIV,
                                  unsigned char* pbIn, unsigned long dwInLen, unsigned char* pbOut,
                                  unsigned long* pdwOutLen, unsigned char direction);

#endif  // KEYCORE_CRYPTO_SYMM_COMMANDS_H
