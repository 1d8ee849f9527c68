// CryptoCommandsTest.cpp - the bytes of the key-operation commands: SM3 in
// blocks, the symmetric engine with its INS 0x66 fallback and IV chaining,
// SM2 verification and key exchange, output bounds.
#include <gtest/gtest.h>

#include <numeric>

#include "RecordingLink.h"
#include "commands/keys/AsymCommands.h"
#include "commands/keys/DigestCommands.h"
#include "commands/keys/SymmCommands.h"

using keycore_test::HexOf;
using keycore_test::RecordingLink;
using keycore_test::ScriptedAnswer;

namespace {

// Fills the buffer with i * 7 + 1 modulo 256, so it starts 01 08 0f 16. As 7 is odd, the values
// repeat only after 256 bytes, so a byte lost or doubled at a block border changes the comparison.
std::vector<unsigned char> Message(std::size_t n)
{
    std::vector<unsigned char> m(n);
    for (std::size_t i = 0; i < n; ++i) m[i] = static_cast<unsigned char>(i * 7 + 1);
    return m;
}

// A success answer with a digest of the length the code accepts. The scripts give it to the last
// command of a message only; the commands before it answer with a bare 9000.
ScriptedAnswer Digest32() { return {0x9000, std::vector<unsigned char>(32, 0xD1)}; }

}  // namespace

// Up to 2047 bytes go out in one command with P2 00 and no length. Longer messages get a four-byte
// length appended and are cut into blocks of 1920 (0x780): P2 is 3f on the first, bf on a middle
// one and 80 on the last. The lengths in the table sit on both sides of these borders.
TEST(SM3OnKey, BlocksOfMessageAndLength)
{
    struct Case {
        std::size_t length;
        std::vector<std::string> headers;  // first 7 bytes (header and P3) of each command
        std::size_t lastBlockBytes;        // data bytes of the last command
    };
    // 5000 bytes and the length make 5004, which is 1920 + 1920 + 1164 (0x48c). 3836 + 4 fills
    // exactly two blocks, so one more message byte forces a third command. A block of 255 bytes or
    // fewer has a one-byte P3, as 0x84 for 132; larger ones have 00 and two length bytes.
    const Case cases[] = {
        {1, {"80ab010001"}, 1},
        {2047, {"80ab01000007ff"}, 2047},
        {2048, {"80ab013f000780", "80ab018084"}, 132},          // 128 message bytes, 00 00 08 00
        {3836, {"80ab013f000780", "80ab0180000780"}, 1920},    // 1916 message bytes and the length
        {3837, {"80ab013f000780", "80ab01bf000780", "80ab018001"}, 1},  // the last length byte alone
        {5000, {"80ab013f000780", "80ab01bf000780", "80ab018000048c"}, 1164},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.length);
        RecordingLink link;
        // One answer per expected command. Any command beyond these would get the link's default
        // echo, and the count check below would catch it.
        for (std::size_t i = 0; i < c.headers.size(); ++i)
            link.script.push_back(i + 1 == c.headers.size() ? Digest32() : ScriptedAnswer{0x9000, {}});
        const auto msg = Message(c.length);
        unsigned char digest[32] = {0};
        ASSERT_EQ(keycore::DigestSM3OnKey(link, 1, msg.data(), msg.size(), digest), 0x9000u);
        // The last byte shows that the whole digest was copied, as the buffer started as zeros.
        EXPECT_EQ(digest[31], 0xD1);
        ASSERT_EQ(link.commands.size(), c.headers.size());
        std::vector<unsigned char> stream;
        for (std::size_t i = 0; i < c.headers.size(); ++i) {
            // The expected text has two hex digits per byte, so half its length is the number of
            // command bytes to compare: 5 with a short P3, 7 with a long one.
            const std::string expect = c.headers[i];
            EXPECT_EQ(HexOf(link.commands[i], expect.size() / 2), expect);
            const auto data = RecordingLink::DataField(link.commands[i]);
            stream.insert(stream.end(), data.begin(), data.end());
        }
        // The blocks carry message || length (big-endian), and nothing when one command will do.
        std::vector<unsigned char> want = msg;
        // The shifts 24, 16, 8 and 0 give the high byte first, so 5000 (0x1388) adds 00 00 13 88.
        if (c.length > keycore::kSM3SingleCommandMax)
            for (int shift = 24; shift >= 0; shift -= 8) want.push_back(static_cast<unsigned char>(c.length >> shift));
        EXPECT_EQ(stream, want);
        EXPECT_EQ(RecordingLink::DataField(link.commands.back()).size(), c.lastBlockBytes);
    }
}

// An error status from the key is handed back unchanged, while a malformed answer and bad
// arguments become the small result codes 5 and 7.
TEST(SM3OnKey, FailuresStopAndTurnIntoResults)
{
    // 4000 + 4 bytes need three blocks: 1920, 1920 and 164. The second is refused, so a count of 2
    // shows that the third was never sent.
    const auto msg = Message(4000);
    unsigned char digest[32];
    RecordingLink link;
    link.script = {{0x9000, {}}, {0x6A80, {}}};
    EXPECT_EQ(keycore::DigestSM3OnKey(link, 1, msg.data(), msg.size(), digest), 0x6A80u);
    EXPECT_EQ(link.commands.size(), 2u);

    RecordingLink shortAnswer;  // a "digest" of the wrong length is no digest
    shortAnswer.script = {{0x9000, std::vector<unsigned char>(31, 1)}};
    // This call uses up the only scripted answer. From here on the link would answer 9000, so the
    // 7 of the next two calls can only come from the argument checks.
    EXPECT_EQ(keycore::DigestSM3OnKey(shortAnswer, 1, msg.data(), 10, digest), 5u);
    EXPECT_EQ(keycore::DigestSM3OnKey(shortAnswer, 1, msg.data(), 0, digest), 7u);
    EXPECT_EQ(keycore::DigestSM3OnKey(shortAnswer, 1, nullptr, 10, digest), 7u);
}

// The made-up handle 0x1234 works here because the hash is judged first. SHA-256 and SHA-1 give 5
// but MD5 gives 7, and a zero handle gives 7 even for SM3.
TEST(SM3OnKey, CallbackRefusesHashesTheKeyDoesNotCompute)
{
    unsigned char data[4] = {1, 2, 3, 4}, digest[64];
    unsigned long len = 0;
    // No handle is looked at: nothing is sent for these.
    EXPECT_EQ(SCardDigest(0x1234, QXA_HASH_SHA256, 1, data, 4, digest, &len), 5u);
    EXPECT_EQ(SCardDigest(0x1234, QXA_HASH_SHA1, 1, data, 4, digest, &len), 5u);
    EXPECT_EQ(SCardDigest(0x1234, QXA_HASH_MD5, 1, data, 4, digest, &len), 7u);
    EXPECT_EQ(SCardDigest(0, QXA_HASH_SM3, 1, data, 4, digest, &len), 7u);
}

// P1 is built from the third header byte, with 0x80 added for CBC and the direction in the lowest
// bit: 0x10 becomes 0x91 for a CBC decrypt. P3 carries the chunk length, at most 2048 (0x800).
// Only CBC sends the IV command first.
TEST(SymmEngine, ChunksHeadersAndChaining)
{
    const unsigned char sm1Cmd[4] = {0x80, 0x79, 0x10, 0xFF}, sm1IV[4] = {0x80, 0x79, 0x40, 0x00};
    const unsigned char aesCmd[4] = {0x80, 0x86, 0x00, 0xFF}, aesIV[4] = {0x80, 0x86, 0x40, 0x00};
    struct Case {
        const char* name;
        const unsigned char* cmd;
        const unsigned char* iv;
        QXA_SymmMode mode;
        unsigned char direction;
        std::size_t length;
        std::vector<std::string> headers;
    };
    // 4096 bytes make two full chunks and no empty third; 2064 leaves a final chunk of 16, whose
    // P3 fits in one byte.
    const Case cases[] = {
        {"SM1 CBC decrypt 4096", sm1Cmd, sm1IV, QXA_MODE_CBC, 1, 4096,
         {"8079400010", "807991ff000800", "807991ff000800"}},
        {"SM1 ECB encrypt 2064", sm1Cmd, sm1IV, QXA_MODE_ECB, 0, 2064, {"807910ff000800", "807910ff10"}},
        {"AES CBC encrypt 32", aesCmd, aesIV, QXA_MODE_CBC, 0, 32, {"8086400010", "808680ff20"}},
        {"AES ECB decrypt 16", aesCmd, aesIV, QXA_MODE_ECB, 1, 16, {"808601ff10"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The echo makes output equal input, so the comparison below proves that each chunk's
        // answer lands at its own offset.
        RecordingLink link;  // answers every chunk with its own bytes
        const auto in = Message(c.length);
        std::vector<unsigned char> out(c.length);
        // Holds the room on the way in and the bytes written on the way out.
        unsigned long outLen = out.size();
        unsigned char iv[16];
        // The bytes a0 to af rise by 1 while the message rises by 7, so an IV left unchanged
        // cannot pass for the last block.
        std::iota(iv, iv + 16, 0xA0);
        ASSERT_EQ(keycore::SymmEnDecrypt(link, c.cmd, c.iv, c.mode, iv, 16, in.data(), in.size(), out.data(),
                                         &outLen, c.direction),
                  0x9000u);
        ASSERT_EQ(link.commands.size(), c.headers.size());
        for (std::size_t i = 0; i < c.headers.size(); ++i)
            EXPECT_EQ(HexOf(link.commands[i], c.headers[i].size() / 2), c.headers[i]) << i;
        EXPECT_EQ(outLen, c.length);
        EXPECT_EQ(out, in);
        if (c.mode == QXA_MODE_CBC) {  // last block of the input (decrypt) or output (encrypt): equal here
            EXPECT_EQ(std::vector<unsigned char>(iv, iv + 16), std::vector<unsigned char>(in.end() - 16, in.end()));
        }
    }
}

// Status 6D00 makes the engine repeat the same command with INS 0x66, keeping P1, P2 and the data.
// A refused IV command does not settle the matter for the data: the first chunk still tries the
// algorithm's own INS. Once a chunk is refused, the later ones go straight to 0x66.
TEST(SymmEngine, GeneralInstructionWhenTheAlgorithmsOwnIsUnknown)
{
    const unsigned char ssf33Cmd[4] = {0x80, 0x78, 0x10, 0xFF}, ssf33IV[4] = {0x80, 0x78, 0x40, 0x00};
    RecordingLink link;
    ScriptedAnswer echo{0x9000, {}, true};
    // The two 6D00 answers hit the IV command and the first chunk; the echoes serve the repeats
    // and the remaining chunks.
    link.script = {{0x6D00, {}}, echo, {0x6D00, {}}, echo, echo, echo};
    // 4112 bytes are chunks of 2048, 2048 and 16. With the IV command and two repeats that makes
    // six commands.
    const auto in = Message(4096 + 16);
    std::vector<unsigned char> out(in.size());
    unsigned long outLen = out.size();
    unsigned char iv[16] = {0};
    ASSERT_EQ(keycore::SymmEnDecrypt(link, ssf33Cmd, ssf33IV, QXA_MODE_CBC, iv, 16, in.data(), in.size(),
                                     out.data(), &outLen, 0),
              0x9000u);
    const std::vector<std::string> want = {"8078400010", "8066400010", "807890ff000800",
                                           "806690ff000800", "806690ff000800", "806690ff10"};
    ASSERT_EQ(link.commands.size(), want.size());
    for (std::size_t i = 0; i < want.size(); ++i)
        EXPECT_EQ(HexOf(link.commands[i], want[i].size() / 2), want[i]) << i;
    EXPECT_EQ(outLen, in.size());

    // The re-sent chunk's status decides.
    RecordingLink refused;
    // ECB sends no IV, so the first answer already belongs to the data chunk.
    refused.script = {{0x6D00, {}}, {0x6A80, {}}};
    outLen = out.size();
    EXPECT_EQ(keycore::SymmEnDecrypt(refused, ssf33Cmd, ssf33IV, QXA_MODE_ECB, iv, 16, in.data(), 32, out.data(),
                                     &outLen, 1),
              0x6A80u);
    EXPECT_EQ(refused.commands.size(), 2u);
}

TEST(SymmEngine, ArgumentsAndOutputBounds)
{
    const unsigned char cmd[4] = {0x80, 0x79, 0x10, 0xFF}, ivh[4] = {0x80, 0x79, 0x40, 0x00};
    const auto in = Message(64);
    std::vector<unsigned char> out(64);
    unsigned char iv[16] = {0};
    struct Case {
        const char* name;
        unsigned long inLen;
        unsigned long room;
        // An int and not the enum, so that the table can hold the unknown mode 3.
        int mode;
        unsigned long expect;
    };
    const Case cases[] = {
        {"empty", 0, 64, 1, 7},        {"not whole blocks", 20, 64, 1, 7}, {"room below input", 32, 16, 1, 7},
        {"unknown mode", 32, 64, 3, 7},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RecordingLink link;
        unsigned long outLen = c.room;
        EXPECT_EQ(keycore::SymmEnDecrypt(link, cmd, ivh, static_cast<QXA_SymmMode>(c.mode), iv, 16, in.data(),
                                         c.inLen, out.data(), &outLen, 0),
                  c.expect);
        // The refusal must come before the first command, so that the key's state is left
        // untouched.
        EXPECT_TRUE(link.commands.empty());
    }
    // A key that answers more than it was given never writes past the output.
    RecordingLink longAnswer;
    longAnswer.script = {{0x9000, std::vector<unsigned char>(48, 0xEE)}};
    unsigned long outLen = 32;
    // 16 bytes larger than the room announced, so an overrun would show as 0xEE at index 32 and
    // still stay inside the vector.
    std::vector<unsigned char> guarded(48, 0);
    EXPECT_EQ(keycore::SymmEnDecrypt(longAnswer, cmd, ivh, QXA_MODE_ECB, iv, 16, in.data(), 32, guarded.data(),
                                     &outLen, 0),
              6u);
    EXPECT_EQ(guarded[32], 0);
}

TEST(SymmEngine, KeyLoadingAndIV)
{
    // This header already ends in its P3 (0x10), unlike the four-byte IV and data headers, to
    // which the length is added.
    const unsigned char load[5] = {0x80, 0x79, 0x15, 0xFF, 0x10};
    unsigned char key[16];
    std::iota(key, key + 16, 1);
    RecordingLink link;
    EXPECT_EQ(keycore::SymmInitKey(link, load, nullptr, key, 16), 0x9000u);
    EXPECT_EQ(HexOf(link.commands[0], 21), "807915ff10" "0102030405060708090a0b0c0d0e0f10");
    // A missing key gives -1 as an unsigned long, not the 7 used for bad arguments elsewhere, and
    // sends nothing.
    EXPECT_EQ(keycore::SymmInitKey(link, load, nullptr, nullptr, 16), static_cast<unsigned long>(-1L));
    EXPECT_EQ(link.commands.size(), 1u);

    const unsigned char ivHeader[4] = {0x80, 0x78, 0x40, 0x00};
    RecordingLink ivLink;
    ivLink.script = {{0x6D00, {}}, {0x6985, {}}};
    EXPECT_EQ(keycore::SymmSetIV(ivLink, ivHeader, key, 16), 0x6985u);  // the re-sent status is returned
    ASSERT_EQ(ivLink.commands.size(), 2u);
    EXPECT_EQ(HexOf(ivLink.commands[1], 5), "8066400010");
    EXPECT_EQ(keycore::SymmSetIV(ivLink, ivHeader, key, 17), 7u);
}

TEST(SM2OnKey, VerifySignAndKeyExchangeBytes)
{
    unsigned char digest[32], sig[64];
    std::iota(digest, digest + 32, 0);
    std::iota(sig, sig + 64, 0x40);
    RecordingLink link;
    link.script = {{0x6300, {}}};
    EXPECT_EQ(keycore::SM2VerifyOnKey(link, 0x0B, digest, sig), 0x6300u);
    // 5 header bytes and 98 (0x62) of data: the digest length 0x20, 32 digest bytes, 64 signature
    // bytes and one more byte. The signature therefore starts at index 38.
    ASSERT_EQ(link.commands[0].size(), 103u);
    EXPECT_EQ(HexOf(link.commands[0], 6), "804800" "0b6220");
    EXPECT_EQ(link.commands[0][5 + 1 + 32], 0x40);

    // Without data the key signs its own last digest: P3 00, nothing follows.
    RecordingLink signLink;
    signLink.script = {{0x9000, std::vector<unsigned char>(64, 0x5A)}};
    unsigned long sigLen = 64;
    EXPECT_EQ(keycore::SM2SignOnKey(signLink, 0x0A, nullptr, 0, sig, &sigLen), 0x9000u);
    // HexOf stops at the end of the command, so asking for 8 bytes and getting 5 proves that
    // nothing follows P3.
    EXPECT_EQ(HexOf(signLink.commands[0], 8), "8042000a00");
    EXPECT_EQ(sigLen, 64u);
    signLink.script = {{0x9000, std::vector<unsigned char>(64, 0x5A)}};
    sigLen = 63;  // room below the answer: nothing copied
    // The room is checked against the answer, so this command does reach the key and is
    // commands[1] below.
    EXPECT_EQ(keycore::SM2SignOnKey(signLink, 0x0A, digest, 32, sig, &sigLen), 6u);
    EXPECT_EQ(HexOf(signLink.commands[1], 5), "8042000a20");
    EXPECT_EQ(keycore::SM2SignOnKey(signLink, 0x0A, digest, 2049, sig, &sigLen), 7u);

    unsigned char peer[68], temp[68];
    memset(peer, 0xBB, sizeof peer);
    memset(temp, 0xCC, sizeof temp);
    const unsigned char peerID[3] = {'a', 'b', 'c'};
    RecordingLink kx;
    const keycore::KeyExchangeInput in = {0x0B, true, nullptr, 0, peerID, 3, peer, 68, temp, 68, 2};
    EXPECT_EQ(keycore::SM2KeyExchangeOnKey(kx, in), 0x9000u);
    // A reference into the link's vector, which a further command may reallocate. Finish all reads
    // of c before the next exchange.
    const auto& c = kx.commands[0];
    // 163 bytes, of which 158 (0x9e) are data: two keys of 68, then each ID behind its length
    // byte, then the closing byte 2.
    ASSERT_EQ(c.size(), 5u + 68 + 68 + 1 + 16 + 1 + 3 + 1);
    EXPECT_EQ(HexOf(c, 5), "804b800b9e");
    EXPECT_EQ(c[5], 0xCC);   // the peer's temporary key first
    EXPECT_EQ(c[73], 0xBB);  // then its public key
    EXPECT_EQ(c[141], 16);   // a null own ID is the default ID
    EXPECT_EQ(std::string(c.begin() + 142, c.begin() + 158), "1234567812345678");
    EXPECT_EQ(c[158], 3);
    EXPECT_EQ(c.back(), 2);

    keycore::KeyExchangeInput longID = in;
    longID.peerIDLen = 129;
    EXPECT_EQ(keycore::SM2KeyExchangeOnKey(kx, longID), 7u);
    keycore::KeyExchangeInput responder = in;
    responder.initiator = false;
    EXPECT_EQ(keycore::SM2KeyExchangeOnKey(kx, responder), 0x9000u);
    // Two commands in total show that the overlong peer ID was refused before anything was sent.
    EXPECT_EQ(kx.commands.size(), 2u);
    // P1 tells the roles apart: 0x80 for the initiator, 0x81 for the other side.
    EXPECT_EQ(kx.commands[1][2], 0x81);
}
