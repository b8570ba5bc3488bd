/*
 * Each position report reaches ProcessAlarm. A report whose alarm text is watched updates the
 * running line of overspeeding plates when that applies, and is then handed to the alarm window
 * sink if one is set. clear empties the plate list at logout and emits the empty line.
 */
#include "fleet/alarmprocessor.h"

#include "fleet/rgps.h"
#include "fleet/sinks.h"

AlarmProcessor::AlarmProcessor(const MonitorOptions &options, AlarmWindowSink *window, QObject *parent)
    : QObject(parent), m_options(options), m_window(window)
{
}

void AlarmProcessor::ProcessAlarm(RGps &row)
{
    // A text is watched when it occurs anywhere in the watched kinds ("报警" matches them all).
    if (row.alarmText.isEmpty() || !m_options.watchedAlarmKinds.contains(row.alarmText))
        return;
    // The line is emitted again only for a new plate, or for a listed plate after lineCleared;
    // with 50 plates listed, a new one makes 51 and the oldest is dropped.
    if (row.alarmText == QStringLiteral("超速报警")
        && (!m_overspeedPlates.contains(row.plate) || m_lineCleared)) {
        if (!m_overspeedPlates.contains(row.plate))
            m_overspeedPlates.append(row.plate);
        if (m_overspeedPlates.size() > kMaxOverspeedPlates)
            m_overspeedPlates.removeFirst();
        m_lineCleared = false;
        Q_EMIT runningLineChanged(runningLineText());
    }
    if (m_window)
        m_window->AddAlarm(row, m_options.dockedAlarmWindow);
}

void AlarmProcessor::clear()
{
    if (m_overspeedPlates.isEmpty())
        return;
    m_overspeedPlates.clear();
    Q_EMIT runningLineChanged(runningLineText());
}
