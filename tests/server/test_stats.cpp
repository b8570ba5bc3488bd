// The statistics services over real HTTP: mileage (Q008) from stored positions, pictures
// (Q007), driver cards ("qdivinfo"), the user list (Q005A) and the operation log (Q019) that
// the link server and the query service write, each with the rights of the asking user.
#include "pgcluster.h"
#include "serverfixture.h"

#include "app/cipher.h"
#include "app/gbk.h"

#include <QDomDocument>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QSignalSpy>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

// A null post means GET. Any non-null array, even an empty one, is sent as a POST with a GBK text
// content type. The HTTP status is not returned; on a timeout the result is an empty body and a
// recorded failure.
QByteArray fetch(const QString &url, const QByteArray &post = QByteArray())
{
    QNetworkAccessManager nam;
    QNetworkRequest request(QUrl::fromEncoded(url.toLatin1()));
    QNetworkReply *reply = nullptr;
    if (post.isNull()) {
        reply = nam.get(request);
    } else {
        request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArray("text/html;charset=GBK"));
        reply = nam.post(request, post);
    }
    QSignalSpy done(reply, &QNetworkReply::finished);
    if (!done.wait(20000)) {
        ADD_FAILURE() << "no HTTP answer from " << url.toStdString();
        return {};
    }
    const QByteArray body = reply->readAll();
    reply->deleteLater();
    return body;
}

QString enc(const QString &value)
{
    return QString::fromLatin1(Gbk::encode(value).toPercentEncoding());
}

// Cipher hex of the text. hex(QString()) is what the requests send for "no plate" or "no company".
QString hex(const QString &text)
{
    return Cipher().EncryptHex(text).value();
}

// A reply document: its root's name, the list (first child) name, the items as name -> text,
// and the envelope values.
struct Doc
{
    // Tag of the root element. The services here differ in case, "root" for QueryServer and "Root"
    // for DriverCard.
    QString root;
    // Tag of the root's first child element. It is "resultCode" when the reply is an envelope
    // only.
    QString list;
    QList<QHash<QString, QString>> items;
    // Text of the root's resultCode element, found by name; empty when the reply has rows.
    QString resultCode;
    QString msg;
};

// Unlike readRows, this checks neither the root's tag nor the item tags. It skips items when the
// reply starts with resultCode, because such an envelope carries no list.
Doc read(const QByteArray &body)
{
    Doc d;
    EXPECT_TRUE(body.startsWith("<?xml version=\"1.0\" encoding=\"GBK\"?>")) << body.left(80).toStdString();
    QDomDocument doc;
    EXPECT_TRUE(doc.setContent(Gbk::decode(body))) << body.left(200).toStdString();
    const QDomElement root = doc.documentElement();
    d.root = root.tagName();
    const QDomElement list = root.firstChildElement();
    d.list = list.tagName();
    if (d.list != QLatin1String("resultCode")) {
        for (QDomElement item = list.firstChildElement(); !item.isNull(); item = item.nextSiblingElement()) {
            QHash<QString, QString> row;
            for (QDomElement v = item.firstChildElement(); !v.isNull(); v = v.nextSiblingElement())
                row.insert(v.tagName(), v.text());
            d.items.append(row);
        }
    }
    d.resultCode = root.firstChildElement(QStringLiteral("resultCode")).text();
    d.msg = root.firstChildElement(QStringLiteral("msg")).text();
    return d;
}

// 0.001 degree of longitude at 34.5 degrees north, in km (mean earth radius 6371.0088 km).
const double kStepKm = 6371.0088 * M_PI / 180.0 * 0.001 * std::cos(34.5 * M_PI / 180.0);

class StatServiceTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        // No simulated alarms per minute. The positions the simulator writes fall at the current
        // time, far from the 2020 days seeded here.
        s_server = new ServerUnderTest([](FleetServer::Options &o) { o.simulation.alarmsPerMinute = 0; });
        Store &store = s_server->server->store();
        const QVector<Store::Company> companies = store.companies();
        int busCompany = 0;
        for (const Store::Company &c : companies)
            if (c.name == QStringLiteral("城郊公交二车队"))
                busCompany = c.id;
        // Dereferenced without a check, so the demo store must contain a "viewer" user.
        const auto viewer = store.findUser(QStringLiteral("viewer"));
        const QVector<int> assigned = store.userVehicleIds(viewer->first.id);
        // The first vehicle of the bus department becomes s_bus. The first vehicle outside it and
        // not assigned to the viewer becomes s_other.
        for (const Store::Vehicle &v : store.vehicles()) {
            if (v.companyId == busCompany && s_bus.id == 0)
                s_bus = v;
            else if (v.companyId != busCompany && !assigned.contains(v.id) && s_other.id == 0)
                s_other = v;
        }
        ASSERT_NE(s_bus.id, 0);
        ASSERT_NE(s_other.id, 0);
        // Day 1, 08:00 to 08:29: one fix a minute, 0.001 degree east each time; a fix without
        // a position and a jump no vehicle can drive add nothing. Day 2: ten more minutes.
        QVector<Store::Position> batch;
        // A fix at longitude 0 also gets latitude 0, which makes the no-fix point. Only the time,
        // position and mileage reading are set.
        const auto add = [&](int vehicle, const QDateTime &t, double lng, double reading) {
            Store::Position p;
            p.vehicleId = vehicle;
            p.time = t;
            p.lng = lng;
            p.lat = lng == 0 ? 0 : 34.5;
            p.mileage = reading;
            batch.append(p);
        };
        // Readings run from 100 to 129, but the expected distances come from the coordinates:
        // about 0.0916 km per 0.001-degree step at 34.5° north.
        for (int i = 0; i < 30; ++i)
            add(s_bus.id, s_day.addSecs(i * 60), 113.5 + i * 0.001, 100 + i);
        add(s_bus.id, s_day.addSecs(30 * 60 + 10), 0, 0);                // no fix
        add(s_bus.id, s_day.addSecs(30 * 60 + 20), 114.5, 0);           // 90 km in 20 s
        add(s_bus.id, s_day.addSecs(30 * 60 + 30), 114.5 + 0.001, 0);   // one more step
        // Day 2 has eleven fixes from 08:00 to 08:10, at 113.6 plus 0.001 each minute, with
        // readings from 200.
        for (int i = 0; i < 11; ++i)
            add(s_bus.id, s_day.addDays(1).addSecs(i * 60), 113.6 + i * 0.001, 200 + i);
        // Five fixes of s_other on day 1, all with reading 50.
        for (int i = 0; i < 5; ++i)
            add(s_other.id, s_day.addSecs(i * 60), 113.5 + i * 0.001, 50);
        // Sent in two batches, the second continuing the first's legs.
        ASSERT_TRUE(store.appendPositions(batch.mid(0, 17)));
        // The first batch ends with the bus's fix at 08:16. The 08:10 to 08:20 period below
        // therefore crosses the join, and its expected ten steps need the leg from 08:16 to 08:17.
        ASSERT_TRUE(store.appendPositions(batch.mid(17)));

        // One picture and one driver-card event per vehicle. The viewer must see only the bus's.
        ASSERT_TRUE(store.addPicture(s_bus.id, 1, s_day.addSecs(60), QStringLiteral("pic/bus-1.jpg")));
        ASSERT_TRUE(store.addPicture(s_other.id, 2, s_day.addSecs(120), QStringLiteral("pic/other-2.jpg")));
        ASSERT_TRUE(store.addDriverCardEvent(s_bus.id, s_day.addSecs(300), QStringLiteral("张伟"),
                                             QStringLiteral("4100001")));
        ASSERT_TRUE(store.addDriverCardEvent(s_other.id, s_day.addSecs(360), QStringLiteral("李强"),
                                             QStringLiteral("4100002")));
    }
    static void TearDownTestSuite()
    {
        delete s_server;
        s_server = nullptr;
    }

    // All QueryServer requests put QueryNum first, then the hex credentials, then params
    // unchanged.
    QString query(const QString &num, const QString &user, const QString &params = QString()) const
    {
        return QStringLiteral("http://127.0.0.1:%1/dbserver/QueryServer?QueryNum=").arg(s_server->server->httpPort())
               + num + QStringLiteral("&UserName=") + hex(user) + QStringLiteral("&PassWord=")
               + hex(s_server->password(user)) + params;
    }
    // An empty plate or company is still sent, as hex of an empty string, meaning no filter.
    QString mileage(const QString &user, const QString &plate, const QString &company, const QString &range) const
    {
        return query(QStringLiteral("Q008"), user,
                     QStringLiteral("&car=") + hex(plate) + QStringLiteral("&group=") + hex(company) + range);
    }

    static ServerUnderTest *s_server;
    static Store::Vehicle s_bus, s_other;
    static const QDateTime s_day;
};
ServerUnderTest *StatServiceTest::s_server = nullptr;
Store::Vehicle StatServiceTest::s_bus, StatServiceTest::s_other;
const QDateTime StatServiceTest::s_day(QDate(2020, 3, 1), QTime(8, 0));

// The expectations show mileage1 is the reading at the first fix, while mileage2 adds the distance
// computed from the coordinates. So this difference is the driven distance, not the reading's
// rise, which is 29 on day 1.
double distanceOf(const QHash<QString, QString> &item)
{
    return item.value(QStringLiteral("mileage2")).toDouble() - item.value(QStringLiteral("mileage1")).toDouble();
}

// The three qtypes in turn: DAY lists each day, MONTH each month, and TIME a single period.
TEST_F(StatServiceTest, MileagePerDayMonthAndPeriodFromThePositions)
{
    const QString admin = QStringLiteral("admin");
    {
        const Doc d = read(fetch(mileage(admin, s_bus.plate, QString(),
                                         QStringLiteral("&st=2020-03-01&et=2020-03-31&qtype=DAY"))));
        EXPECT_EQ(d.root, QStringLiteral("root"));
        EXPECT_EQ(d.list, QStringLiteral("list")); // the list first: a reply with rows has no envelope
        EXPECT_TRUE(d.resultCode.isEmpty());
        ASSERT_EQ(d.items.size(), 2);
        const auto &day1 = d.items[0];
        EXPECT_EQ(day1.value(QStringLiteral("cno")), s_bus.plate);
        EXPECT_FALSE(day1.value(QStringLiteral("company")).isEmpty());
        EXPECT_EQ(day1.value(QStringLiteral("time1")), QStringLiteral("2020-03-01 08:00:00"));
        // time2 is the last fix of day 1, the step after the jump at 08:30:30. The no-fix point
        // and the jump point do not end the day.
        EXPECT_EQ(day1.value(QStringLiteral("time2")), QStringLiteral("2020-03-01 08:30:30"));
        EXPECT_EQ(day1.value(QStringLiteral("mileage1")), QStringLiteral("100.000"));
        // 29 steps, then one step after the jump; the fix without a position and the jump count nothing.
        EXPECT_NEAR(distanceOf(day1), 30 * kStepKm, 0.002);
        // Day 2 starts at its own first fix.
        EXPECT_EQ(d.items[1].value(QStringLiteral("time1")), QStringLiteral("2020-03-02 08:00:00"));
        // The leg from day 1's last fix to day 2's first is a drive of 0.1 degree overnight.
        EXPECT_GT(distanceOf(d.items[1]), 10 * kStepKm);
    }
    {
        // February 2020 has no positions, so February to March gives one item. It runs from day
        // 1's first fix to day 2's last fix at 08:10.
        const Doc d = read(fetch(mileage(admin, s_bus.plate, QString(),
                                         QStringLiteral("&year1=2020&year2=2020&month1=02&month2=03&qtype=MONTH"))));
        ASSERT_EQ(d.items.size(), 1);
        EXPECT_EQ(d.items[0].value(QStringLiteral("time1")), QStringLiteral("2020-03-01 08:00:00"));
        EXPECT_EQ(d.items[0].value(QStringLiteral("time2")), QStringLiteral("2020-03-02 08:10:00"));
        EXPECT_GT(distanceOf(d.items[0]), 40 * kStepKm);
    }
    {
        // Ten minutes of day 1, from the positions themselves.
        const Doc d = read(fetch(mileage(
            admin, s_bus.plate, QString(),
            QStringLiteral("&st=") + enc(QStringLiteral("2020-03-01 08:10:00")) + QStringLiteral("&et=")
                + enc(QStringLiteral("2020-03-01 08:20:00")) + QStringLiteral("&qtype=TIME"))));
        ASSERT_EQ(d.items.size(), 1);
        EXPECT_EQ(d.items[0].value(QStringLiteral("mileage1")), QStringLiteral("110.000"));
        EXPECT_NEAR(distanceOf(d.items[0]), 10 * kStepKm, 0.002);
    }
    {
        // A whole day from the daily table and a part of the next from the positions.
        const Doc d = read(fetch(mileage(
            admin, s_bus.plate, QString(),
            QStringLiteral("&st=") + enc(QStringLiteral("2020-03-01 00:00:00")) + QStringLiteral("&et=")
                + enc(QStringLiteral("2020-03-02 08:05:00")) + QStringLiteral("&qtype=TIME"))));
        ASSERT_EQ(d.items.size(), 1);
        EXPECT_NEAR(distanceOf(d.items[0]), 35 * kStepKm, 0.002);
    }
}

TEST_F(StatServiceTest, MileageFollowsTheRightsAndRefusesBadRequests)
{
    const QString range = QStringLiteral("&st=2020-03-01&et=2020-03-01&qtype=DAY");
    // Everyone the administrator sees; the viewer only its own.
    const Doc all = read(fetch(mileage(QStringLiteral("admin"), QString(), QString(), range)));
    QStringList plates;
    for (const auto &item : all.items)
        plates.append(item.value(QStringLiteral("cno")));
    EXPECT_TRUE(plates.contains(s_bus.plate));
    EXPECT_TRUE(plates.contains(s_other.plate));
    const Doc own = read(fetch(mileage(QStringLiteral("viewer"), QString(), QString(), range)));
    for (const auto &item : own.items)
        EXPECT_NE(item.value(QStringLiteral("cno")), s_other.plate);
    // Exactly one item, so no other vehicle of that department may have positions on that day.
    const Doc company = read(fetch(mileage(QStringLiteral("admin"), QString(), QStringLiteral("城郊公交二车队"), range)));
    ASSERT_EQ(company.items.size(), 1);
    EXPECT_EQ(company.items[0].value(QStringLiteral("cno")), s_bus.plate);

    // Each case must be refused with its message. "2020-3-1" gives the format message, although
    // its range would also be too long, so the format is checked first. 2020-01 to 2023-01 is 37
    // months, one more than 36 allowed.
    struct Case
    {
        const char *user;
        QString plate;
        QString range;
        const char *msg;
    } cases[] = {
        {"viewer", s_other.plate, range, "没有这辆车"},
        {"admin", QString(), QStringLiteral("&st=2020-03-02&et=2020-03-01&qtype=DAY"), "结束时间不能小于开始时间"},
        {"admin", QString(), QStringLiteral("&st=2020-03-01&et=2020-04-02&qtype=DAY"), "最多可查询一个月数据"},
        {"admin", QString(), QStringLiteral("&st=2020-3-1&et=2020-04-02&qtype=DAY"), "日期格式错误"},
        {"admin", QString(), QStringLiteral("&year1=2020&year2=2023&month1=01&month2=01&qtype=MONTH"),
         "最多可查询36个月数据"},
        {"admin", QString(), QStringLiteral("&year1=2020&year2=2020&month1=13&month2=01&qtype=MONTH"), "年份或月份错误"},
        {"admin", QString(), QStringLiteral("&year1=x&year2=2020&month1=01&month2=01&qtype=MONTH"), "年份或月份错误"},
        {"admin", QString(), QStringLiteral("&st=2020-03-01&et=2020-03-01&qtype=WEEK"), "统计方式错误"},
        {"admin", QString(), QStringLiteral("&st=2020-03-01%2008%3A00%3A00&et=2020-04-02%2008%3A00%3A00&qtype=TIME"),
         "最多可查询一个月数据"},
    };
    // A refusal is an envelope only: resultCode first with "0", the message, and no items. The
    // messages are UTF-8 literals, hence fromUtf8.
    for (const Case &c : cases) {
        const Doc d = read(fetch(mileage(QString::fromLatin1(c.user), c.plate, QString(), c.range)));
        EXPECT_EQ(d.list, QStringLiteral("resultCode")) << c.msg;
        EXPECT_EQ(d.resultCode, QStringLiteral("0"));
        EXPECT_EQ(d.msg, QString::fromUtf8(c.msg));
        EXPECT_TRUE(d.items.isEmpty());
    }
}

TEST_F(StatServiceTest, PicturesAndDriverCardsOfTheUsersVehicles)
{
    const QString range = QStringLiteral("&st=") + enc(QStringLiteral("2020-03-01 00:00:00")) + QStringLiteral("&et=")
                          + enc(QStringLiteral("2020-03-01 23:59:00"));
    // The same two checks for both users. The administrator sees both vehicles' records; the
    // viewer sees only the bus's.
    for (const char *user : {"admin", "viewer"}) {
        const QString u = QString::fromLatin1(user);
        const Doc d = read(fetch(query(QStringLiteral("Q007"), u,
                                       QStringLiteral("&car=") + hex(QString()) + QStringLiteral("&group=")
                                           + hex(QString()) + range)));
        EXPECT_EQ(d.list, QStringLiteral("piclist"));
        QStringList urls;
        for (const auto &item : d.items) {
            urls.append(item.value(QStringLiteral("url")));
            EXPECT_FALSE(item.value(QStringLiteral("car")).isEmpty());
            EXPECT_FALSE(item.value(QStringLiteral("st")).isEmpty());
        }
        EXPECT_TRUE(urls.contains(QStringLiteral("pic/bus-1.jpg"))) << user;
        EXPECT_EQ(urls.contains(QStringLiteral("pic/other-2.jpg")), u == QLatin1String("admin")) << user;

        // DriverCard uses its own path, with an empty plate, rather than QueryServer.
        const QString cards = QStringLiteral("http://127.0.0.1:%1/dbserver/DriverCard?car=&st=")
                                  .arg(s_server->server->httpPort())
                              + enc(QStringLiteral("2020-03-01 00:00:00")) + QStringLiteral("&et=")
                              + enc(QStringLiteral("2020-03-01 23:59:00")) + QStringLiteral("&UserName=") + hex(u)
                              + QStringLiteral("&PassWord=") + hex(s_server->password(u));
        const Doc c = read(fetch(cards));
        EXPECT_EQ(c.root, QStringLiteral("Root"));
        EXPECT_EQ(c.list, QStringLiteral("carPosition"));
        QStringList drivers;
        for (const auto &item : c.items)
            drivers.append(item.value(QStringLiteral("司机信息")));
        // The driver field is the name and the card number joined by one space.
        EXPECT_TRUE(drivers.contains(QStringLiteral("张伟 4100001"))) << user;
        EXPECT_EQ(drivers.contains(QStringLiteral("李强 4100002")), u == QLatin1String("admin")) << user;
    }
    // A reversed range is refused even with no car or group parameter sent.
    const Doc reversed = read(fetch(query(QStringLiteral("Q007"), QStringLiteral("admin"),
                                          QStringLiteral("&st=2020-03-02%2000%3A00%3A00&et=2020-03-01%2000%3A00%3A00"))));
    EXPECT_TRUE(reversed.items.isEmpty());
    EXPECT_EQ(reversed.msg, QStringLiteral("结束时间不能小于开始时间"));
}

TEST_F(StatServiceTest, TheOperationLogHoldsLoginsLogoutsCommandsAndUploads)
{
    // A real console session: login, a command, an upload, logout.
    {
        LinkClient link;
        ASSERT_TRUE(link.connectTo(s_server->server->linkPort()));
        // The reply line must come before the upload, so the log holds the login first.
        link.send(loginLine(QStringLiteral("dispatch"), s_server->password(QStringLiteral("dispatch"))));
        ASSERT_TRUE(link.waitFor(QStringLiteral("CS_LOGINREPLAY 2")));
        // POSTs an upload as dispatch so the log gains an upload entry; its reply is not read.
        fetch(QStringLiteral("http://127.0.0.1:%1/dbserver/Upload?UserName=").arg(s_server->server->httpPort())
                  + hex(QStringLiteral("dispatch")) + QStringLiteral("&PassWord=")
                  + hex(s_server->password(QStringLiteral("dispatch"))),
              "<?xml version=%221.0%22?><Root><head><type>U999</type></head><body></body></Root>");
        // The client closes the connection itself, and the server then writes the logout.
        link.socket().disconnectFromHost();
        ASSERT_TRUE(link.waitForDisconnect(5000));
    }
    // Now ±10 minutes in local time, the same form the log query takes.
    const QDateTime now = QDateTime::currentDateTime();
    const QString range = QStringLiteral("&startDate=") + enc(now.addSecs(-600).toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")))
                          + QStringLiteral("&endDate=") + enc(now.addSecs(600).toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")));
    QList<QHash<QString, QString>> items;
    QStringList kinds;
    // The logout is written when the server sees the connection end.
    const bool logged = QTest::qWaitFor(
        [&] {
            items = read(fetch(query(QStringLiteral("Q019"), QStringLiteral("admin"),
                                     range + QStringLiteral("&user=dispatch"))))
                        .items;
            kinds.clear();
            for (const auto &item : items)
                kinds.append(item.value(QStringLiteral("tp")));
            return kinds.contains(QStringLiteral("退出"));
        },
        5000);
    // On a timeout the kinds seen so far are printed.
    EXPECT_TRUE(logged) << kinds.join(QLatin1Char(' ')).toStdString();
    for (const auto &item : items) {
        EXPECT_EQ(item.value(QStringLiteral("un")), QStringLiteral("dispatch"));
        // The address carries the peer, and it may include a port after the IP.
        EXPECT_TRUE(item.value(QStringLiteral("ad")).startsWith(QStringLiteral("127.0.0.1")))
            << item.value(QStringLiteral("ad")).toStdString();
        EXPECT_FALSE(item.value(QStringLiteral("dw")).isEmpty());
    }
    EXPECT_TRUE(kinds.contains(QStringLiteral("登录")));
    EXPECT_TRUE(kinds.contains(QStringLiteral("上传")));

    // The viewer may read no log and lists no user; the manager its company's users.
    const Doc refused = read(fetch(query(QStringLiteral("Q019"), QStringLiteral("viewer"), range)));
    EXPECT_TRUE(refused.items.isEmpty());
    EXPECT_EQ(refused.msg, QStringLiteral("无权查看操作日志"));
    // The viewer gets an empty body, not even an envelope.
    EXPECT_TRUE(fetch(query(QStringLiteral("Q005A"), QStringLiteral("viewer"))).isEmpty());
    // A plain quoted, comma-separated list in the exact order shown, not XML.
    EXPECT_EQ(Gbk::decode(fetch(query(QStringLiteral("Q005A"), QStringLiteral("admin")))),
              QStringLiteral("\"admin\",\"dispatch\",\"viewer\""));
    const QString managed = Gbk::decode(fetch(query(QStringLiteral("Q005A"), QStringLiteral("dispatch"))));
    EXPECT_TRUE(managed.contains(QStringLiteral("\"dispatch\"")));
    EXPECT_FALSE(managed.contains(QStringLiteral("\"admin\"")));
    // A month and a day of dates is too long; the reversed range is refused.
    const Doc tooLong = read(fetch(query(QStringLiteral("Q019"), QStringLiteral("admin"),
                                         QStringLiteral("&startDate=2020-01-01%2000%3A00%3A00&endDate=2020-02-02%2000%3A00%3A00"))));
    EXPECT_EQ(tooLong.msg, QStringLiteral("最多可查询一个月数据"));
}

} // namespace

namespace {

// A store of the previous schema (3) with positions in it gains its daily mileage when it
// is opened by this fleetd.
class StatStore : public EngineTest
{
};

// Creates a current store, rolls it back by hand to schema 3 and fills in positions. It then
// reopens the store so that migration must build the daily mileage. The inner scopes close each
// connection before the next one opens the same location.
TEST_P(StatStore, TheMigrationFillsTheDailyMileageFromThePositions)
{
    {
        Store s(location);
        QString error;
        ASSERT_TRUE(s.open(&error)) << error.toStdString();
    }
    {
        // Back to schema 3: what versions 4 to 7 added goes again, then positions of one day.
        QSqlDatabase d = raw();
        QSqlQuery q(d);
        // Each statement must succeed. A failure shows the SQL and the database's error.
        for (const char *sql : {"DROP INDEX alarms_open_by_vehicle", "DROP INDEX vehicles_by_company", "DROP TABLE mac_addresses", "ALTER TABLE users DROP COLUMN lv",
              "ALTER TABLE users DROP COLUMN xm", "ALTER TABLE users DROP COLUMN dh", "ALTER TABLE users DROP COLUMN ml",
              "ALTER TABLE users DROP COLUMN mo", "ALTER TABLE users DROP COLUMN sm", "DROP INDEX companies_by_parent", "DROP TABLE removed_ids", "ALTER TABLE companies DROP COLUMN manager",
                                "ALTER TABLE companies DROP COLUMN address", "ALTER TABLE companies DROP COLUMN tel",
                                "ALTER TABLE companies DROP COLUMN mobile", "ALTER TABLE companies DROP COLUMN remark",
                                "DROP TABLE mileage_days", "DROP INDEX oplog_by_time", "DROP INDEX pictures_by_time",
                                "DROP INDEX driver_card_events_by_time", "ALTER TABLE oplog DROP COLUMN kind",
                                "ALTER TABLE oplog DROP COLUMN peer"})
            ASSERT_TRUE(q.exec(QString::fromLatin1(sql))) << sql << " " << q.lastError().text().toStdString();
        const QDateTime t0(QDate(2020, 3, 1), QTime(8, 0));
        // The positions are written with raw SQL, not through Store, so no daily mileage exists
        // until the migration runs.
        q.prepare(QStringLiteral("INSERT INTO positions (vehicle_id, gps_time, lng, lat, mileage) VALUES (7, ?, ?, 34.5, ?)"));
        for (int i = 0; i < 11; ++i) {
            // gps_time is stored as seconds since the epoch.
            q.bindValue(0, t0.addSecs(i * 60).toSecsSinceEpoch());
            q.bindValue(1, 113.5 + i * 0.001);
            q.bindValue(2, 500 + i);
            ASSERT_TRUE(q.exec());
        }
        // The prepared statement is released before the version is rewritten.
        q.finish();
        ASSERT_TRUE(setSchemaVersion(3));
    }
    Store s(location);
    QString error;
    ASSERT_TRUE(s.open(&error)) << error.toStdString();
    EXPECT_EQ(s.schemaVersion(), Store::kSchemaVersion);
    QVector<Store::MileageDay> days;
    // The range 0 to the largest qint64 takes every row the table holds.
    ASSERT_TRUE(s.mileageDays(0, std::numeric_limits<qint64>::max(), [&](const Store::MileageDay &m) { days.append(m); }));
    ASSERT_EQ(days.size(), 1);
    EXPECT_EQ(days[0].vehicleId, 7);
    // Days are kept as Julian day numbers.
    EXPECT_EQ(days[0].day, QDate(2020, 3, 1).toJulianDay());
    EXPECT_DOUBLE_EQ(days[0].firstReading, 500);
    // Eleven fixes 0.001 degree apart make ten steps, about 0.916 km.
    EXPECT_NEAR(days[0].distance, 10 * kStepKm, 0.001);
    // The log takes kinds and addresses again.
    EXPECT_TRUE(s.addOpLog({QDateTime(), QStringLiteral("a"), QStringLiteral("登录"), QStringLiteral("登录"), QString(),
                            QStringLiteral("127.0.0.1:1")}));
}

FLEET_INSTANTIATE_ENGINES(StatStore);

} // namespace
