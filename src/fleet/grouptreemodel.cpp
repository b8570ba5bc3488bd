#include "fleet/grouptreemodel.h"

#include "fleet/fleetmodel.h"
#include "fleet/livelistmodel.h"

#include <QColor>

namespace {

const QString kOffline = QStringLiteral("离线");
const QString kInvalid = QStringLiteral("无效");
const QString kOnline = QStringLiteral("在线");
const QString kNormal = QStringLiteral("正常");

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
    connect(&fleet, &FleetModel::treeAboutToBeReset, this, [this] {
        beginResetModel();
        m_inReset = true;
    });
    connect(&fleet, &FleetModel::treeReset, this, [this] {
        if (!m_inReset)
            beginResetModel();
        m_inReset = false;
        endResetModel();
    });
    connect(&fleet, &FleetModel::nodeDataChanged, this, [this](GroupNode *node) {
        const QModelIndex i = indexOf(node);
        if (i.isValid())
            Q_EMIT dataChanged(i, i);
    });
}

GroupNode *GroupTreeModel::nodeAt(const QModelIndex &index) const
{
    return index.isValid() ? static_cast<GroupNode *>(index.internalPointer()) : m_fleet.root();
}

QModelIndex GroupTreeModel::indexOf(const GroupNode *node) const
{
    if (!node || node == m_fleet.root() || !node->parent || m_fleet.isLoading())
        return QModelIndex();
    return createIndex(node->indexInParent, 0, const_cast<GroupNode *>(node));
}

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

void GroupTreeModel::refreshState(GroupNode &node) const
{
    if (node.isCompany)
        return;
    if (node.stateText == kOnline)
        node.stateText = kNormal;
    if (FleetModel::isStale(node.timeStamp, m_fleet.nowStamp()))
        node.stateText = kOffline;
}

QString GroupTreeModel::nodeText(const GroupNode &node)
{
    if (node.isCompany) {
        if (node.vehicleCount > 0)
            return node.name + QLatin1Char('[') + QString::number(node.vehicleCount) + QStringLiteral("辆]");
        return node.name;
    }
    const QString state = node.stateText == kOnline ? kNormal : node.stateText;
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
    case Qt::ForegroundRole:
        if (node->isCompany)
            return QVariant();
        refreshState(*node);
        if (!node->stateText.isEmpty() && node->stateText != kInvalid && node->stateText != kOffline)
            return QColor(Qt::green);
        return LiveListModel::skyBlue();
    case Qt::CheckStateRole:
        return int(toQt(node->check));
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
