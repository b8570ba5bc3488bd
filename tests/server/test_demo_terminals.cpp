// fleet-terminals, the simulated vehicles on the terminal protocol: against an in-process fleetd
// in each protocol edition (every answer reaches the console: locate, report interval, photo),
// and as fleetd --demo runs it (the fleet split by what the open-file limit allows, the
// in-process simulation when fleet-terminals is not there, no process left behind).
#include "serverfixture.h"

#include "app/cipher.h"
#include "app/gbk.h"
#include "net/http.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QPointer>
#include <QProcess>
#include <QRegularExpression>
#include <QSet>
#include <QSignalSpy>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>

#include <sys/resource.h>
#include <unistd.h>

namespace {

// The children of a process with the given command name (as /proc shows them).
QList<pid_t> childrenNamed(pid_t parent, const QByteArray &name)
{
    // Scans each numeric directory in /proc and reads its stat line. comm lies between the first
    // '(' and the last ')', and the last is used because a name may itself contain ')'. After ") "
    // field 0 is the state and field 1 the parent pid. For example, "123 (fleet-terminals) S 100
    // …" gives comm fleet-terminals and parent 100.
    QList<pid_t> out;
    for (const QString &entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        bool isPid = false;
        const pid_t pid = pid_t(entry.toInt(&isPid));
        if (!isPid)
            continue;
        QFile f(QStringLiteral("/proc/%1/stat").arg(pid));
        // A process that ended during the scan can no longer be opened and is skipped.
        if (!f.open(QIODevice::ReadOnly))
            continue;
        const QByteArray stat = f.readAll();
        const qsizetype open = stat.indexOf('('), close = stat.lastIndexOf(')');
        if (open < 0 || close < open)
            continue;
        const QList<QByteArray> rest = stat.mid(close + 2).split(' ');
        // comm is cut to 15 characters.
        if (stat.mid(open + 1, close - open - 1) == name.left(15) && rest.value(1).toInt() == parent)
            out.append(pid);
    }
    return out;
}

bool gone(pid_t pid)
{
    // Signal 0 sends nothing and only checks. ESRCH means no such process. Any other result, EPERM
    // included, counts as still there.
    return ::kill(pid, 0) != 0 && errno == ESRCH;
}

// The mobile network between the terminals and fleetd, which the test can take away: every
// connection is relayed byte for byte; cut() ends them all and refuses new ones until resume().
class Network : public QObject
{
public:
    // Listens on a free loopback port. Each accepted connection is relayed to target on loopback.
    bool listen(quint16 target)
    {
        m_target = target;
        QObject::connect(&m_server, &QTcpServer::newConnection, this, [this] { accept(); });
        return m_server.listen(QHostAddress::LocalHost, 0);
    }
    quint16 port() const { return m_server.serverPort(); }
    void cut()
    {
        // m_refusing is set first, so a terminal reconnecting after the aborts is turned away too.
        m_refusing = true;
        // The QPointer reads null for a socket already deleted, so only live sockets are aborted.
        for (const QPointer<QTcpSocket> &s : std::as_const(m_sockets))
            if (s)
                s->abort();
        m_sockets.clear();
    }
    void resume() { m_refusing = false; }
    int refused() const { return m_refused; }

private:
    void accept()
    {
        // One newConnection signal can stand for several pending connections, so all of them are
        // taken.
        while (QTcpSocket *in = m_server.nextPendingConnection()) {
            // Parenting to the Network deletes refused sockets along with it.
            in->setParent(this);
            if (m_refusing) {
                ++m_refused;
                in->abort();
                continue;
            }
            auto *out = new QTcpSocket(this);
            m_sockets << in << out;
            QObject::connect(in, &QTcpSocket::readyRead, out, [in, out] { out->write(in->readAll()); });
            // When the onward connection comes up, whatever the terminal's side still holds unread
            // is forwarded at once.
            QObject::connect(out, &QTcpSocket::connected, out, [in, out] { out->write(in->readAll()); });
            QObject::connect(out, &QTcpSocket::readyRead, in, [in, out] { in->write(out->readAll()); });
            // A close on either side aborts the other, so each end sees the drop the other made.
            QObject::connect(in, &QTcpSocket::disconnected, out, &QTcpSocket::abort);
            QObject::connect(out, &QTcpSocket::disconnected, in, &QTcpSocket::abort);
            out->connectToHost(QHostAddress::LocalHost, m_target);
        }
    }

    QTcpServer m_server;
    quint16 m_target = 0;
    bool m_refusing = false;
    // Counts connections turned away while cut. The test polls it to know the terminal tried
    // again.
    int m_refused = 0;
    QList<QPointer<QTcpSocket>> m_sockets;
};

// Saves a new vehicle through the query service as the vehicle editor does (a U002 upload);
// the service's answer.
QByteArray addVehicle(quint16 httpPort, const QString &password, int companyId, const QString &plate,
                      const QString &sim, const QString &terminal)
{
    // These are the vehicle editor's fields. Values go into the elements as they are, with no
    // escaping; none of those given here holds a markup character.
    const QList<QPair<QString, QString>> fields = {
        {QStringLiteral("pid"), QString::number(companyId)},
        {QStringLiteral("carno"), plate},
        {QStringLiteral("sim"), sim},
        {QStringLiteral("gpsno"), terminal},
        {QStringLiteral("manname"), QStringLiteral("王芳")},
        {QStringLiteral("mantel"), QStringLiteral("0371-1234")},
        {QStringLiteral("drivername"), QStringLiteral("李强")},
        {QStringLiteral("drivertel"), QStringLiteral("13900001111")},
        {QStringLiteral("carsort"), QStringLiteral("省际客运")},
        {QStringLiteral("jyqy"), QStringLiteral("-1")},
        {QStringLiteral("carcolor"), QStringLiteral("2")},
        {QStringLiteral("video"), QStringLiteral("0")},
        {QStringLiteral("voice"), QStringLiteral("0")},
        {QStringLiteral("insertdate"), QStringLiteral("2024-05-06")}};
    QString body;
    for (const auto &[name, value] : fields)
        body += QStringLiteral("<%1>%2</%1>").arg(name, value);
    const QString doc =
        QStringLiteral("<?xml version=\"1.0\" encoding=\"GBK\"?><Root><head><type>U002</type></head>"
                       "<body>")
        + body + QStringLiteral("</body></Root>");
    const Cipher c;
    // Logs in as admin, with the password fleetd printed, encrypted as hex.
    const QUrl url(QStringLiteral("http://127.0.0.1:%1/dbserver/Upload?UserName=%2&PassWord=%3")
                       .arg(httpPort)
                       .arg(c.EncryptHex(QStringLiteral("admin")).value(), c.EncryptHex(password).value()));
    QNetworkAccessManager nam;
    QNetworkRequest request(url);
    request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArray("text/html;charset=GBK"));
    QNetworkReply *reply = nam.post(request, EncodePostBody(doc));
    QSignalSpy done(reply, &QNetworkReply::finished);
    // A timeout returns empty bytes, and the caller's check for resultCode 1 then fails.
    if (!done.wait(10000))
        return QByteArray();
    const QByteArray answer = reply->readAll();
    reply->deleteLater();
    return answer;
}

qint64 gpsSecond(const QString &line)
{
    // Drops the 10-character "SS_GPSPOS " prefix, takes comma field 2 after plate and terminal,
    // and parses it in the yyyy-MM-dd_HH:mm:ss form into seconds.
    return QDateTime::fromString(line.mid(10).section(QLatin1Char(','), 2, 2),
                                 QStringLiteral("yyyy-MM-dd_HH:mm:ss"))
        .toSecsSinceEpoch();
}

} // namespace

TEST(FleetTerminals, AnswerTheConsoleInEveryEdition)
{
    // fleetd invents no position: whatever the console gets comes from the terminals.
    ServerUnderTest s([](FleetServer::Options &o) {
        // Port 0 lets fleetd pick the terminal port. With simulate off, only real terminals move
        // the vehicles.
        o.jt808Port = 0;
        o.vehicles = 3;
        o.simulate = false;
    });
    ASSERT_GT(s.server->jt808Port(), 0);
    const QVector<Store::Vehicle> vehicles = s.server->store().vehicles();
    ASSERT_GE(vehicles.size(), 3);
    LinkClient console;
    ASSERT_TRUE(console.connectTo(s.server->linkPort()));
    console.send(loginLine(QStringLiteral("admin"), s.password(QStringLiteral("admin"))));
    ASSERT_TRUE(console.waitFor(QStringLiteral("CS_LOGINEND"), 10000).has_value());

    // The --editions weights choose the protocol edition the spawned terminal speaks. With "0,1,0"
    // every terminal speaks the middle one.
    const struct
    {
        const char *edition;
        const char *weights;
    } cases[] = {{"2011", "1,0,0"}, {"2013", "0,1,0"}, {"2019", "0,0,1"}};
    // Each edition drives a different vehicle, so an earlier terminal's state does not carry over.
    for (size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(cases[i].edition);
        const Store::Vehicle &v = vehicles[qsizetype(i)];
        const QString t = v.terminal;
        QProcess terminals;
        terminals.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        // A report a day: what the console gets next is the answer to its command.
        terminals.start(
            QStringLiteral(FLEET_TERMINALS_BINARY),
            {QStringLiteral("--server"), QStringLiteral("127.0.0.1:%1").arg(s.server->jt808Port()),
             QStringLiteral("--interval"), QStringLiteral("86400"), QStringLiteral("--blind-areas"),
             QStringLiteral("0"), QStringLiteral("--editions"), QString::fromLatin1(cases[i].weights)});
        ASSERT_TRUE(terminals.waitForStarted(10000));
        // Terminals read their vehicles from stdin as tab-separated sim, plate, latitude and
        // longitude.
        terminals.write(
            (v.sim + QStringLiteral("\t") + v.plate + QStringLiteral("\t34.76\t113.65\n")).toUtf8());
        const int index = s.server->simulator().indexOfVehicle(v.id);
        ASSERT_GE(index, 0);
        // The vehicle's terminal is marked external once it is served by a connected terminal.
        ASSERT_TRUE(QTest::qWaitFor([&] { return s.server->simulator().terminals()[index].external; }, 30000))
            << "the terminal of " << v.plate.toStdString() << " did not come on line";

        console.send(QStringLiteral("CS_GETDISTANCE ") + t);
        const auto located =
            console.waitFor(QStringLiteral("SS_GPSPOS ") + v.plate + QLatin1Char(',') + t, 15000);
        ASSERT_TRUE(located.has_value());
        // After the prefix come plate, terminal, time, longitude and latitude. Within 0.2 degrees
        // of home counts as near.
        const QStringList f = located->mid(10).split(QLatin1Char(','));
        // Near its home: it started within a few kilometres of it moments ago.
        EXPECT_NEAR(f.value(3).toDouble(), 113.65, 0.2) << located->toStdString();
        EXPECT_NEAR(f.value(4).toDouble(), 34.76, 0.2) << located->toStdString();

        // The report interval set over the protocol: the terminal reports every second from now.
        console.send(QStringLiteral("SS_GPSINTERVAL %1,1").arg(t));
        ASSERT_TRUE(
            console.waitFor(QStringLiteral("SC_REPLAY %1,设置时间间隔成功(1秒)").arg(t), 15000).has_value());
        for (int n = 0; n < 2; ++n)
            ASSERT_TRUE(
                console.waitFor(QStringLiteral("SS_GPSPOS ") + v.plate + QLatin1Char(',') + t, 15000));

        // A photo: taken, uploaded in sub-packages (in the terminal's edition), stored, announced.
        console.send(QStringLiteral("CS_GETPIC %1,0,1").arg(t));
        const auto picture = console.waitFor(QStringLiteral("SC_GETPIC ") + t + QLatin1Char(','), 30000);
        ASSERT_TRUE(picture.has_value());
        // Field 3 is a path starting with "pic/". The file lies under fleet.db.pictures/ with the
        // prefix cut off.
        const QString path = picture->section(QLatin1Char(','), 3);
        ASSERT_TRUE(path.startsWith(QLatin1String("pic/"))) << picture->toStdString();
        QFile file(s.dir.filePath(QStringLiteral("fleet.db.pictures/") + path.mid(4)));
        ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << file.fileName().toStdString();
        const QByteArray jpeg = file.readAll();
        EXPECT_TRUE(jpeg.startsWith("\xFF\xD8")) << "no JPEG";
        EXPECT_TRUE(jpeg.endsWith("\xFF\xD9")) << "a JPEG cut short";
        EXPECT_GT(jpeg.size(), 2 * 1023) << "one package only";

        // Ends this edition's process before the next one starts.
        terminals.terminate();
        ASSERT_TRUE(terminals.waitForFinished(10000));
    }
}

TEST(FleetTerminals, KeepThePositionsOfABlindAreaAndSendThemWhenBack)
{
    ServerUnderTest s([](FleetServer::Options &o) {
        o.jt808Port = 0;
        o.vehicles = 1;
        o.simulate = false;
    });
    // The terminal reaches fleetd only through the relay, so cut() takes its network away.
    Network network;
    ASSERT_TRUE(network.listen(s.server->jt808Port()));
    const Store::Vehicle v = s.server->store().vehicles().value(0);
    LinkClient console;
    ASSERT_TRUE(console.connectTo(s.server->linkPort()));
    console.send(loginLine(QStringLiteral("admin"), s.password(QStringLiteral("admin"))));
    ASSERT_TRUE(console.waitFor(QStringLiteral("CS_LOGINEND"), 10000).has_value());

    QProcess terminals;
    terminals.setProcessChannelMode(QProcess::SeparateChannels);
    // Reports every second, with no blind areas of the terminal's own. The only outage is the
    // test's cut.
    terminals.start(QStringLiteral(FLEET_TERMINALS_BINARY),
                    {QStringLiteral("--server"), QStringLiteral("127.0.0.1:%1").arg(network.port()),
                     QStringLiteral("--interval"), QStringLiteral("1"), QStringLiteral("--blind-areas"),
                     QStringLiteral("0")});
    ASSERT_TRUE(terminals.waitForStarted(10000));
    // No coordinates this time.
    terminals.write((v.sim + QStringLiteral("\t") + v.plate + QStringLiteral("\n")).toUtf8());
    const QString prefix =
        QStringLiteral("SS_GPSPOS ") + v.plate + QLatin1Char(',') + v.terminal + QLatin1Char(',');
    QList<qint64> seconds;
    for (int n = 0; n < 3; ++n) {
        const auto line = console.waitFor(prefix, 15000);
        ASSERT_TRUE(line.has_value());
        seconds.append(gpsSecond(*line));
    }
    // No network for a while: the terminal finds no way to fleetd twice.
    network.cut();
    // Two refused connections show the terminal stayed cut off for at least two attempts.
    ASSERT_TRUE(QTest::qWaitFor([&] { return network.refused() >= 2; }, 30000));
    const qint64 back = QDateTime::currentSecsSinceEpoch();
    network.resume();
    // Reads on until a report is stamped at least 2 s after the resume, so the backlog and fresh
    // reports have both arrived.
    while (seconds.last() < back + 2) {
        const auto line = console.waitFor(prefix, 30000);
        ASSERT_TRUE(line.has_value()) << "nothing after the network came back";
        seconds.append(gpsSecond(*line));
    }
    // The positions of the time without network came after it, in order, none missing.
    qint64 widest = 0;
    // GPS times must never go back, and no two reports may be more than 2 s apart. This proves
    // every second of the outage was sent later.
    for (qsizetype i = 1; i < seconds.size(); ++i) {
        EXPECT_GE(seconds[i], seconds[i - 1]) << "out of order at " << i;
        widest = std::max(widest, seconds[i] - seconds[i - 1]);
    }
    EXPECT_LE(widest, 2) << "a gap of " << widest << " s in the track";
    // They came as a blind-area upload.
    QByteArray err;
    const QRegularExpression blind(QStringLiteral("\\(([1-9][0-9]*) from blind areas\\)"));
    EXPECT_TRUE(QTest::qWaitFor(
        [&] {
            // stderr is gathered across polls, since the summary may arrive in pieces.
            err += terminals.readAllStandardError();
            return blind.match(QString::fromUtf8(err)).hasMatch();
        },
        30000))
        << err.toStdString();
    terminals.terminate();
    ASSERT_TRUE(terminals.waitForFinished(10000));
}

TEST(FleetdDemo, DrivesWhatItCanOverTheTerminalProtocol)
{
    const struct
    {
        const char *name;
        int vehicles;
        rlim_t files;          // the open-file limit fleetd starts with, 0: as the test has it
        bool withoutTerminals; // fleetd runs from a folder without fleet-terminals
        const char *expected;
        int overProtocol;
    } cases[] = {
        {"the whole fleet", 20, 0, false,
         "demo: 20 vehicles over the terminal protocol, 0 simulated in process", 20},
        {"beyond the open-file limit", 30, 220, false,
         "demo: 20 vehicles over the terminal protocol, 10 simulated in process", 20},
        {"no fleet-terminals", 5, 0, true, "not found; 5 vehicles simulated in process", 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir dir;
        QString program = QStringLiteral(FLEETD_BINARY);
        // fleetd is copied alone into the temporary folder, so no fleet-terminals lies beside it.
        if (c.withoutTerminals) {
            const QString copy = dir.filePath(QStringLiteral("fleetd"));
            ASSERT_TRUE(QFile::copy(program, copy));
            ASSERT_TRUE(QFile::setPermissions(copy, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
            program = copy;
        }
        QProcess p;
        p.setProgram(program);
        // Ports 0 make fleetd choose its ports and print them on stdout.
        p.setArguments({QStringLiteral("--db"), dir.filePath(QStringLiteral("fleet.db")),
                        QStringLiteral("--demo"), QStringLiteral("--vehicles"), QString::number(c.vehicles),
                        QStringLiteral("--interval"), QStringLiteral("1"), QStringLiteral("--link-port"),
                        QStringLiteral("0"), QStringLiteral("--http-port"), QStringLiteral("0"),
                        QStringLiteral("--jt808-port"), QStringLiteral("0")});
        if (c.files > 0) {
            const rlim_t files = c.files;
            // Runs in the child before exec and sets both the soft and the hard open-file limit.
            p.setChildProcessModifier([files] {
                const struct rlimit rl = {files, files};
                ::setrlimit(RLIMIT_NOFILE, &rl);
            });
        }
        p.start();
        ASSERT_TRUE(p.waitForStarted(10000));
        QByteArray out, err;
        const auto read = [&] {
            out += p.readAllStandardOutput();
            err += p.readAllStandardError();
        };
        ASSERT_TRUE(QTest::qWaitFor(
            [&] {
                read();
                // A newline at the end means the last printed port line is complete.
                return out.contains("jt808 port:") && out.endsWith('\n');
            },
            60000))
            << out.toStdString() << err.toStdString();
        ASSERT_TRUE(QTest::qWaitFor(
            [&] {
                read();
                return err.contains(c.expected);
            },
            10000))
            << err.toStdString();
        quint16 linkPort = 0, httpPort = 0;
        QString password;
        // "demo user: admin <password>" split on spaces puts the password at index 3.
        for (const QByteArray &line : out.split('\n')) {
            if (line.startsWith("link port: "))
                linkPort = quint16(line.mid(11).toUInt());
            if (line.startsWith("http port: "))
                httpPort = quint16(line.mid(11).toUInt());
            if (line.startsWith("demo user: admin "))
                password = QString::fromUtf8(line.split(' ').value(3));
        }
        // Right after startup there is one fleet-terminals child when any vehicle goes over the
        // protocol, and none otherwise.
        const QList<pid_t> children = childrenNamed(pid_t(p.processId()), "fleet-terminals");
        EXPECT_EQ(children.size(), c.overProtocol > 0 ? 1 : 0);

        LinkClient console;
        ASSERT_TRUE(console.connectTo(linkPort));
        console.send(loginLine(QStringLiteral("admin"), password));
        ASSERT_TRUE(console.waitFor(QStringLiteral("CS_LOGINEND"), 10000).has_value());
        // Every vehicle reports, whoever drives it.
        QSet<QString> reporting;
        // Collects distinct terminals (field 1 after the prefix) until every vehicle has reported
        // at least once.
        while (reporting.size() < c.vehicles) {
            const auto line = console.waitFor(QStringLiteral("SS_GPSPOS "), 30000);
            ASSERT_TRUE(line.has_value()) << reporting.size() << " vehicles reported";
            reporting.insert(line->mid(10).section(QLatin1Char(','), 1, 1));
        }
        if (c.overProtocol > 0) {
            // fleet-terminals has its share of the fleet, on line (but for one in a blind area now
            // and then): its summary says so.
            const QRegularExpression summary(
                QStringLiteral("fleet-terminals: %1 terminals, ([0-9]+) connected, "
                               "([0-9]+) authenticated")
                    .arg(c.overProtocol));
            ASSERT_TRUE(QTest::qWaitFor(
                [&] {
                    read();
                    // The terminal count must match the protocol share. More than overProtocol − 3
                    // authenticated allows two terminals in a blind area.
                    for (auto it = summary.globalMatch(QString::fromUtf8(err)); it.hasNext();)
                        if (it.next().captured(2).toInt() > c.overProtocol - 3)
                            return true;
                    return false;
                },
                60000))
                << err.toStdString();
        }
        if (c.overProtocol == c.vehicles) {
            // Every vehicle is a terminal's: the console's locate goes to one, which answers.
            const QString t = *reporting.cbegin();
            // Clearing err means only a summary printed after the locate can match.
            err.clear();
            console.send(QStringLiteral("CS_GETDISTANCE ") + t);
            ASSERT_TRUE(console.waitFor(QStringLiteral("SS_GPSPOS "), 15000).has_value());
            const QRegularExpression answered(
                QStringLiteral("fleet-terminals: .* [1-9][0-9]* commands answered"));
            ASSERT_TRUE(QTest::qWaitFor(
                [&] {
                    read();
                    return answered.match(QString::fromUtf8(err)).hasMatch();
                },
                60000))
                << err.toStdString();

            // A vehicle saved while the demo runs gets its terminal as well.
            int companyId = 0;
            {
                // A separately named SQLite connection reads the lowest company id. removeDatabase
                // runs only after the scope ends, when no handle to it is left.
                QSqlDatabase d =
                    QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("demo-check"));
                d.setDatabaseName(dir.filePath(QStringLiteral("fleet.db")));
                ASSERT_TRUE(d.open());
                QSqlQuery q(QStringLiteral("SELECT MIN(id) FROM companies"), d);
                ASSERT_TRUE(q.next());
                companyId = q.value(0).toInt();
                d.close();
            }
            QSqlDatabase::removeDatabase(QStringLiteral("demo-check"));
            const QByteArray saved = addVehicle(httpPort, password, companyId, QStringLiteral("豫Z98765"),
                                                QStringLiteral("13912398765"), QStringLiteral("T9098765"));
            ASSERT_TRUE(Gbk::decode(saved).contains(QStringLiteral("<resultCode>1</resultCode>")))
                << Gbk::decode(saved).toStdString();
            // The terminal count must grow to vehicles + 1, with more than vehicles − 2
            // authenticated.
            const QRegularExpression grown(QStringLiteral("fleet-terminals: %1 terminals, [0-9]+ connected, "
                                                          "([0-9]+) authenticated")
                                               .arg(c.vehicles + 1));
            ASSERT_TRUE(QTest::qWaitFor(
                [&] {
                    read();
                    for (auto it = grown.globalMatch(QString::fromUtf8(err)); it.hasNext();)
                        if (it.next().captured(1).toInt() > c.vehicles - 2)
                            return true;
                    return false;
                },
                60000))
                << err.toStdString();
        }

        ::kill(pid_t(p.processId()), SIGTERM);
        // After SIGTERM fleetd must exit normally with code 0, and every fleet-terminals child it
        // started must be gone.
        ASSERT_TRUE(p.waitForFinished(30000));
        EXPECT_EQ(p.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(p.exitCode(), 0);
        for (pid_t child : children)
            EXPECT_TRUE(gone(child)) << "fleet-terminals " << child << " outlived fleetd";
    }
}
