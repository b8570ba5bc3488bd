/*
 * Keeps the alarm list as a Qt table model. AddAlarm tests a vehicle's alarm text against the
 * watched kinds from MonitorOptions, then appends a new entry or, when merging is on, updates the
 * entry already kept for the same terminal number and alarm text. Entries are owned through
 * unique_ptr in m_entries, and each stores its own row, which every insertion, sort and trim keeps
 * equal to its position. Acknowledging sends lines through LinkSender and marks rows handled. When
 * the list grows past its maximum, trim drops the entries with the oldest sequence numbers.
 */
#include "fleet/alarmbook.h"

#include "app/clock.h"
#include "app/gbk.h"
#include "app/prompter.h"
#include "commands/dispatchmessage.h"
#include "fleet/localtime.h"
#include "fleet/monitoroptions.h"
#include "fleet/rgps.h"
#include "fleet/sinks.h"
#include "fleet/textorder.h"
#include "net/linksender.h"
#include "net/notifier.h"

#include <QFile>
#include <QFileInfo>
#include <QSet>

#include <algorithm>
#include <functional>
#include <limits>
#include <QCoreApplication>

namespace {

// Appended only when a handled entry is displayed or exported; the stored alarm text and the merge
// key stay unchanged.
const QString kHandledSuffix = QStringLiteral("_已解除");

// Texts in an export cell: quotes inside are doubled so the file stays readable CSV.
QString csvCell(const QString &text)
{
    QString out = text;
    out.replace(QLatin1Char('"'), QStringLiteral("\"\""));
    return QLatin1Char('"') + out + QLatin1Char('"');
}

} // namespace

const QList<int> AlarmBook::kDisplayOrder{Number, Plate,      Company, GpsTime,       Alarm,
                                          Count,  DriverInfo, Speed,   HiddenAddress, Address};

AlarmBook::AlarmBook(const MonitorOptions &options, const Clock &clock, LinkSender *sender,
                     Notifier *notifier, QObject *parent)
    : QAbstractTableModel(parent)
    , m_options(options)
    , m_clock(clock)
    , m_sender(sender)
    , m_notifier(notifier)
{}

AlarmBook::~AlarmBook() = default;

// Only an existing file with an avi, wav or mid suffix, in any letter case, counts. The check runs
// on every alarm, so a file that disappears during the run simply silences the sound.
bool AlarmBook::soundFilePlayable() const
{
    if (m_soundFile.isEmpty())
        return false;
    const QFileInfo info(m_soundFile);
    if (!info.isFile())
        return false;
    const QString ext = info.suffix().toLower();
    return ext == u"avi" || ext == u"wav" || ext == u"mid";
}

void AlarmBook::refreshKinds()
{
    // The kinds are split again only when the option text changed. An option with no kinds is
    // split on every call; it still gives no kinds, so no alarm is watched.
    if (m_kindsSource == m_options.watchedAlarmKinds && !m_kinds.isEmpty())
        return;
    m_kindsSource = m_options.watchedAlarmKinds;
    // Empty kinds (",," or a trailing comma) are left out: an empty kind would occur in
    // every alarm text, "正常" included.
    m_kinds = m_kindsSource.split(QLatin1Char(','), Qt::SkipEmptyParts);
}

int AlarmBook::rowOf(const AlarmEntry *entry) const
{
    // Kept with every insertion and sort: a merged alarm in a list of thousands of rows finds
    // its row at once.
    if (entry && entry->row >= 0 && size_t(entry->row) < m_entries.size()
        && m_entries[size_t(entry->row)].get() == entry)
        return entry->row;
    // -1 for null, or for an entry whose stored row no longer holds it; rowChanged ignores -1.
    return -1;
}

void AlarmBook::rowChanged(int row)
{
    // Negative rows are ignored; otherwise every column of the row is announced.
    if (row < 0)
        return;
    Q_EMIT dataChanged(index(row, 0), index(row, ColumnCount - 1));
}

AlarmEntry *AlarmBook::AddAlarm(const RGps &vehicle)
{
    refreshKinds();
    // A plain substring test: a kind matches any alarm text that contains it anywhere, and the
    // first match is enough.
    const bool watched = std::any_of(m_kinds.cbegin(), m_kinds.cend(),
                                     [&](const QString &kind) { return vehicle.alarmText.contains(kind); });
    if (!watched)
        return nullptr;

    // Merge key: the same terminal with a different alarm text gets a row of its own.
    const QPair<QString, QString> key(vehicle.terminalNo, vehicle.alarmText);
    AlarmEntry *entry = nullptr;
    int row = -1;
    // Without merging every watched alarm makes a new row, and m_merge is neither read nor
    // written.
    if (m_options.mergeAlarms) {
        entry = m_merge.value(key, nullptr);
        if (entry)
            row = rowOf(entry);
    }
    const bool created = !entry;
    // The new row is always appended at the end. Its index is the current size, taken before the
    // push so it matches what beginInsertRows announced.
    if (created) {
        row = int(m_entries.size());
        beginInsertRows(QModelIndex(), row, row);
        m_entries.push_back(std::make_unique<AlarmEntry>());
        entry = m_entries.back().get();
        entry->row = row;
    }

    entry->plate = vehicle.plate;
    entry->terminalNo = vehicle.terminalNo;
    entry->gpsTime = vehicle.gpsTime;
    entry->alarmText = vehicle.alarmText;
    entry->driverInfo = vehicle.driverInfo;
    entry->companyName = vehicle.companyName;
    entry->address = vehicle.address;
    entry->speed = vehicle.speed;
    entry->longitude = vehicle.longitude;
    entry->latitude = vehicle.latitude;
    // The count stops at the largest 32-bit value instead of wrapping.
    if (entry->count < std::numeric_limits<qint32>::max())
        ++entry->count;
    entry->received = m_clock.now();
    // A strictly increasing stamp, renewed on every merge, so trim finds the entries whose last
    // alarm is oldest, whatever their position.
    entry->sequence = ++m_sequence;

    // The entry is registered for merging only after its fields are filled, and endInsertRows
    // follows, so views read complete data.
    if (created) {
        if (m_options.mergeAlarms)
            m_merge.insert(key, entry);
        endInsertRows();
    } else {
        rowChanged(row);
    }
    // trim keeps at least one entry and drops the lowest sequences. The entry just stamped with
    // the highest sequence therefore survives, and the returned pointer stays valid.
    if (count() > m_maxEntries)
        trim();

    // The sound is requested for every watched alarm, whether merged or new.
    if (m_options.alarmSound && soundFilePlayable())
        Q_EMIT soundRequested(m_soundFile);
    return entry;
}

bool AlarmBook::sendAcknowledgement(const AlarmEntry &entry)
{
    // Without a sender nothing is sent and false is returned. The cancel line's result alone
    // decides the notice and the return value; the confirm line follows either way.
    if (!m_sender)
        return false;
    const bool sent = m_sender->SendLine(QStringLiteral("CS_CANCELALARM ") + entry.terminalNo.trimmed());
    if (sent && m_notifier)
        m_notifier->Notify(tr("提示"), QStringLiteral("车辆 %1 发送解除报警成功").arg(entry.plate));
    m_sender->SendLine(QStringLiteral("CS_CONFIRMALARM ") + entry.terminalNo);
    return sent;
}

// Copies an entry's fields into a vehicle record; an out-of-range row gives a default-constructed
// record.
RGps AlarmBook::vehicleOf(int row) const
{
    RGps r;
    if (row < 0 || row >= count())
        return r;
    const AlarmEntry &e = *m_entries[size_t(row)];
    r.plate = e.plate;
    r.terminalNo = e.terminalNo;
    r.gpsTime = e.gpsTime;
    r.alarmText = e.alarmText;
    r.driverInfo = e.driverInfo;
    r.companyName = e.companyName;
    r.address = e.address;
    r.speed = e.speed;
    r.longitude = e.longitude;
    r.latitude = e.latitude;
    return r;
}

bool AlarmBook::SelectRow(int row, const std::function<QString(double, double)> &resolve)
{
    // Returns false when the row is out of range, there is no resolver, or the row already has an
    // address. Each entry's address is therefore resolved at most once here, synchronously through
    // the callback.
    if (row < 0 || row >= count() || !resolve)
        return false;
    AlarmEntry &e = *m_entries[size_t(row)];
    if (!e.address.isEmpty())
        return false;
    e.address = resolve(e.longitude, e.latitude);
    rowChanged(row);
    return true;
}

// Answers an address look-up by filling every row of that terminal that still has no address and
// whose position equals the looked-up one exactly. Rows at another position wait for their own
// answer. Returns how many rows were written.
int AlarmBook::setAddress(const QString &terminalNo, double longitude, double latitude, const QString &address)
{
    int written = 0;
    for (int row = 0; row < count(); ++row) {
        AlarmEntry &e = *m_entries[size_t(row)];
        if (e.terminalNo != terminalNo || !e.address.isEmpty() || e.longitude != longitude
            || e.latitude != latitude)
            continue;
        e.address = address;
        rowChanged(row);
        ++written;
    }
    return written;
}

bool AlarmBook::ShowOnMap(int row, MapSink *map) const
{
    if (!map || !map->hasView() || row < 0 || row >= count())
        return false;
    map->ShowVehicle(vehicleOf(row), true, true);
    return true;
}

void AlarmBook::CancelAll()
{
    // Cleared before any line goes out, even when the list is empty.
    Q_EMIT overspeedLabelCleared();
    // One pair of lines per vehicle, however many rows it has. The vehicles done in this pass
    // are kept as whole terminal numbers (a number that is part of another one is a vehicle of
    // its own), and only once their lines went out: an acknowledged row must not keep a new
    // alarm of the same vehicle in another row from being acknowledged.
    QSet<QString> done;
    for (size_t i = 0; i < m_entries.size(); ++i) {
        AlarmEntry &e = *m_entries[i];
        const QString terminal = e.terminalNo.trimmed();
        if (!terminal.isEmpty() && !done.contains(terminal) && !e.handled) {
            sendAcknowledgement(e);
            done.insert(terminal);
        }
        // Every row is marked handled. This includes later rows of a vehicle already acknowledged
        // in this pass and rows with an empty terminal number, which send no line.
        e.handled = true;
    }
    // One dataChanged over the whole table repaints the handled suffix in every row.
    if (!m_entries.empty())
        Q_EMIT dataChanged(index(0, 0), index(count() - 1, ColumnCount - 1));
}

void AlarmBook::CancelFocused(int row)
{
    if (row < 0 || row >= count())
        return;
    // Rows are matched on the exact stored terminal number, untrimmed.
    const QString terminal = m_entries[size_t(row)]->terminalNo;
    // The vehicle is acknowledged when the focused row, or another row of the same vehicle,
    // still waits; every row of the vehicle is then shown as acknowledged.
    bool waiting = false;
    for (const auto &e : m_entries)
        if (e->terminalNo == terminal && !e->handled)
            waiting = true;
    // At most one pair of lines per call. For example, a vehicle with three rows, one still
    // waiting, sends once through the focused row's entry; if no row waits, nothing is sent again.
    if (waiting && !terminal.trimmed().isEmpty())
        sendAcknowledgement(*m_entries[size_t(row)]);
    // Only rows that actually change are repainted.
    for (size_t i = 0; i < m_entries.size(); ++i) {
        if (m_entries[i]->terminalNo == terminal && !m_entries[i]->handled) {
            m_entries[i]->handled = true;
            rowChanged(int(i));
        }
    }
}

void AlarmBook::trim()
{
    // Trimming goes below the maximum so it does not run on every alarm. With m_maxEntries 1000,
    // keep is 1000 - 100 = 900, and at 1001 entries drop is 101. With a maximum of 5, keep is 5 -
    // 1 = 4, since at least one row goes.
    const int keep = std::max(1, m_maxEntries - std::max(1, m_maxEntries / 10));
    const int drop = count() - std::max(0, keep);
    if (drop <= 0)
        return;
    // The sequence below which entries go: the drop-th oldest last alarm.
    std::vector<quint64> order;
    order.reserve(m_entries.size());
    for (const auto &e : m_entries)
        order.push_back(e->sequence);
    // nth_element finds the drop-th smallest sequence without a full sort. Sequences are unique,
    // so exactly drop entries are at or below it.
    std::nth_element(order.begin(), order.begin() + (drop - 1), order.end());
    const quint64 last = order[size_t(drop - 1)];
    // A merge key is erased only while it still maps to this entry.
    const auto forget = [this](const AlarmEntry *e) {
        const auto it = m_merge.constFind(qMakePair(e->terminalNo, e->alarmText));
        if (it != m_merge.constEnd() && it.value() == e)
            m_merge.erase(it);
    };
    // Few runs of rows (the usual case: the oldest rows are at the top): each run is
    // announced as one removal, so the views keep their selection and focus on the rows
    // that stay. Rows scattered over the list (a storm over many vehicles) go in one reset:
    // a removal per run costs the views a pass over all rows each.
    int runs = 0;
    // Counts the runs of consecutive rows to drop: a dropped row starts a run when it is the first
    // row or the row above it stays.
    for (size_t r = 0; r < m_entries.size(); ++r) {
        if (m_entries[r]->sequence <= last && (r == 0 || m_entries[r - 1]->sequence > last))
            ++runs;
    }
    if (runs > 16) {
        // The kept entries move into a new vector in their order and are renumbered inside one
        // reset.
        beginResetModel();
        std::vector<std::unique_ptr<AlarmEntry>> kept;
        kept.reserve(m_entries.size() - size_t(drop));
        for (auto &e : m_entries) {
            if (e->sequence <= last) {
                forget(e.get());
                continue;
            }
            e->row = int(kept.size());
            kept.push_back(std::move(e));
        }
        m_entries = std::move(kept);
        endResetModel();
        return;
    }
    // Runs are removed from the bottom up, so each removal leaves the row numbers of the runs
    // above it unchanged. Rows after each run are renumbered before endRemoveRows, so rowOf stays
    // exact.
    int end = count();
    while (end > 0) {
        while (end > 0 && m_entries[size_t(end - 1)]->sequence > last)
            --end;
        int begin = end;
        while (begin > 0 && m_entries[size_t(begin - 1)]->sequence <= last)
            --begin;
        // No row at or above end is to go, so the loop ends.
        if (begin == end)
            break;
        beginRemoveRows(QModelIndex(), begin, end - 1);
        for (int r = begin; r < end; ++r)
            forget(m_entries[size_t(r)].get());
        m_entries.erase(m_entries.begin() + begin, m_entries.begin() + end);
        for (size_t r = size_t(begin); r < m_entries.size(); ++r)
            m_entries[r]->row = int(r);
        endRemoveRows();
        end = begin;
    }
}

void AlarmBook::ClearAll()
{
    beginResetModel();
    // m_merge holds raw pointers into m_entries, so both are cleared inside the same reset.
    m_merge.clear();
    m_entries.clear();
    endResetModel();
}

void AlarmBook::setAllTicked(bool ticked)
{
    for (auto &e : m_entries)
        e->ticked = ticked;
    // Only the Number column's check state is announced as changed.
    if (!m_entries.empty())
        Q_EMIT dataChanged(index(0, Number), index(count() - 1, Number), {Qt::CheckStateRole});
}

void AlarmBook::setTicked(int row, bool ticked)
{
    if (row < 0 || row >= count())
        return;
    m_entries[size_t(row)]->ticked = ticked;
    Q_EMIT dataChanged(index(row, Number), index(row, Number), {Qt::CheckStateRole});
}

bool AlarmBook::DispatchToTicked(bool accepted, const QString &text, const Cipher &cipher)
{
    // Each ticked row gets its own line; rows for which DispatchMessage gives no line are skipped.
    // Returns true once the text was accepted, is not empty and a sender exists, whether or not
    // any line went out.
    if (!accepted || text.isEmpty() || !m_sender)
        return false;
    for (const auto &e : m_entries) {
        if (!e->ticked)
            continue;
        const std::optional<QString> line = DispatchMessage::line(e->terminalNo, text, cipher);
        if (!line)
            continue;
        if (m_sender->SendLine(*line) && m_notifier)
            m_notifier->Notify(tr("提示"), QStringLiteral("车辆:%1,调度短信发送成功").arg(e->plate));
    }
    return true;
}

// Returns the untranslated source titles, which is what export writes; headerData translates them
// for display. Both address columns share one title.
QString AlarmBook::columnTitle(int column)
{
    switch (column) {
    case Number:
        return QStringLiteral(QT_TR_NOOP("序号"));
    case Plate:
        return QStringLiteral(QT_TR_NOOP("车牌"));
    case GpsTime:
        return QStringLiteral(QT_TR_NOOP("更新时间"));
    case Alarm:
        return QStringLiteral(QT_TR_NOOP("警情"));
    case Count:
        return QStringLiteral(QT_TR_NOOP("次数"));
    case DriverInfo:
        return QStringLiteral(QT_TR_NOOP("随车电话"));
    case Speed:
        return QStringLiteral(QT_TR_NOOP("速度"));
    case HiddenAddress:
        return QStringLiteral(QT_TR_NOOP("位置"));
    case Company:
        return QStringLiteral(QT_TR_NOOP("单位"));
    case Address:
        return QStringLiteral(QT_TR_NOOP("位置"));
    default:
        return QString();
    }
}

QString AlarmBook::cellText(int row, int column) const
{
    if (row < 0 || row >= count())
        return QString();
    const AlarmEntry &e = *m_entries[size_t(row)];
    switch (column) {
    case Number:
        return QString::number(row + 1);
    case Plate:
        return e.plate;
    case GpsTime:
        return LocalStamp::format(e.gpsTime);
    case Alarm:
        // A handled row shows the alarm text with the suffix, in the view and in the export.
        return e.handled ? e.alarmText + kHandledSuffix : e.alarmText;
    case Count:
        return QString::number(e.count);
    case DriverInfo:
        return e.driverInfo;
    case Speed:
        // Always two decimals: for example, 52.5 gives "52.50".
        return QString::number(e.speed, 'f', 2);
    case HiddenAddress:
    case Address:
        return e.address;
    case Company:
        return e.companyName;
    default:
        return QString();
    }
}

// Every column is written, HiddenAddress included, so the address appears twice. Each line, the
// header too, ends with a comma after its last quoted cell.
QStringList AlarmBook::exportLines() const
{
    QStringList lines;
    QString header;
    for (int c = 0; c < ColumnCount; ++c)
        header += csvCell(columnTitle(c)) + QLatin1Char(',');
    lines.append(header);
    for (int r = 0; r < count(); ++r) {
        QString line;
        for (int c = 0; c < ColumnCount; ++c)
            line += csvCell(cellText(r, c)) + QLatin1Char(',');
        lines.append(line);
    }
    return lines;
}

bool AlarmBook::Export(Prompter &prompter) const
{
    QString name =
        prompter.saveFileName(tr("导出..."), QString(), tr("文件(*.csv)|*.csv"));
    if (name.isEmpty())
        return false;
    // A name without the csv suffix gets ".csv" appended, so "alarms.txt" becomes
    // "alarms.txt.csv", and the overwrite question is asked about that final name.
    if (QFileInfo(name).suffix().toLower() != u"csv")
        name += QStringLiteral(".csv");
    // Only an explicit Yes overwrites an existing file.
    if (QFileInfo::exists(name)
        && prompter.ask(tr("提示"), tr("文件已经存在，确认覆盖吗？"), Prompter::Icon::Question, false)
               != Prompter::Answer::Yes)
        return false;
    QFile file(name);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    QByteArray bytes;
    // Lines are encoded as GBK with CRLF endings and written in one piece; a short write or a
    // failed flush returns false.
    for (const QString &line : exportLines())
        bytes += Gbk::encode(line) + "\r\n";
    return file.write(bytes) == bytes.size() && file.flush();
}

void AlarmBook::headerClicked(int column)
{
    // The Number column and out-of-range columns never sort.
    if (column <= Number || column >= ColumnCount)
        return;
    Qt::SortOrder order = Qt::AscendingOrder;
    // Clicking the current sort column flips its order; any other column starts ascending.
    if (column == m_sortColumn)
        order = m_sortOrder == Qt::AscendingOrder ? Qt::DescendingOrder : Qt::AscendingOrder;
    sort(column, order);
}

void AlarmBook::sort(int column, Qt::SortOrder order)
{
    if (column <= Number || column >= ColumnCount)
        return;
    // Speed and the address columns keep the order they have.
    std::function<int(const AlarmEntry &, const AlarmEntry &)> compare;
    switch (column) {
    case Plate:
        compare = [](const AlarmEntry &a, const AlarmEntry &b) { return CompareText(a.plate, b.plate); };
        break;
    case Company:
        compare = [](const AlarmEntry &a, const AlarmEntry &b) {
            return CompareText(a.companyName, b.companyName);
        };
        break;
    case Alarm:
        compare = [](const AlarmEntry &a, const AlarmEntry &b) {
            return CompareText(a.alarmText, b.alarmText);
        };
        break;
    case DriverInfo:
        compare = [](const AlarmEntry &a, const AlarmEntry &b) {
            return CompareText(a.driverInfo, b.driverInfo);
        };
        break;
    case GpsTime:
        compare = [](const AlarmEntry &a, const AlarmEntry &b) {
            return a.gpsTime < b.gpsTime ? -1 : a.gpsTime > b.gpsTime ? 1 : 0;
        };
        break;
    case Count:
        compare = [](const AlarmEntry &a, const AlarmEntry &b) {
            return a.count < b.count ? -1 : a.count > b.count ? 1 : 0;
        };
        break;
    // Columns without a comparer return before the sort state is stored, so clicking them does not
    // disturb the next toggle.
    default:
        return;
    }
    m_sortColumn = column;
    m_sortOrder = order;

    // Each persistent index is recorded as the entry it points to before the sort, then found
    // again through rowOf after renumbering, so selections and focus follow their rows.
    Q_EMIT layoutAboutToBeChanged({}, QAbstractItemModel::VerticalSortHint);
    const QModelIndexList before = persistentIndexList();
    QList<const AlarmEntry *> beforeEntries;
    for (const QModelIndex &i : before)
        beforeEntries.append(m_entries[size_t(i.row())].get());

    // A stable sort: rows that compare equal keep their relative order in both directions.
    std::stable_sort(m_entries.begin(), m_entries.end(), [&](const auto &a, const auto &b) {
        const int c = compare(*a, *b);
        // Descending uses c > 0 instead of reversing the comparison, so equal rows keep their
        // order in both directions.
        return order == Qt::AscendingOrder ? c < 0 : c > 0;
    });
    for (size_t i = 0; i < m_entries.size(); ++i)
        m_entries[i]->row = int(i);

    QModelIndexList after;
    for (qsizetype i = 0; i < before.size(); ++i)
        after.append(index(rowOf(beforeEntries[i]), before[i].column()));
    changePersistentIndexList(before, after);
    Q_EMIT layoutChanged({}, QAbstractItemModel::VerticalSortHint);
}

int AlarmBook::rowCount(const QModelIndex &parent) const
{
    // A flat table: only the invisible root has rows and columns.
    return parent.isValid() ? 0 : count();
}

int AlarmBook::columnCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : ColumnCount;
}

QVariant AlarmBook::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() >= count())
        return {};
    if (role == Qt::DisplayRole)
        return cellText(index.row(), index.column());
    // A check state is offered only in the Number column.
    if (role == Qt::CheckStateRole && index.column() == Number)
        return m_entries[size_t(index.row())]->ticked ? Qt::Checked : Qt::Unchecked;
    return {};
}

bool AlarmBook::setData(const QModelIndex &index, const QVariant &value, int role)
{
    if (!index.isValid() || index.column() != Number || role != Qt::CheckStateRole || index.row() >= count())
        return false;
    // Any value other than Qt::Checked unticks the row.
    setTicked(index.row(), value.toInt() == Qt::Checked);
    return true;
}

Qt::ItemFlags AlarmBook::flags(const QModelIndex &index) const
{
    if (!index.isValid())
        return Qt::NoItemFlags;
    Qt::ItemFlags f = Qt::ItemIsEnabled | Qt::ItemIsSelectable;
    if (index.column() == Number)
        f |= Qt::ItemIsUserCheckable;
    return f;
}

QVariant AlarmBook::headerData(int section, Qt::Orientation orientation, int role) const
{
    // Vertical headers and sections outside the columns fall back to the base class.
    if (orientation != Qt::Horizontal || section < 0 || section >= ColumnCount)
        return QAbstractTableModel::headerData(section, orientation, role);
    if (role == Qt::DisplayRole)
        return tr(columnTitle(section).toUtf8().constData());
    if (role == Qt::ToolTipRole && section == Number)
        return tr("绿行、红停、黄报警、灰离线");
    return {};
}
