// fleetd in front of real vehicle terminals: a terminal written here, frame by frame from the
// protocol's tables (not fleetd's codec or simulator), registers with the SIM card number of a
// vehicle, authenticates, reports, and answers a console's commands (locate, dispatch text,
// parameters, fences, photos); bad frames and a second connection of the same terminal are
// handled as a mobile link needs; a photo comes in many packages; a code outlives a restart.
#include "pgcluster.h"
#include "serverfixture.h"
#include "terminalkit.h"

#include "app/cipher.h"
#include "app/gbk.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QTcpSocket>
#include <QTest>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <mutex>
#include <optional>

namespace {

using namespace TerminalKit;

// A console logged in as the administrator, its vehicle list read.
std::unique_ptr<LinkClient> adminConsole(ServerUnderTest &s)
{
    auto console = std::make_unique<LinkClient>();
    EXPECT_TRUE(console->connectTo(s.server->linkPort()));
    console->send(loginLine(QStringLiteral("admin"), s.password(QStringLiteral("admin"))));
    EXPECT_TRUE(console->waitFor(QStringLiteral("CS_LOGINEND"), 10000).has_value());
    return console;
}

QByteArray hex(const char *text)
{
    return QByteArray::fromHex(QByteArray(text).replace(' ', ""));
}

QString hex8(int id)
{
    return QStringLiteral("%1").arg(id, 8, 16, QLatin1Char('0'));
}

} // namespace

TEST(Terminals, ARealTerminalRegistersReportsAndAnswersTheConsole)
{
    // As in production: no simulated terminals, positions only from the real ones.
    ServerUnderTest s([](FleetServer::Options &o) {
        o.jt808Port = 0;
        o.vehicles = 5;
        o.simulate = false;
    });
    ASSERT_GT(s.server->jt808Port(), 0);
    const Store::Vehicle v = s.server->store().vehicles().value(0);
    const QByteArray phone = v.sim.trimmed().toLatin1().rightJustified(12, '0');
    ASSERT_EQ(phone.size(), 12) << v.sim.toStdString();

    // A number no vehicle has: the standard refusal "no such terminal" (4), no code.
    {
        TestTerminal stranger("013999999999");
        ASSERT_TRUE(stranger.connectTo(s.server->jt808Port()));
        const quint16 flow = stranger.send(0x0100, registrationBody(QStringLiteral("豫Z99999")));
        const auto answer = stranger.nextOf(0x8100);
        ASSERT_TRUE(answer.has_value());
        EXPECT_EQ(get16(answer->body, 0), flow);
        EXPECT_EQ(int(quint8(answer->body[2])), 4);
        EXPECT_EQ(answer->body.size(), 3);
        // Nothing else is taken before an authentication.
        const quint16 hb = stranger.send(0x0002, QByteArray());
        expectReply(stranger.nextOf(0x8001), hb, 0x0002, 1);
    }

    TestTerminal t(phone);
    ASSERT_TRUE(t.connectTo(s.server->jt808Port()));
    // Garbage before the first flag, and a frame whose check code is wrong: skipped.
    t.sendRaw(QByteArray("garbage\x01\x02", 9));
    QByteArray bad = frame(0x0002, phone, 99, QByteArray());
    bad[bad.size() - 2] = char(bad[bad.size() - 2] ^ 0x55);
    t.sendRaw(bad);
    const quint16 reg = t.send(0x0100, registrationBody(v.plate));
    const auto registered = t.nextOf(0x8100);
    ASSERT_TRUE(registered.has_value());
    EXPECT_EQ(get16(registered->body, 0), reg);
    ASSERT_EQ(int(quint8(registered->body[2])), 0);
    const QByteArray code = registered->body.mid(3);
    ASSERT_FALSE(code.isEmpty());

    // A wrong code is refused; the right one is taken.
    const quint16 wrong = t.send(0x0102, code + "X");
    expectReply(t.nextOf(0x8001), wrong, 0x0102, 1);

    LinkClient console;
    ASSERT_TRUE(console.connectTo(s.server->linkPort()));
    console.send(loginLine(QStringLiteral("admin"), s.password(QStringLiteral("admin"))));
    ASSERT_TRUE(console.waitFor(QStringLiteral("CS_LOGINEND"), 10000).has_value());
    // Before its terminal is on line, a command is refused at once, never answered by fleetd.
    console.send(QStringLiteral("CS_GETDISTANCE ") + v.terminal);
    const auto early = console.waitFor(QStringLiteral("SS_INVALID_CMD CS_GETDISTANCE"));
    ASSERT_TRUE(early.has_value());
    EXPECT_TRUE(early->contains(QStringLiteral("终端不在线")));

    const quint16 auth = t.send(0x0102, code);
    expectReply(t.nextOf(0x8001), auth, 0x0102, 0);
    const quint16 hb = t.send(0x0002, QByteArray());
    expectReply(t.nextOf(0x8001), hb, 0x0002, 0);

    // A report with the overspeed bit: the console gets it as its report line, with the alarm.
    const quint16 loc = t.send(0x0200, locationBody(0x2, 34.757812, 113.623456, 523, 90, 12345));
    expectReply(t.nextOf(0x8001), loc, 0x0200, 0);
    const auto report = console.waitFor(QStringLiteral("SS_GPSPOS ") + v.plate + QLatin1Char(',') + v.terminal
                                        + QLatin1Char(','));
    ASSERT_TRUE(report.has_value());
    const QStringList f = report->mid(10).split(QLatin1Char(','));
    EXPECT_EQ(f.value(3), QStringLiteral("113.623456"));
    EXPECT_EQ(f.value(4), QStringLiteral("34.757812"));
    EXPECT_EQ(f.value(5), QStringLiteral("52.3"));
    EXPECT_EQ(f.value(7), QStringLiteral("1234.5"));
    EXPECT_EQ(f.value(9), QStringLiteral("超速报警"));
    // The vehicle's alarms are the terminal's: the simulation raises none of its own on it.
    EXPECT_FALSE(s.server->simulator().raiseAlarm(s.server->simulator().indexOfVehicle(v.id),
                                                  QStringLiteral("手动报警"), QDateTime::currentMSecsSinceEpoch()));

    // The console's locate goes to the terminal as a location query; its answer is a report.
    console.send(QStringLiteral("CS_GETDISTANCE ") + v.terminal);
    const auto query = t.nextOf(0x8201);
    ASSERT_TRUE(query.has_value());
    QByteArray answer;
    put16(answer, query->flow);
    answer += locationBody(0, 34.8, 113.7, 0, 0, 12346);
    t.send(0x0201, answer);
    const auto located = console.waitFor(QStringLiteral("SS_GPSPOS ") + v.plate + QLatin1Char(','));
    ASSERT_TRUE(located.has_value());
    EXPECT_EQ(located->mid(10).split(QLatin1Char(',')).value(3), QStringLiteral("113.700000"));

    // A dispatch text goes as GBK; the terminal's general reply comes back as a readable answer.
    const Cipher cipher;
    console.send(QStringLiteral("CS_GPRSMSG %1,%2").arg(v.terminal, cipher.EncryptHex(QStringLiteral("请回场")).value()));
    const auto text = t.nextOf(0x8300);
    ASSERT_TRUE(text.has_value());
    EXPECT_EQ(text->body.mid(1), Gbk::encode(QStringLiteral("请回场")));
    QByteArray ok;
    put16(ok, text->flow);
    put16(ok, 0x8300);
    ok += char(0);
    t.send(0x0001, ok);
    EXPECT_TRUE(console.waitFor(QStringLiteral("SC_REPLAY ") + v.terminal + QStringLiteral(",调度信息已送达终端"))
                    .has_value());

    // The report interval as the parameter 0x0029: count BYTE, id DWORD, length BYTE, value DWORD.
    console.send(QStringLiteral("SS_GPSINTERVAL %1,30").arg(v.terminal));
    const auto params = t.nextOf(0x8103);
    ASSERT_TRUE(params.has_value());
    EXPECT_EQ(params->body.toHex(), QByteArray("01" "00000029" "04" "0000001e"));
    QByteArray taken;
    put16(taken, params->flow);
    put16(taken, 0x8103);
    taken += char(0);
    t.send(0x0001, taken);
    EXPECT_TRUE(console.waitFor(QStringLiteral("SC_REPLAY ") + v.terminal + QStringLiteral(",设置时间间隔成功(30秒)"))
                    .has_value());
    // A terminal that says it cannot: the consoles are told so.
    console.send(QStringLiteral("CS_LIMITSPEED %1,90,10").arg(v.terminal));
    const auto limit = t.nextOf(0x8103);
    ASSERT_TRUE(limit.has_value());
    EXPECT_EQ(limit->body.toHex(), QByteArray("02" "00000055" "04" "0000005a" "00000056" "04" "0000000a"));
    QByteArray unsupported;
    put16(unsupported, limit->flow);
    put16(unsupported, 0x8103);
    unsupported += char(3);
    t.send(0x0001, unsupported);
    EXPECT_TRUE(console.waitFor(QStringLiteral("SC_REPLAY ") + v.terminal + QStringLiteral(",限速设置失败:终端不支持"))
                    .has_value());

    // The same terminal again over a new link while the old one still looks open: the new one
    // wins and the old one is closed.
    TestTerminal again(phone);
    ASSERT_TRUE(again.connectTo(s.server->jt808Port()));
    const quint16 auth2 = again.send(0x0102, code);
    expectReply(again.nextOf(0x8001), auth2, 0x0102, 0);
    EXPECT_TRUE(t.closedByServer(5000));
    const quint16 hb2 = again.send(0x0002, QByteArray());
    expectReply(again.nextOf(0x8001), hb2, 0x0002, 0);

    // Deregistration: off line for the consoles, and the code is gone.
    const quint16 bye = again.send(0x0003, QByteArray());
    expectReply(again.nextOf(0x8001), bye, 0x0003, 0);
    EXPECT_TRUE(console.waitFor(QStringLiteral("CS_DOFFLINE ") + v.terminal).has_value());
    console.send(QStringLiteral("CS_GETDISTANCE ") + v.terminal);
    const auto offline = console.waitFor(QStringLiteral("SS_INVALID_CMD CS_GETDISTANCE"));
    ASSERT_TRUE(offline.has_value());
    EXPECT_TRUE(offline->contains(QStringLiteral("终端不在线")));
}

TEST(Terminals, ConsoleCommandsReachARealTerminalAndItsAnswersReachTheConsole)
{
    ServerUnderTest s([](FleetServer::Options &o) {
        o.jt808Port = 0;
        o.vehicles = 5;
        o.simulate = false;
        o.link.terminalAnswerTimeoutMs = 1500; // the case without an answer waits this long
    });
    const Store::Vehicle v = s.server->store().vehicles().value(0);
    const Store::Vehicle silent = s.server->store().vehicles().value(1); // its terminal never connects
    // One fence of each shape, as the fence editor stores them.
    const auto addFence = [&](int areaType, const char *points, int alarmType, const char *speed,
                              int speedTime) {
        Fencing::Fence f;
        f.name = QStringLiteral("围栏%1").arg(areaType);
        f.areaType = areaType;
        f.points = QLatin1String(points);
        f.alarmType = alarmType;
        f.speed = QLatin1String(speed);
        f.speedTime = speedTime;
        f.companyId = v.companyId;
        f.id = s.server->store().saveFence(f);
        EXPECT_GT(f.id, 0);
        s.server->simulator().setFence(f);
        return f.id;
    };
    const int circle = addFence(1, "500;113.5,34.5", 8 | 32, "", 0);         // alarms to the platform
    const int rectangle = addFence(0, "113.5,34.8;113.7,34.6", 2, "60", 10); // speed limit
    const int polygon = addFence(2, "113.5,34.5;113.6,34.5;113.55,34.6;", 0, "", 0);
    const int route = addFence(3, "113.5,34.5;113.6,34.6;", 0, "", 0);

    QByteArray code;
    const auto t = onLine(s.server->jt808Port(), v, &code);
    ASSERT_TRUE(t);
    const auto console = adminConsole(s);

    // The terminal's answers to a message of fleetd.
    using Answer = std::function<void(TestTerminal &, const Message &)>;
    const auto reply = [](int result) -> Answer {
        return [result](TestTerminal &term, const Message &m) { term.answer(m, result); };
    };
    const Answer none;
    // 0x0104: reply flow WORD, count BYTE, parameters (id DWORD, length BYTE, value).
    const auto parameters = [](const QByteArray &items) -> Answer {
        return [items](TestTerminal &term, const Message &m) {
            QByteArray b;
            put16(b, m.flow);
            b += QByteArray::fromHex(items);
            term.send(0x0104, b);
        };
    };
    // 0x0805: reply flow WORD, result BYTE (2: no such channel).
    const auto camera = [](int result) -> Answer {
        return [result](TestTerminal &term, const Message &m) {
            QByteArray b;
            put16(b, m.flow);
            b += char(result);
            term.send(0x0805, b);
        };
    };
    struct Expected
    {
        quint16 id;
        QString body; // hexadecimal
        Answer answer;
    };
    struct Case
    {
        const char *what;
        QString line; // from the console; %1 the terminal number
        QList<Expected> messages;
        QString told; // the console's line
        const Store::Vehicle *vehicle = nullptr;
    };
    const QByteArray yuA12345 = Gbk::encode(QStringLiteral("豫A12345")).toHex();
    const Case cases[] = {
        {"plain parameters",
         QStringLiteral("CS_SETPAR %1,0056=30;0028=30"),
         {{0x8103,
           QStringLiteral("02"
                          "00000056"
                          "04"
                          "0000001e"
                          "00000028"
                          "04"
                          "0000001e"),
           reply(0)}},
         QStringLiteral("SC_REPLAY %1,参数设置成功(2项)")},
        {"typed parameters: a hexadecimal number, and hexadecimal fields of a terminal's own id",
         QStringLiteral("CS_SETPAR_PUB %1,;0057|4=3840;F0D7|0=00020000050000"),
         {{0x8103,
           QStringLiteral("02"
                          "00000057"
                          "04"
                          "00003840"
                          "0000f0d7"
                          "07"
                          "00020000050000"),
           reply(0)}},
         QStringLiteral("SC_REPLAY %1,参数设置成功(2项)")},
        {"parameters the terminal refuses",
         QStringLiteral("CS_SETPAR %1,0055=90"),
         {{0x8103,
           QStringLiteral("01"
                          "00000055"
                          "04"
                          "0000005a"),
           reply(1)}},
         QStringLiteral("SC_REPLAY %1,参数设置失败:终端执行失败(1)")},
        {"all parameters, answered with numbers and a text",
         QStringLiteral("CS_QUERYPAR %1"),
         {{0x8104, QString(),
           parameters("03"
                      "00000055"
                      "04"
                      "00000050"
                      "00000056"
                      "04"
                      "0000001e"
                      "00000083"
                      "08"
                      + yuA12345)}},
         QStringLiteral("SC_PARVALUE %1,0055=80;0056=30;0083=豫A12345")},
        {"listed parameters",
         QStringLiteral("CS_QUERYPAR %1,0055;0001"),
         {{0x8106,
           QStringLiteral("02"
                          "00000055"
                          "00000001"),
           parameters("02"
                      "00000055"
                      "04"
                      "0000005a"
                      "00000001"
                      "04"
                      "0000001e")}},
         QStringLiteral("SC_PARVALUE %1,0001=30;0055=90")},
        {"a fence of each shape",
         QStringLiteral("CS_SETAREAS %1,0,")
             + QStringLiteral("%1;%2;%3;%4;").arg(circle).arg(rectangle).arg(polygon).arg(route),
         {{0x8600,
           QStringLiteral("01"
                          "01")
               + hex8(circle)
               + QStringLiteral("0028"
                                "020e6da0"
                                "06c3df60"
                                "000001f4"),
           reply(0)},
          {0x8602,
           QStringLiteral("01"
                          "01")
               + hex8(rectangle)
               + QStringLiteral("0002"
                                "02130180"
                                "06c3df60"
                                "020ff440"
                                "06c6eca0"
                                "003c"
                                "0a"),
           reply(0)},
          {0x8604,
           hex8(polygon)
               + QStringLiteral("0000"
                                "0003"
                                "020e6da0"
                                "06c3df60"
                                "020e6da0"
                                "06c56600"
                                "020ff440"
                                "06c4a2b0"),
           reply(0)},
          {0x8606,
           hex8(route)
               + QStringLiteral("0000"
                                "0002"
                                "00000001"
                                "00000001"
                                "020e6da0"
                                "06c3df60"
                                "64"
                                "00"
                                "00000002"
                                "00000002"
                                "020ff440"
                                "06c56600"
                                "64"
                                "00"),
           reply(0)}},
         QStringLiteral("SC_REPLAY %1,围栏设置成功(4个)")},
        {"a fence the terminal cannot take",
         QStringLiteral("CS_SETAREAS %1,0,") + QStringLiteral("%1;").arg(circle),
         {{0x8600,
           QStringLiteral("01"
                          "01")
               + hex8(circle)
               + QStringLiteral("0028"
                                "020e6da0"
                                "06c3df60"
                                "000001f4"),
           reply(3)}},
         QStringLiteral("SC_REPLAY %1,围栏设置失败:终端不支持")},
        {"one fence removed, by its shape",
         QStringLiteral("CS_SETAREAS %1,3,") + QStringLiteral("%1;").arg(rectangle),
         {{0x8603, QStringLiteral("01") + hex8(rectangle), reply(0)}},
         QStringLiteral("SC_REPLAY %1,围栏删除成功(1个)")},
        {"every fence removed",
         QStringLiteral("CS_SETAREAS %1,3"),
         {{0x8601, QStringLiteral("00"), reply(0)},
          {0x8603, QStringLiteral("00"), reply(0)},
          {0x8605, QStringLiteral("00"), reply(0)},
          {0x8607, QStringLiteral("00"), reply(0)}},
         QStringLiteral("SC_REPLAY %1,围栏已全部删除")},
        {"an area alarm on leaving a rectangle",
         QStringLiteral("CS_SETAREA %1,5,O,113.5,34.8,113.7,34.6,30,sp"),
         {{0x8602,
           QStringLiteral("01"
                          "01"
                          "40000005"
                          "0030"
                          "02130180"
                          "06c3df60"
                          "020ff440"
                          "06c6eca0"),
           reply(0)}},
         QStringLiteral("SC_REPLAY %1,区域设置成功(5)")},
        {"a photo of a camera the terminal does not have",
         QStringLiteral("CS_GETPIC %1,1,2"),
         {{0x8801,
           QStringLiteral("02"
                          "0001"
                          "0000"
                          "00"
                          "03"
                          "05"
                          "80"
                          "40"
                          "40"
                          "80"),
           camera(2)}},
         QStringLiteral("SC_GETPIC_ERROR %1_1,无此摄像头")},
        {"no answer in time",
         QStringLiteral("CS_SETPAR %1,0001=60"),
         {{0x8103,
           QStringLiteral("01"
                          "00000001"
                          "04"
                          "0000003c"),
           none}},
         QStringLiteral("SC_REPLAY %1,参数设置失败:终端无应答")},
        {"a terminal off line",
         QStringLiteral("CS_QUERYPAR %1"),
         {},
         QStringLiteral("SS_INVALID_CMD CS_QUERYPAR,终端不在线,%1"),
         &silent},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const Store::Vehicle &target = c.vehicle ? *c.vehicle : v;
        console->send(c.line.arg(target.terminal));
        for (const Expected &e : c.messages) {
            const auto m = t->nextOf(e.id);
            ASSERT_TRUE(m.has_value()) << QStringLiteral("0x%1").arg(e.id, 4, 16).toStdString();
            EXPECT_EQ(m->body.toHex(), e.body.toLatin1());
            if (e.answer)
                e.answer(*t, *m);
        }
        const QString told = c.told.arg(target.terminal);
        const auto line = console->waitFor(told.section(QLatin1Char(','), 0, 0));
        ASSERT_TRUE(line.has_value());
        EXPECT_EQ(*line, told);
    }

    // A driver's card read by the terminal (0x0702, 2013): state 1, time BCD[6], read result 0,
    // name length BYTE, name, certificate BYTE[20], authority length BYTE, authority, valid
    // until BCD[4]. The consoles hear of it, and the driver-card query finds it.
    const QDateTime read = QDateTime::currentDateTime().addSecs(-60);
    QByteArray card("\x01", 1);
    card += bcd(read.toUTC().addSecs(8 * 3600).toString(QStringLiteral("yyMMddHHmmss")).toLatin1());
    card += char(0);
    const QByteArray name = Gbk::encode(QStringLiteral("张三"));
    card += char(name.size());
    card += name;
    card += QByteArray("110101199001011234").leftJustified(20, '\0');
    const QByteArray authority = Gbk::encode(QStringLiteral("郑州市交通局"));
    card += char(authority.size());
    card += authority;
    card += bcd("20301231");
    // Cut short, it is refused as a bad message and told to nobody.
    const quint16 cut = t->send(0x0702, card.left(12));
    expectReply(t->nextOf(0x8001), cut, 0x0702, 2);
    const quint16 cardFlow = t->send(0x0702, card);
    expectReply(t->nextOf(0x8001), cardFlow, 0x0702, 0);
    const auto driver = console->waitFor(QStringLiteral("SC_DRIVERINFO "));
    ASSERT_TRUE(driver.has_value());
    EXPECT_EQ(*driver, QStringLiteral("SC_DRIVERINFO %1,张三,110101199001011234,%2")
                           .arg(v.terminal, read.toString(QStringLiteral("yyyy-MM-dd_HH:mm:ss"))));
    EXPECT_TRUE(QTest::qWaitFor(
        [&] {
            bool found = false;
            s.server->store().driverCardEvents(
                read.addSecs(-5), read.addSecs(5), [&](const Store::DriverCardEvent &e) {
                    found = found
                            || (e.vehicleId == v.id && e.driver == QStringLiteral("张三")
                                && e.card == QStringLiteral("110101199001011234"));
                    return true;
                });
            return found;
        },
        5000));
}

TEST(Terminals, APhotoInManyPackagesWithOneMissingIsAskedForStoredAndAnnounced)
{
    ServerUnderTest s([](FleetServer::Options &o) {
        o.jt808Port = 0;
        o.vehicles = 5;
        o.simulate = false;
    });
    const Store::Vehicle v = s.server->store().vehicles().value(0);
    QByteArray code;
    const auto t = onLine(s.server->jt808Port(), v, &code);
    ASSERT_TRUE(t);
    const auto console = adminConsole(s);

    // Channel 0 of the console is the terminal's camera 1; size index 2 is 800x600 (3).
    console->send(QStringLiteral("CS_GETPIC %1,0,2").arg(v.terminal));
    const auto command = t->nextOf(0x8801);
    ASSERT_TRUE(command.has_value());
    EXPECT_EQ(command->body.toHex(), QByteArray("01"
                                                "0001"
                                                "0000"
                                                "00"
                                                "03"
                                                "05"
                                                "80"
                                                "40"
                                                "40"
                                                "80"));
    // The camera's answer: reply flow, result 0, one media id (7).
    QByteArray taken;
    put16(taken, command->flow);
    taken += char(0);
    put16(taken, 1);
    put32(taken, 7);
    t->send(0x0805, taken);
    // The media event: id 7, image, JPEG, taken at the platform's command, camera 1.
    const quint16 event = t->send(0x0800, hex("00000007"
                                              "00"
                                              "00"
                                              "00"
                                              "01"));
    expectReply(t->nextOf(0x8001), event, 0x0800, 0);

    // A 200 KB picture: media id, type, format, event, channel, the 28 bytes of a location,
    // the JPEG; in packages of 1000 bytes, the 57th held back.
    QByteArray jpeg("\xff\xd8\xff\xe0", 4);
    for (int i = 0; i < 200 * 1024 / 4; ++i) {
        const quint32 r = QRandomGenerator::global()->generate();
        jpeg.append(reinterpret_cast<const char *>(&r), 4);
    }
    jpeg += QByteArray("\xff\xd9", 2);
    QByteArray body = hex("00000007"
                          "00"
                          "00"
                          "00"
                          "01");
    body += locationBody(0, 34.75, 113.62, 0, 0, 100).left(28);
    body += jpeg;
    const int total = int((body.size() + 999) / 1000);
    ASSERT_GT(total, 200);
    const quint16 first = t->reserveFlows(total);
    const int held = 57;
    for (int i = 1; i <= total; ++i)
        if (i != held)
            t->sendPackage(0x0801, quint16(first + i - 1), body.mid((i - 1) * 1000, 1000), quint16(total),
                           quint16(i));
    // The last package came, one is missing: fleetd asks for it (first flow, count BYTE, index).
    const auto ask = t->nextOf(0x8003);
    ASSERT_TRUE(ask.has_value());
    QByteArray expected;
    put16(expected, first);
    expected += char(1);
    put16(expected, held);
    EXPECT_EQ(ask->body.toHex(), expected.toHex());
    t->sendPackage(0x0801, quint16(first + held - 1), body.mid((held - 1) * 1000, 1000), quint16(total),
                   quint16(held));
    // Whole: the media id alone says every package arrived.
    const auto done = t->nextOf(0x8800);
    ASSERT_TRUE(done.has_value());
    EXPECT_EQ(done->body.toHex(), QByteArray("00000007"));

    const auto announced = console->waitFor(QStringLiteral("SC_GETPIC "));
    ASSERT_TRUE(announced.has_value());
    const QStringList f = announced->mid(10).split(QLatin1Char(','));
    ASSERT_EQ(f.size(), 4) << announced->toStdString();
    EXPECT_EQ(f[0], v.terminal);
    EXPECT_EQ(f[2], QStringLiteral("0"));
    ASSERT_TRUE(f[3].startsWith(QStringLiteral("pic/"))) << f[3].toStdString();
    const QString file =
        QDir(s.server->options().filesBase + QStringLiteral(".pictures")).filePath(f[3].mid(4));
    QFile stored(file);
    ASSERT_TRUE(stored.open(QIODevice::ReadOnly)) << file.toStdString();
    EXPECT_EQ(stored.readAll(), jpeg);
    EXPECT_EQ(QFileInfo(file).permissions()
                  & (QFile::ReadGroup | QFile::WriteGroup | QFile::ReadOther | QFile::WriteOther),
              QFile::Permissions());
    bool listed = false;
    s.server->store().pictures(QDateTime::currentDateTime().addSecs(-60),
                               QDateTime::currentDateTime().addSecs(60), [&](const Store::Picture &p) {
                                   listed =
                                       listed || (p.vehicleId == v.id && p.channel == 0 && p.file == f[3]);
                                   return true;
                               });
    EXPECT_TRUE(listed);

    // A message that says it has 65535 packages is refused at its first package, once: its
    // second package gets no answer (the heartbeat's reply comes next).
    const quint16 huge = t->reserveFlows(2);
    t->sendPackage(0x0801, huge, "x", 65535, 1);
    t->sendPackage(0x0801, quint16(huge + 1), "y", 65535, 2);
    const quint16 hb = t->send(0x0002, QByteArray());
    expectReply(t->nextOf(0x8001), huge, 0x0801, 1);
    expectReply(t->nextOf(0x8001), hb, 0x0002, 0);
}

TEST(Terminals, ATerminalKeepsItsCodeAcrossARestartOfFleetd)
{
    // On both store engines: a file, and a database of the test cluster.
    for (const bool postgres : {false, true}) {
        SCOPED_TRACE(postgres ? "postgresql" : "sqlite");
        QString location;
        if (postgres) {
            if (qEnvironmentVariable("FLEET_SKIP_POSTGRES") == QLatin1String("1"))
                continue;
            QString why;
            PostgresCluster *cluster = PostgresCluster::instance(&why);
            ASSERT_TRUE(cluster) << "PostgreSQL could not run (FLEET_SKIP_POSTGRES=1 skips it): "
                                 << why.toStdString();
            location = cluster->url(cluster->createDatabase());
        }
        ServerUnderTest s([&](FleetServer::Options &o) {
            if (!location.isEmpty())
                o.dbPath = location;
            o.jt808Port = 0;
            o.vehicles = 5;
            o.simulate = false;
        });
        const Store::Vehicle v = s.server->store().vehicles().value(2);
        QByteArray code;
        ASSERT_TRUE(onLine(s.server->jt808Port(), v, &code));
        ASSERT_FALSE(code.isEmpty());
        // The store keeps the code's digest, never the code.
        ASSERT_TRUE(QTest::qWaitFor([&] { return !s.server->store().terminalCodes().isEmpty(); }, 5000));
        const QHash<QByteArray, QByteArray> kept = s.server->store().terminalCodes();
        ASSERT_EQ(kept.size(), 1);
        EXPECT_EQ(kept.cbegin().value(), TerminalServer::codeDigest(code));
        EXPECT_FALSE(kept.cbegin().value().contains(code));

        // fleetd stops and starts again on the same store.
        const FleetServer::Options options = s.server->options();
        s.server.reset();
        s.server = std::make_unique<FleetServer>(options);
        QString error;
        ASSERT_TRUE(s.server->start(&error)) << error.toStdString();

        // The old code is taken without a new registration; the consoles reach the terminal.
        QByteArray again = code;
        const auto t = onLine(s.server->jt808Port(), v, &again);
        ASSERT_TRUE(t);
        EXPECT_EQ(again, code);
        const auto console = adminConsole(s);
        console->send(QStringLiteral("CS_GETDISTANCE ") + v.terminal);
        EXPECT_TRUE(t->nextOf(0x8201).has_value());

        // A deregistered terminal's code is gone from the store too.
        const quint16 bye = t->send(0x0003, QByteArray());
        expectReply(t->nextOf(0x8001), bye, 0x0003, 0);
        EXPECT_TRUE(QTest::qWaitFor([&] { return s.server->store().terminalCodes().isEmpty(); }, 5000));
    }
}

namespace {

// fleetd's log entries while it lives, from every thread (the terminal side logs on its own).
class TerminalLog
{
public:
    TerminalLog()
    {
        const std::lock_guard lock(s_mutex);
        s_lines.clear();
        m_previous = qInstallMessageHandler([](QtMsgType, const QMessageLogContext &, const QString &text) {
            const std::lock_guard lock(s_mutex);
            s_lines.append(text);
        });
    }
    ~TerminalLog() { qInstallMessageHandler(m_previous); }
    static qsizetype count(const QString &part)
    {
        const std::lock_guard lock(s_mutex);
        return std::count_if(s_lines.cbegin(), s_lines.cend(), [&](const QString &l) { return l.contains(part); });
    }

private:
    static inline std::mutex s_mutex;
    static inline QStringList s_lines;
    QtMessageHandler m_previous;
};

} // namespace

TEST(Terminals, AFloodFromOneAddressIsLoggedWithinItsBudget)
{
    ServerUnderTest s([](FleetServer::Options &o) {
        o.jt808Port = 0;
        o.vehicles = 3;
        o.simulate = false;
    });
    TerminalLog log;
    // Each registration on a connection of its own (a new port each time), all from one address:
    // every one is answered, the log takes a few entries for the address, not one per connection.
    constexpr int kRegistrations = 30;
    for (int i = 0; i < kRegistrations; ++i) {
        TestTerminal stranger(QByteArray("0139") + QByteArray::number(10000000 + i));
        ASSERT_TRUE(stranger.connectTo(s.server->jt808Port()));
        stranger.send(0x0100, registrationBody(QStringLiteral("豫Z%1").arg(i)));
        const auto answer = stranger.nextOf(0x8100);
        ASSERT_TRUE(answer.has_value()) << i;
        EXPECT_EQ(int(quint8(answer->body[2])), 4);
    }
    EXPECT_GE(log.count(QStringLiteral("registration of unknown number")), 1);
    EXPECT_LE(log.count(QStringLiteral("registration of unknown number")), 3);
}
