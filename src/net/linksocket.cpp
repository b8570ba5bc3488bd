#include "net/linksocket.h"

#include "app/gbk.h"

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
#include <unistd.h>

namespace {

// A send that cannot go out within this time fails instead of freezing the user interface
// behind a peer that stopped reading.
constexpr int kSendTimeoutMs = 5000;

int connectWithTimeout(const addrinfo *ai, int timeoutMs, QString *error)
{
    const int fd = ::socket(ai->ai_family, ai->ai_socktype | SOCK_CLOEXEC, ai->ai_protocol);
    if (fd < 0) {
        *error = QString::fromLocal8Bit(std::strerror(errno));
        return -1;
    }
    const int flags = ::fcntl(fd, F_GETFL, 0);
    ::fcntl(fd, F_SETFL, flags | O_NONBLOCK);
    int rc = ::connect(fd, ai->ai_addr, ai->ai_addrlen);
    if (rc < 0 && errno == EINPROGRESS) {
        pollfd p{fd, POLLOUT, 0};
        rc = ::poll(&p, 1, timeoutMs);
        if (rc == 0) {
            *error = QStringLiteral("connect timed out");
            ::close(fd);
            return -1;
        }
        int soError = 0;
        socklen_t len = sizeof soError;
        ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &soError, &len);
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
    timeval tv{kSendTimeoutMs / 1000, (kSendTimeoutMs % 1000) * 1000};
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
    const int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    ::setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &one, sizeof one);
    return fd;
}

} // namespace

LinkConnection::LinkConnection(int fd) : m_fd(fd) {}

LinkConnection::~LinkConnection()
{
    ::close(m_fd);
}

void LinkConnection::shutdown()
{
    if (m_open.exchange(false))
        ::shutdown(m_fd, SHUT_RDWR);
}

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
                m_buffer.clear();
            }
            m_scanned = 0;
        }
        if (!m_skipping) {
            const qsizetype end = m_buffer.indexOf('\n', m_scanned);
            if (end >= 0) {
                QByteArray line = m_buffer.left(end);
                m_buffer.remove(0, end + 1);
                m_scanned = 0;
                if (line.endsWith('\r'))
                    line.chop(1);
                return line;
            }
            m_scanned = m_buffer.size();
            if (m_buffer.size() > kMaxLine) {
                qWarning() << "link: a line longer than" << kMaxLine << "bytes was cut there";
                QByteArray line = m_buffer.left(kMaxLine);
                m_buffer.clear();
                m_scanned = 0;
                m_skipping = true;
                return line;
            }
        }
        char chunk[16384];
        const ssize_t n = ::recv(m_fd, chunk, sizeof chunk, 0);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return std::nullopt;
        m_buffer.append(chunk, n);
    }
}

bool LinkConnection::send(const QByteArray &bytes)
{
    if (!isOpen())
        return false;
    QMutexLocker lock(&m_sendMutex);
    const char *p = bytes.constData();
    qsizetype left = bytes.size();
    while (left > 0) {
        const ssize_t n = ::send(m_fd, p, size_t(left), MSG_NOSIGNAL);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        p += n;
        left -= n;
    }
    return true;
}

void LineQueue::push(QString line)
{
    QMutexLocker lock(&m_mutex);
    m_lines.push_back(std::move(line));
}

bool LineQueue::takeAll(std::deque<QString> &out)
{
    QMutexLocker lock(&m_mutex);
    if (m_lines.empty())
        return false;
    if (out.empty()) {
        out.swap(m_lines);
    } else {
        for (QString &l : m_lines)
            out.push_back(std::move(l));
        m_lines.clear();
    }
    return true;
}

void LineQueue::clear()
{
    QMutexLocker lock(&m_mutex);
    m_lines.clear();
}

size_t LineQueue::size() const
{
    QMutexLocker lock(&m_mutex);
    return m_lines.size();
}

LinkSocket::LinkSocket() = default;

LinkSocket::~LinkSocket()
{
    disconnect();
}

bool LinkSocket::connectTo(const QString &host, int port, int timeoutMs, QString *error)
{
    disconnect();
    QString localError;
    QString &err = error ? *error : localError;
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo *list = nullptr;
    const QByteArray service = QByteArray::number(port);
    const int rc = ::getaddrinfo(host.toUtf8().constData(), service.constData(), &hints, &list);
    if (rc != 0 || !list) {
        err = QString::fromLocal8Bit(::gai_strerror(rc));
        return false;
    }
    int fd = -1;
    for (const addrinfo *ai = list; ai && fd < 0; ai = ai->ai_next)
        fd = connectWithTimeout(ai, timeoutMs, &err);
    ::freeaddrinfo(list);
    if (fd < 0)
        return false;
    QMutexLocker lock(&m_mutex);
    m_conn = std::make_shared<LinkConnection>(fd);
    return true;
}

bool LinkSocket::isConnected() const
{
    QMutexLocker lock(&m_mutex);
    return m_conn && m_conn->isOpen();
}

bool LinkSocket::sendLine(const QByteArray &line)
{
    const std::shared_ptr<LinkConnection> conn = current();
    return conn && conn->send(line + "\r\n");
}

void LinkSocket::disconnect()
{
    std::shared_ptr<LinkConnection> conn;
    {
        QMutexLocker lock(&m_mutex);
        conn.swap(m_conn);
    }
    if (conn)
        conn->shutdown();
}

std::shared_ptr<LinkConnection> LinkSocket::current() const
{
    QMutexLocker lock(&m_mutex);
    return m_conn;
}

TReadThread::TReadThread(LinkSocket &socket, LineQueue &queue, QObject *parent)
    : QThread(parent), m_socket(socket), m_queue(queue)
{
}

TReadThread::~TReadThread()
{
    stop();
}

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
        const std::shared_ptr<LinkConnection> conn = m_socket.current();
        if (conn && conn->isOpen()) {
            bool first = true;
            for (;;) {
                std::optional<QByteArray> line = conn->readLine();
                if (!line || line->isEmpty()) {
                    // Empty as the first line of a round (or the peer is gone): close.
                    if (first || !line)
                        conn->shutdown();
                    break;
                }
                m_queue.push(Gbk::decode(*line));
                first = false;
                if (m_stop)
                    break;
            }
            if (!conn->isOpen())
                continue;
        }
        QThread::msleep(10);
    }
}
