/*
 * Starts an in-process fleetd for tests and talks to its console link as a client. ServerUnderTest
 * fills the options with a seeded demo fleet of 40 vehicles stored in its temporary folder, lets
 * an optional callback adjust them, starts the server and reads the generated demo passwords from
 * its user lines. LinkClient waits through QTest::qWaitFor, which keeps the event loop, and so the
 * server on the same thread, running. readLine keeps unread bytes between calls, and waitFor reads
 * lines through it. loginLine builds the encrypted login command.
 */
#include "serverfixture.h"

#include "app/cipher.h"
#include "app/gbk.h"

#include <QTest>

#include <gtest/gtest.h>

ServerUnderTest::ServerUnderTest(std::function<void(FleetServer::Options &)> tune)
{
    FleetServer::Options o;
    o.dbPath = dir.filePath(QStringLiteral("fleet.db"));
    o.filesBase = o.dbPath; // the users file and the pictures stay in the folder on every engine
    o.demo = true;
    o.vehicles = 40;
    // Port 0 leaves the choice of free ports to the system; tests ask the server for the ports it
    // got.
    o.linkPort = 0;
    o.httpPort = 0;
    o.seed = 7;
    o.pictureDelayMs = 100;
    o.historyFlushMs = 100;
    o.simulation.offlineChance = 0; // tests that need it turn it on
    if (tune)
        tune(o);
    server = std::make_unique<FleetServer>(o);
    QString error;
    if (!server->start(&error))
        ADD_FAILURE() << "fleetd did not start: " << error.toStdString();
    // A line counts only with four or more space-separated fields; the third is taken as the user
    // name and the fourth as its password.
    for (const QString &line : server->userLines()) {
        const QStringList f = line.split(QLatin1Char(' '));
        if (f.size() >= 4)
            passwords.insert(f[2], f[3]);
    }
}

bool LinkClient::connectTo(quint16 port)
{
    m_socket.connectToHost(QHostAddress::LocalHost, port);
    return QTest::qWaitFor([&] { return m_socket.state() == QAbstractSocket::ConnectedState; }, 5000);
}

void LinkClient::sendRaw(const QByteArray &bytes)
{
    m_socket.write(bytes);
}

void LinkClient::send(const QString &line)
{
    sendRaw(Gbk::encode(line) + "\r\n");
}

std::optional<QString> LinkClient::readLine(int timeoutMs)
{
    const bool got = QTest::qWaitFor(
        [&] {
            m_buffer += m_socket.readAll();
            return m_buffer.contains('\n');
        },
        timeoutMs);
    if (!got)
        return std::nullopt;
    // Only the first line is taken; bytes after its newline stay in m_buffer for the next call.
    const qsizetype nl = m_buffer.indexOf('\n');
    QByteArray line = m_buffer.left(nl);
    m_buffer.remove(0, nl + 1);
    if (line.endsWith('\r'))
        line.chop(1);
    return Gbk::decode(line);
}

std::optional<QString> LinkClient::waitFor(const QString &prefix, int timeoutMs, QStringList *skipped)
{
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < timeoutMs) {
        const auto line = readLine(int(std::max<qint64>(1, timeoutMs - t.elapsed())));
        if (!line)
            return std::nullopt;
        if (line->startsWith(prefix))
            return line;
        if (skipped)
            skipped->append(*line);
    }
    return std::nullopt;
}

bool LinkClient::waitForDisconnect(int timeoutMs)
{
    return QTest::qWaitFor([&] { return m_socket.state() == QAbstractSocket::UnconnectedState; }, timeoutMs);
}

QString loginLine(const QString &user, const QString &password, const QString &key)
{
    const Cipher c(key);
    return QStringLiteral("$WGX,LOGIN,") + c.EncryptHex(user).value_or(QString()) + QLatin1Char(',')
           + c.EncryptHex(password).value_or(QString()) + QStringLiteral(",2018.138");
}
