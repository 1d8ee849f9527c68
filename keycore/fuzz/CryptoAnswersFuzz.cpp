// CryptoAnswersFuzz.cpp - the key-operation command builders (SM3 in blocks,
// the symmetric engine with its fallback, SM2 signing) against a key whose
// every answer comes from the fuzzer: no answer may write past the output
// or the digest, and every run ends.
//
// Input: one byte choosing the lengths, then a sequence of answers, each a
// 2-byte big-endian status word, a 2-byte big-endian length and that many
// data bytes; when they run out every exchange answers 0x6F00.
#include <stdint.h>
#include <string.h>

#include <vector>

#include "commands/keys/AsymCommands.h"
#include "commands/keys/DigestCommands.h"
#include "commands/keys/SymmCommands.h"

namespace {

class FuzzLink : public keycore::ApduLink {
public:
    FuzzLink(const uint8_t* data, size_t size) : m_data(data), m_left(size) {}
    unsigned long Exchange(keycore::Command&, keycore::Response& resp) override
    {
        if (m_left < 4) return 0x6F00;
        const unsigned long sw = static_cast<unsigned long>(m_data[0]) << 8 | m_data[1];
        size_t n = static_cast<size_t>(m_data[2]) << 8 | m_data[3];
        m_data += 4;
        m_left -= 4;
        if (n > m_left) n = m_left;
        if (n > sizeof resp.data) n = sizeof resp.data;  // NDTransmit's own bound
        memcpy(resp.data, m_data, n);
        resp.len = n;
        m_data += n;
        m_left -= n;
        return sw;
    }

private:
    const uint8_t* m_data;
    size_t m_left;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1) return 0;
    const unsigned choice = data[0];
    ++data;
    --size;
    const unsigned long messageLength = (choice & 0x0F) * 700 + 1;     // 1 .. 10501: one command or blocks
    const unsigned long symmLength = ((choice >> 4) % 5 + 1) * 1024;   // 1024 .. 5120: whole blocks, 1 to 3 chunks
    std::vector<unsigned char> message(messageLength > symmLength ? messageLength : symmLength, 0x5A);

    {
        FuzzLink link(data, size);
        unsigned char digest[32];
        keycore::DigestSM3OnKey(link, 1, message.data(), messageLength, digest);
    }
    {
        FuzzLink link(data, size);
        const unsigned char cmd[4] = {0x80, 0x79, 0x10, 0xFF}, ivh[4] = {0x80, 0x79, 0x40, 0x00};
        std::vector<unsigned char> out(symmLength);
        unsigned long outLen = out.size();
        unsigned char iv[16] = {0};
        keycore::SymmEnDecrypt(link, cmd, ivh, (choice & 1) ? QXA_MODE_CBC : QXA_MODE_ECB, iv, 16, message.data(),
                               symmLength, out.data(), &outLen, (choice >> 1) & 1);
    }
    {
        FuzzLink link(data, size);
        unsigned char sig[64];
        unsigned long sigLen = sizeof sig;
        keycore::SM2SignOnKey(link, 0x11, message.data(), 32, sig, &sigLen);
    }
    return 0;
}
