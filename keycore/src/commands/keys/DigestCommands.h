// DigestCommands.h - the key's own SM3: one command for short messages, the
// message and its length in 1920-byte blocks from 2048 bytes on.
#ifndef KEYCORE_CRYPTO_DIGEST_COMMANDS_H
#define KEYCORE_CRYPTO_DIGEST_COMMANDS_H

#include "commands/ApduLink.h"

namespace keycore {

constexpr unsigned long kSM3SingleCommandMax = 2047;  // longer messages go in blocks
constexpr unsigned long kSM3BlockLength = 1920;

// Sends the SM3 commands for the message over link; on 0x9000 the 32-byte
// digest is in pbDigest. Returns the first status other than 0x9000, 5 when
// the last answer is not a 32-byte digest, 7 for bad arguments.
unsigned long DigestSM3OnKey(ApduLink& link, unsigned char bP1, const unsigned char* pbData,
                             unsigned long dwDataLen, unsigned char* pbDigest);

}  // namespace keycore

// The same on a device handle (7 / 0x32 for a bad handle).
unsigned long SCardDigestSM3(long hDev, const unsigned char* pbData, unsigned long dwDataLen,
                             unsigned char* pbDigest, unsigned char bP1);
// Callback 14 of the plug-in's table. bHashAlg 8 (SM3) only; the key computes
// no other hash (5, nothing sent); 0, 5 or 7. pbDigest holds 32 bytes;
// *pdwDigestLen receives 32.
unsigned long SCardDigest(long hDev, unsigned char bHashAlg, unsigned char bP1, unsigned char* pbData,
                          unsigned long dwDataLen, unsigned char* pbDigest, unsigned long* pdwDigestLen);

#endif  // KEYCORE_CRYPTO_DIGEST_COMMANDS_H
