#pragma once

#include <QDateTime>
#include <QString>
#include <QVector>

#include <optional>

// Geofences as fleetd keeps and evaluates them: the stored record, its validation, the shapes
// (rectangle, circle, polygon, route corridor) and the validity period. Pure functions, no
// I/O, so that the query service, the link server and the simulator share one definition.
namespace Fencing {

// Bounds of what the service stores.
constexpr int kMaxPoints = 500;       // vertices of a polygon or points of a route line
constexpr int kMaxPointsText = 20000; // characters of the shape text
constexpr int kMaxNameLength = 50;
constexpr int kMaxRemarkLength = 200;
constexpr int kMaxSectionRulesText = 20000;
constexpr double kMaxRadiusMetres = 500000;
constexpr int kMaxSpeed = 300;       // km/h
constexpr int kMaxSpeedTime = 86400; // seconds
// Half the width of a route line's corridor: a position counts as on the route when it is at
// most this far from one of its sections.
constexpr double kCorridorHalfWidthMetres = 50;

// alarmtype bits
enum AlarmBits : int {
    ByTime = 1,
    SpeedLimit = 2,
    EnterDriver = 4,
    EnterPlatform = 8,
    LeaveDriver = 16,
    LeavePlatform = 32,
    AllBits = 63,
};

struct Point
{
    double lng = 0;
    double lat = 0;
};

struct Box
{
    double west = 0, south = 0, east = 0, north = 0;
    bool contains(const Point &p) const
    {
        return p.lng >= west && p.lng <= east && p.lat >= south && p.lat <= north;
    }
};

enum class Kind { Rectangle = 0, Circle = 1, Polygon = 2, Route = 3 };

// A parsed shape with the box that holds every position that may be inside (checked first).
struct Shape
{
    Kind kind = Kind::Rectangle;
    QVector<Point> points; // rectangle: the two corners; circle: the centre; others: in order
    double radiusMetres = 0;
    Box box;
};

// The stored record, as Q022 lists it and U021 carries it.
struct Fence
{
    int id = 0;
    QString name;
    int areaType = 0;
    int alarmType = 0;
    QString points;
    QString speed;     // km/h as text, empty when not set
    int speedTime = 0; // seconds
    QString startTime = QStringLiteral("000000000000");
    QString endTime = QStringLiteral("000000000000");
    QString remark;
    QString sectionRules; // gdspeed
    int companyId = 0;
};

// Great-circle distance (haversine, mean earth radius 6371008.8 m).
double distanceMetres(const Point &a, const Point &b);

// Reads a shape text of the given type: 0 "lon,lat;lon,lat" (corners in any order), 1
// "radius;lon,lat", 2 three or more "lon,lat;" vertices, 3 two or more "lon,lat;" points.
// A trailing ";" is allowed for every type. Nothing with *why (in Chinese) when the text does
// not read, a coordinate is out of range or the bounds are passed.
std::optional<Shape> parseShape(int areaType, const QString &text, QString *why);

// Whether p is inside. Positions exactly on a border count as inside for every kind (the
// rectangle's and polygon's edges, the circle at exactly the radius, the corridor at exactly
// its half width).
bool contains(const Shape &shape, const Point &p);

// A position inside the shape, to drive a vehicle through it.
Point insidePoint(const Shape &shape);

// Validity times "yymmddhhmmss". A date part "000000" means no date, a time part "000000"
// means no time. Checks the texts; *why tells what is wrong.
bool validTimes(const QString &start, const QString &end, QString *why);
// Whether the rule applies at local time t. No dates: a daily window from the start time to
// the end time (an end time of 000000 is the end of the day; a start after the end spans
// midnight); no times either: always. Both dates: from the start date and time to the end
// date and time (an end time of 000000 is the end of that day).
bool activeAt(const QString &start, const QString &end, const QDateTime &t);

// Checks a record as U021 sent it; *why is the message for the operator. The name and the
// texts are expected trimmed.
bool validate(const Fence &fence, QString *why);

} // namespace Fencing
