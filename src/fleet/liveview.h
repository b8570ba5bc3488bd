#pragma once

#include <QString>
#include <QStringList>

#include <vector>

class AddressQueue;
class ConfigStore;
struct RGps;
class FleetModel;
class LiveListModel;

// Rules of the live list that do not need a screen: column persistence, filters, the quick
// search, the CSV export and the monitored-vehicle set.
namespace LiveView {

struct ColumnState
{
    bool shown = true;
    int width = 50;
    int position = 0;
    bool storedWidth = false; // the width came from "gpsgridwidth", not the design
};

// The design values of every column.
std::vector<ColumnState> DesignColumns();

// Start-up: "HeaderColumns" ("0"/"1" by column index), then "gpsgridwidth" and "gpsgridpos"
// (decimal lists by column index), each for columns 4 and up; missing or empty entries keep
// the design values, an unreadable entry skips that column.
std::vector<ColumnState> RestoreColumns(const ConfigStore &config);
// Main window close: widths and positions of every column, each followed by ",".
void StoreColumnGeometry(ConfigStore &config, const std::vector<ColumnState> &columns);
// The column chooser: "1"/"0" per column, each followed by ","; column 0 always shown.
void StoreColumnVisibility(ConfigStore &config, std::vector<ColumnState> &columns);

// The filters "单位栏：" and "过滤栏：": sets each row's hidden flag. `company` "全部" shows all
// companies; `online` is "在线车辆", "离线车辆" or "忽略过滤".
void ApplyFilters(FleetModel &model, const QString &company, const QString &online);

// A live row became the selected one: a row without an address (blank counts as none) is
// queued for a look-up.
void RowSelected(RGps &row, AddressQueue &addresses);

// "设置监控车辆": rows of checked vehicle nodes stay shown (all when none is checked).
void MonitorCheckedVehicles(FleetModel &model);

// The quick search: the next row after `focusedRow` (or from the first) whose plate, terminal
// number, SIM number or video number contains the text (cut before its first ","), wrapping
// around; -1 when none.
int FindNextRow(const FleetModel &model, int focusedRow, const QString &searchText);

// "导出": every column (shown or hidden), header of titles, one line per row of
// `"` blank text blank `"` + ","; GBK, CR LF. Quotes inside a text are doubled, so a text can
// never end its cell early. False when the file could not be written.
bool ExportLiveList(const LiveListModel &model, const QString &path, QString *error = nullptr);
// The file name the export writes to: ".csv" appended unless the extension already is csv.
QString CsvFileName(const QString &chosen);

} // namespace LiveView
