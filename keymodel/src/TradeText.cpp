// TradeText.cpp - transaction texts and the bytes of the display key's
// transaction commands.
#include "TradeText.h"

#include <string.h>

#include "keycore_result.h"

namespace trade {

namespace {
// Recognises texts marked as transactions and builds the command bytes that carry them to a key
// with a display. DataCheck and IsTextUTF8 classify raw input, while GetTradeAlgID and BlockCount
// supply values for the header. The three command builders start with TradeItem, which writes the
// common prefix and announces the item length, and then append the item's value. What a builder
// appends has to match the length it announced. Nothing is kept between calls.
const unsigned char kTradeMarker[3] = {'~', '|', '~'};

// 80 2A 9E EE, Lc, then one item: its tag, its length as 16 bits.
void TradeItem(keycore::Command& c, unsigned char tag, unsigned long itemLength)
{
    c.Header(0x80, 0x2A, 0x9E, 0xEE);
    // The 3 covers the tag byte and the two length bytes. A 20-byte header gives Lc 23 (0x17); a
    // full block of 1920 data bytes has an item length of 1922 and Lc 1925.
    c.Length(itemLength + 3);
    c.AppendByte(tag);
    c.AppendWord(itemLength);
}
}  // namespace

short DataCheck(const unsigned char* data, unsigned long length)
{
    return data && length >= sizeof kTradeMarker && memcmp(data, kTradeMarker, sizeof kTradeMarker) == 0 ? 1 : 0;
}

short IsTextUTF8(const unsigned char* data, unsigned long length)
{
    if (!data) return 0;
    bool multiByte = false;
    for (unsigned long i = 0; i < length;) {
        const unsigned char lead = data[i];
        unsigned long follow;
        if (lead < 0x80) follow = 0;
        else if (lead < 0xC0) return 0;  // a continuation byte where a lead byte is due
        else if (lead < 0xE0) follow = 1;
        else if (lead < 0xF0) follow = 2;
        else if (lead < 0xF8) follow = 3;
        else if (lead < 0xFC || lead >= 0xFE) follow = 4;
        else follow = 5;
        // i is below length here, so the unsigned subtraction cannot wrap, and passing this test
        // keeps the next loop inside data.
        if (follow > length - i - 1) return 0;  // cut off at the end
        for (unsigned long k = 1; k <= follow; ++k)
            if ((data[i + k] & 0xC0) != 0x80) return 0;
        if (follow) multiByte = true;
        i += follow + 1;
    }
    // Plain ASCII and empty input end with 0, since neither sets multiByte.
    return multiByte ? 1 : 0;
}

unsigned char GetTradeAlgID(QXA_HashAID hash, QXA_AsymAID algorithm)
{
    struct Row {
        QXA_HashAID hash;
        unsigned char rsa1024, rsa2048, sm2;
    };
    static const Row kRows[] = {
        {QXA_HASH_MD5, 3, 6, 0},     {QXA_HASH_SHA1, 2, 5, 0},    {QXA_HASH_SHA256, 1, 4, 0},
        {QXA_HASH_SHA384, 10, 12, 0}, {QXA_HASH_SHA512, 11, 13, 0}, {QXA_HASH_SM3, 0, 0, 7},
    };
    for (const Row& r : kRows) {
        if (r.hash != hash) continue;
        switch (algorithm) {
        case QXA_ASYM_RSA1024: return r.rsa1024;
        case QXA_ASYM_RSA2048: return r.rsa2048;
        case QXA_ASYM_SM2: return r.sm2;
        default: return 0;
        }
    }
    return 0;
}

// Rounds up: 1920 bytes make one block, 1921 make two, and 0 bytes make none.
unsigned long BlockCount(unsigned long length) { return (length + kBlockLength - 1) / kBlockLength; }

std::vector<unsigned char> BuildHeader(const HeaderFields& f)
{
    // Clamped before it is split into two bytes; otherwise 65536 would lose its high bits and be
    // sent as 0.
    const unsigned long timeout = f.timeoutSeconds > 0xFFFF ? 0xFFFF : static_cast<unsigned long>(f.timeoutSeconds);
    const unsigned long blocks = BlockCount(f.dataLength);
    std::vector<unsigned char> h(kHeaderLength);
    h[0] = f.keyFID;
    h[1] = f.algorithmCode;
    h[2] = static_cast<unsigned char>(timeout >> 8);
    h[3] = static_cast<unsigned char>(timeout);
    h[4] = static_cast<unsigned char>(blocks >> 8);
    h[5] = static_cast<unsigned char>(blocks);
    for (int i = 0; i < 4; ++i) h[6 + i] = static_cast<unsigned char>(f.dataLength >> (24 - 8 * i));
    memcpy(h.data() + 10, f.mac, kMacLength);
    h[10 + kMacLength] = f.encoding;
    h[11 + kMacLength] = 0x00;
    return h;
}

bool HeaderCommand(keycore::Command& c, const std::vector<unsigned char>& header)
{
    TradeItem(c, kTagHeader, header.size());
    c.Append(header.data(), header.size());
    return c.complete();
}

bool BlockCommand(keycore::Command& c, unsigned short number, const unsigned char* data, unsigned long length)
{
    TradeItem(c, kTagBlock, length + 2);
    c.AppendWord(number);
    c.Append(data, length);
    return c.complete();
}

bool ShortCommand(keycore::Command& c, unsigned char tag)
{
    TradeItem(c, tag, 1);
    c.AppendByte(0x00);
    return c.complete();
}

}  // namespace trade
