#include "net/linksession.h"

#include "app/cipher.h"
#include "app/clock.h"
#include "app/gbk.h"
#include "net/notifier.h"

#include <QtDebug>

#ifdef __GLIBC__
#include <malloc.h>
#endif

LinkSession::LinkSession(const Cipher &cipher, const Clock &clock, Notifier &notifier, QObject *parent)
    : QObject(parent), m_cipher(cipher), m_clock(clock), m_notifier(notifier)
{
    m_dispatch.setInterval(kDispatchIntervalMs);
    m_heartbeat.setInterval(150000);
    m_check.setInterval(10000);
    connect(&m_dispatch, &QTimer::timeout, this, &LinkSession::dispatchRound);
    connect(&m_heartbeat, &QTimer::timeout, this, &LinkSession::heartbeatTick);
    connect(&m_check, &QTimer::timeout, this, &LinkSession::connectionCheckTick);
    m_connector = std::make_unique<LinkConnector>(
        this, [this](quint64 request, std::shared_ptr<LinkConnection> connection, const QString &error) {
            connectDone(request, std::move(connection), error);
        });
}

LinkSession::~LinkSession()
{
    m_connector.reset();
    m_socket.disconnect();
    if (m_reader)
        m_reader->stop();
}

void LinkSession::setCredentials(const QString &user, const QString &password)
{
    m_user = user;
    m_password = password;
}

void LinkSession::clearCredentials()
{
    m_user.clear();
    m_password.clear();
}

void LinkSession::setServer(const QString &host, int port)
{
    m_host = host;
    m_port = port;
}

QString LinkSession::credentialsPayload() const
{
    return m_cipher.EncryptHex(m_user).value_or(QString()) + QLatin1Char(',')
           + m_cipher.EncryptHex(m_password).value_or(QString()) + QLatin1Char(',')
           + QLatin1String(kVersion);
}

QString LinkSession::LoginLine() const
{
    return QStringLiteral("$WGX,LOGIN,") + credentialsPayload();
}

QString LinkSession::ReloginLine() const
{
    return QStringLiteral("CS_RELOGIN ") + credentialsPayload();
}

QString LinkSession::ReloadLine() const
{
    return QStringLiteral("CS_LOGINGETINFO ") + credentialsPayload();
}

void LinkSession::ConnectLink(const QString &host, int port)
{
    m_host = host;
    m_port = port;
    m_state.loginResult = -1;
    m_state.userLevel = 0;
    m_state.reconnectCounter += 1;
    m_socket.disconnect();
    m_connectionId = 0;
    m_lost = false;
    m_waitingLines.clear();
    Q_EMIT statusChanged(tr("状态：连接已断开，正在尝试第 %1 次连接").arg(m_state.reconnectCounter));

    m_connecting = true;
    m_connector->request(++m_generation, host, port, kConnectTimeoutMs, m_sendTimeoutMs);

    if (!m_reader || m_reader->isFinished()) {
        m_reader = std::make_unique<TReadThread>(m_socket, m_queue);
        m_reader->start();
    }
    m_queue.clear();
    // "No line yet" counts as a line long ago, so a failed connect is retried by every check.
    m_state.lastLineTime = QDateTime::fromMSecsSinceEpoch(0);
    m_check.start();
    m_heartbeat.start();
}

void LinkSession::connectDone(quint64 request, std::shared_ptr<LinkConnection> connection, const QString &error)
{
    if (request != m_generation)
        return; // a newer connect or a close replaced it; the connection closes here
    m_connecting = false;
    const QStringList waiting = std::exchange(m_waitingLines, {});
    if (!connection) {
        qWarning() << "link: cannot connect to" << m_host << m_port << error;
        if (!waiting.isEmpty())
            m_notifier.Notify(tr("错误"), QStringLiteral("连接已经断开系统将再次尝试连接！"));
        Q_EMIT connectFinished(false);
        return;
    }
    m_connectionId = connection->id();
    m_socket.install(std::move(connection));
    // What the check tick shows once connected; the connect no longer ends inside the tick.
    Q_EMIT statusChanged(tr("状态：正常"));
    for (const QString &line : waiting) {
        if (!SendLine(line))
            break;
    }
    Q_EMIT connectFinished(true);
}

bool LinkSession::SendLine(const QString &text)
{
    if (m_connecting) {
        if (m_waitingLines.size() >= kMaxLinesWhileConnecting) {
            qWarning() << "link: too many lines wait for the connect; dropped:" << text.left(40);
            return false;
        }
        m_waitingLines.append(text);
        return true;
    }
    if (!m_socket.isConnected()) {
        m_notifier.Notify(tr("错误"), QStringLiteral("连接已经断开系统将再次尝试连接！"));
        return false;
    }
    return m_socket.sendLine(Gbk::encode(text));
}

void LinkSession::CloseLink()
{
    ++m_generation; // a connect under way is not installed
    m_connecting = false;
    m_connectionId = 0; // closed on purpose: not a lost link
    m_lost = false;
    m_waitingLines.clear();
    m_socket.disconnect();
}

void LinkSession::Stop()
{
    m_heartbeat.stop();
    m_check.stop();
    m_dispatch.stop();
    CloseLink();
    m_queue.clear();
}

void LinkSession::dispatchRound()
{
    const bool wasActive = m_dispatch.isActive();
    m_dispatch.stop();
    // Seen before the queue is emptied: every line the connection read before it ended is
    // already queued, so it is dispatched before the loss is.
    const bool lost = m_connectionId != 0 && !m_connecting && !m_socket.isConnected();
    // A handler may reconnect: the lines of the connection it replaced are dropped then.
    // The round takes the lines queued when it starts (a whole vehicle list that has arrived
    // is one round); lines the reader adds meanwhile wait for the next round, so a stream
    // faster than the handlers cannot keep the round, and with it the user interface, going.
    std::deque<LineQueue::Line> lines;
    m_queue.takeAll(lines);
    [[maybe_unused]] const size_t taken = lines.size();
    while (!lines.empty()) {
        const LineQueue::Line line = std::move(lines.front());
        lines.pop_front();
        if (line.connection == m_connectionId && m_handler)
            m_handler(line.text);
    }
#ifdef __GLIBC__
    // A backlog (the reports that came while a big vehicle list was filed) was read into
    // memory of the reader thread's own heap; freed here it would stay with the process for
    // good, tens of megabytes. Rounds of the usual stream are far smaller.
    if (taken >= kTrimAfterLines)
        malloc_trim(0);
#endif
    if (lost && m_connectionId != 0)
        linkLost();
    // Lines that came during the round are taken as soon as the events waiting meanwhile
    // (paints, clicks) are served; otherwise the next round comes after the usual 10 ms.
    if (wasActive)
        m_dispatch.start(m_queue.size() > 0 ? 0 : kDispatchIntervalMs);
}

void LinkSession::linkLost()
{
    // The server closed the connection (or a send or the reader failed): say so now rather
    // than after the silence limit, and let the next connection check connect again.
    m_connectionId = 0;
    m_socket.disconnect();
    if (!m_state.confirmed)
        return; // still logging in: the login's own time-out speaks
    m_lost = true;
    m_notifier.Notify(tr("错误"), QStringLiteral("连接已经断开系统将再次尝试连接！"));
    Q_EMIT statusChanged(tr("状态：连接断开"));
}

void LinkSession::heartbeatTick()
{
    if (m_socket.isConnected())
        SendLine(QStringLiteral("CS_CONTEST"));
}

void LinkSession::connectionCheckTick()
{
    const QDateTime now = m_clock.now();
    const bool silent = m_state.confirmed && m_state.lastLineTime.isValid()
                        && m_state.lastLineTime.secsTo(now) > kSilenceLimitSecs;
    if (silent && !m_lost) {
        m_socket.disconnect();
        m_notifier.Notify(tr("提示"), QStringLiteral("连接读取数据超时，系统将尝试重新连接"));
        Q_EMIT statusChanged(tr("状态：连接断开"));
    }
    if ((silent || m_lost) && !m_connecting) {
        m_lost = false;
        ConnectLink(m_host, m_port);
        SendLine(ReloginLine());
    }
    if (m_socket.isConnected())
        Q_EMIT statusChanged(tr("状态：正常"));
}

void LinkSession::startDispatching()
{
    m_dispatch.start();
}

void LinkSession::setHeartbeatEnabled(bool on)
{
    if (on)
        m_heartbeat.start();
    else
        m_heartbeat.stop();
}
