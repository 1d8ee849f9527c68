// LineProtect.h - dispatchers to the bound plug-in's protected-line slots
// (device slots 1 to 5). An empty slot answers 0x54 (not supported).
#ifndef KEYCORE_LINE_PROTECT_H
#define KEYCORE_LINE_PROTECT_H

#include "slot_info.h"

unsigned long LineProtect_Init(long hDev);
unsigned long LineProtect_EncAPDU(long hDev, unsigned char* pbIn, unsigned long dwInLen, unsigned char* pbOut,
                                  short mode);
unsigned long LineProtect_Release(long hDev);
// 0 = the command travels encrypted; 0x54 (in clear) without a bound row.
unsigned long LineProtect_NeedEncrypt(long hDev, unsigned char* pbComm, unsigned long dwCommLen);
// Time-out class into *pdwClass; class 3 and result 0 without a bound row.
unsigned long LineProtect_APDUOverTime(long hDev, unsigned char* pbComm, unsigned long dwCommLen,
                                       unsigned long* pdwClass);

#endif  // KEYCORE_LINE_PROTECT_H
