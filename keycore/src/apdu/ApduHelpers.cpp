// ApduHelpers.cpp - the Lc/Le field writer and byte-to-hex text.
#include "keycore_result.h"

// Writes the P3 length field of a command and lowercase hex text into buffers that the caller must
// size.
unsigned long SetApduLC(unsigned char* p, unsigned long n)
{
    if (n < 256) {
        p[0] = static_cast<unsigned char>(n);
        return 5;
    }
    // 300 becomes 00 01 2C; the result 7 counts the four header bytes too.
    p[0] = 0;
    p[1] = static_cast<unsigned char>(n >> 8);
    p[2] = static_cast<unsigned char>(n);
    return 7;
}

// szOut needs 2 * n + 1 bytes.
int AscToHex(char* szOut, const char* pbIn, int n)
{
    static const char kDigits[] = "0123456789abcdef";
    if (n < 0) n = 0;
    for (int i = 0; i < n; ++i) {
        unsigned char b = static_cast<unsigned char>(pbIn[i]);
        szOut[2 * i] = kDigits[b >> 4];
        szOut[2 * i + 1] = kDigits[b & 0x0F];
    }
    szOut[2 * n] = '\0';
    return 2 * n;
}
