// The pieces of fleetd on their own: place table, password hashes, store, query parsing and
// the simulated terminals.
#include "store/passwordhash.h"
#include "sim/placetable.h"
#include "services/queryservice.h"
#include "sim/simulator.h"
#include "store/store.h"

#include "pgcluster.h"

#include "app/gbk.h"

#include <QDirIterator>
#include <QFile>
#include <QSqlError>
#include <QSignalSpy>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QUrl>

#include <gtest/gtest.h>

#include <sys/stat.h>

TEST(PlaceTable, BuiltInTableHasTheCountryProvincesCitiesAndDistricts)
{
    QFile f(QStringLiteral(":/MYDB/city"));
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QByteArray bytes = f.readAll();
    // GBK with CR LF line ends, the country first.
    EXPECT_TRUE(bytes.startsWith(Gbk::encode(QStringLiteral("0,1,中国,0,0,0"))));
    EXPECT_EQ(bytes.count("\r\n"), bytes.count('\n'));

    const auto table = PlaceTable::load();
    ASSERT_TRUE(table.has_value());
    int levels[4] = {};
    QSet<int> ids;
    for (const auto &p : table->places()) {
        ASSERT_GE(p.level, 0);
        ASSERT_LE(p.level, 3);
        ++levels[p.level];
        EXPECT_FALSE(ids.contains(p.id));
        ids.insert(p.id);
        if (p.level > 0)
            EXPECT_NE(table->byId(p.parent), nullptr) << p.name.toStdString();
        if (p.level >= 2) {
            // Every city and district lies within China's bounding box.
            EXPECT_GT(p.lng, 73) << p.name.toStdString();
            EXPECT_LT(p.lng, 136) << p.name.toStdString();
            EXPECT_GT(p.lat, 3) << p.name.toStdString();
            EXPECT_LT(p.lat, 54) << p.name.toStdString();
        }
    }
    EXPECT_EQ(levels[0], 1);
    EXPECT_EQ(levels[1], 34);
    EXPECT_GT(levels[2], 300);
    EXPECT_GT(levels[3], 2000);
}

TEST(PlaceTable, ReadsTheTextFormatAndSkipsShortLines)
{
    const QByteArray text = Gbk::encode(QStringLiteral(
        "0,1,中国,0,0,0\r\n1,2,北京市,41902021,14373340,1,bejing\r\nbroken,line\r\n2,3,东城区,41910172,14368822,3\r\n"
        "1,4,河南省,0,0,1\r\n4,5,郑州市,40914000,12513600,2\r\n"));
    const PlaceTable t = PlaceTable::fromText(text);
    ASSERT_EQ(t.places().size(), 5);
    EXPECT_EQ(t.located().size(), 3); // the provinces and the country carry no position
    const auto *bj = t.byId(2);
    ASSERT_NE(bj, nullptr);
    EXPECT_NEAR(bj->lng, 116.394, 0.001);
    EXPECT_NEAR(bj->lat, 39.926, 0.001);
    EXPECT_EQ(t.fullName(*t.byId(3)), QStringLiteral("北京市东城区"));
    EXPECT_EQ(t.nearest(116.416, 39.912)->name, QStringLiteral("东城区"));
    EXPECT_EQ(t.nearest(113.7, 34.8)->name, QStringLiteral("郑州市"));
    EXPECT_TRUE(t.describe(113.65, 34.76).startsWith(QStringLiteral("河南省郑州市")));
    EXPECT_EQ(t.describe(t.byId(5)->lng, t.byId(5)->lat), QStringLiteral("河南省郑州市附近"));
    // About 11 km due north of Zhengzhou.
    EXPECT_EQ(t.describe(t.byId(5)->lng, t.byId(5)->lat + 0.1), QStringLiteral("河南省郑州市北方向约11.1公里"));
}

TEST(PlaceTable, CompassDirections)
{
    struct Case
    {
        double degrees;
        const char16_t *name;
    } cases[] = {{0, u"北"},     {22, u"北"},   {23, u"东北"}, {45, u"东北"}, {90, u"东"},  {135, u"东南"},
                 {180, u"南"},   {225, u"西南"}, {270, u"西"}, {315, u"西北"}, {338, u"北"}, {359.9, u"北"}};
    for (const auto &c : cases)
        EXPECT_EQ(PlaceTable::directionName(c.degrees), QString::fromUtf16(c.name)) << c.degrees;
    EXPECT_EQ(Simulator::directionText(45), QStringLiteral("东北(45)"));
    EXPECT_NEAR(PlaceTable::bearing(113, 34, 114, 34), 90, 0.5);
    EXPECT_NEAR(PlaceTable::distanceKm(116.397, 39.909, 121.473, 31.230), 1067, 5);
}

TEST(PasswordHash, SaltedAndVerifiable)
{
    const QString a = PasswordHash::make(QStringLiteral("s3cret"), 1000);
    const QString b = PasswordHash::make(QStringLiteral("s3cret"), 1000);
    EXPECT_NE(a, b) << "same hash for the same password: no salt";
    EXPECT_FALSE(a.contains(QStringLiteral("s3cret")));
    EXPECT_TRUE(PasswordHash::verify(QStringLiteral("s3cret"), a));
    EXPECT_TRUE(PasswordHash::verify(QStringLiteral("s3cret"), b));
    for (const QString &wrong : {QStringLiteral("s3cre"), QStringLiteral("S3cret"), QString()})
        EXPECT_FALSE(PasswordHash::verify(wrong, a));
    for (const QString &broken : {QString(), QStringLiteral("plain"), QStringLiteral("pbkdf2-sha256$x$00$00"),
                                  QStringLiteral("pbkdf2-sha256$1000$$"), QStringLiteral("md5$1$aa$bb")})
        EXPECT_FALSE(PasswordHash::verify(QStringLiteral("s3cret"), broken)) << broken.toStdString();
    const QString generated = PasswordHash::generatePassword();
    EXPECT_EQ(generated.size(), 10);
    EXPECT_NE(generated, PasswordHash::generatePassword());
}

// The store's cases run on both engines (FLEET_INSTANTIATE_ENGINES below).
class StoreEngines : public EngineTest
{
protected:
    // Every byte the engine keeps on disk for the store: the SQLite file with its journal,
    // or the test cluster's data folder after a checkpoint.
    QByteArray storedBytes()
    {
        QByteArray all;
        QStringList files;
        if (postgres()) {
            QSqlQuery(raw()).exec(QStringLiteral("CHECKPOINT"));
            QString why;
            QDirIterator it(PostgresCluster::instance(&why)->folder() + QStringLiteral("/data"), QDir::Files,
                            QDirIterator::Subdirectories);
            while (it.hasNext())
                files.append(it.next());
        } else {
            files = {location, location + QStringLiteral("-wal")};
        }
        for (const QString &name : files) {
            QFile f(name);
            if (f.open(QIODevice::ReadOnly))
                all += f.readAll();
        }
        return all;
    }
};

TEST_P(StoreEngines, CreatesMigratesAndKeepsOnlyHashes)
{
    QVector<Store::Credential> users;
    {
        Store s(location);
        QString error;
        ASSERT_TRUE(s.open(&error)) << error.toStdString();
        EXPECT_EQ(s.schemaVersion(), Store::kSchemaVersion);
        EXPECT_FALSE(s.hasUsers());
        users = s.seedDemo(12, 3, {{113.6, 34.7}}).value();
        EXPECT_EQ(s.count(QStringLiteral("vehicles")), 12);
        s.ensureVehicles(20, 3, {{113.6, 34.7}});
        EXPECT_EQ(s.count(QStringLiteral("vehicles")), 20);
        ASSERT_EQ(users.size(), 3);
        const QSet<int> levels{users[0].level, users[1].level, users[2].level};
        EXPECT_EQ(levels, (QSet<int>{1, 2, 3}));
    }
    {
        // Reopening keeps the data and the version; no password is stored in the clear.
        Store s(location);
        QString error;
        ASSERT_TRUE(s.open(&error)) << error.toStdString();
        EXPECT_EQ(s.schemaVersion(), Store::kSchemaVersion);
        EXPECT_EQ(s.count(QStringLiteral("vehicles")), 20);
        for (const auto &u : users) {
            const auto row = s.findUser(u.name);
            ASSERT_TRUE(row.has_value()) << u.name.toStdString();
            EXPECT_EQ(row->first.level, u.level);
            EXPECT_TRUE(PasswordHash::verify(u.password, row->second));
            EXPECT_FALSE(PasswordHash::verify(u.password + QLatin1Char('!'), row->second));
        }
        EXPECT_FALSE(s.findUser(QStringLiteral("x' OR '1'='1")).has_value());
    }
    const QByteArray bytes = storedBytes();
    EXPECT_TRUE(bytes.contains("pbkdf2-sha256$")) << "the store's bytes were not found";
    for (const auto &u : users)
        EXPECT_FALSE(bytes.contains(u.password.toUtf8())) << u.name.toStdString();
}

TEST_P(StoreEngines, RefusesAStoreFromANewerFleetd)
{
    {
        Store s(location);
        QString error;
        ASSERT_TRUE(s.open(&error)) << error.toStdString();
    }
    ASSERT_TRUE(setSchemaVersion(99));
    Store s(location);
    QString error;
    EXPECT_FALSE(s.open(&error));
    EXPECT_TRUE(error.contains(QStringLiteral("newer"))) << error.toStdString();
}

TEST_P(StoreEngines, HistoryIsPrunedByAge)
{
    Store s(location);
    QString error;
    ASSERT_TRUE(s.open(&error)) << error.toStdString();
    const QDateTime now = QDateTime::currentDateTime();
    QVector<Store::Position> batch;
    for (int age : {0, 1, 6, 8, 30}) {
        Store::Position p;
        p.vehicleId = 1;
        p.time = now.addDays(-age);
        p.lng = 113;
        p.lat = 34;
        batch.append(p);
    }
    ASSERT_TRUE(s.appendPositions(batch));
    EXPECT_EQ(s.count(QStringLiteral("positions")), 5);
    EXPECT_EQ(s.prunePositions(now.addDays(-7)), 2);
    EXPECT_EQ(s.count(QStringLiteral("positions")), 3);
}

// Positions of any time are kept and found, whether their day is near (on PostgreSQL: a
// partition of its own, made for the batch) or a wrong clock's (the default partition); a
// day whose rows were written before it had a partition keeps them when it gets one.
TEST_P(StoreEngines, PositionsOfAnyTimeAreKeptFoundAndPrunedByDay)
{
    Store s(location);
    QString error;
    ASSERT_TRUE(s.open(&error)) << error.toStdString();
    const QDateTime now = QDateTime::currentDateTime();
    const auto at = [](int vehicle, const QDateTime &t, double lng) {
        Store::Position p;
        p.vehicleId = vehicle;
        p.time = t;
        p.lng = lng;
        p.lat = 34.5;
        p.mileage = 100;
        p.alarm = QStringLiteral("超速报警");
        return p;
    };
    const QDateTime farPast(QDate(2001, 5, 6), QTime(7, 0));
    const QDateTime farFuture = now.addYears(5);
    const QDateTime tomorrow = now.addDays(1);
    if (postgres()) {
        // A row of tomorrow written into the default partition (as while tomorrow was out of
        // range): the partition made for tomorrow's first batch takes it over.
        QSqlQuery q(raw());
        ASSERT_TRUE(q.exec(QStringLiteral("INSERT INTO positions_default (vehicle_id, gps_time, lng, lat, alarm) "
                                          "VALUES (3, %1, 113.25, 34.5, '超速报警')")
                               .arg(tomorrow.addSecs(-60).toSecsSinceEpoch())))
            << q.lastError().text().toStdString();
    }
    ASSERT_TRUE(s.appendPositions({at(1, farPast, 113.1), at(1, now, 113.2), at(2, now.addSecs(1), 113.3),
                                   at(1, farFuture, 113.4)}));
    ASSERT_TRUE(s.appendPositions({at(3, tomorrow, 113.5), at(1, now.addDays(-1), 113.6)}));
    EXPECT_EQ(s.count(QStringLiteral("positions")), postgres() ? 7 : 6);

    const auto track = [&](int vehicle, const QDateTime &from, const QDateTime &to) {
        QStringList out;
        EXPECT_TRUE(s.positions(vehicle, from, to, 100, [&](const Store::Position &p) {
            out.append(QStringLiteral("%1@%2").arg(p.lng).arg(p.time.toSecsSinceEpoch() - now.toSecsSinceEpoch()));
            EXPECT_EQ(p.alarm, QStringLiteral("超速报警"));
        }));
        return out.join(QLatin1Char(' '));
    };
    const QString whole = track(1, farPast.addDays(-1), farFuture.addDays(1));
    EXPECT_TRUE(whole.startsWith(QStringLiteral("113.1@"))) << whole.toStdString();
    EXPECT_TRUE(whole.endsWith(QStringLiteral("113.4@%1").arg(farFuture.toSecsSinceEpoch() - now.toSecsSinceEpoch())))
        << whole.toStdString();
    EXPECT_EQ(whole.count(QLatin1Char('@')), 4);
    EXPECT_EQ(track(1, now, now), QStringLiteral("113.2@0"));
    EXPECT_EQ(track(3, tomorrow, tomorrow), QStringLiteral("113.5@%1").arg(tomorrow.toSecsSinceEpoch() - now.toSecsSinceEpoch()));

    if (postgres()) {
        QSqlQuery q(raw());
        ASSERT_TRUE(q.exec(QStringLiteral("SELECT c.relname, (SELECT COUNT(*) FROM positions p WHERE p.tableoid = c.oid) "
                                          "FROM pg_inherits i JOIN pg_class c ON c.oid = i.inhrelid "
                                          "WHERE i.inhparent = 'positions'::regclass ORDER BY c.relname")));
        QStringList parts;
        while (q.next())
            parts.append(q.value(0).toString() + QLatin1Char('=') + q.value(1).toString());
        const auto name = [](const QDateTime &t) {
            return QStringLiteral("positions_") + t.date().toString(QStringLiteral("yyyyMMdd"));
        };
        QStringList expected = {name(now.addDays(-1)) + QStringLiteral("=1"), name(tomorrow) + QStringLiteral("=2"),
                                QStringLiteral("positions_default=2")};
        if (now.addSecs(1).date() == now.date()) {
            expected.append(name(now) + QStringLiteral("=2"));
        } else {
            expected.append(name(now) + QStringLiteral("=1"));
            expected.append(name(now.addSecs(1)) + QStringLiteral("=1"));
        }
        expected.sort();
        EXPECT_EQ(parts.join(QLatin1Char(' ')), expected.join(QLatin1Char(' ')));
    }

    // Yesterday's day and the far past go; today, tomorrow and the far future stay.
    EXPECT_EQ(s.prunePositions(now.date().startOfDay()), 2);
    EXPECT_EQ(track(1, farPast.addDays(-1), farFuture.addDays(1)).count(QLatin1Char('@')), 2);
    EXPECT_EQ(track(3, tomorrow.addDays(-1), tomorrow), postgres() ? QStringLiteral("113.25@%1 113.5@%2")
                                                                         .arg(tomorrow.addSecs(-60).toSecsSinceEpoch()
                                                                              - now.toSecsSinceEpoch())
                                                                         .arg(tomorrow.toSecsSinceEpoch()
                                                                              - now.toSecsSinceEpoch())
                                                                   : QStringLiteral("113.5@%1")
                                                                         .arg(tomorrow.toSecsSinceEpoch()
                                                                              - now.toSecsSinceEpoch()));
}

// A batch of a whole fleet's reports (on PostgreSQL written as statements of many rows each):
// every row arrives with every value, however the rows fall into statements, and each vehicle's
// mileage row counts its legs, also those that go on from a batch written before a restart,
// from a fix weeks old, or from none.
TEST_P(StoreEngines, FleetSizedBatchesKeepEveryRowAndLeg)
{
    QString error;
    const QDateTime start(QDate::currentDate().addDays(-1), QTime(9, 0));
    constexpr int kVehicles = 5001; // the first batch takes two statements, neither full
    constexpr int kParked = kVehicles + 1; // last heard of 20 days before
    constexpr int kNew = kVehicles + 2;    // never before
    const auto at = [&](int vehicle, int step) {
        Store::Position p;
        p.vehicleId = vehicle;
        p.time = start.addSecs(step * 30 + vehicle % 7);
        p.lng = 113 + vehicle * 0.0001 + step * 0.001;
        p.lat = 34.5 - step * 0.0005;
        p.speed = (vehicle + step) % 120 + 0.5;
        p.direction = (vehicle * 13 + step) % 360;
        p.mileage = 1000 + vehicle + step * 0.25;
        p.acc = (vehicle + step) % 2;
        // Texts with the characters that are special in a statement or an array literal.
        p.alarm = step == 1 ? QStringLiteral("超速报警")
                  : vehicle % 5 == 0 ? QStringLiteral(R"(引号"反斜杠\逗号,{括号}' NULL)")
                                     : QString();
        return p;
    };
    QVector<Store::Position> first, second;
    for (int v = 1; v <= kVehicles; ++v) {
        first.append(at(v, 0));
        first.append(at(v, 1));
        second.append(at(v, 2));
    }
    Store::Position parkedBefore = at(kParked, 0);
    parkedBefore.time = start.addDays(-20);
    parkedBefore.lng = 113.2;
    first.append(parkedBefore);
    second.append(at(kParked, 2));
    second.append(at(kNew, 2));
    {
        Store s(location);
        ASSERT_TRUE(s.open(&error)) << error.toStdString();
        ASSERT_TRUE(s.appendPositions(first, &error)) << error.toStdString();
    }
    Store s(location); // a restart: the last fixes come from the store
    ASSERT_TRUE(s.open(&error)) << error.toStdString();
    ASSERT_TRUE(s.appendPositions(second, &error)) << error.toStdString();
    ASSERT_EQ(s.count(QStringLiteral("positions")), 3 * kVehicles + 3);

    QHash<QPair<int, qint64>, Store::Position> sent;
    for (const QVector<Store::Position> *batch : {&first, &second})
        for (const Store::Position &p : *batch)
            sent.insert({p.vehicleId, p.time.toSecsSinceEpoch()}, p);
    int read = 0;
    QSqlQuery q(raw());
    ASSERT_TRUE(q.exec(QStringLiteral(
        "SELECT vehicle_id, gps_time, lng, lat, speed, direction, mileage, acc, alarm FROM positions")))
        << q.lastError().text().toStdString();
    while (q.next() && !HasFailure()) {
        ++read;
        const auto it = sent.constFind({q.value(0).toInt(), q.value(1).toLongLong()});
        ASSERT_NE(it, sent.cend()) << q.value(0).toInt();
        EXPECT_DOUBLE_EQ(q.value(2).toDouble(), it->lng);
        EXPECT_DOUBLE_EQ(q.value(3).toDouble(), it->lat);
        EXPECT_DOUBLE_EQ(q.value(4).toDouble(), it->speed);
        EXPECT_EQ(q.value(5).toInt(), it->direction);
        EXPECT_DOUBLE_EQ(q.value(6).toDouble(), it->mileage);
        EXPECT_EQ(q.value(7).toInt(), it->acc ? 1 : 0);
        EXPECT_EQ(q.value(8).toString(), it->alarm) << it->vehicleId;
        EXPECT_EQ(q.value(8).isNull(), it->alarm.isNull()) << it->vehicleId;
    }
    EXPECT_EQ(read, 3 * kVehicles + 3);

    const qint64 day = start.date().toJulianDay();
    int rows = 0;
    ASSERT_TRUE(s.mileageDays(day, day, [&](const Store::MileageDay &m) {
        ++rows;
        const Store::Position c = at(m.vehicleId, 2);
        if (m.vehicleId == kParked || m.vehicleId == kNew) {
            EXPECT_EQ(m.firstTime, c.time.toSecsSinceEpoch()) << m.vehicleId;
            EXPECT_NEAR(m.distance,
                        m.vehicleId == kNew ? 0 : Store::greatCircleKm(parkedBefore.lng, parkedBefore.lat, c.lng, c.lat),
                        1e-9)
                << m.vehicleId;
            return;
        }
        const Store::Position a = at(m.vehicleId, 0), b = at(m.vehicleId, 1);
        EXPECT_EQ(m.firstTime, a.time.toSecsSinceEpoch()) << m.vehicleId;
        EXPECT_EQ(m.lastTime, c.time.toSecsSinceEpoch()) << m.vehicleId;
        EXPECT_DOUBLE_EQ(m.firstReading, a.mileage) << m.vehicleId;
        EXPECT_NEAR(m.distance,
                    Store::greatCircleKm(a.lng, a.lat, b.lng, b.lat) + Store::greatCircleKm(b.lng, b.lat, c.lng, c.lat),
                    1e-9)
            << m.vehicleId;
    }));
    EXPECT_EQ(rows, kVehicles + 2);

    // Alarms go the same way, texts and all.
    QVector<Store::Alarm> alarms;
    for (const QString &kind : {QStringLiteral("超速报警"), QStringLiteral(R"(引号"反斜杠\逗号,{括号}' NULL)"), QStringLiteral("")}) {
        Store::Alarm a;
        a.vehicleId = int(alarms.size()) + 1;
        a.time = start.addSecs(alarms.size());
        a.kind = kind;
        a.lng = 113.123456789;
        a.lat = 34.5;
        a.speed = 88.5;
        a.direction = 270;
        alarms.append(a);
    }
    ASSERT_TRUE(s.addAlarms(alarms));
    ASSERT_TRUE(q.exec(QStringLiteral("SELECT vehicle_id, time, kind, lng, lat, speed, direction FROM alarms ORDER BY time")));
    for (const Store::Alarm &a : alarms) {
        ASSERT_TRUE(q.next());
        EXPECT_EQ(q.value(0).toInt(), a.vehicleId);
        EXPECT_EQ(q.value(1).toLongLong(), a.time.toSecsSinceEpoch());
        EXPECT_EQ(q.value(2).toString(), a.kind);
        EXPECT_DOUBLE_EQ(q.value(3).toDouble(), a.lng);
        EXPECT_DOUBLE_EQ(q.value(4).toDouble(), a.lat);
        EXPECT_DOUBLE_EQ(q.value(5).toDouble(), a.speed);
        EXPECT_EQ(q.value(6).toInt(), a.direction);
    }
    EXPECT_FALSE(q.next());

    // Driver cards and the operation log alike; the log's missing texts are empty, its
    // missing time now.
    const QString odd = QStringLiteral(R"(引号"反斜杠\逗号,{括号}' NULL)");
    ASSERT_TRUE(s.addDriverCardEvents({{1, start, odd, QStringLiteral("4100001")}, {2, start.addSecs(1), QStringLiteral("李强"), QString()}}));
    ASSERT_TRUE(q.exec(QStringLiteral("SELECT vehicle_id, time, driver, card FROM driver_card_events ORDER BY time")));
    ASSERT_TRUE(q.next());
    EXPECT_EQ(q.value(2).toString(), odd);
    EXPECT_EQ(q.value(3).toString(), QStringLiteral("4100001"));
    ASSERT_TRUE(q.next());
    EXPECT_EQ(q.value(0).toInt(), 2);
    EXPECT_EQ(q.value(1).toLongLong(), start.addSecs(1).toSecsSinceEpoch());
    EXPECT_TRUE(q.value(3).isNull());
    EXPECT_FALSE(q.next());
    Store::OpLogEntry entry;
    entry.user = QStringLiteral("admin");
    entry.action = odd;
    const qint64 before = QDateTime::currentSecsSinceEpoch();
    ASSERT_TRUE(s.addOpLogs({entry}));
    ASSERT_TRUE(q.exec(QStringLiteral("SELECT time, user_name, kind, action, detail, peer FROM oplog")));
    ASSERT_TRUE(q.next());
    EXPECT_GE(q.value(0).toLongLong(), before);
    EXPECT_EQ(q.value(1).toString(), QStringLiteral("admin"));
    EXPECT_EQ(q.value(3).toString(), odd);
    for (int column : {2, 4, 5}) {
        EXPECT_FALSE(q.value(column).isNull()) << column;
        EXPECT_EQ(q.value(column).toString(), QString()) << column;
    }
}

FLEET_INSTANTIATE_ENGINES(StoreEngines);

TEST(StoreLocation, FilesAndPostgresAddresses)
{
    struct Case
    {
        const char *db;
        // engine|host|port|user|password|database|options, or "!" and a word of the message
        const char *expected;
    } cases[] = {
        {"fleetd.db", "sqlite||-1||||"},
        {"/var/lib/fleetd/postgres.db", "sqlite||-1||||"},
        {"postgresql://fleet@db.example:6543/fleet", "pg|db.example|6543|fleet||fleet|"},
        {"POSTGRES://fleet:s%3Bcr%40t@127.0.0.1/f", "pg|127.0.0.1|-1|fleet|s;cr@t|f|"},
        {"postgresql:///fleet?host=/run/postgresql&sslmode=require", "pg|/run/postgresql|-1|||fleet|sslmode=require"},
        {"postgresql://u@h/db?password=pw&connect_timeout=3", "pg|h|-1|u|pw|db|connect_timeout=3"},
        {"postgresql://u:pw@h:5432/", "!names no database"},
        {"postgresql://u:pw@h:5432", "!names no database"},
        {"postgresql://u@h/db?sslmode=require;host=x", "!cannot be used"},
        {"postgresql://u@h/db?options=-c%20x", "!cannot be used"},
        {"postgresql://u:pw@h:notaport/db", "!not a PostgreSQL address"},
        {"", "!no store"},
    };
    for (const Case &c : cases) {
        const QString db = QString::fromUtf8(c.db);
        QString error;
        const std::optional<Store::Location> l = Store::parseLocation(db, &error);
        const QString expected = QString::fromUtf8(c.expected);
        if (expected.startsWith(QLatin1Char('!'))) {
            EXPECT_FALSE(l.has_value()) << c.db;
            EXPECT_TRUE(error.contains(expected.mid(1))) << c.db << ": " << error.toStdString();
            EXPECT_FALSE(error.contains(QStringLiteral("pw"))) << c.db << ": the message shows the password";
            continue;
        }
        ASSERT_TRUE(l.has_value()) << c.db << ": " << error.toStdString();
        const QString got = QStringList{l->engine == Store::Engine::SQLite ? QStringLiteral("sqlite") : QStringLiteral("pg"),
                                        l->host, QString::number(l->port), l->user, l->password, l->database,
                                        l->options}
                                .join(QLatin1Char('|'));
        EXPECT_EQ(got, expected) << c.db;
        EXPECT_EQ(l->file, l->engine == Store::Engine::SQLite ? db : QString()) << c.db;
        EXPECT_EQ(Store::isPostgres(db), l->engine == Store::Engine::PostgreSQL) << c.db;
        // What may be logged holds no password.
        if (!l->password.isEmpty()) {
            EXPECT_FALSE(Store::describe(db).contains(QStringLiteral("pw"))) << Store::describe(db).toStdString();
            EXPECT_FALSE(Store::describe(db).contains(QStringLiteral("cr"))) << Store::describe(db).toStdString();
        }
    }
    EXPECT_EQ(Store::describe(QStringLiteral("postgresql://fleet:secret@h:5432/fleet")),
              QStringLiteral("postgresql://fleet@h:5432/fleet"));
    EXPECT_EQ(Store::fileBase(QStringLiteral("data/f.db")), QStringLiteral("data/f.db"));
    EXPECT_EQ(Store::fileBase(QStringLiteral("postgresql://u@h/fleet")), QStringLiteral("fleet"));
    EXPECT_EQ(Store::fileBase(QStringLiteral("postgresql://u@h/..%2F..%2Fetc%2Fx")), QStringLiteral("______etc_x"));
}

// Where the PostgreSQL password comes from: the address, the configuration (the store's
// second argument) or libpq's PGPASSWORD; a wrong one fails without showing it.
class PostgresPasswords : public EngineTest
{
};

TEST_P(PostgresPasswords, FromTheAddressTheConfigurationOrTheEnvironment)
{
    QString why;
    const Store::Location l = Store::parseLocation(location, &why).value();
    QUrl bare(location);
    bare.setPassword(QString());
    const QString withoutPassword = bare.toString();
    QUrl wrong(location);
    wrong.setPassword(QStringLiteral("wrongpass1"));
    qunsetenv("PGPASSWORD");
    {
        Store s(wrong.toString());
        QString error;
        EXPECT_FALSE(s.open(&error));
        EXPECT_FALSE(error.isEmpty());
        EXPECT_FALSE(error.contains(QStringLiteral("wrongpass1"))) << error.toStdString();
    }
    {
        Store s(withoutPassword);
        QString error;
        EXPECT_FALSE(s.open(&error)) << "opened without a password";
    }
    {
        Store s(withoutPassword, l.password);
        QString error;
        EXPECT_TRUE(s.open(&error)) << error.toStdString();
    }
    {
        // The address's own password wins over the configuration's.
        Store s(location, QStringLiteral("wrongpass2"));
        QString error;
        EXPECT_TRUE(s.open(&error)) << error.toStdString();
    }
    qputenv("PGPASSWORD", l.password.toUtf8());
    {
        Store s(withoutPassword);
        QString error;
        EXPECT_TRUE(s.open(&error)) << error.toStdString();
        EXPECT_EQ(s.schemaVersion(), Store::kSchemaVersion);
    }
    qunsetenv("PGPASSWORD");
}

INSTANTIATE_TEST_SUITE_P(Engines, PostgresPasswords, ::testing::Values("postgresql"),
                         [](const ::testing::TestParamInfo<const char *> &info) { return std::string(info.param); });

// A PostgreSQL server that restarts cuts the store's connection: the history write that
// fails keeps nothing, and the next one connects again and writes the batch.
class PostgresRestart : public EngineTest
{
};

TEST_P(PostgresRestart, HistoryIsWrittenAgainAfterTheServerRestarted)
{
    Store s(location);
    QString error;
    ASSERT_TRUE(s.open(&error)) << error.toStdString();
    const QDateTime now = QDateTime::currentDateTime();
    const auto batch = [&](int first, int n) {
        QVector<Store::Position> out;
        for (int i = first; i < first + n; ++i) {
            Store::Position p;
            p.vehicleId = 1 + i % 5;
            p.time = now.addSecs(i);
            p.lng = 113 + i * 0.001;
            p.lat = 34.5;
            out.append(p);
        }
        return out;
    };
    ASSERT_TRUE(s.appendPositions(batch(0, 20)));
    QString why;
    ASSERT_TRUE(PostgresCluster::instance(&why)->restart());
    const QVector<Store::Position> second = batch(20, 30);
    if (!s.appendPositions(second))
        EXPECT_TRUE(s.appendPositions(second)) << "no new connection after the restart";
    EXPECT_EQ(s.count(QStringLiteral("positions")), 50);
    int seen = 0;
    EXPECT_TRUE(s.positions(1, now, now.addSecs(60), 100, [&](const Store::Position &) { ++seen; }));
    EXPECT_EQ(seen, 10);
}

INSTANTIATE_TEST_SUITE_P(Engines, PostgresRestart, ::testing::Values("postgresql"),
                         [](const ::testing::TestParamInfo<const char *> &info) { return std::string(info.param); });

TEST(QueryService, ParametersArePercentDecodedGbk)
{
    const QByteArray gbk = Gbk::encode(QStringLiteral("豫A12345")).toPercentEncoding();
    const auto p = QueryService::parseQuery("QueryNum=Q007&car=" + gbk + "&st=2024-01-01+08:00:00&empty=&flag&car=x");
    EXPECT_EQ(p.value(QStringLiteral("QueryNum")), QStringLiteral("Q007"));
    EXPECT_EQ(p.value(QStringLiteral("car")), QStringLiteral("豫A12345")); // the first of two
    EXPECT_EQ(p.value(QStringLiteral("st")), QStringLiteral("2024-01-01 08:00:00"));
    EXPECT_TRUE(p.contains(QStringLiteral("empty")));
    EXPECT_TRUE(p.contains(QStringLiteral("flag")));
    EXPECT_EQ(QueryService::escape(QStringLiteral("a<b>&\"'")), QStringLiteral("a&lt;b&gt;&amp;&quot;&apos;"));
}

namespace {

PlaceTable smallTable()
{
    return PlaceTable::fromText(Gbk::encode(QStringLiteral(
        "0,1,中国,0,0,0\r\n1,2,河南省,0,0,1\r\n2,3,郑州市,40914000,12513600,2\r\n2,4,开封市,41130000,12517200,2\r\n"
        "2,5,新乡市,41104800,12672000,2\r\n")));
}

Store::Vehicle vehicle(int id, int limit)
{
    Store::Vehicle v;
    v.id = id;
    v.plate = QStringLiteral("豫A%1").arg(id);
    v.terminal = QStringLiteral("T%1").arg(id);
    v.speedLimit = limit;
    v.homeLng = 113.65;
    v.homeLat = 34.76;
    return v;
}

} // namespace

TEST(Simulator, TerminalsReportAtTheirIntervalAndMove)
{
    const PlaceTable places = smallTable();
    Simulator::Options o;
    o.intervalSec = 10;
    o.stopChance = 0;
    o.noFixShare = 0;
    o.offlineChance = 0;
    Simulator sim(places, {vehicle(1, 200), vehicle(2, 200)}, o);
    QSignalSpy spy(&sim, &Simulator::reported);
    const qint64 t0 = QDateTime::currentMSecsSinceEpoch();
    int reports = 0;
    // Two minutes of simulated time in one-second steps: 12 reports per terminal.
    for (qint64 t = t0; t <= t0 + 120000; t += 1000)
        sim.advance(t);
    for (const auto &args : spy)
        reports += int(args.at(0).value<QVector<Simulator::Report>>().size());
    EXPECT_GE(reports, 2 * 12);
    EXPECT_LE(reports, 2 * 13);
    const auto &t = sim.terminals()[0];
    EXPECT_GT(PlaceTable::distanceKm(t.lng, t.lat, t.homeLng, t.homeLat), 0.0);

    // A shorter interval gives more reports.
    sim.setInterval(0, 1, t0 + 120000);
    spy.clear();
    for (qint64 t = t0 + 121000; t <= t0 + 130000; t += 1000)
        sim.advance(t);
    int first = 0;
    for (const auto &args : spy)
        for (const auto &r : args.at(0).value<QVector<Simulator::Report>>())
            first += r.index == 0;
    EXPECT_GE(first, 9);
}

TEST(Simulator, OverspeedRaisesTheAlarmInTheReport)
{
    const PlaceTable places = smallTable();
    Simulator::Options o;
    o.stopChance = 0;
    o.noFixShare = 0;
    o.alarmChance = 0;
    Simulator sim(places, {vehicle(1, 3)}, o); // every speed is above 3 km/h
    QSignalSpy alarms(&sim, &Simulator::alarmRaised);
    const auto r = sim.reportNow(0, QDateTime::currentMSecsSinceEpoch() + 5000);
    const QStringList f = Gbk::decode(r.line).mid(10).split(QLatin1Char(','));
    ASSERT_EQ(f.size(), 13);
    EXPECT_EQ(f[0], QStringLiteral("豫A1"));
    EXPECT_EQ(f[1], QStringLiteral("T1"));
    EXPECT_EQ(f[9], QStringLiteral("超速报警"));
    EXPECT_EQ(alarms.size(), 1);
    // Acknowledging does not clear an overspeed that goes on; a raised limit does.
    sim.clearAlarm(0);
    sim.setSpeedLimit(0, 300);
    sim.clearAlarm(0);
    const auto r2 = sim.reportNow(0, QDateTime::currentMSecsSinceEpoch() + 6000);
    EXPECT_EQ(Gbk::decode(r2.line).mid(10).split(QLatin1Char(',')).value(9), QStringLiteral("0"));
}

// The store, its write-ahead log and its shared-memory index hold password hashes and every
// vehicle's track: made for their owner alone, also where the umask would let everyone read.
TEST(StoreFiles, OwnerOnlyWhateverTheUmask)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("owner.db"));
    const mode_t old = ::umask(0);
    {
        Store store(path);
        QString why;
        ASSERT_TRUE(store.open(&why)) << why.toStdString();
        Store::UserRecord u;
        u.name = QStringLiteral("someone");
        u.role = 0;
        u.companyId = store.companies().value(0).id;
        store.saveUser(&u, QStringLiteral("pass-someone"), std::nullopt);
        for (const QString &file : {path, path + QStringLiteral("-wal"), path + QStringLiteral("-shm")}) {
            struct stat st = {};
            ASSERT_EQ(::stat(QFile::encodeName(file).constData(), &st), 0) << file.toStdString();
            EXPECT_EQ(st.st_mode & 0777, 0600u) << file.toStdString();
        }
    }
    ::umask(old);
}
