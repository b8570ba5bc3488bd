// Geofence records, the editor's rules, the upload bodies and link lines of fences, route
// speeds, annotations and the vehicle search in a rectangle.
#include "app/endpoints.h"
#include "commands/commandfleet.h"
#include "map/areasearch.h"
#include "map/geofence.h"
#include "map/routespeeds.h"
#include "net/queryclient.h"
#include "net/upload.h"
#include "support/qtprint.h"

#include <gtest/gtest.h>

namespace {

// Builds a switch set from the indexes to tick. It starts from s{} and sets only the listed boxes,
// so switches({}) is the set with no box ticked, and the tests can compare whole sets with ==.
GeofenceSwitches switches(std::initializer_list<int> on)
{
    GeofenceSwitches s{};
    for (int i : on)
        s[size_t(i)] = true;
    return s;
}

} // namespace

// Box i stands for bit 1 << i of the alarm mask, in both directions: boxes 3 and 4 give 8 + 16 =
// 24, and all six give 63. Reading back, blanks around the number are ignored, so " 8 " ticks box
// 3 alone. Text that is no number gives no value at all, not an empty set.
TEST(GeofenceRules, AlarmTypeBitsBothWays)
{
    const struct
    {
        std::initializer_list<int> boxes;
        int mask;
    } cases[] = {{{}, 0}, {{0}, 1}, {{1}, 2}, {{3, 4}, 24}, {{0, 1, 2, 3, 4, 5}, 63}, {{5}, 32}};
    for (const auto &c : cases) {
        const GeofenceSwitches s = switches(c.boxes);
        EXPECT_EQ(AlarmTypeOf(s), c.mask);
        EXPECT_EQ(SwitchesOf(QString::number(c.mask)), s) << c.mask;
    }
    EXPECT_FALSE(SwitchesOf(QStringLiteral("x")).has_value()); // the boxes stay as they were
    EXPECT_EQ(SwitchesOf(QStringLiteral(" 8 ")), switches({3}));
}

// A validity text has twelve digits, two each for year, month, day, hour, minute and second. A
// missing date or time is written as zeros, so 2024-03-05 with no time gives "240305000000", and
// 08:30 with no date gives "000000083000". ReadValidity must return the same optional parts for
// each text.
TEST(GeofenceRules, ValidityTextsAndBack)
{
    const struct
    {
        std::optional<QDate> date;
        std::optional<QTime> time;
        const char *text;
    } cases[] = {
        {std::nullopt, std::nullopt, "000000000000"},
        {std::nullopt, QTime(8, 30), "000000083000"},
        {QDate(2024, 3, 5), std::nullopt, "240305000000"},
        {QDate(2031, 12, 31), QTime(23, 59, 59), "311231235959"},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(ValidityText(c.date, c.time), QString::fromLatin1(c.text));
        const ValidityParts back = ReadValidity(QString::fromLatin1(c.text));
        EXPECT_EQ(back.date, c.date) << c.text;
        EXPECT_EQ(back.time, c.time) << c.text;
    }
    // Texts that are not twelve characters, or do not parse, leave the fields empty.
    for (const char *bad : {"", "2403050000", "24030500000000", "ab0305xx3000", "241399250000"}) {
        // The bad texts cover ten and fourteen characters, letters, and "241399250000", which has
        // month 13 and hour 25 and so spoils both parts.
        const ValidityParts p = ReadValidity(QString::fromLatin1(bad));
        EXPECT_FALSE(p.date.has_value()) << bad;
        EXPECT_FALSE(p.time.has_value()) << bad;
    }
    // The date and the time are read separately, so month 13 empties only the date, and 08:30
    // still comes back.
    EXPECT_EQ(ReadValidity(QStringLiteral("241301083000")).time, QTime(8, 30)); // bad date, good time
}

// Each case starts from a form that passes and makes one change, so the message shows which check
// fires first. The order is: the trimmed name; then, with box 1 ticked, the speed and then the
// duration; then at least one box; then the dates. A blank name still wins when every box is
// cleared too.
TEST(GeofenceRules, SaveChecksInTheirOrder)
{
    // base supplies what the form does not. Its id, type and points are copied into the checked
    // fence unchanged.
    Geofence base;
    base.areaid = 7;
    base.areatype = 2;
    base.points = QStringLiteral("113.1,34.1;113.2,34.1;113.2,34.2;");
    GeofenceForm good;
    good.name = QStringLiteral("  郑州站 ");
    good.switches = switches({3});
    const struct
    {
        std::function<void(GeofenceForm &)> change;
        const char *problem;
    } cases[] = {
        {[](GeofenceForm &f) { f.name = QStringLiteral("   "); }, "请输入区域名称！"},
        {[](GeofenceForm &f) {
             f.name.clear();
             f.switches = {};
         },
         "请输入区域名称！"},
        {[](GeofenceForm &f) { f.switches[1] = true; }, "请输入整形限速值！"},
        {[](GeofenceForm &f) {
             // With box 1 ticked, a missing speed, "0" and "60.5" all fail the same check, so the
             // speed must be a whole number above zero. " 60 " passes once trimmed, which lets the
             // duration check reach "abc".
             f.switches[1] = true;
             f.speed = QStringLiteral("0");
         },
         "请输入整形限速值！"},
        {[](GeofenceForm &f) {
             f.switches[1] = true;
             f.speed = QStringLiteral("60.5");
         },
         "请输入整形限速值！"},
        {[](GeofenceForm &f) {
             f.switches[1] = true;
             f.speed = QStringLiteral(" 60 ");
             f.duration = QStringLiteral("abc");
         },
         "请输入整形超速持续时间值！"},
        {[](GeofenceForm &f) { f.switches = {}; }, "请至少选中一种报警开关选项！"},
        {[](GeofenceForm &f) { f.startDate = QDate(2024, 3, 5); }, "请日期！"},
        {[](GeofenceForm &f) { f.endDate = QDate(2024, 3, 5); }, "请日期！"},
        {[](GeofenceForm &f) {
             // A start date without an end date fails, and so does the reverse. An end before the
             // start fails, while equal dates pass with an empty message.
             f.startDate = QDate(2024, 3, 6);
             f.endDate = QDate(2024, 3, 5);
         },
         "结束日期必须大于或等于开始日期！"},
        {[](GeofenceForm &f) {
             f.startDate = QDate(2024, 3, 5);
             f.endDate = QDate(2024, 3, 5);
         },
         ""},
        // The speed is looked at only when "限速" is ticked.
        {[](GeofenceForm &f) { f.speed = QStringLiteral("fast"); }, ""},
    };
    // Each case edits its own copy of good, so no change carries into the next case.
    for (const auto &c : cases) {
        GeofenceForm f = good;
        c.change(f);
        EXPECT_EQ(CheckGeofence(f, base).problem, QString::fromUtf8(c.problem)) << c.problem;
    }

    // In a passing check the form's text is trimmed into the fence: " 80 " becomes "80", "30"
    // becomes 30, and the remark loses its blanks. Boxes 1, 3 and 4 give 2 + 8 + 16 = 26. A start
    // time without a start date gives "000000083000", and the unset end is all zeros.
    GeofenceForm f = good;
    f.switches = switches({1, 3, 4});
    f.speed = QStringLiteral(" 80 ");
    f.duration = QStringLiteral("30");
    f.remark = QStringLiteral(" 夜间 ");
    f.startTime = QTime(8, 30);
    const GeofenceCheck c = CheckGeofence(f, base);
    ASSERT_TRUE(c.problem.isEmpty());
    EXPECT_EQ(c.fence.areaid, 7);
    EXPECT_EQ(c.fence.areatype, 2);
    EXPECT_EQ(c.fence.points, base.points);
    EXPECT_EQ(c.fence.areaname, QStringLiteral("郑州站"));
    EXPECT_EQ(c.fence.speed, QStringLiteral("80"));
    EXPECT_EQ(c.fence.speedtime, 30);
    EXPECT_EQ(c.fence.remark, QStringLiteral("夜间"));
    EXPECT_EQ(c.fence.alarmtype, QStringLiteral("26"));
    EXPECT_EQ(c.fence.starttime, QStringLiteral("000000083000"));
    EXPECT_EQ(c.fence.endtime, QStringLiteral("000000000000"));
}

TEST(GeofenceService, UploadDocumentsAndAddresses)
{
    Geofence f;
    f.areaid = 0;
    f.areaname = QStringLiteral(" A&B<站> ");
    f.areatype = 1;
    f.points = QStringLiteral("500;113.5,34.7");
    f.speed = QStringLiteral(" 60");
    f.speedtime = 30;
    f.starttime = QStringLiteral("000000000000");
    f.endtime = QStringLiteral("000000000000");
    f.remark = QStringLiteral("\"夜\"");
    f.alarmtype = QStringLiteral("8");
    // Document wraps a body in the GBK XML header with the upload type in head. In U021 the name
    // and the speed are trimmed, and &, <, > and the double quote become entities. An empty
    // gdspeed element is still written last. U022 carries only the id.
    EXPECT_EQ(Upload::Document(QStringLiteral("U021"), U021Body(f)),
              QStringLiteral("<?xml version=\"1.0\" encoding=\"GBK\"?><Root><head><type>U021</type></head><body>"
                             "<row><areaid>0</areaid><areaname>A&amp;B&lt;站&gt;</areaname><areatype>1</areatype>"
                             "<points>500;113.5,34.7</points><speed>60</speed><speedtime>30</speedtime>"
                             "<starttime>000000000000</starttime><endtime>000000000000</endtime>"
                             "<remark>&quot;夜&quot;</remark><alarmtype>8</alarmtype><gdspeed></gdspeed></row>"
                             "</body></Root>"));
    EXPECT_EQ(Upload::Document(QStringLiteral("U022"), U022Body(15)),
              QStringLiteral("<?xml version=\"1.0\" encoding=\"GBK\"?><Root><head><type>U022</type></head><body>"
                             "<areaid>15</areaid></body></Root>"));
    // Names are checked without their blanks but uploaded with them.
    EXPECT_EQ(UT003Body(0, QStringLiteral(" 仓库'1"), QStringLiteral("113.6,34.7")),
              QStringLiteral("<fname> 仓库&#39;1</fname><fpoint>113.6,34.7</fpoint>"));
    // A fid element is written only for a nonzero id: id 0 above left it out, and id 9 puts it
    // first. The apostrophe in the name became &#39;.
    EXPECT_EQ(UT003Body(9, QStringLiteral("n"), QStringLiteral("p")),
              QStringLiteral("<fid>9</fid><fname>n</fname><fpoint>p</fpoint>"));

    // Address is empty until the list holds an "updata=" entry. The entry appended after settings
    // was built is still seen, so the list is read when Address is called. %addr and %port become
    // the host and the query port, and the credentials follow as query parameters; passing true
    // adds "_xy" to the path.
    Endpoints endpoints;
    endpoints.serverHost = QStringLiteral("10.1.1.1");
    endpoints.queryPort = 30001;
    QStringList entries;
    ServerSettings settings(endpoints, entries);
    EXPECT_EQ(Upload::Address(settings, QStringLiteral("aa"), QStringLiteral("bb")), QString());
    entries.append(QStringLiteral("updata=http://%addr:%port/dbserver/Upload"));
    EXPECT_EQ(Upload::Address(settings, QStringLiteral("aa"), QStringLiteral("bb")),
              QStringLiteral("http://10.1.1.1:30001/dbserver/Upload?UserName=aa&PassWord=bb"));
    EXPECT_EQ(Upload::Address(settings, QStringLiteral("aa"), QStringLiteral("bb"), true),
              QStringLiteral("http://10.1.1.1:30001/dbserver/Upload_xy?UserName=aa&PassWord=bb"));
    // Q022Address puts QueryNum=Q022 before the same user name and password parameters.
    EXPECT_EQ(Q022Address(QStringLiteral("http://h/q"), QStringLiteral("aa"), QStringLiteral("bb")),
              QStringLiteral("http://h/q?QueryNum=Q022&UserName=aa&PassWord=bb"));
}

// A reply is ok only when its root is named root, in either case, and its resultCode reads 1 after
// trimming. msg and fid are taken wherever they are found, fid even inside a row. A missing
// resultCode fails but keeps msg. Another root name, an unclosed document, empty text or a bare
// "1" leave every field empty.
TEST(GeofenceService, UploadReplies)
{
    const struct
    {
        const char *text;
        bool ok;
        const char *msg;
        const char *fid;
    } cases[] = {
        {"<root><resultCode>1</resultCode><fid>57</fid></root>", true, "", "57"},
        {"<ROOT><resultCode> 1 </resultCode><msg>好</msg></ROOT>", true, "好", ""},
        {"<root><resultCode>0</resultCode><msg>名称重复</msg></root>", false, "名称重复", ""},
        {"<root><resultCode>1</resultCode><row><fid>3</fid></row></root>", true, "", "3"},
        {"<root><msg>x</msg></root>", false, "x", ""},
        {"<other><resultCode>1</resultCode></other>", false, "", ""},
        {"<root><resultCode>1</resultCode>", false, "", ""},
        {"", false, "", ""},
        {"1", false, "", ""},
    };
    for (const auto &c : cases) {
        const Upload::Reply r = Upload::Reply::parse(QString::fromUtf8(c.text));
        EXPECT_EQ(r.ok, c.ok) << c.text;
        EXPECT_EQ(r.msg, QString::fromUtf8(c.msg)) << c.text;
        EXPECT_EQ(r.fid, QString::fromUtf8(c.fid)) << c.text;
    }
}

// Fences are read only from lowercase row elements under body. The note and the uppercase ROW are
// skipped, which leaves two fences. Entities such as &amp; are decoded. Fields that are not
// numbers, such as areaid "x" and speedtime "bad", read as 0.
TEST(GeofenceService, Q022Reader)
{
    const QString reply = QStringLiteral(
        "<?xml version=\"1.0\" encoding=\"GBK\"?><root><resultCode>1</resultCode><body>"
        "<row><areaid>12</areaid><areatype>2</areatype><alarmtype>24</alarmtype><areaname>站&amp;场</areaname>"
        "<points>1,2;3,4;5,6;</points><speed>60</speed><speedtime>30</speedtime><starttime>000000083000</starttime>"
        "<endtime>000000173000</endtime><remark>r</remark><gdspeed>g;</gdspeed><car>豫A1,豫A2</car></row>"
        "<note>skipped</note>"
        "<row><areaid>x</areaid><areatype>9</areatype><speedtime>bad</speedtime><areaname>b</areaname></row>"
        "<ROW><areaid>99</areaid></ROW>"
        "</body></root>");
    const QList<Geofence> fences = ReadGeofences(reply);
    ASSERT_EQ(fences.size(), 2);
    Geofence first;
    first.areaid = 12;
    first.areatype = 2;
    first.alarmtype = QStringLiteral("24");
    first.areaname = QStringLiteral("站&场");
    first.points = QStringLiteral("1,2;3,4;5,6;");
    first.speed = QStringLiteral("60");
    first.speedtime = 30;
    first.starttime = QStringLiteral("000000083000");
    first.endtime = QStringLiteral("000000173000");
    first.remark = QStringLiteral("r");
    first.gdspeed = QStringLiteral("g;");
    first.car = QStringLiteral("豫A1,豫A2");
    EXPECT_EQ(fences[0], first);
    EXPECT_EQ(fences[1].areaid, 0);
    EXPECT_EQ(fences[1].areatype, 9);
    EXPECT_EQ(fences[1].speedtime, 0);
    EXPECT_EQ(fences[1].areaname, QStringLiteral("b"));
    // GeofenceTypeName gives an empty text for type 9.
    EXPECT_EQ(GeofenceTypeName(fences[1].areatype), QString());
    // None of these has a root element holding a body with rows, so none yields a fence. The last
    // one has a body with a row but an html root.
    for (const char *broken : {"", "<root>", "<root><body/></root>", "not xml", "<html><body><row/></body></html>"})
        EXPECT_TRUE(ReadGeofences(QString::fromLatin1(broken)).isEmpty()) << broken;
}

TEST(GeofenceLink, LinesByteForByte)
{
    // FenceList ends every id with ';'. After the terminal, CS_SETAREAS takes 3 to remove and 0 to
    // assign. A list given as plain text, such as "12", goes through unchanged, and removing all
    // fences sends no list at all.
    EXPECT_EQ(FenceList({12, 15, 17}), QStringLiteral("12;15;17;"));
    EXPECT_EQ(RemoveFencesLine(QStringLiteral("T1"), FenceList({12, 15})), QStringLiteral("CS_SETAREAS T1,3,12;15;"));
    EXPECT_EQ(AssignFencesLine(QStringLiteral("T1"), FenceList({12})), QStringLiteral("CS_SETAREAS T1,0,12;"));
    EXPECT_EQ(RemoveFencesLine(QStringLiteral("T1"), QStringLiteral("12")), QStringLiteral("CS_SETAREAS T1,3,12"));
    EXPECT_EQ(RemoveAllFencesLine(QStringLiteral("T1")), QStringLiteral("CS_SETAREAS T1,3"));
    // An AreaAlarm left at its defaults writes kind O and 30 seconds. The corners follow in the
    // order west, north, east, south, and each line ends with ",sp".
    AreaAlarm a;
    a.number = 5;
    a.west = 113.5;
    a.north = 34.8;
    a.east = 113.7;
    a.south = 34.6;
    EXPECT_EQ(AreaAlarmLine(QStringLiteral("T1"), a), QStringLiteral("CS_SETAREA T1,5,O,113.5,34.8,113.7,34.6,30,sp"));
    a.kind = QStringLiteral("D");
    a.triggerSeconds = 0;
    EXPECT_EQ(AreaAlarmLine(QStringLiteral("T1"), a), QStringLiteral("CS_SETAREA T1,5,D,113.5,34.8,113.7,34.6,0,sp"));
}

TEST(GeofenceMeasures, AreasAndLengths)
{
    // One degree of latitude is 111.195 km on the sphere of mean radius.
    EXPECT_NEAR(RouteLengthKm(QStringLiteral("113,34;113,35;")).value(), 111.195, 0.01);
    // This route is two one-degree legs at the equator, east and then north. Each leg is 111.195
    // km, so the total is 222.39 km.
    EXPECT_NEAR(RouteLengthKm(QStringLiteral("0,0;1,0;1,1;")).value(), 2 * 111.195, 0.05);
    // A circle, type 1, is written as radius;centre with the radius in metres. 1000 m gives pi
    // times 1 square km, about 3.14159.
    EXPECT_NEAR(GeofenceAreaKm2(1, QStringLiteral("1000;113.6,34.7")).value(), 3.14159, 1e-4);
    // A 0.1 by 0.1 degree square at the equator: 11.1195 km a side.
    EXPECT_NEAR(GeofenceAreaKm2(0, QStringLiteral("0,0;0.1,0.1")).value(), 123.64, 0.1);
    // Swapped corners give the same rectangle area. A polygon, type 2, over the same four corners
    // matches it.
    EXPECT_NEAR(GeofenceAreaKm2(0, QStringLiteral("0.1,0.1;0,0")).value(), 123.64, 0.1);
    EXPECT_NEAR(GeofenceAreaKm2(2, QStringLiteral("0,0;0.1,0;0.1,0.1;0,0.1;")).value(), 123.64, 0.1);
    // A concave L shape: three quarters of the square, either winding.
    EXPECT_NEAR(GeofenceAreaKm2(2, QStringLiteral("0,0;0.1,0;0.1,0.05;0.05,0.05;0.05,0.1;0,0.1;")).value(),
                0.75 * 123.64, 0.1);
    EXPECT_NEAR(GeofenceAreaKm2(2, QStringLiteral("0,0.1;0.05,0.1;0.05,0.05;0.1,0.05;0.1,0;0,0;")).value(),
                0.75 * 123.64, 0.1);
    // Each case has no area. In order: a rectangle with one corner; a circle with a non-number
    // radius; a circle without a centre; a polygon of two points; a polygon with a bad number;
    // type 3, which has no area; and latitude 400, which is out of range.
    for (const auto &[type, points] : std::initializer_list<std::pair<int, const char *>>{
             {0, "1,2"}, {1, "x;1,2"}, {1, "500"}, {2, "1,2;3,4;"}, {2, "1,2;3,x;5,6"}, {3, "1,2;3,4"}, {0, "1,2;3,400"}})
        EXPECT_FALSE(GeofenceAreaKm2(type, QString::fromLatin1(points)).has_value()) << points;
    // A route length needs at least two points.
    EXPECT_FALSE(RouteLengthKm(QStringLiteral("1,2;")).has_value());
}

TEST(RouteSpeedRules, RowsInheritDescribeAndJoin)
{
    // Rows pairs each point with one entry of the ';'-separated rules. Here there is one rule for
    // three points, and the rows after it take it over, so all three rows hold it.
    const QList<RouteSpeeds::Row> rows =
        RouteSpeeds::Rows(QStringLiteral("1,1;2,2;3,3;"), QStringLiteral("3,600,60,80,10;"));
    ASSERT_EQ(rows.size(), 3);
    for (const auto &r : rows)
        EXPECT_EQ(r.rule, QStringLiteral("3,600,60,80,10"));
    // Join writes every row's rule followed by ';', inherited rules included.
    EXPECT_EQ(RouteSpeeds::Join(rows), QStringLiteral("3,600,60,80,10;3,600,60,80,10;3,600,60,80,10;"));
    // A rule of its own in the middle; the rows after it take it over.
    const auto mixed = RouteSpeeds::Rows(QStringLiteral("1,1;2,2;3,3;4,4;"), QStringLiteral(";1,5,6,7,8;;"));
    // Row 0's entry is empty and no row comes before it, so its rule stays empty. Rows 2 and 3 are
    // empty in the text and take row 1's rule.
    EXPECT_EQ(mixed[0].rule, QString());
    EXPECT_EQ(mixed[1].rule, QStringLiteral("1,5,6,7,8"));
    EXPECT_EQ(mixed[3].rule, QStringLiteral("1,5,6,7,8"));
    EXPECT_TRUE(RouteSpeeds::Rows(QString(), QString()).isEmpty());

    RouteSpeeds::Section none;
    // A default Section has both switches off and every number zero. Description reads the five
    // fields as the switch code, too long, too short, speed and duration.
    EXPECT_EQ(RouteSpeeds::RuleOf(none), QStringLiteral("0,0,0,0,0"));
    EXPECT_EQ(RouteSpeeds::Description(QStringLiteral("0,0,0,0,0")),
              QStringLiteral("行驶:关;限速:关;过长:0秒;不足:0秒;限速:0;持续时间:0秒"));
    EXPECT_EQ(RouteSpeeds::Description(QStringLiteral("3,600,60,80,10")),
              QStringLiteral("行驶:开;限速:开;过长:600秒;不足:60秒;限速:80;持续时间:10秒"));
    // A rule with fewer than five fields has no description.
    EXPECT_EQ(RouteSpeeds::Description(QStringLiteral("1,600,60")), QString());
    // The first field counts travel time as 1 plus speed limit as 2. The too-long value is
    // trimmed, and unset numbers are written as 0. SectionOf reads the rule back into the same
    // switches and the trimmed value.
    const struct
    {
        bool travel, speed;
        const char *rule;
    } switchCases[] = {{true, true, "3"}, {false, true, "2"}, {true, false, "1"}, {false, false, "0"}};
    for (const auto &c : switchCases) {
        RouteSpeeds::Section s;
        s.travelTime = c.travel;
        s.speedLimit = c.speed;
        s.tooLong = QStringLiteral(" 900 ");
        const QString rule = RouteSpeeds::RuleOf(s);
        EXPECT_EQ(rule, QString::fromLatin1(c.rule) + QStringLiteral(",900,0,0,0"));
        const RouteSpeeds::Section back = RouteSpeeds::SectionOf(rule);
        EXPECT_EQ(back.travelTime, c.travel);
        EXPECT_EQ(back.speedLimit, c.speed);
        EXPECT_EQ(back.tooLong, QStringLiteral("900"));
    }
}

// VehiclesInside returns the vehicles strictly inside the rectangle, in fleet index order, each
// hit already ticked. The corners may come in either order. A vehicle on an edge or a corner is
// left out, and a rectangle of zero width holds none.
TEST(AreaSearch, StrictInsideInIndexOrder)
{
    FleetHarness h;
    loadCommandFleet(h);
    // T1 113.6,34.7 (every vehicle of the fleet line starts there); move some.
    auto place = [&](const char *terminal, double lon, double lat) {
        RGps *r = h.model.findVehicle(QString::fromLatin1(terminal));
        r->longitude = lon;
        r->latitude = lat;
    };
    place("T2", 113.8, 34.9);
    place("T3", 0, 0);
    place("T4", 113.7, 34.8); // on the border of the first rectangle
    auto plates = [&](const SearchRectangle &r) {
        QStringList out;
        for (const SearchHit &hit : VehiclesInside(h.model, r)) {
            EXPECT_TRUE(hit.checked);
            out.append(hit.terminalNo);
        }
        return out;
    };
    // T4 sits on a corner of the first two rectangles and is left out. The third rectangle returns
    // T1, T2 and T4 in index order. T3 at 0,0 is inside -1..1 but lies on a corner of 0..1.
    const struct
    {
        SearchRectangle r;
        QStringList inside;
    } cases[] = {
        {{113.5, 34.8, 113.7, 34.6}, {"T1"}},
        {{113.7, 34.6, 113.5, 34.8}, {"T1"}},
        {{113.5, 34.6, 113.9, 35.0}, {"T1", "T2", "T4"}},
        {{113.6, 34.0, 113.6, 35.0}, {}}, // equal longitudes
        {{-1, -1, 1, 1}, {"T3"}},
        {{0, 0, 1, 1}, {}},
    };
    for (const auto &c : cases)
        EXPECT_EQ(plates(c.r), c.inside) << c.r.x1 << "," << c.r.y1 << "," << c.r.x2 << "," << c.r.y2;

    // ParseSearchRectangle takes four comma-separated numbers, or two lon,lat pairs joined by ';',
    // in x1,y1,x2,y2 order. It rejects three or five numbers, a non-number, three pairs and
    // infinity.
    EXPECT_EQ(ParseSearchRectangle(QStringLiteral("113.5,34.8,113.7,34.6")),
              (SearchRectangle{113.5, 34.8, 113.7, 34.6}));
    EXPECT_EQ(ParseSearchRectangle(QStringLiteral("113.5,34.8;113.7,34.6")),
              (SearchRectangle{113.5, 34.8, 113.7, 34.6}));
    for (const char *bad : {"", "1,2,3", "1,2,3,4,5", "a,2,3,4", "1,2;3,4;5,6", "inf,1,2,3"})
        EXPECT_FALSE(ParseSearchRectangle(QString::fromLatin1(bad)).has_value()) << bad;
}

TEST(Annotation, SaveChecksInTheirOrder)
{
    // AnnotationProblem checks the trimmed name, then the trimmed point, then that an upload
    // address exists, and returns the first failure's message. An empty result means the save can
    // go on. With the name, the point and the address all missing, the name is still reported.
    const QString up = QStringLiteral("http://h/Upload");
    const struct
    {
        const char *name, *point;
        QString address;
        const char *problem;
    } cases[] = {
        {"  ", "1,2", up, "标注名称不能为空"},
        {"", "", QString(), "标注名称不能为空"},
        {" a", " ", up, "标注坐标为空"},
        {"a", "1,2", QString(), "无法访问服务器，更新地址错误"},
        {" a ", "1,2", up, ""},
    };
    for (const auto &c : cases)
        EXPECT_EQ(AnnotationProblem(QString::fromUtf8(c.name), QString::fromUtf8(c.point), c.address),
                  QString::fromUtf8(c.problem));
}
