// The track service, the alarm statistics and QA013 over real HTTP, with the rights of the
// logged-in user.
#include "serverfixture.h"

#include "app/cipher.h"
#include "app/gbk.h"
#include "localtimetext.h"

#include <QDomDocument>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QSignalSpy>
#include <QUrlQuery>

#include <gtest/gtest.h>

#include <ctime>

namespace {

// Sends one GET and blocks on the finished signal for up to 20 s, so each call has its own manager
// and event-loop wait. On a timeout it records a test failure and returns an empty body, which the
// callers then fail to parse. The status is the HTTP code. Refusals such as bad credentials still
// come back as 200 with the reason in the body.
QByteArray get(const QString &url, int *status = nullptr)
{
    QNetworkAccessManager nam;
    // The URL is taken as already encoded. Plates, names and times must go through enc() first,
    // because toLatin1 cannot carry Chinese text.
    QNetworkReply *reply = nam.get(QNetworkRequest(QUrl::fromEncoded(url.toLatin1())));
    // The spy is attached before any event loop runs, so finished cannot be emitted unseen. wait()
    // spins the loop until the signal or the timeout.
    QSignalSpy done(reply, &QNetworkReply::finished);
    if (!done.wait(20000)) {
        ADD_FAILURE() << "no HTTP answer from " << url.toStdString();
        return {};
    }
    // The status is written only when the caller asked for it; 0 stays in the caller's variable if
    // the attribute is missing.
    if (status)
        *status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    const QByteArray body = reply->readAll();
    reply->deleteLater();
    return body;
}

// GBK-encodes the text and then percent-encodes the bytes, so Chinese plates reach the server as
// GBK and times keep their space and colons. For example, "2020-03-01 08:00:00" becomes
// "2020-03-01%2008%3A00%3A00".
QString enc(const QString &value)
{
    return QString::fromLatin1(Gbk::encode(value).toPercentEncoding());
}

// One answer of a row-list service: its rows as "field=value" lists, and its "msg".
struct Rows
{
    // Tag of the root's first child element. When a reply has no list and starts with msg, this
    // reads "msg" and the rows stay empty.
    QString listName;
    // One hash per item, child tag to text; a repeated tag inside an item keeps only its last
    // value.
    QList<QHash<QString, QString>> rows;
    // Text of the root's msg element, found by name wherever it stands; empty when there is none.
    QString msg;
};

// Parses a GBK reply into Rows while checking its shape with EXPECTs, so a malformed reply fails
// the test but still returns whatever could be read.
Rows readRows(const QByteArray &body)
{
    Rows out;
    // Checked on the raw bytes, because the declaration itself must name GBK.
    EXPECT_TRUE(body.startsWith("<?xml version=\"1.0\" encoding=\"GBK\"?>")) << body.left(80).toStdString();
    QDomDocument doc;
    // The body is decoded from GBK before parsing, so the DOM works on text rather than on the
    // bytes.
    EXPECT_TRUE(doc.setContent(Gbk::decode(body))) << body.left(200).toStdString();
    const QDomElement root = doc.documentElement();
    EXPECT_EQ(root.tagName(), QStringLiteral("Root"));
    const QDomElement list = root.firstChildElement();
    out.listName = list.tagName();
    // Children that are not "item" are flagged but still read as rows.
    for (QDomElement item = list.firstChildElement(); !item.isNull(); item = item.nextSiblingElement()) {
        EXPECT_EQ(item.tagName(), QStringLiteral("item"));
        QHash<QString, QString> row;
        for (QDomElement v = item.firstChildElement(); !v.isNull(); v = v.nextSiblingElement())
            row.insert(v.tagName(), v.text());
        out.rows.append(row);
    }
    out.msg = root.firstChildElement(QStringLiteral("msg")).text();
    return out;
}

// One server for the whole suite, seeded once with a day of history and four alarms that every
// test reads but none changes. The only shared setting a test alters is the reply limit, and it is
// restored at once.
class ReportServiceTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        // The simulator is given no alarms per minute, so the alarm table holds only the alarms
        // seeded below.
        s_server = new ServerUnderTest([](FleetServer::Options &o) { o.simulation.alarmsPerMinute = 0; });
        Store &store = s_server->server->store();
        const QVector<Store::Vehicle> vehicles = store.vehicles();
        const QVector<Store::Company> companies = store.companies();
        // Returns 0 for a name missing from the store. No vehicle then matches, and the ASSERTs
        // below stop the suite.
        const auto companyId = [&](const QString &name) {
            for (const Store::Company &c : companies)
                if (c.name == name)
                    return c.id;
            return 0;
        };
        // A bus of the viewer's own department, and a freight vehicle it does not watch.
        const int bus = companyId(QStringLiteral("城郊公交二车队"));
        // The ids of the vehicles assigned to the viewer. s_other must lie outside them, so the
        // viewer cases can show it is hidden.
        const QSet<int> assigned = [&] {
            QSet<int> s;
            const auto user = store.findUser(QStringLiteral("viewer"));
            for (int id : store.userVehicleIds(user->first.id))
                s.insert(id);
            return s;
        }();
        // The other vehicle's company must not lie above the bus department.
        const QSet<int> aboveBus = {companyId(QStringLiteral("城郊公交公司")),
                                    companyId(QStringLiteral("中原运输集团"))};
        // Takes the first vehicle of the bus department as s_bus. The first vehicle outside that
        // department, outside its two ancestors and not assigned to the viewer becomes s_other.
        // The else means a bus vehicle is never chosen as s_other.
        for (const Store::Vehicle &v : vehicles) {
            if (v.companyId == bus && s_bus.id == 0)
                s_bus = v;
            else if (v.companyId != bus && !aboveBus.contains(v.companyId) && !assigned.contains(v.id)
                     && s_other.id == 0)
                s_other = v;
        }
        ASSERT_NE(s_bus.id, 0);
        ASSERT_NE(s_other.id, 0);
        // The company record of s_other, or a default one if it is missing. The "one company"
        // alarm case filters by its name.
        s_otherCompany = [&] {
            for (const Store::Company &c : companies)
                if (c.id == s_other.companyId)
                    return c;
            return Store::Company();
        }();
        // An old day of history, well before anything the simulator writes.
        QVector<Store::Position> batch;
        // Thirty fixes per vehicle, one a minute from 08:00 to 08:29. Fix i has speed i, mileage
        // 100+i, longitude 113.5+0.001·i and ACC on for even i. Only fix 3 carries an alarm text.
        // For example, i=5 gives 08:05, speed 5, mileage 105, longitude 113.505 and ACC off, which
        // is the first row TrackOfAVehicle expects.
        for (int i = 0; i < 30; ++i) {
            for (const Store::Vehicle *v : {&s_bus, &s_other}) {
                Store::Position p;
                p.vehicleId = v->id;
                p.time = s_day.addSecs(i * 60);
                p.lng = 113.5 + i * 0.001;
                p.lat = 34.5;
                p.speed = i;
                p.direction = 90;
                p.mileage = 100 + i;
                p.acc = i % 2 == 0;
                p.alarm = i == 3 ? QStringLiteral("超速报警") : QString();
                batch.append(p);
            }
        }
        ASSERT_TRUE(store.appendPositions(batch));
        // Bus alarms at 08:01 and 08:02 and an s_other alarm at 08:03. The fourth alarm, 40 days
        // on, lies outside even the 31-day window, so no filter case ever lists it.
        ASSERT_TRUE(
            store.addAlarm(s_bus.id, s_day.addSecs(60), QStringLiteral("手动报警"), 113.5, 34.5, 12.5, 90));
        ASSERT_TRUE(
            store.addAlarm(s_bus.id, s_day.addSecs(120), QStringLiteral("超速报警"), 113.6, 34.6, 95, 180));
        ASSERT_TRUE(
            store.addAlarm(s_other.id, s_day.addSecs(180), QStringLiteral("断电报警"), 113.7, 34.7, 0, 0));
        ASSERT_TRUE(store.addAlarm(s_other.id, s_day.addDays(40), QStringLiteral("盗警"), 113.7, 34.7, 0, 0));
    }
    static void TearDownTestSuite()
    {
        delete s_server;
        s_server = nullptr;
    }

    QString base() const
    {
        return QStringLiteral("http://127.0.0.1:%1/dbserver/").arg(s_server->server->httpPort());
    }
    // Both the user name and the password go as Cipher hex. The password comes from the fixture
    // for that user.
    QString credentials(const QString &user) const
    {
        const Cipher c;
        return QStringLiteral("&UserName=") + c.EncryptHex(user).value() + QStringLiteral("&PassWord=")
               + c.EncryptHex(s_server->password(user)).value();
    }
    // Builds a History request. Both times use the yyyy-MM-dd HH:mm:ss form and are
    // GBK-percent-encoded, like the plate.
    QString history(const QString &plate, const QDateTime &from, const QDateTime &to,
                    const QString &user) const
    {
        const QString f = QStringLiteral("yyyy-MM-dd HH:mm:ss");
        return base() + QStringLiteral("History?car=") + enc(plate) + QStringLiteral("&st=")
               + enc(from.toString(f)) + QStringLiteral("&et=") + enc(to.toString(f)) + credentials(user);
    }
    // The default window is s_day to the same time next day, which covers all three alarms of
    // 2020-03-01. The user name goes once in plain form as "user" and again in the credentials.
    // extra lands between them.
    QString alarms(const QString &extra, const QString &user, const QDateTime &from = s_day,
                   const QDateTime &to = s_day.addDays(1)) const
    {
        const QString f = QStringLiteral("yyyy-MM-dd HH:mm:ss");
        return base() + QStringLiteral("StatAlarm?st=") + enc(from.toString(f)) + QStringLiteral("&et=")
               + enc(to.toString(f)) + QStringLiteral("&user=") + enc(user) + extra + credentials(user);
    }
    // The company filter is sent Cipher-encrypted. The cases send an empty name to mean no company
    // filter.
    static QString cname(const QString &company)
    {
        return QStringLiteral("&cname=") + Cipher().EncryptHex(company).value();
    }

    static ServerUnderTest *s_server;
    static Store::Vehicle s_bus, s_other;
    static Store::Company s_otherCompany;
    static const QDateTime s_day;
};
ServerUnderTest *ReportServiceTest::s_server = nullptr;
Store::Vehicle ReportServiceTest::s_bus, ReportServiceTest::s_other;
Store::Company ReportServiceTest::s_otherCompany;
// 2020-03-01 08:00 in local time; every seeded position and alarm is placed relative to it.
const QDateTime ReportServiceTest::s_day(QDate(2020, 3, 1), QTime(8, 0));

TEST_F(ReportServiceTest, TrackOfAVehicle)
{
    const Rows r = readRows(
        get(history(s_bus.plate, s_day.addSecs(5 * 60), s_day.addSecs(9 * 60), QStringLiteral("admin"))));
    EXPECT_EQ(r.listName, QStringLiteral("carPosition"));
    ASSERT_EQ(r.rows.size(), 5); // 08:05 to 08:09, both ends included
    EXPECT_TRUE(r.msg.isEmpty());
    // Fix 5 gives speed "5.0", mileage "105.0" and ACC off, since 5 is odd. A point without an
    // alarm reports "0" rather than an empty alarm field.
    const auto &first = r.rows[0];
    EXPECT_EQ(first.value(QStringLiteral("车牌号")), s_bus.plate);
    EXPECT_EQ(first.value(QStringLiteral("GPS时间")), QStringLiteral("2020-03-01 08:05:00"));
    EXPECT_EQ(first.value(QStringLiteral("速度")), QStringLiteral("5.0"));
    EXPECT_EQ(first.value(QStringLiteral("里程")), QStringLiteral("105.0"));
    EXPECT_EQ(first.value(QStringLiteral("ACC状态")), QStringLiteral("ACC关"));
    EXPECT_EQ(first.value(QStringLiteral("东经")), QStringLiteral("113.505000"));
    EXPECT_EQ(first.value(QStringLiteral("北纬")), QStringLiteral("34.500000"));
    EXPECT_EQ(first.value(QStringLiteral("警情")), QStringLiteral("0"));
    // Only presence is checked, because the direction's text form is not pinned here.
    EXPECT_FALSE(first.value(QStringLiteral("方向")).isEmpty());
    EXPECT_EQ(r.rows[4].value(QStringLiteral("GPS时间")), QStringLiteral("2020-03-01 08:09:00"));

    // The whole-day request the console makes for an empty range.
    const Rows day = readRows(get(history(s_bus.plate, QDateTime(s_day.date(), QTime(0, 0)),
                                          QDateTime(s_day.date(), QTime(23, 59)), QStringLiteral("admin"))));
    // 00:00 to 23:59 covers all 30 fixes. Row 3 is 08:03, the one seeded with an alarm text.
    ASSERT_EQ(day.rows.size(), 30);
    EXPECT_EQ(day.rows[3].value(QStringLiteral("警情")), QStringLiteral("超速报警"));
}

TEST_F(ReportServiceTest, TrackRightsRangesAndLimit)
{
    // The hour from 08:00 to 09:00 holds all 30 fixes of each vehicle.
    const QDateTime from = s_day, to = s_day.addSecs(3600);
    struct Case
    {
        const char *name;
        QString url;
        int rows;
        QString msg;
    } cases[] = {
        {"the viewer's own bus", history(s_bus.plate, from, to, QStringLiteral("viewer")), 30, QString()},
        {"a vehicle the viewer does not watch answers like an unknown one",
         history(s_other.plate, from, to, QStringLiteral("viewer")), 0, QStringLiteral("没有这辆车")},
        {"an unknown plate", history(QStringLiteral("无此车"), from, to, QStringLiteral("admin")), 0,
         QStringLiteral("没有这辆车")},
        {"a reversed range", history(s_bus.plate, to, from, QStringLiteral("admin")), 0,
         QStringLiteral("结束时间不能小于开始时间")},
        {"ten days are served", history(s_bus.plate, from, from.addDays(10), QStringLiteral("admin")), 30,
         QString()},
        {"ten days and a minute are not",
         history(s_bus.plate, from, from.addDays(10).addSecs(60), QStringLiteral("admin")), 0,
         QStringLiteral("最多可查询十天数据")},
        {"a time that does not read",
         base() + QStringLiteral("History?car=") + enc(s_bus.plate) + QStringLiteral("&st=yesterday&et=")
             + credentials(QStringLiteral("admin")),
         0, QStringLiteral("时间格式错误")},
    };
    // Each case is a full request, and its name is printed on any mismatch.
    for (const Case &c : cases) {
        const Rows r = readRows(get(c.url));
        EXPECT_EQ(r.rows.size(), c.rows) << c.name;
        EXPECT_EQ(r.msg, c.msg) << c.name;
    }
    // Without credentials there is no track at all.
    int status = 0;
    // Without UserName and PassWord the refusal is in the body, while the HTTP status stays 200.
    const QByteArray refused = get(base() + QStringLiteral("History?car=") + enc(s_bus.plate), &status);
    EXPECT_EQ(status, 200);
    EXPECT_TRUE(Gbk::decode(refused).contains(QStringLiteral("用户名或密码错误")));
    // Past the reply limit the answer is cut and says so.
    s_server->server->queryService().setReplyLimits(7, 200000);
    const Rows cut = readRows(get(history(s_bus.plate, from, to, QStringLiteral("admin"))));
    s_server->server->queryService().setReplyLimits(QueryService::kMaxTrackPoints,
                                                    QueryService::kMaxAlarmRows);
    EXPECT_EQ(cut.rows.size(), 7);
    EXPECT_EQ(cut.msg, QStringLiteral("轨迹点超过7个，只返回了前7个，请缩短时间范围"));
}

// Turns each row into "plate kind". The cases compare these lists in order, so they list the
// alarms in the order they were seeded, 08:01, 08:02 and 08:03.
QStringList alarmKinds(const Rows &r)
{
    QStringList kinds;
    for (const auto &row : r.rows)
        kinds.append(row.value(QStringLiteral("车牌号")) + QLatin1Char(' ')
                     + row.value(QStringLiteral("警情")));
    return kinds;
}

TEST_F(ReportServiceTest, AlarmStatisticsFilters)
{
    // The administrator's full list has three entries. The alarm text on the track point at 08:03
    // is never an alarm row; only alarms added with addAlarm are listed.
    const QString bus = s_bus.plate, other = s_other.plate;
    struct Case
    {
        const char *name;
        QString url;
        QStringList expected;
        QString msg;
    } cases[] = {
        {"all of an administrator's vehicles",
         alarms(cname(QString()), QStringLiteral("admin")),
         {bus + " 手动报警", bus + " 超速报警", other + " 断电报警"},
         QString()},
        {"one plate",
         alarms(QStringLiteral("&car=") + enc(bus) + cname(QString()), QStringLiteral("admin")),
         {bus + " 手动报警", bus + " 超速报警"},
         QString()},
        {"one company",
         alarms(cname(s_otherCompany.name), QStringLiteral("admin")),
         {other + " 断电报警"},
         QString()},
        {"a company with the companies below it",
         alarms(cname(QStringLiteral("城郊公交公司")), QStringLiteral("admin")),
         {bus + " 手动报警", bus + " 超速报警"},
         QString()},
        {"overspeed code 100",
         alarms(cname(QString()) + QStringLiteral("&alarmtype=100"), QStringLiteral("admin")),
         {bus + " 超速报警"},
         QString()},
        {"a type code from QA013",
         alarms(cname(QString()) + QStringLiteral("&alarmtype=2"), QStringLiteral("admin")),
         {other + " 断电报警"},
         QString()},
        {"an unknown type code",
         alarms(cname(QString()) + QStringLiteral("&alarmtype=99"), QStringLiteral("admin")),
         {},
         QStringLiteral("未知的报警类型")},
        {"the viewer sees its own vehicles only",
         alarms(cname(QString()), QStringLiteral("viewer")),
         {bus + " 手动报警", bus + " 超速报警"},
         QString()},
        {"the viewer asking for another company's vehicle",
         alarms(QStringLiteral("&car=") + enc(other) + cname(QString()), QStringLiteral("viewer")),
         {},
         QString()},
        {"31 days are served",
         alarms(cname(QString()), QStringLiteral("admin"), s_day, s_day.addDays(31)),
         {bus + " 手动报警", bus + " 超速报警", other + " 断电报警"},
         QString()},
        {"31 days and a minute are not",
         alarms(cname(QString()), QStringLiteral("admin"), s_day, s_day.addDays(31).addSecs(60)),
         {},
         QStringLiteral("最多可查询一个月报警数据")},
    };
    // Every case, error replies included, must still name its list "carlist". A refused vehicle
    // gives an empty list with no message, unlike History's no-such-vehicle answer.
    for (const Case &c : cases) {
        const Rows r = readRows(get(c.url));
        EXPECT_EQ(r.listName, QStringLiteral("carlist")) << c.name;
        EXPECT_EQ(alarmKinds(r), c.expected) << c.name;
        EXPECT_EQ(r.msg, c.msg) << c.name;
    }
}

TEST_F(ReportServiceTest, AlarmRowFieldsAndLimit)
{
    // Only the bus's two alarms match. Row 1 is the 08:02 one, seeded with speed 95 at 113.6,
    // 34.6.
    const Rows r = readRows(
        get(alarms(QStringLiteral("&car=") + enc(s_bus.plate) + cname(QString()), QStringLiteral("admin"))));
    ASSERT_EQ(r.rows.size(), 2);
    const auto &row = r.rows[1];
    EXPECT_EQ(row.value(QStringLiteral("报警时间")), QStringLiteral("2020-03-01 08:02:00"));
    EXPECT_EQ(row.value(QStringLiteral("速度")), QStringLiteral("95.0"));
    EXPECT_EQ(row.value(QStringLiteral("东经")), QStringLiteral("113.600000"));
    EXPECT_EQ(row.value(QStringLiteral("北纬")), QStringLiteral("34.600000"));
    // The unit is the vehicle's own company, the bus department.
    EXPECT_EQ(row.value(QStringLiteral("单位")), QStringLiteral("城郊公交二车队"));
    EXPECT_FALSE(row.value(QStringLiteral("方向")).isEmpty());

    // Alarm rows are capped at one while the track limit stays at its constant; both are restored
    // before any check.
    s_server->server->queryService().setReplyLimits(QueryService::kMaxTrackPoints, 1);
    const Rows cut = readRows(get(alarms(cname(QString()), QStringLiteral("admin"))));
    s_server->server->queryService().setReplyLimits(QueryService::kMaxTrackPoints,
                                                    QueryService::kMaxAlarmRows);
    EXPECT_EQ(cut.rows.size(), 1);
    EXPECT_EQ(cut.msg, QStringLiteral("报警记录超过1条，只返回了前1条，请缩短时间范围"));
}

// QA013 answers plain CRLF lines of "code=name" rather than XML, even for the viewer.
TEST_F(ReportServiceTest, AlarmTypeListIsPlainText)
{
    int status = 0;
    const QByteArray body =
        get(base() + QStringLiteral("QueryServer_xy?QueryNum=QA013") + credentials(QStringLiteral("viewer")),
            &status);
    EXPECT_EQ(status, 200);
    // trimmed() drops the final CRLF, so split yields no empty last line to fail the one-'='
    // check.
    const QStringList lines = Gbk::decode(body).trimmed().split(QStringLiteral("\r\n"));
    EXPECT_EQ(lines.first(), QStringLiteral("1=手动报警"));
    EXPECT_TRUE(lines.contains(QStringLiteral("100=超速报警")));
    for (const QString &line : lines)
        EXPECT_EQ(line.count(QLatin1Char('=')), 1) << line.toStdString();
}

// Starts its own server, which writes ten minutes of history at a 30 s interval before the test
// reads it. The simulated alarms must carry the times of their fixes, not the start-up time.
TEST(SimulatedHistory, ANewDemoStoreCanReplayItsLastMinutes)
{
    ServerUnderTest s([](FleetServer::Options &o) {
        o.historyMinutes = 10;
        o.intervalSec = 30;
        o.simulation.alarmChance = 0.2; // alarms on the way, stored with their own times
    });
    const qint64 now = QDateTime::currentSecsSinceEpoch();
    Store &store = s.server->store();
    // Reads the first vehicle's fixes over the last 11 minutes, capped at 1000, through the
    // callback.
    const Store::Vehicle v = store.vehicles().first();
    QVector<Store::Position> track;
    ASSERT_TRUE(store.positions(v.id, QDateTime::fromSecsSinceEpoch(now - 11 * 60),
                                QDateTime::fromSecsSinceEpoch(now), 1000,
                                [&](const Store::Position &p) { track.append(p); }));
    // 10 minutes at one fix per 30 s gives 20 fixes.
    ASSERT_GE(track.size(), 20); // one report every 30 s for 10 minutes
    // The first fix may be at most 5 s older than ten minutes before now.
    EXPECT_GE(track.first().time.toSecsSinceEpoch(), now - 10 * 60 - 5);
    for (qsizetype i = 1; i < track.size(); ++i)
        EXPECT_GT(track[i].time, track[i - 1].time);
    int alarms = 0;
    // The window runs to a minute past now, so an alarm stamped in the future would be seen and
    // caught. The callback returns true to keep reading.
    ASSERT_TRUE(store.alarms(QDateTime::fromSecsSinceEpoch(now - 11 * 60),
                             QDateTime::fromSecsSinceEpoch(now + 60), QString(), [&](const Store::Alarm &a) {
                                 EXPECT_LE(a.time.toSecsSinceEpoch(), now + 1);
                                 ++alarms;
                                 return true;
                             }));
    EXPECT_GT(alarms, 0);
}

} // namespace

// Reply times are written by hand with the zone's offset looked up once per quarter hour:
// they must read as QDateTime writes them, across transitions of a zone with summer time too.
TEST(ReplyTimes, LocalTimeTextMatchesQDateTime)
{
    // hadTz is kept apart from the value, because an empty TZ and an unset TZ are not the same
    // setting to restore.
    const QByteArray savedTz = qgetenv("TZ");
    const bool hadTz = qEnvironmentVariableIsSet("TZ");
    const struct
    {
        const char *zone, *epoch;
    } zones[] = {{"Asia/Shanghai", "1970-01-01 08:00:00"},
                 {"Europe/Berlin", "1970-01-01 01:00:00"},
                 {"America/St_Johns", "1969-12-31 20:30:00"},
                 {"UTC", "1970-01-01 00:00:00"}};
    for (const auto &[zone, epoch] : zones) {
        // tzset makes the C library read the new TZ. The clock is created after it, so its offsets
        // are looked up in that zone.
        qputenv("TZ", zone);
        tzset();
        LocalTimeText clock;
        // Second 0 shows each zone's offset at the epoch. St John's gives a half-hour offset and a
        // time on the previous day.
        EXPECT_EQ(clock.text(0), QString::fromLatin1(epoch)) << zone;
        // Around both 2024 transitions of Berlin, St John's (half-hour offset), an old date,
        // 29 February, and every second of a minute that crosses midnight.
        const qint64 berlinSpring = 1711846800, berlinAutumn = 1729990800;
        // -1 and a point about 30 years before the epoch test times before 1970.
        QVector<qint64> moments{0, -1, -86400 * 365 * 30LL, 951782400 /* 2000-02-29 */, 4102444799 /* 2099 */};
        // Each base is stepped from -3 h to +3 h by 599 s, giving 37 moments. Because 599 does not
        // divide a quarter hour, the samples fall at many different seconds within the quarter
        // hours.
        for (qint64 base : {berlinSpring, berlinAutumn, qint64(1710054000), qint64(1730613600)})
            for (qint64 d = -3 * 3600; d <= 3 * 3600; d += 599)
                moments.append(base + d);
        // 120 consecutive seconds, one per moment.
        for (qint64 s = 1735689540; s < 1735689660; ++s)
            moments.append(s);
        for (qint64 s : moments)
            EXPECT_EQ(clock.text(s), QDateTime::fromSecsSinceEpoch(s).toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")))
                << zone << " " << s;
    }
    // Puts TZ back as it was and re-reads it, so later tests in the process see the original zone.
    if (hadTz)
        qputenv("TZ", savedTz);
    else
        qunsetenv("TZ");
    tzset();
}
