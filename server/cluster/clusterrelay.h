#pragma once

#include "cluster/natslink.h"
#include "sim/simulator.h"

#include <QObject>
#include <QString>
#include <QVector>

#include <memory>

class LinkServer;

// A node of a cluster of fleetds on one PostgreSQL store, joined by NATS.
//
// What the node's own vehicles produce (the report lines, which carry the alarms raised and
// cleared, and the off-line notices) goes out on the node's subject "fleet.node.<NAME>", a
// round's reports in few messages. Every node listens to "fleet.node.*" and takes the other
// nodes' messages as if its own simulation or terminals had made them: the vehicle's live
// state (for the vehicle list at a login) follows the report, and the lines go through the
// link server's own path, so each console sees exactly what its visibility allows. One
// subject per node keeps a vehicle's events in order: NATS keeps a publisher's order on a
// subject, and a vehicle is driven by one node at a time.
class ClusterRelay : public QObject
{
    Q_OBJECT

public:
    struct Settings
    {
        QString node;
        QString url;
        qsizetype maxQueued = 20000; // relayed messages waiting for the loop
        int reconnectWaitMs = 1000;
        qsizetype maxMessageBytes = 256 * 1024; // a round's reports are split beyond it
    };
    struct Stats
    {
        quint64 relayedReports = 0;
        quint64 relayedOffline = 0;
        quint64 unknownVehicles = 0; // of a vehicle this node does not know (added after its start)
        quint64 malformed = 0;
        NatsLink::Stats link;
    };

    ClusterRelay(const Settings &settings, Simulator &simulator, LinkServer &link, QObject *parent = nullptr);
    ~ClusterRelay() override;

    // A node name is a NATS subject token: letters, digits, "-" and "_", at most 64.
    static bool validNodeName(const QString &name);
    static QByteArray subjectOf(const QString &node);

    bool start(QString *error);
    // The node's own events.
    void publishReports(const QVector<Simulator::Report> &reports);
    void publishOffline(int index);
    bool isConnected() const { return m_nats && m_nats->isConnected(); }
    Stats stats() const;

Q_SIGNALS:
    // Another node's messages were handed to the link server.
    void relayed();
    void connectedChanged(bool connected);

private:
    void onMessage(const QByteArray &subject, const QByteArray &data);

    Settings m_settings;
    Simulator &m_simulator;
    LinkServer &m_link;
    QByteArray m_subject;
    std::unique_ptr<NatsLink> m_nats;
    Stats m_stats;
};
