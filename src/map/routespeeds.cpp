/*
 * Converts between the fence's point and gdspeed strings, rows, the dialog's Section fields and a
 * readable description. Rows pairs points with rules by position, and Join writes them back in the
 * same positional form.
 */
#include "map/routespeeds.h"

namespace RouteSpeeds {

QList<Row> Rows(const QString &points, const QString &gdspeed)
{
    // Each entry is followed by ";", so the text after the last one is not a point.
    QStringList pointList = points.split(QLatin1Char(';'));
    // e.g. "a;b;" splits into "a", "b" and "", and the empty last part is dropped.
    if (!pointList.isEmpty() && pointList.last().isEmpty())
        pointList.removeLast();
    const QStringList rules = gdspeed.split(QLatin1Char(';'));
    QList<Row> rows;
    QString previous;
    for (qsizetype i = 0; i < pointList.size(); ++i) {
        Row row;
        // A blank row neither reads a rule nor updates previous, but i still advances, so rules
        // stay aligned with point positions: points "a;;c;" with gdspeed "r1;r2;;" give r1, blank,
        // r1.
        if (pointList[i].isEmpty()) {
            rows.append(row);
            continue;
        }
        row.point = pointList[i];
        const QString own = i < rules.size() ? rules[i] : QString();
        row.rule = own.isEmpty() ? previous : own;
        previous = row.rule;
        rows.append(row);
    }
    return rows;
}

QString Description(const QString &rule)
{
    const QStringList f = rule.split(QLatin1Char(','));
    if (f.size() < 5)
        return QString();
    // The switch text "1" turns on travel time, "2" the speed limit and "3" both; anything else
    // leaves both off. Fields past the fifth are ignored.
    const bool travel = f[0] == QLatin1String("1") || f[0] == QLatin1String("3");
    const bool speed = f[0] == QLatin1String("2") || f[0] == QLatin1String("3");
    return (travel ? QStringLiteral("行驶:开") : QStringLiteral("行驶:关"))
           + (speed ? QStringLiteral(";限速:开") : QStringLiteral(";限速:关")) + QStringLiteral(";过长:") + f[1]
           + QStringLiteral("秒;不足:") + f[2] + QStringLiteral("秒;限速:") + f[3] + QStringLiteral(";持续时间:")
           + f[4] + QStringLiteral("秒");
}

QString RuleOf(const Section &s)
{
    const int switches = s.travelTime && s.speedLimit ? 3 : s.speedLimit ? 2 : s.travelTime ? 1 : 0;
    return QString::number(switches) + QLatin1Char(',') + s.tooLong.trimmed() + QLatin1Char(',')
           + s.tooShort.trimmed() + QLatin1Char(',') + s.topSpeed.trimmed() + QLatin1Char(',')
           + s.overSpeedSeconds.trimmed();
}

Section SectionOf(const QString &rule)
{
    Section s;
    const QStringList f = rule.split(QLatin1Char(','));
    // This needs exactly five fields, whereas Description accepts more.
    if (f.size() != 5)
        return s;
    s.travelTime = f[0] == QLatin1String("1") || f[0] == QLatin1String("3");
    s.speedLimit = f[0] == QLatin1String("2") || f[0] == QLatin1String("3");
    s.tooLong = f[1];
    s.tooShort = f[2];
    s.topSpeed = f[3];
    s.overSpeedSeconds = f[4];
    return s;
}

QString Join(const QList<Row> &rows)
{
    QString text;
    // A blank row adds just ";", which keeps later rules at their positions.
    for (const Row &r : rows)
        text += r.rule + QLatin1Char(';');
    return text;
}

} // namespace RouteSpeeds
