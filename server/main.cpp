// fleetd: the reference server of the fleet console (link server, query service, simulated
// fleet and store). Everything lives in fleetd_core; this file reads the command line.
#include "fleetdconfig.h"
#include "fleetserver.h"
#include "http/updatefolder.h"

#include <QCommandLineParser>
#include <QDeadlineTimer>
#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>
#include <QProcess>
#include <QSaveFile>
#include <QSocketNotifier>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>

#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// SIGTERM and SIGINT end the event loop through a socket pair (the handler may only write a
// byte), so that fleetd stops the way it would on a quit: the last history is written.
int g_signalPair[2] = {-1, -1};

void onStopSignal(int)
{
    const char byte = 1;
    [[maybe_unused]] const ssize_t n = ::write(g_signalPair[1], &byte, 1);
}

bool installStopSignals()
{
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, g_signalPair) != 0)
        return false;
    ::fcntl(g_signalPair[1], F_SETFL, O_NONBLOCK);
    struct sigaction sa = {};
    sa.sa_handler = onStopSignal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    return ::sigaction(SIGTERM, &sa, nullptr) == 0 && ::sigaction(SIGINT, &sa, nullptr) == 0;
}

bool readNumber(const QCommandLineParser &p, const QString &name, qint64 min, qint64 max, qint64 &out)
{
    if (!p.isSet(name))
        return true;
    bool ok = false;
    const qint64 v = p.value(name).toLongLong(&ok);
    if (!ok || v < min || v > max) {
        std::fprintf(stderr, "fleetd: --%s wants a number from %lld to %lld\n", qPrintable(name),
                     static_cast<long long>(min), static_cast<long long>(max));
        return false;
    }
    out = v;
    return true;
}

// The demo's video server: fleet-video beside fleetd, reading the vehicles from the same
// store, on a free port pair when the link port is free too, else on its own default. It ends
// with fleetd, and with fleetd's death too (SIGTERM as the parent-death signal).
// fleet-video reads SQLite stores itself; for a PostgreSQL store it gets a vehicle list file
// ("video number,plate,cameras" lines) written now, beside the users file.
// fleet-video reads all its vehicles before it answers; a small fleet takes a moment, 20,000
// vehicles most of a minute. fleetd waits a little, so that "video port: N" comes before the
// other port lines for the usual demo (the console reads it there); a fleet-video that is not
// ready by then goes on starting while fleetd serves, and its line follows when it is ready.
class DemoVideo
{
public:
    void start(FleetServer &server, const FleetServer::Options &o, bool freePorts);
    // Stops fleet-video: a ready one on SIGTERM, so that it finishes the recordings it is
    // writing; one still reading its vehicles answers SIGTERM only when it has read them all and
    // has nothing to finish, so it is killed.
    void stop();

private:
    void readOutput();
    void reportEnd();

    QProcess m_process;
    QByteArray m_pending;
    int m_port = 0;
};

void DemoVideo::start(FleetServer &server, const FleetServer::Options &o, bool freePorts)
{
    const QString program = QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("fleet-video"));
    if (!QFileInfo(program).isExecutable())
        return;
    m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    const pid_t fleetd = ::getpid();
    m_process.setChildProcessModifier([fleetd] {
        ::prctl(PR_SET_PDEATHSIG, SIGTERM);
        if (::getppid() != fleetd) // fleetd died before the signal was set
            ::_exit(1);
    });
    QStringList args{QStringLiteral("--db"), o.dbPath};
    if (server.store().engine() == Store::Engine::PostgreSQL) {
        const QString file =
            (o.filesBase.isEmpty() ? Store::fileBase(o.dbPath) : o.filesBase) + QStringLiteral(".video-vehicles");
        QSaveFile f(file);
        if (f.open(QIODevice::WriteOnly)) {
            f.write("# written by fleetd from its store at start\n");
            for (const Store::Vehicle &v : server.store().vehicles())
                if (!v.videoNo.isEmpty())
                    f.write(QStringLiteral("%1,%2,%3\n").arg(v.videoNo, v.plate).arg(v.cameras).toUtf8());
        }
        if (!f.commit()) {
            std::fprintf(stderr, "fleetd: cannot write %s; the demo has no video\n", qPrintable(file));
            return;
        }
        args = QStringList{QStringLiteral("--vehicles"), file};
    }
    if (freePorts)
        args << QStringLiteral("--port") << QStringLiteral("0");
    m_process.start(program, args);
    const QDeadlineTimer deadline(10000);
    while (!m_port && !deadline.hasExpired()
           && m_process.waitForReadyRead(int(std::max<qint64>(1, deadline.remainingTime()))))
        readOutput();
    if (m_process.state() == QProcess::NotRunning) {
        if (!m_port)
            std::fprintf(stderr, "fleetd: fleet-video did not start; the demo has no video\n");
        return;
    }
    if (!m_port)
        std::fprintf(stderr, "fleetd: fleet-video is still reading its vehicles; \"video port: N\" follows "
                             "when it is ready\n");
    QObject::connect(&m_process, &QProcess::readyReadStandardOutput, &m_process, [this] { readOutput(); });
    QObject::connect(&m_process, &QProcess::finished, &m_process, [this] { reportEnd(); });
}

void DemoVideo::reportEnd()
{
    if (!m_port)
        std::fprintf(stderr, "fleetd: fleet-video ended before it was ready; the demo has no video\n");
    else if (m_process.exitStatus() == QProcess::CrashExit)
        std::fprintf(stderr, "fleetd: fleet-video crashed; the demo has no video now\n");
    else
        std::fprintf(stderr, "fleetd: fleet-video ended with exit code %d; the demo has no video now\n",
                     m_process.exitCode());
}

void DemoVideo::readOutput()
{
    m_pending += m_process.readAllStandardOutput();
    qsizetype nl;
    while ((nl = m_pending.indexOf('\n')) >= 0) {
        const QByteArray line = m_pending.left(nl);
        m_pending.remove(0, nl + 1);
        if (!m_port && line.startsWith("video port: ")) {
            m_port = line.mid(12).trimmed().toInt();
            std::printf("video port: %d\n", m_port);
            std::fflush(stdout);
        }
    }
    if (m_pending.size() > 4096)
        m_pending.clear(); // not a line of fleet-video's
}

void DemoVideo::stop()
{
    if (m_process.state() == QProcess::NotRunning)
        return;
    QObject::disconnect(&m_process, nullptr, &m_process, nullptr);
    if (m_port) {
        m_process.terminate();
        if (m_process.waitForFinished(5000))
            return;
    }
    m_process.kill();
    m_process.waitForFinished(5000);
}

// Open files: each terminal connection is one. fleetd takes the hard limit as its own; under
// the service's system-call filter that is refused (the unit sets LimitNOFILE instead), and the
// limit stays as it is. What is left after a margin for the consoles, the store and its files,
// the pictures and the demo's helpers is room for terminals.
constexpr rlim_t kReservedFiles = 200;

rlim_t raiseOpenFileLimit()
{
    struct rlimit rl = {};
    if (::getrlimit(RLIMIT_NOFILE, &rl) != 0)
        return 1024;
    if (rl.rlim_cur < rl.rlim_max) {
        struct rlimit raised = rl;
        raised.rlim_cur = rl.rlim_max;
        if (::setrlimit(RLIMIT_NOFILE, &raised) == 0)
            rl = raised;
        else
            std::fprintf(stderr, "fleetd: cannot raise the open-file limit from %llu to %llu: %s\n",
                         static_cast<unsigned long long>(rl.rlim_cur),
                         static_cast<unsigned long long>(rl.rlim_max), std::strerror(errno));
    }
    return rl.rlim_cur;
}

qint64 terminalRoom(rlim_t files)
{
    return files > kReservedFiles ? qint64(files - kReservedFiles) : 0;
}

// The demo's vehicle terminals: fleet-terminals beside fleetd drives the demo fleet as real
// terminals over the terminal protocol, against fleetd's own terminal port, so that the demo
// runs the path a deployment runs. It gets the vehicles on its standard input ("SIM<TAB>plate
// <TAB>latitude<TAB>longitude" lines), the vehicles added later as they are saved. As many as
// the open-file limit leaves room for (both processes hold one descriptor per terminal) go to
// it; the in-process simulation keeps driving the rest, and every vehicle when fleet-terminals
// is not there. Platforms limit connections and registrations per address, so the terminals
// come from many loopback addresses (127.0.1.1 on), a few hundred each. fleet-terminals ends
// with fleetd, and with fleetd's death too (SIGTERM as the parent-death signal).
class DemoTerminals
{
public:
    void start(FleetServer &server, const FleetServer::Options &o, qint64 room);
    void stop();

private:
    void add(const Store::Vehicle &v);

    QProcess m_process;
    qint64 m_room = 0;
    qint64 m_sent = 0;
    QHash<int, QString> m_simOf; // vehicle id -> the SIM card number fleet-terminals has
    bool m_full = false;
};

// Terminals per source address: under the terminal server's registrations per address and minute.
constexpr int kTerminalsPerSource = 500;

QString sourceAddress(int n)
{
    return QStringLiteral("127.0.%1.%2").arg(1 + n / 254).arg(1 + n % 254);
}

void DemoTerminals::start(FleetServer &server, const FleetServer::Options &o, qint64 room)
{
    const QVector<Store::Vehicle> fleet = server.store().vehicles();
    const QString program =
        QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("fleet-terminals"));
    if (server.jt808Port() == 0) {
        std::fprintf(stderr, "fleetd: demo: no terminal port; %lld vehicles simulated in process\n",
                     static_cast<long long>(fleet.size()));
        return;
    }
    if (!QFileInfo(program).isExecutable()) {
        std::fprintf(stderr, "fleetd: demo: %s not found; %lld vehicles simulated in process\n",
                     qPrintable(program), static_cast<long long>(fleet.size()));
        return;
    }
    m_room = room;
    qint64 count = 0;
    for (const Store::Vehicle &v : fleet)
        if (!TerminalServer::phoneKey(v.sim.trimmed().toLatin1()).isEmpty())
            ++count;
    count = std::min(count, room);
    // The terminals reach fleetd where it listens; over loopback they come from many addresses.
    const bool anyAddress = o.listen == QHostAddress(QHostAddress::Any)
                            || o.listen == QHostAddress(QHostAddress::AnyIPv4)
                            || o.listen == QHostAddress(QHostAddress::AnyIPv6);
    const QHostAddress target = anyAddress ? QHostAddress(QHostAddress::LocalHost) : o.listen;
    QStringList args{QStringLiteral("--server"),
                     (target.protocol() == QAbstractSocket::IPv6Protocol ? QStringLiteral("[%1]:%2")
                                                                         : QStringLiteral("%1:%2"))
                         .arg(target.toString())
                         .arg(server.jt808Port()),
                     QStringLiteral("--interval"),
                     QString::number(o.intervalSec),
                     QStringLiteral("--seed"),
                     QString::number(o.seed)};
    if (target.isLoopback() && target.protocol() == QAbstractSocket::IPv4Protocol) {
        QStringList sources;
        // Room for the vehicles added later too.
        const qint64 addresses = std::min<qint64>(
            254 * 254, (std::max<qint64>(count, 1) + 2 * kTerminalsPerSource - 1) / kTerminalsPerSource);
        for (int i = 0; i < addresses; ++i)
            sources.append(sourceAddress(i));
        args << QStringLiteral("--source") << sources.join(QLatin1Char(','));
    }
    m_process.setProcessChannelMode(QProcess::ForwardedChannels);
    const pid_t fleetd = ::getpid();
    m_process.setChildProcessModifier([fleetd] {
        ::prctl(PR_SET_PDEATHSIG, SIGTERM);
        if (::getppid() != fleetd) // fleetd died before the signal was set
            ::_exit(1);
    });
    m_process.start(program, args);
    if (!m_process.waitForStarted(10000)) {
        std::fprintf(stderr,
                     "fleetd: demo: fleet-terminals did not start (%s); %lld vehicles simulated in process\n",
                     qPrintable(m_process.errorString()), static_cast<long long>(fleet.size()));
        return;
    }
    for (const Store::Vehicle &v : fleet)
        add(v);
    std::fprintf(stderr,
                 "fleetd: demo: %lld vehicles over the terminal protocol, %lld simulated in process\n",
                 static_cast<long long>(m_sent), static_cast<long long>(fleet.size() - m_sent));
    // A vehicle saved while the demo runs: a new one (or one with a new SIM card) gets its terminal.
    QObject::connect(&server.queryService(), &QueryService::vehicleSaved, &m_process,
                     [this, &server](int id) {
                         if (const std::optional<Store::Vehicle> v = server.store().vehicle(id))
                             add(*v);
                     });
    QObject::connect(&m_process, &QProcess::finished, &m_process, [] {
        std::fprintf(stderr,
                     "fleetd: demo: fleet-terminals ended; its vehicles are simulated in process when "
                     "their terminals time out\n");
    });
}

void DemoTerminals::add(const Store::Vehicle &v)
{
    const QString sim = v.sim.trimmed();
    if (TerminalServer::phoneKey(sim.toLatin1()).isEmpty() || m_simOf.value(v.id) == sim
        || m_process.state() != QProcess::Running)
        return;
    if (m_sent >= m_room) {
        if (!m_full)
            std::fprintf(stderr,
                         "fleetd: demo: there is room for %lld terminals (open files, connections); vehicles "
                         "beyond are simulated in process\n",
                         static_cast<long long>(m_room));
        m_full = true;
        return;
    }
    QString plate = v.plate;
    plate.replace(QLatin1Char('\t'), QLatin1Char(' ')).replace(QLatin1Char('\n'), QLatin1Char(' '));
    QString line = sim + QLatin1Char('\t') + plate;
    if (v.homeLat >= 1 && v.homeLng >= 1)
        line += QStringLiteral("\t%1\t%2").arg(v.homeLat, 0, 'f', 6).arg(v.homeLng, 0, 'f', 6);
    m_process.write((line + QLatin1Char('\n')).toUtf8());
    m_simOf.insert(v.id, sim);
    ++m_sent;
}

void DemoTerminals::stop()
{
    if (m_process.state() == QProcess::NotRunning)
        return;
    QObject::disconnect(&m_process, nullptr, &m_process, nullptr);
    m_process.terminate();
    if (m_process.waitForFinished(5000))
        return;
    m_process.kill();
    m_process.waitForFinished(5000);
}

} // namespace

int main(int argc, char **argv)
{
    // The pictures are drawn with the system's fonts, which needs a GUI application object;
    // fleetd has no window, so the off-screen platform is enough.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    // Every local-time conversion calls tzset(), and without TZ glibc then looks at
    // /etc/localtime again (a stat each time, thousands a second under load). Naming the
    // file once spares that; fleetd then keeps the zone it started with.
    if (qEnvironmentVariableIsEmpty("TZ"))
        qputenv("TZ", ":/etc/localtime");
    QGuiApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("fleetd"));
    QCoreApplication::setApplicationVersion(QStringLiteral(FLEET_VERSION_TEXT));

    QCommandLineParser p;
    p.setApplicationDescription(QStringLiteral("Reference server of the fleet console: link server, query service, "
                                               "simulated fleet and its store (SQLite or PostgreSQL)."));
    p.addHelpOption();
    p.addVersionOption();
    const QList<QCommandLineOption> options{
        {QStringLiteral("db"),
         QStringLiteral("The store, created and seeded on first start: a SQLite file, or a PostgreSQL database "
                        "as postgresql://USER[:PASSWORD]@HOST[:PORT]/DBNAME (postgres:// too; libpq options "
                        "as ?sslmode=require&host=/run/postgresql). The users file and the pictures of a "
                        "PostgreSQL store go to DBNAME.users and DBNAME.pictures in the working folder."),
         QStringLiteral("FILE|URL"), QStringLiteral("fleetd.db")},
        {QStringList{QStringLiteral("db-password"), QStringLiteral("password")},
         QStringLiteral("Password of the PostgreSQL store when --db holds none; only in the --config file "
                        "(\"password = ...\"), never on the command line, where others can read it. "
                        "Otherwise libpq's PGPASSWORD and ~/.pgpass apply."),
         QStringLiteral("PASSWORD")},
        {QStringLiteral("demo"),
         QStringLiteral("Seed a new store with the demo data set (100 vehicles unless --vehicles); "
                        "implies --simulate.")},
        {QStringLiteral("simulate"),
         QStringLiteral("Simulate the vehicles' terminals: they drive, report and answer commands. "
                        "Without it (or --demo) fleetd invents no position.")},
        {QStringLiteral("vehicles"),
         QStringLiteral("Number of simulated vehicles (grows an existing store)."), QStringLiteral("N")},
        {QStringLiteral("interval"),
         QStringLiteral("Report interval of the terminals in seconds (default 30)."), QStringLiteral("S")},
        {QStringLiteral("seed"), QStringLiteral("Seed of the simulation (default 1)."), QStringLiteral("N")},
        {QStringLiteral("listen"), QStringLiteral("Address to listen on (default 127.0.0.1)."),
         QStringLiteral("ADDR")},
        {QStringLiteral("link-port"), QStringLiteral("Link server port, 0 for a free one (default 7101)."),
         QStringLiteral("PORT")},
        {QStringLiteral("jt808-port"),
         QStringLiteral("Port the vehicles' terminals connect to (JT/T 808), 0 for a free one (default 7808)."),
         QStringLiteral("PORT")},
        {QStringLiteral("http-port"), QStringLiteral("Query service port, 0 for a free one (default 30001)."),
         QStringLiteral("PORT")},
        {QStringLiteral("cipher-key"),
         QStringLiteral("Key of the string cipher (default: the deployed key)."), QStringLiteral("KEY")},
        {QStringLiteral("keep-days"),
         QStringLiteral(
             "Days of history to keep (default 7): positions, alarms, pictures (records and files), "
             "driver-card events, the operation log and stored areas older than this are removed at "
             "start and every hour."),
         QStringLiteral("N")},
        {QStringLiteral("max-connections"),
         QStringLiteral(
             "Connections taken at once by the link server, and by the HTTP services (default 256)."),
         QStringLiteral("N")},
        {QStringLiteral("max-connections-per-address"),
         QStringLiteral("Connections taken at once from one client address, per service (default 16)."),
         QStringLiteral("N")},
        {QStringLiteral("places"), QStringLiteral("Place table file instead of the built-in one."),
         QStringLiteral("FILE")},
        {QStringLiteral("pictures"), QStringLiteral("Folder of the pictures (default: beside the store)."),
         QStringLiteral("DIR")},
        {QStringLiteral("photo-failure-rate"),
         QStringLiteral("Share of photo requests that fail with SC_GETPIC_ERROR, 0 to 1 (default 0)."),
         QStringLiteral("R")},
        {QStringLiteral("alarm-rate"),
         QStringLiteral(
             "Alarms raised across the fleet per minute, of every default kind in turn (default 0)."),
         QStringLiteral("N")},
        {QStringLiteral("history-minutes"),
         QStringLiteral("A new store starts with this many minutes of simulated history (default 0)."),
         QStringLiteral("N")},
        {QStringLiteral("station-check"),
         QStringLiteral("Seconds between station checks sent to every console (default 0: none)."),
         QStringLiteral("S")},
        {QStringLiteral("node"),
         QStringLiteral("Name of this node in a cluster, unique among its nodes (letters, digits, \"-\", "
                        "\"_\"); needed with --nats."),
         QStringLiteral("NAME")},
        {QStringLiteral("nats"),
         QStringLiteral("Join a cluster of fleetds on one PostgreSQL store through the NATS server at URL: "
                        "the consoles of every node see the reports, alarms and off-line notices of the "
                        "vehicles on the others."),
         QStringLiteral("nats://HOST:PORT")},
        {QStringLiteral("nodes"),
         QStringLiteral("With --simulate in a cluster: the number of nodes sharing out the simulated fleet "
                        "(default 1: this node simulates every vehicle)."),
         QStringLiteral("N")},
        {QStringLiteral("node-index"),
         QStringLiteral("With --nodes: this node simulates the vehicles whose id modulo N is I (0 to N-1)."),
         QStringLiteral("I")},
        {QStringLiteral("update-dir"),
         QStringLiteral("Serve this folder (checkver.txt, update.txt, update.sig, the package) as the "
                        "console's update folder under /dbserver/up3g/ and /dbserver/up/."),
         QStringLiteral("DIR")},
    };
    p.addOptions(options);
    p.addOption({QStringLiteral("config"),
                 QStringLiteral("Read options from FILE (\"key = value\" lines, keys as the long options); "
                                "the command line wins."),
                 QStringLiteral("FILE")});
    p.process(app);
    if (p.isSet(QStringLiteral("db-password"))) {
        std::fprintf(stderr, "fleetd: give the store's password in the --config file or in PGPASSWORD, "
                             "not on the command line\n");
        return 2;
    }
    if (p.isSet(QStringLiteral("config"))) {
        QString error;
        const std::optional<QStringList> fromFile =
            ConfigFileArguments(p.value(QStringLiteral("config")), options, &error);
        if (!fromFile) {
            std::fprintf(stderr, "fleetd: %s\n", qPrintable(error));
            return 2;
        }
        const QStringList given = app.arguments();
        p.process(given.mid(0, 1) + *fromFile + given.mid(1));
    }

    FleetServer::Options o;
    o.dbPath = p.value(QStringLiteral("db"));
    o.dbPassword = p.value(QStringLiteral("db-password"));
    if (QString why; !Store::parseLocation(o.dbPath, &why)) {
        std::fprintf(stderr, "fleetd: --db: %s\n", qPrintable(why));
        return 2;
    }
    o.demo = p.isSet(QStringLiteral("demo"));
    o.simulate = o.demo || p.isSet(QStringLiteral("simulate"));
    qint64 vehicles = -1, interval = 30, seed = 1, linkPort = 7101, httpPort = 30001, jt808Port = 7808, keepDays = 7,
           alarmRate = 0, stationCheck = 0, historyMinutes = 0, maxConnections = 256, maxPerAddress = 16;
    if (!readNumber(p, QStringLiteral("vehicles"), 0, 1000000, vehicles)
        || !readNumber(p, QStringLiteral("interval"), 1, 86400, interval)
        || !readNumber(p, QStringLiteral("seed"), 0, 0xFFFFFFFFLL, seed)
        || !readNumber(p, QStringLiteral("link-port"), 0, 65535, linkPort)
        || !readNumber(p, QStringLiteral("jt808-port"), 0, 65535, jt808Port)
        || !readNumber(p, QStringLiteral("http-port"), 0, 65535, httpPort)
        || !readNumber(p, QStringLiteral("keep-days"), 1, 3650, keepDays)
        || !readNumber(p, QStringLiteral("alarm-rate"), 0, 6000, alarmRate)
        || !readNumber(p, QStringLiteral("station-check"), 0, 86400, stationCheck)
        || !readNumber(p, QStringLiteral("history-minutes"), 0, 10 * 24 * 60, historyMinutes)
        || !readNumber(p, QStringLiteral("max-connections"), 1, 100000, maxConnections)
        || !readNumber(p, QStringLiteral("max-connections-per-address"), 1, 100000, maxPerAddress))
        return 2;
    o.vehicles = int(vehicles);
    o.intervalSec = int(interval);
    o.seed = quint32(seed);
    o.linkPort = quint16(linkPort);
    o.jt808Port = int(jt808Port);
    o.httpPort = quint16(httpPort);
    o.keepDays = int(keepDays);
    o.simulation.alarmsPerMinute = double(alarmRate);
    o.stationCheckIntervalSec = int(stationCheck);
    o.historyMinutes = int(historyMinutes);
    o.maxConnections = int(maxConnections);
    o.maxConnectionsPerAddress = int(maxPerAddress);
    if (p.isSet(QStringLiteral("nats"))) {
        o.cluster.natsUrl = p.value(QStringLiteral("nats"));
        if (!Store::isPostgres(o.dbPath)) {
            std::fprintf(stderr, "fleetd: --nats needs a PostgreSQL store (--db postgresql://...), which the "
                                 "nodes of the cluster share\n");
            return 2;
        }
        o.cluster.node = p.value(QStringLiteral("node"));
        if (!p.isSet(QStringLiteral("node"))) {
            std::fprintf(stderr, "fleetd: --nats needs --node NAME, the node's name in the cluster\n");
            return 2;
        }
        if (!ClusterRelay::validNodeName(o.cluster.node)) {
            std::fprintf(stderr, "fleetd: --node wants letters, digits, \"-\" and \"_\" (at most 64)\n");
            return 2;
        }
        qint64 nodes = 1, nodeIndex = 0;
        if (!readNumber(p, QStringLiteral("nodes"), 1, 1000, nodes)
            || !readNumber(p, QStringLiteral("node-index"), 0, nodes - 1, nodeIndex))
            return 2;
        o.cluster.nodes = int(nodes);
        o.cluster.nodeIndex = int(nodeIndex);
    } else {
        for (const char *clusterOnly : {"node", "nodes", "node-index"}) {
            if (p.isSet(QLatin1String(clusterOnly))) {
                std::fprintf(stderr, "fleetd: --%s belongs to a cluster: give --nats too\n", clusterOnly);
                return 2;
            }
        }
    }
    if (p.isSet(QStringLiteral("listen"))) {
        const QString a = p.value(QStringLiteral("listen"));
        o.listen = a == QLatin1String("any") ? QHostAddress(QHostAddress::Any) : QHostAddress(a);
        if (o.listen.isNull()) {
            std::fprintf(stderr, "fleetd: --listen wants an IP address or \"any\"\n");
            return 2;
        }
    }
    if (p.isSet(QStringLiteral("cipher-key")))
        o.cipherKey = p.value(QStringLiteral("cipher-key"));
    o.placesFile = p.value(QStringLiteral("places"));
    o.picturesDir = p.value(QStringLiteral("pictures"));
    if (p.isSet(QStringLiteral("photo-failure-rate"))) {
        bool ok = false;
        o.photoFailureRate = p.value(QStringLiteral("photo-failure-rate")).toDouble(&ok);
        if (!ok || !(o.photoFailureRate >= 0 && o.photoFailureRate <= 1)) {
            std::fprintf(stderr, "fleetd: --photo-failure-rate wants a number from 0 to 1\n");
            return 2;
        }
    }

    if (!installStopSignals()) {
        std::fprintf(stderr, "fleetd: cannot install the signal handlers\n");
        return 1;
    }
    QSocketNotifier stopNotifier(g_signalPair[0], QSocketNotifier::Read);
    QObject::connect(&stopNotifier, &QSocketNotifier::activated, &app, [] {
        char byte = 0;
        [[maybe_unused]] const ssize_t n = ::read(g_signalPair[0], &byte, 1);
        std::fprintf(stderr, "fleetd: stopping on a signal\n");
        QCoreApplication::quit();
    });

    const QString updateDir = p.value(QStringLiteral("update-dir"));
    if (!updateDir.isEmpty() && !QFileInfo(updateDir).isDir()) {
        std::fprintf(stderr, "fleetd: --update-dir: %s is not a folder\n", qPrintable(updateDir));
        return 2;
    }

    const rlim_t files = raiseOpenFileLimit();
    std::fprintf(stderr, "fleetd: open-file limit %llu: room for %lld terminal connections\n",
                 static_cast<unsigned long long>(files), static_cast<long long>(terminalRoom(files)));

    FleetServer server(o);
    QString error;
    if (!server.start(&error)) {
        std::fprintf(stderr, "fleetd: %s\n", qPrintable(error));
        return 1;
    }
    if (!updateDir.isEmpty())
        ServeUpdateFolder(server.queryService().http(), updateDir);
    // The passwords are shown once, when they are made; later they are in the users file.
    if (server.createdStore())
        for (const QString &line : server.userLines())
            std::printf("%s\n", line.toUtf8().constData());
    DemoVideo video;
    if (o.demo)
        video.start(server, o, o.linkPort == 0);
    DemoTerminals terminals;
    if (o.demo)
        terminals.start(server, o,
                        std::min<qint64>(terminalRoom(files), TerminalServer::Settings().maxConnections));
    std::printf("link port: %u\nhttp port: %u\njt808 port: %u\n", unsigned(server.linkPort()),
                unsigned(server.httpPort()), unsigned(server.jt808Port()));
    std::fflush(stdout);
    const int rc = app.exec();
    terminals.stop();
    video.stop();
    return server.stop() ? rc : 1;
}
