#pragma once
// The network side of fleet-terminals: one JT/T 808 terminal per vehicle, each with its own TCP
// connection, on an Asio event loop with a fixed number of threads. A terminal registers (or
// authenticates with the code it kept), heartbeats, sends the positions it is given, keeps them
// while it is off line and uploads them as a blind-area batch when it is back, and answers what
// the platform sends. What needs the vehicle's state (its position now, a photo) is asked of
// the owner through the hooks; the hooks run on the network threads and must hand over.
#include "jt808location.h"
#include "jt808messages.h"
#include "jt808types.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <array>
#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class TerminalFleet
{
public:
    struct Server
    {
        std::string host;
        quint16 port = 0;
    };

    struct Settings
    {
        std::vector<Server> servers;      // tried in turn: a terminal that loses one goes to the next
        std::vector<std::string> sources; // local addresses bound in turn, none: the system's choice
        int threads = 2;
        std::array<int, 3> editionWeights{0, 70, 30}; // 2011, 2013, 2019
        int heartbeatSec = 60;
        // Bytes waiting to go out on one connection; a server that reads nothing is left.
        qsizetype maxUnsentBytes = 256 * 1024;
        // Positions a terminal keeps while off line; the oldest go first beyond it.
        int maxStoredReports = 2000;
        // New connections per second over the fleet (the first connections are spread).
        int connectsPerSecond = 500;
        // Blind areas (no network, two to ten minutes each) a vehicle drives into per hour.
        double blindPerHour = 0.1;
        // Body bytes of each package of a photo (cameras send 512 to 1,023).
        qsizetype mediaPackageBytes = 512;
        quint32 seed = 1;
    };

    struct Vehicle
    {
        QByteArray sim; // the SIM card number, digits
        QString plate;
    };

    // Called on the network threads.
    struct Hooks
    {
        // The platform asked where the vehicle is: answer with answerLocation(index, flow, ...).
        std::function<void(int index, quint16 flow)> locate;
        // Parameters the platform set (the report interval, the speed limit...).
        std::function<void(int index, const QList<Jt808::Parameter> &parameters)> parametersSet;
        // The platform confirmed the vehicle's alarms.
        std::function<void(int index, quint32 alarmTypes)> alarmsConfirmed;
        // The platform wants photos uploaded: make them and hand them to upload(index, ...), the
        // media ids as given.
        std::function<void(int index, const Jt808::CameraCommand &command, const QList<quint32> &mediaIds)>
            photos;
    };

    struct Stats
    {
        qint64 terminals = 0;
        qint64 connected = 0;
        qint64 authenticated = 0;
        qint64 reports = 0;      // positions sent (0x0200 and inside batches)
        qint64 blindReports = 0; // of those, sent later in blind-area batches
        qint64 commands = 0;     // platform messages answered
        qint64 photos = 0;       // photos the platform confirmed whole
        qint64 refused = 0;      // registrations the platform refused
        qint64 connectFailures = 0;
    };

    TerminalFleet(const Settings &settings, Hooks hooks);
    ~TerminalFleet();
    TerminalFleet(const TerminalFleet &) = delete;
    TerminalFleet &operator=(const TerminalFleet &) = delete;

    // Resolves the servers and starts the threads; false with the reason.
    bool start(QString *error);
    // Disconnects every terminal and ends the threads.
    void stop();

    // From one thread (the owner's) only: a new terminal, its index returned.
    int add(const Vehicle &vehicle);
    int size() const { return int(m_terminals.size()); }
    Jt808::Edition editionOf(int index) const;
    // The vehicle's position now (sent, or kept while off line).
    void report(int index, const Jt808::LocationReport &report);
    void answerLocation(int index, quint16 flow, const Jt808::LocationReport &report);
    // The photos of a camera command, each with its media id, picture and position.
    void upload(int index, const QList<Jt808::MediaData> &media);

    Stats stats() const;

    class Engine;
    struct Terminal;

private:
    std::unique_ptr<Engine> m_engine;
    std::vector<std::shared_ptr<Terminal>> m_terminals;
};
