// DeviceCommands.h - the token manager's device commands (FIPS mode and
// role, reset and ATR, challenge, serial number, free space, COS
// information, device information, life cycle, COS configuration).
//
// Each takes the device handle first and returns the key's status word or a
// device-layer failure (7, 0x30, 0x32); none translates the status word.
// Variable-length outputs take their length as in/out: on entry the room in
// the caller's buffer, on return the length written. An answer that does not
// fit, or a fixed-size answer of another size, gives 6 (CKR_FUNCTION_FAILED)
// and writes nothing.
#ifndef KEYCORE_DEVICE_COMMANDS_H
#define KEYCORE_DEVICE_COMMANDS_H

#include <stdint.h>

// Data-cache items of the device commands (data version 5).
#define KC_CACHE_VERSION 5UL
#define KC_CACHE_DEVINFO 0x3F00FF03UL
#define KC_CACHE_SN 0x3F00FF04UL
#define KC_CACHE_ATR 0x3F00FF05UL

struct __s_COSConfig {
    uint64_t dwParamA;
    uint64_t dwParamB;
    uint64_t dwParamC;
    uint16_t wSwitch80;
    uint16_t wSwitch02;
    uint16_t wSwitch01;
    uint32_t dwSymmAlg;  // 202, 203 or 208
};

unsigned long SCardGetFIPSMode(long hDev, unsigned char* pbMode, unsigned char* pbState, unsigned char* pbRole);
unsigned long SCardGotoFIPSMode(long hDev);
// pdwLen may be null (then pbATR must hold 71 bytes).
unsigned long SCardReset(long hDev, unsigned char* pbATR, unsigned long* pdwLen);
unsigned long SCardGetATR(long hDev, unsigned char* pbATR, unsigned long* pdwATRLen);
// Exactly dwLen bytes into pbOut; an answer of another length gives 6.
unsigned long SCardGetChallenge(long hDev, unsigned long dwLen, unsigned char* pbOut);
unsigned long SCardGetSN(long hDev, unsigned char* pbSN, unsigned long* pdwLen);
unsigned long SCardSetSN(long hDev, const unsigned char* pbSN, unsigned long dwLen);
unsigned long SCardGetFreeSpace(long hDev, short bMF, unsigned long* pdwFree);
unsigned long SCardGetCosInfo(long hDev, unsigned char* pbOut, unsigned long* pdwLen);
unsigned long SCardGetDevInfo(long hDev, unsigned char* pbOut, unsigned long* pdwLen);
unsigned long SCardGetLifeCycle(long hDev, unsigned char* pbState);
unsigned long SCardSetLifeCycle(long hDev, unsigned char bState);
unsigned long SCardSetCosConfig(long hDev, const __s_COSConfig* pConfig);
unsigned long SCardGetCosConfig(long hDev, __s_COSConfig* pConfig);

#endif  // KEYCORE_DEVICE_COMMANDS_H
