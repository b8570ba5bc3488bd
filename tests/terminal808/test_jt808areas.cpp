// Geofences sent to terminals: hand-written circle, polygon and route bodies of 2013 and 2019,
// refusals, and round trips of every shape with and without the optional fields.
#include "jt808testutil.h"

#include "jt808areas.h"

#include <gtest/gtest.h>

using namespace Jt808;
using namespace Jt808Test;

namespace {

// Decodes a body that must be accepted. On refusal, the decoder's message goes into the failure
// and the default-constructed T is returned, so the comparison that follows fails as well.
template <typename T> T decoded(const QByteArray &body, Edition edition)
{
    T out;
    QString error;
    EXPECT_TRUE(decode(body, edition, out, &error)) << error.toStdString();
    return out;
}

// A 35-byte body: 1 action + 1 count + 4 id + 2 attributes + 8 centre + 4 radius + 6 + 6 times + 2
// speed + 1 seconds. The 2019 test appends to it, and Refusals cuts it at byte 26, right after the
// start time.
const char *kCircle2013 = "01"           // append
                          " 01"          // one circle
                          " 00 00 00 07" // area 7
                          " 00 0b"       // by time, speed limit, alarm to the platform on entering
                          " 01 d2 a1 f2 06 cf a4 02" // centre 30.581234 N 114.271234 E
                          " 00 00 01 f4"             // radius 500 m
                          " 00 00 00 08 00 00"       // from 08:00:00 every day
                          " 00 00 00 18 00 00"       // to 18:00:00
                          " 00 3c"                   // 60 km/h
                          " 0a";                     // for 10 s

// The circle that kCircle2013 describes. fromFields(0,0,0,8,0,0) leaves year, month and day at
// zero, so only the time of day is set.
CircleArea circle7()
{
    CircleArea c;
    c.id = 7;
    c.attributes = AreaAttr::ByTime | AreaAttr::SpeedLimit | AreaAttr::EnterAlarmPlatform;
    c.centre = {30581234, 114271234};
    c.radius = 500;
    c.limits.start = BcdTime::fromFields(0, 0, 0, 8, 0, 0);
    c.limits.end = BcdTime::fromFields(0, 0, 0, 18, 0, 0);
    c.limits.maxSpeed = 60;
    c.limits.overspeedSeconds = 10;
    return c;
}

} // namespace

TEST(Jt808Areas, HandWrittenCircles)
{
    // The first byte, 01, reads as AreaAction::Append.
    EXPECT_EQ(decoded<SetCircleAreas>(hexBytes(kCircle2013), Edition::V2013),
              (SetCircleAreas{AreaAction::Append, {circle7()}}));

    // 2019 adds the night limit after the speed limit, and the name.
    CircleArea named = circle7();
    // In 2019 the body after the speed limit gains a WORD night limit (0x28 = 40) and a name with
    // a WORD length (00 04) followed by its four bytes.
    named.limits.nightMaxSpeed = 40;
    named.name = hexBytes("b2 e2 ca d4"); // 测试
    const QByteArray body2019 = hexBytes(kCircle2013)
                                + hexBytes("00 28"                // 40 km/h at night
                                           " 00 04 b2 e2 ca d4"); // name
    EXPECT_EQ(decoded<SetCircleAreas>(body2019, Edition::V2019),
              (SetCircleAreas{AreaAction::Append, {named}}));

    // Without the time and speed bits those fields are not there.
    EXPECT_EQ(decoded<SetCircleAreas>(hexBytes("00 01 00 00 00 07 00 00 01 d2 a1 f2 06 cf a4 02 00 00 01 f4"),
                                      Edition::V2013),
              (SetCircleAreas{AreaAction::Replace, {CircleArea{7, 0, {30581234, 114271234}, 500, {}, {}}}}));
}

TEST(Jt808Areas, HandWrittenPolygonAndRoute)
{
    // With only the speed-limit bit set, the limits take 3 bytes (WORD speed, BYTE seconds) with
    // no times before them; then comes a WORD vertex count.
    const QByteArray polygon = hexBytes("00 00 00 09" // area 9
                                        " 00 02"      // speed limit
                                        " 00 50 05"   // 80 km/h for 5 s
                                        " 00 03"      // three vertices
                                        " 01 d2 a1 f2 06 cf a4 02"
                                        " 01 d2 a1 00 06 cf a4 02"
                                        " 01 d2 a1 00 06 cf a5 00");
    SetPolygonArea want;
    want.id = 9;
    want.attributes = AreaAttr::SpeedLimit;
    want.limits.maxSpeed = 80;
    want.limits.overspeedSeconds = 5;
    // The expected vertices are written as raw hex, so they can be compared byte by byte with the
    // body above.
    want.vertices = {{0x01d2a1f2, 0x06cfa402}, {0x01d2a100, 0x06cfa402}, {0x01d2a100, 0x06cfa500}};
    EXPECT_EQ(decoded<SetPolygonArea>(polygon, Edition::V2013), want);
    // 2019: the night limit comes after the vertices, then the name (empty here).
    want.limits.nightMaxSpeed = 50;
    EXPECT_EQ(decoded<SetPolygonArea>(polygon + hexBytes("00 32 00 00"), Edition::V2019), want);

    // Each point holds id, section id, position, width and a section attribute. Point 1 has
    // attribute 03, so it carries the travel-time pair (WORD 300, WORD 60) and then the speed pair
    // (70 km/h, 10 s). Point 2 has attribute 00 and ends after its attribute byte.
    const QByteArray route =
        hexBytes("00 00 00 01"                                      // route 1
                 " 00 00"                                           // no time, no alarms
                 " 00 02"                                           // two turning points
                 " 00 00 00 01 00 00 00 0a 01 d2 a1 f2 06 cf a4 02" // point 1, section 10
                 " 14"                                              // 20 m wide
                 " 03"                                              // travel time and speed limit
                 " 01 2c 00 3c" // too long over 300 s, too short under 60 s
                 " 00 46 0a"    // 70 km/h for 10 s
                 " 00 00 00 02 00 00 00 0b 01 d3 00 00 06 d0 00 00" // point 2, section 11
                 " 14 00");
    const auto r = decoded<SetRoute>(route, Edition::V2013);
    EXPECT_EQ(r.id, 1u);
    ASSERT_EQ(r.points.size(), 2);
    // Field order follows the body: id, section, position, width, attribute, too-long, too-short,
    // speed, seconds, night speed (0 in 2013).
    EXPECT_EQ(r.points[0], (RoutePoint{1,
                                       10,
                                       {0x01d2a1f2, 0x06cfa402},
                                       20,
                                       SectionAttr::TravelTime | SectionAttr::SpeedLimit,
                                       300,
                                       60,
                                       70,
                                       10,
                                       0}));
    EXPECT_EQ(r.points[1], (RoutePoint{2, 11, {0x01d30000, 0x06d00000}, 20, 0, 0, 0, 0, 0, 0}));

    // A one-byte count, here 02, followed by that many DWORD ids.
    EXPECT_EQ(decoded<RemoveCircleAreas>(hexBytes("02 00 00 00 07 00 00 00 08"), Edition::V2013).ids,
              (QList<quint32>{7, 8}));
    EXPECT_TRUE(decoded<RemoveRoutes>(hexBytes("00"), Edition::V2013).ids.isEmpty()); // all routes
}

// Each row names the byte offset and the shortage. For the rectangle, the start time sits at byte
// 24 of a 27-byte body, so 3 bytes are left for a 6-byte field. For the doubled circle count, 35 -
// 2 leaves 33 bytes for two 35-byte-style circles.
TEST(Jt808Areas, Refusals)
{
    const QByteArray circle = hexBytes(kCircle2013);
    expectRefused({
        refusal<SetCircleAreas>("time missing", circle.first(26), Edition::V2013,
                                "ends in end time at byte 26: 6 bytes needed, 0 left"),
        refusal<SetCircleAreas>("2013 circle read as 2019", circle, Edition::V2019,
                                "ends in night speed limit at byte 35"),
        refusal<SetCircleAreas>("count over the areas", hexBytes("00 02") + circle.sliced(2), Edition::V2013,
                                "2 circles cannot fit in 33 bytes"),
        refusal<SetRectangleAreas>("time cut",
                                   hexBytes("00 01 00 00 00 01 00 01 00 00 00 01 00 00 00 02"
                                            " 00 00 00 03 00 00 00 04 24 01 01"),
                                   Edition::V2013, "ends in start time at byte 24: 6 bytes needed, 3 left"),
        refusal<SetPolygonArea>("vertex count over the vertices",
                                hexBytes("00 00 00 09 00 00 ff ff 00 00 00 01"), Edition::V2013,
                                "65535 vertices cannot fit in 4 bytes"),
        refusal<SetRoute>("point cut",
                          hexBytes("00 00 00 01 00 00 00 01 00 00 00 01 00 00 00 0a 00 00 00 00 00 00 00 00"
                                   " 14 02 00"),
                          Edition::V2013, "ends in speed limit"),
        refusal<SetRoute>("name longer than the body", hexBytes("00 00 00 01 00 00 00 00 00 09 41"),
                          Edition::V2019, "ends in name at byte 10: 9 bytes needed, 1 left"),
        refusal<RemovePolygonAreas>("ids cut", hexBytes("02 00 00 00 07 00 00"), Edition::V2013,
                                    "2 area ids cannot fit in 6 bytes"),
        refusal<RemoveRectangleAreas>("ids left over", hexBytes("01 00 00 00 07 00 00 00 08"), Edition::V2013,
                                      "4 bytes left over"),
    });
}

// Every shape goes through roundTrips, so besides reading back equal, no shorter prefix of its
// body may decode to the same message.
TEST(Jt808Areas, EveryShapeReadsBack)
{
    CircleArea plain{1, AreaAttr::EnterAlarmDriver | AreaAttr::South | AreaAttr::West, {1, 2}, 3, {}, {}};
    CircleArea night = circle7();
    night.limits.nightMaxSpeed = 30;
    // 300 bytes do not fit a one-byte count, so the name reads back whole only if its length is
    // written as a WORD.
    night.name = QByteArray(300, 'n'); // names are counted in a WORD

    RectangleArea rect{2, AreaAttr::ByTime, {40000000, 116000000}, {39000000, 117000000}, {}, {}};
    rect.limits.start = BcdTime::fromFields(24, 1, 1, 0, 0, 0);
    rect.limits.end = BcdTime::fromFields(24, 12, 31, 23, 59, 59);
    RectangleArea rectSpeed = rect;
    rectSpeed.attributes |= AreaAttr::SpeedLimit;
    rectSpeed.limits.maxSpeed = 100;
    rectSpeed.limits.overspeedSeconds = 30;
    RectangleArea rect2019 = rectSpeed;
    rect2019.limits.nightMaxSpeed = 80;
    rect2019.name = "r";

    SetPolygonArea polygon;
    polygon.id = 3;
    polygon.attributes = AreaAttr::ByTime | AreaAttr::SpeedLimit | AreaAttr::NoDoorOpening;
    polygon.limits = night.limits;
    // 2013 polygons carry no night limit, so a non-zero value would not survive the 2013 round
    // trip.
    polygon.limits.nightMaxSpeed = 0;
    for (int i = 0; i < 100; ++i)
        polygon.vertices.append({quint32(30000000 + i), quint32(114000000 + i * 7)});
    SetPolygonArea polygon2019 = polygon;
    polygon2019.limits.nightMaxSpeed = 25;
    polygon2019.name = hexBytes("b2 e2 ca d4");

    SetRoute route;
    route.id = 4;
    route.attributes = AreaAttr::ByTime | AreaAttr::LeaveAlarmPlatform;
    route.start = BcdTime::fromFields(0, 0, 0, 6, 0, 0);
    route.end = BcdTime::fromFields(0, 0, 0, 22, 0, 0);
    route.points = {
        {1, 1, {30000000, 114000000}, 50, 0, 0, 0, 0, 0, 0},
        {2, 2, {30010000, 114010000}, 50, SectionAttr::TravelTime, 600, 120, 0, 0, 0},
        {3, 3, {30020000, 114020000}, 50, SectionAttr::SpeedLimit | SectionAttr::South, 0, 0, 60, 5, 0},
    };
    SetRoute route2019 = route;
    // Only the third point has SpeedLimit, so it is the only point given a night value in 2019.
    route2019.points[2].nightMaxSpeed = 40;
    route2019.name = "route";

    runAll({
        roundTrip("no circles", SetCircleAreas{AreaAction::Replace, {}}, Edition::V2013),
        roundTrip("circles 2013", SetCircleAreas{AreaAction::Modify, {plain, circle7()}}, Edition::V2013),
        roundTrip("circles 2019", SetCircleAreas{AreaAction::Append, {plain, night}}, Edition::V2019),
        roundTrip("rectangles 2013", SetRectangleAreas{AreaAction::Append, {rect, rectSpeed}},
                  Edition::V2013),
        roundTrip("rectangles 2019", SetRectangleAreas{AreaAction::Append, {rect2019}}, Edition::V2019),
        roundTrip("polygon 2013", polygon, Edition::V2013),
        roundTrip("polygon 2019", polygon2019, Edition::V2019),
        roundTrip("route 2013", route, Edition::V2013),
        roundTrip("route 2019", route2019, Edition::V2019),
        roundTrip("remove circles", RemoveCircleAreas{{1, 2, 3}}, Edition::V2013),
        roundTrip("remove all rectangles", RemoveRectangleAreas{}, Edition::V2019),
        roundTrip("remove polygons", RemovePolygonAreas{{0xffffffff}}, Edition::V2013),
        roundTrip("remove routes", RemoveRoutes{{4}}, Edition::V2013),
    });

    QString error;
    QByteArray out;
    // The count of route ids is one byte, so 255 is the largest list. 256 ids must be refused by
    // the encoder rather than sent with a wrapped count.
    EXPECT_FALSE(encode(RemoveRoutes{QList<quint32>(256, 1)}, Edition::V2013, out, &error));
    EXPECT_TRUE(error.contains(QLatin1String("256 area ids do not fit a one-byte count")))
        << error.toStdString();
}
