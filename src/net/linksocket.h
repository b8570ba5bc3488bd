#pragma once

#include <QByteArray>
#include <QMutex>
#include <QString>
#include <QThread>

#include <atomic>
#include <deque>
#include <memory>
#include <optional>

// The blocking TCP client of the link. The user-interface thread connects, sends and
// disconnects; the reader thread (TReadThread) blocks in reads. Both hold the connection
// through a shared pointer and the socket is closed only when neither uses it any more, so a
// disconnect on one thread can never make the other read from a reused descriptor.
class LinkConnection
{
public:
    explicit LinkConnection(int fd);
    ~LinkConnection();
    LinkConnection(const LinkConnection &) = delete;
    LinkConnection &operator=(const LinkConnection &) = delete;

    bool isOpen() const { return m_open.load(); }
    // Ends the connection for both directions; a blocked read returns at once.
    void shutdown();

    // One line without its terminator (CR LF; a bare LF is accepted too). Nothing when the
    // peer closed or the read failed. A line longer than kMaxLine is cut there and the rest
    // of it is dropped with a log entry.
    std::optional<QByteArray> readLine();
    bool send(const QByteArray &bytes);

    static constexpr qsizetype kMaxLine = 64 * 1024;

private:
    int m_fd;
    std::atomic<bool> m_open{true};
    QByteArray m_buffer;     // reader thread only
    qsizetype m_scanned = 0; // bytes of m_buffer already searched for a line end
    bool m_skipping = false; // inside the tail of an over-long line
    QMutex m_sendMutex;
};

// Lines read and not yet dispatched, oldest first; shared by the reader and the
// user-interface thread, every access under the lock.
class LineQueue
{
public:
    void push(QString line);
    // Moves every queued line into `out` (appending); false when there was none.
    bool takeAll(std::deque<QString> &out);
    void clear();
    size_t size() const;

private:
    mutable QMutex m_mutex;
    std::deque<QString> m_lines;
};

class LinkSocket
{
public:
    LinkSocket();
    ~LinkSocket();

    // Blocking connect with a time-out (the host name is resolved first). False on failure.
    bool connectTo(const QString &host, int port, int timeoutMs, QString *error = nullptr);
    bool isConnected() const;
    // Sends bytes + CR LF. False when not connected or the send failed.
    bool sendLine(const QByteArray &line);
    void disconnect();
    std::shared_ptr<LinkConnection> current() const;

private:
    mutable QMutex m_mutex;
    std::shared_ptr<LinkConnection> m_conn;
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
