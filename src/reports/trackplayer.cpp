/*
 * Playback of a caller-owned row list, driven by the window's timer. setRows resets the state;
 * play or replay puts the cursor on row 0 and shows that vehicle. Each tick() then moves the
 * cursor to a later row and draws on the map. pause, resume and seek change only the timer flag,
 * the buttons or the cursor; clear forgets the rows.
 */
#include "reports/trackplayer.h"

#include "reports/track.h"

void TrackPlayer::setRows(const QVector<RGps> *rows)
{
    m_rows = rows;
    m_cursor = -1;
    m_timer = false;
    m_started = false;
    m_buttons = Buttons();
    m_buttons.play = rowCount() > 0;
}

int TrackPlayer::ParseInterval(const QString &speedText)
{
    bool ok = false;
    const int ms = speedText.trimmed().toInt(&ok);
    // Zero or a negative number would make a timer that never rests.
    return ok && ms > 0 ? ms : kDefaultIntervalMs;
}

// The interval is parsed before the empty check, so it updates even with no rows; the cursor then
// stays -1 and the first tick stops.
void TrackPlayer::start(const QString &speedText, bool clearFirst)
{
    m_interval = ParseInterval(speedText);
    if (rowCount() == 0) {
        m_cursor = -1;
        return;
    }
    m_cursor = 0;
    m_started = true;
    if (clearFirst)
        m_map.ClearOverlays();
    m_map.ShowVehicle((*m_rows)[0], false, false);
    m_timer = true;
    m_buttons.play = false;
    m_buttons.pause = true;
    m_buttons.resume = true;
}

void TrackPlayer::play(const QString &speedText)
{
    start(speedText, false);
}

void TrackPlayer::replay(const QString &speedText)
{
    start(speedText, true);
}

TrackPlayer::TickResult TrackPlayer::tick()
{
    const int n = rowCount();
    // Covers never started, cleared, or a cursor past a shrunk list.
    if (m_cursor < 0 || m_cursor >= n) {
        m_buttons.replay = true;
        m_timer = false;
        return TickResult::Stopped;
    }
    int next = m_cursor + 1;
    if (next >= n) {
        m_buttons.replay = true;
        m_timer = false;
        return TickResult::Stopped;
    }
    const RGps &cur = (*m_rows)[m_cursor];
    // Standing time is skipped: while both the cursor row and the next row stand, look further.
    while (Track::IsStanding(cur) && Track::IsStanding((*m_rows)[next])) {
        ++next;
        if (next >= n) {
            m_buttons.replay = true;
            m_timer = false;
            return TickResult::Completed;
        }
    }
    const RGps &nx = (*m_rows)[next];
    // Otherwise the cursor still advances with nothing drawn. The segment needs both fixes and no
    // Baidu view; the point is shown anyway.
    if (cur.speed > 2 || nx.speed > 0) {
        if (Track::HasFix(cur) && Track::HasFix(nx) && !m_map.isBaiduView())
            m_map.DrawSegment(cur.longitude, cur.latitude, nx.longitude, nx.latitude, m_follow);
        m_map.ShowTrackPoint(nx, m_follow, false);
    }
    m_cursor = next;
    return TickResult::Moved;
}

void TrackPlayer::pause()
{
    m_timer = false;
    m_buttons.replay = true;
}

void TrackPlayer::resume()
{
    if (!m_started)
        return; // "继续" is disabled before the first "播放"
    m_timer = true;
    m_buttons.pause = true;
}

void TrackPlayer::clear()
{
    m_timer = false;
    m_rows = nullptr;
    m_cursor = -1;
    m_started = false;
    m_buttons = Buttons();
    m_map.ClearOverlays();
}

void TrackPlayer::seek(int row)
{
    if (row < 0 || row >= rowCount())
        return;
    // Only the cursor moves: a running timer continues from this row on its next tick.
    m_cursor = row;
    m_map.ShowTrackPoint((*m_rows)[row], m_follow, false);
}
