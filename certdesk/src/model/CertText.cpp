// CertText.cpp - texts of a certificate record.
#include "CertText.h"

// Turns the raw parts of a certificate record into values for display: name entries into text,
// serial bytes into a number, algorithm OIDs into digest names. Name bytes are decoded in one
// place, by string type; the last-entry lookup calls it for each match, and both column functions
// go through that lookup with "CN". The functions share no state, and the digest map is built anew
// on each call from a static table.
QString NameEntryText(const CertX509NameEntry& entry)
{
    const QByteArray& v = entry.value;
    switch (entry.type) {
    case 12:  // UTF8String
        return QString::fromUtf8(v);
    case 30: {  // BMPString: UTF-16 big-endian
        QString text;
        text.reserve(v.size() / 2);
        // The casts to uchar keep a byte of 0x80 or more from being sign-extended: 4E 2D gives
        // 0x4E2D. An odd last byte has no partner and is dropped.
        for (int i = 0; i + 1 < v.size(); i += 2)
            text += QChar(static_cast<ushort>((static_cast<uchar>(v[i]) << 8) | static_cast<uchar>(v[i + 1])));
        return text;
    }
    default: {
        const int end = v.indexOf('\0');
        return QString::fromUtf8(end < 0 ? v : v.left(end));
    }
    }
}

QString LastEntryText(const QVector<CertX509NameEntry>& entries, const char* shortName)
{
    QString text;
    // There is no break on a match, which is what makes the last entry win over earlier ones.
    for (const CertX509NameEntry& entry : entries)
        if (entry.shortName == shortName) text = NameEntryText(entry);
    return text;
}

QString SubjectColumnText(const CertData& cert)
{
    return LastEntryText(cert.subjectEntries, "CN");
}

QString IssuerColumnText(const CertData& cert)
{
    QString text = LastEntryText(cert.issuerEntries, "CN").trimmed();
    // This must come before the replacement, or the leading slash would become a comma: "/A/B"
    // gives "A,B".
    if (text.startsWith(QLatin1Char('/'))) text.remove(0, 1);
    text.replace(QLatin1Char('/'), QLatin1Char(','));
    return text;
}

quint64 SerialNumberValue(const QByteArray& serial)
{
    quint64 value = 0;
    // Without the cast a byte such as 0x80 would set all the higher bits. An empty serial gives 0,
    // and 01 00 gives 256.
    for (char byte : serial) value = (value << 8) | static_cast<uchar>(byte);
    return value;
}

QMap<QString, QString> SignatureDigestNames()
{
    static const char* const kPairs[][2] = {
        {"1.2.840.113549.2.5", "MD5"},          {"1.2.840.113549.2.2", "MD2"},
        {"1.3.14.3.2.26", "SHA1"},              {"2.16.840.1.101.3.4.2.4", "SHA224"},
        {"2.16.840.1.101.3.4.2.1", "SHA256"},   {"2.16.840.1.101.3.4.2.2", "SHA384"},
        {"2.16.840.1.101.3.4.2.3", "SHA512"},   {"1.3.36.3.2.2", "RIPEMD128"},
        {"1.3.36.3.2.1", "RIPEMD160"},          {"1.3.36.3.2.3", "RIPEMD256"},
        {"1.2.840.113549.1.1.4", "MD5"},        {"1.2.840.113549.1.1.2", "MD2"},
        {"1.2.840.113549.1.1.5", "SHA1"},       {"1.2.840.113549.1.1.14", "SHA224"},
        {"1.2.840.113549.1.1.11", "SHA256"},    {"1.2.840.113549.1.1.12", "SHA384"},
        {"1.2.840.113549.1.1.13", "SHA512"},    {"1.2.840.10040.4.3", "SHA1"},
        {"2.16.840.1.101.3.4.3.1", "SHA224"},   {"2.16.840.1.101.3.4.3.2", "SHA256"},
        {"2.16.840.1.101.3.4.3.3", "SHA384"},   {"2.16.840.1.101.3.4.3.4", "SHA512"},
        {"1.3.36.3.3.1.3", "RIPEMD128"},        {"1.3.36.3.3.1.2", "RIPEMD160"},
        {"1.3.36.3.3.1.4", "RIPEMD256"},        {"1.2.643.2.2.9", "GOST3411"},
    };
    QMap<QString, QString> map;
    for (const auto& pair : kPairs) map.insert(QString::fromLatin1(pair[0]), QString::fromLatin1(pair[1]));
    return map;
}
