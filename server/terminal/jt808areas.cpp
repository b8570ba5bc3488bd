// Geofence messages to terminals: set and remove circles, rectangles, polygons and routes
// (see jt808areas.h).
#include "jt808areas.h"

#include "jt808bytes.h"

namespace Jt808 {

namespace {

// Smallest encoded circle: id 4 + attributes 2 + centre 8 + radius 4 = 18 bytes, with no times,
// speed limit or name. checkCount divides the bytes left by it.
constexpr qsizetype kMinCircle = 18;    // id, attributes, centre, radius
// Smallest rectangle: id 4 + attributes 2 + two corners of 8 bytes each = 22 bytes.
constexpr qsizetype kMinRectangle = 22; // id, attributes, two corners
// A vertex is exactly one latitude DWORD and one longitude DWORD, so for polygons this bound is
// exact rather than a minimum.
constexpr qsizetype kVertex = 8;
// Smallest route point: two ids of 4 bytes, position 8, width 1 and attributes 1 = 18 bytes.
// Section attribute bits only add to it.
constexpr qsizetype kMinRoutePoint = 18; // ids, position, width, attributes

// Latitude first, then longitude, both as raw DWORDs. The hemisphere comes from attribute bits,
// not from a sign. Both reads report the same field name on a short body.
bool readPoint(BodyReader &r, AreaPoint &p, const char *field)
{
    return r.u32(p.latitude, field) && r.u32(p.longitude, field);
}

// Same order as readPoint, so a point survives an encode and decode unchanged.
void writePoint(BodyWriter &w, const AreaPoint &p)
{
    w.u32(p.latitude);
    w.u32(p.longitude);
}

// Without AreaAttr::ByTime the body holds no times. Both are reset to BcdTime() so a reused struct
// keeps no stale times and compares equal after a round trip.
bool readTimes(BodyReader &r, quint16 attributes, BcdTime &start, BcdTime &end)
{
    if (!(attributes & AreaAttr::ByTime)) {
        start = end = BcdTime();
        return true;
    }
    return r.time(start, "start time") && r.time(end, "end time");
}

// Writes the times only under the same bit that readTimes tests, which keeps encode and decode in
// step.
void writeTimes(BodyWriter &w, quint16 attributes, const BcdTime &start, const BcdTime &end)
{
    if (attributes & AreaAttr::ByTime) {
        w.time(start);
        w.time(end);
    }
}

// Times and speed limit; the night limit where the shape has it right after the speed limit.
bool readLimits(BodyReader &r, quint16 attributes, bool night, AreaLimits &l)
{
    // Reset first so every field absent from the body is zero. AreaLimits compares all its fields,
    // so leftovers from an earlier decode would break equality.
    l = AreaLimits();
    if (!readTimes(r, attributes, l.start, l.end))
        return false;
    if (!(attributes & AreaAttr::SpeedLimit))
        return true;
    // Speed limit WORD, then overspeed BYTE: 3 bytes. With night set, the night limit adds 2 more,
    // 5 in all.
    if (!r.u16(l.maxSpeed, "speed limit") || !r.u8(l.overspeedSeconds, "overspeed duration"))
        return false;
    // With night false this succeeds without reading. The polygon passes false because its night
    // limit sits after the vertices.
    return !night || r.u16(l.nightMaxSpeed, "night speed limit");
}

// Emits fields in exactly the order readLimits consumes them, so a change to one needs the same
// change to the other.
void writeLimits(BodyWriter &w, quint16 attributes, bool night, const AreaLimits &l)
{
    writeTimes(w, attributes, l.start, l.end);
    if (!(attributes & AreaAttr::SpeedLimit))
        return;
    w.u16(l.maxSpeed);
    w.u8(l.overspeedSeconds);
    if (night)
        w.u16(l.nightMaxSpeed);
}

// Only a 2019 body carries a name: a WORD length, then that many bytes. Other editions clear it so
// stale names do not linger.
bool readName(BodyReader &r, Edition edition, QByteArray &name)
{
    if (edition != Edition::V2019) {
        name.clear();
        return true;
    }
    return r.text16(name, "name");
}

bool writeName(BodyWriter &w, Edition edition, const QByteArray &name)
{
    // Fails only when a 2019 name is longer than 65535 bytes. Other editions write nothing and
    // succeed.
    return edition != Edition::V2019 || w.text16(name, "name");
}

// Rejects a count that the remaining bytes cannot hold before any list is resized, so an oversized
// count fails without allocating. Example: 40 bytes left and least 18 give 40 / 18 = 2, so a count
// of 2 passes and 3 fails. A count of 0 always passes; least must be non-zero.
bool checkCount(BodyReader &r, qsizetype count, qsizetype least, const char *what)
{
    if (count <= r.left() / least)
        return true;
    return r.fail(
        QStringLiteral("%1 %2 cannot fit in %3 bytes").arg(count).arg(QLatin1String(what)).arg(r.left()));
}

// Fields in wire order. && stops at the first short read, and the reader's fault text names that
// field.
bool readCircle(BodyReader &r, Edition edition, CircleArea &a)
{
    return r.u32(a.id, "area id") && r.u16(a.attributes, "area attributes")
           && readPoint(r, a.centre, "centre") && r.u32(a.radius, "radius")
           && readLimits(r, a.attributes, edition == Edition::V2019, a.limits)
           && readName(r, edition, a.name);
}

// Fixed fields are appended unconditionally; only writeName can make this fail.
bool writeCircle(BodyWriter &w, Edition edition, const CircleArea &a)
{
    w.u32(a.id);
    w.u16(a.attributes);
    writePoint(w, a.centre);
    w.u32(a.radius);
    writeLimits(w, a.attributes, edition == Edition::V2019, a.limits);
    return writeName(w, edition, a.name);
}

bool readRectangle(BodyReader &r, Edition edition, RectangleArea &a)
{
    return r.u32(a.id, "area id") && r.u16(a.attributes, "area attributes")
           && readPoint(r, a.topLeft, "top left corner") && readPoint(r, a.bottomRight, "bottom right corner")
           && readLimits(r, a.attributes, edition == Edition::V2019, a.limits)
           && readName(r, edition, a.name);
}

bool writeRectangle(BodyWriter &w, Edition edition, const RectangleArea &a)
{
    w.u32(a.id);
    w.u16(a.attributes);
    writePoint(w, a.topLeft);
    writePoint(w, a.bottomRight);
    writeLimits(w, a.attributes, edition == Edition::V2019, a.limits);
    return writeName(w, edition, a.name);
}

// Reset so the travel-time and speed fields are zero whenever their section bits are clear.
bool readRoutePoint(BodyReader &r, Edition edition, RoutePoint &p)
{
    p = RoutePoint();
    if (!r.u32(p.pointId, "turning point id") || !r.u32(p.sectionId, "section id")
        || !readPoint(r, p.position, "turning point") || !r.u8(p.width, "section width")
        || !r.u8(p.attributes, "section attributes"))
        return false;
    // SectionAttr::TravelTime adds too-long then too-short, 4 bytes.
    if ((p.attributes & SectionAttr::TravelTime)
        && (!r.u16(p.tooLongSeconds, "too long time") || !r.u16(p.tooShortSeconds, "too short time")))
        return false;
    // SectionAttr::SpeedLimit adds 3 bytes, or 5 in 2019 with the night limit.
    if (p.attributes & SectionAttr::SpeedLimit) {
        if (!r.u16(p.maxSpeed, "speed limit") || !r.u8(p.overspeedSeconds, "overspeed duration"))
            return false;
        if (edition == Edition::V2019 && !r.u16(p.nightMaxSpeed, "night speed limit"))
            return false;
    }
    return true;
}

// The section bits decide what follows, exactly as in readRoutePoint. Values held in fields whose
// bit is clear are not written.
void writeRoutePoint(BodyWriter &w, Edition edition, const RoutePoint &p)
{
    w.u32(p.pointId);
    w.u32(p.sectionId);
    writePoint(w, p.position);
    w.u8(p.width);
    w.u8(p.attributes);
    if (p.attributes & SectionAttr::TravelTime) {
        w.u16(p.tooLongSeconds);
        w.u16(p.tooShortSeconds);
    }
    if (p.attributes & SectionAttr::SpeedLimit) {
        w.u16(p.maxSpeed);
        w.u8(p.overspeedSeconds);
        if (edition == Edition::V2019)
            w.u16(p.nightMaxSpeed);
    }
}

} // namespace

// Reads the action and count BYTEs, bounds the count against kMinCircle, then reads each circle in
// turn.
bool decode(QByteArrayView body, Edition edition, SetCircleAreas &out, QString *error)
{
    BodyReader r(body, "set circle areas", error);
    quint8 count;
    // The count is a single BYTE, so at most 255 circles.
    if (!r.u8(out.action, "action") || !r.u8(count, "area count")
        || !checkCount(r, count, kMinCircle, "circles"))
        return false;
    out.areas.resize(count);
    for (CircleArea &a : out.areas) {
        if (!readCircle(r, edition, a))
            return false;
    }
    // A body longer than its circles need is refused, not ignored.
    return r.end();
}

// Appends to out rather than replacing it. count8 refuses more than 255 circles because the count
// is one BYTE.
bool encode(const SetCircleAreas &msg, Edition edition, QByteArray &out, QString *error)
{
    BodyWriter w(out, "set circle areas", error);
    w.u8(msg.action);
    if (!w.count8(msg.areas.size(), "circles"))
        return false;
    for (const CircleArea &a : msg.areas) {
        if (!writeCircle(w, edition, a))
            return false;
    }
    return true;
}

// Same flow as the circle message, bounded by the 22-byte rectangle minimum.
bool decode(QByteArrayView body, Edition edition, SetRectangleAreas &out, QString *error)
{
    BodyReader r(body, "set rectangle areas", error);
    quint8 count;
    if (!r.u8(out.action, "action") || !r.u8(count, "area count")
        || !checkCount(r, count, kMinRectangle, "rectangles"))
        return false;
    out.areas.resize(count);
    for (RectangleArea &a : out.areas) {
        if (!readRectangle(r, edition, a))
            return false;
    }
    return r.end();
}

bool encode(const SetRectangleAreas &msg, Edition edition, QByteArray &out, QString *error)
{
    BodyWriter w(out, "set rectangle areas", error);
    w.u8(msg.action);
    if (!w.count8(msg.areas.size(), "rectangles"))
        return false;
    for (const RectangleArea &a : msg.areas) {
        if (!writeRectangle(w, edition, a))
            return false;
    }
    return true;
}

// readLimits runs with night false before the vertex count, because in 2019 the night limit
// follows the vertices and precedes the name.
bool decode(QByteArrayView body, Edition edition, SetPolygonArea &out, QString *error)
{
    BodyReader r(body, "set polygon area", error);
    quint16 count;
    if (!r.u32(out.id, "area id") || !r.u16(out.attributes, "area attributes")
        || !readLimits(r, out.attributes, false, out.limits) || !r.u16(count, "vertex count")
        || !checkCount(r, count, kVertex, "vertices"))
        return false;
    out.vertices.resize(count);
    for (AreaPoint &p : out.vertices) {
        if (!readPoint(r, p, "vertex"))
            return false;
    }
    // The night limit lands in limits only after every vertex, and only in 2019 with
    // AreaAttr::SpeedLimit set.
    if (edition == Edition::V2019 && (out.attributes & AreaAttr::SpeedLimit)
        && !r.u16(out.limits.nightMaxSpeed, "night speed limit"))
        return false;
    return readName(r, edition, out.name) && r.end();
}

// count16 allows up to 65535 vertices.
bool encode(const SetPolygonArea &msg, Edition edition, QByteArray &out, QString *error)
{
    BodyWriter w(out, "set polygon area", error);
    w.u32(msg.id);
    w.u16(msg.attributes);
    writeLimits(w, msg.attributes, false, msg.limits);
    if (!w.count16(msg.vertices.size(), "vertices"))
        return false;
    for (const AreaPoint &p : msg.vertices)
        writePoint(w, p);
    if (edition == Edition::V2019 && (msg.attributes & AreaAttr::SpeedLimit))
        w.u16(msg.limits.nightMaxSpeed);
    return writeName(w, edition, msg.name);
}

// The route's WORD attributes decide only the times here. Each point's own BYTE attributes decide
// that point's extra fields.
bool decode(QByteArrayView body, Edition edition, SetRoute &out, QString *error)
{
    BodyReader r(body, "set route", error);
    quint16 count;
    if (!r.u32(out.id, "route id") || !r.u16(out.attributes, "route attributes")
        || !readTimes(r, out.attributes, out.start, out.end) || !r.u16(count, "turning point count")
        || !checkCount(r, count, kMinRoutePoint, "turning points"))
        return false;
    out.points.resize(count);
    for (RoutePoint &p : out.points) {
        if (!readRoutePoint(r, edition, p))
            return false;
    }
    return readName(r, edition, out.name) && r.end();
}

bool encode(const SetRoute &msg, Edition edition, QByteArray &out, QString *error)
{
    BodyWriter w(out, "set route", error);
    w.u32(msg.id);
    w.u16(msg.attributes);
    writeTimes(w, msg.attributes, msg.start, msg.end);
    if (!w.count16(msg.points.size(), "turning points"))
        return false;
    for (const RoutePoint &p : msg.points)
        writeRoutePoint(w, edition, p);
    return writeName(w, edition, msg.name);
}

// A count of 0 yields an empty list. 4 is the size of one id DWORD.
bool decodeRemoval(QByteArrayView body, QList<quint32> &ids, QString *error)
{
    BodyReader r(body, "remove areas", error);
    quint8 count;
    if (!r.u8(count, "area count") || !checkCount(r, count, 4, "area ids"))
        return false;
    ids.resize(count);
    for (quint32 &id : ids) {
        if (!r.u32(id, "area id"))
            return false;
    }
    return r.end();
}

// More than 255 ids fail before any id is written.
bool encodeRemoval(const QList<quint32> &ids, QByteArray &out, QString *error)
{
    BodyWriter w(out, "remove areas", error);
    if (!w.count8(ids.size(), "area ids"))
        return false;
    for (const quint32 id : ids)
        w.u32(id);
    return true;
}

} // namespace Jt808
