#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

struct __natsConnection;
struct __natsSubscription;

// fleetd's link to a NATS server, over the NATS C client: connects (and keeps reconnecting
// while the server is away), publishes, and receives one subscription's messages.
//
// The C client delivers on threads of its own. A reader thread of this class takes the
// messages from the client and puts them into a bounded queue that the Qt event loop drains
// (`received`); the client's threads never wait on the loop. When the queue is full the oldest
// message that setDroppable() calls droppable (positions: a newer one follows) goes, and the
// drops are counted; the others (the rare state changes) are kept.
class NatsLink : public QObject
{
    Q_OBJECT

public:
    struct Settings
    {
        QString url;                 // nats://HOST:PORT
        QString name;                // the connection's name as the NATS server shows it
        qsizetype maxQueued = 20000; // messages waiting for the loop
        int reconnectWaitMs = 1000;
    };
    struct Stats
    {
        quint64 received = 0;
        quint64 dropped = 0; // droppable messages dropped from the full queue
        quint64 published = 0;
        quint64 publishFailures = 0; // refused by the client (closed, or its buffer full)
    };

    explicit NatsLink(const Settings &settings, QObject *parent = nullptr);
    ~NatsLink() override;

    // Which waiting messages may be dropped when the queue is full. Called on the reader
    // thread: it must only look at the bytes. Set before start().
    void setDroppable(std::function<bool(const QByteArray &data)> droppable)
    {
        m_droppable = std::move(droppable);
    }

    // Connects and subscribes to `subject` (wildcards allowed). A server not there yet is no
    // error: the link keeps trying and says so when it is up. False with the reason in *error
    // for what cannot work (a malformed address, the client refusing the options).
    bool start(const QByteArray &subject, QString *error);
    // Queues the message in the client; while the server is away the client keeps what its
    // reconnect buffer holds and sends it when the link is back.
    bool publish(const QByteArray &subject, const QByteArray &data);
    bool isConnected() const { return m_connected.load(); }
    // The server's address as logs show it: without its user information (a password or a token).
    static QString shownUrl(const QString &url);
    Stats stats() const;

Q_SIGNALS:
    void received(const QByteArray &subject, const QByteArray &data);
    void connectedChanged(bool connected);

private:
    struct Message
    {
        QByteArray subject;
        QByteArray data;
        bool droppable = false;
    };
    void readLoop();
    void enqueue(Message m);
    void drain();
    void stopReader();

    Settings m_settings;
    std::function<bool(const QByteArray &)> m_droppable;
    __natsConnection *m_conn = nullptr;
    __natsSubscription *m_sub = nullptr;
    std::thread m_reader;
    std::atomic<bool> m_stop{false};
    std::atomic<bool> m_connected{false};
    bool m_reportedConnected = false; // what the loop last told (loop thread only)
    bool m_publishFailing = false;    // loop thread only

    mutable std::mutex m_mutex; // guards the fields below
    std::condition_variable m_wake;
    std::deque<Message> m_queue;
    bool m_drainPosted = false;
    quint64 m_receivedCount = 0;
    quint64 m_droppedCount = 0;
    quint64 m_published = 0;
    quint64 m_publishFailures = 0;
};
