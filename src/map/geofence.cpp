/*
 * Holds the logic behind the geofence windows: it turns the editor's alarm check boxes into a
 * decimal bit mask and back, packs and unpacks the twelve-digit validity text, checks an editor
 * form and builds the record to upload, reads Q022 reply rows and writes U021 and U022 bodies,
 * builds the CS_SETAREAS and CS_SETAREA link lines, and measures shapes. CheckGeofence and
 * ValidityText write the stored texts, and ReadValidity and SwitchesOf read them back when a
 * stored fence is loaded into the editor. Measuring parses the points text with ParseGeoPoints,
 * then sums great-circle legs for routes and uses a locally projected shoelace area for rectangles
 * and polygons.
 */
#include "map/geofence.h"

#include "map/webmaprules.h"
#include "net/http.h"
#include "net/queryclient.h"
#include "net/upload.h"

#include <QCoreApplication>
#include <QDomElement>

#include <cmath>
#include <numbers>

namespace {

// Mean Earth radius in metres, shared by the haversine distance and by the degree-to-metre scale
// factors of the planar area.
constexpr double kEarthRadiusMetres = 6371008.8;

double radians(double degrees)
{
    return degrees * std::numbers::pi / 180.0;
}

QString twoDigits(int n)
{
    // QString::arg treats the width as a minimum, so 7 becomes "07" but a value above 99 keeps all
    // its digits; ValidityText takes the year modulo 100 so every part stays two digits.
    return QStringLiteral("%1").arg(n, 2, 10, QLatin1Char('0'));
}

// An empty or non-numeric text gives nothing rather than 0, which lets callers tell a blank field
// from a typed zero.
std::optional<int> wholeNumber(const QString &text)
{
    bool ok = false;
    const int n = text.toInt(&ok);
    return ok ? std::optional<int>(n) : std::nullopt;
}

} // namespace

// The case numbers follow the areatype convention of Geofence; an unknown type gives an empty
// name, so its list cell stays blank.
QString GeofenceTypeName(int areatype)
{
    switch (areatype) {
    case 0:
        return QCoreApplication::translate("Geofence", "矩形区域");
    case 1:
        return QCoreApplication::translate("Geofence", "圆形区域");
    case 2:
        return QCoreApplication::translate("Geofence", "多边形区域");
    case 3:
        return QCoreApplication::translate("Geofence", "线路");
    default:
        return QString();
    }
}

// Box i sets bit i, so boxes 1 and 4 checked give 2 + 16 = 18.
int AlarmTypeOf(const GeofenceSwitches &switches)
{
    int mask = 0;
    for (size_t i = 0; i < switches.size(); ++i) {
        if (switches[i])
            mask |= 1 << i;
    }
    return mask;
}

// The inverse of AlarmTypeOf: "18" checks boxes 1 and 4 only; bits above bit 5 are ignored, and a
// text that is not a whole number gives nothing, so the caller can leave the boxes as they were.
std::optional<GeofenceSwitches> SwitchesOf(const QString &alarmtype)
{
    const std::optional<int> mask = wholeNumber(alarmtype.trimmed());
    if (!mask)
        return std::nullopt;
    GeofenceSwitches s{};
    for (size_t i = 0; i < s.size(); ++i)
        s[i] = (*mask & (1 << i)) != 0;
    return s;
}

// Date and time are packed independently, and an absent or invalid part becomes "000000"; with no
// date and 08:30:05 the text is "000000083005". Only the last two digits of the year are kept.
QString ValidityText(const std::optional<QDate> &date, const std::optional<QTime> &time)
{
    QString text;
    if (date && date->isValid())
        text += twoDigits(date->year() % 100) + twoDigits(date->month()) + twoDigits(date->day());
    else
        text += QStringLiteral("000000");
    if (time && time->isValid())
        text += twoDigits(time->hour()) + twoDigits(time->minute()) + twoDigits(time->second());
    else
        text += QStringLiteral("000000");
    return text;
}

// Any text that is not exactly twelve characters, or is the all-zero text, gives both parts empty.
// A two-digit year is read as 2000 + yy. A part whose digits do not form a valid date or time,
// such as month 13, stays empty without affecting the other part.
ValidityParts ReadValidity(const QString &text)
{
    ValidityParts parts;
    if (text.size() != 12 || text == QLatin1String("000000000000"))
        return parts;
    const QString datePart = text.left(6);
    const QString timePart = text.mid(6);
    if (datePart != QLatin1String("000000")) {
        const std::optional<int> yy = wholeNumber(datePart.left(2)), mm = wholeNumber(datePart.mid(2, 2)),
                                 dd = wholeNumber(datePart.mid(4, 2));
        if (yy && mm && dd) {
            const QDate d(2000 + *yy, *mm, *dd);
            if (d.isValid())
                parts.date = d;
        }
    }
    // A time of zeros is how an unset time is written; either way it saves as "000000" again.
    if (timePart != QLatin1String("000000")) {
        const std::optional<int> hh = wholeNumber(timePart.left(2)), mi = wholeNumber(timePart.mid(2, 2)),
                                 ss = wholeNumber(timePart.mid(4, 2));
        if (hh && mi && ss) {
            const QTime t(*hh, *mi, *ss);
            if (t.isValid())
                parts.time = t;
        }
    }
    return parts;
}

// The checks run in a fixed order and only the first failing one is reported; on failure `fence`
// stays default-constructed. Speed and duration are checked only when switch 1 (speed limit) is
// on, and zero is refused like a non-number. Dates must be both set or both unset, and an end date
// equal to the start date passes. Times are never compared.
GeofenceCheck CheckGeofence(const GeofenceForm &form, const Geofence &base)
{
    GeofenceCheck c;
    if (form.name.trimmed().isEmpty()) {
        c.problem = QCoreApplication::translate("Geofence", "请输入区域名称！");
        return c;
    }
    if (form.switches[1]) {
        const std::optional<int> speed = wholeNumber(form.speed.trimmed());
        if (!speed || *speed == 0) {
            c.problem = QCoreApplication::translate("Geofence", "请输入整形限速值！");
            return c;
        }
        const std::optional<int> duration = wholeNumber(form.duration.trimmed());
        if (!duration || *duration == 0) {
            c.problem = QCoreApplication::translate("Geofence", "请输入整形超速持续时间值！");
            return c;
        }
    }
    // A mask of 0 means that no alarm box is checked.
    const int mask = AlarmTypeOf(form.switches);
    if (mask == 0) {
        c.problem = QCoreApplication::translate("Geofence", "请至少选中一种报警开关选项！");
        return c;
    }
    if (form.startDate.has_value() != form.endDate.has_value()) {
        c.problem = QCoreApplication::translate("Geofence", "请日期！");
        return c;
    }
    if (form.startDate && form.endDate && *form.endDate < *form.startDate) {
        c.problem = QCoreApplication::translate("Geofence", "结束日期必须大于或等于开始日期！");
        return c;
    }
    // Copying `base` keeps areaid, areatype, points and car, so saving an opened fence updates
    // that same record.
    c.fence = base;
    c.fence.areaname = form.name.trimmed();
    c.fence.speed = form.speed.trimmed();
    // When the speed box is off the duration was not checked, so a non-numeric duration is stored
    // as 0 here.
    c.fence.speedtime = wholeNumber(form.duration.trimmed()).value_or(0);
    c.fence.remark = form.remark.trimmed();
    c.fence.gdspeed = base.gdspeed.trimmed();
    c.fence.alarmtype = QString::number(mask);
    // Start and end texts are built separately, so a time can be set without a date and is then
    // written after "000000".
    c.fence.starttime = ValidityText(form.startDate, form.startTime);
    c.fence.endtime = ValidityText(form.endDate, form.endTime);
    return c;
}

QString Q022Address(const QString &queryBase, const QString &userHex, const QString &passwordHex)
{
    // The two %s placeholders take the user and password, which the caller passes already
    // hex-encoded.
    return queryBase + FillTemplate(QStringLiteral("?QueryNum=Q022&UserName=%s&PassWord=%s"), {userHex, passwordHex});
}

// A reply that is malformed or has the wrong root yields an empty list, which cannot be told apart
// from a service with no fences.
QList<Geofence> ReadGeofences(const QString &reply)
{
    QList<Geofence> fences;
    const ReplyEnvelope e = ReplyEnvelope::parse(reply);
    if (!e.wellFormed || !e.isRoot)
        return fences;
    const QDomElement body = e.root().firstChildElement(QStringLiteral("body"));
    // Only "row" elements become fences, so any other children of body are skipped.
    for (QDomElement row = body.firstChildElement(); !row.isNull(); row = row.nextSiblingElement()) {
        if (row.tagName() != QLatin1String("row"))
            continue;
        Geofence f;
        auto text = [&row](const char *name) { return row.firstChildElement(QLatin1String(name)).text(); };
        auto present = [&row](const char *name) { return !row.firstChildElement(QLatin1String(name)).isNull(); };
        // Numeric fields are trimmed and fall back to 0; text fields are kept exactly as sent.
        f.areaid = wholeNumber(text("areaid").trimmed()).value_or(0);
        f.areatype = wholeNumber(text("areatype").trimmed()).value_or(0);
        f.alarmtype = text("alarmtype");
        f.areaname = text("areaname");
        f.points = text("points");
        f.speed = text("speed");
        f.speedtime = wholeNumber(text("speedtime").trimmed()).value_or(0);
        f.starttime = text("starttime");
        f.endtime = text("endtime");
        if (present("remark"))
            f.remark = text("remark");
        if (present("gdspeed"))
            f.gdspeed = text("gdspeed");
        if (present("car"))
            f.car = text("car");
        fences.append(f);
    }
    return fences;
}

QString U021Body(const Geofence &f)
{
    using Upload::Element;
    // The fields go out in this fixed order; `car` is never sent because the service fills it.
    // Name, speed, remark and gdspeed are trimmed again, so a record built outside CheckGeofence
    // is still written trimmed.
    return QStringLiteral("<row>") + Element(QStringLiteral("areaid"), QString::number(f.areaid))
           + Element(QStringLiteral("areaname"), f.areaname.trimmed())
           + Element(QStringLiteral("areatype"), QString::number(f.areatype))
           + Element(QStringLiteral("points"), f.points) + Element(QStringLiteral("speed"), f.speed.trimmed())
           + Element(QStringLiteral("speedtime"), QString::number(f.speedtime))
           + Element(QStringLiteral("starttime"), f.starttime) + Element(QStringLiteral("endtime"), f.endtime)
           + Element(QStringLiteral("remark"), f.remark.trimmed())
           + Element(QStringLiteral("alarmtype"), f.alarmtype)
           + Element(QStringLiteral("gdspeed"), f.gdspeed.trimmed()) + QStringLiteral("</row>");
}

QString U022Body(int areaid)
{
    return Upload::Element(QStringLiteral("areaid"), QString::number(areaid));
}

QString FenceList(const QList<int> &areaids)
{
    QString list;
    // Every number gets its own trailing ";", so an empty list gives an empty string, which assign
    // uses to tell that no fence is checked.
    for (int id : areaids)
        list += QString::number(id) + QLatin1Char(';');
    return list;
}

QString AssignFencesLine(const QString &terminalNo, const QString &fenceList)
{
    // The mode field is 0 here and 3 in the remove lines, e.g. "CS_SETAREAS T1,0,12;15;".
    return QStringLiteral("CS_SETAREAS ") + terminalNo + QStringLiteral(",0,") + fenceList;
}

QString RemoveFencesLine(const QString &terminalNo, const QString &fenceList)
{
    return QStringLiteral("CS_SETAREAS ") + terminalNo + QStringLiteral(",3,") + fenceList;
}

QString RemoveAllFencesLine(const QString &terminalNo)
{
    // The same command with mode 3 and no list.
    return QStringLiteral("CS_SETAREAS ") + terminalNo + QStringLiteral(",3");
}

QString AreaAlarmLine(const QString &terminalNo, const AreaAlarm &a)
{
    // The fields follow in the order number, kind, west, north, east, south and trigger seconds,
    // then the literal "sp".
    return QStringLiteral("CS_SETAREA ") + terminalNo + QLatin1Char(',') + QString::number(a.number)
           + QLatin1Char(',') + a.kind + QLatin1Char(',') + FloatText(a.west) + QLatin1Char(',')
           + FloatText(a.north) + QLatin1Char(',') + FloatText(a.east) + QLatin1Char(',') + FloatText(a.south)
           + QLatin1Char(',') + QString::number(a.triggerSeconds) + QStringLiteral(",sp");
}

std::optional<QList<GeoPoint>> ParseGeoPoints(const QString &text)
{
    QList<GeoPoint> points;
    // Empty entries are skipped, so a trailing ";" is harmless and an empty text gives an empty
    // list rather than nothing. One entry that is not exactly two finite numbers within ±180
    // longitude and ±90 latitude rejects the whole text; for example "116.4,39.9;117,40;" gives
    // two points.
    for (const QString &entry : text.split(QLatin1Char(';'), Qt::SkipEmptyParts)) {
        const QStringList f = entry.split(QLatin1Char(','));
        if (f.size() != 2)
            return std::nullopt;
        bool okLon = false, okLat = false;
        const GeoPoint p{f[0].trimmed().toDouble(&okLon), f[1].trimmed().toDouble(&okLat)};
        if (!okLon || !okLat || !std::isfinite(p.lon) || !std::isfinite(p.lat) || std::abs(p.lat) > 90
            || std::abs(p.lon) > 180)
            return std::nullopt;
        points.append(p);
    }
    return points;
}

double GreatCircleMetres(const GeoPoint &a, const GeoPoint &b)
{
    const double dLat = radians(b.lat - a.lat);
    const double dLon = radians(b.lon - a.lon);
    const double h = std::sin(dLat / 2) * std::sin(dLat / 2)
                     + std::cos(radians(a.lat)) * std::cos(radians(b.lat)) * std::sin(dLon / 2) * std::sin(dLon / 2);
    // Haversine formula. Rounding can push sqrt(h) just above 1, where asin would return NaN, so
    // it is clamped. One degree of latitude comes out at about 111 195 m.
    return 2 * kEarthRadiusMetres * std::asin(std::min(1.0, std::sqrt(h)));
}

namespace {

// Shoelace area on a local projection around the points' mean latitude: good to well under
// one per cent for the city-sized shapes fences are.
double planarAreaKm2(const QList<GeoPoint> &ring)
{
    // Callers pass at least three points, so the division by the ring size never sees zero.
    double meanLat = 0;
    for (const GeoPoint &p : ring)
        meanLat += p.lat;
    meanLat /= ring.size();
    // One degree of longitude shrinks with the cosine of the mean latitude: at 40° it is about
    // 85.2 km against 111.2 km for a degree of latitude.
    const double kx = kEarthRadiusMetres * std::cos(radians(meanLat)) * std::numbers::pi / 180.0;
    const double ky = kEarthRadiusMetres * std::numbers::pi / 180.0;
    double twice = 0;
    for (qsizetype i = 0; i < ring.size(); ++i) {
        const GeoPoint &a = ring[i];
        // The modulo pairs the last point with the first, which closes the ring without repeating
        // a point.
        const GeoPoint &b = ring[(i + 1) % ring.size()];
        twice += (a.lon * kx) * (b.lat * ky) - (b.lon * kx) * (a.lat * ky);
    }
    // The absolute value makes the result independent of clockwise or anticlockwise order. Halving
    // completes the shoelace formula, and dividing by 1e6 turns m² into km².
    return std::abs(twice) / 2 / 1e6;
}

} // namespace

std::optional<double> GeofenceAreaKm2(int areatype, const QString &points)
{
    // A circle's points text is "radius;lon,lat" with the radius in metres; a radius of 1000 gives
    // π km², about 3.142. Exactly one centre point is required, and a negative or non-finite
    // radius gives nothing.
    if (areatype == 1) {
        const qsizetype semi = points.indexOf(QLatin1Char(';'));
        if (semi < 0)
            return std::nullopt;
        bool ok = false;
        const double radius = points.left(semi).trimmed().toDouble(&ok);
        const auto centre = ParseGeoPoints(points.mid(semi + 1));
        if (!ok || !std::isfinite(radius) || radius < 0 || !centre || centre->size() != 1)
            return std::nullopt;
        return std::numbers::pi * radius * radius / 1e6;
    }
    const auto p = ParseGeoPoints(points);
    if (!p)
        return std::nullopt;
    if (areatype == 0) {
        if (p->size() != 2)
            return std::nullopt;
        const GeoPoint a = (*p)[0], b = (*p)[1];
        // A rectangle is stored as two opposite corners; it is expanded to four corners in ring
        // order so that the shoelace sum sees a simple quadrilateral.
        return planarAreaKm2({a, GeoPoint{b.lon, a.lat}, b, GeoPoint{a.lon, b.lat}});
    }
    if (areatype == 2) {
        if (p->size() < 3)
            return std::nullopt;
        return planarAreaKm2(*p);
    }
    // Route lines (type 3) and unknown types have no area.
    return std::nullopt;
}

std::optional<double> RouteLengthKm(const QString &points)
{
    const auto p = ParseGeoPoints(points);
    // At least two points are needed to form a leg.
    if (!p || p->size() < 2)
        return std::nullopt;
    double metres = 0;
    // Each leg is measured on the great circle between consecutive points, and the legs are
    // summed, so the result follows the route's turns.
    for (qsizetype i = 1; i < p->size(); ++i)
        metres += GreatCircleMetres((*p)[i - 1], (*p)[i]);
    return metres / 1000;
}
