/*
 * Writes a CsvTable to disk as GBK-encoded CSV or as an xlsx workbook. The table supplies its
 * header, a CellType per column and a row callback that fills one row's cells at a time, so
 * neither writer holds the whole table. ExportCsv asks the prompter for a file name and format and
 * confirms any overwrite. It then goes to WriteCsv through a QSaveFile, or to WriteXlsx through a
 * temporary file renamed into place.
 */
#include "reports/csvexport.h"

#include "app/fileutil.h"
#include "app/gbk.h"
#include "app/prompter.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSaveFile>
#include <QTemporaryFile>

#include <xlsxwriter.h>

#include <cmath>
#include <map>

namespace {

// Every cell is quoted and inner quotes are doubled: the text say "a" is written as "say ""a""".
void appendCell(QString &line, const QString &text)
{
    line += QLatin1Char('"');
    if (text.contains(QLatin1Char('"'))) {
        QString t = text;
        t.replace(QLatin1Char('"'), QStringLiteral("\"\""));
        line += t;
    } else {
        line += text;
    }
    line += QLatin1Char('"');
}

} // namespace

bool WriteCsv(QIODevice &device, const CsvTable &table)
{
    // Lines are gathered into blocks of about 1 MiB before they are encoded and written:
    // one codec call and one write per block instead of per line.
    constexpr qsizetype kBlock = 512 * 1024; // characters
    QString block;
    block.reserve(kBlock + 4096);
    // Each flush encodes the whole block to GBK and empties it; it returns true only when every
    // byte was written.
    const auto flush = [&] {
        const QByteArray bytes = Gbk::encode(block);
        block.clear();
        return device.write(bytes) == bytes.size();
    };
    // The header always ends each title with a comma, whatever the row style.
    for (const QString &title : table.header) {
        appendCell(block, title);
        block += QLatin1Char(',');
    }
    block += QLatin1String("\r\n");
    QStringList cells;
    for (qsizetype r = 0; r < table.rowCount; ++r) {
        cells.clear();
        table.row(r, cells);
        // With cells a and b, Fields writes "a","b" and Cells writes "a","b", with a trailing
        // comma.
        for (qsizetype c = 0; c < cells.size(); ++c) {
            if (table.style == CsvTable::RowStyle::Fields && c > 0)
                block += QLatin1Char(',');
            appendCell(block, cells[c]);
            if (table.style == CsvTable::RowStyle::Cells)
                block += QLatin1Char(',');
        }
        block += QLatin1String("\r\n");
        // A failed write stops at once; rows after it are never asked for.
        if (block.size() >= kBlock && !flush())
            return false;
    }
    // The last, partly filled block goes out here.
    return flush();
}

QString CsvTarget(const QString &chosen)
{
    // An existing csv extension is kept, else one is appended: "report" becomes "report.csv".
    return FileExtension(chosen) == QLatin1String("csv") ? chosen : chosen + QStringLiteral(".csv");
}

QString XlsxTarget(const QString &chosen)
{
    return FileExtension(chosen) == QLatin1String("xlsx") ? chosen : chosen + QStringLiteral(".xlsx");
}

namespace {

// The number at the start of a cell's text ("12.50公里" -> 12.5) and its decimals.
bool leadingNumber(const QString &text, double &value, int &decimals)
{
    // The pattern is anchored at the start and allows leading spaces; "abc" and ".5" do not match.
    static const QRegularExpression number(QStringLiteral("^\\s*([-+]?\\d+)(\\.(\\d+))?"));
    const QRegularExpressionMatch m = number.match(text);
    if (!m.hasMatch())
        return false;
    bool ok = false;
    // captured(0) holds the sign, digits and fraction, e.g. " 12.50" trimmed to "12.50"; group 3
    // holds the fraction digits, so decimals is 2.
    value = m.captured(0).trimmed().toDouble(&ok);
    decimals = int(m.capturedLength(3));
    return ok && std::isfinite(value);
}

bool dateTime(const QString &text, lxw_datetime &out, bool &withTime)
{
    const QString t = text.trimmed();
    // Seconds are tried first, then minutes; a text without a time is read as a date at midnight
    // with withTime false.
    QDateTime d = QDateTime::fromString(t, QStringLiteral("yyyy-MM-dd HH:mm:ss"));
    if (!d.isValid())
        d = QDateTime::fromString(t, QStringLiteral("yyyy-MM-dd HH:mm"));
    withTime = d.isValid();
    if (!d.isValid()) {
        const QDate day = QDate::fromString(t, QStringLiteral("yyyy-MM-dd"));
        if (!day.isValid())
            return false;
        d = QDateTime(day, QTime(0, 0));
    }
    out = lxw_datetime{d.date().year(), d.date().month(), d.date().day(), d.time().hour(), d.time().minute(),
                       double(d.time().second())};
    return true;
}

} // namespace

bool WriteXlsx(const QString &path, const CsvTable &table, QString *error)
{
    constexpr qsizetype kMaxRows = 1048576; // of a sheet, the header included
    // The header takes row 0, so at most 1048575 data rows fit.
    if (table.rowCount + 1 > kMaxRows) {
        if (error)
            *error = QCoreApplication::translate("CsvExport", "行数超过Excel工作表的上限（%1行）").arg(kMaxRows - 1);
        return false;
    }
    lxw_workbook_options options = {};
    options.constant_memory = LXW_TRUE; // rows go out as they are written
    const QByteArray file = QFile::encodeName(path);
    lxw_workbook *book = workbook_new_opt(file.constData(), &options);
    if (!book) {
        if (error)
            *error = QCoreApplication::translate("CsvExport", "无法创建文件");
        return false;
    }
    lxw_worksheet *sheet = workbook_add_worksheet(book, nullptr);
    lxw_format *bold = workbook_add_format(book);
    format_set_bold(bold);
    lxw_format *stamp = workbook_add_format(book);
    format_set_num_format(stamp, "yyyy-mm-dd hh:mm:ss");
    lxw_format *day = workbook_add_format(book);
    format_set_num_format(day, "yyyy-mm-dd");
    std::map<int, lxw_format *> numberFormats; // by decimals
    // One format per decimal count, created on first use and capped at 10: 2 gives "0.00". No
    // decimals keeps the default format.
    const auto numberFormat = [&](int decimals) -> lxw_format * {
        if (decimals <= 0)
            return nullptr;
        decimals = std::min(decimals, 10);
        auto &f = numberFormats[decimals];
        if (!f) {
            f = workbook_add_format(book);
            format_set_num_format(f, ("0." + QByteArray(decimals, '0')).constData());
        }
        return f;
    };
    lxw_error failed = LXW_NO_ERROR;
    // Only the first error is kept; later ones would hide its cause.
    const auto keep = [&](lxw_error e) {
        if (failed == LXW_NO_ERROR && e != LXW_NO_ERROR)
            failed = e;
    };
    for (int c = 0; c < table.header.size(); ++c) {
        keep(worksheet_write_string(sheet, 0, lxw_col_t(c), table.header[c].toUtf8().constData(), bold));
        const bool stampColumn = c < table.types.size() && table.types[c] == CsvTable::CellType::DateTime;
        worksheet_set_column(sheet, lxw_col_t(c), lxw_col_t(c), stampColumn ? 20 : 14, nullptr);
    }
    QStringList cells;
    // The loop ends at the first failed write.
    for (qsizetype r = 0; r < table.rowCount && failed == LXW_NO_ERROR; ++r) {
        cells.clear();
        table.row(r, cells);
        // Data rows start at 1, below the header.
        const lxw_row_t row = lxw_row_t(r + 1);
        for (int c = 0; c < cells.size(); ++c) {
            const QString &text = cells[c];
            const CsvTable::CellType type = c < table.types.size() ? table.types[c] : CsvTable::CellType::Text;
            if (type == CsvTable::CellType::Number) {
                double v = 0;
                int decimals = 0;
                if (leadingNumber(text, v, decimals)) {
                    keep(worksheet_write_number(sheet, row, lxw_col_t(c), v, numberFormat(decimals)));
                    continue;
                }
            } else if (type == CsvTable::CellType::DateTime) {
                lxw_datetime d;
                bool withTime = false;
                if (dateTime(text, d, withTime)) {
                    keep(worksheet_write_datetime(sheet, row, lxw_col_t(c), &d, withTime ? stamp : day));
                    continue;
                }
            }
            // A Number or DateTime cell that does not parse falls through to here and is written
            // as text; empty cells are left blank.
            if (!text.isEmpty())
                keep(worksheet_write_string(sheet, row, lxw_col_t(c), text.toUtf8().constData(), nullptr));
        }
    }
    // The workbook is closed even after a failure, and its close error counts only when nothing
    // failed before.
    const lxw_error closed = workbook_close(book);
    keep(closed);
    if (failed != LXW_NO_ERROR) {
        if (error)
            *error = QString::fromUtf8(lxw_strerror(failed));
        return false;
    }
    return true;
}

// Returns Cancelled on an empty name, before `path` is set.
ExportOutcome ExportCsv(Prompter &prompter, const CsvTable &table, bool announce, QString *path)
{
    int filter = -1;
    const QString chosen = prompter.saveFileName(
        QCoreApplication::translate("CsvExport", "导出..."), QString(), QCoreApplication::translate("CsvExport", "文件(*.csv)|*.csv|Excel 工作簿(*.xlsx)|*.xlsx"), &filter);
    if (chosen.isEmpty())
        return ExportOutcome::Cancelled;
    // Filter 1 is the second entry, the workbook; when no filter is reported, the extension
    // decides.
    const bool workbook = filter == 1 || (filter < 0 && FileExtension(chosen) == QLatin1String("xlsx"));
    const QString name = workbook ? XlsxTarget(chosen) : CsvTarget(chosen);
    if (path)
        *path = name;
    // Any answer but Yes keeps the existing file and returns Kept.
    if (QFileInfo::exists(name)
        && prompter.ask(QCoreApplication::translate("CsvExport", "提示"), QCoreApplication::translate("CsvExport", "文件已经存在，确认覆盖吗？"),
                        Prompter::Icon::Question, false)
               != Prompter::Answer::Yes)
        return ExportOutcome::Kept;
    if (workbook) {
        // Written beside the target under a name of its own, then put in its place: a failed
        // export leaves no half-written workbook.
        QTemporaryFile temp(QFileInfo(name).absoluteDir().filePath(QStringLiteral("export-XXXXXX.xlsx")));
        QString why;
        // The temporary file is opened only to reserve a unique name, and it is closed before
        // WriteXlsx writes to that path.
        bool ok = temp.open();
        if (!ok)
            why = temp.errorString();
        temp.close();
        ok = ok && WriteXlsx(temp.fileName(), table, &why);
        // The existing target is removed first because QFile::rename does not overwrite; if that
        // fails the old file stays.
        if (ok && QFileInfo::exists(name) && !QFile::remove(name)) {
            ok = false;
            why = QCoreApplication::translate("CsvExport", "无法覆盖原文件");
        }
        if (ok && !QFile::rename(temp.fileName(), name)) {
            ok = false;
            why = QCoreApplication::translate("CsvExport", "无法写入目标文件");
        }
        if (ok) {
            // Auto-removal is switched off only on success, so after any failure `temp` removes
            // its file when it goes out of scope.
            temp.setAutoRemove(false);
            // The temporary file was private to its owner; the export is an ordinary file.
            QFile::setPermissions(name, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadGroup
                                            | QFileDevice::ReadOther);
        }
        if (!ok) {
            prompter.inform(QCoreApplication::translate("CsvExport", "提示"), QCoreApplication::translate("CsvExport", "导出失败：") + why, Prompter::Icon::Warning);
            return ExportOutcome::Failed;
        }
        // The completion message appears only when announce is set.
        if (announce)
            prompter.inform(QCoreApplication::translate("CsvExport", "提示"), QCoreApplication::translate("CsvExport", "导出完成"), Prompter::Icon::Question);
        return ExportOutcome::Written;
    }
    // A failed export leaves no half-written file behind and does not pass for success.
    QSaveFile file(name);
    // If any of the three steps fails, file.errorString() is reported and Failed is returned.
    if (!file.open(QIODevice::WriteOnly) || !WriteCsv(file, table) || !file.commit()) {
        prompter.inform(QCoreApplication::translate("CsvExport", "提示"), QCoreApplication::translate("CsvExport", "导出失败：") + file.errorString(),
                        Prompter::Icon::Warning);
        return ExportOutcome::Failed;
    }
    if (announce)
        prompter.inform(QCoreApplication::translate("CsvExport", "提示"), QCoreApplication::translate("CsvExport", "导出完成"), Prompter::Icon::Question);
    return ExportOutcome::Written;
}
