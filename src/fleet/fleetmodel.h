#pragma once

#include "fleet/fleetindex.h"
#include "net/linksender.h"
#include "fleet/rgps.h"
#include "fleet/textpool.h"

#include <QElapsedTimer>
#include <QObject>
#include <QStringList>

#include <memory>
#include <vector>

class Clock;

// The fleet of the logged-in user: every company and vehicle in the grouped tree, one live
// row (RGps) per vehicle, and the three indexes (terminal number -> row, company id ->
// company node, vehicle id -> vehicle node). It owns every row and node; views reach them
// through LiveListModel and GroupTreeModel, which follow the signals below.
//
// Between ClearModel and the end of the vehicle list the model is "loading": rows and nodes
// arrive line by line without a signal each, and FinishVehicleList publishes them with one
// reset, so a list of tens of thousands of vehicles does not cost a view update per line.
class FleetModel : public QObject
{
    Q_OBJECT
public:
    FleetModel(const Clock &clock, LinkSender *sender = nullptr, QObject *parent = nullptr);
    ~FleetModel() override;

    // Live list, in list order.
    int rowCount() const { return int(m_rows.size()); }
    RGps *row(int index) const { return m_rows[size_t(index)].get(); }
    RGps *findVehicle(QStringView terminalNo) const { return m_vehicleIndex.find(terminalNo); }
    // The vehicles in the order they entered the vehicle index.
    std::vector<RGps *> vehiclesInIndexOrder() const { return m_vehicleIndex.inOrder(); }
    GroupNode *findCompany(QStringView companyId) const { return m_companyIndex.find(companyId); }
    GroupNode *findVehicleNode(QStringView vehicleId) const { return m_vehicleNodeIndex.find(vehicleId); }

    // The tree: an invisible root whose children are the top-level nodes.
    GroupNode *root() const { return m_root.get(); }

    bool isLoading() const { return m_loading; }

    // One vehicle list line ("CS_INFO" payload).
    void ProcessVehicleInfo(QStringView payload);
    // The end of the vehicle list: re-parents early companies, sorts, counts and, unless the
    // user level is 1 or 2, hides companies without vehicles; then publishes everything.
    void FinishVehicleList(int userLevel);
    int CountVehicles(GroupNode *node);

    // The company and vehicle editors.
    void UpsertCompany(const QString &companyId, const QString &parentId, const QString &name);
    void DeleteCompany(qint64 companyId);
    void UpsertVehicle(const QString &vehicleId, const QString &companyId, const QString &videoNo,
                       int voiceFlag, const QString &cameraCount, const QString &driverPhone,
                       const QString &companyName, const QString &newTerminalNo,
                       const QString &oldTerminalNo, const QString &plate);
    void DeleteVehicle(qint64 vehicleId, const QString &terminalNo);

    void ClearModel();

    // The row of a position report: found by terminal number, or appended with the plate.
    RGps *rowForReport(QStringView terminalNo, QStringView plate, bool *created);

    // Company names in company-index order (the company filter after "全部").
    QStringList companyNames() const;
    // "plate,SIM,terminal,video" per vehicle (the items of the quick-search box), made when
    // asked rather than kept: the box holds them once the list is complete.
    QStringList quickSearchItems() const;

    // The 10-minute rule: a row (or node) whose GPS time is older than that is off line.
    bool isStale(qint64 stamp) const;
    static bool isStale(qint64 stamp, qint64 now);
    qint64 nowStamp() const;

    // Sorting. The live list's order is the model's order; a view sorts through
    // LiveListModel. `key` is computed once per row, `less` compares two keys; the sort is
    // stable. Views keep their selection (a layout change, not a reset).
    template <typename KeyFn, typename Less>
    void sortRowsByKey(KeyFn key, Less less);
    void sortTree();

    // The texts rows share (directions, ACC texts, ...), for the report processing too.
    TextPool &texts() { return m_texts; }

    // Every ticked vehicle node in tree order, collapsed and hidden ones included.
    std::vector<GroupNode *> checkedVehicleNodes() const;

    // Announce changes of one row or node (after the caller changed its fields).
    void rowChanged(RGps *row);
    void nodeChanged(GroupNode *node);

Q_SIGNALS:
    void rowsAboutToBeReset();
    void rowsReset();
    void rowAboutToBeAppended(int row);
    void rowAppended(int row);
    void rowAboutToBeRemoved(int row);
    void rowRemoved(int row);
    void rowDataChanged(int row);
    // After the list is read: a vehicle came, went or changed its plate or numbers, so what
    // quickSearchItems() gives changed.
    void searchItemsChanged();
    void rowsAboutToBeReordered();
    void rowsReordered();
    void treeAboutToBeReset();
    void treeReset();
    void nodeDataChanged(GroupNode *node);
    // Changes after the list is complete (editors, a late vehicle list line) are announced
    // node by node, so a view keeps its expansion and selection.
    void nodeAboutToBeInserted(GroupNode *parent, int row);
    void nodeInserted();
    void nodeAboutToBeRemoved(GroupNode *node);
    void nodeRemoved();
    void nodeAboutToBeMoved(GroupNode *node, GroupNode *newParent);
    void nodeMoved();
    void treeAboutToBeReordered();
    void treeReordered();
    // DeleteVehicle, before its node or row goes (either may be null): views let go of the
    // vehicle first, so that neither moves its focus on to a neighbour, and maps drop it.
    void vehicleAboutToBeDeleted(const GroupNode *node, const RGps *row);

private:
    RGps *appendRow(const QString &terminalNo, const QString &plate);
    GroupNode *addChild(GroupNode *parent, std::unique_ptr<GroupNode> node);
    std::unique_ptr<GroupNode> detach(GroupNode *node);
    void forgetSubtree(GroupNode *node);
    void removeRow(RGps *row);
    void renumberRows(size_t from = 0);
    // The announced forms of addChild, detach and sortTree (silent while loading).
    GroupNode *insertNode(GroupNode *parent, std::unique_ptr<GroupNode> node);
    void removeNode(GroupNode *node);
    void moveNode(GroupNode *node, GroupNode *newParent);
    void resortTree();
    // The vehicle counts of every company, after a change to the tree.
    void recountTree();
    void hideEmptyCompanies(GroupNode *node);

    const Clock &m_clock;
    // nowStamp() on the system clock: UTC plus the local offset, which is looked up again
    // once a minute (see nowStamp).
    bool m_systemClock = false;
    mutable QElapsedTimer m_offsetAge;
    mutable qint64 m_utcOffsetMs = 0;
    LinkSender *m_sender;
    std::vector<std::unique_ptr<RGps>> m_rows;
    std::unique_ptr<GroupNode> m_root;
    FleetIndex<RGps> m_vehicleIndex;
    FleetIndex<GroupNode> m_companyIndex;
    FleetIndex<GroupNode> m_vehicleNodeIndex;
    bool m_loading = false;
    TextPool m_texts;
};

template <typename KeyFn, typename Less>
void FleetModel::sortRowsByKey(KeyFn key, Less less)
{
    using Key = decltype(key(std::declval<const RGps &>()));
    if (!m_loading)
        Q_EMIT rowsAboutToBeReordered();
    std::vector<std::pair<Key, std::unique_ptr<RGps>>> keyed;
    keyed.reserve(m_rows.size());
    for (auto &r : m_rows) {
        Key k = key(*r);
        keyed.emplace_back(std::move(k), std::move(r));
    }
    std::stable_sort(keyed.begin(), keyed.end(),
                     [&](const auto &a, const auto &b) { return less(a.first, b.first); });
    for (size_t i = 0; i < keyed.size(); ++i)
        m_rows[i] = std::move(keyed[i].second);
    renumberRows();
    if (!m_loading)
        Q_EMIT rowsReordered();
}
