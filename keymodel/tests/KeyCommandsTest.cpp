// KeyCommandsTest.cpp - pure pieces of the key commands: the type-02-only
// unpadding of RSA decryption, the padding of a key pair for wrapping, and
// which index entries the clean-up after key generation looks at and what it
// does with them, and the names of session key pairs' containers.
#include <gtest/gtest.h>

#include <string.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "KeyCommands.h"
#include "KeyGenCleanup.h"
#include "KeyImport.h"
#include "UnpaddingCases.h"
#include "qx_session_container.h"

namespace {

using keymodel_test::Block;
using keymodel_test::Bytes;
using Case = keymodel_test::UnpadCase;

// The rows go through the shared CheckUnpadding helper, which gets RemoveEncryptionPadding as an
// argument. A block is accepted only as 00 02, at least eight nonzero bytes and a zero separator;
// what follows the separator is the data.
TEST(RemoveEncryptionPadding, OnlyTypeTwo)
{
    // The shortest block that is accepted: 2 + 8 + 1 = 11 bytes. The separator is the last byte,
    // so unpadding succeeds with empty data, which must stay distinct from a failure.
    Bytes type2 = {0x00, 0x02, 1, 2, 3, 4, 5, 6, 7, 8, 0x00};
    Bytes type2Data = type2;
    // Only the first zero after the padding separates. The later one belongs to the data, so all
    // three bytes AA 00 BB must come back.
    type2Data.insert(type2Data.end(), {0xAA, 0x00, 0xBB});
    // In the row with a zero among the first eight, the zero at index 3 ends the padding after one
    // byte, and the later zero at index 10 must not rescue the block. With seven padding bytes the
    // separator sits at index 9, one position too early.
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
    // The marker byte always needs room, so the result is the next multiple of 16 above the
    // length, never the length itself: 15 + 1 gives 16, but 16 + 1 gives 32, and 580 + 1 = 581
    // gives 592.
    const struct {
        std::size_t length, padded;
    } cases[] = {{1, 16}, {15, 16}, {16, 32}, {580, 592}, {1156, 1168}};
    for (const auto& c : cases) {
        // A length that is already a multiple of 16 grows by a full 16 bytes, the largest growth,
        // hence the size of the output. The 0xEE fill shows that the zeros checked below were
        // really written.
        Bytes data(c.length, 0x11), out(c.length + 16, 0xEE);
        ASSERT_EQ(c.padded, keymodel::PadForWrapping(data.data(), data.size(), out.data())) << c.length;
        EXPECT_EQ(0x80, out[c.length]);
        // For length 15 the marker is the last byte of the block, so this loop has nothing to
        // check.
        for (std::size_t i = c.length + 1; i < c.padded; ++i) EXPECT_EQ(0x00, out[i]) << c.length;
    }
}

// A candidate needs status 1 or 3, a private key, the family and use of the new key, and a FID
// other than the generated one. Most refused rows change one of these in an otherwise matching
// entry.
TEST(KeyGenCleanup, CandidatesByStatusFamilyUseAndFID)
{
    using keymodel::ContainerEntry;
    // Byte 1 holds the flags for the keys present, byte 2 the FID of the signature pair and byte 3
    // that of the exchange pair, as the rows below use them.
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
        {"incomplete SM2 signature pair", entry(1 | sm2Sign, 0x03, 0x11, 0), QXA_ASYM_SM2, KEY_USAGE_SIGNATURE, 0x13,
         true},
        {"status 3 is handled like 1", entry(3 | sm2Sign, 0x03, 0x11, 0), QXA_ASYM_SM2, KEY_USAGE_SIGNATURE, 0x13,
         true},
        {"complete container kept", entry(2 | sm2Sign, 0x07, 0x11, 0), QXA_ASYM_SM2, KEY_USAGE_SIGNATURE, 0x13, false},
        {"free entry", entry(0, 0, 0, 0), QXA_ASYM_SM2, KEY_USAGE_SIGNATURE, 0x13, false},
        {"no private key", entry(1 | sm2Sign, 0x01, 0x11, 0), QXA_ASYM_SM2, KEY_USAGE_SIGNATURE, 0x13, false},
        {"the generated FID itself", entry(1 | sm2Sign, 0x03, 0x13, 0), QXA_ASYM_SM2, KEY_USAGE_SIGNATURE, 0x13, false},
        {"other family", entry(1 | rsaSign, 0x03, 0x11, 0), QXA_ASYM_SM2, KEY_USAGE_SIGNATURE, 0x13, false},
        {"RSA-2048 for an RSA-1024 generation", entry(1 | rsaSign, 0x03, 0x11, 0), QXA_ASYM_RSA1024,
         KEY_USAGE_SIGNATURE, 0x13, true},
        {"other use", entry(1 | sm2Sign, 0x03, 0x11, 0), QXA_ASYM_SM2, KEY_USAGE_EXCHANGE, 0x13, false},
        {"exchange pair", entry(1 | sm2Exch, 0x18, 0, 0x11), QXA_ASYM_SM2, KEY_USAGE_EXCHANGE, 0x13, true},
        {"ECC generation looks at nothing", entry(1 | sm2Sign, 0x03, 0x11, 0), QXA_ASYM_EC256, KEY_USAGE_SIGNATURE,
         0x13, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.candidate, keymodel::IsCleanupCandidate(c.e, c.alg, c.use, c.fid)) << c.name;
}

// What the clean-up before an RSA exchange generation (FID 0x13) does with a
// container, by its entry, its name, its PKCS#11 object records and, for a
// session pair's container, whether the process that made it still runs.
TEST(KeyGenCleanup, KeepsApplicationsKeysAndRunningSessionsPairs)
{
    using keymodel::CleanupVerdict;
    using keymodel::ContainerEntry;
    auto entry = [](unsigned char b0, unsigned char b1, unsigned char b2, unsigned char b3) {
        ContainerEntry e;
        e.b[0] = b0, e.b[1] = b1, e.b[2] = b2, e.b[3] = b3;
        return e;
    };
    const unsigned char rsaExch = 2 << 5, rsaSign = 2 << 2;
    // This entry passes the candidate test for the generation judged below: status 1, RSA
    // exchange, FID 0x11 against 0x13. Rows that use it therefore differ only by name, records and
    // owner.
    const ContainerEntry incomplete = entry(1 | rsaExch, 0x18, 0, 0x11);
    qx::SessionContainerOwner owner;
    owner.pid = 4242;
    owner.start = 0x1234;
    const std::string session = qx::SessionContainerName(owner, 7);
    // A dead process's session pair goes even when its use differs from that of the generation,
    // but a complete container or the generated FID still protects it. A name that merely starts
    // with the session prefix is judged like an ordinary one, so its records keep it.
    const struct {
        const char* what;
        ContainerEntry e;
        std::string name;
        bool records, ownerRuns;
        CleanupVerdict verdict;
    } cases[] = {
        {"an enrolment's key pair without records", incomplete, "enrolment", false, false, CleanupVerdict::Remove},
        {"an application's token key pair", incomplete, "pkcs11 pair", true, false, CleanupVerdict::Keep},
        {"a running process's session pair", incomplete, session, false, true, CleanupVerdict::Keep},
        {"a session pair whose process is gone", incomplete, session, false, false, CleanupVerdict::Remove},
        {"a dead process's pair of another use", entry(1 | rsaSign, 0x03, 0x11, 0), session, false, false,
         CleanupVerdict::Remove},
        {"a complete container named like a session pair", entry(2 | rsaExch, 0x38, 0, 0x11), session, false, false,
         CleanupVerdict::Keep},
        {"the generated pair's own container", entry(1 | rsaExch, 0x18, 0, 0x13), session, false, false,
         CleanupVerdict::Keep},
        {"a name that only begins like a session pair's", incomplete, "~p11s:not-a-session", true, false,
         CleanupVerdict::Keep},
        {"a free entry", entry(0, 0, 0, 0), session, false, false, CleanupVerdict::Keep},
    };
    for (const auto& c : cases) {
        // The name field has a fixed length: shorter names are filled up with zeros, and the min
        // keeps a longer one from overrunning the buffer.
        uint8_t name[keymodel::kContainerNameLen] = {0};
        memcpy(name, c.name.data(), std::min(c.name.size(), sizeof name));
        // Whether the owner runs is passed in as a plain value, so the rows need no real process
        // with ID 4242.
        EXPECT_EQ(c.verdict, keymodel::JudgeContainer(c.e, name, c.records, c.ownerRuns, QXA_ASYM_RSA1024,
                                                      KEY_USAGE_EXCHANGE, 0x13))
            << c.what;
    }
}

TEST(SessionContainerName, WrittenAndReadBack)
{
    // Large values with the top bits in use show that no field is cut short or sign-extended on
    // the way through the text.
    qx::SessionContainerOwner owner;
    owner.pid = 0x7fffffff;
    owner.start = 0xfedcba9876543210ULL;
    const std::string name = qx::SessionContainerName(owner, 0xffffffff);
    ASSERT_EQ(qx::kSessionContainerNameLen, name.size());
    ASSERT_LE(name.size(), keymodel::kContainerNameLen) << "fits a container name";
    qx::SessionContainerOwner read;
    // The length includes the terminating zero, so the parser has to accept a name followed by a
    // zero. The assertion stops the test before unset fields are compared.
    ASSERT_TRUE(qx::ParseSessionContainerName(name.c_str(), name.size() + 1, &read));
    EXPECT_EQ(owner.pid, read.pid);
    EXPECT_EQ(owner.start, read.start);
    // Near misses: empty, the prefix alone, one character too short, one too long, a digit that is
    // not hexadecimal, and an unrelated name. The whole name must match, not just its beginning.
    const std::string notSession[] = {"", "~p11s:", name.substr(0, name.size() - 1), name + "x",
                                      "~p11s:0000000g:0000000000000000:00000000", "QXDefaultContainer-for-smartcardlogon"};
    for (const std::string& other : notSession)
        EXPECT_FALSE(qx::ParseSessionContainerName(other.c_str(), other.size() + 1, &read)) << other;

    // The test process itself serves as an owner that is certainly running.
    qx::SessionContainerOwner self;
    self.pid = static_cast<uint32_t>(getpid());
    self.start = qx::ProcessStartTime(getpid());
    EXPECT_NE(0u, self.start);
    EXPECT_TRUE(qx::SessionContainerOwnerRuns(self));
    // The system reuses process IDs, so an owner is identified by ID and start time together. Here
    // the ID is alive, but the start time is off by one.
    qx::SessionContainerOwner restarted = self;
    ++restarted.start;
    EXPECT_FALSE(qx::SessionContainerOwnerRuns(restarted)) << "a new process under an old ID is not the owner";
}

}  // namespace
