#include "net/linkline.h"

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
    bool ok = false;
    const double v = text.trimmed().toDouble(&ok);
    if (!ok || !std::isfinite(v))
        return false;
    value = v;
    return true;
}
