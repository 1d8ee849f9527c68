// AttributesMapTest.cpp - CAttributesMap: private copies, typed reads,
// matching, joining, and the bounds on what it stores and hands out.
#include <gtest/gtest.h>

#include <string.h>

#include <memory>
#include <vector>

#include "attr/AttributesMap.h"

namespace {

using namespace p11;

// Exercises a map that keeps its own copy of each attribute value, keyed by type, so that one type
// holds one value. Attr builds a CK_ATTRIBUTE that only borrows its pointer, and the arrays of
// them go in through ImportTemplate, which stores entry by entry. Reads come back as CAttrCopy
// objects with their own bytes, as typed values, or through a visitor that sees the stored
// attribute. The expected sizes take CK_ULONG to be 8 bytes wide.
CK_ATTRIBUTE Attr(CK_ATTRIBUTE_TYPE type, const void* value, CK_ULONG len)
{
    // CK_ATTRIBUTE has a non-const value pointer, so constness is cast away here; the literals
    // passed in must only be read.
    return {type, const_cast<void*>(value), len};
}

TEST(AttributesMap, StoresPrivateCopiesAndKeepsTheLastOfAType)
{
    CAttributesMap map;
    char label[] = "first";
    ASSERT_EQ(map.SetAttr(CKA_LABEL, label, 5), CKR_OK);
    label[0] = 'X';  // the map holds its own copy
    EXPECT_EQ(memcmp(map.GetAttr(CKA_LABEL)->pValue, "first", 5), 0);
    ASSERT_EQ(map.SetAttr(CKA_LABEL, "second", 6), CKR_OK);
    EXPECT_EQ(map.GetAttr(CKA_LABEL)->ulValueLen, 6u);
    EXPECT_EQ(map.AttrCounts(), 1u);

    // The label appears twice, with lengths 1 and 2. Entries are stored in order, so the later one
    // replaces the earlier and the length read back is 2.
    const CK_ATTRIBUTE twice[] = {Attr(CKA_LABEL, "a", 1), Attr(CKA_TOKEN, "\1", 1), Attr(CKA_LABEL, "bb", 2)};
    CAttributesMap imported;
    ASSERT_EQ(imported.ImportTemplate(twice, 3), CKR_OK);
    EXPECT_EQ(imported.GetAttr(CKA_LABEL)->ulValueLen, 2u);
    // A null array and a count of zero are both refused, so a caller with an empty template has to
    // skip the import.
    EXPECT_EQ(imported.ImportTemplate(nullptr, 3), CKR_ARGUMENTS_BAD);
    EXPECT_EQ(imported.ImportTemplate(twice, 0), CKR_ARGUMENTS_BAD);
}

TEST(AttributesMap, RefusesUnknownTypesAndUnboundedValues)
{
    CAttributesMap map;
    // Both are standard PKCS#11 types, but the map takes only the types it knows, and a valid
    // value does not help.
    EXPECT_EQ(map.SetAttr(CKA_URL, "x", 1), CKR_ATTRIBUTE_TYPE_INVALID);
    EXPECT_EQ(map.SetAttr(CKA_WRAP_WITH_TRUSTED, "\1", 1), CKR_ATTRIBUTE_TYPE_INVALID);
    // Vendor types are accepted without a list, from the first one at 0x80000000 up to the
    // all-ones value.
    EXPECT_EQ(map.SetAttr(0x80000000UL, "x", 1), CKR_OK);
    EXPECT_EQ(map.SetAttr(0xFFFFFFFFFFFFFFFFUL, "x", 1), CKR_OK);
    // One byte above the limit is refused and the same buffer at exactly kMaxAttributeValue is
    // taken, so the limit is inclusive.
    std::vector<CK_BYTE> big(kMaxAttributeValue + 1);
    EXPECT_EQ(map.SetAttr(CKA_VALUE, big.data(), big.size()), CKR_ATTRIBUTE_VALUE_INVALID);
    EXPECT_EQ(map.SetAttr(CKA_VALUE, big.data(), kMaxAttributeValue), CKR_OK);
    EXPECT_EQ(map.SetAttr(CKA_LABEL, nullptr, 4), CKR_ATTRIBUTE_VALUE_INVALID) << "a length without a value";

    // A template that fails part-way keeps what came before the failure.
    const CK_ATTRIBUTE tmpl[] = {Attr(CKA_ID, "i", 1), Attr(CKA_URL, "u", 1), Attr(CKA_SUBJECT, "s", 1)};
    // The import stops at the second entry: CKA_ID is already stored and CKA_SUBJECT is never
    // reached. Nothing is rolled back, so a caller that needs all or nothing must discard the map
    // on failure.
    CAttributesMap partial;
    EXPECT_EQ(partial.ImportTemplate(tmpl, 3), CKR_ATTRIBUTE_TYPE_INVALID);
    EXPECT_TRUE(partial.IsAttrExist(CKA_ID));
    EXPECT_FALSE(partial.IsAttrExist(CKA_SUBJECT));
}

TEST(AttributesMap, TypedReads)
{
    CAttributesMap map;
    const CK_ULONG bits = 2048;
    map.SetAttr(CKA_MODULUS_BITS, &bits, sizeof bits);
    const uint32_t shortClass = 3;
    map.SetAttr(CKA_CLASS, &shortClass, sizeof shortClass);
    // The first byte is 1, so a read that ignored the length of 2 would answer CK_TRUE instead of
    // the expected 0.
    map.SetAttr(CKA_TOKEN, "\1\0", 2);
    map.SetAttr_Val(CKA_PRIVATE, static_cast<CK_BYTE>(CK_TRUE));
    EXPECT_EQ(map.GetAttr_Val<CK_ULONG>(CKA_MODULUS_BITS), 2048u);
    // A missing or wrongly sized value gives a fallback instead of an error: all ones for
    // CK_ULONG, 0 for CK_BYTE. A malformed boolean therefore reads as false.
    EXPECT_EQ(map.GetAttr_Val<CK_ULONG>(CKA_CLASS), kAllOnes) << "4 bytes are no CK_ULONG";
    EXPECT_EQ(map.GetAttr_Val<CK_ULONG>(CKA_KEY_TYPE), kAllOnes) << "absent";
    EXPECT_EQ(map.GetAttr_Val<CK_BYTE>(CKA_TOKEN), 0) << "2 bytes are no CK_BBOOL";
    EXPECT_EQ(map.GetAttr_Val<CK_BYTE>(CKA_PRIVATE), CK_TRUE);

    EXPECT_FALSE(map.GetAttr(CKA_MODULUS_BITS, nullptr, nullptr)) << "no buffer, no length: no look";
    // Starts at 99 so that the 0 afterwards shows that the call itself resets the length when the
    // attribute is absent.
    CK_ULONG len = 99;
    EXPECT_FALSE(map.GetAttr(CKA_LABEL, nullptr, &len));
    EXPECT_EQ(len, 0u);
    len = 0;
    // A null buffer with a length pointer is a size query: it succeeds and reports the 8 bytes of
    // the stored CK_ULONG.
    EXPECT_TRUE(map.GetAttr(CKA_MODULUS_BITS, nullptr, &len));
    EXPECT_EQ(len, 8u);
    CK_BYTE small[4] = {};
    // The length goes in as the room, 4, and comes out as the size needed, 8, so a caller can
    // allocate and try again after the failure.
    len = sizeof small;
    EXPECT_FALSE(map.GetAttr(CKA_MODULUS_BITS, small, &len)) << "a value larger than the room is not copied";
    EXPECT_EQ(len, 8u);
    EXPECT_EQ(small[0], 0);
}

TEST(AttributesMap, SubclassAndUsage)
{
    CAttributesMap map;
    EXPECT_EQ(map.GetSubClass(), kAllOnes);
    map.SetAttr_Val(CKA_CERTIFICATE_TYPE, static_cast<CK_ULONG>(CKC_X_509));
    EXPECT_EQ(map.GetSubClass(), CKC_X_509);
    // The certificate type is still in the map, so this shows that the key type takes precedence
    // when both are present.
    map.SetAttr_Val(CKA_KEY_TYPE, static_cast<CK_ULONG>(CKK_SM2));
    EXPECT_EQ(map.GetSubClass(), CKK_SM2);
    map.SetAttr_Val(CKA_SIGN, static_cast<CK_BYTE>(CK_TRUE));
    EXPECT_TRUE(map.IsSignatureUsage());
    // CKA_SIGN stays set; adding CKA_DECRYPT alone is enough to end the signature-only answer.
    map.SetAttr_Val(CKA_DECRYPT, static_cast<CK_BYTE>(CK_TRUE));
    EXPECT_FALSE(map.IsSignatureUsage());
}

TEST(AttributesMap, MatchJoinAndSize)
{
    CAttributesMap object;
    object.SetAttr(CKA_LABEL, "key", 3);
    // With only a type given, the attribute is stored with an empty value. It counts as present,
    // which the CKA_ID row below relies on.
    object.SetAttr(CKA_ID);
    object.SetAttr_Val(CKA_TOKEN, static_cast<CK_BYTE>(CK_TRUE));

    // A template matches when each of its attributes is in the object with the same length and
    // bytes. "kez" differs in one byte, "ke" is only a prefix, and the last row names a type that
    // the object lacks. Without attributes there is nothing to fail, so the empty template
    // matches.
    struct Case {
        std::vector<CK_ATTRIBUTE> tmpl;
        bool matches;
    } cases[] = {
        {{}, true},
        {{Attr(CKA_LABEL, "key", 3)}, true},
        {{Attr(CKA_LABEL, "kez", 3)}, false},
        {{Attr(CKA_LABEL, "ke", 2)}, false},
        {{Attr(CKA_ID, nullptr, 0)}, true},
        {{Attr(CKA_LABEL, "key", 3), Attr(CKA_SUBJECT, "s", 1)}, false},
    };
    for (const Case& c : cases) {
        CAttributesMap tmpl;
        // ImportTemplate refuses a count of zero, so the empty case leaves the map as constructed.
        if (!c.tmpl.empty()) {
            ASSERT_EQ(tmpl.ImportTemplate(c.tmpl.data(), c.tmpl.size()), CKR_OK);
        }
        EXPECT_EQ(object.IsMatch(tmpl), c.matches);
    }

    CAttributesMap other;
    other.SetAttr(CKA_LABEL, "renamed", 7);
    other.SetAttr(CKA_SUBJECT, "s", 1);
    // Join overwrites the label and adds the subject but keeps the rest, which leaves label, id,
    // token and subject: 4 attributes.
    ASSERT_EQ(object.Join(other), CKR_OK);
    EXPECT_EQ(object.GetAttr(CKA_LABEL)->ulValueLen, 7u);
    EXPECT_EQ(object.AttrCounts(), 4u);
    // The values take 7 + 0 + 1 + 1 = 9 bytes, and each attribute adds one CK_ATTRIBUTE, the empty
    // CKA_ID included.
    EXPECT_EQ(object.SizeOfAllAttrs(), (7 + 0 + 1 + 1) + 4 * sizeof(CK_ATTRIBUTE));
    object.RemoveAttr(CKA_SUBJECT);
    // Removing a type that is already gone changes nothing.
    object.RemoveAttr(CKA_SUBJECT);
    EXPECT_EQ(object.AttrCounts(), 3u);
    object.Clear();
    EXPECT_TRUE(object.IsEmpty());
}

TEST(AttributesMap, VisitsInAscendingTypeOrder)
{
    CAttributesMap map;
    // Inserted in descending order, so the ascending visit cannot come from insertion order.
    map.SetAttr(0x80000001UL);
    map.SetAttr(CKA_LABEL);
    map.SetAttr(CKA_CLASS);
    std::vector<CK_ATTRIBUTE_TYPE> seen;
    map.ForEach([&](const CK_ATTRIBUTE& a) { seen.push_back(a.type); });
    EXPECT_EQ(seen, (std::vector<CK_ATTRIBUTE_TYPE>{CKA_CLASS, CKA_LABEL, 0x80000001UL}));
}

// What a read hands out stays valid and unchanged whatever happens to the
// map afterwards (another session changing or rolling back the object).
TEST(AttributesMap, ReadsAreCopiesThatOutliveTheMapsChanges)
{
    auto map = std::make_unique<CAttributesMap>();
    ASSERT_EQ(map->SetAttr(CKA_LABEL, "stored", 6), CKR_OK);
    ASSERT_EQ(map->SetAttr(CKA_ID), CKR_OK);
    CAttrCopy label = map->GetAttr(CKA_LABEL);
    // CKA_ID is stored empty and CKA_VALUE is not stored at all. The first copy tests true with
    // length 0 and a null pointer, the second tests false, so callers must test the copy and not
    // its pValue.
    const CAttrCopy empty = map->GetAttr(CKA_ID);
    const CAttrCopy absent = map->GetAttr(CKA_VALUE);
    // Clearing and then destroying the map leaves the copies nothing to lean on but their own
    // storage.
    map->Clear();
    map.reset();
    ASSERT_TRUE(label);
    EXPECT_EQ(label->type, CKA_LABEL);
    ASSERT_EQ(label->ulValueLen, 6u);
    EXPECT_EQ(memcmp(label->pValue, "stored", 6), 0);
    ASSERT_TRUE(empty);
    EXPECT_EQ(empty->ulValueLen, 0u);
    EXPECT_EQ(empty->pValue, nullptr);
    EXPECT_FALSE(absent);
    EXPECT_EQ(absent.get(), nullptr);

    // A moved copy points at its own value.
    CAttrCopy moved(std::move(label));
    // The moved-from copy tests false, just like a read of an absent attribute.
    EXPECT_FALSE(label);
    ASSERT_TRUE(moved);
    EXPECT_EQ(memcmp(moved->pValue, "stored", 6), 0);
    EXPECT_EQ(moved.get()->pValue, (*moved).pValue);

    // A visit runs on the stored attribute, only when there is one.
    CAttributesMap other;
    ASSERT_EQ(other.SetAttr(*moved), CKR_OK);
    CK_ULONG seen = 0;
    EXPECT_TRUE(other.WithAttr(CKA_LABEL, [&](const CK_ATTRIBUTE& a) { seen = a.ulValueLen; }));
    EXPECT_EQ(seen, 6u);
    EXPECT_FALSE(other.WithAttr(CKA_VALUE, [&](const CK_ATTRIBUTE&) { ADD_FAILURE(); }));
}

TEST(AttributesMap, AssignReplacesTheWholeSet)
{
    CAttributesMap object, changed;
    ASSERT_EQ(object.SetAttr(CKA_LABEL, "old", 3), CKR_OK);
    ASSERT_EQ(object.SetAttr(CKA_ID, "gone", 4), CKR_OK);
    ASSERT_EQ(changed.SetAttr(CKA_LABEL, "new", 3), CKR_OK);
    ASSERT_EQ(changed.SetAttr_Val(CKA_CLASS, static_cast<CK_ULONG>(CKO_DATA)), CKR_OK);
    // Unlike Join, Assign drops what the source lacks: CKA_ID goes, and label and class remain.
    ASSERT_EQ(object.Assign(changed), CKR_OK);
    EXPECT_TRUE(object.IsMatch(changed));
    // IsMatch ignores extra attributes in the object, so the count is needed to show that the sets
    // are equal.
    EXPECT_EQ(object.AttrCounts(), 2u);
    EXPECT_FALSE(object.IsAttrExist(CKA_ID));
    ASSERT_EQ(changed.SetAttr(CKA_LABEL, "later", 5), CKR_OK);  // the set is a copy
    EXPECT_EQ(object.GetAttr(CKA_LABEL)->ulValueLen, 3u);
    // Assigning a map to itself must not empty it before copying.
    EXPECT_EQ(object.Assign(object), CKR_OK);
    EXPECT_EQ(object.AttrCounts(), 2u);
}

}  // namespace
