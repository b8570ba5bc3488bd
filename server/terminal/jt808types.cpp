// Phone numbers and BCD date-times of the terminal protocol codec (see jt808types.h).
#include "jt808types.h"

namespace Jt808 {

namespace {

// Beijing time is UTC+8 in seconds. It is added when writing terminal time and subtracted when
// reading it.
constexpr qint64 kBeijingOffset = 8 * 3600;

// Days since 1970-01-01 of a proleptic Gregorian date, and back (Howard Hinnant's
// algorithms), so that the hot path needs no QDateTime and no time zone tables.
qint64 daysFromCivil(int y, int m, int d)
{
    // This counts years from March so the leap day falls last. Example: 1970-01-01 gives y 1969,
    // era 4, yoe 369, doy 306, doe 135080, and 584388 + 135080 - 719468 = 0.
    y -= m <= 2;
    const qint64 era = (y >= 0 ? y : y - 399) / 400;
    const int yoe = int(y - era * 400);
    const int doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
    const int doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + doe - 719468;
}

void civilFromDays(qint64 z, int &y, int &m, int &d)
{
    z += 719468;
    // The era uses floor division, so days before the epoch (negative z) still land in the right
    // 400-year era.
    const qint64 era = (z >= 0 ? z : z - 146096) / 146097;
    const int doe = int(z - era * 146097);
    const int yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const int doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const int mp = (5 * doy + 2) / 153;
    d = doy - (153 * mp + 2) / 5 + 1;
    m = mp < 10 ? mp + 3 : mp - 9;
    y = int(yoe + era * 400) + (m <= 2);
}

int daysInMonth(int y, int m)
{
    static constexpr int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // Gregorian leap rule: 2000 has 29 February days, 2100 does not.
    if (m == 2 && ((y % 4 == 0 && y % 100 != 0) || y % 400 == 0))
        return 29;
    return days[m - 1];
}

} // namespace

const char *editionName(Edition edition)
{
    switch (edition) {
    case Edition::V2011:
        return "2011";
    case Edition::V2013:
        return "2013";
    case Edition::V2019:
        return "2019";
    }
    // This is reached only for a value outside the three enumerators.
    return "?";
}

std::optional<PhoneNumber> PhoneNumber::fromDigits(QByteArrayView digits)
{
    if (digits.size() > 20)
        return std::nullopt;
    PhoneNumber p;
    // Fill from the last digit backwards, two digits a byte.
    for (qsizetype i = 0; i < digits.size(); ++i) {
        const char c = digits[digits.size() - 1 - i];
        if (c < '0' || c > '9')
            return std::nullopt;
        // Digit i from the right goes to byte 9 - i/2, low nibble first. Example: "123" gives
        // bcd[9] = 0x23 and bcd[8] = 0x01.
        const int byte = 9 - int(i / 2);
        p.bcd[byte] |= quint8(c - '0') << (i % 2 ? 4 : 0);
    }
    return p;
}

QByteArray PhoneNumber::digits(int count) const
{
    count = qBound(0, count, 20);
    QByteArray out(count, '0');
    for (int i = 0; i < count; ++i) {
        // pos counts nibbles from the start of the 20 digits, and even positions are high nibbles.
        // Example: count 12 reads nibbles 8..19, which are bytes 4..9.
        const int pos = 20 - count + i;
        const int nibble = (bcd[pos / 2] >> (pos % 2 ? 0 : 4)) & 0x0f;
        out[i] = char(nibble < 10 ? '0' + nibble : 'A' + nibble - 10);
    }
    return out;
}

bool PhoneNumber::fitsShortForm() const
{
    // Bytes 0..3 hold the first 8 digits.
    return bcd[0] == 0 && bcd[1] == 0 && bcd[2] == 0 && bcd[3] == 0;
}

BcdTime BcdTime::fromFields(int yy, int month, int day, int hour, int minute, int second)
{
    BcdTime t;
    const int f[] = {yy, month, day, hour, minute, second};
    for (int i = 0; i < 6; ++i)
        t.bcd[i] = toBcd(((f[i] % 100) + 100) % 100);
    return t;
}

BcdTime BcdTime::fromUtcSeconds(qint64 utcSeconds)
{
    const qint64 local = utcSeconds + kBeijingOffset;
    qint64 days = local / 86400;
    qint64 rest = local % 86400;
    // The C++ division truncates toward zero, so a negative remainder moves one day back. Example:
    // local -1 gives days -1 and rest 86399.
    if (rest < 0) {
        rest += 86400;
        --days;
    }
    int y, m, d;
    civilFromDays(days, y, m, d);
    // Years outside 2000..2099 return the default-constructed, all-zero time.
    if (y < 2000 || y > 2099)
        return {};
    return fromFields(y - 2000, m, d, int(rest / 3600), int(rest / 60 % 60), int(rest % 60));
}

int BcdTime::field(int index) const
{
    return index >= 0 && index < 6 ? bcdValue(bcd[index]) : -1;
}

std::optional<qint64> BcdTime::toUtcSeconds() const
{
    const int yy = field(0), mo = field(1), d = field(2), h = field(3), mi = field(4), s = field(5);
    // A non-BCD byte gives -1 and fails these checks. The day's upper bound depends on month and
    // year, so it is checked next.
    if (yy < 0 || mo < 1 || mo > 12 || d < 1 || h < 0 || h > 23 || mi < 0 || mi > 59 || s < 0 || s > 59)
        return std::nullopt;
    if (d > daysInMonth(2000 + yy, mo))
        return std::nullopt;
    return daysFromCivil(2000 + yy, mo, d) * 86400 + h * 3600 + mi * 60 + s - kBeijingOffset;
}

} // namespace Jt808
