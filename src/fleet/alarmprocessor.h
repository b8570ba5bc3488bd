#pragma once

#include "fleet/monitoroptions.h"

#include <QObject>
#include <QStringList>

struct RGps;
class AlarmWindowSink;

// Alarms inside position reports: hands watched alarms to the alarm window and keeps the
// running line of overspeeding plates (at most 50, oldest first; emptied at logout).
class AlarmProcessor : public QObject
{
    Q_OBJECT
public:
    AlarmProcessor(const MonitorOptions &options, AlarmWindowSink *window = nullptr, QObject *parent = nullptr);

    void setWindow(AlarmWindowSink *window) { m_window = window; }

    void ProcessAlarm(RGps &row);

    const QStringList &overspeedPlates() const { return m_overspeedPlates; }
    // Logout: the plates belong to the user who leaves.
    void clear();
    // "全部解除" emptied the running line: the next overspeed report of a listed plate shows
    // the list again (a new plate always does).
    void lineCleared() { m_lineCleared = true; }
    QString runningLineText() const { return m_overspeedPlates.join(QLatin1Char(',')); }

    static constexpr int kMaxOverspeedPlates = 50;

Q_SIGNALS:
    void runningLineChanged(const QString &text);

private:
    const MonitorOptions &m_options;
    AlarmWindowSink *m_window;
    QStringList m_overspeedPlates;
    bool m_lineCleared = false;
};
