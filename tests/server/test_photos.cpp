// Photo requests against fleetd: every channel a terminal has gives a picture, the others an
// error, and --photo-failure-rate fails that share of the requests, the same ones for the
// same seed.
#include "pgcluster.h"
#include "serverfixture.h"

#include <QDir>
#include <QFile>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTest>

#include <gtest/gtest.h>

namespace {

// The result of one photograph call: the chosen terminal, its camera count and its answers. An
// empty terminal means no vehicle qualified, and the answers then stay empty.
struct Outcome
{
    QString terminal;
    int cameras = 0;
    QStringList answers; // "ok <channel>" or "error <key>,<reason>", in request order
};

// Logs in as admin, asks a vehicle with at least two cameras for `channels` in turn and
// collects the answers.
Outcome photograph(ServerUnderTest &s, const QList<int> &channels)
{
    Outcome out;
    // Takes the first simulated terminal with two or more cameras, so channels 0 and 1 both exist
    // on it, which FailureRate relies on.
    for (const Simulator::Terminal &t : s.server->simulator().terminals())
        if (t.cameras >= 2) {
            out.terminal = t.terminal;
            out.cameras = t.cameras;
            break;
        }
    // The caller still gets an Outcome here, and its size assertion fails on the empty answer
    // list.
    if (out.terminal.isEmpty()) {
        ADD_FAILURE() << "no vehicle with two cameras";
        return out;
    }
    LinkClient c;
    if (!c.connectTo(s.server->linkPort())) {
        ADD_FAILURE() << "no link";
        return out;
    }
    c.send(loginLine(QStringLiteral("admin"), s.password(QStringLiteral("admin"))));
    // The requests go out only after CS_LOGINEND, the end of the vehicle list that follows the
    // login.
    if (!c.waitFor(QStringLiteral("CS_LOGINEND"), 10000)) {
        ADD_FAILURE() << "no vehicle list";
        return out;
    }
    // Every request is sent before any answer is read. The answers are appended in arrival order,
    // and the tests compare that order index by index with the request order.
    for (int ch : channels)
        c.send(QStringLiteral("CS_GETPIC %1,%2,1").arg(out.terminal).arg(ch));
    // A picture answer carries the terminal followed by a comma. An error answer carries a key of
    // the form terminal_channel, so its prefix ends in an underscore.
    const QString picture = QStringLiteral("SC_GETPIC ") + out.terminal + QLatin1Char(',');
    const QString error = QStringLiteral("SC_GETPIC_ERROR ") + out.terminal + QLatin1Char('_');
    while (out.answers.size() < channels.size()) {
        const auto line = c.readLine(10000);
        if (!line) {
            ADD_FAILURE() << "missing answers after " << out.answers.size();
            break;
        }
        // Keeps the second field after the terminal's comma, which is the channel. For an error it
        // drops the 16 characters of "SC_GETPIC_ERROR ", leaving "<terminal>_<channel>,<reason>".
        // Any other line, such as a position report, is skipped.
        if (line->startsWith(picture))
            out.answers.append(QStringLiteral("ok ")
                               + line->mid(picture.size()).section(QLatin1Char(','), 1, 1));
        else if (line->startsWith(error))
            out.answers.append(QStringLiteral("error ") + line->mid(16));
    }
    return out;
}

// The caller owns the returned server. The default seed of 7 makes the rate cases give the same
// failures on every run.
ServerUnderTest *failing(double rate, quint32 seed = 7)
{
    return new ServerUnderTest([=](FleetServer::Options &o) {
        o.photoFailureRate = rate;
        o.seed = seed;
        o.pictureDelayMs = 20;
    });
}

} // namespace

TEST(Photos, EveryChannelTheTerminalHas)
{
    std::unique_ptr<ServerUnderTest> s(failing(0));
    // Channels below the terminal's camera count must give a picture and the rest the no-camera
    // error. With 4 cameras, for example, channels 0 to 3 answer ok while 4 and 7 answer errors.
    const QList<int> channels{0, 1, 2, 3, 4, 7};
    const Outcome o = photograph(*s, channels);
    ASSERT_EQ(o.answers.size(), channels.size());
    for (int i = 0; i < channels.size(); ++i) {
        const int ch = channels[i];
        EXPECT_EQ(o.answers[i], ch < o.cameras
                                    ? QStringLiteral("ok %1").arg(ch)
                                    : QStringLiteral("error %1_%2,无此摄像头").arg(o.terminal).arg(ch))
            << "channel " << ch << " of " << o.cameras;
    }
}

TEST(Photos, FailureRate)
{
    // Forty requests alternate between channels 0 and 1, which both exist on the chosen terminal,
    // so every error here comes from the failure rate.
    QList<int> channels;
    for (int i = 0; i < 40; ++i)
        channels.append(i % 2);

    struct Case
    {
        double rate;
        int minFailures;
        int maxFailures;
    } cases[] = {{0, 0, 0}, {1, 40, 40}, {0.5, 8, 32}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.rate);
        std::unique_ptr<ServerUnderTest> s(failing(c.rate));
        const Outcome o = photograph(*s, channels);
        ASSERT_EQ(o.answers.size(), channels.size());
        int failures = 0;
        for (int i = 0; i < o.answers.size(); ++i) {
            if (o.answers[i].startsWith(QLatin1String("error "))) {
                ++failures;
                // Failures injected by the rate carry their own reason, not the no-camera one.
                EXPECT_EQ(o.answers[i],
                          QStringLiteral("error %1_%2,拍照失败").arg(o.terminal).arg(channels[i]));
            } else {
                EXPECT_EQ(o.answers[i], QStringLiteral("ok %1").arg(channels[i]));
            }
        }
        EXPECT_GE(failures, c.minFailures);
        EXPECT_LE(failures, c.maxFailures);
    }

    // The same seed fails the same requests; another seed others.
    const auto pattern = [&](quint32 seed) {
        std::unique_ptr<ServerUnderTest> s(failing(0.5, seed));
        QString out;
        for (const QString &answer : photograph(*s, channels).answers)
            out += answer.startsWith(QLatin1String("ok ")) ? QLatin1Char('o') : QLatin1Char('x');
        return out;
    };
    const QString first = pattern(11);
    EXPECT_EQ(first.size(), channels.size());
    EXPECT_EQ(pattern(11), first);
    // Seeds 11 and 12 must differ in at least one of the 40 outcomes.
    EXPECT_NE(pattern(12), first);
}

TEST(Photos, PictureAddressesCannotBeGuessed)
{
    std::unique_ptr<ServerUnderTest> s(failing(0));
    // photograph is used here only to find the two-camera terminal; it runs on its own link.
    const QString terminal = photograph(*s, {0}).terminal;
    LinkClient c;
    ASSERT_TRUE(c.connectTo(s->server->linkPort()));
    c.send(loginLine(QStringLiteral("admin"), s->password(QStringLiteral("admin"))));
    ASSERT_TRUE(c.waitFor(QStringLiteral("CS_LOGINEND"), 10000).has_value());
    // Two pictures of one camera within the same second.
    c.send(QStringLiteral("CS_GETPIC %1,0,1").arg(terminal));
    c.send(QStringLiteral("CS_GETPIC %1,0,1").arg(terminal));
    QStringList paths;
    while (paths.size() < 2) {
        const auto line = c.waitFor(QStringLiteral("SC_GETPIC ") + terminal, 10000);
        ASSERT_TRUE(line.has_value());
        // Takes everything from the fourth comma field on, which is the picture's path.
        paths.append(line->section(QLatin1Char(','), 3));
    }
    // The expected form is pic/<digits>_0_<32 hex digits>.jpg. Two pictures taken within one
    // second must still get different paths, so the name cannot be made from the time and channel
    // alone.
    const QRegularExpression form(QStringLiteral("^pic/[0-9]+_0_[0-9a-f]{32}\\.jpg$"));
    for (const QString &p : paths)
        EXPECT_TRUE(form.match(p).hasMatch()) << p.toStdString();
    EXPECT_NE(paths[0], paths[1]);
    // Served under the console's address form.
    QNetworkAccessManager nam;
    // The path is fetched under /dbserver/ on the HTTP port. A 200 status and a body starting with
    // the JPEG start-of-image bytes FF D8 show that the file is served.
    QNetworkReply *reply = nam.get(QNetworkRequest(
        QUrl(QStringLiteral("http://127.0.0.1:%1/dbserver/").arg(s->server->httpPort()) + paths[0])));
    QSignalSpy done(reply, &QNetworkReply::finished);
    ASSERT_TRUE(done.wait(5000));
    EXPECT_EQ(reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), 200);
    EXPECT_TRUE(reply->readAll().startsWith("\xFF\xD8"));
    reply->deleteLater();
}

// The engine-parameterised fixture that supplies location and raw() to the test below.
class PhotoStore : public EngineTest
{
};

TEST_P(PhotoStore, PicturesAndRecordsAgeOutWithThePositions)
{
    ServerUnderTest s([this](FleetServer::Options &o) {
        o.dbPath = location;
        o.vehicles = 3;
        // With keepDays at 2, rows from three days ago fall outside the window and rows from one
        // day ago stay inside it.
        o.keepDays = 2;
        o.intervalSec = 86400;
    });
    FleetServer &server = *s.server;
    const QString folder = s.dir.filePath(QStringLiteral("fleet.db.pictures"));
    ASSERT_TRUE(QDir().mkpath(folder));
    const qint64 old = QDateTime::currentDateTime().addDays(-3).toSecsSinceEpoch();
    const qint64 recent = QDateTime::currentDateTime().addDays(-1).toSecsSinceEpoch();
    {
        QSqlDatabase d = raw();
        // Puts one old and one recent row in each of the six tables. It also writes a picture file
        // named 1_0_<time>.jpg and sets its modification time to that same time.
        for (qint64 t : {old, recent}) {
            for (const QString &sql :
                 {QStringLiteral("INSERT INTO positions (vehicle_id, gps_time) VALUES (1, %1)"),
                  QStringLiteral("INSERT INTO alarms (vehicle_id, time, kind) VALUES (1, %1, 'x')"),
                  QStringLiteral(
                      "INSERT INTO pictures (vehicle_id, channel, time, file) VALUES (1, 0, %1, 'f')"),
                  QStringLiteral("INSERT INTO driver_card_events (vehicle_id, time) VALUES (1, %1)"),
                  QStringLiteral("INSERT INTO oplog (time, action) VALUES (%1, 'x')"),
                  QStringLiteral("INSERT INTO terminal_areas (vehicle_id, kind, spec, time) VALUES (1, 'a', "
                                 "'s', %1)")}) {
                QSqlQuery q(d);
                ASSERT_TRUE(q.exec(sql.arg(t))) << sql.toStdString();
            }
            QFile f(QDir(folder).filePath(QStringLiteral("1_0_%1.jpg").arg(t)));
            ASSERT_TRUE(f.open(QIODevice::WriteOnly));
            f.write("\xFF\xD8");
            f.flush();
            ASSERT_TRUE(f.setFileTime(QDateTime::fromSecsSinceEpoch(t), QFileDevice::FileModificationTime));
        }
    }
    const auto counts = [&] {
        QMap<QString, qint64> out;
        for (const char *table :
             {"positions", "alarms", "pictures", "driver_card_events", "oplog", "terminal_areas"})
            out.insert(QString::fromLatin1(table), server.store().count(QString::fromLatin1(table)));
        return out;
    };
    const auto before = counts();
    server.prune();
    const auto after = counts();
    // A prune must remove exactly one row from each table, the old one, and delete only the old
    // picture file.
    for (auto it = before.cbegin(); it != before.cend(); ++it)
        EXPECT_EQ(after.value(it.key()), it.value() - 1) << it.key().toStdString();
    EXPECT_FALSE(QFile::exists(QDir(folder).filePath(QStringLiteral("1_0_%1.jpg").arg(old))));
    EXPECT_TRUE(QFile::exists(QDir(folder).filePath(QStringLiteral("1_0_%1.jpg").arg(recent))));
}

// Runs PhotoStore once for each store engine.
FLEET_INSTANTIATE_ENGINES(PhotoStore);
