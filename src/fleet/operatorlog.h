#pragma once

#include <QObject>
#include <QString>

class Clock;
class TextLogModel;

// Every line a text panel gets is also appended to a daily file in logs/ (GBK, CR LF), so a
// shift can look back after a restart: "YYYY-MM-DD.log" for the log panel, "driver-..." for
// the driver panel. Files older than 90 days are removed at start.
class OperatorLog : public QObject
{
    Q_OBJECT
public:
    OperatorLog(const QString &logFolder, const QString &prefix, const Clock &clock, TextLogModel &panel,
                QObject *parent = nullptr);

    QString currentFile() const;
    static void RemoveOldFiles(const QString &logFolder, const Clock &clock, int keepDays = 90);

private:
    void append(const QString &line);

    QString m_folder;
    QString m_prefix;
    const Clock &m_clock;
};
