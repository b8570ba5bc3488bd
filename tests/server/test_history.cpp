// The history writer: positions and alarms reach the store on a thread of their own, so a
// slow or refusing store never holds up the reports to the consoles; what waits is bounded
// and the oldest goes first.
#include "serverfixture.h"

#include "app/cipher.h"

#include "store/store.h"

#include <QElapsedTimer>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QTest>
#include <QThread>

#include <gtest/gtest.h>

#include <thread>

namespace {

// A second connection to the store file, as another program would have it.
class SideConnection
{
public:
    explicit SideConnection(const QString &path)
    {
        QSqlDatabase d = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), kName);
        d.setDatabaseName(path);
        EXPECT_TRUE(d.open());
    }
    ~SideConnection()
    {
        QSqlDatabase::database(kName, false).close();
        QSqlDatabase::removeDatabase(kName);
    }
    bool exec(const QString &sql)
    {
        QSqlQuery q(QSqlDatabase::database(kName, false));
        const bool ok = q.exec(sql);
        EXPECT_TRUE(ok) << sql.toStdString() << ": " << q.lastError().text().toStdString();
        return ok;
    }
    // (vehicle, GPS time) of every stored position, in the order written.
    QList<QPair<int, qint64>> positions()
    {
        QList<QPair<int, qint64>> out;
        QSqlQuery q(QSqlDatabase::database(kName, false));
        EXPECT_TRUE(q.exec(QStringLiteral("SELECT vehicle_id, gps_time FROM positions ORDER BY rowid")));
        while (q.next())
            out.append({q.value(0).toInt(), q.value(1).toLongLong()});
        return out;
    }

private:
    static inline const QString kName = QStringLiteral("history-test-side");
};

// Logs in as admin and counts the position reports that arrive within ms.
int reportsWithin(LinkClient &c, int ms)
{
    QElapsedTimer t;
    t.start();
    int n = 0;
    while (t.elapsed() < ms) {
        const auto line = c.readLine(int(std::max<qint64>(1, ms - t.elapsed())));
        if (line && line->startsWith(QLatin1String("SS_GPSPOS ")))
            ++n;
    }
    return n;
}

void logIn(LinkClient &c, ServerUnderTest &s)
{
    ASSERT_TRUE(c.connectTo(s.server->linkPort()));
    c.send(loginLine(QStringLiteral("admin"), s.password(QStringLiteral("admin"))));
    ASSERT_TRUE(c.waitFor(QStringLiteral("CS_LOGINEND"), 10000).has_value());
}

} // namespace

// Another program holds the store's write lock: reports and command answers keep reaching the
// console meanwhile, and the history is written once the lock is gone, nothing lost.
TEST(HistoryWriter, ReportsGoOnWhileTheStoreIsLocked)
{
    ServerUnderTest s([](FleetServer::Options &o) {
        o.vehicles = 5;
        o.intervalSec = 1;
    });
    LinkClient c;
    logIn(c, s);
    ASSERT_TRUE(s.server->flushHistory());
    const qint64 before = s.server->store().count(QStringLiteral("positions"));
    qint64 made = 0;
    QObject::connect(&s.server->simulator(), &Simulator::reported, &s.server->simulator(),
            [&](const QVector<Simulator::Report> &reports) { made += reports.size(); });
    {
        SideConnection side(s.server->store().path());
        ASSERT_TRUE(side.exec(QStringLiteral("BEGIN IMMEDIATE")));
        // Five terminals each report about once a second.
        EXPECT_GE(reportsWithin(c, 2500), 5);
        // A located terminal answers at once; its position joins the history.
        const QString terminal = s.server->simulator().terminals()[2].terminal;
        c.send(QStringLiteral("CS_GETDISTANCE ") + terminal);
        EXPECT_TRUE(c.waitFor(QStringLiteral("SS_GPSPOS ") + s.server->simulator().terminals()[2].plate
                                  + QLatin1Char(',') + terminal + QLatin1Char(','),
                              1500)
                        .has_value());
        EXPECT_GT(s.server->pendingHistory(), 0);
        ASSERT_TRUE(side.exec(QStringLiteral("ROLLBACK")));
    }
    ASSERT_TRUE(s.server->flushHistory());
    EXPECT_GE(made, 5);
    EXPECT_EQ(s.server->store().count(QStringLiteral("positions")), before + made + 1);
    EXPECT_EQ(s.server->historyStats().droppedPositions, 0);
}

// A store that refuses positions: reports go on, what waits stays within the bound with the
// oldest dropped, and once the store takes them again the newest positions are written.
TEST(HistoryWriter, ARefusingStoreKeepsTheNewestWithinTheBound)
{
    constexpr int kBound = 12;
    ServerUnderTest s([](FleetServer::Options &o) {
        o.vehicles = 5;
        o.intervalSec = 1;
        o.maxPendingHistory = kBound;
    });
    LinkClient c;
    logIn(c, s);
    QList<QPair<int, qint64>> made;
    QObject::connect(&s.server->simulator(), &Simulator::reported, &s.server->simulator(),
            [&](const QVector<Simulator::Report> &reports) {
                for (const auto &r : reports)
                    made.append({r.position.vehicleId, r.position.time.toSecsSinceEpoch()});
            });
    // Nothing waits from here on (no report comes while the test does not wait).
    ASSERT_TRUE(s.server->flushHistory());
    made.clear();
    SideConnection side(s.server->store().path());
    const qsizetype storedBefore = side.positions().size();
    const qint64 droppedBefore = s.server->historyStats().droppedPositions;
    ASSERT_TRUE(side.exec(QStringLiteral(
        "CREATE TRIGGER refuse_positions BEFORE INSERT ON positions BEGIN SELECT RAISE(ABORT, 'refused'); END")));
    // Reports flow while the store refuses, until more than the bound has come.
    int received = 0;
    while (made.size() <= kBound + 5 && received < 200) {
        const auto line = c.readLine(5000);
        ASSERT_TRUE(line.has_value());
        received += line->startsWith(QLatin1String("SS_GPSPOS ")) ? 1 : 0;
    }
    EXPECT_GT(received, kBound);
    EXPECT_FALSE(s.server->flushHistory());
    const HistoryWriter::Stats refused = s.server->historyStats();
    EXPECT_LE(refused.pendingPositions, kBound);
    EXPECT_GT(refused.droppedPositions, 0);
    EXPECT_GT(refused.failedRounds, 0);
    EXPECT_EQ(side.positions().size(), storedBefore);

    ASSERT_TRUE(side.exec(QStringLiteral("DROP TRIGGER refuse_positions")));
    ASSERT_TRUE(s.server->flushHistory());
    const HistoryWriter::Stats after = s.server->historyStats();
    EXPECT_EQ(after.pendingPositions, 0);
    const QList<QPair<int, qint64>> stored = side.positions().mid(storedBefore);
    // What was written is the newest stretch of what was made; the rest was dropped.
    ASSERT_LE(stored.size(), kBound);
    ASSERT_GT(stored.size(), 0);
    EXPECT_EQ(stored, made.mid(made.size() - stored.size()));
    EXPECT_EQ(stored.size() + after.droppedPositions - droppedBefore, made.size());
}

// Alarms go the same way as positions: written in the writer's rounds, kept when refused.
TEST(HistoryWriter, AlarmsAreWrittenAndKeptWhenRefused)
{
    ServerUnderTest s([](FleetServer::Options &o) {
        o.vehicles = 5;
        o.intervalSec = 1;
        o.historyFlushMs = 3600 * 1000; // rounds only when the test flushes
        o.simulation.alarmChance = 0;
    });
    // No alarm of their own: nobody speeds.
    for (int i = 0; i < s.server->simulator().terminals().size(); ++i)
        s.server->simulator().setSpeedLimit(i, 300);
    ASSERT_TRUE(s.server->flushHistory());
    const qint64 before = s.server->store().count(QStringLiteral("alarms"));
    {
        SideConnection side(s.server->store().path());
        ASSERT_TRUE(side.exec(QStringLiteral(
            "CREATE TRIGGER refuse_alarms BEFORE INSERT ON alarms BEGIN SELECT RAISE(ABORT, 'refused'); END")));
    }
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    ASSERT_TRUE(s.server->simulator().raiseAlarm(0, QStringLiteral("手动报警"), now));
    ASSERT_TRUE(s.server->simulator().raiseAlarm(1, QStringLiteral("盗警"), now));
    EXPECT_FALSE(s.server->flushHistory());
    EXPECT_EQ(s.server->historyStats().pendingRecords, 2);
    EXPECT_EQ(s.server->store().count(QStringLiteral("alarms")), before);
    {
        SideConnection side(s.server->store().path());
        ASSERT_TRUE(side.exec(QStringLiteral("DROP TRIGGER refuse_alarms")));
    }
    EXPECT_TRUE(s.server->flushHistory());
    EXPECT_EQ(s.server->historyStats().pendingRecords, 0);
    EXPECT_EQ(s.server->store().count(QStringLiteral("alarms")), before + 2);
}

// A record the store refuses for what it holds is set aside and logged; the others of its batch
// are written, and nothing waits behind it for ever. Texts from the consoles lose their control
// characters before they are stored.
TEST(HistoryWriter, ARecordRefusedForItsContentIsSetAside)
{
    ServerUnderTest s([](FleetServer::Options &o) {
        o.vehicles = 3;
        o.intervalSec = 1;
        o.historyFlushMs = 3600 * 1000;
        o.simulation.alarmChance = 0;
    });
    for (int i = 0; i < s.server->simulator().terminals().size(); ++i)
        s.server->simulator().setSpeedLimit(i, 300);
    ASSERT_TRUE(s.server->flushHistory());
    const qint64 before = s.server->store().count(QStringLiteral("alarms"));
    {
        SideConnection side(s.server->store().path());
        ASSERT_TRUE(side.exec(QStringLiteral("CREATE TRIGGER refuse_one BEFORE INSERT ON alarms "
                                             "WHEN NEW.kind = '盗警' BEGIN SELECT RAISE(ABORT, 'refused'); END")));
    }
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    ASSERT_TRUE(s.server->simulator().raiseAlarm(0, QStringLiteral("手动报警"), now));
    ASSERT_TRUE(s.server->simulator().raiseAlarm(1, QStringLiteral("盗警"), now));
    ASSERT_TRUE(s.server->simulator().raiseAlarm(2, QStringLiteral("断电报警"), now));
    EXPECT_TRUE(s.server->flushHistory());
    EXPECT_EQ(s.server->historyStats().pendingRecords, 0);
    EXPECT_EQ(s.server->historyStats().setAsideRecords, 1);
    EXPECT_EQ(s.server->store().count(QStringLiteral("alarms")), before + 2);

    // A station-check answer whose deciphered text holds a NUL and a line break.
    LinkClient c;
    logIn(c, s);
    const Cipher cipher;
    c.send(QStringLiteral("CS_CHECKSTATIONRES 7,") + cipher.EncryptHex(QStringLiteral("张\0三\n在岗")).value());
    ASSERT_TRUE(c.waitFor(QStringLiteral("SC_OK")).has_value());
    EXPECT_TRUE(s.server->flushHistory());
    QStringList details;
    s.server->store().opLog(QDateTime::currentDateTime().addSecs(-600), QDateTime::currentDateTime().addSecs(600),
                            QStringLiteral("admin"), [&](const Store::OpLogEntry &e) {
                                if (e.action == QStringLiteral("查岗应答"))
                                    details.append(e.detail);
                                return true;
                            });
    ASSERT_EQ(details.size(), 1);
    EXPECT_EQ(details[0].left(2), QStringLiteral("7:"));
    EXPECT_TRUE(details[0].contains(QStringLiteral("在岗"))) << details[0].toStdString();
    EXPECT_FALSE(std::any_of(details[0].cbegin(), details[0].cend(), [](QChar ch) { return ch.unicode() < 0x20; }))
        << details[0].toStdString();
}

// Driver-card events alike, while the consoles hear of them at once.
TEST(HistoryWriter, DriverCardsAreWrittenAndKeptWhenRefused)
{
    ServerUnderTest s([](FleetServer::Options &o) {
        o.vehicles = 3;
        o.intervalSec = 1;
        o.historyFlushMs = 3600 * 1000;
        o.simulation.driverCardChance = 1; // a card with every report
        o.simulation.alarmChance = 0;      // and nothing else in the record queue
    });
    LinkClient c;
    logIn(c, s);
    ASSERT_TRUE(s.server->flushHistory());
    const qint64 before = s.server->store().count(QStringLiteral("driver_card_events"));
    {
        SideConnection side(s.server->store().path());
        ASSERT_TRUE(side.exec(QStringLiteral("CREATE TRIGGER refuse_cards BEFORE INSERT ON driver_card_events "
                                             "BEGIN SELECT RAISE(ABORT, 'refused'); END")));
    }
    // The consoles hear of the cards at once, whatever the store does. A card read here may
    // have been written by the flush above already, so count what the store holds back: after
    // a refused round the pending records are the cards (no alarms are simulated, and the
    // log-in's log entry was written above). Go on until three are.
    for (int cards = 0;; ++cards) {
        ASSERT_LT(cards, 30);
        const auto line = c.waitFor(QStringLiteral("SC_DRIVERINFO "), 5000);
        ASSERT_TRUE(line.has_value());
        if (!s.server->flushHistory() && s.server->historyStats().pendingRecords >= 3)
            break;
    }
    const qsizetype pending = s.server->historyStats().pendingRecords;
    EXPECT_EQ(s.server->store().count(QStringLiteral("driver_card_events")), before);
    {
        SideConnection side(s.server->store().path());
        ASSERT_TRUE(side.exec(QStringLiteral("DROP TRIGGER refuse_cards")));
    }
    EXPECT_TRUE(s.server->flushHistory());
    EXPECT_EQ(s.server->historyStats().pendingRecords, 0);
    EXPECT_EQ(s.server->store().count(QStringLiteral("driver_card_events")), before + pending);
}

// The history writer's connection writes beside fleetd's own: an edit that reads before it
// writes waits for the other's transaction instead of failing.
TEST(HistoryWriter, EditsWaitForTheWritersTransaction)
{
    ServerUnderTest s([](FleetServer::Options &o) { o.vehicles = 3; });
    Store::Company c;
    c.name = QStringLiteral("夜班车队");
    ASSERT_EQ(s.server->store().saveCompany(&c), Store::CompanyChange::Saved);
    std::atomic<bool> locked{false};
    std::thread other([&] {
        // Another writer, as the history writer is: a transaction with a write, held a while.
        SideConnection side(s.server->store().path());
        side.exec(QStringLiteral("BEGIN IMMEDIATE"));
        side.exec(QStringLiteral("UPDATE positions SET speed = speed WHERE 0"));
        locked = true;
        QThread::msleep(300);
        side.exec(QStringLiteral("COMMIT"));
    });
    while (!locked)
        QThread::msleep(5);
    c.name = QStringLiteral("夜班二车队");
    EXPECT_EQ(s.server->store().saveCompany(&c), Store::CompanyChange::Saved);
    other.join();
    bool found = false;
    for (const Store::Company &stored : s.server->store().companies())
        found = found || (stored.id == c.id && stored.name == c.name);
    EXPECT_TRUE(found);
}
