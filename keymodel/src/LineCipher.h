// LineCipher.h - the protected line's encoding of APDUs: the logical-channel
// CLA, RC4 over the header and the body, and the CRC of the line-key command.
// Pure functions over bytes; the line keys themselves live in LineProtect.
#ifndef KEYMODEL_LINE_CIPHER_H
#define KEYMODEL_LINE_CIPHER_H

#include <cstddef>
#include <cstdint>

constexpr std::size_t kLineKeyLen = 16;

// CLA for the logical channel of a line ID (ISO/IEC 7816-4): channels 0-3 are
// added to CLA; from 4 on, bit 0x04 moves to 0x20, CLA |= 0x40 and channel - 4
// is added.
unsigned char EAL_Encode_CLA(unsigned char cla, unsigned char channel);

// Encodes a command APDU in place: CLA for the channel; then, for more than 4
// bytes, INS P1 P2 with one RC4 keystream and the body (from byte 5, or 7 for
// an extended Lc) with a fresh one.
void EAL_Encode_APDU(const unsigned char key[kLineKeyLen], unsigned char channel, unsigned char* apdu,
                     std::size_t length);
// Decodes a response (data and status word) in place with one RC4 keystream.
void EAL_Decode_APDU(const unsigned char key[kLineKeyLen], unsigned char* response, std::size_t length);

// CRC-16/XMODEM: polynomial 0x1021, initial 0, no reflection, no final XOR.
uint16_t CalCheCodeCRC(const unsigned char* data, std::size_t length);

#endif
