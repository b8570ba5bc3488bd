// The fleetd program itself: stopping on signals and the first start.
#include "serverfixture.h"

#include "store.h"

#include <QDateTime>
#include <QDir>
#include <QProcess>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTest>

#include <gtest/gtest.h>

#include <csignal>

namespace {

struct Started
{
    QHash<QString, QString> passwords;
    quint16 linkPort = 0;
};

// Starts the fleetd program and reads its start-up lines up to the HTTP port.
std::optional<Started> startFleetd(QProcess &p, const QStringList &args)
{
    p.setProgram(QStringLiteral(FLEETD_BINARY));
    p.setArguments(args);
    p.setProcessChannelMode(QProcess::SeparateChannels);
    p.start();
    if (!p.waitForStarted(5000))
        return std::nullopt;
    Started s;
    QByteArray out;
    const bool ready = QTest::qWaitFor(
        [&] {
            out += p.readAllStandardOutput();
            return out.contains("http port:") && out.endsWith('\n');
        },
        20000);
    if (!ready) {
        ADD_FAILURE() << "fleetd printed: " << out.toStdString() << p.readAllStandardError().toStdString();
        return std::nullopt;
    }
    for (const QByteArray &line : out.split('\n')) {
        const QList<QByteArray> f = line.split(' ');
        if (line.startsWith("demo user: ") && f.size() >= 4)
            s.passwords.insert(QString::fromUtf8(f[2]), QString::fromUtf8(f[3]));
        if (line.startsWith("link port: "))
            s.linkPort = quint16(f.value(2).toUInt());
    }
    return s;
}

} // namespace

TEST(FleetdProgram, StopsOnSignalsWithTheLastHistoryWritten)
{
    QTemporaryDir dir;
    const QString db = dir.filePath(QStringLiteral("fleet.db"));
    const QStringList args = {QStringLiteral("--db"),        db,
                              QStringLiteral("--vehicles"),  QStringLiteral("5"),
                              QStringLiteral("--interval"),  QStringLiteral("1"),
                              QStringLiteral("--link-port"), QStringLiteral("0"),
                              QStringLiteral("--http-port"), QStringLiteral("0")};
    QStringList reports;
    {
        QProcess p;
        const auto started = startFleetd(p, args);
        ASSERT_TRUE(started.has_value());
        ASSERT_TRUE(started->passwords.contains(QStringLiteral("admin")));
        LinkClient c;
        ASSERT_TRUE(c.connectTo(started->linkPort));
        c.send(loginLine(QStringLiteral("admin"), started->passwords.value(QStringLiteral("admin"))));
        ASSERT_TRUE(c.waitFor(QStringLiteral("CS_LOGINEND"), 10000).has_value());
        // The reports a console has seen, the last just before the stop.
        while (reports.size() < 3) {
            const auto line = c.waitFor(QStringLiteral("SS_GPSPOS "), 10000);
            ASSERT_TRUE(line.has_value());
            reports.append(*line);
        }
        ::kill(pid_t(p.processId()), SIGTERM);
        ASSERT_TRUE(p.waitForFinished(20000));
        EXPECT_EQ(p.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(p.exitCode(), 0) << p.readAllStandardError().toStdString();
    }
    {
        QSqlDatabase d = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("check"));
        d.setDatabaseName(db);
        ASSERT_TRUE(d.open());
        for (const QString &r : reports) {
            const QStringList f = r.mid(10).split(QLatin1Char(','));
            const QDateTime t = QDateTime::fromString(f.value(2), QStringLiteral("yyyy-MM-dd_HH:mm:ss"));
            QSqlQuery q(d);
            q.prepare(
                QStringLiteral("SELECT COUNT(*) FROM positions p JOIN vehicles v ON v.id = p.vehicle_id "
                               "WHERE v.gpsno = ? AND p.gps_time = ?"));
            q.addBindValue(f.value(1));
            q.addBindValue(t.toSecsSinceEpoch());
            ASSERT_TRUE(q.exec() && q.next());
            EXPECT_EQ(q.value(0).toInt(), 1) << r.toStdString();
        }
        d.close();
    }
    QSqlDatabase::removeDatabase(QStringLiteral("check"));

    // A second start on the same store shows no passwords; SIGINT stops it as well.
    QProcess p;
    const auto again = startFleetd(p, args);
    ASSERT_TRUE(again.has_value());
    EXPECT_TRUE(again->passwords.isEmpty());
    ::kill(pid_t(p.processId()), SIGINT);
    ASSERT_TRUE(p.waitForFinished(20000));
    EXPECT_EQ(p.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(p.exitCode(), 0);
}

TEST(FleetdProgram, AFailedUsersFileLeavesNoUsers)
{
    QTemporaryDir dir;
    FleetServer::Options o;
    o.dbPath = dir.filePath(QStringLiteral("fleet.db"));
    o.vehicles = 3;
    o.linkPort = 0;
    o.httpPort = 0;
    // A folder where the users file should go: it cannot be written.
    ASSERT_TRUE(QDir().mkpath(o.dbPath + QStringLiteral(".users")));
    {
        FleetServer s(o);
        QString error;
        EXPECT_FALSE(s.start(&error));
        EXPECT_TRUE(error.contains(QStringLiteral(".users"))) << error.toStdString();
    }
    ASSERT_TRUE(QDir(o.dbPath + QStringLiteral(".users")).removeRecursively());
    FleetServer s(o);
    QString error;
    ASSERT_TRUE(s.start(&error)) << error.toStdString();
    EXPECT_TRUE(s.createdStore());
    const QStringList lines = s.userLines();
    ASSERT_EQ(lines.size(), 3);
    const QStringList f = lines.first().split(QLatin1Char(' '));
    LinkClient c;
    ASSERT_TRUE(c.connectTo(s.linkPort()));
    c.send(loginLine(f.value(2), f.value(3)));
    EXPECT_TRUE(c.waitFor(QStringLiteral("CS_LOGINREPLAY 2,"), 5000).has_value());
}

TEST(FleetdStore, AFailedHistoryBatchIsKeptForTheNextFlush)
{
    ServerUnderTest s([](FleetServer::Options &o) {
        o.vehicles = 5;
        o.intervalSec = 1;
        o.historyFlushMs = 3600 * 1000; // flushed by the test
    });
    FleetServer &server = *s.server;
    ASSERT_TRUE(QTest::qWaitFor([&] { return server.pendingHistory() >= 5; }, 10000));
    const qint64 before = server.store().count(QStringLiteral("positions"));
    {
        // Another connection makes the store refuse positions for a while.
        QSqlDatabase d = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("refuse"));
        d.setDatabaseName(server.store().path());
        ASSERT_TRUE(d.open());
        QSqlQuery q(d);
        ASSERT_TRUE(q.exec(QStringLiteral("CREATE TRIGGER refuse_positions BEFORE INSERT ON positions BEGIN "
                                          "SELECT RAISE(ABORT, 'refused'); END")));
        d.close();
    }
    QSqlDatabase::removeDatabase(QStringLiteral("refuse"));
    const qsizetype pending = server.pendingHistory();
    EXPECT_FALSE(server.flushHistory());
    EXPECT_GE(server.pendingHistory(), pending);
    EXPECT_EQ(server.store().count(QStringLiteral("positions")), before);
    {
        QSqlDatabase d = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("refuse"));
        d.setDatabaseName(server.store().path());
        ASSERT_TRUE(d.open());
        QSqlQuery q(d);
        ASSERT_TRUE(q.exec(QStringLiteral("DROP TRIGGER refuse_positions")));
        d.close();
    }
    QSqlDatabase::removeDatabase(QStringLiteral("refuse"));
    const qsizetype kept = server.pendingHistory();
    EXPECT_TRUE(server.flushHistory());
    EXPECT_EQ(server.pendingHistory(), 0);
    EXPECT_EQ(server.store().count(QStringLiteral("positions")), before + kept);
}
