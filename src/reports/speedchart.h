#pragma once

#include "fleet/rgps.h"

#include <QChartView>
#include <QVector>

class QLineSeries;
class QDateTimeAxis;
class QValueAxis;

// Speed over time of a fetched track, with a cursor at the point playback shows. A click
// on the chart asks for the row nearest to that time.
class SpeedChart : public QChartView
{
    Q_OBJECT
public:
    // At most this many points are drawn; a longer track is drawn by the fastest point of
    // each slice, so a chart of 100,000 points paints as fast as one of 2,000.
    static constexpr int kMaxDrawn = 2000;

    explicit SpeedChart(QWidget *parent = nullptr);
    void setTrack(const QVector<RGps> &rows);
    void clearTrack() { setTrack({}); }
    void setCursorRow(int row);
    int cursorRow() const { return m_cursorRow; }
    int drawnPoints() const;
    // The row whose time is nearest to x (ms since the epoch); -1 without rows.
    int rowNearest(qreal x) const;
    // Where a row's point lies in the view's coordinates (tests click there).
    QPoint positionOfRow(int row) const;
    QDateTimeAxis *timeAxis() const { return m_x; }

    // The time axis: a whole step (seconds, minutes, hours or days) with at most `maxTicks`
    // ticks, the range widened to whole steps around first to last (ms since the epoch), and
    // a label format fine enough that no two ticks read alike.
    struct TimeTicks
    {
        qint64 firstMs = 0;
        qint64 lastMs = 0;
        int count = 2;
        QString format;
    };
    static TimeTicks ChooseTimeTicks(qint64 firstMs, qint64 lastMs, int maxTicks);

Q_SIGNALS:
    void rowClicked(int row);

protected:
    void mousePressEvent(QMouseEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    void layoutTimeAxis();

    QLineSeries *m_speed = nullptr;
    QLineSeries *m_cursor = nullptr;
    QDateTimeAxis *m_x = nullptr;
    QValueAxis *m_y = nullptr;
    QVector<qint64> m_times;    // ms since the epoch per row with a time, in row order
    QVector<int> m_rowOf;       // the row of each entry of m_times
    QVector<qint64> m_allTimes; // per row, -1 without a time
    double m_maxSpeed = 0;
    qint64 m_firstMs = 0; // the times the axis must show
    qint64 m_lastMs = 0;
    int m_cursorRow = -1;
};
