/*
 * Opens TCP connections without blocking the user-interface thread, reads CR LF lines from them on
 * a reader thread into a bounded queue, and sends lines under a per-connection lock. LinkConnector
 * runs LinkConnection::open on a detached thread and posts the result to a receiver's thread.
 * LinkSocket holds the current connection and hands out shared pointers, so a reader and a sender
 * keep the descriptor alive until both drop it. TReadThread fetches LinkSocket::current each
 * round, pushes lines tagged with the connection id into LineQueue and blocks on a full queue
 * while that connection stays open. shutdown stops a connection for every thread; the descriptor
 * is closed only in the destructor.
 */
#include "net/linksocket.h"

#include "app/gbk.h"

#include <QMetaObject>
#include <QObject>
#include <QtDebug>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/types.h>
#include <thread>
#include <unistd.h>

namespace {

// Shared by all connections; the constructor pre-increments, so the first id is 1 and the default
// 0 of LineQueue::Line never names a real connection.
std::atomic<quint64> g_connectionSerial{0};

// Connects to one resolved address in non-blocking mode so that poll can bound the wait, then
// switches back to blocking mode for the later recv and send calls. Returns the descriptor, or -1
// with `error` set. SOCK_CLOEXEC keeps the descriptor out of child processes.
int connectWithTimeout(const addrinfo *ai, int timeoutMs, int sendTimeoutMs, QString *error)
{
    const int fd = ::socket(ai->ai_family, ai->ai_socktype | SOCK_CLOEXEC, ai->ai_protocol);
    if (fd < 0) {
        *error = QString::fromLocal8Bit(std::strerror(errno));
        return -1;
    }
    const int flags = ::fcntl(fd, F_GETFL, 0);
    ::fcntl(fd, F_SETFL, flags | O_NONBLOCK);
    int rc = ::connect(fd, ai->ai_addr, ai->ai_addrlen);
    // EINPROGRESS means the handshake is still running; POLLOUT reports its end whether it
    // succeeded or failed, so SO_ERROR has to be checked afterwards.
    if (rc < 0 && errno == EINPROGRESS) {
        pollfd p{fd, POLLOUT, 0};
        // A retry after EINTR restarts with the full timeout, so signals can lengthen the total
        // wait.
        do {
            rc = ::poll(&p, 1, timeoutMs);
        } while (rc < 0 && errno == EINTR);
        if (rc == 0) {
            *error = QStringLiteral("connect timed out");
            ::close(fd);
            return -1;
        }
        int soError = 0;
        socklen_t len = sizeof soError;
        ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &soError, &len);
        // A failed poll reports through errno; otherwise SO_ERROR holds the connect failure, for
        // example a refused connection.
        if (rc < 0 || soError != 0) {
            *error = QString::fromLocal8Bit(std::strerror(rc < 0 ? errno : soError));
            ::close(fd);
            return -1;
        }
    } else if (rc < 0) {
        *error = QString::fromLocal8Bit(std::strerror(errno));
        ::close(fd);
        return -1;
    }
    ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    // For example, sendTimeoutMs 2500 gives {2 s, 500000 µs}. A send blocked for longer than this
    // fails, and LinkConnection::send then shuts the connection down. A value of 0 means no send
    // timeout.
    timeval tv{sendTimeoutMs / 1000, (sendTimeoutMs % 1000) * 1000};
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
    // TCP_NODELAY sends each short line at once instead of holding it back to coalesce; keepalive
    // lets the kernel notice a dead peer, so a blocked recv eventually fails.
    const int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    ::setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &one, sizeof one);
    return fd;
}

} // namespace

LinkConnection::LinkConnection(int fd) : m_fd(fd), m_id(++g_connectionSerial) {}

// Runs when the last shared pointer is released, so the close happens only after both the reader
// and any sender are done with the descriptor.
LinkConnection::~LinkConnection()
{
    ::close(m_fd);
}

std::shared_ptr<LinkConnection> LinkConnection::open(const QString &host, int port, int timeoutMs, int sendTimeoutMs,
                                                     QString *error)
{
    QString localError;
    // Lets the rest of the function write the error unconditionally when the caller passed null.
    QString &err = error ? *error : localError;
    addrinfo hints{};
    // AF_UNSPEC asks for both IPv4 and IPv6 addresses.
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo *list = nullptr;
    const QByteArray service = QByteArray::number(port);
    const int rc = ::getaddrinfo(host.toUtf8().constData(), service.constData(), &hints, &list);
    if (rc != 0 || !list) {
        err = QString::fromLocal8Bit(::gai_strerror(rc));
        return nullptr;
    }
    int fd = -1;
    // Addresses are tried in resolver order until one connects; each failed attempt overwrites
    // `err`, so on total failure it holds the last address's reason.
    for (const addrinfo *ai = list; ai && fd < 0; ai = ai->ai_next)
        fd = connectWithTimeout(ai, timeoutMs, sendTimeoutMs, &err);
    ::freeaddrinfo(list);
    if (fd < 0)
        return nullptr;
    return std::make_shared<LinkConnection>(fd);
}

void LinkConnection::shutdown()
{
    // The exchange makes the shutdown happen once, even when the user-interface thread and a
    // failing send race. The descriptor stays open, so a blocked recv returns 0 instead of reading
    // from a reused descriptor.
    if (m_open.exchange(false))
        ::shutdown(m_fd, SHUT_RDWR);
}

// Lines are cut from m_buffer, which is refilled by blocking recv calls. m_scanned keeps bytes
// that were already searched from being searched again. Returns nullopt when recv reports a closed
// peer, a shutdown or an error.
std::optional<QByteArray> LinkConnection::readLine()
{
    for (;;) {
        if (m_skipping) {
            // The tail of an over-long line: dropped up to its line end.
            const qsizetype nl = m_buffer.indexOf('\n');
            if (nl >= 0) {
                m_buffer.remove(0, nl + 1);
                m_skipping = false;
            } else {
                // No line end yet, so everything received is still part of the over-long line;
                // m_scanned is reset below because the buffer start has moved.
                m_buffer.clear();
            }
            m_scanned = 0;
        }
        if (!m_skipping) {
            const qsizetype end = m_buffer.indexOf('\n', m_scanned);
            // The bound is kMaxLine + 1 so that a CR may follow a full-length line. With kMaxLine
            // 65536, a 65536-byte line ending in CR LF has its LF at 65537; it is accepted, and
            // after the chop it is 65536 bytes and returned. A 65537-byte line ending in a bare LF
            // also passes here but is dropped at the size check.
            if (end >= 0 && end <= kMaxLine + 1) {
                QByteArray line = m_buffer.left(end);
                m_buffer.remove(0, end + 1);
                m_scanned = 0;
                if (line.endsWith('\r'))
                    line.chop(1);
                if (line.size() <= kMaxLine)
                    return line;
                qWarning() << "link: a line longer than" << kMaxLine << "bytes was dropped";
                continue;
            }
            // No LF within the first kMaxLine + 2 bytes means the line is already too long. Skip
            // mode then discards everything through its LF, including bytes that have not yet
            // arrived.
            if (end > kMaxLine + 1 || m_buffer.size() > kMaxLine + 1) {
                qWarning() << "link: a line longer than" << kMaxLine << "bytes was dropped";
                m_skipping = true;
                continue;
            }
            // The next search starts at the old end of the buffer, so only newly received bytes
            // are scanned.
            m_scanned = m_buffer.size();
        }
        char chunk[16384];
        // This recv blocks; shutdown() from another thread makes it return 0.
        const ssize_t n = ::recv(m_fd, chunk, sizeof chunk, 0);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return std::nullopt;
        m_buffer.append(chunk, n);
    }
}

// The open check comes before the lock, so a closed connection fails at once. The mutex stops two
// callers' lines from interleaving on the stream, and the loop covers partial sends.
bool LinkConnection::send(const QByteArray &bytes)
{
    if (!isOpen())
        return false;
    QMutexLocker lock(&m_sendMutex);
    const char *p = bytes.constData();
    qsizetype left = bytes.size();
    while (left > 0) {
        // MSG_NOSIGNAL makes a write to a closed peer fail with EPIPE instead of raising SIGPIPE.
        // A send timeout also ends up in the n < 0 branch.
        const ssize_t n = ::send(m_fd, p, size_t(left), MSG_NOSIGNAL);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            qWarning() << "link: send failed, closing the connection:" << std::strerror(errno);
            shutdown();
            return false;
        }
        p += n;
        left -= n;
    }
    return true;
}

// The wait is capped at 100 ms, so keepWaiting is checked again even when nothing wakes the
// condition, for example when the connection closes. The mutex is released while waiting. A false
// return means the line was dropped.
bool LineQueue::push(quint64 connection, QString line, const std::function<bool()> &keepWaiting)
{
    QMutexLocker lock(&m_mutex);
    while (m_lines.size() >= m_capacity) {
        if (!keepWaiting || !keepWaiting())
            return false;
        m_notFull.wait(&m_mutex, 100);
    }
    m_lines.push_back(Line{connection, std::move(line)});
    return true;
}

// Swapping is constant time when `out` is empty; otherwise the lines are moved in one by one after
// the existing ones, keeping the order. wakeAll releases a reader blocked in push.
bool LineQueue::takeAll(std::deque<Line> &out)
{
    QMutexLocker lock(&m_mutex);
    if (m_lines.empty())
        return false;
    if (out.empty()) {
        out.swap(m_lines);
    } else {
        for (Line &l : m_lines)
            out.push_back(std::move(l));
        m_lines.clear();
    }
    m_notFull.wakeAll();
    return true;
}

void LineQueue::clear()
{
    QMutexLocker lock(&m_mutex);
    m_lines.clear();
    m_notFull.wakeAll();
}

size_t LineQueue::size() const
{
    QMutexLocker lock(&m_mutex);
    return m_lines.size();
}

// Clamped to at least 1, because a capacity of 0 would make every waiting push wait forever.
// wakeAll lets waiting pushes recheck a raised capacity.
void LineQueue::setCapacity(size_t lines)
{
    QMutexLocker lock(&m_mutex);
    m_capacity = std::max<size_t>(1, lines);
    m_notFull.wakeAll();
}

LinkSocket::~LinkSocket()
{
    disconnect();
}

// The swap happens under the lock and the shutdown outside it. Shutting down the old connection
// ends the reader's blocked recv, and on its next round the reader picks up the new connection
// through current().
void LinkSocket::install(std::shared_ptr<LinkConnection> connection)
{
    std::shared_ptr<LinkConnection> old;
    {
        QMutexLocker lock(&m_mutex);
        old = std::exchange(m_conn, std::move(connection));
    }
    if (old)
        old->shutdown();
}

bool LinkSocket::isConnected() const
{
    QMutexLocker lock(&m_mutex);
    return m_conn && m_conn->isOpen();
}

bool LinkSocket::sendLine(const QByteArray &line)
{
    const std::shared_ptr<LinkConnection> conn = current();
    // The terminator is appended into a single buffer, so the whole line goes out under one hold
    // of the connection's send mutex.
    return conn && conn->send(line + "\r\n");
}

void LinkSocket::disconnect()
{
    install(nullptr);
}

std::shared_ptr<LinkConnection> LinkSocket::current() const
{
    QMutexLocker lock(&m_mutex);
    return m_conn;
}

// State shared with the detached connect thread, which holds its own shared pointer, so the state
// outlives the LinkConnector. Every field is guarded by `mutex`: `running` tells whether a thread
// exists, and `next` holds at most one pending request.
struct LinkConnector::Shared
{
    struct Request
    {
        quint64 id;
        QString host;
        int port;
        int timeoutMs;
        int sendTimeoutMs;
    };
    QMutex mutex;
    bool alive = true;
    bool running = false;
    std::optional<Request> next;
    QObject *receiver = nullptr;
    Outcome outcome;
};

LinkConnector::LinkConnector(QObject *receiver, Outcome outcome) : m_shared(std::make_shared<Shared>())
{
    m_shared->receiver = receiver;
    m_shared->outcome = std::move(outcome);
}

// After this the thread stops at its next check and posts nothing; a connect already in progress
// runs to its end, and its connection is released unused.
LinkConnector::~LinkConnector()
{
    QMutexLocker lock(&m_shared->mutex);
    m_shared->alive = false;
    m_shared->next.reset();
}

void LinkConnector::request(quint64 id, const QString &host, int port, int timeoutMs, int sendTimeoutMs)
{
    QMutexLocker lock(&m_shared->mutex);
    m_shared->next = Shared::Request{id, host, port, timeoutMs, sendTimeoutMs};
    // The newest request wins. For example, with request 1 connecting, requests 2 and 3 arrive: 3
    // replaces 2, so 2 is never attempted, and only 1 and 3 get outcomes.
    if (m_shared->running)
        return; // the running thread takes it when its connect is done
    m_shared->running = true;
    std::thread([shared = m_shared] {
        for (;;) {
            Shared::Request r;
            {
                QMutexLocker lock(&shared->mutex);
                // `running` is cleared under the same lock that request() checks it under, so each
                // new request is either taken by this loop or starts a fresh thread.
                if (!shared->alive || !shared->next) {
                    shared->running = false;
                    return;
                }
                r = std::move(*shared->next);
                shared->next.reset();
            }
            QString error;
            std::shared_ptr<LinkConnection> conn =
                LinkConnection::open(r.host, r.port, r.timeoutMs, r.sendTimeoutMs, &error);
            QMutexLocker lock(&shared->mutex);
            // Posted under the lock: once the connector is gone (alive false) nothing is
            // posted any more, and an event already posted dies with its receiver.
            if (shared->alive) {
                // The lambda carries copies of the outcome, id, connection and error text and runs
                // on the receiver's thread. If the outcome does not keep the connection, its
                // destructor closes the socket.
                QMetaObject::invokeMethod(
                    shared->receiver,
                    [outcome = shared->outcome, id = r.id, conn, error] { outcome(id, conn, error); },
                    Qt::QueuedConnection);
            }
        }
    }).detach();
}

TReadThread::TReadThread(LinkSocket &socket, LineQueue &queue, QObject *parent)
    : QThread(parent), m_socket(socket), m_queue(queue)
{
}

TReadThread::~TReadThread()
{
    stop();
}

// Shutting down the current connection makes a blocked recv return, so wait() can finish. This
// also ends the link's connection for every other user of it.
void TReadThread::stop()
{
    m_stop = true;
    if (const auto conn = m_socket.current())
        conn->shutdown();
    wait();
}

void TReadThread::run()
{
    while (!m_stop) {
        // The connection is fetched again each round, so a newly installed one is picked up within
        // about 10 ms.
        const std::shared_ptr<LinkConnection> conn = m_socket.current();
        if (conn && conn->isOpen()) {
            bool first = true;
            // A full queue holds the reader back until the dispatcher catches up, as long as
            // this connection is still the link's.
            const auto keepWaiting = [&] { return !m_stop && conn->isOpen(); };
            for (;;) {
                std::optional<QByteArray> line = conn->readLine();
                if (!line || line->isEmpty()) {
                    // Empty as the first line of a round (or the peer is gone): close.
                    if (first || !line)
                        conn->shutdown();
                    break;
                }
                // Each line is tagged with its connection's id. push's result is ignored: a line
                // is dropped when the queue stays full after the stop flag is set or the
                // connection closes.
                m_queue.push(conn->id(), Gbk::decode(*line), keepWaiting);
                first = false;
                if (m_stop)
                    break;
            }
            // A closed connection skips the sleep, so a replacement is looked for at once; the
            // loop condition rechecks m_stop first.
            if (!conn->isOpen())
                continue;
        }
        QThread::msleep(10);
    }
}
