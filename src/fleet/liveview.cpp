/*
 * Implements the live list rules that need no screen, as free functions over the fleet model, the
 * live list model and the config store. Column state starts from the live list's column table and
 * is overlaid from three comma-separated config entries. Filtering and monitoring work only by
 * setting each row's hidden flag, and the quick search walks the fleet rows as a ring. The export
 * renders every column through the model's untranslated text role and writes GBK bytes through
 * QSaveFile.
 */
#include "fleet/liveview.h"

#include "fleet/sinks.h"

#include "app/configstore.h"
#include "app/fileutil.h"
#include "app/gbk.h"
#include "fleet/fleetmodel.h"
#include "fleet/livelistmodel.h"

#include <QSaveFile>

#include <unordered_set>

namespace LiveView {

std::vector<ColumnState> DesignColumns()
{
    std::vector<ColumnState> columns(LiveListModel::ColumnCount);
    for (int c = 0; c < LiveListModel::ColumnCount; ++c) {
        const auto &spec = LiveListModel::columnSpec(c);
        columns[size_t(c)] = ColumnState{spec.shown, spec.width, spec.position};
    }
    return columns;
}

std::vector<ColumnState> RestoreColumns(const ConfigStore &config)
{
    std::vector<ColumnState> columns = DesignColumns();
    const QStringList shown = config.ReadConfig(QStringLiteral("HeaderColumns")).split(QLatin1Char(','));
    const QStringList widths = config.ReadConfig(QStringLiteral("gpsgridwidth")).split(QLatin1Char(','));
    const QStringList positions = config.ReadConfig(QStringLiteral("gpsgridpos")).split(QLatin1Char(','));
    // Indexes 0 to 3 are never read from the config, so plate, update time, state and alarm always
    // keep their design visibility, width and position.
    for (int c = 4; c < LiveListModel::ColumnCount; ++c) {
        if (c < shown.size()) {
            const QString v = shown[c].trimmed();
            // Any value other than "0" or "1" leaves the design visibility.
            if (v == QLatin1String("0"))
                columns[size_t(c)].shown = false;
            else if (v == QLatin1String("1"))
                columns[size_t(c)].shown = true;
        }
    }
    for (int c = 4; c < LiveListModel::ColumnCount; ++c) {
        const QString w = c < widths.size() ? widths[c].trimmed() : QString();
        const QString p = c < positions.size() ? positions[c].trimmed() : QString();
        bool okW = true, okP = true;
        const int width = w.isEmpty() ? columns[size_t(c)].width : w.toInt(&okW);
        const int pos = p.isEmpty() ? columns[size_t(c)].position : p.toInt(&okP);
        // For example, a width of "80" with a position of "x" makes okP false, so the column keeps
        // its design width and position; a position of 26 or more is rejected the same way.
        if (!okW || !okP || width < 0 || pos < 0 || pos >= LiveListModel::ColumnCount)
            continue; // an unreadable entry skips the column
        columns[size_t(c)].width = width;
        // storedWidth is true only when the config supplied the width, not when the design width
        // was kept.
        columns[size_t(c)].storedWidth = !w.isEmpty();
        columns[size_t(c)].position = pos;
    }
    return columns;
}

void StoreColumnGeometry(ConfigStore &config, const std::vector<ColumnState> &columns)
{
    QString widths, positions;
    for (const ColumnState &c : columns) {
        // Every value gets a trailing comma, the last one included, so widths 120 and 130 give
        // "120,130,". Splitting this in RestoreColumns yields an empty final entry, which is
        // treated as missing.
        widths += QString::number(c.width) + QLatin1Char(',');
        positions += QString::number(c.position) + QLatin1Char(',');
    }
    config.WriteConfig(QStringLiteral("gpsgridwidth"), widths);
    config.WriteConfig(QStringLiteral("gpsgridpos"), positions);
}

void StoreColumnVisibility(ConfigStore &config, std::vector<ColumnState> &columns)
{
    // columns is taken by non-const reference, so column 0 is forced visible in the caller's
    // vector as well.
    if (!columns.empty())
        columns[0].shown = true;
    QString text;
    for (const ColumnState &c : columns)
        text += QLatin1String(c.shown ? "1," : "0,");
    config.WriteConfig(QStringLiteral("HeaderColumns"), text);
}

void ApplyFilters(FleetModel &model, const QString &company, const QString &online)
{
    const QString offline = QStringLiteral("离线");
    for (int i = 0; i < model.rowCount(); ++i) {
        RGps *r = model.row(i);
        // A company other than 全部 hides non-matching rows whatever the online filter says. For
        // matching rows the online filter decides, and any other online value shows them.
        if (company != QStringLiteral("全部") && r->companyName != company) {
            r->hidden = true;
            continue;
        }
        r->hidden = false;
        if (online == QStringLiteral("在线车辆"))
            r->hidden = r->state == offline;
        else if (online == QStringLiteral("离线车辆"))
            r->hidden = r->state != offline;
    }
}

void MonitorCheckedVehicles(FleetModel &model)
{
    // Terminal numbers match regardless of case because both sides are lowered. With no vehicle
    // checked, the set is empty and every row is shown.
    std::unordered_set<QString> checked;
    for (const GroupNode *n : model.checkedVehicleNodes())
        checked.insert(n->terminalNo.toLower());
    for (int i = 0; i < model.rowCount(); ++i) {
        RGps *r = model.row(i);
        r->hidden = !checked.empty() && checked.count(r->terminalNo.toLower()) == 0;
    }
}

int FindNextRow(const FleetModel &model, int focusedRow, const QString &searchText)
{
    QString text = searchText.trimmed();
    const qsizetype comma = text.indexOf(QLatin1Char(','));
    if (comma >= 0)
        text = text.left(comma);
    const int n = model.rowCount();
    if (n == 0 || text.isEmpty())
        return -1;
    // The search starts just after the focused row, or at row 0 when focusedRow is out of range,
    // and wraps so the focused row is checked last. With 5 rows and focus on row 3 it visits 4, 0,
    // 1, 2, 3. Hidden rows are searched too, and matching is case-sensitive.
    int i = focusedRow >= 0 && focusedRow < n ? focusedRow + 1 : 0;
    for (int visits = 0; visits < n; ++visits, ++i) {
        if (i >= n)
            i = 0;
        const RGps *r = model.row(i);
        if (r->plate.contains(text) || r->terminalNo.contains(text) || r->simNumber.contains(text)
            || r->videoNo.contains(text))
            return i;
    }
    return -1;
}

QString CsvFileName(const QString &chosen)
{
    // For example, "list" becomes "list.csv".
    return FileExtension(chosen) == QLatin1String("csv") ? chosen : chosen + QStringLiteral(".csv");
}

bool ExportLiveList(const LiveListModel &model, const QString &path, QString *error)
{
    // Doubles every quote inside a text; the text is otherwise left unchanged.
    const auto cell = [](const QString &text) {
        QString t = text;
        t.replace(QLatin1Char('"'), QStringLiteral("\"\""));
        return t;
    };
    QString out;
    for (int c = 0; c < LiveListModel::ColumnCount; ++c)
        out += QLatin1Char('"') + cell(QString::fromUtf8(LiveListModel::columnSpec(c).title)) + QStringLiteral("\",");
    out += QStringLiteral("\r\n");
    for (int r = 0; r < model.rowCount(); ++r) {
        for (int c = 0; c < LiveListModel::ColumnCount; ++c)
            out += QStringLiteral("\" ") + cell(model.index(r, c).data(LiveListModel::SourceTextRole).toString())
                   + QStringLiteral(" \",");
        out += QStringLiteral("\r\n");
    }
    // QSaveFile replaces the target only on commit, so a failed write leaves any existing file
    // untouched. The error text is passed back only when error is non-null.
    QSaveFile f(path);
    const QByteArray bytes = Gbk::encode(out);
    if (!f.open(QIODevice::WriteOnly) || f.write(bytes) != bytes.size() || !f.commit()) {
        if (error)
            *error = f.errorString();
        return false;
    }
    return true;
}

void RowSelected(RGps &row, AddressQueue &addresses)
{
    if (row.address.trimmed().isEmpty())
        addresses.QueueAddress(row.terminalNo, &row);
}

} // namespace LiveView
