/*
 * Runs fleetd as a child process for demo mode and reads back what it reports. start() launches it
 * and blocks until its output names the link and HTTP ports. drain() runs on every read and keeps
 * only a bounded tail of the error output. demoLogin() looks up a user of a given level in the
 * users file that fleetd writes beside its database. The destructor stops the process.
 */
#include "session/demoserver.h"

#include "video/videorules.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QRegularExpression>

#include <csignal>
#include <sys/prctl.h>

DemoServer::DemoServer(QObject *parent) : QObject(parent)
{
    connect(&m_process, &QProcess::readyReadStandardOutput, this, &DemoServer::drain);
    connect(&m_process, &QProcess::readyReadStandardError, this, &DemoServer::drain);
}

void DemoServer::drain()
{
    // Standard output only matters until the ports are known; the error output keeps a tail
    // for messages. Nothing else is held.
    if (m_linkPort && m_httpPort)
        m_process.readAllStandardOutput();
    // Example with OutputTail 16384: a tail of 16500 bytes loses its first 116, then everything up
    // to the next newline, so it starts on a whole line and may end shorter than the limit.
    m_tail += m_process.readAllStandardError();
    if (m_tail.size() > OutputTail) {
        m_tail.remove(0, m_tail.size() - OutputTail);
        const qsizetype nl = m_tail.indexOf('\n');
        if (nl >= 0)
            m_tail.remove(0, nl + 1);
    }
}

DemoServer::~DemoServer()
{
    if (m_process.state() != QProcess::NotRunning) {
        m_process.terminate();
        if (!m_process.waitForFinished(3000))
            m_process.kill();
    }
}

bool DemoServer::start(const QString &program, const QString &dataFolder, int timeoutMs, QString *error)
{
    QDir().mkpath(dataFolder);
    const QString db = QDir(dataFolder).filePath(QStringLiteral("fleetd-demo.db"));
    // The users file is the database path plus ".users"; demoLogin reads it later.
    m_usersFile = db + QStringLiteral(".users");
    m_process.setProcessChannelMode(QProcess::SeparateChannels);
    // The demo server ends with the console, even when the console is killed.
    m_process.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGTERM); });
    // Every port is passed as 0, and the real ones are read back from the output in the loop
    // below.
    m_process.start(program, {QStringLiteral("--demo"), QStringLiteral("--db"), db, QStringLiteral("--link-port"),
                              QStringLiteral("0"), QStringLiteral("--jt808-port"), QStringLiteral("0"), QStringLiteral("--http-port"), QStringLiteral("0"),
                              QStringLiteral("--interval"), QStringLiteral("10"), QStringLiteral("--alarm-rate"),
                              QStringLiteral("4"), QStringLiteral("--station-check"), QStringLiteral("600"),
                              QStringLiteral("--history-minutes"), QStringLiteral("60")});
    if (!m_process.waitForStarted(5000)) {
        *error = m_process.errorString();
        return false;
    }
    // A line such as "link port: 40123" sets a member; a video port goes to the video module's
    // server override on loopback instead and does not end the wait.
    static const QRegularExpression port(QStringLiteral("^(link|http|video) port: (\\d+)"));
    QByteArray pending;
    const QDeadlineTimer deadline(timeoutMs);
    while ((!m_linkPort || !m_httpPort) && !deadline.hasExpired()) {
        // The wait is at least 1 ms. A process that has exited ends the loop; a wait that brought
        // no data only rechecks the deadline.
        if (!m_process.waitForReadyRead(int(std::max<qint64>(1, deadline.remainingTime())))) {
            if (m_process.state() == QProcess::NotRunning)
                break;
            continue;
        }
        pending += m_process.readAllStandardOutput();
        // Standard output was read just above, so while the ports are still unknown drain only
        // moves the error output into the tail.
        drain();
        qsizetype nl;
        while ((nl = pending.indexOf('\n')) >= 0) {
            const QString line = QString::fromUtf8(pending.left(nl)).trimmed();
            pending.remove(0, nl + 1);
            const QRegularExpressionMatch m = port.match(line);
            if (m.hasMatch() && m.captured(1) == QLatin1String("video"))
                video::SetServerOverride(QStringLiteral("127.0.0.1"), int(m.captured(2).toUInt()));
            else if (m.hasMatch())
                (m.captured(1) == QLatin1String("link") ? m_linkPort : m_httpPort) = quint16(m.captured(2).toUInt());
        }
        // Only complete lines leave pending; a partial line longer than MaxLine is thrown away.
        if (pending.size() > MaxLine)
            pending.clear(); // not a line of ours
    }
    if (!m_linkPort || !m_httpPort) {
        drain();
        *error = QStringLiteral("fleetd did not report its ports: %1").arg(QString::fromUtf8(m_tail).trimmed());
        return false;
    }
    return true;
}

// Example: "demo user: op1 pw1 level 2" gives user op1, password pw1 and level 2; the
// out-parameters are written only on a match.
bool DemoServer::ParseUserLine(const QString &line, QString *user, QString *password, int *level)
{
    static const QRegularExpression form(QStringLiteral("^demo user: (\\S+) (\\S+) level (\\d+)"));
    const QRegularExpressionMatch m = form.match(line.trimmed());
    if (!m.hasMatch())
        return false;
    *user = m.captured(1);
    *password = m.captured(2);
    *level = m.captured(3).toInt();
    return true;
}

bool DemoServer::demoLogin(int level, QString *user, QString *password) const
{
    QFile f(m_usersFile);
    if (!f.open(QIODevice::ReadOnly))
        return false;
    // Every matching line overwrites user and password, so on false they may hold the last user of
    // another level.
    for (const QByteArray &raw : f.readAll().split('\n')) {
        int l = 0;
        if (ParseUserLine(QString::fromUtf8(raw), user, password, &l) && l == level)
            return true;
    }
    return false;
}
