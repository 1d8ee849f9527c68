// CertTime.h - certificate times: an ASN.1 time as 64-bit seconds since the
// epoch (UTC), and such an instant as the text the tool shows.
#ifndef CERTDESK_CERT_TIME_H
#define CERTDESK_CERT_TIME_H

#include <QString>

#include <cstdint>

#include <openssl/asn1.h>

// The instant an ASN.1 UTCTime or GeneralizedTime names, in seconds since
// 1970-01-01 00:00:00 UTC: negative before 1970, beyond 2106 and up to
// 9999-12-31 23:59:59 (the "no expiry" date) alike. Two-digit years 50-99
// are 1950-1999, 00-49 are 2000-2049. *ok is false (and 0 returned) for a
// time that does not parse.
int64_t ASN1_GetTimeT(const ASN1_TIME* time, bool* ok = nullptr);

// Seconds since the epoch of a UTC calendar date and time (proleptic
// Gregorian calendar, month 1-12).
int64_t SecondsFromUtcFields(int64_t year, int month, int day, int hour, int minute, int second);

// "yyyy-MM-dd HH:mm:ss" of the instant in the local time zone.
QString FormatCertTime(int64_t utcSeconds);

#endif  // CERTDESK_CERT_TIME_H
