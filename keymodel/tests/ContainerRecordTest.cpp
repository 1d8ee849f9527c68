// ContainerRecordTest.cpp - the container index bytes without a key: entry
// decoding into _QXContainerInfo, file IDs, names, the certificate file
// header and the binary-file creation data.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "ContainerChoice.h"
#include "ContainerFiles.h"
#include "ContainerRecord.h"

using namespace keymodel;

namespace {

// Pins down the byte formats of the container index and the container files, using values built in
// memory. Entry assembles the four bytes of an index entry, which the decoding and file ID tests
// pass on to the code under test. The remaining tests cover stored names, the certificate file
// header, the file creation data and the text of the choice list. Most are tables of inputs and
// expected results, so a new case is usually a new row.
ContainerEntry Entry(uint8_t b0, uint8_t b1, uint8_t b2, uint8_t b3)
{
    ContainerEntry e;
    e.b[0] = b0;
    e.b[1] = b1;
    e.b[2] = b2;
    e.b[3] = b3;
    return e;
}

TEST(ContainerRecord, EntriesDecode)
{
    // Byte 0 packs the status in bits 0-1, the signature key type in bits 2-4 and the exchange key
    // type in bits 5-7. 0x67 therefore reads as status 3, signature code 1 (reported as 2) and
    // exchange code 3 (reported as 4); code 0 is reported as 11, no key. Byte 1 holds the presence
    // flags, and bytes 2 and 3 the private key file IDs, with the public key one higher.
    struct Case {
        ContainerEntry entry;
        unsigned long index;
        unsigned status, signType, exchType;
        short signPri, signPub, signCert, exchPri, exchPub, exchCert;
        unsigned long signPriFID, signPubFID, exchPriFID, exchPubFID;
    } const cases[] = {
        // free
        {Entry(0x00, 0x00, 0x00, 0x00), 0, 0, 11, 11, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
        // RSA-2048 signature pair in 0x11 with its certificate, status 2
        {Entry(0x0A, 0x07, 0x11, 0x00), 1, 2, 3, 11, 1, 1, 1, 0, 0, 0, 0x11, 0x12, 0, 0},
        // SM2 exchange pair in 0x13, status 1
        {Entry(0xE1, 0x18, 0x00, 0x13), 2, 1, 11, 10, 0, 0, 0, 1, 1, 0, 0, 0, 0x13, 0x14},
        // RSA-1024 / third RSA size, status 3 kept as it is
        {Entry(0x67, 0x3F, 0x1D, 0x1F), 3, 3, 2, 4, 1, 1, 1, 1, 1, 1, 0x1D, 0x1E, 0x1F, 0x20},
    };
    for (const Case& c : cases) {
        const _QXContainerInfo info = DecodeContainerEntry(c.index, 4, c.entry);
        SCOPED_TRACE(c.index);
        EXPECT_EQ(c.index, info.dwContainerIndex);
        EXPECT_EQ(c.status, info.ContainerStatus);
        EXPECT_EQ(c.signType, info.SignCertType);
        EXPECT_EQ(c.exchType, info.ExchCertType);
        EXPECT_EQ(c.signPri, info.bValid_SignPriKey);
        EXPECT_EQ(c.signPub, info.bValid_SignPubKey);
        EXPECT_EQ(c.signCert, info.bValid_SignCert);
        EXPECT_EQ(c.exchPri, info.bValid_ExchPriKey);
        EXPECT_EQ(c.exchPub, info.bValid_ExchPubKey);
        EXPECT_EQ(c.exchCert, info.bValid_ExchCert);
        EXPECT_EQ(c.signPriFID, info.FID_SignPriKey);
        EXPECT_EQ(c.signPubFID, info.FID_SignPubKey);
        EXPECT_EQ(c.exchPriFID, info.FID_ExchPriKey);
        EXPECT_EQ(c.exchPubFID, info.FID_ExchPubKey);
        // Each container owns a block of 16 file IDs. Index 3 starts at 0x1030, which puts its
        // signature certificate at 0x1033 and its exchange certificate at 0x103A. These IDs are
        // filled in even when the files are absent.
        const unsigned long base = 0x1000 + 16 * c.index;
        EXPECT_EQ(base + 3, info.FID_SignCert);
        EXPECT_EQ(base + 3, info.FID_SignP11Cert);
        EXPECT_EQ(base + 1, info.FID_SignP11PriKey);
        EXPECT_EQ(base + 2, info.FID_SignP11PubKey);
        EXPECT_EQ(base + 10, info.FID_ExchCert);
        EXPECT_EQ(base + 10, info.FID_ExchP11Cert);
        EXPECT_EQ(base + 8, info.FID_ExchP11PriKey);
        EXPECT_EQ(base + 9, info.FID_ExchP11PubKey);
    }
}

TEST(ContainerRecord, FileIDsAndFlags)
{
    // The entry has a signature key in 0x11 and no exchange key, so the exchange key files get ID
    // 0 below. The presence flag depends on the file type alone and is still returned, even for an
    // index outside the container count.
    const ContainerEntry e = Entry(0x09, 0x03, 0x11, 0x00);
    struct Case {
        unsigned type;
        unsigned long index, fid;
        uint8_t flag;
    } const cases[] = {
        {FILE_SIGN_PRI_OBJ, 2, 0x1021, 0x02},
        {FILE_SIGN_PUB_OBJ, 2, 0x1022, 0x01},
        {FILE_SIGN_CERT, 2, 0x1023, 0x04},
        {FILE_SIGN_CERT_OBJ, 2, 0x1023, 0x04},
        {FILE_EXCH_PRI_OBJ, 2, 0x1028, 0x10},
        {FILE_EXCH_PUB_OBJ, 2, 0x1029, 0x08},
        {FILE_EXCH_CERT, 2, 0x102A, 0x20},
        {FILE_EXCH_CERT_OBJ, 2, 0x102A, 0x20},
        {FILE_SIGN_PRI_KEY, 2, 0x11, 0x02},
        {FILE_SIGN_PUB_KEY, 2, 0x12, 0x01},
        {FILE_EXCH_PRI_KEY, 2, 0, 0x10},
        {FILE_EXCH_PUB_KEY, 2, 0, 0x08},
        {5, 2, 0, 0},                  // no such kind
        {FILE_SIGN_CERT, 4, 0, 0x04},  // index >= N
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.fid, ContainerFileID(c.type, c.index, 4, e)) << c.type << "/" << c.index;
        EXPECT_EQ(c.flag, PresentFlagOfType(c.type)) << c.type;
    }
    for (unsigned alg : {QXA_ASYM_RSA1024, QXA_ASYM_RSA2048, QXA_ASYM_RSA4096, QXA_ASYM_SM2})
        EXPECT_EQ(alg, AsymAIDOfKeyType(KeyTypeOfAsymAID(alg)));
    EXPECT_EQ(0u, KeyTypeOfAsymAID(11));
    // The count is capped at 32, while smaller counts pass through unchanged.
    EXPECT_EQ(32u, UsableContainerCount(40));
    EXPECT_EQ(4u, UsableContainerCount(4));
}

TEST(ContainerRecord, NamesMatchWhole)
{
    // The stored name has a fixed width without a guaranteed NUL, so it must be compared or copied
    // by length.
    uint8_t stored[kContainerNameLen];
    EncodeContainerName("abcdef", stored);
    EXPECT_EQ(0, memcmp(stored, "abcdef\0\0", 8));
    struct Case {
        const char* given;
        bool same;
    } const cases[] = {{"abcdef", true}, {"ABCDEF", true}, {"ABC", false}, {"abcdefg", false},
                       {"", false},      {nullptr, false}};
    // The comparison ignores case but needs the whole name: neither a prefix such as ABC nor the
    // longer abcdefg matches abcdef.
    for (const Case& c : cases) EXPECT_EQ(c.same, ContainerNameIs(stored, c.given)) << (c.given ? c.given : "null");

    const std::string longName(60, 'n');
    EncodeContainerName(longName.c_str(), stored);
    EXPECT_EQ(std::string(44, 'n'), std::string(reinterpret_cast<char*>(stored), 44)) << "44 bytes, no NUL";
    EXPECT_TRUE(ContainerNameIs(stored, longName.c_str())) << "the given name is cut to 44 too";
    EncodeContainerName(nullptr, stored);
    EXPECT_EQ(std::vector<uint8_t>(44, 0), std::vector<uint8_t>(stored, stored + 44));
}

TEST(ContainerRecord, CertificateHeader)
{
    uint8_t header[kCertHeaderLen];
    EncodeCertificateHeader(1000, header);
    // The first length counts four more bytes than the certificate and is big-endian: 1004 is 03
    // EC. The certificate length after 11 00 is little-endian: 1000 is E8 03.
    EXPECT_EQ((std::vector<uint8_t>{0x03, 0xEC, 0x11, 0x00, 0xE8, 0x03}), std::vector<uint8_t>(header, header + 6));
    EXPECT_EQ(1000, DecodeCertificateHeader(header));

    // In the first damaged row the file claims 16 bytes but the certificate 32. In the second the
    // two lengths agree (8196 and 8192) but exceed what a container file may hold. The last row is
    // the smallest valid pair, 5 and 1.
    struct Case {
        std::vector<uint8_t> header;
        long certLen;
    } const cases[] = {
        {{0x00, 0x00, 0x11, 0x00, 0x00, 0x00}, kCertEmpty},
        {{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, kCertEmpty},    // erased
        {{0x00, 0x10, 0x11, 0x00, 0x20, 0x00}, kCertDamaged},  // longer than the file says
        {{0x20, 0x04, 0x11, 0x00, 0x00, 0x20}, kCertDamaged},  // beyond a container file
        {{0x00, 0x05, 0x11, 0x00, 0x01, 0x00}, 1},
    };
    for (const Case& c : cases) EXPECT_EQ(c.certLen, DecodeCertificateHeader(c.header.data()));
}

TEST(ContainerRecord, BinaryFileTemplate)
{
    unsigned char t[10];
    // Sizes are rounded up to 512-byte steps and stored big-endian in bytes 1 and 2: 513 becomes
    // 1024, which is 04 00, while 512 stays 02 00.
    ASSERT_TRUE(BinaryFileTemplate(513, t));
    EXPECT_EQ((std::vector<unsigned char>{0x28, 0x04, 0x00, 0xF1, 0xF1, 0xFF, 0xDF, 0xFF, 0xFF, 0xFF}),
              std::vector<unsigned char>(t, t + 10));
    ASSERT_TRUE(BinaryFileTemplate(512, t));
    EXPECT_EQ(0x02, t[1]);
    EXPECT_FALSE(BinaryFileTemplate(0, t));
    // 0xFE01 would round up to 0x10000, which no longer fits the 16-bit size field.
    EXPECT_FALSE(BinaryFileTemplate(0xFE01, t));
}

TEST(ContainerRecord, ChoiceListText)
{
    EXPECT_EQ("Incomplete Container a\nIncomplete Container b\n",
              ChoiceListText({"Incomplete Container a", "Incomplete Container b"}));
    EXPECT_EQ("", ChoiceListText({}));
}

}  // namespace
