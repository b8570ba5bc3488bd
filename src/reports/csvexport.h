#pragma once

#include <QString>
#include <QStringList>
#include <QVector>

#include <functional>

class Prompter;
class QIODevice;

// The CSV export of the query windows and the history window ("数据导出", "导出").
//
// The file is GBK text with CR LF line ends. The header line has, for each column written,
// a double quote, the title, a double quote and a comma. Rows come in one of two styles:
// `Cells` writes every cell the same way as the header ("a","b",), `Fields` writes the
// window's own field list separated by commas, without the comma at the end ("a","b").
// A double quote inside a value is doubled, so a value cannot end its cell early.
struct CsvTable
{
    enum class RowStyle { Cells, Fields };
    // What a column holds, for the workbook export: numbers and date-times are written as such
    // (a number's text may carry a unit after it, "12.50公里"); a cell that does not read so is text.
    enum class CellType { Text, Number, DateTime };
    QStringList header;
    QVector<CellType> types; // per written column; missing ones are text
    qsizetype rowCount = 0;
    // Fills `cells` (cleared by the caller) with the texts of row `row`.
    std::function<void(qsizetype row, QStringList &cells)> row;
    RowStyle style = RowStyle::Cells;
};

// Writes the table; false when the device refused a write.
bool WriteCsv(QIODevice &device, const CsvTable &table);

// Writes the table as an Excel workbook (.xlsx, one sheet, the header in bold, numbers and
// date-times typed); false with the reason when it could not be written.
bool WriteXlsx(const QString &path, const CsvTable &table, QString *error = nullptr);
// The file the workbook export writes to: ".xlsx" appended unless the extension is "xlsx".
QString XlsxTarget(const QString &chosen);

// The file the export writes to: ".csv" appended unless the extension, lower-cased, is "csv"
// ("a.txt" -> "a.txt.csv", "a.CSV" stays).
QString CsvTarget(const QString &chosen);

// The whole export with its dialogs, shared by every query grid: the save dialog "导出..." with
// the filters "文件(*.csv)|*.csv" and "Excel 工作簿(*.xlsx)|*.xlsx" (the prompter turns them into
// the toolkit's form; the chosen filter, or else a name ending in .xlsx, picks the workbook),
// the extension rule, the
// question "文件已经存在，确认覆盖吗？" for an existing file (No keeps it untouched), the
// file written whole or not at all, then "导出完成" when `announce` is set. A failed write
// says why ("导出失败：").
enum class ExportOutcome { Cancelled, Kept, Written, Failed };
ExportOutcome ExportCsv(Prompter &prompter, const CsvTable &table, bool announce, QString *path = nullptr);
