#pragma once

#include <QAbstractTableModel>
#include <QColor>

class FleetModel;
struct RGps;

// The live list "车辆监控" as a table model over the fleet model's rows: 26 columns, one row
// per vehicle, updated one row at a time (dataChanged) as reports arrive.
class LiveListModel : public QAbstractTableModel
{
    Q_OBJECT
public:
    enum Column {
        Plate, UpdateTime, State, Alarm, Acc, Address, Company, DriverInfo, Cameras, Speed,
        Direction, Ordinal, Mileage, SimNumber, TerminalNo, OwnerName, OwnerPhone, Longitude,
        Latitude, CurrentDriver, SpeedLimit, RouteLine, TransportType, FourG, InstallDate, RoadInfo,
        ColumnCount
    };
    enum Role {
        RowRole = Qt::UserRole + 1, // RGps* of the row
        StatusDotRole,              // column "序号": colour of the status dot
        SourceTextRole,             // the cell's text in Chinese whatever the window's language
    };
    enum class SortRule { Text, GreaterLast, Mileage, None };

    struct ColumnSpec
    {
        const char *title;
        int position;  // initial display position
        int width;     // initial width in pixels
        bool shown;    // visible by default
        SortRule sort;
        bool centred;
    };
    static const ColumnSpec &columnSpec(int column);

    static QColor skyBlue() { return QColor(0xA6, 0xCA, 0xF0); }

    explicit LiveListModel(FleetModel &fleet, QObject *parent = nullptr);

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    int columnCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
    // Sorts by the column's rule (no sort for "序号", "东经", "北纬", "道路信息").
    void sort(int column, Qt::SortOrder order = Qt::AscendingOrder) override;

    // A click on a header: "序号" does nothing; the sort column's direction turns round;
    // another column sorts ascending. Columns whose rule is none ("东经", "北纬", "道路信息")
    // become the sort column with every row equal (the rows stay where they are).
    void headerClicked(int column);
    int sortColumn() const { return m_sortColumn; }
    Qt::SortOrder sortOrder() const { return m_sortOrder; }

    RGps *rowAt(int row) const;
    QModelIndex indexOf(const RGps *row, int column = 0) const;
    static QString cellText(const RGps &row, int column);

private:
    void refreshState(RGps &row) const;

    FleetModel &m_fleet;
    int m_published = 0; // rows the views know of (none while the vehicle list loads)
    bool m_inReset = false;
    QModelIndexList m_persistentBefore;
    std::vector<const RGps *> m_persistentRows;
    int m_sortColumn = -1;
    Qt::SortOrder m_sortOrder = Qt::AscendingOrder;
};
