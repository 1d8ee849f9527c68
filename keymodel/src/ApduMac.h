// ApduMac.h - small shared routines of the plug-in: upper-casing, XOR and the
// CBC-MAC that closes secure-messaging APDUs.
#ifndef KEYMODEL_APDU_MAC_H
#define KEYMODEL_APDU_MAC_H

#include "qxa_ids.h"

char* strupr(char* text);
int XorsEx(unsigned char* target, const unsigned char* source, int length);
// CBC-MAC with ISO/IEC 7816-4 padding (0x80, zeros; a whole block for a
// message of whole blocks). The IV is its first ivLength bytes, then 0x80
// when shorter than a block, then zeros. mac receives one block. false when
// the algorithm has no block size or the lengths are out of range.
bool GenAPDU_MAC(QXA_SymmAID algorithm, const unsigned char* iv, int ivLength, const unsigned char* key,
                 int keyLength, const unsigned char* message, int messageLength, unsigned char* mac);

#endif
