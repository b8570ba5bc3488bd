/*
 * Converts between local date-times and a millisecond count from 1970-01-01 00:00, computed from
 * the calendar date with no time-zone conversion; 0 means no time. fromDateTime builds a stamp,
 * and split takes one apart with floor division so that earlier dates work. format and toDateTime
 * render a stamp. parseWithBlank reads text with a hand-written reader and falls back to Qt's ISO
 * parser.
 */
#include "fleet/localtime.h"

namespace {

constexpr qint64 kDayMs = 24 * 60 * 60 * 1000;
const qint64 kEpochJulianDay = QDate(1970, 1, 1).toJulianDay();

// Reads an unsigned decimal number of 1 to `maxDigits` digits at `pos`.
bool readNumber(QStringView s, qsizetype &pos, int maxDigits, int &value)
{
    // Reads at most maxDigits digits and stops at the first non-digit, leaving pos there. With
    // "2024x" and maxDigits 4 it gives 2024 and pos 4.
    int digits = 0;
    value = 0;
    while (pos < s.size() && digits < maxDigits) {
        const char16_t c = s[pos].unicode();
        if (c < '0' || c > '9')
            break;
        value = value * 10 + (c - '0');
        ++pos;
        ++digits;
    }
    return digits > 0;
}

bool isDateSeparator(QChar c)
{
    return c == QLatin1Char('-') || c == QLatin1Char('/') || c == QLatin1Char('.');
}

} // namespace

namespace LocalStamp {

qint64 fromDateTime(const QDate &date, const QTime &time)
{
    if (!date.isValid())
        return 0;
    const qint64 ms = time.isValid() ? time.msecsSinceStartOfDay() : 0;
    // For example, 1970-01-02 12:00 gives 1 * 86400000 + 43200000 = 129600000.
    const qint64 stamp = (date.toJulianDay() - kEpochJulianDay) * kDayMs + ms;
    return stamp == 0 ? 1 : stamp; // 1970-01-01 00:00:00.000 is not "no time"
}

qint64 fromDateTime(const QDateTime &t)
{
    return fromDateTime(t.date(), t.time());
}

// The day and the milliseconds into it of a stamp (stamps before 1970 included).
std::pair<QDate, qint64> split(qint64 stamp)
{
    // Division truncates toward zero, so a negative remainder is moved into the previous day. A
    // stamp of -1 gives day -1 and 86399999 ms, which is 1969-12-31 23:59:59.999.
    qint64 day = stamp / kDayMs;
    qint64 ms = stamp % kDayMs;
    if (ms < 0) {
        ms += kDayMs;
        --day;
    }
    return {QDate::fromJulianDay(day + kEpochJulianDay), ms};
}

QDateTime toDateTime(qint64 stamp)
{
    if (stamp == 0)
        return QDateTime();
    const auto [date, ms] = split(stamp);
    return QDateTime(date, QTime::fromMSecsSinceStartOfDay(int(ms)));
}

QString format(qint64 stamp)
{
    if (stamp == 0)
        return QString();
    const auto [date, ms] = split(stamp);
    int y, m, d;
    date.getDate(&y, &m, &d);
    // Milliseconds are dropped, not rounded.
    const int secs = int(ms / 1000);
    char buf[32];
    const int n = std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d", y, m, d, secs / 3600,
                                secs / 60 % 60, secs % 60);
    return QString::fromLatin1(buf, n);
}

QString clockText(const QDateTime &t)
{
    return t.time().toString(QStringLiteral("hh:mm:ss"));
}

// Reads the date-time; `alias` (when not 0) stands for a blank wherever it occurs.
std::optional<qint64> parseWithBlank(QStringView s, char16_t alias)
{
    const auto isBlank = [alias](QChar c) { return c.isSpace() || (alias && c.unicode() == alias); };
    while (!s.isEmpty() && isBlank(s.front()))
        s = s.mid(1);
    while (!s.isEmpty() && isBlank(s.back()))
        s.chop(1);
    const auto isSeparator = [alias](QChar c) { return isDateSeparator(c) && c.unicode() != alias; };
    qsizetype pos = 0;
    int y, mo, d, h = 0, mi = 0, sec = 0, ms = 0;
    // The date is a year of 1 to 4 digits, then one of - / . as separator, then month and day
    // using that same separator. For example, "2024/5/6 7:08" reads as 2024-05-06 07:08:00.
    bool ok = readNumber(s, pos, 4, y) && pos < s.size() && isSeparator(s[pos]);
    if (ok) {
        const QChar sep = s[pos++];
        ok = readNumber(s, pos, 2, mo) && pos < s.size() && s[pos] == sep && readNumber(s, ++pos, 2, d);
    }
    if (ok && pos < s.size()) {
        // Date and time are separated by blanks (or an ISO "T").
        const qsizetype before = pos;
        while (pos < s.size() && (isBlank(s[pos]) || s[pos] == QLatin1Char('T')))
            ++pos;
        ok = pos > before && readNumber(s, pos, 2, h) && pos < s.size() && s[pos] == QLatin1Char(':')
             && readNumber(s, ++pos, 2, mi);
        if (ok && pos < s.size() && s[pos] == QLatin1Char(':'))
            ok = readNumber(s, ++pos, 2, sec);
        if (ok && pos < s.size() && s[pos] == QLatin1Char('.')) {
            int frac = 0;
            const qsizetype start = ++pos;
            ok = readNumber(s, pos, 3, frac);
            // Fewer than three fraction digits are scaled up: ".5" gives 500 ms and ".05" gives 50
            // ms. A fourth digit stays unread, so the text falls through to the ISO reader.
            for (qsizetype k = pos - start; k < 3; ++k)
                frac *= 10;
            ms = frac;
        }
        // Trailing characters fail the hand reader. A date with nothing after it is accepted at
        // midnight.
        ok = ok && pos == s.size();
    }
    if (ok) {
        const QDate date(y, mo, d);
        const QTime time(h, mi, sec, ms);
        // Out-of-range fields such as month 13 give no result, and the ISO reader is not tried.
        if (date.isValid() && time.isValid())
            return fromDateTime(date, time);
        return std::nullopt;
    }
    // Anything else: ISO 8601 as Qt reads it.
    QString copy = s.toString();
    if (alias)
        copy.replace(QChar(alias), QLatin1Char(' '));
    const QDateTime iso = QDateTime::fromString(copy, Qt::ISODate);
    if (iso.isValid())
        return fromDateTime(iso.date(), iso.time());
    return std::nullopt;
}

std::optional<qint64> parse(QStringView s)
{
    return parseWithBlank(s, 0);
}

std::optional<qint64> parseReportTime(QStringView text)
{
    // '_' is checked before '/'. In a text containing '/', that character is the date-time blank,
    // so the date must use '-' or '.': "2024-05-06/12:30:00" reads, while "2024/05/06 12:30" gives
    // no result.
    if (text.contains(QLatin1Char('_')))
        return parseWithBlank(text, u'_');
    if (text.contains(QLatin1Char('/')))
        return parseWithBlank(text, u'/');
    return parse(text);
}

} // namespace LocalStamp
