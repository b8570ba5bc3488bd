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
//
// Edits committed through the node's query service (companies, vehicles, users, fences) go
// out as small notices of what changed, on the same subject. The store is shared, so a notice
// carries no row: the receiving node reads the row again and emits the same signal the query
// service emits after a local edit, which fleetd wires to the same handlers. Only the query
// service's signals are published, never this object's own, so a relayed edit is not sent on
// again.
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
        quint64 relayedEdits = 0;
        quint64 unknownVehicles = 0; // of a vehicle this node does not know (added after its start)
        // Notices of a saved row that was gone by the time it was read (a removal follows).
        quint64 vanishedRows = 0;
        quint64 malformed = 0;
        NatsLink::Stats link;
    };

    // What an edit notice is about.
    enum class Edit : quint8 {
        CompanyListed = 1,
        CompanyRemoved,
        VehicleSaved,
        VehicleRemoved,
        UserSaved,
        UserRemoved,
        FenceSaved,
        FenceRemoved,
    };

    ClusterRelay(const Settings &settings, Store &store, Simulator &simulator, LinkServer &link,
                 QObject *parent = nullptr);
    ~ClusterRelay() override;

    // A node name is a NATS subject token: letters, digits, "-" and "_", at most 64.
    static bool validNodeName(const QString &name);
    static QByteArray subjectOf(const QString &node);

    bool start(QString *error);
    // The node's own events.
    void publishReports(const QVector<Simulator::Report> &reports);
    void publishOffline(int index);
    // An edit committed through this node's query service: the row's id.
    void publishEdit(Edit edit, int id);
    bool isConnected() const { return m_nats && m_nats->isConnected(); }
    Stats stats() const;

Q_SIGNALS:
    // Another node's messages were handed to the link server.
    void relayed();
    void connectedChanged(bool connected);
    // Another node's edits, the rows read again from the store: as the query service's
    // signals of the same names.
    void companyListed(int companyId);
    void companyRemoved(int companyId);
    void vehicleSaved(int vehicleId);
    void vehicleRemoved(int vehicleId);
    void userSaved(int userId);
    void userRemoved(int userId);
    void fenceSaved(const Fencing::Fence &fence);
    void fenceRemoved(int fenceId);

private:
    void onMessage(const QByteArray &subject, const QByteArray &data);
    void onEdit(Edit edit, int id);

    Settings m_settings;
    Store &m_store;
    Simulator &m_simulator;
    LinkServer &m_link;
    QByteArray m_subject;
    std::unique_ptr<NatsLink> m_nats;
    Stats m_stats;
};
