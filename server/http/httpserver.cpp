/*
 * Runs the HTTP side of fleetd. The listening QTcpServer hands each accepted socket to a
 * Connection, unless the total or per-address cap is reached, in which case it answers 503. A
 * Connection reads into a bounded buffer, parses the head with parseHead and collects the body by
 * Content-Length, then passes the request to dispatch. dispatch gives the first matching route's
 * handler a Responder tied to the connection and that request's serial number. The connection
 * waits in Handling until answer() writes the response, then either closes or returns to reading
 * the next pipelined request. Two timers per connection, idle and headDeadline, bound how long a
 * client can hold it.
 */
#include "http/httpserver.h"

#include <QLoggingCategory>
#include <QPointer>
#include <QTcpSocket>
#include <QTimer>

#include <algorithm>
#include <limits>

Q_LOGGING_CATEGORY(lcHttpServer, "fleetd.http")

namespace {

// Qt reads at most this much from the kernel ahead of the parser.
constexpr qint64 kSocketReadBuffer = 64 * 1024;
// A connection whose answers wait unread beyond this handles no further request until the
// client has read them.
constexpr qint64 kMaxUnsentBytes = 1024 * 1024;

// Codes not listed here, such as the 405 that the update folder returns, get the generic phrase
// "Status"; the number in the status line still carries the meaning.
QByteArray reasonPhrase(int status)
{
    switch (status) {
    case 100:
        return "Continue";
    case 200:
        return "OK";
    case 400:
        return "Bad Request";
    case 404:
        return "Not Found";
    case 408:
        return "Request Timeout";
    case 413:
        return "Payload Too Large";
    case 431:
        return "Request Header Fields Too Large";
    case 500:
        return "Internal Server Error";
    case 501:
        return "Not Implemented";
    case 503:
        return "Service Unavailable";
    default:
        return "Status";
    }
}

// A name passes only if it is non-empty and every byte is printable ASCII that is neither a space
// nor one of the listed separators; for example "GET" passes and "Content Type" fails on its
// space.
bool isToken(const QByteArray &s)
{
    if (s.isEmpty())
        return false;
    for (char c : s) {
        const auto u = static_cast<unsigned char>(c);
        if (u <= 0x20 || u >= 0x7F || c == ':' || c == '(' || c == ')' || c == ',' || c == ';' || c == '<'
            || c == '>' || c == '@' || c == '[' || c == ']' || c == '{' || c == '}' || c == '"' || c == '/'
            || c == '\\' || c == '?' || c == '=')
            return false;
    }
    return true;
}

} // namespace

// Linear search that returns the first header with this name, or empty if there is none. The
// caller must pass the name in lower case because parseHead stores names lowercased.
QByteArray HttpServer::Request::header(const QByteArray &lowerName) const
{
    for (const auto &[name, value] : headers)
        if (name == lowerName)
            return value;
    return QByteArray();
}

// Has no side effects and keeps no state between calls, so process() can run it again on the whole
// buffer each time more bytes arrive.
HttpServer::HeadStatus HttpServer::parseHead(const QByteArray &buffer, qsizetype maxHeadBytes,
                                             Request *request, qsizetype *headBytes, qint64 *bodyBytes)
{
    // The head ends at the first empty line; bare "\n" line ends are taken as well.
    qsizetype end = -1;
    qsizetype endLength = 0;
    // For each '\n', checks whether an empty line follows. end is that first newline, and
    // endLength counts the bytes through the terminator. For "GET / HTTP/1.1\r\n\r\n" the first
    // '\n' is at 15 and "\r\n" follows, so end is 15, endLength is 3 and the head is 18 bytes.
    for (qsizetype nl = buffer.indexOf('\n'); nl >= 0; nl = buffer.indexOf('\n', nl + 1)) {
        if (nl + 1 < buffer.size() && buffer[nl + 1] == '\n') {
            end = nl;
            endLength = 2;
            break;
        }
        if (nl + 2 < buffer.size() && buffer[nl + 1] == '\r' && buffer[nl + 2] == '\n') {
            end = nl;
            endLength = 3;
            break;
        }
        // Stops scanning once past the limit, so a large buffer with no blank line is not searched
        // to its end.
        if (nl >= maxHeadBytes)
            break;
    }
    // No terminator yet: the head is too large if the buffer already exceeds the limit, otherwise
    // the caller waits for more bytes.
    if (end < 0)
        return buffer.size() > maxHeadBytes ? HeadStatus::TooLarge : HeadStatus::Incomplete;
    // A terminator that ends beyond the limit still counts as too large, even though it was found.
    if (end + endLength > maxHeadBytes)
        return HeadStatus::TooLarge;

    // left(end) drops the final newline; splitting on '\n' and chopping a trailing '\r' handles
    // both line-ending styles.
    QList<QByteArray> lines = buffer.left(end).split('\n');
    for (QByteArray &l : lines)
        if (l.endsWith('\r'))
            l.chop(1);
    const QList<QByteArray> first = lines.value(0).split(' ');
    // The request line must be exactly three single-space-separated parts, with a token method and
    // a target starting with '/'. A doubled space creates an empty part and fails.
    if (first.size() != 3 || !isToken(first[0]) || !first[1].startsWith('/'))
        return HeadStatus::Malformed;
    for (char c : first[1])
        if (static_cast<unsigned char>(c) <= 0x20 || c == 0x7F)
            return HeadStatus::Malformed;
    // Only HTTP/1.0 and HTTP/1.1 are taken. Any other "HTTP/..." version maps to 501 in process();
    // anything else maps to 400.
    if (first[2] != "HTTP/1.1" && first[2] != "HTTP/1.0")
        return first[2].startsWith("HTTP/") ? HeadStatus::Unsupported : HeadStatus::Malformed;

    Request r;
    r.method = first[0];
    r.target = first[1];
    r.version = first[2];
    // Splits the target at its first '?' and drops a '#' fragment from the query. For example,
    // "/a?x=1#f" gives the path "/a" and the query "x=1".
    const qsizetype q = r.target.indexOf('?');
    r.path = q < 0 ? r.target : r.target.left(q);
    r.query = q < 0 ? QByteArray() : r.target.mid(q + 1);
    const qsizetype hash = r.query.indexOf('#');
    if (hash >= 0)
        r.query.truncate(hash);

    qint64 length = 0;
    bool haveLength = false;
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const QByteArray &l = lines[i];
        const qsizetype colon = l.indexOf(':');
        // A missing colon or an empty name is malformed. A folded continuation line starting with
        // whitespace fails the token check below.
        if (colon <= 0)
            return HeadStatus::Malformed;
        const QByteArray name = l.left(colon).toLower();
        if (!isToken(name))
            return HeadStatus::Malformed;
        const QByteArray value = l.mid(colon + 1).trimmed();
        if (name == "content-length") {
            // Allowing at most 18 digits keeps toLongLong within qint64, whose maximum has 19
            // digits. A longer value answers 431 rather than 400, and any non-digit such as a sign
            // is malformed.
            if (value.isEmpty() || value.size() > 18)
                return value.size() > 18 ? HeadStatus::TooLarge : HeadStatus::Malformed;
            for (char c : value)
                if (c < '0' || c > '9')
                    return HeadStatus::Malformed;
            const qint64 v = value.toLongLong();
            // A repeated Content-Length is accepted only if it carries the same value.
            if (haveLength && v != length)
                return HeadStatus::Malformed;
            length = v;
            haveLength = true;
        } else if (name == "transfer-encoding") {
            // Only bodies of a stated length are taken: their size is known before reading.
            return HeadStatus::Unsupported;
        }
        // Every header is kept in arrival order, including Content-Length.
        r.headers.append({name, value});
    }
    *request = std::move(r);
    *headBytes = end + endLength;
    *bodyBytes = length;
    return HeadStatus::Complete;
}

// Copies the body behind the head; this is used for the small, bodiless error answers.
QByteArray HttpServer::formatResponse(const Response &response, bool close)
{
    return formatHead(response, close) + response.body;
}

// Content-Length always comes from the body's size, even for a HEAD request whose body answer()
// leaves out. The Content-Type line is omitted when the type is empty.
QByteArray HttpServer::formatHead(const Response &response, bool close)
{
    QByteArray out =
        "HTTP/1.1 " + QByteArray::number(response.status) + ' ' + reasonPhrase(response.status) + "\r\n";
    if (!response.contentType.isEmpty())
        out += "Content-Type: " + response.contentType + "\r\n";
    out += "Content-Length: " + QByteArray::number(response.body.size()) + "\r\n";
    if (close)
        out += "Connection: close\r\n";
    out += "\r\n";
    return out;
}

// Per-socket state machine: Head reads a request head, Body waits for its body, Handling waits for
// the handler's answer, and Closing reads nothing more.
class HttpServer::Connection : public QObject
{
public:
    enum class State { Head, Body, Handling, Closing };

    Connection(HttpServer *server, QTcpSocket *socket)
        : server(server)
        , socket(socket)
        , peer(socket->peerAddress())
    {
        // Parenting the socket to the connection means it is deleted together with the connection.
        socket->setParent(this);
        // Once this buffer is full, Qt stops reading from the kernel, so a fast sender is held
        // back by TCP flow control.
        socket->setReadBufferSize(kSocketReadBuffer);
        idle.setSingleShot(true);
        idle.setInterval(server->m_limits.idleTimeoutMs);
        headDeadline.setSingleShot(true);
        headDeadline.setInterval(server->m_limits.idleTimeoutMs);
        connect(&idle, &QTimer::timeout, this, [this] { timedOut("idle"); });
        connect(&headDeadline, &QTimer::timeout, this, [this] {
            timedOut(state == State::Body ? "slow request body" : "slow request head");
        });
        connect(socket, &QTcpSocket::readyRead, this, [this] {
            idle.start();
            process();
        });
        // When a backlog of unsent answers drains to kMaxUnsentBytes or less, resumes the parsing
        // that process() paused.
        connect(socket, &QTcpSocket::bytesWritten, this, [this] {
            idle.start();
            if (state == State::Head && this->socket->bytesToWrite() <= kMaxUnsentBytes)
                process();
        });
        // removeConnection defers the actual deletion, because this handler runs inside the
        // socket's own signal.
        connect(socket, &QTcpSocket::disconnected, this, [this] { this->server->removeConnection(this); });
        idle.start();
    }

    // Does nothing while Handling or Closing, so the time a handler takes is not limited by these
    // timers. A connection with nothing buffered closes silently; a partly received request gets
    // 408.
    void timedOut(const char *why)
    {
        if (state == State::Handling || state == State::Closing)
            return;
        if (server->m_log.allow())
            qCInfo(lcHttpServer).noquote() << peer.toString() << "closed:" << why;
        if (state == State::Head && buffer.isEmpty()) {
            close();
            return;
        }
        fail(408);
    }

    // Answers with an error status and closes: the rest of the stream is not read.
    void fail(int status)
    {
        Response r;
        r.status = status;
        state = State::Closing;
        socket->write(formatResponse(r, true));
        close();
    }

    // disconnectFromHost lets pending writes flush first. The abort five seconds later bounds how
    // long that flush may take.
    void close()
    {
        state = State::Closing;
        idle.stop();
        headDeadline.stop();
        buffer.clear();
        socket->disconnectFromHost();
        // A client that never reads its answer does not keep the connection.
        QTimer::singleShot(5000, socket, &QTcpSocket::abort);
    }

    // Loops reading and advancing the state machine. It returns when data runs out, when it is
    // waiting on the handler, or when the connection is refused.
    void process()
    {
        if (state == State::Handling || state == State::Closing)
            return;
        // Backpressure: no new request is parsed while answers already queued exceed
        // kMaxUnsentBytes.
        if (socket->bytesToWrite() > kMaxUnsentBytes)
            return; // resumed by bytesWritten
        const Limits &limits = server->m_limits;
        for (;;) {
            // Read only what the current step may hold, so the buffer stays bounded.
            const qint64 room = state == State::Head ? qint64(limits.maxHeadBytes) + 4 - buffer.size()
                                                     : headBytes + bodyBytes - buffer.size();
            // With maxHeadBytes of 16384 and 100 bytes buffered, up to 16288 more are read. For a
            // body, reading stops at this request's end, so the next pipelined request stays in
            // the socket. Room can be zero or negative when leftovers are already buffered.
            if (room > 0 && socket->bytesAvailable() > 0)
                buffer += socket->read(room);
            if (state == State::Head) {
                if (buffer.isEmpty())
                    return;
                // The deadline starts at a request's first byte, not at connect; idle covers the
                // gap between requests.
                if (!headDeadline.isActive())
                    headDeadline.start();
                Request r;
                const HeadStatus st = parseHead(buffer, limits.maxHeadBytes, &r, &headBytes, &bodyBytes);
                if (st == HeadStatus::Incomplete) {
                    // Parses again only if more bytes are waiting and the limit is not yet
                    // reached; otherwise it waits for readyRead.
                    if (socket->bytesAvailable() > 0 && buffer.size() <= limits.maxHeadBytes)
                        continue;
                    return;
                }
                if (st != HeadStatus::Complete) {
                    const int status = st == HeadStatus::TooLarge      ? 431
                                       : st == HeadStatus::Unsupported ? 501
                                                                       : 400;
                    if (server->m_log.allow())
                        qCWarning(lcHttpServer).noquote()
                            << peer.toString() << "request refused with" << status;
                    fail(status);
                    return;
                }
                headDeadline.stop();
                // The body limit is checked against the declared length before any body byte is
                // read.
                if (bodyBytes > limits.maxBodyBytes) {
                    if (server->m_log.allow())
                        qCWarning(lcHttpServer).noquote()
                            << peer.toString() << "body of" << bodyBytes << "bytes refused with 413";
                    fail(413);
                    return;
                }
                request = std::move(r);
                request.peer = peer;
                state = State::Body;
                // The head's deadline goes on for the body, stretched by its length.
                headDeadline.setInterval(int(std::min<qint64>(
                    std::numeric_limits<int>::max(),
                    limits.idleTimeoutMs
                        + bodyBytes * 1000 / std::max(1, limits.minBodyBytesPerSecond))));
                // With the defaults, a 4 MiB body gets 30000 + 4194304 × 1000 / 4096 = 1,054,000
                // ms. The max(1, ...) guards against a rate of zero, and the result is clamped to
                // int.
                headDeadline.start();
                // Sends 100 Continue only when the client asked for it and the body is not already
                // fully buffered.
                if (bodyBytes > 0 && buffer.size() < headBytes + bodyBytes
                    && request.header("expect").compare("100-continue", Qt::CaseInsensitive) == 0)
                    socket->write("HTTP/1.1 100 Continue\r\n\r\n");
            }
            if (state == State::Body) {
                if (buffer.size() < headBytes + bodyBytes) {
                    if (socket->bytesAvailable() > 0)
                        continue;
                    return;
                }
                headDeadline.stop();
                // Restores the plain interval for the next request's head.
                headDeadline.setInterval(limits.idleTimeoutMs);
                // The buffer may also hold later pipelined bytes; removing exactly this request's
                // bytes keeps them for the next round.
                request.body = buffer.mid(headBytes, bodyBytes);
                buffer.remove(0, headBytes + bodyBytes);
                // Closes after answering when the client sent "Connection: close", or when an
                // HTTP/1.0 request lacks keep-alive.
                closeAfter =
                    request.header("connection").compare("close", Qt::CaseInsensitive) == 0
                    || (request.version == "HTTP/1.0"
                        && request.header("connection").compare("keep-alive", Qt::CaseInsensitive) != 0);
                // idle is stopped so a slow handler does not time out the connection. The new
                // serial makes answers meant for an earlier request fail the check in answer().
                state = State::Handling;
                idle.stop();
                ++serial;
                server->dispatch(this, request);
                return; // answer() resumes
            }
        }
    }

    // Drops an answer that arrives in the wrong state or for a stale serial, so the handler's
    // first call for the current request is the one that is sent.
    void answer(quint64 forSerial, const Response &response)
    {
        if (state != State::Handling || forSerial != serial)
            return;
        // A HEAD request gets the head only, whose Content-Length still states the full body size.
        const bool head = request.method == "HEAD";
        // The head and the body go out as two writes: a body of many megabytes is not copied
        // once more behind its head.
        socket->write(formatHead(response, closeAfter));
        if (!head && !response.body.isEmpty())
            socket->write(response.body);
        request = Request();
        if (closeAfter) {
            close();
            return;
        }
        state = State::Head;
        idle.start();
        // The next pipelined request may already be here.
        QTimer::singleShot(0, this, [this] { process(); });
    }

    HttpServer *server;
    QTcpSocket *socket;
    QHostAddress peer;
    QByteArray buffer;
    State state = State::Head;
    Request request;
    // headBytes and bodyBytes are set by parseHead for the current request and mark where it ends
    // in the buffer.
    qsizetype headBytes = 0;
    qint64 bodyBytes = 0;
    bool closeAfter = false;
    quint64 serial = 0;
    QTimer idle;
    QTimer headDeadline;
};

HttpServer::HttpServer(const Limits &limits, QObject *parent)
    : QObject(parent)
    , m_limits(limits)
    , m_log(lcHttpServer())
{
    connect(&m_server, &QTcpServer::newConnection, this, &HttpServer::onNewConnection);
}

// Disconnecting the socket's signals first stops the abort from calling removeConnection on a
// server being destroyed; each connection is deleted directly.
HttpServer::~HttpServer()
{
    for (Connection *c : std::as_const(m_connections)) {
        c->socket->disconnect();
        c->socket->abort();
        delete c;
    }
}

// Routes are tried in the order they were added and the first match wins, so an earlier prefix
// route shadows later routes under it.
void HttpServer::route(const QByteArray &path, const QByteArray &method, Handler handler)
{
    m_routes.append({path, method, false, std::move(handler)});
}

void HttpServer::routePrefix(const QByteArray &prefix, Handler handler)
{
    // An empty method makes a prefix route match any method.
    m_routes.append({prefix, QByteArray(), true, std::move(handler)});
}

// Returns 0 on failure; port 0 asks for a free port, and the port actually bound is returned.
quint16 HttpServer::listen(const QHostAddress &address, quint16 port)
{
    if (!m_server.listen(address, port))
        return 0;
    return m_server.serverPort();
}

void HttpServer::onNewConnection()
{
    // Drains every pending connection, because one newConnection signal can stand for several.
    while (QTcpSocket *socket = m_server.nextPendingConnection()) {
        const QHostAddress peer = socket->peerAddress();
        const int fromPeer = m_perAddress.value(peer);
        // A refused socket gets 503 and is not counted. It deletes itself once disconnected, and
        // the abort ensures that happens within five seconds.
        if (m_connections.size() >= m_limits.maxConnections
            || fromPeer >= m_limits.maxConnectionsPerAddress) {
            if (m_log.allow())
                qCWarning(lcHttpServer).noquote()
                    << peer.toString() << "refused: too many connections (" << fromPeer
                    << "from this address," << m_connections.size() << "in all)";
            Response r;
            r.status = 503;
            socket->write(formatResponse(r, true));
            socket->disconnectFromHost();
            connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
            QTimer::singleShot(5000, socket, &QTcpSocket::abort);
            continue;
        }
        m_perAddress[peer] = fromPeer + 1;
        m_connections.append(new Connection(this, socket));
    }
}

void HttpServer::removeConnection(Connection *c)
{
    // removeOne returning false makes a second call for the same connection a no-op.
    if (!m_connections.removeOne(c))
        return;
    // The per-address entry is removed at zero, so the hash does not keep addresses that are no
    // longer connected.
    if (--m_perAddress[c->peer] <= 0)
        m_perAddress.remove(c->peer);
    // Set to Closing so any process() or answer() still queued before the deferred deletion does
    // nothing.
    c->state = Connection::State::Closing;
    c->idle.stop();
    c->headDeadline.stop();
    // Not inside the socket's own signal: the connection goes when control is back in the loop.
    c->deleteLater();
}

void HttpServer::dispatch(Connection *c, const Request &request)
{
    // The QPointer turns an answer that arrives after the connection is gone into a no-op;
    // capturing the serial ties the Responder to this request only.
    QPointer<Connection> guard(c);
    const quint64 serial = c->serial;
    const Responder respond = [guard, serial](const Response &response) {
        if (guard)
            guard->answer(serial, response);
    };
    for (const Route &r : std::as_const(m_routes)) {
        // Matches on the still percent-encoded path; a route with an empty method accepts any
        // method.
        const bool match = r.prefix ? request.path.startsWith(r.path) : request.path == r.path;
        if (!match || (!r.method.isEmpty() && r.method != request.method))
            continue;
        r.handler(request, respond);
        return;
    }
    // When no route matches, the request gets 404 through the same responder.
    Response notFound;
    notFound.status = 404;
    respond(notFound);
}
