// Position report bodies: 0x0200, 0x0201 and 0x0704 (see jt808location.h).
#include "jt808location.h"

#include "jt808bytes.h"

#include <cmath>

namespace Jt808 {

namespace {

// Reads a big-endian WORD from two bytes: 0x01 0x2c gives 300.
inline quint16 be16(const uchar *p)
{
    return quint16(p[0] << 8 | p[1]);
}
// Reads a big-endian DWORD from four bytes.
inline quint32 be32(const uchar *p)
{
    return quint32(p[0]) << 24 | quint32(p[1]) << 16 | quint32(p[2]) << 8 | quint32(p[3]);
}

// Stores the reason only when the caller asked for one, and always returns false so that callers
// can `return fail(...)`.
bool fail(QString *error, const QString &why)
{
    if (error)
        *error = why;
    return false;
}

// The caller must supply 28 readable bytes (kLocationFixedLength). The offsets follow the body
// layout: four DWORDs, then three WORDs from byte 16, then the BCD time in bytes 22 to 27.
void readFixed(const uchar *p, LocationReport &out)
{
    out.alarm = be32(p);
    out.status = be32(p + 4);
    out.latitude = be32(p + 8);
    out.longitude = be32(p + 12);
    out.altitude = be16(p + 16);
    out.speed = be16(p + 18);
    out.direction = be16(p + 20);
    // The six time bytes are copied as sent. Their digits are not checked here.
    std::copy(p + 22, p + 28, out.time.bcd.begin());
}

// A report reused from the last frame must carry none of its extra items into this one. Every
// optional is reset here, and the vendor bytes are dropped.
void clearItems(LocationReport &out)
{
    out.mileage.reset();
    out.fuel.reset();
    out.recorderSpeed.reset();
    out.alarmEventId.reset();
    out.overspeed.reset();
    out.area.reset();
    out.routeTime.reset();
    out.extendedStatus.reset();
    out.ioStatus.reset();
    out.analog.reset();
    out.signalStrength.reset();
    out.satellites.reset();
    // Keeps the capacity of a reused report: no allocation for the next vendor item.
    out.otherItems.truncate(0);
}

// Decodes one known item; false when the id is not known or its length is not the one the
// id has (the item then goes to otherItems untouched).
bool readItem(quint8 id, const uchar *v, int n, LocationReport &out)
{
    // Each known id has exactly one accepted length. A mismatch returns false, so the caller keeps
    // the raw item in otherItems rather than misreading it.
    switch (id) {
    case Item::Mileage:
        if (n != 4)
            return false;
        out.mileage = be32(v);
        return true;
    case Item::Fuel:
        if (n != 2)
            return false;
        out.fuel = be16(v);
        return true;
    case Item::RecorderSpeed:
        if (n != 2)
            return false;
        out.recorderSpeed = be16(v);
        return true;
    case Item::AlarmEventId:
        if (n != 2)
            return false;
        out.alarmEventId = be16(v);
        return true;
    // Two lengths are accepted for this item. It is 1 byte only with place type None, and 5 bytes
    // only with a real place type. So 05 00 00 00 00 01 (n=5 with type None) is kept raw.
    case Item::OverspeedInfo:
        if (n == 1 && v[0] == Place::None)
            out.overspeed = OverspeedInfo{Place::None, 0};
        else if (n == 5 && v[0] != Place::None)
            out.overspeed = OverspeedInfo{v[0], be32(v + 1)};
        else
            return false;
        return true;
    case Item::AreaInfo:
        if (n != 6)
            return false;
        out.area = AreaInfo{v[0], be32(v + 1), v[5]};
        return true;
    case Item::RouteTimeInfo:
        if (n != 7)
            return false;
        out.routeTime = RouteTimeInfo{be32(v), be16(v + 4), v[6]};
        return true;
    case Item::ExtendedStatus:
        if (n != 4)
            return false;
        out.extendedStatus = be32(v);
        return true;
    case Item::IoStatus:
        if (n != 2)
            return false;
        out.ioStatus = be16(v);
        return true;
    case Item::Analog:
        if (n != 4)
            return false;
        out.analog = be32(v);
        return true;
    case Item::SignalStrength:
        if (n != 1)
            return false;
        out.signalStrength = v[0];
        return true;
    case Item::Satellites:
        if (n != 1)
            return false;
        out.satellites = v[0];
        return true;
    default:
        return false;
    }
}

// Writes the item's id and length bytes; the caller writes the value right after.
void putItem(BodyWriter &w, quint8 id, quint8 length)
{
    w.u8(id);
    w.u8(length);
}

} // namespace

double LocationReport::latitudeDegrees() const
{
    // The magnitude is in millionths of a degree. The sign comes from the South bit: 39908692 with
    // South set gives -39.908692.
    const double d = latitude / 1e6;
    return status & Status::South ? -d : d;
}

double LocationReport::longitudeDegrees() const
{
    const double d = longitude / 1e6;
    return status & Status::West ? -d : d;
}

void LocationReport::setPosition(double latitudeDegrees, double longitudeDegrees)
{
    // Both hemisphere bits are cleared first, so a reused status cannot keep an old South or West.
    status &= ~(Status::South | Status::West);
    if (latitudeDegrees < 0)
        status |= Status::South;
    if (longitudeDegrees < 0)
        status |= Status::West;
    // The value is rounded to the nearest millionth: -33.8688 gives South and 33868800. The value
    // -0.0 does not compare below zero, so it counts as north or east.
    latitude = quint32(std::llround(std::fabs(latitudeDegrees) * 1e6));
    longitude = quint32(std::llround(std::fabs(longitudeDegrees) * 1e6));
}

std::optional<QByteArrayView> LocationReport::otherItem(quint8 id) const
{
    // Walks the id, length, value records from the start and returns the first whose id matches.
    // The view points into otherItems, so it lasts only while otherItems is unchanged.
    for (qsizetype i = 0; i + 2 <= otherItems.size();) {
        const qsizetype n = quint8(otherItems[i + 1]);
        // A record whose length runs past the end stops the walk, and no match is reported.
        if (i + 2 + n > otherItems.size())
            break;
        if (quint8(otherItems[i]) == id)
            return QByteArrayView(otherItems).sliced(i + 2, n);
        i += 2 + n;
    }
    return std::nullopt;
}

bool LocationReport::addOtherItem(quint8 id, QByteArrayView value)
{
    // The length is written as one byte, so at most 255 bytes fit. Ids are not checked for
    // duplicates, and otherItem() finds the first of them.
    if (value.size() > 0xff)
        return false;
    otherItems.append(char(id));
    otherItems.append(char(value.size()));
    otherItems.append(value.data(), value.size());
    return true;
}

bool decodeLocationFixed(QByteArrayView bytes, LocationReport &out, QString *error)
{
    // The items are cleared before the size check, so even a refused body leaves no stale items in
    // `out`.
    clearItems(out);
    if (bytes.size() < kLocationFixedLength)
        return fail(error, QStringLiteral("location: %1 bytes, fewer than the %2 of the fixed part")
                               .arg(bytes.size())
                               .arg(kLocationFixedLength));
    readFixed(reinterpret_cast<const uchar *>(bytes.data()), out);
    return true;
}

bool decodeLocation(QByteArrayView body, LocationReport &out, QString *error)
{
    if (!decodeLocationFixed(body, out, error))
        return false;
    const auto *const p = reinterpret_cast<const uchar *>(body.data());
    const qsizetype size = body.size();
    qsizetype i = kLocationFixedLength;
    // Each pass consumes one item of 2 + n bytes. The loop ends exactly at the body end or fails
    // on a cut item. Items decoded before a fault stay in `out`.
    while (i < size) {
        if (size - i < 2)
            return fail(error,
                        QStringLiteral("location: body ends in the head of an extra item at byte %1").arg(i));
        const quint8 id = p[i];
        const int n = p[i + 1];
        // Example: with 3 bytes left after the id and length, a length of 4 is refused.
        if (n > size - i - 2)
            return fail(error, QStringLiteral("location: extra item 0x%1 at byte %2 claims %3 bytes, %4 left")
                                   .arg(id, 2, 16, QLatin1Char('0'))
                                   .arg(i)
                                   .arg(n)
                                   .arg(size - i - 2));
        // The raw bytes, id and length included, are appended. encodeLocation() can then write
        // them back unchanged after the known items. So a re-encoded body may list items in
        // another order than the terminal sent them.
        if (!readItem(id, p + i + 2, n, out))
            out.otherItems.append(reinterpret_cast<const char *>(p + i), 2 + n);
        i += 2 + n;
    }
    return true;
}

void encodeLocationFixed(const LocationReport &r, QByteArray &out)
{
    // Appends the fields in the same order and widths that readFixed() reads them.
    BodyWriter w(out, "location", nullptr);
    w.u32(r.alarm);
    w.u32(r.status);
    w.u32(r.latitude);
    w.u32(r.longitude);
    w.u16(r.altitude);
    w.u16(r.speed);
    w.u16(r.direction);
    w.time(r.time);
}

void encodeLocation(const LocationReport &r, QByteArray &out)
{
    encodeLocationFixed(r, out);
    // This writer continues on the same `out`, after the fixed part just appended.
    BodyWriter w(out, "location", nullptr);
    // Known items are written in a fixed id order, each with the one length readItem() accepts. A
    // decoded report therefore encodes back into a body that decodes to an equal report.
    if (r.mileage) {
        putItem(w, Item::Mileage, 4);
        w.u32(*r.mileage);
    }
    if (r.fuel) {
        putItem(w, Item::Fuel, 2);
        w.u16(*r.fuel);
    }
    if (r.recorderSpeed) {
        putItem(w, Item::RecorderSpeed, 2);
        w.u16(*r.recorderSpeed);
    }
    if (r.alarmEventId) {
        putItem(w, Item::AlarmEventId, 2);
        w.u16(*r.alarmEventId);
    }
    if (r.overspeed) {
        if (r.overspeed->placeType == Place::None) {
            putItem(w, Item::OverspeedInfo, 1);
            w.u8(Place::None);
        } else {
            putItem(w, Item::OverspeedInfo, 5);
            w.u8(r.overspeed->placeType);
            w.u32(r.overspeed->areaId);
        }
    }
    if (r.area) {
        putItem(w, Item::AreaInfo, 6);
        w.u8(r.area->placeType);
        w.u32(r.area->areaId);
        w.u8(r.area->direction);
    }
    if (r.routeTime) {
        putItem(w, Item::RouteTimeInfo, 7);
        w.u32(r.routeTime->sectionId);
        w.u16(r.routeTime->seconds);
        w.u8(r.routeTime->result);
    }
    if (r.extendedStatus) {
        putItem(w, Item::ExtendedStatus, 4);
        w.u32(*r.extendedStatus);
    }
    if (r.ioStatus) {
        putItem(w, Item::IoStatus, 2);
        w.u16(*r.ioStatus);
    }
    if (r.analog) {
        putItem(w, Item::Analog, 4);
        w.u32(*r.analog);
    }
    if (r.signalStrength) {
        putItem(w, Item::SignalStrength, 1);
        w.u8(*r.signalStrength);
    }
    if (r.satellites) {
        putItem(w, Item::Satellites, 1);
        w.u8(*r.satellites);
    }
    // Unknown and odd-length items go last, byte for byte as decoded or added.
    w.bytes(r.otherItems);
}

// The edition is ignored because a location body is the same in every edition.
bool decode(QByteArrayView body, Edition, LocationReport &out, QString *error)
{
    return decodeLocation(body, out, error);
}

bool encode(const LocationReport &report, Edition, QByteArray &out, QString *)
{
    encodeLocation(report, out);
    return true;
}

bool decode(QByteArrayView body, Edition, LocationAnswer &out, QString *error)
{
    BodyReader r(body, "location answer", error);
    if (!r.u16(out.replyFlow, "reply flow number"))
        return false;
    // The reason string is filled only when the caller passed `error`, and then it is handed to
    // the reader's fail.
    QString why;
    // Everything after the reply flow number is one location body.
    if (!decodeLocation(r.rest(), out.location, error ? &why : nullptr))
        return r.fail(why);
    return true;
}

bool encode(const LocationAnswer &msg, Edition, QByteArray &out, QString *)
{
    BodyWriter(out, "location answer", nullptr).u16(msg.replyFlow);
    encodeLocation(msg.location, out);
    return true;
}

bool decode(QByteArrayView body, Edition, LocationBatch &out, QString *error)
{
    BodyReader r(body, "location batch", error);
    quint16 count;
    // Example of the count bound: each report takes at least 2 + 28 = 30 bytes. With 100 bytes
    // left, a count of 4 is refused before resize reserves anything.
    if (!r.u16(count, "report count") || !r.u8(out.type, "batch type"))
        return false;
    // Each report needs at least its length and fixed part: a count the body cannot hold is
    // refused before anything is reserved for it.
    if (count > r.left() / (2 + kLocationFixedLength))
        return r.fail(QStringLiteral("%1 reports cannot fit in %2 bytes").arg(count).arg(r.left()));
    // resize keeps the reports already in the list. decodeLocation() clears their items, so their
    // storage is reused.
    out.reports.resize(count);
    for (int i = 0; i < count; ++i) {
        quint16 length;
        QByteArrayView item;
        // The length WORD bounds the view, so one report cannot read into the next.
        if (!r.u16(length, "report length") || !r.view(length, item, "report"))
            return false;
        QString why;
        if (!decodeLocation(item, out.reports[i], &why))
            return r.fail(QStringLiteral("report %1 of %2: %3").arg(i + 1).arg(count).arg(why));
    }
    return r.end();
}

bool encode(const LocationBatch &msg, Edition, QByteArray &out, QString *error)
{
    BodyWriter w(out, "location batch", error);
    if (!w.count16(msg.reports.size(), "reports"))
        return false;
    w.u8(msg.type);
    for (const LocationReport &report : msg.reports) {
        const qsizetype at = out.size();
        // A placeholder length is written first and patched once the report's size is known.
        w.u16(0);
        encodeLocation(report, out);
        // Example: a report of 291 bytes is patched in as 0x01 0x23, big-endian. On a refusal the
        // bytes already appended stay in `out`.
        const qsizetype length = out.size() - at - 2;
        if (length > 0xffff)
            return w.fail(QStringLiteral("a report of %1 bytes does not fit its length field").arg(length));
        out[at] = char(length >> 8);
        out[at + 1] = char(length);
    }
    return true;
}

} // namespace Jt808
