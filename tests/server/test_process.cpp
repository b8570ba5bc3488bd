// The fleetd program itself: stopping on signals and the first start.
#include "pgcluster.h"
#include "serverfixture.h"

#include "store/store.h"

#include "app/gbk.h"

#include <QDateTime>
#include <QDeadlineTimer>
#include <QFile>
#include <QUrl>
#include <QDir>
#include <QProcess>
#include <QSqlDatabase>
#include <QSqlError>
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
                              QStringLiteral("--interval"),  QStringLiteral("1"), QStringLiteral("--simulate"),
                              QStringLiteral("--link-port"), QStringLiteral("0"), QStringLiteral("--jt808-port"), QStringLiteral("0"),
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

class FleetdStore : public EngineTest
{
protected:
    // Makes the store refuse positions (a trigger of the engine's kind), or accept them again.
    void refusePositions(bool refuse)
    {
        QSqlQuery q(raw());
        const QStringList sql =
            postgres()
                ? (refuse ? QStringList{QStringLiteral("CREATE FUNCTION refuse_positions() RETURNS trigger "
                                                       "LANGUAGE plpgsql AS $$ BEGIN RAISE EXCEPTION 'refused'; END $$"),
                                        QStringLiteral("CREATE TRIGGER refuse_positions BEFORE INSERT ON positions "
                                                       "FOR EACH ROW EXECUTE FUNCTION refuse_positions()")}
                          : QStringList{QStringLiteral("DROP TRIGGER refuse_positions ON positions")})
                : (refuse ? QStringList{QStringLiteral("CREATE TRIGGER refuse_positions BEFORE INSERT ON positions "
                                                       "BEGIN SELECT RAISE(ABORT, 'refused'); END")}
                          : QStringList{QStringLiteral("DROP TRIGGER refuse_positions")});
        for (const QString &statement : sql)
            ASSERT_TRUE(q.exec(statement)) << q.lastError().text().toStdString();
    }
};

TEST_P(FleetdStore, AFailedHistoryBatchIsKeptForTheNextFlush)
{
    ServerUnderTest s([this](FleetServer::Options &o) {
        o.dbPath = location;
        o.vehicles = 5;
        o.intervalSec = 1;
        o.historyFlushMs = 3600 * 1000; // flushed by the test
    });
    FleetServer &server = *s.server;
    ASSERT_TRUE(QTest::qWaitFor([&] { return server.pendingHistory() >= 5; }, 10000));
    const qint64 before = server.store().count(QStringLiteral("positions"));
    // Another connection makes the store refuse positions for a while.
    refusePositions(true);
    ASSERT_FALSE(HasFatalFailure());
    const qsizetype pending = server.pendingHistory();
    EXPECT_FALSE(server.flushHistory());
    EXPECT_GE(server.pendingHistory(), pending);
    EXPECT_EQ(server.store().count(QStringLiteral("positions")), before);
    refusePositions(false);
    ASSERT_FALSE(HasFatalFailure());
    const qsizetype kept = server.pendingHistory();
    EXPECT_TRUE(server.flushHistory());
    EXPECT_EQ(server.pendingHistory(), 0);
    EXPECT_EQ(server.store().count(QStringLiteral("positions")), before + kept);
}

FLEET_INSTANTIATE_ENGINES(FleetdStore);

namespace {

// The console's side of a busy link: lines read in bulk (a thousand reports a second).
class ReportReader
{
public:
    bool connectTo(quint16 port)
    {
        m_socket.connectToHost(QHostAddress::LocalHost, port);
        return m_socket.waitForConnected(10000);
    }
    void send(const QString &line) { m_socket.write(Gbk::encode(line) + "\r\n"); }
    // Reads until `done` says so, giving each line to `each`; false after timeoutMs or when
    // the link ends.
    bool readUntil(const std::function<void(const QByteArray &)> &each, const std::function<bool()> &done,
                   int timeoutMs)
    {
        QDeadlineTimer deadline(timeoutMs);
        while (!done()) {
            if (deadline.hasExpired() || m_socket.state() != QAbstractSocket::ConnectedState)
                return false;
            m_socket.waitForReadyRead(100);
            m_buffer += m_socket.readAll();
            qsizetype start = 0;
            for (qsizetype nl; (nl = m_buffer.indexOf('\n', start)) >= 0; start = nl + 1) {
                each(m_buffer.mid(start, nl - start).trimmed());
                if (done())
                    break;
            }
            m_buffer.remove(0, start);
        }
        return true;
    }

private:
    QTcpSocket m_socket;
    QByteArray m_buffer;
};

// One position as the console saw it: terminal and report time (seconds since the epoch).
using Seen = QPair<QString, qint64>;

std::optional<Seen> seenReport(const QByteArray &line)
{
    if (!line.startsWith("SS_GPSPOS "))
        return std::nullopt;
    const QList<QByteArray> f = line.mid(10).split(',');
    const QDateTime t = QDateTime::fromString(QString::fromLatin1(f.value(2)), QStringLiteral("yyyy-MM-dd_HH:mm:ss"));
    if (f.size() < 3 || !t.isValid())
        return std::nullopt;
    return Seen{QString::fromLatin1(f[1]), t.toSecsSinceEpoch()};
}

// A fleetd process on a store of either engine, run twice: killed during heavy writes, then
// started again on the same store and stopped with SIGTERM.
class FleetdRestart : public EngineTest
{
protected:
    // The store's positions from `from` on, as the console names them (terminal, time), with
    // how many rows each has: a terminal whose report was late reports twice in a second.
    QHash<Seen, int> stored(qint64 from, const QString &password)
    {
        Store s(location, password);
        QString error;
        EXPECT_TRUE(s.open(&error)) << "the store does not open again: " << error.toStdString();
        EXPECT_EQ(s.schemaVersion(), Store::kSchemaVersion);
        QHash<int, QString> terminalOf;
        for (const Store::Vehicle &v : s.vehicles())
            terminalOf.insert(v.id, v.terminal);
        QHash<Seen, int> out;
        EXPECT_TRUE(s.positionsByTime(QDateTime::fromSecsSinceEpoch(from), QDateTime::currentDateTime().addDays(1),
                                      [&](const Store::Position &p) {
                                          ++out[{terminalOf.value(p.vehicleId), p.time.toSecsSinceEpoch()}];
                                          return true;
                                      }));
        return out;
    }
};

TEST_P(FleetdRestart, NoPositionAConsoleSawIsLostOnAStopAndAKillLosesOneBatchAtMost)
{
    // The store in the configuration file; a PostgreSQL password only there.
    QString db = location, password;
    if (postgres()) {
        QString why;
        const Store::Location l = Store::parseLocation(location, &why).value();
        password = l.password;
        QUrl url(location);
        url.setPassword(QString());
        db = url.toString();
    }
    const QString config = dir.filePath(QStringLiteral("fleetd.conf"));
    {
        QFile f(config);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("db = " + db.toUtf8() + "\n");
        if (postgres())
            f.write("password = " + password.toUtf8() + "\n");
    }
    const QStringList args = {QStringLiteral("--config"),    config,
                              QStringLiteral("--vehicles"),  QStringLiteral("1000"),
                              QStringLiteral("--interval"),  QStringLiteral("1"), QStringLiteral("--simulate"),
                              QStringLiteral("--link-port"), QStringLiteral("0"), QStringLiteral("--jt808-port"), QStringLiteral("0"),
                              QStringLiteral("--http-port"), QStringLiteral("0")};
    const qint64 startedAt = QDateTime::currentSecsSinceEpoch() - 5;
    QString admin;

    // A console logs in and records every report it is sent until `enough` of them came.
    const auto watch = [&](QProcess &p, int enough, QVector<Seen> *seen) {
        const auto started = startFleetd(p, args);
        ASSERT_TRUE(started.has_value());
        if (admin.isEmpty())
            admin = started->passwords.value(QStringLiteral("admin"));
        ReportReader console;
        ASSERT_TRUE(console.connectTo(started->linkPort));
        console.send(loginLine(QStringLiteral("admin"), admin));
        bool listed = false;
        ASSERT_TRUE(console.readUntil(
            [&](const QByteArray &line) {
                listed = listed || line == "CS_LOGINEND";
                if (const auto r = listed ? seenReport(line) : std::nullopt)
                    seen->append(*r);
            },
            [&] { return seen->size() >= enough; }, 120000))
            << "the console saw " << seen->size() << " reports";
    };

    // (1) Killed while it writes a thousand positions a second.
    QVector<Seen> beforeKill;
    {
        QProcess p;
        p.setWorkingDirectory(dir.path());
        p.setStandardErrorFile(dir.filePath(QStringLiteral("first.log")));
        watch(p, 8000, &beforeKill);
        ::kill(pid_t(p.processId()), SIGKILL);
        ASSERT_TRUE(p.waitForFinished(20000));
        ASSERT_FALSE(HasFatalFailure());
    }
    if (!postgres()) {
        QSqlQuery q(raw());
        ASSERT_TRUE(q.exec(QStringLiteral("PRAGMA integrity_check")) && q.next());
        EXPECT_EQ(q.value(0).toString(), QStringLiteral("ok"));
        q.finish();
        raw().close();
    }
    QHash<Seen, int> afterKill = stored(startedAt, password);
    const QHash<Seen, int> storedBeforeRestart = afterKill;
    // Batches are whole: what is stored of what the console saw is a beginning of it, and the
    // rest is what came after the last write (every 2 s), no more. Each report the console
    // saw takes one stored row of its terminal and time.
    const auto take = [](QHash<Seen, int> &rows, const Seen &s) {
        const auto it = rows.find(s);
        if (it == rows.end() || *it == 0)
            return false;
        --*it;
        return true;
    };
    qsizetype kept = 0;
    while (kept < beforeKill.size() && take(afterKill, beforeKill[kept]))
        ++kept;
    EXPECT_GT(kept, 0);
    qsizetype strays = 0;
    for (qsizetype i = kept + 1; i < beforeKill.size(); ++i)
        strays += take(afterKill, beforeKill[i]);
    EXPECT_EQ(strays, 0) << "positions stored after a gap: a batch was written in part";
    if (kept < beforeKill.size()) {
        const qint64 lostSpan = beforeKill.last().second - beforeKill[kept].second;
        EXPECT_LE(lostSpan, 2 + 4) << (beforeKill.size() - kept) << " positions lost, over " << lostSpan << " s";
    }

    // (2) Started again on the same store, then stopped: everything the console saw is kept.
    QVector<Seen> beforeStop;
    {
        QProcess p;
        p.setWorkingDirectory(dir.path());
        p.setStandardErrorFile(dir.filePath(QStringLiteral("second.log")));
        watch(p, 3000, &beforeStop);
        ::kill(pid_t(p.processId()), SIGTERM);
        ASSERT_TRUE(p.waitForFinished(60000));
        EXPECT_EQ(p.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(p.exitCode(), 0);
    }
    QHash<Seen, int> afterStop = stored(startedAt, password);
    for (auto it = storedBeforeRestart.cbegin(); it != storedBeforeRestart.cend(); ++it)
        ASSERT_GE(afterStop.value(it.key()), it.value()) << "a position stored before the kill went";
    qsizetype missing = 0;
    for (const Seen &s : beforeStop)
        missing += !take(afterStop, s);
    EXPECT_EQ(missing, 0) << "of " << beforeStop.size() << " positions the console saw";

    for (const char *log : {"first.log", "second.log"}) {
        QFile f(dir.filePath(QString::fromLatin1(log)));
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        const QByteArray text = f.readAll();
        if (postgres())
            EXPECT_FALSE(text.contains(password.toUtf8())) << log << " shows the store's password";
        EXPECT_FALSE(text.contains("could not write")) << log << ": " << text.right(2000).toStdString();
    }
}

FLEET_INSTANTIATE_ENGINES(FleetdRestart);

} // namespace

// Without --demo or --simulate fleetd invents no position: a console gets its vehicle list and
// no report, however many report intervals go by, while a simulating fleetd reports at once.
TEST(FleetdProgram, InventsNoPositionUnlessAskedTo)
{
    for (const bool simulate : {false, true}) {
        QTemporaryDir dir;
        QStringList args = {QStringLiteral("--db"),        dir.filePath(QStringLiteral("fleet.db")),
                            QStringLiteral("--vehicles"),  QStringLiteral("5"),
                            QStringLiteral("--interval"),  QStringLiteral("1"),
                            QStringLiteral("--link-port"), QStringLiteral("0"), QStringLiteral("--jt808-port"), QStringLiteral("0"),
                            QStringLiteral("--http-port"), QStringLiteral("0")};
        if (simulate)
            args.append(QStringLiteral("--simulate"));
        QProcess p;
        const auto started = startFleetd(p, args);
        ASSERT_TRUE(started.has_value());
        LinkClient c;
        ASSERT_TRUE(c.connectTo(started->linkPort));
        c.send(loginLine(QStringLiteral("admin"), started->passwords.value(QStringLiteral("admin"))));
        QStringList list;
        ASSERT_TRUE(c.waitFor(QStringLiteral("CS_LOGINEND"), 10000, &list).has_value());
        EXPECT_GE(list.filter(QStringLiteral("CS_INFO ")).size(), 5);
        // Five report intervals.
        EXPECT_EQ(c.waitFor(QStringLiteral("SS_GPSPOS "), 5000).has_value(), simulate) << simulate;
        p.terminate();
        EXPECT_TRUE(p.waitForFinished(30000));
    }
}
