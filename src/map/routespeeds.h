#pragma once

#include <QString>
#include <QStringList>

// Section rules of a route-line fence ("线路拐点速度"): per turning point the text
// "switches,too long,too short,top speed,over-speed duration"; `gdspeed` holds them in point
// order, each followed by ";".
namespace RouteSpeeds {

struct Row
{
    QString point; // the point's entry of the line ("lon,lat"); empty leaves the row blank
    QString rule;
};

// One row per point of the line. A point without a rule of its own (missing or empty) takes
// the rule of the row before it; an empty point entry gives a blank row.
QList<Row> Rows(const QString &points, const QString &gdspeed);

// "行驶:开;限速:关;过长:600秒;不足:60秒;限速:80;持续时间:10秒"; empty for a rule of fewer
// than five fields.
QString Description(const QString &rule);

// The dialog's fields as a rule: switches 3 both, 2 speed only, 1 travel time only, 0 none,
// then the four numbers trimmed.
struct Section
{
    bool travelTime = false; // "行驶时间"
    bool speedLimit = false; // "限速"
    QString tooLong = QStringLiteral("0");
    QString tooShort = QStringLiteral("0");
    QString topSpeed = QStringLiteral("0");
    QString overSpeedSeconds = QStringLiteral("0");
};
QString RuleOf(const Section &section);
// The dialog filled from a rule of five fields; the default fields otherwise.
Section SectionOf(const QString &rule);

// "确定": the rules of all rows, each followed by ";".
QString Join(const QList<Row> &rows);

} // namespace RouteSpeeds
