// LineCipher.cpp - RC4 keystreams, the channel CLA and CRC-16/XMODEM of the
// protected line.
#include "LineCipher.h"

#include "SecureBuffer.h"

namespace {

// Turns command APDUs into their line form and responses back, in place, and computes the line-key
// command's checksum. The CLA is rewritten for the channel but stays unenciphered, as do the
// length bytes. Each Rc4 object starts its keystream anew from the key and wipes its table when
// destroyed, so nothing carries over between calls.
class Rc4 {
public:
    explicit Rc4(const unsigned char* key, std::size_t keyLen)
    {
        for (int i = 0; i < 256; ++i) m_s[i] = static_cast<unsigned char>(i);
        unsigned char j = 0;
        for (int i = 0; i < 256; ++i) {
            // keyLen must not be 0, since it is the divisor here; j wraps modulo 256.
            j = static_cast<unsigned char>(j + m_s[i] + key[static_cast<std::size_t>(i) % keyLen]);
            Swap(i, j);
        }
    }
    ~Rc4() { qx::SecureWipe(m_s, sizeof m_s); }
    Rc4(const Rc4&) = delete;
    Rc4& operator=(const Rc4&) = delete;

    // XOR is its own inverse, so one routine enciphers and deciphers; a second call continues the
    // keystream.
    void Apply(unsigned char* data, std::size_t len)
    {
        for (std::size_t n = 0; n < len; ++n) {
            m_i = static_cast<unsigned char>(m_i + 1);
            m_j = static_cast<unsigned char>(m_j + m_s[m_i]);
            Swap(m_i, m_j);
            data[n] ^= m_s[static_cast<unsigned char>(m_s[m_i] + m_s[m_j])];
        }
    }

private:
    void Swap(int a, int b)
    {
        unsigned char t = m_s[a];
        m_s[a] = m_s[b];
        m_s[b] = t;
    }
    unsigned char m_s[256];
    unsigned char m_i = 0;
    unsigned char m_j = 0;
};

}  // namespace

unsigned char EAL_Encode_CLA(unsigned char cla, unsigned char channel)
{
    if (channel < 4) return static_cast<unsigned char>(cla + channel);
    // For example, CLA 0x84 on channel 5 becomes 0xA0, then 0xE0, then 0xE1.
    if (cla & 0x04) {
        cla = static_cast<unsigned char>(cla & ~0x04);
        cla |= 0x20;
    }
    cla |= 0x40;
    return static_cast<unsigned char>(cla + (channel - 4));
}

void EAL_Encode_APDU(const unsigned char key[kLineKeyLen], unsigned char channel, unsigned char* apdu,
                     std::size_t length)
{
    if (!apdu || length == 0) return;
    apdu[0] = EAL_Encode_CLA(apdu[0], channel);
    if (length <= 4) return;
    {
        Rc4 header(key, kLineKeyLen);
        header.Apply(apdu + 1, 3);
    }
    // A zero fifth byte with more following opens a three-byte length, so the body starts at 7.
    const std::size_t bodyStart = (apdu[4] == 0 && length > 5) ? 7 : 5;
    if (length > bodyStart) {
        Rc4 body(key, kLineKeyLen);
        body.Apply(apdu + bodyStart, length - bodyStart);
    }
}

void EAL_Decode_APDU(const unsigned char key[kLineKeyLen], unsigned char* response, std::size_t length)
{
    if (!response || length == 0) return;
    Rc4 stream(key, kLineKeyLen);
    stream.Apply(response, length);
}

uint16_t CalCheCodeCRC(const unsigned char* data, std::size_t length)
{
    uint16_t crc = 0;
    for (std::size_t n = 0; n < length; ++n) {
        crc = static_cast<uint16_t>(crc ^ (static_cast<uint16_t>(data[n]) << 8));
        // A single byte 0x01 enters as 0x0100, reaches 0x8000 after seven shifts and ends as
        // 0x1021.
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc & 0x8000) ? static_cast<uint16_t>((crc << 1) ^ 0x1021) : static_cast<uint16_t>(crc << 1);
    }
    return crc;
}
