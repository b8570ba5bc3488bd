#include "reports/csvexport.h"

#include "app/fileutil.h"
#include "app/gbk.h"
#include "app/prompter.h"

#include <QFileInfo>
#include <QSaveFile>

namespace {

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
    const auto flush = [&] {
        const QByteArray bytes = Gbk::encode(block);
        block.clear();
        return device.write(bytes) == bytes.size();
    };
    for (const QString &title : table.header) {
        appendCell(block, title);
        block += QLatin1Char(',');
    }
    block += QLatin1String("\r\n");
    QStringList cells;
    for (qsizetype r = 0; r < table.rowCount; ++r) {
        cells.clear();
        table.row(r, cells);
        for (qsizetype c = 0; c < cells.size(); ++c) {
            if (table.style == CsvTable::RowStyle::Fields && c > 0)
                block += QLatin1Char(',');
            appendCell(block, cells[c]);
            if (table.style == CsvTable::RowStyle::Cells)
                block += QLatin1Char(',');
        }
        block += QLatin1String("\r\n");
        if (block.size() >= kBlock && !flush())
            return false;
    }
    return flush();
}

QString CsvTarget(const QString &chosen)
{
    return FileExtension(chosen) == QLatin1String("csv") ? chosen : chosen + QStringLiteral(".csv");
}

ExportOutcome ExportCsv(Prompter &prompter, const CsvTable &table, bool announce, QString *path)
{
    const QString chosen =
        prompter.saveFileName(QStringLiteral("导出..."), QString(), QStringLiteral("文件(*.csv)|*.csv"));
    if (chosen.isEmpty())
        return ExportOutcome::Cancelled;
    const QString name = CsvTarget(chosen);
    if (path)
        *path = name;
    if (QFileInfo::exists(name)
        && prompter.ask(QStringLiteral("提示"), QStringLiteral("文件已经存在，确认覆盖吗？"),
                        Prompter::Icon::Question, false)
               != Prompter::Answer::Yes)
        return ExportOutcome::Kept;
    // A failed export leaves no half-written file behind and does not pass for success.
    QSaveFile file(name);
    if (!file.open(QIODevice::WriteOnly) || !WriteCsv(file, table) || !file.commit()) {
        prompter.inform(QStringLiteral("提示"), QStringLiteral("导出失败：") + file.errorString(),
                        Prompter::Icon::Warning);
        return ExportOutcome::Failed;
    }
    if (announce)
        prompter.inform(QStringLiteral("提示"), QStringLiteral("导出完成"), Prompter::Icon::Question);
    return ExportOutcome::Written;
}
