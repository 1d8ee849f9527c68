// SymmCommands.cpp - key loading, IV and chunked en/decryption on the key.
#include "commands/keys/SymmCommands.h"

#include "SecureBuffer.h"

namespace keycore {

namespace {

// Loads symmetric keys, sets IVs and runs data through the key in chunks. Static tables give the
// command headers for AES, SM1 and SSF33; the named entry points pass them to the general SCard
// functions, which make the guard and call the Symm functions on a DeviceLink. Data and IV
// commands that meet 0x6D00 are repeated once under the general instruction. For CBC the IV goes
// to the key before the first chunk, and the caller's IV buffer is moved on afterwards so that a
// following call continues the chain.
constexpr unsigned long kSWInsNotSupported = 0x6D00;
constexpr unsigned char kDirectionDecrypt = 0x01;
// Combined with the direction bit in P1, on top of the table's own value: an AES decryption in CBC
// has P1 0x00 | 0x01 | 0x80 = 0x81.
constexpr unsigned char kP1Cbc = 0x80;

unsigned long SendChunk(ApduLink& link, const unsigned char* header, const unsigned char* data, unsigned long len,
                        Response& resp)
{
    Command cmd;
    cmd.Header(header[0], header[1], header[2], header[3]);
    cmd.Length(len);
    if (!cmd.Append(data, len)) return CKR_ARGUMENTS_BAD;
    // The same Response serves many chunks, so the old length is cleared before each exchange.
    resp.len = 0;
    return link.Exchange(cmd, resp);
}

// Header and key bytes; the header's P3 says how many it carries.
unsigned long SendKeyPart(ApduLink& link, const unsigned char* header, const unsigned char* key, unsigned long len)
{
    Command cmd;
    cmd.Header(header[0], header[1], header[2], header[3]);
    cmd.Length(len);
    if (!cmd.Append(key, len)) return CKR_ARGUMENTS_BAD;
    Response resp;
    return link.Exchange(cmd, resp);
}

}  // namespace

// Loads a key in one or two commands. header needs five bytes, the fifth being P3; only the first
// four bytes of header2 are read.
unsigned long SymmInitKey(ApduLink& link, const unsigned char* header, const unsigned char* header2,
                          const unsigned char* pbKey, int keyLen)
{
    // A null key has a result of its own, all bits set, distinct from the 7 for other bad
    // arguments.
    if (!pbKey) return static_cast<unsigned long>(-1L);
    if (!header || keyLen <= 0) return CKR_ARGUMENTS_BAD;
    const unsigned long total = static_cast<unsigned long>(keyLen);
    // With a second header, P3 of the first says where to split: keyLen 32 and P3 16 send 16 and
    // 16 bytes. Without one the whole key goes at once, and P3 must equal its length.
    const unsigned long first = header2 ? header[4] : total;
    if (first == 0 || first > total || (!header2 && first != header[4])) return CKR_ARGUMENTS_BAD;
    unsigned long sw = SendKeyPart(link, header, pbKey, first);
    // Also ends here when a second header was given but the first part already held the whole key.
    if (sw != SW_SUCCESS || first == total) return sw;
    return SendKeyPart(link, header2, pbKey + first, total - first);
}

unsigned long SymmSetIV(ApduLink& link, const unsigned char* header, const unsigned char* pbIV, int ivLen)
{
    if (!header || !pbIV || ivLen <= 0 || static_cast<unsigned long>(ivLen) > kSymmMaxIV) return CKR_ARGUMENTS_BAD;
    // A copy, because the instruction byte may be replaced below and the caller's header is
    // constant.
    unsigned char h[4] = {header[0], header[1], header[2], header[3]};
    Response resp;
    unsigned long sw = SendChunk(link, h, pbIV, static_cast<unsigned long>(ivLen), resp);
    // Only 0x6D00 leads to a second try; success and any other failure return at once.
    if (sw != kSWInsNotSupported) return sw;
    h[1] = kInsSymmGeneral;  // keys without the algorithm's own instruction
    return SendChunk(link, h, pbIV, static_cast<unsigned long>(ivLen), resp);
}

// Handles whole blocks only and adds no padding. *pdwOutLen is the room on entry and must be at
// least dwInLen; it receives the byte count on success only. After a failure part-way, pbOut may
// hold the chunks already done while pbIV and *pdwOutLen are unchanged.
unsigned long SymmEnDecrypt(ApduLink& link, const unsigned char* cmdHeader, const unsigned char* ivHeader,
                            QXA_SymmMode mode, unsigned char* pbIV, int blockLen, const unsigned char* pbIn,
                            unsigned long dwInLen, unsigned char* pbOut, unsigned long* pdwOutLen,
                            unsigned char direction)
{
    if (!cmdHeader || !pbIn || !pbOut || !pdwOutLen || blockLen <= 0 || dwInLen == 0 ||
        dwInLen % static_cast<unsigned long>(blockLen) != 0 || direction > kDirectionDecrypt)
        return CKR_ARGUMENTS_BAD;
    const unsigned long block = static_cast<unsigned long>(blockLen);
    const unsigned long room = *pdwOutLen;
    if (room < dwInLen) return CKR_ARGUMENTS_BAD;
    unsigned char header[4] = {cmdHeader[0], cmdHeader[1], static_cast<unsigned char>(cmdHeader[2] | direction),
                               cmdHeader[3]};
    if (mode == QXA_MODE_CBC) {
        // The bound on block protects lastIn below, which has room for kSymmMaxIV bytes. ECB needs
        // neither ivHeader nor pbIV.
        if (!ivHeader || !pbIV || block > kSymmMaxIV) return CKR_ARGUMENTS_BAD;
        header[2] |= kP1Cbc;
        // Must come before the first chunk, as the data commands carry no IV themselves.
        const unsigned long sw = SymmSetIV(link, ivHeader, pbIV, blockLen);
        if (sw != SW_SUCCESS) return sw;
    } else if (mode != QXA_MODE_ECB) {
        return CKR_ARGUMENTS_BAD;
    }
    // The chaining value after a decryption is the last input block; kept
    // before the output (which may be the input) is written.
    unsigned char lastIn[kSymmMaxIV] = {0};
    qx::ScopedWipe wipeLastIn(lastIn, sizeof lastIn);
    if (mode == QXA_MODE_CBC) memcpy(lastIn, pbIn + dwInLen - block, block);

    Response resp;
    unsigned long written = 0;
    // at counts the input consumed and written the output received. They are kept apart because
    // the answer's length is taken as the key gives it, not assumed equal to len.
    for (unsigned long at = 0; at < dwInLen;) {
        const unsigned long len = dwInLen - at < kSymmChunkLength ? dwInLen - at : kSymmChunkLength;
        unsigned long sw = SendChunk(link, header, pbIn + at, len, resp);
        if (sw == kSWInsNotSupported) {
            // A key without this algorithm's instruction runs it under the
            // general one; the rest of the data goes there too.
            header[1] = kInsSymmGeneral;
            // Repeats the same chunk, so no input is skipped. The changed header stays for the
            // rest of the loop, which avoids a refused command per chunk.
            sw = SendChunk(link, header, pbIn + at, len, resp);
        }
        if (sw != SW_SUCCESS) return sw;
        // written never exceeds room, so the subtraction cannot wrap; the test must precede the
        // copy.
        if (resp.len > room - written) return CKR_FUNCTION_FAILED;
        memcpy(pbOut + written, resp.data, resp.len);
        written += resp.len;
        at += len;
    }
    // The next IV is the last ciphertext block: saved input after decryption, the end of the
    // output after encryption. If less than a block came back from an encryption, pbIV stays as it
    // was.
    if (mode == QXA_MODE_CBC) {
        if (direction == kDirectionDecrypt)
            memcpy(pbIV, lastIn, block);
        else if (written >= block)
            memcpy(pbIV, pbOut + written - block, block);
    }
    *pdwOutLen = written;
    return SW_SUCCESS;
}

}  // namespace keycore

namespace {

// The command headers of one algorithm, each as CLA, INS, P1 and P2.
struct SymmAlgorithm {
    // The fifth byte is P3, the key length; InitKey also uses it as the number of bytes to read
    // from the caller's key.
    unsigned char loadHeader[5];
    // P1 is only the base value; SymmEnDecrypt adds the direction and CBC bits to a copy.
    unsigned char cmdHeader[4];
    unsigned char ivHeader[4];
};

// Key loading, en/decryption and IV commands; P2 0xFF names the session key.
constexpr SymmAlgorithm kAES = {{0x80, 0x86, 0x02, 0xFF, 0x10}, {0x80, 0x86, 0x00, 0xFF}, {0x80, 0x86, 0x40, 0x00}};
// The base P1 of 0x10 shares no bit with the direction and CBC flags: ECB decryption gives 0x11
// and CBC encryption 0x90.
constexpr SymmAlgorithm kSM1 = {{0x80, 0x79, 0x15, 0xFF, 0x10}, {0x80, 0x79, 0x10, 0xFF}, {0x80, 0x79, 0x40, 0x00}};
constexpr SymmAlgorithm kSSF33 = {
    {0x80, 0x78, 0x15, 0xFF, 0x10}, {0x80, 0x78, 0x10, 0xFF}, {0x80, 0x78, 0x40, 0x00}};

unsigned long InitKey(long hDev, SymmKeyID id, const SymmAlgorithm& alg, unsigned char* pbKey)
{
    // No second header, so the key goes in one command; pbKey must hold the 16 bytes named by P3
    // (0x10).
    return SCardSymmInitKey(hDev, id, alg.loadHeader, nullptr, pbKey, static_cast<int>(alg.loadHeader[4]));
}

unsigned long EnDecrypt(long hDev, SymmKeyID id, const SymmAlgorithm& alg, QXA_SymmMode mode, unsigned char* pbIV,
                        unsigned char* pbIn, unsigned long dwInLen, unsigned char* pbOut, unsigned long* pdwOutLen,
                        unsigned char direction)
{
    return SCardSymmEnDecrypt(hDev, id, alg.cmdHeader, alg.ivHeader, mode, pbIV, static_cast<int>(keycore::kSymmBlockLength), pbIn,
                              dwInLen, pbOut, pdwOutLen, direction);
}

}  // namespace

// The key ID is unnamed and ignored; P2 in the header decides which key is loaded.
unsigned long SCardSymmInitKey(long hDev, SymmKeyID, const unsigned char* header, const unsigned char* header2,
                               const unsigned char* pbKey, int keyLen)
{
    // Tested ahead of the guard, so a null key gives -1 whatever the handle is.
    if (!pbKey) return static_cast<unsigned long>(-1L);
    keycore::CommandGuard guard(hDev);
    if (!guard.ok()) return guard.status;
    keycore::DeviceLink link(hDev);
    return keycore::SymmInitKey(link, header, header2, pbKey, keyLen);
}

// Sets an IV on its own, with one guard for the first try and a possible repeat.
unsigned long SetIV(long hDev, const unsigned char* header, const unsigned char* pbIV, int ivLen)
{
    keycore::CommandGuard guard(hDev);
    if (!guard.ok()) return guard.status;
    keycore::DeviceLink link(hDev);
    return keycore::SymmSetIV(link, header, pbIV, ivLen);
}

// Checks nothing before the guard, so a bad handle is reported ahead of bad arguments. One guard
// spans the IV command and the chunks, which rely on that IV. The key ID is ignored here too.
unsigned long SCardSymmEnDecrypt(long hDev, SymmKeyID, const unsigned char* cmdHeader, const unsigned char* ivHeader,
                                 QXA_SymmMode mode, unsigned char* pbIV, int blockLen, const unsigned char* pbIn,
                                 unsigned long dwInLen, unsigned char* pbOut, unsigned long* pdwOutLen,
                                 unsigned char direction)
{
    keycore::CommandGuard guard(hDev);
    if (!guard.ok()) return guard.status;
    keycore::DeviceLink link(hDev);
    return keycore::SymmEnDecrypt(link, cmdHeader, ivHeader, mode, pbIV, blockLen, pbIn, dwInLen, pbOut, pdwOutLen,
                                  direction);
}

unsigned long SCardAESInitKey(long hDev, SymmKeyID id, unsigned char* pbKey)
{
    if (!pbKey) return static_cast<unsigned long>(-1L);
    return InitKey(hDev, id, kAES, pbKey);
}
// A null key is caught in SCardSymmInitKey and gives the same -1 as the AES variant.
unsigned long SCardSM1InitKey(long hDev, SymmKeyID id, unsigned char* pbKey) { return InitKey(hDev, id, kSM1, pbKey); }
unsigned long SCardSSF33InitKey(long hDev, SymmKeyID id, unsigned char* pbKey)
{
    return InitKey(hDev, id, kSSF33, pbKey);
}

// direction is 0 to encrypt and 1 to decrypt; larger values give 7. pbIV is both input and output
// in CBC and may be null in ECB.
unsigned long SCardAESDeEncrypt(long hDev, SymmKeyID id, QXA_SymmMode mode, unsigned char* pbIV, unsigned char* pbIn,
                                unsigned long dwInLen, unsigned char* pbOut, unsigned long* pdwOutLen,
                                unsigned char direction)
{
    return EnDecrypt(hDev, id, kAES, mode, pbIV, pbIn, dwInLen, pbOut, pdwOutLen, direction);
}
unsigned long SCardSM1EnDecrypt(long hDev, SymmKeyID id, QXA_SymmMode mode, unsigned char* pbIV, unsigned char* pbIn,
                                unsigned long dwInLen, unsigned char* pbOut, unsigned long* pdwOutLen,
                                unsigned char direction)
{
    return EnDecrypt(hDev, id, kSM1, mode, pbIV, pbIn, dwInLen, pbOut, pdwOutLen, direction);
}
// As for AES and SM1, the session key must be loaded first, here with SCardSSF33InitKey, since
// this call sends no key.
unsigned long SCardSSF33DeEncrypt(long hDev, SymmKeyID id, QXA_SymmMode mode, unsigned char* pbIV,
                                  unsigned char* pbIn, unsigned long dwInLen, unsigned char* pbOut,
                                  unsigned long* pdwOutLen, unsigned char direction)
{
    return EnDecrypt(hDev, id, kSSF33, mode, pbIV, pbIn, dwInLen, pbOut, pdwOutLen, direction);
}
