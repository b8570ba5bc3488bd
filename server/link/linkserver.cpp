#include "link/linkserver.h"

#include "terminal/jt808areas.h"
#include "terminal/jt808messages.h"
#include "terminal/terminalserver.h"

#include "link/visibility.h"

#include "store/picturestore.h"

#include "app/gbk.h"

#include <QLoggingCategory>
#include <QRegularExpression>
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

// One item of a console's parameter string: "id=value" (plain) or "id|type=value" (typed).
struct ParameterItem
{
    quint32 id = 0;
    QString key;   // the id as the store and the consoles write it: four hexadecimal digits, upper case
    QString value; // as it came; a typed hexadecimal number (type 4) in decimal
    int type = -1; // -1 plain; 4 a number; 0 a string of hexadecimal fields
};

// The items of a parameter string, one per id (the last value of an id wins, in the place of
// its first); false with the console's reason for a string that does not read.
bool parseParameters(const QString &spec, QList<ParameterItem> &items, QString &why)
{
    items.clear();
    for (const QString &text : spec.split(QLatin1Char(';'), Qt::SkipEmptyParts)) {
        const qsizetype eq = text.indexOf(QLatin1Char('='));
        if (eq <= 0) {
            why = QStringLiteral("参数格式错误");
            return false;
        }
        ParameterItem item;
        QString id = text.left(eq).trimmed();
        item.value = text.mid(eq + 1).trimmed();
        const qsizetype bar = id.indexOf(QLatin1Char('|'));
        if (bar >= 0) {
            // Typed form: type 4 carries a hexadecimal number, type 0 a string of hexadecimal
            // fields kept as it came.
            const QString type = id.mid(bar + 1);
            id = id.left(bar);
            if (type == QLatin1String("4")) {
                item.type = 4;
                bool ok = false;
                const qulonglong n = item.value.toULongLong(&ok, 16);
                if (!ok) {
                    why = QStringLiteral("参数值无效");
                    return false;
                }
                item.value = QString::number(n);
            } else if (type == QLatin1String("0")) {
                item.type = 0;
            }
        }
        bool ok = false;
        const uint numericId = id.toUInt(&ok, 16);
        if (!ok || numericId > 0xFFFF) {
            why = QStringLiteral("参数编号无效");
            return false;
        }
        item.id = numericId;
        item.key = QStringLiteral("%1").arg(numericId, 4, 16, QLatin1Char('0')).toUpper();
        const auto same =
            std::find_if(items.begin(), items.end(), [&](const ParameterItem &i) { return i.id == item.id; });
        if (same != items.end())
            *same = item;
        else
            items.append(item);
    }
    if (items.isEmpty()) {
        why = QStringLiteral("没有参数");
        return false;
    }
    return true;
}

// A console's parameter item as a terminal takes it: a number of the width its id has, a GBK
// text, or for ids a terminal defines itself the typed form's hexadecimal fields as bytes, a
// number as a DWORD, anything else as text. Nothing for a value that does not fit.
std::optional<Jt808::Parameter> terminalParameter(const ParameterItem &item)
{
    const auto number = [&]() -> std::optional<quint32> {
        bool ok = false;
        const qulonglong n = item.value.toULongLong(&ok, 10);
        return ok && n <= 0xffffffffULL ? std::optional<quint32>(quint32(n)) : std::nullopt;
    };
    const auto text = [&]() -> std::optional<Jt808::Parameter> {
        const QByteArray gbk = Gbk::encode(item.value);
        return gbk.size() <= 255 ? std::optional(Jt808::Parameter::fromText(item.id, gbk)) : std::nullopt;
    };
    switch (Jt808::parameterType(item.id)) {
    case Jt808::ParamType::Byte:
        if (const auto n = number(); n && *n <= 0xff)
            return Jt808::Parameter::fromByte(item.id, quint8(*n));
        return std::nullopt;
    case Jt808::ParamType::Word:
        if (const auto n = number(); n && *n <= 0xffff)
            return Jt808::Parameter::fromWord(item.id, quint16(*n));
        return std::nullopt;
    case Jt808::ParamType::Dword:
        if (const auto n = number())
            return Jt808::Parameter::fromDword(item.id, *n);
        return std::nullopt;
    case Jt808::ParamType::Text:
        return text();
    case Jt808::ParamType::Unknown:
        break;
    }
    if (item.type == 0) {
        static const QRegularExpression hex(QStringLiteral("^([0-9A-Fa-f]{2}){0,255}$"));
        if (!hex.match(item.value).hasMatch())
            return std::nullopt;
        return Jt808::Parameter{item.id, QByteArray::fromHex(item.value.toLatin1())};
    }
    if (const auto n = number())
        return Jt808::Parameter::fromDword(item.id, *n);
    if (item.type == 4)
        return std::nullopt;
    return text();
}

// A terminal's parameter value as the console's parameter answer writes it: numbers in
// decimal, texts as they are, other bytes in hexadecimal.
QString parameterText(const Jt808::Parameter &p)
{
    if (Jt808::parameterType(p.id) == Jt808::ParamType::Text)
        return Gbk::decode(p.value);
    if (const auto n = p.toNumber())
        return QString::number(*n);
    return QString::fromLatin1(p.value.toHex().toUpper());
}

// A fixed text field of a terminal (NUL or blank padded), readable.
QString terminalText(const QByteArray &bytes)
{
    QByteArray b = bytes;
    while (!b.isEmpty() && (b.back() == '\0' || b.back() == ' '))
        b.chop(1);
    return printable(Gbk::decode(b)).trimmed();
}

// The console's picture size index 0 to 3 ("小" to "最大") as a camera resolution.
quint8 resolutionOf(int size)
{
    static const quint8 kResolutions[] = {Jt808::Resolution::R320x240, Jt808::Resolution::R640x480,
                                          Jt808::Resolution::R800x600, Jt808::Resolution::R1024x768};
    return kResolutions[std::clamp(size, 0, 3)];
}

QByteArray pictureLine(const QString &terminal, const QDateTime &when, int channel, const QString &path)
{
    return "SC_GETPIC "
           + Gbk::encode(terminal + QLatin1Char(',') + when.toString(QStringLiteral("yyyy-MM-dd_HH:mm:ss"))
                         + QLatin1Char(',') + QString::number(channel) + QLatin1Char(',') + path);
}

// Fences as a terminal takes them: coordinates in 1e-6 degrees without sign, the hemispheres
// in the attributes.
Jt808::AreaPoint areaPoint(double lat, double lng)
{
    return {quint32(std::llround(std::fabs(lat) * 1e6)), quint32(std::llround(std::fabs(lng) * 1e6))};
}

quint16 hemispheres(double lat, double lng)
{
    return quint16((lat < 0 ? Jt808::AreaAttr::South : 0) | (lng < 0 ? Jt808::AreaAttr::West : 0));
}

// "yymmddhhmmss" as BCD.
Jt808::BcdTime bcdTime(const QString &text)
{
    Jt808::BcdTime t;
    for (int i = 0; i < 6; ++i)
        t.bcd[size_t(i)] = Jt808::toBcd(text.mid(i * 2, 2).toInt());
    return t;
}

// The attributes and limits of a stored fence. Its alarm bits are the protocol's area bits
// 0 to 5 (by time, speed limit, entering and leaving alarms to the driver and the platform).
struct AreaRules
{
    quint16 attributes = 0;
    Jt808::AreaLimits limits;
    QByteArray name;
};

AreaRules areaRules(const Fencing::Fence &f, Jt808::Edition edition)
{
    AreaRules r;
    r.attributes = quint16(f.alarmType & Fencing::AllBits);
    if (r.attributes & Jt808::AreaAttr::ByTime) {
        r.limits.start = bcdTime(f.startTime);
        r.limits.end = bcdTime(f.endTime);
    }
    bool ok = false;
    const int speed = f.speed.trimmed().toInt(&ok);
    if ((r.attributes & Jt808::AreaAttr::SpeedLimit) && ok && speed > 0 && speed <= Fencing::kMaxSpeed) {
        r.limits.maxSpeed = quint16(speed);
        r.limits.nightMaxSpeed = quint16(speed);
        r.limits.overspeedSeconds = quint8(std::clamp(f.speedTime, 0, 255));
    } else {
        r.attributes &= quint16(~Jt808::AreaAttr::SpeedLimit);
    }
    if (edition == Jt808::Edition::V2019)
        r.name = Gbk::encode(f.name);
    return r;
}

// A console's area alarm (CS_SETAREA) as a rectangle on the terminal; its number is kept apart
// from the stored fences' ids.
constexpr quint32 kAreaAlarmIdBase = 0x40000000;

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
    announceDriverCard(index, driver, card, QDateTime::currentDateTime());
}

void LinkServer::announceDriverCard(int index, const QString &driver, const QString &card,
                                    const QDateTime &when)
{
    const auto &t = m_simulator.terminals()[index];
    Q_EMIT driverCardRead({t.vehicleId, when, driver, card});
    sendToWatchers(index, "SC_DRIVERINFO "
                              + Gbk::encode(t.terminal + QLatin1Char(',') + field(driver) + QLatin1Char(',')
                                            + field(card) + QLatin1Char(',')
                                            + when.toString(QStringLiteral("yyyy-MM-dd_HH:mm:ss"))));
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
            QList<ParameterItem> items;
            QString why;
            if (!parseParameters(spec, items, why)) {
                malformed(c, why);
                return;
            }
            QHash<QString, QString> params;
            for (const ParameterItem &item : std::as_const(items))
                params.insert(item.key, item.value);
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
                     sendToWatchers(index, pictureLine(term.terminal, when, ch, path));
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
    add(QStringLiteral("CS_SETAREAS"), {true, 2, QStringLiteral("围栏操作无效"), [this](const Call &c) {
                                            const auto order = fenceOrder(c);
                                            if (order && applyFenceOrder(c, *order))
                                                replay(c.index, fenceOrderDone(*order));
                                        }});
    add(QStringLiteral("CS_SETAREA"), {true, 9, QStringLiteral("区域参数无效"), [this](const Call &c) {
                                           const auto order = areaOrder(c);
                                           if (!order)
                                               return;
                                           applyAreaOrder(c, *order);
                                           replay(c.index, areaOrderDone(*order));
                                       }});
}

std::optional<LinkServer::FenceOrder> LinkServer::fenceOrder(const Call &c)
{
    const QStringList &fields = c.fields;
    const Simulator::Terminal &t = m_simulator.terminals()[c.index];
    FenceOrder order;
    order.kind = fields.value(1).trimmed();
    if (order.kind != QLatin1String("0") && order.kind != QLatin1String("3")) {
        malformed(c, QStringLiteral("围栏操作无效"));
        return std::nullopt;
    }
    // The fence list: numbers each followed by ";" (a single number may stand alone).
    order.list = fields.value(2).trimmed();
    QVector<int> &ids = order.ids;
    for (const QString &item : order.list.split(QLatin1Char(';'), Qt::SkipEmptyParts)) {
        const auto id = toInt(item);
        if (!id || *id <= 0) {
            malformed(c, QStringLiteral("围栏编号无效"));
            return std::nullopt;
        }
        if (!ids.contains(*id))
            ids.append(*id);
        if (ids.size() > kMaxFencesPerTerminal) {
            malformed(c, QStringLiteral("每辆车最多配置%1个围栏").arg(kMaxFencesPerTerminal));
            return std::nullopt;
        }
    }
    if (order.kind == QLatin1String("0")) {
        if (ids.isEmpty()) {
            malformed(c, QStringLiteral("缺少围栏编号"));
            return std::nullopt;
        }
        int watched = 0;
        for (const Simulator::FenceWatch &w : t.watches)
            watched += w.fenceId > 0 && !ids.contains(w.fenceId) ? 1 : 0;
        if (watched + ids.size() > kMaxFencesPerTerminal) {
            malformed(c, QStringLiteral("每辆车最多配置%1个围栏").arg(kMaxFencesPerTerminal));
            return std::nullopt;
        }
        for (int id : std::as_const(ids)) {
            if (!m_simulator.fence(id)) {
                malformed(c, QStringLiteral("围栏%1不存在").arg(id));
                return std::nullopt;
            }
        }
    }
    return order;
}

bool LinkServer::applyFenceOrder(const Call &c, const FenceOrder &order)
{
    const int vehicleId = m_simulator.terminals()[c.index].vehicleId;
    if (order.kind == QLatin1String("0")) {
        if (!m_store.assignFences(vehicleId, order.ids)) {
            malformed(c, QStringLiteral("围栏保存失败"));
            return false;
        }
        m_simulator.assignFences(c.index, order.ids);
    } else {
        if (!m_store.unassignFences(vehicleId, order.ids)) {
            malformed(c, QStringLiteral("围栏保存失败"));
            return false;
        }
        m_simulator.unassignFences(c.index, order.ids);
    }
    m_store.setTerminalAreas(vehicleId, QStringLiteral("fences ") + order.kind,
                             order.list.isNull() ? QStringLiteral("") : order.list);
    return true;
}

QString LinkServer::fenceOrderDone(const FenceOrder &order)
{
    const int n = int(order.ids.size());
    return order.kind == QLatin1String("0") ? QStringLiteral("围栏设置成功(%1个)").arg(n)
           : n == 0                         ? QStringLiteral("围栏已全部删除")
                                            : QStringLiteral("围栏删除成功(%1个)").arg(n);
}

std::optional<LinkServer::AreaOrder> LinkServer::areaOrder(const Call &c)
{
    const QStringList &fields = c.fields;
    // area number, kind (O, I or D), west, north, east, south, trigger seconds, "sp"
    const auto areaNo = toInt(fields[1]);
    const auto trigger = toInt(fields[7]);
    const QString kind = fields[2].trimmed();
    bool ok = areaNo && *areaNo >= 0 && *areaNo <= 63 && trigger && *trigger >= 0 && *trigger <= 86400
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
        return std::nullopt;
    }
    // The corners may come in either order.
    return AreaOrder{
        *areaNo, kind[0],
        Fencing::Box{std::min(v[0], v[2]), std::min(v[1], v[3]), std::max(v[0], v[2]), std::max(v[1], v[3])},
        *trigger};
}

void LinkServer::applyAreaOrder(const Call &c, const AreaOrder &order)
{
    m_simulator.setArea(c.index, order.areaNo, order.kind, order.box, order.trigger);
    m_store.setTerminalAreas(m_simulator.terminals()[c.index].vehicleId, QStringLiteral("area"),
                             c.fields.mid(1).join(QLatin1Char(',')));
}

QString LinkServer::areaOrderDone(const AreaOrder &order)
{
    return order.kind == QLatin1Char('D') ? QStringLiteral("区域报警已取消(%1)").arg(order.areaNo)
                                          : QStringLiteral("区域设置成功(%1)").arg(order.areaNo);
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
    if (c.name == QLatin1String("CS_SETPAR") || c.name == QLatin1String("CS_SETPAR_PUB")) {
        QList<ParameterItem> items;
        QString why;
        if (!parseParameters(c.fields.mid(1).join(QLatin1Char(',')), items, why)) {
            malformed(c, why);
            return;
        }
        QList<Jt808::Parameter> parameters;
        QHash<QString, QString> stored;
        for (const ParameterItem &item : std::as_const(items)) {
            const auto parameter = terminalParameter(item);
            if (!parameter) {
                malformed(c, QStringLiteral("参数值无效"));
                return;
            }
            // The report interval and the speed limit take the ranges of their own commands.
            const auto n = parameter->toNumber();
            if ((item.id == Jt808::Param::TopSpeed && (!n || *n < 1 || *n > 300))
                || (item.id == Jt808::Param::DefaultReportInterval && (!n || *n < 1 || *n > 86400))) {
                malformed(c, QStringLiteral("参数值超出范围"));
                return;
            }
            parameters.append(*parameter);
            stored.insert(item.key, item.value);
        }
        if (parameters.size() > 255) {
            malformed(c, QStringLiteral("参数过多"));
            return;
        }
        setParameters(parameters, stored, QStringLiteral("参数设置"),
                      QStringLiteral("参数设置成功(%1项)").arg(stored.size()));
        return;
    }
    if (c.name == QLatin1String("CS_QUERYPAR")) {
        // All parameters, or those whose ids follow the terminal number (";" or "," between).
        Jt808::QueryParameters query;
        for (const QString &id : c.fields.mid(1)
                                     .join(QLatin1Char(';'))
                                     .split(QRegularExpression(QStringLiteral("[;,]")), Qt::SkipEmptyParts)) {
            bool ok = false;
            const uint n = id.trimmed().toUInt(&ok, 16);
            if (!ok) {
                malformed(c, QStringLiteral("参数编号无效"));
                return;
            }
            if (!query.ids.contains(n))
                query.ids.append(n);
        }
        QByteArray body;
        if (!Jt808::encode(query, edition, body)) {
            malformed(c, QStringLiteral("参数编号过多"));
            return;
        }
        Pending p;
        p.index = c.index;
        p.messageId = query.ids.isEmpty() ? Jt808::Msg::QueryAllParameters : Jt808::Msg::QueryParameters;
        p.what = QStringLiteral("参数查询");
        p.asker = c.s;
        expect(c, m_terminals->send(t.vehicleId, p.messageId, query.ids.isEmpty() ? QByteArray() : body), p);
        return;
    }
    if (c.name == QLatin1String("CS_GETPIC")) {
        const auto channel = toInt(c.fields.value(1));
        const auto size = toInt(c.fields.value(2, QStringLiteral("0")));
        if (!channel || *channel < 0 || *channel > 7 || !size || *size < 0 || *size > 3) {
            malformed(c, QStringLiteral("拍照参数无效"));
            return;
        }
        // The console counts cameras from 0, a terminal from 1. One photo, uploaded at once.
        Jt808::CameraCommand camera;
        camera.channel = quint8(*channel + 1);
        camera.command = 1;
        camera.interval = 0;
        camera.save = 0;
        camera.resolution = resolutionOf(*size);
        QByteArray body;
        Jt808::encode(camera, edition, body);
        Pending p;
        p.index = c.index;
        p.messageId = Jt808::Msg::CameraCommand;
        p.what = QStringLiteral("拍照");
        p.channel = *channel;
        expect(c, m_terminals->send(t.vehicleId, Jt808::Msg::CameraCommand, body), p);
        return;
    }
    if (c.name == QLatin1String("CS_SETAREAS")) {
        if (const auto order = fenceOrder(c))
            sendFenceOrder(c, *order);
        return;
    }
    if (c.name == QLatin1String("CS_SETAREA")) {
        if (const auto order = areaOrder(c))
            sendAreaOrder(c, *order);
        return;
    }
    refuse(c.s, c.name + QStringLiteral(",该终端暂不支持此命令,") + terminalNo.left(32));
}

bool LinkServer::sendFenceOrder(const Call &c, const FenceOrder &order)
{
    const Simulator::Terminal &t = m_simulator.terminals()[c.index];
    const Jt808::Edition edition = m_terminals->editionOf(t.vehicleId);
    QList<QPair<quint16, QByteArray>> messages;
    bool written = true;
    const auto put = [&](const auto &msg) {
        QByteArray body;
        written = written && Jt808::encode(msg, edition, body);
        messages.append({std::decay_t<decltype(msg)>::kId, body});
    };
    if (order.kind == QLatin1String("0")) {
        // Circles and rectangles each in one message, added to what the terminal holds;
        // polygons and routes one message each.
        Jt808::SetCircleAreas circles;
        Jt808::SetRectangleAreas rectangles;
        circles.action = rectangles.action = Jt808::AreaAction::Append;
        QList<Jt808::SetPolygonArea> polygons;
        QList<Jt808::SetRoute> routes;
        for (int id : order.ids) {
            const Simulator::CompiledFence *f = m_simulator.fence(id);
            if (!f || f->shape.points.isEmpty())
                continue; // checked by fenceOrder()
            const AreaRules rules = areaRules(f->record, edition);
            const Fencing::Shape &shape = f->shape;
            const Fencing::Point &first = shape.points.first();
            switch (shape.kind) {
            case Fencing::Kind::Rectangle: {
                Jt808::RectangleArea a;
                a.id = quint32(id);
                a.attributes = rules.attributes | hemispheres(shape.box.north, shape.box.west);
                a.topLeft = areaPoint(shape.box.north, shape.box.west);
                a.bottomRight = areaPoint(shape.box.south, shape.box.east);
                a.limits = rules.limits;
                a.name = rules.name;
                rectangles.areas.append(a);
                break;
            }
            case Fencing::Kind::Circle: {
                Jt808::CircleArea a;
                a.id = quint32(id);
                a.attributes = rules.attributes | hemispheres(first.lat, first.lng);
                a.centre = areaPoint(first.lat, first.lng);
                a.radius = quint32(std::llround(shape.radiusMetres));
                a.limits = rules.limits;
                a.name = rules.name;
                circles.areas.append(a);
                break;
            }
            case Fencing::Kind::Polygon: {
                Jt808::SetPolygonArea a;
                a.id = quint32(id);
                a.attributes = rules.attributes | hemispheres(first.lat, first.lng);
                a.limits = rules.limits;
                for (const Fencing::Point &p : shape.points)
                    a.vertices.append(areaPoint(p.lat, p.lng));
                a.name = rules.name;
                polygons.append(a);
                break;
            }
            case Fencing::Kind::Route: {
                // Each section as wide as the corridor fleetd checks, with the fence's speed limit.
                Jt808::SetRoute r;
                r.id = quint32(id);
                r.attributes = rules.attributes & quint16(~Jt808::AreaAttr::SpeedLimit);
                r.start = rules.limits.start;
                r.end = rules.limits.end;
                for (int i = 0; i < shape.points.size(); ++i) {
                    const Fencing::Point &p = shape.points[i];
                    Jt808::RoutePoint point;
                    point.pointId = quint32(i + 1);
                    point.sectionId = quint32(i + 1);
                    point.position = areaPoint(p.lat, p.lng);
                    point.width = quint8(std::lround(2 * Fencing::kCorridorHalfWidthMetres));
                    point.attributes = quint8((p.lat < 0 ? Jt808::SectionAttr::South : 0)
                                              | (p.lng < 0 ? Jt808::SectionAttr::West : 0));
                    if (rules.attributes & Jt808::AreaAttr::SpeedLimit) {
                        point.attributes |= Jt808::SectionAttr::SpeedLimit;
                        point.maxSpeed = rules.limits.maxSpeed;
                        point.overspeedSeconds = rules.limits.overspeedSeconds;
                        point.nightMaxSpeed = rules.limits.nightMaxSpeed;
                    }
                    r.points.append(point);
                }
                r.name = rules.name;
                routes.append(r);
                break;
            }
            }
        }
        if (!circles.areas.isEmpty())
            put(circles);
        if (!rectangles.areas.isEmpty())
            put(rectangles);
        for (const Jt808::SetPolygonArea &a : std::as_const(polygons))
            put(a);
        for (const Jt808::SetRoute &r : std::as_const(routes))
            put(r);
    } else {
        // A removal by shape; a fence fleetd no longer knows is removed from every shape, and no
        // fence at all removes every area of every shape.
        QList<quint32> byKind[4]; // rectangle, circle, polygon, route (Fencing::Kind)
        for (int id : order.ids) {
            const Simulator::CompiledFence *f = m_simulator.fence(id);
            for (int k = 0; k < 4; ++k)
                if (!f || int(f->shape.kind) == k)
                    byKind[k].append(quint32(id));
        }
        const bool all = order.ids.isEmpty();
        if (all || !byKind[int(Fencing::Kind::Circle)].isEmpty())
            put(Jt808::RemoveCircleAreas{byKind[int(Fencing::Kind::Circle)]});
        if (all || !byKind[int(Fencing::Kind::Rectangle)].isEmpty())
            put(Jt808::RemoveRectangleAreas{byKind[int(Fencing::Kind::Rectangle)]});
        if (all || !byKind[int(Fencing::Kind::Polygon)].isEmpty())
            put(Jt808::RemovePolygonAreas{byKind[int(Fencing::Kind::Polygon)]});
        if (all || !byKind[int(Fencing::Kind::Route)].isEmpty())
            put(Jt808::RemoveRoutes{byKind[int(Fencing::Kind::Route)]});
    }
    if (!written || messages.isEmpty()) {
        malformed(c, QStringLiteral("围栏数据无法下发到终端"));
        return false;
    }
    if (!applyFenceOrder(c, order))
        return false;
    expectAll(c, messages,
              order.kind == QLatin1String("0") ? QStringLiteral("围栏设置") : QStringLiteral("围栏删除"),
              fenceOrderDone(order));
    return true;
}

bool LinkServer::sendAreaOrder(const Call &c, const AreaOrder &order)
{
    const Simulator::Terminal &t = m_simulator.terminals()[c.index];
    const Jt808::Edition edition = m_terminals->editionOf(t.vehicleId);
    const quint32 id = kAreaAlarmIdBase + quint32(order.areaNo);
    QByteArray body;
    quint16 messageId = 0;
    if (order.kind == QLatin1Char('D')) {
        messageId = Jt808::Msg::RemoveRectangleAreas;
        Jt808::encode(Jt808::RemoveRectangleAreas{{id}}, edition, body);
    } else {
        // "O": an alarm on leaving the area, "I": on entering it.
        Jt808::RectangleArea a;
        a.id = id;
        a.attributes = quint16(order.kind == QLatin1Char('O')
                                   ? Jt808::AreaAttr::LeaveAlarmDriver | Jt808::AreaAttr::LeaveAlarmPlatform
                                   : Jt808::AreaAttr::EnterAlarmDriver | Jt808::AreaAttr::EnterAlarmPlatform)
                       | hemispheres(order.box.north, order.box.west);
        a.topLeft = areaPoint(order.box.north, order.box.west);
        a.bottomRight = areaPoint(order.box.south, order.box.east);
        Jt808::SetRectangleAreas set;
        set.action = Jt808::AreaAction::Append;
        set.areas.append(a);
        messageId = Jt808::Msg::SetRectangleAreas;
        Jt808::encode(set, edition, body);
    }
    applyAreaOrder(c, order);
    expectAll(c, {{messageId, body}},
              order.kind == QLatin1Char('D') ? QStringLiteral("区域报警取消") : QStringLiteral("区域设置"),
              areaOrderDone(order));
    return true;
}

void LinkServer::expectAll(const Call &c, const QList<QPair<quint16, QByteArray>> &messages,
                           const QString &what, const QString &done)
{
    const int vehicleId = m_simulator.terminals()[c.index].vehicleId;
    auto group = std::make_shared<int>(int(messages.size()));
    for (const auto &[messageId, body] : messages) {
        Pending p;
        p.index = c.index;
        p.messageId = messageId;
        p.what = what;
        p.done = done;
        p.group = group;
        const auto flow = m_terminals->send(vehicleId, messageId, body);
        if (!flow) {
            *group = -1; // the refusal below is the only answer
            expect(c, flow, p);
            return;
        }
        expect(c, flow, p);
    }
}

void LinkServer::expect(int index, std::optional<quint16> flow, quint16 messageId, const QString &what,
                        const Call &c, const QString &done)
{
    Pending p;
    p.index = index;
    p.messageId = messageId;
    p.what = what;
    p.done = done;
    expect(c, flow, p);
}

void LinkServer::expect(const Call &c, std::optional<quint16> flow, Pending p)
{
    const Simulator::Terminal &t = m_simulator.terminals()[p.index];
    if (!flow) {
        refuse(c.s, c.name + QStringLiteral(",终端不在线,") + t.terminal.left(32));
        return;
    }
    const QPair<int, quint16> key(t.vehicleId, *flow);
    m_pending.insert(key, p);
    // A terminal that does not answer in time: the consoles are told, nothing waits for ever.
    QTimer::singleShot(m_settings.terminalAnswerTimeoutMs, this, [this, key] {
        const auto it = m_pending.find(key);
        if (it == m_pending.end())
            return;
        const Pending p = *it;
        m_pending.erase(it);
        settle(p, QStringLiteral("终端无应答"));
    });
}

void LinkServer::settle(const Pending &p, const QString &failure)
{
    if (p.group) {
        if (*p.group < 0)
            return; // told already
        if (failure.isEmpty() && --*p.group > 0)
            return;
        *p.group = -1;
    }
    const Simulator::Terminal &t = m_simulator.terminals()[p.index];
    if (p.channel >= 0) {
        // A photo taken is told when the picture arrives; a failed one as a simulated camera's.
        if (!failure.isEmpty())
            sendToWatchers(p.index,
                           "SC_GETPIC_ERROR "
                               + Gbk::encode(t.terminal + QLatin1Char('_') + QString::number(p.channel)
                                             + QLatin1Char(',') + failure));
        return;
    }
    replay(p.index, !failure.isEmpty() ? p.what + QStringLiteral("失败:") + failure
                    : p.done.isEmpty() ? p.what + QStringLiteral("已送达终端")
                                       : p.done);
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
    // A parameter query taken is answered by the parameters themselves, a photo taken by the
    // camera's answer or the picture: they wait on.
    const bool query =
        messageId == Jt808::Msg::QueryAllParameters || messageId == Jt808::Msg::QueryParameters;
    if (query && result == Jt808::Result::Ok)
        return;
    const Pending p = *it;
    m_pending.erase(it);
    // The location answer is the report the consoles already got.
    if (messageId == Jt808::Msg::LocationQuery)
        return;
    switch (result) {
    case Jt808::Result::Ok:
    case Jt808::Result::AlarmConfirmed:
        settle(p);
        break;
    case Jt808::Result::Unsupported:
        settle(p, QStringLiteral("终端不支持"));
        break;
    default:
        settle(p, QStringLiteral("终端执行失败(%1)").arg(result));
        break;
    }
}

bool LinkServer::mayLogTerminal(int index)
{
    const int vehicleId = m_simulator.terminals()[index].vehicleId;
    const qint64 now = m_clock.elapsed();
    const auto it = m_terminalLogAt.constFind(vehicleId);
    if (it != m_terminalLogAt.cend() && now - *it < 60000)
        return false;
    m_terminalLogAt.insert(vehicleId, now);
    return m_connectionLog.allow();
}

void LinkServer::terminalMessage(int index, quint16 messageId, quint16 flow, const QByteArray &body,
                                 Jt808::Edition edition)
{
    Q_UNUSED(flow);
    const Simulator::Terminal &t = m_simulator.terminals()[index];
    const int vehicleId = t.vehicleId;
    QString why;
    switch (messageId) {
    case Jt808::Msg::ParameterAnswer: {
        Jt808::ParameterAnswer answer;
        if (!Jt808::decode(body, edition, answer, &why)) {
            if (mayLogTerminal(index))
                qCWarning(lcLink).noquote()
                    << "terminal" << t.terminal << "sent a bad parameter answer:" << why;
            return;
        }
        const auto it = m_pending.find({vehicleId, answer.replyFlow});
        if (it == m_pending.end()
            || (it->messageId != Jt808::Msg::QueryAllParameters
                && it->messageId != Jt808::Msg::QueryParameters))
            return; // too late, or never asked
        const Pending p = *it;
        m_pending.erase(it);
        // The console's parameter answer: "id=value" items by id, as a simulated terminal's.
        QMap<quint32, QString> values;
        for (const Jt808::Parameter &parameter : std::as_const(answer.parameters))
            values.insert(parameter.id, parameterText(parameter));
        QStringList items;
        for (auto v = values.cbegin(); v != values.cend(); ++v)
            items.append(QStringLiteral("%1").arg(v.key(), 4, 16, QLatin1Char('0')).toUpper()
                         + QLatin1Char('=')
                         + field(printable(v.value())).replace(QLatin1Char(';'), QLatin1Char('_')));
        if (auto *s = static_cast<Session *>(p.asker.data()))
            send(s,
                 "SC_PARVALUE " + Gbk::encode(t.terminal + QLatin1Char(',') + items.join(QLatin1Char(';'))));
        return;
    }
    case Jt808::Msg::CameraReply: {
        Jt808::CameraReply answer;
        if (!Jt808::decode(body, edition, answer, &why))
            return; // refused by the terminal server already
        const auto it = m_pending.find({vehicleId, answer.replyFlow});
        if (it == m_pending.end() || it->messageId != Jt808::Msg::CameraCommand)
            return;
        const Pending p = *it;
        m_pending.erase(it);
        settle(p, answer.result == Jt808::CameraResult::Ok       ? QString()
                  : answer.result == Jt808::CameraResult::Failed ? QStringLiteral("拍照失败")
                  : answer.result == Jt808::CameraResult::NoSuchChannel
                      ? QStringLiteral("无此摄像头")
                      : QStringLiteral("终端执行失败(%1)").arg(answer.result));
        return;
    }
    case Jt808::Msg::MediaData:
        storeTerminalPicture(index, body, edition);
        return;
    case Jt808::Msg::DriverIdentity: {
        Jt808::DriverIdentity identity;
        if (!Jt808::decode(body, edition, identity, &why))
            return;
        // A card pulled, or one that could not be read, names no driver.
        if (!identity.hasDriver(edition))
            return;
        QString card = terminalText(identity.certificate);
        if (card.isEmpty())
            card = terminalText(identity.idCard);
        QDateTime when = QDateTime::currentDateTime();
        if (edition != Jt808::Edition::V2011)
            if (const auto utc = identity.time.toUtcSeconds())
                when = QDateTime::fromSecsSinceEpoch(*utc);
        announceDriverCard(index, terminalText(identity.name), card, when);
        return;
    }
    default:
        return;
    }
}

void LinkServer::storeTerminalPicture(int index, const QByteArray &body, Jt808::Edition edition)
{
    const Simulator::Terminal &t = m_simulator.terminals()[index];
    Jt808::MediaData data;
    QString why;
    if (!Jt808::decode(body, edition, data, &why))
        return;
    if (data.type != Jt808::Media::Image || data.format != Jt808::Media::Jpeg
        || !data.data.startsWith("\xff\xd8")) {
        if (mayLogTerminal(index))
            qCInfo(lcLink).noquote() << "terminal" << t.terminal << "sent media that is no JPEG picture (type"
                                     << data.type << "format" << data.format << "), not kept";
        return;
    }
    if (!m_pictures)
        return;
    const int channel = data.channel > 0 ? data.channel - 1 : 0;
    // The photo a console asked for is here, whether the camera's answer came first or not.
    for (auto it = m_pending.begin(); it != m_pending.end(); ++it) {
        if (it.key().first == t.vehicleId && it->messageId == Jt808::Msg::CameraCommand
            && it->channel == channel) {
            m_pending.erase(it);
            break;
        }
    }
    const QDateTime when = QDateTime::currentDateTime();
    const QString path = m_pictures->save(t.terminal, channel, data.data);
    if (path.isEmpty()) {
        sendToWatchers(index, "SC_GETPIC_ERROR "
                                  + Gbk::encode(t.terminal + QLatin1Char('_') + QString::number(channel)
                                                + QStringLiteral(",图片保存失败")));
        return;
    }
    m_store.addPicture(t.vehicleId, channel, when, path);
    sendToWatchers(index, pictureLine(t.terminal, when, channel, path));
}
