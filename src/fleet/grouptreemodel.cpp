/*
 * Adapts the FleetModel's company and vehicle tree to a one-column Qt item model whose indexes
 * carry GroupNode pointers. The constructor turns each fleet signal (reset, insert, remove, move,
 * reorder, data change) into the matching begin/end call. Flags keep resets and moves paired, and
 * a saved persistent-index list carries selection through a sort. While the fleet is loading,
 * rowCount gives zero and indexOf gives no index, so views see nothing until the list ends. data
 * works out a vehicle's state word from its GPS time on each request, and setData spreads ticks
 * down a sub-tree and up through its companies.
 */
#include "fleet/grouptreemodel.h"

#include "app/translations.h"
#include "fleet/fleetmodel.h"
#include "fleet/livelistmodel.h"

#include <QColor>
#include <QCoreApplication>

namespace {

// The state words compared with node.stateText; kOnline is shown as kNormal.
const QString kOffline = QStringLiteral("离线");
const QString kInvalid = QStringLiteral("无效");
const QString kOnline = QStringLiteral("在线");
const QString kNormal = QStringLiteral("正常");
[[maybe_unused]] const char *const kStateWords[] = {
    QT_TRANSLATE_NOOP("GroupTreeModel", "离线"), QT_TRANSLATE_NOOP("GroupTreeModel", "无效"),
    QT_TRANSLATE_NOOP("GroupTreeModel", "正常"),
};

// Any value other than Checked or PartlyChecked, Unchecked included, maps to Qt::Unchecked.
Qt::CheckState toQt(GroupNode::Check c)
{
    switch (c) {
    case GroupNode::Check::Checked: return Qt::Checked;
    case GroupNode::Check::PartlyChecked: return Qt::PartiallyChecked;
    default: return Qt::Unchecked;
    }
}

} // namespace

GroupTreeModel::GroupTreeModel(FleetModel &fleet, QObject *parent) : QAbstractItemModel(parent), m_fleet(fleet)
{
    // m_inReset records that the reset has begun, so treeReset does not begin it a second time.
    connect(&fleet, &FleetModel::treeAboutToBeReset, this, [this] {
        beginResetModel();
        m_inReset = true;
    });
    // treeReset may come without treeAboutToBeReset; the begin call is then made here so every
    // endResetModel has its begin.
    connect(&fleet, &FleetModel::treeReset, this, [this] {
        if (!m_inReset)
            beginResetModel();
        m_inReset = false;
        endResetModel();
    });
    // The fleet inserts and then emits nodeInserted, so the begin/end pair wraps the actual
    // change.
    connect(&fleet, &FleetModel::nodeAboutToBeInserted, this, [this](GroupNode *parent, int row) {
        beginInsertRows(indexOf(parent), row, row);
    });
    connect(&fleet, &FleetModel::nodeInserted, this, [this] { endInsertRows(); });
    connect(&fleet, &FleetModel::nodeAboutToBeRemoved, this, [this](GroupNode *node) {
        beginRemoveRows(indexOf(node->parent), node->indexInParent, node->indexInParent);
    });
    connect(&fleet, &FleetModel::nodeRemoved, this, [this] { endRemoveRows(); });
    // The destination row is the end of the new parent's children, so the node is appended there;
    // m_moving remembers whether Qt accepted the move, so endMoveRows is only called for a move
    // that began.
    connect(&fleet, &FleetModel::nodeAboutToBeMoved, this, [this](GroupNode *node, GroupNode *to) {
        const int row = node->indexInParent;
        m_moving = beginMoveRows(indexOf(node->parent), row, row, indexOf(to), int(to->children.size()));
        // The model refuses no move the fleet makes (never into the node's own sub-tree).
        Q_ASSERT(m_moving);
    });
    connect(&fleet, &FleetModel::nodeMoved, this, [this] {
        if (m_moving)
            endMoveRows();
        m_moving = false;
    });
    // The persistent indexes are saved before the fleet reorders, while they still match the old
    // rows.
    connect(&fleet, &FleetModel::treeAboutToBeReordered, this, [this] {
        Q_EMIT layoutAboutToBeChanged();
        m_persistentBeforeSort = persistentIndexList();
    });
    // Each saved index is rebuilt from its node pointer with the node's new indexInParent and its
    // old column; a selected node sorted from row 3 to row 0 stays selected.
    connect(&fleet, &FleetModel::treeReordered, this, [this] {
        // Nodes keep their addresses through a sort; only their rows change.
        QModelIndexList after;
        after.reserve(m_persistentBeforeSort.size());
        for (const QModelIndex &i : std::as_const(m_persistentBeforeSort)) {
            GroupNode *node = static_cast<GroupNode *>(i.internalPointer());
            after.append(createIndex(node->indexInParent, i.column(), node));
        }
        changePersistentIndexList(m_persistentBeforeSort, after);
        m_persistentBeforeSort.clear();
        Q_EMIT layoutChanged();
    });
    // No signal is sent for the root or during loading, where indexOf gives an invalid index.
    connect(&fleet, &FleetModel::nodeDataChanged, this, [this](GroupNode *node) {
        const QModelIndex i = indexOf(node);
        if (i.isValid())
            Q_EMIT dataChanged(i, i);
    });
}

// An invalid index stands for the invisible root.
GroupNode *GroupTreeModel::nodeAt(const QModelIndex &index) const
{
    return index.isValid() ? static_cast<GroupNode *>(index.internalPointer()) : m_fleet.root();
}

// Only nodes with a parent below the root get an index, and none do while loading, matching
// rowCount's zero then.
QModelIndex GroupTreeModel::indexOf(const GroupNode *node) const
{
    if (!node || node == m_fleet.root() || !node->parent || m_fleet.isLoading())
        return QModelIndex();
    return createIndex(node->indexInParent, 0, const_cast<GroupNode *>(node));
}

// The row is checked against rowCount, which is zero while loading, so no index is made then.
QModelIndex GroupTreeModel::index(int row, int column, const QModelIndex &parent) const
{
    if (column != 0 || row < 0)
        return QModelIndex();
    const GroupNode *p = nodeAt(parent);
    if (!p || row >= rowCount(parent))
        return QModelIndex();
    return createIndex(row, 0, p->children[size_t(row)].get());
}

QModelIndex GroupTreeModel::parent(const QModelIndex &child) const
{
    if (!child.isValid())
        return QModelIndex();
    return indexOf(nodeAt(child)->parent);
}

int GroupTreeModel::rowCount(const QModelIndex &parent) const
{
    // Nothing is shown while the vehicle list loads; its end publishes the whole tree.
    if (m_fleet.isLoading() || parent.column() > 0)
        return 0;
    const GroupNode *p = nodeAt(parent);
    return p ? int(p->children.size()) : 0;
}

int GroupTreeModel::columnCount(const QModelIndex &) const
{
    return 1;
}

// Companies keep their text. A vehicle's "在线" becomes "正常", then a GPS time older than the
// 10-minute rule overrides it with "离线"; a node reported online 11 minutes ago shows "离线". The
// node itself is changed although the method is const.
void GroupTreeModel::refreshState(GroupNode &node) const
{
    if (node.isCompany)
        return;
    if (node.stateText == kOnline)
        node.stateText = kNormal;
    if (FleetModel::isStale(node.timeStamp, m_fleet.nowStamp()))
        node.stateText = kOffline;
}

// The DecorationRole change is announced for the top-level rows, from row 0 to the last one.
void GroupTreeModel::setIcons(const QList<QIcon> &online, const QList<QIcon> &offline)
{
    m_icons = online;
    m_offlineIcons = offline;
    if (rowCount() > 0)
        Q_EMIT dataChanged(index(0, 0), index(rowCount() - 1, 0), {Qt::DecorationRole});
}

// A company with 5 vehicles shows "name[5辆]" (translated); with none, the name alone. A vehicle
// shows "name[state]", plus "(4G)" when it has a video number.
QString GroupTreeModel::nodeText(const GroupNode &node)
{
    if (node.isCompany) {
        if (node.vehicleCount > 0)
            return node.name + QCoreApplication::translate("GroupTreeModel", "[%1辆]").arg(node.vehicleCount);
        return node.name;
    }
    // The console's own state words are shown in the window's language, the others as they came.
    const QString state = TranslatedCaption("GroupTreeModel", node.stateText == kOnline ? kNormal : node.stateText);
    QString text = node.name + QLatin1Char('[') + state + QLatin1Char(']');
    if (!node.videoNo.isEmpty())
        text += QStringLiteral("(4G)");
    return text;
}

QVariant GroupTreeModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid())
        return QVariant();
    GroupNode *node = nodeAt(index);
    switch (role) {
    case Qt::DisplayRole:
        refreshState(*node);
        return nodeText(*node);
    // Green for any state except empty, "无效" or "离线"; otherwise sky blue.
    case Qt::ForegroundRole:
        if (node->isCompany)
            return QVariant();
        refreshState(*node);
        if (!node->stateText.isEmpty() && node->stateText != kInvalid && node->stateText != kOffline)
            return QColor(Qt::green);
        return LiveListModel::skyBlue();
    case Qt::CheckStateRole:
        return int(toQt(node->check));
    case Qt::DecorationRole: {
        // Icon slot 0 is a company, 2 a vehicle with transport type "1", 1 any other vehicle; a
        // set too short for the slot gives no icon.
        const int icon = node->isCompany ? 0 : (node->transportType == QLatin1String("1") ? 2 : 1);
        bool online = true;
        if (!node->isCompany) {
            refreshState(*node);
            online = !node->stateText.isEmpty() && node->stateText != kInvalid && node->stateText != kOffline;
        }
        const QList<QIcon> &set = online ? m_icons : m_offlineIcons;
        return icon < set.size() ? QVariant(set[icon]) : QVariant();
    }
    // The same slot number as DecorationRole picks, without the icon.
    case IconIndexRole:
        return node->isCompany ? 0 : (node->transportType == QLatin1String("1") ? 2 : 1);
    case HiddenRole:
        return node->hidden;
    case NodeRole:
        return QVariant::fromValue(static_cast<void *>(node));
    default:
        return QVariant();
    }
}

Qt::ItemFlags GroupTreeModel::flags(const QModelIndex &index) const
{
    if (!index.isValid())
        return Qt::NoItemFlags;
    return Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsUserCheckable;
}

// Recurses depth first, so every child range is announced after its own sub-tree is set; the node
// itself is announced by the caller.
void GroupTreeModel::setSubtreeCheck(GroupNode *node, int check)
{
    node->check = GroupNode::Check(check);
    if (node->children.empty())
        return;
    for (const auto &child : node->children)
        setSubtreeCheck(child.get(), check);
    const QModelIndex first = createIndex(0, 0, node->children.front().get());
    const QModelIndex last = createIndex(int(node->children.size()) - 1, 0, node->children.back().get());
    Q_EMIT dataChanged(first, last, {Qt::CheckStateRole});
}

bool GroupTreeModel::setData(const QModelIndex &index, const QVariant &value, int role)
{
    if (!index.isValid() || role != Qt::CheckStateRole)
        return false;
    GroupNode *node = nodeAt(index);
    // Ticking a node ticks everything below it; a partly ticked node cannot be chosen.
    const bool checked = value.toInt() != Qt::Unchecked;
    setSubtreeCheck(node, int(checked ? GroupNode::Check::Checked : GroupNode::Check::Unchecked));
    Q_EMIT dataChanged(index, index, {Qt::CheckStateRole});

    // Companies above show whether all, some or none of their nodes are ticked.
    for (GroupNode *p = node->parent; p && p != m_fleet.root(); p = p->parent) {
        bool any = false, all = true;
        for (const auto &c : p->children) {
            any = any || c->check != GroupNode::Check::Unchecked;
            all = all && c->check == GroupNode::Check::Checked;
        }
        const auto state = all ? GroupNode::Check::Checked
                               : (any ? GroupNode::Check::PartlyChecked : GroupNode::Check::Unchecked);
        if (state == p->check)
            break;
        p->check = state;
        const QModelIndex pi = indexOf(p);
        Q_EMIT dataChanged(pi, pi, {Qt::CheckStateRole});
    }
    return true;
}
