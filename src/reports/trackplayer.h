#pragma once

#include "fleet/rgps.h"

#include <QString>
#include <QVector>

// What playback asks of the history window's map view (the Tfrmmap operations it uses).
class TrackMapSink
{
public:
    virtual ~TrackMapSink() = default;
    virtual bool isBaiduView() const = 0;
    virtual void ShowVehicle(const RGps &row, bool centre, bool replace) = 0;
    virtual void ShowTrackPoint(const RGps &row, bool centre, bool replace) = 0;
    // A line from the first point to the second; the map centres on the second only with
    // `centre` ("跟随").
    virtual void DrawSegment(double lon1, double lat1, double lon2, double lat2, bool centre) = 0;
    virtual void ClearOverlays() = 0;
};

// The playback of a fetched track, point by point: the cursor, the buttons "播放", "暂停",
// "继续", "重播" and whether the window's timer runs. The window owns the timer and calls
// tick() on each timeout; everything else is decided here.
//
//   idle      no rows: only the parameter buttons
//   loaded    "播放" enabled
//   playing   timer on; "暂停" and "继续" enabled, "播放" disabled
//   paused    timer off, "重播" enabled
//   finished  timer off, "重播" enabled
class TrackPlayer
{
public:
    static constexpr int kDefaultIntervalMs = 100; // a speed field that does not read

    struct Buttons
    {
        bool play = false;
        bool pause = false;
        bool resume = false;
        bool replay = false;
        bool operator==(const Buttons &) const = default;
    };
    enum class TickResult { Moved, Stopped, Completed };

    explicit TrackPlayer(TrackMapSink &map)
        : m_map(map)
    {}

    // A new list (after "检索"): playback stops, "播放" follows whether there are rows. The
    // rows stay owned by the caller and must outlive the next clear() or setRows().
    void setRows(const QVector<RGps> *rows);

    // "播放": the interval is the speed field, trimmed, in milliseconds (100 when it does not
    // read as a positive whole number).
    void play(const QString &speedText);
    TickResult tick();
    void pause();                          // "暂停"
    void resume();                         // "继续"
    void replay(const QString &speedText); // "重播"
    // "清除" and closing: the timer stops and the rows are forgotten before they go.
    void clear();
    // The speed chart: playback goes on from that row.
    void seek(int row);

    // "跟随": each point and segment shown is centred (on, the default) or the map stays where
    // the operator put it.
    void setFollow(bool on) { m_follow = on; }
    bool follow() const { return m_follow; }

    const Buttons &buttons() const { return m_buttons; }
    bool timerActive() const { return m_timer; }
    int intervalMs() const { return m_interval; }
    int cursor() const { return m_cursor; }
    bool started() const { return m_started; }

    static int ParseInterval(const QString &speedText);

private:
    void start(const QString &speedText, bool clearFirst);
    int rowCount() const { return m_rows ? int(m_rows->size()) : 0; }

    TrackMapSink &m_map;
    const QVector<RGps> *m_rows = nullptr;
    Buttons m_buttons;
    int m_cursor = -1;
    int m_interval = kDefaultIntervalMs;
    bool m_timer = false;
    bool m_started = false;
    bool m_follow = true;
};
