// The link against a scripted server on a free loopback port: real sockets, real reader thread.
#include "app/cipher.h"
#include "app/clock.h"
#include "app/gbk.h"
#include "net/linksession.h"
#include "net/notifier.h"

#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>

#include <gtest/gtest.h>

namespace {

class LinkTest : public ::testing::Test
{
protected:
    LinkTest() : notifier(clock, log), session(cipher, clock, notifier)
    {
        server.listen(QHostAddress::LocalHost, 0);
        session.setCredentials("a", "b");
        session.setLineHandler([this](const QString &line) {
            session.state().lastLineTime = clock.now(); // as the dispatcher does
            lines.append(line);
        });
    }

    QTcpSocket *connectAndAccept()
    {
        session.ConnectLink("127.0.0.1", server.serverPort());
        if (!server.waitForNewConnection(5000))
            return nullptr;
        return server.nextPendingConnection();
    }

    static QByteArray readLine(QTcpSocket *s)
    {
        while (!s->canReadLine()) {
            if (!s->waitForReadyRead(5000))
                return QByteArray();
        }
        return s->readLine();
    }

    static void send(QTcpSocket *s, const QByteArray &bytes)
    {
        s->write(bytes);
        s->waitForBytesWritten(5000);
    }

    bool waitForLines(int n)
    {
        return QTest::qWaitFor([&] {
            session.dispatchRound();
            return lines.size() >= n;
        }, 5000);
    }

    ManualClock clock{QDateTime(QDate(2026, 3, 2), QTime(9, 30))};
    Cipher cipher;
    TextLogModel log;
    Notifier notifier;
    LinkSession session;
    QTcpServer server;
    QStringList lines;
};

TEST_F(LinkTest, LoginLineBytes)
{
    QTcpSocket *peer = connectAndAccept();
    ASSERT_NE(peer, nullptr);
    EXPECT_TRUE(session.isConnected());
    ASSERT_TRUE(session.SendLine(session.LoginLine()));
    EXPECT_EQ(readLine(peer), "$WGX,LOGIN,e6723ff8a1a84d86,380f29f32bdd3cad,2018.138\r\n");
    EXPECT_EQ(session.ReloadLine(), "CS_LOGINGETINFO e6723ff8a1a84d86,380f29f32bdd3cad,2018.138");
    session.heartbeatTick();
    EXPECT_EQ(readLine(peer), "CS_CONTEST\r\n");
    ASSERT_TRUE(session.SendLine("CS_GPRSMSG T1,你好"));
    EXPECT_EQ(readLine(peer), "CS_GPRSMSG T1," + Gbk::encode("你好") + "\r\n");
}

TEST_F(LinkTest, LinesAcrossSegments)
{
    QTcpSocket *peer = connectAndAccept();
    ASSERT_NE(peer, nullptr);
    send(peer, "SS_A 1\r\nSS_B 2\r\n");               // two lines in one segment
    send(peer, "SS_GPS");                              // one line over two segments
    QTest::qWait(50);
    send(peer, "POS x\r\n" + Gbk::encode("SC_REPLAY T1,设置成功") + "\r\nCS_CONTEST\r\n");
    ASSERT_TRUE(waitForLines(5));
    EXPECT_EQ(lines, (QStringList{"SS_A 1", "SS_B 2", "SS_GPSPOS x", "SC_REPLAY T1,设置成功", "CS_CONTEST"}));
}

TEST_F(LinkTest, EmptyLineEndsABurstOrClosesTheLink)
{
    QTcpSocket *peer = connectAndAccept();
    ASSERT_NE(peer, nullptr);
    send(peer, "SS_A\r\n\r\nSS_B\r\n"); // inside a burst: only ends the burst
    ASSERT_TRUE(waitForLines(2));
    EXPECT_EQ(lines, (QStringList{"SS_A", "SS_B"}));
    EXPECT_TRUE(session.isConnected());

    // The reader is still in the round that read SS_B: the first empty line ends that
    // round, the next one is the first line of a new round and closes the link.
    send(peer, "\r\n\r\n");
    EXPECT_TRUE(QTest::qWaitFor([&] { return !session.isConnected(); }, 5000));

    // Once the link has been silent long enough, the connection check reconnects and logs
    // in again.
    session.state().confirmed = true;
    clock.advanceSecs(181);
    session.connectionCheckTick();
    ASSERT_TRUE(server.waitForNewConnection(5000));
    QTcpSocket *again = server.nextPendingConnection();
    EXPECT_EQ(readLine(again), "CS_RELOGIN e6723ff8a1a84d86,380f29f32bdd3cad,2018.138\r\n");
}

TEST_F(LinkTest, EmptyFirstLineClosesTheLink)
{
    QTcpSocket *peer = connectAndAccept();
    ASSERT_NE(peer, nullptr);
    send(peer, "\r\nSS_NEVER\r\n");
    EXPECT_TRUE(QTest::qWaitFor([&] { return !session.isConnected(); }, 5000));
    session.dispatchRound();
    EXPECT_TRUE(lines.isEmpty());
}

TEST_F(LinkTest, SilenceOf181SecondsReconnects)
{
    QSignalSpy status(&session, &LinkSession::statusChanged);
    QTcpSocket *peer = connectAndAccept();
    ASSERT_NE(peer, nullptr);
    send(peer, "CS_LOGINREPLAY 2,1,0\r\n");
    ASSERT_TRUE(waitForLines(1));
    session.state().confirmed = true;

    clock.advanceSecs(179);
    session.connectionCheckTick();
    EXPECT_FALSE(server.waitForNewConnection(100));
    EXPECT_EQ(session.state().reconnectCounter, 1);

    clock.advanceSecs(2);
    session.connectionCheckTick();
    ASSERT_TRUE(server.waitForNewConnection(5000));
    QTcpSocket *again = server.nextPendingConnection();
    EXPECT_EQ(readLine(again), "CS_RELOGIN e6723ff8a1a84d86,380f29f32bdd3cad,2018.138\r\n");
    EXPECT_TRUE(log.lines().last().endsWith("连接读取数据超时，系统将尝试重新连接"));
    QStringList texts;
    for (const auto &args : status)
        texts << args.first().toString();
    EXPECT_EQ(texts, (QStringList{"状态：连接已断开，正在尝试第 1 次连接", "状态：正常", "状态：连接断开",
                                  "状态：连接已断开，正在尝试第 2 次连接", "状态：正常"}));
    EXPECT_EQ(session.state().loginResult, -1);
}

TEST_F(LinkTest, SendingOnAClosedLink)
{
    EXPECT_FALSE(session.SendLine("CS_CONTEST"));
    ASSERT_EQ(log.lines().size(), 1);
    EXPECT_EQ(log.lines().first(), "09:30:00 连接已经断开系统将再次尝试连接！");

    QTcpSocket *peer = connectAndAccept();
    ASSERT_NE(peer, nullptr);
    session.CloseLink();
    EXPECT_FALSE(session.isConnected());
    EXPECT_FALSE(session.SendLine("CS_CONTEST"));
    EXPECT_EQ(log.lines().size(), 2);
}

TEST_F(LinkTest, PeerCloseAndDeadPort)
{
    QTcpSocket *peer = connectAndAccept();
    ASSERT_NE(peer, nullptr);
    peer->close();
    EXPECT_TRUE(QTest::qWaitFor([&] { return !session.isConnected(); }, 5000));

    // Nothing listens: the connect fails at once and the link stays closed.
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    const quint16 deadPort = probe.serverPort();
    probe.close();
    session.ConnectLink("127.0.0.1", deadPort);
    EXPECT_FALSE(session.isConnected());
    EXPECT_TRUE(session.checkTimer().isActive());
}

TEST_F(LinkTest, OverlongLineIsCut)
{
    QTcpSocket *peer = connectAndAccept();
    ASSERT_NE(peer, nullptr);
    send(peer, QByteArray(100 * 1024, 'A') + "\r\nSS_NEXT 1\r\n");
    ASSERT_TRUE(waitForLines(2));
    EXPECT_EQ(lines[0].size(), 64 * 1024);
    EXPECT_EQ(lines[1], "SS_NEXT 1");
    EXPECT_TRUE(session.isConnected());
}

} // namespace
