// LineProtect.h - the protected line between this process and a key whose
// device information holds "H57": process identifier, line keys, set-up,
// encoding of APDUs and release through the token server.
#ifndef KEYMODEL_LINE_PROTECT_H
#define KEYMODEL_LINE_PROTECT_H

#include <cstdint>
#include <string>

#include "CriticalSection.h"

// The process line-protection identifier: (pid << 16) | 16 random bits, 0 until created.
extern uint64_t g_LineProtect_ProcID;
// Guards the identifier and the line-key table; recursive, since set-up
// encodes its close command and sends APDUs through the token manager.
extern CCriticalSection cs_LineProtect;

class CLock_LineProtect {
public:
    CLock_LineProtect() { cs_LineProtect.Lock(); }
    ~CLock_LineProtect() { cs_LineProtect.Unlock(); }
    CLock_LineProtect(const CLock_LineProtect&) = delete;
    CLock_LineProtect& operator=(const CLock_LineProtect&) = delete;
};

// The table key of a line: ATR as lower-case hex, ":" and the line ID in decimal.
std::string getATRWithLineID(const unsigned char* atr, std::size_t atrLen, unsigned char lineID);
struct _SlotInfo;
// The line-key table's key for a device record: the ATR with the line ID,
// and the key's token ID.
std::string LineTableKey(const _SlotInfo& slot);

void LineProtectGenProcID();
unsigned long LineProtectInit(long hDev);
// encrypt 1: wraps a command; 0: unwraps an answer. 5 (output untouched)
// without the line's key, and for an answer that is not a wrapped answer: a
// clear refusal of a key that has no line for the channel (6E00, 6D00, 6881,
// 6882 alone), or one that does not decrypt to a status word of the key.
unsigned long LineProtectEncAPDU(long hDev, const unsigned char* input, unsigned long length, unsigned char* output,
                                 short encrypt);
unsigned long LineProtectRelease(long hDev);
unsigned long LineProtectNeedEncrypt(const unsigned char* apdu, unsigned long length);
unsigned long LineProtectAPDUOverTime(const unsigned char* apdu, unsigned long length, unsigned long* timeClass);
// Display language from a KeyLanguage (0 = from LANG): 1 simplified, 3 traditional Chinese, 2 English.
unsigned long SCardSetLanguage(long hDev, unsigned long language);
// The language LANG asks for; 0 when LANG is unset.
unsigned long LanguageFromEnvironment();

#endif
