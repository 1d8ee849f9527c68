// StackKeys.h - what the stack tests (KeyCoreTestStack.h) and the
// benchmarks of the token manager use: the token of a stack key's reader and
// bytes as hexadecimal text.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "keycore_api.h"
#include "slot_info.h"

namespace keycore_test {

// The token ID of the key on `reader` in `context` (0: none).
inline unsigned long TokenOfReader(long context, const std::string& reader)
{
    unsigned long ids[16] = {}, count = 0;
    if (NDGetSlotList(context, 16, ids, &count) != 0) return 0;
    for (unsigned long i = 0; i < count && i < 16; ++i) {
        char name[SLOTINFO_NAME_SIZE] = {};
        if (NDGetSlotName(context, ids[i], name) == 0 && reader == name) return ids[i];
    }
    return 0;
}

// Bytes as lower-case hexadecimal text.
inline std::string LowerHex(const unsigned char* bytes, std::size_t length)
{
    static const char digits[] = "0123456789abcdef";
    std::string hex;
    for (std::size_t i = 0; i < length; ++i) {
        hex += digits[bytes[i] >> 4];
        hex += digits[bytes[i] & 15];
    }
    return hex;
}
inline std::string LowerHex(const std::vector<unsigned char>& bytes) { return LowerHex(bytes.data(), bytes.size()); }
inline std::string LowerHex(const std::string& text)
{
    return LowerHex(reinterpret_cast<const unsigned char*>(text.data()), text.size());
}

}  // namespace keycore_test
