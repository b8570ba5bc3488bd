/*
 * Mirrors every row a text panel gains into a per-day file and prunes old daily files. The file
 * name is worked out again from the clock for each line, so a line written after midnight goes to
 * the next day's file.
 */
#include "fleet/operatorlog.h"

#include "app/clock.h"
#include "app/gbk.h"
#include "net/notifier.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>

OperatorLog::OperatorLog(const QString &logFolder, const QString &prefix, const Clock &clock, TextLogModel &panel,
                         QObject *parent)
    : QObject(parent), m_folder(logFolder), m_prefix(prefix), m_clock(clock)
{
    // A batch insert is handled too: rows first to last are written in order.
    connect(&panel, &QAbstractItemModel::rowsInserted, this, [this, &panel](const QModelIndex &, int first, int last) {
        for (int r = first; r <= last; ++r)
            append(panel.lines().at(r));
    });
}

QString OperatorLog::currentFile() const
{
    return QDir(m_folder).filePath(m_prefix + m_clock.now().date().toString(QStringLiteral("yyyy-MM-dd")) + QStringLiteral(".log"));
}

void OperatorLog::append(const QString &line)
{
    QFile f(currentFile());
    // A file that fails to open drops the line; each line opens, appends and closes the file
    // again.
    if (f.open(QIODevice::WriteOnly | QIODevice::Append))
        f.write(Gbk::encode(line) + "\r\n");
}

void OperatorLog::RemoveOldFiles(const QString &logFolder, const Clock &clock, int keepDays)
{
    static const QRegularExpression name(QStringLiteral("^(?:driver-)?(\\d{4}-\\d{2}-\\d{2})\\.log$"));
    // A file dated exactly keepDays ago is kept; only earlier days are removed.
    const QDate oldest = clock.now().date().addDays(-keepDays);
    const QDir dir(logFolder);
    for (const QString &file : dir.entryList(QDir::Files)) {
        const QRegularExpressionMatch m = name.match(file);
        // Files not named like a daily log, with or without the "driver-" prefix, are left alone.
        if (!m.hasMatch())
            continue;
        const QDate day = QDate::fromString(m.captured(1), QStringLiteral("yyyy-MM-dd"));
        if (day.isValid() && day < oldest)
            QFile::remove(dir.filePath(file));
    }
}
