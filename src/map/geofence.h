#pragma once

#include <QDate>
#include <QList>
#include <QString>
#include <QTime>

#include <array>
#include <optional>

// Geofences ("围栏"): the record the query service stores (Q022 lists them, U021 saves one,
// U022 deletes one), the rules of the editor "区域编辑", and the link lines that hand fence
// numbers and area alarms to the terminals.
struct Geofence
{
    int areaid = 0;   // 0: not saved yet
    int areatype = 0; // 0 rectangle, 1 circle, 2 polygon, 3 route line
    QString areaname;
    QString alarmtype; // decimal bit mask, see GeofenceSwitch
    QString points;
    QString speed;
    int speedtime = 0;
    QString starttime; // "yymmddhhmmss", "000000" for a part not set
    QString endtime;
    QString remark;
    QString gdspeed;
    QString car; // read only: the vehicles the service recorded for the fence

    bool operator==(const Geofence &) const = default;
};

// "矩形区域", "圆形区域", "多边形区域", "线路"; empty for other types.
QString GeofenceTypeName(int areatype);

// The check boxes of "报警开关", in the editor's order; box i is bit 1 << i of `alarmtype`:
// "根据时间" 1, "限速" 2, "进区域报给驾驶员" 4, "进区域报给平台" 8, "出区域报给驾驶员" 16,
// "出区域报给平台" 32.
using GeofenceSwitches = std::array<bool, 6>;
int AlarmTypeOf(const GeofenceSwitches &switches);
// The boxes of a stored `alarmtype`; nothing when the text is no number.
std::optional<GeofenceSwitches> SwitchesOf(const QString &alarmtype);

// Validity times: six digits "yymmdd" then six "hhmmss"; a part not set is "000000".
QString ValidityText(const std::optional<QDate> &date, const std::optional<QTime> &time);
struct ValidityParts
{
    std::optional<QDate> date;
    std::optional<QTime> time;
};
// The date and time of a stored validity text: both empty unless the text has twelve
// characters and is not all zeros; a part of zeros or one that does not parse stays empty.
ValidityParts ReadValidity(const QString &text);

// What the editor's fields hold when "保存" is pressed.
struct GeofenceForm
{
    QString name;
    QString speed;
    QString duration = QStringLiteral("60"); // "超速持续时间(秒)："
    QString remark;
    GeofenceSwitches switches{};
    std::optional<QDate> startDate, endDate;
    std::optional<QTime> startTime, endTime;
};
// The checks of "保存" in their order: the first message that applies, or the record to
// upload (`base` gives the number, type, points and gdspeed; name, speed, duration, remark
// trimmed; `speedtime` the duration as a number).
struct GeofenceCheck
{
    QString problem;
    Geofence fence;
};
GeofenceCheck CheckGeofence(const GeofenceForm &form, const Geofence &base);

// Q022: the fences of the query service.
QString Q022Address(const QString &queryBase, const QString &userHex, const QString &passwordHex);
// Rows of root/body/row; other children of "body" are skipped, a bad number reads as 0.
QList<Geofence> ReadGeofences(const QString &reply);

// The <body> content of U021 (one <row>, values XML-escaped) and of U022.
QString U021Body(const Geofence &fence);
QString U022Body(int areaid);

// Link lines. The fence list is each number followed by ";" ("12;15;17;").
QString FenceList(const QList<int> &areaids);
QString AssignFencesLine(const QString &terminalNo, const QString &fenceList);
QString RemoveFencesLine(const QString &terminalNo, const QString &fenceList);
QString RemoveAllFencesLine(const QString &terminalNo);
inline constexpr char kFenceSetSuccess[] = ",设置围栏命令发送成功";
inline constexpr char kFenceRemoveAllSuccess[] = ",删除围栏命令发送成功";

// "区域报警设置": kind "O" no leaving, "I" no entering, "D" cancel.
struct AreaAlarm
{
    int number = 0; // 0-63
    QString kind = QStringLiteral("O");
    double west = 0, north = 0, east = 0, south = 0;
    int triggerSeconds = 30;
};
QString AreaAlarmLine(const QString &terminalNo, const AreaAlarm &alarm);
inline constexpr char kAreaAlarmSuccess[] = ",区域设置命令已发送成功";

// A shape's points ("lon,lat" entries separated by ";", empty entries skipped); nothing when
// an entry is no pair of numbers.
struct GeoPoint
{
    double lon = 0, lat = 0;
};
std::optional<QList<GeoPoint>> ParseGeoPoints(const QString &text);
// Great-circle distance in metres.
double GreatCircleMetres(const GeoPoint &a, const GeoPoint &b);
// Area in km² of a rectangle, circle or polygon; nothing for a route line or bad points.
std::optional<double> GeofenceAreaKm2(int areatype, const QString &points);
// Length in km of a route line along its points.
std::optional<double> RouteLengthKm(const QString &points);
