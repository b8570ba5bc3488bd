#pragma once
// fleetd's side of the vehicles' terminals: a TCP server that speaks the national terminal
// protocol (2011, 2013 and 2019 editions) to tens of thousands of connections on an Asio event
// loop of its own (epoll), with a fixed number of threads. The session rules run there:
// registration by the SIM card number ("卡号") the head carries, the authentication code kept
// per terminal, heartbeats, deregistration, a silent terminal timed out. What the rest of
// fleetd needs (a terminal came on or went off line, its positions, its answers) is handed over
// through a bounded queue and comes out as signals on the thread that owns this object; what
// fleetd sends a terminal (`send`) goes the other way.
//
// A terminal that connects again while its old connection still looks open (a mobile link
// lost without a goodbye) takes over: the newer authenticated connection wins and the old one
// is closed.
#include "jt808location.h"
#include "jt808subpackages.h"
#include "jt808types.h"

#include <QByteArray>
#include <QHash>
#include <QHostAddress>
#include <QObject>
#include <QString>
#include <QVector>

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

class TerminalServer : public QObject
{
    Q_OBJECT

public:
    struct Settings
    {
        QHostAddress address = QHostAddress::LocalHost;
        quint16 port = 7808;
        int threads = 1;
        // A terminal that sends nothing for this long (heartbeats included) is off line.
        int silenceTimeoutSec = 180;
        // Connections at once, in all and per address, and registrations per address and minute.
        int maxConnections = 100000;
        int maxConnectionsPerAddress = 20000;
        int maxRegistrationsPerMinute = 600;
        // Bytes waiting to be sent to one terminal; a terminal that does not read is closed.
        qsizetype maxUnsentBytes = 256 * 1024;
        // What waits for fleetd's event loop; the oldest positions go first beyond it.
        qsizetype maxQueuedEvents = 200000;
        // Long messages (photos) being joined from their sub-packages: packages, bytes, time.
        Jt808::SubpackageAssembler::Limits subpackages;
    };

    // What fleetd knows of a vehicle's terminal: which vehicle a SIM card number names.
    struct Directory
    {
        QHash<QByteArray, int> vehicleByPhone; // the number's digits, leading zeros removed
    };

    struct Location
    {
        int vehicleId = 0;
        Jt808::LocationReport report;
        bool blindArea = false;      // sent later from the terminal's memory (0x0704 type 1)
        bool answer = false;         // the answer to a location query
        quint16 answerFlow = 0;
    };

    explicit TerminalServer(const Settings &settings, QObject *parent = nullptr);
    // Closes every connection and ends the threads.
    ~TerminalServer() override;

    // Listens and starts the threads; the port (the one chosen for 0), or 0 with the reason.
    quint16 listen(QString *error);
    quint16 port() const { return m_port; }
    // The vehicles terminals may register as; replaced whole when the fleet changes.
    void setDirectory(Directory directory);
    // The authentication codes given out before (phone key -> digest), as the store kept them:
    // a terminal keeps its code across a restart of fleetd.
    void setCodes(QHash<QByteArray, QByteArray> codes);
    // Whether the vehicle's terminal is connected and authenticated now.
    bool isOnline(int vehicleId) const;
    // The edition the vehicle's terminal speaks (a message body must be written in it).
    Jt808::Edition editionOf(int vehicleId) const { return m_editions.value(vehicleId, Jt808::Edition::V2013); }
    int onlineCount() const;
    // Sends a message to the vehicle's terminal in the edition it speaks; the flow number it
    // got, or nothing when the terminal is not on line.
    std::optional<quint16> send(int vehicleId, quint16 messageId, QByteArray body);
    // The digits of a SIM card number as the directory keys it.
    static QByteArray phoneKey(QByteArrayView digits);
    // What is kept of an authentication code, here and in the store: its SHA-256 in hexadecimal.
    static QByteArray codeDigest(QByteArrayView code);
    // Positions dropped because fleetd's loop fell behind (the bound of the queue).
    qint64 droppedEvents() const { return m_dropped.load(); }

Q_SIGNALS:
    void terminalOnline(int vehicleId);
    void terminalOffline(int vehicleId);
    void locationsArrived(const QVector<TerminalServer::Location> &locations);
    // A terminal's general reply (0x0001) to a message fleetd sent it.
    void terminalReplied(int vehicleId, quint16 replyFlow, quint16 replyId, quint8 result);
    // Another message of a terminal, its body checked and joined from its sub-packages: a
    // parameter answer (0x0104), a camera answer (0x0805), a photo (0x0801), a driver's
    // identity (0x0702). `flow` is the flow number of its (first) package.
    void messageArrived(int vehicleId, quint16 messageId, quint16 flow, const QByteArray &body,
                        Jt808::Edition edition);
    // A terminal got a new authentication code (its digest), or lost it (deregistered): for the
    // store.
    void codeMade(const QByteArray &phoneKey, const QByteArray &code);
    void codeForgotten(const QByteArray &phoneKey);

private:
    class Engine;
    struct Event
    {
        enum Kind { Online, Offline, Position, Reply, Message, CodeMade, CodeForgotten } kind = Position;
        int vehicleId = 0;
        int connection = 0;
        Location location;
        quint16 replyFlow = 0, replyId = 0;
        quint8 result = 0;
        Jt808::Edition edition = Jt808::Edition::V2013;
        quint16 messageId = 0, flow = 0; // Message
        QByteArray body;                 // Message: the body; CodeMade, CodeForgotten: the phone key
        QByteArray code;                 // CodeMade
    };
    // From the terminal threads: queues the event (bounded) and wakes the owner's loop.
    void post(Event event);
    void drain();
    std::shared_ptr<const Directory> directory() const;
    quint16 nextFlow(int vehicleId);
    // The authentication code of a terminal: made at its first registration.
    QByteArray codeFor(const Jt808::PhoneNumber &phone);
    bool codeMatches(const Jt808::PhoneNumber &phone, QByteArrayView code) const;
    void forgetCode(const Jt808::PhoneNumber &phone);

    Settings m_settings;
    quint16 m_port = 0;
    std::unique_ptr<Engine> m_engine;
    mutable std::mutex m_mutex; // the queue, the directory, the on-line set, the flow numbers
    std::vector<Event> m_queue;
    std::shared_ptr<const Directory> m_directory = std::make_shared<Directory>();
    bool m_drainPosted = false;
    std::atomic<qint64> m_dropped{0};
    QHash<int, quint16> m_flows;
    QHash<QByteArray, QByteArray> m_codes; // phone key -> digest of its authentication code
    QHash<int, int> m_online;              // vehicle -> connection serial (the owner's thread)
    QHash<int, Jt808::Edition> m_editions; // vehicle -> edition of its terminal (the owner's thread)
    friend class Engine;
};
