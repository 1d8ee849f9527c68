// ApduMac.cpp - strupr, XorsEx and GenAPDU_MAC.
#include "ApduMac.h"

#include <ctype.h>
#include <string.h>

#include <vector>

#include "SecureBuffer.h"
#include "qx_binding.h"

// Upper-cases text in place, XORs buffers and computes the block-cipher MAC of a message.
// GenAPDU_MAC runs the cipher one ECB block at a time and does the chaining itself through XorsEx,
// through cipher functions that may be unbound.
char* strupr(char* text)
{
    if (!text) return nullptr;
    for (char* p = text; *p; ++p) *p = static_cast<char>(toupper(static_cast<unsigned char>(*p)));
    return text;
}

int XorsEx(unsigned char* target, const unsigned char* source, int length)
{
    for (int i = 0; i < length; ++i) target[i] ^= source[i];
    return length;
}

bool GenAPDU_MAC(QXA_SymmAID algorithm, const unsigned char* iv, int ivLength, const unsigned char* key,
                 int keyLength, const unsigned char* message, int messageLength, unsigned char* mac)
{
    if (!QXA_GetSymmBlockSize || !QXA_Encrypt || !mac || messageLength < 0 || ivLength < 0) return false;
    const int b = QXA_GetSymmBlockSize(algorithm);
    if (b <= 0 || b > 16 || ivLength > b) return false;
    // There is always room for the 0x80 byte: with 16-byte blocks, 20 message bytes give 2 blocks,
    // and 16 bytes also give 2.
    const size_t padded = static_cast<size_t>(messageLength / b + 1) * static_cast<size_t>(b);
    qx::SecureBytes data(padded, 0);
    if (messageLength) memcpy(data.data(), message, static_cast<size_t>(messageLength));
    data[static_cast<size_t>(messageLength)] = 0x80;

    unsigned char chain[16] = {};
    qx::ScopedWipe wipeChain(chain, sizeof chain);
    if (ivLength) memcpy(chain, iv, static_cast<size_t>(ivLength));
    if (ivLength < b) chain[ivLength] = 0x80;
    for (size_t off = 0; off < padded; off += static_cast<size_t>(b)) {
        XorsEx(chain, data.data() + off, b);
        // Encrypting in place makes each result the chaining value of the next block; the last one
        // is the MAC.
        if (!QXA_Encrypt(algorithm, QXA_MODE_ECB, key, keyLength, 0, nullptr, chain, b, chain)) return false;
    }
    memcpy(mac, chain, static_cast<size_t>(b));
    return true;
}
