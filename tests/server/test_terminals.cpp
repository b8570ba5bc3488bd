// fleetd in front of real vehicle terminals: a terminal written here, frame by frame from the
// protocol's tables (not fleetd's codec or simulator), registers with the SIM card number of a
// vehicle, authenticates, reports, and answers a console's locate and dispatch text; bad frames
// and a second connection of the same terminal are handled as a mobile link needs.
#include "serverfixture.h"

#include "app/cipher.h"
#include "app/gbk.h"

#include <QDateTime>
#include <QTcpSocket>
#include <QTest>

#include <gtest/gtest.h>

#include <optional>

namespace {

void put16(QByteArray &out, quint16 v)
{
    out += char(v >> 8);
    out += char(v & 0xff);
}

void put32(QByteArray &out, quint32 v)
{
    put16(out, quint16(v >> 16));
    put16(out, quint16(v & 0xffff));
}

quint16 get16(const QByteArray &b, qsizetype at) { return quint16(quint8(b[at]) << 8 | quint8(b[at + 1])); }

// 12 digits as 6 BCD bytes.
QByteArray bcd(const QByteArray &digits)
{
    QByteArray out;
    for (qsizetype i = 0; i + 1 < digits.size(); i += 2)
        out += char((digits[i] - '0') << 4 | (digits[i + 1] - '0'));
    return out;
}

// One frame of a 2013 terminal: 0x7e, head (id, attributes = body length, phone BCD[6], flow),
// body, XOR check code, 0x7e; 0x7e and 0x7d inside escaped as 7d 02 and 7d 01.
QByteArray frame(quint16 id, const QByteArray &phone12, quint16 flow, const QByteArray &body)
{
    QByteArray content;
    put16(content, id);
    put16(content, quint16(body.size()));
    content += bcd(phone12);
    put16(content, flow);
    content += body;
    char check = 0;
    for (char c : std::as_const(content))
        check ^= c;
    content += check;
    QByteArray out(1, '\x7e');
    for (char c : std::as_const(content)) {
        if (c == '\x7e')
            out += QByteArray("\x7d\x02", 2);
        else if (c == '\x7d')
            out += QByteArray("\x7d\x01", 2);
        else
            out += c;
    }
    out += '\x7e';
    return out;
}

struct Message
{
    quint16 id = 0;
    quint16 flow = 0;
    QByteArray body;
};

// The location body: alarm DWORD, status DWORD, latitude and longitude DWORD (1e-6 degrees),
// altitude WORD (m), speed WORD (1/10 km/h), direction WORD, time BCD[6] (Beijing time), then
// the extra item 0x01 (mileage DWORD, 1/10 km).
QByteArray locationBody(quint32 alarm, double lat, double lng, int speedTenths, int direction, quint32 mileageTenths)
{
    QByteArray b;
    put32(b, alarm);
    put32(b, 0x3); // ACC on, positioned
    put32(b, quint32(std::lround(lat * 1e6)));
    put32(b, quint32(std::lround(lng * 1e6)));
    put16(b, 100);
    put16(b, quint16(speedTenths));
    put16(b, quint16(direction));
    const QDateTime beijing = QDateTime::currentDateTimeUtc().addSecs(8 * 3600);
    b += bcd(beijing.toString(QStringLiteral("yyMMddHHmmss")).toLatin1());
    b += char(0x01);
    b += char(4);
    put32(b, mileageTenths);
    return b;
}

class TestTerminal
{
public:
    explicit TestTerminal(QByteArray phone12)
        : m_phone(std::move(phone12))
    {
    }
    bool connectTo(quint16 port)
    {
        m_socket.connectToHost(QHostAddress::LocalHost, port);
        return QTest::qWaitFor([&] { return m_socket.state() == QAbstractSocket::ConnectedState; }, 5000);
    }
    void sendRaw(const QByteArray &bytes)
    {
        m_socket.write(bytes);
        m_socket.flush();
    }
    quint16 send(quint16 id, const QByteArray &body)
    {
        sendRaw(frame(id, m_phone, m_flow, body));
        return m_flow++;
    }
    // The next frame from fleetd, its check code verified; nothing after timeoutMs.
    std::optional<Message> next(int timeoutMs = 5000)
    {
        QElapsedTimer t;
        t.start();
        for (;;) {
            const qsizetype start = m_buffer.indexOf('\x7e');
            const qsizetype end = start < 0 ? -1 : m_buffer.indexOf('\x7e', start + 1);
            if (end > start + 1) {
                QByteArray content;
                for (qsizetype i = start + 1; i < end; ++i) {
                    if (m_buffer[i] == '\x7d' && i + 1 < end) {
                        content += m_buffer[i + 1] == '\x02' ? '\x7e' : '\x7d';
                        ++i;
                    } else {
                        content += m_buffer[i];
                    }
                }
                m_buffer.remove(0, end + 1);
                char check = 0;
                for (qsizetype i = 0; i + 1 < content.size(); ++i)
                    check ^= content[i];
                EXPECT_EQ(check, content.back()) << "check code of a frame from fleetd";
                Message m;
                m.id = get16(content, 0);
                const int length = get16(content, 2) & 0x3ff;
                m.flow = get16(content, 10);
                m.body = content.mid(12, length);
                return m;
            }
            if (t.elapsed() > timeoutMs || m_socket.state() != QAbstractSocket::ConnectedState)
                return std::nullopt;
            // The in-process fleetd runs on this thread: wait with its event loop running.
            if (m_socket.bytesAvailable() == 0)
                QTest::qWait(10);
            m_buffer += m_socket.readAll();
        }
    }
    // The next frame with this id, skipping others.
    std::optional<Message> nextOf(quint16 id, int timeoutMs = 5000)
    {
        QElapsedTimer t;
        t.start();
        while (t.elapsed() < timeoutMs) {
            const auto m = next(int(timeoutMs - t.elapsed()));
            if (!m)
                return std::nullopt;
            if (m->id == id)
                return m;
        }
        return std::nullopt;
    }
    bool closedByServer(int timeoutMs)
    {
        return QTest::qWaitFor([&] {
            m_socket.readAll();
            return m_socket.state() == QAbstractSocket::UnconnectedState;
        }, timeoutMs);
    }

private:
    QTcpSocket m_socket;
    QByteArray m_phone;
    QByteArray m_buffer;
    quint16 m_flow = 1;
};

// The registration body of a 2013 terminal: province WORD, city WORD, manufacturer BYTE[5],
// model BYTE[20], terminal id BYTE[7], plate colour BYTE, plate (GBK).
QByteArray registrationBody(const QString &plate)
{
    QByteArray b;
    put16(b, 41);
    put16(b, 100);
    b += QByteArray("FLEET", 5);
    b += QByteArray("T808-TEST").leftJustified(20, '\0');
    b += QByteArray("0000001", 7);
    b += char(1);
    b += Gbk::encode(plate);
    return b;
}

// The platform's general reply: reply flow WORD, reply id WORD, result BYTE.
void expectReply(const std::optional<Message> &m, quint16 flow, quint16 id, int result)
{
    ASSERT_TRUE(m.has_value());
    ASSERT_EQ(m->id, 0x8001);
    ASSERT_EQ(m->body.size(), 5);
    EXPECT_EQ(get16(m->body, 0), flow);
    EXPECT_EQ(get16(m->body, 2), id);
    EXPECT_EQ(int(quint8(m->body[4])), result);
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

    // A command the terminal path does not carry yet is refused with its reason, at once.
    console.send(QStringLiteral("CS_GETPIC %1,1,0").arg(v.terminal));
    const auto refused = console.waitFor(QStringLiteral("SS_INVALID_CMD CS_GETPIC"));
    ASSERT_TRUE(refused.has_value());
    EXPECT_TRUE(refused->contains(QStringLiteral("该终端暂不支持此命令")));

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
