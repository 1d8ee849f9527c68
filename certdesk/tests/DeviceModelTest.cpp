// DeviceModelTest.cpp - the list of present keys, the label decoding and the
// records' certificate lists.
#include <gtest/gtest.h>

#include <QByteArray>

#include "DeviceInfo.h"
#include "DeviceModel.h"

namespace {

// Two records made for one slot are still different objects: the comparisons below are by pointer,
// not by slot.
DevicePtr Device(int slot)
{
    return std::make_shared<DeviceInfo>(slot);
}

TEST(CertdeskDeviceModel, SlotMapFollowsAdditionsAndRemovals)
{
    DeviceModel model;
    // Null means the slot was free; a record already under that slot would be returned instead.
    for (int slot : {5, 9, 7}) EXPECT_EQ(nullptr, model.AddDevice(Device(slot)));
    ASSERT_EQ(3, model.GetDeviceListSize());

    // Slot 9 sits in the middle, at index 1, so its removal moves slot 7 from index 2 to index 1.
    // The lookups by slot below fail if the map still holds the old index.
    const DevicePtr nine = model.RemoveDeviceBySlotID(9);
    ASSERT_NE(nullptr, nine);
    EXPECT_EQ(9, nine->GetSlotID());
    ASSERT_EQ(2, model.GetDeviceListSize());
    EXPECT_EQ(5, model.GetDeviceByIndex(0)->GetSlotID());
    EXPECT_EQ(7, model.GetDeviceByIndex(1)->GetSlotID());
    EXPECT_EQ(model.GetDeviceByIndex(0), model.GetDeviceBySlotID(5));
    EXPECT_EQ(model.GetDeviceByIndex(1), model.GetDeviceBySlotID(7));

    // Not there, or out of range: null.
    EXPECT_EQ(nullptr, model.RemoveDeviceBySlotID(9));
    EXPECT_EQ(nullptr, model.GetDeviceBySlotID(9));
    EXPECT_EQ(nullptr, model.GetDeviceByIndex(-1));
    // Two records are left, so 2 is the first index past the end.
    EXPECT_EQ(nullptr, model.GetDeviceByIndex(2));
}

TEST(CertdeskDeviceModel, ASecondArrivalUnderOneSlotTakesThePlaceOfTheFirst)
{
    DeviceModel model;
    const DevicePtr first = Device(5);
    model.AddDevice(first);
    model.AddDevice(Device(6));
    const DevicePtr second = Device(5);
    EXPECT_EQ(first, model.AddDevice(second)) << "the replaced record comes back to be closed";
    EXPECT_EQ(2, model.GetDeviceListSize());
    // The new record takes over index 0 and does not go to the end, so the list still has two
    // entries and slot 6 keeps its place.
    EXPECT_EQ(second, model.GetDeviceByIndex(0));
    EXPECT_EQ(second, model.GetDeviceBySlotID(5));
}

TEST(CertdeskDeviceModel, ARemovedRecordLivesOnWhileItIsHeld)
{
    DeviceModel model;
    model.AddDevice(Device(5));
    // This is a second owner of the record. The removal below drops the model's share only, so the
    // serial number and certificate list stay readable through it.
    DevicePtr held = model.GetDeviceBySlotID(5);
    held->SetSN("QV0123");
    held->AddCertData(std::make_shared<CertData>());
    model.RemoveDeviceBySlotID(5);
    EXPECT_EQ("QV0123", held->GetSN());
    EXPECT_EQ(1, held->GetCertDataList().size());
    EXPECT_TRUE(model.TakeAllDevices().isEmpty());
}

TEST(CertdeskDeviceInfo, LabelsDecodeAsUtf8OrGbkByTheirBytes)
{
    struct {
        const char* what;
        QByteArray bytes;
        bool utf8;
        const char* labelStart;  // what the label begins with
    } const cases[] = {
        {"UTF-8", QByteArray("\xE4\xB8\xAD\xE6\x96\x87"), true, "中文"},
        {"GBK", QByteArray("\xD6\xD0\xCE\xC4"), false, "中文"},
        {"ASCII", QByteArray("My Key"), true, "My Key"},
        {"UTF-8 cut after its first byte", QByteArray("AB\xE4\xB8"), true, "AB"},
        {"a continuation byte first", QByteArray("\xB8\xAD"), false, ""},
        {"four-byte lead", QByteArray("\xF0\x9F\x98\x80"), false, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The check gets the exact length, without padding. The sequence cut short at the end
        // still counts as UTF-8, while a stray continuation byte or a four-byte lead does not.
        EXPECT_EQ(c.utf8, DeviceInfo::IsUTF8(c.bytes.constData(), c.bytes.size()));
        // DecodeLabel takes no length and these labels are shorter than 32 bytes, so the zero
        // bytes mark where each one ends.
        const QByteArray buffer = c.bytes + QByteArray(8, '\0');
        EXPECT_TRUE(DeviceInfo::DecodeLabel(buffer.constData()).startsWith(QString::fromUtf8(c.labelStart)));
    }
    // Only the label's 32 bytes count, whatever follows in the buffer.
    EXPECT_EQ(QString(32, QLatin1Char('x')), DeviceInfo::DecodeLabel(QByteArray(40, 'x').constData()));
    EXPECT_EQ(QString(), DeviceInfo::DecodeLabel(nullptr));

    DeviceInfo info(3);
    // The setter takes the raw bytes and decodes them itself, so the getter returns readable text.
    info.SetDeviceLabel(QByteArray("\xD6\xD0\xCE\xC4").constData());
    EXPECT_EQ(QString::fromUtf8("中文"), info.GetDeviceLabel());
}

TEST(CertdeskDeviceInfo, CertificateListByPosition)
{
    DeviceInfo info(1);
    const CertPtr a = std::make_shared<CertData>(), b = std::make_shared<CertData>();
    info.AddCertData(a);
    info.AddCertData(b);
    EXPECT_EQ(b, info.GetCertData(1));
    EXPECT_EQ(nullptr, info.GetCertData(2));
    EXPECT_EQ(nullptr, info.GetCertData(-1));
    // With two entries, position 5 is ignored. Removing position 0 then moves b from 1 to 0.
    info.RemoveCertAt(5);
    info.RemoveCertAt(0);
    EXPECT_EQ(b, info.GetCertData(0));
    info.CleanCertDataList();
    EXPECT_TRUE(info.GetCertDataList().isEmpty());
}

}  // namespace
