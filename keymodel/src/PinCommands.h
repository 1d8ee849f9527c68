// PinCommands.h - the key's PIN commands: verify with a challenge response,
// change and unblock with a proof and an APDU MAC, and the PIN status.
#ifndef KEYMODEL_PIN_COMMANDS_H
#define KEYMODEL_PIN_COMMANDS_H

#include "ApduCommand.h"

class CProtectedPIN;

// A PIN proof command: 84 INS P1 P2 Lc, the proof (at most kPinProofMax
// bytes), the 4-byte APDU MAC; challenges are 16 bytes.
constexpr unsigned long kPinChallengeLen = 16;
constexpr unsigned long kPinProofMax = 272;  // 255 + 1 count byte, padded to 16
constexpr unsigned long kPinMacLen = 4;
// Room for a proof as the protected PIN computes it.
constexpr unsigned long kPinProofRoom = kPinProofMax + 16;

// Closes a proof command whose header cmd holds: Lc, the proofLen proof
// bytes and the MAC keyed with the first 16 bytes of SHA-256 over authPIN,
// the challenge as IV. False when the proof length is out of range or the
// MAC fails.
bool SealPinProofCommand(CProtectedPIN& authPIN, const unsigned char* challenge, const unsigned char* proof,
                         unsigned long proofLen, keycore::Command& cmd);

unsigned long PinVerify(long hDev, unsigned char role, CProtectedPIN* pin);
unsigned long PinChange(long hDev, unsigned char role, CProtectedPIN* oldPIN, CProtectedPIN* newPIN);
unsigned long PinUnlock(long hDev, unsigned char p1, unsigned char p2, CProtectedPIN* soPIN,
                        CProtectedPIN* newUserPIN);
unsigned long PinStatus(long hDev, unsigned char role, unsigned char* record);

#endif
