// The link server against real sockets: login, vehicle list, position stream, commands and
// bad input, with fleetd started in-process on free ports.
#include "serverfixture.h"

#include "app/cipher.h"
#include "app/gbk.h"
#include "store/passwordhash.h"

#include <QEventLoop>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QSemaphore>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

namespace {

// Logs in and reads the vehicle list up to CS_LOGINEND; returns the CS_INFO payloads.
QVector<QStringList> loginAndReadList(LinkClient &c, const QString &user, const QString &password)
{
    // Sends the login and waits for its reply before reading any list line, so nothing that comes
    // before the reply is taken as part of the vehicle list.
    c.send(loginLine(user, password));
    const auto reply = c.waitFor(QStringLiteral("CS_LOGINREPLAY"));
    // EXPECT rather than ASSERT: gtest's fatal assertions cannot return from a function that
    // returns a value. A missing reply is recorded and reading goes on.
    EXPECT_TRUE(reply.has_value());
    QVector<QStringList> info;
    for (;;) {
        const auto line = c.readLine();
        // No line means the list never reached its end marker. The failure is recorded and the
        // payloads read so far are returned.
        if (!line) {
            ADD_FAILURE() << "vehicle list did not end";
            break;
        }
        if (*line == QLatin1String("CS_LOGINEND"))
            break;
        // "CS_INFO " is eight characters, so mid(8) leaves the comma-separated payload. Company
        // lines split into 4 fields and vehicle lines into 25 or more, which is how the tests
        // below tell them apart. Other lines that arrive during the list, such as position
        // reports, are skipped.
        if (line->startsWith(QLatin1String("CS_INFO ")))
            info.append(line->mid(8).split(QLatin1Char(',')));
    }
    return info;
}

// One server with default options is shared by every TEST_F of this suite. It is created before
// the first test and deleted after the last, so fences, intervals and parameters set by one test
// are still in place for the next. Tests that need other options build their own ServerUnderTest
// instead.
class LinkTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite() { s_server = new ServerUnderTest; }
    static void TearDownTestSuite()
    {
        delete s_server;
        s_server = nullptr;
    }
    static ServerUnderTest *s_server;
    // Reads s_server, so it can only be used between SetUpTestSuite and TearDownTestSuite.
    quint16 port() const { return s_server->server->linkPort(); }
};
ServerUnderTest *LinkTest::s_server = nullptr;

} // namespace

TEST_F(LinkTest, LoginRepliesByCredentials)
{
    // The wrong-password and unknown-user cases are built from the right password, so it must
    // exist.
    const QString admin = s_server->password(QStringLiteral("admin"));
    ASSERT_FALSE(admin.isEmpty());
    // Each case opens a fresh connection. Every refusal reads "CS_LOGINREPLAY 1". An accepted
    // first login answers "CS_LOGINREPLAY 2," followed by two numbers that differ per user. A
    // CS_LOGINGETINFO login gets the same form of reply, while an accepted CS_RELOGIN answers only
    // SC_OK.
    struct Case
    {
        QString line;
        QString reply;
    } cases[] = {
        {loginLine(QStringLiteral("admin"), admin + QLatin1Char('x')), QStringLiteral("CS_LOGINREPLAY 1")},
        {loginLine(QStringLiteral("nobody"), admin), QStringLiteral("CS_LOGINREPLAY 1")},
        {loginLine(QStringLiteral("admin"), admin, QStringLiteral("otherkey")), QStringLiteral("CS_LOGINREPLAY 1")},
        {QStringLiteral("$WGX,LOGIN,zz"), QStringLiteral("CS_LOGINREPLAY 1")},
        {loginLine(QStringLiteral("admin"), admin), QStringLiteral("CS_LOGINREPLAY 2,1,0")},
        {loginLine(QStringLiteral("viewer"), s_server->password(QStringLiteral("viewer"))),
         QStringLiteral("CS_LOGINREPLAY 2,3,1")},
        {QStringLiteral("CS_LOGINGETINFO ") + loginLine(QStringLiteral("dispatch"), s_server->password(QStringLiteral("dispatch"))).mid(11),
         QStringLiteral("CS_LOGINREPLAY 2,2,0")},
        {QStringLiteral("CS_RELOGIN ") + loginLine(QStringLiteral("dispatch"), s_server->password(QStringLiteral("dispatch"))).mid(11),
         QStringLiteral("SC_OK")},
        {QStringLiteral("CS_RELOGIN ") + loginLine(QStringLiteral("dispatch"), QStringLiteral("wrong")).mid(11),
         QStringLiteral("CS_LOGINREPLAY 1")},
    };
    for (const Case &c : cases) {
        LinkClient client;
        ASSERT_TRUE(client.connectTo(port()));
        client.send(c.line);
        const auto reply = client.readLine();
        ASSERT_TRUE(reply.has_value()) << c.line.toStdString();
        EXPECT_EQ(*reply, c.reply) << c.line.toStdString();
    }
}

// A console back after a network blip keeps its fleet on screen: the relogin is confirmed and
// its reports resume, without the vehicle list again.
TEST(LinkRelogin, ResumesReportsWithoutTheList)
{
    // Three vehicles reporting every second, so three reports can follow the relogin within a few
    // seconds.
    ServerUnderTest s([](FleetServer::Options &o) {
        o.vehicles = 3;
        o.intervalSec = 1;
    });
    LinkClient c;
    ASSERT_TRUE(c.connectTo(s.server->linkPort()));
    // mid(11) keeps the login line from its twelfth character on, so the same credential fields
    // follow the CS_RELOGIN word.
    c.send(QStringLiteral("CS_RELOGIN ") + loginLine(QStringLiteral("admin"), s.password(QStringLiteral("admin"))).mid(11));
    EXPECT_EQ(c.readLine().value_or(QString()), QStringLiteral("SC_OK"));
    int reports = 0;
    // Reads up to 50 lines, each awaited up to 3 s, and stops once three position reports have
    // come. Any list or login line in between would mean the relogin was handled like a first
    // login.
    for (int i = 0; i < 50 && reports < 3; ++i) {
        const auto line = c.readLine(3000);
        ASSERT_TRUE(line.has_value());
        EXPECT_FALSE(line->startsWith(QLatin1String("CS_INFO")) || line->startsWith(QLatin1String("CS_LOGIN"))) << line->toStdString();
        reports += line->startsWith(QLatin1String("SS_GPSPOS")) ? 1 : 0;
    }
    EXPECT_EQ(reports, 3);
}

// A refused relogin is answered and the link closed: the console reconnects by itself and
// nobody is there to type the password again.
TEST_F(LinkTest, RefusedReloginClosesTheLink)
{
    const QString admin = s_server->password(QStringLiteral("admin"));
    // Four relogins that must be refused: a wrong password, an unknown user, an unreadable payload
    // and no payload at all. Each gets the refusal and then the close.
    const QString lines[] = {
        QStringLiteral("CS_RELOGIN ") + loginLine(QStringLiteral("admin"), admin + QLatin1Char('x')).mid(11),
        QStringLiteral("CS_RELOGIN ") + loginLine(QStringLiteral("nobody"), admin).mid(11),
        QStringLiteral("CS_RELOGIN zz"),
        QStringLiteral("CS_RELOGIN"),
    };
    for (const QString &line : lines) {
        LinkClient c;
        ASSERT_TRUE(c.connectTo(port()));
        c.send(line);
        EXPECT_EQ(c.readLine().value_or(QString()), QStringLiteral("CS_LOGINREPLAY 1")) << line.toStdString();
        EXPECT_TRUE(c.waitForDisconnect(5000)) << line.toStdString();
    }
    // A first login with a wrong password leaves the link open for the next try.
    LinkClient c;
    // On this fresh connection the wrong password is refused, yet a second, right login on the
    // same link is accepted.
    ASSERT_TRUE(c.connectTo(port()));
    c.send(loginLine(QStringLiteral("admin"), admin + QLatin1Char('x')));
    EXPECT_EQ(c.readLine().value_or(QString()), QStringLiteral("CS_LOGINREPLAY 1"));
    c.send(loginLine(QStringLiteral("admin"), admin));
    EXPECT_TRUE(c.waitFor(QStringLiteral("CS_LOGINREPLAY 2")).has_value());
}

TEST_F(LinkTest, NothingButLoginBeforeLogin)
{
    LinkClient c;
    ASSERT_TRUE(c.connectTo(port()));
    // Three commands that need a login. Each gets the same log-in-first refusal, and the
    // connection stays open for the next one.
    for (const char *line : {"CS_GETDISTANCE 13800000001", "CS_CONTEST", "CS_GETLOGINUSER admin"}) {
        c.send(QString::fromLatin1(line));
        const auto reply = c.readLine();
        ASSERT_TRUE(reply.has_value());
        EXPECT_EQ(*reply, QStringLiteral("SS_INVALID_CMD 请先登录")) << line;
    }
    // No position report reaches a console that has not logged in.
    EXPECT_FALSE(c.readLine(1500).has_value());
}

TEST_F(LinkTest, RepeatedWrongPasswordsEndTheConnection)
{
    LinkClient c;
    ASSERT_TRUE(c.connectTo(port()));
    // Five wrong passwords are sent without waiting for their replies. The server must close the
    // link within 10 s.
    for (int i = 0; i < 5; ++i)
        c.send(loginLine(QStringLiteral("admin"), QStringLiteral("guess%1").arg(i)));
    EXPECT_TRUE(c.waitForDisconnect(10000));
}

TEST_F(LinkTest, AdministratorGetsEveryCompanyAndVehicle)
{
    LinkClient c;
    ASSERT_TRUE(c.connectTo(port()));
    const auto info = loginAndReadList(c, QStringLiteral("admin"), s_server->password(QStringLiteral("admin")));
    // companyLinesSeen gathers company ids from the 4-field lines in arrival order, and companies
    // the ids named by vehicles.
    QSet<QString> companies, companyLinesSeen, terminals;
    int vehicles = 0;
    for (const QStringList &f : info) {
        if (f.size() == 4) {
            companyLinesSeen.insert(f[0]);
            continue;
        }
        // Anything that is not a company line must be a full vehicle line. In it, f[0] is the
        // company id, f[6] the terminal number and f[7] the GPS time.
        ASSERT_GE(f.size(), 25) << f.join(QLatin1Char(',')).toStdString();
        ++vehicles;
        companies.insert(f[0]);
        terminals.insert(f[6]);
        // Every company of a vehicle was announced before the vehicle.
        EXPECT_TRUE(companyLinesSeen.contains(f[0])) << f[0].toStdString();
        // The GPS time carries '_' where a blank would be. The loop below checks that no field
        // holds a blank at all.
        EXPECT_TRUE(f[7].contains(QLatin1Char('_'))) << "GPS time without a blank: " << f[7].toStdString();
        for (const QString &field : f)
            EXPECT_FALSE(field.contains(QLatin1Char(' ')));
    }
    // With the shared server's defaults, the administrator sees 40 vehicles with 40 distinct
    // terminals, spread over 7 company lines.
    EXPECT_EQ(vehicles, 40);
    EXPECT_EQ(terminals.size(), 40);
    EXPECT_EQ(companyLinesSeen.size(), 7);

    // The department created before its parent company comes first: the console's
    // late-parent path.
    QHash<QString, int> order;
    // order maps each company id to the index of its line in the list.
    for (int i = 0; i < info.size(); ++i)
        if (info[i].size() == 4)
            order.insert(info[i][0], i);
    bool latePartent = false;
    // In a company line f[1] is the parent id. A parent whose line has a larger index than its
    // child's is the late-parent case; for example, a child at index 2 whose parent comes at index
    // 5.
    for (const QStringList &f : info)
        if (f.size() == 4 && order.contains(f[1]) && order[f[1]] > order[f[0]])
            latePartent = true;
    EXPECT_TRUE(latePartent);
}

TEST_F(LinkTest, ViewerSeesItsDepartmentAndItsOwnVehiclesOnly)
{
    LinkClient c;
    ASSERT_TRUE(c.connectTo(port()));
    const auto info = loginAndReadList(c, QStringLiteral("viewer"), s_server->password(QStringLiteral("viewer")));
    QString busDept, freightDept;
    // The two department ids are looked up by name in the store, since the ids are whatever the
    // store assigned when it was filled.
    for (const auto &co : s_server->server->store().companies()) {
        if (co.name == QStringLiteral("城郊公交二车队"))
            busDept = QString::number(co.id);
        if (co.name == QStringLiteral("危险品运输车队"))
            freightDept = QString::number(co.id);
    }
    int own = 0, given = 0;
    QSet<QString> visible;
    // Company lines, with fewer than 25 fields, are skipped. Every vehicle must belong to the
    // viewer's own bus department or be one of exactly two freight vehicles it has been given.
    for (const QStringList &f : info) {
        if (f.size() < 25)
            continue;
        visible.insert(f[6]);
        if (f[0] == busDept)
            ++own;
        else if (f[0] == freightDept)
            ++given;
        else
            ADD_FAILURE() << "vehicle of company " << f[0].toStdString() << " sent to the viewer";
    }
    EXPECT_GT(own, 0);
    EXPECT_EQ(given, 2);

    // Commands for vehicles outside the set are refused like unknown terminals.
    QString other;
    // other ends as the last simulated terminal outside the viewer's set.
    for (const auto &t : s_server->server->simulator().terminals())
        if (!visible.contains(t.terminal))
            other = t.terminal;
    ASSERT_FALSE(other.isEmpty());
    c.send(QStringLiteral("CS_GETDISTANCE ") + other);
    const auto reply = c.waitFor(QStringLiteral("SS_INVALID_CMD"));
    ASSERT_TRUE(reply.has_value());
    // The refusal names the command, the reason and the terminal. The bad-input test below expects
    // the same reply for a terminal number that does not exist.
    EXPECT_EQ(*reply, QStringLiteral("SS_INVALID_CMD CS_GETDISTANCE,无权操作该车辆,") + other);

    // Position reports name visible vehicles only.
    QElapsedTimer t;
    t.start();
    // For three seconds, every position report must name a visible vehicle. Its field 1, after the
    // ten-character "SS_GPSPOS " head, is the terminal.
    while (t.elapsed() < 3000) {
        const auto line = c.readLine(500);
        if (line && line->startsWith(QLatin1String("SS_GPSPOS ")))
            EXPECT_TRUE(visible.contains(line->mid(10).split(QLatin1Char(',')).value(1)));
    }
}

TEST_F(LinkTest, PositionReportsFollowTheList)
{
    LinkClient c;
    ASSERT_TRUE(c.connectTo(port()));
    const auto info = loginAndReadList(c, QStringLiteral("admin"), s_server->password(QStringLiteral("admin")));
    ASSERT_FALSE(info.isEmpty());
    QString t;
    // t ends as the terminal of the last vehicle in the list.
    for (const auto &f : info)
        if (f.size() >= 25)
            t = f[6];
    // A terminal reports at the interval it is told.
    c.send(QStringLiteral("SS_GPSINTERVAL ") + t + QStringLiteral(",1"));
    // The terminal's SC_REPLAY confirms the 1-second interval before counting starts.
    ASSERT_TRUE(c.waitFor(QStringLiteral("SC_REPLAY ") + t).has_value());
    QElapsedTimer timer;
    timer.start();
    int mine = 0;
    QStringList last;
    // A 4.5 s window with a 1-second interval; at least three of t's reports are required.
    while (timer.elapsed() < 4500) {
        const auto line = c.readLine(500);
        if (!line || !line->startsWith(QLatin1String("SS_GPSPOS ")))
            continue;
        const QStringList f = line->mid(10).split(QLatin1Char(','));
        // Every position report, of any vehicle, has 13 fields: f[1] is the terminal and f[2] the
        // GPS time.
        ASSERT_EQ(f.size(), 13) << line->toStdString();
        if (f[1] != t)
            continue;
        ++mine;
        last = f;
    }
    EXPECT_GE(mine, 3);
    ASSERT_EQ(last.size(), 13);
    const QDateTime gps = QDateTime::fromString(last[2], QStringLiteral("yyyy-MM-dd_HH:mm:ss"));
    EXPECT_TRUE(gps.isValid()) << last[2].toStdString();
    // The simulated GPS time must lie within three seconds of the local clock.
    EXPECT_LE(qAbs(gps.secsTo(QDateTime::currentDateTime())), 3);
    EXPECT_TRUE(last[6].contains(QLatin1Char('(')) && last[6].endsWith(QLatin1Char(')'))) << last[6].toStdString();
    // f[6] ends with a bracketed part, and f[8] is either 0 or 1.
    EXPECT_TRUE(last[8] == QLatin1String("0") || last[8] == QLatin1String("1"));
}

TEST_F(LinkTest, TerminalsAnswerEachCommand)
{
    LinkClient c;
    ASSERT_TRUE(c.connectTo(port()));
    const auto info = loginAndReadList(c, QStringLiteral("admin"), s_server->password(QStringLiteral("admin")));
    QString t, withCamera;
    for (const auto &f : info) {
        if (f.size() < 25)
            continue;
        // t is the first vehicle of the list. withCamera is the first vehicle whose field 11 is a
        // positive number, and it is used for the photo requests.
        if (t.isEmpty())
            t = f[6];
        if (withCamera.isEmpty() && f[11].toInt() > 0)
            withCamera = f[6];
    }
    ASSERT_FALSE(t.isEmpty());
    ASSERT_FALSE(withCamera.isEmpty());
    // The dispatch text is sent in Cipher hex form, and value() unwraps the optional. The expected
    // reply shows the text decrypted, with its blank turned into '_'.
    const QString hello = Cipher().EncryptHex(QStringLiteral("请到郑州站 接客")).value();
    // The fence numbers of the lines below name stored fences (the store numbers them from 1).
    for (int saved = 0; saved < 17;) {
        Fencing::Fence f;
        f.name = QStringLiteral("围栏");
        f.points = QStringLiteral("113.0,34.0;113.1,34.1");
        f.alarmType = 8;
        // saveFence returns the new id, and the loop stops once id 17 has been reached. On an
        // empty store that means 17 saves numbered 1 to 17; a store still holding fences from
        // earlier tests of the suite needs fewer. The assertion ends the loop if saving fails,
        // which would otherwise repeat forever with saved at 0.
        f.id = saved = s_server->server->store().saveFence(f);
        ASSERT_GT(saved, 0);
        // Each fence is also handed to the simulator, so the simulated terminal knows the numbers
        // the commands below name.
        s_server->server->simulator().setFence(f);
    }

    // Answers are matched by prefix. The terminal-specific ones carry t and the confirmation text
    // the simulated terminal sends back.
    struct Case
    {
        QString line;
        QString expected; // prefix of the answer
    } cases[] = {
        {QStringLiteral("CS_CONTEST"), QStringLiteral("CS_CONTEST")},
        {QStringLiteral("CS_GETLOGINUSER admin"), QStringLiteral("SC_LOGINUSERINFO admin,1")},
        {QStringLiteral("CS_GETDISTANCE %1").arg(t), QStringLiteral("SS_GPSPOS ")},
        {QStringLiteral("SS_GPSINTERVAL %1,20").arg(t), QStringLiteral("SC_REPLAY %1,设置时间间隔成功(20秒)").arg(t)},
        {QStringLiteral("CS_LIMITSPEED %1,90,10").arg(t), QStringLiteral("SC_REPLAY %1,限速设置成功(90公里/小时;10秒)").arg(t)},
        {QStringLiteral("CS_SETPAR %1,0056=30;0028=25").arg(t), QStringLiteral("SC_REPLAY %1,参数设置成功(2项)").arg(t)},
        {QStringLiteral("CS_SETPAR_PUB %1,;0057|4=3840;0058|4=E100;0059|4=04B0").arg(t),
         QStringLiteral("SC_REPLAY %1,参数设置成功(3项)").arg(t)},
        {QStringLiteral("CS_SETPAR %1,F0D7|0=00020000050000").arg(t), QStringLiteral("SC_REPLAY %1,参数设置成功(1项)").arg(t)},
        {QStringLiteral("CS_QUERYPAR %1").arg(t), QStringLiteral("SC_PARVALUE %1,").arg(t)},
        {QStringLiteral("CS_GPRSMSG %1,%2").arg(t, hello), QStringLiteral("SC_REPLAY %1,收到调度信息:请到郑州站_接客").arg(t)},
        {QStringLiteral("CS_CANCELALARM %1").arg(t), QStringLiteral("SC_REPLAY %1,报警已解除").arg(t)},
        {QStringLiteral("CS_CONFIRMALARM %1").arg(t), QStringLiteral("SC_REPLAY %1,报警已确认").arg(t)},
        {QStringLiteral("CS_SETAREAS %1,0,12;15;17;").arg(t), QStringLiteral("SC_REPLAY %1,围栏设置成功(3个)").arg(t)},
        {QStringLiteral("CS_SETAREAS %1,3,12;15;").arg(t), QStringLiteral("SC_REPLAY %1,围栏删除成功(2个)").arg(t)},
        {QStringLiteral("CS_SETAREAS %1,3").arg(t), QStringLiteral("SC_REPLAY %1,围栏已全部删除").arg(t)},
        {QStringLiteral("CS_SETAREA %1,5,O,113.5,34.8,113.7,34.6,30,sp").arg(t),
         QStringLiteral("SC_REPLAY %1,区域设置成功(5)").arg(t)},
        {QStringLiteral("CS_CHECKSTATIONRES 12,%1").arg(hello), QStringLiteral("SC_OK")},
    };
    for (const Case &k : cases) {
        c.send(k.line);
        // The first word of the expected answer is what to wait for; for example "SC_REPLAY" from
        // "SC_REPLAY <t>,...". An expected text without a blank, such as "CS_CONTEST", is its own
        // name.
        const QString name = k.expected.section(QLatin1Char(' '), 0, 0);
        QStringList skipped;
        std::optional<QString> answer;
        // Position reports of other vehicles interleave; skip them.
        for (int i = 0; i < 400 && !answer; ++i) {
            const auto line = c.readLine();
            if (!line)
                break;
            if (line->startsWith(name) && (name != QLatin1String("SS_GPSPOS") || line->contains(t)))
                answer = line;
        }
        ASSERT_TRUE(answer.has_value()) << k.line.toStdString();
        EXPECT_TRUE(answer->startsWith(k.expected)) << k.line.toStdString() << " -> " << answer->toStdString();
        // Field 1 of the located report must be t itself, not just a line that contains t
        // somewhere.
        if (k.line.startsWith(QLatin1String("CS_GETDISTANCE")))
            EXPECT_EQ(answer->mid(10).split(QLatin1Char(',')).value(1), t);
        // Worked values: 3840 hex is 14400, E100 is 57600 and 04B0 is 1200. 0055=90 and 0029=20
        // match the speed limit and interval sent above, and F0D7, set with type 0, comes back
        // exactly as sent.
        if (k.line.startsWith(QLatin1String("CS_QUERYPAR"))) {
            // The stored parameters, typed values converted from hexadecimal.
            for (const char *item : {"0056=30", "0028=25", "0057=14400", "0058=57600", "0059=1200", "0055=90",
                                     "0029=20", "F0D7=00020000050000"})
                EXPECT_TRUE(answer->contains(QString::fromLatin1(item))) << item << " in " << answer->toStdString();
        }
    }

    // A photograph: announced after a moment, then served over HTTP as a JPEG.
    c.send(QStringLiteral("CS_GETPIC %1,0,2").arg(withCamera));
    // The photo is announced up to 10 s later. After the ten-character head the reply has four
    // fields: f[2] is "0" here, and f[3] is a path served under /dbserver/ on the HTTP port.
    const auto pic = c.waitFor(QStringLiteral("SC_GETPIC ") + withCamera, 10000);
    ASSERT_TRUE(pic.has_value());
    const QStringList f = pic->mid(10).split(QLatin1Char(','));
    ASSERT_EQ(f.size(), 4);
    EXPECT_EQ(f[2], QStringLiteral("0"));
    QNetworkAccessManager nam;
    // The request runs on the test's event loop. QSignalSpy::wait spins that loop until finished
    // is emitted or 10 s pass.
    QNetworkReply *reply = nam.get(QNetworkRequest(
        QUrl(QStringLiteral("http://127.0.0.1:%1/dbserver/").arg(s_server->server->httpPort()) + f[3])));
    QSignalSpy done(reply, &QNetworkReply::finished);
    ASSERT_TRUE(done.wait(10000));
    const QByteArray jpeg = reply->readAll();
    EXPECT_EQ(reply->error(), QNetworkReply::NoError);
    // FF D8 is the JPEG start-of-image marker. The decoded image must also be 640 by 480.
    EXPECT_TRUE(jpeg.startsWith("\xFF\xD8")) << "not a JPEG";
    QImage img;
    EXPECT_TRUE(img.loadFromData(jpeg, "JPG"));
    EXPECT_EQ(img.size(), QSize(640, 480));
    reply->deleteLater();

    // A camera that is not there: the picture fails.
    c.send(QStringLiteral("CS_GETPIC %1,7,0").arg(withCamera));
    const auto err = c.waitFor(QStringLiteral("SC_GETPIC_ERROR"), 10000);
    ASSERT_TRUE(err.has_value());
    // Camera 7 does not exist on this vehicle. The error names the terminal and the camera number
    // joined by '_'.
    EXPECT_TRUE(err->startsWith(QStringLiteral("SC_GETPIC_ERROR %1_7,").arg(withCamera)));
}

TEST_F(LinkTest, BadLinesGetAReasonAndTheLinkGoesOn)
{
    LinkClient c;
    ASSERT_TRUE(c.connectTo(port()));
    loginAndReadList(c, QStringLiteral("admin"), s_server->password(QStringLiteral("admin")));
    // t is the first simulated terminal, which the administrator may command.
    const QString t = s_server->server->simulator().terminals().first().terminal;
    // Each case is sent as raw bytes, line end included, so broken encodings, NUL bytes and
    // missing line ends reach the server unchanged.
    struct Case
    {
        // The two cases built with an explicit length keep their NUL bytes: "CS_\0FOO\x01\x1b
        // 1\r\n" is 13 bytes and "CS_GETDISTANCE 1\0\r\n" is 19. The replies show each NUL or
        // control byte as '?'. The 71680-byte line with an end and the 307200-byte run without one
        // both get the too-long reply.
        QByteArray bytes;
        QString reply;
    } cases[] = {
        {"CS_FOO 1\r\n", QStringLiteral("SS_INVALID_CMD 未知命令:CS_FOO")},
        {"CS_LIMITSPEED\r\n", QStringLiteral("SS_INVALID_CMD CS_LIMITSPEED,缺少终端号")},
        {"CS_GETDISTANCE 00000000000\r\n",
         QStringLiteral("SS_INVALID_CMD CS_GETDISTANCE,无权操作该车辆,00000000000")},
        {("SS_GPSINTERVAL " + t + ",abc\r\n").toLatin1(),
         QStringLiteral("SS_INVALID_CMD SS_GPSINTERVAL,时间间隔无效")},
        {("SS_GPSINTERVAL " + t + ",0\r\n").toLatin1(),
         QStringLiteral("SS_INVALID_CMD SS_GPSINTERVAL,时间间隔无效")},
        {("CS_SETPAR " + t + ",xyz\r\n").toLatin1(), QStringLiteral("SS_INVALID_CMD CS_SETPAR,参数格式错误")},
        {("CS_SETPAR_PUB " + t + ",0057|4=XYZ\r\n").toLatin1(),
         QStringLiteral("SS_INVALID_CMD CS_SETPAR_PUB,参数值无效")},
        {("CS_SETAREA " + t + ",5,X,1,2,3,4,30,sp\r\n").toLatin1(),
         QStringLiteral("SS_INVALID_CMD CS_SETAREA,区域参数无效")},
        {("CS_SETAREAS " + t + ",9,1;\r\n").toLatin1(),
         QStringLiteral("SS_INVALID_CMD CS_SETAREAS,围栏操作无效")},
        {("CS_GETPIC " + t + ",0,9\r\n").toLatin1(), QStringLiteral("SS_INVALID_CMD CS_GETPIC,拍照参数无效")},
        {"CS_GPRSMSG \x81\x20\r\n", QStringLiteral("SS_INVALID_CMD 无效的GBK文本")},
        {("CS_SETPAR " + t + ",0029=2147483647\r\n").toLatin1(),
         QStringLiteral("SS_INVALID_CMD CS_SETPAR,参数值超出范围")},
        {("CS_SETPAR_PUB " + t + ",0055|4=FFFFFFFF\r\n").toLatin1(),
         QStringLiteral("SS_INVALID_CMD CS_SETPAR_PUB,参数值超出范围")},
        {("CS_SETPAR " + t + ",0055=-5\r\n").toLatin1(),
         QStringLiteral("SS_INVALID_CMD CS_SETPAR,参数值超出范围")},
        // Too few fields, one rule for every command.
        {("CS_GPRSMSG " + t + "\r\n").toLatin1(), QStringLiteral("SS_INVALID_CMD CS_GPRSMSG,缺少调度信息")},
        {("CS_SETAREA " + t + ",5,O\r\n").toLatin1(),
         QStringLiteral("SS_INVALID_CMD CS_SETAREA,区域参数无效")},
        {("CS_GETPIC " + t + "\r\n").toLatin1(), QStringLiteral("SS_INVALID_CMD CS_GETPIC,拍照参数无效")},
        {("CS_SETPAR " + t + "\r\n").toLatin1(), QStringLiteral("SS_INVALID_CMD CS_SETPAR,没有参数")},
        {"CS_CHECKSTATIONRES 1\r\n", QStringLiteral("SS_INVALID_CMD CS_CHECKSTATIONRES,参数错误")},
        {QByteArray("CS_\0FOO\x01\x1b 1\r\n", 13), QStringLiteral("SS_INVALID_CMD 未知命令:CS_?FOO??")},
        {QByteArray("CS_GETDISTANCE 1\0\r\n", 19),
         QStringLiteral("SS_INVALID_CMD CS_GETDISTANCE,无权操作该车辆,1?")},
        {"\xFF\xFF\xFF\r\n", QStringLiteral("SS_INVALID_CMD 无效的GBK文本")},
        {QByteArray(70 * 1024, 'A') + "\r\n", QStringLiteral("SS_INVALID_CMD 命令行过长")},
        {QByteArray(300 * 1024, 'B'), QStringLiteral("SS_INVALID_CMD 命令行过长")},
    };
    for (const Case &k : cases) {
        c.sendRaw(k.bytes);
        const auto reply = c.waitFor(QStringLiteral("SS_INVALID_CMD"));
        // left(40) keeps the failure message short for the very large cases.
        ASSERT_TRUE(reply.has_value()) << k.bytes.left(40).toStdString();
        EXPECT_EQ(*reply, k.reply) << k.bytes.left(40).toStdString();
    }
    // The endless line is still being skipped; its end comes, then the link works as before.
    c.sendRaw("BBBB\r\nCS_CONTEST\r\n");
    EXPECT_TRUE(c.waitFor(QStringLiteral("CS_CONTEST")).has_value());
}

TEST(LinkLoad, ConsoleThatDoesNotReadIsDroppedAndOthersKeepReceiving)
{
    // Many vehicles reporting every second and a small backlog bound: the console that
    // never reads passes the bound within seconds. The bound still holds the whole vehicle
    // list (about 600 KB), so a console that reads is never dropped by the list burst, even
    // on a busy machine.
    ServerUnderTest s([](FleetServer::Options &o) {
        // 3000 vehicles reporting every second, with a 1 MB bound on the bytes queued for one
        // console.
        o.vehicles = 3000;
        o.intervalSec = 1;
        o.maxBacklogBytes = 1024 * 1024;
    });
    const QString admin = s.password(QStringLiteral("admin"));
    // Counts emissions of slowConsoleDropped; exactly one, for the stalled console, is expected.
    QSignalSpy dropped(&s.server->linkServer(), &LinkServer::slowConsoleDropped);

    // With its reading stopped, the kernel buffers of this socket fill, and the bytes the server
    // queues for it keep growing until they pass the bound.
    LinkClient stalled;
    stalled.socket().setReadBufferSize(4096); // Qt stops reading from the kernel when full
    ASSERT_TRUE(stalled.connectTo(s.server->linkPort()));
    // The stalled console logs in but never reads its reply, the list or any report.
    stalled.send(loginLine(QStringLiteral("admin"), admin));

    LinkClient reader;
    ASSERT_TRUE(reader.connectTo(s.server->linkPort()));
    loginAndReadList(reader, QStringLiteral("admin"), admin);

    // Keep reading on the good console while waiting for the other to be dropped.
    int reports = 0;
    QElapsedTimer t;
    t.start();
    // Runs until the drop or 60 s. readLine(200) keeps draining the reader's socket, so only the
    // stalled console passes the bound.
    while (dropped.isEmpty() && t.elapsed() < 60000) {
        if (const auto line = reader.readLine(200); line && line->startsWith(QLatin1String("SS_GPSPOS")))
            ++reports;
    }
    ASSERT_EQ(dropped.size(), 1);
    EXPECT_GT(reports, 0);
    // After the drop, only the reader's session remains.
    EXPECT_TRUE(QTest::qWaitFor([&] { return s.server->linkServer().sessionCount() == 1; }, 5000));
    // The reader still gets reports after the drop.
    EXPECT_TRUE(reader.waitFor(QStringLiteral("SS_GPSPOS"), 5000).has_value());
    EXPECT_EQ(reader.socket().state(), QAbstractSocket::ConnectedState);
}

TEST(LinkOffline, VehiclesGoOffLineAndComeBack)
{
    ServerUnderTest s([](FleetServer::Options &o) {
        o.vehicles = 20;
        o.intervalSec = 1;
        // Off-line vehicles are announced to consoles as CS_DOFFLINE lines.
        o.simulation.offlineChance = 0.2;
    });
    LinkClient c;
    ASSERT_TRUE(c.connectTo(s.server->linkPort()));
    loginAndReadList(c, QStringLiteral("admin"), s.password(QStringLiteral("admin")));
    const auto off = c.waitFor(QStringLiteral("CS_DOFFLINE "), 10000);
    ASSERT_TRUE(off.has_value());
    // "CS_DOFFLINE " is twelve characters, so mid(12) is the terminal number, which must be a
    // simulated terminal.
    const QString t = off->mid(12);
    EXPECT_GE(s.server->simulator().indexOf(t), 0);
    // Locating it brings it back at once.
    c.send(QStringLiteral("CS_GETDISTANCE ") + t);
    bool back = false;
    // Waits for up to 500 position reports, each up to 5 s, until one names t.
    for (int i = 0; i < 500 && !back; ++i) {
        const auto line = c.waitFor(QStringLiteral("SS_GPSPOS "), 5000);
        ASSERT_TRUE(line.has_value());
        back = line->mid(10).split(QLatin1Char(',')).value(1) == t;
    }
    EXPECT_TRUE(back);
}

TEST(LinkDemo, AlarmRateRaisesEveryKindAndCancelClearsIt)
{
    ServerUnderTest s([](FleetServer::Options &o) {
        o.vehicles = 30;
        o.intervalSec = 3600; // only the raised alarms report
        o.simulation.alarmChance = 0;
        o.simulation.offlineChance = 0;
        o.simulation.alarmsPerMinute = 600; // one every 100 ms
    });
    LinkClient c;
    ASSERT_TRUE(c.connectTo(s.server->linkPort()));
    loginAndReadList(c, QStringLiteral("admin"), s.password(QStringLiteral("admin")));
    // Field 9 of a report carries the alarm kind. Every kind listed by demoAlarmKinds must be
    // seen.
    const QStringList kinds = Simulator::demoAlarmKinds();
    QSet<QString> seen;
    QString alarmedTerminal;
    // Reads up to 400 reports, stopping once every kind has been seen. alarmedTerminal ends as the
    // terminal of the last alarm seen.
    for (int i = 0; i < 400 && seen.size() < kinds.size(); ++i) {
        const auto line = c.waitFor(QStringLiteral("SS_GPSPOS "), 5000);
        ASSERT_TRUE(line.has_value());
        const QStringList f = line->mid(10).split(QLatin1Char(','));
        if (kinds.contains(f.value(9))) {
            seen.insert(f.value(9));
            alarmedTerminal = f.value(1);
        }
    }
    EXPECT_EQ(seen.size(), kinds.size()) << seen.values().join(QLatin1Char(' ')).toStdString();

    // Acknowledged on the terminal, the next report of that vehicle carries no manual alarm.
    ASSERT_FALSE(alarmedTerminal.isEmpty());
    const int index = s.server->simulator().indexOf(alarmedTerminal);
    ASSERT_GE(index, 0);
    c.send(QStringLiteral("CS_CANCELALARM ") + alarmedTerminal);
    ASSERT_TRUE(c.waitFor(QStringLiteral("SC_REPLAY ") + alarmedTerminal + QStringLiteral(",报警已解除")).has_value());
    // Reads back the simulator's own record of that terminal: the cancel has emptied its
    // manualAlarm.
    EXPECT_TRUE(s.server->simulator().terminals()[index].manualAlarm.isEmpty());
}

TEST(LinkDemo, StationChecksReachConsolesAndAnswersAreTaken)
{
    ServerUnderTest s([](FleetServer::Options &o) {
        o.vehicles = 3;
        // A one-second check interval, so a check arrives within the 5 s wait.
        o.stationCheckIntervalSec = 1;
    });
    LinkClient c;
    ASSERT_TRUE(c.connectTo(s.server->linkPort()));
    loginAndReadList(c, QStringLiteral("admin"), s.password(QStringLiteral("admin")));
    const auto check = c.waitFor(QStringLiteral("SC_CHECKSTATION "), 5000);
    ASSERT_TRUE(check.has_value());
    // "SC_CHECKSTATION " is sixteen characters. The rest is three fields: a check number of at
    // least 1, then two texts in Cipher hex.
    const QStringList f = check->mid(16).split(QLatin1Char(','));
    ASSERT_EQ(f.size(), 3);
    const Cipher cipher;
    EXPECT_GE(f[0].toInt(), 1);
    EXPECT_EQ(cipher.DecryptHex(f[1]), QStringLiteral("值班长"));
    EXPECT_TRUE(cipher.DecryptHex(f[2]).contains(QStringLiteral("查岗")));
    // The answer carries the check number and the encrypted reply text; SC_OK confirms it was
    // taken.
    c.send(QStringLiteral("CS_CHECKSTATIONRES ") + f[0] + QLatin1Char(',')
           + cipher.EncryptHex(QStringLiteral("张三在岗")).value());
    EXPECT_TRUE(c.waitFor(QStringLiteral("SC_OK")).has_value());
}

namespace {

// Collects fleetd's log entries while it lives (and keeps them off the test output).
class LogCapture
{
public:
    // Clearing first means count sees only entries logged while this capture lives. s_lines is
    // static so that the handler, a capture-less lambda converted to a plain function pointer, can
    // reach it.
    LogCapture()
    {
        s_lines.clear();
        m_previous = qInstallMessageHandler(
            [](QtMsgType, const QMessageLogContext &, const QString &text) { s_lines.append(text); });
    }
    // Puts back whichever handler was active before, so later tests log as usual.
    ~LogCapture() { qInstallMessageHandler(m_previous); }
    // Counts the captured entries that contain part anywhere in their text.
    static qsizetype count(const QString &part)
    {
        return std::count_if(s_lines.cbegin(), s_lines.cend(),
                             [&](const QString &l) { return l.contains(part); });
    }

private:
    static inline QStringList s_lines;
    QtMessageHandler m_previous;
};

} // namespace

TEST(LinkBounds, ConnectionsBeforeLoginAreBounded)
{
    ServerUnderTest s([](FleetServer::Options &o) {
        o.vehicles = 3;
        // A connection that has not logged in within 400 ms is closed.
        o.link.loginTimeoutMs = 400;
    });
    // Silent: closed by the login time-out.
    {
        LinkClient c;
        ASSERT_TRUE(c.connectTo(s.server->linkPort()));
        EXPECT_TRUE(c.waitForDisconnect(5000));
    }
    // Chatty: eight lines are answered, the ninth ends the connection. (Read as the bytes
    // arrive: the answers come just before the close.)
    {
        // A bare QTcpSocket appends whatever arrives on each readyRead, so the eight answers are
        // kept even though the close follows right behind them.
        QTcpSocket c;
        QByteArray got;
        QObject::connect(&c, &QTcpSocket::readyRead, [&] { got += c.readAll(); });
        c.connectToHost(QHostAddress::LocalHost, s.server->linkPort());
        ASSERT_TRUE(c.waitForConnected(5000));
        // Nine CS_CONTEST lines in a single write.
        c.write(QByteArray("CS_CONTEST\r\n").repeated(9));
        EXPECT_TRUE(QTest::qWaitFor([&] { return c.state() == QAbstractSocket::UnconnectedState; }, 5000));
        // The expected bytes are the GBK form of the log-in-first refusal plus CRLF, repeated
        // eight times.
        EXPECT_EQ(got, (Gbk::encode(QStringLiteral("SS_INVALID_CMD 请先登录")) + "\r\n").repeated(8));
    }
    // A console that logs in in time stays past the time-out.
    {
        LinkClient c;
        ASSERT_TRUE(c.connectTo(s.server->linkPort()));
        loginAndReadList(c, QStringLiteral("admin"), s.password(QStringLiteral("admin")));
        // 800 ms is twice the login time-out, yet the logged-in console is still answered
        // afterwards.
        QTest::qWait(800);
        c.send(QStringLiteral("CS_CONTEST"));
        EXPECT_TRUE(c.waitFor(QStringLiteral("CS_CONTEST")).has_value());
    }
}

TEST(LinkBounds, ConnectionsAreCappedPerAddressAndInTotal)
{
    // The first case caps connections per address at 3, the second caps the total at 3. All
    // clients connect from the local address, so either cap is reached by the fourth connection.
    struct Case
    {
        int perAddress, total;
    } cases[] = {{3, 100}, {100, 3}};
    for (const Case &k : cases) {
        ServerUnderTest s([&](FleetServer::Options &o) {
            o.vehicles = 3;
            o.maxConnectionsPerAddress = k.perAddress;
            o.maxConnections = k.total;
        });
        std::vector<std::unique_ptr<LinkClient>> clients;
        for (int i = 0; i < 3; ++i) {
            clients.push_back(std::make_unique<LinkClient>());
            ASSERT_TRUE(clients.back()->connectTo(s.server->linkPort()));
            clients.back()->send(QStringLiteral("CS_CONTEST"));
            // Each of the first three is an ordinary session: its first command gets the
            // log-in-first refusal.
            EXPECT_EQ(clients.back()->readLine().value_or(QString()),
                      QStringLiteral("SS_INVALID_CMD 请先登录"));
        }
        LinkClient extra;
        ASSERT_TRUE(extra.connectTo(s.server->linkPort()));
        // The fourth gets the too-many-connections refusal and is then closed.
        EXPECT_EQ(extra.readLine().value_or(QString()), QStringLiteral("SS_INVALID_CMD 连接过多"));
        EXPECT_TRUE(extra.waitForDisconnect(5000));
        // A place that comes free is taken again.
        clients.front().reset();
        // Destroying the first client closes its socket. Once the server counts two sessions, the
        // freed place can be taken.
        ASSERT_TRUE(QTest::qWaitFor([&] { return s.server->linkServer().sessionCount() == 2; }, 5000));
        LinkClient again;
        ASSERT_TRUE(again.connectTo(s.server->linkPort()));
        again.send(QStringLiteral("CS_CONTEST"));
        EXPECT_EQ(again.readLine().value_or(QString()), QStringLiteral("SS_INVALID_CMD 请先登录"));
    }
}

TEST(LinkBounds, RepliesToAConsoleThatDoesNotReadAreBounded)
{
    // No reports at all: only the console's own requests (each reload answers the whole
    // vehicle list) fill its backlog.
    ServerUnderTest s([](FleetServer::Options &o) {
        o.vehicles = 40;
        // A one-day interval keeps position reports out of this test.
        o.intervalSec = 86400;
        o.maxBacklogBytes = 256 * 1024;
    });
    QSignalSpy dropped(&s.server->linkServer(), &LinkServer::slowConsoleDropped);
    LinkClient c;
    c.socket().setReadBufferSize(4096);
    ASSERT_TRUE(c.connectTo(s.server->linkPort()));
    const QString login = loginLine(QStringLiteral("admin"), s.password(QStringLiteral("admin")));
    // A CS_LOGINGETINFO line with the same credentials; each one is answered with the whole list
    // of 40 vehicles.
    const QString reload = QStringLiteral("CS_LOGINGETINFO ") + login.mid(11);
    QByteArray burst;
    // 2000 reloads go out in one burst. With a 4096-byte read buffer the client soon stops
    // reading, so the answers pile up past the 256 KB bound.
    for (int i = 0; i < 2000; ++i)
        burst += Gbk::encode(reload) + "\r\n";
    c.sendRaw(burst);
    // wait() only notices an emission after it starts, so the isEmpty check covers a drop
    // signalled before the wait began.
    EXPECT_TRUE(dropped.wait(20000) || !dropped.isEmpty());
    EXPECT_TRUE(c.waitForDisconnect(5000));
}

TEST(LinkBounds, LogEntriesPerConnectionAreRateLimited)
{
    LogCapture log;
    ServerUnderTest s([](FleetServer::Options &o) {
        o.vehicles = 3;
        // At most five log entries per second for one connection.
        o.link.maxLogEntriesPerSecond = 5;
    });
    QElapsedTimer t;
    t.start();
    {
        LinkClient c;
        ASSERT_TRUE(c.connectTo(s.server->linkPort()));
        loginAndReadList(c, QStringLiteral("admin"), s.password(QStringLiteral("admin")));
        QByteArray burst;
        // 300 unknown commands in one burst. Each one is still answered, although most of their
        // log entries are held back.
        for (int i = 0; i < 300; ++i)
            burst += "CS_FOO " + QByteArray::number(i) + "\r\n";
        c.sendRaw(burst);
        // Every line is still answered.
        ASSERT_TRUE(c.waitFor(QStringLiteral("SS_INVALID_CMD 未知命令:CS_FOO"), 5000).has_value());
        // waitFor has already taken the first answer, so counting starts at 1 and reads the other
        // 299.
        int answered = 1;
        while (answered < 300 && c.readLine(5000))
            ++answered;
        EXPECT_EQ(answered, 300);
    }
    // Waits for the session to end before the captured entries are counted.
    ASSERT_TRUE(QTest::qWaitFor([&] { return s.server->linkServer().sessionCount() == 0; }, 5000));
    // The run spans elapsed/1000 + 1 one-second windows; for example, 2300 ms gives 3 windows and
    // at most 15 entries. At least 5 must appear, and at least one entry mentioning "log entries".
    const qint64 windows = t.elapsed() / 1000 + 1;
    EXPECT_LE(LogCapture::count(QStringLiteral("sent an unknown command")), 5 * windows);
    EXPECT_GE(LogCapture::count(QStringLiteral("sent an unknown command")), 5);
    EXPECT_GE(LogCapture::count(QStringLiteral("log entries")), 1);
}

TEST(LinkPasswords, EveryCheckedLoginCostsOneHashNamedOrNot)
{
    ServerUnderTest s([](FleetServer::Options &o) { o.vehicles = 3; });
    // hashesStarted counts the password checks the authenticator has begun.
    Authenticator &auth = s.server->authenticator();
    struct Case
    {
        QString user, password;
        QString reply;
    } cases[] = {
        {QStringLiteral("nobody"), QStringLiteral("guess"), QStringLiteral("CS_LOGINREPLAY 1")},
        {QStringLiteral("admin"), QStringLiteral("guess"), QStringLiteral("CS_LOGINREPLAY 1")},
        {QStringLiteral("viewer"), s.password(QStringLiteral("viewer")),
         QStringLiteral("CS_LOGINREPLAY 2,3,1")},
    };
    // An unknown name, a wrong password and a right password each raise the count by exactly one.
    for (const Case &k : cases) {
        const int before = auth.hashesStarted();
        LinkClient c;
        ASSERT_TRUE(c.connectTo(s.server->linkPort()));
        c.send(loginLine(k.user, k.password));
        EXPECT_EQ(c.readLine().value_or(QString()), k.reply) << k.user.toStdString();
        EXPECT_EQ(auth.hashesStarted(), before + 1) << k.user.toStdString();
    }
}

TEST(LinkPasswords, AnAddressOverItsFailureBudgetIsRefusedWithoutHashing)
{
    // Three failures use up the budget, and the first back-off of 60 s outlasts the whole test.
    ServerUnderTest s([](FleetServer::Options &o) {
        o.vehicles = 3;
        o.auth.failureBudget = 3;
        o.auth.firstBackoffMs = 60000;
    });
    Authenticator &auth = s.server->authenticator();
    for (int i = 0; i < 3; ++i) {
        LinkClient c;
        ASSERT_TRUE(c.connectTo(s.server->linkPort()));
        c.send(loginLine(QStringLiteral("admin"), QStringLiteral("guess%1").arg(i)));
        EXPECT_EQ(c.readLine().value_or(QString()), QStringLiteral("CS_LOGINREPLAY 1"));
    }
    // The hash count after the three failures; nothing that follows may raise it.
    const int hashes = auth.hashesStarted();
    // Even the right password is not checked now, on the link or over HTTP.
    LinkClient c;
    ASSERT_TRUE(c.connectTo(s.server->linkPort()));
    c.send(loginLine(QStringLiteral("admin"), s.password(QStringLiteral("admin"))));
    EXPECT_EQ(c.readLine().value_or(QString()), QStringLiteral("CS_LOGINREPLAY 1"));
    const Cipher cipher;
    QNetworkAccessManager nam;
    // Query Q001 over HTTP with the user name and password in Cipher hex. The GBK answer must
    // contain the try-again-later message.
    QNetworkReply *reply = nam.get(QNetworkRequest(
        QUrl(QStringLiteral("http://127.0.0.1:%1/dbserver/QueryServer?QueryNum=Q001&UserName=%2&PassWord=%3")
                 .arg(s.server->httpPort())
                 .arg(cipher.EncryptHex(QStringLiteral("admin")).value(),
                      cipher.EncryptHex(s.password(QStringLiteral("admin"))).value()))));
    QSignalSpy done(reply, &QNetworkReply::finished);
    ASSERT_TRUE(done.wait(5000));
    EXPECT_TRUE(Gbk::decode(reply->readAll()).contains(QStringLiteral("请稍后再试")));
    reply->deleteLater();
    EXPECT_EQ(auth.hashesStarted(), hashes);
}

TEST(LinkPasswords, HeartbeatsAreAnsweredWhileALoginIsHashed)
{
    ServerUnderTest s([](FleetServer::Options &o) { o.vehicles = 3; });
    LinkClient watcher;
    ASSERT_TRUE(watcher.connectTo(s.server->linkPort()));
    loginAndReadList(watcher, QStringLiteral("admin"), s.password(QStringLiteral("admin")));

    // The hash check is held until the test lets it go.
    QSemaphore started, release;
    // The verifier signals started when a check begins, then blocks until released or for 3 s,
    // then verifies normally. The 3 s bound lets a held check finish even if the test never
    // releases it.
    s.server->authenticator().setVerifier([&](const QString &password, const QString &stored) {
        started.release();
        release.tryAcquire(1, 3000);
        return PasswordHash::verify(password, stored);
    });
    LinkClient guesser;
    ASSERT_TRUE(guesser.connectTo(s.server->linkPort()));
    guesser.send(loginLine(QStringLiteral("dispatch"), QStringLiteral("guess")));
    // Once the guesser's check has begun and is held, the watcher's heartbeat must still be
    // answered.
    ASSERT_TRUE(QTest::qWaitFor([&] { return started.tryAcquire(); }, 5000));
    watcher.send(QStringLiteral("CS_CONTEST"));
    EXPECT_TRUE(watcher.waitFor(QStringLiteral("CS_CONTEST"), 2000).has_value());
    // readLine(0) looks for a line without waiting.
    EXPECT_FALSE(guesser.readLine(0).has_value()); // still being checked
    release.release();
    EXPECT_EQ(guesser.readLine().value_or(QString()), QStringLiteral("CS_LOGINREPLAY 1"));

    // A client that leaves while its login is checked gets no answer and breaks nothing.
    LinkClient leaver;
    ASSERT_TRUE(leaver.connectTo(s.server->linkPort()));
    leaver.send(loginLine(QStringLiteral("viewer"), s.password(QStringLiteral("viewer"))));
    ASSERT_TRUE(QTest::qWaitFor([&] { return started.tryAcquire(); }, 5000));
    // abort drops the connection at once, while its check is still held.
    leaver.socket().abort();
    // Two sessions remain: the watcher and the guesser.
    ASSERT_TRUE(QTest::qWaitFor([&] { return s.server->linkServer().sessionCount() == 2; }, 5000));
    // Releasing lets the held check finish for a session that is already gone. The 200 ms wait
    // gives it time to complete before the watcher is tried again.
    release.release();
    QTest::qWait(200);
    watcher.send(QStringLiteral("CS_CONTEST"));
    EXPECT_TRUE(watcher.waitFor(QStringLiteral("CS_CONTEST"), 2000).has_value());
}
