// KeyCommandsTest.cpp - pure pieces of the key commands: the type-02-only
// unpadding of RSA decryption, the padding of a key pair for wrapping, and
// which index entries the clean-up after key generation looks at.
#include <gtest/gtest.h>

#include <vector>

#include "KeyCommands.h"
#include "KeyGenCleanup.h"
#include "KeyImport.h"
#include "UnpaddingCases.h"

namespace {

using keymodel_test::Block;
using keymodel_test::Bytes;
using Case = keymodel_test::UnpadCase;

TEST(RemoveEncryptionPadding, OnlyTypeTwo)
{
    Bytes type2 = {0x00, 0x02, 1, 2, 3, 4, 5, 6, 7, 8, 0x00};
    Bytes type2Data = type2;
    type2Data.insert(type2Data.end(), {0xAA, 0x00, 0xBB});
    const Case cases[] = {
        {"eight padding bytes, empty data", type2, true, {}},
        {"data with a zero inside", type2Data, true, {0xAA, 0x00, 0xBB}},
        {"zero among the first eight", {0x00, 0x02, 1, 0, 3, 4, 5, 6, 7, 8, 0x00, 0x55}, false, {}},
        {"seven padding bytes", {0x00, 0x02, 1, 2, 3, 4, 5, 6, 7, 0x00, 0x55, 0x66}, false, {}},
        {"type 1", {0x00, 0x01, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0x42}, false, {}},
        {"type 0", Block({0x00, 0x00}, 16, 0x00), false, {}},
        {"no separator", Block({0x00, 0x02}, 20, 0x11), false, {}},
        {"first byte not zero", Block({0x01, 0x02}, 20, 0x11), false, {}},
        {"too short", {0x00, 0x02, 1, 2}, false, {}},
    };
    keymodel_test::CheckUnpadding(cases, RemoveEncryptionPadding, 0);
}

TEST(PadForWrapping, EightyThenZerosToTheNextWholeBlock)
{
    const struct {
        std::size_t length, padded;
    } cases[] = {{1, 16}, {15, 16}, {16, 32}, {580, 592}, {1156, 1168}};
    for (const auto& c : cases) {
        Bytes data(c.length, 0x11), out(c.length + 16, 0xEE);
        ASSERT_EQ(c.padded, keymodel::PadForWrapping(data.data(), data.size(), out.data())) << c.length;
        EXPECT_EQ(0x80, out[c.length]);
        for (std::size_t i = c.length + 1; i < c.padded; ++i) EXPECT_EQ(0x00, out[i]) << c.length;
    }
}

TEST(KeyGenCleanup, CandidatesByStatusFamilyUseAndFID)
{
    using keymodel::ContainerEntry;
    auto entry = [](unsigned char b0, unsigned char b1, unsigned char b2, unsigned char b3) {
        ContainerEntry e;
        e.b[0] = b0, e.b[1] = b1, e.b[2] = b2, e.b[3] = b3;
        return e;
    };
    // Byte 0: status | sign type << 2 | exchange type << 5.
    const unsigned char sm2Sign = 7 << 2, rsaSign = 2 << 2, sm2Exch = 7 << 5;
    const struct {
        const char* name;
        ContainerEntry e;
        unsigned alg, use;
        unsigned long fid;
        bool candidate;
    } cases[] = {
        {"incomplete SM2 signature pair", entry(1 | sm2Sign, 0x03, 0x11, 0), 10, 2, 0x13, true},
        {"status 3 is handled like 1", entry(3 | sm2Sign, 0x03, 0x11, 0), 10, 2, 0x13, true},
        {"complete container kept", entry(2 | sm2Sign, 0x07, 0x11, 0), 10, 2, 0x13, false},
        {"free entry", entry(0, 0, 0, 0), 10, 2, 0x13, false},
        {"no private key", entry(1 | sm2Sign, 0x01, 0x11, 0), 10, 2, 0x13, false},
        {"the generated FID itself", entry(1 | sm2Sign, 0x03, 0x13, 0), 10, 2, 0x13, false},
        {"other family", entry(1 | rsaSign, 0x03, 0x11, 0), 10, 2, 0x13, false},
        {"RSA-2048 for an RSA-1024 generation", entry(1 | rsaSign, 0x03, 0x11, 0), 2, 2, 0x13, true},
        {"other use", entry(1 | sm2Sign, 0x03, 0x11, 0), 10, 1, 0x13, false},
        {"exchange pair", entry(1 | sm2Exch, 0x18, 0, 0x11), 10, 1, 0x13, true},
        {"ECC generation looks at nothing", entry(1 | sm2Sign, 0x03, 0x11, 0), 7, 2, 0x13, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.candidate, keymodel::IsCleanupCandidate(c.e, c.alg, c.use, c.fid)) << c.name;
}

}  // namespace
