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

#include <thread>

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

    // Connects and waits for the outcome (the connect itself runs on the connector thread).
    bool connectLink(quint16 port)
    {
        QSignalSpy done(&session, &LinkSession::connectFinished);
        session.ConnectLink("127.0.0.1", port);
        return done.wait(5000) && done.first().first().toBool();
    }

    // The event loop may have taken the connection in already while the test waited.
    static QTcpSocket *accept(QTcpServer &s)
    {
        if (!QTest::qWaitFor([&] { return s.hasPendingConnections(); }, 5000))
            return nullptr;
        return s.nextPendingConnection();
    }

    QTcpSocket *connectAndAccept()
    {
        if (!connectLink(server.serverPort()))
            return nullptr;
        return accept(server);
    }

    // Serves events while it waits: the connect's outcome (and the lines that waited for
    // it) reach the link through the event loop.
    static QByteArray readLine(QTcpSocket *s)
    {
        if (!QTest::qWaitFor([s] { return s->canReadLine() || (s->waitForReadyRead(10), s->canReadLine()); }, 5000))
            return QByteArray();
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
    QTcpSocket *again = accept(server);
    ASSERT_NE(again, nullptr);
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
    QTest::qWait(100);
    EXPECT_FALSE(server.hasPendingConnections());
    EXPECT_EQ(session.state().reconnectCounter, 1);

    clock.advanceSecs(2);
    session.connectionCheckTick();
    QTcpSocket *again = accept(server);
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(readLine(again), "CS_RELOGIN e6723ff8a1a84d86,380f29f32bdd3cad,2018.138\r\n");
    EXPECT_TRUE(log.lines().last().endsWith("连接读取数据超时，系统将尝试重新连接"));
    QStringList texts;
    for (const auto &args : status)
        texts << args.first().toString();
    // "正常" when a connect succeeds and at each check while connected.
    EXPECT_EQ(texts, (QStringList{"状态：连接已断开，正在尝试第 1 次连接", "状态：正常", "状态：正常", "状态：连接断开",
                                  "状态：连接已断开，正在尝试第 2 次连接", "状态：正常"}));
    EXPECT_EQ(session.state().loginResult, -1);
}

TEST_F(LinkTest, AServerThatClosesIsALostLinkAtOnce)
{
    QSignalSpy status(&session, &LinkSession::statusChanged);
    QTcpSocket *peer = connectAndAccept();
    ASSERT_NE(peer, nullptr);
    send(peer, "CS_LOGINREPLAY 2,1,0\r\n");
    ASSERT_TRUE(waitForLines(1));
    session.state().confirmed = true;

    // Its last line still arrives; then the loss shows without waiting for the silence limit.
    send(peer, "SS_LAST 1\r\n");
    peer->close();
    ASSERT_TRUE(QTest::qWaitFor([&] {
        session.dispatchRound();
        return !status.isEmpty() && status.last().first().toString() == "状态：连接断开";
    }, 5000));
    EXPECT_EQ(lines.last(), "SS_LAST 1");
    EXPECT_TRUE(log.lines().last().endsWith("连接已经断开系统将再次尝试连接！"));
    const int notices = log.lines().size();
    session.dispatchRound();
    EXPECT_EQ(log.lines().size(), notices); // said once

    // The next connection check connects again and logs in, with no time passed.
    session.connectionCheckTick();
    QTcpSocket *again = accept(server);
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(readLine(again), "CS_RELOGIN e6723ff8a1a84d86,380f29f32bdd3cad,2018.138\r\n");
    EXPECT_EQ(status.last().first().toString(), "状态：正常");

    // Closing on purpose (logout, exit) is no loss.
    status.clear();
    session.Stop();
    session.dispatchRound();
    for (const auto &args : status)
        EXPECT_NE(args.first().toString(), "状态：连接断开");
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
    EXPECT_FALSE(connectLink(deadPort));
    EXPECT_FALSE(session.isConnected());
    EXPECT_FALSE(session.isConnecting());
    EXPECT_TRUE(session.checkTimer().isActive());
}

TEST_F(LinkTest, OverlongLinesAreDroppedWhole)
{
    QTcpSocket *peer = connectAndAccept();
    ASSERT_NE(peer, nullptr);
    // Over the limit by a little and by a lot, with and without CR; a line of exactly 64 KiB
    // is still a line.
    send(peer, "SS_GPSPOS " + QByteArray(100 * 1024, 'A') + "\r\nSS_NEXT 1\r\n");
    send(peer, QByteArray(64 * 1024 + 1, 'B') + "\nSS_NEXT 2\r\n");
    send(peer, QByteArray(64 * 1024, 'C') + "\r\nSS_NEXT 3\r\n");
    ASSERT_TRUE(waitForLines(4));
    ASSERT_EQ(lines.size(), 4);
    EXPECT_EQ(lines[0], "SS_NEXT 1");
    EXPECT_EQ(lines[1], "SS_NEXT 2");
    EXPECT_EQ(lines[2], QString(64 * 1024, 'C'));
    EXPECT_EQ(lines[3], "SS_NEXT 3");
    EXPECT_TRUE(session.isConnected());
}

TEST_F(LinkTest, ConnectRunsOffTheCallingThread)
{
    QSignalSpy done(&session, &LinkSession::connectFinished);
    session.ConnectLink("127.0.0.1", server.serverPort());
    // ConnectLink has returned before the connection exists: the login line waits for it.
    EXPECT_TRUE(session.isConnecting());
    EXPECT_FALSE(session.isConnected());
    EXPECT_TRUE(session.SendLine(session.LoginLine()));
    ASSERT_TRUE(done.wait(5000));
    EXPECT_TRUE(done.first().first().toBool());
    EXPECT_TRUE(session.isConnected());
    QTcpSocket *peer = accept(server);
    ASSERT_NE(peer, nullptr);
    EXPECT_EQ(readLine(peer), "$WGX,LOGIN,e6723ff8a1a84d86,380f29f32bdd3cad,2018.138\r\n");
}

TEST_F(LinkTest, LinesWaitingForAFailedConnectAreReportedNotSent)
{
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    const quint16 deadPort = probe.serverPort();
    probe.close();
    QSignalSpy done(&session, &LinkSession::connectFinished);
    session.ConnectLink("127.0.0.1", deadPort);
    EXPECT_TRUE(session.SendLine(session.LoginLine()));
    ASSERT_TRUE(done.wait(5000));
    EXPECT_FALSE(done.first().first().toBool());
    ASSERT_FALSE(log.lines().isEmpty());
    EXPECT_TRUE(log.lines().last().endsWith("连接已经断开系统将再次尝试连接！"));
}

TEST_F(LinkTest, LinesOfAReplacedConnectionNeverReachTheDispatcher)
{
    QTcpSocket *old = connectAndAccept();
    ASSERT_NE(old, nullptr);
    // A long burst on the old connection, still being read when the link is replaced.
    QByteArray burst;
    for (int i = 0; i < 20000; ++i)
        burst += "SS_OLD " + QByteArray::number(i) + "\r\n";
    old->write(burst);
    old->flush();
    ASSERT_TRUE(QTest::qWaitFor([&] { return session.queuedLines() > 0; }, 5000));
    QTcpServer second;
    second.listen(QHostAddress::LocalHost, 0);
    ASSERT_TRUE(connectLink(second.serverPort()));
    QTcpSocket *peer = accept(second);
    ASSERT_NE(peer, nullptr);
    send(peer, "SS_NEW 1\r\n");
    ASSERT_TRUE(waitForLines(1));
    EXPECT_EQ(lines, QStringList{"SS_NEW 1"});
}

TEST_F(LinkTest, AFailedSendClosesTheConnection)
{
    session.setSendTimeoutMs(200);
    QTcpSocket *peer = connectAndAccept();
    ASSERT_NE(peer, nullptr);
    peer->setReadBufferSize(1); // the peer stops reading: the send buffers fill up
    const QString big = "CS_GPRSMSG T1," + QString(1024 * 1024, 'x');
    bool sent = true;
    for (int i = 0; i < 64 && sent; ++i)
        sent = session.SendLine(big);
    ASSERT_FALSE(sent);
    // Half a line may be on the stream: the connection is closed rather than having the
    // next line glued to it.
    EXPECT_FALSE(session.isConnected());
}

TEST(LineQueueTest, FullQueueHoldsTheReaderBack)
{
    LineQueue queue;
    queue.setCapacity(2);
    EXPECT_TRUE(queue.push(1, "a"));
    EXPECT_TRUE(queue.push(1, "b"));
    EXPECT_FALSE(queue.push(1, "c")); // no wait allowed: dropped
    std::atomic<bool> pushed{false};
    std::thread reader([&] {
        pushed = queue.push(1, "d", [] { return true; });
    });
    QTest::qWait(50);
    EXPECT_FALSE(pushed.load());
    EXPECT_EQ(queue.size(), 2u);
    std::deque<LineQueue::Line> out;
    EXPECT_TRUE(queue.takeAll(out));
    reader.join();
    EXPECT_TRUE(pushed.load());
    ASSERT_EQ(out.size(), 2u);
    EXPECT_EQ(out[0].text, "a");
    EXPECT_EQ(queue.size(), 1u);
    // A waiting reader gives up when told to (its connection closed).
    EXPECT_TRUE(queue.push(1, "e"));
    EXPECT_FALSE(queue.push(1, "f", [] { return false; }));
}

} // namespace

// A stream faster than the handlers: a round takes the lines queued when it starts and leaves
// the ones that came meanwhile to the next round, which follows at once (interval 0) instead
// of after 10 ms; without lines waiting the rounds are 10 ms apart again.
TEST(LinkDispatchTest, ARoundEndsWithTheLinesQueuedAtItsStart)
{
    ManualClock clock;
    Cipher cipher;
    TextLogModel log;
    Notifier notifier(clock, log);
    LinkSession session(cipher, clock, notifier);
    QStringList handled;
    // Each handled line brings the next (no connection yet: its lines carry id 0).
    session.setLineHandler([&](const QString &line) {
        handled.append(line);
        if (handled.size() < 1000)
            session.lineQueue().push(0, QStringLiteral("SS_GPSPOS %1").arg(handled.size()));
    });
    session.lineQueue().push(0, QStringLiteral("SS_GPSPOS 0"));
    session.lineQueue().push(0, QStringLiteral("CS_INFO 1,0,A"));
    session.startDispatching();

    session.dispatchRound();
    EXPECT_EQ(handled, (QStringList{"SS_GPSPOS 0", "CS_INFO 1,0,A"}));
    EXPECT_EQ(session.queuedLines(), 2u);
    EXPECT_TRUE(session.dispatchTimer().isActive());
    EXPECT_EQ(session.dispatchTimer().interval(), 0);

    session.dispatchRound();
    EXPECT_EQ(handled.size(), 4);
    EXPECT_EQ(handled.last(), "SS_GPSPOS 2");

    session.setLineHandler([&](const QString &line) { handled.append(line); });
    session.dispatchRound();
    EXPECT_EQ(session.queuedLines(), 0u);
    EXPECT_EQ(session.dispatchTimer().interval(), LinkSession::kDispatchIntervalMs);
}
