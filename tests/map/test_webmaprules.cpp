// The browser-free rules of the web map views: callback navigations into MapCallBack codes,
// vehicle icons and bubbles, and the map queue.
#include "map/vehiclequeue.h"
#include "map/webmaprules.h"
#include "map/remoteaccess.h"
#include "app/configstore.h"
#include "support/tempdir.h"

#include "fleet/localtime.h"
#include "fleet/rgps.h"

#include <gtest/gtest.h>

namespace {

// A two-cell table: the points of the examples sit in cell (1136, 347).
const TNtuWGS &converter()
{
    // The converter is static, so the table is serialised and parsed once and then shared by every
    // test. All corrected values expected below come from this same converter.
    static const TNtuWGS c(TNtuWGS::serialise({{1136, 347, 11360745, 3476917, 605, -119},
                                               {1137, 347, 11370000, 3470000, 600, -110}}));
    return c;
}

// Writes a converted point in the same FloatText form that ReadMapNavigation produces, so the
// expectations follow the table instead of hard-coded digits.
QString wgs(double lon, double lat)
{
    const PointDeg p = converter().MapToWgs(lon, lat);
    return FloatText(p.lon) + "," + FloatText(p.lat);
}

TEST(MapNavigation, ShapeResults)
{
    struct Case {
        WebMapKind kind;
        QString url;
        int code;        // -1: nothing sent
        QString text;
    };
    // For the 51 map, the first field picks the shape. 1 is a circle (code 9, radius kept, centre
    // corrected), 0 a two-corner rectangle (code 6), 2 a polygon (code 7) and 3 a line (code 8);
    // polygon and line end in ';' and skip empty fields. Baidu and Gaode map 0 to code 2, 4 to
    // code 0 and 1 to code 9, copying the page's text unconverted.
    const Case cases[] = {
        // 51 map: map-datum points corrected back.
        {WebMapKind::Wyditu, "maptoclient:1;120.5;113.6,34.7", 9, "120.5;" + wgs(113.6, 34.7)},
        {WebMapKind::Wyditu, "maptoclient:0;113.6135,34.76798;113.65,34.78", 6,
         "113.60745,34.76917;" + wgs(113.65, 34.78)},
        {WebMapKind::Wyditu, "maptoclient:0;113.6,34.7", -1, ""},       // a rectangle needs three fields
        {WebMapKind::Wyditu, "maptoclient:2;113.6,34.7;113.61,34.71;113.62,34.7", 7,
         wgs(113.6, 34.7) + ";" + wgs(113.61, 34.71) + ";" + wgs(113.62, 34.7) + ";"},
        {WebMapKind::Wyditu, "maptoclient:3;113.6,34.7;;113.7,34.7;", 8,
         wgs(113.6, 34.7) + ";" + wgs(113.7, 34.7) + ";"},
        {WebMapKind::Wyditu, "maptoclient:2;;", -1, ""},                 // no point at all
        {WebMapKind::Wyditu, "maptoclient:4;113.6,34.7", -1, ""},        // no picked points here
        {WebMapKind::Wyditu, "maptoclient:1;120.5", -1, ""},             // circle without centre
        {WebMapKind::Wyditu, "maptoclient:0;abc,34.7;113.6,34.7", -1, ""}, // parse error: nothing
        {WebMapKind::Wyditu, "maptoclient:", -1, ""},
        // Baidu: rectangle code 2, picked point code 0, WGS-84 passed on unchanged.
        {WebMapKind::Baidu, "maptoclient:0;113.6,34.7;113.7,34.8", 2, "113.6,34.7;113.7,34.8"},
        {WebMapKind::Baidu, "maptoclient:4;113.612345,34.712345", 0, "113.612345,34.712345"},
        {WebMapKind::Baidu, "maptoclient:1;300;113.6,34.7", 9, "300;113.6,34.7"},
        // Gaode: the same codes, empty fields between polygon points dropped.
        {WebMapKind::Gaode, "maptoclient:2;113.6,34.7;;113.7,34.7;;113.7,34.8;", 7,
         "113.6,34.7;113.7,34.7;113.7,34.8;"},
        {WebMapKind::Gaode, "maptoclient:3;113.6,34.7;113.7,34.8", 8, "113.6,34.7;113.7,34.8;"},
        {WebMapKind::Gaode, "maptoclient:4;113.6,34.7", 0, "113.6,34.7"},
        {WebMapKind::Gaode, "maptoclient:0;113.6,34.7;113.7,34.8", 2, "113.6,34.7;113.7,34.8"},
        // ... and every text exactly as the page wrote it, digits and all.
        {WebMapKind::Gaode, "maptoclient:0;113.600000,34.700000;113.7,34.8", 2, "113.600000,34.700000;113.7,34.8"},
        {WebMapKind::Gaode, "maptoclient:1;1500.5;113.600000,34.700000", 9, "1500.5;113.600000,34.700000"},
        {WebMapKind::Gaode, "maptoclient:3;113.60,34.70;113.7,34.8", 8, "113.60,34.70;113.7,34.8;"},
        // The generic page by its draw mode (the mode is given below).
        {WebMapKind::Google, "maptoclient:0;113.6,34.7;113.7,34.8", -1, ""},
    };
    // Every maptoclient navigation is cancelled, so the page never follows it, and none of them
    // yields a rectangle.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.url.toStdString());
        const NavigationOutcome out = ReadMapNavigation(c.kind, c.url, converter());
        EXPECT_TRUE(out.cancel);
        EXPECT_FALSE(out.rectangle);
        if (c.code < 0) {
            EXPECT_FALSE(out.result);
        } else {
            ASSERT_TRUE(out.result);
            EXPECT_EQ(out.result->code, c.code);
            EXPECT_EQ(out.result->text, c.text);
        }
    }
}

TEST(MapNavigation, RectangleSelections)
{
    // 51 map: E5 name=value pairs, corrected back, handed on as a rectangle.
    const NavigationOutcome w = ReadMapNavigation(
        WebMapKind::Wyditu, "togpsclient:x1=11361350,y1=3476798,x2=11371000.9,y2=3470100", converter());
    ASSERT_TRUE(w.cancel && w.rectangle && !w.result);
    EXPECT_DOUBLE_EQ(w.rectangle->x1, 113.60745);
    EXPECT_DOUBLE_EQ(w.rectangle->y1, 34.76917);
    EXPECT_DOUBLE_EQ(w.rectangle->x2, 113.704);
    EXPECT_DOUBLE_EQ(w.rectangle->y2, 34.7021);
    EXPECT_FALSE(ReadMapNavigation(WebMapKind::Wyditu, "togpsclient:x1=1,y1=2,x2=3", converter()).rectangle);

    // For the generic page, the draw mode passed last decides the parse. Mode 2 wants four numbers
    // and gives two corrected corners with six decimals. Mode 0 reads name=value pairs for one
    // point. Mode 3 reads a point and a radius, the radius printed with two decimals (1234.567
    // gives 1234.57). Mode 7 passes the text as sent.
    struct Case { quint8 mode; QString text; int code; QString expected; };
    const PointDeg a = converter().MapToWgs(113.6135, 34.76798), b = converter().MapToWgs(113.7, 34.7);
    const Case cases[] = {
        {2, "113.6135,34.76798,113.7,34.7", 2, QString::asprintf("%0.6f,%0.6f,%0.6f,%0.6f", a.lon, a.lat, b.lon, b.lat)},
        {0, "x1=113.6135,y1=34.76798", 0, "113.607450,34.769170"},
        {3, "113.6135,34.76798,1234.567", 3, "113.607450,34.769170,1234.57"},
        {7, "anything,at=all", 7, "anything,at=all"},
        {2, "113.6,34.7", -1, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text.toStdString());
        const NavigationOutcome g = ReadMapNavigation(WebMapKind::Generic, "togpsclient:" + c.text, converter(), c.mode);
        EXPECT_TRUE(g.cancel);
        if (c.code < 0) {
            EXPECT_FALSE(g.result);
            continue;
        }
        ASSERT_TRUE(g.result);
        EXPECT_EQ(g.result->code, c.code);
        EXPECT_EQ(g.result->text, c.expected);
    }
    // Google cancels rectangle navigations and ignores them; ordinary pages pass.
    const NavigationOutcome google = ReadMapNavigation(WebMapKind::Google, "togpsclient:1,2,3,4", converter());
    EXPECT_TRUE(google.cancel && !google.result && !google.rectangle);
    EXPECT_FALSE(ReadMapNavigation(WebMapKind::Baidu, "file:///app/res/map/baidu.htm", converter()).cancel);
}

// Fixed plate, time, address, phone and company make the bubble texts below exact, while
// direction, speed and alarm vary per case.
RGps vehicle(const char *direction, double speed, const char *alarm)
{
    RGps r;
    r.plate = QStringLiteral("豫A12345");
    r.direction = QString::fromUtf8(direction);
    r.speed = speed;
    r.alarmText = QString::fromUtf8(alarm);
    r.gpsTime = LocalStamp::fromDateTime(QDate(2024, 5, 13), QTime(8, 30, 5));
    r.address = QStringLiteral("郑州市金水路");
    r.driverInfo = QStringLiteral("13800000000");
    r.companyName = QStringLiteral("郑州公交");
    return r;
}

TEST(VehicleIcons, HeadingBaseAndAlarm)
{
    struct Case { const char *direction; int heading; };
    // The number in parentheses is the heading, and decimals are allowed; a missing or non-numeric
    // one gives 0. The cases pin the sector edges: 15 and 346 are 0, 16 and 75.4 are 2, 75.5 to
    // 105 are 4, 255 is 10, 256 to 285 are 12, and 286 is 14.
    const Case headings[] = {{"东北(45)", 2}, {"(346)", 0}, {"(15)", 0}, {"(16)", 2}, {"(255)", 10},
                             {"(256)", 12}, {"(285)", 12}, {"(286)", 14}, {"北", 0}, {"(75.4)", 2},
                             {"(75.5)", 4}, {"(105)", 4}, {"(165)", 6}, {"(195)", 8}, {"(x)", 0}};
    for (const Case &c : headings)
        EXPECT_EQ(HeadingNumber(DirectionDegrees(QString::fromUtf8(c.direction))), c.heading) << c.direction;

    struct IconCase { WebMapKind kind; const char *direction; double speed; const char *alarm; const char *icon; };
    // Below speed 5 the icon is the heading plus 32, so 4.99 at 90 degrees gives car36 and 0 at
    // 300 gives car46. 正常 and empty count as no alarm. With an alarm, Baidu and Gaode show car48
    // whatever the heading, while Generic and Google show alarm.gif. Wyditu uses .bmp files.
    const IconCase icons[] = {
        {WebMapKind::Wyditu, "(90)", 5, "正常", "car4.bmp"},
        {WebMapKind::Wyditu, "(90)", 4.99, "", "car36.bmp"},
        {WebMapKind::Generic, "(90)", 40, "超速报警", "alarm.gif"},
        {WebMapKind::Baidu, "(180)", 40, "正常", "car8.png"},
        {WebMapKind::Baidu, "(180)", 40, "超速报警", "car48.png"},
        {WebMapKind::Gaode, "(300)", 0, "盗警", "car48.png"},
        {WebMapKind::Google, "(300)", 0, "", "car46.png"},
        {WebMapKind::Google, "(300)", 0, "盗警", "alarm.gif"},
    };
    for (const IconCase &c : icons)
        EXPECT_EQ(VehicleIcon(c.kind, vehicle(c.direction, c.speed, c.alarm)), QString::fromUtf8(c.icon))
            << c.direction << " " << c.speed << " " << c.alarm;
}

TEST(VehicleIcons, Bubbles)
{
    const RGps r = vehicle("东北(45)", 36.5, "正常");
    // Wyditu wraps the fields in a div with line breaks. Gaode joins them with semicolons, without
    // markup or address. Speed keeps two decimals, and time is written year-month-day
    // hour:minute:second.
    EXPECT_EQ(VehicleBubble(WebMapKind::Wyditu, r),
              QStringLiteral("<div align=left>车牌：豫A12345;时间：2024-05-13 08:30:05<br>详细位置：郑州市金水路</span><br>"
                             "速度：36.50;方向：东北(45)<br>警情：正常<br>联系电话：13800000000<br>所属单位：郑州公交</div>"));
    EXPECT_EQ(VehicleBubble(WebMapKind::Gaode, r),
              QStringLiteral("车牌：豫A12345;时间：2024-05-13 08:30:05;速度：36.50;方向：东北(45);警情：正常;"
                             "联系电话：13800000000;所属单位：郑州公交"));
    // A track point bubble carries only plate, time, speed and direction.
    EXPECT_EQ(TrackPointBubble(WebMapKind::Baidu, r),
              QStringLiteral("<div align=left>车牌：豫A12345<br>时间：2024-05-13 08:30:05<br>速度：36.50;方向：东北(45)<br></div>"));
}

// Text from the server, the terminals and the address service shows as text in the bubbles.
TEST(VehicleIcons, BubblesEscapeOutsideText)
{
    RGps r = vehicle("东<b>", 36.5, "<img src=x onerror=alert(1)>");
    r.plate = QStringLiteral("豫A\"'&");
    r.address = QStringLiteral("</div><script>fetch('file:///etc/passwd')</script>");
    r.driverInfo = QStringLiteral("<a href=javascript:x>");
    r.companyName = QStringLiteral("A&B");
    // For every kind, both bubbles must turn <, >, &, double and single quotes into entities, so
    // outside text shows as text. The plate 豫A"'& must read back as &quot;&#39;&amp;.
    for (WebMapKind kind : {WebMapKind::Wyditu, WebMapKind::Gaode, WebMapKind::Google, WebMapKind::Baidu}) {
        for (const QString &bubble : {VehicleBubble(kind, r), TrackPointBubble(kind, r)}) {
            EXPECT_FALSE(bubble.contains(QStringLiteral("<script"))) << bubble.toStdString();
            EXPECT_FALSE(bubble.contains(QStringLiteral("<img"))) << bubble.toStdString();
            EXPECT_FALSE(bubble.contains(QStringLiteral("<a "))) << bubble.toStdString();
            EXPECT_FALSE(bubble.contains(QStringLiteral("<b>"))) << bubble.toStdString();
            EXPECT_TRUE(bubble.contains(QStringLiteral("豫A&quot;&#39;&amp;"))) << bubble.toStdString();
        }
    }
    EXPECT_TRUE(VehicleBubble(WebMapKind::Wyditu, r).contains(QStringLiteral("&lt;/div&gt;&lt;script&gt;")));
    EXPECT_TRUE(VehicleBubble(WebMapKind::Gaode, r).contains(QStringLiteral("所属单位：A&amp;B")));
}

TEST(RemoteAccess, OnlyConfiguredHosts)
{
    TestFolder dir;
    ConfigStore config(dir.path(QStringLiteral("config.properties")));
    config.WriteConfig(QStringLiteral("maptiles0"), QStringLiteral("https://{s}.tile.example.org/{z}/{x}/{y}.png"));
    config.WriteConfig(QStringLiteral("maptiles3"), QStringLiteral("http://user@Tiles.Example.COM:8080/t?x={x}"));
    config.WriteConfig(QStringLiteral("maptiles4"), QStringLiteral("no address"));
    // Each tile address gives its host lower-cased, without user or port, with the {s} placeholder
    // kept as written. An entry with no host, like maptiles4, adds nothing.
    const QStringList tileHosts = RemoteAccessRules::TileHosts(config);
    EXPECT_EQ(tileHosts, (QStringList{"{s}.tile.example.org", "tiles.example.com"}));
    EXPECT_EQ(RemoteAccessRules::HostOf("http://%addr:%port/dbserver/"), QString());

    RemoteAccessRules rules;
    rules.setHosts(tileHosts + QStringList{"10.0.0.9", ""});
    struct Case
    {
        const char *url;
        bool allowed;
    };
    // file, data and maptoclient URLs pass whatever their host. http and https pass only for a
    // listed host, matched regardless of case or port. {s} stands for exactly one label, and a
    // listed name followed by more labels counts as another host. ftp, ws and javascript are
    // refused even for listed hosts.
    const Case cases[] = {
        {"file:///home/u/res/map/51map.htm", true},
        {"data:image/png;base64,AAAA", true},
        {"maptoclient:1;2", true},
        {"https://a.tile.example.org/1/2/3.png", true},
        {"https://b.TILE.example.org/1/2/3.png", true},
        {"https://a.b.tile.example.org/1/2/3.png", false}, // "{s}" is one label
        {"https://tile.example.org.evil.net/x", false},
        {"http://tiles.example.com:8080/t?x=1", true},
        {"http://10.0.0.9:30001/dbserver/pic/a.jpg", true},
        {"http://10.0.0.99/x", false},
        {"https://evil.example/?c=secret", false},
        {"ftp://tiles.example.com/x", false},
        {"ws://10.0.0.9/x", false},
        {"javascript:alert(1)", false},
    };
    for (const Case &c : cases)
        EXPECT_EQ(rules.allows(QUrl(QString::fromLatin1(c.url))), c.allowed) << c.url;
}

TEST(VehicleQueueTest, TickRules)
{
    struct Case { int queued; bool visible; bool drawOk; int left; };
    // A tick on a visible window hands only the head to the draw call and removes it if the call
    // returns true. If more than 1000 rows then remain, the queue is dropped. So 1002 leaves 1001
    // and is emptied, while 1001 leaves 1000 and is kept. A hidden window draws nothing and keeps
    // its rows.
    const Case cases[] = {
        {1002, true, true, 0},      // one drawn, 1001 left is more than 1000: emptied
        {1001, true, true, 1000},
        {3, false, true, 3},        // hidden window: nothing drawn
        {3, true, false, 3},        // a failed drawing stays first in the queue
        {1002, true, false, 0},
        {0, true, true, 0},
    };
    for (const Case &c : cases) {
        VehicleQueue q;
        for (int i = 0; i < c.queued; ++i) {
            RGps r;
            r.terminalNo = QString::number(i);
            q.append(r.terminalNo, r);
        }
        QStringList drawn;
        q.tick(c.visible, [&](const RGps &r) { drawn << r.terminalNo; return c.drawOk; });
        EXPECT_EQ(q.size(), c.left) << c.queued;
        if (c.visible && c.queued > 0)
            EXPECT_EQ(drawn, QStringList{"0"});
        else
            EXPECT_TRUE(drawn.isEmpty());
    }
}

TEST(MapTypes, Normalise)
{
    // The tested values inside 0 to 5 come back unchanged, while 7 and -1 fall back to 0.
    for (auto [in, out] : {std::pair{0, 0}, {5, 5}, {7, 0}, {-1, 0}, {2, 2}})
        EXPECT_EQ(NormaliseMapType(in), out);
}

} // namespace
