#pragma once

#include "fleetserver.h"

#include <QByteArray>
#include <QString>
#include <QTcpSocket>
#include <QTemporaryDir>

#include <functional>
#include <memory>
#include <optional>

// A fleetd started in-process on free loopback ports, with its store in a temporary folder.
struct ServerUnderTest
{
    QTemporaryDir dir;
    std::unique_ptr<FleetServer> server;
    QHash<QString, QString> passwords; // demo user -> generated password

    explicit ServerUnderTest(std::function<void(FleetServer::Options &)> tune = {});
    QString password(const QString &user) const { return passwords.value(user); }
};

// A console's side of the link, with waits that keep the event loop (and so the in-process
// server) running.
class LinkClient
{
public:
    bool connectTo(quint16 port);
    void sendRaw(const QByteArray &bytes);
    void send(const QString &line); // GBK + CR LF
    // The next line (decoded from GBK), or nothing after timeoutMs.
    std::optional<QString> readLine(int timeoutMs = 5000);
    // Reads until a line starts with prefix; the lines passed over are appended to *skipped.
    std::optional<QString> waitFor(const QString &prefix, int timeoutMs = 5000, QStringList *skipped = nullptr);
    bool waitForDisconnect(int timeoutMs);
    QTcpSocket &socket() { return m_socket; }

private:
    QTcpSocket m_socket;
    QByteArray m_buffer;
};

QString loginLine(const QString &user, const QString &password, const QString &key = QStringLiteral("pdhwaqe"));
