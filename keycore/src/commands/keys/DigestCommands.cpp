// DigestCommands.cpp - the key's own SM3 in one command or in blocks.
#include "commands/keys/DigestCommands.h"

#include "core/KeyCoreLog.h"
#include "qxa_ids.h"

namespace keycore {

namespace {

// Computes SM3 on the key. DigestSM3OnKey chooses between a single command and a run of blocks
// over the message followed by its length, and SendBlock builds the command for either. The blocks
// of one message depend on state inside the key, so they must go out in order with nothing between
// them; SCardDigestSM3 holds one guard over the whole run. SCardDigest puts a hash selector in
// front and turns status words into CKR codes.
constexpr unsigned char kCla = 0x80;
constexpr unsigned char kInsDigest = 0xAB;
// P2 tells the key where a block stands in the message. Three blocks carry 0x3F, 0xBF and 0x80;
// two carry 0x3F and 0x80.
constexpr unsigned char kP2Single = 0x00;
constexpr unsigned char kP2First = 0x3F;
constexpr unsigned char kP2Middle = 0xBF;
constexpr unsigned char kP2Last = 0x80;

// The byte at position pos of message || 4-byte big-endian length.
unsigned char StreamByte(const unsigned char* msg, unsigned long len, unsigned long pos)
{
    if (pos < len) return msg[pos];
    // pos must be below len + 4. For len 2048 (0x00000800) the shifts 24, 16, 8 and 0 give the
    // bytes 00 00 08 00.
    const unsigned long shift = 8 * (3 - (pos - len));
    return static_cast<unsigned char>((len >> shift) & 0xFF);
}

unsigned long SendBlock(ApduLink& link, unsigned char bP1, unsigned char p2, const unsigned char* msg,
                        unsigned long msgLen, unsigned long from, unsigned long count, Response& resp)
{
    Command cmd;
    cmd.Header(kCla, kInsDigest, bP1, p2);
    cmd.Length(count);
    // A block wholly inside the message is copied at once. One that reaches into the trailer is
    // built byte by byte, since the trailer exists in no buffer.
    if (from + count <= msgLen) {
        if (!cmd.Append(msg + from, count)) return CKR_ARGUMENTS_BAD;
    } else {
        for (unsigned long i = 0; i < count; ++i)
            if (!cmd.AppendByte(StreamByte(msg, msgLen, from + i))) return CKR_ARGUMENTS_BAD;
    }
    // Clears the length left by the previous block, so the final check cannot see an old answer.
    resp.len = 0;
    return link.Exchange(cmd, resp);
}

}  // namespace

unsigned long DigestSM3OnKey(ApduLink& link, unsigned char bP1, const unsigned char* pbData,
                             unsigned long dwDataLen, unsigned char* pbDigest)
{
    if (!pbData || !pbDigest || dwDataLen == 0) return CKR_ARGUMENTS_BAD;
    // The length trailer is 32-bit.
    if (dwDataLen > 0xFFFFFFFFUL - 4) return CKR_ARGUMENTS_BAD;
    Response resp;
    unsigned long sw;
    if (dwDataLen <= kSM3SingleCommandMax) {
        sw = SendBlock(link, bP1, kP2Single, pbData, dwDataLen, 0, dwDataLen, resp);
    } else {
        // Only the block form carries the length trailer; the single command sends the bare
        // message.
        const unsigned long total = dwDataLen + 4;
        // Rounds up. 2048 bytes make 2052 with the trailer, so two blocks: 1920, then 132 (128 of
        // message and 4 of trailer). At 3838 bytes the trailer itself is split, two bytes in the
        // second block and two in the third.
        const unsigned long blocks = (total + kSM3BlockLength - 1) / kSM3BlockLength;
        sw = SW_SUCCESS;
        // The first failing block ends the run, and its status is returned.
        for (unsigned long b = 0; b < blocks && sw == SW_SUCCESS; ++b) {
            const bool last = b + 1 == blocks;
            const unsigned char p2 = last ? kP2Last : (b == 0 ? kP2First : kP2Middle);
            const unsigned long from = b * kSM3BlockLength;
            const unsigned long count = last ? total - from : kSM3BlockLength;
            sw = SendBlock(link, bP1, p2, pbData, dwDataLen, from, count, resp);
        }
    }
    if (sw != SW_SUCCESS) return sw;
    // Only the answer to the last command counts; a wrong length gives 5 and leaves pbDigest
    // untouched.
    if (resp.len != QXA_SM3_DIGEST_LEN) return CKR_GENERAL_ERROR;
    memcpy(pbDigest, resp.data, QXA_SM3_DIGEST_LEN);
    return SW_SUCCESS;
}

}  // namespace keycore

unsigned long SCardDigestSM3(long hDev, const unsigned char* pbData, unsigned long dwDataLen,
                             unsigned char* pbDigest, unsigned char bP1)
{
    if (!pbData || !pbDigest || dwDataLen == 0) return CKR_ARGUMENTS_BAD;
    keycore::CommandGuard guard(hDev);
    if (!guard.ok()) return guard.status;
    keycore::DeviceLink link(hDev);
    return keycore::DigestSM3OnKey(link, bP1, pbData, dwDataLen, pbDigest);
}

unsigned long SCardDigest(long hDev, unsigned char bHashAlg, unsigned char bP1, unsigned char* pbData,
                          unsigned long dwDataLen, unsigned char* pbDigest, unsigned long* pdwDigestLen)
{
    // Callback 14 of the plug-in table: nothing unwinds into the plug-in.
    return keycore::Guarded([&]() -> unsigned long {
        switch (bHashAlg) {
        case QXA_HASH_SM3: {
            if (!pdwDigestLen) return CKR_ARGUMENTS_BAD;
            const unsigned long sw = SCardDigestSM3(hDev, pbData, dwDataLen, pbDigest, bP1);
            // Only 7 passes through. Any other failure, a status word or 0x32 for the handle,
            // becomes 5, so the plug-in sees no raw status words.
            if (sw == CKR_ARGUMENTS_BAD) return CKR_ARGUMENTS_BAD;
            if (sw != SW_SUCCESS) return CKR_GENERAL_ERROR;
            *pdwDigestLen = QXA_SM3_DIGEST_LEN;
            return CKR_OK;
        }
        case QXA_HASH_SHA1:
        case QXA_HASH_SHA256:
        case QXA_HASH_SHA384:
        case QXA_HASH_SHA512:
            return CKR_GENERAL_ERROR;  // the key computes none of them
        // An unknown selector is a caller's error (7), whereas a known hash that the key lacks
        // gives 5.
        default:
            return CKR_ARGUMENTS_BAD;
        }
    });
}
