// ObjectRecordTest.cpp - the stored object record: exact bytes, the order and
// omissions of each class, vendor types, and every length checked against
// the end of the input.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "attr/AttributesMap.h"
#include "attr/ObjectRecord.h"

namespace {

using namespace p11;
using Bytes = std::vector<CK_BYTE>;

// Checks the flat form in which an attribute map is stored: for each attribute a 2-byte type, a
// 2-byte length and the value, with numbers low byte first. Write calls Serialize twice, once with
// no buffer to learn the room and once to fill it, then cuts the result to the length reported.
// TypesOf walks such a record without using Unserialize, so order and omissions are judged
// independently of the reader. The other tests feed hand-made records and short buffers to both
// directions.
Bytes Write(const CAttributesMap& map)
{
    CK_ULONG room = 0;
    EXPECT_EQ(map.Serialize(nullptr, &room), CKR_OK);
    Bytes out(room);
    CK_ULONG len = room;
    EXPECT_EQ(map.Serialize(out.data(), &len), CKR_OK);
    out.resize(len);
    return out;
}

// The types of a record, in order.
std::vector<CK_ULONG> TypesOf(const Bytes& record)
{
    std::vector<CK_ULONG> types;
    // Each step skips the 4 header bytes and the value length they give. The walk ends when fewer
    // than 4 bytes remain, and the types it returns are the 16-bit numbers as stored.
    for (size_t pos = 0; pos + 4 <= record.size(); pos += 4 + (record[pos + 2] | record[pos + 3] << 8))
        types.push_back(record[pos] | record[pos + 1] << 8);
    return types;
}

TEST(ObjectRecord, DataObjectBytes)
{
    CAttributesMap map;
    map.SetAttr_Val(CKA_CLASS, static_cast<CK_ULONG>(CKO_DATA));
    map.SetAttr_Val(CKA_TOKEN, static_cast<CK_BYTE>(CK_TRUE));
    map.SetAttr(CKA_LABEL, "ab", 2);
    // Three entries of 8, 5 and 6 bytes. The class is an 8-byte CK_ULONG in the map but takes 4
    // bytes in the record, while the one-byte boolean and the label are stored as they are.
    const Bytes expected = {0x00, 0x00, 0x04, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01, 0x00,
                            0x01, 0x00, 0x01, 0x03, 0x00, 0x02, 0x00, 0x61, 0x62};
    EXPECT_EQ(Write(map), expected);
}

TEST(ObjectRecord, OrderAndOmissionsByClass)
{
    CAttributesMap cert;
    cert.SetAttr_Val(CKA_CLASS, static_cast<CK_ULONG>(CKO_CERTIFICATE));
    cert.SetAttr_Val(CKA_TOKEN, static_cast<CK_BYTE>(CK_TRUE));
    cert.SetAttr(CKA_VALUE, "\x30\x00", 2);
    cert.SetAttr(CKA_LABEL, "c", 1);
    // A certificate's value goes first although its type, 0x11, is the highest here; the others
    // follow in ascending order.
    EXPECT_EQ(TypesOf(Write(cert)), (std::vector<CK_ULONG>{CKA_VALUE, CKA_CLASS, CKA_TOKEN, CKA_LABEL}));

    for (CK_OBJECT_CLASS cls : {CKO_PUBLIC_KEY, CKO_PRIVATE_KEY, CKO_SECRET_KEY, CKO_SM2_PUBLIC_KEY}) {
        CAttributesMap key;
        key.SetAttr_Val(CKA_CLASS, cls);
        key.SetAttr(CKA_MODULUS, "\x01\x02", 2);
        key.SetAttr(CKA_VALUE, "v", 1);
        const std::vector<CK_ULONG> types = TypesOf(Write(key));
        // RSA public and private keys are written without their modulus, leaving class and value.
        // The other two classes keep all three attributes.
        const bool modulusKept = cls != CKO_PUBLIC_KEY && cls != CKO_PRIVATE_KEY;
        EXPECT_EQ(types.size(), modulusKept ? 3u : 2u) << std::hex << cls;
    }
}

TEST(ObjectRecord, IntegersAndVendorTypesRoundTrip)
{
    CAttributesMap key;
    key.SetAttr_Val(CKA_CLASS, static_cast<CK_ULONG>(CKO_SM2_PUBLIC_KEY));
    key.SetAttr_Val(CKA_KEY_TYPE, static_cast<CK_ULONG>(CKK_SM2));
    const Bytes x(32, 0x5A);
    key.SetAttr(CKA_SM2_X, x.data(), x.size());
    const Bytes record = Write(key);
    // Type 0x0100, length 4, then CKK_SM2 with its low byte first. The search below accepts it at
    // any position, so this test does not depend on the order.
    const Bytes keyType = {0x00, 0x01, 0x04, 0x00, 0x01, 0x02, 0x00, 0x80};
    EXPECT_NE(std::search(record.begin(), record.end(), keyType.begin(), keyType.end()), record.end());

    CAttributesMap back;
    ASSERT_EQ(back.Unserialize(record.data(), record.size()), CKR_OK);
    EXPECT_EQ(back.GetAttr_Val<CK_ULONG>(CKA_KEY_TYPE), CKK_SM2);
    EXPECT_EQ(back.GetAttr_Val<CK_ULONG>(CKA_CLASS), CKO_SM2_PUBLIC_KEY);
    ASSERT_TRUE(back.GetAttr(CKA_SM2_X)) << "a vendor type reads back as itself";
    EXPECT_EQ(back.GetAttr(CKA_SM2_X)->ulValueLen, 32u);
    EXPECT_FALSE(back.IsAttrExist(CKA_AUTH_PIN_FLAGS));

    CAttributesMap far;  // a vendor type beyond the record's range cannot be stored
    far.SetAttr_Val(CKA_CLASS, static_cast<CK_ULONG>(CKO_DATA));
    far.SetAttr(0x80010000UL, "x", 1);
    // 256 bytes are far more than this record needs, so the failure can only come from the type.
    Bytes out(256);
    CK_ULONG len = out.size();
    EXPECT_EQ(far.Serialize(out.data(), &len), CKR_ATTRIBUTE_TYPE_INVALID);
}

TEST(ObjectRecord, WriteChecks)
{
    CAttributesMap noClass;
    noClass.SetAttr(CKA_LABEL, "x", 1);
    CK_ULONG len = 0;
    // The size query succeeds without a class but the write does not, so a successful query does
    // not promise a successful write.
    EXPECT_EQ(noClass.Serialize(nullptr, &len), CKR_OK) << "a size query makes no class check";
    Bytes out(len);
    EXPECT_EQ(noClass.Serialize(out.data(), &len), CKR_TEMPLATE_INCOMPLETE);
    EXPECT_EQ(noClass.Serialize(out.data(), nullptr), CKR_ARGUMENTS_BAD);

    CAttributesMap map;
    map.SetAttr_Val(CKA_CLASS, static_cast<CK_ULONG>(CKO_DATA));
    map.SetAttr(CKA_VALUE, "0123456789", 10);
    // The class entry takes 8 bytes and the value entry 4 + 10, so the record needs 22 and 10
    // cannot hold it.
    len = 10;  // less than the record
    out.assign(64, 0xEE);
    // Byte 10 is the first one beyond the stated room. The bytes before it are not checked, so a
    // failed write may leave part of a record there.
    EXPECT_EQ(map.Serialize(out.data(), &len), CKR_BUFFER_TOO_SMALL);
    EXPECT_EQ(out[10], 0xEE) << "nothing written beyond the room";

    const uint32_t shortClass = CKO_DATA;
    CAttributesMap oddInteger;
    // A 4-byte class does not read as a CK_ULONG, so the write treats it as missing. Once the
    // class is right, the same 4 bytes in another integer attribute are reported as a bad value
    // instead.
    oddInteger.SetAttr(CKA_CLASS, &shortClass, sizeof shortClass);
    len = out.size();
    EXPECT_EQ(oddInteger.Serialize(out.data(), &len), CKR_TEMPLATE_INCOMPLETE);
    oddInteger.SetAttr_Val(CKA_CLASS, static_cast<CK_ULONG>(CKO_DATA));
    oddInteger.SetAttr(CKA_VALUE_LEN, &shortClass, sizeof shortClass);
    EXPECT_EQ(oddInteger.Serialize(out.data(), &len), CKR_ATTRIBUTE_VALUE_INVALID);
}

TEST(ObjectRecord, ReadChecksEveryLength)
{
    // The attribute count is checked after failures too. In the fifth row the label is already
    // stored when the unknown type 0x86 stops the read, so 1 remains.
    struct Case {
        Bytes record;
        CK_RV rv;
        size_t attributes;
    } cases[] = {
        {{0x03, 0x00, 0x00, 0x00}, CKR_OK, 1},                          // one empty CKA_LABEL
        {{0x03, 0x00, 0x02, 0x00, 0x61}, CKR_FUNCTION_FAILED, 0},       // runs past the end
        {{0x03, 0x00, 0x01, 0x00, 0x61, 0x11, 0x00}, CKR_OK, 1},        // trailing bytes ignored
        {{0x00, 0x00, 0x02, 0x00, 0x01, 0x00}, CKR_FUNCTION_FAILED, 0}, // integer not 4 bytes
        {{0x03, 0x00, 0x00, 0x00, 0x86, 0x00, 0x00, 0x00}, CKR_ATTRIBUTE_TYPE_INVALID, 1},
        {{0x03, 0x00, 0xFF, 0xFF}, CKR_FUNCTION_FAILED, 0},
        {{0x11, 0x00, 0x01, 0x00, 0x01, 0x11, 0x00, 0x02, 0x00, 0x02, 0x03}, CKR_OK, 1},  // later one wins
    };
    for (const Case& c : cases) {
        CAttributesMap map;
        // If a read left this entry in place, each count below would be one too high.
        map.SetAttr(CKA_SUBJECT, "old", 3);  // cleared by every read that starts
        EXPECT_EQ(map.Unserialize(c.record.data(), c.record.size()), c.rv);
        EXPECT_EQ(map.AttrCounts(), c.attributes);
    }
    CAttributesMap untouched;
    untouched.SetAttr(CKA_SUBJECT, "old", 3);
    // Three bytes are less than one entry header. This and a null pointer are refused before the
    // map is cleared, so the old subject survives, unlike after a read that fails part-way.
    const CK_BYTE three[] = {0x03, 0x00, 0x00};
    EXPECT_EQ(untouched.Unserialize(three, 3), CKR_ARGUMENTS_BAD);
    EXPECT_EQ(untouched.Unserialize(nullptr, 8), CKR_ARGUMENTS_BAD);
    EXPECT_TRUE(untouched.IsAttrExist(CKA_SUBJECT));
}

TEST(ObjectRecord, CertificateFileOfTheOtherInterfacesIsAValueRecord)
{
    const Bytes file = {0x11, 0x00, 0x03, 0x00, 0x30, 0x01, 0x00};  // after the big-endian length prefix
    CAttributesMap map;
    // Reading asks for no CKA_CLASS, although writing does, so a lone value entry is a valid
    // record.
    ASSERT_EQ(map.Unserialize(file.data(), file.size()), CKR_OK);
    EXPECT_EQ(map.AttrCounts(), 1u);
    EXPECT_EQ(map.GetAttr(CKA_VALUE)->ulValueLen, 3u);
}

}  // namespace
