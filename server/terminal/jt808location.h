#pragma once
// Position reports of the terminals: the body of a location report (0x0200), of the answer to
// a location query (0x0201) and of a batch upload (0x0704, normal or blind-area). This is the
// hot path of fleetd's terminal side: decodeLocation() reads into a report the caller reuses
// and allocates nothing unless the terminal sends extra items this codec does not know.
//
// Body: alarm DWORD, status DWORD, latitude DWORD, longitude DWORD (1e-6 degrees; the
// hemispheres are status bits), altitude WORD (m), speed WORD (1/10 km/h), direction WORD
// (0-359, clockwise from north), time BCD[6] (Beijing time); then extra items, each
// id BYTE, length BYTE, value.
#include "jt808types.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <QString>

#include <optional>

namespace Jt808 {

constexpr qsizetype kLocationFixedLength = 28;

// Extra item ids.
namespace Item {
constexpr quint8 Mileage = 0x01;        // DWORD, 1/10 km
constexpr quint8 Fuel = 0x02;           // WORD, 1/10 L
constexpr quint8 RecorderSpeed = 0x03;  // WORD, 1/10 km/h, from the tachograph
constexpr quint8 AlarmEventId = 0x04;   // WORD, an alarm the operator must confirm
constexpr quint8 OverspeedInfo = 0x11;  // BYTE place type [, DWORD area id]
constexpr quint8 AreaInfo = 0x12;       // BYTE place type, DWORD area id, BYTE 0 in / 1 out
constexpr quint8 RouteTimeInfo = 0x13;  // DWORD section id, WORD seconds, BYTE 0 too short / 1 too long
constexpr quint8 ExtendedStatus = 0x25; // DWORD, the Signal bits
constexpr quint8 IoStatus = 0x2a;       // WORD
constexpr quint8 Analog = 0x2b;         // DWORD: AD0 in bits 0-15, AD1 in bits 16-31
constexpr quint8 SignalStrength = 0x30; // BYTE
constexpr quint8 Satellites = 0x31;     // BYTE
} // namespace Item

// Place types of the overspeed and area items.
namespace Place {
constexpr quint8 None = 0;
constexpr quint8 Circle = 1;
constexpr quint8 Rectangle = 2;
constexpr quint8 Polygon = 3;
constexpr quint8 Route = 4;
} // namespace Place

struct OverspeedInfo
{
    quint8 placeType = Place::None;
    quint32 areaId = 0; // not sent for Place::None
    bool operator==(const OverspeedInfo &) const = default;
};

struct AreaInfo
{
    quint8 placeType = Place::Circle;
    quint32 areaId = 0;
    quint8 direction = 0; // 0 entered, 1 left
    bool operator==(const AreaInfo &) const = default;
};

struct RouteTimeInfo
{
    quint32 sectionId = 0;
    quint16 seconds = 0;
    quint8 result = 0; // 0 too short, 1 too long
    bool operator==(const RouteTimeInfo &) const = default;
};

struct LocationReport
{
    static constexpr quint16 kId = Msg::Location;

    quint32 alarm = 0;     // Alarm bits
    quint32 status = 0;    // Status bits
    quint32 latitude = 0;  // 1e-6 degrees, north or south by Status::South
    quint32 longitude = 0; // 1e-6 degrees, east or west by Status::West
    quint16 altitude = 0;  // metres
    quint16 speed = 0;     // 1/10 km/h
    quint16 direction = 0; // degrees
    BcdTime time;

    std::optional<quint32> mileage;       // 1/10 km
    std::optional<quint16> fuel;          // 1/10 L
    std::optional<quint16> recorderSpeed; // 1/10 km/h
    std::optional<quint16> alarmEventId;
    std::optional<OverspeedInfo> overspeed;
    std::optional<AreaInfo> area;
    std::optional<RouteTimeInfo> routeTime;
    std::optional<quint32> extendedStatus; // Signal bits
    std::optional<quint16> ioStatus;
    std::optional<quint32> analog;
    std::optional<quint8> signalStrength;
    std::optional<quint8> satellites;
    // Items this codec does not decode, as they came (id, length, value, one after the other):
    // vendor items, and known ids sent with another length than theirs. Written back as they are.
    QByteArray otherItems;

    // Signed degrees, south and west negative.
    double latitudeDegrees() const;
    double longitudeDegrees() const;
    // Sets latitude, longitude and the South/West status bits from signed degrees.
    void setPosition(double latitudeDegrees, double longitudeDegrees);

    // The value of an item among otherItems, if there.
    std::optional<QByteArrayView> otherItem(quint8 id) const;
    // Appends an item to otherItems; false for a value over 255 bytes.
    bool addOtherItem(quint8 id, QByteArrayView value);

    bool operator==(const LocationReport &) const = default;
};

// Reads a location report body. On a fault the fixed part may already be filled in (a body
// whose extra items are cut still says where the vehicle was); the return value says whether
// the whole body was good. `out` may be a report reused from the last frame.
bool decodeLocation(QByteArrayView body, LocationReport &out, QString *error = nullptr);
// Only the 28-byte fixed part (the multimedia data message carries it); the extra items of `out`
// are cleared.
bool decodeLocationFixed(QByteArrayView bytes, LocationReport &out, QString *error = nullptr);
void encodeLocation(const LocationReport &report, QByteArray &out);
void encodeLocationFixed(const LocationReport &report, QByteArray &out);

// The uniform forms (the edition does not change a location body).
bool decode(QByteArrayView body, Edition edition, LocationReport &out, QString *error = nullptr);
bool encode(const LocationReport &report, Edition edition, QByteArray &out, QString *error = nullptr);

// 0x0201: reply flow number WORD, then a location report body.
struct LocationAnswer
{
    static constexpr quint16 kId = Msg::LocationAnswer;
    quint16 replyFlow = 0;
    LocationReport location;
    bool operator==(const LocationAnswer &) const = default;
};
bool decode(QByteArrayView body, Edition edition, LocationAnswer &out, QString *error = nullptr);
bool encode(const LocationAnswer &msg, Edition edition, QByteArray &out, QString *error = nullptr);

// 0x0704: count WORD, type BYTE, then per report its length WORD and a location report body.
struct LocationBatch
{
    static constexpr quint16 kId = Msg::LocationBatch;
    enum Type : quint8 { Normal = 0, BlindArea = 1 };
    quint8 type = Normal;
    QList<LocationReport> reports;
    bool operator==(const LocationBatch &) const = default;
};
bool decode(QByteArrayView body, Edition edition, LocationBatch &out, QString *error = nullptr);
bool encode(const LocationBatch &msg, Edition edition, QByteArray &out, QString *error = nullptr);

} // namespace Jt808
