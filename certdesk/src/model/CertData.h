// CertData.h - one certificate read from a key container, decoded once with
// OpenSSL into the fields the tool shows, and one attribute of its subject or
// issuer name.
#ifndef CERTDESK_CERT_DATA_H
#define CERTDESK_CERT_DATA_H

#include <QByteArray>
#include <QString>
#include <QVector>

#include <cstdint>
#include <memory>

// One attribute of a certificate's subject or issuer name.
struct CertX509NameEntry {
    static constexpr int kMaxShortName = 31;

    CertX509NameEntry() = default;
    // value: the entry's string bytes as encoded (length bytes); type: the
    // ASN.1 string type (12 UTF8String, 30 BMPString, ...); shortName:
    // OpenSSL's short name of the attribute ("CN", "O", ... "UNDEF").
    CertX509NameEntry(const char* value, int length, int type, const char* shortName);

    QByteArray value;
    int type = 0;
    QByteArray shortName;  // at most kMaxShortName characters
};

class CertData {
public:
    // Longest certificate taken from a key; a longer one is not decoded.
    static constexpr unsigned long kMaxDerLength = 65536;

    CertData() = default;
    // Decodes the DER bytes (all of them); IsDecoded() is false when OpenSSL
    // cannot decode them, and the record then holds no fields.
    CertData(const unsigned char* der, unsigned long length);

    bool IsDecoded() const { return decoded; }

    // Each byte as two lower-case hexadecimal digits and one blank.
    static QByteArray GetHexStrFromData(const unsigned char* data, int length);

    QByteArray publicKey;   // i2d_PublicKey, or the raw public-key bit string
    QByteArray thumbprint;  // SHA-1 of the whole certificate
    QVector<CertX509NameEntry> subjectEntries;
    QByteArray serialNumber;  // big-endian magnitude, no leading zero bytes
    QVector<CertX509NameEntry> issuerEntries;
    QString signatureAlgorithm;  // dotted OID text
    QByteArray der;
    uint8_t keyFileID = 0;  // low byte of the key pair's private-key file ID
    int64_t version = 0;    // 0 for v1, 2 for v3
    int64_t notBefore = 0;  // seconds since the epoch, UTC
    int64_t notAfter = 0;
    uint64_t containerIndex = 0;

private:
    bool decoded = false;
};

using CertPtr = std::shared_ptr<CertData>;

#endif  // CERTDESK_CERT_DATA_H
