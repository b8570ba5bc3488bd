/*
 * Shows the fleet model's vehicle rows as a flat table of 26 columns and turns the fleet model's
 * reset, append, remove, data-change and reorder signals into the matching Qt model notifications.
 * m_published is the row count the views have been told about. It is 0 while the fleet is loading
 * and changes only inside the begin/end pairs, and rowAt, indexOf and dataChanged are all bounded
 * by it. Cell text comes from the static cellText, and column layout and sort rule from the
 * kColumns table. Sorting hands a key function and a comparator to the fleet's sortRowsByKey;
 * persistent indexes are then remapped through each row's listIndex.
 */
#include "fleet/livelistmodel.h"

#include "app/translations.h"
#include "fleet/fleetmodel.h"
#include "fleet/localtime.h"
#include "fleet/textorder.h"

#include <QCoreApplication>

namespace {

using Rule = LiveListModel::SortRule;

// Holds one entry per Column value in enum order, so kColumns[column] is looked up directly by
// column index. The fields are title, initial display slot, width in pixels, shown by default,
// sort rule and centred. The slot is not the index: Acc (index 4) starts in slot 6, while Address
// (index 5) starts in slot 5.
const LiveListModel::ColumnSpec kColumns[LiveListModel::ColumnCount] = {
    {QT_TRANSLATE_NOOP("LiveListModel", "车牌"), 1, 120, true, Rule::Text, false},
    {QT_TRANSLATE_NOOP("LiveListModel", "更新时间"), 2, 130, true, Rule::GreaterLast, true},
    {QT_TRANSLATE_NOOP("LiveListModel", "状态"), 3, 50, true, Rule::Text, false},
    {QT_TRANSLATE_NOOP("LiveListModel", "警情"), 4, 80, true, Rule::Text, false},
    {QT_TRANSLATE_NOOP("LiveListModel", "Acc状态"), 6, 100, false, Rule::Text, false},
    {QT_TRANSLATE_NOOP("LiveListModel", "位置"), 5, 200, true, Rule::Text, false},
    {QT_TRANSLATE_NOOP("LiveListModel", "公司"), 10, 50, true, Rule::Text, false},
    {QT_TRANSLATE_NOOP("LiveListModel", "驾驶员信息"), 16, 100, false, Rule::Text, true},
    {QT_TRANSLATE_NOOP("LiveListModel", "摄像头"), 11, 50, true, Rule::GreaterLast, false},
    {QT_TRANSLATE_NOOP("LiveListModel", "速度"), 7, 60, true, Rule::GreaterLast, false},
    {QT_TRANSLATE_NOOP("LiveListModel", "方向"), 8, 50, true, Rule::Text, false},
    {QT_TRANSLATE_NOOP("LiveListModel", "序号"), 0, 50, true, Rule::None, false},
    {QT_TRANSLATE_NOOP("LiveListModel", "里程"), 9, 50, true, Rule::Mileage, false},
    {QT_TRANSLATE_NOOP("LiveListModel", "卡号"), 12, 50, false, Rule::Text, false},
    {QT_TRANSLATE_NOOP("LiveListModel", "设备号"), 13, 50, false, Rule::Text, false},
    {QT_TRANSLATE_NOOP("LiveListModel", "车主姓名"), 14, 80, true, Rule::Text, false},
    {QT_TRANSLATE_NOOP("LiveListModel", "车主电话"), 15, 80, true, Rule::Text, false},
    {QT_TRANSLATE_NOOP("LiveListModel", "东经"), 18, 50, false, Rule::None, false},
    {QT_TRANSLATE_NOOP("LiveListModel", "北纬"), 19, 50, false, Rule::None, false},
    {QT_TRANSLATE_NOOP("LiveListModel", "当前驾驶员"), 17, 100, true, Rule::Text, false},
    {QT_TRANSLATE_NOOP("LiveListModel", "限速"), 20, 50, false, Rule::Text, false},
    {QT_TRANSLATE_NOOP("LiveListModel", "线路"), 21, 50, true, Rule::Text, false},
    {QT_TRANSLATE_NOOP("LiveListModel", "运输类型"), 22, 50, false, Rule::Text, false},
    {QT_TRANSLATE_NOOP("LiveListModel", "4G标识"), 23, 50, true, Rule::GreaterLast, false},
    {QT_TRANSLATE_NOOP("LiveListModel", "安装日期"), 24, 50, true, Rule::Text, false},
    {QT_TRANSLATE_NOOP("LiveListModel", "道路信息"), 25, 50, false, Rule::None, false},
};

// These are the untranslated state words compared with RGps::state. kOffline and kInvalid are the
// two dimmed states, and kNormal stands in for an empty alarm text.
const QString kOffline = QStringLiteral("离线");
const QString kInvalid = QStringLiteral("无效");
const QString kNormal = QStringLiteral("正常");

// The words the console itself puts into the cells; anything else (the service's alarm names)
// is shown as it came.
[[maybe_unused]] const char *const kCellWords[] = {
    QT_TRANSLATE_NOOP("LiveListModel", "离线"), QT_TRANSLATE_NOOP("LiveListModel", "无效"),
    QT_TRANSLATE_NOOP("LiveListModel", "正常"), QT_TRANSLATE_NOOP("LiveListModel", "客运"),
    QT_TRANSLATE_NOOP("LiveListModel", "货运"),
};

// A dimmed row gets sky-blue text and a sky-blue status dot in data(). The comparison uses the
// untranslated words, so state must hold the Chinese text.
bool isDim(const RGps &r)
{
    return r.state == kInvalid || r.state == kOffline;
}

// The text each column sorts by (the driver column sorts by the driver name, the transport
// column by the transport type).
QString sortText(const RGps &r, int column)
{
    switch (column) {
    case LiveListModel::CurrentDriver: return r.driverName;
    case LiveListModel::TransportType: return r.transportType;
    // Every other column sorts by the untranslated text that cellText returns, so the order does
    // not depend on the window's language.
    default: return LiveListModel::cellText(r, column);
    }
}

} // namespace

// There is no bounds check, so callers must pass 0 to ColumnCount - 1.
const LiveListModel::ColumnSpec &LiveListModel::columnSpec(int column)
{
    return kColumns[column];
}

// While the fleet is still loading the views see an empty table; the next rowsReset publishes the
// real count.
LiveListModel::LiveListModel(FleetModel &fleet, QObject *parent)
    : QAbstractTableModel(parent), m_fleet(fleet), m_published(fleet.isLoading() ? 0 : fleet.rowCount())
{
    // m_inReset records that beginResetModel has already been called, so the rowsReset handler
    // closes it with exactly one endResetModel. A rowsReset that arrives without its about-to
    // signal opens the reset itself.
    connect(&fleet, &FleetModel::rowsAboutToBeReset, this, [this] {
        beginResetModel();
        m_inReset = true;
    });
    connect(&fleet, &FleetModel::rowsReset, this, [this] {
        if (!m_inReset)
            beginResetModel();
        // The count is read after the fleet has changed and is forced to 0 while the fleet reports
        // that it is loading.
        m_published = m_fleet.isLoading() ? 0 : m_fleet.rowCount();
        m_inReset = false;
        endResetModel();
    });
    // Appends and removals are single-row. The about-to signal opens the insert or remove with the
    // row number, and the done signal publishes the new count before closing it, so rowCount
    // already matches when views react.
    connect(&fleet, &FleetModel::rowAboutToBeAppended, this, [this](int row) {
        beginInsertRows(QModelIndex(), row, row);
    });
    connect(&fleet, &FleetModel::rowAppended, this, [this](int) {
        m_published = m_fleet.rowCount();
        endInsertRows();
    });
    connect(&fleet, &FleetModel::rowAboutToBeRemoved, this, [this](int row) {
        beginRemoveRows(QModelIndex(), row, row);
    });
    connect(&fleet, &FleetModel::rowRemoved, this, [this](int) {
        m_published = m_fleet.rowCount();
        endRemoveRows();
    });
    // Updates for rows beyond m_published are dropped, because the views do not know those rows
    // yet. A published row is marked changed across all its columns.
    connect(&fleet, &FleetModel::rowDataChanged, this, [this](int row) {
        if (row < m_published)
            Q_EMIT dataChanged(index(row, 0), index(row, ColumnCount - 1));
    });
    // The layout signal goes out first so views can save their state. Each persistent index is
    // then stored together with the RGps it points at, because after the reorder a row number no
    // longer names the same vehicle.
    connect(&fleet, &FleetModel::rowsAboutToBeReordered, this, [this] {
        Q_EMIT layoutAboutToBeChanged({}, QAbstractItemModel::VerticalSortHint);
        m_persistentBefore = persistentIndexList();
        m_persistentRows.clear();
        for (const QModelIndex &i : m_persistentBefore)
            m_persistentRows.push_back(rowAt(i.row()));
    });
    // Each saved row pointer is mapped to its current listIndex and keeps its column; an index
    // that pointed outside the published rows (null pointer) becomes invalid. For example, a
    // persistent index at (3, 5) whose vehicle now has listIndex 0 moves to (0, 5).
    connect(&fleet, &FleetModel::rowsReordered, this, [this] {
        QModelIndexList after;
        for (int i = 0; i < m_persistentBefore.size(); ++i) {
            const RGps *r = m_persistentRows[size_t(i)];
            after.append(r ? index(r->listIndex, m_persistentBefore[i].column()) : QModelIndex());
        }
        changePersistentIndexList(m_persistentBefore, after);
        m_persistentBefore.clear();
        m_persistentRows.clear();
        Q_EMIT layoutChanged({}, QAbstractItemModel::VerticalSortHint);
    });
}

int LiveListModel::rowCount(const QModelIndex &parent) const
{
    // In a flat table a valid parent has no children.
    return parent.isValid() ? 0 : m_published;
}

int LiveListModel::columnCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : ColumnCount;
}

// Bounds are checked against the published count, not the fleet's own count, so a row the fleet
// holds but has not published gives null.
RGps *LiveListModel::rowAt(int row) const
{
    return row >= 0 && row < m_published ? m_fleet.row(row) : nullptr;
}

// The result is an invalid index when the row's listIndex is negative or lies beyond the published
// rows.
QModelIndex LiveListModel::indexOf(const RGps *row, int column) const
{
    if (!row || row->listIndex < 0 || row->listIndex >= m_published)
        return QModelIndex();
    return index(row->listIndex, column);
}

// This mutates the fleet's row from a const method. Once isStale accepts the GPS time, state is
// overwritten with the offline word, and nothing here ever turns it back.
void LiveListModel::refreshState(RGps &row) const
{
    // The 10-minute rule is checked whenever a row is shown.
    if (row.state != kOffline && m_fleet.isStale(row.gpsTime))
        row.state = kOffline;
}

// Returns the untranslated cell text; data() translates only the State, Alarm and TransportType
// columns. For example, speed 12.5 gives "12.50", and Ordinal is listIndex + 1, so the first row
// shows "1". TransportType "1" gives 客运, and any other value, empty included, gives 货运. FourG is
// "4G" only when videoNo is non-empty.
QString LiveListModel::cellText(const RGps &r, int column)
{
    switch (column) {
    case Plate: return r.plate;
    // A zero stamp formats as an empty string.
    case UpdateTime: return LocalStamp::format(r.gpsTime);
    case State: return r.state;
    case Alarm: return r.alarmText.isEmpty() ? kNormal : r.alarmText;
    case Acc: return r.accText;
    case Address: return r.address;
    case Company: return r.companyName;
    case DriverInfo: return r.driverInfo;
    case Cameras: return QString::number(r.cameraCount);
    case Speed: return QString::asprintf("%.2f", r.speed);
    case Direction: return r.direction;
    case Ordinal: return QString::number(r.listIndex + 1);
    case Mileage: return r.mileage;
    case SimNumber: return r.simNumber;
    case TerminalNo: return r.terminalNo;
    case OwnerName: return r.ownerName;
    case OwnerPhone: return r.ownerPhone;
    case Longitude: return QString::number(r.longitude, 'g', QLocale::FloatingPointShortest);
    case Latitude: return QString::number(r.latitude, 'g', QLocale::FloatingPointShortest);
    case CurrentDriver: return r.currentDriver;
    case SpeedLimit: return r.speedLimit;
    case RouteLine: return r.routeLine;
    case TransportType: return r.transportType == QLatin1String("1") ? QStringLiteral("客运") : QStringLiteral("货运");
    case FourG: return r.videoNo.isEmpty() ? QString() : QStringLiteral("4G");
    case InstallDate: return r.installDate;
    case RoadInfo: return r.roadInfo;
    default: return QString();
    }
}

QVariant LiveListModel::data(const QModelIndex &index, int role) const
{
    // Any index outside the published rows, and any role not handled below, gives an empty
    // QVariant.
    RGps *r = index.isValid() ? rowAt(index.row()) : nullptr;
    if (!r)
        return QVariant();
    switch (role) {
    case SourceTextRole:
        // The state cell applies the offline rule before its text is read, so a stale row reads as
        // offline even without a new report.
        if (index.column() == State)
            refreshState(*r);
        return cellText(*r, index.column());
    case Qt::DisplayRole:
        if (index.column() == State)
            refreshState(*r);
        if (index.column() == State || index.column() == Alarm || index.column() == TransportType)
            return TranslatedCaption("LiveListModel", cellText(*r, index.column()));
        return cellText(*r, index.column());
    case Qt::TextAlignmentRole:
        return kColumns[index.column()].centred ? QVariant(int(Qt::AlignCenter))
                                                : QVariant(int(Qt::AlignLeft | Qt::AlignVCenter));
    // Colour roles refresh the state on every column, so a stale row dims as soon as any of its
    // cells is drawn.
    case Qt::ForegroundRole:
        refreshState(*r);
        return isDim(*r) ? QVariant(skyBlue()) : QVariant();
    // The status dot is sky blue for an offline or invalid row, even when the row has an alarm.
    // Otherwise it is yellow when the alarm text is non-empty and not the normal word, and green
    // in every other case.
    case StatusDotRole:
        refreshState(*r);
        if (isDim(*r))
            return skyBlue();
        if (!r->alarmText.isEmpty() && r->alarmText != kNormal)
            return QColor(Qt::yellow);
        return QColor(Qt::green);
    case RowRole:
        // Views receive the fleet's row object itself, wrapped as void*.
        return QVariant::fromValue(static_cast<void *>(r));
    default:
        return QVariant();
    }
}

QVariant LiveListModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    // Only horizontal headers for valid columns are answered here, and only with the translated
    // title; anything else goes to the base class.
    if (orientation != Qt::Horizontal || section < 0 || section >= ColumnCount)
        return QAbstractTableModel::headerData(section, orientation, role);
    if (role == Qt::DisplayRole)
        return QCoreApplication::translate("LiveListModel", kColumns[section].title);
    return QVariant();
}

void LiveListModel::headerClicked(int column)
{
    // The chosen column and direction are stored even when the column's rule does not sort. For
    // example, with Speed ascending, clicking Speed gives descending, and then clicking Plate
    // keeps descending.
    if (column < 0 || column >= ColumnCount || column == Ordinal)
        return;
    // The sort column again: the other way round; another column: the same direction.
    Qt::SortOrder order = m_sortOrder;
    if (column == m_sortColumn)
        order = m_sortOrder == Qt::AscendingOrder ? Qt::DescendingOrder : Qt::AscendingOrder;
    m_sortColumn = column;
    m_sortOrder = order;
    sort(column, order);
}

void LiveListModel::sort(int column, Qt::SortOrder order)
{
    // Nothing happens while the fleet is loading or for an out-of-range column. Each rule computes
    // a key per row and passes the key function and a comparator to the fleet's sortRowsByKey.
    if (column < 0 || column >= ColumnCount || m_fleet.isLoading())
        return;
    const bool asc = order == Qt::AscendingOrder;
    switch (kColumns[column].sort) {
    case SortRule::None:
        return;
    case SortRule::Text:
        // Text columns compare the byte keys that TextSortKey builds from the untranslated sort
        // text. Descending swaps the operands instead of negating the test, so equal keys stay
        // equal in both directions.
        m_fleet.sortRowsByKey([column](const RGps &r) { return TextSortKey(sortText(r, column)); },
                              [asc](const QByteArray &a, const QByteArray &b) { return asc ? a < b : b < a; });
        return;
    case SortRule::GreaterLast:
        // The update time sorts by its stamp, and cameras and speed by their numbers. Only the
        // FourG column reaches the default branch, where the key is 0 or 1.
        m_fleet.sortRowsByKey(
            [column](const RGps &r) -> double {
                switch (column) {
                case UpdateTime: return double(r.gpsTime);
                case Cameras: return r.cameraCount;
                case Speed: return r.speed;
                default: return r.videoNo.isEmpty() ? 0 : 1; // "4G": rows with a video number last
                }
            },
            [asc](double a, double b) { return asc ? a < b : b < a; });
        return;
    case SortRule::Mileage:
        // Two rows compare only when both mileages read as numbers; otherwise they are equal.
        m_fleet.sortRowsByKey(
            [](const RGps &r) {
                // A mileage counts as a number only when its trimmed text converts and is
                // non-empty. For example, " 12.5 " gives (true, 12.5) and "abc" gives (false, 0).
                bool ok = false;
                const double v = r.mileage.trimmed().toDouble(&ok);
                return std::pair<bool, double>(ok && !r.mileage.isEmpty(), v);
            },
            [asc](const std::pair<bool, double> &a, const std::pair<bool, double> &b) {
                if (!a.first || !b.first)
                    return false;
                return asc ? a.second < b.second : b.second < a.second;
            });
        return;
    }
}
