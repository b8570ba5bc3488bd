// Arbitrary bytes on a logged-in link of an in-process fleetd (real sockets): every input is
// followed by a heartbeat, and the input counts as handled when its answer arrives. A
// connection the server closes (failed logins, say) is opened and logged in again.
#include "fleetserver.h"

#include "app/cipher.h"
#include "app/gbk.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QFile>
#include <QTcpSocket>
#include <QTemporaryDir>

#include <cstdlib>
#include <memory>

namespace {

class LinkRig
{
public:
    LinkRig()
    {
        // fleetd logs every refusal; a fuzzer makes millions of them.
        qInstallMessageHandler([](QtMsgType type, const QMessageLogContext &, const QString &text) {
            if (type == QtFatalMsg) {
                std::fprintf(stderr, "%s\n", qPrintable(text));
                std::abort();
            }
        });
        FleetServer::Options o;
        o.dbPath = m_dir.filePath(QStringLiteral("fleet.db"));
        o.vehicles = 5;
        o.linkPort = 0;
        o.httpPort = 0;
        o.intervalSec = 86400;
        o.pictureDelayMs = 0;
        o.auth.failureBudget = 1 << 30; // the fuzzer may fail to log in as often as it likes
        m_server = std::make_unique<FleetServer>(o);
        QString error;
        if (!m_server->start(&error))
            std::abort();
        for (const QString &line : m_server->userLines()) {
            const QStringList f = line.split(QLatin1Char(' '));
            if (f.value(2) == QLatin1String("admin"))
                m_password = f.value(3);
        }
        const Cipher c;
        m_login = "$WGX,LOGIN," + c.EncryptHex(QStringLiteral("admin")).value().toLatin1() + ','
                  + c.EncryptHex(m_password).value().toLatin1() + ",2018.138\r\n";
    }

    void feed(const QByteArray &bytes)
    {
        if (m_socket.state() != QAbstractSocket::ConnectedState && !connectAndLogIn())
            std::abort();
        m_socket.write(bytes + "\r\nCS_GETLOGINUSER\r\n");
        waitFor("SC_LOGINUSERINFOEND");
        m_received.clear();
    }

private:
    bool connectAndLogIn()
    {
        m_socket.abort();
        m_received.clear();
        m_socket.connectToHost(QHostAddress::LocalHost, m_server->linkPort());
        if (!m_socket.waitForConnected(5000))
            return false;
        m_socket.write(m_login);
        return waitFor("CS_LOGINEND");
    }

    // Runs the event loop (the server's) until `marker` arrives or the link closes.
    bool waitFor(const QByteArray &marker)
    {
        QDeadlineTimer deadline(10000);
        while (!deadline.hasExpired()) {
            m_received += m_socket.readAll();
            if (m_received.contains(marker))
                return true;
            if (m_socket.state() != QAbstractSocket::ConnectedState)
                return false;
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 20);
        }
        std::fprintf(stderr, "no answer within 10 s\n");
        std::abort(); // a hang is a finding
    }

    QTemporaryDir m_dir;
    std::unique_ptr<FleetServer> m_server;
    QString m_password;
    QByteArray m_login;
    QTcpSocket m_socket;
    QByteArray m_received;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static int argc = 1;
    static char name[] = "fuzz_link";
    static char *argv[] = {name, nullptr};
    static QCoreApplication app(argc, argv);
    static LinkRig rig;
    rig.feed(QByteArray(reinterpret_cast<const char *>(data), qsizetype(size)));
    return 0;
}
