/*
 * Parses, checks and evaluates geofence records. parseShape turns a shape text into a Shape with
 * its points and a bounding box; contains tests a position against that box first and then the
 * exact shape; insidePoint picks a position inside it. Validity times are read by readStamp into
 * optional date and time parts: validTimes checks them and activeAt applies them to a moment.
 * validate runs the record checks in a fixed order, stops at the first failure and leaves its
 * message in *why. Great-circle distances use a sphere, and short spans use flat degree-to-metre
 * scaling.
 */
#include "sim/geofence.h"

#include <QStringList>

#include <algorithm>
#include <cmath>

namespace Fencing {

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr double kEarthRadius = 6371008.8;
// Length of one degree of latitude, and of longitude at the equator, on this sphere: about 111195
// m.
constexpr double kMetresPerDegree = kEarthRadius * kPi / 180.0;

double rad(double deg)
{
    return deg * kPi / 180.0;
}

// Rejects text that does not read as a number, and also infinities and NaN, so later range checks
// always compare finite values.
std::optional<double> number(const QString &text)
{
    bool ok = false;
    const double v = text.trimmed().toDouble(&ok);
    if (!ok || !std::isfinite(v))
        return std::nullopt;
    return v;
}

// Expects exactly "lng,lat", longitude first; a third field, or a coordinate outside ±180 or ±90,
// gives nothing. Example: "116.4,39.9" gives lng 116.4 and lat 39.9.
std::optional<Point> readPoint(const QString &text)
{
    const QStringList f = text.split(QLatin1Char(','));
    if (f.size() != 2)
        return std::nullopt;
    const auto lng = number(f[0]);
    const auto lat = number(f[1]);
    if (!lng || !lat || *lng < -180 || *lng > 180 || *lat < -90 || *lat > 90)
        return std::nullopt;
    return Point{*lng, *lat};
}

// "a;b;c;" -> a, b, c; an empty entry is allowed only at the end.
std::optional<QStringList> entries(const QString &text)
{
    QStringList parts = text.trimmed().split(QLatin1Char(';'));
    // Only one trailing empty entry is dropped: "a;;" leaves "a" and "", and the loop below then
    // refuses it. Text of only ";" or spaces gives an empty list.
    if (!parts.isEmpty() && parts.last().trimmed().isEmpty())
        parts.removeLast();
    for (const QString &p : parts)
        if (p.trimmed().isEmpty())
            return std::nullopt;
    return parts;
}

// Degrees of longitude that span `metres` at latitudes up to |lat| + the span in latitude.
double lngDegrees(double metres, double lat)
{
    // Uses the widest latitude the widened span can reach, capped below the pole so cos never
    // reaches zero. Example: 50 m at lat 40 gives worst ≈ 40.00045° and 50 / (111195 × 0.766) ≈
    // 0.000587°.
    const double worst = std::min(89.999, std::fabs(lat) + metres / kMetresPerDegree);
    return metres / (kMetresPerDegree * std::cos(rad(worst)));
}

Box boxOf(const QVector<Point> &pts)
{
    // Precondition: pts is not empty, because the first point seeds all four edges.
    Box b{pts[0].lng, pts[0].lat, pts[0].lng, pts[0].lat};
    for (const Point &p : pts) {
        b.west = std::min(b.west, p.lng);
        b.east = std::max(b.east, p.lng);
        b.south = std::min(b.south, p.lat);
        b.north = std::max(b.north, p.lat);
    }
    return b;
}

Box widen(Box b, double metres)
{
    const double dLat = metres / kMetresPerDegree;
    // Latitude padding is the same everywhere. Longitude padding uses the edge with the larger
    // |lat|, which needs the most degrees. South and north are clamped to the poles; west and east
    // are not clamped.
    const double dLng = lngDegrees(metres, std::max(std::fabs(b.south), std::fabs(b.north)));
    b.west -= dLng;
    b.east += dLng;
    b.south = std::max(-90.0, b.south - dLat);
    b.north = std::min(90.0, b.north + dLat);
    return b;
}

bool onSegment(const Point &p, const Point &a, const Point &b)
{
    // cross is the 2D cross product of a→b and a→p in degrees. Near zero means p lies on the line
    // through a and b, and the range test then keeps p between a and b.
    const double cross = (b.lng - a.lng) * (p.lat - a.lat) - (b.lat - a.lat) * (p.lng - a.lng);
    if (std::fabs(cross) > 1e-12)
        return false;
    return p.lng >= std::min(a.lng, b.lng) - 1e-12 && p.lng <= std::max(a.lng, b.lng) + 1e-12
           && p.lat >= std::min(a.lat, b.lat) - 1e-12 && p.lat <= std::max(a.lat, b.lat) + 1e-12;
}

bool inPolygon(const QVector<Point> &v, const Point &p)
{
    const qsizetype n = v.size();
    // j trails i by one and starts at the last vertex, so each pair (v[j], v[i]) is one edge, the
    // closing edge included. Border points return here, before the parity test.
    for (qsizetype i = 0, j = n - 1; i < n; j = i++)
        if (onSegment(p, v[j], v[i]))
            return true;
    // Even-odd rule: a ray to the east crosses the border an odd number of times from inside.
    bool inside = false;
    for (qsizetype i = 0, j = n - 1; i < n; j = i++) {
        const Point &a = v[i];
        const Point &b = v[j];
        // Only edges that straddle p's latitude count. Because the comparison is strict at both
        // ends, a vertex exactly on the ray is counted once, and horizontal edges are skipped, so
        // the division below never divides by zero.
        if ((a.lat > p.lat) != (b.lat > p.lat)) {
            // x is the longitude where the edge crosses p's latitude; a crossing east of p flips
            // the parity.
            const double x = a.lng + (p.lat - a.lat) * (b.lng - a.lng) / (b.lat - a.lat);
            if (p.lng < x)
                inside = !inside;
        }
    }
    return inside;
}

// Distance from p to the section a-b in metres, on a plane tangent at p (sections of a route
// are short against the earth's radius).
double segmentDistance(const Point &p, const Point &a, const Point &b)
{
    // k scales degrees of longitude to metres at p's latitude. p becomes the origin, so a and b
    // are offsets in metres.
    const double k = std::cos(rad(p.lat)) * kMetresPerDegree;
    const double ax = (a.lng - p.lng) * k, ay = (a.lat - p.lat) * kMetresPerDegree;
    const double bx = (b.lng - p.lng) * k, by = (b.lat - p.lat) * kMetresPerDegree;
    const double dx = bx - ax, dy = by - ay;
    const double len2 = dx * dx + dy * dy;
    // t is where the origin projects onto a→b, as a fraction of its length. Clamping picks the
    // nearer end when the foot falls outside the section, and a zero-length section uses a.
    // Example: a=(-30,40), b=(30,40) gives t=0.5, nearest (0,40), distance 40 m.
    double t = len2 > 0 ? -(ax * dx + ay * dy) / len2 : 0;
    t = std::clamp(t, 0.0, 1.0);
    const double x = ax + t * dx, y = ay + t * dy;
    return std::sqrt(x * x + y * y);
}

// Parts of a yymmddhhmmss text. A flag is false when that six-digit part is all zeros, and the
// QDate or QTime beside it then stays default.
struct Stamp
{
    bool hasDate = false;
    QDate date;
    bool hasTime = false;
    QTime time;
};

std::optional<Stamp> readStamp(const QString &text)
{
    // Exactly twelve ASCII digits; the code check rejects digits of other scripts that isDigit
    // accepts.
    if (text.size() != 12
        || !std::all_of(text.begin(), text.end(), [](QChar c) { return c.isDigit() && c.unicode() < 128; }))
        return std::nullopt;
    Stamp s;
    const auto n = [&](int at) { return text.mid(at, 2).toInt(); };
    if (text.left(6) != QLatin1String("000000")) {
        s.hasDate = true;
        // Two-digit years map to 2000–2099. QDate refuses impossible days, so a date part of
        // 230230 gives nothing.
        s.date = QDate(2000 + n(0), n(2), n(4));
        if (!s.date.isValid())
            return std::nullopt;
    }
    if (text.mid(6) != QLatin1String("000000")) {
        s.hasTime = true;
        // Hours run 0–23, so a time part of 240000 gives nothing.
        s.time = QTime(n(6), n(8), n(10));
        if (!s.time.isValid())
            return std::nullopt;
    }
    return s;
}

// The end used when an end time part is all zeros, so the day's last second still counts.
const QTime kEndOfDay(23, 59, 59);

} // namespace

double distanceMetres(const Point &a, const Point &b)
{
    const double dLat = rad(b.lat - a.lat);
    const double dLng = rad(b.lng - a.lng);
    // Haversine: h is the squared half chord. The min keeps asin defined when rounding pushes h
    // slightly above 1 for nearly antipodal points.
    const double h = std::sin(dLat / 2) * std::sin(dLat / 2)
                     + std::cos(rad(a.lat)) * std::cos(rad(b.lat)) * std::sin(dLng / 2) * std::sin(dLng / 2);
    return 2 * kEarthRadius * std::asin(std::min(1.0, std::sqrt(h)));
}

std::optional<Shape> parseShape(int areaType, const QString &text, QString *why)
{
    // fail stores the message only when why is given, and it always returns nothing. The first
    // failing check wins, in the order written below.
    const auto fail = [why](const QString &message) -> std::optional<Shape> {
        if (why)
            *why = message;
        return std::nullopt;
    };
    if (areaType < 0 || areaType > 3)
        return fail(QStringLiteral("区域类型错误"));
    if (text.trimmed().isEmpty())
        return fail(QStringLiteral("区域坐标为空"));
    // The length limit is checked before splitting, so the work stays bounded.
    if (text.size() > kMaxPointsText)
        return fail(QStringLiteral("区域坐标过长"));
    const auto parts = entries(text);
    if (!parts)
        return fail(QStringLiteral("区域坐标格式错误：坐标之间有空项"));
    Shape s;
    s.kind = Kind(areaType);
    int first = 0;
    // For a circle the first entry is the radius and points start at index 1. So "1000;116.4,39.9"
    // gives radius 1000 m and one centre point.
    if (s.kind == Kind::Circle) {
        if (parts->size() != 2)
            return fail(QStringLiteral("圆形区域的坐标应为“半径;经度,纬度”"));
        const auto r = number(parts->at(0));
        if (!r || *r <= 0 || *r > kMaxRadiusMetres)
            return fail(QStringLiteral("圆形区域的半径无效（应为0到500000米）"));
        s.radiusMetres = *r;
        first = 1;
    }
    // The point limit does not count the circle's radius entry.
    if (parts->size() - first > kMaxPoints)
        return fail(QStringLiteral("区域坐标点不能超过%1个").arg(kMaxPoints));
    for (qsizetype i = first; i < parts->size(); ++i) {
        const auto p = readPoint(parts->at(i));
        if (!p)
            return fail(QStringLiteral("第%1个坐标无效：%2").arg(i - first + 1).arg(parts->at(i).left(40)));
        s.points.append(*p);
    }
    switch (s.kind) {
    case Kind::Rectangle:
        if (s.points.size() != 2)
            return fail(QStringLiteral("矩形区域的坐标应为两个对角点"));
        s.box = boxOf(s.points);
        // Corners on one meridian or one parallel would give a box of zero width or zero height.
        if (s.box.west == s.box.east || s.box.south == s.box.north)
            return fail(QStringLiteral("矩形区域的两个角点不能在同一经线或纬线上"));
        break;
    case Kind::Circle:
        s.box = widen(boxOf(s.points), s.radiusMetres);
        break;
    case Kind::Polygon: {
        if (s.points.size() < 3)
            return fail(QStringLiteral("多边形区域至少需要3个顶点"));
        // Twice the signed shoelace area, in degrees squared. Its sign depends on vertex order, so
        // only an exact zero is refused, as with (0,0),(1,1),(2,2).
        double area = 0;
        for (qsizetype i = 0, j = s.points.size() - 1; i < s.points.size(); j = i++)
            area += s.points[j].lng * s.points[i].lat - s.points[i].lng * s.points[j].lat;
        if (area == 0)
            return fail(QStringLiteral("多边形区域的面积为零"));
        s.box = boxOf(s.points);
        break;
    }
    case Kind::Route: {
        if (s.points.size() < 2)
            return fail(QStringLiteral("线路至少需要2个点"));
        const Box b = boxOf(s.points);
        if (b.west == b.east && b.south == b.north)
            return fail(QStringLiteral("线路的点不能都相同"));
        // Padding the box by the corridor half width lets positions up to 50 m off the line pass
        // the box test in contains.
        s.box = widen(b, kCorridorHalfWidthMetres);
        break;
    }
    }
    return s;
}

bool contains(const Shape &shape, const Point &p)
{
    // A cheap pre-test: parseShape built the box to hold every position the exact test below can
    // accept.
    if (!shape.box.contains(p))
        return false;
    switch (shape.kind) {
    case Kind::Rectangle:
        return true; // the box is the rectangle
    case Kind::Circle:
        // The circle's box was widened by the radius, so this distance test decides.
        return distanceMetres(shape.points[0], p) <= shape.radiusMetres;
    case Kind::Polygon:
        return inPolygon(shape.points, p);
    case Kind::Route: {
        // The extra 1e-6 m lets a position at exactly the half width still count after
        // floating-point rounding in segmentDistance.
        const double margin = kCorridorHalfWidthMetres + 1e-6;
        for (qsizetype i = 1; i < shape.points.size(); ++i) {
            const Point &a = shape.points[i - 1];
            const Point &b = shape.points[i];
            // The section's own box, widened, before the distance.
            if (!widen(boxOf({a, b}), kCorridorHalfWidthMetres).contains(p))
                continue;
            if (segmentDistance(p, a, b) <= margin)
                return true;
        }
        return false;
    }
    }
    return false;
}

// Precondition: the shape comes from parseShape, so a polygon has at least three vertices and a
// route at least two points.
Point insidePoint(const Shape &shape)
{
    switch (shape.kind) {
    case Kind::Rectangle:
        return {(shape.box.west + shape.box.east) / 2, (shape.box.south + shape.box.north) / 2};
    case Kind::Circle:
        return shape.points[0];
    case Kind::Route:
        // The middle of the first section is at distance 0 from the line, so it is inside the
        // corridor.
        return {(shape.points[0].lng + shape.points[1].lng) / 2,
                (shape.points[0].lat + shape.points[1].lat) / 2};
    case Kind::Polygon:
        break;
    }
    // A concave polygon may not hold its box's centre: the first point of a grid over the box
    // that is strictly inside, else the middle of a triangle of the first vertices.
    for (int n = 4; n <= 64; n *= 2) {
        for (int i = 1; i < n; ++i) {
            for (int j = 1; j < n; ++j) {
                const Point p{shape.box.west + (shape.box.east - shape.box.west) * i / n,
                              shape.box.south + (shape.box.north - shape.box.south) * j / n};
                if (inPolygon(shape.points, p))
                    return p;
            }
        }
    }
    const auto &v = shape.points;
    return {(v[0].lng + v[1].lng + v[2].lng) / 3, (v[0].lat + v[1].lat + v[2].lat) / 3};
}

// Without dates, no order is checked, because activeAt reads a start after the end as a window
// across midnight.
bool validTimes(const QString &start, const QString &end, QString *why)
{
    const auto fail = [why](const QString &message) {
        if (why)
            *why = message;
        return false;
    };
    const auto s = readStamp(start);
    if (!s)
        return fail(QStringLiteral("开始时间格式错误（应为12位数字yymmddhhmmss）"));
    const auto e = readStamp(end);
    if (!e)
        return fail(QStringLiteral("结束时间格式错误（应为12位数字yymmddhhmmss）"));
    if (s->hasDate != e->hasDate)
        return fail(QStringLiteral("开始日期和结束日期须同时设置"));
    if (s->hasDate) {
        // With dates, a missing start time means midnight and a missing end time the day's last
        // second. So 230101000000 to 230101000000 passes as the whole of that day.
        const QDateTime from(s->date, s->hasTime ? s->time : QTime(0, 0));
        const QDateTime to(e->date, e->hasTime ? e->time : kEndOfDay);
        if (to < from)
            return fail(QStringLiteral("结束时间必须大于或等于开始时间"));
    }
    return true;
}

bool activeAt(const QString &start, const QString &end, const QDateTime &t)
{
    const auto s = readStamp(start);
    const auto e = readStamp(end);
    // Stamps that do not read, or dates set on only one side, make the rule never apply.
    if (!s || !e || s->hasDate != e->hasDate)
        return false;
    if (s->hasDate) {
        const QDateTime from(s->date, s->hasTime ? s->time : QTime(0, 0));
        const QDateTime to(e->date, e->hasTime ? e->time : kEndOfDay);
        return t >= from && t <= to;
    }
    if (!s->hasTime && !e->hasTime)
        return true;
    const QTime from = s->hasTime ? s->time : QTime(0, 0);
    const QTime to = e->hasTime ? e->time : kEndOfDay;
    const QTime now = t.time();
    // Example: 220000 to 060000 gives from 22:00 > to 06:00, so 23:30 and 05:00 match and 12:00
    // does not.
    return from <= to ? now >= from && now <= to : now >= from || now <= to;
}

bool validate(const Fence &f, QString *why)
{
    const auto fail = [why](const QString &message) {
        if (why)
            *why = message;
        return false;
    };
    // Checks run in this order and stop at the first failure. parseShape and validTimes write
    // their own message into why.
    if (f.name.isEmpty())
        return fail(QStringLiteral("请输入区域名称"));
    if (f.name.size() > kMaxNameLength)
        return fail(QStringLiteral("区域名称不能超过%1个字").arg(kMaxNameLength));
    if (!parseShape(f.areaType, f.points, why))
        return false;
    // alarmType needs at least one bit set and no bit above AllBits (63).
    if (f.alarmType == 0)
        return fail(QStringLiteral("请至少选中一种报警开关"));
    if (f.alarmType < 0 || f.alarmType > AllBits)
        return fail(QStringLiteral("报警开关值无效"));
    int speed = 0;
    // An empty speed counts as 0; a non-empty speed must read as an integer from 0 to kMaxSpeed.
    if (!f.speed.isEmpty()) {
        bool ok = false;
        speed = f.speed.toInt(&ok);
        if (!ok || speed < 0 || speed > kMaxSpeed)
            return fail(QStringLiteral("限速值必须是0到%1的整数").arg(kMaxSpeed));
    }
    // The speed-limit bit needs a positive speed: alarmType 3 with an empty speed fails here.
    if ((f.alarmType & SpeedLimit) && speed <= 0)
        return fail(QStringLiteral("已选限速，请输入大于0的整形限速值"));
    if (f.speedTime < 0 || f.speedTime > kMaxSpeedTime)
        return fail(QStringLiteral("超速持续时间必须是0到%1秒").arg(kMaxSpeedTime));
    if (!validTimes(f.startTime, f.endTime, why))
        return false;
    if (f.remark.size() > kMaxRemarkLength)
        return fail(QStringLiteral("备注不能超过%1个字").arg(kMaxRemarkLength));
    if (f.sectionRules.size() > kMaxSectionRulesText)
        return fail(QStringLiteral("拐点速度过长"));
    const QStringList rules = f.sectionRules.split(QLatin1Char(';'));
    // kMaxPoints + 1 entries allow a trailing empty entry after kMaxPoints rules. Empty entries
    // anywhere are skipped below.
    if (rules.size() > kMaxPoints + 1)
        return fail(QStringLiteral("拐点速度不能超过%1项").arg(kMaxPoints));
    for (const QString &rule : rules) {
        if (rule.trimmed().isEmpty())
            continue;
        const QStringList fields = rule.split(QLatin1Char(','));
        // Each rule must be five non-negative integers, and the first must also be at most 3.
        bool ok = fields.size() == 5;
        for (int i = 0; ok && i < 5; ++i) {
            const int v = fields[i].trimmed().toInt(&ok);
            ok = ok && v >= 0 && (i != 0 || v <= 3);
        }
        if (!ok)
            return fail(QStringLiteral("拐点速度格式错误：%1").arg(rule.left(40)));
    }
    return true;
}

} // namespace Fencing
