#pragma once

#include "net/linksender.h"
#include "net/linksocket.h"

#include <QDateTime>
#include <QObject>
#include <QStringList>
#include <QTimer>

#include <functional>
#include <memory>

class Cipher;
class Clock;
class Notifier;

// What the link knows of its login; the dispatcher sets it from the server's lines.
struct LinkState
{
    bool confirmed = false;    // set by the login reply or "SC_OK"
    int loginResult = -1;      // reset at every connect; 2 success, 3 see the login
    int userLevel = 0;
    int editFlag = 0;          // edit restriction flag of the login reply
    QDateTime lastLineTime;    // when the dispatcher last took a line; invalid before any
    int reconnectCounter = 0;  // connects since the last login
};

// The real-time link: one TCP connection to the link server, a reader thread, the line
// queue, and the three timers (dispatch 10 ms, heartbeat 150 s, connection check 10 s).
// Lines are handed to the line handler (the dispatcher) on the thread that owns this object.
class LinkSession : public QObject, public LinkSender
{
    Q_OBJECT
public:
    static constexpr char kVersion[] = "2018.138";
    // The link protocol sets no connect time-out; a dead host must not hold the
    // user interface for minutes, so a connect gives up after this.
    static constexpr int kConnectTimeoutMs = 5000;
    static constexpr int kSilenceLimitSecs = 180;
    // A send that cannot go out within this time fails (and closes the connection) instead
    // of freezing the user interface behind a peer that stopped reading.
    static constexpr int kSendTimeoutMs = 5000;
    // Lines sent while a connect is under way wait for it (the login line right after
    // ConnectLink); more than this and the sender is told it failed.
    static constexpr int kMaxLinesWhileConnecting = 64;
    static constexpr int kDispatchIntervalMs = 10;
    // A round that took this many lines hands their memory back to the system.
    static constexpr size_t kTrimAfterLines = 20000;

    LinkSession(const Cipher &cipher, const Clock &clock, Notifier &notifier, QObject *parent = nullptr);
    ~LinkSession() override;

    void setLineHandler(std::function<void(const QString &)> handler) { m_handler = std::move(handler); }
    void setCredentials(const QString &user, const QString &password);
    const QString &user() const { return m_user; }
    void setServer(const QString &host, int port);

    LinkState &state() { return m_state; }
    const LinkState &state() const { return m_state; }

    // Starts a connect on the connector thread and returns at once; the outcome arrives as
    // connectFinished. Lines sent meanwhile go out first thing once connected.
    void ConnectLink(const QString &host, int port);
    bool SendLine(const QString &text) override;
    void CloseLink();
    // Closes the link and stops the heartbeat, connection-check and dispatch timers: after a
    // refused login, at logout and at the end of the program nothing may log in again.
    void Stop();
    // Forgets the password kept for the login lines (and the user name).
    void clearCredentials();
    bool isConnected() const { return m_socket.isConnected(); }
    bool isConnecting() const { return m_connecting; }

    QString LoginLine() const;
    QString ReloginLine() const;
    QString ReloadLine() const;

    // Timer work, also called directly by tests.
    void dispatchRound();
    void heartbeatTick();
    void connectionCheckTick();

    // Starts the dispatch timer (the other two are enabled by ConnectLink).
    void startDispatching();
    void setHeartbeatEnabled(bool on);
    void resetReconnectCounter() { m_state.reconnectCounter = 0; }

    QTimer &heartbeatTimer() { return m_heartbeat; }
    QTimer &checkTimer() { return m_check; }
    QTimer &dispatchTimer() { return m_dispatch; }
    size_t queuedLines() const { return m_queue.size(); }
    LineQueue &lineQueue() { return m_queue; }
    // Tests shorten the send time-out.
    void setSendTimeoutMs(int ms) { m_sendTimeoutMs = ms; }

Q_SIGNALS:
    // The first panel of the status bar.
    void statusChanged(const QString &text);
    // A connect started by ConnectLink ended (connected or not).
    void connectFinished(bool connected);

private:
    QString credentialsPayload() const;
    void connectDone(quint64 request, std::shared_ptr<LinkConnection> connection, const QString &error);
    void linkLost();

    const Cipher &m_cipher;
    const Clock &m_clock;
    Notifier &m_notifier;
    LinkSocket m_socket;
    LineQueue m_queue;
    std::unique_ptr<TReadThread> m_reader;
    std::unique_ptr<LinkConnector> m_connector;
    bool m_connecting = false;
    QStringList m_waitingLines; // sent while connecting
    quint64 m_connectionId = 0; // lines of any other connection are dropped
    bool m_lost = false;        // the connection ended; the next check connects again
    int m_sendTimeoutMs = kSendTimeoutMs;
    std::function<void(const QString &)> m_handler;
    LinkState m_state;
    QString m_user;
    QString m_password;
    QString m_host;
    int m_port = 7101;
    quint64 m_generation = 0; // bumped by every connect and close: older outcomes are dropped
    QTimer m_dispatch;
    QTimer m_heartbeat;
    QTimer m_check;
};
