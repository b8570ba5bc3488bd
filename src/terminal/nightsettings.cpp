/*
 * Reads and writes the last values of the night parameter dialogs in "conf.ini" through
 * ConfigStore, with one section per dialog. A load starts from the value struct's defaults and
 * replaces an item only when its stored text parses. A bad item therefore falls back alone and
 * does not affect the others.
 */
#include "terminal/nightsettings.h"

#include <QRegularExpression>

namespace {

const QString kNightSpeed = QStringLiteral("YJCS");
const QString kForbidden = QStringLiteral("JXSD");

// Only base-10 text after trimming is accepted, and the value must not exceed `max`. With max 100,
// " 85 " gives 85, while "120" or "8x" gives the fallback.
quint32 readNumber(const QString &text, quint32 max, quint32 fallback)
{
    bool ok = false;
    const uint value = text.trimmed().toUInt(&ok, 10);
    return ok && value <= max ? value : fallback;
}

} // namespace

NightSettings::NightSettings(const QString &appFolder)
    : m_store(appFolder + (appFolder.endsWith(QLatin1Char('/')) ? QString() : QStringLiteral("/"))
              + QStringLiteral("conf.ini"))
{}

QTime NightSettings::readTime(const QString &text, const QTime &fallback)
{
    // The pattern is static, so it is compiled once. It takes 1–2 hour digits, exactly 2 minute
    // digits and optional 2-digit seconds.
    static const QRegularExpression pattern(QStringLiteral("^([0-9]{1,2}):([0-9]{2})(?::([0-9]{2}))?$"));
    const QRegularExpressionMatch m = pattern.match(text.trimmed());
    if (!m.hasMatch())
        return fallback;
    // QTime rejects an hour above 23 or a minute above 59, which gives the fallback. So "7:05:30"
    // gives 07:05, while "24:00" and "7:05:60" give the fallback.
    const QTime t(m.captured(1).toInt(), m.captured(2).toInt());
    if (!t.isValid() || (m.hasCaptured(3) && m.captured(3).toInt() > 59))
        return fallback;
    return t;
}

QString NightSettings::writeTime(const QTime &time)
{
    // An invalid time is written as "00:00", so the file always holds a readable time.
    return (time.isValid() ? time : QTime(0, 0)).toString(QStringLiteral("HH:mm"));
}

ParameterText::NightSpeedValues NightSettings::loadNightSpeed() const
{
    ParameterText::NightSpeedValues v;
    // The switch is not read, so it keeps the struct's default.
    v.start = readTime(m_store.readValue(kNightSpeed, QStringLiteral("time1")), v.start);
    v.end = readTime(m_store.readValue(kNightSpeed, QStringLiteral("time2")), v.end);
    v.daySpeed = readNumber(m_store.readValue(kNightSpeed, QStringLiteral("num1")), kMaxDaySpeed, v.daySpeed);
    v.nightPercent =
        readNumber(m_store.readValue(kNightSpeed, QStringLiteral("num2")), kMaxNightPercent, v.nightPercent);
    return v;
}

bool NightSettings::saveNightSpeed(const ParameterText::NightSpeedValues &v)
{
    // All four keys go in one writeValues call, and its result is returned to the caller.
    return m_store.writeValues(kNightSpeed, {{QStringLiteral("time1"), writeTime(v.start)},
                                             {QStringLiteral("time2"), writeTime(v.end)},
                                             {QStringLiteral("num1"), QString::number(v.daySpeed)},
                                             {QStringLiteral("num2"), QString::number(v.nightPercent)}});
}

ParameterText::ForbiddenHoursValues NightSettings::loadForbiddenHours() const
{
    ParameterText::ForbiddenHoursValues v;
    v.start = readTime(m_store.readValue(kForbidden, QStringLiteral("time1")), v.start);
    v.end = readTime(m_store.readValue(kForbidden, QStringLiteral("time2")), v.end);
    return v;
}

bool NightSettings::saveForbiddenHours(const ParameterText::ForbiddenHoursValues &v)
{
    return m_store.writeValues(kForbidden, {{QStringLiteral("time1"), writeTime(v.start)},
                                            {QStringLiteral("time2"), writeTime(v.end)}});
}
