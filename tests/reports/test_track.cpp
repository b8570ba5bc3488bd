// The history window's rules: the track reply, the request address, playback, summary, stops
// and the GPX export.
#include "fleet/localtime.h"
#include "map/ntuwgs.h"
#include "reports/track.h"
#include "reports/trackplayer.h"

#include <QBuffer>
#include <QDomDocument>

#include <gtest/gtest.h>

namespace {

// Builds one fix with the given speed and position. The defaults put every row at the same place,
// so only the speed differs between rows.
RGps point(double speed, double lon = 113.6, double lat = 34.7, int minute = 0)
{
    RGps r;
    r.speed = speed;
    r.longitude = lon;
    r.latitude = lat;
    // The stamp is 08:00 on a fixed day plus `minute` minutes, so minute 15 gives the 08:15:00
    // that the stop label expects.
    r.gpsTime = LocalStamp::fromDateTime(QDate(2010, 5, 1), QTime(8, 0).addSecs(minute * 60));
    return r;
}

// Every map call playback makes, in order.
struct RecordingTrackMap : TrackMapSink
{
    // isBaiduView returns this, so a test can put the player on the view where segments are never
    // drawn.
    bool baidu = false;
    // Each call is kept as text, with bools printed as 1 or 0, so a whole playback can be compared
    // as one list.
    QStringList calls;
    bool isBaiduView() const override { return baidu; }
    void ShowVehicle(const RGps &r, bool centre, bool replace) override
    {
        calls.append(QStringLiteral("vehicle %1 %2 %3").arg(r.speed).arg(centre).arg(replace));
    }
    void ShowTrackPoint(const RGps &r, bool centre, bool replace) override
    {
        calls.append(QStringLiteral("point %1 %2 %3").arg(r.speed).arg(centre).arg(replace));
    }
    // Only the two longitudes are kept. The playback tests give row i the longitude i+1, so
    // "segment 1 2" names the first and second rows.
    void DrawSegment(double lon1, double, double lon2, double, bool centre) override
    {
        // (A segment that does not centre is marked; the usual one, centred, is not.)
        calls.append(QStringLiteral("segment %1 %2%3").arg(lon1).arg(lon2).arg(centre ? "" : " here"));
    }
    void ClearOverlays() override { calls.append(QStringLiteral("clear")); }
};

// Each column of the first item is read through CellText. The second item checks that values that
// cannot be read leave zeros instead of dropping the row.
TEST(TrackReply, FieldsOfAnItem)
{
    const QString xml =
        QStringLiteral("<?xml version=\"1.0\" encoding=\"GBK\"?><root><CARPOSITION>"
                       "<item><车牌号>豫A1</车牌号><GPS时间>2010-05-01 "
                       "08:00:05</GPS时间><速度>45.5</速度><方向>东北(45)</方向>"
                       "<里程>1234.5</里程><ACC状态>ACC开</ACC状态><东经>113.625</东经><北纬>34.75</"
                       "北纬><警情>0</警情></item>"
                       "<item><车牌号>豫A1</车牌号><速度>快</速度><东经></东经><警情>超速报警</警情></item>"
                       "</CARPOSITION></root>");
    // Rows come out in the order of the item elements under the list element.
    const Track::Reply reply = Track::ReadReply(xml);
    ASSERT_TRUE(reply.result.ok());
    ASSERT_EQ(reply.rows.size(), 2);
    const RGps &a = reply.rows[0];
    // Collects the text of every column, 0 to ColumnCount-1, for row 0.
    const QStringList cells = [&] {
        QStringList c;
        for (int col = 0; col < Track::ColumnCount; ++col)
            c.append(Track::CellText(a, 0, col));
        return c;
    }();
    // The speed 45.5 shows with two decimals as "45.50". The mileage is not among these cells,
    // although the row keeps it (next check).
    EXPECT_EQ(cells, (QStringList{"1", "豫A1", "2010-05-01 08:00:05", "ACC开", "45.50", "东北(45)", "", "",
                                  "113.625", "34.75"}));
    EXPECT_EQ(a.mileage, QStringLiteral("1234.5"));
    // The second item: a speed that is no number and an empty longitude stay zero, the row stays.
    const RGps &b = reply.rows[1];
    EXPECT_EQ(b.speed, 0);
    EXPECT_EQ(b.longitude, 0);
    EXPECT_EQ(b.gpsTime, 0);
    // A gpsTime of 0 gives an empty time cell, not a formatted zero time.
    EXPECT_EQ(Track::CellText(b, 1, Track::Time), QString());
    EXPECT_EQ(Track::CellText(b, 1, Track::Alarm), QStringLiteral("超速报警"));
    // The Number cell comes from the row index that is passed in (1 gives "2"), not from the row
    // itself.
    EXPECT_EQ(Track::CellText(b, 1, Track::Number), QStringLiteral("2"));
}

// The root and list names are cased differently here and are still read. The text breaks off
// inside a third item.
TEST(TrackReply, BrokenStructureKeepsTheRowsMadeSoFar)
{
    const Track::Reply reply = Track::ReadReply(
        QStringLiteral("<Root><carPosition><item><速度>1</速度></item><item><速度>2</速度></item><item><速"));
    // The outcome reports the broken XML, yet the two completed items are returned.
    EXPECT_EQ(reply.result.outcome, RowListResult::Outcome::NotXml);
    EXPECT_EQ(reply.rows.size(), 2);
    // An empty reply gives no rows. A page with another root element is reported as WrongRoot
    // instead of NotXml.
    EXPECT_TRUE(Track::ReadReply(QString()).rows.isEmpty());
    EXPECT_EQ(Track::ReadReply(QStringLiteral("<html>404</html>")).result.outcome,
              RowListResult::Outcome::WrongRoot);
}

// The template's three %s take the plate, the start and the end in that order. The plate is
// trimmed and percent-encoded, times are written as "yyyy-MM-dd HH:mm:ss" with the space and
// colons encoded, and the user name and password are appended.
TEST(TrackRequest, AddressBytes)
{
    const QString templ = QStringLiteral("http://h:1/dbserver/History?car=%s&st=%s&et=%s");
    const QDateTime start(QDate(2010, 5, 31), QTime(8, 0));
    // Each case gives a name for the failure message, an end time and the full expected address.
    const struct
    {
        const char *name;
        QDateTime end;
        const char *expected;
    } cases[] = {
        {"a range", QDateTime(QDate(2010, 6, 1), QTime(17, 30)),
         "http://h:1/dbserver/"
         "History?car=%D4%A5A%201&st=2010-05-31%2008%3A00%3A00&et=2010-06-01%2017%3A30%3A00"
         "&UserName=ab&PassWord=cd"},
        {"the same instant asks for the whole day", start,
         "http://h:1/dbserver/"
         "History?car=%D4%A5A%201&st=2010-05-31%2000%3A00%3A00&et=2010-05-31%2023%3A59%3A00"
         "&UserName=ab&PassWord=cd"},
    };
    // In the second case the end equals the start, so the range becomes 00:00:00 to 23:59:00 of
    // the start's day.
    for (const auto &c : cases)
        EXPECT_EQ(Track::RequestAddress(templ, QStringLiteral(" 豫A 1 "), start, c.end, QStringLiteral("ab"),
                                        QStringLiteral("cd")),
                  QString::fromLatin1(c.expected))
            << c.name;
    // A plate cannot add parameters of its own.
    EXPECT_FALSE(Track::RequestAddress(templ, QStringLiteral("a&UserName=admin"), start, start, {}, {})
                     .contains(QStringLiteral("&UserName=admin")));
}

// OverviewLine joins the longitudes and latitudes into two comma-separated texts, with or without
// a correction table.
TEST(TrackOverview, PolylineTexts)
{
    const QVector<RGps> rows = {point(1, 113.5, 34.25), point(2, 113.75, 34.5)};
    // Without the table (the pages that convert WGS-84 themselves): the positions as they are.
    const Track::Polyline wgs = Track::OverviewLine(rows, nullptr);
    // Without a table, the numbers are written as given, with no added trailing zeros.
    EXPECT_EQ(wgs.longitudes, QStringLiteral("113.5,113.75"));
    EXPECT_EQ(wgs.latitudes, QStringLiteral("34.25,34.5"));
    // A single point gives no line text.
    EXPECT_TRUE(Track::OverviewLine({point(1)}, nullptr).longitudes.isEmpty());
    // With it: each point corrected as WgsToMap corrects it.
    const TNtuWGS table;
    const Track::Polyline corrected = Track::OverviewLine(rows, &table);
    const PointDeg a = table.WgsToMap(113.5, 34.25), b = table.WgsToMap(113.75, 34.5);
    EXPECT_EQ(corrected.longitudes, Track::CoordinateText(a.lon) + u',' + Track::CoordinateText(b.lon));
    EXPECT_EQ(corrected.latitudes, Track::CoordinateText(a.lat) + u',' + Track::CoordinateText(b.lat));
    // Checks that the correction changes the numbers, so the test above cannot pass with the
    // positions left as they were.
    EXPECT_NE(corrected.longitudes, wgs.longitudes);
}

// The playback of a list of speeds: each tick's map calls, "|" between ticks, and how it ended.
struct PlaybackCase
{
    // Names the case for SCOPED_TRACE.
    const char *name;
    // Row i gets speed speeds[i], longitude i+1 and latitude 34+i.
    QVector<double> speeds;
    // "vehicle" comes from play() before the first tick. Each tick's calls are followed by "|".
    QStringList expected;
    // The result of the last tick run before the timer stopped.
    TrackPlayer::TickResult end;
};

// Playback at or below walking speed: standing rows are passed over, and a track that ends
// standing reports Completed, not Stopped.
TEST(TrackPlayer, SpeedSequences)
{
    // Traces: in {30, 0, 1, 0.5} the first tick draws row 1 to row 2 and centres on row 2. The
    // rows at 1 and 0.5 km/h add nothing, and the second tick returns Completed. A cursor at
    // exactly 2 to a point at 0 draws nothing yet moves on, while 10 to 0 is drawn.
    const PlaybackCase cases[] = {
        {"ends standing: the tick from the moving point draws to the first standing one, the next completes",
         {30, 0, 1, 0.5},
         {"vehicle 30 0 0", "segment 1 2", "point 0 1 0", "|", "|"},
         TrackPlayer::TickResult::Completed},
        {"ends moving: no message",
         {30, 40},
         {"vehicle 30 0 0", "segment 1 2", "point 40 1 0", "|", "|"},
         TrackPlayer::TickResult::Stopped},
        {"standing time in the middle is skipped in one tick",
         {0, 0, 0, 1.5, 20},
         {"vehicle 0 0 0", "segment 1 5", "point 20 1 0", "|", "|"},
         TrackPlayer::TickResult::Stopped},
        {"a moving point to a standing one at speed 0 is drawn (the cursor moves)",
         {10, 0, 5},
         {"vehicle 10 0 0", "segment 1 2", "point 0 1 0", "|", "segment 2 3", "point 5 1 0", "|", "|"},
         TrackPlayer::TickResult::Stopped},
        {"a cursor at exactly 2 km/h to a point at 0: the cursor moves, nothing is drawn",
         {2, 0, 30},
         {"vehicle 2 0 0", "|", "segment 2 3", "point 30 1 0", "|", "|"},
         TrackPlayer::TickResult::Stopped},
    };
    for (const PlaybackCase &c : cases) {
        SCOPED_TRACE(c.name);
        QVector<RGps> rows;
        for (int i = 0; i < c.speeds.size(); ++i)
            rows.append(point(c.speeds[i], i + 1, 34.0 + i));
        RecordingTrackMap map;
        TrackPlayer player(map);
        player.setRows(&rows);
        player.play(QStringLiteral("200"));
        // Starts at Moved, so a case whose timer never runs would fail on `end`.
        TrackPlayer::TickResult last = TrackPlayer::TickResult::Moved;
        while (player.timerActive()) {
            last = player.tick();
            map.calls.append(QStringLiteral("|"));
            // Ends a playback whose timer never stops, instead of looping forever.
            ASSERT_LT(map.calls.size(), 100);
        }
        EXPECT_EQ(map.calls, c.expected);
        EXPECT_EQ(last, c.end);
        // After playback ends in either way, replay stays enabled.
        EXPECT_TRUE(player.buttons().replay);
    }
}

// Two cases: a middle row at 0,0 (no fix) and the Baidu view. In both, points are still shown but
// no segment is drawn.
TEST(TrackPlayer, NoSegmentsWithoutAFixOrOnTheBaiduView)
{
    // With follow on, no segment is drawn into or out of the row without a fix, and each point is
    // still centred.
    QVector<RGps> rows = {point(30, 1, 30), point(30, 0, 0), point(30, 3, 30)};
    RecordingTrackMap map;
    TrackPlayer player(map);
    player.setRows(&rows);
    player.play(QString());
    player.tick();
    player.tick();
    EXPECT_EQ(map.calls, (QStringList{"vehicle 30 0 0", "point 30 1 0", "point 30 1 0"}));

    RecordingTrackMap baidu;
    baidu.baidu = true;
    TrackPlayer onBaidu(baidu);
    // The middle row gets a real fix, so only the view can be what stops the segment.
    rows[1] = point(30, 2, 30);
    onBaidu.setRows(&rows);
    onBaidu.play(QString());
    onBaidu.setFollow(false); // "跟随" off: points are shown without centring
    onBaidu.tick();
    EXPECT_EQ(baidu.calls, (QStringList{"vehicle 30 0 0", "point 30 0 0"}));
}

// With follow on, segments and points centre. With it off, segments are drawn without centring ("
// here") and points carry centre 0.
TEST(TrackPlayer, FollowDecidesWhetherSegmentsAndPointsCentre)
{
    QVector<RGps> rows = {point(30, 1, 30), point(30, 2, 30), point(30, 3, 30)};
    for (const bool follow : {true, false}) {
        SCOPED_TRACE(follow ? "follow" : "stay");
        RecordingTrackMap map;
        TrackPlayer player(map);
        player.setRows(&rows);
        player.setFollow(follow);
        player.play(QString());
        while (player.timerActive())
            player.tick();
        // The first vehicle call never centres, whichever way follow is set.
        const QStringList expected =
            follow ? QStringList{"vehicle 30 0 0", "segment 1 2", "point 30 1 0", "segment 2 3", "point 30 1 0"}
                   : QStringList{"vehicle 30 0 0", "segment 1 2 here", "point 30 0 0", "segment 2 3 here",
                                 "point 30 0 0"};
        EXPECT_EQ(map.calls, expected);
    }
}

// The four Buttons flags are compared in declaration order through idle, loaded, playing, paused
// and cleared.
TEST(TrackPlayer, ButtonsThroughTheStates)
{
    using B = TrackPlayer::Buttons;
    QVector<RGps> rows = {point(30, 1), point(30, 2), point(30, 3)};
    RecordingTrackMap map;
    TrackPlayer player(map);
    // Before any rows are set, every button is disabled.
    EXPECT_EQ(player.buttons(), (B{false, false, false, false})); // idle
    player.resume();
    EXPECT_FALSE(player.timerActive()); // "继续" before any "播放" does nothing
    player.setRows(&rows);
    EXPECT_EQ(player.buttons(), (B{true, false, false, false})); // loaded
    // The interval text is trimmed, so " 50 " gives 50 ms.
    player.play(QStringLiteral(" 50 "));
    EXPECT_EQ(player.intervalMs(), 50);
    EXPECT_EQ(player.buttons(), (B{false, true, true, false})); // playing
    EXPECT_TRUE(player.timerActive());
    // One tick moves the cursor from 0 to 1. Pause keeps the cursor, and resume continues from 1.
    player.tick();
    player.pause();
    EXPECT_EQ(player.buttons(), (B{false, true, true, true})); // paused
    EXPECT_FALSE(player.timerActive());
    player.resume();
    EXPECT_TRUE(player.timerActive());
    EXPECT_EQ(player.cursor(), 1);
    map.calls.clear();
    // Replay clears the overlays, shows the first row's vehicle again and resets the cursor to 0.
    // Text without digits falls back to the default interval.
    player.replay(QStringLiteral("abc"));
    EXPECT_EQ(player.intervalMs(), TrackPlayer::kDefaultIntervalMs); // letters: 100 ms
    EXPECT_EQ(map.calls, (QStringList{"clear", "vehicle 30 0 0"}));
    EXPECT_EQ(player.cursor(), 0);
    EXPECT_TRUE(player.buttons().replay); // "重播" stays enabled
    // "清除" while playing: the timer stops before the rows go, a late tick touches nothing.
    player.clear();
    rows.clear();
    EXPECT_FALSE(player.timerActive());
    EXPECT_EQ(player.buttons(), (B{false, false, false, false}));
    EXPECT_EQ(player.tick(), TrackPlayer::TickResult::Stopped);
    // "播放" on an empty list: no cursor, no timer.
    QVector<RGps> none;
    // An empty list leaves the cursor at -1, and play() starts no timer.
    player.setRows(&none);
    player.play(QStringLiteral("200"));
    EXPECT_FALSE(player.timerActive());
    EXPECT_EQ(player.cursor(), -1);
    // Zero, negative, fractional and empty texts all give 100.
    for (const char *bad : {"0", "-5", "1.5", ""})
        EXPECT_EQ(TrackPlayer::ParseInterval(QString::fromLatin1(bad)), 100) << bad;
}

TEST(TrackPlayer, SeekMovesPlaybackOn)
{
    QVector<RGps> rows = {point(30, 1), point(30, 2), point(30, 3), point(30, 4)};
    RecordingTrackMap map;
    TrackPlayer player(map);
    player.setRows(&rows);
    player.play(QString());
    // seek(2) shows row 2's point at once. The next tick then draws from row 3 to row 4.
    player.seek(2);
    player.seek(9); // outside the list: nothing
    player.tick();
    EXPECT_EQ(map.calls, (QStringList{"vehicle 30 0 0", "point 30 1 0", "segment 3 4", "point 30 1 0"}));
}

// Eight rows over 50 minutes. An interval counts as standing only when both of its rows are
// standing, and a stop lasts from its first standing row until the next moving row.
TEST(TrackFigures, SummaryAndStops)
{
    // 08:00 moving 60 km/h east, 08:10 standing until 08:25 (15 minutes), a 2-minute halt
    // at 08:40, then moving again to 08:50.
    QVector<RGps> rows = {point(60, 113.0, 34.0, 0),  point(60, 113.1, 34.0, 10), point(0, 113.1, 34.0, 15),
                          point(0, 113.1, 34.0, 20),  point(50, 113.1, 34.0, 25), point(1, 113.2, 34.0, 40),
                          point(70, 113.2, 34.0, 42), point(40, 113.3, 34.0, 50)};
    const Track::Summary s = Track::Summarise(rows);
    // Three moves of 0.1° of longitude at latitude 34. Rows that stay in place add nothing.
    EXPECT_NEAR(s.distanceKm, 3 * Track::DistanceKm(113.0, 34.0, 113.1, 34.0), 1e-6);
    // Only the interval from 08:15 to 08:20 has both rows standing. The intervals from 08:10 to
    // 08:15 and from 08:20 to 08:25 count as moving.
    EXPECT_EQ(s.standingSecs, 5 * 60); // 08:15 to 08:20, both rows standing
    // 50 minutes in all minus 5 standing gives 45.
    EXPECT_EQ(s.movingSecs, 45 * 60);
    EXPECT_EQ(s.maxSpeed, 70);
    // The average is the distance over 0.75 h of moving time. Standing time is left out.
    EXPECT_NEAR(s.averageSpeed, s.distanceKm / 0.75, 1e-9);
    // The text rounds 3 × about 9.2 km to 27.7 and prints times as h:mm:ss.
    EXPECT_TRUE(s.text().startsWith(QStringLiteral("里程 27.7 公里  行驶 0:45:00  停留 0:05:00  最高 70.0")));

    const QVector<Track::Stop> stops = Track::FindStops(rows);
    ASSERT_EQ(stops.size(), 1); // the 2-minute halt is under the threshold
    EXPECT_EQ(stops[0].firstRow, 2);
    EXPECT_EQ(stops[0].lastRow, 3);
    // The duration runs from the first standing row's stamp to the first moving row after it, not
    // to the last standing row at 08:20.
    EXPECT_EQ(stops[0].durationSecs, 10 * 60); // 08:15 until it moves at 08:25
    EXPECT_EQ(stops[0].label(), QStringLiteral("停车 08:15:00 起 10分00秒"));
    // A threshold of 60 also lets the 2-minute halt at 08:40 count.
    EXPECT_EQ(Track::FindStops(rows, 60).size(), 2);
    // A track that ends standing: the stop lasts to its last row.
    const QVector<RGps> ending = {point(30, 1, 1, 0), point(0, 1, 1, 5), point(0, 1, 1, 9)};
    ASSERT_EQ(Track::FindStops(ending).size(), 1);
    // A track that ends standing measures its stop from 0:05 to 0:09 (4 minutes), since there is
    // no moving row after it.
    EXPECT_EQ(Track::FindStops(ending)[0].durationSecs, 4 * 60);
}

TEST(TrackExport, GpxDocument)
{
    // The middle row at 0,0 has no fix and must not become a track point.
    QVector<RGps> rows = {point(30, 113.5, 34.25, 0), point(30, 0, 0, 1), point(45.5, 113.75, 34.5, 2)};
    QBuffer buffer;
    buffer.open(QIODevice::WriteOnly);
    ASSERT_TRUE(Track::WriteGpx(buffer, rows, QStringLiteral("豫A<1>")));
    QDomDocument doc;
    // Parsing with namespace processing on is what makes namespaceURI() checkable.
    ASSERT_TRUE(doc.setContent(buffer.data(), true));
    const QDomElement gpx = doc.documentElement();
    EXPECT_EQ(gpx.tagName(), QStringLiteral("gpx"));
    EXPECT_EQ(gpx.namespaceURI(), QStringLiteral("http://www.topografix.com/GPX/1/1"));
    EXPECT_EQ(gpx.attribute(QStringLiteral("version")), QStringLiteral("1.1"));
    const QDomElement trk = gpx.firstChildElement(QStringLiteral("trk"));
    EXPECT_EQ(trk.firstChildElement(QStringLiteral("name")).text(), QStringLiteral("豫A<1>"));
    const QDomNodeList points = doc.elementsByTagName(QStringLiteral("trkpt"));
    // Two of the three rows remain, in their original order.
    ASSERT_EQ(points.size(), 2); // the point without a fix is left out
    const QDomElement last = points.at(1).toElement();
    EXPECT_EQ(last.attribute(QStringLiteral("lon")), QStringLiteral("113.75"));
    EXPECT_EQ(last.attribute(QStringLiteral("lat")), QStringLiteral("34.5"));
    QDateTime local(QDate(2010, 5, 1), QTime(8, 2));
    // The row's local 08:02 stamp is written as its UTC equivalent in ISO form.
    EXPECT_EQ(last.firstChildElement(QStringLiteral("time")).text(), local.toUTC().toString(Qt::ISODate));
}

} // namespace
