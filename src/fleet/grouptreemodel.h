#pragma once

#include <QAbstractItemModel>
#include <QIcon>
#include <QList>

class FleetModel;
struct GroupNode;

// The grouped tree "分组": companies with their vehicles, one column, three-state check boxes.
class GroupTreeModel : public QAbstractItemModel
{
    Q_OBJECT
public:
    enum Role {
        NodeRole = Qt::UserRole + 1, // GroupNode*
        IconIndexRole,               // 0 company, 1 vehicle, 2 passenger vehicle
        HiddenRole,                  // companies without vehicles, for most user levels
    };

    explicit GroupTreeModel(FleetModel &fleet, QObject *parent = nullptr);

    QModelIndex index(int row, int column, const QModelIndex &parent = QModelIndex()) const override;
    QModelIndex parent(const QModelIndex &child) const override;
    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    int columnCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    bool setData(const QModelIndex &index, const QVariant &value, int role = Qt::EditRole) override;
    Qt::ItemFlags flags(const QModelIndex &index) const override;

    GroupNode *nodeAt(const QModelIndex &index) const;
    QModelIndex indexOf(const GroupNode *node) const;

    // The pictures in front of the nodes, by icon index (0 company, 1 vehicle, 2 passenger
    // vehicle); `offline` are the vehicle pictures for nodes shown off line. The windows draw them.
    void setIcons(const QList<QIcon> &online, const QList<QIcon> &offline);

    // The text a node shows ("公司[3辆]", "豫A12345[正常](4G)").
    static QString nodeText(const GroupNode &node);

private:
    void refreshState(GroupNode &node) const;
    void setSubtreeCheck(GroupNode *node, int check);

    FleetModel &m_fleet;
    bool m_inReset = false;
    bool m_moving = false;
    QList<QIcon> m_icons;
    QList<QIcon> m_offlineIcons;
    QModelIndexList m_persistentBeforeSort;
};
