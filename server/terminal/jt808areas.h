#pragma once
// Geofences as fleetd sends them to terminals: set circle (0x8600), rectangle (0x8602),
// polygon (0x8604) and route (0x8606) areas and their removals (0x8601, 0x8603, 0x8605,
// 0x8607). The terminal then checks the area itself and raises Alarm::AreaInOut,
// Alarm::RouteInOut or Alarm::RouteTime with an AreaInfo / RouteTimeInfo item.
//
// Coordinates are 1e-6 degrees (DWORD); the hemispheres are attribute bits. Fields that
// depend on attribute bits: the start and end times (BCD[6]; YYMMDD zero for a daily period)
// with AreaAttr::ByTime, the speed limit (WORD km/h) and the overspeed duration (BYTE s) with
// AreaAttr::SpeedLimit. A 2019 body adds the night speed limit (WORD) with AreaAttr::SpeedLimit
// and the name (length WORD, STRING). Same decode()/encode() pairs as jt808messages.h.
#include "jt808types.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <QString>

namespace Jt808 {

// Area attribute bits (WORD).
namespace AreaAttr {
constexpr quint16 ByTime = 1u << 0;
constexpr quint16 SpeedLimit = 1u << 1;
constexpr quint16 EnterAlarmDriver = 1u << 2;
constexpr quint16 EnterAlarmPlatform = 1u << 3;
constexpr quint16 LeaveAlarmDriver = 1u << 4;
constexpr quint16 LeaveAlarmPlatform = 1u << 5;
constexpr quint16 South = 1u << 6;
constexpr quint16 West = 1u << 7;
constexpr quint16 NoDoorOpening = 1u << 8;
constexpr quint16 RadioOffInside = 1u << 14;
constexpr quint16 CollectGnssInside = 1u << 15;
} // namespace AreaAttr

// Route section attribute bits (BYTE).
namespace SectionAttr {
constexpr quint8 TravelTime = 1u << 0;
constexpr quint8 SpeedLimit = 1u << 1;
constexpr quint8 South = 1u << 2;
constexpr quint8 West = 1u << 3;
} // namespace SectionAttr

// What a set-area message does with the areas the terminal holds (circles and rectangles).
namespace AreaAction {
constexpr quint8 Replace = 0; // drop all of that shape, then add these
constexpr quint8 Append = 1;
constexpr quint8 Modify = 2;
} // namespace AreaAction

struct AreaPoint
{
    quint32 latitude = 0;
    quint32 longitude = 0;
    bool operator==(const AreaPoint &) const = default;
};

// The limits every area shape shares.
struct AreaLimits
{
    BcdTime start, end;          // with AreaAttr::ByTime
    quint16 maxSpeed = 0;        // km/h, with AreaAttr::SpeedLimit
    quint8 overspeedSeconds = 0; // with AreaAttr::SpeedLimit
    quint16 nightMaxSpeed = 0;   // 2019, with AreaAttr::SpeedLimit
    bool operator==(const AreaLimits &) const = default;
};

// id DWORD, attributes WORD, centre latitude DWORD, centre longitude DWORD, radius DWORD (m),
// limits, [2019 name].
struct CircleArea
{
    quint32 id = 0;
    quint16 attributes = 0;
    AreaPoint centre;
    quint32 radius = 0;
    AreaLimits limits;
    QByteArray name; // 2019
    bool operator==(const CircleArea &) const = default;
};

// id DWORD, attributes WORD, top-left latitude/longitude, bottom-right latitude/longitude,
// limits, [2019 name].
struct RectangleArea
{
    quint32 id = 0;
    quint16 attributes = 0;
    AreaPoint topLeft;
    AreaPoint bottomRight;
    AreaLimits limits;
    QByteArray name; // 2019
    bool operator==(const RectangleArea &) const = default;
};

// action BYTE, count BYTE, the areas.
struct SetCircleAreas
{
    static constexpr quint16 kId = Msg::SetCircleAreas;
    quint8 action = AreaAction::Append;
    QList<CircleArea> areas;
    bool operator==(const SetCircleAreas &) const = default;
};
bool decode(QByteArrayView body, Edition edition, SetCircleAreas &out, QString *error = nullptr);
bool encode(const SetCircleAreas &msg, Edition edition, QByteArray &out, QString *error = nullptr);

struct SetRectangleAreas
{
    static constexpr quint16 kId = Msg::SetRectangleAreas;
    quint8 action = AreaAction::Append;
    QList<RectangleArea> areas;
    bool operator==(const SetRectangleAreas &) const = default;
};
bool decode(QByteArrayView body, Edition edition, SetRectangleAreas &out, QString *error = nullptr);
bool encode(const SetRectangleAreas &msg, Edition edition, QByteArray &out, QString *error = nullptr);

// One polygon a message: id DWORD, attributes WORD, start/end and speed limit as for the other
// shapes (the night limit excepted), vertex count WORD, vertices (latitude, longitude), then in
// 2019 the night speed limit (with AreaAttr::SpeedLimit) and the name.
struct SetPolygonArea
{
    static constexpr quint16 kId = Msg::SetPolygonArea;
    quint32 id = 0;
    quint16 attributes = 0;
    AreaLimits limits;
    QList<AreaPoint> vertices;
    QByteArray name; // 2019
    bool operator==(const SetPolygonArea &) const = default;
};
bool decode(QByteArrayView body, Edition edition, SetPolygonArea &out, QString *error = nullptr);
bool encode(const SetPolygonArea &msg, Edition edition, QByteArray &out, QString *error = nullptr);

// A turning point of a route and the section that starts there: point id DWORD, section id
// DWORD, latitude DWORD, longitude DWORD, section width BYTE (m), section attributes BYTE;
// with SectionAttr::TravelTime the too-long and too-short times WORD (s); with
// SectionAttr::SpeedLimit the speed limit WORD, the overspeed duration BYTE and in 2019 the
// night speed limit WORD.
struct RoutePoint
{
    quint32 pointId = 0;
    quint32 sectionId = 0;
    AreaPoint position;
    quint8 width = 0;
    quint8 attributes = 0;
    quint16 tooLongSeconds = 0;
    quint16 tooShortSeconds = 0;
    quint16 maxSpeed = 0;
    quint8 overspeedSeconds = 0;
    quint16 nightMaxSpeed = 0; // 2019
    bool operator==(const RoutePoint &) const = default;
};

// id DWORD, attributes WORD, [start, end BCD[6] with AreaAttr::ByTime], point count WORD, the
// points, [2019 name].
struct SetRoute
{
    static constexpr quint16 kId = Msg::SetRoute;
    quint32 id = 0;
    quint16 attributes = 0;
    BcdTime start, end;
    QList<RoutePoint> points;
    QByteArray name; // 2019
    bool operator==(const SetRoute &) const = default;
};
bool decode(QByteArrayView body, Edition edition, SetRoute &out, QString *error = nullptr);
bool encode(const SetRoute &msg, Edition edition, QByteArray &out, QString *error = nullptr);

// Removals: count BYTE, ids DWORD each; no ids removes every area of that shape.
template <quint16 Id> struct RemoveAreas
{
    static constexpr quint16 kId = Id;
    QList<quint32> ids;
    bool operator==(const RemoveAreas &) const = default;
};
using RemoveCircleAreas = RemoveAreas<Msg::RemoveCircleAreas>;
using RemoveRectangleAreas = RemoveAreas<Msg::RemoveRectangleAreas>;
using RemovePolygonAreas = RemoveAreas<Msg::RemovePolygonAreas>;
using RemoveRoutes = RemoveAreas<Msg::RemoveRoutes>;

bool decodeRemoval(QByteArrayView body, QList<quint32> &ids, QString *error);
bool encodeRemoval(const QList<quint32> &ids, QByteArray &out, QString *error);

template <quint16 Id>
bool decode(QByteArrayView body, Edition, RemoveAreas<Id> &out, QString *error = nullptr)
{
    return decodeRemoval(body, out.ids, error);
}
template <quint16 Id>
bool encode(const RemoveAreas<Id> &msg, Edition, QByteArray &out, QString *error = nullptr)
{
    return encodeRemoval(msg.ids, out, error);
}

} // namespace Jt808
