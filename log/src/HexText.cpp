// HexText.cpp - hexadecimal text of byte strings, for the log conversions and
// the exported AscToHex / GetHexFromAsc.
#include "HexText.h"

#include <cstdint>
#include <cstdlib>

#include "QXLog.h"

namespace qxlog {

namespace {

const char kUpperDigits[] = "0123456789ABCDEF";
const char kLowerDigits[] = "0123456789abcdef";

void WriteHex(char* out, const unsigned char* bytes, size_t length, bool upper)
{
    const char* digits = upper ? kUpperDigits : kLowerDigits;
    for (size_t i = 0; i < length; ++i) {
        out[2 * i] = digits[bytes[i] >> 4];
        out[2 * i + 1] = digits[bytes[i] & 0x0F];
    }
    out[2 * length] = '\0';
}

} // namespace

void AppendHex(std::string& out, const unsigned char* bytes, size_t length, bool upper)
{
    if (bytes == nullptr || length == 0)
        return;
    // Whatever length a caller passes, one conversion writes at most
    // kMaxLoggedBytes bytes and marks the rest as left out.
    const bool cut = length > kMaxLoggedBytes;
    if (cut)
        length = kMaxLoggedBytes;
    const char* digits = upper ? kUpperDigits : kLowerDigits;
    out.reserve(out.size() + 2 * length + sizeof kCutMark);
    for (size_t i = 0; i < length; ++i) {
        out.push_back(digits[bytes[i] >> 4]);
        out.push_back(digits[bytes[i] & 0x0F]);
    }
    if (cut)
        out += kCutMark;
}

} // namespace qxlog

extern "C" {

int AscToHex(short bUpper, char* szOut, const unsigned char* pbIn, unsigned long ulLen)
{
    if (szOut == nullptr)
        return 1;
    if (pbIn == nullptr)
        ulLen = 0;
    qxlog::WriteHex(szOut, pbIn, ulLen, bUpper != 0);
    return 1;
}

char* GetHexFromAsc(short bUpper, const unsigned char* pbIn, unsigned long ulLen)
{
    if (pbIn == nullptr)
        ulLen = 0;
    if (ulLen > (SIZE_MAX - 1) / 2)
        return nullptr;
    char* text = static_cast<char*>(std::malloc(2 * ulLen + 1));
    if (text != nullptr)
        qxlog::WriteHex(text, pbIn, ulLen, bUpper != 0);
    return text;
}

} // extern "C"
