#pragma once

#include "cluster/clusterrelay.h"
#include "link/authenticator.h"
#include "store/historywriter.h"
#include "link/linkserver.h"
#include "store/picturestore.h"
#include "sim/placetable.h"
#include "services/querypool.h"
#include "terminal/terminalserver.h"
#include "services/queryservice.h"
#include "sim/simulator.h"
#include "store/store.h"

#include <QHostAddress>
#include <QObject>
#include <QStringList>
#include <QTimer>

#include <memory>
#include <vector>

// One running fleetd: the store, the place table, the simulated fleet, the link server and
// the HTTP services, wired together. The executable is a thin wrapper around it; tests start
// one in-process on free ports.
class FleetServer : public QObject
{
    Q_OBJECT

public:
    struct Options
    {
        QString dbPath = QStringLiteral("fleetd.db"); // a SQLite file or a postgresql:// address
        QString dbPassword; // PostgreSQL, when the address holds none (never logged)
        // Where the users file and the pictures go: empty for beside the store
        // (Store::fileBase: the SQLite file, or the database's name in the working folder).
        QString filesBase;
        bool demo = false;
        // The vehicles' terminals are simulated in-process (fleetd --demo or --simulate): they
        // drive, report and answer commands. Otherwise fleetd invents no position: the fleet is
        // as the store last saw it, and positions come only from terminals.
        bool simulate = true;
        int vehicles = -1; // -1: 100 for a new demo store, otherwise what the store holds
        int intervalSec = 30;
        quint32 seed = 1;
        QHostAddress listen = QHostAddress::LocalHost;
        quint16 linkPort = 7101;
        // The vehicles' terminals connect here (the terminal protocol); -1: no terminal server
        // (tests that need none), 0: a free port.
        int jt808Port = -1;
        quint16 httpPort = 30001;
        QString cipherKey = QLatin1String(kDefaultCipherKey);
        int keepDays = 7;
        QString placesFile; // empty: the built-in table
        QString picturesDir; // empty: "<db>.pictures" beside the store
        int pictureDelayMs = 2000;
        double photoFailureRate = 0; // share of photo requests answered with SC_GETPIC_ERROR
        int historyFlushMs = 2000;
        // Positions waiting to be written, at most; beyond it the oldest are dropped.
        qsizetype maxPendingHistory = 200000;
        // History writers. One keeps every round whole across the fleet (a kill loses the
        // last round only). More help PostgreSQL, whose row-by-row inserts wait on round trips,
        // but their rounds commit apart, and SQLite takes one writer at a time anyway.
        int historyWriters = 1;
        // Threads of the heavy queries (history, statistics, logs), each with its own read
        // connection to the store; and how many of them one user may have running or waiting.
        int queryWorkers = 0; // 0: one less than the processor cores, at least one
        int queriesPerUser = 2;
        qint64 maxBacklogBytes = 16 * 1024 * 1024;
        int stationCheckIntervalSec = 0; // 0: no station checks
        int historyMinutes = 0; // a new store starts with this much simulated history
        // Connections of the link server and of the HTTP services, each in all and per address.
        int maxConnections = 256;
        int maxConnectionsPerAddress = 16;
        // A node of a cluster on one PostgreSQL store (fleetd --node NAME --nats URL); an empty
        // address for a fleetd on its own.
        struct Cluster
        {
            QString node;
            QString natsUrl;
            // With the simulation the fleet is shared out: this node simulates the vehicles whose
            // id modulo `nodes` is `nodeIndex`, and hears of the others from their nodes.
            int nodes = 1;
            int nodeIndex = 0;
            int reconnectWaitMs = 1000;
            qsizetype maxQueued = 20000; // other nodes' messages waiting for the event loop
        } cluster;
        Simulator::Options simulation;
        HttpServer::Limits http;   // its connection caps come from the two above
        LinkServer::Settings link; // the fields set by the options above are overridden
        TerminalServer::Settings terminals; // the address and the port are the options' above
        Authenticator::Settings auth;
    };

    explicit FleetServer(const Options &options, QObject *parent = nullptr);
    ~FleetServer() override;

    // Opens or creates the store, loads the places, starts the fleet and listens.
    // False with the reason in *error.
    bool start(QString *error);

    const Options &options() const { return m_options; }
    quint16 linkPort() const;
    quint16 jt808Port() const;
    quint16 httpPort() const;
    // "demo user: NAME PASSWORD level N" for each user created with a generated password,
    // read from the users file beside the store.
    QStringList userLines() const;
    // True when this start created the store (and so the demo users).
    bool createdStore() const { return m_createdStore; }
    QString usersFile() const;

    Store &store() { return *m_store; }
    Authenticator &authenticator() { return *m_auth; }
    Simulator &simulator() { return *m_simulator; }
    LinkServer &linkServer() { return *m_link; }
    QueryService &queryService() { return *m_query; }
    // The cluster relay; nullptr for a fleetd on its own.
    ClusterRelay *cluster() { return m_cluster.get(); }
    const PlaceTable &places() const { return m_places; }

    // Writes the history (positions and alarms) collected so far and waits for it; the
    // history writer does it on its own every historyFlushMs. A batch the store refuses is
    // kept (within the bound) for the next round; false then.
    bool flushHistory();
    qsizetype pendingHistory() const { return historyStats().pendingPositions; }
    // Summed over the history writers.
    HistoryWriter::Stats historyStats() const;
    // Removes what is older than keepDays (at start and every hour).
    void prune();
    // Stops the fleet and the services and writes the last history; false if some is lost.
    bool stop();

private:
    bool writeUsersFile(const QVector<Store::Credential> &users, QString *error);

    Options m_options;
    std::unique_ptr<Store> m_store;
    std::unique_ptr<Authenticator> m_auth;
    PlaceTable m_places;
    std::unique_ptr<PictureStore> m_pictures;
    std::unique_ptr<Simulator> m_simulator;
    std::unique_ptr<LinkServer> m_link;
    std::unique_ptr<QueryService> m_query;
    std::unique_ptr<TerminalServer> m_terminals;
    std::unique_ptr<ClusterRelay> m_cluster;
    // Whether this node simulates the vehicle (always, outside a shared-out cluster).
    bool simulatesVehicle(int vehicleId) const;
    void refreshTerminalDirectory();
    // Wires an edit's handlers to the signals of whoever reports it: this node's query service,
    // or the cluster relay for another node's edit. Both run the same handlers.
    template <class Source> void followEdits(Source *source);
    bool startTerminals(QString *error);
    // After the query service: destroyed first, its threads done before the service they call goes.
    std::unique_ptr<QueryPool> m_queryPool;
    // The history writers, each with its own connection. Positions go to one by their
    // vehicle (a vehicle's track stays in order, its mileage with one writer); the other
    // records to the first.
    std::vector<std::unique_ptr<HistoryWriter>> m_history;
    HistoryWriter &writerOf(int vehicleId) { return *m_history[size_t(vehicleId) % m_history.size()]; }
    QTimer m_pruneTimer;
    bool m_createdStore = false;
};
