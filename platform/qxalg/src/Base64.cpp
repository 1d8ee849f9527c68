// Base64 of RFC 4648.
#include "Base64.h"

#include <cstring>

namespace qxalg {

namespace {

// Converts bytes to Base64 text and back. The encoder turns three bytes at a time into four
// symbols and pads the rest with '='; the decoder gathers symbols into groups of four and writes
// up to three bytes for each. Both directions must agree on the alphabet: the position of a symbol
// here is the value decodeChar returns for it.
const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

int decodeChar(unsigned char c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
}

bool isSpace(unsigned char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v'; }

}  // namespace

// Rounds up to whole groups: 1 and 3 bytes give 4 symbols, 4 bytes give 8. No NUL is counted.
std::size_t base64EncodedLength(std::size_t len) { return (len + 2) / 3 * 4; }

std::string base64Encode(const unsigned char* data, std::size_t len) {
    std::string out;
    out.reserve(base64EncodedLength(len));
    std::size_t i = 0;
    for (; i + 3 <= len; i += 3) {
        unsigned v = (data[i] << 16) | (data[i + 1] << 8) | data[i + 2];
        out += kAlphabet[(v >> 18) & 63];
        out += kAlphabet[(v >> 12) & 63];
        out += kAlphabet[(v >> 6) & 63];
        out += kAlphabet[v & 63];
    }
    if (len - i == 1) {
        // Eight bits fill one symbol and two bits of the next: 'A' (0x41) becomes "QQ==".
        unsigned v = data[i] << 16;
        out += kAlphabet[(v >> 18) & 63];
        out += kAlphabet[(v >> 12) & 63];
        out += "==";
    } else if (len - i == 2) {
        unsigned v = (data[i] << 16) | (data[i + 1] << 8);
        out += kAlphabet[(v >> 18) & 63];
        out += kAlphabet[(v >> 12) & 63];
        out += kAlphabet[(v >> 6) & 63];
        out += '=';
    }
    return out;
}

// On false, out may hold bytes from groups before the error, so it counts only after true. Empty
// or blank text succeeds with no bytes.
bool base64Decode(const char* text, SecureBytes& out) {
    out.clear();
    if (text == nullptr) return false;
    unsigned quantum = 0;
    int count = 0;     // symbols in the current quantum
    int padding = 0;   // '=' seen
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(text); *p != 0; ++p) {
        if (isSpace(*p)) continue;
        if (*p == '=') {
            // Padding only in the last two places of a quantum.
            if (count < 2) return false;
            ++padding;
            ++count;
        } else {
            int v = decodeChar(*p);
            if (v < 0 || padding > 0) return false;
            quantum = (quantum << 6) | static_cast<unsigned>(v);
            ++count;
        }
        if (count == 4) {
            if (padding > 2) return false;
            // Moves the bits to where a full group has them: "QQ==" gives 0x410, shifted by 12 to
            // 0x410000, and the top byte is 0x41.
            quantum <<= 6 * padding;
            out.push_back(static_cast<unsigned char>(quantum >> 16));
            if (padding < 2) out.push_back(static_cast<unsigned char>(quantum >> 8));
            if (padding < 1) out.push_back(static_cast<unsigned char>(quantum));
            quantum = 0;
            count = 0;
            if (padding > 0) {
                // Nothing but white space may follow the padding.
                for (++p; *p != 0; ++p) {
                    if (!isSpace(*p)) return false;
                }
                return true;
            }
        }
    }
    // Symbols left over from an unfinished group make the text invalid.
    return count == 0;
}

}  // namespace qxalg
