#pragma once

#include <QByteArray>
#include <QMutex>
#include <QString>
#include <QThread>
#include <QWaitCondition>

#include <atomic>
#include <deque>
#include <functional>
#include <memory>
#include <optional>

class QObject;

// One TCP connection of the link. The user-interface thread sends and disconnects; the reader
// thread (TReadThread) blocks in reads. Both hold the connection through a shared pointer and
// the socket is closed only when neither uses it any more, so a disconnect on one thread can
// never make the other read from a reused descriptor.
class LinkConnection
{
public:
    explicit LinkConnection(int fd);
    ~LinkConnection();
    LinkConnection(const LinkConnection &) = delete;
    LinkConnection &operator=(const LinkConnection &) = delete;

    // Resolves the host and connects (each address tried with `timeoutMs`). Blocking: runs on
    // the connector thread, never on the user-interface thread. Null with the reason on failure.
    static std::shared_ptr<LinkConnection> open(const QString &host, int port, int timeoutMs, int sendTimeoutMs,
                                                QString *error);

    // A serial number of its own: lines read are tagged with it, so lines of a connection
    // that has been replaced can be told apart from the current one's.
    quint64 id() const { return m_id; }
    bool isOpen() const { return m_open.load(); }
    // Ends the connection for both directions; a blocked read returns at once.
    void shutdown();

    // One line without its terminator (CR LF; a bare LF is accepted too). Nothing when the
    // peer closed or the read failed. A line longer than kMaxLine is dropped whole with a log
    // entry (its first part would be read as a different, shorter line).
    std::optional<QByteArray> readLine();
    // All bytes or nothing usable: a send that fails or times out half way would leave part
    // of a line on the stream with the next line glued to it, so it closes the connection.
    bool send(const QByteArray &bytes);

    static constexpr qsizetype kMaxLine = 64 * 1024;

private:
    int m_fd;
    quint64 m_id;
    std::atomic<bool> m_open{true};
    QByteArray m_buffer;     // reader thread only
    qsizetype m_scanned = 0; // bytes of m_buffer already searched for a line end
    bool m_skipping = false; // inside the tail of an over-long line
    QMutex m_sendMutex;
};

// Lines read and not yet dispatched, oldest first, each tagged with the connection it came
// from; shared by the reader and the user-interface thread, every access under the lock.
// The queue is bounded: when it is full the reader waits (the server then sees the link
// back up, as it would with a slow console) instead of the queue growing without limit.
class LineQueue
{
public:
    struct Line
    {
        quint64 connection = 0;
        QString text;
    };

    static constexpr size_t kDefaultCapacity = 200000;

    // Waits while the queue is full; gives up (false, line dropped) once `keepWaiting`
    // says so. Without a predicate it never waits and drops the line when full.
    bool push(quint64 connection, QString line, const std::function<bool()> &keepWaiting = {});
    // Moves every queued line into `out` (appending); false when there was none.
    bool takeAll(std::deque<Line> &out);
    void clear();
    size_t size() const;
    void setCapacity(size_t lines);

private:
    mutable QMutex m_mutex;
    QWaitCondition m_notFull;
    std::deque<Line> m_lines;
    size_t m_capacity = kDefaultCapacity;
};

// The current connection of the link, if any.
class LinkSocket
{
public:
    LinkSocket() = default;
    ~LinkSocket();

    void install(std::shared_ptr<LinkConnection> connection);
    bool isConnected() const;
    // Sends bytes + CR LF. False when not connected or the send failed (which closes it).
    bool sendLine(const QByteArray &line);
    void disconnect();
    std::shared_ptr<LinkConnection> current() const;

private:
    mutable QMutex m_mutex;
    std::shared_ptr<LinkConnection> m_conn;
};

// Connects on a thread of its own and hands the outcome to `receiver`'s thread, so neither a
// name look-up nor a connect to a dead host ever holds the user interface. One connect runs at
// a time; a newer request replaces one still waiting. The thread is detached: a look-up
// stuck in the resolver cannot hold up the end of the program, and once the connector is
// destroyed no outcome is delivered any more.
class LinkConnector
{
public:
    using Outcome = std::function<void(quint64 request, std::shared_ptr<LinkConnection>, const QString &error)>;

    LinkConnector(QObject *receiver, Outcome outcome);
    ~LinkConnector();
    LinkConnector(const LinkConnector &) = delete;
    LinkConnector &operator=(const LinkConnector &) = delete;

    void request(quint64 id, const QString &host, int port, int timeoutMs, int sendTimeoutMs);

private:
    struct Shared;
    std::shared_ptr<Shared> m_shared;
};

// The reader thread: while the link is connected it reads lines into the queue. An empty line
// (or a closed peer) read as the first line of a round closes the connection; read after other
// lines it only ends the burst, and the next round starts after 10 ms.
class TReadThread : public QThread
{
    Q_OBJECT
public:
    TReadThread(LinkSocket &socket, LineQueue &queue, QObject *parent = nullptr);
    ~TReadThread() override;

    void stop();

protected:
    void run() override;

private:
    LinkSocket &m_socket;
    LineQueue &m_queue;
    std::atomic<bool> m_stop{false};
};
