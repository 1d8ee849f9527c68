// PinCommands.h - the key's PIN commands: verify with a challenge response,
// change and unblock with a proof and an APDU MAC, and the PIN status.
#ifndef KEYMODEL_PIN_COMMANDS_H
#define KEYMODEL_PIN_COMMANDS_H

class CProtectedPIN;

unsigned long PinVerify(long hDev, unsigned char role, CProtectedPIN* pin);
unsigned long PinChange(long hDev, unsigned char role, CProtectedPIN* oldPIN, CProtectedPIN* newPIN);
unsigned long PinUnlock(long hDev, unsigned char p1, unsigned char p2, CProtectedPIN* soPIN,
                        CProtectedPIN* newUserPIN);
unsigned long PinStatus(long hDev, unsigned char role, unsigned char* record);

#endif
