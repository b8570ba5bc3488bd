// Geofence shapes, validity times and record checks, and how the simulated terminals evaluate
// fences and areas on their positions.
#include "sim/geofence.h"
#include "sim/simulator.h"

#include "app/gbk.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

#include <cmath>

using namespace Fencing;

namespace {

// The constant is written out by hand so the expected distances below use a fixed value.
constexpr double kPi = 3.14159265358979323846;
// Radius in metres of the sphere that the expected distances are built on. The Beijing to Shanghai
// check in the circle test needs the library to measure on this same radius to within a metre.
constexpr double kR = 6371008.8;
// Metres along a meridian per degree of latitude, on the sphere of the haversine.
constexpr double kMetresPerDegreeLat = kR * kPi / 180.0;

// The longitude difference at latitude `lat` whose great-circle distance is `metres`
// (the haversine solved for the longitude).
double lngForMetres(double metres, double lat)
{
    // Along a parallel the haversine gives sin(d/2R) = cos(lat)·sin(Δλ/2), which is solved here
    // for Δλ. At latitude 34, where cos is about 0.829, 1000 m gives about 0.01085 degrees. So one
    // degree of longitude there is only about 92.2 km, against about 111.2 km per degree of
    // latitude.
    return 2 * std::asin(std::sin(metres / (2 * kR)) / std::cos(lat * kPi / 180.0)) * 180.0 / kPi;
}

// Parses a shape text and reports the parser's reason as a test failure when it does not read. The
// other checks in the same test still run.
Shape shape(int type, const QString &text)
{
    QString why;
    const auto s = parseShape(type, text, &why);
    EXPECT_TRUE(s.has_value()) << text.toStdString() << ": " << why.toStdString();
    // If parsing failed, a default Shape comes back, so the containment checks that follow still
    // run and fail on their own.
    return s.value_or(Shape());
}

} // namespace

// Each case parses one shape and asks whether a point lies in it. Points exactly on a border or
// vertex count as inside for the rectangle and the polygon.
TEST(Geofence, PointsInsideAndOutsideEachShape)
{
    // A U-shaped (concave) polygon: two arms from y 1 to 3 around a notch between x 1 and 2.
    const QString u = QStringLiteral("113,34;116,34;116,37;115,37;115,35;114,35;114,37;113,37;");
    // The route runs east along latitude 34.0 for 0.01 degrees, about 922 m, then north along
    // longitude 113.01 for 0.01 degrees, about 1112 m. The corner is a bend of 90 degrees.
    const QString route = QStringLiteral("113.0,34.0;113.01,34.0;113.01,34.01;");
    // 40 m expressed in degrees of latitude, about 0.00036 with one degree being about 111195 m.
    const double north40 = 40 / kMetresPerDegreeLat;
    // Type codes as these cases use them: 0 rectangle from two corners, 1 circle, 2 polygon, 3
    // route corridor. Points are "lng,lat" pairs split by ';', and a trailing ';' is accepted. The
    // polygon case at (113.5, 35) lies on the latitude of the notch's floor edge, so a horizontal
    // scan from it runs along that edge. The bend point (113.005, 34.005) is about 556 m from the
    // first section and about 461 m from the second.
    struct Case
    {
        int type;
        QString points;
        double lng, lat;
        bool inside;
        const char *what;
    } cases[] = {
        // Rectangles: the corners in any order give the same rectangle; the border is inside.
        {0, QStringLiteral("113.0,34.0;113.1,34.1"), 113.05, 34.05, true, "centre"},
        {0, QStringLiteral("113.1,34.0;113.0,34.1"), 113.05, 34.05, true, "centre, other diagonal"},
        {0, QStringLiteral("113.1,34.1;113.0,34.0;"), 113.05, 34.05, true, "centre, corners swapped"},
        {0, QStringLiteral("113.1,34.1;113.0,34.0"), 113.0, 34.0, true, "corner"},
        {0, QStringLiteral("113.0,34.1;113.1,34.0"), 113.1, 34.05, true, "east edge"},
        {0, QStringLiteral("113.0,34.0;113.1,34.1"), 112.9999, 34.05, false, "just west"},
        {0, QStringLiteral("113.0,34.0;113.1,34.1"), 113.05, 34.1001, false, "just north"},
        // The concave polygon.
        {2, u, 113.5, 36, true, "left arm"},
        {2, u, 115.5, 36.5, true, "right arm"},
        {2, u, 114.5, 34.5, true, "base"},
        {2, u, 114.5, 36, false, "in the notch"},
        {2, u, 114.5, 37, false, "the notch's open top"},
        {2, u, 113.5, 35, true, "ray through the notch's floor"},
        {2, u, 114.5, 35, true, "on the notch's floor (edge)"},
        {2, u, 114, 36, true, "on the notch's side (edge)"},
        {2, u, 116, 35.5, true, "on the east edge"},
        {2, u, 115, 37, true, "a vertex"},
        {2, u, 116.5, 35, false, "east of it"},
        {2, u, 112.5, 35, false, "west of it"},
        // Route corridor, 50 m either side of each section.
        {3, route, 113.005, 34.0 + north40, true, "40 m north of the first section"},
        {3, route, 113.005, 34.0 - 49.5 / kMetresPerDegreeLat, true, "49.5 m south"},
        {3, route, 113.005, 34.0 - 50.5 / kMetresPerDegreeLat, false, "50.5 m south"},
        {3, route, 113.005, 34.0 + 60 / kMetresPerDegreeLat, false, "60 m north"},
        {3, route, 113.01 + lngForMetres(40, 34.005), 34.005, true, "40 m east of the second section"},
        {3, route, 113.0 - lngForMetres(45, 34.0), 34.0, true, "45 m before the start"},
        {3, route, 113.0 - lngForMetres(55, 34.0), 34.0, false, "55 m before the start"},
        {3, route, 113.005, 34.005, false, "inside the bend, 500 m off"},
    };
    // contains takes the point as {longitude, latitude}, in that order.
    for (const Case &c : cases)
        EXPECT_EQ(contains(shape(c.type, c.points), {c.lng, c.lat}), c.inside) << c.what;
}

// The circle's radius is in metres and is measured as a great-circle distance, so the east–west
// reach in degrees grows with the latitude.
TEST(Geofence, CircleUsesTheGreatCircleDistance)
{
    // For a circle the text is the radius first, then the centre.
    const Shape s = shape(1, QStringLiteral("1000;113.0,34.0"));
    struct Case
    {
        double lng, lat;
        bool inside;
    } cases[] = {
        {113.0, 34.0 + 999 / kMetresPerDegreeLat, true},
        {113.0, 34.0 + 1001 / kMetresPerDegreeLat, false},
        {113.0, 34.0 - 999.9 / kMetresPerDegreeLat, true},
        {113.0 + lngForMetres(999.9, 34.0), 34.0, true},
        {113.0 + lngForMetres(1000.1, 34.0), 34.0, false},
        // A flat degree-based distance would take 0.0105 degrees of longitude (about 968 m
        // here) for 1 km of latitude's scale, and call this point inside.
        {113.0 - 0.0109, 34.0, false},
        {113.0 - 0.0108, 34.0, true},
    };
    // At latitude 34, 0.0108 degrees west is about 995.6 m away and 0.0109 is about 1004.8 m.
    // These two cases sit either side of the 1000 m radius only when longitude is scaled by
    // cos(lat).
    for (const Case &c : cases)
        EXPECT_EQ(contains(s, {c.lng, c.lat}), c.inside) << c.lng << "," << c.lat;
    // Beijing to Shanghai on the sphere of radius 6371008.8 m.
    EXPECT_NEAR(distanceMetres({116.4074, 39.9042}, {121.4737, 31.2304}), 1067311.6, 1);
}

// Each bad text must fail to parse, and the reason must contain the given fragment. Only a
// fragment is matched, so the wording around it may change without breaking the test.
TEST(Geofence, ShapeTextsThatDoNotRead)
{
    QString many;
    // This makes one point more than kMaxPoints, so the limit is crossed by exactly one.
    for (int i = 0; i < kMaxPoints + 1; ++i)
        many += QStringLiteral("113.%1,34.%2;").arg(i % 100).arg(i % 97);
    // Coordinate errors name the 1-based position of the bad pair. An empty item between two ';'
    // is rejected, while a single trailing ';' is not. A pair with a space instead of a comma, or
    // with three numbers, is a bad coordinate.
    struct Case
    {
        int type;
        QString points;
        const char *why; // a part of the message
    } cases[] = {
        {0, QStringLiteral("113,34;113.1,34.1;113.2,34.2"), "两个对角点"},
        {0, QStringLiteral("113,34;113,34.1"), "同一经线"},
        {0, QStringLiteral("113,34"), "两个对角点"},
        {1, QStringLiteral("0;113,34"), "半径"},
        {1, QStringLiteral("abc;113,34"), "半径"},
        {1, QStringLiteral("113,34;500"), "半径"},
        {1, QStringLiteral("500;113,34;114,35"), "圆形"},
        {2, QStringLiteral("113,34;113.1,34;"), "至少需要3个"},
        {2, QStringLiteral("113,34;113.1,34;113.2,34;"), "面积为零"},
        {3, QStringLiteral("113,34;"), "至少需要2个"},
        {3, QStringLiteral("113,34;113,34;"), "都相同"},
        {2, QStringLiteral("181,34;113.1,34;113.2,34.1;"), "第1个坐标无效"},
        {2, QStringLiteral("113,34;113.1,-91;113.2,34.1;"), "第2个坐标无效"},
        {2, QStringLiteral("113,34;;113.2,34.1;"), "空项"},
        {2, QStringLiteral("113,34;nan,34;113.2,34.1;"), "第2个坐标无效"},
        {2, QStringLiteral("113,34;113.1 34;113.2,34.1;"), "第2个坐标无效"},
        {2, QStringLiteral("113,34,5;113.1,34;113.2,34.1;"), "第1个坐标无效"},
        {2, many, "不能超过500个"},
        {2, QStringLiteral(""), "为空"},
        {4, QStringLiteral("113,34;113.1,34.1"), "类型"},
    };
    for (const Case &c : cases) {
        QString why;
        // The text is cut to 60 characters for the message, because the oversize case is very
        // long.
        EXPECT_FALSE(parseShape(c.type, c.points, &why).has_value()) << c.points.left(60).toStdString();
        EXPECT_TRUE(why.contains(QString::fromUtf8(c.why))) << why.toStdString();
    }
}

// Start and end strings are checked by validTimes and then evaluated by activeAt at fixed
// instants. The inclusive edges are pinned to the second.
TEST(Geofence, ValidityTimes)
{
    // The instants are built in local time, the same kind noonPlus uses for the simulator.
    const auto at = [](int y, int mo, int d, int h, int mi, int s) {
        return QDateTime(QDate(y, mo, d), QTime(h, mi, s));
    };
    // The cases read each 12-digit string as two-digit year, month, day, hour, minute and second.
    // An all-zero date part means no date and an all-zero time part means no time, so all zeros on
    // both sides is always active. End times are inclusive: 17:00:00 is inside an 08:00–17:00
    // window and 17:00:01 is not.
    struct Case
    {
        QString start, end;
        QDateTime t;
        bool active;
    } cases[] = {
        {QStringLiteral("000000000000"), QStringLiteral("000000000000"), at(2024, 3, 5, 3, 0, 0), true},
        // A daily window: no dates.
        {QStringLiteral("000000080000"), QStringLiteral("000000170000"), at(2024, 3, 5, 7, 59, 59), false},
        {QStringLiteral("000000080000"), QStringLiteral("000000170000"), at(2024, 3, 5, 8, 0, 0), true},
        {QStringLiteral("000000080000"), QStringLiteral("000000170000"), at(2025, 1, 9, 17, 0, 0), true},
        {QStringLiteral("000000080000"), QStringLiteral("000000170000"), at(2024, 3, 5, 17, 0, 1), false},
        // Over midnight.
        {QStringLiteral("000000220000"), QStringLiteral("000000060000"), at(2024, 3, 5, 23, 0, 0), true},
        {QStringLiteral("000000220000"), QStringLiteral("000000060000"), at(2024, 3, 5, 5, 0, 0), true},
        {QStringLiteral("000000220000"), QStringLiteral("000000060000"), at(2024, 3, 5, 12, 0, 0), false},
        // No end time: to the end of the day.
        {QStringLiteral("000000083000"), QStringLiteral("000000000000"), at(2024, 3, 5, 23, 59, 59), true},
        {QStringLiteral("000000083000"), QStringLiteral("000000000000"), at(2024, 3, 5, 8, 29, 0), false},
        // Dates: whole days when no times are set.
        {QStringLiteral("240305000000"), QStringLiteral("240310000000"), at(2024, 3, 5, 0, 0, 0), true},
        {QStringLiteral("240305000000"), QStringLiteral("240310000000"), at(2024, 3, 10, 23, 59, 59), true},
        {QStringLiteral("240305000000"), QStringLiteral("240310000000"), at(2024, 3, 11, 0, 0, 0), false},
        {QStringLiteral("240305000000"), QStringLiteral("240310000000"), at(2024, 3, 4, 23, 59, 59), false},
        // Dates with times: one stretch from the start to the end.
        {QStringLiteral("240305083000"), QStringLiteral("240306170000"), at(2024, 3, 5, 8, 29, 59), false},
        {QStringLiteral("240305083000"), QStringLiteral("240306170000"), at(2024, 3, 6, 3, 0, 0), true},
        {QStringLiteral("240305083000"), QStringLiteral("240306170000"), at(2024, 3, 6, 17, 0, 1), false},
    };
    for (const Case &c : cases) {
        // A null reason pointer is accepted when the times are valid.
        EXPECT_TRUE(validTimes(c.start, c.end, nullptr)) << c.start.toStdString();
        EXPECT_EQ(activeAt(c.start, c.end, c.t), c.active)
            << c.start.toStdString() << "-" << c.end.toStdString() << " at " << c.t.toString().toStdString();
    }

    // Invalid pairs: a wrong length, a non-digit, month 13, hour 25, minute 61, a date on only one
    // side, a start not before the end, and full-width digits.
    struct Bad
    {
        QString start, end;
        const char *why;
    } bad[] = {
        {QStringLiteral("24030500000"), QStringLiteral("000000000000"), "开始时间格式错误"},
        {QStringLiteral("000000000000"), QStringLiteral("2403050000a0"), "结束时间格式错误"},
        {QStringLiteral("241305000000"), QStringLiteral("241306000000"), "开始时间格式错误"},
        {QStringLiteral("000000250000"), QStringLiteral("000000000000"), "开始时间格式错误"},
        {QStringLiteral("000000000000"), QStringLiteral("000000126100"), "结束时间格式错误"},
        {QStringLiteral("240305000000"), QStringLiteral("000000000000"), "同时设置"},
        {QStringLiteral("000000080000"), QStringLiteral("240305000000"), "同时设置"},
        {QStringLiteral("240310000000"), QStringLiteral("240305000000"), "大于或等于"},
        {QStringLiteral("240305170000"), QStringLiteral("240305080000"), "大于或等于"},
        {QStringLiteral("２４０３０５000000"), QStringLiteral("000000000000"), "开始时间格式错误"},
    };
    for (const Bad &b : bad) {
        QString why;
        EXPECT_FALSE(validTimes(b.start, b.end, &why)) << b.start.toStdString() << "-" << b.end.toStdString();
        EXPECT_TRUE(why.contains(QString::fromUtf8(b.why))) << why.toStdString();
        // For invalid times activeAt must report inactive. The exception is the ordering errors,
        // whose message contains "大于"; for those, activeAt's result is left unchecked.
        EXPECT_FALSE(activeAt(b.start, b.end, QDateTime::currentDateTime())
                     && !why.contains(QStringLiteral("大于")));
    }
}

// A known-good fence record is changed one field at a time, and validate must reject each change
// with a matching reason.
TEST(Geofence, RecordChecks)
{
    Fence good;
    good.name = QStringLiteral("郑州东站");
    good.areaType = 0;
    good.points = QStringLiteral("113.0,34.0;113.1,34.1");
    // Alarm switches 8, 32 and 2. Bit 2 is the speed-limit switch, which is why the speed and its
    // duration are set.
    good.alarmType = 8 | 32 | 2;
    good.speed = QStringLiteral("60");
    good.speedTime = 10;
    // Each rule is five comma-separated numbers. The empty item between ";;" is accepted here,
    // unlike in shape texts.
    good.sectionRules = QStringLiteral("3,600,60,80,10;;1,0,0,0,0;");
    QString why;
    EXPECT_TRUE(validate(good, &why)) << why.toStdString();

    // Each change is applied to a fresh copy of the good record, so only one field is wrong at a
    // time.
    struct Case
    {
        std::function<void(Fence &)> change;
        const char *why;
    } cases[] = {
        {[](Fence &f) { f.name.clear(); }, "请输入区域名称"},
        {[](Fence &f) { f.name = QString(51, QChar(0x56F4)); }, "不能超过50个字"},
        {[](Fence &f) { f.alarmType = 0; }, "至少选中一种"},
        {[](Fence &f) { f.alarmType = 64; }, "报警开关值无效"},
        {[](Fence &f) { f.speed = QStringLiteral("6o"); }, "限速值"},
        {[](Fence &f) { f.speed = QStringLiteral("301"); }, "限速值"},
        {[](Fence &f) { f.speed.clear(); }, "大于0"},
        {[](Fence &f) { f.speed = QStringLiteral("0"); }, "大于0"},
        {[](Fence &f) { f.speedTime = -1; }, "超速持续时间"},
        {[](Fence &f) { f.speedTime = 86401; }, "超速持续时间"},
        {[](Fence &f) { f.startTime = QStringLiteral("2403"); }, "开始时间格式错误"},
        {[](Fence &f) { f.remark = QString(201, QLatin1Char('x')); }, "备注"},
        {[](Fence &f) { f.sectionRules = QStringLiteral("3,600,60,80;"); }, "拐点速度格式错误"},
        {[](Fence &f) { f.sectionRules = QStringLiteral("4,600,60,80,10;"); }, "拐点速度格式错误"},
        {[](Fence &f) { f.sectionRules = QStringLiteral("1,-5,0,0,0;"); }, "拐点速度格式错误"},
        {[](Fence &f) { f.points = QStringLiteral("113.0,34.0"); }, "两个对角点"},
        {[](Fence &f) { f.areaType = 1; }, "圆形"},
    };
    for (const Case &c : cases) {
        Fence f = good;
        c.change(f);
        // why is cleared before each case so the contains check sees only this case's message.
        why.clear();
        EXPECT_FALSE(validate(f, &why)) << c.why;
        EXPECT_TRUE(why.contains(QString::fromUtf8(c.why))) << why.toStdString();
    }
    // Without the speed limit switch the speed may be left empty.
    Fence noLimit = good;
    // With bit 2 off, an empty speed passes. With bit 2 on, the empty speed and "0" cases above
    // fail.
    noLimit.alarmType = 8;
    noLimit.speed.clear();
    EXPECT_TRUE(validate(noLimit, &why)) << why.toStdString();
}

namespace {

// A three-line place table in GBK, enough for the simulator to be built.
PlaceTable places()
{
    return PlaceTable::fromText(Gbk::encode(
        QStringLiteral("0,1,中国,0,0,0\r\n1,2,河南省,0,0,1\r\n2,3,郑州市,40914000,12513600,2\r\n")));
}

// Builds the single vehicle every simulator here gets. It is terminal index 0 in all the calls
// below.
Store::Vehicle vehicle()
{
    Store::Vehicle v;
    v.id = 1;
    v.plate = QStringLiteral("豫A1");
    v.terminal = QStringLiteral("T1");
    v.speedLimit = 250; // no overspeed of the vehicle's own
    v.homeLng = 113.65;
    v.homeLat = 34.76;
    return v;
}

// Turns off every random event, such as stops, lost fixes, random alarms, going offline and driver
// cards. The alarm field then changes only through the fences, areas and speed limits under test.
Simulator::Options quiet()
{
    Simulator::Options o;
    o.stopChance = 0;
    o.noFixShare = 0;
    o.alarmChance = 0;
    o.offlineChance = 0;
    o.driverCardChance = 0;
    return o;
}

// 2024-03-05 12:00 local, plus seconds.
qint64 noonPlus(int seconds)
{
    // Multiplying by 1000LL keeps the product in 64 bits however large the seconds are.
    return QDateTime(QDate(2024, 3, 5), QTime(12, 0)).toMSecsSinceEpoch() + seconds * 1000LL;
}

// The same 0.1 by 0.1 degree rectangle as in the first test, with only the alarm switches chosen
// by the caller.
Fence square(int id, int alarmType)
{
    Fence f;
    f.id = id;
    f.name = QStringLiteral("方形%1").arg(id);
    f.areaType = 0;
    f.points = QStringLiteral("113.0,34.0;113.1,34.1");
    f.alarmType = alarmType;
    return f;
}

// kOut is 0.1 degrees west of the square, kIn is its centre and kOut2 is 0.1 degrees east. All
// three have a speed of 40, below the 250 limit of vehicle().
const Simulator::Waypoint kOut{112.9, 34.05, 40}, kIn{113.05, 34.05, 40}, kOut2{113.2, 34.05, 40};

// Field 9 of the reports of these positions, one report every 5 s from noon.
QStringList alarmsAlong(Simulator &sim, const QVector<Simulator::Waypoint> &path, int firstSecond = 0)
{
    // The path is laid out one waypoint every 5000 ms from the first second. Report i is then
    // asked for at the moment waypoint i is reached.
    sim.followPath(0, path, 5000, noonPlus(firstSecond));
    QStringList out;
    for (int i = 0; i < path.size(); ++i) {
        const auto r = sim.reportNow(0, noonPlus(firstSecond + i * 5));
        // The decoded line loses its first ten characters before it is split. value(9) gives an
        // empty string when the report has fewer fields.
        out.append(Gbk::decode(r.line).mid(10).split(QLatin1Char(',')).value(9));
    }
    return out;
}

} // namespace

// An alarm appears in field 9 only on the report where the crossing happens. The next report on
// the same side shows "0" again.
TEST(FenceEvaluation, BorderCrossingsByAlarmSwitches)
{
    const PlaceTable table = places();
    const QString none = QStringLiteral("0"), in = QStringLiteral("驶入报警"),
                  out = QStringLiteral("驶出报警");
    struct Case
    {
        int alarmType;
        QVector<Simulator::Waypoint> path;
        QStringList field9;
        int notices;
    } cases[] = {
        {8 | 32, {kOut, kIn, kIn, kOut2}, {none, in, none, out}, 0},
        {8, {kOut, kIn, kIn, kOut2}, {none, in, none, none}, 0},
        {32, {kOut, kIn, kOut2, kIn}, {none, none, out, none}, 0},
        // Only the driver is told: no alarm for the platform, a notice for each crossing.
        {4 | 16, {kOut, kIn, kOut2}, {none, none, none}, 2},
        // The first position only sets the side.
        {8 | 32, {kIn, kOut, kIn}, {none, out, in}, 0},
        // A speed limit alone raises no border alarm.
        {2, {kOut, kIn, kOut2}, {none, none, none}, 0},
    };
    // A fresh simulator for each case, so no side or alarm state carries over between cases.
    for (const Case &c : cases) {
        Simulator sim(table, {vehicle()}, quiet());
        Fence f = square(7, c.alarmType);
        // The speed of 80 is above the 40 of every waypoint, so the speed-limit case raises
        // nothing through speed either.
        f.speed = QStringLiteral("80");
        sim.setFence(f);
        sim.assignFences(0, {7});
        QSignalSpy notices(&sim, &Simulator::fenceNotice);
        QSignalSpy raised(&sim, &Simulator::alarmRaised);
        EXPECT_EQ(alarmsAlong(sim, c.path), c.field9) << "alarmtype " << c.alarmType;
        EXPECT_EQ(notices.size(), c.notices) << "alarmtype " << c.alarmType;
        // Every entry in field 9 that is not "0" must have been raised as exactly one alarmRaised
        // signal. Driver notices go only to fenceNotice.
        EXPECT_EQ(raised.size(), c.field9.size() - c.field9.count(none)) << "alarmtype " << c.alarmType;
    }
}

// All reports fall at 12:00:00 and 12:00:05 on 2024-03-05. Each period either covers that time or
// does not.
TEST(FenceEvaluation, TimeSwitchLimitsTheRuleToItsPeriod)
{
    const PlaceTable table = places();
    struct Case
    {
        QString start, end;
        bool alarm;
    } cases[] = {
        {QStringLiteral("000000080000"), QStringLiteral("000000100000"), false},
        {QStringLiteral("000000110000"), QStringLiteral("000000130000"), true},
        {QStringLiteral("240305000000"), QStringLiteral("240305000000"), true},
        {QStringLiteral("240306000000"), QStringLiteral("240307000000"), false},
    };
    for (const Case &c : cases) {
        Simulator sim(table, {vehicle()}, quiet());
        // Bit 1 is the time switch, and bit 8 gives the entering alarm that shows whether the rule
        // was active.
        Fence f = square(3, 1 | 8);
        f.startTime = c.start;
        f.endTime = c.end;
        sim.setFence(f);
        sim.assignFences(0, {3});
        // The entering shows on the second report, so field9.value(1) decides the case.
        const QStringList field9 = alarmsAlong(sim, {kOut, kIn});
        EXPECT_EQ(field9.value(1), c.alarm ? QStringLiteral("驶入报警") : QStringLiteral("0"))
            << c.start.toStdString();
    }
    // Without the time switch the period does not matter.
    Simulator sim(table, {vehicle()}, quiet());
    Fence f = square(3, 8);
    f.startTime = QStringLiteral("000000080000");
    f.endTime = QStringLiteral("000000100000");
    sim.setFence(f);
    sim.assignFences(0, {3});
    EXPECT_EQ(alarmsAlong(sim, {kOut, kIn}).value(1), QStringLiteral("驶入报警"));
}

// The reports fall at 0, 5, 10 and so on, up to 45 s. The speed passes 60 at 0 s, and 10 s later,
// at 10 s, the alarm shows once; 15 s shows nothing. At 20 s the speed of 50 resets the count.
// From 25 s it passes again, but at 35 s, when 10 s would be reached, the vehicle is outside at
// 112.9, so nothing is raised.
TEST(FenceEvaluation, SpeedLimitMayBePassedForItsDuration)
{
    const PlaceTable table = places();
    Simulator sim(table, {vehicle()}, quiet());
    Fence f = square(5, 2);
    f.speed = QStringLiteral("60");
    f.speedTime = 10;
    sim.setFence(f);
    sim.assignFences(0, {5});
    // A waypoint at the square's centre with the given speed.
    const auto in = [](double speed) { return Simulator::Waypoint{113.05, 34.05, speed}; };
    const QString none = QStringLiteral("0"), over = QStringLiteral("超速报警");
    // One report every 5 s: over the limit from 0 s, the alarm at 10 s, once; below the limit
    // at 20 s starts again; outside the fence the limit does not hold.
    const QVector<Simulator::Waypoint> path = {in(70),
                                               in(70),
                                               in(75),
                                               in(70),
                                               in(50),
                                               in(70),
                                               in(70),
                                               {112.9, 34.05, 100},
                                               {112.9, 34.05, 100},
                                               {112.9, 34.05, 100}};
    EXPECT_EQ(alarmsAlong(sim, path),
              (QStringList{none, none, over, none, none, none, none, none, none, none}));
    // The next stretch of speeding raises it again after its 10 s.
    EXPECT_EQ(alarmsAlong(sim, {in(61), in(61), in(61)}, 100), (QStringList{none, none, over}));

    // No duration: at once.
    Simulator now(table, {vehicle()}, quiet());
    // The same fence, with the duration set to 0, goes to a new simulator. Then 61 raises at once
    // and 60 does not, so only a speed above the limit counts.
    f.speedTime = 0;
    now.setFence(f);
    now.assignFences(0, {5});
    EXPECT_EQ(alarmsAlong(now, {in(61), in(60)}), (QStringList{over, none}));
}

// The area's trigger time of 10 s must pass on the new side before its alarm shows, and it shows
// once.
TEST(FenceEvaluation, AreaAlarmsFireAfterTheTriggerTime)
{
    const PlaceTable table = places();
    // The box covers the same ground as square().
    const Box box{113.0, 34.0, 113.1, 34.1};
    const QString none = QStringLiteral("0");
    struct Case
    {
        QChar kind;
        QVector<Simulator::Waypoint> path; // a report every 5 s
        QStringList field9;
    } cases[] = {
        // Leaving: out at 5 s; 10 s later (15 s) the alarm, once.
        {u'O', {kIn, kOut, kOut, kOut, kOut}, {none, none, none, QStringLiteral("驶出报警"), none}},
        // Back inside before the trigger time: nothing.
        {u'O', {kIn, kOut, kIn, kOut}, {none, none, none, none}},
        {u'I', {kOut, kIn, kIn, kIn, kIn}, {none, none, none, QStringLiteral("驶入报警"), none}},
        // Starting inside is no entering.
        {u'I', {kIn, kIn, kIn, kIn}, {none, none, none, none}},
    };
    for (const Case &c : cases) {
        Simulator sim(table, {vehicle()}, quiet());
        // Terminal 0, area 5, kind 'O' for leaving or 'I' for entering, and a trigger time of 10.
        sim.setArea(0, 5, c.kind, box, 10);
        EXPECT_EQ(alarmsAlong(sim, c.path), c.field9) << QString(c.kind).toStdString();
    }
    // "D" cancels the area.
    Simulator sim(table, {vehicle()}, quiet());
    // The area is set and then cancelled with 'D' before any report, so leaving it later raises
    // nothing.
    sim.setArea(0, 5, u'O', box, 0);
    sim.setArea(0, 5, u'D', box, 0);
    EXPECT_EQ(alarmsAlong(sim, {kIn, kOut, kOut}), (QStringList{none, none, none}));
    // Cancelling also drops the area from the terminal's watch list.
    EXPECT_TRUE(sim.terminals()[0].watches.isEmpty());
}

// The terminal's watches list the assigned fences by id. The area follows them with fenceId 0.
TEST(FenceEvaluation, RemovedFencesAreNoLongerWatched)
{
    const PlaceTable table = places();
    Simulator sim(table, {vehicle()}, quiet());
    for (int id : {1, 2, 3})
        sim.setFence(square(id, 8));
    // The repeated 2 is watched only once, as the next check shows.
    sim.assignFences(0, {1, 2, 3, 2});
    sim.setArea(0, 9, u'O', {113.0, 34.0, 113.1, 34.1}, 30);
    const auto fences = [&] {
        QVector<int> ids;
        for (const auto &w : sim.terminals()[0].watches)
            ids.append(w.fenceId);
        return ids;
    };
    EXPECT_EQ(fences(), (QVector<int>{1, 2, 3, 0}));
    // Unassigning one fence leaves the order of the others as it was.
    sim.unassignFences(0, {2});
    EXPECT_EQ(fences(), (QVector<int>{1, 3, 0}));
    // Removing a fence from the simulator also drops it from every terminal's watches.
    sim.removeFence(3);
    EXPECT_EQ(fences(), (QVector<int>{1, 0}));
    sim.unassignFences(0, {}); // all fences, not the area
    EXPECT_EQ(fences(), (QVector<int>{0}));
    // With only area 9 left, which watches leaving with a 30 s trigger, driving into the square
    // raises nothing.
    EXPECT_EQ(alarmsAlong(sim, {kOut, kIn}), (QStringList{QStringLiteral("0"), QStringLiteral("0")}));
}

// Setting a fence again with a new shape treats the vehicle's side as unknown, and the next report
// only records it. A change that keeps the shape keeps the recorded side.
TEST(FenceEvaluation, AMovedBorderRaisesNoAlarmForAVehicleThatStayed)
{
    const PlaceTable table = places();
    Simulator sim(table, {vehicle()}, quiet());
    sim.setFence(square(6, 8 | 32));
    sim.assignFences(0, {6});
    // After this the vehicle is recorded as inside, at kIn.
    EXPECT_EQ(alarmsAlong(sim, {kOut, kIn}), (QStringList{QStringLiteral("0"), QStringLiteral("驶入报警")}));
    // The fence is redrawn away from the parked vehicle: no leaving alarm; entering it counts.
    Fence moved = square(6, 8 | 32);
    // The square moves 0.15 degrees east. kIn, at 113.05, is now outside it and kOut2, at 113.2,
    // inside.
    moved.points = QStringLiteral("113.15,34.0;113.25,34.1");
    sim.setFence(moved);
    // Starting at 20 s keeps the reports after the earlier ones, at 20 and 25 s.
    EXPECT_EQ(alarmsAlong(sim, {kIn, kOut2}, 20),
              (QStringList{QStringLiteral("0"), QStringLiteral("驶入报警")}));
    // Only the name or rules changed: the side is kept.
    moved.name = QStringLiteral("改名");
    sim.setFence(moved);
    // The vehicle was last inside, at kOut2, so going back to kIn at 40 s is a leaving.
    EXPECT_EQ(alarmsAlong(sim, {kIn}, 40), QStringList{QStringLiteral("驶出报警")});
}

// A fence alarm shows in field 9 for one report only. After it the vehicle's own overspeed shows
// again, but it is not raised a second time.
TEST(FenceEvaluation, TheVehiclesOwnOverspeedGoesOnAfterAFenceAlarm)
{
    const PlaceTable table = places();
    Store::Vehicle slow = vehicle();
    slow.speedLimit = 30;
    // A limit of 30 is below the 40 of every waypoint, so each report is over the vehicle's own
    // limit.
    Simulator sim(table, {slow}, quiet());
    sim.setFence(square(2, 8));
    sim.assignFences(0, {2});
    QSignalSpy raised(&sim, &Simulator::alarmRaised);
    // 40 km/h is over the vehicle's 30: its overspeed, the entering for one report, then the
    // overspeed again, raised only once.
    EXPECT_EQ(
        alarmsAlong(sim, {kOut, kIn, kIn}),
        (QStringList{QStringLiteral("超速报警"), QStringLiteral("驶入报警"), QStringLiteral("超速报警")}));
    QStringList kinds;
    for (const auto &args : raised)
        kinds.append(args.at(1).toString());
    // args.at(1) is the alarm's text in each alarmRaised signal.
    EXPECT_EQ(kinds, (QStringList{QStringLiteral("超速报警"), QStringLiteral("驶入报警")}));
}

// However many limits a report passes, whether the vehicle's own or any fence's, and in whatever
// order, only one overspeed alarm is raised over the whole stretch.
TEST(FenceEvaluation, OverspeedIsOneAlarmWhicheverLimitsArePassed)
{
    const PlaceTable table = places();
    const auto in = [](double speed) { return Simulator::Waypoint{113.05, 34.05, speed}; };
    const QString over = QStringLiteral("超速报警");
    struct Case
    {
        const char *what;
        int ownLimit;
        // All the fences are square(), so every waypoint is inside each of them.
        QVector<int> fenceLimits; // one speed-limited fence each, all around the path
        QVector<double> speeds;   // one report every 5 s, inside the fences
    } cases[] = {
        // Both limits passed in the same report.
        {"fence and own at once", 50, {60}, {90, 90, 90}},
        // The fence's limit first, then the vehicle's own while the first lasts.
        {"fence first", 80, {60}, {70, 90, 90}},
        // The vehicle's own first, then the fence's.
        {"own first", 50, {100}, {60, 110, 110}},
        // Two overlapping fences with limits.
        {"two fences", 200, {60, 70}, {65, 90, 90}},
    };
    for (const Case &c : cases) {
        Store::Vehicle v = vehicle();
        v.speedLimit = c.ownLimit;
        Simulator sim(table, {v}, quiet());
        QVector<int> ids;
        for (int limit : c.fenceLimits) {
            // The ids are 10 and up in order, and each fence has only the speed-limit switch.
            Fence f = square(10 + ids.size(), 2);
            f.speed = QString::number(limit);
            // A duration of 0 makes each fence's limit act on the first report over it.
            f.speedTime = 0;
            sim.setFence(f);
            ids.append(f.id);
        }
        sim.assignFences(0, ids);
        QSignalSpy raised(&sim, &Simulator::alarmRaised);
        QVector<Simulator::Waypoint> path;
        for (double speed : c.speeds)
            path.append(in(speed));
        alarmsAlong(sim, path);
        QStringList kinds;
        for (const auto &args : raised)
            kinds.append(args.at(1).toString());
        // The check reads only the signals; field 9 is not checked here.
        EXPECT_EQ(kinds, QStringList{over}) << c.what;
    }
}

// Each fence type gets a generated drive that starts far outside, passes the inside point and ends
// far outside. driveThrough fails until the fence is assigned to the terminal.
TEST(FenceEvaluation, DriveThroughCrossesEveryKindOfFence)
{
    const PlaceTable table = places();
    // In the order of the type codes: rectangle, circle with an 800 m radius, concave polygon, and
    // a route of two sections.
    const QString kinds[] = {
        QStringLiteral("113.0,34.0;113.1,34.1"),
        QStringLiteral("800;113.3,34.3"),
        QStringLiteral("113,34;113.3,34;113.3,34.3;113.2,34.3;113.2,34.1;113.1,34.1;113.1,34.3;113,34.3;"),
        QStringLiteral("113.0,34.0;113.02,34.02;113.05,34.0;"),
    };
    for (int type = 0; type < 4; ++type) {
        Simulator sim(table, {vehicle()}, quiet());
        Fence f = square(4, 8 | 32);
        f.areaType = type;
        f.points = kinds[type];
        sim.setFence(f);
        QString why;
        // The fence exists in the simulator but is not yet assigned to terminal 0, so the drive is
        // refused and its reason is given.
        EXPECT_FALSE(sim.driveThrough(0, 4, noonPlus(0), &why));
        EXPECT_TRUE(why.contains(QStringLiteral("未配置"))) << why.toStdString();
        sim.assignFences(0, {4});
        ASSERT_TRUE(sim.driveThrough(0, 4, noonPlus(0), &why)) << why.toStdString();
        QStringList field9;
        // The expectations take the drive to reach one position every 2 s from noon. So reports at
        // 0, 2, 4, 6 and 8 s fall on its five positions.
        for (int i = 0; i < 5; ++i)
            field9.append(
                Gbk::decode(sim.reportNow(0, noonPlus(2 * i)).line).mid(10).split(QLatin1Char(',')).value(9));
        // Far outside, halfway in, the inside point, halfway out (outside), far outside.
        EXPECT_EQ(field9, (QStringList{QStringLiteral("0"), QStringLiteral("0"), QStringLiteral("驶入报警"),
                                       QStringLiteral("驶出报警"), QStringLiteral("0")}))
            << "type " << type;
    }
}
