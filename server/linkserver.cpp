#include "linkserver.h"

#include "terminal/jt808messages.h"
#include "terminal/terminalserver.h"

#include "visibility.h"

#include "picturestore.h"

#include "app/gbk.h"

#include <QLoggingCategory>
#include <QTcpSocket>
#include <QTextCodec>
#include <QTimer>

#include <algorithm>
#include <cmath>

Q_LOGGING_CATEGORY(lcLink, "fleetd.link")

namespace {

const QByteArray kLineEnd("\r\n");

// A field of a link line may hold neither the field separator nor a blank (the console cuts
// lines at blanks); both are replaced.
QString field(QString text)
{
    text.replace(QLatin1Char(','), QChar(0xFF0C)); // full-width comma
    text.replace(QLatin1Char(' '), QLatin1Char('_'));
    text.remove(QLatin1Char('\r'));
    text.remove(QLatin1Char('\n'));
    return text;
}

// Strict GBK decoding: the console writes GBK only, so anything else is refused instead of
// being guessed at.
std::optional<QString> decodeGbk(const QByteArray &bytes)
{
    // The byte structure first (the codec quietly turns some malformed pairs into '?'):
    // ASCII, or a lead byte 0x81-0xFE followed by a trail byte 0x40-0xFE other than 0x7F.
    for (qsizetype i = 0; i < bytes.size(); ++i) {
        const auto b = static_cast<unsigned char>(bytes[i]);
        if (b < 0x80)
            continue;
        if (b == 0x80 || b == 0xFF || i + 1 >= bytes.size())
            return std::nullopt;
        const auto trail = static_cast<unsigned char>(bytes[++i]);
        if (trail < 0x40 || trail == 0x7F || trail == 0xFF)
            return std::nullopt;
    }
    static QTextCodec *const codec = QTextCodec::codecForName("GBK");
    QTextCodec::ConverterState state;
    const QString text = codec->toUnicode(bytes.constData(), int(bytes.size()), &state);
    if (state.invalidChars > 0 || state.remainingChars > 0 || text.contains(QChar::ReplacementCharacter))
        return std::nullopt;
    return text;
}

// What a client sent, fit to be echoed in a refusal or written to the log: control
// characters (NUL, line ends, escapes) become "?".
QString printable(QString text)
{
    for (QChar &c : text)
        if (c.unicode() < 0x20 || c.unicode() == 0x7F)
            c = QLatin1Char('?');
    return text;
}

std::optional<int> toInt(const QString &s)
{
    bool ok = false;
    const int v = s.trimmed().toInt(&ok);
    return ok ? std::optional<int>(v) : std::nullopt;
}

} // namespace

class LinkServer::Session : public QObject
{
public:
    explicit Session(QTcpSocket *socket)
        : socket(socket)
        , address(socket->peerAddress())
        , peer(socket->peerAddress().toString() + QLatin1Char(':') + QString::number(socket->peerPort()))
    {
    }

    QTcpSocket *socket;
    QHostAddress address;
    QString peer;
    QByteArray buffer;
    bool discarding = false; // inside an oversize line, skipping to its end
    bool loggedIn = false;
    bool closing = false;
    int loginFailures = 0;
    int linesBeforeLogin = 0;
    bool authPending = false; // a login is being checked
    qint64 listAllowance = 0; // the size of the vehicle list last sent
    QTimer loginTimer;
    qint64 logWindowStart = -1;
    int logEntries = 0;
    int logSuppressed = 0;
    Store::User user;
    QVector<int> vehicleSet; // the user's vehicle set at login
    QVector<bool> visible;
};

LinkServer::LinkServer(Store &store, Authenticator &auth, Simulator &simulator, PictureStore *pictures,
                       const Settings &settings, QObject *parent)
    : QObject(parent)
    , m_store(store)
    , m_auth(auth)
    , m_connectionLog(lcLink())
    , m_simulator(simulator)
    , m_pictures(pictures)
    , m_settings(settings)
    , m_cipher(settings.cipherKey)
{
    m_companies = store.companies();
    for (int i = 0; i < m_companies.size(); ++i)
        m_companyIndex.insert(m_companies[i].id, i);
    // The simulator was built from the same vehicle list, in the same order.
    m_vehicles = store.vehicles();
    for (int i = 0; i < m_vehicles.size(); ++i)
        m_vehicleIndex.insert(m_vehicles[i].id, i);

    m_clock.start();
    addCommands();
    connect(&m_server, &QTcpServer::newConnection, this, &LinkServer::onNewConnection);
    connect(&simulator, &Simulator::reported, this, &LinkServer::onReports);
    connect(&simulator, &Simulator::wentOffline, this, &LinkServer::onOffline);
    connect(&simulator, &Simulator::driverCard, this, &LinkServer::onDriverCard);
    connect(&simulator, &Simulator::fenceNotice, this,
            [this](int index, const QString &text) { replay(index, text); });
    if (settings.stationCheckIntervalSec > 0) {
        m_stationCheckTimer.setInterval(settings.stationCheckIntervalSec * 1000);
        connect(&m_stationCheckTimer, &QTimer::timeout, this, &LinkServer::sendStationChecks);
        m_stationCheckTimer.start();
    }
}

void LinkServer::sendStationChecks()
{
    // The duty manager asks every console whether its post is manned; the answers go to the
    // operation log ("CS_CHECKSTATIONRES").
    const int number = ++m_lastStationCheck;
    const QByteArray line = "SC_CHECKSTATION " + QByteArray::number(number) + ','
                            + m_cipher.EncryptHex(QStringLiteral("值班长")).value_or(QString()).toLatin1() + ','
                            + m_cipher.EncryptHex(QStringLiteral("第%1次查岗：请确认在岗并回复姓名。").arg(number))
                                  .value_or(QString())
                                  .toLatin1();
    for (Session *s : std::as_const(m_sessions)) {
        if (s->loggedIn && !s->closing)
            send(s, line);
    }
}

LinkServer::~LinkServer()
{
    for (Session *s : std::as_const(m_sessions)) {
        s->socket->disconnect(this);
        s->socket->abort();
        delete s->socket;
        delete s;
    }
}

quint16 LinkServer::listen(const QHostAddress &address, quint16 port, QString *error)
{
    if (!m_server.listen(address, port)) {
        if (error)
            *error = m_server.errorString();
        return 0;
    }
    return m_server.serverPort();
}

int LinkServer::sessionCount() const { return int(m_sessions.size()); }

QString LinkServer::plateOf(int index) const { return m_simulator.terminals()[index].plate; }

void LinkServer::onNewConnection()
{
    while (QTcpSocket *socket = m_server.nextPendingConnection()) {
        const QHostAddress address = socket->peerAddress();
        const int fromAddress = m_perAddress.value(address);
        if (m_sessions.size() >= m_settings.maxConnections
            || fromAddress >= m_settings.maxConnectionsPerAddress) {
            const QString peer = address.toString();
            if (m_connectionLog.allow())
                qCWarning(lcLink).noquote() << "connection from" << peer << "refused:" << fromAddress
                                            << "from this address," << m_sessions.size() << "in all";
            socket->write("SS_INVALID_CMD " + Gbk::encode(QStringLiteral("连接过多")) + kLineEnd);
            socket->disconnectFromHost();
            connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
            QTimer::singleShot(5000, socket, &QTcpSocket::abort);
            Q_EMIT connectionRefused(peer, QStringLiteral("too many connections"));
            continue;
        }
        m_perAddress[address] = fromAddress + 1;
        auto *s = new Session(socket);
        m_sessions.append(s);
        // Qt stops reading from the kernel when this much waits unparsed, so a flood meets TCP
        // flow control instead of a growing buffer.
        socket->setReadBufferSize(m_settings.maxLineBytes + 4096);
        // Lines are small and answered one by one (the heartbeat): no Nagle delay on them.
        socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
        if (m_connectionLog.allow())
            qCInfo(lcLink).noquote() << "console connected from" << s->peer;
        s->loginTimer.setSingleShot(true);
        s->loginTimer.setInterval(m_settings.loginTimeoutMs);
        connect(&s->loginTimer, &QTimer::timeout, this, [this, s] {
            if (!s->loggedIn)
                closeSession(
                    s, QStringLiteral("did not log in within %1 s").arg(m_settings.loginTimeoutMs / 1000.0));
        });
        s->loginTimer.start();
        connect(socket, &QTcpSocket::readyRead, this, [this, s] { readLines(s); });
        connect(socket, &QTcpSocket::disconnected, this, [this, s] { removeSession(s); });
        connect(socket, &QTcpSocket::errorOccurred, this, [this, s](QAbstractSocket::SocketError e) {
            if (e != QAbstractSocket::RemoteHostClosedError && mayLog(s))
                qCInfo(lcLink).noquote() << s->peer << "socket error:" << s->socket->errorString();
        });
    }
}

void LinkServer::readLines(Session *s)
{
    if (s->closing || s->authPending)
        return;
    s->buffer.append(s->socket->readAll());
    qsizetype start = 0;
    bool lineOpen = false; // the buffer ends inside a line
    while (!s->closing && !s->authPending) {
        const qsizetype nl = s->buffer.indexOf('\n', start);
        if (nl < 0) {
            lineOpen = true;
            break;
        }
        QByteArray line = s->buffer.mid(start, nl - start);
        start = nl + 1;
        if (line.endsWith('\r'))
            line.chop(1);
        if (s->discarding) {
            s->discarding = false; // the end of the oversize line
            continue;
        }
        if (!s->loggedIn && ++s->linesBeforeLogin > m_settings.maxLinesBeforeLogin) {
            closeSession(s, QStringLiteral("sent more than %1 lines without logging in")
                                .arg(m_settings.maxLinesBeforeLogin));
            break;
        }
        if (line.size() > m_settings.maxLineBytes) {
            if (mayLog(s))
                qCWarning(lcLink).noquote() << s->peer << "sent a line of" << line.size() << "bytes; refused";
            refuse(s, QStringLiteral("命令行过长"));
            continue;
        }
        handleLine(s, line);
    }
    if (s->closing) {
        s->buffer.clear();
        return;
    }
    s->buffer.remove(0, start);
    if (lineOpen && s->buffer.size() > m_settings.maxLineBytes) {
        // No line end within the bound: answer once and skip the rest of that line
        // as it arrives, so an endless line costs no memory.
        if (!s->discarding) {
            if (mayLog(s))
                qCWarning(lcLink).noquote() << s->peer << "sent more than" << m_settings.maxLineBytes
                                            << "bytes without a line end; refused";
            refuse(s, QStringLiteral("命令行过长"));
        }
        s->discarding = true;
        s->buffer.clear();
    }
}

bool LinkServer::mayLog(Session *s)
{
    // A fixed one-second window per connection: the first entries are written, the rest
    // counted; the count is written when the next window opens or the connection goes.
    const qint64 now = m_clock.elapsed();
    if (s->logWindowStart < 0 || now - s->logWindowStart >= 1000) {
        if (s->logSuppressed > 0)
            qCWarning(lcLink).noquote() << s->peer << "suppressed" << s->logSuppressed << "log entries";
        s->logWindowStart = now;
        s->logEntries = 0;
        s->logSuppressed = 0;
    }
    if (s->logEntries < m_settings.maxLogEntriesPerSecond) {
        ++s->logEntries;
        // Many short connections together are bounded as well.
        return m_connectionLog.allow();
    }
    ++s->logSuppressed;
    return false;
}

void LinkServer::closeSession(Session *s, const QString &why)
{
    if (s->closing)
        return;
    if (s->loggedIn || m_connectionLog.allow())
        qCWarning(lcLink).noquote() << s->peer << (s->loggedIn ? s->user.name : QString()) << why
                                    << "; disconnected";
    if (!s->loggedIn)
        Q_EMIT connectionRefused(s->peer, why);
    s->closing = true;
    s->loginTimer.stop();
    // Unread input would make the close a reset, which can cost the client the answers
    // still on their way; it is read and dropped.
    connect(s->socket, &QTcpSocket::readyRead, s, [s] { s->socket->skip(s->socket->bytesAvailable()); });
    s->socket->skip(s->socket->bytesAvailable());
    s->socket->disconnectFromHost();
    // What is still unsent gets a moment to leave, not more.
    QTimer::singleShot(5000, s->socket, &QTcpSocket::abort);
}

void LinkServer::removeSession(Session *s)
{
    if (!m_sessions.removeOne(s))
        return;
    if (--m_perAddress[s->address] <= 0)
        m_perAddress.remove(s->address);
    if (s->logSuppressed > 0)
        qCWarning(lcLink).noquote() << s->peer << "suppressed" << s->logSuppressed << "log entries";
    if (s->loggedIn || m_connectionLog.allow())
        qCInfo(lcLink).noquote() << "console" << s->peer << (s->loggedIn ? s->user.name : QString())
                                 << "disconnected";
    if (s->loggedIn)
        Q_EMIT operationLogged({QDateTime::currentDateTime(), s->user.name, QStringLiteral("退出"), QStringLiteral("退出登录"), QString(), s->peer});
    // The session may be in the middle of handling its own lines (a disconnect during a
    // write emits at once): it goes when control is back in the event loop.
    s->closing = true;
    s->loginTimer.stop();
    s->socket->deleteLater();
    s->deleteLater();
}

void LinkServer::send(Session *s, const QByteArray &line)
{
    if (s->closing)
        return;
    s->socket->write(line + kLineEnd);
    dropIfBacklogged(s);
}

void LinkServer::refuse(Session *s, const QString &reason)
{
    // The reason may hold "," between its parts, but no blank: the console shows the text up
    // to the first blank.
    send(s, "SS_INVALID_CMD " + Gbk::encode(printable(reason).replace(QLatin1Char(' '), QLatin1Char('_'))));
}

void LinkServer::dropIfBacklogged(Session *s)
{
    const qint64 bound =
        s->loggedIn ? m_settings.maxBacklogBytes + s->listAllowance : m_settings.maxBacklogBeforeLogin;
    if (s->closing || s->socket->bytesToWrite() <= bound)
        return;
    qCWarning(lcLink).noquote() << "console" << s->peer << s->user.name << "does not keep up (backlog"
                                << s->socket->bytesToWrite() << "bytes); disconnected";
    s->closing = true;
    s->loginTimer.stop();
    Q_EMIT slowConsoleDropped(s->peer);
    // abort() drops the unsent backlog at once; disconnected() then removes the session.
    QTimer::singleShot(0, s->socket, &QTcpSocket::abort);
}

void LinkServer::handleLine(Session *s, const QByteArray &raw)
{
    if (raw.isEmpty())
        return;
    const std::optional<QString> text = decodeGbk(raw);
    if (!text) {
        if (mayLog(s))
            qCWarning(lcLink).noquote() << s->peer << "sent a line that is no GBK text; refused";
        refuse(s, QStringLiteral("无效的GBK文本"));
        return;
    }
    // The login line is one token with "," between its parts; every other line is a name,
    // a blank and the payload.
    if (text->startsWith(QLatin1String("$WGX,LOGIN"))) {
        const QStringList parts = text->split(QLatin1Char(','));
        handleLogin(s, parts.mid(2), LoginKind::Login);
        return;
    }
    const QStringList tokens = text->split(QLatin1Char(' '));
    const QString name = tokens.value(0);
    const QString payload = tokens.value(1);
    const QStringList fields = payload.isEmpty() ? QStringList() : payload.split(QLatin1Char(','));
    if (name == QLatin1String("CS_RELOGIN")) {
        handleLogin(s, fields, LoginKind::Relogin);
        return;
    }
    if (name == QLatin1String("CS_LOGINGETINFO")) {
        handleLogin(s, fields, LoginKind::Login);
        return;
    }
    if (!s->loggedIn) {
        if (mayLog(s))
            qCInfo(lcLink).noquote() << s->peer << "sent" << printable(name.left(64))
                                     << "before logging in; refused";
        refuse(s, QStringLiteral("请先登录"));
        return;
    }
    handleCommand(s, name, fields);
}

void LinkServer::handleLogin(Session *s, const QStringList &fields, LoginKind kind)
{
    if (fields.size() < 2) {
        if (mayLog(s))
            qCWarning(lcLink).noquote() << s->peer << "sent a malformed login line";
        send(s, "CS_LOGINREPLAY 1");
        if (kind == LoginKind::Relogin)
            closeSession(s, QStringLiteral("sent a malformed relogin"));
        return;
    }
    // Cipher texts are hexadecimal; anything else cannot be a user name.
    const QString user = m_cipher.DecryptHex(fields[0]);
    const QString password = m_cipher.DecryptHex(fields[1]);
    // The check may finish later (the hash runs on a worker): the session reads no further
    // line until it has; its input waits in the bounded socket buffer.
    s->authPending = true;
    m_auth.check(user, password, s->address, s,
                 [this, s, user, kind](Authenticator::Outcome o, const Store::User &u) {
                     s->authPending = false;
                     if (s->closing)
                         return;
                     finishLogin(s, user, o, u, kind);
                     // Lines that came meanwhile; not from inside check() itself, which may answer at once.
                     QTimer::singleShot(0, s, [this, s] { readLines(s); });
                 });
}

void LinkServer::finishLogin(Session *s, const QString &user, Authenticator::Outcome outcome,
                             const Store::User &u, LoginKind kind)
{
    if (outcome != Authenticator::Outcome::Accepted) {
        ++s->loginFailures;
        if (mayLog(s))
            qCWarning(lcLink).noquote()
                << s->peer << "login failed for" << printable(user.left(64)) << "(attempt" << s->loginFailures
                << (outcome == Authenticator::Outcome::Refused ? QStringLiteral(")")
                                                               : QStringLiteral(", not checked)"));
        send(s, "CS_LOGINREPLAY 1");
        // A relogin comes from a console that logged in before and reconnects on its own: no
        // operator is there to retry, so the link is closed (the console tries again with its
        // next connection check, bounded by the failure budget of its address).
        if (kind == LoginKind::Relogin)
            closeSession(s, QStringLiteral("relogin refused"));
        else if (s->loginFailures >= m_settings.maxLoginFailures)
            closeSession(s, QStringLiteral("failed to log in %1 times").arg(s->loginFailures));
        return;
    }
    const bool firstLogin = !s->loggedIn;
    s->loggedIn = true;
    s->loginTimer.stop();
    s->user = u;
    s->vehicleSet = m_store.userVehicleIds(u.id);
    s->visible = visibleTerminals(VisibilityOf(u, m_companies, s->vehicleSet));
    qCInfo(lcLink).noquote() << s->peer << "logged in as" << u.name << "level" << u.level;
    if (kind == LoginKind::Relogin) {
        // The console keeps its model; a new list would reset its views and filters.
        Q_EMIT operationLogged({QDateTime::currentDateTime(), u.name, QStringLiteral("登录"), QStringLiteral("重新登录"), QString(), s->peer});
        send(s, "SC_OK");
        return;
    }
    Q_EMIT operationLogged({QDateTime::currentDateTime(), u.name, QStringLiteral("登录"), QStringLiteral("登录"), QString(), s->peer});
    send(s, QByteArray("CS_LOGINREPLAY 2,") + QByteArray::number(u.level) + ','
                + QByteArray::number(u.editFlag));
    // The list goes out in pieces as it is made. A big first list of a connection is handed to
    // the system piece by piece: the console reads and files the first vehicles while the rest
    // are still being made, instead of waiting for the whole list (a second for 100,000
    // vehicles) before its first byte. Nothing else runs on this thread meanwhile, so no other
    // line comes in between. A list of one piece, and later lists (reloads), stay in the
    // socket's buffer until the event loop writes them, as any answer does: a console that
    // asks again and again without reading reaches the backlog bound here rather than filling
    // the system's buffers.
    // The list is the answer to the console's own login and grows with the fleet: the backlog
    // bound leaves room for it (for the latest one; repeated logins still fill the bound).
    s->listAllowance = 0;
    QString piece;
    int linesInPiece = 0;
    const auto sendPiece = [&] {
        const QByteArray bytes = Gbk::encode(piece);
        s->listAllowance += bytes.size();
        s->socket->write(bytes);
        if (firstLogin && s->listAllowance > bytes.size())
            s->socket->flush();
        piece.clear();
        linesInPiece = 0;
    };
    forEachVehicleListLine(u, [&](const QString &line) {
        piece += line;
        piece += QLatin1String("\r\n");
        if (++linesInPiece == kVehicleListPieceLines)
            sendPiece();
    });
    piece += QLatin1String("CS_LOGINEND\r\n");
    sendPiece();
    dropIfBacklogged(s);
}

QVector<bool> LinkServer::visibleTerminals(const Store::User &user) const
{
    return visibleTerminals(VisibilityOf(user, m_companies, m_store.userVehicleIds(user.id)));
}

QVector<bool> LinkServer::visibleTerminals(const Visibility &rule) const
{
    const auto &terminals = m_simulator.terminals();
    QVector<bool> visible(m_vehicles.size(), false);
    for (int i = 0; i < m_vehicles.size(); ++i)
        visible[i] = !terminals[i].retired && rule.allows(m_vehicles[i]);
    return visible;
}

QSet<int> LinkServer::listedCompanies(const Store::User &user, const QVector<bool> &visible) const
{
    QSet<int> needed = ManagedCompanies(user, m_companies);
    if (user.companyId > 0)
        needed.insert(user.companyId);
    for (int i = 0; i < m_vehicles.size() && i < visible.size(); ++i) {
        if (!visible[i])
            continue;
        for (int id = m_vehicles[i].companyId, guard = 0; id != 0 && guard < 64; ++guard) {
            if (needed.contains(id) && id != m_vehicles[i].companyId)
                break;
            needed.insert(id);
            const int pos = m_companyIndex.value(id, -1);
            id = pos < 0 ? 0 : m_companies[pos].parent;
        }
    }
    // The ancestors of the user's own company, so that its tree hangs where it belongs.
    for (int id = user.companyId, guard = 0; id != 0 && guard < 64; ++guard) {
        needed.insert(id);
        const int pos = m_companyIndex.value(id, -1);
        id = pos < 0 ? 0 : m_companies[pos].parent;
    }
    return needed;
}

QByteArray LinkServer::companyLine(const Store::Company &c) const
{
    return Gbk::encode(companyLineText(c));
}

QString LinkServer::companyLineText(const Store::Company &c) const
{
    return QLatin1String("CS_INFO ") + QString::number(c.id) + QLatin1Char(',') + QString::number(c.parent)
           + QLatin1Char(',') + field(c.name) + QLatin1Char(',') + field(c.sortKey);
}

void LinkServer::reloadCompanies()
{
    m_companies = m_store.companies();
    m_companyIndex.clear();
    for (int i = 0; i < m_companies.size(); ++i)
        m_companyIndex.insert(m_companies[i].id, i);
}

void LinkServer::companyListed(int companyId)
{
    reloadCompanies();
    const int pos = m_companyIndex.value(companyId, -1);
    if (pos < 0)
        return;
    const QByteArray line = companyLine(m_companies[pos]);
    for (Session *s : std::as_const(m_sessions)) {
        if (!s->loggedIn || s->closing)
            continue;
        // A company moved into or out of a user's companies takes its vehicles along: the
        // console gets the lines of the vehicles it sees now, and no reports of those it no
        // longer may see.
        const QVector<bool> now = visibleTerminals(VisibilityOf(s->user, m_companies, s->vehicleSet));
        if (s->user.level == 1 || listedCompanies(s->user, now).contains(companyId))
            send(s, line);
        for (int i = 0; i < now.size(); ++i)
            if (now[i] && !s->visible.value(i))
                send(s, vehicleLine(i));
        s->visible = now;
    }
}

void LinkServer::companyRemoved(int companyId)
{
    Q_UNUSED(companyId)
    reloadCompanies();
}

void LinkServer::vehicleSaved(int vehicleId)
{
    const std::optional<Store::Vehicle> v = m_store.vehicle(vehicleId);
    if (!v)
        return;
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    int index = m_vehicleIndex.value(vehicleId, -1);
    const bool added = index < 0;
    if (added) {
        // The simulator's terminals and m_vehicles grow together, slot for slot.
        index = m_simulator.addTerminal(*v, now);
        if (index != m_vehicles.size()) {
            qCCritical(lcLink) << "terminal slots out of step:" << index << "terminals," << m_vehicles.size()
                               << "vehicles";
            m_simulator.retireTerminal(index);
            return;
        }
        m_vehicles.append(*v);
        m_vehicleIndex.insert(vehicleId, index);
        qCInfo(lcLink).noquote() << "vehicle" << vehicleId << v->plate << "joins the fleet as terminal" << v->terminal;
    } else {
        const Store::Vehicle old = m_vehicles[index];
        m_vehicles[index] = *v;
        m_simulator.updateTerminal(index, *v);
        if (old.terminal != v->terminal || old.companyId != v->companyId)
            qCInfo(lcLink).noquote() << "vehicle" << vehicleId << "now terminal" << v->terminal << "of company"
                                     << v->companyId;
    }
    const QByteArray line = vehicleLine(index);
    for (Session *s : std::as_const(m_sessions)) {
        if (!s->loggedIn || s->closing)
            continue;
        if (s->visible.size() < m_vehicles.size())
            s->visible.resize(m_vehicles.size(), false);
        const bool sees = VisibilityOf(s->user, m_companies, s->vehicleSet).allows(*v);
        s->visible[index] = sees;
        if (sees)
            send(s, line);
    }
    if (added) {
        // The new terminal reports at once, after its vehicle line.
        const Simulator::Report r = m_simulator.reportNow(index, now);
        Q_EMIT positionReported(r.position);
        sendToWatchers(index, r.line);
    }
}

void LinkServer::vehicleRemoved(int vehicleId)
{
    const int index = m_vehicleIndex.value(vehicleId, -1);
    if (index < 0)
        return;
    m_vehicleIndex.remove(vehicleId);
    m_simulator.retireTerminal(index);
    for (Session *s : std::as_const(m_sessions)) {
        if (index < s->visible.size())
            s->visible[index] = false;
    }
    qCInfo(lcLink) << "vehicle" << vehicleId << "left the fleet";
}

void LinkServer::userRemoved(int userId)
{
    for (Session *s : QVector<Session *>(m_sessions)) {
        if (s->loggedIn && !s->closing && s->user.id == userId)
            closeSession(s, QStringLiteral("user removed"));
    }
}

QVector<QByteArray> LinkServer::vehicleListLines(const Store::User &user) const
{
    QVector<QByteArray> lines;
    forEachVehicleListLine(user, [&lines](const QString &line) { lines.append(Gbk::encode(line)); });
    return lines;
}

void LinkServer::forEachVehicleListLine(const Store::User &user,
                                        const std::function<void(const QString &)> &take) const
{
    const QVector<bool> visible = visibleTerminals(user);
    // The companies in id order: a company whose parent was created after it therefore
    // arrives before its parent.
    const QSet<int> needed = user.level == 1 ? QSet<int>() : listedCompanies(user, visible);
    for (const Store::Company &c : m_companies) {
        if (user.level != 1 && !needed.contains(c.id))
            continue;
        take(companyLineText(c));
    }
    // The fleet's GPS times fall within a few seconds of each other: each second is written
    // once (a local time costs a time-zone look-up) and shared by the lines of that second.
    QHash<qint64, QString> times;
    for (int i = 0; i < m_vehicles.size(); ++i) {
        if (visible[i])
            take(vehicleLineText(i, &times));
    }
}

QString LinkServer::gpsTimeText(const Simulator::Terminal &t, QHash<qint64, QString> *times)
{
    if (!times)
        return t.gpsTime.toString(QStringLiteral("yyyy-MM-dd_HH:mm:ss"));
    // Whole seconds: the text shows no more (gpsMs is gpsTime in milliseconds).
    const qint64 second = t.gpsMs >= 0 ? t.gpsMs / 1000 : (t.gpsMs - 999) / 1000;
    auto it = times->constFind(second);
    if (it == times->constEnd())
        it = times->insert(second, t.gpsTime.toString(QStringLiteral("yyyy-MM-dd_HH:mm:ss")));
    return *it;
}

QByteArray LinkServer::vehicleLine(int index) const
{
    return Gbk::encode(vehicleLineText(index));
}

QString LinkServer::vehicleLineText(int index, QHash<qint64, QString> *times) const
{
    const Store::Vehicle &v = m_vehicles[index];
    const Simulator::Terminal &t = m_simulator.terminals()[index];
    const int cpos = m_companyIndex.value(v.companyId, -1);
    static const Store::Company kNoCompany{};
    const Store::Company &company = cpos >= 0 ? m_companies[cpos] : kNoCompany;
    // Written field by field into one text (a list of 100,000 lines is made at a login).
    QString line;
    line.reserve(256);
    line += QLatin1String("CS_INFO ");
    const auto add = [&line](const QString &text) {
        line += text;
        line += QLatin1Char(',');
    };
    add(QString::number(v.companyId));                                   // 0 company id
    add(QString::number(company.parent));                                // 1 its parent company
    add(field(company.name));                                            // 2 company name
    add(QString::number(v.id));                                          // 3 vehicle id
    add(field(v.plate));                                                 // 4 plate
    add(field(v.sim));                                                   // 5 SIM number
    add(field(v.terminal));                                              // 6 terminal number
    add(gpsTimeText(t, times));                                          // 7 GPS time
    add(QString::number(t.speed, 'f', 1));                               // 8 speed
    add(field(Simulator::directionText(t.heading)));                     // 9 direction
    add(QString::number(t.mileage, 'f', 1));                             // 10 mileage
    add(QString::number(v.cameras));                                     // 11 cameras
    add(field(v.driverTel));                                             // 12 driver information
    add(t.hasFix ? QString::number(t.lng, 'f', 6) : QStringLiteral("0")); // 13 longitude
    add(t.hasFix ? QString::number(t.lat, 'f', 6) : QStringLiteral("0")); // 14 latitude
    add(field(v.driver));                                                // 15 driver name
    add(QString::number(v.voice));                                       // 16 voice flag
    add(field(v.owner));                                                 // 17 owner
    add(field(v.ownerTel));                                              // 18 owner telephone
    add(QString::number(t.speedLimit));                                  // 19 speed limit
    add(field(v.route));                                                 // 20 route line
    add(field(v.transportType));                                         // 21 transport type
    add(field(v.plateColor));                                            // 22 plate colour code
    add(field(v.videoNo));                                               // 23 video number
    line += field(v.installDate);                                        // 24 install date
    return line;
}

void LinkServer::onReports(const QVector<Simulator::Report> &reports)
{
    for (Session *s : std::as_const(m_sessions)) {
        if (!s->loggedIn || s->closing)
            continue;
        QByteArray out;
        for (const Simulator::Report &r : reports) {
            if (s->visible.value(r.index)) {
                out += r.line;
                out += kLineEnd;
            }
        }
        if (!out.isEmpty()) {
            s->socket->write(out);
            dropIfBacklogged(s);
        }
    }
}

void LinkServer::sendToWatchers(int index, const QByteArray &line)
{
    for (Session *s : std::as_const(m_sessions)) {
        if (s->loggedIn && !s->closing && s->visible.value(index)) {
            send(s, line);
            dropIfBacklogged(s);
        }
    }
}

void LinkServer::onOffline(int index)
{
    sendToWatchers(index, "CS_DOFFLINE " + Gbk::encode(m_simulator.terminals()[index].terminal));
}

void LinkServer::onDriverCard(int index, const QString &driver, const QString &card)
{
    const auto &t = m_simulator.terminals()[index];
    const QDateTime now = QDateTime::currentDateTime();
    Q_EMIT driverCardRead({t.vehicleId, now, driver, card});
    sendToWatchers(index, "SC_DRIVERINFO "
                              + Gbk::encode(t.terminal + QLatin1Char(',') + field(driver) + QLatin1Char(',')
                                            + field(card) + QLatin1Char(',')
                                            + now.toString(QStringLiteral("yyyy-MM-dd_HH:mm:ss"))));
}

void LinkServer::replay(int index, const QString &text)
{
    sendToWatchers(
        index,
        "SC_REPLAY " + Gbk::encode(m_simulator.terminals()[index].terminal + QLatin1Char(',') + field(text)));
}

void LinkServer::malformed(const Call &c, const QString &why)
{
    if (mayLog(c.s))
        qCInfo(lcLink).noquote() << c.s->peer << "malformed" << c.name << ":" << why;
    refuse(c.s, c.name + QLatin1Char(',') + why);
}

// Every command the link takes after a login. The checks common to all (known name, the
// terminal and the user's right to command it, the number of fields) run once in
// handleCommand; a handler checks only the values of its fields.
void LinkServer::addCommands()
{
    const auto add = [this](const QString &name, Command command) {
        m_commands.insert(name, std::move(command));
    };

    add(QStringLiteral("CS_CONTEST"),
        {false, 0, QString(), [this](const Call &c) { send(c.s, "CS_CONTEST"); }});
    add(QStringLiteral("CS_GETLOGINUSER"),
        {false, 0, QString(), [this](const Call &c) {
             send(c.s, "SC_LOGINUSERINFO "
                           + Gbk::encode(field(c.s->user.name) + QLatin1Char(',')
                                         + QString::number(c.s->user.level)));
             send(c.s, "SC_LOGINUSERINFOEND");
         }});
    add(QStringLiteral("CS_CHECKSTATIONRES"),
        {false, 2, QStringLiteral("参数错误"), [this](const Call &c) {
             if (!toInt(c.fields[0])) {
                 malformed(c, QStringLiteral("参数错误"));
                 return;
             }
             Q_EMIT operationLogged({QDateTime::currentDateTime(), c.s->user.name, QStringLiteral("命令"), QStringLiteral("查岗应答"),
                               c.fields[0] + QLatin1Char(':') + printable(m_cipher.DecryptHex(c.fields[1])), c.s->peer});
             send(c.s, "SC_OK");
         }});

    // Terminal commands: the first field names the terminal.
    add(QStringLiteral("CS_GETDISTANCE"), {true, 1, QString(), [this](const Call &c) {
                                               const int index = c.index;
                                               const qint64 now = c.now;
                                               const Simulator::Report r = m_simulator.reportNow(index, now);
                                               Q_EMIT positionReported(r.position);
                                               sendToWatchers(index, r.line);
                                           }});
    add(QStringLiteral("SS_GPSINTERVAL"),
        {true, 2, QStringLiteral("时间间隔无效"), [this](const Call &c) {
             const QStringList &fields = c.fields;
             const int index = c.index;
             const qint64 now = c.now;
             const Simulator::Terminal &t = m_simulator.terminals()[index];
             const auto secs = toInt(fields.value(1));
             if (!secs || *secs <= 0 || *secs > 86400) {
                 malformed(c, QStringLiteral("时间间隔无效"));
                 return;
             }
             m_simulator.setInterval(index, *secs, now);
             m_store.setTerminalParams(t.vehicleId, {{QStringLiteral("0029"), QString::number(*secs)}});
             replay(index, QStringLiteral("设置时间间隔成功(%1秒)").arg(*secs));
         }});
    add(QStringLiteral("CS_LIMITSPEED"),
        {true, 2, QStringLiteral("限速参数无效"), [this](const Call &c) {
             const QStringList &fields = c.fields;
             const int index = c.index;
             const Simulator::Terminal &t = m_simulator.terminals()[index];
             const auto speed = toInt(fields.value(1));
             const auto secs = toInt(fields.value(2, QStringLiteral("0")));
             if (!speed || *speed <= 0 || *speed > 300 || !secs || *secs < 0) {
                 malformed(c, QStringLiteral("限速参数无效"));
                 return;
             }
             m_simulator.setSpeedLimit(index, *speed);
             m_store.setTerminalParams(t.vehicleId, {{QStringLiteral("0055"), QString::number(*speed)},
                                                     {QStringLiteral("0056"), QString::number(*secs)}});
             replay(index, QStringLiteral("限速设置成功(%1公里/小时;%2秒)").arg(*speed).arg(*secs));
         }});
    const Command setParameters{
        true, 2, QStringLiteral("没有参数"), [this](const Call &c) {
            const QStringList &fields = c.fields;
            const int index = c.index;
            const qint64 now = c.now;
            const Simulator::Terminal &t = m_simulator.terminals()[index];
            const QString spec = fields.mid(1).join(QLatin1Char(','));
            QHash<QString, QString> params;
            for (const QString &item : spec.split(QLatin1Char(';'), Qt::SkipEmptyParts)) {
                const qsizetype eq = item.indexOf(QLatin1Char('='));
                if (eq <= 0) {
                    malformed(c, QStringLiteral("参数格式错误"));
                    return;
                }
                QString id = item.left(eq).trimmed();
                QString value = item.mid(eq + 1).trimmed();
                const qsizetype bar = id.indexOf(QLatin1Char('|'));
                if (bar >= 0) {
                    // Typed form: type 4 carries a hexadecimal number, type 0 a string of
                    // hexadecimal fields kept as it came.
                    const QString type = id.mid(bar + 1);
                    id = id.left(bar);
                    if (type == QLatin1String("4")) {
                        bool ok = false;
                        const qulonglong n = value.toULongLong(&ok, 16);
                        if (!ok) {
                            malformed(c, QStringLiteral("参数值无效"));
                            return;
                        }
                        value = QString::number(n);
                    }
                }
                bool ok = false;
                const uint numericId = id.toUInt(&ok, 16);
                if (!ok || numericId > 0xFFFF) {
                    malformed(c, QStringLiteral("参数编号无效"));
                    return;
                }
                params.insert(QStringLiteral("%1").arg(numericId, 4, 16, QLatin1Char('0')).toUpper(), value);
            }
            if (params.isEmpty()) {
                malformed(c, QStringLiteral("没有参数"));
                return;
            }
            // The parameters the simulated terminal acts on take the ranges of their own commands
            // (CS_LIMITSPEED, SS_GPSINTERVAL); anything else there is refused, not stored.
            const auto inRange = [&](const char *id, int low, int high) -> std::optional<int> {
                const auto v = toInt(params.value(QLatin1String(id)));
                return v && *v >= low && *v <= high ? v : std::nullopt;
            };
            const bool hasSpeed = params.contains(QStringLiteral("0055"));
            const bool hasInterval = params.contains(QStringLiteral("0029"));
            const auto speed = inRange("0055", 1, 300);
            const auto interval = inRange("0029", 1, 86400);
            if ((hasSpeed && !speed) || (hasInterval && !interval)) {
                malformed(c, QStringLiteral("参数值超出范围"));
                return;
            }
            if (speed)
                m_simulator.setSpeedLimit(index, *speed);
            if (interval)
                m_simulator.setInterval(index, *interval, now);
            m_store.setTerminalParams(t.vehicleId, params);
            replay(index, QStringLiteral("参数设置成功(%1项)").arg(params.size()));
        }};
    add(QStringLiteral("CS_SETPAR"), setParameters);
    add(QStringLiteral("CS_SETPAR_PUB"), setParameters);
    add(QStringLiteral("CS_QUERYPAR"),
        {true, 1, QString(), [this](const Call &c) {
             Session *s = c.s;
             const int index = c.index;
             const Simulator::Terminal &t = m_simulator.terminals()[index];
             // The terminal's parameters: what operators stored, over the terminal's defaults.
             QMap<QString, QString> values = {
                 {QStringLiteral("0001"), QStringLiteral("30")},
                 {QStringLiteral("0029"), QString::number(t.intervalSec)},
                 {QStringLiteral("0028"), QStringLiteral("10")},
                 {QStringLiteral("0055"), QString::number(t.speedLimit)},
                 {QStringLiteral("0056"), QStringLiteral("10")},
                 {QStringLiteral("0057"), QStringLiteral("14400")},
                 {QStringLiteral("0058"), QStringLiteral("57600")},
                 {QStringLiteral("0059"), QStringLiteral("1200")},
                 {QStringLiteral("005C"), QStringLiteral("1800")},
             };
             const auto stored = m_store.terminalParams(t.vehicleId);
             for (auto it = stored.cbegin(); it != stored.cend(); ++it)
                 values.insert(it.key(), it.value());
             values.insert(QStringLiteral("0029"), QString::number(t.intervalSec));
             values.insert(QStringLiteral("0055"), QString::number(t.speedLimit));
             QStringList items;
             for (auto it = values.cbegin(); it != values.cend(); ++it)
                 items.append(it.key() + QLatin1Char('=')
                              + field(it.value()).replace(QLatin1Char(';'), QLatin1Char('_')));
             send(s,
                  "SC_PARVALUE " + Gbk::encode(t.terminal + QLatin1Char(',') + items.join(QLatin1Char(';'))));
         }});
    add(QStringLiteral("CS_GETPIC"),
        {true, 2, QStringLiteral("拍照参数无效"), [this](const Call &c) {
             const QStringList &fields = c.fields;
             const int index = c.index;
             const Simulator::Terminal &t = m_simulator.terminals()[index];
             const auto channel = toInt(fields.value(1));
             const auto size = toInt(fields.value(2, QStringLiteral("0")));
             if (!channel || *channel < 0 || *channel > 7 || !size || *size < 0 || *size > 3) {
                 malformed(c, QStringLiteral("拍照参数无效"));
                 return;
             }
             const QString key = t.terminal + QLatin1Char('_') + QString::number(*channel);
             const int vehicleId = t.vehicleId;
             const int ch = *channel;
             const int sz = *size;
             // Some shots fail when asked to (--photo-failure-rate); drawn in request order.
             const bool fails =
                 m_settings.photoFailureRate > 0 && m_photoRng.generateDouble() < m_settings.photoFailureRate;
             // The terminal takes a moment to shoot and upload the picture.
             QTimer::singleShot(
                 m_settings.pictureDelayMs, this, [this, index, key, vehicleId, ch, sz, fails] {
                     const Simulator::Terminal &term = m_simulator.terminals()[index];
                     if (!m_pictures || ch >= std::max(1, term.cameras) || term.cameras == 0) {
                         sendToWatchers(index, "SC_GETPIC_ERROR "
                                                   + Gbk::encode(key + QStringLiteral(",无此摄像头")));
                         return;
                     }
                     if (fails) {
                         sendToWatchers(index,
                                        "SC_GETPIC_ERROR " + Gbk::encode(key + QStringLiteral(",拍照失败")));
                         return;
                     }
                     const QDateTime when = QDateTime::currentDateTime();
                     const QString path = m_pictures->create(term.plate, term.terminal, ch, sz, when);
                     if (path.isEmpty()) {
                         sendToWatchers(index, "SC_GETPIC_ERROR "
                                                   + Gbk::encode(key + QStringLiteral(",图片生成失败")));
                         return;
                     }
                     m_store.addPicture(vehicleId, ch, when, path);
                     sendToWatchers(index,
                                    "SC_GETPIC "
                                        + Gbk::encode(term.terminal + QLatin1Char(',')
                                                      + when.toString(QStringLiteral("yyyy-MM-dd_HH:mm:ss"))
                                                      + QLatin1Char(',') + QString::number(ch)
                                                      + QLatin1Char(',') + path));
                 });
         }});
    add(QStringLiteral("CS_GPRSMSG"), {true, 2, QStringLiteral("缺少调度信息"), [this](const Call &c) {
                                           const QStringList &fields = c.fields;
                                           const int index = c.index;
                                           const QString text = printable(m_cipher.DecryptHex(fields[1]));
                                           replay(index, QStringLiteral("收到调度信息:") + text);
                                       }});
    add(QStringLiteral("CS_CANCELALARM"), {true, 1, QString(), [this](const Call &c) {
                                               const int index = c.index;
                                               m_simulator.clearAlarm(index);
                                               replay(index, QStringLiteral("报警已解除"));
                                           }});
    add(QStringLiteral("CS_CONFIRMALARM"), {true, 1, QString(), [this](const Call &c) {
                                                Session *s = c.s;
                                                const int index = c.index;
                                                const Simulator::Terminal &t = m_simulator.terminals()[index];
                                                m_store.handleAlarms(t.vehicleId, s->user.name);
                                                replay(index, QStringLiteral("报警已确认"));
                                            }});
    add(QStringLiteral("CS_SETAREAS"),
        {true, 2, QStringLiteral("围栏操作无效"), [this](const Call &c) {
             const QStringList &fields = c.fields;
             const int index = c.index;
             const Simulator::Terminal &t = m_simulator.terminals()[index];
             const QString kind = fields.value(1).trimmed();
             if (kind != QLatin1String("0") && kind != QLatin1String("3")) {
                 malformed(c, QStringLiteral("围栏操作无效"));
                 return;
             }
             // The fence list: numbers each followed by ";" (a single number may stand alone).
             const QString list = fields.value(2).trimmed();
             QVector<int> ids;
             for (const QString &item : list.split(QLatin1Char(';'), Qt::SkipEmptyParts)) {
                 const auto id = toInt(item);
                 if (!id || *id <= 0) {
                     malformed(c, QStringLiteral("围栏编号无效"));
                     return;
                 }
                 if (!ids.contains(*id))
                     ids.append(*id);
                 if (ids.size() > kMaxFencesPerTerminal) {
                     malformed(c, QStringLiteral("每辆车最多配置%1个围栏").arg(kMaxFencesPerTerminal));
                     return;
                 }
             }
             if (kind == QLatin1String("0")) {
                 if (ids.isEmpty()) {
                     malformed(c, QStringLiteral("缺少围栏编号"));
                     return;
                 }
                 int watched = 0;
                 for (const Simulator::FenceWatch &w : t.watches)
                     watched += w.fenceId > 0 && !ids.contains(w.fenceId) ? 1 : 0;
                 if (watched + ids.size() > kMaxFencesPerTerminal) {
                     malformed(c, QStringLiteral("每辆车最多配置%1个围栏").arg(kMaxFencesPerTerminal));
                     return;
                 }
                 for (int id : std::as_const(ids)) {
                     if (!m_simulator.fence(id)) {
                         malformed(c, QStringLiteral("围栏%1不存在").arg(id));
                         return;
                     }
                 }
                 if (!m_store.assignFences(t.vehicleId, ids)) {
                     malformed(c, QStringLiteral("围栏保存失败"));
                     return;
                 }
                 m_simulator.assignFences(index, ids);
             } else {
                 if (!m_store.unassignFences(t.vehicleId, ids)) {
                     malformed(c, QStringLiteral("围栏保存失败"));
                     return;
                 }
                 m_simulator.unassignFences(index, ids);
             }
             m_store.setTerminalAreas(t.vehicleId, QStringLiteral("fences ") + kind,
                                      list.isNull() ? QStringLiteral("") : list);
             const int n = int(ids.size());
             replay(index, kind == QLatin1String("0") ? QStringLiteral("围栏设置成功(%1个)").arg(n)
                           : n == 0                   ? QStringLiteral("围栏已全部删除")
                                                      : QStringLiteral("围栏删除成功(%1个)").arg(n));
         }});
    add(QStringLiteral("CS_SETAREA"),
        {true, 9, QStringLiteral("区域参数无效"), [this](const Call &c) {
             const QStringList &fields = c.fields;
             const int index = c.index;
             const Simulator::Terminal &t = m_simulator.terminals()[index];
             // area number, kind (O, I or D), west, north, east, south, trigger seconds, "sp"
             const auto areaNo = toInt(fields[1]);
             const auto trigger = toInt(fields[7]);
             const QString kind = fields[2].trimmed();
             bool ok =
                 areaNo && *areaNo >= 0 && *areaNo <= 63 && trigger && *trigger >= 0 && *trigger <= 86400
                 && (kind == QLatin1String("O") || kind == QLatin1String("I") || kind == QLatin1String("D"));
             double v[4] = {0, 0, 0, 0}; // west, north, east, south
             for (int i = 0; ok && i < 4; ++i) {
                 v[i] = fields[3 + i].trimmed().toDouble(&ok);
                 const double limit = i % 2 == 0 ? 180 : 90;
                 ok = ok && std::isfinite(v[i]) && std::fabs(v[i]) <= limit;
             }
             if (ok && kind != QLatin1String("D"))
                 ok = v[0] != v[2] && v[1] != v[3];
             if (!ok) {
                 malformed(c, QStringLiteral("区域参数无效"));
                 return;
             }
             // The corners may come in either order.
             const Fencing::Box box{std::min(v[0], v[2]), std::min(v[1], v[3]), std::max(v[0], v[2]),
                                     std::max(v[1], v[3])};
             m_simulator.setArea(index, *areaNo, kind[0], box, *trigger);
             m_store.setTerminalAreas(t.vehicleId, QStringLiteral("area"),
                                      fields.mid(1).join(QLatin1Char(',')));
             replay(index, kind == QLatin1String("D") ? QStringLiteral("区域报警已取消(%1)").arg(*areaNo)
                                                      : QStringLiteral("区域设置成功(%1)").arg(*areaNo));
         }});
}

void LinkServer::handleCommand(Session *s, const QString &name, const QStringList &fields)
{
    const auto it = m_commands.constFind(name);
    if (it == m_commands.cend()) {
        if (mayLog(s))
            qCInfo(lcLink).noquote() << s->peer << "sent an unknown command" << printable(name.left(64));
        refuse(s, QStringLiteral("未知命令:") + name.left(64));
        return;
    }
    const Command &command = *it;
    Call c{s, name, fields, -1, QDateTime::currentMSecsSinceEpoch()};
    if (command.terminal) {
        if (fields.isEmpty() || fields[0].trimmed().isEmpty()) {
            malformed(c, QStringLiteral("缺少终端号"));
            return;
        }
        const QString terminalNo = fields[0].trimmed();
        c.index = m_simulator.indexOf(terminalNo);
        if (c.index < 0 || !s->visible.value(c.index)) {
            // An unknown terminal and one the user may not see get the same answer, so the
            // refusal says nothing about other users' vehicles.
            if (mayLog(s))
                qCInfo(lcLink).noquote() << s->peer << s->user.name << "may not command terminal"
                                         << printable(terminalNo.left(32));
            refuse(s, name + QStringLiteral(",无权操作该车辆,") + terminalNo.left(32));
            return;
        }
    }
    if (fields.size() < command.minFields) {
        malformed(c, command.fewFields);
        return;
    }
    if (command.terminal && m_terminals && (!m_simulated || m_simulator.terminals()[c.index].external)) {
        Q_EMIT operationLogged({QDateTime::currentDateTime(), s->user.name, QStringLiteral("命令"), name,
                                fields.join(QLatin1Char(',')).left(512), s->peer});
        externalCommand(c);
        return;
    }
    if (command.terminal)
        Q_EMIT operationLogged({QDateTime::currentDateTime(), s->user.name, QStringLiteral("命令"), name,
                          fields.join(QLatin1Char(',')).left(512), s->peer});
    command.run(c);
}

void LinkServer::externalCommand(const Call &c)
{
    const Simulator::Terminal &t = m_simulator.terminals()[c.index];
    const QString terminalNo = t.terminal;
    if (!m_terminals->isOnline(t.vehicleId)) {
        refuse(c.s, c.name + QStringLiteral(",终端不在线,") + terminalNo.left(32));
        return;
    }
    if (c.name == QLatin1String("CS_GETDISTANCE")) {
        expect(c.index, m_terminals->send(t.vehicleId, Jt808::Msg::LocationQuery, QByteArray()),
               Jt808::Msg::LocationQuery, QStringLiteral("定位"), c);
        return;
    }
    if (c.name == QLatin1String("CS_GPRSMSG")) {
        Jt808::TextMessage text;
        text.flags = Jt808::TextFlag::Display;
        text.text = Gbk::encode(printable(m_cipher.DecryptHex(c.fields[1])));
        QByteArray body;
        if (!Jt808::encode(text, m_terminals->editionOf(t.vehicleId), body)) {
            malformed(c, QStringLiteral("调度信息过长"));
            return;
        }
        expect(c.index, m_terminals->send(t.vehicleId, Jt808::Msg::TextMessage, body), Jt808::Msg::TextMessage,
               QStringLiteral("调度信息"), c, QStringLiteral("调度信息已送达终端"));
        return;
    }
    const Jt808::Edition edition = m_terminals->editionOf(t.vehicleId);
    const auto setParameters = [&](const QList<Jt808::Parameter> &parameters, const QHash<QString, QString> &stored,
                                   const QString &what, const QString &done) {
        Jt808::SetParameters set;
        set.parameters = parameters;
        QByteArray body;
        if (!Jt808::encode(set, edition, body)) {
            malformed(c, what + QStringLiteral("无效"));
            return;
        }
        m_store.setTerminalParams(t.vehicleId, stored);
        expect(c.index, m_terminals->send(t.vehicleId, Jt808::Msg::SetParameters, body), Jt808::Msg::SetParameters,
               what, c, done);
    };
    if (c.name == QLatin1String("SS_GPSINTERVAL")) {
        const auto secs = toInt(c.fields.value(1));
        if (!secs || *secs <= 0 || *secs > 86400) {
            malformed(c, QStringLiteral("时间间隔无效"));
            return;
        }
        setParameters({Jt808::Parameter::fromDword(Jt808::Param::DefaultReportInterval, quint32(*secs))},
                      {{QStringLiteral("0029"), QString::number(*secs)}}, QStringLiteral("设置时间间隔"),
                      QStringLiteral("设置时间间隔成功(%1秒)").arg(*secs));
        return;
    }
    if (c.name == QLatin1String("CS_LIMITSPEED")) {
        const auto speed = toInt(c.fields.value(1));
        const auto secs = toInt(c.fields.value(2, QStringLiteral("0")));
        if (!speed || *speed <= 0 || *speed > 300 || !secs || *secs < 0 || *secs > 3600) {
            malformed(c, QStringLiteral("限速参数无效"));
            return;
        }
        setParameters({Jt808::Parameter::fromDword(Jt808::Param::TopSpeed, quint32(*speed)),
                       Jt808::Parameter::fromDword(Jt808::Param::OverspeedDuration, quint32(*secs))},
                      {{QStringLiteral("0055"), QString::number(*speed)}, {QStringLiteral("0056"), QString::number(*secs)}},
                      QStringLiteral("限速设置"),
                      QStringLiteral("限速设置成功(%1公里/小时;%2秒)").arg(*speed).arg(*secs));
        return;
    }
    if (c.name == QLatin1String("CS_CONFIRMALARM") || c.name == QLatin1String("CS_CANCELALARM")) {
        // The operator handled the alarm: the terminal is told (manual alarm confirmation), and
        // the stored alarms of the vehicle are marked handled as for a simulated terminal.
        if (c.name == QLatin1String("CS_CONFIRMALARM"))
            m_store.handleAlarms(t.vehicleId, c.s->user.name);
        Jt808::AlarmConfirmation confirm;
        confirm.alarmFlow = 0;
        confirm.alarmTypes = Jt808::Alarm::NeedConfirmation;
        QByteArray body;
        Jt808::encode(confirm, edition, body);
        expect(c.index, m_terminals->send(t.vehicleId, Jt808::Msg::AlarmConfirmation, body),
               Jt808::Msg::AlarmConfirmation, QStringLiteral("报警确认"), c,
               c.name == QLatin1String("CS_CONFIRMALARM") ? QStringLiteral("报警已确认") : QStringLiteral("报警已解除"));
        return;
    }
    refuse(c.s, c.name + QStringLiteral(",该终端暂不支持此命令,") + terminalNo.left(32));
}

void LinkServer::expect(int index, std::optional<quint16> flow, quint16 messageId, const QString &what,
                        const Call &c, const QString &done)
{
    const Simulator::Terminal &t = m_simulator.terminals()[index];
    if (!flow) {
        refuse(c.s, c.name + QStringLiteral(",终端不在线,") + t.terminal.left(32));
        return;
    }
    const QPair<int, quint16> key(t.vehicleId, *flow);
    m_pending.insert(key, Pending{index, messageId, what, done});
    // A terminal that does not answer in time: the consoles are told, nothing waits for ever.
    QTimer::singleShot(30000, this, [this, key] {
        const auto it = m_pending.find(key);
        if (it == m_pending.end())
            return;
        const Pending p = *it;
        m_pending.erase(it);
        replay(p.index, p.what + QStringLiteral("失败:终端无应答"));
    });
}

void LinkServer::terminalOffline(int index)
{
    onOffline(index);
}

void LinkServer::terminalAnswered(int index, quint16 flow, quint16 messageId, quint8 result)
{
    const int vehicleId = m_simulator.terminals()[index].vehicleId;
    const auto it = m_pending.find({vehicleId, flow});
    if (it == m_pending.end() || it->messageId != messageId)
        return;
    const Pending p = *it;
    m_pending.erase(it);
    // The location answer is the report the consoles already got.
    if (messageId == Jt808::Msg::LocationQuery)
        return;
    switch (result) {
    case Jt808::Result::Ok:
    case Jt808::Result::AlarmConfirmed:
        replay(index, p.done.isEmpty() ? p.what + QStringLiteral("已送达终端") : p.done);
        break;
    case Jt808::Result::Unsupported:
        replay(index, p.what + QStringLiteral("失败:终端不支持"));
        break;
    default:
        replay(index, p.what + QStringLiteral("失败:终端执行失败(%1)").arg(result));
        break;
    }
}
