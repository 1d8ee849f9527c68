// CertTime.cpp - ASN.1 times to 64-bit instants and their local display.
#include "CertTime.h"

#include <QDateTime>

#include <ctime>

int64_t SecondsFromUtcFields(int64_t year, int month, int day, int hour, int minute, int second)
{
    // Days from 1970-01-01 of a civil date (the era-based method: 400-year
    // cycles of 146097 days, years starting in March).
    const int64_t y = year - (month <= 2 ? 1 : 0);
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const int64_t yearOfEra = y - era * 400;
    const int64_t m = month > 2 ? month - 3 : month + 9;
    const int64_t dayOfYear = (153 * m + 2) / 5 + day - 1;
    const int64_t dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
    const int64_t days = era * 146097 + dayOfEra - 719468;
    return days * 86400 + hour * 3600 + minute * 60 + second;
}

int64_t ASN1_GetTimeT(const ASN1_TIME* time, bool* ok)
{
    // OpenSSL checks the text and applies the two-digit-year rule of RFC 5280;
    // the calendar fields it gives are UTC (an offset is folded in).
    struct tm fields = {};
    const bool parsed = time && ASN1_TIME_to_tm(time, &fields) == 1;
    if (ok) *ok = parsed;
    if (!parsed) return 0;
    return SecondsFromUtcFields(int64_t(fields.tm_year) + 1900, fields.tm_mon + 1, fields.tm_mday, fields.tm_hour,
                                fields.tm_min, fields.tm_sec);
}

QString FormatCertTime(int64_t utcSeconds)
{
    return QDateTime::fromSecsSinceEpoch(utcSeconds, Qt::UTC)
        .toLocalTime()
        .toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
}
