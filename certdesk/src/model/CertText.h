// CertText.h - the texts the tool shows of a certificate record: name values,
// the subject and issuer columns, the serial number and the name of the
// signature algorithm.
#ifndef CERTDESK_CERT_TEXT_H
#define CERTDESK_CERT_TEXT_H

#include <QMap>
#include <QString>
#include <QVector>

#include "CertData.h"

// An entry's value by its ASN.1 string type: UTF8String (12) as UTF-8,
// BMPString (30) as UTF-16 big-endian, any other as UTF-8 up to its first
// zero byte.
QString NameEntryText(const CertX509NameEntry& entry);

// The value of the last entry with this short name; empty when none has it.
QString LastEntryText(const QVector<CertX509NameEntry>& entries, const char* shortName);

// The certificate table's Subject: the subject's last CN.
QString SubjectColumnText(const CertData& cert);
// The certificate table's Issuer: the issuer's last CN, trimmed, without a
// leading "/" and with every other "/" turned into ",".
QString IssuerColumnText(const CertData& cert);

// The serial bytes folded into 64 bits, first to last (value << 8 | byte):
// of a longer serial the last 8 bytes remain.
quint64 SerialNumberValue(const QByteArray& serial);

// The digest names of the signature algorithms the certificate dialog knows,
// by dotted OID.
QMap<QString, QString> SignatureDigestNames();

#endif  // CERTDESK_CERT_TEXT_H
