#include "localtimetext.h"

#include <QDateTime>

#include <algorithm>

namespace {

// The civil date of a day number (days since 1970-01-01), proleptic Gregorian: the year is
// split into 400-year eras of 146097 days, counted from 1 March so that the leap day ends a
// year.
void civilFromDays(qint64 days, int &year, int &month, int &day)
{
    days += 719468; // 0000-03-01 to 1970-01-01
    const qint64 era = (days >= 0 ? days : days - 146096) / 146097;
    const qint64 dayOfEra = days - era * 146097;
    const qint64 yearOfEra = (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
    const qint64 dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
    const qint64 monthIndex = (5 * dayOfYear + 2) / 153; // 0 = March
    day = int(dayOfYear - (153 * monthIndex + 2) / 5 + 1);
    month = int(monthIndex < 10 ? monthIndex + 3 : monthIndex - 9);
    year = int(yearOfEra + era * 400 + (month <= 2 ? 1 : 0));
}

void digits(char *&p, int value, int width)
{
    for (int i = width - 1; i >= 0; --i) {
        p[i] = char('0' + value % 10);
        value /= 10;
    }
    p += width;
}

} // namespace

int LocalTimeText::offsetAt(qint64 secs)
{
    const qint64 bucket = secs >= 0 ? secs / 900 : (secs - 899) / 900;
    if (bucket != m_bucket) {
        m_bucket = bucket;
        m_offset = QDateTime::fromSecsSinceEpoch(bucket * 900).offsetFromUtc();
    }
    return m_offset;
}

void LocalTimeText::append(QByteArray &out, qint64 secs)
{
    const qint64 local = secs + offsetAt(secs);
    const qint64 days = local >= 0 ? local / 86400 : (local - 86399) / 86400;
    const int secOfDay = int(local - days * 86400);
    int year = 0, month = 0, day = 0;
    civilFromDays(days, year, month, day);
    char buffer[19];
    char *p = buffer;
    digits(p, std::clamp(year, 0, 9999), 4);
    *p++ = '-';
    digits(p, month, 2);
    *p++ = '-';
    digits(p, day, 2);
    *p++ = ' ';
    digits(p, secOfDay / 3600, 2);
    *p++ = ':';
    digits(p, secOfDay / 60 % 60, 2);
    *p++ = ':';
    digits(p, secOfDay % 60, 2);
    out.append(buffer, sizeof buffer);
}

QString LocalTimeText::text(qint64 secs)
{
    QByteArray b;
    append(b, secs);
    return QString::fromLatin1(b);
}
