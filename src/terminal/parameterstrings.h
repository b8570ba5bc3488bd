#pragma once

#include <QList>
#include <QPair>
#include <QString>
#include <QTime>

// The parameter strings of the four parameter dialogs of the vehicle menu, and the reading of
// a terminal's parameter reply.
//
// Identifiers are upper-case hexadecimal numbers. The plain form ("CS_SETPAR") writes
// "id=value" items; the typed form ("CS_SETPAR_PUB", and the night items also with
// "CS_SETPAR") writes "id|type=value", type 4 for a hexadecimal number and type 0 for a
// string of hexadecimal fields put together. Items are separated by ";".
namespace ParameterText {

// Upper-case hexadecimal, padded with leading zeros to `width` digits and longer when the
// number needs more.
QString hex(quint64 value, int width);

// "HHmm" + "00": a time of day as the night items carry it (seconds are always 0).
QString timeField(const QTime &time);

// "报警参数设置", dialog "限速设置": the two fields as typed. The texts are sent as they are
// (trimmed, line breaks dropped); an empty field gives an empty value.
struct AlarmValues
{
    QString overspeedSeconds = QStringLiteral("30");  // "超速持续时间(秒）："
    QString emergencyInterval = QStringLiteral("30"); // "紧急报警间隔(秒）："
};
QString alarmString(const AlarmValues &v);

// "疲劳驾驶设置", dialog "疲劳驾驶参数设置". Durations in minutes; each item is sent only when
// its box is ticked.
struct FatigueValues
{
    bool continuousOn = true;
    quint32 continuousMinutes = 240; // 0057, in seconds
    bool dailyOn = true;
    quint32 dailyMinutes = 960; // 0058, in seconds
    bool restOn = true;
    quint32 restMinutes = 20; // 0059, in seconds
    bool warningOn = false;
    quint32 warningMinutes = 30; // 005C, in seconds
    bool nightOn = false;        // "设置夜间疲劳驾驶参数"
    bool nightSwitch = true;     // "夜间开关"
    QTime nightStart = QTime(22, 0);
    QTime nightEnd = QTime(6, 0);
    quint32 nightContinuousMinutes = 120; // F0DB, in minutes
    quint32 nightRestMinutes = 20;        // F0DB, in minutes
};
// Begins with ";" whenever it is not empty; nothing ticked gives the empty string.
QString fatigueString(const FatigueValues &v);

// "夜间限速设置", dialog "夜间超速参数设置" (kept in "conf.ini" section "YJCS").
struct NightSpeedValues
{
    bool nightSwitch = true;
    QTime start = QTime(22, 0);
    QTime end = QTime(6, 0);
    quint32 daySpeed = 100;    // "白天最大速度："
    quint32 nightPercent = 80; // "夜间速度百分比："
};
QString nightSpeedString(const NightSpeedValues &v);

// "夜间禁行设置", dialog "禁行时间段参数设置" (kept in "conf.ini" section "JXSD").
struct ForbiddenHoursValues
{
    bool nightSwitch = true;
    QTime start = QTime(2, 0);
    QTime end = QTime(5, 0);
};
QString forbiddenHoursString(const ForbiddenHoursValues &v);

// The text the result window shows for an identifier (compared ignoring case), empty for an
// identifier it does not show.
QString parameterName(const QString &id);

// The rows of "终端参数查询结果" from the reply's parameter list: (name, value as received)
// for each "id=value" item whose identifier the name table knows, in reply order. Empty
// items, items without "=" and unknown identifiers are passed over.
QList<QPair<QString, QString>> parameterRows(const QString &values);

} // namespace ParameterText
