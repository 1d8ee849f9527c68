// CertDataTest.cpp - certificate records decoded from the fixtures, checked
// against what openssl read from them; certificate times as instants and as
// local texts in several time zones.
#include <gtest/gtest.h>

#include <QByteArray>
#include <QString>

#include <cstdlib>
#include <ctime>
#include <memory>

#include <openssl/asn1.h>

#include "CertData.h"
#include "CertFixtures.h"
#include "CertText.h"
#include "CertTime.h"

using certdesk_test::FixtureDer;
using certdesk_test::FixtureFactsOf;

namespace {

// Sets TZ for the life of the object.
class TimeZone {
public:
    // Switches the zone of the whole process, not of one thread, so no other thread should work
    // with local times meanwhile. Nested objects restore correctly because they are destroyed in
    // reverse order.
    explicit TimeZone(const char* zone)
    {
        const char* old = std::getenv("TZ");
        // Remembers whether TZ existed at all: an empty TZ and an unset one mean different zones
        // to the C library.
        m_had = old != nullptr;
        // Copied before setenv, which may invalidate the pointer that getenv returned.
        if (old) m_old = old;
        setenv("TZ", zone, 1);
        // Makes the C library read TZ again; not every conversion function does so by itself.
        tzset();
    }
    ~TimeZone()
    {
        // Puts back the former value, or removes the variable when there was none.
        if (m_had)
            setenv("TZ", m_old.c_str(), 1);
        else
            unsetenv("TZ");
        tzset();
    }

private:
    bool m_had = false;
    std::string m_old;
};

// QByteArray holds char while the constructor takes unsigned char, hence the cast. The length is
// passed along because DER contains zero bytes.
CertData Decode(const QByteArray& der)
{
    return CertData(reinterpret_cast<const unsigned char*>(der.constData()), static_cast<unsigned long>(der.size()));
}

struct FixtureCase {
    const char* name;
    const char* subject;     // the table's Subject column
    const char* issuer;      // the table's Issuer column
    // The number as encoded in the certificate, which is one less than the version's name: 2 is a
    // version 3 certificate, 0 is version 1.
    int64_t version;
    const char* signatureOid;
};

const FixtureCase kFixtures[] = {
    // BMPString names, an issuer CN made of slash-separated parts, serial 00 FF.
    {"rsa_bmp", "张三", "C=CN,O=NKL,CN=NKL Root CA", 2, "1.2.840.113549.1.1.11"},
    // Two CNs (the second counts), SM2 with SM3, 1950 to 2049 in UTCTime.
    {"sm2_two_cn", "李四", "NKL SM2 CA", 2, "1.2.156.10197.1.501"},
    // No CN at all; 1960 to the "no expiry" date 9999-12-31.
    {"no_cn_no_expiry", "", "", 2, "1.2.840.113549.1.1.5"},
    // Version 1, valid until 2150 (past the 32-bit seconds of 2106).
    {"v1_2150", "Version One", "", 0, "1.2.840.113549.1.1.11"},
    // Longer than 2056 bytes.
    {"big_comment", "Long Comment", "", 2, "1.2.840.113549.1.1.11"},
};

TEST(CertdeskCertData, FixturesDecodeAsOpensslReadsThem)
{
    for (const FixtureCase& c : kFixtures) {
        SCOPED_TRACE(c.name);
        const QByteArray der = FixtureDer(c.name);
        // An empty array means that the fixture file could not be read. ASSERT ends the whole test
        // here, not just this row.
        ASSERT_FALSE(der.isEmpty());
        const certdesk_test::FixtureFacts facts = FixtureFactsOf(c.name);
        // The facts have empty and zero defaults, so a missing line in expected.txt is caught here
        // instead of showing up as several wrong values below.
        ASSERT_FALSE(facts.sha1.isEmpty());

        const CertData cert = Decode(der);
        ASSERT_TRUE(cert.IsDecoded());
        // The record keeps the complete input bytes, not only the decoded fields.
        EXPECT_EQ(der, cert.der);
        // toHex gives lower-case digits, whereas expected.txt has upper case.
        EXPECT_EQ(facts.sha1, cert.thumbprint.toHex().toUpper());
        EXPECT_EQ(facts.serial, cert.serialNumber.toHex().toUpper());
        EXPECT_EQ(facts.notBefore, cert.notBefore);
        EXPECT_EQ(facts.notAfter, cert.notAfter);
        EXPECT_EQ(c.version, cert.version);
        EXPECT_EQ(QString::fromLatin1(c.signatureOid), cert.signatureAlgorithm);
        EXPECT_EQ(QString::fromUtf8(c.subject), SubjectColumnText(cert));
        EXPECT_EQ(QString::fromUtf8(c.issuer), IssuerColumnText(cert));
        EXPECT_FALSE(cert.publicKey.isEmpty());
    }
}

TEST(CertdeskCertData, NameEntriesKeepOrderTypeAndShortName)
{
    const CertData bmp = Decode(FixtureDer("rsa_bmp"));
    // ASSERT, because the entries are accessed by index next.
    ASSERT_EQ(3, bmp.subjectEntries.size());
    EXPECT_EQ("C", bmp.subjectEntries[0].shortName);
    EXPECT_EQ("O", bmp.subjectEntries[1].shortName);
    // The type is the ASN.1 tag number of the string, which NameEntryText needs to choose the
    // decoding.
    EXPECT_EQ(30, bmp.subjectEntries[1].type) << "BMPString";
    EXPECT_EQ(QString::fromUtf8("诺克银行"), NameEntryText(bmp.subjectEntries[1]));
    EXPECT_EQ(QString::fromUtf8("诺克银行"), LastEntryText(bmp.subjectEntries, "O"));

    const CertData two = Decode(FixtureDer("sm2_two_cn"));
    ASSERT_EQ(3, two.subjectEntries.size());
    EXPECT_EQ(12, two.subjectEntries[1].type) << "UTF8String";
    // The first of the two CNs stays in the list although the subject column shows the other one,
    // so the choice is made when the text is built, not while decoding.
    EXPECT_EQ("first", NameEntryText(two.subjectEntries[1]));
    // 16 serial bytes: the last eight give the number shown.
    EXPECT_EQ(16, two.serialNumber.size());
    // The bytes count from the most significant: the ninth, 09, leads the number and the
    // sixteenth, 10, ends it.
    EXPECT_EQ(Q_UINT64_C(0x090A0B0C0D0E0F10), SerialNumberValue(two.serialNumber));
    // Serial 00 FF in DER: one byte.
    const CertData ff = Decode(FixtureDer("rsa_bmp"));
    // In DER the 00 only keeps the integer from reading as negative; the record holds the value
    // without it.
    EXPECT_EQ(QByteArray("\xFF", 1), ff.serialNumber);
}

TEST(CertdeskCertData, WhatIsNoCertificateIsNotDecoded)
{
    const QByteArray der = FixtureDer("rsa_bmp");
    // Four ways to fail: no bytes, bytes that are not DER, a certificate cut in half, and one
    // followed by kMaxDerLength zero bytes, which exceeds the limit whatever the fixture's own
    // size is.
    struct {
        const char* what;
        QByteArray bytes;
    } const cases[] = {
        {"empty", QByteArray()},
        {"text", QByteArray("not a certificate at all")},
        {"cut short", der.left(der.size() / 2)},
        {"beyond the largest size", der + QByteArray(int(CertData::kMaxDerLength), '\0')},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const CertData cert = Decode(c.bytes);
        EXPECT_FALSE(cert.IsDecoded());
        // A failed decode leaves no name entries behind.
        EXPECT_TRUE(cert.subjectEntries.isEmpty());
    }
}

TEST(CertdeskCertData, NameValuesByStringType)
{
    // The types are ASN.1 tags: 12 UTF8String, 30 BMPString, 19 PrintableString, 22 IA5String. A
    // BMPString has two bytes per character, high byte first, so 4E 2D is the first character of
    // its row. Values with zero bytes are given with a length, since the literal would otherwise
    // end at the first one.
    struct {
        QByteArray value;
        int type;
        const char* text;
    } const cases[] = {
        {QByteArray("\xE4\xB8\xAD\xE6\x96\x87"), 12, "中文"},
        {QByteArray("\x4E\x2D\x65\x87", 4), 30, "中文"},
        {QByteArray("\x00\x41\x00", 3), 30, "A"},  // an odd last byte is left out
        {QByteArray("Bank\0Tail", 9), 19, "Bank"},  // other types end at a zero byte
        {QByteArray("\xE5\xBC\xA0"), 22, "张"},
    };
    for (const auto& c : cases) {
        const CertX509NameEntry entry(c.value.constData(), c.value.size(), c.type, "O");
        EXPECT_EQ(QString::fromUtf8(c.text), NameEntryText(entry)) << c.type;
    }
    // An attribute without a known short name is passed as null and gets a fixed replacement.
    const CertX509NameEntry unknown("x", 1, 12, nullptr);
    EXPECT_EQ("UNDEF", unknown.shortName);
    // A longer name is cut to kMaxShortName characters.
    const CertX509NameEntry longName("x", 1, 12, "averyveryveryveryverylongattributename");
    EXPECT_EQ(CertX509NameEntry::kMaxShortName, longName.shortName.size());
}

TEST(CertdeskCertData, HexTextAndDigestNames)
{
    const unsigned char bytes[] = {0x0A, 0x1B};
    // Each byte becomes two lower-case digits and a space, the last one included.
    EXPECT_EQ("0a 1b ", CertData::GetHexStrFromData(bytes, 2));
    // A null pointer gives an empty text even with a length of 2.
    EXPECT_EQ("", CertData::GetHexStrFromData(nullptr, 2));
    const auto names = SignatureDigestNames();
    // Fixes the size of the table, so adding or dropping an entry has to be repeated here.
    EXPECT_EQ(26, names.size());
    EXPECT_EQ("SHA256", names.value("1.2.840.113549.1.1.11"));
    EXPECT_EQ("GOST3411", names.value("1.2.643.2.2.9"));
    // This is the signature algorithm of the sm2_two_cn fixture: a certificate can decode well and
    // still have no digest name here, so a lookup has to allow for a miss.
    EXPECT_FALSE(names.contains("1.2.156.10197.1.501"));
}

TEST(CertdeskCertTime, AsnTimesAreSixtyFourBitInstants)
{
    // A two-digit year from 50 up belongs to the 1900s and one below 50 to the 2000s. 4294967296
    // is 2 to the power of 32, which would become 0 in 32 bits.
    struct {
        const char* text;
        int64_t seconds;
    } const cases[] = {
        {"700101000000Z", 0},
        {"491231235959Z", 2524607999},       // two-digit 49: 2049
        {"500101000000Z", -631152000},       // two-digit 50: 1950
        {"19600101000000Z", -315619200},     // before 1970
        {"21060207062816Z", 4294967296},     // one second past 32 unsigned bits
        {"21500101120000Z", 5680324800},
        {"99991231235959Z", 253402300799},   // "no expiry"
        {"20240229120000Z", 1709208000},     // a leap day
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        // The deleter frees the time also when the ASSERT below leaves the test early.
        std::unique_ptr<ASN1_TIME, decltype(&ASN1_TIME_free)> t(ASN1_TIME_new(), &ASN1_TIME_free);
        // Takes both the two-digit and the four-digit year form and returns 1 when the text is
        // valid.
        ASSERT_EQ(1, ASN1_TIME_set_string(t.get(), c.text));
        // Starts as false so that only the function can make it true; the null case below starts
        // from true for the same reason.
        bool ok = false;
        EXPECT_EQ(c.seconds, ASN1_GetTimeT(t.get(), &ok));
        EXPECT_TRUE(ok);
    }
    bool ok = true;
    // Failure also returns 0, which is the valid instant of the first row, so only the flag tells
    // them apart.
    EXPECT_EQ(0, ASN1_GetTimeT(nullptr, &ok));
    EXPECT_FALSE(ok);
}

TEST(CertdeskCertTime, ShownAsTheUtcInstantInTheLocalZone)
{
    // 1704067200 is midnight UTC on 1 January 2024, shown 8 hours later in Shanghai and 5 hours
    // earlier in New York. In July New York is 4 hours behind: 09:46:40 UTC becomes 05:46:40.
    struct {
        const char* zone;
        int64_t seconds;
        const char* text;
    } const cases[] = {
        {"UTC", 1704067200, "2024-01-01 00:00:00"},
        {"Asia/Shanghai", 1704067200, "2024-01-01 08:00:00"},
        {"America/New_York", 1704067200, "2023-12-31 19:00:00"},
        {"America/New_York", 1720000000, "2024-07-03 05:46:40"},  // daylight saving time
        {"Asia/Shanghai", -631152000, "1950-01-01 08:00:00"},
        {"UTC", 5680324800, "2150-01-01 12:00:00"},
        {"Asia/Shanghai", 5680324800, "2150-01-01 20:00:00"},
        {"UTC", 253402300799, "9999-12-31 23:59:59"},
        {"Asia/Shanghai", -315619200, "1960-01-01 08:00:00"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.zone) + " " + std::to_string(c.seconds));
        // Lives for one row, so the former zone is back before the next row sets its own. The zone
        // names need the system's time zone data.
        TimeZone zone(c.zone);
        EXPECT_EQ(QString::fromLatin1(c.text), FormatCertTime(c.seconds));
    }
}

}  // namespace
