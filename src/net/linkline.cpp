/*
 * Cuts link lines into a name and a payload, cuts the payload into comma fields, and parses fields
 * as numbers; every result is a view into the caller's text, which must outlive it.
 */
#include "net/linkline.h"

#include <charconv>
#include <cmath>

LinkLineParts SplitLinkLine(QStringView line)
{
    LinkLineParts parts;
    const qsizetype blank = line.indexOf(QLatin1Char(' '));
    if (blank < 0) {
        parts.name = line;
        return parts;
    }
    parts.name = line.left(blank);
    // Example: "POS a,b extra" gives name "POS" and payload "a,b"; a bare "POS" leaves the payload
    // empty.
    QStringView rest = line.mid(blank + 1);
    const qsizetype second = rest.indexOf(QLatin1Char(' '));
    parts.payload = second < 0 ? rest : rest.left(second);
    return parts;
}

void LinkFields::split(QStringView payload)
{
    m_fields.clear();
    if (payload.isEmpty())
        return;
    qsizetype start = 0;
    const QChar *data = payload.data();
    const qsizetype n = payload.size();
    for (qsizetype i = 0; i < n; ++i) {
        if (data[i] == QLatin1Char(',')) {
            m_fields.emplace_back(data + start, i - start);
            start = i + 1;
        }
    }
    // The last field is added after the loop, so "a," gives "a" and an empty field.
    m_fields.emplace_back(data + start, n - start);
}

bool ParseLinkInt(QStringView text, int &value)
{
    bool ok = false;
    const int v = text.trimmed().toInt(&ok);
    if (ok)
        value = v;
    return ok;
}

bool ParseLinkDouble(QStringView text, double &value)
{
    // Position reports carry several numbers each; std::from_chars on an ASCII copy is many
    // times cheaper than the locale-aware conversion and accepts the same decimal forms.
    text = text.trimmed();
    char buf[64];
    if (text.isEmpty() || text.size() >= qsizetype(sizeof buf))
        return false;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t c = text[i].unicode();
        if (c > 0x7F)
            return false;
        buf[i] = char(c);
    }
    // std::from_chars rejects a leading "+", so it is skipped here; the buffer has no terminator,
    // and end marks its length.
    const char *begin = buf + (buf[0] == '+' ? 1 : 0);
    const char *end = buf + text.size();
    double v = 0;
    const auto [ptr, ec] = std::from_chars(begin, end, v, std::chars_format::general);
    // ptr != end rejects trailing text such as "1.5x".
    if (ec != std::errc() || ptr != end || !std::isfinite(v))
        return false;
    value = v;
    return true;
}
