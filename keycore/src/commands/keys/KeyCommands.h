// KeyCommands.h - the token manager's commands that carry keys: key writing
// in clear and under secure messaging, session keys and the temporary
// asymmetric key.
// Each returns the key's status word or 5, 7, 0x32, 0x54.
#ifndef KEYCORE_KEY_COMMANDS_H
#define KEYCORE_KEY_COMMANDS_H

#include "keycore_result.h"
#include "qxa_ids.h"

unsigned long SCardImportSessionKey(long hDev, SymmKeyID id, QXA_AsymAID alg, unsigned char bPriKeyFID,
                                    unsigned char* pbData, unsigned long ulDataLen);
// pbData may be null (length only); otherwise *pulDataLen is its room.
unsigned long SCardExportSessionKey(long hDev, unsigned char bPubKeyFID, SymmKeyID id, unsigned char* pbData,
                                    unsigned long* pulDataLen);
unsigned long SCardImportAysTempKey(long hDev, AsymKeyImportType type, unsigned char* pbData,
                                    unsigned long ulDataLen);
unsigned long SCardWriteKey(long hDev, unsigned char P1, unsigned char P2, unsigned char* pbData,
                            unsigned char bDataLen);
// mode 0: triple DES + DES-MAC, 2: SM4 + SM4-MAC (every key the plug-in
// writes), 1: no protection. pbMACKey: 16 bytes.
unsigned long SCardWriteKeyDESMAC(long hDev, unsigned char P1, unsigned char P2, unsigned char* pbKeyData,
                                  unsigned char bKeyLen, unsigned long mode, unsigned char* pbMACKey,
                                  unsigned char bUnused);

namespace keycore {
// The enciphered length of a key block of n key bytes (length byte, key,
// 0x80) in blocks of `block` bytes: the block always keeps its 0x80.
inline unsigned long KeyBlockLength(unsigned long n, unsigned long block)
{
    return (n + 2 + block - 1) / block * block;
}
}  // namespace keycore

#endif  // KEYCORE_KEY_COMMANDS_H
