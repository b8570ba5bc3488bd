// Two fleetd nodes on one PostgreSQL store, joined by a NATS server of the test's own: a
// console on one node hears of the vehicles whose terminals are on the other (reports in their
// order, alarms, the off-line notice) within its user's visibility; an edit made through one
// node's query service is in force on the other; a node keeps serving its own consoles while
// NATS is away, and the relay resumes when it is back.
#include "pgcluster.h"
#include "serverfixture.h"
#include "terminalkit.h"

#include "app/cipher.h"
#include "app/gbk.h"
#include "cluster/natslink.h"
#include "net/http.h"

#include <QDataStream>
#include <QDateTime>
#include <QDeadlineTimer>
#include <QLoggingCategory>
#include <QMutex>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QProcess>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <thread>

using namespace TerminalKit;

namespace {

// A NATS server on a free loopback port, its files in a temporary folder; stopped with the
// object. It can be stopped and started again on the same port.
class NatsServer
{
public:
    bool start(QString *why)
    {
        if (m_bin.isEmpty()) {
            m_bin = QStandardPaths::findExecutable(QStringLiteral("nats-server"));
            if (m_bin.isEmpty())
                m_bin = QStandardPaths::findExecutable(
                    QStringLiteral("nats-server"),
                    {QStringLiteral("/usr/sbin"), QStringLiteral("/usr/local/bin")});
            if (m_bin.isEmpty()) {
                *why = QStringLiteral("nats-server is not installed (scripts/setup installs it)");
                return false;
            }
        }
        if (m_port == 0) {
            QTcpServer probe;
            if (!probe.listen(QHostAddress::LocalHost, 0)) {
                *why = QStringLiteral("no free port");
                return false;
            }
            m_port = probe.serverPort();
        }
        m_process = std::make_unique<QProcess>();
        m_process->setProcessChannelMode(QProcess::MergedChannels);
        m_process->setStandardOutputFile(m_dir.filePath(QStringLiteral("nats.log")), QIODevice::Append);
        m_process->start(m_bin, {QStringLiteral("-a"), QStringLiteral("127.0.0.1"), QStringLiteral("-p"),
                                 QString::number(m_port)});
        if (!m_process->waitForStarted(5000)) {
            *why = QStringLiteral("nats-server did not start: ") + m_process->errorString();
            return false;
        }
        const bool up = QTest::qWaitFor(
            [&] {
                if (m_process->state() != QProcess::Running)
                    return true;
                QTcpSocket s;
                s.connectToHost(QHostAddress::LocalHost, m_port);
                return s.waitForConnected(200);
            },
            10000);
        if (!up || m_process->state() != QProcess::Running) {
            QFile log(m_dir.filePath(QStringLiteral("nats.log")));
            log.open(QIODevice::ReadOnly);
            *why = QStringLiteral("nats-server did not listen on port %1: %2")
                       .arg(m_port)
                       .arg(QString::fromUtf8(log.readAll().right(2000)));
            return false;
        }
        return true;
    }
    // Cut at once, as a crash would.
    void stop()
    {
        if (!m_process)
            return;
        m_process->kill();
        m_process->waitForFinished(5000);
        m_process.reset();
    }
    QString url() const { return QStringLiteral("nats://127.0.0.1:%1").arg(m_port); }
    ~NatsServer() { stop(); }

private:
    QTemporaryDir m_dir;
    QString m_bin;
    quint16 m_port = 0;
    std::unique_ptr<QProcess> m_process;
};

// The cluster's log entries, kept for the tests to read (the others go on as before).
QMutex g_logMutex;
QStringList g_clusterLog;
QtMessageHandler g_previousHandler = nullptr;

void keepClusterLog(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    if (context.category && QByteArray(context.category) == "fleetd.cluster") {
        QMutexLocker lock(&g_logMutex);
        g_clusterLog.append(message);
    }
    if (g_previousHandler)
        g_previousHandler(type, context, message);
}

int clusterLogCount(const QString &part)
{
    QMutexLocker lock(&g_logMutex);
    int n = 0;
    for (const QString &line : std::as_const(g_clusterLog))
        n += line.contains(part) ? 1 : 0;
    return n;
}

class Cluster : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (qEnvironmentVariable("FLEET_SKIP_NATS") == QLatin1String("1"))
            GTEST_SKIP() << "FLEET_SKIP_NATS=1: the cluster tests need nats-server";
        if (qEnvironmentVariable("FLEET_SKIP_POSTGRES") == QLatin1String("1"))
            GTEST_SKIP() << "FLEET_SKIP_POSTGRES=1: the nodes of a cluster share a PostgreSQL store";
        QString why;
        ASSERT_TRUE(nats.start(&why))
            << "NATS could not run (FLEET_SKIP_NATS=1 skips it): " << why.toStdString();
        PostgresCluster *pg = PostgresCluster::instance(&why);
        ASSERT_TRUE(pg) << "PostgreSQL could not run (FLEET_SKIP_POSTGRES=1 skips it): " << why.toStdString();
        const QString db = pg->url(pg->createDatabase());
        {
            QMutexLocker lock(&g_logMutex);
            g_clusterLog.clear();
        }
        g_previousHandler = qInstallMessageHandler(keepClusterLog);
        logKept = true;
        // Node a has the terminals; node b has consoles (and a terminal port for vehicles
        // added on a). Unless the test shares out the
        // simulated fleet, neither simulates: every position comes from a terminal, so the test
        // knows each one.
        const auto node = [&](const char *name, int jt808Port) {
            return [=, url = nats.url(), simulate = simulate](FleetServer::Options &o) {
                o.dbPath = db;
                o.demo = false;
                o.simulate = simulate;
                o.vehicles = 40;
                if (simulate) {
                    o.cluster.nodes = 2;
                    o.cluster.nodeIndex = name[0] == 'a' ? 0 : 1;
                }
                o.jt808Port = jt808Port;
                o.cluster.node = QLatin1String(name);
                o.cluster.natsUrl = url;
                o.cluster.reconnectWaitMs = 100;
            };
        };
        a = std::make_unique<ServerUnderTest>(node("a", 0));
        ASSERT_TRUE(a->server->cluster());
        b = std::make_unique<ServerUnderTest>(node("b", 0));
        ASSERT_TRUE(b->server->cluster());
        // The users were made by the node that created the store.
        b->passwords = a->passwords;
        ASSERT_FALSE(b->password(QStringLiteral("viewer")).isEmpty());
        ASSERT_TRUE(QTest::qWaitFor(
            [&] { return a->server->cluster()->isConnected() && b->server->cluster()->isConnected(); },
            10000));
    }

    void TearDown() override
    {
        b.reset();
        a.reset();
        if (logKept) {
            qInstallMessageHandler(g_previousHandler); // nullptr: Qt's own again
            g_previousHandler = nullptr;
        }
    }

    std::unique_ptr<LinkClient> console(ServerUnderTest &node, const QString &user,
                                        QStringList *list = nullptr)
    {
        auto c = std::make_unique<LinkClient>();
        EXPECT_TRUE(c->connectTo(node.server->linkPort()));
        c->send(loginLine(user, b->password(user)));
        EXPECT_TRUE(c->waitFor(QStringLiteral("CS_LOGINEND"), 10000, list).has_value());
        return c;
    }

    // A vehicle the user may see on node b (or may not).
    Store::Vehicle vehicleFor(const QString &user, bool visible)
    {
        Store::User u;
        for (const Store::User &x : b->server->store().users())
            if (x.name == user)
                u = x;
        const QVector<bool> seen = b->server->linkServer().visibleTerminals(u);
        const auto &terminals = b->server->simulator().terminals();
        for (int i = 0; i < terminals.size(); ++i)
            if (seen.value(i) == visible)
                for (const Store::Vehicle &v : b->server->store().vehicles())
                    if (v.id == terminals[i].vehicleId)
                        return v;
        ADD_FAILURE() << "no vehicle that " << user.toStdString() << (visible ? " sees" : " does not see");
        return {};
    }

    // Everything the console got before the answer to a line sent now.
    static QStringList linesSoFar(LinkClient &c)
    {
        QStringList lines;
        c.send(QStringLiteral("CS_CLUSTERSYNC"));
        EXPECT_TRUE(c.waitFor(QStringLiteral("SS_INVALID_CMD"), 5000, &lines).has_value());
        return lines;
    }

    static QString reportPrefix(const Store::Vehicle &v)
    {
        return QStringLiteral("SS_GPSPOS ") + v.plate + QLatin1Char(',') + v.terminal + QLatin1Char(',');
    }

    static QString lngText(int i) { return QString::number(113.6 + i * 0.001, 'f', 6); }

    // An upload to the node's query service as the administrator: the result code and the
    // "fid" of the answer.
    QPair<QString, QString> upload(ServerUnderTest &node, const QString &type, const QString &body)
    {
        const QString doc = QStringLiteral("<?xml version=\"1.0\" encoding=\"GBK\"?><Root><head><type>")
                            + type + QStringLiteral("</type></head><body>") + body
                            + QStringLiteral("</body></Root>");
        const Cipher c;
        const QUrl url(QStringLiteral("http://127.0.0.1:%1/dbserver/Upload?UserName=%2&PassWord=%3")
                           .arg(node.server->httpPort())
                           .arg(c.EncryptHex(QStringLiteral("admin")).value(),
                                c.EncryptHex(b->password(QStringLiteral("admin"))).value()));
        QNetworkAccessManager nam;
        QNetworkRequest request(url);
        request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArray("text/html;charset=GBK"));
        QNetworkReply *reply = nam.post(request, EncodePostBody(doc));
        QSignalSpy done(reply, &QNetworkReply::finished);
        EXPECT_TRUE(done.wait(10000)) << "no answer to " << type.toStdString();
        const QString answer = Gbk::decode(reply->readAll());
        reply->deleteLater();
        const auto value = [&](const char *name) {
            const QRegularExpression re(QStringLiteral("<%1>([^<]*)</%1>").arg(QLatin1String(name)));
            return re.match(answer).captured(1);
        };
        EXPECT_EQ(value("resultCode"), QStringLiteral("1"))
            << type.toStdString() << ": " << answer.toStdString();
        return {value("resultCode"), value("fid")};
    }

    static QString fields(const QList<QPair<QString, QString>> &values)
    {
        QString out;
        for (const auto &[name, value] : values)
            out += QStringLiteral("<%1>%2</%1>").arg(name, value);
        return out;
    }

    // The ids of the vehicles in a vehicle list (its company lines have four fields).
    static QSet<int> listedVehicles(const QStringList &list)
    {
        QSet<int> ids;
        for (const QString &line : list) {
            const QStringList f = line.mid(8).split(QLatin1Char(','));
            if (line.startsWith(QLatin1String("CS_INFO ")) && f.size() > 4)
                ids.insert(f.value(3).toInt());
        }
        return ids;
    }

    bool simulate = false;
    bool logKept = false;
    NatsServer nats;
    std::unique_ptr<ServerUnderTest> a;
    std::unique_ptr<ServerUnderTest> b;
};

// Both nodes simulate, each its share of the fleet: node a the even vehicle ids, node b the odd.
class ClusterSharedOut : public Cluster
{
protected:
    ClusterSharedOut() { simulate = true; }
};

} // namespace

TEST_F(Cluster, AConsoleOnOneNodeHearsOfTheTerminalsOnTheOtherWithinItsVisibility)
{
    const Store::Vehicle shown = vehicleFor(QStringLiteral("viewer"), true);
    const Store::Vehicle hidden = vehicleFor(QStringLiteral("viewer"), false);
    ASSERT_NE(shown.id, 0);
    ASSERT_NE(hidden.id, 0);
    auto admin = console(*b, QStringLiteral("admin"));
    auto viewer = console(*b, QStringLiteral("viewer"));

    QByteArray shownCode, hiddenCode;
    auto shownTerminal = onLine(a->server->jt808Port(), shown, &shownCode);
    auto hiddenTerminal = onLine(a->server->jt808Port(), hidden, &hiddenCode);
    ASSERT_TRUE(shownTerminal && hiddenTerminal);

    // Reports one after the other, the fifth with the overspeed alarm, the sixth without it.
    constexpr int kReports = 12;
    for (int i = 0; i < kReports; ++i) {
        const quint32 alarm = i == 4 ? 0x2 : 0;
        const quint16 loc =
            hiddenTerminal->send(0x0200, locationBody(alarm, 34.75, 113.6 + i * 0.001, 400, 90, 1000 + i));
        expectReply(hiddenTerminal->nextOf(0x8001), loc, 0x0200, 0);
    }
    const quint16 loc = shownTerminal->send(0x0200, locationBody(0, 34.8, 113.7, 300, 0, 500));
    expectReply(shownTerminal->nextOf(0x8001), loc, 0x0200, 0);

    // The administrator on node b gets every report of node a's terminal, in its order.
    for (int i = 0; i < kReports; ++i) {
        SCOPED_TRACE(i);
        const auto report = admin->waitFor(reportPrefix(hidden), 10000);
        ASSERT_TRUE(report.has_value());
        const QStringList f = report->mid(10).split(QLatin1Char(','));
        EXPECT_EQ(f.value(3), lngText(i));
        EXPECT_EQ(f.value(9), i == 4 ? QStringLiteral("超速报警") : QStringLiteral("0"))
            << report->toStdString();
    }
    EXPECT_TRUE(admin->waitFor(reportPrefix(shown), 10000).has_value());

    // A console logging in on node b now sees node a's vehicle where it last was.
    QStringList list;
    auto late = console(*b, QStringLiteral("admin"), &list);
    bool found = false;
    for (const QString &line : std::as_const(list)) {
        const QStringList f = line.mid(8).split(QLatin1Char(','));
        if (line.startsWith(QStringLiteral("CS_INFO ")) && f.value(3) == QString::number(hidden.id)) {
            found = true;
            EXPECT_EQ(f.value(13), lngText(kReports - 1)) << line.toStdString();
        }
    }
    EXPECT_TRUE(found) << "no vehicle line of vehicle " << hidden.id;

    // Off line: the terminal leaves node a, and node b's consoles are told.
    const quint16 bye = hiddenTerminal->send(0x0003, QByteArray());
    expectReply(hiddenTerminal->nextOf(0x8001), bye, 0x0003, 0);
    EXPECT_TRUE(admin->waitFor(QStringLiteral("CS_DOFFLINE ") + hidden.terminal, 10000).has_value());
    EXPECT_TRUE(late->waitFor(QStringLiteral("CS_DOFFLINE ") + hidden.terminal, 10000).has_value());

    // The viewer heard of its own vehicle, and of the other one nothing at all.
    const QStringList seen = linesSoFar(*viewer);
    EXPECT_TRUE(seen.filter(reportPrefix(shown)).size() == 1) << seen.join(QLatin1Char('\n')).toStdString();
    EXPECT_TRUE(seen.filter(hidden.terminal).isEmpty()) << seen.join(QLatin1Char('\n')).toStdString();
    EXPECT_EQ(b->server->cluster()->stats().relayedOffline, 1u);
}

TEST_F(Cluster, AnEditOnOneNodeIsInForceOnTheOther)
{
    auto onB = console(*b, QStringLiteral("admin"));
    // A company monitor logged in on node b before its user is changed on node a.
    const QString dispatch = QStringLiteral("dispatch");
    QStringList before;
    console(*b, dispatch, &before);
    std::optional<Store::UserRecord> user;
    for (const Store::UserRecord &u : b->server->store().userRecords())
        if (u.name == dispatch)
            user = u;
    ASSERT_TRUE(user.has_value());
    ASSERT_GT(listedVehicles(before).size(), 1);

    // A vehicle added on node a: node b's consoles get its line, and its terminal may register there.
    const int companyId = b->server->store().vehicles().value(0).companyId;
    const QPair<QString, QString> saved =
        upload(*a, QStringLiteral("U002"),
               fields({{QStringLiteral("pid"), QString::number(companyId)},
                       {QStringLiteral("carno"), QStringLiteral("豫Z98765")},
                       {QStringLiteral("sim"), QStringLiteral("13912398765")},
                       {QStringLiteral("gpsno"), QStringLiteral("T9098765")},
                       {QStringLiteral("carsort"), QStringLiteral("省际客运")},
                       {QStringLiteral("jyqy"), QStringLiteral("-1")},
                       {QStringLiteral("carcolor"), QStringLiteral("2")},
                       {QStringLiteral("video"), QStringLiteral("0")},
                       {QStringLiteral("voice"), QStringLiteral("0")},
                       {QStringLiteral("insertdate"), QStringLiteral("2024-05-06")}}));
    const int vehicleId = saved.second.toInt();
    ASSERT_GT(vehicleId, 0);
    std::optional<QString> line;
    do
        line = onB->waitFor(QStringLiteral("CS_INFO "), 10000);
    while (line && listedVehicles({*line}) != QSet<int>{vehicleId});
    ASSERT_TRUE(line.has_value()) << "node b's console got no line of vehicle " << vehicleId;
    EXPECT_TRUE(line->contains(QStringLiteral("豫Z98765"))) << line->toStdString();
    const std::optional<Store::Vehicle> added = b->server->store().vehicle(vehicleId);
    ASSERT_TRUE(added.has_value());
    QByteArray code;
    EXPECT_TRUE(onLine(b->server->jt808Port(), *added, &code)) << "node b refused the new vehicle's terminal";

    // A fence saved on node a is watched on node b too, and goes with its removal.
    const QPair<QString, QString> fence =
        upload(*a, QStringLiteral("U021"),
               QStringLiteral("<row>")
                   + fields({{QStringLiteral("areaid"), QStringLiteral("0")},
                             {QStringLiteral("areaname"), QStringLiteral("郑州东站")},
                             {QStringLiteral("areatype"), QStringLiteral("0")},
                             {QStringLiteral("points"), QStringLiteral("113.70,34.70;113.80,34.80")},
                             {QStringLiteral("speed"), QStringLiteral("60")},
                             {QStringLiteral("speedtime"), QStringLiteral("60")},
                             {QStringLiteral("starttime"), QStringLiteral("000000000000")},
                             {QStringLiteral("endtime"), QStringLiteral("000000000000")},
                             {QStringLiteral("remark"), QString()},
                             {QStringLiteral("alarmtype"), QStringLiteral("40")},
                             {QStringLiteral("gdspeed"), QString()}})
                   + QStringLiteral("</row>"));
    const int fenceId = fence.second.toInt();
    ASSERT_GT(fenceId, 0);
    EXPECT_TRUE(QTest::qWaitFor([&] { return b->server->simulator().fence(fenceId) != nullptr; }, 10000));
    upload(*a, QStringLiteral("U022"), fields({{QStringLiteral("areaid"), QString::number(fenceId)}}));
    EXPECT_TRUE(QTest::qWaitFor([&] { return b->server->simulator().fence(fenceId) == nullptr; }, 10000));

    // The vehicle removed on node a leaves node b's vehicle list.
    // Its place on node b is taken first: once it has left, no vehicle id finds it.
    const int index = b->server->simulator().indexOfVehicle(vehicleId);
    ASSERT_GE(index, 0);
    upload(*a, QStringLiteral("U005"), fields({{QStringLiteral("fid"), QString::number(vehicleId)}}));
    EXPECT_TRUE(QTest::qWaitFor([&] { return b->server->simulator().terminals()[index].retired; }, 10000));
    QStringList after;
    console(*b, QStringLiteral("admin"), &after);
    EXPECT_FALSE(listedVehicles(after).contains(vehicleId));

    // The company monitor becomes a monitoring user of one vehicle elsewhere: its next login on
    // node b lists that vehicle alone.
    int elsewhere = 0;
    for (const Store::Vehicle &v : b->server->store().vehicles())
        if (!listedVehicles(before).contains(v.id))
            elsewhere = v.id;
    ASSERT_GT(elsewhere, 0);
    const quint64 editsBefore = b->server->cluster()->stats().relayedEdits;
    upload(*a, QStringLiteral("U003"),
           fields({{QStringLiteral("id"), QString::number(user->id)},
                   {QStringLiteral("dw"), QString::number(user->companyId)},
                   {QStringLiteral("nm"), dispatch},
                   {QStringLiteral("mm"), QStringLiteral("******")},
                   {QStringLiteral("lv"), QStringLiteral("0")},
                   {QStringLiteral("cids"), QStringLiteral(",%1").arg(elsewhere)},
                   {QStringLiteral("fedit"), QString::number(user->editFlag)}}));
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return b->server->cluster()->stats().relayedEdits > editsBefore; }, 10000));
    QStringList changed;
    console(*b, dispatch, &changed);
    EXPECT_EQ(listedVehicles(changed), QSet<int>{elsewhere});
    EXPECT_EQ(b->server->cluster()->stats().vanishedRows, 0u);
}

TEST_F(Cluster, ANodeServesItsOwnConsolesWhileNatsIsAwayAndRelaysAgainWhenItIsBack)
{
    const Store::Vehicle v = vehicleFor(QStringLiteral("admin"), true);
    auto onA = console(*a, QStringLiteral("admin"));
    auto onB = console(*b, QStringLiteral("admin"));
    QByteArray code;
    auto terminal = onLine(a->server->jt808Port(), v, &code);
    ASSERT_TRUE(terminal);
    const auto report = [&](int i) {
        const quint16 loc =
            terminal->send(0x0200, locationBody(0, 34.75, 113.6 + i * 0.001, 400, 90, 1000 + i));
        expectReply(terminal->nextOf(0x8001), loc, 0x0200, 0);
    };
    report(0);
    ASSERT_TRUE(onB->waitFor(reportPrefix(v), 10000).has_value());

    nats.stop();
    ASSERT_TRUE(QTest::qWaitFor([&] { return clusterLogCount(QStringLiteral("is lost")) >= 2; }, 10000))
        << "both nodes log the loss of the link";
    EXPECT_FALSE(a->server->cluster()->isConnected());

    // Node a goes on for its own consoles.
    report(1);
    std::optional<QString> newest;
    do
        newest = onA->waitFor(reportPrefix(v), 10000);
    while (newest && newest->mid(10).split(QLatin1Char(',')).value(3) != lngText(1));
    ASSERT_TRUE(newest.has_value());

    QString why;
    ASSERT_TRUE(nats.start(&why)) << why.toStdString();
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return a->server->cluster()->isConnected() && b->server->cluster()->isConnected(); }, 15000));
    EXPECT_GE(clusterLogCount(QStringLiteral("is up")), 4) << "up at the start and up again, on both nodes";

    // The relay resumes: a report after the return reaches node b.
    report(2);
    std::optional<QString> line;
    do
        line = onB->waitFor(reportPrefix(v), 10000);
    while (line && line->mid(10).split(QLatin1Char(',')).value(3) != lngText(2));
    EXPECT_TRUE(line.has_value());
}

// Whatever reaches the cluster's subjects, only report lines go on to the consoles, one line
// each: a message made to look like a node's cannot put other lines on a console's link.
TEST_F(Cluster, OnlyReportLinesFromTheSubjectsReachTheConsoles)
{
    const Store::Vehicle v = vehicleFor(QStringLiteral("admin"), true);
    const auto c = console(*b, QStringLiteral("admin"));
    const auto message = [&](const QList<QByteArray> &lines) {
        QByteArray msg;
        msg += char(1); // the format
        msg += 'R';     // reports
        QDataStream out(&msg, QIODevice::WriteOnly | QIODevice::Append);
        out.setVersion(QDataStream::Qt_6_0);
        out << QStringLiteral("x") << quint32(lines.size());
        for (const QByteArray &line : lines)
            out << qint32(v.id) << line << 113.6 << 34.7 << 40.0 << 90.0 << 12.5 << true << true
                << QDateTime::currentMSecsSinceEpoch() << QString();
        return msg;
    };
    NatsLink::Settings settings;
    settings.url = nats.url();
    NatsLink stranger(settings);
    QString why;
    ASSERT_TRUE(stranger.start("test.stranger", &why)) << why.toStdString();
    ASSERT_TRUE(QTest::qWaitFor([&] { return stranger.isConnected(); }, 10000));
    const QByteArray good = Gbk::encode(reportPrefix(v)) + "2026-01-01_00:00:00,113.600000,34.700000,40.0,东,12.5,1,0,定位,null,null";
    ASSERT_TRUE(stranger.publish("fleet.node.x",
                                 message({"CS_LOGINREPLAY 1", "SS_GPSPOS x\r\nCS_LOGINREPLAY 1", good})));
    ASSERT_TRUE(QTest::qWaitFor([&] { return b->server->cluster()->stats().relayedReports >= 1; }, 10000));
    EXPECT_EQ(b->server->cluster()->stats().malformed, 2u);
    const QStringList lines = linesSoFar(*c);
    EXPECT_TRUE(lines.contains(Gbk::decode(good)))
        << lines.join(QLatin1Char('\n')).toStdString();
    for (const QString &line : lines)
        EXPECT_FALSE(line.startsWith(QLatin1String("CS_LOGINREPLAY"))) << line.toStdString();
}

TEST(ClusterOptions, NatsWithoutAPostgresStoreIsRefusedWithTheReason)
{
    // Checked before anything is connected: no NATS server needed.
    QTemporaryDir dir;
    FleetServer::Options o;
    o.dbPath = dir.filePath(QStringLiteral("fleet.db"));
    o.linkPort = 0;
    o.httpPort = 0;
    o.cluster.node = QStringLiteral("a");
    o.cluster.natsUrl = QStringLiteral("nats://127.0.0.1:4222");
    FleetServer lone(o);
    QString error;
    EXPECT_FALSE(lone.start(&error));
    EXPECT_TRUE(error.contains(QStringLiteral("--nats needs a PostgreSQL store"))) << error.toStdString();
}

TEST_F(ClusterSharedOut, EachNodeSimulatesItsShareAndTheConsolesSeeTheWholeFleet)
{
    for (ServerUnderTest *node : {a.get(), b.get()}) {
        const int index = node == a.get() ? 0 : 1;
        for (const Simulator::Terminal &t : node->server->simulator().terminals())
            EXPECT_EQ(t.external, t.vehicleId % 2 != index)
                << "vehicle " << t.vehicleId << " on node " << index;
    }
    auto onB = console(*b, QStringLiteral("admin"));

    // A round of node a: every vehicle of its share reports, and node b's console gets each line.
    QVector<Simulator::Report> reports;
    const QMetaObject::Connection taking =
        QObject::connect(&a->server->simulator(), &Simulator::reported,
                         [&](const QVector<Simulator::Report> &round) { reports += round; });
    a->server->simulator().advance(QDateTime::currentMSecsSinceEpoch() + 120000);
    QObject::disconnect(taking);
    ASSERT_EQ(reports.size(), 20);
    QStringList wanted;
    for (const Simulator::Report &r : reports) {
        EXPECT_EQ(a->server->simulator().terminals()[r.index].vehicleId % 2, 0);
        wanted.append(Gbk::decode(r.line));
    }
    for (const QString &line : std::as_const(wanted)) {
        const auto got = onB->waitFor(line, 10000);
        ASSERT_TRUE(got.has_value()) << line.toStdString();
        EXPECT_EQ(*got, line);
    }
}

TEST(ClusterNatsLink, AFullQueueDropsTheOldestPositionsAndKeepsTheRest)
{
    if (qEnvironmentVariable("FLEET_SKIP_NATS") == QLatin1String("1"))
        GTEST_SKIP() << "FLEET_SKIP_NATS=1: the cluster tests need nats-server";
    NatsServer nats;
    QString why;
    ASSERT_TRUE(nats.start(&why)) << "NATS could not run (FLEET_SKIP_NATS=1 skips it): " << why.toStdString();
    NatsLink::Settings settings;
    settings.url = nats.url();
    NatsLink sender(settings);
    settings.maxQueued = 10;
    NatsLink receiver(settings);
    receiver.setDroppable([](const QByteArray &data) { return data.startsWith('P'); });
    ASSERT_TRUE(sender.start("test.other", &why)) << why.toStdString();
    ASSERT_TRUE(receiver.start("test.queue", &why)) << why.toStdString();
    ASSERT_TRUE(QTest::qWaitFor([&] { return sender.isConnected() && receiver.isConnected(); }, 10000));
    QList<QByteArray> got;
    QObject::connect(&receiver, &NatsLink::received,
                     [&](const QByteArray &, const QByteArray &data) { got.append(data); });

    // Fifty positions with a state change among them, while the event loop does not run: the
    // reader thread must not wait for it, and the queue keeps its bound.
    for (int i = 0; i < 50; ++i) {
        ASSERT_TRUE(sender.publish("test.queue", "P" + QByteArray::number(i)));
        if (i == 25)
            ASSERT_TRUE(sender.publish("test.queue", "S"));
    }
    QDeadlineTimer deadline(10000);
    while (receiver.stats().received < 51 && !deadline.hasExpired())
        std::this_thread::yield();
    ASSERT_EQ(receiver.stats().received, 51u);
    EXPECT_EQ(receiver.stats().dropped, 41u);

    ASSERT_TRUE(QTest::qWaitFor([&] { return got.size() == 10; }, 5000)) << got.size();
    QList<QByteArray> expected{"S"};
    for (int i = 41; i < 50; ++i)
        expected.append("P" + QByteArray::number(i));
    EXPECT_EQ(got, expected);
}

TEST(ClusterNatsLink, AddressesAreShownWithoutTheirCredentials)
{
    const struct
    {
        const char *url;
        const char *shown;
    } cases[] = {
        {"nats://fleet:secret@10.0.0.5:4222", "nats://10.0.0.5:4222"},
        {"nats://s3cr3tToken@nats.example:4222", "nats://nats.example:4222"},
        {"nats://127.0.0.1:4222", "nats://127.0.0.1:4222"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(NatsLink::shownUrl(QString::fromLatin1(c.url)), QString::fromLatin1(c.shown)) << c.url;
}
